// Pages of many small blocks are repaired in pieces, each in a fresh tidy document, and the pieces'
// bodies joined; a cut is taken only where tidy's output shows it changes nothing. The output must
// be byte for byte that of the page repaired whole, whatever the page: the cut spacing is made small
// here so that small pages are cut in many places, in the places tidy carries something from one
// block into the next.
#include "webcontent/TWHTMLNormaliser.h"
#include "webcontent/TWRepairPieces.h"
#include "webcontent/TWTidy.h"

#include "HostilePages.h"
#include "enml_support.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

QByteArray repaired(const QString &html, qsizetype spacing)
{
    const enmltest::ScopedSetting<qsizetype> cuts(TWRepairPieces::spacing, spacing);
    TWTidy tidy(TWTidy::TWTidyFormatHTML, TWTidy::TWTidyFormatXHTML, {{QStringLiteral("wrap"), QStringLiteral("0")}});
    return tidy.cleanHTMLToUTF8(html);
}

constexpr qsizetype kWhole = std::numeric_limits<qsizetype>::max() / 4;

struct Repairs
{
    QByteArray whole;
    QByteArray pieces;
    qint64 cutsTaken;
};

Repairs bothWays(const QString &html, qsizetype spacing)
{
    const qint64 before = TWRepairPieces::cutsTaken.load();
    QByteArray pieces = repaired(html, spacing);
    const qint64 taken = TWRepairPieces::cutsTaken.load() - before;
    return {repaired(html, kWhole), std::move(pieces), taken};
}

qsizetype proposedCuts(const QString &html, qsizetype spacing)
{
    const enmltest::ScopedSetting<qsizetype> cuts(TWRepairPieces::spacing, spacing);
    return qsizetype(TWRepairPieces::proposedCuts(TWHTMLNormaliser::normalisedHTML(html.toUtf8())).cuts.size());
}

// The first line where the two outputs differ, for the failure message.
std::string firstDifference(const QByteArray &a, const QByteArray &b)
{
    const QList<QByteArray> linesA = a.split('\n');
    const QList<QByteArray> linesB = b.split('\n');
    for (qsizetype i = 0; i < std::max(linesA.size(), linesB.size()); ++i) {
        const QByteArray lineA = linesA.value(i);
        const QByteArray lineB = linesB.value(i);
        if (lineA != lineB)
            return "line " + std::to_string(i + 1) + ":\n  whole:  " + lineA.left(300).toStdString() +
                   "\n  pieces: " + lineB.left(300).toStdString();
    }
    return "same lines";
}

enum class Cuts
{
    None,  // no cut is proposed
    Tried, // cuts are proposed, and tidy's output decides which hold
    Taken  // some cut holds
};

