/*
 * Shared helpers for the extraction tests. They load fixture pages from the source tree, build a
 * filter list that keeps img tags, run one extraction into an Extracted record, and score
 * extracted text against expected text by the F1 of word n-grams. Other helpers wrap a body
 * fragment in html and body to make a parsed page, a working document, or one whose article is
 * already the body. find returns the first XPath match, and elementsIn counts the elements of a
 * libxml2 document.
 */
#include "ExtractionSupport.h"

#include "webcontent/Extraction/TWCleanupFilter.h"
#include "webcontent/Extraction/TWMergeArticleFilter.h"
#include "webcontent/Extraction/TWSanitizeFilter.h"
#include "webcontent/Extraction/TWScoreParagraphFilter.h"
#include "webcontent/Extraction/TWSubtreeWalk.h"
#include "webcontent/Extraction/TWTitleFilter.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>

#include <libxml/tree.h>

namespace extractiontest {

QString readPage(const QString &name)
{
    // The directory is fixed at build time by TARNWICK_TEST_SOURCE_DIR. A missing or unreadable
    // file gives an empty QString, so the failure shows up in the test that uses the page, not
    // here.
    QFile file(QStringLiteral(TARNWICK_TEST_SOURCE_DIR "/pages/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

TWExtraction::Filters pipelineFilters()
{
    // The default tag whitelist is extended with img before the sanitizer is built.
    QStringList tags = TWSanitizeFilter::defaultWhitelistTags();
    tags << QStringLiteral("img");
    // Order matters: the merge needs the best candidate that scoring sets, and sanitizing works on
    // the merged article. No image filter is listed, so this pipeline sends no network probes.
    return {std::make_shared<TWCleanupFilter>(), std::make_shared<TWTitleFilter>(),
            std::make_shared<TWScoreParagraphFilter>(), std::make_shared<TWMergeArticleFilter>(),
            TWSanitizeFilter::filterWithWhilelistTags(tags, TWSanitizeFilter::defaultWhitelistAttributes())};
}

Extracted extract(const QString &html, const TWExtraction::Filters &filters)
{
    Extracted result;
    result.document = TWExtractionDocument::initFromHTMLString(html);
    TWExtraction extraction(result.document, filters);
    extraction.process();
    result.error = extraction.error();
    result.title = extraction.title();
    result.articleXml = extraction.article();
    // The plain text comes from the working document's article node, not from the serialized
    // articleXml.
    result.articleText = readableText(result.document->article());
    return result;
}

namespace {

void appendText(const xmlNode *node, QString &out)
{
    // Only text and element children are read. Each element's text is padded with a space on both
    // sides so adjacent elements don't run together. For example, <p>a</p><p>b</p> gives " a  b ",
    // which simplified() later turns into "a b". Recursion depth follows tree depth.
    for (const xmlNode *child = node->children; child; child = child->next) {
        if (child->type == XML_TEXT_NODE && child->content) {
            out += QString::fromUtf8(reinterpret_cast<const char *>(child->content));
        } else if (child->type == XML_ELEMENT_NODE) {
            out += QLatin1Char(' ');
            appendText(child, out);
            out += QLatin1Char(' ');
        }
    }
}

QStringList words(const QString &text)
{
    // Any run of characters other than letters and digits separates words, after lowercasing. For
    // example, "Don't stop!" gives don, t, stop.
    static const QRegularExpression separators(QStringLiteral("[^\\p{L}\\p{N}]+"));
    return text.toLower().split(separators, Qt::SkipEmptyParts);
}

QHash<QString, int> shingles(const QStringList &words, int n)
{
    QHash<QString, int> result;
    // Counts every window of n consecutive words, duplicates included. For example, a b c with n =
    // 2 gives "a b" and "b c". Fewer than n words gives an empty hash.
    for (qsizetype i = 0; i + n <= words.size(); ++i)
        ++result[words.mid(i, n).join(QLatin1Char(' '))];
    return result;
}

} // namespace

QString readableText(const TWXMLNode &node)
{
    if (node.isNull())
        return QString();
    QString out;
    appendText(node.node(), out);
    return out.simplified();
}

double shingleF1(const QString &extracted, const QString &expected, int n)
{
    const QHash<QString, int> got = shingles(words(extracted), n);
    const QHash<QString, int> want = shingles(words(expected), n);
    qint64 gotTotal = 0, wantTotal = 0, common = 0;
    for (auto it = got.cbegin(); it != got.cend(); ++it) {
        gotTotal += it.value();
        // This is a multiset intersection: each shingle counts as often as it appears on both
        // sides. want.value gives 0 for a shingle the expected text lacks.
        common += std::min(it.value(), want.value(it.key()));
    }
    for (int count : want)
        wantTotal += count;
    // An empty side or no overlap scores 0, which also keeps the divisions below off zero.
    if (gotTotal == 0 || wantTotal == 0 || common == 0)
        return 0;
    const double precision = double(common) / double(gotTotal);
    const double recall = double(common) / double(wantTotal);
    // Harmonic mean. For example, with 4 shingles extracted, 5 expected and 3 in common: precision
    // 0.75, recall 0.6, F1 = 2 × 0.45 / 1.35 ≈ 0.667.
    return 2 * precision * recall / (precision + recall);
}

std::unique_ptr<TWHTMLDocument> parseBody(const QString &body)
{
    return TWHTMLDocument::initWithHTMLString(QStringLiteral("<html><body>%1</body></html>").arg(body));
}

TWExtractionDocumentPtr documentOfBody(const QString &body)
{
    return TWExtractionDocument::initFromHTMLString(QStringLiteral("<html><body>%1</body></html>").arg(body));
}

TWExtractionDocumentPtr articleOfBody(const QString &body)
{
    const TWExtractionDocumentPtr document = documentOfBody(body);
    // The body becomes the article directly, with no filter run, so that filters which need an
    // article can be tested alone.
    document->setArticle(find(document->root(), QStringLiteral("//body")));
    return document;
}

TWXMLNode find(const TWXMLNode &document, const QString &xpath)
{
    return document.queryWithXPath(xpath).firstObject();
}

qsizetype elementsIn(xmlDocPtr doc)
{
    qsizetype count = 0;
    // The document is walked from its own node, and the callback only counts.
    twextraction::forEachElement(reinterpret_cast<xmlNodePtr>(doc), [&](xmlNodePtr) { ++count; });
    return count;
}

} // namespace extractiontest
