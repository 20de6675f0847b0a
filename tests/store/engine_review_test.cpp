// The lock protocol and the commit sequence where they are easiest to get wrong: a reader that
// ends without reading, a snapshot row that cannot be written, exceptions thrown while a
// transaction starts or ends, change sets of commits whose readers finish out of order, handles
// that go back to the pool, and batch removals that fail half-way.
#include "EngineTestSupport.h"
#include "StoreTestSupport.h"

#include "platform/DispatchSemaphore.h"
#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstring>
#include <stdexcept>

namespace {

using platform::DispatchSemaphore;
using storetest::arrives;
using storetest::text;
using storetest::textOf;
using Read = VeskDatabaseReadTransaction;
using Write = VeskDatabaseReadWriteTransaction;

const QString kC = QStringLiteral("c");
const QString kK = QStringLiteral("k");

// An extension whose change sets reach other connections, and which can be told to throw while
// it flushes or while another connection takes its change set in.
class ThrowingExtension : public VeskDatabaseExtension
{
public:
    std::atomic<bool> throwOnFlush{false};
    std::atomic<bool> throwOnProcess{false};

    std::shared_ptr<VeskDatabaseExtensionConnection>
    newConnection(const std::shared_ptr<VeskDatabaseConnection> &) override
    {
        return std::make_shared<Connection>(std::static_pointer_cast<ThrowingExtension>(shared_from_this()));
    }

private:
    class Transaction : public VeskDatabaseExtensionTransaction
    {
    public:
        explicit Transaction(std::shared_ptr<ThrowingExtension> extension) : m_extension(std::move(extension))
        {
        }
        bool prepareIfNeeded() override { return true; }
        bool flushPendingChangesToMainDatabaseTable() override
        {
            if (m_extension->throwOnFlush)
                throw std::runtime_error("flush failed");
            return false;
        }

    private:
        std::shared_ptr<ThrowingExtension> m_extension;
    };

    class Connection : public VeskDatabaseExtensionConnection
    {
    public:
        explicit Connection(std::shared_ptr<ThrowingExtension> extension) : m_extension(std::move(extension))
        {
        }
        std::shared_ptr<VeskDatabaseExtension> extension() const override { return m_extension; }
        std::shared_ptr<VeskDatabaseExtensionTransaction> newReadTransaction(Read &) override
        {
            return std::make_shared<Transaction>(m_extension);
        }
        std::shared_ptr<VeskDatabaseExtensionTransaction> newReadWriteTransaction(Write &) override
        {
            return std::make_shared<Transaction>(m_extension);
        }
        void getInternalChangeset(QVariantMap *internal, QVariantMap *, bool *) override
        {
            internal->insert(QStringLiteral("changed"), true);
        }
        void processChangeset(const VeskDatabaseChangeset &) override
        {
            if (m_extension->throwOnProcess)
                throw std::runtime_error("change set refused");
        }

    private:
        std::shared_ptr<ThrowingExtension> m_extension;
    };
};

class EngineReviewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_store.database);
        m_token = platform::NotificationCenter::defaultCenter().addObserver(
            QStringLiteral("VeskDatabaseModifiedNotification"), m_store.database,
            [this](const platform::Notification &) { ++m_notifications; });
    }
    void TearDown() override { platform::NotificationCenter::defaultCenter().removeObserver(m_token); }

    void open(const std::shared_ptr<VeskDatabaseExtension> &extension = {})
    {
        if (extension)
            m_store.database->registerExtensionForTesting(QStringLiteral("ext"), extension);
        m_a = m_store.database->newConnection();
        m_b = m_store.database->newConnection();
        m_a->readWriteWithBlock([](Write &t) { t.setObject(text("old"), kK, kC); });
        // Every other connection has taken the first change set in: the list starts empty.
        ASSERT_TRUE(testsupport::waitFor([&] { return m_store.database->changesetCountForTesting() == 0; }));
    }
    QString read(const std::shared_ptr<VeskDatabaseConnection> &connection)
    {
        QString value;
        connection->readWithBlock([&](Read &t) { value = textOf(t.objectForKey(kK, kC)); });
        return value;
    }
    QString fileValue()
    {
        const QStringList rows = storetest::RawDb(m_path).rows(
            QStringLiteral("SELECT data FROM database2 WHERE collection = 'c' AND key = 'k'"));
        return rows.isEmpty() ? QStringLiteral("missing") : rows.first();
    }
    int notificationsPosted()
    {
        bool drained = false;
        platform::DispatchQueue::main()->async([&] { drained = true; });
        EXPECT_TRUE(testsupport::waitFor([&] { return drained; }));
        return m_notifications;
    }
    size_t cachedCount(const std::shared_ptr<VeskDatabaseConnection> &connection)
    {
        const auto counts = connection->cacheCountsForTesting();
        return counts.objects + counts.metadata + counts.keys;
    }

    testsupport::TempDir m_dir;
    const QString m_path = m_dir.path(QStringLiteral("store.sqlite"));
    storetest::TextStore m_store{m_path};
    std::shared_ptr<VeskDatabaseConnection> m_a;
    std::shared_ptr<VeskDatabaseConnection> m_b;
    platform::ObserverToken m_token;
    int m_notifications = 0;
};

