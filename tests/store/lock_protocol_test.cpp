// The lock protocol between readers and the one writer: who waits for whom, and what each sees.
#include "EngineTestSupport.h"
#include "StoreTestSupport.h"

#include "platform/CaptureSink.h"
#include "platform/DispatchSemaphore.h"
#include "platform/Error.h"
#include "platform/Logging.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <sqlite3.h>

#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace storetest;

class LockProtocolTest : public storetest::EngineTest
{
protected:
    // A's read-write transaction writes "new" and holds in its block until `release`; `committed` is
    // signalled once it has committed. Returns when A is inside its block.
    void holdWriterInItsBlock(DispatchSemaphore &release, DispatchSemaphore &committed)
    {
        DispatchSemaphore inBlock;
        m_a->asyncReadWriteWithBlock(
            [&](Write &t) {
                t.setObject(text("new"), kK, kC);
                inBlock.signal();
                release.wait();
            },
            [&] { committed.signal(); }, platform::DispatchQueue::global());
        ASSERT_TRUE(arrives(inBlock));
    }

    // A checkpoint that copies the whole log ends the SQLite read B keeps between its reads, so
    // B's next read starts a SQLite read of its own again.
    void endBsKeptReadByACheckpoint()
    {
        ASSERT_TRUE(m_b->keepsSqliteReadForTesting());
        m_store.database->checkpointForTesting();
        ASSERT_TRUE(testsupport::waitFor([&] { return !m_b->keepsSqliteReadForTesting(); }));
    }
};

// An ordinary read whose SQLite snapshot is the newest leaves that SQLite read open, and the next
// reads at the same snapshot read in it (no SQLite read ends in between). Another connection's
// commit ends it, by its delivery or, when the delivery has not run yet, by the next start, and
// that start sees the commit: from the file without caches, from the change set with them.
TEST_F(LockProtocolTest, KeptSqliteReadServesOnlyReadsAtItsSnapshot)
{
    open();
    const auto writeAll = [&](const QString &value, int rows) {
        m_a->readWriteWithBlock([&](Write &t) {
            for (int i = 0; i < rows; ++i)
                t.setObject(text(value), QStringLiteral("r%1").arg(i), kC);
        });
    };
    int round = 0;
    for (const bool cached : {true, false}) {
        for (const bool delivered : {true, false}) {
            SCOPED_TRACE(testing::Message() << "cached " << cached << ", delivered " << delivered);
            const QString before = QStringLiteral("v%1").arg(round++);
            const QString after = before + QStringLiteral("+");
            auto reader = m_store.database->newConnection();
            reader->setObjectCacheEnabled(cached);
            writeAll(before, 3);
            EXPECT_EQ(read(reader, QStringLiteral("r0")), before); // from the file: kept
            ASSERT_TRUE(reader->keepsSqliteReadForTesting());
            const quint64 ended = reader->sqliteReadsEndedForTesting();
            EXPECT_EQ(read(reader, QStringLiteral("r1")), before);
            EXPECT_EQ(read(reader, QStringLiteral("r0")), before);
            EXPECT_EQ(reader->sqliteReadsEndedForTesting(), ended) << "the kept read was not reused";

            if (!delivered)
                holdDeliveries(reader.get());
            writeAll(after, 2);
            if (delivered) {
                EXPECT_TRUE(testsupport::waitFor([&] { return !reader->keepsSqliteReadForTesting(); }));
            }
            EXPECT_EQ(read(reader, QStringLiteral("r0")), after);
            EXPECT_EQ(read(reader, QStringLiteral("r1")), after);
            EXPECT_EQ(read(reader, QStringLiteral("r2")), before);
            EXPECT_EQ(reader->snapshotForTesting(), m_store.database->snapshotForTesting());
            EXPECT_EQ(reader->sqliteReadsEndedForTesting(), ended + 1);
            if (!delivered) {
                EXPECT_EQ(releaseDeliveries(), 1u);
            }
            EXPECT_EQ(read(reader, QStringLiteral("r0")), after);
        }
    }
}

