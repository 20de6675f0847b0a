/*
 * Cleans the article in place. It removes headings and blocks that look like page furniture,
 * deletes embedded forms, objects, iframes and embeds, then renames elements outside the tag
 * whitelist and strips attributes not kept. Headings and blocks are judged in a walk (foldSubtree)
 * that sums text figures and counted start tags from the leaves up. Each block is therefore judged
 * on its subtree as it stands after the blocks inside it were judged, and a removed block's
 * figures never reach its ancestors. The article's own node is never removed. process() answers
 * whether any step removed or visited something.
 */
#include "TWSanitizeFilter.h"

#include "TWDocumentHelper.h"
#include "TWExtractionDocument.h"
#include "TWStartTags.h"
#include "TWSubtreeWalk.h"
#include "TWTextFigures.h"

#include <array>

using namespace twextraction;

namespace {

// Embedded content is removed outright, with no judgement, anywhere below the article.
const QString kEmbeddedQuery = QStringLiteral(".//form | .//object | .//iframe | .//embed");
// The blocks heuristicallyCleanWithElement judges; any other element is only summed into its
// ancestors' figures.
const QString kBlockQuery = QStringLiteral(".//table | .//ul | .//div");

// The names whose start tags a block's judgement counts, in this order.
enum Counted
{
    // These index BlockFigures::tags, so each value must equal the position of its name in
    // countedNames(); CountedNames, 6, sizes the array.
    P,
    Img,
    Li,
    A,
    Embed,
    Input,
    CountedNames
};

// Built once, on first use; the order of the names must stay the order of Counted.
const StartTagNames &countedNames()
{
    static const StartTagNames names({QStringLiteral("p"), QStringLiteral("img"), QStringLiteral("li"),
                                      QStringLiteral("a"), QStringLiteral("embed"), QStringLiteral("input")});
    return names;
}

// What the walk gathers for one element from its subtree: text figures for length, commas and link
// density, and start tags per Counted name, all starting at zero.
struct BlockFigures
{
    TWTextFigures text;
    std::array<qint64, CountedNames> tags{};
};

bool isHeading(const xmlNode *element)
{
    for (const char *name : {"h1", "h2", "h3", "h4", "h5", "h6"}) {
        if (isNamed(element, name))
            return true;
    }
    return false;
}

void removeNode(xmlNodePtr node)
{
    TWXMLNode(node).remove();
}

} // namespace

// Tags that, given as the whitelist, keep their own name in stripeAttributes; text, span and div
// keep theirs whatever the list holds.
const QStringList &TWSanitizeFilter::defaultWhitelistTags()
{
    static const QStringList tags{
        QStringLiteral("p"),  QStringLiteral("div"), QStringLiteral("span"),       QStringLiteral("a"),
        QStringLiteral("br"), QStringLiteral("ul"),  QStringLiteral("ol"),         QStringLiteral("li"),
        QStringLiteral("h1"), QStringLiteral("h2"),  QStringLiteral("h3"),         QStringLiteral("h4"),
        QStringLiteral("h5"), QStringLiteral("h6"),  QStringLiteral("blockquote"), QStringLiteral("hr"),
        QStringLiteral("b"),  QStringLiteral("pre"), QStringLiteral("code")};
    return tags;
}

// Attributes that, given as the ones to keep, survive stripeAttributes; every other attribute is
// removed.
const QStringList &TWSanitizeFilter::defaultWhitelistAttributes()
{
    static const QStringList attributes{QStringLiteral("src"), QStringLiteral("href"),
                                        QStringLiteral("height"), QStringLiteral("width")};
    return attributes;
}

// Names that stripeAttributes turns into div rather than span when they are not whitelisted.
const QSet<QString> &TWSanitizeFilter::blockElementNames()
{
    static const QSet<QString> names{
        QStringLiteral("address"),  QStringLiteral("article"),    QStringLiteral("aside"),
        QStringLiteral("audio"),    QStringLiteral("blockquote"), QStringLiteral("canvas"),
        QStringLiteral("dd"),       QStringLiteral("div"),        QStringLiteral("dl"),
        QStringLiteral("fieldset"), QStringLiteral("figcaption"), QStringLiteral("figure"),
        QStringLiteral("footer"),   QStringLiteral("form"),       QStringLiteral("h1"),
        QStringLiteral("h2"),       QStringLiteral("h3"),         QStringLiteral("h4"),
        QStringLiteral("h5"),       QStringLiteral("h6"),         QStringLiteral("header"),
        QStringLiteral("hgroup"),   QStringLiteral("hr"),         QStringLiteral("noscript"),
        QStringLiteral("ol"),       QStringLiteral("output"),     QStringLiteral("p"),
        QStringLiteral("pre"),      QStringLiteral("section"),    QStringLiteral("table"),
        QStringLiteral("tfoot"),    QStringLiteral("ul"),         QStringLiteral("video")};
    return names;
}

