// Clipboard owners that lie about what they hand over, on the real X clipboard: the reader stops
// each one at its caps and the copies made after it are clipped all the same.
#include "ClipboardTestSupport.h"
#include "Helpers/TWX11ClipboardReader.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

using LyingOwner = cliptest::IncrementalTextOwner;

constexpr qint64 kLyingMiB = 1024 * 1024;

// An owner that answers its text with a transfer in pieces, then adds a byte to the reader's
// property as fast as the server takes it, each addition an event the reader hears and answers
// with a request of its own: a stream without a pause, until the reader's window is gone.
class FloodingOwner
{
    static constexpr int kFlooders = 3;

public:
    FloodingOwner()
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        m_clipboard = cliptest::internAtom(m_connection, "CLIPBOARD");
        m_targets = cliptest::internAtom(m_connection, "TARGETS");
        m_utf8String = cliptest::internAtom(m_connection, "UTF8_STRING");
        m_incr = cliptest::internAtom(m_connection, "INCR");
        m_owns = cliptest::takeClipboard(m_connection, m_clipboard, m_window);
        m_threads.emplace_back([this] { serve(); });
        for (int i = 0; i < kFlooders; ++i)
            m_threads.emplace_back([this] { flood(); });
    }
    ~FloodingOwner()
    {
        m_stopping = true;
        for (std::thread &thread : m_threads)
            thread.join();
        xcb_disconnect(m_connection);
    }
    FloodingOwner(const FloodingOwner &) = delete;
    FloodingOwner &operator=(const FloodingOwner &) = delete;

    bool owns() const { return m_owns; }
    // Bytes added so far, and whether the reader's window went away while they were being added.
    qint64 added() const { return m_added; }
    bool readerGone() const { return m_readerGone; }

private:
    void answer(const xcb_selection_request_event_t &request, xcb_atom_t type, quint8 format,
                const std::vector<quint32> &values)
    {
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, request.requestor, request.property, type,
                            format, quint32(values.size()), values.data());
        cliptest::notifyRequestor(m_connection, request, request.property);
        xcb_flush(m_connection);
    }

    // Answers the reader, and hears no more once it has the transfer's start.
    void serve()
    {
        while (!m_stopping && m_requestor == XCB_NONE && !xcb_connection_has_error(m_connection)) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
                if ((event->response_type & 0x7f) == XCB_SELECTION_REQUEST) {
                    const auto &request = *reinterpret_cast<xcb_selection_request_event_t *>(event);
                    if (request.target == m_targets) {
                        answer(request, XCB_ATOM_ATOM, 32, {m_targets, m_utf8String});
                    } else {
                        answer(request, m_incr, 32, {16});
                        m_property = request.property;
                        m_requestor = request.requestor;
                    }
                }
                std::free(event);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Several programs add to the property, so that one held back by a busy machine leaves no pause
    // in which the reader finds the property gone (which would end the transfer as complete).
    void flood()
    {
        xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
        const char byte = 'x';
        while (!m_stopping && !m_readerGone && !xcb_connection_has_error(connection)) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(connection)) {
                // The reader's window went away (an addition made before the reader took the
                // transfer's start fails as a mismatch, and is dropped).
                if ((event->response_type & 0x7f) == 0 &&
                    reinterpret_cast<xcb_generic_error_t *>(event)->error_code == XCB_WINDOW)
                    m_readerGone = true;
                std::free(event);
            }
            const xcb_window_t requestor = m_requestor;
            if (requestor == XCB_NONE) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            // No round trip: the server always has more of them to take.
            for (int i = 0; i < 256; ++i)
                xcb_change_property(connection, XCB_PROP_MODE_APPEND, requestor, m_property, m_utf8String, 8,
                                    1, &byte);
            xcb_flush(connection);
            m_added += 256;
        }
        xcb_disconnect(connection);
    }

    xcb_connection_t *m_connection = nullptr;
    xcb_atom_t m_clipboard = XCB_NONE;
    xcb_atom_t m_targets = XCB_NONE;
    xcb_atom_t m_utf8String = XCB_NONE;
    xcb_atom_t m_incr = XCB_NONE;
    xcb_window_t m_window = XCB_NONE;
    bool m_owns = false;
    std::atomic<bool> m_stopping{false};
    std::atomic<xcb_window_t> m_requestor{XCB_NONE};
    std::atomic<xcb_atom_t> m_property{XCB_NONE};
    std::atomic<bool> m_readerGone{false};
    std::atomic<qint64> m_added{0};
    std::vector<std::thread> m_threads;
};

