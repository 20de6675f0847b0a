#include "webcontent/TWENMLConverter.h"
#include "webcontent/TWHTMLNormaliser.h"
#include "webcontent/TWMarkupLimits.h"
#include "webcontent/TWTidy.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <clocale>
#include <string>
#include <thread>
#include <vector>

namespace {

QString repair(const QString &html, platform::Error *error = nullptr)
{
    TWTidy tidy(TWTidy::TWTidyFormatHTML, TWTidy::TWTidyFormatXHTML,
                {{QStringLiteral("wrap"), QStringLiteral("0")}});
    return tidy.cleanHTML(html, error);
}

TEST(TWTidyTest, ClosesAnUnclosedElementBeforeItsParagraphEnds)
{
    platform::Error error;
    const QString out = repair(QStringLiteral("<p>one <b>two</p>"), &error);
    EXPECT_TRUE(error.isNull());
    EXPECT_TRUE(out.contains(QStringLiteral("<p>one <b>two</b></p>"))) << out.toStdString();
}

TEST(TWTidyTest, BrokenInputStillGivesOutputWithoutError)
{
    platform::Error error;
    const QString out = repair(QStringLiteral("<p>a <nosuchtag>b</nosuchtag></div> c"), &error);
    EXPECT_TRUE(error.isNull());
    EXPECT_FALSE(out.isEmpty());
    EXPECT_TRUE(out.contains(QStringLiteral("b"))) << out.toStdString();
}

TEST(TWTidyTest, KeepsNonAsciiTextAndLongLines)
{
    const QString word = QStringLiteral("z\u00fc\u20ac\U0001F600 ");
    const QString text = word.repeated(300);
    const QString out = repair(QStringLiteral("<p>%1</p>").arg(text));
    EXPECT_TRUE(out.contains(QStringLiteral("<p>") + text.trimmed() + QStringLiteral("</p>")))
        << out.left(300).toStdString();
}

TEST(TWTidyTest, ANulByteDoesNotCutOffTheRestOfThePage)
{
    QString html = QStringLiteral("<p>before</p>");
    html.append(QChar(0));
    html.append(QStringLiteral("<p>after</p>"));
    const QString out = repair(html);
    EXPECT_TRUE(out.contains(QStringLiteral("before")));
    EXPECT_TRUE(out.contains(QStringLiteral("after"))) << out.toStdString();
}

TEST(TWTidyTest, OutputThatIsNotUTF8StillGivesAResult)
{
    // tidy writes a reference to a lone surrogate as the surrogate's own bytes.
    TWTidy tidy(TWTidy::TWTidyFormatXML, TWTidy::TWTidyFormatXML,
                {{QStringLiteral("wrap"), QStringLiteral("0")}});
    platform::Error error;
    const QString out = tidy.cleanHTML(QStringLiteral("<a>smile &#55357;&amp; more</a>"), &error);
    EXPECT_TRUE(error.isNull());
    EXPECT_TRUE(out.contains(QStringLiteral("<a>smile &amp; more</a>"))) << out.toStdString();
}

TEST(TWTidyTest, XMLTidyCannotTakeIsRefusedWithAReason)
{
    TWTidy tidy(TWTidy::TWTidyFormatXML, TWTidy::TWTidyFormatXML);
    platform::Error error;
    const QString deep = QStringLiteral("<a>").repeated(100000);
    EXPECT_TRUE(tidy.cleanHTML(deep, &error).isNull());
    EXPECT_EQ(error.domain, TWTidy::TWTidyErrorDomain);
    EXPECT_EQ(error.code, -E2BIG);
    EXPECT_EQ(error.localizedDescription(),
              QStringLiteral("The XML cannot be repaired safely: elements are nested deeper than 512."));
    // The same check holds when XML input comes through the options.
    TWTidy viaOptions(TWTidy::TWTidyFormatHTML, TWTidy::TWTidyFormatXML,
                      {{QStringLiteral("input-xml"), QStringLiteral("yes")}});
    EXPECT_TRUE(viaOptions.cleanHTML(deep, &error).isNull());
    EXPECT_EQ(error.code, -E2BIG);
    EXPECT_FALSE(tidy.cleanHTML(QStringLiteral("<a>").repeated(100), &error).isNull());
}

TEST(TWHTMLNormaliserTest, RebuildsPagesAsBalancedHTML)
{
    const struct
    {
        QByteArray html;
        QByteArray expected;
    } cases[] = {
        {"<p>one <b>two<p>three", "<html><body><p>one <b>two</b></p><p>three</p></body></html>"},
        {"<!DOCTYPE html><title>t</title><p class=x title='a\"b<c'>&lt;&amp;<br>",
         "<!DOCTYPE html>\n<html><head>"
         "<title>t</title></head><body><p class=\"x\" "
         "title=\"a&quot;b&lt;c\">&lt;&amp;<br /></p></body></html>"},
        {"<p>a<!-- note --><script>if (a < b && c) x();</script>",
         "<html><body><p>a<!-- note --><script>if (a < b && c) "
         "x();</script></p></body></html>"},
        // What follows the end of html shows inside the body, as in a browser.
        {"<p>in</p></html><p>after", "<html><body><p>in</p><p>after</p></body></html>"},
        {"<p .x=1 y=2>z", "<html><body><p y=\"2\">z</p></body></html>"},
        // tidy reads tags in script text in places (inside a textarea, for one).
        {"<textarea><script>x = '</b><i>' + a<b;</script></textarea>",
         "<html><body><textarea><script>x = '< /b>< i>' + a< b;</script></textarea></body></html>"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TWHTMLNormaliser::normalisedHTML(c.html), c.expected) << c.html.toStdString();
}

TEST(TWHTMLNormaliserTest, BelowTheDepthLimitOnlyTextAndVanishingElementsKeepTheirPlace)
{
    const int depth = TWMarkupLimits::kMaxDepth;
    const QByteArray html = QByteArray("<div>").repeated(depth) +
                            "<span>deep<img src=i.png><script>code()</script>" +
                            "<select><option><b>choice</b><script>inner()</script></option></select></span>";
    const QByteArray out = TWHTMLNormaliser::normalisedHTML(html);
    // html and body count too: the span and everything below lose their tags, but the image (it adds
    // no depth) and an element whose content vanishes with it (one at a time) keep theirs; a script
    // inside such an element goes, as its text would otherwise show.
    EXPECT_EQ(out.count("<div>"), depth - 2);
    EXPECT_EQ(out.count("</div>"), depth - 2);
    EXPECT_TRUE(out.contains("deep<img src=\"i.png\" /><script>code()</script><select>choice</select></div>"))
        << out.mid(out.indexOf("deep") - 30, 200).toStdString();
    EXPECT_FALSE(out.contains("inner()"));
}

TEST(TWHTMLNormaliserTest, FewInlineElementsAreOpenForTidyToRepeat)
{
    // tidy repeats the inline elements open around a block inside each block: every font, and one
    // element per other name. Beyond the limit such elements lose their tags and keep their text.
    const int limit = TWHTMLNormaliser::kMaxRepeatedInline;
    const QByteArray fonts =
        QByteArray("<font size=\"2\">").repeated(100) + "<p>x</p><font color=red>y</font>";
    QByteArray out = TWHTMLNormaliser::normalisedHTML(fonts);
    EXPECT_EQ(out.count("<font"), limit) << out.toStdString();
    EXPECT_EQ(out.count("</font>"), limit);
    EXPECT_TRUE(out.contains("<p>x</p>y</font>")) << out.toStdString();

    const char *names[] = {"a", "abbr", "b",    "big",   "cite",   "code",   "dfn", "em",  "i",  "kbd",
                           "q", "s",    "samp", "small", "strike", "strong", "sub", "sup", "tt", "u"};
    QByteArray distinct;
    for (const char *name : names)
        distinct += QByteArray("<") + name + ">";
    out = TWHTMLNormaliser::normalisedHTML(distinct + "<p>z</p>");
    EXPECT_TRUE(out.contains(QByteArray("<") + names[limit - 1] + "><p>z</p></" + names[limit - 1] + ">"))
        << out.toStdString();
    EXPECT_FALSE(out.contains(QByteArray("<") + names[limit] + ">")) << out.toStdString();

    // Elements of one name count once; side by side they are not nested at all.
    const QByteArray spans = QByteArray("<span>").repeated(100) + "<b>t</b>";
    EXPECT_EQ(TWHTMLNormaliser::normalisedHTML(spans).count("<span>"), 100);
    EXPECT_EQ(TWHTMLNormaliser::normalisedHTML(QByteArray("<font>a</font>").repeated(100)).count("<font>"),
              100);
}

TEST(TWHTMLNormaliserTest, TablePartsKeepTheirTagsOnlyWhereTidyKeepsThemInTheirTable)
{
    const struct
    {
        QByteArray html;
        QByteArray expected;
    } cases[] = {
        // tidy takes these elements out of the table with the rows in them.
        {"<table><noframes>f<tr><td>c</td></tr></noframes></table>",
         "<html><body><table><noframes>f c </noframes></table></body></html>"},
        {"<table><ul><li>a<tbody><tr><th>c</th></tr></tbody></li></ul></table>",
         "<html><body><table><ul><li>a c </li></ul></table></body></html>"},
        {"<table><tr><ins><td>c</td></ins></tr></table>",
         "<html><body><table><tr><ins>c </ins></tr></table></body></html>"},
        {"<table><div><noframes><caption>c</caption></noframes></div></table>",
         "<html><body><table><div><noframes>c </noframes></div></table></body></html>"},
        // The text of cells and rows that lost their tags stays apart, as the cells do in a browser
        // (no space after a start tag, or where there is one).
        {"<table><noframes><tr><td>c</td><td><b>d</b></td><td>e</td></tr><tr><th>f</th></tr></noframes></table>",
         "<html><body><table><noframes>c <b>d</b> e f </noframes></table></body></html>"},
        // tidy ends a textarea at the first tag in it, and drops what a frameset holds.
        {"<table><textarea><tr><td>c</td></tr></textarea></table>",
         "<html><body><table><textarea>c </textarea></table></body></html>"},
        // A table of its own in there has its parts.
        {"<table><noframes><table><tr><td>c</td></tr></table></noframes></table>",
         "<html><body><table><noframes><table><tr><td>c</td></tr></table></noframes></table></body></html>"},
        // Forms and other elements around rows are common on older pages: tidy keeps their rows in
        // the table.
        {"<table><form action=\"a\"><tr><td>c</td></tr></form></table>",
         "<html><body><table><form action=\"a\"><tr><td>c</td></tr></form></table></body></html>"},
        {"<table><tr><form><td>c</td></form></tr></table>",
         "<html><body><table><tr><form><td>c</td></form></tr></table></body></html>"},
        {"<table><div><noscript><tr><td>c</td></tr></noscript></div></table>",
         "<html><body><table><div><noscript><tr><td>c</td></tr></noscript></div></table></body></html>"},
        // Definitions, terms and their lists in a table outside its cells lose their tags: tidy loops
        // on some of them. (A frameset after the body's content loses its tags: a browser ignores them.)
        {"<table><ul><frameset><noscript><dd><noframes>f</noframes><p></p></dd></noscript></frameset></ul></table>",
         "<html><body><table><ul><noscript><noframes>f</noframes><p></p> </noscript></ul></table></body></html>"},
        {"<table><ol><li><dl><dt>t</dt><dd>d</dd></dl></li></ol></table>",
         "<html><body><table><ol><li>t d </li></ol></table></body></html>"},
        {"<noscript><table><dl><dd>d</dd></dl></table></noscript>",
         "<html><body><noscript><table>d </table></noscript></body></html>"},
        // Their text stays apart, as the blocks a browser (and tidy) makes of them before the table.
        {"<table><dl><dt>term</dt><dd>def</dd></dl><tr><td>x</td></tr></table>",
         "<html><body><table>term def <tr><td>x</td></tr></table></body></html>"},
        // In a cell, of a table in a cell too, or in a caption, they keep their tags: tidy keeps them
        // there.
        {"<table><caption>c<dl><dt>t</dt><dd>d</dd></dl></caption><tr><td>x</td></tr></table>",
         "<html><body><table><caption>c<dl><dt>t</dt><dd>d</dd></dl></caption><tr><td>x</td></tr></table></body>"
         "</html>"},
        {"<table><tr><td><ul><li><dl><dt>t</dt><dd>d</dd></dl></li></ul></td></tr></table>",
         "<html><body><table><tr><td><ul><li><dl><dt>t</dt><dd>d</dd></dl></li></ul></td></tr></table></body></html>"},
        {"<table><tr><td><table><tr><td><dl><dd>d</dd></dl></td></tr></table></td></tr></table>",
         "<html><body><table><tr><td><table><tr><td><dl><dd>d</dd></dl></td></tr></table></td></tr></table></body>"
         "</html>"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TWHTMLNormaliser::normalisedHTML(c.html).toStdString(), c.expected.toStdString())
            << c.html.toStdString();
}

TEST(TWHTMLNormaliserTest, RowsOfATableInAnInsKeepTheirTagsOnceTheInsIsClosedEarly)
{
    // An ins holding a table in a cell: tidy keeps that table's rows. Copies of its long start tag
    // in every block below it use up what tidy may copy, so it is closed early and loses its tags
    // from there on; the table's later rows still keep theirs, and every cell its text.
    const int rows = 400;
    const QByteArray html = "<table><tr><td><ins cite=\"" + QByteArray(1000, 'c') + "\"><table>" +
                            QByteArray("<tr><td>x</td></tr>").repeated(rows) + "</table></ins></td></tr></table>";
    const QByteArray out = TWHTMLNormaliser::normalisedHTML(html);
    ASSERT_LT(out.indexOf("</ins>"), out.lastIndexOf("<td>x</td>")) << "the ins was not closed early";
    EXPECT_EQ(out.count("<td>x</td>"), rows);
    EXPECT_FALSE(out.contains("xx"));
}

TEST(TWHTMLNormaliserTest, ListsInCellsOfATableInAnInsKeepTheirTagsOnceTheInsIsClosedEarly)
{
    // As above, with a definition list in every cell of the inner table: closing the ins early
    // leaves the cells open, and the lists in them keep their tags.
    const int rows = 400;
    const QByteArray html = "<table><tr><td><ins cite=\"" + QByteArray(1000, 'c') + "\"><table>" +
                            QByteArray("<tr><td><dl><dt>t</dt><dd>d</dd></dl></td></tr>").repeated(rows) +
                            "</table></ins></td></tr></table>";
    const QByteArray out = TWHTMLNormaliser::normalisedHTML(html);
    ASSERT_LT(out.indexOf("</ins>"), out.lastIndexOf("<td>")) << "the ins was not closed early";
    EXPECT_EQ(out.count("<td><dl><dt>t</dt><dd>d</dd></dl></td>"), rows);
}

// The text of a repaired page or of a note, without its tags.
QString textOf(const QString &markup)
{
    static const QRegularExpression tag(QStringLiteral("<[^>]*>"));
    return QString(markup).remove(tag);
}

// Pages on which tidy loops without end, allocating all the while, unless the table parts it takes
// out of their table lose their tags first: a definition list in a table row that tidy has taken out
// of its table, when an end tag in the list matches an element around the row (it runs out of memory
// and ends the process), and a definition in a table outside its cells below an element tidy takes
// out of the table (the guard on its memory would give the repair up as too complex). Each is
// repaired with its text, and made a note.
TEST(TWTidyTest, TablePartsTidyTakesOutOfTheirTableAreRepairedWithTheirText)
{
    const struct
    {
        QString page;
        qsizetype repaired; // how many times the page's text "f" is in tidy's output
        qsizetype noted;    // and in the note made of it
    } pages[] = {
        {QStringLiteral("<table><noframes>f<tr><dl><noframes>f"), 2, 2},
        {QStringLiteral("<table><form><noframes>f<tr><dl><dd><noframes>f</noframes></dd></dl></tr>"
                        "</noframes></form></table>"),
         2, 2},
        {QStringLiteral("<noframes><table><noframes>f<tr><td><tr><dl><noframes>f</noframes></dl></tr>"
                        "</td></tr></noframes></table></noframes>"),
         2, 2},
        {QStringLiteral("<table><ul><frameset><noscript><dd><noframes>f</noframes><p></p></dd></noscript>"
                        "</frameset></ul></table>"),
         1, 1},
        {QStringLiteral("<table><pre><frameset><noscript><dd>f</table>"), 1, 0},
        {QStringLiteral("<table><ol><frameset><noscript><dt>f</table>"), 1, 0},
        {QStringLiteral("<table><ul><frameset><noscript><dl>f</table>"), 1, 0},
        // The same definition in a cell of a row below that element: unless the row and the cell lose
        // their tags too, tidy drops the text in the noframes.
        {QStringLiteral("<table><ul><frameset><noscript><tr><td><dd><noframes>f</noframes><p></p></dd></td></tr>"
                        "</noscript></frameset></ul>f</table>"),
         2, 2},
    };
    for (const auto &c : pages) {
        SCOPED_TRACE(c.page.toStdString());
        platform::Error error;
        const QString out = repair(c.page, &error);
        EXPECT_TRUE(error.isNull()) << error.localizedDescription().toStdString();
        ASSERT_TRUE(out.contains(QLatin1String("<body>"))) << out.toStdString();
        EXPECT_EQ(textOf(out).count(u'f'), c.repaired) << out.toStdString();
        TWTidy tidy(TWTidy::TWTidyFormatHTML, TWTidy::TWTidyFormatXHTML,
                    {{QStringLiteral("wrap"), QStringLiteral("0")}});
        EXPECT_EQ(QString::fromUtf8(tidy.cleanHTMLToUTF8(c.page)), out);

        // The whole conversion, as a send makes the note.
        const QString note = TWENMLConverter::enmlWithHtml(c.page, {}, {}, false, true, &error);
        EXPECT_TRUE(error.isNull()) << error.localizedDescription().toStdString();
        EXPECT_EQ(textOf(note).count(u'f'), c.noted) << note.toStdString();
    }
}

TEST(TWTidyTest, RejectedOptionThrowsWithKeyAndValue)
{
    try {
        TWTidy tidy(TWTidy::TWTidyFormatHTML, TWTidy::TWTidyFormatXHTML,
                    {{QStringLiteral("no-such-option"), QStringLiteral("7")}});
        FAIL() << "no exception";
    } catch (const platform::Exception &e) {
        EXPECT_EQ(e.name(), platform::kInvalidArgumentException);
        EXPECT_EQ(e.reason(),
                  QStringLiteral("tidyOptParseValue(no-such-option, 7) should return YES, now return NO"));
    }
}

TEST(TWTidyTest, FailuresGiveNullAndATidyError)
{
    platform::Error error;
    EXPECT_TRUE(repair(QString(), &error).isNull());
    EXPECT_EQ(error.domain, TWTidy::TWTidyErrorDomain);
    EXPECT_EQ(error.code, -22);

    // The bare object has no tidy document and must never use one.
    error = {};
    EXPECT_TRUE(TWTidy::tidy()->cleanHTML(QStringLiteral("<p>x</p>"), &error).isNull());
    EXPECT_EQ(error.code, -22);
}

TEST(TWTidyTest, ConversionsLeaveTheProcessLocaleAlone)
{
    // A locale other than the one the environment names, so that setting it from there would show.
    const std::string original = std::setlocale(LC_ALL, nullptr);
    const std::string fromEnvironment = std::setlocale(LC_ALL, "");
    const char *chosen = fromEnvironment == "C" ? "C.UTF-8" : "C";
    ASSERT_TRUE(std::setlocale(LC_ALL, chosen));
    const QString out = repair(QStringLiteral("<p>one <b>two</p>"));
    const std::string after = std::setlocale(LC_ALL, nullptr);
    std::setlocale(LC_ALL, original.c_str());
    EXPECT_EQ(after, chosen);
    EXPECT_TRUE(out.contains(QStringLiteral("<b>two</b>")));
}

TEST(TWTidyTest, ConversionsOnSeveralThreadsAtOnceGiveWhatOneAtATimeGives)
{
    const QStringList pages{
        QStringLiteral("<p>one <b>two</p>"),
        QStringLiteral("<table><tr><td>cell<td>next</table><p>after"),
        QStringLiteral("<ul><li>first<li>z\u00fc\u20ac second</ul><img src=x alt=picture>"),
        QStringLiteral("<p>a <nosuchtag>b</nosuchtag></div> c"),
    };
    QStringList expected;
    for (const QString &page : pages)
        expected.append(repair(page));

    constexpr int kThreads = 4;
    constexpr int kRounds = 25;
    std::vector<QStringList> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                for (const QString &page : pages)
                    results[t].append(repair(page));
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(results[t].size(), kRounds * pages.size());
        for (qsizetype i = 0; i < results[t].size(); ++i)
            ASSERT_EQ(results[t].at(i), expected.at(i % pages.size())) << "thread " << t << ", result " << i;
    }
}

} // namespace
