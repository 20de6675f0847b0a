// The page behind a copied address, against a real HTTP server on 127.0.0.1 standing for a public web
// server: an article becomes
// title, text and clean XHTML; every way the fetch can fail ends as the session's failure texts
// (refused types, plain text, status, stalls, redirects and addresses outside http and https, the
// size cap); and the decoding of the page's bytes.
#include "AddressPageTestSupport.h"
#include "Helpers/TWExtractionHelper.h"
#include "Models/FetcherOperationManager.h"
#include "Models/TWURLClipPageLoader.h"
#include "common/PeerRuleTestSupport.h"
#include "common/TestHttpServer.h"
#include "common/TestSupport.h"
#include "platform/CaptureSink.h"
#include "platform/HttpRequest.h"
#include "platform/Logging.h"

#include <gtest/gtest.h>

namespace pagefetchtest {

using testsupport::Gate;
using testsupport::TestHttpServer;

// Served for both /article and /moved/article. Around the content div sit a nav div and a footer
// that must not reach the page's text or XHTML. The title tag carries a site suffix after "|",
// which the loader's title leaves out. The image path is relative, so the directory of the address
// the page came from decides the absolute form.
const QByteArray kArticle = R"(<!DOCTYPE html>
<html><head><title>Rivers of the North | The Daily Example</title></head>
<body>
<div class="nav"><a href="/">Home</a> <a href="/news">News</a></div>
<div id="content"><h1>Rivers of the North</h1>
<p>The northern rivers run cold and fast through the valleys, carrying the melt of the mountains down to
the sea. Every spring the water rises, and the towns along the banks prepare for the floods.</p>
<p>Fishermen have worked these rivers for centuries, and their boats still line the harbours. The salmon
return each autumn, as they always have, to the pools where they were born.</p>
<p><img src="images/river.jpg" alt="The river"/> Scientists now measure the flow at a dozen stations, and
the records show the rivers changing, with earlier melts and lower summers than a generation ago.</p>
</div>
<div class="footer">Copyright The Daily Example</div>
</body></html>)";

// Written without white space between its elements, as many pages are served.
const QByteArray kCompactArticle =
    "<!DOCTYPE html><html><head><title>A walk by the river</title></head><body><article>"
    "<h1>A walk by the river</h1><p>The path follows the water for three miles, past the old mill and the "
    "lock keeper's cottage, and comes back through the beech wood on the far bank.</p><p>In spring the "
    "banks are full of wild garlic; in autumn the wood turns copper and gold, and the walk takes an hour "
    "longer than the map says because everyone stops to look.</p><p>Bring boots: the meadow by the weir "
    "floods after rain, and the stepping stones are slippery.</p></article></body></html>";

// An article whose markup tries to run script, load local files or escape into the page.
const QByteArray kHostileArticle = R"html(<!DOCTYPE html>
<html><head><title>Rivers of the North</title><script>steal()</script></head>
<body><div id="content"><h1>Rivers of the North</h1>
<p onclick="steal()">The northern rivers run cold and fast through the valleys, carrying the melt of the
mountains down to the sea. <a href="javascript:steal()">Read more</a> about the spring floods.</p>
<p>Fishermen have worked these rivers for centuries, and their boats still line the harbours. The salmon
return each autumn <img src="x.png" onerror="steal()"/> to the pools where they were born.</p>
<p>Scientists now measure the flow <img src="file:///etc/passwd"/> at a dozen stations <script>steal()</script>
and the records show <iframe src="http://evil.example/"></iframe> the rivers <a href="file:///home/">changing</a>
year by year <img src="ftp://127.0.0.1/x.png"/>.</p>
</div></body></html>)html";

