// Copied web addresses through the clip creator, against a real HTTP server on 127.0.0.1: the
// placeholder is stored at once and replaced by the page's article as a web clip; a page that cannot
// be had leaves the placeholder's session with the failure texts; addresses in capitals are text.
#include "AddressPageTestSupport.h"
#include "AppTestSupport.h"
#include "ClipboardTestSupport.h"

#include "Models/CreateURLClipOperation.h"
#include "Models/FetcherOperationManager.h"
#include "common/TestHttpServer.h"
#include "webcontent/TWDigest.h"

#include <QElapsedTimer>

#include <thread>

#include <gtest/gtest.h>

namespace addressclipstest {

using testsupport::TestHttpServer;

const QByteArray kAddressArticle = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Lighthouses of the Coast | Harbour News</title></head>
<body>
<div class="menu"><a href="/">Home</a> <a href="/archive">Archive</a></div>
<div id="story"><h1>Lighthouses of the Coast</h1>
<p>Along the rocky coast the old lighthouses still stand, their lamps now turned by machines rather than
keepers. Each tower was built where ships had been lost, and each tells a story of storms and rescues.</p>
<p>The keepers' cottages have become museums, and visitors climb the narrow stairs to look out over the
water, where the beams once swept the dark for passing boats and fishing fleets returning home.</p>
<p>Engineers inspect the lenses every winter, cleaning the brass and glass by hand, as the keepers did
for more than a century, and the lights still shine each night for whoever is out on the sea.</p>
</div>
<div class="footer">All rights reserved Harbour News</div>
</body></html>)";

class AddressClipTest : public cliptest::PipelineTest
{
public:
    AddressClipTest()
        : m_server(
              [this](TestHttpServer::Exchange &exchange) {
                  if (m_beforeAnswer)
                      m_beforeAnswer();
                  if (addresspagetest::serveFailingPage(exchange, m_release))
                      return;
                  if (exchange.request().target == "/story")
                      exchange.respond(200, "text/html; charset=utf-8", kAddressArticle);
                  else
                      exchange.respond(404, "text/plain", "no");
              },
              TestHttpServer::Serving::Concurrently),
          m_fetcher(m_client), m_stallingFetcher(m_client, addresspagetest::stallLimits())
    {
    }
    ~AddressClipTest() override { m_release.open(8); }

    QString address(const char *path) const { return m_server.url(QString::fromLatin1(path)).toString(); }

    // Copies `urlString` as an address (the way a browser copies a link) and runs its clip operation,
    // with `fetcher` (this test's, with the usual limits, when none), to its end.
    std::shared_ptr<CreateURLClipOperation> copyAddress(const QString &urlString,
                                                        FetcherOperationManager *fetcher = nullptr)
    {
        const TWPasteboardSnapshot snapshot = TWPasteboardSnapshot::withData(
            {{QStringLiteral("text/uri-list"), urlString.toUtf8() + "\r\n"}}, ++m_changeCount);
        EXPECT_TRUE(CreateURLClipOperation::canHandlePasteboard(snapshot));
        auto operation = std::make_shared<CreateURLClipOperation>(snapshot, m_layer, nullptr,
                                                                  fetcher ? fetcher : &m_fetcher);
        m_queue->addOperation(operation);
        EXPECT_TRUE(waitForClips());
        EXPECT_TRUE(operation->isFinished());
        return operation;
    }

    // Runs on the server's thread before each answer (set before the first request).
    std::function<void()> m_beforeAnswer;
    testsupport::Gate m_release;
    TestHttpServer m_server;
    platform::HttpClient m_client;
    FetcherOperationManager m_fetcher;
    // Half a second of silence ends its fetches: for the page that stalls on purpose only.
    FetcherOperationManager m_stallingFetcher;
    quint64 m_changeCount = 0;
};

} // namespace addressclipstest

using addressclipstest::AddressClipTest;

TEST_F(AddressClipTest, AnArticleReplacesThePlaceholderWithAWebClip)
{
    apptest::NotificationRecorder recorder(ClipCreatorDidCreateClipNotification);
    const QString story = address("/story");
    copyAddress(story);

    const TWClip::List stored = clips();
    ASSERT_EQ(stored.size(), 1) << "the placeholder is gone";
    const TWClip::Ptr clip = stored.first();
    EXPECT_EQ(clip->kind(), TWClipKindWeb);
    EXPECT_EQ(clip->url(), story);
    EXPECT_TRUE(clip->html().contains(QStringLiteral("the old lighthouses still stand")))
        << clip->html().toStdString();
    EXPECT_FALSE(clip->html().contains(QStringLiteral("Archive"))) << "page furniture stays out";
    EXPECT_TRUE(clip->text().startsWith(QStringLiteral("Lighthouses of the Coast")) ||
                clip->text().contains(QStringLiteral("Along the rocky coast")))
        << clip->text().toStdString();
    EXPECT_TRUE(clip->dataFilename().isEmpty()) << "no archive for a fetched page";

    const TWClipSession::List all = sessions();
    ASSERT_EQ(all.size(), 1) << "the placeholder's session went with it";
    EXPECT_EQ(all.first()->key(), clip->sessionId());
    EXPECT_EQ(all.first()->url(), story);
    EXPECT_EQ(all.first()->title(), QStringLiteral("Lighthouses of the Coast"));
    EXPECT_TRUE(all.first()->errorTitle().isEmpty());

    // Only the placeholder was announced.
    EXPECT_EQ(recorder.names().size(), 1);

    // The same address again: nothing happens.
    copyAddress(story);
    EXPECT_EQ(clips().size(), 1);
    EXPECT_EQ(sessions().size(), 1);
}

