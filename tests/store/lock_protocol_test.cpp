// The lock protocol between readers and the one writer: who waits for whom, and what each sees.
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

class LockProtocolTest : public storetest::EngineTest
{
};

// A reader of another connection runs to its end while a writer's block is held, and sees the
// state before the writer.
TEST_F(LockProtocolTest, ReaderFinishesWhileWriterIsInItsBlock)
{
    open();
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

// A reader that took the in-memory snapshot before the writer committed, and has not read yet,
// holds the writer before COMMIT; its first row lets the writer go and is the old value.
TEST_F(LockProtocolTest, UnreadReaderHoldsTheWriterUntilItsFirstRow)
{
    open();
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

// A reader that starts while a writer is in its block reads the file's snapshot at once and is
// never waited for, even if it never reads.
TEST_F(LockProtocolTest, ReaderStartingDuringTheWriterIsNeverWaitedFor)
{
    open();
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

// A reader that took the in-memory snapshot and ends without reading a row releases the writer it
// held.
TEST_F(LockProtocolTest, ReaderEndingWithoutReadingReleasesTheWriter)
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

} // namespace
