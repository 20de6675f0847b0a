#include "TWCleanupFilter.h"

#include "TWExtractionDocument.h"
#include "TWStartTags.h"
#include "TWSubtreeWalk.h"
#include "TWTextFigures.h"

#include "platform/Logging.h"
#include "webcontent/TWHTMLDocument.h"

#include <QRegularExpression>
#include <QSet>

#include <cstring>

using namespace twextraction;

namespace {

const QString kNonContentQuery = QStringLiteral("//script|//style|//select");

struct Tables
{
    QSet<QString> unlikelyWords;
    StartTagNames blockNames{{QStringLiteral("a"), QStringLiteral("blockquote"), QStringLiteral("dl"),
                              QStringLiteral("div"), QStringLiteral("img"), QStringLiteral("ol"),
                              QStringLiteral("p"), QStringLiteral("pre"), QStringLiteral("table"),
                              QStringLiteral("ul")}};
    QRegularExpression lineBreakRun{QStringLiteral("(<br[^>]*>[ \n\r\t]*){2,}"),
                                    QRegularExpression::CaseInsensitiveOption};

    Tables()
    {
        for (const QString &word : TWCleanupFilter::unlikelyCandidateWords())
            unlikelyWords.insert(word);
    }
};

const Tables &tables()
{
    static const Tables shared;
    return shared;
}

QString attributeText(const xmlNode *element, const char *name)
{
    xmlChar *value = xmlGetProp(element, reinterpret_cast<const xmlChar *>(name));
    const QString text =
        value ? QString::fromUtf8(reinterpret_cast<const char *>(value)) : QStringLiteral("");
    xmlFree(value);
    return text;
}

// Whether a word of the list is one of the value's tokens. Splitting at single spaces is what the
// test " word " inside " value " amounts to.
bool hasUnlikelyToken(const QString &value)
{
    const QSet<QString> &words = tables().unlikelyWords;
    for (QStringView token : QStringView(value).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (words.contains(token.toString()))
            return true;
    }
    return false;
}

bool isUnlikelyCandidate(const xmlNode *element)
{
    static const xmlChar *kClass = reinterpret_cast<const xmlChar *>("class");
    static const xmlChar *kId = reinterpret_cast<const xmlChar *>("id");
    return (xmlHasProp(element, kClass) && hasUnlikelyToken(attributeText(element, "class"))) ||
           (xmlHasProp(element, kId) && hasUnlikelyToken(attributeText(element, "id")));
}

// Each removal is logged, synchronously, but only the first few of a step: a page can hold thousands
// of scripts or comments, and a line each would cost the extraction more than the page's parse and
// roll the user's older log files away. The rest are counted in one closing line.
constexpr int kLoggedRemovals = 10;

// Removes the nodes from the last to the first, so a node nested in an earlier one is gone before its
// ancestor frees it. The element the search started from and its ancestors are kept: removing them
// would free the tree under the working document's own root.
template <class Describe>
bool removeFromLast(QList<TWXMLNode> nodes, const TWXMLNode &start, const QString &logPrefix,
                    Describe &&describe)
{
    int removed = 0;
    for (qsizetype i = nodes.size() - 1; i >= 0; --i) {
        TWXMLNode &node = nodes[i];
        if (isSelfOrAncestor(node.node(), start.node()))
            continue;
        if (removed < kLoggedRemovals)
            TW_LOG_ERROR(logPrefix + describe(node));
        node.remove();
        ++removed;
    }
    if (removed > kLoggedRemovals)
        TW_LOG_ERROR(logPrefix + QStringLiteral("%1 more").arg(removed - kLoggedRemovals));
    return removed > 0;
}

// Whether the text children of the element, read unescaped as inner XML gives them, hold a block-level
// start tag (adjacent text nodes read as one text).
bool directTextHasBlockTag(const xmlNode *element)
{
    QString run;
    auto flush = [&] {
        const bool match = !run.isEmpty() && tables().blockNames.matchesText(run);
        run.clear();
        return match;
    };
    for (const xmlNode *child = element->children; child; child = child->next) {
        if (child->type == XML_TEXT_NODE) {
            if (child->content)
                run += QString::fromUtf8(reinterpret_cast<const char *>(child->content));
        } else if (flush()) {
            return true;
        }
    }
    return flush();
}

bool isLineBreakName(const xmlNode *element)
{
    return xmlStrncasecmp(element->name, reinterpret_cast<const xmlChar *>("br"), 2) == 0;
}

bool isSpaceText(const xmlNode *node)
{
    if (node->type != XML_TEXT_NODE)
        return false;
    for (const xmlChar *c = node->content; c && *c; ++c) {
        if (*c != ' ' && *c != '\n' && *c != '\r' && *c != '\t')
            return false;
    }
    return true;
}

// Whether the subtree's XML can hold a run the line-break pattern matches: a br element (or any
// element whose name begins with "br", as the pattern reads) followed by another across nothing but
// white space, one with content, or raw text (comments, processing instructions, CDATA) that spells a
// line break. When it answers false the pattern finds nothing, so the page need not be written out
// (a page of one long attribute value was written out whole for nothing: five times its size in XML,
// twice that as text).
bool mayHoldLineBreakRun(xmlNodePtr top)
{
    bool may = false;
    forEachElement(top, [&](xmlNodePtr element) {
        if (isLineBreakName(element)) {
            if (element->children)
                may = true;
            // The top's siblings are not written out with it.
            const xmlNode *next = element != top ? element->next : nullptr;
            while (next && isSpaceText(next))
                next = next->next;
            if (next && next->type == XML_ELEMENT_NODE && isLineBreakName(next))
                may = true;
        }
        for (const xmlNode *child = element->children; child && !may; child = child->next) {
            const bool raw = child->type == XML_COMMENT_NODE || child->type == XML_PI_NODE ||
                             child->type == XML_CDATA_SECTION_NODE;
            if (raw && child->content &&
                strcasestr(reinterpret_cast<const char *>(child->content), "<br") != nullptr)
                may = true;
        }
        return !may;
    });
    return may;
}

} // namespace

