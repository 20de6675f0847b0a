// First filter of article extraction: removes what is never content (scripts, styles, selection
// lists and, unless switched off, elements whose class or id names page furniture), turns divs that
// hold only inline content into paragraphs and splits text at runs of line breaks.
#pragma once

#include "webcontent/Extraction/TWExtractionFilter.h"

#include "webcontent/TWXMLNode.h"

class TWCleanupFilter : public TWExtractionFilter
{
public:
    static inline const QString kErrorDomain = QStringLiteral("TWCleanupFilter");

    // The class and id words that mark an element as unlikely to be content, in their order.
    static const QStringList &unlikelyCandidateWords();

    TWCleanupFilter() = default;
    explicit TWCleanupFilter(bool shouldRemoveUnlikelyCandidates)
        : m_shouldRemoveUnlikelyCandidates(shouldRemoveUnlikelyCandidates)
    {
    }
    static std::shared_ptr<TWCleanupFilter> filterWithRemoveUnlikelyCandidates(bool remove)
    {
        return std::make_shared<TWCleanupFilter>(remove);
    }

    bool shouldRemoveUnlikelyCandidates() const { return m_shouldRemoveUnlikelyCandidates; }
    void setShouldRemoveUnlikelyCandidates(bool remove) { m_shouldRemoveUnlikelyCandidates = remove; }

    // Fails with "document is invalid" when the document has no root; otherwise answers whether
    // anything changed.
    bool process(TWExtractionDocument &document, platform::Error *error) override;

    // The four steps below in order, each whatever the others answered; true when any changed something.
    bool prepareCandidates(TWExtractionDocument &document);
    // Every script, style and select element of the element's document.
    bool removeNonContentCandidates(const TWXMLNode &element);
    // Every element of the element's document with one of the unlikely words as a whole,
    // case-sensitive token of its class or id (tokens split at spaces).
    bool removeUnlikelyCandidates(const TWXMLNode &element);
    // Every div of the element's document whose inner XML holds no block-level start tag becomes a p.
    bool transformMisusedDivsIntoParagraphs(const TWXMLNode &element);
    // Runs of two or more br elements end a paragraph: the root's XML is re-parsed with each run
    // replaced by "</p><p>".
    bool transformDocumentBrsIntoParagraph(TWExtractionDocument &document);

    // The characters of XML the line-break step has written out of pages to look for runs in.
    qsizetype charactersWrittenForLineBreaks() const { return m_charactersWrittenForLineBreaks; }

private:
    bool m_shouldRemoveUnlikelyCandidates = true;
    qsizetype m_charactersWrittenForLineBreaks = 0;
};
