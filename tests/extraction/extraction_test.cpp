/*
 * Tests of TWExtraction as a whole. They check that each filter reports missing input under its
 * own domain, that a run happens once and stops at the first error, and that concurrent readers
 * share that one run. They also cover the default filter lists for pages and fragments, the
 * asynchronous entry answering on the main thread, and hostile pages staying within bounds.
 * CountingFilter records how often it runs and can fail on demand. AsyncOutcome gathers callback
 * results that the test polls through waitFor.
 */
#include "ExtractionSupport.h"

#include "webcontent/Extraction/TWCleanupFilter.h"
#include "webcontent/Extraction/TWImageFilter.h"
#include "webcontent/Extraction/TWMergeArticleFilter.h"
#include "webcontent/Extraction/TWRootArticleFilter.h"
#include "webcontent/Extraction/TWSanitizeFilter.h"
#include "webcontent/Extraction/TWScoreParagraphFilter.h"
#include "webcontent/Extraction/TWTitleFilter.h"

#include "common/PeerRuleTestSupport.h"
#include "common/TestHttpServer.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <thread>

using namespace extractiontest;
using testsupport::waitFor;

namespace {

// A missing description key gives an empty string, which then fails the comparison.
QString descriptionOf(const platform::Error &error)
{
    return error.userInfo.value(QStringLiteral("description")).toString();
}

// Counts its runs; fails with `reason` when one is given.
class CountingFilter : public TWExtractionFilter
{
public:
    // Only a null reason (the default QString()) means "don't fail". An empty but non-null string
    // still takes the failing path.
    explicit CountingFilter(QString reason = QString()) : m_reason(std::move(reason)) {}
    bool process(TWExtractionDocument &, platform::Error *error) override
    {
        // Atomic because the concurrent test reads it after the filter may have run on another
        // thread.
        ++runs;
        if (m_reason.isNull())
            return false; // a false answer without error does not stop the run
        // The domain and reason given here are what the tests later read back from
        // extraction.error().
        return fail(error, QStringLiteral("CountingFilter"), m_reason);
    }
    std::atomic<int> runs{0};

private:
    QString m_reason;
};

TEST(Extraction, EveryFilterReportsItsMissingInputInItsOwnDomain)
{
    // A working document over a null element gives every filter missing input. Each case's prepare
    // adds just enough state to reach the check under test.
    const auto empty = [] { return TWExtractionDocument::initWithElement(TWXMLNode()); };
    struct Case
    {
        TWExtractionFilterPtr filter;
        QString domain;
        QString description;
        std::function<void(TWExtractionDocument &)> prepare;
    };
    // Used as the root by the image and sanitize cases, so they pass the root check and fail on
    // the missing article.
    const TWXMLNode page = *parseBody(QStringLiteral("<p>x</p>"));
    const Case cases[] = {
        {std::make_shared<TWCleanupFilter>(),
         QStringLiteral("TWCleanupFilter"),
         QStringLiteral("document is invalid"),
         {}},
        {std::make_shared<TWTitleFilter>(),
         QStringLiteral("TWTitleFilter"),
         QStringLiteral("document is invalid"),
         {}},
        {std::make_shared<TWScoreParagraphFilter>(),
         QStringLiteral("TWScoreParagraphFilter"),
         QStringLiteral("document is invalid"),
         {}},
        {std::make_shared<TWRootArticleFilter>(),
         QStringLiteral("TWRootArticleFilter"),
         QStringLiteral("document is invalid"),
         {}},
        {std::make_shared<TWMergeArticleFilter>(), QStringLiteral("TWMergeArticleFilter"),
         QStringLiteral("document.candidates is NULL"),
         [](TWExtractionDocument &d) { d.setCandidates(std::nullopt); }},
        {std::make_shared<TWMergeArticleFilter>(),
         QStringLiteral("TWMergeArticleFilter"),
         QStringLiteral("document.bestCandidate is NULL"),
         {}},
        {std::make_shared<TWMergeArticleFilter>(), QStringLiteral("TWMergeArticleFilter"),
         QStringLiteral("document.bestCandidate.element is NULL"),
         [](TWExtractionDocument &d) {
             // The second merge case reaches the best-candidate check with no preparation, so only
             // the candidate's element is left null here.
             d.setBestCandidate(TWArticleCandidate::candidateWithElement(TWXMLNode(), 1));
         }},
        {std::make_shared<TWImageFilter>(), QStringLiteral("TWImageFilter"),
         QStringLiteral("article is NULL"), [&](TWExtractionDocument &d) { d.setRoot(page); }},
        {std::make_shared<TWSanitizeFilter>(), QStringLiteral("TWSanitizeFilter"),
         QStringLiteral("article is NULL"), [&](TWExtractionDocument &d) { d.setRoot(page); }},
    };
    // A fresh document for each case keeps one case's preparation out of the next.
    for (const Case &c : cases) {
        const auto document = empty();
        if (c.prepare)
            c.prepare(*document);
        platform::Error error;
        EXPECT_FALSE(c.filter->process(*document, &error));
        EXPECT_EQ(error.domain, c.domain);
        // Every filter is expected to report code 0.
        EXPECT_EQ(error.code, 0);
        EXPECT_EQ(descriptionOf(error), c.description) << qPrintable(c.domain);
        EXPECT_EQ(error.localizedDescription(), c.description);
    }
}

TEST(Extraction, FiltersRunOnceAndTheFirstErrorStopsTheRun)
{
    const auto first = std::make_shared<CountingFilter>();
    const auto failing = std::make_shared<CountingFilter>(QStringLiteral("boom"));
    const auto last = std::make_shared<CountingFilter>();
    const auto document = TWExtractionDocument::initFromHTMLString(QStringLiteral("<p>text</p>"));
    TWExtraction extraction(document, {first, failing, last});
    // Before process() runs, there is no error.
    EXPECT_TRUE(extraction.error().isNull());
    extraction.process();
    // The second call must not rerun anything: each counter below stays at its first-run value.
    extraction.process();
    EXPECT_TRUE(extraction.title().isNull());
    EXPECT_TRUE(extraction.article().isNull());
    // Nothing in this list sets images, so they stay unset rather than empty.
    EXPECT_FALSE(extraction.images().has_value());
    EXPECT_EQ(first->runs, 1);
    EXPECT_EQ(failing->runs, 1);
    // The failing filter stopped the chain before this one.
    EXPECT_EQ(last->runs, 0);
    EXPECT_EQ(extraction.error().domain, QStringLiteral("CountingFilter"));
    EXPECT_EQ(descriptionOf(extraction.error()), QStringLiteral("boom"));

    // Another extraction over the same working document runs its filters again.
    TWExtraction again(document, {first});
    // Running once is per TWExtraction object: the same document under a new extraction runs its
    // filters again.
    again.process();
    EXPECT_EQ(first->runs, 2);
}

TEST(Extraction, ConcurrentCallersShareTheOneRun)
{
    const auto counting = std::make_shared<CountingFilter>();
    const auto document =
        TWExtractionDocument::initFromHTMLString(readPage(QStringLiteral("news-article.html")));
    // Prepended, so it runs first and counts the pipeline's runs.
    TWExtraction::Filters filters = pipelineFilters();
    filters.prepend(counting);
    TWExtraction extraction(document, filters);
    std::vector<std::thread> threads;
    QList<QString> articles(4);
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] { articles[i] = extraction.article(); });
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(counting->runs, 1);
    EXPECT_FALSE(articles[0].isEmpty());
    // A set of size 1 means all four threads got the same article.
    EXPECT_EQ(QSet<QString>(articles.begin(), articles.end()).size(), 1);
}

