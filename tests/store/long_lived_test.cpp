// Long-lived read transactions: a connection that reads one fixed snapshot across its read blocks
// and moves it forward when it is told of commits.
#include "EngineTestSupport.h"

#include "platform/CaptureSink.h"
#include "platform/DispatchSemaphore.h"
#include "platform/Error.h"
#include "platform/Logging.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <utility>

namespace {

using namespace storetest;

QList<quint64> snapshotsOf(const QList<platform::Notification> &notifications)
{
    QList<quint64> snapshots;
    for (const platform::Notification &notification : notifications)
        snapshots << notification.userInfo().value(QStringLiteral("snapshot")).toULongLong();
    return snapshots;
}

class LongLivedTest : public storetest::EngineTest
{
protected:
    void write(const QString &key, const QString &value)
    {
        m_a->readWriteWithBlock([&](Write &t) { t.setObject(text(value), key, kC); });
    }
    // A new connection in a long-lived read that has read c/k ("old"), and the snapshot it reads.
    std::pair<std::shared_ptr<VeskDatabaseConnection>, quint64> longLivedReaderOfOld()
    {
        auto l = m_store.database->newConnection();
        l->beginLongLivedReadTransaction();
        EXPECT_EQ(read(l), QStringLiteral("old"));
        return {l, l->snapshot()};
    }
};

TEST_F(LongLivedTest, BeginMovesForwardAndAnswersWhatItMovedOver)
{
    open();
    auto l = m_store.database->newConnection();
    l->setObjectPolicy(1);
    const quint64 start = m_store.database->snapshotForTesting();
    EXPECT_FALSE(l->isInLongLivedReadTransaction());
    EXPECT_EQ(l->endLongLivedReadTransaction(), std::nullopt);
    EXPECT_TRUE(l->beginLongLivedReadTransaction().isEmpty());
    EXPECT_TRUE(l->isInLongLivedReadTransaction());
    EXPECT_EQ(read(l), QStringLiteral("old")); // and cached

    // Reads inside see the snapshot the long-lived read started with, also after the commits'
    // notifications were posted.
    write(kK, QStringLiteral("one"));
    write(QStringLiteral("n"), QStringLiteral("two"));
    notificationsPosted();
    EXPECT_EQ(read(l), QStringLiteral("old"));
    EXPECT_EQ(read(l, QStringLiteral("n")), QStringLiteral("(null)"));
    l->readWithBlock([](Read &t) { EXPECT_EQ(t.numberOfKeysInCollection(kC), 1u); });

    // Moving forward answers the notifications oldest first, and the caches match the new state.
    EXPECT_EQ(snapshotsOf(l->beginLongLivedReadTransaction()), (QList<quint64>{start + 1, start + 2}));
    EXPECT_EQ(read(l), QStringLiteral("one"));
    EXPECT_EQ(read(l, QStringLiteral("n")), QStringLiteral("two"));
    EXPECT_TRUE(l->beginLongLivedReadTransaction().isEmpty());

    // The end answers the commits that waited and applies them.
    write(kK, QStringLiteral("three"));
    const auto ended = l->endLongLivedReadTransaction();
    ASSERT_TRUE(ended);
    EXPECT_EQ(snapshotsOf(*ended), QList<quint64>{start + 3});
    EXPECT_FALSE(l->isInLongLivedReadTransaction());
    EXPECT_EQ(read(l), QStringLiteral("three"));
    EXPECT_EQ(l->snapshot(), m_store.database->snapshotForTesting());
}

// A read-write transaction on a connection that holds a long-lived read transaction ends that
// read with a warning; with exceptions on it is refused before anything happens.
TEST_F(LongLivedTest, ReadWriteTransactionEndsTheLongLivedRead)
{
    open();
    auto l = m_store.database->newConnection();
    l->beginLongLivedReadTransaction();
    const auto log = platform::Logging::setUpForTesting();
    l->readWriteWithBlock([](Write &t) { t.setObject(text("by l"), kK, kC); });
    EXPECT_FALSE(l->isInLongLivedReadTransaction());
    EXPECT_EQ(fileValue(), QStringLiteral("by l"));
    platform::Logging::flush();
    EXPECT_TRUE(log->contains(QStringLiteral("VeskDatabaseConnection: Implicitly ending long-lived read "
                                             "transaction on connection <VeskDatabaseConnection: 0x")));
    EXPECT_TRUE(log->contains(QStringLiteral(", database <VeskDatabase: 0x")));

    l->beginLongLivedReadTransaction();
    l->enableExceptionsForImplicitlyEndingLongLivedReadTransaction();
    bool ran = false;
    try {
        l->readWriteWithBlock([&](Write &) { ran = true; });
        ADD_FAILURE() << "no exception";
    } catch (const platform::Exception &e) {
        EXPECT_EQ(e.name(), QStringLiteral("VeskDatabaseException"));
        EXPECT_TRUE(e.reason().startsWith(QStringLiteral("Database <VeskDatabaseConnection: 0x")));
        EXPECT_TRUE(e.reason().endsWith(QStringLiteral(
            "> had long-lived read transaction implicitly ended by executing a read-write transaction.")));
        EXPECT_TRUE(
            e.userInfo()
                .value(platform::kLocalizedRecoverySuggestionKey)
                .toString()
                .startsWith(QStringLiteral("Connections with long-lived read transactions are generally")));
    }
    EXPECT_FALSE(ran);
    EXPECT_TRUE(l->isInLongLivedReadTransaction());

    l->disableExceptionsForImplicitlyEndingLongLivedReadTransaction();
    l->readWriteWithBlock([&](Write &) { ran = true; });
    EXPECT_TRUE(ran);
}

// A connection let go while its long-lived read is open ends that read: its handle goes back to
// the pool outside any transaction and serves the next connection.
TEST_F(LongLivedTest, ConnectionLetGoEndsTheRead)
{
    open();
    auto l = m_store.database->newConnection();
    l->beginLongLivedReadTransaction();
    sqlite3 *handle = l->db();
    ASSERT_EQ(sqlite3_get_autocommit(handle), 0);
    l.reset();
    auto next = m_store.database->newConnection();
    EXPECT_EQ(next->db(), handle);
    EXPECT_NE(sqlite3_get_autocommit(handle), 0);
    write(kK, QStringLiteral("new")); // no reader holds the old snapshot
    EXPECT_EQ(read(next), QStringLiteral("new"));
}

// A checkpoint restarts an up-to-date long-lived read in place, only to let go of the log. A commit
// released between the look at the newest snapshot and the new read's start waits until that read
// has its snapshot: reads inside keep the state the owner was told of, and the owner's next begin
// answers the commit and moves to it.
TEST_F(LongLivedTest, SilentResetKeepsTheSnapshotWhenACommitArrivesMeanwhile)
{
    open();
    const auto [l, before] = longLivedReaderOfOld();
    // A's write has started (and so waits for no checkpoint) and holds in its block. Once released
    // it either waits for a reader (the probe) or, held by nothing, commits.
    DispatchSemaphore inBlock, release, committed, heldOrCommitted, resetRan;
    m_store.database->setWriterWaitProbeForTesting([&] { heldOrCommitted.signal(); });
    m_a->asyncReadWriteWithBlock(
        [&](Write &t) {
            inBlock.signal();
            release.wait();
            t.setObject(text("during the reset"), kK, kC);
        },
        [&] {
            heldOrCommitted.signal(); // first: the test may end once `committed` arrives
            committed.signal();
        },
        platform::DispatchQueue::global());
    ASSERT_TRUE(arrives(inBlock));
    m_store.database->setLongLivedResetProbeForTesting([&] {
        release.signal();
        EXPECT_TRUE(arrives(heldOrCommitted));
        resetRan.signal();
    });
    m_store.database->checkpointForTesting();
    ASSERT_TRUE(arrives(resetRan));
    ASSERT_TRUE(arrives(committed));
    m_store.database->setLongLivedResetProbeForTesting({});
    m_store.database->setWriterWaitProbeForTesting({});

    EXPECT_EQ(l->snapshot(), before);
    EXPECT_EQ(read(l), QStringLiteral("old"));
    EXPECT_EQ(snapshotsOf(l->beginLongLivedReadTransaction()), QList<quint64>{before + 1});
    EXPECT_EQ(read(l), QStringLiteral("during the reset"));
}

// A commit that is in the file but not yet published when the checkpoint looks (held in the log
// hook SQLite calls right after COMMIT): the reader is not up to date any more, so its read is left
// alone, and the commit reaches it through its next begin.
TEST_F(LongLivedTest, SilentResetLeavesTheReadAloneWhileACommitIsBeingPublished)
{
    open();
    const auto [l, before] = longLivedReaderOfOld();
    CommitHeldInLogHook hold;
    startCommitHeldInLogHook(hold, QStringLiteral("published late"));
    DispatchSemaphore looked;
    m_store.database->setLongLivedLookProbeForTesting([&] {
        hold.release.signal();
        EXPECT_TRUE(arrives(hold.inHook)); // A's COMMIT is in the file, its snapshot not published
        looked.signal();
    });
    m_store.database->checkpointForTesting();
    ASSERT_TRUE(arrives(looked));
    m_store.database->setLongLivedLookProbeForTesting({});
    finishCommitHeldInLogHook(hold);

    EXPECT_EQ(l->snapshot(), before);
    EXPECT_EQ(read(l), QStringLiteral("old"));
    EXPECT_EQ(snapshotsOf(l->beginLongLivedReadTransaction()), QList<quint64>{before + 1});
    EXPECT_EQ(read(l), QStringLiteral("published late"));
}

// A checkpoint that would restart a long-lived read whose connection is busy waiting for a writer,
// which waits for that checkpoint, gives up after a short wait: everyone goes on.
TEST_F(LongLivedTest, SilentResetNeverWaitsForAWriterThatWaitsForIt)
{
    open();
    auto l = m_store.database->newConnection();
    auto c = m_store.database->newConnection();
    l->beginLongLivedReadTransaction();
    platform::DispatchSemaphore inBlock, release, done;
    l->asyncReadWithBlock(
        [&](Read &) {
            inBlock.signal();
            release.wait();
            c->readWriteWithBlock([](Write &t) { t.setObject(text("by c"), kK, kC); });
        },
        [&] { done.signal(); }, platform::DispatchQueue::global());
    ASSERT_TRUE(storetest::arrives(inBlock));
    m_store.database->checkpointForTesting(); // owed: C's write start waits for it
    release.signal();
    ASSERT_TRUE(storetest::arrives(done));
    EXPECT_EQ(fileValue(), QStringLiteral("by c"));
    EXPECT_TRUE(l->isInLongLivedReadTransaction());
    EXPECT_EQ(read(l), QStringLiteral("old"));
}

} // namespace
