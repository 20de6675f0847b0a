/*
 * Tests VeskDatabaseConnection settings and memory handling. The key cache limit is derived from
 * the value caches' defaults, policies outside 1 and 2 fall back to 0, and queued setters are
 * visible to getters on other threads. flushMemoryWithFlags and the platform's memory-warning
 * notice drop caches or prepared statements by flag. The synchronous option is read back through
 * the connection's own SQLite handle.
 */
#include "EngineTestSupport.h"

#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <thread>

namespace {

using namespace storetest;

class ConnectionTest : public storetest::EngineTest
{
};

// The key cache holds the rowid of every cached object and metadata value.
TEST_F(ConnectionTest, KeyCacheLimitFollowsTheValueCaches)
{
    struct Case
    {
        bool objects;
        quint32 objectLimit;
        bool metadata;
        quint32 metadataLimit;
        quint32 keyLimit;
    };
    // Worked cases: 250 and 500 give 500, and 1000 and 500 give 1000, the larger limit; a zero
    // metadata limit gives 0; with the metadata cache off the key cache falls back to 500.
    const Case cases[] = {
        {true, 250, true, 500, 500}, {true, 1000, true, 500, 1000}, {true, 250, true, 2000, 2000},
        {true, 250, true, 0, 0},     {false, 0, false, 0, 500},     {true, 10, false, 0, 500},
    };
    for (const Case &c : cases) {
        m_store.database->setDefaultObjectCacheEnabled(c.objects);
        m_store.database->setDefaultObjectCacheLimit(c.objectLimit);
        m_store.database->setDefaultMetadataCacheEnabled(c.metadata);
        m_store.database->setDefaultMetadataCacheLimit(c.metadataLimit);
        EXPECT_EQ(m_store.database->newConnection()->keyCacheLimitForTesting(), c.keyLimit)
            << c.objectLimit << " " << c.metadataLimit;
    }
}

TEST_F(ConnectionTest, CacheSwitchesAndPolicies)
{
    auto connection = m_store.database->newConnection();
    connection->setObjectCacheEnabled(false);
    connection->setMetadataCacheEnabled(false);
    EXPECT_FALSE(connection->objectCacheEnabled());
    // Both caches switched off leave the key cache at 500.
    EXPECT_EQ(connection->keyCacheLimitForTesting(), 500u);

    // A cache switched on whose defaults had it off has no limit, and neither has the key cache.
    m_store.database->setDefaultObjectCacheEnabled(false);
    auto second = m_store.database->newConnection();
    second->setObjectCacheEnabled(true);
    EXPECT_TRUE(second->objectCacheEnabled());
    // A limit of 0 means unlimited here, so the key cache, which must cover every cached value, is
    // unlimited too.
    EXPECT_EQ(second->objectCacheLimit(), 0u);
    EXPECT_EQ(second->keyCacheLimitForTesting(), 0u);

    for (int policy : {0, 1, 2, 3, -1}) {
        connection->setObjectPolicy(policy);
        connection->setMetadataPolicy(policy);
        // Only 1 and 2 are kept; 0, 3 and -1 all read back as 0.
        const int expected = policy == 1 || policy == 2 ? policy : 0;
        EXPECT_EQ(connection->objectPolicy(), expected);
        EXPECT_EQ(connection->metadataPolicy(), expected);
    }

    // A setter is queued, a getter waits for the queue: another thread sees the new value.
    connection->setObjectCacheLimit(77);
    quint32 seen = 0;
    // join() completes before seen is checked, so the value comes from the other thread's getter.
    std::thread([&] { seen = connection->objectCacheLimit(); }).join();
    EXPECT_EQ(seen, 77u);
}

TEST_F(ConnectionTest, MemoryFlush)
{
    auto connection = m_store.database->newConnection();
    auto fill = [&] {
        connection->readWriteWithBlock([](VeskDatabaseReadWriteTransaction &t) {
            t.setObject(text("V"), QStringLiteral("k"), QStringLiteral("c"));
        });
    };
    auto cached = [&] {
        const auto counts = connection->cacheCountsForTesting();
        return counts.objects + counts.metadata + counts.keys;
    };
    fill();
    const int statements = connection->preparedStatementCountForTesting();
    ASSERT_GT(statements, 0);
    // The single write leaves three cached entries in all, which the flushes below remove.
    ASSERT_EQ(cached(), 3u);

    // Flag 0 drops nothing, flag 2 drops only the prepared statements, and flag 1 drops the cached
    // entries.
    connection->flushMemoryWithFlags(0);
    EXPECT_EQ(cached(), 3u);
    EXPECT_EQ(connection->preparedStatementCountForTesting(), statements);
    connection->flushMemoryWithFlags(2);
    EXPECT_EQ(cached(), 3u);
    EXPECT_EQ(connection->preparedStatementCountForTesting(), 0);
    connection->flushMemoryWithFlags(1);
    EXPECT_EQ(cached(), 0u);

    // The platform's low-memory notice drops what the connection's flags say; statements come back
    // on their next use.
    fill();
    // 3 combines both flags, so the notice drops caches and statements alike.
    connection->setAutoFlushMemoryFlags(3);
    platform::NotificationCenter::defaultCenter().post(
        VeskDatabaseConnection::memoryWarningNotificationName());
    EXPECT_EQ(cached(), 0u);
    EXPECT_EQ(connection->preparedStatementCountForTesting(), 0);
    // With caches and statements gone, this read must prepare its statement again and fetch the
    // row from the file.
    connection->readWithBlock([](VeskDatabaseReadTransaction &t) {
        EXPECT_EQ(storetest::textOf(t.objectForKey(QStringLiteral("k"), QStringLiteral("c"))),
                  QStringLiteral("V"));
    });
}

// The synchronous option reaches the handles that do the writing.
TEST_F(ConnectionTest, SynchronousOptionReachesConnections)
{
    VeskDatabaseOptions options;
    options.setPragmaSynchronous(VeskDatabaseOptions::PragmaSynchronousOff);
    testsupport::TempDir dir;
    storetest::TextStore store(dir.path(QStringLiteral("off.sqlite")), options);
    auto connection = store.database->newConnection();
    int synchronous = -1;
    connection->readWithBlock([&](VeskDatabaseReadTransaction &) {
        sqlite3_stmt *stmt = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(connection->db(), "PRAGMA synchronous;", -1, &stmt, nullptr), SQLITE_OK);
        // If no row comes back, synchronous stays -1 and the check fails.
        if (sqlite3_step(stmt) == SQLITE_ROW)
            synchronous = sqlite3_column_int(stmt, 0);
        sqlite3_finalize(stmt);
    });
    EXPECT_EQ(synchronous, 0);
}

} // namespace
