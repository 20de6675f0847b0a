/*
 * Tests how the clip creator picks an operation kind for a clipboard snapshot and how the chosen
 * operation runs on the queue. A table test feeds snapshots to
 * ClipCreator::clipCreationClassForPasteboard and checks the class name it answers. The pipeline
 * tests push snapshots through the PipelineTest fixture's creator and check stored clips,
 * sessions, log lines and the will-create and did-create notifications. A gated operation holds
 * its work open so the finished and executing flags can be read mid-run. The log checks confirm
 * that kinds and sizes are logged but not the copied content.
 */
#include "ClipboardTestSupport.h"

#include "Helpers/TWAnalytics.h"
#include "Models/CreateImageClipOperation.h"
#include "Models/CreateTextClipOperation.h"
#include "Models/CreateURLClipOperation.h"
#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>

using cliptest::PipelineTest;

namespace {

// The MIME type most cases give their text under; the "plain text" case uses text/plain without a
// charset.
const QString kUtf8Text = QStringLiteral("text/plain;charset=utf-8");
const QString kPng = QStringLiteral("image/png");

QString kindFor(const TWPasteboardSnapshot &snapshot)
{
    // A null class means no operation at all, which the table writes as "none".
    const ClipCreationClass *kind = ClipCreator::clipCreationClassForPasteboard(snapshot);
    return kind ? kind->className : QStringLiteral("none");
}

} // namespace

TEST(ClipCreatorTableTest, TheFirstKindInOrderThatTakesTheClipboardGetsIt)
{
    const QByteArray image = cliptest::png(QSize(40, 40));
    // Each row names the snapshot, the flavours it holds and the class expected to take it; rows
    // with several flavours show which kind wins when more than one could take the snapshot.
    const struct
    {
        const char *what;
        TWPasteboardSnapshot snapshot;
        QString kind;
    } cases[] = {
        {"image and text", TWPasteboardSnapshot::withData({{kUtf8Text, "a caption"}, {kPng, image}}),
         QStringLiteral("CreateImageClipOperation")},
        {"address text", TWPasteboardSnapshot::withData({{kUtf8Text, "http://example.com/a/page"}}),
         QStringLiteral("CreateURLClipOperation")},
        {"address list",
         TWPasteboardSnapshot::withData({{QStringLiteral("text/uri-list"), "https://Example.COM/x\r\n"}}),
         QStringLiteral("CreateURLClipOperation")},
        {"copied file",
         TWPasteboardSnapshot::withData({{QStringLiteral("text/uri-list"), "file:///tmp/a.txt\r\n"}}),
         QStringLiteral("FoundUnsupportedClipOperation")},
        {"address in capitals", TWPasteboardSnapshot::withData({{kUtf8Text, "HTTP://EXAMPLE.COM/"}}),
         QStringLiteral("CreateURLClipOperation")},
        {"address inside text", TWPasteboardSnapshot::withData({{kUtf8Text, "see http://example.com/"}}),
         QStringLiteral("CreateTextClipOperation")},
        {"plain text", TWPasteboardSnapshot::withData({{QStringLiteral("text/plain"), "hello"}}),
         QStringLiteral("CreateTextClipOperation")},
        {"page with its text",
         TWPasteboardSnapshot::withData({{QStringLiteral("text/html"), "<p>hi</p>"}, {kUtf8Text, "hi"}}),
         QStringLiteral("CreateWebClipOperation")},
        {"empty page with its text",
         TWPasteboardSnapshot::withData({{QStringLiteral("text/html"), ""}, {kUtf8Text, "hi"}}),
         QStringLiteral("CreateTextClipOperation")},
        {"blank text", TWPasteboardSnapshot::withData({{kUtf8Text, " \n\t "}}),
         QStringLiteral("FoundUnsupportedClipOperation")},
        // Long texts are judged by their start where the start decides, by the whole text otherwise.
        {"long blank text", TWPasteboardSnapshot::withData({{kUtf8Text, QByteArray(100000, ' ')}}),
         QStringLiteral("FoundUnsupportedClipOperation")},
        {"long blank text, then a word",
         TWPasteboardSnapshot::withData({{kUtf8Text, QByteArray(100000, ' ') + "word"}}),
         QStringLiteral("CreateTextClipOperation")},
        {"blanks cut inside a wide blank, then a word",
         TWPasteboardSnapshot::withData({{kUtf8Text, QByteArray(4095, ' ') + "\u3000" + "word"}}),
         QStringLiteral("CreateTextClipOperation")},
        {"blanks and a wide blank across the cut",
         TWPasteboardSnapshot::withData({{kUtf8Text, QByteArray(4095, ' ') + "\u3000"}}),
         QStringLiteral("FoundUnsupportedClipOperation")},
        {"byte order mark, then blanks",
         TWPasteboardSnapshot::withData({{kUtf8Text, "\xef\xbb\xbf" + QByteArray(10, ' ')}}),
         QStringLiteral("FoundUnsupportedClipOperation")},
        {"long address text",
         TWPasteboardSnapshot::withData({{kUtf8Text, "https://example.com/" + QByteArray(100000, 'a')}}),
         QStringLiteral("CreateURLClipOperation")},
        {"byte order mark, then an address",
         TWPasteboardSnapshot::withData({{kUtf8Text, "\xef\xbb\xbfhttps://example.com/"}}),
         QStringLiteral("CreateURLClipOperation")},
        {"long text", TWPasteboardSnapshot::withData({{kUtf8Text, QByteArray(100000, 'a')}}),
         QStringLiteral("CreateTextClipOperation")},
        {"nothing", TWPasteboardSnapshot(), QStringLiteral("FoundUnsupportedClipOperation")},
        {"secret", TWPasteboardSnapshot({}, 7, true), QStringLiteral("none")},
    };
    // The row's label goes into the failure message, since the loop makes all rows share one line.
    for (const auto &c : cases)
        EXPECT_EQ(kindFor(c.snapshot), c.kind) << c.what;
}

