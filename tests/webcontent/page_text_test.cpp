// What of a page's text reaches the two outputs: every document of a page made of several, and
// script and style text shown by neither.
#include "webcontent/TWENMLConverter.h"
#include "webcontent/TWHTMLCleaner.h"
#include "webcontent/TWHTMLDocument.h"
#include "webcontent/TWHTMLEntities.h"

#include "enml_support.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

// The text a browser shows for markup that is a body's content.
QString shownText(const QString &content)
{
    const auto document = TWHTMLDocument::initWithHTMLString(QStringLiteral("<html><body>") + content +
                                                             QStringLiteral("</body></html>"));
    return document ? document->readableText().simplified() : QString();
}

TEST(PageText, BackToBackDocumentsKeepEveryDocumentsText)
{
    enmltest::quietWebContentLog();
    const struct
    {
        int documents;
        const char *after; // markup after the last document
        const char *shown;
    } cases[] = {
        {2, "", "doc1doc2"},           {3, "", "doc1doc2doc3"},
        {4, "", "doc1doc2doc3doc4"},   {11, "", "doc1doc2doc3doc4doc5doc6doc7doc8doc9doc10doc11"},
        {2, "<p>c</p>", "doc1doc2 c"},
    };
    for (const auto &c : cases) {
        QString page;
        for (int i = 1; i <= c.documents; ++i)
            page += QStringLiteral("<html><body>doc%1</body></html>").arg(i);
        page += QString::fromUtf8(c.after);
        SCOPED_TRACE(page.toStdString());

        const QString xhtml = TWHTMLCleaner::xhtmlWithHtml(page, QString());
        EXPECT_EQ(shownText(xhtml), QString::fromUtf8(c.shown)) << xhtml.toStdString();
        const QString enml = TWENMLConverter::enmlWithHtml(page, QString(), {}, false, true);
        EXPECT_EQ(shownText(enml), QString::fromUtf8(c.shown)) << enml.toStdString();
        EXPECT_EQ(enmltest::complaintsAboutBody(enml), QString());
    }
}

// A later document's head is not shown either: its title came out as a line of text between the
// documents.
TEST(PageText, BackToBackDocumentsShowNoLaterTitle)
{
    enmltest::quietWebContentLog();
    const char *const pages[] = {
        "<html><head><title>T1</title></head><body>doc1</body></html>"
        "<html><head><title>T2</title><style>p{color:red}</style></head><body>doc2</body></html>",
        "<html><head><title>T1</title></head><body>doc1</body></html>"
        "<html><head><meta charset=\"utf-8\"><title>T2</title></head><body>doc2</body></html>"
        "<html><head><title>T3</title></head><body>doc3</body></html>",
    };
    for (const char *page : pages) {
        SCOPED_TRACE(page);
        const QString enml =
            TWENMLConverter::enmlWithHtml(QString::fromUtf8(page), QString(), {}, false, true);
        EXPECT_EQ(enmltest::complaintsAboutBody(enml), QString());
        const QString shown = shownText(enml);
        EXPECT_TRUE(QString(shown).remove(u' ').startsWith(QStringLiteral("doc1doc2"))) << enml.toStdString();
        EXPECT_FALSE(shown.contains(QStringLiteral("T2")) || shown.contains(QStringLiteral("T3")))
            << enml.toStdString();
        const QString xhtml = TWHTMLCleaner::xhtmlWithHtml(QString::fromUtf8(page), QString());
        EXPECT_TRUE(xhtml.contains(QStringLiteral("doc2"))) << xhtml.toStdString();
        EXPECT_FALSE(xhtml.contains(QStringLiteral("T2")) || xhtml.contains(QStringLiteral("T3")))
            << xhtml.toStdString();
    }
}

// A browser shows no script or style text, and neither does the clean XHTML; a "</" in it that no
// name follows once ended the script early and the rest came out as text.
TEST(PageText, ScriptAndStyleTextIsNoTextOfThePage)
{
    const struct
    {
        const char *html;
        const char *text;
    } cases[] = {
        {"<p>a</p><script>var s=\"</\"+\"p>\";</script><p>b</p>", "var s"},
        {"<p>a</p><SCRIPT type=\"text/javascript\">if (x </ 2) y = '</' + \"</\";</SCRIPT><p>b</p>", "if (x"},
        {"<style>p:after { content: \"</\" }</style><p>a</p><p>b</p>", "content"},
    };
    for (const auto &c : cases) {
        const QString xhtml = TWHTMLCleaner::xhtmlWithHtml(QString::fromUtf8(c.html), QString());
        const QString text = stringByReplacingHTMLEntities(xhtml);
        EXPECT_FALSE(text.contains(QString::fromUtf8(c.text))) << c.html << " gave " << xhtml.toStdString();
        EXPECT_TRUE(xhtml.contains(QRegularExpression(QStringLiteral("^\\s*<p>a</p>\\s*<p>b</p>\\s*$"))))
            << c.html << " gave " << xhtml.toStdString();
    }
    // Outside script and style such a "</" is text, as it was.
    const QString xhtml = TWHTMLCleaner::xhtmlWithHtml(QStringLiteral("<p>a </ b</p>"), QString());
    EXPECT_TRUE(xhtml.contains(QStringLiteral("a &lt;/ b"))) << xhtml.toStdString();
}

} // namespace
