// The address kind: a copied web address first becomes a placeholder clip of kind "url" in a
// session of its own; the page behind it is then fetched and its article stored as a web clip in
// place of the placeholder (fetchAndExtractURLClip). A failed page leaves the placeholder, and its
// session carries the failure texts the screens show. A page the store refuses (a full disk, which
// may refuse those texts too) is also reported as a clip not stored, so the user is told; the
// placeholder keeps the address.
//
// An address is either an address the clipboard offers as such (an http or https entry of its
// address list, Mozilla's address format read as one) or copied text of one line that is a whole
// absolute http or https address with a host, in any case. Whichever way it came, its page is fetched
// under the fetch's one rule (FetcherOperationManager): public servers only, checked after every name
// resolution and redirect. An address of this computer or its local networks thus becomes an address
// clip whose session says why its page was not fetched, before anything is opened when the address
// names such a host itself.
#pragma once

#include "Models/CreateClipOperation.h"
#include "Models/FetcherOperationManager.h"

#include <QFuture>

#include <atomic>

class CreateURLClipOperation : public CreateClipOperation
{
public:
    // `fetchManager` must outlive the operation; the shared one when null.
    CreateURLClipOperation(TWPasteboardSnapshot pasteboard,
                           std::shared_ptr<TWDatabaseManager> databaseManager,
                           TWLocationManager *locationManager,
                           FetcherOperationManager *fetchManager = nullptr)
        : CreateClipOperation(std::move(pasteboard), std::move(databaseManager), locationManager),
          m_fetchManager(fetchManager ? fetchManager : &FetcherOperationManager::manager())
    {
    }

    FetcherOperationManager &fetchManager() const { return *m_fetchManager; }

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
    // operation's thread until that is done, the failure texts written onto the placeholder's
    // session included.
    void fetchAndExtractURLClip(const TWClip::Ptr &placeholder);
    // A task that ends with the web clip stored in the placeholder's place, or with the first
    // failure (fetch, extraction, cleaning, store).
    QFuture<TWClip::Ptr> asyncFetchAndExtractURLClip(const TWClip::Ptr &placeholder);

private:
    FetcherOperationManager *const m_fetchManager;
    // The store refused the page (set on the fetch's thread, read once it has ended).
    std::atomic<bool> m_pageNotStored{false};
};
