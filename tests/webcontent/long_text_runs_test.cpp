// Long runs of page text are kept away from tidy while it repairs the page and put back into its
// output. What the conversions make of a page must not change: every run taking that way gives the
// same ENML and the same clean XHTML as every run going through tidy, whatever holds the text, and a
// long run comes back whole and escaped.
#include "webcontent/TWENMLConverter.h"
#include "webcontent/TWHTMLCleaner.h"
#include "webcontent/TWHTMLNormaliser.h"
#include "webcontent/TWTidy.h"

#include "enml_support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <limits>

namespace {

struct Converted
{
    QString enml;
    QString xhtml;
};

Converted converted(const QString &html, qsizetype minimumRun)
{
    const enmltest::ScopedSetting<qsizetype> runs(TWSetAsideText::minimumRun, minimumRun);
    return {TWENMLConverter::enmlWithHtml(html, QStringLiteral("http://example.com/"), {}, false, false),
            TWHTMLCleaner::xhtmlWithHtml(html, QStringLiteral("http://example.com/"))};
}

// Words and every kind of character tidy might treat apart: white space of each kind and in runs (tabs
// after lone carriage returns too), markup characters, controls tidy replaces, no-break (also
// inside a long stretch) and other Unicode spaces, a byte-order mark, private-use characters, astral
// and combining ones.
QString mixedText()
{
    return QStringLiteral("  Lead words &amp; more  \n\n two  spaces\tand a tab\r\nCRLF &lt;b&gt; a < b > c "
                          "&quot;q&quot; 'a' \u00a0nbsp\u00a0\u00a0 \u0085next line, then a stretch longer than the shortest set aside\u0080\u009f\u007f del "
                          "\u2028ls\u3000ideo\ufeffbom \ue000\ue001pua \U0001F600 e\u0301 \u4e2d\u6587 "
                          "tail word \u00a0no-break spaces inside a stretch long enough to be set aside\u00a0\u00a0end, "
                          "then a stretch long enough to be set aside right before a lone carriage return\r&#9;and "
                          "another stretch long enough to be set aside before two lone carriage returns\r\rd\tx")
        .repeated(3);
}

TEST(LongTextRuns, SetAsideGivesTheSameConversionsWhereverTheTextIs)
{
    enmltest::quietWebContentLog();
    const QString text = mixedText();
    const char *const contexts[] = {
        "<p>%1</p>",
        "%1",
        "<html>%1<body>%1</body>%1</html>%1",
        "<head>%1</head><body>%1</body>",
        "<title>%1</title><p>x</p>",
        "<pre>%1</pre>",
        "<pre>\n%1</pre>",
        "<pre><b>%1</b>\n%1</pre>",
        "<textarea>%1</textarea>",
        "<xmp>%1</xmp>",
        "<listing>%1</listing>",
        "<plaintext>%1",
        "<table>%1<caption>%1</caption><tr><td>%1</td>%1</tr></table>",
        "<ul>%1<li>%1</li></ul>",
        "<dl>%1<dt>%1<dd>%1</dl>",
        "<select><option>%1</option></select>",
        "<noscript>%1</noscript>",
        "<p><b> %1 </b><i>%1</i></p>",
        "<p>%1<br>%1</p>",
        "<div>%1<p>%1</p>%1</div>",
        "<a href='x'>%1</a><button>%1</button>",
        "<h1>%1</h1><blockquote>%1</blockquote><code>%1</code>",
        "<svg><text>%1</text></svg><math><mi>%1</mi></math>",
        "<iframe>%1</iframe><object>%1</object>",
        "<p xml:space='preserve'>%1</p><span style='white-space:pre'>%1</span>",
        "<font><center>%1</center></font><marquee>%1</marquee>",
        "<p>%1<script>var a = '%1';</script><style>p{}</style>%1</p>",
    };
    for (const char *context : contexts) {
        const QString page = QString::fromLatin1(context).arg(text);
        const Converted whole = converted(page, std::numeric_limits<qsizetype>::max());
        const Converted setAside = converted(page, 1);
        EXPECT_EQ(setAside.enml, whole.enml) << context;
        EXPECT_EQ(setAside.xhtml, whole.xhtml) << context;
        EXPECT_FALSE(whole.enml.isEmpty()) << context;
    }

    // Long attribute values beside text that is set aside: addresses of plain characters are set
    // aside too, the rest stay with tidy.
    const QString longValue = QStringLiteral("word &amp; &quot;q&quot; &lt;b&gt; caf\u00e9 ").repeated(6000);
    const QString dataPicture = QStringLiteral("data:image/png;base64,") + QString(300000, u'A');
    const char *const valued[] = {
        "<p title=\"%1\">%2</p>",
        "<p style=\"color:red;%1\">%2</p>",
        "<a href=\"http://example.com/?q=%1\">%2</a>",
        "<img src=\"%3\" alt=\"%1\"><p>%2</p>",
        "<b title=\"%1\">%2<p>%2</p><p>%2</p></b>",
        "<pre title='%1'>%2</pre><p title=\"%1",
        "<a href=\"%3\">%2</a><img src=\"%3\" lang=\"%3\"><b><img src=\"x.png\"><p>%2</p><p>%2</p></b>",
        "<img src=\"%3\">\t<img src=\"%3\">\tx<pre>\t%2</pre>",
    };
    for (const char *context : valued) {
        const QString page = QString::fromLatin1(context).arg(longValue, text, dataPicture);
        const Converted whole = converted(page, std::numeric_limits<qsizetype>::max());
        const Converted setAside = converted(page, 1);
        EXPECT_EQ(setAside.enml, whole.enml) << context;
        EXPECT_EQ(setAside.xhtml, whole.xhtml) << context;
        EXPECT_FALSE(whole.enml.isEmpty()) << context;
    }

    // Real pages, every run set aside.
    const QDir pages(QStringLiteral(TARNWICK_TEST_SOURCE_DIR "/fixtures/pages"));
    const QStringList files = pages.entryList({QStringLiteral("*.html")});
    ASSERT_FALSE(files.isEmpty());
    for (const QString &file : files) {
        QFile in(pages.filePath(file));
        ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << file.toStdString();
        const QString page = QString::fromUtf8(in.readAll());
        const Converted whole = converted(page, std::numeric_limits<qsizetype>::max());
        const Converted setAside = converted(page, 1);
        EXPECT_EQ(setAside.enml, whole.enml) << file.toStdString();
        EXPECT_EQ(setAside.xhtml, whole.xhtml) << file.toStdString();
    }
}

// A run far beyond the shortest set aside leaves only placeholders to tidy and comes back whole:
// escaped, its white space collapsed in a paragraph and kept in a pre.
TEST(LongTextRuns, ALongRunComesBackWholeAndEscaped)
{
    enmltest::quietWebContentLog();
    const QString words = QStringLiteral("fish & chips <b>  not a tag </b>\nnext ");
    const qsizetype repeats = 2 * TWSetAsideText::minimumRun.load() / words.size() + 1;
    const QString run = words.repeated(repeats);
    QString written = run;
    written.replace(QLatin1Char('&'), QStringLiteral("&amp;")).replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    const QString page = QStringLiteral("<p>%1</p><pre>%1</pre>").arg(written);

    TWSetAsideText setAside;
    const QByteArray forTidy = TWHTMLNormaliser::normalisedHTML(page.toUtf8(), &setAside);
    EXPECT_EQ(setAside.count(), 2);
    EXPECT_LT(forTidy.size(), 1000);

    QString collapsed = run.trimmed();
    collapsed.replace(QStringLiteral("  "), QStringLiteral(" ")).replace(QLatin1Char('\n'), QLatin1Char(' '));
    collapsed.replace(QLatin1Char('&'), QStringLiteral("&amp;"))
        .replace(QLatin1Char('<'), QStringLiteral("&lt;"))
        .replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    QString kept = run;
    kept.replace(QLatin1Char('&'), QStringLiteral("&amp;"))
        .replace(QLatin1Char('<'), QStringLiteral("&lt;"))
        .replace(QLatin1Char('>'), QStringLiteral("&gt;"));

    const Converted out = converted(page, TWSetAsideText::minimumRun.load());
    EXPECT_TRUE(out.enml.contains(QStringLiteral("<p>") + collapsed + QStringLiteral("</p>")));
    EXPECT_TRUE(out.enml.contains(QStringLiteral("<pre>") + kept + QStringLiteral("</pre>")));
    EXPECT_TRUE(out.xhtml.contains(QStringLiteral("<p>") + collapsed + QStringLiteral("</p>")));
    EXPECT_TRUE(out.xhtml.contains(QStringLiteral("<pre>") + kept + QStringLiteral("</pre>")));
    EXPECT_EQ(out.enml, converted(page, std::numeric_limits<qsizetype>::max()).enml);
}

// A paragraph of a word and a no-break space over and over: a run with no stretch free of no-break
// spaces once stayed with tidy whole (printed as one line at 4 bytes a character). It is set aside
// and comes back with tidy's references.
TEST(LongTextRuns, ARunOfNoBreakSpacesIsSetAside)
{
    enmltest::quietWebContentLog();
    const qsizetype repeats = 2 * TWSetAsideText::minimumRun.load() / 2 + 1;
    const QString page =
        QStringLiteral("<p>%1</p><pre>%1</pre>").arg(QStringLiteral("a&nbsp;").repeated(repeats));

    TWSetAsideText setAside;
    const QByteArray forTidy = TWHTMLNormaliser::normalisedHTML(page.toUtf8(), &setAside);
    EXPECT_EQ(setAside.count(), 2);
    EXPECT_LT(forTidy.size(), 1000);

    const Converted out = converted(page, TWSetAsideText::minimumRun.load());
    const Converted whole = converted(page, std::numeric_limits<qsizetype>::max());
    EXPECT_TRUE(out.enml.contains(QStringLiteral("<p>") + QStringLiteral("a&nbsp;").repeated(repeats) +
                                  QStringLiteral("</p>")));
    EXPECT_EQ(out.enml, whole.enml);
    EXPECT_EQ(out.xhtml, whole.xhtml);
}

// One picture whose address is a long "data:" address: tidy once printed its tag as one line at 4
// bytes a character (12 times the page). The value is set aside and comes back as it was.
TEST(LongTextRuns, ALongDataAddressIsSetAside)
{
    enmltest::quietWebContentLog();
    const QString address =
        QStringLiteral("data:image/png;base64,") + QString(300000, u'A') + QStringLiteral("+/==");
    const QString page = QStringLiteral("<p>x</p><img src=\"%1\"><a href=\"%1\">y</a>").arg(address);

    TWSetAsideText setAside;
    const QByteArray forTidy = TWHTMLNormaliser::normalisedHTML(page.toUtf8(), &setAside);
    EXPECT_EQ(setAside.count(), 2);
    EXPECT_LT(forTidy.size(), 1000);

    TWTidy tidy(TWTidy::TWTidyFormatHTML, TWTidy::TWTidyFormatXHTML,
                {{QStringLiteral("wrap"), QStringLiteral("0")}});
    const QByteArray repaired = tidy.cleanHTMLToUTF8(page);
    EXPECT_TRUE(repaired.contains("<img src=\"" + address.toUtf8() + "\""));
    EXPECT_TRUE(repaired.contains("<a href=\"" + address.toUtf8() + "\">y</a>"));
    const enmltest::ScopedSetting<qsizetype> whole(TWSetAsideText::minimumRun,
                                                   std::numeric_limits<qsizetype>::max());
    EXPECT_EQ(repaired, tidy.cleanHTMLToUTF8(page));
}

// Addresses set aside wherever tidy writes them: repeated in every block an `a` spans, written as text
// in an xmp or a textarea, beside the same address in other attributes and addresses tidy escapes; with
// a tab after it, which tidy reads by its column in the page with the address in.
TEST(LongTextRuns, AddressesSetAsideConvertAsWhole)
{
    enmltest::quietWebContentLog();
    const QString address = QStringLiteral("data:image/png;base64,") + QString(500, u'A') + QStringLiteral("+/==");
    const QString text = QStringLiteral("a&nbsp;b ").repeated(40);
    const char *const pages[] = {
        "<a href=\"%1\"><p>%2</p><div>%2</div></a><a href=\"%1\"><a href=\"%1\">x</a></a>",
        "<pre><img src=\"%1\">%2</pre><xmp><img src=\"%1\"></xmp><textarea><img src=\"%1\">%2</textarea>",
        "<plaintext><img src=\"%1\">%2",
        "<pre><img src=\"%1\">\tx\ty</pre><p>%2</p>",
        "<title><img src=\"%1\"></title><noscript><img src=\"%1\"></noscript><p>%2</p>",
        "<p style=\"background:url(%1)\" data-src=\"%1\">%2</p><video poster=\"%1\" src=\"%1\"></video>",
        "<img src=\"&#100;ata:%1\"><img src=\"%1&amp;x\"><img src=\" %1 \"><img src=\"%1\n%1\"><p>%2</p>",
        "<IMG SRC=\"%1\" SRC=\"x\"><img src=\"x\" src=\"%1\"><link href=\"%1\" rel=stylesheet><p>%2</p>",
        "<table><img src=\"%1\"><tr><td>c<img src=\"%1\"></td></tr></table><p>a\rb</p><img src=\"%1\">\r",
    };
    for (const char *context : pages) {
        const QString page = QString::fromLatin1(context).arg(address, text);
        TWTidy tidy(TWTidy::TWTidyFormatHTML, TWTidy::TWTidyFormatXHTML,
                    {{QStringLiteral("wrap"), QStringLiteral("0")}});
        QByteArray repaired;
        {
            const enmltest::ScopedSetting<qsizetype> runs(TWSetAsideText::minimumRun, 1);
            TWSetAsideText setAside;
            TWHTMLNormaliser::normalisedHTML(page.toUtf8(), &setAside);
            EXPECT_GT(setAside.count(), 0) << context;
            repaired = tidy.cleanHTMLToUTF8(page);
        }
        EXPECT_TRUE(repaired.contains(address.toUtf8())) << context;
        EXPECT_EQ(repaired, tidy.cleanHTMLToUTF8(page)) << context;
        const Converted whole = converted(page, std::numeric_limits<qsizetype>::max());
        const Converted out = converted(page, 1);
        EXPECT_EQ(out.enml, whole.enml) << context;
        EXPECT_EQ(out.xhtml, whole.xhtml) << context;
    }
}

// The C1 controls tidy replaces take two bytes: a stretch set aside right after one starts after
// both, so tidy gets the character whole and valid UTF-8, and the conversions are those of the text
// left in.
TEST(LongTextRuns, AStretchAfterAControlCharacterLeavesTheCharacterWhole)
{
    enmltest::quietWebContentLog();
    const QString stretch =
        QStringLiteral("a stretch of words well past the shortest stretch that is set aside");
    for (const QChar control : {QChar(0x80), QChar(0x85), QChar(0x9f)}) {
        SCOPED_TRACE(int(control.unicode()));
        const QString page = QStringLiteral("<p>x") + control + stretch + QStringLiteral("</p>");
        const enmltest::ScopedSetting<qsizetype> runs(TWSetAsideText::minimumRun, 1);
        TWSetAsideText setAside;
        const QByteArray forTidy = TWHTMLNormaliser::normalisedHTML(page.toUtf8(), &setAside);
        EXPECT_EQ(setAside.count(), 1);
        EXPECT_TRUE(forTidy.contains(QByteArray("x") + QString(control).toUtf8()));
        EXPECT_EQ(QString::fromUtf8(forTidy).toUtf8(), forTidy); // valid UTF-8
        const Converted whole = converted(page, std::numeric_limits<qsizetype>::max());
        const Converted setAsideOut = converted(page, 1);
        EXPECT_EQ(setAsideOut.enml, whole.enml);
        EXPECT_EQ(setAsideOut.xhtml, whole.xhtml);
    }
}

// A page that writes a placeholder of its own, or one tidy could not have left as it was, is
// repaired with its text in: nothing is lost or swapped.
TEST(LongTextRuns, PlaceholdersInThePageAreOnlyText)
{
    enmltest::quietWebContentLog();
    const QString long1 = QStringLiteral("first long stretch of words ").repeated(10);
    const QString fake = QStringLiteral("\ue0000:0 \n\ue001 \ue000zz:1 \ue001");
    const QString page = QStringLiteral("<p title='\ue000'>%1</p><p>%2</p><p>%1</p>").arg(long1, fake);
    const Converted whole = converted(page, std::numeric_limits<qsizetype>::max());
    const Converted setAside = converted(page, 1);
    EXPECT_EQ(setAside.enml, whole.enml);
    EXPECT_EQ(setAside.xhtml, whole.xhtml);
    EXPECT_TRUE(whole.enml.contains(QStringLiteral("&#57344;0:0 &#57345; &#57344;zz:1 &#57345;")));
}

} // namespace
