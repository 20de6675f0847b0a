// Checkpoints: the log is copied into the database file when that pays, and a long-lived reader
// that keeps up with the commits does not make the log grow without end.
#include "EngineTestSupport.h"

#include "platform/DispatchSemaphore.h"
#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <atomic>

namespace {

using namespace storetest;

class CheckpointTest : public storetest::EngineTest
{
protected:
    qint64 logSize() const { return QFileInfo(m_path + QStringLiteral("-wal")).size(); }

    static constexpr int kCommits = 150;
    static constexpr int kRowsPerCommit = 8;
    // Every commit below rewrites the same rows: kCommits x kRowsPerCommit pages and more go
    // through the log. Bounded, the log file stays below a tenth of that.
    static constexpr qint64 kLogBound = qint64(kCommits) * kRowsPerCommit * 4096 / 10;

    // Opens the store with the rows "u0"... that the readers below read one by one (so each read
    // fixes a SQLite snapshot), and a checkpoint threshold of 32 frames.
    void openWithRowsToRead()
    {
        open();
        m_a->readWriteWithBlock([&](Write &t) {
            for (int i = 0; i < kCommits; ++i)
                t.setObject(text("row"), QStringLiteral("u%1").arg(i), kC);
        });
        m_store.database->setCheckpointLogFramesForTesting(32);
    }
    // The steady writer's commit `i`: kRowsPerCommit rows of about a page each.
    void commitPages(int i) { commitPages(i, m_a); }
    void commitPages(int i, const std::shared_ptr<VeskDatabaseConnection> &writer)
    {
        const QString value(2000, QLatin1Char('v'));
        writer->readWriteWithBlock([&](Write &t) {
            for (int row = 0; row < kRowsPerCommit; ++row)
                t.setObject(text(value + QString::number(i)), QStringLiteral("r%1").arg(row), kC);
        });
    }
};

// A writer commits steadily while a list screen keeps a long-lived read transaction that it moves
// forward on every modified notification. Checkpoints copy the log and reset the reader, so the
// writer can start the log over: its file stays near the checkpoint threshold instead of holding
// every commit.
TEST_F(CheckpointTest, LogStaysBoundedWithAnUpToDateLongLivedReader)
{
    const QString value(2000, QLatin1Char('v')); // one row per page, about
    open();
    m_store.database->setCheckpointLogFramesForTesting(32);
    auto screen = m_store.database->newConnection();
    screen->beginLongLivedReadTransaction();
    notificationsPosted(); // the screen starts at the newest commit: each notice below is one commit

    platform::DispatchSemaphore movedForward;
    std::atomic<qint64> largestLog{0};
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        VeskDatabaseModifiedNotification, m_store.database, [&](const platform::Notification &) {
            screen->beginLongLivedReadTransaction();
            largestLog = std::max(largestLog.load(), logSize());
            movedForward.signal();
        });
    std::atomic<bool> done{false};
    platform::DispatchQueue::global()->async([&] {
        for (int i = 0; i < kCommits; ++i) {
            m_a->readWriteWithBlock([&](Write &t) {
                for (int row = 0; row < kRowsPerCommit; ++row)
                    t.setObject(text(value + QString::number(i)), QStringLiteral("r%1").arg(row), kC);
            });
            if (!arrives(movedForward))
                break;
        }
        done = true;
    });
    EXPECT_TRUE(testsupport::waitFor([&] { return done.load(); }, std::chrono::seconds(60)));
    platform::NotificationCenter::defaultCenter().removeObserver(token);

    // Every commit rewrote the same rows: kCommits x kRowsPerCommit pages and more went through
    // the log, about 10 MB. Bounded, the log file stays below a tenth of that.
    const qint64 written = qint64(kCommits) * kRowsPerCommit * 4096;
    EXPECT_LT(largestLog.load(), written / 10) << "largest log " << largestLog.load();
    EXPECT_TRUE(screen->isInLongLivedReadTransaction());
}

// Every commit of a steady writer lands while a reader is inside an ordinary read transaction, so
// the writer never finds the log free to checkpoint itself: the reader's end, which finds it held
// the oldest snapshot, does it. The log stays bounded.
TEST_F(CheckpointTest, LogStaysBoundedWhenEveryCommitLandsDuringARead)
{
    openWithRowsToRead();
    qint64 largestLog = 0;
    for (int i = 0; i < kCommits; ++i) {
        DispatchSemaphore inRead, release, done;
        m_b->asyncReadWithBlock(
            [&](Read &t) {
                // A row read from the file fixes the read's snapshot: the commit need not wait for
                // the read's end.
                t.objectForKey(QStringLiteral("u%1").arg(i), kC);
                inRead.signal();
                release.wait();
            },
            [&] { done.signal(); }, platform::DispatchQueue::global());
        ASSERT_TRUE(arrives(inRead));
        commitPages(i);
        release.signal();
        ASSERT_TRUE(arrives(done));
        largestLog = std::max(largestLog, logSize());
        // A write start waits for the checkpoint owed: the next read then finds the log copied and
        // leaves it to the next commit to start over.
        m_a->readWriteWithBlock([](Write &) {});
    }
    EXPECT_LT(largestLog, kLogBound) << "largest log " << largestLog;
}

