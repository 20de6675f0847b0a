// tidy holds every node of a page at once; a page of many small blocks is repaired in pieces, cut
// before divisions and paragraphs right inside the body. What the conversions make of a page must not
// change: every page repaired at every cut gives the same repair, ENML and clean XHTML as the page
// repaired whole.
#include "webcontent/TWENMLConverter.h"
#include "webcontent/TWHTMLCleaner.h"
#include "webcontent/TWHTMLNormaliser.h"
#include "webcontent/TWMarkupDriver.h"
#include "webcontent/TWTidy.h"

#include "HostilePages.h"
#include "enml_support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

// Sets when a page is repaired in pieces, and how long they are at least, for one scope.
class PiecesSetting
{
public:
    PiecesSetting(qsizetype maxNodeBytesPerPageByte, qsizetype pieceBytes)
        : m_maxNodeBytes(TWTidy::maxNodeBytesPerPageByte.exchange(maxNodeBytesPerPageByte)),
          m_pieceBytes(TWTidy::repairPieceBytes.exchange(pieceBytes))
    {
    }
    ~PiecesSetting()
    {
        TWTidy::maxNodeBytesPerPageByte.store(m_maxNodeBytes);
        TWTidy::repairPieceBytes.store(m_pieceBytes);
    }
    PiecesSetting(const PiecesSetting &) = delete;
    PiecesSetting &operator=(const PiecesSetting &) = delete;

private:
    qsizetype m_maxNodeBytes;
    qsizetype m_pieceBytes;
};

struct Repaired
{
    QByteArray xhtml;
    qsizetype pieces = 0;
    QString enml;
    QString clean;
};

Repaired repairedWith(const QString &html, qsizetype maxNodeBytesPerPageByte, qsizetype pieceBytes)
{
    const PiecesSetting setting(maxNodeBytesPerPageByte, pieceBytes);
    Repaired out;
    out.xhtml = TWMarkupDriver::repairedXHTML(html, nullptr);
    out.pieces = TWTidy::piecesOfLastRepair();
    out.enml = TWENMLConverter::enmlWithHtml(html, QStringLiteral("http://example.com/"), {}, true, false);
    out.clean = TWHTMLCleaner::xhtmlWithHtml(html, QStringLiteral("http://example.com/"));
    return out;
}

Repaired repairedWhole(const QString &html)
{
    return repairedWith(html, qsizetype(1) << 20, 1);
}

Repaired repairedAtEveryCut(const QString &html)
{
    return repairedWith(html, 0, 1);
}

QStringList pagesIn(const char *folder)
{
    QStringList pages;
    const QDir dir(QString::fromUtf8(folder));
    for (const QString &file : dir.entryList({QStringLiteral("*.html")})) {
        QFile in(dir.filePath(file));
        if (in.open(QIODevice::ReadOnly))
            pages << QString::fromUtf8(in.readAll());
    }
    return pages;
}

void expectSameConversions(const QString &page, const std::string &what, bool cut)
{
    SCOPED_TRACE(what);
    const Repaired whole = repairedWhole(page);
    const Repaired pieces = repairedAtEveryCut(page);
    EXPECT_EQ(whole.pieces, 1);
    if (cut) {
        EXPECT_GT(pieces.pieces, 1);
    }
    EXPECT_EQ(pieces.xhtml, whole.xhtml);
    EXPECT_EQ(pieces.enml, whole.enml);
    EXPECT_EQ(pieces.clean, whole.clean);
    EXPECT_FALSE(whole.enml.isEmpty());
}

