#include "webcontent/TWLinkTagHandler.h"

#include "webcontent/TWLinkValidator.h"

TWLinkTagHandler::TWLinkTagHandler(const QVariantMap &options)
    : TWDefaultTagHandler(options), m_baseUrl(options.value(TWDefaultTagHandlerBaseURLKey).toString())
{
}

const TWNameList &TWLinkTagHandler::linkElementNames()
{
    static const TWNameList names{"base", "link", "a", "area"};
    return names;
}

const QSet<QString> &TWLinkTagHandler::linkElements()
{
    static const QSet<QString> elements = linkElementNames().toSet();
    return elements;
}

QStringList TWLinkTagHandler::skippedTagStack() const
{
    QStringList skipped;
    for (const QString &name : m_openLinks) {
        if (!name.isEmpty())
            skipped.append(name);
    }
    return skipped;
}

bool TWLinkTagHandler::canHandleTag(const QString &tag)
{
    return linkElementNames().contains(tag);
}

void TWLinkTagHandler::beginTag(const QString &tag, const TWTagAttributes &attributes, QString &output)
{
    const auto href = attributes.constFind(QStringLiteral("href"));
    const QString absolute =
        href == attributes.cend() ? QString() : TWLinkValidator::absoluteUrlWithUrlString(*href, m_baseUrl);
    if (absolute.isNull()) {
        m_openLinks.append(tag);
        return;
    }
    TWTagAttributes kept = attributes;
    kept.insert(QStringLiteral("href"), absolute);
    m_openLinks.append(QString(QLatin1String("")));
    TWDefaultTagHandler::beginTag(tag, kept, output);
}

void TWLinkTagHandler::endTag(const QString &tag, QString &output)
{
    if (!m_openLinks.isEmpty() && m_openLinks.last() == tag) {
        m_openLinks.removeLast();
        return;
    }
    if (!m_openLinks.isEmpty() && m_openLinks.last().isEmpty())
        m_openLinks.removeLast();
    TWDefaultTagHandler::endTag(tag, output);
}