// Connections keep their last SQLite read open between reads: one reads once and then sits idle,
// one reads after every commit. Their reads hold log frames until a newer commit reaches them or a
// checkpoint that copied the whole log asks them to let go, so the log still starts over.
TEST_F(CheckpointTest, LogStaysBoundedWithConnectionsKeepingTheirSqliteRead)
{
    openWithRowsToRead();
    auto idle = m_store.database->newConnection();
    EXPECT_EQ(read(idle, QStringLiteral("u0")), QStringLiteral("row"));
    EXPECT_TRUE(idle->keepsSqliteReadForTesting());
    qint64 largestLog = 0;
    for (int i = 0; i < kCommits; ++i) {
        commitPages(i);
        // A row not cached yet: the read fixes a SQLite snapshot, which it keeps.
        EXPECT_EQ(read(m_b, QStringLiteral("u%1").arg(i)), QStringLiteral("row"));
        largestLog = std::max(largestLog, logSize());
    }
    EXPECT_LT(largestLog, kLogBound) << "largest log " << largestLog;
}

// A full checkpoint asks an idle connection to end the SQLite read it keeps, and so holds a share
// of it for a while. The connection's owner lets go meanwhile: the checkpoint's block must keep no
// share once it has handed them on, or the connection (and with it, when that was the last share
// of the database, the database) would end on the checkpoint queue, whose tear-down waits for that
// very queue. The fixture keeps the database here, so a share kept shows as a failed check.
TEST_F(CheckpointTest, LastShareOfAConnectionIsNotLetGoOnTheCheckpointQueue)
{
    open();
    auto idle = m_store.database->newConnection();
    EXPECT_EQ(read(idle), QStringLiteral("old"));
    ASSERT_TRUE(idle->keepsSqliteReadForTesting());
    const std::weak_ptr<VeskDatabaseConnection> weak = idle;
    DispatchSemaphore handedOff, ownerLetGo;
    std::atomic<bool> once{false};
    bool goneWhileCheckpointing = false;
    m_store.database->setCheckpointHandOffProbeForTesting([&] {
        if (once.exchange(true))
            return;
        handedOff.signal();
        ownerLetGo.wait();
        goneWhileCheckpointing = testsupport::waitFor([&] { return weak.expired(); });
    });
    m_store.database->checkpointForTesting();
    const bool reached = arrives(handedOff);
    idle.reset();
    ownerLetGo.signal();
    // Waits for a probe still running before the locals it uses go.
    m_store.database->setCheckpointHandOffProbeForTesting({});
    ASSERT_TRUE(reached);
    EXPECT_TRUE(goneWhileCheckpointing);
}

// Two connections each read and then write, over and over, so each one's write mostly waits for
// the other's. A connection waiting for the write queue cannot take in the commit it waits behind
// (its queue is busy waiting): a SQLite read it kept from its last read would hold that commit's
// frames through the checkpoint after it, and with the two taking turns no checkpoint would ever
// copy the whole log. The log stays bounded.
TEST_F(CheckpointTest, LogStaysBoundedWithWritersThatReadBetweenTheirWrites)
{
    openWithRowsToRead();
    m_a->setObjectCacheEnabled(false); // every read below reads SQLite's snapshot
    m_b->setObjectCacheEnabled(false);
    const auto readAndWrite = [&](const std::shared_ptr<VeskDatabaseConnection> &connection) {
        qint64 largestLog = 0;
        for (int i = 0; i < kCommits; ++i) {
            EXPECT_EQ(read(connection, QStringLiteral("u%1").arg(i)), QStringLiteral("row"));
            commitPages(i, connection);
            largestLog = std::max(largestLog, logSize());
        }
        return largestLog;
    };
    // The test thread does not run the main queue meanwhile: the notifications wait for the end.
    qint64 largestOfB = 0;
    platform::DispatchSemaphore bDone;
    platform::DispatchQueue::global()->async([&] {
        largestOfB = readAndWrite(m_b);
        bDone.signal();
    });
    const qint64 largestOfA = readAndWrite(m_a);
    ASSERT_TRUE(bDone.wait(std::chrono::seconds(120)));
    // Twice the commits of the tests above went through the log; the same bound holds all the same.
    const qint64 largest = std::max(largestOfA, largestOfB);
    EXPECT_LT(largest, kLogBound) << "largest log " << largest;
}

} // namespace
