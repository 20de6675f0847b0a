#include "platform/DispatchGroup.h"
#include "platform/DispatchQueue.h"
#include "platform/DispatchSemaphore.h"
#include "platform/DispatchTimer.h"
#include "platform/Error.h"

#include "SharedLog.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QProcess>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {

using Trace = SharedLog<int>;

bool onMainThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Serial order holds for async and sync work alike, sync runs on the caller's thread, and no two
// blocks of the queue ever overlap.
void serialFifo()
{
    auto queue = DispatchQueue::createSerial(QStringLiteral("fifo"));
    Trace trace;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    auto step = [&](int value) {
        return [&, value] {
            if (inside.fetch_add(1) != 0)
                overlapped = true;
            trace.add(value);
            inside.fetch_sub(1);
        };
    };
    DispatchSemaphore gate;
    queue->async([&] { gate.wait(); });
    for (int i = 1; i <= 20; ++i)
        queue->async(step(i));
    std::thread opener([&] { gate.signal(); });
    const auto caller = std::this_thread::get_id();
    std::thread::id syncThread;
    queue->sync([&] {
        syncThread = std::this_thread::get_id();
        step(21)();
    });
    opener.join();
    queue->async(step(22));
    EXPECT_EQ(queue->sync([&] { return int(trace.size()); }), 22);
    // A reference answered by the block comes back as a copy: the state behind it belongs to the queue.
    const QString guarded = QStringLiteral("guarded");
    static_assert(
        std::is_same_v<decltype(queue->sync([&]() -> const QString & { return guarded; })), QString>);

    std::vector<int> expected(22);
    for (int i = 0; i < 22; ++i)
        expected[i] = i + 1;
    EXPECT_EQ(trace.values(), expected);
    EXPECT_EQ(syncThread, caller);
    EXPECT_FALSE(overlapped.load());
}

