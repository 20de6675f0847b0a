/*
 * Decides for each link element (base, link, a, area) whether its tags are written. beginTag makes
 * the href absolute through TWLinkValidator and writes the element with that address, or, for a
 * kept named anchor, without its href; any other link is unwrapped and its text stays. Each begin
 * pushes one entry onto m_openLinks: the name when unwrapped, an empty text when written. endTag
 * reads the top entry to swallow the end tag of an unwrapped link or to pass it on.
 */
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
    // Written links leave empty entries; only unwrapped names are reported, outermost first.
    for (const QString &name : m_openLinks) {
        if (!name.isEmpty())
            skipped.append(name);
    }
    return skipped;
}

bool TWLinkTagHandler::isNamedAnchor(const QString &tag, const TWTagAttributes &attributes) const
{
    if (!m_keepsNamedAnchors || tag != QLatin1String("a"))
        return false;
    const auto name = attributes.constFind(QStringLiteral("name"));
    // A blank name is no target, and one too long to be written would leave a bare "<a>".
    return name != attributes.cend() && !name->trimmed().isEmpty() &&
           !stringWithAttributeKey(QStringLiteral("name"), *name).isNull();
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
    TWTagAttributes kept = attributes;
    if (absolute.isNull()) {
        // No href, or one that does not resolve, and no anchor to keep: the name is recorded so
        // its end tag is swallowed too, and nothing is written.
        if (!isNamedAnchor(tag, attributes)) {
            m_openLinks.append(tag);
            return;
        }
        // Links inside the note lead to the anchor by its name, so it stays even where its own
        // target may not.
        kept.remove(QStringLiteral("href"));
    } else {
        kept.insert(QStringLiteral("href"), absolute);
    }
    m_openLinks.append(QString(QLatin1String("")));
    TWDefaultTagHandler::beginTag(tag, kept, output);
}

void TWLinkTagHandler::endTag(const QString &tag, QString &output)
{
    // The innermost open link was unwrapped under this name, so its end tag is dropped.
    if (!m_openLinks.isEmpty() && m_openLinks.last() == tag) {
        m_openLinks.removeLast();
        return;
    }
    // A written link on top is popped and closed by the default handler; under an unwrapped link
    // of another name the entry stays and the tag still passes on.
    if (!m_openLinks.isEmpty() && m_openLinks.last().isEmpty())
        m_openLinks.removeLast();
    TWDefaultTagHandler::endTag(tag, output);
}
