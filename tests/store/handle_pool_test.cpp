// The pool of idle SQLite handles that connections leave behind.
#include "EngineTestSupport.h"
#include "StoreTestSupport.h"

#include "platform/DispatchSemaphore.h"
#include "platform/Error.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <limits>

#include <stdexcept>
#include <thread>

namespace {

using namespace storetest;

class HandlePoolTest : public storetest::EngineTest
{
};

// Only a handle in autocommit goes back to the pool; a clean one is used again.
TEST_F(HandlePoolTest, HandlePoolTakesOnlyHandlesInAutocommit)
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

    // A connection keeps its last SQLite read open between reads: letting it go ends that read,
    // so its handle serves again.
    ASSERT_TRUE(reused->keepsSqliteReadForTesting());
    reused.reset();
    EXPECT_EQ(m_store.database->connectionPoolHandlesForTesting(), std::vector<sqlite3 *>{clean});
}

// Connections made and let go; each has registered before it goes, so its handle is offered to
// the pool at once. Answers their handles in the order they went.
std::vector<sqlite3 *> letGo(const std::shared_ptr<VeskDatabase> &database, int count)
{
    std::vector<std::shared_ptr<VeskDatabaseConnection>> connections;
    for (int i = 0; i < count; ++i) {
        connections.push_back(database->newConnection());
        connections.back()->snapshot();
    }
    std::vector<sqlite3 *> handles;
    for (auto &connection : connections) {
        handles.push_back(connection->db());
        connection.reset();
    }
    return handles;
}

// At most five idle handles stay; new connections take the oldest first; a lower limit closes the
// oldest at once.
TEST_F(HandlePoolTest, LimitAndOrder)
{
    const auto handles = letGo(m_store.database, 6);
    const std::vector<sqlite3 *> firstFive(handles.begin(), handles.begin() + 5);
    EXPECT_EQ(m_store.database->connectionPoolHandlesForTesting(), firstFive);

    auto taken = m_store.database->newConnection();
    EXPECT_EQ(taken->db(), handles[0]);
    taken.reset(); // back at the end of the line
    EXPECT_EQ(m_store.database->connectionPoolHandlesForTesting(),
              (std::vector<sqlite3 *>{handles[1], handles[2], handles[3], handles[4], handles[0]}));

    m_store.database->setMaxConnectionPoolCount(2);
    EXPECT_EQ(m_store.database->maxConnectionPoolCount(), 2u);
    EXPECT_EQ(m_store.database->connectionPoolHandlesForTesting(),
              (std::vector<sqlite3 *>{handles[4], handles[0]}));
}

// Idle handles expire oldest first when they have been idle for the lifetime; one timer, re-armed
// for the next oldest. The clock is the test's, the timer the real one.
TEST_F(HandlePoolTest, HandlesExpireOldestFirst)
{
    using namespace std::chrono_literals;
    std::atomic<qint64> seconds{1000};
    m_store.database->setConnectionPoolClockForTesting(
        [&] { return std::chrono::steady_clock::time_point(std::chrono::seconds(seconds.load())); });
    auto pooled = [&] { return m_store.database->connectionPoolHandlesForTesting(); };
    auto a = m_store.database->newConnection();
    auto b = m_store.database->newConnection();
    a->snapshot();
    b->snapshot();
    const sqlite3 *first = a->db();
    const sqlite3 *second = b->db();
    a.reset(); // idle from 1000 s
    seconds = 1030;
    b.reset(); // idle from 1030 s
    ASSERT_EQ(pooled().size(), 2u);

    // A change of the lifetime re-arms the timer for the moment the clock says.
    seconds = 1089;
    m_store.database->setConnectionPoolLifetime(90.0);
    seconds = 1090;
    m_store.database->setConnectionPoolLifetime(90.0);
    EXPECT_TRUE(testsupport::waitFor([&] { return pooled().size() == 1; }));
    EXPECT_EQ(pooled().front(), second);
    EXPECT_NE(pooled().front(), first);

    seconds = 1120;
    m_store.database->setConnectionPoolLifetime(90.0);
    EXPECT_TRUE(testsupport::waitFor([&] { return pooled().empty(); }));
    m_store.database->setConnectionPoolClockForTesting({});
}

// A lifetime too long for any timer (or infinite) keeps idle handles as long as the process may
// run; the timer still serves a shorter lifetime set later.
TEST_F(HandlePoolTest, LongAndInfiniteLifetimesKeepHandles)
{
    std::atomic<qint64> seconds{1000};
    m_store.database->setConnectionPoolClockForTesting(
        [&] { return std::chrono::steady_clock::time_point(std::chrono::seconds(seconds.load())); });
    auto pooled = [&] { return m_store.database->connectionPoolHandlesForTesting(); };
    letGo(m_store.database, 1);
    ASSERT_EQ(pooled().size(), 1u);
    for (const double lifetime : {1e12, std::numeric_limits<double>::infinity(), 1e300}) {
        m_store.database->setConnectionPoolLifetime(lifetime);
        seconds += 1000000;
        m_store.database->setConnectionPoolLifetime(lifetime);
        EXPECT_EQ(pooled().size(), 1u) << lifetime;
    }
    seconds += 1000000;
    m_store.database->setConnectionPoolLifetime(90.0);
    EXPECT_TRUE(testsupport::waitFor([&] { return pooled().empty(); }));
    m_store.database->setConnectionPoolClockForTesting({});
}

} // namespace