// The lists become sets, so order and repeats in them make no difference.
TWSanitizeFilter::TWSanitizeFilter(const QStringList &whitelistTags, const QStringList &keepAttributes)
    : m_whitelistTags(whitelistTags.begin(), whitelistTags.end()),
      m_keepAttributes(keepAttributes.begin(), keepAttributes.end())
{
}

bool TWSanitizeFilter::process(TWExtractionDocument &document, platform::Error *error)
{
    const TWXMLNode article = document.article();
    if (article.isNull())
        return fail(error, kErrorDomain, QStringLiteral("article is NULL"));
    // Headings go first, so the block judgement below no longer counts the removed headings' text.
    bool changed = removeFurnitureHeadings(article);
    QList<TWXMLNode> embedded = article.queryWithXPath(kEmbeddedQuery).nodes();
    // Working from the last match back, a match nested inside another is removed before the one
    // that holds it.
    for (qsizetype i = embedded.size() - 1; i >= 0; --i) {
        embedded[i].remove();
        changed = true;
    }
    // Without a candidate dictionary an empty one stands in, so no block gets a content score and
    // only its class weight counts.
    const TWArticleCandidates none;
    changed = heuristicallyCleanWithElement(article, document.candidates() ? *document.candidates() : none,
                                            kBlockQuery) ||
              changed;
    // Runs last, so the judging above still sees the original tags and attributes.
    changed = stripeAttributes(article) || changed;
    // True when any step removed something, or when the article has at least one element below it,
    // as stripeAttributes reports.
    return changed;
}

bool TWSanitizeFilter::removeFurnitureHeadings(const TWXMLNode &element)
{
    // Each heading is judged on its subtree as it stands once the headings inside it are judged, as
    // visiting the matches from the last one would; the link figures come from one walk.
    bool removed = false;
    foldSubtree<TWTextFigures>(
        element.node(), addTextNode, [&](xmlNodePtr node, TWTextFigures &own, TWTextFigures *parent) {
            // A null parent marks the walk's root, the element itself: it is never judged or
            // removed, and its figures go nowhere.
            if (!parent)
                return;
            // A negative class weight alone removes a heading; otherwise its link density must
            // exceed 0.33, so a density of exactly 0.33 keeps it.
            if (isHeading(node) &&
                (TWDocumentHelper::classWeight(TWXMLNode(node)) < 0 || own.linkDensity() > 0.33)) {
                removeNode(node);
                removed = true;
                return;
            }
            // Only a kept heading's figures reach the parent, so a removed heading's links no
            // longer count in the headings around it.
            parent->appendElement(node, own);
        });
    return removed;
}

