// Keeps a link only when its target is a valid absolute web or file address (made absolute against
// the page's address); otherwise the link's tags go and its text stays. Where named anchors are kept,
// an "a" with a name stays as that anchor whatever its target, without the target it may not keep.
#pragma once

#include "webcontent/TWDefaultTagHandler.h"

#include <QStringList>

class TWLinkTagHandler : public TWDefaultTagHandler
{
public:
    explicit TWLinkTagHandler(const QVariantMap &options = {});

    QString baseUrl() const { return m_baseUrl; }
    bool keepsNamedAnchors() const { return m_keepsNamedAnchors; }
    void setKeepsNamedAnchors(bool v) { m_keepsNamedAnchors = v; }
    // Names of the open links that were unwrapped.
    QStringList skippedTagStack() const;

    bool canHandleTag(const QString &tag) override;
    void beginTag(const QString &tag, const TWTagAttributes &attributes, QString &output) override;
    void endTag(const QString &tag, QString &output) override;

    static const QSet<QString> &linkElements();
    static const TWNameList &linkElementNames(); // the same, for per-element checks

private:
    // An "a" carrying a name that can be written, where named anchors are kept.
    bool isNamedAnchor(const QString &tag, const TWTagAttributes &attributes) const;

    QString m_baseUrl;
    bool m_keepsNamedAnchors = false;
    // One entry per open link element: its name when it was unwrapped, an empty text when it was
    // written. Kept links are recorded too, so that a kept link nested in an unwrapped one of the
    // same name closes its own tag and the output stays balanced.
    QStringList m_openLinks;
};