// A reader that took the in-memory snapshot and ends without reading a row releases the writer it
// held.
TEST_F(EngineReviewTest, ReaderEndingWithoutReadingReleasesTheWriter)
{
    open();
    DispatchSemaphore readerStarted, mayEnd, writerWaiting, committed;
    m_b->asyncReadWithBlock(
        [&](Read &) {
            readerStarted.signal();
            mayEnd.wait();
        },
        {}, platform::DispatchQueue::global());
    ASSERT_TRUE(arrives(readerStarted));
    m_store.database->setWriterWaitProbeForTesting([&] { writerWaiting.signal(); });
    m_a->asyncReadWriteWithBlock([](Write &t) { t.setObject(text("new"), kK, kC); },
                                 [&] { committed.signal(); }, platform::DispatchQueue::global());
    EXPECT_TRUE(arrives(writerWaiting));
    EXPECT_EQ(fileValue(), QStringLiteral("old"));
    mayEnd.signal();
    EXPECT_TRUE(arrives(committed));
    EXPECT_EQ(fileValue(), QStringLiteral("new"));
    m_store.database->setWriterWaitProbeForTesting({});
}

// The snapshot row that cannot be written fails the commit like a failed COMMIT.
TEST_F(EngineReviewTest, UnwritableSnapshotRowFailsTheCommit)
{
    open();
    EXPECT_EQ(read(m_b), QStringLiteral("old"));
    const int notifiedBefore = notificationsPosted();
    const quint64 snapshot = m_store.database->snapshotForTesting();
    storetest::RawDb(m_path).exec(
        QStringLiteral("CREATE TRIGGER nosnapshot BEFORE INSERT ON vesk2 WHEN NEW.key = 'snapshot'"
                       " BEGIN SELECT RAISE(ABORT, 'disk full'); END;"));

    m_a->readWriteWithBlock([](Write &t) { t.setObject(text("lost"), kK, kC); });
    EXPECT_EQ(fileValue(), QStringLiteral("old"));
    EXPECT_EQ(m_store.database->snapshotForTesting(), snapshot);
    EXPECT_EQ(m_a->snapshot(), snapshot);
    EXPECT_EQ(m_store.database->changesetCountForTesting(), 0u);
    EXPECT_EQ(cachedCount(m_a), 0u);
    EXPECT_EQ(read(m_a), QStringLiteral("old"));
    EXPECT_EQ(read(m_b), QStringLiteral("old"));
    EXPECT_EQ(notificationsPosted(), notifiedBefore);

    storetest::RawDb(m_path).exec(QStringLiteral("DROP TRIGGER nosnapshot;"));
    m_a->readWriteWithBlock([](Write &t) { t.setObject(text("fine"), kK, kC); });
    EXPECT_EQ(read(m_b), QStringLiteral("fine"));
    EXPECT_EQ(notificationsPosted(), notifiedBefore + 1);
}

