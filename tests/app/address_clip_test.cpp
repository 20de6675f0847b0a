// Copied web addresses through the clip creator, against a real HTTP server on 127.0.0.1 that stands
// for a public web server: the placeholder is stored at once and replaced by the page's article as a
// web clip; a page that cannot be had leaves the placeholder's session with the failure texts; copied
// address text is an address in any case and with a port.
#include "AddressPageTestSupport.h"
#include "AppTestSupport.h"
#include "ClipboardTestSupport.h"

#include "Models/CreateURLClipOperation.h"
#include "Models/FetcherOperationManager.h"
#include "VeskDatabase/VeskDatabaseFileLayer.h"
#include "common/PeerRuleTestSupport.h"
#include "common/TestHttpServer.h"
#include "webcontent/TWDigest.h"

#include <QElapsedTimer>

#include <atomic>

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

// The article's container has a class name that looks like page furniture.
const QByteArray kWidgetArticle = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Tide Tables | Harbour News</title></head>
<body>
<div class="elementor-widget-container">
<p>The tide tables for the coming month are out, and the harbour master asks every skipper, every owner
and every crew to read them closely, since the spring tides will run higher than usual, flooding the
lower quay, the slipway and the fish market twice a day, at dawn and again in the evening.</p>
<p>Boats moored along the outer wall should double their lines, check their fenders and clear their
decks, and owners of the smaller dinghies, kayaks and tenders are asked to bring them up the slipway
before the weekend, when the highest water of the year is expected, with a strong wind from the west.</p>
<p>The ferry will keep to its timetable, its crews say, although the first crossing of each day may
leave a little later, as the crew waits for the water to fall back from the landing stage, the ramp and
the car park on the island side, where the road floods first, then the lane, then the green.</p>
<p>Anyone with questions about moorings, fees, insurance or the winter lay-up can find the harbour
office open on weekday mornings, beside the fish market, where the new tide boards are posted each
Monday, along with the notices of the lifeboat station, the sailing club and the coastguard.</p>
<p>The lifeboat crew will hold an open morning on the first Saturday, showing visitors the boat, the
tractor and the launching gear, and explaining, as they do each year, how the tides, the winds and the
currents of the bay decide when and where a rescue can be made, and how long it takes to reach it.</p>
<p>The sailing club, for its part, has moved its regatta by a week, to keep clear of the highest water,
and asks members, guests and helpers to check the new dates, the new start times and the new course,
which now runs inside the breakwater, past the lighthouse, and back along the beach to the club.</p>
</div>
<div class="other">See also</div>
</body></html>)";

// Nothing but page furniture: a short line in a widget area, which the article's clean-up drops.
const QByteArray kNoArticle = R"(<!DOCTYPE html>
<html><head><title>Harbour News</title></head>
<body><div class="widget-area"><p>Follow us on the harbour channels.</p></div></body></html>)";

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
                  else if (exchange.request().target == "/widgets")
                      exchange.respond(200, "text/html; charset=utf-8", kWidgetArticle);
                  else if (exchange.request().target == "/empty")
                      exchange.respond(200, "text/html; charset=utf-8", kNoArticle);
                  else
                      exchange.respond(404, "text/plain", "no");
              },
              TestHttpServer::Serving::Concurrently),
          m_onTheWeb(m_server.port()), m_fetcher(m_client),
          m_stallingFetcher(m_client, addresspagetest::stallLimits())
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

    // The failure message on the session of the placeholder `url` left ("" when there is none, or
    // when the placeholder is not one).
    QString failureMessageOf(const QString &url)
    {
        const TWClip::Ptr placeholder = m_layer->clipWithDigest(MD5HexDigest(url));
        if (!placeholder || placeholder->kind() != TWClipKindURL)
            return {};
        const TWClipSession::Ptr session = TWClipSession::find(placeholder->sessionId());
        if (!session || session->errorTitle() != QLatin1String("Cannot extract page"))
            return {};
        return session->errorMessage();
    }

    // Copies `url` while the disk refuses every write from the page's answer on (the page and the
    // failure texts): the placeholder it leaves, waiting for its page, with the disk's room back.
    TWClip::Ptr placeholderTheFullDiskLeft(const QString &url)
    {
        m_beforeAnswer = [] { vesk::setWritesFailForTesting(true); };
        copyAddress(url);
        m_beforeAnswer = nullptr;
        vesk::setWritesFailForTesting(false);
        const TWClip::Ptr placeholder = m_layer->clipWithDigest(MD5HexDigest(url));
        EXPECT_TRUE(placeholder && placeholder->kind() == TWClipKindURL);
        return placeholder && placeholder->kind() == TWClipKindURL ? placeholder : nullptr;
    }

    // Runs on the server's thread before each answer (set before the first request).
    std::function<void()> m_beforeAnswer;
    testsupport::Gate m_release;
    TestHttpServer m_server;
    const testsupport::PublicPeerForTesting m_onTheWeb;
    // The server's name, which no proxy of the test's environment is asked for.
    const testsupport::NoProxies m_direct;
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

