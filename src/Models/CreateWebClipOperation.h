// The web page kind: a page copied as HTML (the clipboard's web archive) becomes a web clip with its
// cleaned XHTML, text, title and thumbnail. Its place in the creator's order (after addresses, before
// text) is fixed; the page work itself is not part of the program yet, so for now it takes no
// clipboard and a copy that offers text beside its HTML becomes a text clip.
#pragma once

#include "Models/CreateClipOperation.h"

class CreateWebClipOperation : public CreateClipOperation
{
public:
    using CreateClipOperation::CreateClipOperation;

    static bool canHandlePasteboard(const TWPasteboardSnapshot &) { return false; }

    QString kindName() const override { return QStringLiteral("web"); }

protected:
    void createClipWithPasteboard(const TWPasteboardSnapshot &, TWDatabaseManager &,
                                  TWLocationManager *) override
    {
    }
};