// The watcher clips each reported change (the timer too slow to matter), with caps small enough for
// a test: 8 MB and 3 s.
class LyingOwnerTest : public cliptest::WatcherTest
{
public:
    static constexpr qint64 kCapBytes = 8 * kLyingMiB;
    static constexpr std::chrono::milliseconds kCapTime{3000};

    void SetUp() override
    {
        TWX11ClipboardReader::setTransferCapsForTesting(kCapBytes, kCapTime);
        WatcherTest::SetUp();
        if (!m_gripnel)
            return;
        m_gripnel->setCheckIntervalForTesting(std::chrono::hours(1));
        m_gripnel->start();
    }
    void TearDown() override
    {
        WatcherTest::TearDown();
        TWX11ClipboardReader::setTransferCapsForTesting(0, std::chrono::milliseconds(0));
    }

    QStringList clippedTexts()
    {
        QStringList texts;
        for (const TWClip::Ptr &clip : clips())
            texts.append(clip->text().left(40));
        texts.sort();
        return texts;
    }
    bool clipped(const QString &text)
    {
        const TWClip::List all = clips();
        return std::any_of(all.cbegin(), all.cend(),
                           [&](const TWClip::Ptr &clip) { return clip->text() == text; });
    }
};

// An owner sends without end, or a byte at a time too seldom to end but often enough not to count as silent;
// another program copies meanwhile. The lying transfer ends at its cap, the log says why, memory stays
// bounded, and the later copy is clipped right after.
TEST_F(LyingOwnerTest, AnOwnerThatNeverFinishesIsStoppedAtItsCapAndLaterCopiesAreClipped)
{
    const struct
    {
        const char *what;
        LyingOwner::Handing handing;
        LyingOwner::Lies lies;
        QString why;
    } cases[] = {
        {"announces 16 bytes, then sends 256 KiB pieces for ever",
         LyingOwner::Handing::Slowly,
         {16, true},
         // On its own, or together with the copy made meanwhile.
         QStringLiteral("sent more than")},
        {"sends a byte every tenth of a second",
         LyingOwner::Handing::Trickling,
         {},
         QStringLiteral("took more than 3 s for text/plain")},
    };
    QStringList expected;
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        m_log->clear();
        const cliptest::HeapGrowth heap;
        LyingOwner lying(cliptest::largeText(kLyingMiB), c.handing, c.lies);
        ASSERT_TRUE(lying.owns());
        ASSERT_TRUE(testsupport::waitFor([&] { return lying.handingOver(); }));
        // Copied while the lying owner is read: handed over only after it.
        const QString next = QStringLiteral("the copy after a lying owner %1").arg(n++);
        ASSERT_TRUE(cliptest::xclipTakesOverFrom(next.toUtf8()));
        expected.append(next.left(40));
        lying.release();

        ASSERT_TRUE(testsupport::waitFor([&] { return logged(c.why) > 0; }, std::chrono::seconds(20)))
            << "sent " << lying.sentInPieces() << " bytes";
        QElapsedTimer sinceCap;
        sinceCap.start();
        // Within a second of the cap on an idle machine; the bound here leaves room for a loaded one.
        EXPECT_TRUE(testsupport::waitFor([&] { return clipped(next); }, std::chrono::seconds(5)))
            << "the later copy was not clipped";
        RecordProperty(QStringLiteral("ms from the cap to the clip, case %1").arg(n).toStdString(),
                       int(sinceCap.elapsed()));
        EXPECT_LT(heap.most(), 96 * kLyingMiB);
    }
    waitForClips();
    // What the lying owners sent is no clip: their read ended refused, after another owner came.
    EXPECT_EQ(clippedTexts(), expected);
}