TEST(RepairPieces, PagesOfManyBlocksAreCutAndRepairAsWhole)
{
    using namespace hostilepages;
    // The traps: each page has the thing tidy carries from block to block where the cuts fall.
    const struct
    {
        const char *name;
        QString html;
        Cuts cuts;
    } pages[] = {
        {"many small blocks", repeated("<div>word </div>", 200), Cuts::Taken},
        {"plain paragraphs", repeated("<p>x</p>", 400), Cuts::Taken},
        {"inline elements left open before blocks", repeated("<b><i><u><s><em><strong><span><font>", 50) +
                                                        repeated("<div>word </div>", 300), Cuts::Taken},
        {"fonts around paragraphs", repeated("<font>", 50) + repeated("<p>x</p>", 400), Cuts::Taken},
        {"empty blocks between text", repeated("<div>a</div>s<div></div><div></div>x", 60), Cuts::Tried},
        {"empty blocks between text, among blocks",
         repeated(QString(repeated("<div>word </div>", 20) + "<div>a</div>s<div></div><div></div>x")
                      .toLatin1()
                      .constData(),
                  10),
         Cuts::Tried},
        {"an open inline element around a list item",
         repeated("<p>a</p><p><a href=#><li>x</p><p>y</p>", 60), Cuts::Tried},
        {"an inline element opened inside a term", repeated("<dl><dt><a href=#>t</dl><p>x</p><p>y</p>", 60),
         Cuts::Tried},
        {"a pre running on", repeated("<p>x</p>", 30) + "<pre>a\n" + repeated("<p>y</p>", 60), Cuts::Tried},
        {"a strict document type, something outside it late",
         "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" \"http://www.w3.org/TR/html4/strict.dtd\">" +
             repeated("<p>x</p>", 300) + "<center>c</center>" + repeated("<p>y</p>", 30),
         Cuts::Tried},
        {"a strict document type kept", "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\" "
                                        "\"http://www.w3.org/TR/html4/strict.dtd\">" +
                                            repeated("<p>x</p>", 300),
         Cuts::Taken},
        {"tabs read by column", repeated("<div>a\tb</div><div>\tc</div><p>xy\t</p>", 60), Cuts::Taken},
        {"tabs after a lone carriage return", repeated("<div>a\r\tb</div>", 100), Cuts::Tried},
        {"a style in the body", repeated("<p>x</p>", 100) + "<style>p{color:red}</style>" +
                                    repeated("<p>y</p>", 100), Cuts::None},
        // Where each piece holds one, each piece's head has one.
        {"styles in the body", repeated("<style>p{}</style><p>x</p><p>x</p><p>x</p><p>x</p><p>x</p><p>x</p><p>x</p><p>x</p>"
                                        "<p>x</p><p>x</p><p>x</p><p>x</p><p>x</p><p>x</p><p>x</p><p>x</p><p>x</p><p>x</p>"
                                        "<p>x</p><p>x</p><p>x</p><p>x</p><p>x</p><p>x</p>",
                                        8),
         Cuts::None},
        {"titles in the body", repeated("<title>t</title><p>x</p><p>x</p><p>x</p><p>x</p><p>x</p><p>x</p><p>x</p><p>x</p>"
                                        "<p>x</p><p>x</p><p>x</p><p>x</p><p>x</p><p>x</p><p>x</p><p>x</p><p>x</p><p>x</p>"
                                        "<p>x</p><p>x</p><p>x</p><p>x</p><p>x</p><p>x</p><p>x</p>",
                                        8),
         Cuts::None},
        {"a title in the body", repeated("<p>x</p>", 100) + "<title>t</title>" + repeated("<p>y</p>", 100),
         Cuts::None},
        {"a comment naming the body", "<!-- <body> -->" + repeated("<p>x</p>", 200), Cuts::None},
        {"list items left open", repeated("<li>a<p>b</p><p>c</p>", 60), Cuts::None},
        // tidy closes the inline elements at the table; a piece starting at the table has them open.
        // (found by the fuzz run, cut 187 bytes apart)
        {"inline elements left open, then a table among paragraphs",
         QStringLiteral(
             "<b><i><font><b><i><font><b><i><font><p>long words and more words of text in a paragraph</p><div>"
             "word </div><div>word </div><div>word </div><div>word </div><div>word </div><div>word </div><div>"
             "</div><!-- c --></span><p>x</p><p>x</p><p>x</p><p>x</p>x\ty<o:p></o:p><nobr>n</nobr><p></p></b><"
             "p>x</p><p>x</p><p>x</p><p>x</p><p>x</p><p>x</p><p>x</p><p>x</p><script>s</script></b><p>x</p><p>"
             "x</p><p>x</p><p>x</p><p>x</p><p>x</p><p>x</p><p>x</p><p>x</p><p>x</p><p>x</p><p>x</p><p>x</p><p>"
             "x</p><div>word </div></p><div>word </div><div>word </div><div>word </div><div>word </div><div>wo"
             "rd </div><table><tr><td>c</td></tr></table><p>x</p><p>x</p><p>x</p><a href=#><p><a href=#><li>x<"
             "/p>"),
         Cuts::Tried},
        {"text between blocks", repeated("<div>a</div>b <div>c</div>", 100), Cuts::Tried},
        // No block to cut before and no text: cuts fall before the rules.
        {"many empty elements", repeated("<br><hr><img>", 200), Cuts::Taken},
        {"many empty elements behind a head",
         "<html><head><title>t</title><style>p{}</style></head><body>" + repeated("<br><hr><img>", 200),
         Cuts::Taken},
        {"rules and breaks", repeated("<hr><br><br>", 150) + repeated("<p>x</p>", 20) + repeated("<hr>", 100),
         Cuts::Taken},
        {"rules among text and pictures",
         repeated("a <img src=a.png> <hr>b<br><hr><img src=b.png><hr> c", 40), Cuts::Tried},
        {"rules among empty blocks and text", repeated("<div></div><hr>s<p></p><hr><hr> ", 60), Cuts::Tried},
        // Inside an inline element tidy carries the element into the next block: no cut at a rule.
        {"rules in a bold run", "<b>" + repeated("<br><hr><img>", 200) + "</b>", Cuts::None},
        // tidy holds the bold open past the pre and into the list it makes of the item, around the
        // rules after it: nothing after an element with content is cut at a rule.
        {"a bold rule in a pre, a list item, then rules",
         "<pre><b><hr></b><input type=hidden><li></li><hr noshade><hr><input>" + repeated("<br><hr><img>", 100),
         Cuts::None},
        // After one of these holding a block, tidy makes every later paragraph preformatted text, far
        // past any overlap, and no block but a paragraph shows it.
        {"a block in an xmp, paragraphs far after it",
         "<xmp><div>c</div></xmp>" + repeated("<p>word </p><div>word </div>", 40) + "<p>y</p>", Cuts::None},
        {"a block in a listing, paragraphs far after it",
         "<listing><center></center></listing>" + repeated("<p>word </p><div>word </div>", 40) + "<p></p>",
         Cuts::None},
        {"a block in a plaintext, paragraphs far after it",
         "<plaintext><div>c</div></plaintext>" + repeated("<p>word </p><div>word </div>", 40), Cuts::None},
        // After a noframes, tidy puts text right in the body into paragraphs, as far as the page goes.
        {"a noframes in a block, text in the body far after it",
         "<div><noframes>word </div>" + repeated("<div>word </div>", 60) + "i", Cuts::None},
        // tidy keeps one main in the body and drops the tags of any later one, keeping its text; a
        // piece cannot see the main before it.
        {"a main, another far after it",
         "<main>m</main>" + repeated("<p>x</p>", 100) + "<main>m</main>" + repeated("<p>x</p>", 30), Cuts::None},
        // Under an older document type, tidy gives an anchor a name like its id unless some element
        // of the page is one only HTML5 has; a piece cannot see such an element in another.
        {"an older document type, a section, an anchor with an id far after it",
         "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
         "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\"><section>s</section>" +
             repeated("<p>x</p>", 100) + "<div><a id=n1>i</a></div>" + repeated("<p>x</p>", 30),
         Cuts::None},
        {"an older document type, a map with a name far before an HTML5 element",
         "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
         "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\"><div><map name=m><area href=#></map></div>" +
             repeated("<p>x</p>", 100) + "<article>s</article>" + repeated("<p>x</p>", 30),
         Cuts::None},
        {"a main among paragraphs", repeated("<p>x</p>", 100) + "<main>m</main>" + repeated("<p>x</p>", 100),
         Cuts::Taken},
    };
    for (const auto &page : pages) {
        for (const qsizetype spacing : {150, 187, 200, 230}) {
            const Repairs repairs = bothWays(page.html, spacing);
            EXPECT_TRUE(repairs.pieces == repairs.whole)
                << page.name << ", cuts " << spacing << " bytes apart: " << firstDifference(repairs.whole, repairs.pieces);
        }
        const Repairs repairs = bothWays(page.html, 200);
        ASSERT_FALSE(repairs.whole.isEmpty()) << page.name;
        // The traps are among the cuts tried.
        EXPECT_EQ(proposedCuts(page.html, 200) > 0, page.cuts != Cuts::None) << page.name;
        if (page.cuts == Cuts::Taken) {
            EXPECT_GT(repairs.cutsTaken, 0) << page.name;
        }
    }
}

