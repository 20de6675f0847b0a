#include "TWMergeArticleFilter.h"

#include "TWDocumentHelper.h"
#include "TWExtractionDocument.h"
#include "TWTextFigures.h"

#include "webcontent/TWHTMLDocument.h"

#include <algorithm>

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
    const double threshold = std::max(0.2 * double(document.bestCandidate()->contentScore()), 10.0);
    for (const TWXMLNode &sibling : parent.children()) {
        const TWArticleCandidatePtr candidate = candidates.value(sibling.uniqueKey());
        const bool taken = sibling == best || (candidate && double(candidate->contentScore()) >= threshold) ||
                           isContentParagraph(sibling);
        if (!taken)
            continue;
        // Inserting copies the sibling into the container's document; only that copy is renamed.
        const TWXMLNode copy = container->appendWithNode(sibling);
        const QString tag = copy.tag();
        if (tag != QLatin1String("p") && tag != QLatin1String("div"))
            copy.setTag(QStringLiteral("p"));
    }
    document.setArticle(*container);
    return true;
}
