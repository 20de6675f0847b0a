// Transactions from begin to end: rollback, touch-only and empty commits, blocks and extensions
// that throw, commits that fail, and nesting that would never return.
#include "EngineTestSupport.h"
#include "VeskDatabase/VeskDatabaseChangeLog.h"
#include "StoreTestSupport.h"

#include "platform/CaptureSink.h"
#include "platform/DispatchSemaphore.h"
#include "platform/Error.h"
#include "platform/Logging.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <stdexcept>
#include <thread>

namespace {

using namespace storetest;

class TransactionTest : public storetest::EngineTest
{
};

// Read-write transactions of many connections never overlap.
TEST_F(TransactionTest, ReadWriteTransactionsNeverOverlap)
{
    storetest::UnsyncedTextStore unsynced;
    storetest::TextStore &store = unsynced.store;
    ASSERT_TRUE(store.database);

    constexpr int kThreads = 8;
    constexpr int kTransactions = 200;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            auto connection = store.database->newConnection();
            for (int n = 0; n < kTransactions; ++n) {
                connection->readWriteWithBlock([&](Write &t) {
                    if (inside.fetch_add(1) != 0)
                        ++overlaps;
                    const int count = textOf(t.objectForKey(QStringLiteral("count"), kC)).toInt();
                    t.setObject(text(QString::number(count + 1)), QStringLiteral("count"), kC);
                    inside.fetch_sub(1);
                });
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(overlaps.load(), 0);
    auto reader = store.database->newConnection();
    reader->readWithBlock([](Read &t) {
        EXPECT_EQ(textOf(t.objectForKey(QStringLiteral("count"), kC)),
                  QString::number(kThreads * kTransactions));
    });
}

// A rollback is no commit to its caller, posts nothing, keeps the snapshot, empties the caches and leaves no
// rowid of a rolled-back insert behind.
TEST_F(TransactionTest, RollbackLeavesNoTrace)
{
    open();
    const quint64 snapshot = m_store.database->snapshotForTesting();
    EXPECT_FALSE(m_a->readWriteWithBlock([](Write &t) {
        t.setObject(text("gone"), QStringLiteral("n"), kC); // rowid 2
        t.rollback();
        t.setObject(text("also gone"), kK, kC); // later writes are discarded too
    }));
    EXPECT_EQ(m_store.database->snapshotForTesting(), snapshot);
    EXPECT_EQ(m_a->snapshot(), snapshot);
    const auto counts = m_a->cacheCountsForTesting();
    EXPECT_EQ(counts.objects + counts.metadata + counts.keys, 0u);
    EXPECT_EQ(fileValue(QStringLiteral("n")), QStringLiteral("missing"));
    EXPECT_EQ(read(m_a), QStringLiteral("old"));

    m_b->readWriteWithBlock(
        [](Write &t) { t.setObject(text("Q"), QStringLiteral("q"), kC); }); // takes rowid 2
    m_a->readWithBlock([](Read &t) {
        const auto ck = t.collectionKeyForRowid(2);
        ASSERT_TRUE(ck);
        EXPECT_EQ(ck->key(), QStringLiteral("q"));
    });
    EXPECT_EQ(notificationsPosted(), (QList<quint64>{snapshot, snapshot + 1}));
}

// A commit whose only change is a touch makes a new snapshot in memory; the file keeps its
// number. A commit of nothing makes none. Both are commits to their caller.
TEST_F(TransactionTest, TouchOnlyCommitRaisesTheSnapshotInMemoryOnly)
{
    open();
    const quint64 snapshot = m_store.database->snapshotForTesting();
    const qint64 inFile = fileSnapshot();
    EXPECT_TRUE(m_a->readWriteWithBlock([](Write &t) { t.touchObjectForKey(kK, kC); }));
    EXPECT_EQ(m_store.database->snapshotForTesting(), snapshot + 1);
    EXPECT_EQ(fileSnapshot(), inFile);
    EXPECT_TRUE(m_a->readWriteWithBlock([](Write &t) { t.objectForKey(kK, kC); }));
    EXPECT_EQ(m_store.database->snapshotForTesting(), snapshot + 1);
    EXPECT_EQ(notificationsPosted(), (QList<quint64>{snapshot, snapshot + 1}));
}

// A block that throws is rolled back, the exception reaches the caller and the connection
// goes on working; a reader that throws leaves no lock behind that a writer would wait for.
TEST_F(TransactionTest, ThrowingBlocksRollBack)
{
    open();
    EXPECT_THROW(m_a->readWriteWithBlock([](Write &t) {
        t.setObject(text("thrown"), kK, kC);
        throw std::runtime_error("block failed");
    }),
                 std::runtime_error);
    EXPECT_EQ(fileValue(), QStringLiteral("old"));
    EXPECT_EQ(read(m_a), QStringLiteral("old"));

    EXPECT_THROW(m_b->readWithBlock([](Read &) { throw std::runtime_error("read failed"); }),
                 std::runtime_error);
    m_a->readWriteWithBlock([](Write &t) { t.setObject(text("after"), kK, kC); });
    EXPECT_EQ(read(m_b), QStringLiteral("after"));
}

// An extension whose commit step throws: nothing is committed or published, and the exception
// reaches the caller.
TEST_F(TransactionTest, ThrowingCommitStepPublishesNothing)
{
    testsupport::TempDir dir;
    storetest::TextStore store(dir.path(QStringLiteral("spy.sqlite")));
    auto spy = std::make_shared<storetest::SpyExtension>();
    ASSERT_TRUE(store.database->registerExtension(spy, QStringLiteral("spy")));
    auto writer = store.database->newConnection();
    auto reader = store.database->newConnection();
    writer->readWriteWithBlock([](Write &t) { t.setObject(text("old"), kK, kC); });
    const quint64 snapshot = store.database->snapshotForTesting();
    // The reader takes that change set in on its own queue; until then it stays listed.
    ASSERT_TRUE(testsupport::waitFor([&] { return store.database->changesetCountForTesting() == 0; }));

    spy->throwOnCommit = true;
    EXPECT_THROW(writer->readWriteWithBlock([](Write &t) { t.setObject(text("new"), kK, kC); }),
                 std::runtime_error);
    spy->throwOnCommit = false;
    EXPECT_EQ(store.database->snapshotForTesting(), snapshot);
    EXPECT_EQ(writer->snapshot(), snapshot);
    EXPECT_EQ(store.database->changesetCountForTesting(), 0u);
    reader->readWithBlock([](Read &t) { EXPECT_EQ(textOf(t.objectForKey(kK, kC)), QStringLiteral("old")); });
    writer->readWriteWithBlock([](Write &t) { t.setObject(text("after"), kK, kC); });
    reader->readWithBlock(
        [](Read &t) { EXPECT_EQ(textOf(t.objectForKey(kK, kC)), QStringLiteral("after")); });
}

// A COMMIT that fails is a failure, and its caller hears so: rolled back, nothing published, the
// writer's caches emptied.
TEST_F(TransactionTest, FailedCommitPublishesNothing)
{
    open();
    storetest::RawDb(m_path).exec(QStringLiteral(
        "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
        "CREATE TABLE child (pid INTEGER REFERENCES parent (id) DEFERRABLE INITIALLY DEFERRED);"
        "CREATE TRIGGER poison AFTER INSERT ON database2 WHEN NEW.key = 'poison'"
        " BEGIN INSERT INTO child VALUES (42); END;"));
    // The writer's handle checks foreign keys, so the deferred check fails at COMMIT. No
    // transaction of the connection runs while this is set.
    ASSERT_EQ(sqlite3_exec(m_a->db(), "PRAGMA foreign_keys = ON;", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(read(m_b), QStringLiteral("old"));
    const QList<quint64> notifiedBefore = notificationsPosted();
    const quint64 snapshot = m_store.database->snapshotForTesting();

    // The caller is told.
    EXPECT_FALSE(m_a->readWriteWithBlock([](Write &t) {
        t.setObject(text("lost"), kK, kC);
        t.setObject(text("P"), QStringLiteral("poison"), kC);
    }));
    EXPECT_EQ(fileValue(), QStringLiteral("old"));
    EXPECT_EQ(m_store.database->snapshotForTesting(), snapshot);
    EXPECT_EQ(m_a->snapshot(), snapshot);
    EXPECT_EQ(m_store.database->changesetCountForTesting(), 0u);
    const auto counts = m_a->cacheCountsForTesting();
    EXPECT_EQ(counts.objects + counts.metadata + counts.keys, 0u);
    EXPECT_EQ(read(m_a), QStringLiteral("old"));
    EXPECT_EQ(read(m_b), QStringLiteral("old"));

    EXPECT_TRUE(m_a->readWriteWithBlock([](Write &t) { t.setObject(text("fine"), kK, kC); }));
    EXPECT_EQ(read(m_b), QStringLiteral("fine"));
    EXPECT_EQ(notificationsPosted(), notifiedBefore + QList<quint64>{snapshot + 1});
}

// The snapshot row that cannot be written fails the commit like a failed COMMIT.
TEST_F(TransactionTest, UnwritableSnapshotRowFailsTheCommit)
{
    open();
    EXPECT_EQ(read(m_b), QStringLiteral("old"));
    const qsizetype notifiedBefore = notificationsPosted().size();
    const quint64 snapshot = m_store.database->snapshotForTesting();
    // Whichever way the row is written, in place or anew.
    storetest::RawDb(m_path).exec(
        QStringLiteral("CREATE TRIGGER nosnapshot BEFORE INSERT ON vesk2 WHEN NEW.key = 'snapshot'"
                       " BEGIN SELECT RAISE(ABORT, 'disk full'); END;"
                       "CREATE TRIGGER nosnapshotupdate BEFORE UPDATE ON vesk2 WHEN NEW.key = 'snapshot'"
                       " BEGIN SELECT RAISE(ABORT, 'disk full'); END;"));

    EXPECT_FALSE(m_a->readWriteWithBlock([](Write &t) { t.setObject(text("lost"), kK, kC); }));
    EXPECT_EQ(fileValue(), QStringLiteral("old"));
    EXPECT_EQ(m_store.database->snapshotForTesting(), snapshot);
    EXPECT_EQ(m_a->snapshot(), snapshot);
    EXPECT_EQ(m_store.database->changesetCountForTesting(), 0u);
    EXPECT_EQ(cachedCount(m_a), 0u);
    EXPECT_EQ(read(m_a), QStringLiteral("old"));
    EXPECT_EQ(read(m_b), QStringLiteral("old"));
    EXPECT_EQ(notificationsPosted().size(), notifiedBefore);

    storetest::RawDb(m_path).exec(QStringLiteral("DROP TRIGGER nosnapshot; DROP TRIGGER nosnapshotupdate;"));
    m_a->readWriteWithBlock([](Write &t) { t.setObject(text("fine"), kK, kC); });
    EXPECT_EQ(read(m_b), QStringLiteral("fine"));
    EXPECT_EQ(notificationsPosted().size(), notifiedBefore + 1);
}

// Each commit writes the snapshot row in place (same rowid, so the row's index entry stays as it
// is); a row that is missing, which no commit of the store leaves, is written anew by the next.
TEST_F(TransactionTest, SnapshotRowIsWrittenInPlaceAndAgainWhenMissing)
{
    open();
    const QString rowid = QStringLiteral("SELECT rowid FROM vesk2 WHERE extension = '' AND key = 'snapshot'");
    const qint64 rowidBefore = storetest::RawDb(m_path).integer(rowid);
    m_a->readWriteWithBlock([](Write &t) { t.setObject(text("one"), kK, kC); });
    m_a->readWriteWithBlock([](Write &t) { t.setObject(text("two"), kK, kC); });
    EXPECT_EQ(fileSnapshot(), qint64(m_store.database->snapshotForTesting()));
    EXPECT_EQ(storetest::RawDb(m_path).integer(rowid), rowidBefore);

    storetest::RawDb(m_path).exec(
        QStringLiteral("DELETE FROM vesk2 WHERE extension = '' AND key = 'snapshot';"));
    EXPECT_TRUE(m_a->readWriteWithBlock([](Write &t) { t.setObject(text("three"), kK, kC); }));
    EXPECT_EQ(fileSnapshot(), qint64(m_store.database->snapshotForTesting()));
    EXPECT_EQ(read(m_b), QStringLiteral("three"));
}

// An extension that throws while SQLite has already rolled the transaction back by itself (as it
// does on a full disk): the lock and the writer's caches are still cleaned up.
TEST_F(TransactionTest, ThrowAfterSqliteRolledBackStillCleansUp)
{
    auto extension = std::make_shared<storetest::ThrowingExtension>();
    open(extension);
    extension->throwOnFlush = true;
    EXPECT_THROW(m_a->readWriteWithBlock([](Write &t) {
        t.setObject(text("lost"), kK, kC);
        ASSERT_EQ(sqlite3_exec(t.connection()->db(), "ROLLBACK;", nullptr, nullptr, nullptr), SQLITE_OK);
    }),
                 std::runtime_error);
    extension->throwOnFlush = false;
    EXPECT_EQ(cachedCount(m_a), 0u);
    EXPECT_EQ(read(m_a), QStringLiteral("old"));
    m_a->readWriteWithBlock([](Write &t) { t.setObject(text("after"), kK, kC); });
    EXPECT_EQ(read(m_b), QStringLiteral("after"));
}

// A read whose start throws while taking another connection's change set in leaves no lock
// behind for a writer to wait for, and the completion of an asynchronous transaction whose block
// throws still comes.
TEST_F(TransactionTest, ThrowingStartsAndBlocksLeaveNoLockAndStillComplete)
{
    auto extension = std::make_shared<storetest::ThrowingExtension>();
    open(extension);
    m_b->readWithBlock([](Read &t) { t.extensions(); });

    // B's read is queued before the change set reaches B, so its start must catch up by itself.
    DispatchSemaphore gate, readDone;
    m_b->connectionQueue()->async([&] { gate.wait(); });
    m_b->asyncReadWithBlock([](Read &) {}, [&] { readDone.signal(); }, platform::DispatchQueue::global());
    extension->throwOnProcess = true;
    m_a->readWriteWithBlock([](Write &t) { t.setObject(text("new"), kK, kC); });
    gate.signal();
    EXPECT_TRUE(arrives(readDone));
    extension->throwOnProcess = false;

    std::atomic<int> waits{0};
    m_store.database->setWriterWaitProbeForTesting([&] { ++waits; });
    DispatchSemaphore committed;
    m_a->asyncReadWriteWithBlock([](Write &t) { t.setObject(text("after"), kK, kC); },
                                 [&] { committed.signal(); }, platform::DispatchQueue::global());
    EXPECT_TRUE(arrives(committed));
    EXPECT_EQ(waits.load(), 0);
    m_store.database->setWriterWaitProbeForTesting({});

    DispatchSemaphore writeDone, readCompleted;
    m_a->asyncReadWriteWithBlock([](Write &) { throw std::runtime_error("block failed"); },
                                 [&] { writeDone.signal(); }, platform::DispatchQueue::global());
    m_a->asyncReadWithBlock([](Read &) { throw std::runtime_error("block failed"); },
                            [&] { readCompleted.signal(); }, platform::DispatchQueue::global());
    EXPECT_TRUE(arrives(writeDone));
    EXPECT_TRUE(arrives(readCompleted));
    EXPECT_EQ(read(m_a), QStringLiteral("after"));
}

// A receiver whose extension throws as it takes a change set in never fails the commit, whichever
// way the delivery reaches it: on the committing thread (its queue idle: taken in by the time the
// commit returns), as a block on its busy queue, or at the end of a read it runs. The commit is in,
// the receiver goes on working and the change set leaves the list.
TEST_F(TransactionTest, AThrowingReceiverNeverFailsTheCommit)
{
    auto extension = std::make_shared<storetest::ThrowingExtension>();
    open(extension);
    m_b->readWithBlock([](Read &t) { t.extensions(); });
    enum class Receiver
    {
        Idle,
        Busy,
        Reading,
    };
    const std::pair<const char *, Receiver> cases[] = {
        {"idle", Receiver::Idle}, {"busy", Receiver::Busy}, {"reading", Receiver::Reading}};
    for (const auto &[name, how] : cases) {
        SCOPED_TRACE(name);
        // A key of its own: a receiver whose processing threw may keep stale cache entries, as ever.
        const QString key = QString::fromUtf8(name);
        const QString value = key + QStringLiteral(" value");
        DispatchSemaphore inBlock, release, done;
        if (how == Receiver::Busy) {
            m_b->connectionQueue()->async([&] {
                inBlock.signal();
                release.wait();
                done.signal();
            });
        } else if (how == Receiver::Reading) {
            m_b->asyncReadWithBlock(
                [&](Read &t) {
                    t.objectForKey(QStringLiteral("other"), kC); // fixes the read's snapshot
                    inBlock.signal();
                    release.wait();
                },
                [&] { done.signal(); }, platform::DispatchQueue::global());
        }
        if (how != Receiver::Idle) {
            ASSERT_TRUE(arrives(inBlock));
        }
        extension->throwOnProcess = true;
        EXPECT_TRUE(m_a->readWriteWithBlock([&](Write &t) { t.setObject(text(value), key, kC); }));
        if (how == Receiver::Idle) {
            EXPECT_EQ(m_b->snapshot(), m_store.database->snapshotForTesting());
        }
        release.signal();
        if (how != Receiver::Idle) {
            ASSERT_TRUE(arrives(done));
        }
        EXPECT_TRUE(testsupport::waitFor([&] { return m_store.database->changesetCountForTesting() == 0; }));
        extension->throwOnProcess = false;
        EXPECT_EQ(read(m_b, key), value);
        EXPECT_EQ(read(m_a, key), value);
        EXPECT_EQ(fileValue(key), value);
    }
}

// A receiver whose owner lets it go while it takes a change set in on the committing thread ends
// there, inside its own queue's turn and with the writer's queues held: its end waits for nothing
// the writer holds, the commit returns, the change set leaves the list and the next commit goes on.
TEST_F(TransactionTest, AReceiverLetGoWhileTakingAChangeSetInEndsOnTheCommittingThread)
{
    auto extension = std::make_shared<storetest::ThrowingExtension>();
    open(extension);
    m_b->readWithBlock([&](Read &t) {
        t.extensions();
        t.objectForKey(kK, kC); // something cached to let go with it
    });
    const size_t connections = m_store.database->connectionCountForTesting();
    std::weak_ptr<VeskDatabaseConnection> weakB = m_b;
    std::thread::id processedOn;
    extension->onProcess = [&] {
        processedOn = std::this_thread::get_id();
        m_b.reset(); // the delivery's own reference is the last one now
    };
    EXPECT_TRUE(m_a->readWriteWithBlock([&](Write &t) { t.setObject(text("new"), kK, kC); }));
    extension->onProcess = nullptr;
    // Taken in on this thread (A's queue was entered here), so B ended here too.
    EXPECT_EQ(processedOn, std::this_thread::get_id());
    EXPECT_TRUE(weakB.expired());
    EXPECT_EQ(m_store.database->connectionCountForTesting(), connections - 1);
    EXPECT_TRUE(testsupport::waitFor([&] { return m_store.database->changesetCountForTesting() == 0; }));
    EXPECT_TRUE(m_a->readWriteWithBlock([&](Write &t) { t.setObject(text("newer"), kK, kC); }));
    auto late = m_store.database->newConnection();
    EXPECT_EQ(read(late), QStringLiteral("newer"));
    EXPECT_EQ(fileValue(), QStringLiteral("newer"));
}

// An idle receiver takes a small change set in on the committing thread; a large one (whose
// dictionaries the first reader builds, and whose cache walk each receiver pays) goes to the
// receiver's own queue, so the writer does not hold the write queue for it.
TEST_F(TransactionTest, OnlyASmallChangeSetIsTakenInOnTheCommittingThread)
{
    auto extension = std::make_shared<storetest::ThrowingExtension>();
    open(extension);
    m_b->readWithBlock([&](Read &t) {
        t.extensions();
        t.objectForKey(kK, kC);
    });
    for (const int rows : {1, int(VeskChangeLog::kBuildAtCommitEntries) + 1}) {
        SCOPED_TRACE(rows);
        std::atomic<bool> processed{false};
        std::thread::id processedOn;
        extension->onProcess = [&] {
            processedOn = std::this_thread::get_id();
            processed = true;
        };
        EXPECT_TRUE(m_a->readWriteWithBlock([&](Write &t) {
            for (int i = 0; i < rows; ++i)
                t.setObject(text(QStringLiteral("row")), QStringLiteral("k%1").arg(i), kC);
        }));
        EXPECT_TRUE(testsupport::waitFor([&] { return processed.load(); }));
        extension->onProcess = nullptr;
        EXPECT_EQ(processedOn == std::this_thread::get_id(), rows == 1);
    }
}

// Refuses BEGIN, COMMIT and ROLLBACK, so that a fresh handle cannot prepare its transaction
// statements.
int refuseTransactions(void *, int action, const char *, const char *, const char *, const char *)
{
    return action == SQLITE_TRANSACTION ? SQLITE_DENY : SQLITE_OK;
}

// A BEGIN that fails runs no block: its writes would otherwise be committed one by one past the
// caches and the change sets. The failure is logged, and an asynchronous form still completes.
TEST_F(TransactionTest, FailedBeginRunsNoBlock)
{
    open();
    EXPECT_EQ(read(m_b), QStringLiteral("old")); // cached by B
    auto c = m_store.database->newConnection();
    c->snapshot(); // registered, and idle
    ASSERT_EQ(sqlite3_set_authorizer(c->db(), refuseTransactions, nullptr), SQLITE_OK);
    const auto log = platform::Logging::setUpForTesting();
    const quint64 snapshot = m_store.database->snapshotForTesting();

    bool ran = false;
    EXPECT_FALSE(c->readWriteWithBlock([&](Write &t) {
        ran = true;
        t.setObject(text("new"), kK, kC);
    }));
    c->readWithBlock([&](Read &) { ran = true; });
    DispatchSemaphore completed;
    c->asyncReadWriteWithBlock([&](Write &) { ran = true; }, [&] { completed.signal(); },
                               platform::DispatchQueue::global());
    EXPECT_TRUE(arrives(completed));
    EXPECT_FALSE(ran);
    EXPECT_EQ(fileValue(), QStringLiteral("old"));
    EXPECT_EQ(m_store.database->snapshotForTesting(), snapshot);
    EXPECT_EQ(read(m_b), QStringLiteral("old"));
    platform::Logging::flush();
    EXPECT_TRUE(log->contains(QStringLiteral("Error creating 'beginTransactionStatement'")));

    // Nothing was left held: another writer commits, and C works once BEGIN does.
    m_a->readWriteWithBlock([](Write &t) { t.setObject(text("after"), kK, kC); });
    ASSERT_EQ(sqlite3_set_authorizer(c->db(), nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(read(c), QStringLiteral("after"));
}

// Another handle may hold SQLite's write lock for a moment while a read-write transaction runs
// (SQLite's readers and checkpoints take it briefly, another process may write). SQLite refuses a
// write that needs the lock inside an open read at once, without waiting, so the transaction holds
// it from its start: every write in it lands, and what commits is what the block wrote.
TEST_F(TransactionTest, AnotherHandleNeverTakesTheWriteLockFromARunningTransaction)
{
    open();
    RawDb other(m_path);
    int otherBegin = -1;
    EXPECT_TRUE(m_a->readWriteWithBlock([&](Write &t) {
        EXPECT_EQ(textOf(t.objectForKey(QStringLiteral("elsewhere"), kC)), QStringLiteral("(null)"));
        otherBegin = other.tryExec(QStringLiteral("BEGIN IMMEDIATE;"));
        t.setObject(text("new"), kK, kC);
        if (otherBegin == SQLITE_OK)
            other.exec(QStringLiteral("ROLLBACK;"));
    }));
    EXPECT_EQ(otherBegin, SQLITE_BUSY);
    EXPECT_EQ(fileValue(), QStringLiteral("new"));
    EXPECT_EQ(read(m_b), QStringLiteral("new"));
}

// A write that finds the file full makes SQLite end the whole transaction by itself. Nothing of
// the transaction may reach the file then: neither the writes after it, which SQLite would commit
// one by one, nor the snapshot row; the caller hears that it did not commit, and every connection
// still reads the state before it.
TEST_F(TransactionTest, AFullFileFailsTheWholeTransaction)
{
    open();
    EXPECT_EQ(read(m_b), QStringLiteral("old"));
    sqlite3_stmt *pages = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(m_a->db(), "PRAGMA page_count;", -1, &pages, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(pages), SQLITE_ROW);
    const QByteArray limit =
        "PRAGMA max_page_count = " + QByteArray::number(sqlite3_column_int(pages, 0) + 1);
    sqlite3_finalize(pages);
    ASSERT_EQ(sqlite3_exec(m_a->db(), limit.constData(), nullptr, nullptr, nullptr), SQLITE_OK);
    const quint64 snapshot = m_store.database->snapshotForTesting();
    const qint64 inFile = fileSnapshot();

    EXPECT_FALSE(m_a->readWriteWithBlock([](Write &t) {
        t.setObject(text("first"), QStringLiteral("k1"), kC);
        t.setObject(text(QString(200000, QLatin1Char('x'))), QStringLiteral("big"), kC);
        t.setObject(text("after"), QStringLiteral("k2"), kC);
        t.setObject(text("new"), kK, kC);
    }));
    for (const QString &key : {QStringLiteral("k1"), QStringLiteral("big"), QStringLiteral("k2")})
        EXPECT_EQ(fileValue(key), QStringLiteral("missing")) << key.toStdString();
    EXPECT_EQ(fileValue(), QStringLiteral("old"));
    EXPECT_EQ(fileSnapshot(), inFile);
    EXPECT_EQ(m_store.database->snapshotForTesting(), snapshot);
    EXPECT_EQ(read(m_a), QStringLiteral("old"));
    EXPECT_EQ(read(m_b), QStringLiteral("old"));

    // With room again the connection commits as before.
    ASSERT_EQ(sqlite3_exec(m_a->db(), "PRAGMA max_page_count = 1073741823", nullptr, nullptr, nullptr),
              SQLITE_OK);
    EXPECT_TRUE(m_a->readWriteWithBlock([](Write &t) { t.setObject(text("fine"), kK, kC); }));
    EXPECT_EQ(read(m_b), QStringLiteral("fine"));
    EXPECT_EQ(fileValue(), QStringLiteral("fine"));
}

} // namespace