TEST(RepairPieces, RandomPagesRepairAsWhole)
{
    QRandomGenerator random(56);
    qint64 taken = 0;
    qint64 proposed = 0;
    for (int i = 0; i < 300; ++i) {
        const QString page = hostilepages::randomBlocksPage(random, 20 + int(random.bounded(200)));
        const qsizetype spacing = 40 + random.bounded(400);
        const Repairs repairs = bothWays(page, spacing);
        taken += repairs.cutsTaken;
        proposed += proposedCuts(page, spacing);
        ASSERT_TRUE(repairs.pieces == repairs.whole) << "page " << i << ", spacing " << spacing << ": "
                                                 << page.toStdString() << "\n"
                                                 << firstDifference(repairs.whole, repairs.pieces);
    }
    // Many cuts are tried and some hold.
    EXPECT_GT(proposed, 1000);
    EXPECT_GT(taken, 50);
}

// Pages mostly of empty elements, where the cuts fall before rules, among what tidy carries across.
TEST(RepairPieces, RandomPagesOfEmptyElementsRepairAsWhole)
{
    static const char *const units[] = {
        "<br>", "<hr>", "<hr>", "<hr>", "<img>", "<img src=a.png>", "<input>", "<hr class=a>", "x", " ", "\n",
        "&nbsp;", "<p>x</p>", "<p></p>", "<div></div>", "<br><hr><img>", "<wbr>", "<b>x</b>", "<b><hr></b>",
        "<a href=#>a</a>", "<pre>\n</pre>", "<center><hr></center>", "<!-- c -->", "<table><tr><td>c</table>",
        "<li>l</li>", "<dl><dt>t</dl>", "<br><hr><img>", "<br><hr><img>", "<b>", "</b>", "<pre>", "</pre>"};
    // The first units hold no element with content but the blocks cut at: where the cuts at rules fall.
    constexpr int kPlainUnits = 16;
    QRandomGenerator random(65);
    qint64 taken = 0;
    for (int i = 0; i < 150; ++i) {
        QString page;
        const int choices = random.bounded(2) ? kPlainUnits : int(std::size(units));
        for (int unit = 20 + int(random.bounded(300)); unit > 0; --unit)
            page += QString::fromLatin1(units[random.bounded(choices)]);
        const qsizetype spacing = 40 + random.bounded(300);
        const Repairs repairs = bothWays(page, spacing);
        taken += repairs.cutsTaken;
        ASSERT_TRUE(repairs.pieces == repairs.whole) << "page " << i << ", spacing " << spacing << ": "
                                                 << page.toStdString() << "\n"
                                                 << firstDifference(repairs.whole, repairs.pieces);
    }
    EXPECT_GT(taken, 100) << taken;
}

