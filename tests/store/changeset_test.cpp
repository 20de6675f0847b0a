// Change sets: how a commit's changes travel to the database's list and to the other connections.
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

class ChangesetTest : public storetest::EngineTest
{
};

// Two commits whose other connections take their change sets in out of order: both change sets
// still leave the database's list.
TEST_F(ChangesetTest, ChangesetsLeaveTheListInWhateverOrderTheyAreTakenIn)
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

} // namespace