// Threads that mix async and sync on one serial queue, many at once: each thread's blocks run in the
// order it submitted them, never two at a time, and each sync on its caller's thread. Two sync callers
// that arrive together may enter in either order, so only each thread's own order is checked.
// With `tryFirst`, a quarter of the steps try trySync first and queue the step when it answers
// false: a step it runs at once must not overtake the thread's earlier steps still queued, and its
// turn must hand the queue on to whatever arrived meanwhile (queued blocks, sleeping sync callers).
void contendedSerialOrderWith(bool tryFirst)
{
    auto queue = DispatchQueue::createSerial(QStringLiteral("contended"));
    constexpr int kThreads = 6;
    constexpr int kSteps = 3000;
    std::vector<std::vector<int>> seen(kThreads); // touched only by blocks of the queue
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> hopped{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const auto self = std::this_thread::get_id();
            for (int step = 0; step < kSteps; ++step) {
                auto record = [&, t, step] {
                    if (inside.fetch_add(1) != 0)
                        overlapped = true;
                    seen[t].push_back(step);
                    inside.fetch_sub(1);
                };
                if (step % 4 == 0) {
                    queue->async(record);
                } else if (tryFirst && step % 4 == 1) {
                    const bool ran = queue->trySync([&] {
                        if (std::this_thread::get_id() != self)
                            hopped = true;
                        record();
                    });
                    if (!ran)
                        queue->async(record);
                } else {
                    queue->sync([&] {
                        if (std::this_thread::get_id() != self)
                            hopped = true;
                        record();
                    });
                }
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    queue->sync([] {});
    std::vector<int> expected(kSteps);
    for (int i = 0; i < kSteps; ++i)
        expected[i] = i;
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(seen[t], expected) << "thread " << t;
    EXPECT_FALSE(overlapped.load());
    EXPECT_FALSE(hopped.load());
}

void contendedSerialOrder()
{
    contendedSerialOrderWith(false);
}

void contendedSerialOrderWithTrySync()
{
    contendedSerialOrderWith(true);
}

// A key set on an outer queue is not seen inside a sync onto another queue; the outer value is back
// once that sync returns.
void innermostSpecific()
{
    static int outerKey;
    static int innerKey;
    auto outer = DispatchQueue::createSerial(QStringLiteral("outer"));
    auto inner = DispatchQueue::createConcurrent(QStringLiteral("inner"));
    outer->setSpecific(&outerKey, &outerKey);
    inner->setSpecific(&innerKey, &innerKey);

    EXPECT_EQ(DispatchQueue::getSpecific(&outerKey), nullptr);
    outer->sync([&] {
        EXPECT_EQ(DispatchQueue::getSpecific(&outerKey), &outerKey);
        EXPECT_EQ(DispatchQueue::current(), outer);
        inner->sync([&] {
            EXPECT_EQ(DispatchQueue::getSpecific(&outerKey), nullptr);
            EXPECT_EQ(DispatchQueue::getSpecific(&innerKey), &innerKey);
            // Set while running on the queue, as a transaction marks the queue it borrows.
            inner->setSpecific(&outerKey, &innerKey);
            EXPECT_EQ(DispatchQueue::getSpecific(&outerKey), &innerKey);
            inner->setSpecific(&outerKey, nullptr);
            EXPECT_EQ(DispatchQueue::getSpecific(&outerKey), nullptr);
        });
        EXPECT_EQ(DispatchQueue::getSpecific(&outerKey), &outerKey);
        EXPECT_EQ(DispatchQueue::getSpecific(&innerKey), nullptr);
    });

    DispatchSemaphore done;
    void *seenAsync = nullptr;
    outer->async([&] {
        seenAsync = DispatchQueue::getSpecific(&outerKey);
        done.signal();
    });
    done.wait();
    EXPECT_EQ(seenAsync, &outerKey);
    EXPECT_EQ(outer->specific(&outerKey), &outerKey);
}

// While suspended the queue starts nothing, sync callers included; resume lets them through in order.
void suspendHoldsAsyncAndSync()
{
    auto queue = DispatchQueue::createSerial(QStringLiteral("suspended"));
    Trace trace;
    std::atomic<bool> resumed{false};
    std::atomic<bool> ranEarly{false};
    auto step = [&](int value) {
        return [&, value] {
            if (!resumed)
                ranEarly = true;
            trace.add(value);
        };
    };
    queue->suspend();
    queue->suspend(); // suspensions nest
    // A sync caller that finds nothing else waiting is held too.
    std::thread syncCaller([&] { queue->sync(step(1)); });
    EXPECT_TRUE(testsupport::waitFor([&] { return queue->waitingCountForTesting() == 1; }));
    queue->async(step(2));
    queue->resume();
    queue->async(step(3));
    EXPECT_EQ(queue->waitingCountForTesting(), 3);
    resumed = true;
    queue->resume();
    syncCaller.join();
    queue->sync([] {});
    EXPECT_EQ(trace.values(), (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(ranEarly.load());
}

// A barrier waits for the blocks before it, which run side by side, and holds back those after it.
void barrierOrdering()
{
    auto queue = DispatchQueue::createConcurrent(QStringLiteral("barrier"));
    Trace trace;
    DispatchSemaphore started;
    DispatchSemaphore gate;
    std::atomic<bool> released{false};
    std::atomic<int> running{0};
    for (int i = 1; i <= 2; ++i) {
        queue->async([&, i] {
            ++running;
            started.signal();
            gate.wait();
            trace.add(i);
            --running;
        });
    }
    // Both plain blocks are running at once.
    started.wait();
    started.wait();
    bool barrierSawOthers = true;
    bool barrierEarly = true;
    queue->barrierAsync([&] {
        barrierSawOthers = running.load() != 0;
        barrierEarly = !released;
        trace.add(10);
    });
    auto group = DispatchGroup::create();
    group->async(queue, [&] { trace.add(20); });
    released = true;
    gate.signal();
    gate.signal();
    ASSERT_TRUE(group->wait(10s));
    const std::vector<int> values = trace.values();
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[2], 10);
    EXPECT_EQ(values[3], 20);
    EXPECT_FALSE(barrierSawOthers);
    EXPECT_FALSE(barrierEarly);
    EXPECT_EQ(queue->barrierSync([] { return 7; }), 7);
}

// notify runs once, after the last leave; wait answers whether the group is empty.
void groupNotify()
{
    auto queue = DispatchQueue::createSerial(QStringLiteral("group"));
    auto group = DispatchGroup::create();
    std::atomic<int> left{0};
    group->enter();
    group->enter();
    group->enter();
    std::atomic<int> seenAtNotify{-1};
    DispatchSemaphore notified;
    group->notify(queue, [&] {
        seenAtNotify = left.load();
        notified.signal();
    });
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(group->wait(0ns));
        ++left;
        group->leave();
    }
    EXPECT_TRUE(group->wait(0ns));
    notified.wait();
    EXPECT_EQ(seenAtNotify.load(), 3);

    std::atomic<int> done{0};
    auto pool = DispatchQueue::global();
    for (int i = 0; i < 8; ++i)
        group->async(pool, [&] { ++done; });
    EXPECT_TRUE(group->wait());
    EXPECT_EQ(done.load(), 8);

    // Notify on an empty group runs at once; the notify block sees every member done.
    group->notify(queue, [&] { notified.signal(); });
    notified.wait();
}

// An exception thrown by a sync block reaches the caller and leaves the queue usable.
void exceptionCrossesSync()
{
    const auto thrower = [] { throw Exception(QStringLiteral("TestException"), QStringLiteral("boom")); };
    for (const auto &queue : {DispatchQueue::createSerial(QStringLiteral("throwing-serial")),
                              DispatchQueue::createConcurrent(QStringLiteral("throwing-concurrent"))}) {
        try {
            queue->sync(thrower);
            ADD_FAILURE() << "no exception";
        } catch (const Exception &e) {
            EXPECT_EQ(e.reason(), QStringLiteral("boom"));
        }
        EXPECT_THROW(queue->barrierSync(thrower), Exception);
        EXPECT_EQ(queue->sync([] { return 1; }), 1);
        EXPECT_EQ(queue->barrierSync([] { return 2; }), 2);
    }

    // From a worker onto the main queue: the block runs on the main thread, the exception comes back.
    std::atomic<bool> done{false};
    bool caught = false;
    bool ranOnMain = false;
    std::thread worker([&] {
        try {
            DispatchQueue::main()->sync([&] {
                ranOnMain = onMainThread();
                thrower();
            });
        } catch (const Exception &) {
            caught = true;
        }
        done = true;
    });
    EXPECT_TRUE(testsupport::waitFor([&] { return done.load(); }));
    worker.join();
    EXPECT_TRUE(caught);
    EXPECT_TRUE(ranOnMain);
}

// Blocks for the main queue run on the main thread, in order, once the event loop turns; sync from the
// main thread runs inline.
void mainQueueRunsInEventLoop()
{
    auto mainQueue = DispatchQueue::main();
    Trace trace;
    std::atomic<bool> allOnMain{true};
    std::thread worker([&] {
        for (int i = 1; i <= 3; ++i) {
            mainQueue->async([&, i] {
                if (!onMainThread())
                    allOnMain = false;
                trace.add(i);
            });
        }
    });
    worker.join();
    EXPECT_EQ(trace.size(), 0u); // nothing runs before the loop turns
    ASSERT_TRUE(testsupport::waitFor([&] { return trace.size() == 3; }));
    EXPECT_EQ(trace.values(), (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(allOnMain.load());

    EXPECT_EQ(mainQueue->sync([] { return 5; }), 5);
    static int key;
    mainQueue->setSpecific(&key, &key);
    EXPECT_EQ(DispatchQueue::getSpecific(&key), &key);
    mainQueue->setSpecific(&key, nullptr);
}

// Syncs nested through three different queues, entered in the same order from several threads at once,
// never deadlock and never run two blocks of a serial queue together.
void nestedSyncsThroughThreeQueues()
{
    auto first = DispatchQueue::createSerial(QStringLiteral("first"));
    auto second = DispatchQueue::createConcurrent(QStringLiteral("second"));
    auto third = DispatchQueue::createSerial(QStringLiteral("third"));
    std::atomic<int> insideFirst{0};
    std::atomic<int> insideThird{0};
    std::atomic<bool> overlapped{false};
    std::atomic<int> completed{0};
    auto chain = [&] {
        first->sync([&] {
            overlapped = overlapped || insideFirst.fetch_add(1) != 0;
            second->sync([&] {
                third->sync([&] {
                    overlapped = overlapped || insideThird.fetch_add(1) != 0;
                    insideThird.fetch_sub(1);
                });
            });
            insideFirst.fetch_sub(1);
        });
        ++completed;
    };
    auto group = DispatchGroup::create();
    constexpr int kRounds = 200;
    for (int i = 0; i < kRounds; ++i) {
        group->async(DispatchQueue::global(), chain);
        group->async(first, [&] { second->barrierSync([&] { third->sync([] {}); }); });
    }
    for (int i = 0; i < kRounds; ++i)
        chain();
    ASSERT_TRUE(group->wait(60s));
    EXPECT_EQ(completed.load(), 2 * kRounds);
    EXPECT_FALSE(overlapped.load());
}

// trySync runs its block only on a free serial queue with nothing waiting: at once, on the caller's
// thread, with the queue's specific value and current() answering as inside sync(). Any other queue
// answers false and never runs the block, also later.
struct TrySyncCase
{
    const char *name;
    DispatchQueue::Kind kind;
    // Puts the queue in the case's state, calls `attempt` there, and lets the state go.
    void (*hold)(const DispatchQueuePtr &queue, const std::function<void()> &attempt);
    bool runs;
};

void attemptAsIs(const DispatchQueuePtr &, const std::function<void()> &attempt)
{
    attempt();
}

// Calls `during` while an async block of `queue` runs; the block ends once `during` has returned.
void whileAsyncBlockRuns(const DispatchQueuePtr &queue, const std::function<void()> &during)
{
    DispatchSemaphore started;
    DispatchSemaphore gate;
    queue->async([&] {
        started.signal();
        gate.wait();
    });
    started.wait();
    during();
    gate.signal();
    queue->sync([] {});
}

void attemptWhileAsyncRuns(const DispatchQueuePtr &queue, const std::function<void()> &attempt)
{
    whileAsyncBlockRuns(queue, attempt);
}

void attemptWhileSyncHolds(const DispatchQueuePtr &queue, const std::function<void()> &attempt)
{
    DispatchSemaphore started;
    DispatchSemaphore gate;
    std::thread holder([&] {
        queue->sync([&] {
            started.signal();
            gate.wait();
        });
    });
    started.wait();
    attempt();
    gate.signal();
    holder.join();
}

// A block runs and a sync caller waits behind it.
void attemptWithCallerWaiting(const DispatchQueuePtr &queue, const std::function<void()> &attempt)
{
    std::thread waiter;
    whileAsyncBlockRuns(queue, [&] {
        waiter = std::thread([&] { queue->sync([] {}); });
        EXPECT_TRUE(testsupport::waitFor([&] { return queue->waitingCountForTesting() == 1; }));
        attempt();
    });
    waiter.join();
}

void attemptWhileSuspended(const DispatchQueuePtr &queue, const std::function<void()> &attempt)
{
    queue->suspend();
    attempt();
    queue->resume();
}

void attemptInsideOwnBlock(const DispatchQueuePtr &queue, const std::function<void()> &attempt)
{
    queue->sync(attempt);
}

const TrySyncCase kTrySyncCases[] = {
    {"FreeSerial", DispatchQueue::Kind::Serial, attemptAsIs, true},
    {"AsyncBlockRunning", DispatchQueue::Kind::Serial, attemptWhileAsyncRuns, false},
    {"SyncCallerHolding", DispatchQueue::Kind::Serial, attemptWhileSyncHolds, false},
    {"CallerWaiting", DispatchQueue::Kind::Serial, attemptWithCallerWaiting, false},
    {"Suspended", DispatchQueue::Kind::Serial, attemptWhileSuspended, false},
    {"InsideOwnBlock", DispatchQueue::Kind::Serial, attemptInsideOwnBlock, false},
    {"FreeConcurrent", DispatchQueue::Kind::Concurrent, attemptAsIs, false},
};

void trySyncRunsOnlyOnAFreeSerialQueue()
{
    static int key;
    for (const TrySyncCase &c : kTrySyncCases) {
        SCOPED_TRACE(c.name);
        const auto queue = c.kind == DispatchQueue::Kind::Serial
                               ? DispatchQueue::createSerial(QStringLiteral("try"))
                               : DispatchQueue::createConcurrent(QStringLiteral("try"));
        queue->setSpecific(&key, &key);
        std::atomic<int> runs{0};
        bool answered = false;
        std::thread::id ranOn;
        void *specific = nullptr;
        DispatchQueuePtr current;
        c.hold(queue, [&] {
            answered = queue->trySync([&] {
                ++runs;
                ranOn = std::this_thread::get_id();
                specific = DispatchQueue::getSpecific(&key);
                current = DispatchQueue::current();
            });
        });
        queue->barrierSync([] {}); // whatever was let go has run
        EXPECT_EQ(answered, c.runs);
        EXPECT_EQ(runs.load(), c.runs ? 1 : 0);
        if (c.runs) {
            EXPECT_EQ(ranOn, std::this_thread::get_id());
            EXPECT_EQ(specific, &key);
            EXPECT_EQ(current, queue);
        }
    }
    EXPECT_FALSE(DispatchQueue::main()->trySync([] { ADD_FAILURE() << "ran on the main queue"; }));
}

// An exception thrown by a trySync block reaches the caller, and the queue is free again after it.
void exceptionCrossesTrySync()
{
    auto queue = DispatchQueue::createSerial(QStringLiteral("throwing-try"));
    EXPECT_THROW(
        queue->trySync([] { throw Exception(QStringLiteral("TestException"), QStringLiteral("boom")); }),
        Exception);
    bool ran = false;
    EXPECT_TRUE(queue->trySync([&] { ran = true; }));
    EXPECT_TRUE(ran);
    queue->async([] {});
    EXPECT_EQ(queue->sync([] { return 3; }), 3);
}

struct DispatchCase
{
    const char *name;
    void (*run)();
};

const DispatchCase kDispatchCases[] = {
    {"SerialFifo", serialFifo},
    {"ContendedSerialOrder", contendedSerialOrder},
    {"InnermostSpecific", innermostSpecific},
    {"SuspendHoldsAsyncAndSync", suspendHoldsAsyncAndSync},
    {"BarrierOrdering", barrierOrdering},
    {"GroupNotify", groupNotify},
    {"ExceptionCrossesSync", exceptionCrossesSync},
    {"MainQueueRunsInEventLoop", mainQueueRunsInEventLoop},
    {"NestedSyncsThroughThreeQueues", nestedSyncsThroughThreeQueues},
    {"TrySyncRunsOnlyOnAFreeSerialQueue", trySyncRunsOnlyOnAFreeSerialQueue},
    {"ExceptionCrossesTrySync", exceptionCrossesTrySync},
    {"ContendedSerialOrderWithTrySync", contendedSerialOrderWithTrySync},
};

void PrintTo(const DispatchCase &c, std::ostream *os)
{
    *os << c.name;
}

class DispatchTest : public ::testing::TestWithParam<DispatchCase>
{
};

TEST_P(DispatchTest, Behaves)
{
    GetParam().run();
}

INSTANTIATE_TEST_SUITE_P(Dispatch, DispatchTest, ::testing::ValuesIn(kDispatchCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(DispatchSemaphoreTest, KeepsEarlySignalsAndTimesOut)
{
    DispatchSemaphore semaphore(1);
    semaphore.signal();
    EXPECT_TRUE(semaphore.wait(0ns));
    EXPECT_TRUE(semaphore.wait());
    EXPECT_FALSE(semaphore.wait(0ns));
}

// A time-out too long for the clock's range means "no time-out": waits block until released, and
// delayed work is not done early.
TEST(DispatchTimeoutTest, LongTimeoutsSaturate)
{
    const std::chrono::nanoseconds timeouts[] = {
        kDispatchForever - 1ns, kDispatchForever - 1s,
        std::chrono::nanoseconds(std::chrono::hours(24 * 365 * 250))};
    for (const std::chrono::nanoseconds timeout : timeouts) {
        SCOPED_TRACE(timeout.count());
        DispatchSemaphore semaphore;
        std::thread signaller([&] { semaphore.signal(); });
        EXPECT_TRUE(semaphore.wait(timeout));
        signaller.join();

        auto group = DispatchGroup::create();
        group->enter();
        std::thread leaver([&] { group->leave(); });
        EXPECT_TRUE(group->wait(timeout));
        leaver.join();

        // Timer fires come in deadline order, so the marker due now is seen after anything wrongly
        // due at once. A repeating timer fires once at once and then never again.
        auto queue = DispatchQueue::createSerial(QStringLiteral("far"));
        auto early = std::make_shared<std::atomic<int>>(0);
        queue->after(timeout, [early] { ++*early; });
        auto oneShot = DispatchTimer::create(queue, [early] { ++*early; });
        oneShot->scheduleOneShot(timeout);
        std::atomic<int> repeats{0};
        auto repeating = DispatchTimer::create(queue, [&] { ++repeats; });
        repeating->scheduleRepeating(timeout, 0ns);
        ASSERT_TRUE(testsupport::waitFor([&] { return repeats.load() == 1; }));
        DispatchSemaphore marker;
        queue->after(1ms, [&] { marker.signal(); });
        marker.wait();
        queue->sync([] {});
        EXPECT_EQ(early->load(), 0);
        EXPECT_EQ(repeats.load(), 1);
        repeating->cancel();
    }
}

// The pool's threads that are idle when the program exits are joined before the exit handlers that
// follow the pool's run, so that none of them is still ending while, say, a leak checker stops every
// thread to scan memory.
TEST(WorkerPoolTest, IdleThreadsAreGoneBeforeTheLaterExitHandlersRun)
{
    QProcess probe;
    probe.start(QStringLiteral(TARNWICK_POOL_EXIT_PROBE), {QStringLiteral("8")});
    ASSERT_TRUE(probe.waitForFinished(30000));
    const QString out = QString::fromUtf8(probe.readAllStandardOutput());
    EXPECT_EQ(probe.exitCode(), 0) << probe.readAllStandardError().toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("threads before exit: 9"))) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("threads at exit: 1\n"))) << out.toStdString();
}

} // namespace