// A read in the kept SQLite read that a commit overtakes ends that SQLite read at its own end,
// once: the change set held for it then finds nothing left to end, and the next read starts a
// SQLite read of its own and sees the commit.
TEST_F(LockProtocolTest, ReadInTheKeptSqliteReadOvertakenByACommitEndsIt)
{
    open();
    m_b->setObjectCacheEnabled(false);
    EXPECT_EQ(read(m_b), QStringLiteral("old"));
    ASSERT_TRUE(m_b->keepsSqliteReadForTesting());
    const quint64 ended = m_b->sqliteReadsEndedForTesting();
    const auto log = platform::Logging::setUpForTesting();
    DispatchSemaphore inRead, release, done;
    QString inside;
    m_b->asyncReadWithBlock(
        [&](Read &t) {
            inside = textOf(t.objectForKey(kK, kC));
            inRead.signal();
            release.wait();
            inside += textOf(t.objectForKey(kK, kC));
        },
        [&] { done.signal(); }, platform::DispatchQueue::global());
    ASSERT_TRUE(arrives(inRead));
    m_a->readWriteWithBlock([](Write &t) { t.setObject(text("new"), kK, kC); });
    release.signal();
    ASSERT_TRUE(arrives(done));
    EXPECT_EQ(inside, QStringLiteral("oldold"));
    EXPECT_FALSE(m_b->keepsSqliteReadForTesting());
    EXPECT_EQ(m_b->sqliteReadsEndedForTesting(), ended + 1);
    EXPECT_EQ(read(m_b), QStringLiteral("new"));
    platform::Logging::flush();
    EXPECT_TRUE(log->lines().isEmpty()) << log->lines().join(QLatin1Char('\n')).toStdString();
}

// A reader of another connection runs to its end while a writer's block is held, and sees the
// state before the writer.
TEST_F(LockProtocolTest, ReaderFinishesWhileWriterIsInItsBlock)
{
    open();
    DispatchSemaphore release, committed;
    holdWriterInItsBlock(release, committed);
    EXPECT_EQ(read(m_b), QStringLiteral("old"));
    release.signal();
    ASSERT_TRUE(arrives(committed));
    EXPECT_EQ(read(m_b), QStringLiteral("new")); // its cached "old" gave way to the commit
}

// A reader that took the in-memory snapshot before the writer committed, and has not read yet,
// holds the writer before COMMIT until it reads its first row (which is the old value) or ends
// without reading.
TEST_F(LockProtocolTest, UnreadReaderHoldsTheWriterUntilItsFirstRowOrItsEnd)
{
    open();
    for (const bool reads : {true, false}) {
        SCOPED_TRACE(reads ? "reads a row" : "ends without reading");
        DispatchSemaphore readerStarted, mayGo, didRead, mayEnd, writerWaiting, committed;
        QString seen;
        m_b->asyncReadWithBlock(
            [&](Read &t) {
                readerStarted.signal();
                mayGo.wait();
                if (!reads)
                    return;
                seen = textOf(t.objectForKey(kK, kC));
                didRead.signal();
                mayEnd.wait();
            },
            {}, platform::DispatchQueue::global());
        ASSERT_TRUE(arrives(readerStarted));

        const QString before = fileValue();
        m_store.database->setWriterWaitProbeForTesting([&] { writerWaiting.signal(); });
        m_a->asyncReadWriteWithBlock([&](Write &t) { t.setObject(text(before + "+"), kK, kC); },
                                     [&] { committed.signal(); }, platform::DispatchQueue::global());
        EXPECT_TRUE(arrives(writerWaiting));
        EXPECT_EQ(fileValue(), before); // held before COMMIT

        mayGo.signal();
        if (reads) {
            EXPECT_TRUE(arrives(didRead));
            EXPECT_EQ(seen, before);
        }
        EXPECT_TRUE(arrives(committed)); // a reader that read is still inside its block
        EXPECT_EQ(fileValue(), before + "+");
        mayEnd.signal();
        m_b->readWithBlock([](Read &) {});
        m_store.database->setWriterWaitProbeForTesting({});
    }
}