bool TWSanitizeFilter::heuristicallyCleanWithElement(const TWXMLNode &element,
                                                     const TWArticleCandidates &candidates,
                                                     const QString &xpath)
{
    if (element.isNull())
        return false;
    // The matches are kept as raw node pointers, so the walk can tell a block from any other
    // element with one set lookup.
    QSet<const xmlNode *> matched;
    for (const TWXMLNode &node : element.queryWithXPath(xpath))
        matched.insert(node.node());
    // With no match there is no walk and nothing is removed.
    if (matched.isEmpty())
        return false;

    // A block's judgement depends only on its own subtree (after the blocks inside it were judged),
    // its attributes and its candidate, so judging every block after its descendants in one walk
    // decides as visiting the matches from the last one would, without re-reading each subtree.
    const StartTagNames &names = countedNames();
    const qint64 minimumLength = qint64(m_minimumTextLength);
    // Decides whether one matched block is furniture by trying the rules in order; the first rule
    // that applies settles it.
    auto isFurniture = [&](xmlNodePtr node, const BlockFigures &figures) {
        const TWXMLNode handle(node);
        const float weight = TWDocumentHelper::classWeight(handle);
        const TWArticleCandidatePtr candidate =
            candidates.isEmpty() ? nullptr : candidates.value(handle.uniqueKey());
        // Class weight plus candidate score below zero removes the block before any figure counts:
        // a weight of -25 with a score of 10 gives -15, so the block is removed.
        if (weight + (candidate ? candidate->contentScore() : 0.0f) < 0)
            return true;
        // Text of many sentences is content whatever surrounds it.
        if (figures.text.commaCount() > 9)
            return false;
        const auto &tags = figures.tags;
        const qint64 length = figures.text.trimmedLength();
        const double density = figures.text.linkDensity();
        // With more than one image and fewer paragraphs than images, 2 img with 1 p goes, while 2
        // img with 2 p passes this rule.
        if (tags[Img] > 1 && tags[P] < tags[Img])
            return true;
        // More list items than paragraphs removes the block, unless the block is itself a ul or
        // ol.
        if (tags[Li] > tags[P] && !isNamed(node, "ul") && !isNamed(node, "ol"))
            return true;
        // With no input, 0 < 0 is false and the rule passes; with one input, the block needs at
        // least 3 paragraphs to stay.
        if (tags[P] < 3 * tags[Input])
            return true;
        // Short text removes a block only when the block has no image.
        if (length < minimumLength && tags[Img] == 0)
            return true;
        // The link density limit depends on the weight: above 0.2 removes the block below weight
        // 25, and above 0.5 removes it from 25 up.
        if ((weight < 25 && density > 0.2) || (weight >= 25 && density > 0.5))
            return true;
        // One embed removes the block when its text is under 75 characters; two or more remove it
        // always.
        return (tags[Embed] == 1 && length < 75) || tags[Embed] >= 2;
    };
    bool removed = false;
    foldSubtree<BlockFigures>(
        element.node(),
        [&](const xmlNode *node, BlockFigures &parent) {
            // Content that is not an element adds to the enclosing element's figures: its text,
            // plus whatever countInRawContent counts in it.
            addTextNode(node, parent.text);
            names.countInRawContent(node, parent.tags.data());
        },
        [&](xmlNodePtr node, BlockFigures &own, BlockFigures *parent) {
            // An element counts its own start tag before any judging, so each p or img below a
            // block reaches that block's tags once.
            const int index = names.indexOfElement(node);
            if (index >= 0)
                ++own.tags[size_t(index)];
            // The element itself stays: the article's own node must outlive the step.
            if (parent && matched.contains(node) && isFurniture(node, own)) {
                // A removed block's figures are dropped, so its ancestors are judged as if it had
                // never been there.
                removeNode(node);
                removed = true;
                return;
            }
            // Kept blocks and unmatched elements alike add their text and tag counts into the
            // parent's figures.
            if (parent) {
                parent->text.appendElement(node, own.text);
                for (size_t i = 0; i < own.tags.size(); ++i)
                    parent->tags[i] += own.tags[i];
            }
        });
    return removed;
}

bool TWSanitizeFilter::stripeAttributes(const TWXMLNode &element)
{
    if (element.isNull())
        return false;
    const QSet<QString> &blocks = blockElementNames();
    bool visited = false;
    // Visits every element of the subtree; the article's own element keeps its name and
    // attributes.
    forEachElement(element.node(), [&](xmlNodePtr node) {
        if (node == element.node())
            return;
        visited = true;
        const QString tag = QString::fromUtf8(reinterpret_cast<const char *>(node->name));
        // Text, span and div always keep their name; otherwise, when not whitelisted, section
        // becomes div and em becomes span.
        if (tag != QLatin1String("text") && tag != QLatin1String("span") && tag != QLatin1String("div") &&
            !m_whitelistTags.contains(tag))
            xmlNodeSetName(node, reinterpret_cast<const xmlChar *>(blocks.contains(tag) ? "div" : "span"));
        for (xmlAttrPtr attribute = node->properties; attribute;) {
            // The next attribute is read before xmlRemoveProp frees the current one, so the loop
            // can go on along the list.
            xmlAttrPtr next = attribute->next;
            if (!m_keepAttributes.contains(
                    QString::fromUtf8(reinterpret_cast<const char *>(attribute->name))))
                xmlRemoveProp(attribute);
            attribute = next;
        }
    });
    // True whenever an element exists below the article, even when nothing was renamed or removed.
    return visited;
}