TEST_F(PipelineTest, BlankTextStoresNothingAndLogsTheCatchAllLineWithoutTheContent)
{
    // The 6 B in the log below is the byte size of these three spaces, newline and two spaces.
    auto operation = clip(TWPasteboardSnapshot::withData({{kUtf8Text, "   \n  "}}));
    ASSERT_TRUE(operation);
    // The operation counts as finished although it stored nothing.
    EXPECT_TRUE(operation->isFinished());
    EXPECT_TRUE(clips().isEmpty());
    EXPECT_EQ(logged(QStringLiteral("unsupported clip: strings=[6 B], images=[]")), 1);
}

TEST_F(PipelineTest, SecretContentQueuesNothing)
{
    // A snapshot flagged secret makes createWithPasteboard answer false and add nothing to the
    // queue, only the log line.
    EXPECT_FALSE(m_creator->createWithPasteboard(TWPasteboardSnapshot({}, 3, true)));
    EXPECT_EQ(m_queue->operationCount(), 0);
    EXPECT_EQ(logged(QStringLiteral("marked secret: not clipped")), 1);
}

namespace {

// A kind whose work waits until the test lets it go.
class GatedOperation : public CreateClipOperation
{
public:
    using CreateClipOperation::CreateClipOperation;
    QString kindName() const override { return QStringLiteral("gated"); }
    // Set once the overridden work has begun, so the test knows the operation is mid-run.
    std::atomic<bool> working{false};
    // Set by the test to let the work return.
    std::atomic<bool> release{false};

protected:
    void createClipWithPasteboard(const TWPasteboardSnapshot &, TWDatabaseManager &,
                                  TWLocationManager *) override
    {
        working = true;
        // Polls every millisecond; the work, and so the operation, stays open until release is
        // set.
        while (!release)
            QThread::msleep(1);
    }
};

} // namespace

TEST_F(PipelineTest, AnOperationIsFinishedOnlyWhenItsWorkHasReturned)
{
    apptest::NotificationRecorder recorder(ClipCreatorWillCreateClipNotification);
    // An empty snapshot and no location manager: the gated work ignores both.
    auto operation = std::make_shared<GatedOperation>(TWPasteboardSnapshot(), m_layer, nullptr);
    m_queue->addOperation(operation);
    // Waits until the work has started before checking the flags, so they are read while it runs.
    ASSERT_TRUE(testsupport::waitFor([&] { return operation->working.load(); }));
    EXPECT_TRUE(operation->isExecuting());
    EXPECT_FALSE(operation->isFinished());
    // The will-create notice is already out before the work returns; the recorder follows only
    // that one name.
    EXPECT_EQ(recorder.names(), QStringList{ClipCreatorWillCreateClipNotification});
    operation->release = true;
    // Only after release does the queue drain and the operation report finished.
    ASSERT_TRUE(waitForClips());
    EXPECT_TRUE(operation->isFinished());
    EXPECT_FALSE(operation->isExecuting());
}

TEST_F(PipelineTest, WillCreateThenDidCreateArePostedOnTheOperationsThread)
{
    std::mutex mutex;
    QList<QPair<QString, QThread *>> posted;
    platform::NotificationCenter &center = platform::NotificationCenter::defaultCenter();
    std::vector<platform::ObserverToken> tokens;
    for (const QString &name :
         {ClipCreatorWillCreateClipNotification, ClipCreatorDidCreateClipNotification}) {
        // The observer runs on the posting thread, so appends are taken under the mutex.
        tokens.push_back(center.addObserver(name, nullptr, [&](const platform::Notification &note) {
            std::lock_guard lock(mutex);
            posted.append({note.name(), QThread::currentThread()});
        }));
    }
    clip(TWPasteboardSnapshot::withData({{kUtf8Text, "announced"}}));
    // Observers are removed before the checks so no later post changes the list.
    for (const platform::ObserverToken token : tokens)
        center.removeObserver(token);
    std::lock_guard lock(mutex);
    ASSERT_EQ(posted.size(), 2);
    EXPECT_EQ(posted[0].first, ClipCreatorWillCreateClipNotification);
    EXPECT_EQ(posted[1].first, ClipCreatorDidCreateClipNotification);
    // Both notices come from one thread that is not the test's.
    EXPECT_NE(posted[0].second, QThread::currentThread());
    EXPECT_EQ(posted[1].second, posted[0].second);
}

