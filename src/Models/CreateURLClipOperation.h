// The address kind: a copied web address first becomes a placeholder clip of kind "url" in a
// session of its own; the page behind it is then fetched and its article stored as a web clip in
// place of the placeholder (fetchAndExtractURLClip).
//
// An address is either an address the clipboard offers as such (an http or https entry of its
// address list) or copied text that the address pattern takes whole and that parses as an address.
// The pattern is case-sensitive on purpose: text in capitals is kept as text.
#pragma once

#include "Models/CreateClipOperation.h"

class CreateURLClipOperation : public CreateClipOperation
{
public:
    using CreateClipOperation::CreateClipOperation;

    static bool canHandlePasteboard(const TWPasteboardSnapshot &pasteboard);
    // Copied text counts as an address.
    static bool isURLString(const QString &text);
    // The address text of the clipboard: its address, else its text unchanged.
    static QString urlStringWithPasteboard(const TWPasteboardSnapshot &pasteboard);

    QString kindName() const override { return QStringLiteral("url"); }

    // Stores the placeholder for `urlString` unless a clip with the address's digest is stored, tells
    // about it, and then fetches the page; answers the placeholder, or null when nothing was stored.
    TWClip::Ptr createClipWithUrl(const QString &urlString, const std::optional<TWLocation> &location);

protected:
    void createClipWithPasteboard(const TWPasteboardSnapshot &pasteboard, TWDatabaseManager &databaseManager,
                                  TWLocationManager *locationManager) override;
    // Fetches the placeholder's page and stores its article as a web clip in its place; waits on the
    // operation's thread until that is done. The page fetch and article extraction are not part of
    // the program yet: until they are, the placeholder stays as it is.
    virtual void fetchAndExtractURLClip(const TWClip::Ptr &placeholder);
};