// Owners whose announced size is wrong but which do finish: the text arrives whole, and an announced
// 4 GiB is not taken at its word (memory stays bounded while the transfer goes on).
TEST_F(LyingOwnerTest, AnnouncedSizesAreOnlyHints)
{
    const struct
    {
        const char *what;
        qsizetype size;
        quint32 announced;
    } cases[] = {
        {"announces less than it sends", 2 * kLyingMiB, 16},
        {"announces 4 GiB and sends little", 64 * 1024, 0xffffffffu},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const cliptest::HeapGrowth heap;
        const QByteArray text = cliptest::largeText(c.size);
        LyingOwner owner(text, LyingOwner::Handing::Slowly, {c.announced, false});
        ASSERT_TRUE(owner.owns());
        // Some pieces go slowly, with whatever room was made for them held meanwhile.
        ASSERT_TRUE(testsupport::waitFor([&] { return owner.sentInPieces() >= 200; }));
        owner.release();
        ASSERT_TRUE(
            testsupport::waitFor([&] { return clipped(QString::fromUtf8(text)); }, std::chrono::seconds(30)));
        EXPECT_LT(heap.most(), 128 * kLyingMiB);
    }
}

// A lying owner that stays the owner: its text counts as refused, and the next copy is clipped.
TEST_F(LyingOwnerTest, AFormatPastTheCapCountsAsRefused)
{
    {
        LyingOwner lying(cliptest::largeText(kLyingMiB), LyingOwner::Handing::Slowly, {16, true});
        ASSERT_TRUE(lying.owns());
        ASSERT_TRUE(testsupport::waitFor([&] { return lying.handingOver(); }));
        lying.release();
        ASSERT_TRUE(testsupport::waitFor(
            [&] { return logged(QStringLiteral("sent more than %1 bytes").arg(kCapBytes)) > 0; },
            std::chrono::seconds(20)));
        waitForClips();
        for (const TWClip::Ptr &clip : clips())
            EXPECT_FALSE(clip->text().startsWith(QStringLiteral("line 0 of")))
                << "a refused format was clipped";
    }
    copy("copied after the lying owner");
    ASSERT_TRUE(
        testsupport::waitFor([&] { return clipped(QStringLiteral("copied after the lying owner")); }));
}

// An owner takes the clipboard again every moment and answers each read with a transfer that never
// ends, at full speed; another program copies while the last of those transfers goes on, and the
// storm goes on after it. Each taking gives up the transfer of the take before (one transfer at a
// time), the reads under way hold no more than the cap together, and the copies made in a lull and
// after the storm are clipped.
TEST_F(LyingOwnerTest, AnOwnerRetakingTheClipboardWithEndlessTransfersStaysWithinTheCaps)
{
    // Room for several transfers to stream at once between two takings.
    constexpr qint64 kStormCapBytes = 64 * kLyingMiB;
    TWX11ClipboardReader::setTransferCapsForTesting(kStormCapBytes, kCapTime);
    TWX11ClipboardReader::resetPeaksForTesting();
    const cliptest::HeapGrowth heap;
    LyingOwner storm(cliptest::largeText(kLyingMiB), LyingOwner::Handing::Slowly, {16, true},
                     std::chrono::milliseconds(50));
    ASSERT_TRUE(storm.owns());
    storm.release();
    const auto takings = [&](int more) {
        const int then = storm.retaken();
        return testsupport::waitFor([&] { return storm.retaken() >= then + more; }, std::chrono::seconds(20));
    };
    const auto copyIsClipped = [&](const QString &text) {
        return cliptest::xclipTakesOverFrom(text.toUtf8()) &&
               testsupport::waitFor([&] { return clipped(text); }, std::chrono::seconds(20));
    };
    ASSERT_TRUE(takings(20));
    // In a lull (a copy the storm replaced before it was read would be no copy to clip).
    storm.calm();
    EXPECT_TRUE(copyIsClipped(QStringLiteral("copied while the storm's transfer goes on")));
    storm.stir();
    ASSERT_TRUE(takings(20));
    storm.calm();
    QElapsedTimer sinceStorm;
    sinceStorm.start();
    EXPECT_TRUE(copyIsClipped(QStringLiteral("the copy after the storm")));
    // The figures the bench notes give (no bound here: the machine's load decides them).
    RecordProperty("ms from the storm's end to the copy's clip", int(sinceStorm.elapsed()));
    RecordProperty("MiB held by the reads at most",
                   int(TWX11ClipboardReader::peaksForTesting().bytes / kLyingMiB));
    RecordProperty("MiB of heap growth at most", int(heap.most() / kLyingMiB));

    // A taking ends the transfer of the taking before.
    EXPECT_GT(logged(QStringLiteral("the clipboard's owner took the clipboard again for text/plain")), 0);
    const TWX11ClipboardReader::Peaks peaks = TWX11ClipboardReader::peaksForTesting();
    EXPECT_LE(peaks.bytes, kStormCapBytes);
    EXPECT_EQ(peaks.incrementalTransfers, 1);
    EXPECT_GT(storm.sentInPieces(), kStormCapBytes) << "the storm sent less than the cap";
    // What the stormy owner sent is no clip.
    for (const TWClip::Ptr &clip : clips())
        EXPECT_FALSE(clip->text().startsWith(QStringLiteral("line 0 of")))
            << "a refused transfer was clipped";
}