TEST_F(PipelineTest, TextBecomesOneClipInASessionOfItsOwnOnce)
{
    apptest::NotificationRecorder recorder(ClipCreatorDidCreateClipNotification);
    // 12 bytes: two spaces, two words with a space between, and a newline, as the size line below
    // counts them.
    const QByteArray text = "  two words\n";
    clip(TWPasteboardSnapshot::withData({{kUtf8Text, text}}));
    // The same text under text/plain adds no clip: only two are stored from three copies.
    clip(TWPasteboardSnapshot::withData({{QStringLiteral("text/plain"), text}}));
    clip(TWPasteboardSnapshot::withData({{kUtf8Text, "other words"}}));

    const TWClip::List stored = clips();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(sessions().size(), 2);
    // The digest is over the text as copied, with its leading spaces and newline, and finds the
    // first clip.
    const TWClip::Ptr first = m_layer->clipWithDigest(MD5HexDigest(QString::fromUtf8(text)));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind(), TWClipKindText);
    EXPECT_EQ(first->text(), QString::fromUtf8(text)); // kept as copied
    // One did-create notice per stored clip, none for the repeat.
    EXPECT_EQ(recorder.names().size(), 2);
    EXPECT_EQ(logged(QStringLiteral("clip stored: kind=text size=12 B")), 1);
    // The log holds sizes, never what was copied.
    EXPECT_EQ(logged(QStringLiteral("two words")), 0);
}

TEST_F(PipelineTest, ACopiedAddressBecomesAPlaceholderOfTheAddressKindOnce)
{
    apptest::NotificationRecorder recorder(ClipCreatorDidCreateClipNotification);
    // The same uri-list twice stores one clip.
    for (int i = 0; i < 2; ++i)
        clip(TWPasteboardSnapshot::withData(
            {{QStringLiteral("text/uri-list"), "https://example.com/a%20b\r\n"}}));
    clip(TWPasteboardSnapshot::withData({{kUtf8Text, "http://example.org/page"}}));

    const TWClip::List stored = clips();
    ASSERT_EQ(stored.size(), 2);
    for (const TWClip::Ptr &clip : stored) {
        EXPECT_EQ(clip->kind(), TWClipKindURL);
        EXPECT_EQ(clip->text(), clip->url());
        // Text, address and digest all come from the address itself.
        EXPECT_EQ(clip->digest(), MD5HexDigest(clip->url()));
    }
    // The stored address keeps its percent-encoding and drops the list's line ending.
    EXPECT_TRUE(m_layer->clipWithDigest(MD5HexDigest(QStringLiteral("https://example.com/a%20b"))));
    EXPECT_EQ(sessions().size(), 2);
    EXPECT_EQ(recorder.names().size(), 2);
    // No log line holds any part of the copied addresses.
    EXPECT_EQ(logged(QStringLiteral("example")), 0);
}

TEST(ClipCreatorTableTest, AddressPattern)
{
    // Whether the whole text is one http or https address: any blank, line break or extra word
    // anywhere fails, and a host is required, while ports, queries, fragments, capitals, non-ASCII
    // hosts and local or private hosts pass.
    const struct
    {
        const char *text;
        bool address;
    } cases[] = {
        {"http://example.com", true},
        {"https://a-b.example.co.uk/x?y=1", true},
        {"http://example.com/", true},
        {"https://example.com:8443/page", true},
        {"https://Example.com/Page", true},
        {"HTTP://EXAMPLE.COM/", true},
        {"https://site.example.museum/x", true},
        // This computer or its network, by name or literal address: an address all the same, whose
        // page the fetch's rule refuses before opening anything (the clip then says why).
        {"http://localhost:8080/a", true},
        {"http://localhost", true},
        {"http://127.0.0.1:8080/a", true},
        {"http://[::1]:8080/a", true},
        {"http://192.168.1.1/apply.cgi?reboot=1", true},
        {"http://93.184.216.34:8080/a", true},
        {"https://b\u00fccher.example/seite", true},
        {"https://xn--bcher-kva.example/seite", true},
        {"http://example.com#top", true},
        {"http://example.com?q=1", true},
        {"ftp://example.com/", false},
        {"file:///tmp/a.html", false},
        {"http:///path", false},
        {"http://", false},
        {"http:example.com", false},
        {"//example.com/", false},
        {"example.com", false},
        {" http://example.com/", false},
        {"http://example.com/\n", false},
        {"http://example.com/\nhttp://example.org/", false},
        {"http://example.com x", false},
        {"http://example.com/a b", false},
        {"http://exa mple.com/", false},
        {"", false},
    };
    // Each text is decoded from UTF-8 first, so the non-ASCII host reaches isURLString as
    // characters.
    for (const auto &c : cases)
        EXPECT_EQ(CreateURLClipOperation::isURLString(QString::fromUtf8(c.text)), c.address) << c.text;
}