// Fields are built in declaration order and destroyed in reverse. The gate comes before the server
// that hands it to its handlers. The server comes before the peer that takes its port. The HTTP
// client comes before the fetchers that are built from it.
class AddressPageFetchTest : public ::testing::Test
{
protected:
    // The server serves each exchange concurrently, so /held waiting out its 30 seconds does not
    // block other requests made by the same test.
    AddressPageFetchTest()
        : m_server(
              [this](TestHttpServer::Exchange &exchange) {
                  // The shared failing pages are offered each request first and get the gate, so
                  // pages that stall on purpose stay held until m_release opens. Any path they do
                  // not take falls through to the pages below.
                  if (addresspagetest::serveFailingPage(exchange, m_release))
                      return;
                  // Paths are matched exactly against the request target; any target not listed
                  // gets the 404 at the end.
                  const QByteArray path = exchange.request().target;
                  // /redirect ends here, so the redirected page resolves "images/river.jpg" under
                  // /moved/.
                  if (path == "/article" || path == "/moved/article")
                      exchange.respond(200, "text/html; charset=utf-8", kArticle);
                  else if (path == "/compact")
                      exchange.respond(200, "text/html; charset=utf-8", kCompactArticle);
                  else if (path == "/redirect")
                      exchange.redirect("/moved/article");
                  else if (path == "/huge") {
                      // No length announced: the cap counts what arrives.
                      exchange.sendHead(200, "text/html");
                      // Up to 11 blocks of 1 MiB (i from 0 to 10), 11534336 bytes in all, which is
                      // past the 10485760-byte cap. The loop stops early once send fails, which
                      // happens when the client drops the connection at the cap.
                      const QByteArray block(1024 * 1024, 'x');
                      for (int i = 0; i <= 10 && exchange.send(block); ++i) {
                      }
                  } else if (path == "/hostile") {
                      // No charset in the content type, unlike the other article pages.
                      exchange.respond(200, "text/html", kHostileArticle);
                  } else if (path == "/held") {
                      // Announces 100000 bytes but sends only the opening. The connection is then
                      // kept open until the client closes it or 30 seconds pass, so the fetch is
                      // still in flight when its owners are destroyed.
                      exchange.sendHead(200, "text/html", 100000);
                      exchange.send("<html><body><p>The beginning");
                      exchange.waitForClientClose(std::chrono::seconds(30));
                  } else {
                      // Any other path is a 404 with a plain-text body.
                      exchange.respond(404, "text/plain", "no");
                  }
              },
              TestHttpServer::Serving::Concurrently),
          m_onTheWeb(m_server.port()), m_fetcher(m_client),
          m_stallingFetcher(m_client, addresspagetest::stallLimits())
    {
    }
    // Runs before any field is destroyed, so handlers held on the gate are let go before the
    // server that runs them is torn down.
    ~AddressPageFetchTest() override { m_release.open(8); }

    QString url(const char *path) const { return m_server.url(QString::fromLatin1(path)).toString(); }

    // The texts a fetch of `address` leaves on the session; none when it succeeds.
    // `stalls`: fetched under the half-second stall limit.
    std::optional<TWURLClipPageLoader::FailureTexts> failureTextsOf(const QString &address,
                                                                    bool stalls = false)
    {
        // A fresh loader for each call. The future is waited on until it ends, then turned into
        // the texts a session would store.
        return TWURLClipPageLoader::failureTextsForTask(addresspagetest::finished(
            TWURLClipPageLoader(stalls ? m_stallingFetcher : m_fetcher).pageAsyncWithURLString(address)));
    }

    // Declared first so it is built before the server's handlers can use it, and outlives the
    // server.
    Gate m_release;
    TestHttpServer m_server;
    // Built from m_server's port, so it must stay declared after m_server.
    const testsupport::PublicPeerForTesting m_onTheWeb;
    // Both fetchers below are built from this client, so it is declared before them and destroyed
    // after them.
    platform::HttpClient m_client;
    FetcherOperationManager m_fetcher;
    // Half a second of silence ends its fetches: for the page that stalls on purpose only.
    FetcherOperationManager m_stallingFetcher;
};

TEST_F(AddressPageFetchTest, AnArticleGivesItsTitleTextAndCleanXHTML)
{
    // The same expectations hold for the direct address and for one that redirects to
    // /moved/article.
    for (const char *path : {"/article", "/redirect"}) {
        SCOPED_TRACE(path);
        const QFuture<TWURLClipPage> task =
            addresspagetest::finished(TWURLClipPageLoader(m_fetcher).pageAsyncWithURLString(url(path)));
        ASSERT_EQ(platform::outcomeOf(task), platform::TaskOutcome::Result)
            << platform::errorOf(task).localizedDescription().toStdString();
        const TWURLClipPage page = task.result();
        // The page keeps the requested address, not the address it was redirected to.
        EXPECT_EQ(page.url, url(path)) << "the address asked for, also after a redirect";
        EXPECT_EQ(page.title, QStringLiteral("Rivers of the North"));
        EXPECT_TRUE(page.text.contains(QStringLiteral("The northern rivers run cold")))
            << page.text.toStdString();
        EXPECT_TRUE(page.text.contains(QStringLiteral("return each autumn, as they always have")));
        EXPECT_FALSE(page.text.contains(QStringLiteral("Copyright"))) << "page furniture stays out";
        // A double space would mean white space from the source survived the tidying.
        EXPECT_FALSE(page.text.contains(QStringLiteral("  "))) << "the text is tidied";
        EXPECT_TRUE(page.html.contains(QStringLiteral("<p>")));
        // The image is kept, its address made absolute against where the page came from.
        EXPECT_TRUE(page.html.contains(
            QStringLiteral("src=\"%1\"")
                .arg(url(path == QByteArray("/article") ? "/images/river.jpg" : "/moved/images/river.jpg"))))
            << page.html.toStdString();
        // "Home" appears only in the nav div, so its absence shows page furniture was dropped from
        // the XHTML as well.
        EXPECT_FALSE(page.html.contains(QStringLiteral("Home"))) << page.html.toStdString();
    }
}

