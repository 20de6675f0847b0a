// Pages whose words a browser shows, through every road a page takes in the program: the cleaned page
// of a copied page (or a text clip's markup), the note's ENML, the document class, the extracted
// article and a copied address (fetched from a real HTTP server on 127.0.0.1 standing for a public
// one). The words a browser shows come from an HTML5 tree builder (tests/common/browser_words.py, on
// Debian's python3-html5lib), which also reads every HTML output, so a word that only shows as markup
// text (a style sheet, a script's source) counts as shown.
#include "AddressPageTestSupport.h"
#include "Helpers/TWExtractionHelper.h"
#include "Models/ClipDataObject.h"
#include "Models/FetcherOperationManager.h"
#include "Models/TWURLClipPageLoader.h"
#include "common/PeerRuleTestSupport.h"
#include "common/TestHttpServer.h"
#include "common/TestSupport.h"
#include "webcontent/Extraction/TWExtraction.h"
#include "webcontent/TWAutoString.h"
#include "webcontent/TWENMLConverter.h"
#include "webcontent/TWHTMLCleaner.h"
#include "webcontent/TWHTMLDocument.h"
#include "webcontent/TWXMLNodeSet.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>

#include <gtest/gtest.h>

namespace pagewordstest {

using testsupport::TestHttpServer;

// Enough prose around a row's markup for the extraction to take it for an article.
const QByteArray kLead =
    "<p>The harbour master asks every skipper to read the new tide tables closely, since the "
    "spring tides will run higher than usual and flood the lower quay twice a day.</p>\n";
// Closes the story after the row's markup, so each row sits between two paragraphs of prose.
const QByteArray kTail =
    "\n<p>Boats moored along the outer wall should double their lines, check their fenders and "
    "clear their decks before the weekend, when the highest water of the year is due.</p>";

// Puts the body inside a doctype page whose body starts with a menu div holding a Home link, then
// the story div with kLead, body and kTail; the head holds just a title unless one is given. That
// menu word is what the test strips from the page's words for the article outputs.
QByteArray articlePage(const QByteArray &body, const QByteArray &head = "<title>Harbour notes</title>")
{
    return "<!DOCTYPE html>\n<html><head>" + head +
           "</head><body>\n<div class=\"menu\"><a href=\"/\">Home</a></div>"
           "\n<div id=\"story\">\n" +
           kLead + body + kTail + "\n</div>\n</body></html>";
}

// Joins count copies of piece; zero or a negative count gives an empty array.
QByteArray repeated(const char *piece, int count)
{
    QByteArray all;
    for (int i = 0; i < count; ++i)
        all += piece;
    return all;
}

// How a row's bytes reach the program: served with their character set, or without one and decoded
// as a download is (a copy's fragment too).
enum class Bytes
{
    // Served with charset=utf-8 and decoded with QString::fromUtf8 instead of detection.
    DeclaredUTF8,
    // The same UTF-8 bytes, served without a character set and decoded by TWAutoString.
    UndeclaredUTF8,
    UTF16LE, // without a byte-order mark
    // Also without a byte-order mark, since QStringEncoder writes one only when asked.
    UTF16BE,
};

struct PageCase
{
    // The label SCOPED_TRACE adds to each failure message.
    const char *item;
    // What a copied page holds, as the cleaning and the note take it (UTF-8).
    QByteArray fragment;
    // The same as a whole served page for the document class, the extraction and the address path;
    // the fragment inside an article when null.
    QByteArray page = {};
    Bytes bytes = Bytes::DeclaredUTF8;
    // Pictures every output but the note keeps (-1: not counted), and whether they keep their size.
    int pictures = -1;
    // When set, the cleaned and address-clip HTML must keep width="120" and height="80" on each of
    // the counted pictures.
    bool sized = false;
};

QList<PageCase> pageCases()
{
    // Two paragraphs, written as escapes, used for both UTF-16 rows.
    const QByteArray chinese =
        "<p>\u6d77\u6e2f\u7684\u6f6e\u6c50\u8868\u5df2\u7ecf\u53d1\u5e03\uff0c"
        "\u8239\u4e3b\u4eec\u5e94\u5f53\u4ed4\u7ec6\u9605\u8bfb\u3002</p>"
        "<p>\u6700\u9ad8\u7684\u6f6e\u6c34\u5c06\u5728\u5468\u672b\u5230\u6765\u3002</p>";
    // The NUL row gives its length, 21 (10 bytes, the NUL, 10 bytes), because a QByteArray built
    // from a plain char pointer would stop at the NUL and drop the second paragraph.
    QList<PageCase> cases = {
        {"1: title, style and script are no text",
         "<html><head><title>T</title><style>p{color:red}</style></head><body><p>a</p><script>var "
         "x=1;</script><p>b</p></body></html>",
         articlePage("<p>a</p><script>var x=\"<div>\";</script><p>b</p>",
                     "<title>T</title><style>p{color:red}</style>")},
        {"2: a heading in a named anchor",
         "<h2><a name=\"chapter-2\">Chapter 2</a></h2><p>The second chapter.</p>",
         articlePage(
             "<h2><a name=\"chapter-2\">Chapter 2</a></h2>\n<div><a name=\"fig1\">Figure 1</a><br>"
             "<img name=\"fig1\" src=\"fig1.png\" width=\"300\" height=\"200\"></div>\n<p>The first figure "
             "shows the quay at the highest water of the spring tides, with the fish market flooded.</p>"
             "\n<div><a name=\"fig2\">Figure 2</a><br><img name=\"fig2\" src=\"fig2.png\" width=\"300\" "
             "height=\"200\"></div>\n<p>The second figure shows the same quay a day later, dry again and "
             "busy with the morning's boats.</p>"),
         Bytes::DeclaredUTF8, 2},
        {"3: figures are blocks, pictures keep their size",
         "<figure><img src=\"a.png\" width=\"120\" height=\"80\"><figcaption>The quay</figcaption></figure>"
         "<figure><img src=\"b.png\" width=\"120\" height=\"80\"><figcaption>The "
         "market</figcaption></figure>",
         {},
         Bytes::DeclaredUTF8,
         2,
         true},
        {"4: a table inside a select", "<p>a</p><select><option>x<table>b</select><p>c</p><p>d</p>"},
        {"4: a frameset after body content", "<p>a</p><frameset><p>b</p></frameset><p>c</p>"},
        {"4: an optgroup outside a select", "<p>a</p><optgroup>b</optgroup><p>c</p>"},
        {"4: a style between words", "alpha <style>x{}</style>beta"},
        {"5: 260 unclosed divs before the article", repeated("<div>", 260) + "<p>deep text</p>"},
        {"5: 300 unclosed fonts before the article", repeated("<font size=2>", 300) + "<p>deep text</p>"},
        {"6: empty comments", "<p>a<!--->five</p><p>six<!-- x --></p>"},
        {"6: an empty comment and a bogus one", "<p>a<!-->b</p><!x><p>c</p>"},
        {"7: a NUL byte", QByteArray("<p>one</p>\0<p>two</p>", 21), {}, Bytes::UndeclaredUTF8},
        {"7: UTF-16LE, mostly Chinese", chinese, {}, Bytes::UTF16LE},
        {"7: UTF-16BE, mostly Chinese", chinese, {}, Bytes::UTF16BE},
        {"8: a right-to-left text clip",
         "<div>" +
             ClipDataObject::paragraphsWithText(
                 QStringLiteral(
                     "\u062a\u0635\u062f\u0631 \u062c\u062f\u0627\u0648\u0644 \u0627\u0644\u0645\u062f "
                     "\u0648\u0627\u0644\u062c\u0632\u0631 \u0644\u0647\u0630\u0627 "
                     "\u0627\u0644\u0634\u0647\u0631 "
                     "\u0627\u0644\u064a\u0648\u0645.\nThe harbour master asks everyone to read them "
                     "closely."))
                 .toUtf8() +
             "</div>"},
        {"4: an unclosed select in a table cell",
         "<table><tr><td><select><option>x</td><td>The tables for each day of the month hang in the "
         "harbour office, beside the fuel prices.</td></tr></table><p>after</p>"},
        {"4: a table row after an unclosed select in a cell",
         "<table><tr><td>Days <select><option>x<tr><td>The tables for each day of the month hang in the "
         "harbour office, beside the fuel prices.</td></tr></table><p>after</p>"},
        {"4: a select in a script's text, a comment and an attribute",
         "<p>a</p><script>var s=\"<select>\";</script><optgroup>b</optgroup><!-- <select> -->"
         "<optgroup>c</optgroup><select><option title=\"</select>\">x<table>y</select><p>d</p>"},
        {"6: CDATA in a page's body", "<p>a</p><![CDATA[<select>]]><optgroup>b</optgroup><p>c</p>"},
        {"5: 1,500 unclosed divs before the article", repeated("<div>", 1500) + "<p>deep text</p>"},
        {"5: 2,000 unclosed fonts before the article", repeated("<font size=2>", 2000) + "<p>deep text</p>"},
    };
    // Rows whose page was left empty get their fragment wrapped by articlePage; {} builds a null
    // QByteArray, so the figures row is wrapped too.
    for (PageCase &c : cases) {
        if (c.page.isNull())
            c.page = articlePage(c.fragment);
    }
    return cases;
}

// The bytes as they come from the copy or the server.
QByteArray encoded(const PageCase &c, const QByteArray &utf8)
{
    // Both UTF-8 kinds keep their bytes; the UTF-16 kinds are re-encoded from the UTF-8 source.
    if (c.bytes != Bytes::UTF16LE && c.bytes != Bytes::UTF16BE)
        return utf8;
    QStringEncoder encode(c.bytes == Bytes::UTF16LE ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
    return encode(QString::fromUtf8(utf8));
}

// The text the program works on.
QString decoded(const PageCase &c, const QByteArray &utf8)
{
    // Declared UTF-8 is read as such; every other row goes through the program's detection on the
    // bytes as they would arrive, so a detection error shows up as changed words.
    if (c.bytes == Bytes::DeclaredUTF8)
        return QString::fromUtf8(utf8);
    return TWAutoString::stringWithData(encoded(c, utf8));
}

// The words a browser shows for each page.
QStringList browserWords(const QStringList &pages)
{
    // Runs the script once for the whole list, with one compact JSON array of strings on its
    // standard input and one JSON array of word strings, in the same order, on its standard
    // output.
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral(TARNWICK_TEST_SOURCE_DIR "/../common/browser_words.py")});
    EXPECT_TRUE(python.waitForStarted()) << "python3 (scripts/install-deps installs it with html5lib)";
    python.write(QJsonDocument(QJsonArray::fromStringList(pages)).toJson(QJsonDocument::Compact));
    python.closeWriteChannel();
    // Allows up to 120000 ms, two minutes, for the whole batch.
    EXPECT_TRUE(python.waitForFinished(120000));
    const QByteArray complaints = python.readAllStandardError();
    EXPECT_EQ(python.exitCode(), 0) << complaints.toStdString();
    QStringList words;
    for (const QJsonValue &value : QJsonDocument::fromJson(python.readAllStandardOutput()).array())
        words.append(value.toString());
    // After a failure the list can be shorter than pages; the callers ASSERT the sizes before
    // indexing.
    EXPECT_EQ(words.size(), pages.size()) << complaints.toStdString();
    return words;
}

