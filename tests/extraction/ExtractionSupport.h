// Shared helpers of the extraction tests: fixture pages, the filter list the clip pipeline runs, the
// readable text of an article and a word-shingle F1 score against hand-marked article text.
#pragma once

#include "webcontent/Extraction/TWExtraction.h"
#include "webcontent/TWHTMLDocument.h"

#include <QString>
#include <QStringList>

#include <ostream>

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace extractiontest {

// A file under tests/extraction/pages/.
QString readPage(const QString &name);

// The list the clip pipeline runs: clean-up, title, scoring, merge, and sanitize with "img" kept.
TWExtraction::Filters pipelineFilters();

struct Extracted
{
    QString title;
    QString articleXml;
    QString articleText; // readableText of the article
    platform::Error error;
    TWExtractionDocumentPtr document;
};
Extracted extract(const QString &html, const TWExtraction::Filters &filters = pipelineFilters());

// The text of a node as a reader sees it: every element boundary separates words, white space runs
// become one space.
QString readableText(const TWXMLNode &node);

// Word-shingle F1: both texts are lower-cased and split into words (letters and digits), every run of
// `n` consecutive words is a shingle, and precision and recall count the shingles the two texts share
// (as multisets).
double shingleF1(const QString &extracted, const QString &expected, int n = 3);

// A page made from `body` (wrapped in html and body): parsed, as a working document, and as a working
// document whose article is the page's body element (as the fragment list would leave it).
std::unique_ptr<TWHTMLDocument> parseBody(const QString &body);
TWExtractionDocumentPtr documentOfBody(const QString &body);
TWExtractionDocumentPtr articleOfBody(const QString &body);

// An element of the document found by XPath; the first match.
TWXMLNode find(const TWXMLNode &document, const QString &xpath);

// The elements a libxml2 document holds, its html and body included.
qsizetype elementsIn(xmlDocPtr doc);

} // namespace extractiontest