// A reader that starts while a writer is in its block reads the file's snapshot at once and is
// never waited for, even if it never reads.
TEST_F(LockProtocolTest, ReaderStartingDuringTheWriterIsNeverWaitedFor)
{
    open();
    std::atomic<int> waits{0};
    m_store.database->setWriterWaitProbeForTesting([&] { ++waits; });
    DispatchSemaphore release, committed, readerStarted, mayRead, readerDone;
    holdWriterInItsBlock(release, committed);

    QString seen;
    m_b->asyncReadWithBlock(
        [&](Read &t) {
            readerStarted.signal();
            mayRead.wait();
            seen = textOf(t.objectForKey(kK, kC));
        },
        [&] { readerDone.signal(); }, platform::DispatchQueue::global());
    EXPECT_TRUE(arrives(readerStarted));
    release.signal();
    EXPECT_TRUE(arrives(committed)); // the reader has not read and is not waited for
    EXPECT_EQ(waits.load(), 0);
    mayRead.signal();
    EXPECT_TRUE(arrives(readerDone));
    EXPECT_EQ(seen, QStringLiteral("old")); // its snapshot was fixed before the commit
    m_store.database->setWriterWaitProbeForTesting({});
}

// A reader that starts while another writer is in its block takes the file's snapshot; a commit
// it has not been handed yet is in that snapshot, so it takes that commit in first and never
// answers from a cache that is older than what SQLite shows it.
TEST_F(LockProtocolTest, ReaderStartingDuringAWriterCatchesUpToTheFile)
{
    open();
    EXPECT_EQ(read(m_b), QStringLiteral("old")); // cached
    holdDeliveries(m_b.get());
    m_a->readWriteWithBlock([](Write &t) { t.setObject(text("new"), kK, kC); });

    auto c = m_store.database->newConnection();
    DispatchSemaphore inBlock, release, committed;
    c->asyncReadWriteWithBlock(
        [&](Write &t) {
            t.setObject(text("other"), QStringLiteral("other"), kC);
            inBlock.signal();
            release.wait();
        },
        [&] { committed.signal(); }, platform::DispatchQueue::global());
    ASSERT_TRUE(arrives(inBlock));
    EXPECT_EQ(read(m_b), QStringLiteral("new"));
    EXPECT_EQ(m_b->snapshot(), m_a->snapshot());
    release.signal();
    ASSERT_TRUE(arrives(committed));

    EXPECT_EQ(releaseDeliveries(), 2u); // A's commit and C's
    EXPECT_TRUE(testsupport::waitFor([&] { return m_store.database->changesetCountForTesting() == 0; }));
    EXPECT_EQ(read(m_b), QStringLiteral("new"));
    EXPECT_EQ(read(m_b, QStringLiteral("other")), QStringLiteral("other"));
}

// While a writer is at work, a reader's start takes the file's snapshot number from its last look
// as long as SQLite reports the file unchanged. A commit that is in the file but not yet published
// changes it: a reader that starts a SQLite read takes that commit in before it answers, and one
// that reads in the SQLite read it kept stays at the published snapshot.
TEST_F(LockProtocolTest, ReaderStartingDuringACommitSeesWhatTheFileHolds)
{
    open();
    EXPECT_EQ(read(m_b), QStringLiteral("old")); // cached
    const quint64 before = m_b->snapshot();
    CommitHeldInLogHook hold;
    startCommitHeldInLogHook(hold, QStringLiteral("new"));
    EXPECT_EQ(read(m_b), QStringLiteral("old")); // looks the number up
    endBsKeptReadByACheckpoint();
    EXPECT_EQ(read(m_b), QStringLiteral("old")); // the file is as it was: the number looked up
    endBsKeptReadByACheckpoint();
    hold.release.signal();
    ASSERT_TRUE(arrives(hold.inHook)); // A's COMMIT is in the file, its snapshot not published
    EXPECT_EQ(read(m_b), QStringLiteral("new"));
    EXPECT_EQ(m_b->snapshot(), before + 1);
    finishCommitHeldInLogHook(hold);
    EXPECT_EQ(read(m_b), QStringLiteral("new"));
}

