/*
 * Checks TWScoreParagraphFilter: scoreParagraph scores each paragraph or table cell of at least 25
 * trimmed units as comma pieces plus whole hundreds of units plus one. It credits that score to up
 * to four ancestors in halving shares, on top of a starting score some tags carry, keyed by each
 * element's uniqueKey. process stores those candidates and a best candidate on the document,
 * falling back to the root. The tests check the thresholds, the shares, ties in document order,
 * and that debug mode only logs and marks styles.
 */
#include "ExtractionSupport.h"

#include "webcontent/Extraction/TWScoreParagraphFilter.h"
#include "webcontent/TWXMLDocument.h"

#include "platform/CaptureSink.h"
#include "platform/Logging.h"

#include <gtest/gtest.h>

using namespace extractiontest;

namespace {

// Missing elements answer -1000, a value no expected score here takes, so absence shows as a
// mismatch.
float scoreOf(const TWArticleCandidates &candidates, const TWXMLNode &element)
{
    const TWArticleCandidatePtr candidate = candidates.value(element.uniqueKey());
    return candidate ? candidate->contentScore() : -1000;
}

TEST(ScoreParagraphFilter, ParagraphsOf25TrimmedUnitsScoreAndShorterOnesDoNot)
{
    const QString twentyFour(24, QLatin1Char('x'));
    for (const QString &text : {twentyFour, twentyFour + QLatin1Char('y')}) {
        // The padding spaces and newline are trimmed, so only the 24 or 25 units of text decide.
        const auto page = parseBody(QStringLiteral("<section><p>  %1\n</p></section>").arg(text));
        const TWArticleCandidates candidates = TWScoreParagraphFilter().scoreParagraph(*page);
        if (text.size() < 25) {
            EXPECT_TRUE(candidates.isEmpty());
            continue;
        }
        // section 8, plus comma count 1 + 0 hundreds + 1; body and html get half and a quarter.
        EXPECT_EQ(candidates.size(), 3);
        EXPECT_EQ(scoreOf(candidates, find(*page, QStringLiteral("//section"))), 10);
        EXPECT_EQ(scoreOf(candidates, find(*page, QStringLiteral("//body"))), 1);
        EXPECT_EQ(scoreOf(candidates, *page), 0.5);
    }
}

TEST(ScoreParagraphFilter, ScoreIsCommasPlusHundredsPlusOneSharedWithFourAncestors)
{
    // 250 units with two commas: 3 + 2 + 1 = 6, given in full, half, a quarter and an eighth.
    const QString text = QString(124, QLatin1Char('a')) + QStringLiteral(", ") +
                         QString(123, QLatin1Char('b')) + QStringLiteral(",");
    ASSERT_EQ(text.size(), 250);
    const auto page = TWXMLDocument::initWithXMLString(
        QStringLiteral("<html><body><a4><a3><a2><a1><p>%1</p></a1></a2></a3></a4></body></html>").arg(text));
    const TWArticleCandidates candidates = TWScoreParagraphFilter().scoreParagraph(*page);
    // body and html sit five and six levels above the paragraph and get nothing, hence exactly 4
    // candidates.
    EXPECT_EQ(candidates.size(), 4);
    EXPECT_EQ(scoreOf(candidates, find(*page, QStringLiteral("//a1"))), 6);
    EXPECT_EQ(scoreOf(candidates, find(*page, QStringLiteral("//a2"))), 3);
    EXPECT_EQ(scoreOf(candidates, find(*page, QStringLiteral("//a3"))), 1.5);
    EXPECT_EQ(scoreOf(candidates, find(*page, QStringLiteral("//a4"))), 0.75);

    // Table cells count too, and link text weighs the credited element down.
    const auto cells = parseBody(QStringLiteral("<table><tr><td>%1<a href=\"x\">%2</a></td></tr></table>")
                                     .arg(QString(50, QLatin1Char('t')), QString(50, QLatin1Char('l'))));
    const TWArticleCandidates cellCandidates = TWScoreParagraphFilter().scoreParagraph(*cells);
    EXPECT_EQ(scoreOf(cellCandidates, find(*cells, QStringLiteral("//tr"))), (1 + 1 + 1) * 0.5);
}

TEST(ScoreParagraphFilter, AParagraphUnderTheHtmlElementCreditsOnlyIt)
{
    // With html as the paragraph's parent there is nothing further up to share the score, so html
    // is the only candidate.
    const auto document = TWXMLDocument::initWithXMLString(
        QStringLiteral("<html><p>A paragraph long enough to be scored at all.</p></html>"));
    const TWArticleCandidates candidates = TWScoreParagraphFilter().scoreParagraph(*document);
    EXPECT_EQ(candidates.size(), 1);
    EXPECT_EQ(scoreOf(candidates, *document), 3);
}

TEST(ScoreParagraphFilter, WithoutCandidatesTheRootIsBestWithScoreOne)
{
    // Neither element qualifies: the p has 5 units and the div holds no p, yet process must still
    // succeed and name the root.
    const auto document =
        TWExtractionDocument::initFromHTMLString(QStringLiteral("<p>short</p><div>no p</div>"));
    platform::Error error;
    EXPECT_TRUE(TWScoreParagraphFilter().process(*document, &error));
    ASSERT_TRUE(document->candidates().has_value());
    EXPECT_TRUE(document->candidates()->isEmpty());
    ASSERT_TRUE(document->bestCandidate());
    EXPECT_EQ(document->bestCandidate()->element(), document->root());
    EXPECT_EQ(document->bestCandidate()->contentScore(), 1);
}

// Equal scores: the earliest in document order wins, whatever order the dictionary keeps.
TEST(ScoreParagraphFilter, TiesGoToTheEarliestInDocumentOrder)
{
    // Two commas and under 100 units give every block the same score; twelve blocks and three
    // fresh documents keep a dictionary order that happens to put b0 first from passing by chance.
    const QString paragraph = QStringLiteral("<p>The same paragraph, word for word, in every block.</p>");
    QString body;
    for (int i = 0; i < 12; ++i)
        body += QStringLiteral("<div id=\"b%1\">%2</div><hr>").arg(i).arg(paragraph);
    for (int run = 0; run < 3; ++run) {
        const auto document =
            TWExtractionDocument::initFromHTMLString(QStringLiteral("<body>%1</body>").arg(body));
        TWScoreParagraphFilter().process(*document, nullptr);
        // body collects half of every block's score, so it leads; then the blocks tie.
        TWArticleCandidates rest = *document->candidates();
        // body and the root are taken out so only the tied divs remain, and findBestCandidate must
        // pick the first in the document.
        rest.remove(document->bestCandidate()->element().uniqueKey());
        rest.remove(document->root().uniqueKey());
        EXPECT_EQ(TWScoreParagraphFilter()
                      .findBestCandidate(rest, document->root())
                      ->element()
                      .attribute(QStringLiteral("id")),
                  QStringLiteral("b0"));
    }
}

TEST(ScoreParagraphFilter, DebugLogsAndMarksWithoutChangingScores)
{
    // The log is captured before any filter runs, so the banners written during debug processing
    // are kept for the checks below.
    const std::shared_ptr<platform::CaptureSink> log = platform::Logging::setUpForTesting();
    const QString html = readPage(QStringLiteral("news-article.html"));
    const auto plain = TWExtractionDocument::initFromHTMLString(html);
    // Two documents from the same HTML, since the debug run writes styles into its own tree.
    const auto debugged = TWExtractionDocument::initFromHTMLString(html);
    TWScoreParagraphFilter().process(*plain, nullptr);
    TWScoreParagraphFilter debugFilter;
    debugFilter.setDebug(true);
    debugFilter.process(*debugged, nullptr);

    QList<float> plainScores, debugScores;
    for (const TWArticleCandidatePtr &c : *plain->candidates())
        plainScores << c->contentScore();
    for (const TWArticleCandidatePtr &c : *debugged->candidates())
        debugScores << c->contentScore();
    // Scores are compared as sorted lists, as the two dictionaries need not iterate in the same
    // order.
    std::sort(plainScores.begin(), plainScores.end());
    std::sort(debugScores.begin(), debugScores.end());
    EXPECT_EQ(plainScores, debugScores);
    EXPECT_TRUE(debugged->bestCandidate()
                    ->element()
                    .attribute(QStringLiteral("style"))
                    .contains(QStringLiteral("x-score:122; border: 2px solid #EDDF97")));
    // Flushed before the captured lines are searched.
    platform::Logging::flush();
    EXPECT_TRUE(log->contains(
        QStringLiteral("********************* Before Scoring *******************************")));
    EXPECT_TRUE(log->contains(QStringLiteral("********************* After Scoring ***********************")));

    // The page's own style is kept as it stands, also where it reads like a placeholder.
    const auto styled = TWExtractionDocument::initFromHTMLString(
        QStringLiteral("<body><div style=\"background:url(a%1Fb.png)\"><p>A paragraph long enough to be "
                       "scored.</p></div></body>"));
    debugFilter.process(*styled, nullptr);
    EXPECT_EQ(
        find(styled->root(), QStringLiteral("//div")).attribute(QStringLiteral("style")),
        QStringLiteral("border: 2px solid #ff0000;background:url(a%1Fb.png); x-score:8; border: 2px solid "
                       "#EDDF97"));
}

} // namespace