// tidy joins the text around the empty blocks, so no cut holds: the page must not cost much more
// tidy work than its whole repair (each refused cut once made the pieces longer, and the page went
// whole after three times its size had been handed to tidy).
TEST(RepairPieces, APageWhoseCutsAllFailCostsAboutItsWholeRepair)
{
    const QString html = hostilepages::repeated("<div>a</div>s<div></div><div></div>x", 600);
    const qsizetype page = TWHTMLNormaliser::normalisedHTML(html.toUtf8()).size();
    ASSERT_GT(proposedCuts(html, 200), 50);
    const qint64 before = TWRepairPieces::bytesHanded.load();
    const Repairs repairs = bothWays(html, 200);
    const qint64 handed = TWRepairPieces::bytesHanded.load() - before;
    EXPECT_TRUE(repairs.pieces == repairs.whole) << firstDifference(repairs.whole, repairs.pieces);
    EXPECT_EQ(repairs.cutsTaken, 0);
    EXPECT_LT(handed, page + page / 4) << "page " << page;
}

// Inline elements left open whose names repeat, before small blocks: tidy does not take in an
// element of a name it holds already, yet lets go of one at each end tag, so it reopens fewer in
// each block than the markup has open. A piece that opened with the markup's open elements never
// came out as the whole page did, every cut was refused and the page went to tidy whole (62 times
// the page's size in memory at 1 MB). Every cut proposed must hold.
TEST(RepairPieces, InlineElementsWhoseNamesRepeatDoNotKeepThePageWhole)
{
    using hostilepages::repeated;
    const struct
    {
        const char *name;
        QString html;
    } pages[] = {
        {"eight before paragraphs", "<html><body><b><i><u><em><strong><s><b><i>" + repeated("<p>x</p>", 400)},
        {"seven", "<html><body><b><i><u><em><strong><s><b>" + repeated("<p>x</p>", 400)},
        {"nine", "<html><body><b><i><u><em><strong><s><b><i><u>" + repeated("<p>x</p>", 400)},
        {"eight before paragraphs of words",
         "<html><body><b><i><u><em><strong><s><b><i>" + repeated("<p>some text here</p>", 200)},
        // An inline element inside a block, of a name tidy does not hold, is let go of at its end.
        {"paragraphs holding an inline element",
         "<html><body><b><i><u><em><strong><s><b><i>" + repeated("<p>x</p><p>a <sub>b</sub> c</p>", 200)},
        // Fonts are taken in however many are open.
        {"fonts among them",
         "<html><body><font size=2><b><i><b><font color=red><i><u><font size=2></font>" + repeated("<p>x</p>", 400)},
        // The inner b's end tags let go of the b and the anchor: the anchor's end tag, with no anchor
        // held, lets go of the u alone, and tidy reopens the em.
        {"an anchor let go of before its end tag",
         "<html><body><em><strong><u><a href=#><b><b>x</b></b>y</a>" + repeated("<p>x</p>", 400)},
    };
    for (const auto &page : pages) {
        for (const qsizetype spacing : {150, 200, 230}) {
            const qsizetype proposed = proposedCuts(page.html, spacing);
            ASSERT_GT(proposed, 5) << page.name;
            const Repairs repairs = bothWays(page.html, spacing);
            EXPECT_TRUE(repairs.pieces == repairs.whole)
                << page.name << ", cuts " << spacing << " bytes apart: " << firstDifference(repairs.whole, repairs.pieces);
            EXPECT_EQ(repairs.cutsTaken, proposed) << page.name << ", cuts " << spacing << " bytes apart";
        }
    }
}