// An extension that throws while SQLite has already rolled the transaction back by itself (as it
// does on a full disk): the lock and the writer's caches are still cleaned up.
TEST_F(EngineReviewTest, ThrowAfterSqliteRolledBackStillCleansUp)
{
    auto extension = std::make_shared<ThrowingExtension>();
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
TEST_F(EngineReviewTest, ThrowingStartsAndBlocksLeaveNoLockAndStillComplete)
{
    auto extension = std::make_shared<ThrowingExtension>();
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

// Two commits whose other connections take their change sets in out of order: both change sets
// still leave the database's list.
TEST_F(EngineReviewTest, ChangesetsLeaveTheListInWhateverOrderTheyAreTakenIn)
{
    open();
    DispatchSemaphore inA, releaseA, gate, bCommitted;
    m_a->asyncReadWriteWithBlock(
        [&](Write &t) {
            inA.signal();
            releaseA.wait();
            t.setObject(text("a"), QStringLiteral("ka"), kC);
        },
        {}, platform::DispatchQueue::global());
    ASSERT_TRUE(arrives(inA));
    // B's write waits for A's; behind it B's queue is held, so B takes A's change set in last.
    m_b->asyncReadWriteWithBlock([](Write &t) { t.setObject(text("b"), QStringLiteral("kb"), kC); },
                                 [&] { bCommitted.signal(); }, platform::DispatchQueue::global());
    m_b->connectionQueue()->async([&] { gate.wait(); });
    releaseA.signal();
    ASSERT_TRUE(arrives(bCommitted));
    m_a->snapshot();                                             // A has taken B's change set in
    EXPECT_EQ(m_store.database->changesetCountForTesting(), 1u); // only A's, which B still owes
    gate.signal();
    EXPECT_TRUE(testsupport::waitFor([&] { return m_store.database->changesetCountForTesting() == 0; }));
}

// Only a handle in autocommit goes back to the pool; a clean one is used again.
TEST_F(EngineReviewTest, HandlePoolTakesOnlyHandlesInAutocommit)
{
    open();
    // Each connection has registered before it is let go, so nothing else holds it and its
    // handle is offered to the pool right at reset().
    auto leftOpen = m_store.database->newConnection();
    leftOpen->snapshot();
    ASSERT_EQ(
        sqlite3_exec(leftOpen->db(), "BEGIN; SELECT count(*) FROM database2;", nullptr, nullptr, nullptr),
        SQLITE_OK);
    leftOpen.reset();
    auto next = m_store.database->newConnection();
    EXPECT_NE(sqlite3_get_autocommit(next->db()), 0);

    sqlite3 *clean = next->db();
    next->snapshot();
    next.reset();
    auto reused = m_store.database->newConnection();
    EXPECT_EQ(reused->db(), clean);
    EXPECT_EQ(read(reused), QStringLiteral("old"));
}

// Batch removals whose DELETE fails for one batch report exactly the batches that went.
TEST(EngineReviewBatchTest, HalfFailedBatchRemovalsReportOnlyWhatWasDeleted)
{
    testsupport::TempDir dir;
    const QString path = dir.path(QStringLiteral("store.sqlite"));
    storetest::TextStore store(path);
    auto spy = std::make_shared<storetest::SpyExtension>();
    store.database->registerExtensionForTesting(QStringLiteral("spy"), spy);
    auto connection = store.database->newConnection();
    QStringList keys;
    connection->readWriteWithBlock([&](Write &t) {
        for (int i = 0; i < 2400; ++i) {
            keys << QStringLiteral("r%1").arg(i, 4, 10, QLatin1Char('0'));
            t.setObject(text("R"), keys.last(), kC);
        }
    });
    storetest::RawDb(path).exec(
        QStringLiteral("CREATE TRIGGER refuse BEFORE DELETE ON database2"
                       " WHEN OLD.key = 'r1500' BEGIN SELECT RAISE(ABORT, 'no'); END;"));
    spy->takeCalls();

    // By keys: the second of the batches 998/998/404 fails.
    connection->readWriteWithBlock([&](Write &t) {
        sqlite3_limit(connection->db(), SQLITE_LIMIT_VARIABLE_NUMBER, 999);
        t.objectForKey(QStringLiteral("r1500"), kC); // cached, and to stay so
        t.removeObjectsForKeys(keys, kC);
        const VeskDatabaseChangeset records = connection->changeRecordsForTesting();
        EXPECT_EQ(records.removedKeys.size(), 998u + 404u);
        EXPECT_EQ(records.removedRowids.size(), 998u + 404u);
        EXPECT_EQ(records.removedKeys.count(VeskCollectionKey(kC, QStringLiteral("r1500"))), 0u);
        EXPECT_EQ(records.removedKeys.count(VeskCollectionKey(kC, QStringLiteral("r0000"))), 1u);
        EXPECT_TRUE(connection->cachedObjectForTesting(VeskCollectionKey(kC, QStringLiteral("r1500"))));
        EXPECT_EQ(t.numberOfKeysInCollection(kC), 998u);
        t.rollback();
    });
    EXPECT_EQ(spy->takeCalls(), (QStringList{"removeMany c 998 998", "removeMany c 404 404"}));

    // The whole collection: whichever batch meets the refused row, the collection is not reported
    // removed, and every row reported gone is gone.
    connection->readWriteWithBlock([&](Write &t) {
        sqlite3_limit(connection->db(), SQLITE_LIMIT_VARIABLE_NUMBER, 999);
        t.removeAllObjectsInCollection(kC);
        const VeskDatabaseChangeset records = connection->changeRecordsForTesting();
        EXPECT_TRUE(records.removedCollections.isEmpty());
        EXPECT_EQ(records.removedKeys.size(), records.removedRowids.size());
        EXPECT_EQ(t.numberOfKeysInCollection(kC), 2400u - quint32(records.removedKeys.size()));
        EXPECT_EQ(records.removedKeys.count(VeskCollectionKey(kC, QStringLiteral("r1500"))), 0u);
        for (const VeskCollectionKey &ck : records.removedKeys)
            EXPECT_FALSE(t.hasObjectForKey(ck.key(), kC)) << ck.key().toStdString();
    });
    int reported = 0;
    for (const QString &call : spy->takeCalls())
        reported += call.section(QLatin1Char(' '), 2, 2).toInt();
    connection->readWithBlock(
        [&](Read &t) { EXPECT_EQ(t.numberOfKeysInCollection(kC), 2400u - quint32(reported)); });
}

} // namespace

namespace {

// Refuses the SQL function count(), so a count statement cannot be prepared on the handle.
int refuseCount(void *, int action, const char *, const char *function, const char *, const char *)
{
    return action == SQLITE_FUNCTION && function && std::strcmp(function, "count") == 0 ? SQLITE_DENY
                                                                                          : SQLITE_OK;
}

} // namespace

TEST(EngineReviewBatchTest, CollectionWhoseRowsCannotBeCountedIsNotReportedRemoved)
{
    testsupport::TempDir dir;
    const QString path = dir.path(QStringLiteral("store.sqlite"));
    storetest::TextStore store(path);
    auto spy = std::make_shared<storetest::SpyExtension>();
    store.database->registerExtensionForTesting(QStringLiteral("spy"), spy);
    auto writer = store.database->newConnection();
    writer->readWriteWithBlock([&](Write &t) {
        t.setObject(text("A"), QStringLiteral("a"), kC);
        t.setObject(text("B"), QStringLiteral("b"), kC);
    });
    spy->takeCalls();

    // A fresh connection prepares its count statement on first use, which the authorizer refuses.
    auto connection = store.database->newConnection();
    connection->readWriteWithBlock([&](Write &t) {
        sqlite3_set_authorizer(connection->db(), refuseCount, nullptr);
        t.removeAllObjectsInCollection(kC);
        sqlite3_set_authorizer(connection->db(), nullptr, nullptr);
        const VeskDatabaseChangeset records = connection->changeRecordsForTesting();
        EXPECT_TRUE(records.removedCollections.isEmpty());
        EXPECT_TRUE(records.removedKeys.empty());
        EXPECT_TRUE(t.hasObjectForKey(QStringLiteral("a"), kC));
    });
    EXPECT_TRUE(spy->takeCalls().isEmpty());
}