const QStringList &TWCleanupFilter::unlikelyCandidateWords()
{
    static const QStringList words =
        QStringLiteral(
            "banner|combx|comment|community|disqus|entry-unrelated|extra|foot|header|instapaper_ignore|"
            "menu|remark|rss|shoutbox|sidebar|sponsor|ad-break|agegate|pagination|pager|popup")
            .split(QLatin1Char('|'));
    return words;
}

bool TWCleanupFilter::process(TWExtractionDocument &document, platform::Error *error)
{
    if (document.root().isNull())
        return fail(error, kErrorDomain, QStringLiteral("document is invalid"));
    return prepareCandidates(document);
}

bool TWCleanupFilter::prepareCandidates(TWExtractionDocument &document)
{
    const TWXMLNode root = document.root();
    bool changed = removeNonContentCandidates(root);
    if (m_shouldRemoveUnlikelyCandidates)
        changed = removeUnlikelyCandidates(root) || changed;
    changed = transformMisusedDivsIntoParagraphs(root) || changed;
    changed = transformDocumentBrsIntoParagraph(document) || changed;
    return changed;
}

bool TWCleanupFilter::removeNonContentCandidates(const TWXMLNode &element)
{
    return removeFromLast(element.queryWithXPath(kNonContentQuery).nodes(), element,
                          QStringLiteral("remove non content: "),
                          [](const TWXMLNode &node) { return node.tag(); });
}

bool TWCleanupFilter::removeUnlikelyCandidates(const TWXMLNode &element)
{
    // One walk with a token test per element, in place of an XPath of 42 concat/contains conditions
    // evaluated on every element. Handles that do not own the tree are enough here: `element` keeps
    // it alive for the whole step.
    QList<TWXMLNode> matches;
    forEachElement(documentTop(element.node()), [&](xmlNodePtr node) {
        if (isUnlikelyCandidate(node))
            matches.append(TWXMLNode(node));
    });
    return removeFromLast(std::move(matches), element, QStringLiteral("remove unlikely candidate: "),
                          [](const TWXMLNode &node) {
                              return QStringLiteral("%1 (%2%3)")
                                  .arg(node.tag(), attributeText(node.node(), "class"),
                                       attributeText(node.node(), "id"));
                          });
}

bool TWCleanupFilter::transformMisusedDivsIntoParagraphs(const TWXMLNode &element)
{
    // Whether a div's inner XML holds a block-level start tag follows from its subtree: any descendant
    // element whose name begins with a block name, raw content holding one, or one in its own text
    // children (the only text inner XML does not escape). A flag per subtree, summed bottom-up, answers
    // that for every div in one walk; renaming a div to p cannot change an ancestor's answer, since
    // "<div" and "<p" both count.
    xmlNodePtr top = documentTop(element.node());
    if (!top)
        return false;
    const StartTagNames &blockNames = tables().blockNames;
    bool changed = false;
    foldSubtree<bool>(
        top,
        [&](const xmlNode *node, bool &parent) { parent = parent || blockNames.matchesRawContent(node); },
        [&](xmlNodePtr node, bool &hasBlockBelow, bool *parent) {
            const bool isBlock = blockNames.indexOfElement(node) >= 0;
            if (isNamed(node, "div") && !hasBlockBelow && !directTextHasBlockTag(node)) {
                TWXMLNode(node).setTag(QStringLiteral("p"));
                changed = true;
            }
            if (parent)
                *parent = *parent || hasBlockBelow || isBlock;
        });
    return changed;
}

bool TWCleanupFilter::transformDocumentBrsIntoParagraph(TWExtractionDocument &document)
{
    if (document.root().isNull() || !mayHoldLineBreakRun(document.root().node()))
        return false;
    const QString xml = document.root().xml();
    if (xml.isNull())
        return false;
    m_charactersWrittenForLineBreaks += xml.size();
    const QRegularExpression &lineBreakRun = tables().lineBreakRun;
    if (!lineBreakRun.match(xml).hasMatch())
        return false;
    QString split = xml;
    split.replace(lineBreakRun, QStringLiteral("</p><p>"));
    platform::Error error;
    std::unique_ptr<TWHTMLDocument> parsed = TWHTMLDocument::initWithHTMLString(split, &error);
    if (!parsed) {
        if (!error.isNull())
            TW_LOG_ERROR(QStringLiteral("error create HTML: %1").arg(error.localizedDescription()));
        return false;
    }
    document.setRoot(*parsed);
    return true;
}
