#include "EngineTestSupport.h"
#include "StoreTestSupport.h"

#include "platform/DispatchSemaphore.h"
#include "platform/Error.h"
#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <stdexcept>
#include <thread>

namespace {

using platform::DispatchSemaphore;
using storetest::arrives;
using storetest::text;
using storetest::textOf;
using Read = VeskDatabaseReadTransaction;
using Write = VeskDatabaseReadWriteTransaction;

const QString kC = QStringLiteral("c");
const QString kK = QStringLiteral("k");

class TransactionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_store.database);
        m_token = platform::NotificationCenter::defaultCenter().addObserver(
            QStringLiteral("VeskDatabaseModifiedNotification"), m_store.database,
            [this](const platform::Notification &note) {
                m_notified << note.userInfo().value(QStringLiteral("snapshot")).toULongLong();
            });
        m_a = m_store.database->newConnection();
        m_b = m_store.database->newConnection();
        m_a->readWriteWithBlock([](Write &t) { t.setObject(text("old"), kK, kC); });
    }
    void TearDown() override { platform::NotificationCenter::defaultCenter().removeObserver(m_token); }

    QString read(const std::shared_ptr<VeskDatabaseConnection> &connection, const QString &key = kK)
    {
        QString value;
        connection->readWithBlock([&](Read &t) { value = textOf(t.objectForKey(key, kC)); });
        return value;
    }
    QString fileValue(const QString &key = kK)
    {
        const QStringList rows = storetest::RawDb(m_path).rows(
            QStringLiteral("SELECT data FROM database2 WHERE collection = 'c' AND key = '%1'").arg(key));
        return rows.isEmpty() ? QStringLiteral("missing") : rows.first();
    }
    qint64 fileSnapshot()
    {
        return storetest::RawDb(m_path).integer(
            QStringLiteral("SELECT data FROM vesk2 WHERE extension = '' AND key = 'snapshot'"));
    }
    // Every notification posted so far has been delivered once this returns.
    void drainMainQueue()
    {
        bool drained = false;
        platform::DispatchQueue::main()->async([&] { drained = true; });
        ASSERT_TRUE(testsupport::waitFor([&] { return drained; }));
    }

    testsupport::TempDir m_dir;
    const QString m_path = m_dir.path(QStringLiteral("store.sqlite"));
    storetest::TextStore m_store{m_path};
    std::shared_ptr<VeskDatabaseConnection> m_a;
    std::shared_ptr<VeskDatabaseConnection> m_b;
    platform::ObserverToken m_token;
    QList<quint64> m_notified;
};

// (a) A reader of another connection runs to its end while a writer's block is held, and sees the
// state before the writer.
TEST_F(TransactionTest, ReaderFinishesWhileWriterIsInItsBlock)
{
    DispatchSemaphore inBlock, release, committed;
    m_a->asyncReadWriteWithBlock(
        [&](Write &t) {
            t.setObject(text("new"), kK, kC);
            inBlock.signal();
            release.wait();
        },
        [&] { committed.signal(); }, platform::DispatchQueue::global());
    ASSERT_TRUE(arrives(inBlock));
    EXPECT_EQ(read(m_b), QStringLiteral("old"));
    release.signal();
    ASSERT_TRUE(arrives(committed));
    EXPECT_EQ(read(m_b), QStringLiteral("new")); // its cached "old" gave way to the commit
}

// (b) A reader that took the in-memory snapshot before the writer committed, and has not read yet,
// holds the writer before COMMIT; its first row lets the writer go and is the old value.
TEST_F(TransactionTest, UnreadReaderHoldsTheWriterUntilItsFirstRow)
{
    DispatchSemaphore readerStarted, mayRead, didRead, mayEnd, writerWaiting, committed;
    QString seen;
    m_b->asyncReadWithBlock(
        [&](Read &t) {
            readerStarted.signal();
            mayRead.wait();
            seen = textOf(t.objectForKey(kK, kC));
            didRead.signal();
            mayEnd.wait();
        },
        {}, platform::DispatchQueue::global());
    ASSERT_TRUE(arrives(readerStarted));

    m_store.database->setWriterWaitProbeForTesting([&] { writerWaiting.signal(); });
    m_a->asyncReadWriteWithBlock([](Write &t) { t.setObject(text("new"), kK, kC); },
                                 [&] { committed.signal(); }, platform::DispatchQueue::global());
    EXPECT_TRUE(arrives(writerWaiting));
    EXPECT_EQ(fileValue(), QStringLiteral("old")); // held before COMMIT

    mayRead.signal();
    EXPECT_TRUE(arrives(didRead));
    EXPECT_EQ(seen, QStringLiteral("old"));
    EXPECT_TRUE(arrives(committed)); // while the reader is still inside its block
    EXPECT_EQ(fileValue(), QStringLiteral("new"));
    mayEnd.signal();
    m_b->readWithBlock([](Read &) {});
    m_store.database->setWriterWaitProbeForTesting({});
}

