#include "ExtractionSupport.h"

#include "webcontent/HostilePages.h"

#include "webcontent/Extraction/TWCleanupFilter.h"

#include "platform/CaptureSink.h"
#include "platform/Logging.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

using namespace extractiontest;

namespace {

QStringList idsOf(const TWXMLNode &root)
{
    QStringList ids;
    for (const TWXMLNode &node : root.queryWithXPath(QStringLiteral("//*[@id]")))
        ids << node.attribute(QStringLiteral("id"));
    return ids;
}

TEST(CleanupFilter, RemovesNonContentAndUnlikelyCandidatesByWholeCaseSensitiveTokens)
{
    const std::shared_ptr<platform::CaptureSink> log = platform::Logging::setUpForTesting();
    const QString body =
        QStringLiteral("<div id=\"keep1\" class=\"sidebarleft\">a</div>"
                       "<div id=\"gone1\" class=\"sidebar leftnav\">b</div>"
                       "<div id=\"Sidebar\">c</div>"
                       "<div id=\"comment\">d</div>"
                       "<div id=\"gone2\" class=\"x  menu\">e</div>"
                       "<div id=\"keep2\" class=\"x\tmenu\">f</div>" // a tab does not split tokens
                       "<div id=\"keep3\" class=\"comments\"><p id=\"gone3\" class=\"foot\">g</p></div>"
                       "<script id=\"gone4\">var x;</script><style id=\"gone5\">p{}</style>"
                       "<form id=\"keep4\"><select id=\"gone6\"><option>1</option></select></form>");
    const auto document = documentOfBody(body);
    TWCleanupFilter filter;
    platform::Error error;
    EXPECT_TRUE(filter.process(*document, &error));
    EXPECT_TRUE(error.isNull());
    EXPECT_EQ(idsOf(document->root()),
              (QStringList{QStringLiteral("keep1"), QStringLiteral("Sidebar"), QStringLiteral("keep2"),
                           QStringLiteral("keep3"), QStringLiteral("keep4")}));
    platform::Logging::flush();
    EXPECT_TRUE(log->contains(QStringLiteral("remove unlikely candidate: div (sidebar leftnavgone1)")));
    EXPECT_TRUE(log->contains(QStringLiteral("remove non content: script")));
    EXPECT_TRUE(log->contains(QStringLiteral("remove non content: select")));

    // Without the unlikely-candidate step only the non-content elements go.
    const auto kept = documentOfBody(body);
    TWCleanupFilter::filterWithRemoveUnlikelyCandidates(false)->process(*kept, nullptr);
    const QStringList ids = idsOf(kept->root());
    EXPECT_TRUE(ids.contains(QStringLiteral("gone1")) && ids.contains(QStringLiteral("comment")));
    EXPECT_FALSE(ids.contains(QStringLiteral("gone4")) || ids.contains(QStringLiteral("gone6")));
}

// A page of many scripts logs the first ten removals and counts the rest.
TEST(CleanupFilter, LogsTheFirstTenRemovalsOfAStep)
{
    const std::shared_ptr<platform::CaptureSink> log = platform::Logging::setUpForTesting();
    const auto document = documentOfBody(QStringLiteral("<script>x()</script>").repeated(25));
    EXPECT_TRUE(TWCleanupFilter().removeNonContentCandidates(document->root()));
    EXPECT_TRUE(document->root().queryWithXPath(QStringLiteral("//script")).isEmpty());
    platform::Logging::flush();
    EXPECT_EQ(log->lines().filter(QStringLiteral("remove non content: script")).size(), 10);
    EXPECT_EQ(log->lines().filter(QStringLiteral("remove non content: 15 more")).size(), 1);
}

// The working document's own root (and anything above it) is never removed, whatever its class says.
TEST(CleanupFilter, NeverRemovesTheRoot)
{
    const auto document = TWExtractionDocument::initFromHTMLString(
        QStringLiteral("<html class=\"menu\"><body id=\"sidebar\"><p>Some text that stays readable after "
                       "clean-up.</p></body></html>"));
    TWCleanupFilter().process(*document, nullptr);
    ASSERT_FALSE(document->root().isNull());
    EXPECT_EQ(document->root().tag(), QStringLiteral("html"));
    EXPECT_TRUE(document->root().text().isEmpty()); // the body went, the html element stayed

    // A root inside the document: its ancestors stay too.
    const auto page = parseBody(QStringLiteral("<div class=\"sidebar\"><article>Inner text</article></div>"));
    const auto inner = TWExtractionDocument::initWithElement(find(*page, QStringLiteral("//article")));
    TWCleanupFilter().removeUnlikelyCandidates(inner->root());
    EXPECT_EQ(inner->root().text(), QStringLiteral("Inner text"));
}

// The definition of the div step, literally: each div, in document order, becomes p when its inner
// XML has no block-level start tag.
void divsToParagraphsByDefinition(const TWXMLNode &root)
{
    static const QRegularExpression block(QStringLiteral("<(a|blockquote|dl|div|img|ol|p|pre|table|ul)"),
                                          QRegularExpression::CaseInsensitiveOption);
    for (TWXMLNode div : root.queryWithXPath(QStringLiteral("//div"))) {
        if (!block.match(div.innerXml()).hasMatch())
            div.setTag(QStringLiteral("p"));
    }
}

TEST(CleanupFilter, DivsWithoutBlockContentBecomeParagraphs)
{
    struct Case
    {
        const char *body;
        const char *tagOfFirst;
    };
    const Case cases[] = {
        {"<div>text <span>and</span> <b>bold</b></div>", "p"},
        {"<div>text<pre>code</pre></div>", "div"},
        {"<div><table><tr><td>x</td></tr></table></div>", "div"},
        {"<div><img src=\"a.png\"></div>", "div"},
        {"<div>a &lt;p is not a tag</div>", "div"},      // inner XML gives its own text unescaped
        {"<div><span>a &lt;p deeper</span></div>", "p"}, // deeper text stays escaped
        {"<div>x<!-- <p> --></div>", "div"},             // comments are written raw
        {"<div><abbr>abbr</abbr></div>", "div"},         // starts with a
        {"<div><div>inner</div></div>", "div"},          // the inner one becomes p, not the outer
        {"<div>a &lt;</div>", "p"},
    };
    for (const Case &c : cases) {
        const auto document = documentOfBody(QString::fromUtf8(c.body));
        TWCleanupFilter().transformMisusedDivsIntoParagraphs(document->root());
        EXPECT_EQ(find(document->root(), QStringLiteral("//body/*")).tag(), QString::fromLatin1(c.tagOfFirst))
            << c.body;
    }

    // And on whole pages, the same result as the step-by-step definition.
    for (const QString &page : {QStringLiteral("news-article.html"), QStringLiteral("blog-post.html"),
                                QStringLiteral("split-body.html"), QStringLiteral("br-runs.html"),
                                QStringLiteral("comment-thread.html"), QStringLiteral("data-table.html")}) {
        const QString html = readPage(page);
        const auto walked = TWExtractionDocument::initFromHTMLString(html);
        const auto defined = TWExtractionDocument::initFromHTMLString(html);
        TWCleanupFilter().transformMisusedDivsIntoParagraphs(walked->root());
        divsToParagraphsByDefinition(defined->root());
        EXPECT_EQ(walked->root().xml(), defined->root().xml()) << qPrintable(page);
    }
}

TEST(CleanupFilter, RunsOfLineBreaksSplitParagraphs)
{
    const auto document =
        documentOfBody(QStringLiteral("<p>one<br>two<br/> \n\t <BR>three<br><br><br>four</p>"));
    const TWXMLNode before = document->root();
    EXPECT_TRUE(TWCleanupFilter().transformDocumentBrsIntoParagraph(*document));
    EXPECT_NE(document->root(), before); // re-parsed
    QStringList paragraphs;
    for (const TWXMLNode &p : document->root().queryWithXPath(QStringLiteral("//p")))
        paragraphs << p.text();
    EXPECT_EQ(paragraphs,
              (QStringList{QStringLiteral("onetwo"), QStringLiteral("three"), QStringLiteral("four")}));

    const auto single = documentOfBody(QStringLiteral("<p>one<br>two</p>"));
    const TWXMLNode untouched = single->root();
    EXPECT_FALSE(TWCleanupFilter().transformDocumentBrsIntoParagraph(*single));
    EXPECT_EQ(single->root(), untouched);
}

// The page is written out as XML to look for runs of line breaks only where its tree can hold one:
// a page of one 4.5 MB attribute value was written out at 22.5 MB (45 MB as text) to find none.
TEST(CleanupFilter, ThePageIsWrittenOutForLineBreaksOnlyWhereItHoldsARun)
{
    const struct
    {
        const char *what;
        QString html;
        bool run;
    } pages[] = {
        {"one value of 4.5 million &", hostilepages::longAttributeValue(), false},
        {"an inline element with a 3.7 MB value, then blocks",
         hostilepages::inlineWithLongValueBeforeBlocks(), false},
        {"single line breaks", QStringLiteral("<p>one<br>two<br clear=all>three</p><br><p>four</p>"), false},
        {"a run", QStringLiteral("<p>one<br>\n <BR/>two</p>"), true},
        {"a run at the end of a paragraph", QStringLiteral("<p>one<br><br></p>"), true},
        {"a run in a comment", QStringLiteral("<p>one<!-- <br><br> -->two</p>"), true},
        // The pattern reads any start tag that begins with "br" as a line break.
        {"a line break, then an element whose name begins with br",
         QStringLiteral("<p>one<br> <brief>two</brief></p>"), true},
        {"an element whose name begins with br, holding a line break first",
         QStringLiteral("<p><brief><br>two</brief></p>"), true},
    };
    for (const auto &page : pages) {
        SCOPED_TRACE(page.what);
        const auto document = TWExtractionDocument::initFromHTMLString(page.html);
        ASSERT_FALSE(document->root().isNull());
        TWCleanupFilter filter;
        EXPECT_EQ(filter.transformDocumentBrsIntoParagraph(*document), page.run);
        EXPECT_EQ(filter.charactersWrittenForLineBreaks() > 0, page.run);
    }

    // The working document's own element is written out with its start tag, so a line break at its
    // top that holds another is a run too.
    const std::unique_ptr<TWXMLDocument> lineBreakAtTheTop =
        TWXMLDocument::initWithXMLString(QStringLiteral("<br><br/>one</br>"));
    ASSERT_TRUE(lineBreakAtTheTop);
    const auto document = TWExtractionDocument::initWithElement(*lineBreakAtTheTop);
    TWCleanupFilter filter;
    EXPECT_TRUE(filter.transformDocumentBrsIntoParagraph(*document));
    EXPECT_GT(filter.charactersWrittenForLineBreaks(), 0);
}

} // namespace