TEST_F(AddressClipTest, CopiedAddressTextInAnyCaseWithAPortIsAnAddressClip)
{
    // Each text is one line naming the test's server, by a name, with its port; the answers are the
    // same article.
    const QString story =
        QStringLiteral("http://%1:%2/story")
            .arg(QLatin1String(testsupport::kPublicStandInName), QString::number(m_server.port()));
    const QStringList texts = {
        story,
        QString(story).replace(QStringLiteral("http://"), QStringLiteral("HTTP://")),
        QString(story).replace(QStringLiteral("public-web"), QStringLiteral("Public-Web")),
    };
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toStdString());
        clip(TWPasteboardSnapshot::withData({{QStringLiteral("text/plain;charset=utf-8"), text.toUtf8()}},
                                            ++m_changeCount));
        const TWClip::Ptr stored = m_layer->clipWithDigest(MD5HexDigest(text));
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->kind(), TWClipKindWeb);
        EXPECT_TRUE(stored->html().contains(QStringLiteral("the old lighthouses still stand")));
        // Copied again: already stored, nothing happens.
        const qsizetype count = clips().size();
        clip(TWPasteboardSnapshot::withData({{QStringLiteral("text/plain;charset=utf-8"), text.toUtf8()}},
                                            ++m_changeCount));
        EXPECT_EQ(clips().size(), count);
    }
    for (const TWClip::Ptr &stored : clips())
        EXPECT_EQ(stored->kind(), TWClipKindWeb) << "no placeholder or text clip is left";
}

// A page whose article sits in a container with a furniture-like class keeps its article; a page
// with no article leaves the placeholder with the failure texts instead of an empty clip.
TEST_F(AddressClipTest, APageGivesItsArticleOrFailsWithoutStoringAnEmptyClip)
{
    const QString widgets = address("/widgets");
    copyAddress(widgets);
    const TWClip::Ptr clip = m_layer->clipWithDigest(MD5HexDigest(widgets));
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->kind(), TWClipKindWeb);
    EXPECT_TRUE(clip->text().contains(QStringLiteral("The tide tables for the coming month are out")))
        << clip->html().toStdString();
    EXPECT_TRUE(clip->text().contains(QStringLiteral("where the new tide boards are posted")));

    const QString empty = address("/empty");
    copyAddress(empty);
    EXPECT_EQ(failureMessageOf(empty),
              QStringLiteral("An error occurred while extracting the page: The page gives no article."));
    for (const TWClip::Ptr &stored : clips())
        EXPECT_FALSE(stored->kind() == TWClipKindWeb && stored->url() == empty) << "no empty web clip";
}