// (c) A reader that starts while a writer is in its block reads the file's snapshot at once and is
// never waited for, even if it never reads.
TEST_F(TransactionTest, ReaderStartingDuringTheWriterIsNeverWaitedFor)
{
    std::atomic<int> waits{0};
    m_store.database->setWriterWaitProbeForTesting([&] { ++waits; });
    DispatchSemaphore inBlock, release, committed, readerStarted, mayRead, readerDone;
    m_a->asyncReadWriteWithBlock(
        [&](Write &t) {
            t.setObject(text("new"), kK, kC);
            inBlock.signal();
            release.wait();
        },
        [&] { committed.signal(); }, platform::DispatchQueue::global());
    ASSERT_TRUE(arrives(inBlock));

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

// (d) Read-write transactions of many connections never overlap.
TEST_F(TransactionTest, ReadWriteTransactionsNeverOverlap)
{
    VeskDatabaseOptions options;
    options.setPragmaSynchronous(VeskDatabaseOptions::PragmaSynchronousOff);
    testsupport::TempDir dir;
    storetest::TextStore store(dir.path(QStringLiteral("fast.sqlite")), options);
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

// (e) A rollback posts nothing, keeps the snapshot, empties the caches and leaves no rowid of a
// rolled-back insert behind.
TEST_F(TransactionTest, RollbackLeavesNoTrace)
{
    const quint64 snapshot = m_store.database->snapshotForTesting();
    m_a->readWriteWithBlock([](Write &t) {
        t.setObject(text("gone"), QStringLiteral("n"), kC); // rowid 2
        t.rollback();
        t.setObject(text("also gone"), kK, kC); // later writes are discarded too
    });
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
    drainMainQueue();
    EXPECT_EQ(m_notified, (QList<quint64>{snapshot, snapshot + 1}));
}

// (f) A commit whose only change is a touch makes a new snapshot in memory; the file keeps its
// number. A commit of nothing makes none.
TEST_F(TransactionTest, TouchOnlyCommitRaisesTheSnapshotInMemoryOnly)
{
    const quint64 snapshot = m_store.database->snapshotForTesting();
    const qint64 inFile = fileSnapshot();
    m_a->readWriteWithBlock([](Write &t) { t.touchObjectForKey(kK, kC); });
    EXPECT_EQ(m_store.database->snapshotForTesting(), snapshot + 1);
    EXPECT_EQ(fileSnapshot(), inFile);
    m_a->readWriteWithBlock([](Write &t) { t.objectForKey(kK, kC); });
    EXPECT_EQ(m_store.database->snapshotForTesting(), snapshot + 1);
    drainMainQueue();
    EXPECT_EQ(m_notified, (QList<quint64>{snapshot, snapshot + 1}));
}

// (g) A block that throws is rolled back, the exception reaches the caller and the connection
// goes on working; a reader that throws leaves no lock behind that a writer would wait for.
TEST_F(TransactionTest, ThrowingBlocksRollBack)
{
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
    store.database->registerExtensionForTesting(QStringLiteral("spy"), spy);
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

// Nesting that would wait forever is refused instead.
TEST_F(TransactionTest, NestedTransactionsThatWouldHangThrow)
{
    auto isStoreMisuse = [](const platform::Exception &e) {
        return e.name() == QStringLiteral("VeskDatabaseException");
    };
    m_a->readWithBlock([&](Read &) {
        try {
            m_a->readWithBlock([](Read &) {});
            ADD_FAILURE() << "no exception";
        } catch (const platform::Exception &e) {
            EXPECT_TRUE(isStoreMisuse(e));
        }
    });
    m_a->readWriteWithBlock([&](Write &) {
        EXPECT_THROW(m_b->readWriteWithBlock([](Write &) {}), platform::Exception);
        m_b->readWithBlock([](Read &t) { EXPECT_EQ(textOf(t.objectForKey(kK, kC)), QStringLiteral("old")); });
    });
    EXPECT_EQ(read(m_a), QStringLiteral("old"));
}

// A COMMIT that fails is a failure: rolled back, nothing published, the writer's caches emptied.
TEST_F(TransactionTest, FailedCommitPublishesNothing)
{
    storetest::RawDb(m_path).exec(QStringLiteral(
        "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
        "CREATE TABLE child (pid INTEGER REFERENCES parent (id) DEFERRABLE INITIALLY DEFERRED);"
        "CREATE TRIGGER poison AFTER INSERT ON database2 WHEN NEW.key = 'poison'"
        " BEGIN INSERT INTO child VALUES (42); END;"));
    // The writer's handle checks foreign keys, so the deferred check fails at COMMIT. No
    // transaction of the connection runs while this is set.
    ASSERT_EQ(sqlite3_exec(m_a->db(), "PRAGMA foreign_keys = ON;", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(read(m_b), QStringLiteral("old"));
    drainMainQueue();
    const QList<quint64> notifiedBefore = m_notified;
    const quint64 snapshot = m_store.database->snapshotForTesting();

    m_a->readWriteWithBlock([](Write &t) {
        t.setObject(text("lost"), kK, kC);
        t.setObject(text("P"), QStringLiteral("poison"), kC);
    });
    EXPECT_EQ(fileValue(), QStringLiteral("old"));
    EXPECT_EQ(m_store.database->snapshotForTesting(), snapshot);
    EXPECT_EQ(m_a->snapshot(), snapshot);
    EXPECT_EQ(m_store.database->changesetCountForTesting(), 0u);
    const auto counts = m_a->cacheCountsForTesting();
    EXPECT_EQ(counts.objects + counts.metadata + counts.keys, 0u);
    EXPECT_EQ(read(m_a), QStringLiteral("old"));
    EXPECT_EQ(read(m_b), QStringLiteral("old"));

    m_a->readWriteWithBlock([](Write &t) { t.setObject(text("fine"), kK, kC); });
    EXPECT_EQ(read(m_b), QStringLiteral("fine"));
    drainMainQueue();
    EXPECT_EQ(m_notified, notifiedBefore + QList<quint64>{snapshot + 1});
}

} // namespace
