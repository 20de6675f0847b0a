/*
 * Tells which listed start-tag names an element's serialised name begins with, and counts or finds
 * "<name" matches in the raw content of comments, processing instructions and CDATA sections. The
 * constructor keeps three parallel forms of the names: lower-case bytes for the fast ASCII path,
 * one case-insensitive expression per name, and one alternation of all names that serves as a
 * cheap prefilter.
 */
#include "TWStartTags.h"

namespace twextraction {

namespace {

bool isRawContentNode(const xmlNode *node)
{
    // A node of one of these kinds with null content counts as having no raw content.
    return (node->type == XML_COMMENT_NODE || node->type == XML_PI_NODE ||
            node->type == XML_CDATA_SECTION_NODE) &&
           node->content;
}

QString rawContent(const xmlNode *node)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(node->content));
}

// The element's name as XML serialisation writes it: with its namespace prefix, when it has one.
QByteArray serialisedName(const xmlNode *element)
{
    const QByteArray local(reinterpret_cast<const char *>(element->name));
    if (element->ns && element->ns->prefix)
        return QByteArray(reinterpret_cast<const char *>(element->ns->prefix)) + ':' + local;
    return local;
}

bool isAscii(const QByteArray &bytes)
{
    for (char c : bytes) {
        if (uchar(c) >= 0x80)
            return false;
    }
    return true;
}

} // namespace

StartTagNames::StartTagNames(const QStringList &names)
{
    const auto options = QRegularExpression::CaseInsensitiveOption;
    for (const QString &name : names) {
        m_names.append(name.toLower().toUtf8());
        // Built from the name as given; the case-insensitive option makes its case irrelevant.
        m_expressions.emplace_back(QLatin1Char('<') + name, options);
    }
    m_any = QRegularExpression(QStringLiteral("<(%1)").arg(names.join(QLatin1Char('|'))), options);
}

int StartTagNames::indexOfElement(const xmlNode *element) const
{
    if (!element->name)
        return -1;
    const QByteArray name = serialisedName(element);
    if (isAscii(name)) {
        // ASCII case folding is all a case-insensitive search can do on ASCII text.
        const QByteArray lower = name.toLower();
        for (int i = 0; i < m_names.size(); ++i) {
            // The first name in list order wins: with names "p" then "pre", an element "pre"
            // answers 0.
            if (lower.startsWith(m_names.at(i)))
                return i;
        }
        return -1;
    }
    // Unicode case folding can match other letters (the Kelvin sign is a k); leave it to the expressions.
    const QString text = QString::fromUtf8(name);
    for (int i = 0; i < m_names.size(); ++i) {
        // The anchor makes the match start at the prepended "<", so the name must begin the
        // element's name.
        if (m_expressions.at(size_t(i))
                .match(QLatin1Char('<') + text, 0, QRegularExpression::NormalMatch,
                       QRegularExpression::AnchorAtOffsetMatchOption)
                .hasMatch())
            return i;
    }
    return -1;
}

void StartTagNames::countInRawContent(const xmlNode *node, qint64 *counts) const
{
    if (!isRawContentNode(node))
        return;
    const QString content = rawContent(node);
    // When no name matches at all, the per-name searches are skipped.
    if (!m_any.match(content).hasMatch())
        return;
    for (size_t i = 0; i < m_expressions.size(); ++i) {
        // Each name counts on its own, so one "<pre" adds to both "p" and "pre"; counts needs
        // size() entries.
        QRegularExpressionMatchIterator it = m_expressions[i].globalMatch(content);
        while (it.hasNext()) {
            it.next();
            ++counts[i];
        }
    }
}

bool StartTagNames::matchesRawContent(const xmlNode *node) const
{
    return isRawContentNode(node) && m_any.match(rawContent(node)).hasMatch();
}

bool StartTagNames::matchesText(const QString &text) const
{
    return m_any.match(text).hasMatch();
}

} // namespace twextraction