// The rule belongs to every address, not to the way it came: a copy of an address another program
// once asked for, offered again by another clipboard owner (a clipboard manager after the program
// quit) or copied by the user, is fetched from public servers only. Its name resolves to a local
// network address here (a multicast one, which the system refuses to connect to before anything
// leaves), and the fetch refuses it before any connection.
TEST_F(AddressClipTest, EveryCopyOfAnAddressIsFetchedFromPublicServersOnly)
{
    const QString address = QStringLiteral("http://%1/story").arg(QLatin1String(testsupport::kMulticastName));
    const QString leadsHere =
        QStringLiteral("An error occurred while extracting the page: The address leads to "
                       "this computer or its local network.");
    copyAddress(address);
    EXPECT_EQ(failureMessageOf(address), leadsHere);
    const QString asLink = address + QStringLiteral("?offered=again");
    m_queue->addOperation(std::make_shared<CreateURLClipOperation>(
        TWPasteboardSnapshot::withData({{QStringLiteral("text/uri-list"), asLink.toUtf8() + "\r\n"}},
                                       ++m_changeCount),
        m_layer, nullptr, &m_fetcher));
    ASSERT_TRUE(waitForClips());
    EXPECT_EQ(failureMessageOf(asLink), leadsHere);
}

// The store refuses the placeholder's removal (a full disk met by the second write): the page is not
// stored beside it either, so the address never keeps a bare-address session next to its web clip.
TEST_F(AddressClipTest, APageIsStoredOnlyTogetherWithThePlaceholdersRemoval)
{
    const QString story = address("/story");
    failCommitsRemovingFrom(TWClip::staticCollectionName());
    copyAddress(story);
    letCommitsThrough();
    const TWClip::List stored = clips();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first()->kind(), TWClipKindURL) << "the placeholder stays, alone";
    EXPECT_EQ(sessions().size(), 1);
    EXPECT_FALSE(failureMessageOf(story).isEmpty()) << "its session says the page was not stored";
}

