// Blocks that wait for other work must never hold every thread that work could run on. Each case
// puts more waiting blocks in flight than the pool's cap on threads for concurrent work, and a
// watchdog turns a deadlock into a failure (releasing the waiters afterwards, so the process can go
// on).
#include "platform/DispatchGroup.h"
#include "platform/DispatchQueue.h"
#include "platform/DispatchSemaphore.h"
#include "platform/DispatchWorkerPool.h"
#include "platform/OperationQueue.h"

#include "StressRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {

constexpr auto kWatchdog = 30s;

int threadsInProcess()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    }
    ADD_FAILURE() << "no thread count in /proc/self/status";
    return 0;
}

// Idle threads left by earlier cases take work past the cap, so they are counted in too.
int moreThanTheCap()
{
    return threadsInProcess() + dispatch_detail::WorkerPool::threadCap() + 8;
}

// A one-way flag waited for with a plain condition variable: a wait the dispatch layer knows nothing
// about, as when a block waits for an HTTP operation to finish.
class Flag
{
public:
    void set()
    {
        std::lock_guard lock(m_mutex);
        m_set = true;
        m_changed.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_set; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_set = false;
};

TEST(DispatchWaitingTest, WaitersOnAConcurrentQueueLeaveThreadsForTheBlockThatReleasesThem)
{
    const int waiters = moreThanTheCap();
    auto queue = DispatchQueue::createConcurrent(QStringLiteral("waiters"));
    auto semaphore = std::make_shared<DispatchSemaphore>();
    auto group = DispatchGroup::create();
    for (int i = 0; i < waiters; ++i)
        group->async(queue, [semaphore] { semaphore->wait(); });
    DispatchQueue::global()->async([semaphore, waiters] {
        for (int i = 0; i < waiters; ++i)
            semaphore->signal();
    });
    const bool finished = group->wait(kWatchdog);
    EXPECT_TRUE(finished) << waiters << " waiters deadlocked";
    if (!finished) {
        for (int i = 0; i < waiters; ++i)
            semaphore->signal();
        group->wait();
    }
}

TEST(DispatchWaitingTest, BlocksWaitingForOperationsLeaveThreadsForTheOperations)
{
    const int waiters = moreThanTheCap();
    auto operations = std::make_shared<OperationQueue>();
    auto flags = std::make_shared<std::vector<Flag>>(waiters);
    auto group = DispatchGroup::create();
    for (int i = 0; i < waiters; ++i) {
        group->async(DispatchQueue::global(), [operations, flags, i] {
            operations->addOperation([flags, i] { (*flags)[i].set(); });
            (*flags)[i].wait();
        });
    }
    const bool finished = group->wait(kWatchdog);
    EXPECT_TRUE(finished) << waiters << " blocks waiting for operations deadlocked";
    if (!finished) {
        for (Flag &flag : *flags)
            flag.set();
        group->wait();
    }
}

// A barrier sync onto a concurrent queue waits for the plain blocks ahead of it; those must still get
// threads when parked sync callers are more than the cap.
TEST(DispatchWaitingTest, ParkedSyncCallersLeaveThreadsForTheBlocksAheadOfThem)
{
    const int callers = moreThanTheCap();
    auto queue = DispatchQueue::createConcurrent(QStringLiteral("parked"));
    auto gate = std::make_shared<DispatchSemaphore>();
    queue->barrierAsync([gate] { gate->wait(); });
    auto group = DispatchGroup::create();
    for (int i = 0; i < callers; ++i) {
        group->async(DispatchQueue::global(), [queue] {
            queue->async([] {});
            queue->barrierSync([] {});
        });
    }
    // Every caller has queued its plain block and parked behind it before the gate opens.
    const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
    while (queue->waitingCountForTesting() < 2 * callers && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    gate->signal();
    const bool finished = group->wait(kWatchdog);
    // Nothing can release parked callers that deadlocked; the blocks own all they use, so they are
    // left behind.
    EXPECT_TRUE(finished) << callers << " parked sync callers deadlocked";
}

// Callers parked on a suspended serial queue wait for whoever resumes it, which may be a block still
// waiting for a thread.
TEST(DispatchWaitingTest, CallersParkedOnASuspendedQueueLeaveThreadsForTheResume)
{
    const int callers = moreThanTheCap();
    auto queue = DispatchQueue::createSerial(QStringLiteral("suspended"));
    queue->suspend();
    auto group = DispatchGroup::create();
    for (int i = 0; i < callers; ++i)
        group->async(DispatchQueue::global(), [queue] { queue->sync([] {}); });
    // Resumed once, by the block or by the watchdog.
    auto resumed = std::make_shared<std::atomic<bool>>(false);
    const auto resume = [queue, resumed] {
        if (!resumed->exchange(true))
            queue->resume();
    };
    DispatchQueue::global()->async(resume);
    const bool finished = group->wait(kWatchdog);
    EXPECT_TRUE(finished) << callers << " callers parked on a suspended queue deadlocked";
    if (!finished) {
        resume();
        group->wait(kWatchdog); // blocks that still find no thread own all they use: left behind
    }
}

// Blocks that only wait for a serial queue's turn wait for a holder that runs on a thread of its own,
// like threads taking a lock: the pool must not start a thread for every one of them while they
// wait, but stay at its cap. The holder is a sync caller (the others contend as for a lock) or an
// async block (they line up behind it).
TEST(DispatchWaitingTest, CallersWaitingForASerialQueueDoNotGrowThePool)
{
    const int cap = dispatch_detail::WorkerPool::threadCap();
    for (const bool asyncHolder : {false, true}) {
        SCOPED_TRACE(asyncHolder ? "async holder" : "sync holder");
        const int before = threadsInProcess();
        const int callers = before + 4 * cap;
        std::atomic<int> most{before};
        const auto noteThreads = [&] {
            const int now = threadsInProcess();
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
        };

        // The holder keeps the queue until the cap's worth of callers wait for it.
        auto queue = DispatchQueue::createSerial(QStringLiteral("contended"));
        DispatchSemaphore holding;
        DispatchSemaphore gate;
        const auto hold = [&] {
            holding.signal();
            gate.wait();
        };
        std::thread holder;
        if (asyncHolder)
            queue->async(hold);
        else
            holder = std::thread([&] { queue->sync(hold); });
        holding.wait();
        auto group = DispatchGroup::create();
        std::atomic<int> started{0};
        for (int i = 0; i < callers; ++i) {
            group->async(DispatchQueue::global(), [&] {
                ++started;
                queue->sync([] { stress::busyFor(std::chrono::microseconds(50)); });
                noteThreads();
            });
        }
        EXPECT_TRUE(stress::spinUntil([&] { return started.load() >= cap; }));
        noteThreads();
        gate.signal();
        if (holder.joinable())
            holder.join();
        ASSERT_TRUE(group->wait(kWatchdog));
        // Idle threads left by earlier cases are used first; new ones come only while fewer than the
        // cap work. A few more for the holder and threads of the test runner that come and go.
        EXPECT_LE(most.load(), before + cap + 16) << callers << " callers, cap " << cap;
    }
}

} // namespace
