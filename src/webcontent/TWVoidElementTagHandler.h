// Writes the elements that never have content ("area", "br", "col", "hr", "img") self-closed, as
// XHTML needs them.
#pragma once

#include "webcontent/TWDefaultTagHandler.h"

class TWVoidElementTagHandler : public TWDefaultTagHandler
{
public:
    explicit TWVoidElementTagHandler(const QVariantMap &options = {});

    bool canHandleTag(const QString &tag) override;
    void beginTag(const QString &tag, const TWTagAttributes &attributes, QString &output) override;
    void endTag(const QString &tag, QString &output) override;

    static const QSet<QString> &voidElements();
    static const TWNameList &voidElementNames(); // the same, for per-element checks
};
