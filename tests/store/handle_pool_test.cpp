// The pool of idle SQLite handles that connections leave behind.
#include "EngineTestSupport.h"
#include "StoreTestSupport.h"

#include "platform/DispatchSemaphore.h"
#include "platform/Error.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <stdexcept>
#include <thread>

namespace {

using platform::DispatchSemaphore;
using storetest::arrives;
using storetest::kC;
using storetest::kK;
using storetest::text;
using storetest::textOf;
using Read = VeskDatabaseReadTransaction;
using Write = VeskDatabaseReadWriteTransaction;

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
}

} // namespace
