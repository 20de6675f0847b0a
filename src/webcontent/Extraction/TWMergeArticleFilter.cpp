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

std::vector<xmlNodePtr> elementsOf(const TWXMLNode &top)
{
    std::vector<xmlNodePtr> elements;
    twextraction::forEachElement(top.node(), [&](xmlNodePtr element) { elements.push_back(element); });
    return elements;
}

// Gives each element of `copy` the candidate score of the element of `original` it copies, so that
// later filters judge the article's copies as they would the page's elements.
void carryScores(const TWXMLNode &original, const TWXMLNode &copy, TWArticleCandidates &candidates)
{
    const std::vector<xmlNodePtr> from = elementsOf(original);
    const std::vector<xmlNodePtr> to = elementsOf(copy);
    if (from.size() != to.size())
        return;
    for (size_t i = 0; i < from.size(); ++i) {
        const TWArticleCandidatePtr candidate = candidates.value(TWXMLNode(from[i]).uniqueKey());
        if (!candidate)
            continue;
        const TWXMLNode element(to[i]);
        candidates.insert(element.uniqueKey(),
                          TWArticleCandidate::candidateWithElement(element, candidate->contentScore()));
    }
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

    const TWArticleCandidates &candidates = *document.candidates();
    TWArticleCandidates withCopies = candidates;
    const double threshold = std::max(0.2 * double(document.bestCandidate()->contentScore()), 10.0);
    for (const TWXMLNode &sibling : parent.children()) {
        const TWArticleCandidatePtr candidate = candidates.value(sibling.uniqueKey());
        const bool taken = sibling == best || (candidate && double(candidate->contentScore()) >= threshold) ||
                           isContentParagraph(sibling);
        if (!taken)
            continue;
        // Inserting copies the sibling into the container's document; only that copy is renamed.
        const TWXMLNode copy = container->appendWithNode(sibling);
        carryScores(sibling, copy, withCopies);
        const QString tag = copy.tag();
        if (tag != QLatin1String("p") && tag != QLatin1String("div"))
            copy.setTag(QStringLiteral("p"));
    }
    document.setCandidates(std::move(withCopies));
    document.setArticle(*container);
    return true;
}
