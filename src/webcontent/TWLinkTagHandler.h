// Keeps a link only when its target is a valid absolute web or file address (made absolute against
// the page's address); otherwise the link's tags go and its text stays.
#pragma once

#include "webcontent/TWDefaultTagHandler.h"

#include <QStringList>

class TWLinkTagHandler : public TWDefaultTagHandler
{
public:
    explicit TWLinkTagHandler(const QVariantMap &options = {});

    QString baseUrl() const { return m_baseUrl; }
    // Names of the open links that were unwrapped.
    QStringList skippedTagStack() const;

    bool canHandleTag(const QString &tag) override;
    void beginTag(const QString &tag, const TWTagAttributes &attributes, QString &output) override;
    void endTag(const QString &tag, QString &output) override;

    static const QSet<QString> &linkElements();
    static const TWNameList &linkElementNames(); // the same, for per-element checks

private:
    QString m_baseUrl;
    // One entry per open link element: its name when it was unwrapped, an empty text when it was
    // written. Kept links are recorded too, so that a kept link nested in an unwrapped one of the
    // same name closes its own tag and the output stays balanced.
    QStringList m_openLinks;
};