// A reader that keeps its SQLite read from before a commit that is in the file and not yet
// published reads in it at the published snapshot: the state before the commit, whole.
TEST_F(LockProtocolTest, KeptSqliteReadStaysAtThePublishedSnapshotDuringACommit)
{
    open();
    m_b->setObjectCacheEnabled(false); // every value below is read from SQLite's snapshot
    const quint64 before = m_b->snapshot();
    CommitHeldInLogHook hold;
    startCommitHeldInLogHook(hold, QStringLiteral("new"));
    EXPECT_EQ(read(m_b), QStringLiteral("old"));
    ASSERT_TRUE(m_b->keepsSqliteReadForTesting());
    hold.release.signal();
    ASSERT_TRUE(arrives(hold.inHook)); // A's COMMIT is in the file, its snapshot not published
    EXPECT_EQ(read(m_b), QStringLiteral("old"));
    EXPECT_EQ(m_b->snapshot(), before);
    finishCommitHeldInLogHook(hold);
    EXPECT_EQ(read(m_b), QStringLiteral("new"));
    EXPECT_EQ(m_b->snapshot(), before + 1);
}

// The number looked up is one handle's: another connection's handle, whose change count may stand
// where the first one's stood, looks the number up at its own first start beside the writer.
TEST_F(LockProtocolTest, ReaderOnAnotherHandleLooksTheFileNumberUpItself)
{
    open();
    m_store.database->setMaxConnectionPoolCount(0); // each connection below opens a handle of its own
    const auto first = m_store.database->newConnection();
    const auto second = m_store.database->newConnection();
    const quint64 before = m_b->snapshot();
    CommitHeldInLogHook hold;
    startCommitHeldInLogHook(hold, QStringLiteral("new"));
    EXPECT_EQ(read(first), QStringLiteral("old"));
    hold.release.signal();
    ASSERT_TRUE(arrives(hold.inHook)); // A's COMMIT is in the file, its snapshot not published
    EXPECT_EQ(read(second), QStringLiteral("new"));
    EXPECT_EQ(second->snapshot(), before + 1);
    finishCommitHeldInLogHook(hold);
}

// A commit after a checkpoint that copied the whole log writes the log from its start again, and
// may leave it as long as it was: the reader's start still finds the file changed.
TEST_F(LockProtocolTest, ReaderStartingDuringACommitThatRestartsTheLogSeesIt)
{
    open();
    EXPECT_EQ(read(m_b), QStringLiteral("old"));
    const quint64 before = m_b->snapshot();
    m_store.database->checkpointForTesting(); // A's transaction waits for it before BEGIN
    CommitHeldInLogHook hold;
    startCommitHeldInLogHook(hold, QStringLiteral("new"));
    EXPECT_EQ(read(m_b), QStringLiteral("old")); // looks the number up
    endBsKeptReadByACheckpoint();
    const QString log = m_path + QStringLiteral("-wal");
    const qint64 logBefore = QFileInfo(log).size();
    hold.release.signal();
    ASSERT_TRUE(arrives(hold.inHook));
    EXPECT_LE(QFileInfo(log).size(), logBefore); // written from the start, not appended
    EXPECT_EQ(read(m_b), QStringLiteral("new"));
    EXPECT_EQ(m_b->snapshot(), before + 1);
    finishCommitHeldInLogHook(hold);
}

} // namespace
