// Scores paragraphs and table cells by their text, credits the score to up to four ancestors, weighs
// every credited element down by its link density and picks the best one as the article's centre.
#pragma once

#include "webcontent/Extraction/TWArticleCandidate.h"
#include "webcontent/Extraction/TWExtractionFilter.h"

class TWScoreParagraphFilter : public TWExtractionFilter
{
public:
    static inline const QString kErrorDomain = QStringLiteral("TWScoreParagraphFilter");

    TWScoreParagraphFilter() = default;

    // Paragraphs with less trimmed text than this score nothing.
    quint64 minimumTextLength() const { return m_minimumTextLength; }
    void setMinimumTextLength(quint64 length) { m_minimumTextLength = length; }
    // Logs the page before and after scoring and marks the scores on the page itself.
    bool isDebug() const { return m_debug; }
    void setDebug(bool debug) { m_debug = debug; }

    // Fails with "document is invalid" without root; otherwise sets the candidates and the best one.
    bool process(TWExtractionDocument &document, platform::Error *error) override;

    // The candidates from every p and td of the element's document.
    TWArticleCandidates scoreParagraph(const TWXMLNode &element);
    // The highest score, the earliest in document order among equal ones (so a page always gives the
    // same article); without candidates a new one for `root` with score 1.
    TWArticleCandidatePtr findBestCandidate(const TWArticleCandidates &candidates, const TWXMLNode &root);

private:
    quint64 m_minimumTextLength = 25;
    bool m_debug = false;
};
