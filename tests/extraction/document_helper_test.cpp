/*
 * Tests for the scoring helpers the extraction filters use: class and element weights, link
 * density, comma counts, trimming, node scoring and start-tag counting by name prefix. Each test
 * parses a small document and compares each helper's result with hand-worked numbers. The last
 * test walks every element of the fixture pages and of one crafted XML document. There it checks
 * that the figures read in one walk equal the helpers' definitions applied to each element's own
 * text and XML.
 */
#include "ExtractionSupport.h"

#include "webcontent/Extraction/TWDocumentHelper.h"
#include "webcontent/Extraction/TWElementTagCounter.h"
#include "webcontent/Extraction/TWStartTags.h"
#include "webcontent/Extraction/TWSubtreeWalk.h"
#include "webcontent/Extraction/TWTextFigures.h"
#include "webcontent/TWXMLDocument.h"

#include <gtest/gtest.h>

using namespace extractiontest;

namespace {

// The fixture pages the walked-figures test reads in full, on top of one crafted XML document.
const QStringList kPages{QStringLiteral("news-article.html"), QStringLiteral("blog-post.html"),
                         QStringLiteral("br-runs.html"),      QStringLiteral("split-body.html"),
                         QStringLiteral("feature.html"),      QStringLiteral("round-up.html"),
                         QStringLiteral("listicle.html"),     QStringLiteral("data-table.html")};

// The element each case wrote, since parseBody wraps the markup in html and body; find returns the
// first match.
TWXMLNode firstBodyChild(const TWHTMLDocument &document)
{
    return find(document, QStringLiteral("//body/*"));
}

TEST(DocumentHelper, ClassWeightSumsClassAndIdSubstringMatches)
{
    struct Case
    {
        const char *attributes;
        float weight;
    };
    // Weights add up per matching word: "story" and "main" give +25 each, so 50; "content" +25 and
    // "comments" -25 give 0; a title attribute is not read, so it stays 0.
    const Case cases[] = {
        {"class=\"comment-body\"", 0},   // -25 for comment, +25 for body
        {"id=\"instapaper_body\"", 275}, // +25 for body, +250
        {"class=\"postfooter\"", 0},     // post and foot both match inside the word
        {"class=\"SideBar\"", -25},      // case does not matter
        {"class=\"content\" id=\"comments\"", 0},
        {"class=\"story\" id=\"main\"", 50},
        {"class=\"instapaper-body\" id=\"sidebar\"", 250},
        {"class=\"\" id=\"\"", 0},
        {"title=\"comment\"", 0},
    };
    for (const Case &c : cases) {
        const auto document = parseBody(QStringLiteral("<div %1>x</div>").arg(QLatin1String(c.attributes)));
        EXPECT_EQ(TWDocumentHelper::classWeight(firstBodyChild(*document)), c.weight) << c.attributes;
    }
}

TEST(DocumentHelper, ElementWeightByLowerCasedName)
{
    const auto document = TWXMLDocument::initWithXMLString(QStringLiteral(
        "<r><DIV/><article/><section/><blockquote/><form/><aside/><th/><header/><nav/><p/><span/></r>"));
    // The weights follow the children of r in order; DIV scoring like div shows the name is
    // lower-cased first.
    const float expected[] = {5, 8, 8, 3, -3, -3, -5, -5, -5, 0, 0};
    // The size check keeps the indexed loop below from reading past either list.
    const QList<TWXMLNode> elements = document->children().nodes();
    ASSERT_EQ(elements.size(), qsizetype(std::size(expected)));
    for (qsizetype i = 0; i < elements.size(); ++i)
        EXPECT_EQ(TWDocumentHelper::elementWeight(elements[i]), expected[i]) << qPrintable(elements[i].tag());
}

TEST(DocumentHelper, LinkDensity)
{
    struct Case
    {
        const char *xml;
        float density;
    };
    // Worked: "0123456789abcde56789" is 20 characters with 5 in the link, so 0.25. With the span,
    // "abcdef" is 6 with "ef" linked, so 2/6. With " x ", the trimmed text is 1 character but the
    // link text " x " is 3, so the density is 3.
    const Case cases[] = {
        {"<div> \n <a href=\"x\">  </a>\t</div>", 0}, // blank text: 0 even with a link
        {"<a href=\"x\">a link without links inside</a>", 0},
        {"<div>0123456789<a href=\"x\">abcde</a>56789</div>", 0.25f},
        {"<div><a href=\"x\"> x </a></div>", 3}, // links are not trimmed, so the density can pass 1
        {"<div>ab<a href=\"x\">cd<a href=\"y\">ef</a></a></div>", 1}, // a link inside a link counts for both
        {"<div>ab<span>cd<b><a href=\"x\">ef</a></b></span></div>", 2.0f / 6},
        {"<h2><a name=\"chapter-2\">Chapter 2</a></h2>", 0}, // a named place in the page is no link
        {"<div>ab<a>cd</a></div>", 0},
    };
    for (const Case &c : cases) {
        const auto document = TWXMLDocument::initWithXMLString(QString::fromUtf8(c.xml));
        ASSERT_TRUE(document) << c.xml;
        EXPECT_FLOAT_EQ(TWDocumentHelper::getLinkDensity(*document), c.density) << c.xml;
    }
}

TEST(DocumentHelper, CommaCountAndTrimming)
{
    // The count starts at 1, so text without separators gives 1. A full stop counts too ("End."
    // gives 2), and the CJK marks 、。， count, so that text gives 4.
    EXPECT_EQ(TWDocumentHelper::countComma(QString()), 1);
    EXPECT_EQ(TWDocumentHelper::countComma(QStringLiteral("no separator here")), 1);
    EXPECT_EQ(TWDocumentHelper::countComma(QStringLiteral("one, two, three")), 3);
    EXPECT_EQ(TWDocumentHelper::countComma(QStringLiteral("End.")), 2);
    EXPECT_EQ(TWDocumentHelper::countComma(QStringLiteral("一、二。三，四")), 4);

    // Ideographic and no-break spaces are trimmed as well, while inner runs stay. Empty input
    // gives an empty, non-null string.
    EXPECT_EQ(TWDocumentHelper::stringByTrimmingSpaces(QStringLiteral(" \n\t x  y \u3000\u00a0\r")),
              QStringLiteral("x  y"));
    EXPECT_EQ(TWDocumentHelper::stringByTrimmingSpaces(QString()), QStringLiteral(""));
    EXPECT_FALSE(TWDocumentHelper::stringByTrimmingSpaces(QString()).isNull());
}

TEST(DocumentHelper, ScoreNodeAndCandidateDescription)
{
    const auto document = parseBody(QStringLiteral("<div class=\"content\">x</div>"));
    const TWArticleCandidatePtr candidate = TWDocumentHelper::scoreNode(firstBodyChild(*document));
    // 30 equals the div's element weight of 5 plus the +25 the content class earned in the
    // class-weight cases.
    EXPECT_EQ(candidate->contentScore(), 30);
    candidate->setContentScore(12.5f);
    // The score is written with six decimals.
    EXPECT_EQ(candidate->description(), QStringLiteral("<TWArticleCandidate element=div, score=12.500000>"));
}

TEST(ElementTagCounter, CountsStartTagsByNamePrefix)
{
    const QStringList names{QStringLiteral("p"), QStringLiteral("a"), QStringLiteral("li")};
    // The counter matches names by prefix and ignores case. "p" matches p and PRE, giving 2. "a"
    // matches abbr, a and aside, giving 3. The escaped &lt;p&gt; is text, not a tag. There is one
    // entry for each listed name.
    const TWElementTagCounter counter(
        QStringLiteral("<div><p>x</p><PRE>y</PRE><abbr>z</abbr><a>q</a><aside/>&lt;p&gt;</div>"), names);
    EXPECT_EQ(counter.countWithTag(QStringLiteral("p")), 2u);
    EXPECT_EQ(counter.countWithTag(QStringLiteral("a")), 3u);
    EXPECT_EQ(counter.countWithTag(QStringLiteral("li")), 0u);
    EXPECT_EQ(counter.countWithTag(QStringLiteral("img")), 0u); // not in the list
    EXPECT_EQ(counter.counter().size(), 3);

    const auto document = parseBody(QStringLiteral("<p>one</p><pre>two</pre>"));
    // Over an element, the counter reads the body's serialised XML, so p and pre again give 2.
    const TWElementTagCounter overElement(find(*document, QStringLiteral("//body")), {QStringLiteral("p")});
    EXPECT_EQ(overElement.countWithTag(QStringLiteral("p")), 2u);
}

// The figures the filters read from one walk must equal what the definitions give when read from
// each element's own text, XML and link query, on every element of real-looking pages.
TEST(DocumentHelper, WalkedFiguresEqualTheDefinitions)
{
    const QStringList names{QStringLiteral("p"), QStringLiteral("img"),   QStringLiteral("li"),
                            QStringLiteral("a"), QStringLiteral("embed"), QStringLiteral("input")};
    const twextraction::StartTagNames startTags(names);
    QStringList pages = kPages;
    // Raw content and prefixed names, which count in serialised XML too.
    pages << QString();
    for (const QString &page : pages) {
        SCOPED_TRACE(page.toStdString());
        const auto document =
            page.isEmpty() ? TWXMLDocument::initWithXMLString(QStringLiteral(
                                 "<div xmlns:o=\"urn:o\"><!-- <p> <a href> <IMG --><o:p>t</o:p><pa>x,y</pa>"
                                 "<![CDATA[ <li> ]]><ab> <a>link</a> </ab></div>"))
                           : std::unique_ptr<TWXMLDocument>(
                                 TWHTMLDocument::initWithHTMLString(readPage(page)).release());
        ASSERT_TRUE(document);
        int checked = 0;
        // Length, trimmed length and comma count are compared with the helpers applied to the
        // element's own text.
        for (const TWXMLNode &element : document->queryWithXPath(QStringLiteral("//*"))) {
            const QString text = element.text();
            const TWTextFigures figures = TWTextFigures::ofNode(element);
            ASSERT_EQ(figures.length, text.size());
            ASSERT_EQ(figures.trimmedLength(), TWDocumentHelper::stringByTrimmingSpaces(text).size());
            ASSERT_EQ(figures.commaCount(), TWDocumentHelper::countComma(text));

            // The definition of link density: the joined text of href links over the trimmed text
            // length, or 0 when the trimmed text is blank.
            QString links;
            for (const TWXMLNode &link : element.queryWithXPath(QStringLiteral(".//a[@href]")))
                links += link.text();
            const qsizetype trimmed = TWDocumentHelper::stringByTrimmingSpaces(text).size();
            ASSERT_FLOAT_EQ(figures.linkDensity(),
                            trimmed == 0 ? 0.0f : float(links.size()) / float(trimmed));

            const TWElementTagCounter counter(element, names);
            std::vector<qint64> counts(size_t(names.size()), 0);
            // The walk's first callback counts the start tags a node's raw content holds. The
            // second adds one whenever indexOfElement places the element's name in the list. Their
            // totals must equal the counter, which reads the serialised XML.
            twextraction::foldSubtree<int>(
                element.node(),
                [&](const xmlNode *node, int &) { startTags.countInRawContent(node, counts.data()); },
                [&](xmlNodePtr node, int &, int *) {
                    const int index = startTags.indexOfElement(node);
                    if (index >= 0)
                        ++counts[size_t(index)];
                });
            for (qsizetype i = 0; i < names.size(); ++i)
                ASSERT_EQ(quint64(counts[size_t(i)]), counter.countWithTag(names[i])) << qPrintable(names[i]);
            ++checked;
        }
        // The check requires at least five elements per page, so a parse that yields almost
        // nothing cannot pass unnoticed.
        EXPECT_GE(checked, 5);
    }
}

} // namespace