// Three programs copy one after another, each from a window of its own, and each answers with a
// transfer that never ends; all three go on at once. Together they hold no more than the cap (an
// older one gives way to a newer one that needs the room), and the next copy is clipped.
TEST_F(LyingOwnerTest, EndlessTransfersOfSeveralOwnersShareOneCap)
{
    TWX11ClipboardReader::resetPeaksForTesting();
    std::vector<std::unique_ptr<LyingOwner>> owners;
    for (int i = 0; i < 3; ++i) {
        owners.push_back(std::make_unique<LyingOwner>(
            cliptest::largeText(kLyingMiB), LyingOwner::Handing::Slowly, LyingOwner::Lies{16, true}));
        ASSERT_TRUE(owners.back()->owns());
        ASSERT_TRUE(testsupport::waitFor([&] { return owners.back()->handingOver(); }));
    }
    for (const std::unique_ptr<LyingOwner> &owner : owners)
        owner->release();
    ASSERT_TRUE(
        testsupport::waitFor([&] { return logged(QStringLiteral("for text/plain: taken as refused")) >= 3; },
                             std::chrono::seconds(20)));
    // Each ended at the one cap: on its own or giving way to a newer one, whichever came first.
    EXPECT_EQ(logged(QStringLiteral("sent more than")) + logged(QStringLiteral("gave way to a later copy")),
              3);
    const TWX11ClipboardReader::Peaks peaks = TWX11ClipboardReader::peaksForTesting();
    EXPECT_GE(peaks.incrementalTransfers, 2);
    EXPECT_LE(peaks.bytes, kCapBytes);
    qint64 sent = 0;
    for (const std::unique_ptr<LyingOwner> &owner : owners)
        sent += owner->sentInPieces();
    EXPECT_GT(sent, kCapBytes) << "the owners sent less than the cap";

    copy("copied after the endless owners");
    ASSERT_TRUE(
        testsupport::waitFor([&] { return clipped(QStringLiteral("copied after the endless owners")); }));
    for (const TWClip::Ptr &clip : clips())
        EXPECT_FALSE(clip->text().startsWith(QStringLiteral("line 0 of")))
            << "a refused transfer was clipped";
}

// An owner's transfer streams events without a pause, each a byte more: the time cap ends it long
// before the byte cap would, and the next copy is clipped.
TEST_F(LyingOwnerTest, TheTimeCapHoldsWhileEventsStreamWithoutAPause)
{
    constexpr qint64 kFloodCapBytes = 2 * kLyingMiB;
    TWX11ClipboardReader::setTransferCapsForTesting(kFloodCapBytes, std::chrono::milliseconds(200));
    const QString timeCap = QStringLiteral("took more than 0.2 s for text/plain");
    const QString byteCap = QStringLiteral("sent more than %1 bytes for text/plain").arg(kFloodCapBytes);
    // On a busy machine every adding program may be held back at once, the reader then finds the
    // property gone and takes the transfer as complete: that try shows nothing, and another is made.
    for (int attempt = 0; attempt < 5 && logged(timeCap) + logged(byteCap) == 0; ++attempt) {
        FloodingOwner flooding;
        ASSERT_TRUE(flooding.owns());
        ASSERT_TRUE(testsupport::waitFor([&] { return flooding.readerGone(); }, std::chrono::seconds(60)))
            << flooding.added() << " bytes added";
    }
    EXPECT_EQ(logged(timeCap), 1);
    EXPECT_EQ(logged(byteCap), 0);
    copy("copied after the flooding owner");
    ASSERT_TRUE(
        testsupport::waitFor([&] { return clipped(QStringLiteral("copied after the flooding owner")); },
                             std::chrono::seconds(20)));
}

} // namespace