// The text is what a cell shows of the clip: paragraphs stay apart whatever white space the page's
// source has between them, and a line end inside the source's paragraph is only a space.
TEST_F(AddressPageFetchTest, TheTextKeepsTheArticlesBlocksApart)
{
    // The compact page has no white space between its blocks, yet the text shows a line break
    // between heading and paragraph and between paragraphs. In kArticle the source breaks the line
    // after "down to", and the text joins it as "down to the sea".
    const struct
    {
        const char *path;
        QString expected;
    } cases[] = {
        {"/compact", QStringLiteral("A walk by the river\nThe path follows the water for three miles")},
        {"/compact", QStringLiteral("on the far bank.\nIn spring the banks")},
        {"/article", QStringLiteral("down to the sea. Every spring")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const QFuture<TWURLClipPage> task =
            addresspagetest::finished(TWURLClipPageLoader(m_fetcher).pageAsyncWithURLString(url(c.path)));
        ASSERT_EQ(platform::outcomeOf(task), platform::TaskOutcome::Result)
            << platform::errorOf(task).localizedDescription().toStdString();
        EXPECT_TRUE(task.result().text.contains(c.expected)) << task.result().text.toStdString();
    }
}

// What a page can put into the stored XHTML: no script, no event handler, no script address, and
// nothing that makes the reader's own files (or any scheme but http and https) load or open.
TEST_F(AddressPageFetchTest, AHostilePageKeepsItsTextButNoScript)
{
    const QFuture<TWURLClipPage> task =
        addresspagetest::finished(TWURLClipPageLoader(m_fetcher).pageAsyncWithURLString(url("/hostile")));
    ASSERT_EQ(platform::outcomeOf(task), platform::TaskOutcome::Result)
        << platform::errorOf(task).localizedDescription().toStdString();
    const TWURLClipPage page = task.result();
    EXPECT_TRUE(page.text.contains(QStringLiteral("The northern rivers run cold")))
        << page.text.toStdString();
    // The relative "x.png" resolves to /x.png and the image stays, with its onerror handler
    // removed.
    EXPECT_TRUE(page.html.contains(QStringLiteral("src=\"%1\"").arg(url("/x.png")))) << "web images stay";
    // The link to a file address is dropped, but its text "changing" is kept.
    EXPECT_TRUE(page.html.contains(QStringLiteral("changing"))) << "a dropped link keeps its text";
    // "steal" covers the script bodies and every handler at once. "file:" covers both the image of
    // /etc/passwd and the link to /home/.
    for (const char *banned :
         {"<script", "steal", "onclick", "onerror", "javascript:", "<iframe", "file:", "ftp:"})
        EXPECT_FALSE(page.html.contains(QLatin1String(banned), Qt::CaseInsensitive))
            << banned << " in " << page.html.toStdString();
}

// The fetch's owners (loader, fetcher and HTTP client) may go away while the page is still coming:
// the transfer is cancelled and the task ends with the cancellation's failure texts, touching none
// of them again.
TEST_F(AddressPageFetchTest, AFetchWhoseOwnersGoAwayEndsCancelled)
{
    // Declared outside the block so the task outlives the client, fetcher and loader made inside
    // it.
    QFuture<TWURLClipPage> task;
    {
        platform::HttpClient client;
        FetcherOperationManager fetcher(client);
        task = TWURLClipPageLoader(fetcher).pageAsyncWithURLString(url("/held"));
        // /held keeps the transfer open, so the fetch must still be running here; otherwise
        // destroying the owners would prove nothing.
        ASSERT_FALSE(task.isFinished());
    }
    // Waits for the task only after all of its owners are gone.
    const auto texts = TWURLClipPageLoader::failureTextsForTask(addresspagetest::finished(task));
    ASSERT_TRUE(texts);
    EXPECT_EQ(texts->message,
              QStringLiteral("An error occurred while extracting the page: The transfer was cancelled."));
}

TEST_F(AddressPageFetchTest, AFailedFetchEndsAsTheSessionsFailureTexts)
{
    struct Case
    {
        const char *name;
        QString address;
        QString reason;
        bool stalls = false;
    };
    QList<Case> cases;
    // Each shared failing page comes with its expected reason and says whether it needs the
    // stalling fetcher.
    for (const addresspagetest::FailingPage &page : addresspagetest::failingPages())
        cases.append({page.path, url(page.path), page.reason, page.stalls});
    // Cases that need no server page: schemes other than http and https, and the size cap.
    cases += QList<Case>{
        {"a file address", QStringLiteral("file:///etc/passwd"),
         QStringLiteral("Only http and https addresses can be fetched, not \"file:///etc/passwd\".")},
        {"a data address", QStringLiteral("data:text/html,<p>x</p>"),
         QStringLiteral("Only http and https addresses can be fetched, not \"%1\".")
             .arg(QUrl(QStringLiteral("data:text/html,<p>x</p>")).toString())},
        {"more than 10 MiB", url("/huge"), QStringLiteral("The response is larger than 10485760 bytes.")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<TWURLClipPageLoader::FailureTexts> texts = failureTextsOf(c.address, c.stalls);
        ASSERT_TRUE(texts);
        EXPECT_EQ(texts->title, QStringLiteral("Cannot extract page"));
        // failureMessage turns each case's reason into the full session message.
        EXPECT_EQ(texts->message, addresspagetest::failureMessage(c.reason));
    }
    // 10 * 1024 * 1024 is 10485760, the same number the size-cap reason names.
    EXPECT_EQ(m_fetcher.limits().maxBodySize, 10 * 1024 * 1024);
}

TEST_F(AddressPageFetchTest, PlainTextIsFetchedButRefusedWithAWarning)
{
    const std::shared_ptr<platform::CaptureSink> log = platform::Logging::setUpForTesting();
    // The fetch fails with error code 1 in FetchOperationManagerDomain and logs a warning that
    // names the refused type.
    const QFuture<QString> task =
        addresspagetest::finished(m_fetcher.fetchStringAsyncWithURLString(url("/notes.txt")));
    const platform::Error error = platform::errorOf(task);
    EXPECT_EQ(error.domain, QStringLiteral("FetchOperationManagerDomain"));
    EXPECT_EQ(error.code, 1);
    // Flushed first, so the warning has reached the capture sink before it is searched.
    platform::Logging::flush();
    EXPECT_TRUE(log->contains(QStringLiteral("Unsupported URL Type: text/plain")));

    const QFuture<QString> html =
        addresspagetest::finished(m_fetcher.fetchStringAsyncWithURLString(url("/article")));
    ASSERT_EQ(platform::outcomeOf(html), platform::TaskOutcome::Result);
    // An HTML page comes back as exactly the served UTF-8 bytes, decoded and otherwise unchanged.
    EXPECT_EQ(html.result(), QString::fromUtf8(kArticle));
}

TEST(AddressPageDecoding, DeclaredCharsetThenUTF8ThenDetection)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        QString charset;
        QString expected;
    };
    // The literals are split so that a letter following an escape such as \xe9 is not read as a
    // further hex digit. A lone \xe9 is not valid UTF-8, which forces the detection path.
    const QByteArray latin1Page = "<p>caf\xe9 cr\xe8me br\xfbl\xe9"
                                  "e, d\xe9j\xe0 vu, na\xefve fa\xe7"
                                  "ade</p>";
    const QString latin1Text = QStringLiteral("<p>caf\u00e9 cr\u00e8me br\u00fbl\u00e9e, d\u00e9j\u00e0 vu, "
                                              "na\u00efve fa\u00e7ade</p>");
    // The order is checked case by case. A known declared charset is used; with no charset, or one
    // that cannot be found, UTF-8 is used. When the bytes are not valid UTF-8, detection decides,
    // even if UTF-8 was declared.
    const Case cases[] = {
        {"a declared charset", "<p>caf\xe9</p>", QStringLiteral("windows-1252"),
         QStringLiteral("<p>caf\u00e9</p>")},
        {"UTF-8 when none is declared", "<p>caf\xc3\xa9</p>", QString(), QStringLiteral("<p>caf\u00e9</p>")},
        {"UTF-8 for a charset nobody knows", "<p>caf\xc3\xa9</p>", QStringLiteral("x-no-such-set"),
         QStringLiteral("<p>caf\u00e9</p>")},
        {"detection when the bytes are no UTF-8", latin1Page, QString(), latin1Text},
        {"detection when declared UTF-8 is no UTF-8", latin1Page, QStringLiteral("UTF-8"), latin1Text},
        {"an empty page is empty text", QByteArray(""), QString(), QStringLiteral("")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = FetcherOperationManager::stringWithData(c.bytes, c.charset);
        // The result is never null, even for an empty page, because null is how stringWithResponse
        // reports a refusal.
        EXPECT_FALSE(text.isNull());
        EXPECT_EQ(text, c.expected);
    }

    // stringWithResponse checks the MIME type before decoding. text/html decodes to its text,
    // while text/plain returns null and sets the error's description.
    platform::HttpResponse response;
    response.mimeType = QStringLiteral("text/html");
    response.body = "<p>x</p>";
    platform::Error error;
    EXPECT_EQ(FetcherOperationManager::stringWithResponse(response, &error), QStringLiteral("<p>x</p>"));
    response.mimeType = QStringLiteral("text/plain");
    EXPECT_TRUE(FetcherOperationManager::stringWithResponse(response, &error).isNull());
    EXPECT_EQ(error.localizedDescription(), QStringLiteral("Unsupported type."));
}

TEST(AddressPageFailureTexts, EachOutcomeHasItsTexts)
{
    using platform::TaskOutcome;
    const QString title = QStringLiteral("Cannot extract page");
    const QString prefix = QStringLiteral("An error occurred while extracting the page: ");
    // An empty error and no exception. A task that ended with a result leaves no failure texts.
    EXPECT_FALSE(TWURLClipPageLoader::failureTexts(TaskOutcome::Result, {}, nullptr));

    // A cancellation passed in directly gives the bare message, with no colon and no reason. This
    // differs from a transfer cancelled mid-fetch, whose error description follows the prefix.
    const auto cancelled = TWURLClipPageLoader::failureTexts(TaskOutcome::Cancelled, {}, nullptr);
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(cancelled->title, title);
    EXPECT_EQ(cancelled->message, QStringLiteral("An error occurred while extracting the page."));

    // For an exception, the message uses the exception's first argument ("TWXMLNodeException") and
    // not its reason "why".
    const auto exception =
        TWURLClipPageLoader::failureTexts(TaskOutcome::Exception, {},
                                          std::make_exception_ptr(platform::Exception(
                                              QStringLiteral("TWXMLNodeException"), QStringLiteral("why"))));
    ASSERT_TRUE(exception);
    EXPECT_EQ(exception->message, prefix + QStringLiteral("TWXMLNodeException"));

    // An Error outcome that carries no error falls back to "Unknown error".
    const auto unknown = TWURLClipPageLoader::failureTexts(TaskOutcome::Error, {}, nullptr);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->message, prefix + QStringLiteral("Unknown error"));

    // Through a real task: the error's description.
    const auto failed =
        TWURLClipPageLoader::failureTextsForTask(platform::taskWithError<QString>(platform::Error(
            QStringLiteral("D"), 3, {{platform::kLocalizedDescriptionKey, QStringLiteral("Broken.")}})));
    // A task that failed with an error puts that error's localized description after the prefix.
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->title, title);
    EXPECT_EQ(failed->message, prefix + QStringLiteral("Broken."));
}

