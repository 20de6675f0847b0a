/*
 * Tests OperationQueue scheduling with probe operations. ProbeOperation records whether start and
 * main ran and the state flags during main. LaterOperation marks itself executing in start and
 * finishes later from a global dispatch queue once a semaphore is signalled, so it holds a queue
 * slot after start has returned. Concurrency counts how many work blocks are inside at once and
 * keeps the peak, with a semaphore gate that holds them there. The tests cover the width limit,
 * cancellation of waiting and queued operations, the order of count signals and destroying the
 * queue.
 */
#include "platform/BlockOperation.h"
#include "platform/DispatchQueue.h"
#include "platform/DispatchSemaphore.h"
#include "platform/Error.h"
#include "platform/OperationQueue.h"

#include "SharedLog.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Records what the queue did to it.
class ProbeOperation : public Operation
{
public:
    std::atomic<bool> startCalled{false};
    std::atomic<bool> mainCalled{false};
    std::atomic<bool> executingInMain{false};

    void start() override
    {
        startCalled = true;
        // The base start decides whether main runs; for a cancelled operation startCalled becomes
        // true while mainCalled stays false.
        Operation::start();
    }

protected:
    void main() override
    {
        mainCalled = true;
        // True only if the base has set executing before main and not yet set finished.
        executingInMain = isExecuting() && !isFinished();
    }
};

// Starts its work elsewhere and finishes when that work ends, as a network request does.
class LaterOperation : public Operation
{
public:
    explicit LaterOperation(DispatchSemaphore &release) : m_release(release) {}

    void start() override
    {
        // Marks itself executing without the base start, so the queue counts it as running until
        // finish() is called.
        setExecuting(true);
        // The closure holds a shared pointer, so the operation stays alive until finish() even if
        // the queue and the test drop theirs.
        auto self = std::static_pointer_cast<LaterOperation>(shared_from_this());
        DispatchQueue::global()->async([self] {
            self->m_release.wait();
            self->finish();
        });
    }

private:
    // Held by reference: the semaphore must outlive the async work that waits on it.
    DispatchSemaphore &m_release;
};

using CountLog = SharedLog<int>;

// Counts the operations inside their work at once; `reached` is signalled when `target` are.
struct Concurrency
{
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    DispatchSemaphore reached;
    DispatchSemaphore gate;

    std::function<void()> work(int target)
    {
        return [this, target] {
            const int now = ++running;
            // Compare-and-swap loop: on failure seen is reloaded, and the loop stops once most is
            // already at least now.
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            // Signals only when exactly target blocks are inside together; if the width kept them
            // below target, the test's wait on reached would never return.
            if (now == target)
                reached.signal();
            // Each block stays inside until the test signals the gate once for it.
            gate.wait();
            --running;
        };
    }
};

TEST(OperationQueueTest, DefaultWidthIsTheCoreCountAndTheWidthLimitsConcurrency)
{
    OperationQueue queue;
    EXPECT_EQ(queue.maxConcurrentOperationCount(), OperationQueue::kDefaultMaxConcurrentOperationCount);

    // With the default width, as many operations as there are cores run at once, and one more waits.
    const int cores = QThread::idealThreadCount();
    Concurrency wide;
    // One more block than cores: cores of them run and one waits for a slot, so the peak must be
    // exactly cores.
    for (int i = 0; i < cores + 1; ++i)
        queue.addOperation(wide.work(cores));
    wide.reached.wait();
    // One signal per block, including the one still waiting, so all of them can end.
    for (int i = 0; i < cores + 1; ++i)
        wide.gate.signal();
    ASSERT_TRUE(testsupport::waitFor([&] { return queue.operationCount() == 0; }));
    EXPECT_EQ(wide.most.load(), cores);

    // With width 2 and 6 blocks, the peak must be 2.
    queue.setMaxConcurrentOperationCount(2);
    Concurrency narrow;
    for (int i = 0; i < 6; ++i)
        queue.addOperation(narrow.work(2));
    narrow.reached.wait();
    for (int i = 0; i < 6; ++i)
        narrow.gate.signal();
    ASSERT_TRUE(testsupport::waitFor([&] { return queue.operationCount() == 0; }));
    EXPECT_EQ(narrow.most.load(), 2);
}

