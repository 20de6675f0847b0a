#include "webcontent/TWDefaultTagHandler.h"

#include "webcontent/TWHTMLEntities.h"

namespace {

bool boolOption(const QVariantMap &options, const QString &key, bool absent)
{
    const auto it = options.constFind(key);
    return it == options.cend() ? absent : it->toBool();
}

// The start of an address as browsers read its scheme: white space and control characters inside
// it are ignored, and case does not matter.
QString schemePrefix(const QString &value)
{
    QString compact;
    for (QChar c : value) {
        if (c.unicode() > 0x20)
            compact.append(c);
        if (compact.size() > 11)
            break;
    }
    return compact.toLower();
}

// Escapes an attribute value. A line separator would become "<br />", which cannot stand inside
// a quoted value, so there it is written as a character reference.
QString escapedAttributeValue(const QString &value)
{
    constexpr QChar kLineSeparator(0x2028);
    if (!value.contains(kLineSeparator))
        return stringByAddingHTMLEntities(value);
    QStringList pieces = value.split(kLineSeparator);
    for (QString &piece : pieces)
        piece = stringByAddingHTMLEntities(piece);
    return pieces.join(QStringLiteral("&#8232;"));
}

} // namespace

TWDefaultTagHandler::TWDefaultTagHandler(const QVariantMap &options)
    : m_cleanStyle(boolOption(options, QStringLiteral("style"), true)),
      m_cleanWidthAndHeight(boolOption(options, QStringLiteral("widthAndHeight"), false)),
      m_cleanBgColor(boolOption(options, QStringLiteral("bgcolor"), true))
{
}

const QSet<QString> &TWDefaultTagHandler::allowedElements()
{
    static const QSet<QString> elements{
        QStringLiteral("a"),      QStringLiteral("abbr"),     QStringLiteral("acronym"), QStringLiteral("address"),
        QStringLiteral("b"),      QStringLiteral("bdo"),      QStringLiteral("big"),     QStringLiteral("blockquote"),
        QStringLiteral("br"),     QStringLiteral("caption"),  QStringLiteral("center"),  QStringLiteral("cite"),
        QStringLiteral("code"),   QStringLiteral("colgroup"), QStringLiteral("dd"),      QStringLiteral("del"),
        QStringLiteral("dfn"),    QStringLiteral("div"),      QStringLiteral("dl"),      QStringLiteral("dt"),
        QStringLiteral("em"),     QStringLiteral("font"),     QStringLiteral("h1"),      QStringLiteral("h2"),
        QStringLiteral("h3"),     QStringLiteral("h4"),       QStringLiteral("h5"),      QStringLiteral("h6"),
        QStringLiteral("i"),      QStringLiteral("ins"),      QStringLiteral("kbd"),     QStringLiteral("li"),
        QStringLiteral("map"),    QStringLiteral("ol"),       QStringLiteral("p"),       QStringLiteral("pre"),
        QStringLiteral("q"),      QStringLiteral("s"),        QStringLiteral("samp"),    QStringLiteral("small"),
        QStringLiteral("span"),   QStringLiteral("strike"),   QStringLiteral("strong"),  QStringLiteral("sub"),
        QStringLiteral("sup"),    QStringLiteral("table"),    QStringLiteral("tbody"),   QStringLiteral("td"),
        QStringLiteral("tfoot"),  QStringLiteral("th"),       QStringLiteral("thead"),   QStringLiteral("tr"),
        QStringLiteral("tt"),     QStringLiteral("u"),        QStringLiteral("ul"),      QStringLiteral("var"),
        QStringLiteral("xmp")};
    return elements;
}

const QSet<QString> &TWDefaultTagHandler::droppedAttributes()
{
    static const QSet<QString> attributes{QStringLiteral("id"),     QStringLiteral("class"),
                                          QStringLiteral("accesskey"), QStringLiteral("data"),
                                          QStringLiteral("dynsrc"), QStringLiteral("tabindex")};
    return attributes;
}

bool TWDefaultTagHandler::canHandleTag(const QString &tag)
{
    return allowedElements().contains(tag);
}

QString TWDefaultTagHandler::stringWithAttributeKey(const QString &key, const QString &value) const
{
    if (droppedAttributes().contains(key) || key.startsWith(QLatin1String("on")) || key.startsWith(QLatin1String("data")))
        return {};
    if ((m_cleanStyle && key == QLatin1String("style")) || (m_cleanBgColor && key == QLatin1String("bgcolor")))
        return {};
    if (m_cleanWidthAndHeight && (key == QLatin1String("width") || key == QLatin1String("height")))
        return {};
    if (key == QLatin1String("href") || key == QLatin1String("src")) {
        // Addresses that run code never pass; inline documents only where asked.
        const QString scheme = schemePrefix(value);
        if (scheme.startsWith(QLatin1String("javascript:")) || scheme.startsWith(QLatin1String("vbscript:"))
            || (m_dropsDataAddresses && scheme.startsWith(QLatin1String("data:"))))
            return {};
    }
    return key + QStringLiteral("=\"") + escapedAttributeValue(value) + QLatin1Char('"');
}

void TWDefaultTagHandler::writeStartTag(const QString &tag, const TWTagAttributes &attributes, QString &output,
                                        bool selfClosed) const
{
    output += QLatin1Char('<');
    output += tag;
    for (auto it = attributes.cbegin(); it != attributes.cend(); ++it) {
        const QString written = stringWithAttributeKey(it.key(), it.value());
        if (written.isNull())
            continue;
        output += QLatin1Char(' ');
        output += written;
    }
    output += selfClosed ? QStringLiteral("/>") : QStringLiteral(">");
}

void TWDefaultTagHandler::beginTag(const QString &tag, const TWTagAttributes &attributes, QString &output)
{
    writeStartTag(tag, attributes, output, false);
}

void TWDefaultTagHandler::endTag(const QString &tag, QString &output)
{
    output += QStringLiteral("</") + tag + QLatin1Char('>');
}

void TWDefaultTagHandler::foundCharacters(const QString &text, QString &output)
{
    output += stringByAddingHTMLEntities(text);
}