// Empty HTML fails with an error from the TWCleanupFilter domain. This holds both for the direct
// call and for the asynchronous one, which ends with an Error outcome.
TEST(AddressPageExtraction, AnUnparsablePageFailsWithTheFiltersError)
{
    platform::Error error;
    EXPECT_FALSE(TWExtractionHelper::extractionWithHTML(QString(), &error));
    EXPECT_EQ(error.domain, QStringLiteral("TWCleanupFilter"));

    const QFuture<TWExtractionHelper::ExtractionPtr> task =
        addresspagetest::finished(TWExtractionHelper::extractionAsyncWithHTML(QString()));
    EXPECT_EQ(platform::outcomeOf(task), platform::TaskOutcome::Error);
    EXPECT_EQ(platform::errorOf(task).domain, QStringLiteral("TWCleanupFilter"));

    const auto extraction = TWExtractionHelper::extractionWithHTML(QString::fromUtf8(kArticle), &error);
    ASSERT_TRUE(extraction);
    // Extracting the real article reports five filters.
    EXPECT_EQ(extraction->filters().size(), 5);
    // The <img> survives the sanitizing step in the extracted article.
    EXPECT_TRUE(extraction->article().contains(QStringLiteral("<img"))) << "images survive the sanitizer";
}

} // namespace pagefetchtest
