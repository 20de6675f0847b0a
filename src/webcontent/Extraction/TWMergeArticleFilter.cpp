#include "TWMergeArticleFilter.h"

#include "TWDocumentHelper.h"
#include "TWExtractionDocument.h"
#include "TWSubtreeWalk.h"
#include "TWTextFigures.h"

#include "webcontent/TWHTMLDocument.h"

#include <algorithm>
#include <vector>

namespace {

// A sibling paragraph joins the article when it is long and mostly not links, or short, free of links
// and made of sentences.
bool isContentParagraph(const TWXMLNode &node)
{
    if (node.tag() != QLatin1String("p"))
        return false;
    const TWTextFigures text = TWTextFigures::ofNode(node);
    const qint64 length = text.trimmedLength();
    const float density = text.linkDensity();
    if (length >= 81)
        return density < 0.25f;
    return density == 0 && text.commaCount() >= 2;
}

// Takes `element` (with its subtree) out of the page into the container's document, as the
// container's last child. libxml2 refuses only a node it cannot adopt, before unlinking it, or fails
// when memory runs out.
bool moveInto(xmlNodePtr container, xmlNodePtr element)
{
    // Adopting unlinks the element, re-homes the names and texts the page's dictionary holds and drops
    // its ids from the page's table, so that either document can be freed first.
    if (xmlDOMWrapAdoptNode(nullptr, element->doc, element, container->doc, container, 0) != 0)
        return false;
    xmlAddChild(container, element);
    return true;
}

// Handles the page's tree owns of nodes that now sit in the article become handles the article's
// tree owns: each handle keeps alive the tree its node is in.
void rehome(TWExtractionDocument &document, const TWXMLNode &container)
{
    const auto moved = [&](const TWXMLNode &node) {
        return !node.isNull() && twextraction::isSelfOrAncestor(container.node(), node.node());
    };
    if (document.candidates()) {
        for (const TWArticleCandidatePtr &candidate : *document.candidates()) {
            if (candidate && moved(candidate->element()))
                candidate->setElement(container.related(candidate->element().node()));
        }
    }
    if (const TWArticleCandidatePtr &best = document.bestCandidate(); best && moved(best->element()))
        best->setElement(container.related(best->element().node()));
    if (moved(document.root()))
        document.setRoot(container.related(document.root().node()));
}

} // namespace

bool TWMergeArticleFilter::process(TWExtractionDocument &document, platform::Error *error)
{
    if (!document.candidates())
        return fail(error, kErrorDomain, QStringLiteral("document.candidates is NULL"));
    if (!document.bestCandidate())
        return fail(error, kErrorDomain, QStringLiteral("document.bestCandidate is NULL"));
    const TWXMLNode best = document.bestCandidate()->element();
    if (best.isNull())
        return fail(error, kErrorDomain, QStringLiteral("document.bestCandidate.element is NULL"));

    const TWXMLNode parent = best.parent();
    if (parent.isNull()) {
        document.setArticle(best);
        return false;
    }

    // The HTML parser wraps the div in html and body; the taken elements follow body inside html.
    std::unique_ptr<TWHTMLDocument> container = TWHTMLDocument::initWithHTMLString(QStringLiteral("<div/>"));
    if (!container)
        return fail(error, kErrorDomain, QStringLiteral("cannot make the article document"));

    // The taken elements move from the page into the container rather than being copied: the article
    // of a page that is all article would otherwise hold the page's tree twice, the page's and a copy
    // of it, at the peak of the extraction. Their candidates go with them unchanged.
    const TWArticleCandidates &candidates = *document.candidates();
    const double threshold = std::max(0.2 * double(document.bestCandidate()->contentScore()), 10.0);
    for (const TWXMLNode &sibling : parent.children()) {
        const TWArticleCandidatePtr candidate = candidates.value(sibling.uniqueKey());
        const bool taken = sibling == best || (candidate && double(candidate->contentScore()) >= threshold) ||
                           isContentParagraph(sibling);
        if (!taken)
            continue;
        if (!moveInto(container->node(), sibling.node())) {
            rehome(document, *container);
            return fail(error, kErrorDomain, QStringLiteral("cannot make the article document"));
        }
        const TWXMLNode moved(sibling.node());
        const QString tag = moved.tag();
        if (tag != QLatin1String("p") && tag != QLatin1String("div"))
            moved.setTag(QStringLiteral("p"));
    }
    rehome(document, *container);
    document.setArticle(*container);
    return true;
}
