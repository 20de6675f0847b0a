// Transactions of one connection nested inside blocks of another. Every nesting the store allows
// completes; one that could never complete is refused before it waits. Each case runs on a thread
// of its own and is given a time-out, so a regression shows as a failure, not as a hung run.
#include "EngineTestSupport.h"

#include "platform/DispatchSemaphore.h"
#include "platform/Error.h"

#include <gtest/gtest.h>

namespace {

using namespace storetest;

class NestingTest : public storetest::EngineTest
{
protected:
    // Runs `body` on a pool thread and answers whether it returned in time.
    bool completes(const std::function<void()> &body)
    {
        auto done = std::make_shared<DispatchSemaphore>();
        platform::DispatchQueue::global()->async([body, done] {
            body();
            done->signal();
        });
        return arrives(*done);
    }
};

bool isStoreMisuse(const std::function<void()> &call)
{
    try {
        call();
    } catch (const platform::Exception &e) {
        return e.name() == QStringLiteral("VeskDatabaseException");
    }
    return false;
}

// A read-write transaction started inside another connection's read block, before that block has
// read anything (or after reads that needed no SQLite row): the outer read keeps the snapshot it
// started with, and the writer does not wait for it.
TEST_F(NestingTest, ReadWriteInsideAReadThatHasNotReadYet)
{
    open();
    EXPECT_EQ(read(m_a), QStringLiteral("old")); // cached by A
    const std::function<void(Read &)> firstReads[] = {
        [](Read &) {},
        [](Read &t) { EXPECT_EQ(textOf(t.objectForKey(kK, kC)), QStringLiteral("old")); }, // a cache hit
        [](Read &t) { EXPECT_FALSE(t.objectForKey(QStringLiteral("none"), kC)); },         // no row
    };
    int round = 0;
    for (const auto &firstRead : firstReads) {
        SCOPED_TRACE(round);
        const QString key = QStringLiteral("n%1").arg(round++);
        ASSERT_TRUE(completes([&] {
            m_a->readWithBlock([&](Read &t) {
                firstRead(t);
                m_b->readWriteWithBlock([&](Write &w) { w.setObject(text("new"), key, kC); });
                EXPECT_FALSE(t.objectForKey(key, kC)); // still the snapshot the read started with
            });
        }));
        EXPECT_EQ(read(m_a, key), QStringLiteral("new"));
    }
}

// B's read block, not having read yet, reads from C while C's queue runs a read-write transaction
// that waits for the write queue, which A holds while its commit waits for B's first read.
TEST_F(NestingTest, ReadInsideAnUnreadReadWhileTheOtherConnectionWaitsForTheWriter)
{
    open();
    auto c = m_store.database->newConnection();
    DispatchSemaphore bStarted, bMayGo, bDone, aWaiting, aCommitted, cCommitted;
    m_store.database->setWriterWaitProbeForTesting([&] { aWaiting.signal(); });
    QString seenByB;
    ASSERT_TRUE(completes([&] {
        m_b->asyncReadWithBlock(
            [&](Read &t) {
                bStarted.signal();
                bMayGo.wait();
                c->readWithBlock([](Read &) {});
                seenByB = textOf(t.objectForKey(kK, kC));
            },
            [&] { bDone.signal(); }, platform::DispatchQueue::global());
        ASSERT_TRUE(arrives(bStarted));
        m_a->asyncReadWriteWithBlock([](Write &t) { t.setObject(text("a"), kK, kC); },
                                     [&] { aCommitted.signal(); }, platform::DispatchQueue::global());
        ASSERT_TRUE(arrives(aWaiting)); // A's commit waits for B
        c->asyncReadWriteWithBlock([](Write &t) { t.setObject(text("c"), QStringLiteral("kc"), kC); },
                                   [&] { cCommitted.signal(); }, platform::DispatchQueue::global());
        bMayGo.signal();
        EXPECT_TRUE(arrives(aCommitted));
        EXPECT_TRUE(arrives(cCommitted));
    }));
    m_store.database->setWriterWaitProbeForTesting({});
    ASSERT_TRUE(arrives(bDone));               // B's block has written what it saw
    EXPECT_EQ(seenByB, QStringLiteral("old")); // B's snapshot was fixed before A committed
}

// Inside A's read-write block, B is asked for a read-write transaction of its own (which must
// wait for A) and then for a read, which B could only run after that transaction: refused.
TEST_F(NestingTest, ReadOfAConnectionWhoseOwnWriteWaitsForTheOuterWrite)
{
    open();
    DispatchSemaphore bCommitted;
    ASSERT_TRUE(completes([&] {
        m_a->readWriteWithBlock([&](Write &t) {
            t.setObject(text("a"), kK, kC);
            m_b->asyncReadWriteWithBlock([](Write &w) { w.setObject(text("b"), kK, kC); },
                                         [&] { bCommitted.signal(); }, platform::DispatchQueue::global());
            EXPECT_TRUE(isStoreMisuse([&] { m_b->readWithBlock([](Read &) {}); }));
            EXPECT_TRUE(isStoreMisuse([&] { m_b->snapshot(); }));
        });
    }));
    EXPECT_TRUE(arrives(bCommitted));
    EXPECT_EQ(read(m_a), QStringLiteral("b"));
}

// Nestings that would wait for themselves are refused: a transaction of the block's own
// connection, and a read-write transaction anywhere inside a read-write block, also through a read
// of a third connection.
TEST_F(NestingTest, NestingThatWouldWaitForItselfIsRefused)
{
    open();
    auto c = m_store.database->newConnection();
    ASSERT_TRUE(completes([&] {
        m_a->readWithBlock(
            [&](Read &) { EXPECT_TRUE(isStoreMisuse([&] { m_a->readWithBlock([](Read &) {}); })); });
        m_a->readWriteWithBlock([&](Write &) {
            EXPECT_TRUE(isStoreMisuse([&] { m_b->readWriteWithBlock([](Write &) {}); }));
            c->readWithBlock([&](Read &t) {
                EXPECT_EQ(textOf(t.objectForKey(kK, kC)), QStringLiteral("old"));
                EXPECT_TRUE(isStoreMisuse([&] { m_b->readWriteWithBlock([](Write &) {}); }));
            });
        });
    }));
    EXPECT_EQ(read(m_b), QStringLiteral("old"));
}

} // namespace