TEST(Extraction, WithoutScoringTheMergeFailsAndNothingAfterItRuns)
{
    const auto after = std::make_shared<CountingFilter>();
    const auto document =
        TWExtractionDocument::initFromHTMLString(readPage(QStringLiteral("blog-post.html")));
    // Without scoring there is no best candidate. `after` sits right after the merge to show the
    // chain stops there.
    TWExtraction extraction(document,
                            {std::make_shared<TWCleanupFilter>(), std::make_shared<TWMergeArticleFilter>(),
                             after, std::make_shared<TWImageFilter>(), std::make_shared<TWSanitizeFilter>()});
    // article() alone triggers processing.
    EXPECT_TRUE(extraction.article().isNull());
    EXPECT_EQ(extraction.error().domain, QStringLiteral("TWMergeArticleFilter"));
    EXPECT_EQ(descriptionOf(extraction.error()), QStringLiteral("document.bestCandidate is NULL"));
    EXPECT_EQ(after->runs, 0);
}

TEST(Extraction, TheDefaultListsForPagesAndFragments)
{
    // A whole page: scored, merged, images judged against the document's address, sanitized.
    const auto page = TWExtractionDocument::initFromHTMLString(readPage(QStringLiteral("blog-post.html")));
    // The page address lets the expected image URLs below come out absolute.
    page->setUrl(QUrl(QStringLiteral("https://hollinfarm.example/2023/10/08/rebuilding-a-wall/")));
    // The default page list includes the image filter, which is why images are found, and a
    // sanitizer that leaves no img in the article.
    const auto extraction = TWExtraction::extractionWithDocument(page);
    EXPECT_EQ(extraction->title(), QStringLiteral("Rebuilding a dry-stone wall in a weekend"));
    EXPECT_TRUE(extraction->error().isNull());
    EXPECT_EQ(
        extraction->images(),
        (QStringList{
            QStringLiteral("https://hollinfarm.example/wp-content/uploads/2023/10/wall-before.jpg"),
            QStringLiteral("https://hollinfarm.example/wp-content/uploads/2023/10/batter-frames.jpg"),
            QStringLiteral("https://hollinfarm.example/wp-content/uploads/2023/10/wall-finished.jpg")}));
    EXPECT_FALSE(extraction->article().contains(QStringLiteral("<img"))); // images become spans by default

    // A fragment: its whole cleaned and sanitized root is the article, and no title is looked for.
    const auto fragment = TWExtractionDocument::initFromHTMLString(
        QStringLiteral("<title>Ignored</title><div class=\"menu\"><p>Kept, since unlikely candidates "
                       "stay.</p><script>x()</script>"
                       "<em>emphasis</em></div>"));
    // The fragment entry finds no title and uses the root itself as the article.
    const auto fragmentExtraction = TWExtraction::extractionWithDocumentFragment(fragment);
    EXPECT_TRUE(fragmentExtraction->title().isNull());
    EXPECT_EQ(fragment->article(), fragment->root());
    // The script is dropped, title and em become spans, the menu div stays, and the whole root is
    // serialized.
    EXPECT_EQ(
        fragmentExtraction->article(),
        QStringLiteral("<html><span><span>Ignored</span></span><span><div><p>Kept, since unlikely candidates "
                       "stay.</p><span>emphasis</span></div></span></html>"));
}