TEST(OperationQueueTest, CancelledOperationIsStartedButSkipsItsWork)
{
    OperationQueue queue;
    // Width 1, so the first block holds the only slot and the other two stay waiting while one of
    // them is cancelled.
    queue.setMaxConcurrentOperationCount(1);
    DispatchSemaphore gate;
    queue.addOperation([&] { gate.wait(); });
    auto cancelled = std::make_shared<ProbeOperation>();
    auto kept = std::make_shared<ProbeOperation>();
    queue.addOperation(cancelled);
    queue.addOperation(kept);
    cancelled->cancel();
    EXPECT_TRUE(cancelled->isCancelled());
    // A cancelled operation still counts among the queue's operations until its turn comes.
    EXPECT_EQ(queue.operations().size(), 3);
    gate.signal();
    ASSERT_TRUE(testsupport::waitFor([&] { return kept->isFinished(); }));

    EXPECT_TRUE(cancelled->startCalled);
    EXPECT_FALSE(cancelled->mainCalled);
    EXPECT_TRUE(cancelled->isFinished());
    EXPECT_TRUE(kept->mainCalled);
    EXPECT_TRUE(kept->executingInMain); // executing and not finished while its work runs
    EXPECT_FALSE(kept->isExecuting());

    // cancelAllOperations reaches the waiting ones, which are still started in their turn. The blocker
    // must be inside its work first: cancelled before its start it would skip the wait, and the
    // operation behind it could run before the cancel reaches it.
    const OperationPtr blocker = queue.addOperation([&] { gate.wait(); });
    auto waiting = std::make_shared<ProbeOperation>();
    queue.addOperation(waiting);
    ASSERT_TRUE(testsupport::waitFor([&] { return blocker->isExecuting(); }));
    // The blocker is already inside its work, so cancelling it does not end the wait; waiting is
    // cancelled before its turn.
    queue.cancelAllOperations();
    gate.signal();
    ASSERT_TRUE(testsupport::waitFor([&] { return waiting->isFinished(); }));
    EXPECT_TRUE(waiting->startCalled);
    EXPECT_FALSE(waiting->mainCalled);

    // An operation runs once: adding it again is refused.
    EXPECT_THROW(queue.addOperation(kept), Exception);
}

TEST(OperationQueueTest, AsynchronousOperationHoldsItsSlotUntilItFinishes)
{
    OperationQueue queue;
    queue.setMaxConcurrentOperationCount(1);
    CountLog log;
    // The direct connection logs every count change on the thread that emits it.
    QObject::connect(
        &queue, &OperationQueue::operationCountChanged, &queue, [&](int count) { log.add(count); },
        Qt::DirectConnection);
    int lastSeenOnMain = -1;
    QObject receiver;
    // This connection has no direct type, so lastSeenOnMain changes only when receiver's thread
    // handles events.
    QObject::connect(&queue, &OperationQueue::operationCountChanged, &receiver,
                     [&](int count) { lastSeenOnMain = count; });

    DispatchSemaphore release;
    auto later = std::make_shared<LaterOperation>(release);
    std::atomic<bool> laterFinishedFirst{false};
    queue.addOperation(later);
    // next waits behind later because the width is 1 and later keeps its slot until finish().
    auto next = queue.addOperation([&] { laterFinishedFirst = later->isFinished(); });

    ASSERT_TRUE(testsupport::waitFor([&] { return later->isExecuting(); }));
    EXPECT_FALSE(later->isFinished());
    EXPECT_EQ(queue.operationCount(), 2);
    release.signal();
    ASSERT_TRUE(testsupport::waitFor([&] { return next->isFinished() && lastSeenOnMain == 0; }));
    EXPECT_TRUE(laterFinishedFirst);
    EXPECT_TRUE(later->isFinished());
    EXPECT_FALSE(later->isExecuting());
    // Counts rise to 1 and 2 as the operations are added, drop to 1 when later finishes and to 0
    // when next does.
    EXPECT_EQ(log.values(), (std::vector<int>{1, 2, 1, 0}));
}

TEST(OperationQueueTest, DestroyingTheQueueForgetsWaitingOperations)
{
    DispatchSemaphore gate;
    auto waiting = std::make_shared<ProbeOperation>();
    std::shared_ptr<Operation> blocker;
    {
        OperationQueue queue;
        queue.setMaxConcurrentOperationCount(1);
        blocker = queue.addOperation([&] { gate.wait(); });
        queue.addOperation(waiting);
        ASSERT_TRUE(testsupport::waitFor([&] { return blocker->isExecuting(); }));
    }
    // Destroying the queue cancelled the operation still waiting; the running blocker keeps going
    // until the gate opens.
    EXPECT_TRUE(waiting->isCancelled());
    gate.signal();
    ASSERT_TRUE(testsupport::waitFor([&] { return blocker->isFinished(); }));
    // The waiting operation was never started, unlike cancelled operations that are still in a
    // queue.
    EXPECT_FALSE(waiting->startCalled);
}

} // namespace
