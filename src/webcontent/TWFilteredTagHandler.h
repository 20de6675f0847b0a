// Drops elements that carry no readable content for a note (scripts, styles, forms, frames,
// embedded objects, the page head) together with everything inside them.
#pragma once

#include "webcontent/TWDefaultTagHandler.h"

#include <QStringList>

class TWFilteredTagHandler : public TWDefaultTagHandler
{
public:
    explicit TWFilteredTagHandler(const QVariantMap &options = {});

    const QStringList &skippedTagStack() const { return m_skippedTagStack; }

    bool canHandleTag(const QString &tag) override;
    void beginTag(const QString &tag, const TWTagAttributes &attributes, QString &output) override;
    void endTag(const QString &tag, QString &output) override;
    void foundCharacters(const QString &text, QString &output) override;

    static const QSet<QString> &filteredElements();
    static const TWNameList &filteredElementNames(); // the same, for per-element checks

private:
    QStringList m_skippedTagStack;
};