struct AsyncOutcome
{
    // Written on the callback's thread and polled by the test thread. Every other field is set
    // before done is stored, so the fields are complete once done reads true.
    std::atomic<bool> done{false};
    bool onMainThread = false;
    QString title;
    QString article;
    QStringList images;
    platform::Error error;
};

void startExtraction(const QByteArray &data, AsyncOutcome &outcome)
{
    // The global queue is passed in. Each callback records whether it ran on the application's
    // thread, which the test expects for both success and error.
    TWExtraction::extractionWithData(
        data,
        [&](const QString &title, const QString &article, const QStringList &images) {
            outcome.onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            outcome.title = title;
            outcome.article = article;
            outcome.images = images;
            // Set last so the waiting test sees every field filled.
            outcome.done = true;
        },
        [&](const platform::Error &error) {
            outcome.onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
            outcome.error = error;
            outcome.done = true;
        },
        platform::DispatchQueue::global());
}

TEST(Extraction, AsynchronousEntryAnswersOnTheMainQueue)
{
    // Empty bytes: the clean-up filter's error.
    AsyncOutcome empty;
    startExtraction(QByteArray(), empty);
    ASSERT_TRUE(waitFor([&] { return empty.done.load(); }));
    EXPECT_TRUE(empty.onMainThread);
    EXPECT_EQ(empty.error.domain, QStringLiteral("TWCleanupFilter"));
    EXPECT_EQ(descriptionOf(empty.error), QStringLiteral("document is invalid"));

    // Plain text parses as HTML and goes through the whole list.
    AsyncOutcome text;
    startExtraction(QByteArray("Just a line of plain text, without any markup at all."), text);
    ASSERT_TRUE(waitFor([&] { return text.done.load(); }));
    EXPECT_TRUE(text.onMainThread);
    EXPECT_TRUE(text.error.isNull());
    EXPECT_TRUE(text.article.contains(QStringLiteral("Just a line of plain text")));

    // Started from a worker thread, with a page in another character set.
    AsyncOutcome page;
    // The UTF-8 fixture is re-encoded as Latin-1, and the title below must still come out intact.
    const QByteArray latin1 = readPage(QStringLiteral("news-article.html")).toLatin1();
    // Started from a worker on the global queue, yet the answer is still expected on the main
    // thread.
    platform::DispatchQueue::global()->async([&] { startExtraction(latin1, page); });
    ASSERT_TRUE(waitFor([&] { return page.done.load(); }));
    EXPECT_TRUE(page.onMainThread);
    EXPECT_EQ(page.title, QStringLiteral("Harbour towns vote to share one ferry service"));
    EXPECT_TRUE(page.article.contains(QStringLiteral("The joint service is due to start on 3 June.")));
    EXPECT_TRUE(page.images.isEmpty());
}