TEST(RepairPieces, EveryCutGivesTheRepairOfTheWholePage)
{
    enmltest::quietWebContentLog();
    // Blocks that tidy repairs apart from their neighbours, each beside the cuts around it, and what
    // lies between blocks: white space, text, comments.
    const struct
    {
        const char *page;
        bool cut; // whether tidy gets it in pieces (it does not when it moves something into the head)
    } pages[] = {
        {"<p>a</p><p>b</p><div>c</div><p>d</p>", true},
        {"<p>a</p>\n\n<p>b</p>  <div>c</div>\t<p> d </p>", true},
        {"<p>a</p>text<p>b</p><!-- c --><p>d</p><span>e</span><div>f</div><p>g</p>", true},
        {"<html><head><title>T</title><meta charset='utf-8'><style>x{}</style></head>"
         "<body bgcolor='red' class='c'><p>a</p><p>b</p></body></html><!-- after -->",
         true},
        {"<p>a</p><p></p><p>b</p><div></div><div>c</div>", true},
        {"<div>a</div><div><li>x</li></div><div><li>y</li></div><li>z</li><li>w</li><p>v</p>", true},
        {"<p>x</p><p><pre> a\n b</pre></p><p>c</p><pre>\n d</pre><p>e</p>", true},
        // tidy reads a tab by the column it is at: a piece does not start on the line of one.
        {"<p>aaaaaa</p><div><pre>x\ty\tz</pre></div><p title='a\tb'>c</p>", false},
        {"<p>aaaaaa</p><div><pre>\nx\ty\tz</pre></div>\n<p title='a\tb'>c</p>", true},
        {"<div><p>in</p></div><div><div>merge</div></div><p><span>s</span></p>", true},
        {"<p><a name='x'>a</a></p><p><a name='x'>twice</a></p><p id='a'>1</p><p id='a'>2</p>", true},
        {"<p lang='en'>a</p><p>b</p><p><font color='red'>x</font><center>y</center></p>", true},
        {"<p>a</p><div><table border=1><tr><td>x</td></tr></table></div><p><img src='a.png'></p>", true},
        {"<p>a</p><p><script>var a = '</p><p>';</script></p><div><form><input name=a></form></div><p>b</p>",
         true},
        {"<b>a<p>b</p><p>c</p></b><p>d</p><i>e</i><p>f</p>", true},
        {"<p>a</p><p><link rel='stylesheet' href='x.css'><meta name='a' content='b'></p><p>b</p>", true},
        {"<p>a</p><p>b</p><div><style>p{}</style></div><p>c</p>", false},
        {"<p>a</p><p>b</p><div><title>t</title></div><p>c</p>", false},
        // tidy carries an inline element around a definition into every block after it.
        {"<div><b>x<dd></dd></b></div><div>w</div><div>v</div>", false},
        {"<div>a</div><div><span>x<dt>y</dt></span></div><div>w</div>", true},
    };
    for (const auto &row : pages)
        expectSameConversions(QString::fromUtf8(row.page), row.page, row.cut);

    // Inline elements left open before many blocks: tidy held them all at once.
    expectSameConversions(hostilepages::unclosedInlineBeforeBlocks(60000),
                          "open inline elements before blocks", true);

    // Runs of text kept away from tidy inside pieces (every run, however short), and white space
    // before cuts.
    const qsizetype shortestSetAside = TWSetAsideText::minimumRun.exchange(1);
    const QString words = QStringLiteral("words & <more> words  and more\n").repeated(40);
    expectSameConversions(QStringLiteral("<p>%1</p>\t<p>%1</p><div>\n%1</div>%1<p>%1</p>").arg(words),
                          "runs set aside", true);
    TWSetAsideText::minimumRun.store(shortestSetAside);

    // Real pages.
    QStringList real = pagesIn(TARNWICK_TEST_SOURCE_DIR "/fixtures/pages");
    real << pagesIn(TARNWICK_TEST_SOURCE_DIR "/../extraction/pages");
    ASSERT_GE(real.size(), 10);
    for (const QString &page : real)
        expectSameConversions(page, page.left(80).toStdString(), false);
}

// Pages tidy holds within its budget are repaired whole as before; only one of many small blocks is
// cut, and then keeps all its text.
TEST(RepairPieces, OnlyPagesOfManySmallBlocksAreRepairedInPieces)
{
    enmltest::quietWebContentLog();
    const QString paragraphs =
        QStringLiteral("<p>%1</p>")
            .arg(QStringLiteral("a paragraph of some length, as pages have them. ").repeated(4))
            .repeated(1500);
    TWMarkupDriver::repairedXHTML(paragraphs, nullptr);
    EXPECT_EQ(TWTidy::piecesOfLastRepair(), 1);

    const QString blocks = hostilepages::unclosedInlineBeforeBlocks(300000);
    const QByteArray xhtml = TWMarkupDriver::repairedXHTML(blocks, nullptr);
    EXPECT_GT(TWTidy::piecesOfLastRepair(), 2);
    EXPECT_EQ(xhtml.count("<div"), blocks.count(QStringLiteral("<div>")));
    EXPECT_EQ(xhtml.count("word"), blocks.count(QStringLiteral("word")));
    EXPECT_TRUE(xhtml.contains(hostilepages::kMarker));
}

} // namespace
