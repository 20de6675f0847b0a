// Drops elements that carry no readable content for a note (scripts, styles, forms, frames,
// embedded objects, the page head) together with everything inside them.
#pragma once

#include "webcontent/TWDefaultTagHandler.h"

#include <QStringList>

class TWFilteredTagHandler : public TWDefaultTagHandler
{
public:
    explicit TWFilteredTagHandler(const QVariantMap &options = {});
    // Drops only the elements of `names` (which must outlive the handler) with their content.
    TWFilteredTagHandler(const TWNameList &names, const QVariantMap &options);

    const QStringList &skippedTagStack() const { return m_skippedTagStack; }

    bool canHandleTag(const QString &tag) override;
    void beginTag(const QString &tag, const TWTagAttributes &attributes, QString &output) override;
    void endTag(const QString &tag, QString &output) override;
    void foundCharacters(const QString &text, QString &output) override;

    static const QSet<QString> &filteredElements();
    static const TWNameList &filteredElementNames(); // the same, for per-element checks
    // What a browser never shows as text: the page's head and title, scripts, style sheets,
    // templates, and the options of a select (a control that shows one of them in a box). The
    // cleaning chain drops these with their content and keeps the rest of a page's elements.
    static const TWNameList &unshownElementNames();

private:
    const TWNameList &m_names;
    QStringList m_skippedTagStack;
};