TEST_F(AddressClipTest, APageThatCannotBeHadLeavesThePlaceholderWithTheFailureTexts)
{
    const QList<addresspagetest::FailingPage> pages = addresspagetest::failingPages();
    for (const addresspagetest::FailingPage &page : pages) {
        SCOPED_TRACE(page.path);
        const QString url = address(page.path);
        QElapsedTimer timer;
        timer.start();
        copyAddress(url, page.stalls ? &m_stallingFetcher : nullptr);
        // Bounded by the fetch's own limits (0.5 s of silence for the stalled page), not by any wait
        // of ours.
        EXPECT_LT(timer.elapsed(), 15000);
        const TWClip::Ptr placeholder = m_layer->clipWithDigest(MD5HexDigest(url));
        ASSERT_TRUE(placeholder);
        EXPECT_EQ(placeholder->kind(), TWClipKindURL);
        EXPECT_EQ(placeholder->url(), url);
        const TWClipSession::Ptr session = TWClipSession::find(placeholder->sessionId());
        ASSERT_TRUE(session);
        EXPECT_EQ(session->errorTitle(), QStringLiteral("Cannot extract page"));
        EXPECT_EQ(session->errorMessage(), addresspagetest::failureMessage(page.reason));
        EXPECT_EQ(session->state(), TWClipSessionStatePreview) << "the state is left as it was";
    }
    EXPECT_EQ(clips().size(), pages.size());
    EXPECT_EQ(sessions().size(), pages.size());
}

// The preview stores an edit of the placeholder's session while the page fails: the failure texts go
// onto the session as the edit left it. The edit's write holds the store from before the page's
// answer until the failure has been logged, so the failure is handled while the edit is on its way.
TEST_F(AddressClipTest, TheFailureTextsKeepAnEditStoredWhileThePageFailed)
{
    const QString url = address("/gone");
    const std::shared_ptr<VeskDatabaseConnection> preview = m_database->newConnection();
    testsupport::Gate holding;
    testsupport::Gate commit;
    std::thread editor;
    m_beforeAnswer = [&] {
        if (editor.joinable())
            return; // one edit, for the first answer
        const TWClip::Ptr placeholder = m_layer->clipWithDigest(MD5HexDigest(url));
        ASSERT_TRUE(placeholder);
        editor = std::thread([&, key = placeholder->sessionId()] {
            preview->readWriteWithBlock([&](VeskDatabaseReadWriteTransaction &t) {
                const TWClipSession::Ptr session = TWClipSession::find(key, t);
                session->setTitle(QStringLiteral("Edited"));
                session->saveWithTransaction(t);
                holding.open();
                commit.wait();
            });
        });
        ASSERT_TRUE(holding.wait());
    };
    const TWPasteboardSnapshot snapshot =
        TWPasteboardSnapshot::withData({{QStringLiteral("text/uri-list"), url.toUtf8() + "\r\n"}}, 1);
    m_queue->addOperation(std::make_shared<CreateURLClipOperation>(snapshot, m_layer, nullptr, &m_fetcher));
    EXPECT_TRUE(testsupport::waitFor([&] { return logged(QStringLiteral("address clip failed")) == 1; }));
    commit.open();
    EXPECT_TRUE(waitForClips());
    if (editor.joinable())
        editor.join();

    const TWClipSession::List all = sessions();
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all.first()->title(), QStringLiteral("Edited"));
    EXPECT_EQ(all.first()->errorTitle(), QStringLiteral("Cannot extract page"));
}

TEST_F(AddressClipTest, AddressesInCapitalsAreTextButAnAddressObjectIsAlwaysTaken)
{
    const QString upper = QStringLiteral("HTTP://EXAMPLE.COM/STORY");
    const TWPasteboardSnapshot text =
        TWPasteboardSnapshot::withData({{QStringLiteral("text/plain;charset=utf-8"), upper.toUtf8()}});
    EXPECT_FALSE(CreateURLClipOperation::canHandlePasteboard(text));
    clip(text);
    ASSERT_EQ(clips().size(), 1);
    EXPECT_EQ(clips().first()->kind(), TWClipKindText);
    EXPECT_EQ(clips().first()->text(), upper);

    // The same letters offered as an address (a link copied in a browser) make an address clip.
    const QString story =
        address("/story").toUpper().replace(QStringLiteral("/STORY"), QStringLiteral("/story"));
    copyAddress(story);
    bool web = false;
    for (const TWClip::Ptr &stored : clips())
        web = web || stored->kind() == TWClipKindWeb;
    EXPECT_TRUE(web);
}