// tidy holds a node for every few bytes of a page of empty elements: with the cuts as far apart as
// in use, such a page must reach tidy in pieces, not whole.
TEST(RepairPieces, APageOfEmptyElementsReachesTidyInPieces)
{
    const QString html = hostilepages::repeated("<br><hr><img>", 40000);
    const qsizetype page = TWHTMLNormaliser::normalisedHTML(html.toUtf8()).size();
    const qsizetype spacing = TWRepairPieces::spacing.load();
    ASSERT_GT(page, 8 * spacing);
    const Repairs repairs = bothWays(html, spacing);
    EXPECT_TRUE(repairs.pieces == repairs.whole) << firstDifference(repairs.whole, repairs.pieces);
    // A piece is at most about twice the spacing.
    EXPECT_GE(repairs.cutsTaken, page / (2 * spacing)) << "page " << page;
}

// Under an older document type tidy drops all that follows a frame in the body, so the blocks after
// a cut made later show nothing behind the piece before it: no proof that the cut holds. (found by
// the fuzz run on pages of empty elements, cuts 16 bytes apart)
TEST(RepairPieces, ACutWhoseBlocksAfterItVanishIsNotTaken)
{
    const QString html = QStringLiteral(
        "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\"><br clear=all><hr class=a>&nbsp;<div>\n<hr>\n"
        "</div><p><frame src=a><basefont size=2><h1><p>x<p>\n<blockquote>q</blockquote><hr><br><blockquote>q"
        "</blockquote><hr class=a><section></section><hr class=a><basefont size=2>");
    ASSERT_GT(proposedCuts(html, 16), 0);
    const Repairs repairs = bothWays(html, 16);
    EXPECT_TRUE(repairs.pieces == repairs.whole) << firstDifference(repairs.whole, repairs.pieces);
    EXPECT_EQ(repairs.cutsTaken, 0);
}

TEST(RepairPieces, SmallPagesAndPagesOfTextAreNotCut)
{
    const QString text = QStringLiteral("<p>%1</p>").arg(QStringLiteral("many words of text ").repeated(50));
    for (const QString &html : {hostilepages::repeated("<p>x</p>", 10), text.repeated(40)}) {
        const Repairs repairs = bothWays(html, 1000);
        EXPECT_EQ(repairs.cutsTaken, 0);
        EXPECT_TRUE(repairs.pieces == repairs.whole);
    }
}

} // namespace
