#include "TWScoreParagraphFilter.h"

#include "TWDocumentHelper.h"
#include "TWExtractionDocument.h"
#include "TWSubtreeWalk.h"
#include "TWTextFigures.h"

#include "platform/Logging.h"
#include "webcontent/TWHTMLDocument.h"

#include <algorithm>
#include <unordered_map>

using namespace twextraction;

namespace {

constexpr int kAncestorCount = 4;

// The text figures of every element of the node's document, from one walk.
std::unordered_map<const xmlNode *, TWTextFigures> documentFigures(const xmlNode *node)
{
    std::unordered_map<const xmlNode *, TWTextFigures> figures;
    xmlNodePtr top = documentTop(node);
    if (!top)
        return figures;
    foldSubtree<TWTextFigures>(top, addTextNode,
                               [&](xmlNodePtr element, TWTextFigures &own, TWTextFigures *parent) {
                                   if (parent)
                                       parent->appendElement(element, own);
                                   figures.emplace(element, own);
                               });
    return figures;
}

bool isHtmlElement(const xmlNode *node)
{
    return xmlStrEqual(node->name, reinterpret_cast<const xmlChar *>("html"));
}

// Up to four element ancestors; an html element is the last one taken.
int collectAncestors(const TWXMLNode &paragraph, TWXMLNode (&ancestors)[kAncestorCount])
{
    int count = 0;
    for (TWXMLNode a = paragraph.parent();
         !a.isNull() && a.node()->type == XML_ELEMENT_NODE && count < kAncestorCount; a = a.parent()) {
        ancestors[count++] = a;
        if (isHtmlElement(a.node()))
            break;
    }
    return count;
}

void logDocument(const char *banner, const char *closing, const TWXMLNode &root)
{
    TW_LOG_ERROR(QString::fromLatin1(banner));
    TW_LOG_ERROR(QStringLiteral("\n%1\n").arg(root.xml()));
    TW_LOG_ERROR(QString::fromLatin1(closing));
}

void markScore(const TWArticleCandidate &candidate)
{
    const TWXMLNode &element = candidate.element();
    const int score = int(candidate.contentScore());
    // One arg() call: a second would read "%1" in the page's own style as its placeholder.
    element.setAttribute(QStringLiteral("style"),
                         QStringLiteral("border: 2px solid #ff0000;%1; x-score:%2")
                             .arg(element.attribute(QStringLiteral("style")), QString::number(score)));
    std::unique_ptr<TWHTMLDocument> label = TWHTMLDocument::initWithHTMLString(
        QStringLiteral("<span style='font-size: 10px; position: relative; left: 0px; top: 0px; background: "
                       "#ff0000; color: #ffffff;'>%1</span>")
            .arg(score));
    if (label)
        element.appendWithNode(*label);
}

} // namespace

bool TWScoreParagraphFilter::process(TWExtractionDocument &document, platform::Error *error)
{
    const TWXMLNode root = document.root();
    if (root.isNull())
        return fail(error, kErrorDomain, QStringLiteral("document is invalid"));
    if (m_debug)
        logDocument("********************* Before Scoring *******************************",
                    "************************************************************", root);
    document.setCandidates(scoreParagraph(root));
    document.setBestCandidate(findBestCandidate(*document.candidates(), root));
    if (m_debug)
        logDocument("********************* After Scoring ***********************",
                    "************************************************************", root);
    return true;
}

TWArticleCandidates TWScoreParagraphFilter::scoreParagraph(const TWXMLNode &element)
{
    const auto figures = documentFigures(element.node());
    auto figuresOf = [&](const xmlNode *node) {
        const auto it = figures.find(node);
        return it == figures.end() ? TWTextFigures() : it->second;
    };

    // In order of creation, so that everything after the scoring (the debug marks) runs in an order
    // that does not depend on hashing.
    std::vector<TWArticleCandidatePtr> ordered;
    std::unordered_map<const xmlNode *, TWArticleCandidate *> byNode;
    // The p and td elements of the whole document in document order, as "//p | //td" finds them, from
    // a walk: the query's node set, made into handles, took as much memory as the page's tree.
    forEachElement(documentTop(element.node()), [&](xmlNodePtr node) {
        if (!isNamed(node, "p") && !isNamed(node, "td"))
            return;
        const TWXMLNode paragraph = element.related(node);
        const TWTextFigures text = figuresOf(node);
        const qint64 length = text.trimmedLength();
        if (length < qint64(m_minimumTextLength))
            return;
        TWXMLNode ancestors[kAncestorCount];
        const int ancestorCount = collectAncestors(paragraph, ancestors);
        const qint64 score = text.commaCount() + std::min<qint64>(length / 100, 3) + 1;
        double share = 1.0;
        for (int i = 0; i < ancestorCount; ++i, share /= 2) {
            TWArticleCandidate *&candidate = byNode[ancestors[i].node()];
            if (!candidate) {
                ordered.push_back(TWDocumentHelper::scoreNode(ancestors[i]));
                candidate = ordered.back().get();
            }
            candidate->setContentScore(float(double(candidate->contentScore()) + double(score) * share));
        }
    });

    TWArticleCandidates candidates;
    candidates.reserve(qsizetype(ordered.size()));
    for (const TWArticleCandidatePtr &candidate : ordered) {
        const float density = figuresOf(candidate->element().node()).linkDensity();
        candidate->setContentScore(float(double(candidate->contentScore()) * (1.0 - double(density))));
        candidates.insert(candidate->element().uniqueKey(), candidate);
    }
    if (m_debug) {
        // Marked only once every density is known, so the marks' own text never changes a score.
        for (const TWArticleCandidatePtr &candidate : ordered)
            markScore(*candidate);
    }
    return candidates;
}

TWArticleCandidatePtr TWScoreParagraphFilter::findBestCandidate(const TWArticleCandidates &candidates,
                                                                const TWXMLNode &root)
{
    // The highest score; among equal ones the earliest in document order, found with one walk (comparing
    // positions pairwise would walk sibling lists again for every tie).
    QList<TWArticleCandidatePtr> best;
    for (const TWArticleCandidatePtr &candidate : candidates) {
        if (best.isEmpty() || candidate->contentScore() > best.first()->contentScore())
            best = {candidate};
        else if (candidate->contentScore() == best.first()->contentScore())
            best.append(candidate);
    }
    TWArticleCandidatePtr chosen = best.isEmpty() ? nullptr : best.first();
    if (best.size() > 1) {
        QHash<const xmlNode *, TWArticleCandidatePtr> tied;
        for (const TWArticleCandidatePtr &candidate : best)
            tied.insert(candidate->element().node(), candidate);
        forEachElement(documentTop(chosen->element().node()), [&](xmlNodePtr node) {
            const auto it = tied.constFind(node);
            if (it == tied.constEnd())
                return true;
            chosen = it.value();
            return false;
        });
    }
    if (!chosen)
        chosen = TWArticleCandidate::candidateWithElement(root, 1);
    if (m_debug && !chosen->element().isNull()) {
        const TWXMLNode &element = chosen->element();
        element.setAttribute(
            QStringLiteral("style"),
            QStringLiteral("%1; border: 2px solid #EDDF97").arg(element.attribute(QStringLiteral("style"))));
    }
    return chosen;
}
