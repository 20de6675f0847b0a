// The text kind: copied text becomes a text clip in a session of its own, unless the same text
// (by the digest of its UTF-8 bytes) is stored already.
#pragma once

#include "Models/CreateClipOperation.h"

class CreateTextClipOperation : public CreateClipOperation
{
public:
    using CreateClipOperation::CreateClipOperation;

    // The clipboard has text that is not blank.
    static bool canHandlePasteboard(const TWPasteboardSnapshot &pasteboard);

    QString kindName() const override { return QStringLiteral("text"); }

protected:
    void createClipWithPasteboard(const TWPasteboardSnapshot &pasteboard, TWDatabaseManager &databaseManager,
                                  TWLocationManager *locationManager) override;
};