QString wordsOfText(const QString &text)
{
    // simplified() trims the text and turns each run of whitespace into one space, so the
    // program's text compares as a single line of words.
    return text.simplified();
}

int pictureCount(const QString &html)
{
    // The \b after img keeps longer tag names such as <imgx from counting.
    return int(html.count(QRegularExpression(QStringLiteral("<img\\b"))));
}

int sizedPictureCount(const QString &html)
{
    // Both lookaheads stay within the same tag, since [^>]* can't pass its closing bracket, and
    // accept width and height in either order; 120 by 80 are the figures row's sizes.
    return int(html.count(
        QRegularExpression(QStringLiteral("<img\\b(?=[^>]*\\bwidth=\"120\")(?=[^>]*\\bheight=\"80\")"))));
}

class PageWordsTest : public ::testing::Test
{
protected:
    // Members are built in declaration order, so m_cases is filled before m_server can call back
    // into it, m_server exists before m_onTheWeb reads its port, and m_client exists before
    // m_fetcher takes it.
    PageWordsTest()
        : m_cases(pageCases()),
          m_server(
              [this](TestHttpServer::Exchange &exchange) {
                  bool ok = false;
                  // The path "/3" gives index 3; anything that isn't a number in range gets a 404.
                  const int index = exchange.request().target.mid(1).toInt(&ok);
                  if (!ok || index < 0 || index >= m_cases.size()) {
                      exchange.respond(404, "text/plain", "no");
                      return;
                  }
                  const PageCase &c = m_cases.at(index);
                  // Only declared rows carry a character set, so the loader must detect the
                  // others' encoding from the bytes.
                  exchange.respond(200,
                                   c.bytes == Bytes::DeclaredUTF8 ? "text/html; charset=utf-8" : "text/html",
                                   encoded(c, c.page));
              },
              TestHttpServer::Serving::Concurrently),
          m_onTheWeb(m_server.port()), m_fetcher(m_client)
    {
    }

