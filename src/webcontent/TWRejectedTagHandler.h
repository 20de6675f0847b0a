// Drops the tags of elements that must not appear in the output (the document frame, labels, the
// title, and the filtered elements) but keeps their text.
#pragma once

#include "webcontent/TWDefaultTagHandler.h"

class TWRejectedTagHandler : public TWDefaultTagHandler
{
public:
    explicit TWRejectedTagHandler(const QVariantMap &options = {});

    bool canHandleTag(const QString &tag) override;
    void beginTag(const QString &tag, const TWTagAttributes &attributes, QString &output) override;
    void endTag(const QString &tag, QString &output) override;

    static const QSet<QString> &rejectedElements();
    // rejectedElements().contains(tag), for per-element checks.
    static bool isRejected(QStringView tag);

private:
    static const TWNameList &ownElementNames(); // besides the filtered ones
};
