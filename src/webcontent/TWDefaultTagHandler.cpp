#include "webcontent/TWDefaultTagHandler.h"

#include "webcontent/TWHTMLEntities.h"
#include "webcontent/TWMarkupLimits.h"

namespace {

bool boolOption(const QVariantMap &options, const QString &key, bool absent)
{
    const auto it = options.constFind(key);
    return it == options.cend() ? absent : it->toBool();
}

// The start of an address as browsers read its scheme (white space and control characters inside
// it are ignored, and case does not matter), at most `length` characters of it (all with -1).
QString schemePrefix(const QString &value, qsizetype length = 11)
{
    QString compact;
    for (QChar c : value) {
        if (c.unicode() > 0x20)
            compact.append(c);
        if (length >= 0 && compact.size() >= length)
            break;
    }
    return compact.toLower();
}

// The part of an attribute name after its prefix ("href" of "xlink:href").
QStringView localName(const QString &key)
{
    const qsizetype colon = key.lastIndexOf(u':');
    return colon < 0 ? QStringView(key) : QStringView(key).mid(colon + 1);
}

// Attributes whose value is one address that a browser may load or follow.
bool holdsAddress(QStringView name)
{
    static const TWNameList names{"action",   "background", "base",     "cite",   "classid",
                                  "codebase", "data",       "datasrc",  "dynsrc", "formaction",
                                  "href",     "icon",       "longdesc", "lowsrc", "manifest",
                                  "poster",   "profile",    "src",      "usemap"};
    return names.contains(name);
}

// Attributes whose value is a list of addresses (with descriptors between them).
bool holdsAddressList(QStringView name)
{
    return name == u"srcset" || name == u"archive" || name == u"ping";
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

const TWNameList &TWDefaultTagHandler::allowedElementNames()
{
    static const TWNameList names{
        "a",      "abbr",   "acronym", "address",  "b",   "bdo",   "big",   "blockquote", "br",    "caption",
        "center", "cite",   "code",    "colgroup", "dd",  "del",   "dfn",   "div",        "dl",    "dt",
        "em",     "font",   "h1",      "h2",       "h3",  "h4",    "h5",    "h6",         "i",     "ins",
        "kbd",    "li",     "map",     "ol",       "p",   "pre",   "q",     "s",          "samp",  "small",
        "span",   "strike", "strong",  "sub",      "sup", "table", "tbody", "td",         "tfoot", "th",
        "thead",  "tr",     "tt",      "u",        "ul",  "var",   "xmp"};
    return names;
}

const QSet<QString> &TWDefaultTagHandler::allowedElements()
{
    static const QSet<QString> elements = allowedElementNames().toSet();
    return elements;
}

const QSet<QString> &TWDefaultTagHandler::droppedAttributes()
{
    static const QSet<QString> attributes = droppedAttributeNames().toSet();
    return attributes;
}

const TWNameList &TWDefaultTagHandler::droppedAttributeNames()
{
    static const TWNameList names{"id", "class", "accesskey", "data", "dynsrc", "tabindex"};
    return names;
}

bool TWDefaultTagHandler::canHandleTag(const QString &tag)
{
    return allowedElementNames().contains(tag);
}

bool TWDefaultTagHandler::refusesAddress(QStringView compact) const
{
    return compact.startsWith(u"javascript:") || compact.startsWith(u"vbscript:") ||
           (m_dropsDataAddresses && compact.startsWith(u"data:"));
}

QString TWDefaultTagHandler::stringWithAttributeKey(const QString &key, const QString &value) const
{
    if (droppedAttributeNames().contains(key) || key.startsWith(QLatin1String("on")) ||
        key.startsWith(QLatin1String("data")))
        return {};
    if ((m_cleanStyle && key == QLatin1String("style")) ||
        (m_cleanBgColor && key == QLatin1String("bgcolor")))
        return {};
    if (m_cleanWidthAndHeight && (key == QLatin1String("width") || key == QLatin1String("height")))
        return {};
    // Addresses that run code never pass; inline documents only where asked.
    const QStringView name = localName(key);
    if (holdsAddress(name) && refusesAddress(schemePrefix(value)))
        return {};
    if (holdsAddressList(name)) {
        // Any candidate of the list may be loaded: a refused scheme anywhere drops the whole list.
        const QString compact = schemePrefix(value, -1);
        for (qsizetype at = 0; at < compact.size(); ++at) {
            if (refusesAddress(QStringView(compact).mid(at)))
                return {};
        }
    }
    const QString escaped = escapedAttributeValue(value);
    // XML parsers refuse a longer value, and with it the whole note.
    if (escaped.size() > TWMarkupLimits::kMaxAttributeValueLength / 3 &&
        QStringView(escaped).toUtf8().size() > TWMarkupLimits::kMaxAttributeValueLength)
        return {};
    return key + QStringLiteral("=\"") + escaped + QLatin1Char('"');
}

void TWDefaultTagHandler::writeStartTag(const QString &tag, const TWTagAttributes &attributes,
                                        QString &output, bool selfClosed) const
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
    appendHTMLEntities(output, text);
}