    QString address(qsizetype index) const
    {
        // Uses the row's index as the path, which the server's handler reads back.
        return m_server.url(QStringLiteral("/%1").arg(index)).toString();
    }

    const QList<PageCase> m_cases;
    TestHttpServer m_server;
    const testsupport::PublicPeerForTesting m_onTheWeb;
    const testsupport::NoProxies m_direct;
    platform::HttpClient m_client;
    FetcherOperationManager m_fetcher;
};

} // namespace pagewordstest

using pagewordstest::PageWordsTest;

TEST_F(PageWordsTest, EveryRoadShowsTheWordsABrowserShows)
{
    using namespace pagewordstest;
    // What a browser shows of each fragment and page, then what each road made of them.
    QStringList inputs;
    // Two strings per row, the fragment at 2i and the page at 2i+1, read back in that order below.
    for (const PageCase &c : m_cases)
        inputs << QString::fromUtf8(c.fragment) << QString::fromUtf8(c.page);
    // The browser words come in one batch for every row rather than one per row, so the script
    // runs only twice in this test.
    const QStringList shown = browserWords(inputs);
    ASSERT_EQ(shown.size(), inputs.size());

    struct Outputs
    {
        QString cleaned, enml, article, clipHtml, clipText, documentText, extractedText;
    };
    QList<Outputs> outputs;
    QStringList htmls;
    for (qsizetype i = 0; i < m_cases.size(); ++i) {
        const PageCase &c = m_cases.at(i);
        SCOPED_TRACE(c.item);
        Outputs out;
        const QString fragment = decoded(c, c.fragment);
        const QString page = decoded(c, c.page);
        out.cleaned =
            TWHTMLCleaner::xhtmlWithHtml(fragment, QStringLiteral("http://example.com/"), nullptr, nullptr);
        out.enml = TWENMLConverter::enmlWithHtml(fragment, QStringLiteral("http://example.com/"), {}, false,
                                                 true, nullptr);
        // The document class reads the whole decoded page, not the fragment.
        const std::unique_ptr<TWHTMLDocument> document = TWHTMLDocument::initWithHTMLString(page);
        EXPECT_TRUE(document);
        if (document) {
            const TWXMLNode body = document->queryWithXPath(QStringLiteral("//body")).firstObject();
            // Only the body's readable text, with whitespace simplified, so it needs no trip
            // through the browser script; a missing body leaves it empty.
            out.documentText = body.isNull() ? QString() : wordsOfText(body.readableText());
        }
        platform::Error error;
        const TWExtractionHelper::ExtractionPtr extraction =
            TWExtractionHelper::extractionWithHTML(page, &error);
        EXPECT_TRUE(extraction) << error.localizedDescription().toStdString();
        if (extraction)
            out.article = extraction->article();
        // The address road fetches /i from the test server and waits for the page loader's task to
        // finish.
        const QFuture<TWURLClipPage> task =
            addresspagetest::finished(TWURLClipPageLoader(m_fetcher).pageAsyncWithURLString(address(i)));
        EXPECT_EQ(platform::outcomeOf(task), platform::TaskOutcome::Result)
            << platform::errorOf(task).localizedDescription().toStdString();
        if (platform::outcomeOf(task) == platform::TaskOutcome::Result) {
            out.clipHtml = task.result().html;
            out.clipText = wordsOfText(task.result().text);
        }
        // Four outputs per row, in this order: cleaned at 4i, note at 4i+1, article at 4i+2,
        // address clip at 4i+3.
        htmls << out.cleaned << out.enml << out.article << out.clipHtml;
        outputs.append(out);
    }
    const QStringList read = browserWords(htmls);
    ASSERT_EQ(read.size(), htmls.size());

    for (qsizetype i = 0; i < m_cases.size(); ++i) {
        const PageCase &c = m_cases.at(i);
        const Outputs &out = outputs.at(i);
        SCOPED_TRACE(c.item);
        const QString &fragmentWords = shown.at(2 * i);
        const QString &pageWords = shown.at(2 * i + 1);
        // The page's words less the menu, which the article leaves out.
        const QString articleWords = QString(pageWords).remove(QRegularExpression(QStringLiteral("^Home ")));
        // The cleaned page and the note are compared with the fragment's words, the other outputs
        // with the page's words.
        EXPECT_EQ(read.at(4 * i).toStdString(), fragmentWords.toStdString())
            << "cleaned: " << out.cleaned.toStdString();
        EXPECT_EQ(read.at(4 * i + 1).toStdString(), fragmentWords.toStdString())
            << "note: " << out.enml.toStdString();
        EXPECT_EQ(out.documentText.toStdString(), pageWords.toStdString()) << "document class";
        EXPECT_EQ(read.at(4 * i + 2).toStdString(), articleWords.toStdString())
            << "article: " << out.article.toStdString();
        EXPECT_EQ(read.at(4 * i + 3).toStdString(), articleWords.toStdString())
            << "address clip: " << out.clipHtml.toStdString();
        EXPECT_EQ(out.clipText.toStdString(), articleWords.toStdString()) << "address clip's text";
        if (c.pictures >= 0) {
            EXPECT_EQ(pictureCount(out.article), c.pictures) << "article";
            EXPECT_EQ(pictureCount(out.clipHtml), c.pictures) << "address clip";
            // The cleaned page only sees the fragment, so its pictures count only where the
            // fragment has some: the figures row has two in its fragment, while the named-anchor
            // row has images in its page alone.
            if (c.fragment.contains("<img")) {
                EXPECT_EQ(pictureCount(out.cleaned), c.pictures) << "cleaned";
            }
        }
        // A named anchor stays one, as ENML allows.
        if (c.fragment.contains("name=\"chapter-2\"")) {
            const QString anchor = QStringLiteral("<a name=\"chapter-2\">Chapter 2</a>");
            EXPECT_TRUE(out.cleaned.contains(anchor)) << out.cleaned.toStdString();
            EXPECT_TRUE(out.enml.contains(anchor)) << out.enml.toStdString();
            EXPECT_TRUE(out.clipHtml.contains(anchor)) << out.clipHtml.toStdString();
        }
        // A text clip's paragraphs keep taking their direction from their text.
        if (const qsizetype paragraphs = c.fragment.count("dir=\"auto\""); paragraphs > 0) {
            EXPECT_EQ(out.cleaned.count(QStringLiteral("dir=\"auto\"")), paragraphs)
                << out.cleaned.toStdString();
            EXPECT_EQ(out.enml.count(QStringLiteral("dir=\"auto\"")), paragraphs) << out.enml.toStdString();
        }
        if (c.sized) {
            // Both pictures must be sized 120 by 80 in the cleaned page and in the address clip.
            EXPECT_EQ(sizedPictureCount(out.cleaned), c.pictures) << out.cleaned.toStdString();
            EXPECT_EQ(sizedPictureCount(out.clipHtml), c.pictures) << out.clipHtml.toStdString();
        }
    }
}