// Pages built to exhaust an extraction end with an article or an error, and never probe more than
// the budget allows.
TEST(Extraction, HostilePagesEndWithAnArticleOrAnError)
{
    std::atomic<int> requests{0};
    // Every request is answered 404 and counted. PublicPeerForTesting lets probes reach this local
    // server.
    testsupport::TestHttpServer server([&](testsupport::TestHttpServer::Exchange &exchange) {
        ++requests;
        exchange.respond(404, "text/plain", "no");
    });
    const testsupport::PublicPeerForTesting onTheWeb(server.port());
    const QString paragraph =
        QStringLiteral("<p>A paragraph of plain text, with a comma or two, long enough.</p>");
    // 100,000 nested divs, never closed.
    QString nested = QStringLiteral("<html><body>");
    for (int i = 0; i < 100000; ++i)
        nested += QStringLiteral("<div>");
    nested += paragraph;
    QString wide = QStringLiteral("<html><body>");
    // Each of 2,000 steps leaves a div and a span open, so the page nests deeper at every
    // paragraph. Class names cycle through c0 to c6.
    for (int i = 0; i < 2000; ++i)
        wide += QStringLiteral("<div class=\"c%1\">").arg(i % 7) + paragraph + QStringLiteral("<div><span>");
    QString images = QStringLiteral("<html><body><div>") + paragraph;
    // 10,000 distinct image addresses on the counting server.
    for (int i = 0; i < 10000; ++i)
        images +=
            QStringLiteral("<img src=\"%1\">").arg(server.url(QStringLiteral("/%1.png").arg(i)).toString());
    // One paragraph of 50 × 1024 × 1024 characters.
    QString hugeText = QStringLiteral("<html><body><p>") + QString(50 * 1024 * 1024, QLatin1Char('x'));
    // 120,000 attributes on one tag (quadratic in libxml2: 72 s): the page takes the markup bounds.
    QString attributes = QStringLiteral("<html><body><div");
    for (int i = 0; i < 120000; ++i)
        attributes += QStringLiteral(" a%1=x").arg(i);
    // Two paragraphs follow the oversized tag, so the page still has text to extract.
    attributes += QStringLiteral(">") + paragraph + paragraph;

    for (const QString *html : {&nested, &wide, &images, &hugeText, &attributes}) {
        const auto document = TWExtractionDocument::initFromHTMLString(*html);
        const auto extraction = TWExtraction::extractionWithDocument(document);
        const QString article = extraction->article();
        // Each page either yields text or reports an error. Returning at all is part of the check.
        EXPECT_TRUE(!article.isEmpty() || !extraction->error().isNull());
        // Among the 120,000 attributes, a100=x must not reach the article.
        EXPECT_FALSE(article.contains(QStringLiteral("a100=x")));
    }
    // Across all five pages, at most 30 requests reach the server, although the images page names
    // 10,000.
    EXPECT_LE(requests.load(), 30);
}

// Pages that are all article, of pieces libxml2 makes many small nodes of (paragraphs and list items
// left open, lines broken by single br): the article is the whole page, and extraction keeps one tree
// of it, not the page's and a copy. Every piece's text stays in the article.
TEST(Extraction, APageThatIsAllArticleIsHeldOnce)
{
    for (const char *piece : {"<p>x", "<li>x", "x<br>", "<p>x</p>"}) {
        SCOPED_TRACE(piece);
        // 2,000 copies of the piece, so the article text should hold exactly 2,000 x's.
        const QString html = QStringLiteral("<html><body>") + QString::fromUtf8(piece).repeated(2000);
        const auto document = TWExtractionDocument::initFromHTMLString(html);
        ASSERT_FALSE(document->root().isNull());
        xmlDocPtr page = document->root().node()->doc;
        const TWXMLNode keepsThePage = document->root(); // the working document may let it go
        // Counted before extraction, as the baseline for the moved-not-copied check.
        const qsizetype pageElements = elementsIn(page);
        TWExtraction extraction(document, pipelineFilters());
        extraction.process();
        ASSERT_TRUE(extraction.error().isNull());
        ASSERT_FALSE(document->article().isNull());
        xmlDocPtr article = document->article().node()->doc;
        // The article lives in a libxml2 document of its own.
        ASSERT_NE(article, page);
        // The article's document adds its own html, body and div.
        EXPECT_LE(elementsIn(page) + elementsIn(article), pageElements + 3);
        EXPECT_EQ(readableText(document->article()).count(QLatin1Char('x')), 2000);
    }
}

} // namespace