// The disk fills between the placeholder and its page: neither the page nor the failure texts can be
// stored, so the session would show a bare address and nothing else. The operation reports the clip
// as not stored, which tells the user that clips cannot be stored.
TEST_F(AddressClipTest, APageTheDiskRefusesAfterItsPlaceholderIsReportedAsNotStored)
{
    struct DiskFillsAtTheAnswer
    {
        ~DiskFillsAtTheAnswer() { vesk::setWritesFailForTesting(false); }
    } room;
    const QString story = address("/story");
    m_beforeAnswer = [] { vesk::setWritesFailForTesting(true); };
    const std::shared_ptr<CreateURLClipOperation> operation = copyAddress(story);
    vesk::setWritesFailForTesting(false);
    EXPECT_TRUE(operation->clipNotStored());
    const TWClip::List stored = clips();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first()->kind(), TWClipKindURL) << "the placeholder stays";
}
// The disk fills while the page of a copied address is fetched: the bare-address placeholder stays.
// Taken again once there is room (the kept copy, or the address copied again), the page is fetched
// and replaces the placeholder, whether the full disk refused the failure texts too or let them be
// stored. A page that failed on its own keeps its placeholder: copied again, nothing happens.
TEST_F(AddressClipTest, APageTheDiskRefusedIsFetchedWhenTheAddressIsTakenAgain)
{
    struct Room
    {
        ~Room() { vesk::setWritesFailForTesting(false); }
    } room;
    struct Case
    {
        const char *name;
        const char *path;
        std::function<void()> fillTheDisk;
        bool pageAtTheRetry;
    };
    const Case cases[] = {
        {"the disk refuses every write", "/story",
         [this] { m_beforeAnswer = [] { vesk::setWritesFailForTesting(true); }; }, true},
        {"the disk refuses the page only", "/widgets",
         [this] { failCommitsRemovingFrom(TWClip::staticCollectionName()); }, true},
        {"the page failed, the disk has room", "/missing", [] {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString url = address(c.path);
        c.fillTheDisk();
        copyAddress(url);
        m_beforeAnswer = nullptr;
        vesk::setWritesFailForTesting(false);
        letCommitsThrough();
        const TWClip::Ptr placeholder = m_layer->clipWithDigest(MD5HexDigest(url));
        ASSERT_TRUE(placeholder);
        ASSERT_EQ(placeholder->kind(), TWClipKindURL) << "the bare address stays";

        const std::shared_ptr<CreateURLClipOperation> retry = copyAddress(url);
        EXPECT_FALSE(retry->clipNotStored());
        const TWClip::Ptr stored = m_layer->clipWithDigest(MD5HexDigest(url));
        ASSERT_TRUE(stored);
        if (c.pageAtTheRetry) {
            EXPECT_EQ(stored->kind(), TWClipKindWeb) << "the page replaced the placeholder";
            EXPECT_FALSE(TWClip::find(placeholder->key())) << "the placeholder is gone";
            EXPECT_FALSE(TWClipSession::find(placeholder->sessionId())) << "with its session";
        } else {
            EXPECT_EQ(stored->key(), placeholder->key()) << "nothing happens";
        }
    }
    EXPECT_EQ(sessions().size(), 3);
}

// A placeholder whose session is being sent, or whose send ended without an answer, is that send's:
// the address copied again leaves it as it is (fetching the page into it would drop the session and
// begin another that could be sent a second time).
TEST_F(AddressClipTest, APlaceholderWhoseSessionIsSentOrFailedIsNotFetchedAgain)
{
    struct Room
    {
        ~Room() { vesk::setWritesFailForTesting(false); }
    } room;
    for (const QString &state : {TWClipSessionStateSending, TWClipSessionStateFailed}) {
        SCOPED_TRACE(state.toStdString());
        const QString url = address(state == TWClipSessionStateSending ? "/story" : "/widgets");
        const TWClip::Ptr placeholder = placeholderTheFullDiskLeft(url);
        ASSERT_TRUE(placeholder);
        const TWClipSession::Ptr session = TWClipSession::find(placeholder->sessionId());
        ASSERT_TRUE(session);
        session->setState(state);
        ASSERT_TRUE(session->save());

        copyAddress(url);
        const TWClip::Ptr stored = m_layer->clipWithDigest(MD5HexDigest(url));
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->key(), placeholder->key()) << "the placeholder stays";
        const TWClipSession::Ptr after = TWClipSession::find(placeholder->sessionId());
        ASSERT_TRUE(after) << "with its session";
        EXPECT_EQ(after->state(), state);
    }
    EXPECT_EQ(sessions().size(), 2);
}

// The address copied again while the page of its waiting placeholder is being fetched: that fetch
// has it, the later copy neither fetches it a second time nor waits; one page replaces the placeholder.
TEST_F(AddressClipTest, AnAddressTakenAgainWhileItsPageIsFetchedLeavesItToThatFetch)
{
    struct Room
    {
        ~Room() { vesk::setWritesFailForTesting(false); }
    } room;
    const QString url = address("/story");
    ASSERT_TRUE(placeholderTheFullDiskLeft(url));

    std::atomic<int> asked = 0;
    testsupport::Gate answer;
    m_beforeAnswer = [&] {
        ++asked;
        answer.wait(std::chrono::seconds(30));
    };
    const auto queueCopy = [&] {
        const TWPasteboardSnapshot snapshot = TWPasteboardSnapshot::withData(
            {{QStringLiteral("text/uri-list"), url.toUtf8() + "\r\n"}}, ++m_changeCount);
        auto operation = std::make_shared<CreateURLClipOperation>(snapshot, m_layer, nullptr, &m_fetcher);
        m_queue->addOperation(operation);
        return operation;
    };
    const auto fetching = queueCopy();
    ASSERT_TRUE(testsupport::waitFor([&] { return asked.load() == 1; }));
    const auto again = queueCopy();
    EXPECT_TRUE(testsupport::waitFor([&] { return again->isFinished(); }, std::chrono::seconds(10)))
        << "the later copy waits for a page of its own";
    EXPECT_EQ(asked.load(), 1) << "the page is asked for once";
    answer.open(2);
    ASSERT_TRUE(waitForClips());
    m_beforeAnswer = nullptr;
    EXPECT_FALSE(again->clipNotStored());
    const TWClip::List stored = clips();
    ASSERT_EQ(stored.size(), 1) << "one page, in place of the placeholder";
    EXPECT_EQ(stored.first()->kind(), TWClipKindWeb);
    EXPECT_EQ(sessions().size(), 1);
}
