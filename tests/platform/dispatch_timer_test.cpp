#include "platform/DispatchQueue.h"
#include "platform/DispatchSemaphore.h"
#include "platform/DispatchTimer.h"

#include "StressRun.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace platform;
using namespace std::chrono_literals;

namespace {

// Re-arming replaces a pending fire, a fired one-shot can be armed again, cancel is final.
TEST(DispatchTimerTest, RearmReplacesThePendingFireAndCancelIsFinal)
{
    auto queue = DispatchQueue::createSerial(QStringLiteral("timer"));
    std::atomic<int> fires{0};
    auto timer = DispatchTimer::create(queue, [&] { ++fires; });

    timer->scheduleOneShot(0ns);
    ASSERT_TRUE(testsupport::waitFor([&] { return fires == 1; }));
    timer->scheduleOneShot(0ns);
    ASSERT_TRUE(testsupport::waitFor([&] { return fires == 2; }));

    // A fire that reached the queue is dropped when the timer is re-armed before it runs. A block
    // submitted after the same deadline lines up behind the fire, so both are visibly waiting.
    queue->suspend();
    timer->scheduleOneShot(0ns);
    DispatchSemaphore marker;
    queue->after(0ns, [&] { marker.signal(); });
    ASSERT_TRUE(testsupport::waitFor([&] { return queue->waitingCountForTesting() == 2; }));
    timer->scheduleOneShot(std::chrono::hours(1));
    queue->resume();
    marker.wait();
    EXPECT_EQ(fires.load(), 2);

    // After cancel neither the pending schedule nor a new one fires.
    timer->cancel();
    timer->scheduleOneShot(0ns);
    queue->after(0ns, [&] { marker.signal(); });
    marker.wait();
    queue->sync([] {});
    EXPECT_EQ(fires.load(), 2);
    EXPECT_TRUE(timer->isCancelled());

    // A repeating timer fires until it cancels itself from its own handler.
    std::atomic<int> ticks{0};
    DispatchTimerPtr repeating;
    repeating = DispatchTimer::create(queue, [&] {
        if (++ticks == 3)
            repeating->cancel();
    });
    repeating->scheduleRepeating(1ms);
    ASSERT_TRUE(testsupport::waitFor([&] { return ticks == 3; }));
    queue->after(0ns, [&] { marker.signal(); });
    marker.wait();
    EXPECT_EQ(ticks.load(), 3);
    repeating.reset();
}

// Counts handler runs that began, or were still running, once cancel() had returned.
struct CancelProbe
{
    std::atomic<bool> cancelReturned{false};
    std::atomic<int> runs{0};
};

TEST(DispatchTimerTest, NoHandlerRunsOnceCancelHasReturned)
{
    const DispatchQueuePtr queues[] = {DispatchQueue::createSerial(QStringLiteral("cancel-serial")),
                                       DispatchQueue::createConcurrent(QStringLiteral("cancel-concurrent"))};
    for (const DispatchQueuePtr &queue : queues) {
        SCOPED_TRACE(queue->label().toStdString());
        std::atomic<int> lateStarts{0};
        std::atomic<int> lateEnds{0};
        const int rounds = stress::runRounds(700ms, 20, 2000, [&] {
            constexpr int kTimers = 6;
            std::vector<std::shared_ptr<CancelProbe>> probes;
            std::vector<DispatchTimerPtr> timers;
            for (int i = 0; i < kTimers; ++i) {
                auto probe = std::make_shared<CancelProbe>();
                auto timer = DispatchTimer::create(queue, [probe, &lateStarts, &lateEnds] {
                    if (probe->cancelReturned.load())
                        ++lateStarts;
                    ++probe->runs;
                    stress::busyFor(10us);
                    if (probe->cancelReturned.load())
                        ++lateEnds;
                });
                timer->scheduleRepeating(20us, 0ns);
                probes.push_back(std::move(probe));
                timers.push_back(std::move(timer));
            }
            for (int i = 0; i < kTimers; ++i) {
                ASSERT_TRUE(stress::spinUntil([&] { return probes[i]->runs.load() > 0; }));
                timers[i]->cancel();
                probes[i]->cancelReturned = true;
            }
        });
        queue->barrierSync([] {});
        EXPECT_EQ(lateStarts.load(), 0) << "in " << rounds << " rounds";
        EXPECT_EQ(lateEnds.load(), 0) << "in " << rounds << " rounds";
    }
}

// Fires that come while the handler runs or waits to run coalesce into one later run, whatever the
// queue: a short interval with a long handler never runs the handler side by side with itself.
TEST(DispatchTimerTest, HandlerNeverOverlapsItself)
{
    const DispatchQueuePtr queues[] = {DispatchQueue::createConcurrent(QStringLiteral("overlap-concurrent")),
                                       DispatchQueue::global(),
                                       DispatchQueue::createSerial(QStringLiteral("overlap-serial"))};
    for (const DispatchQueuePtr &queue : queues) {
        SCOPED_TRACE(queue->label().toStdString());
        std::atomic<int> inside{0};
        std::atomic<int> most{0};
        std::atomic<int> runs{0};
        auto timer = DispatchTimer::create(queue, [&] {
            const int now = ++inside;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(5ms); // the handler's work, five interval lengths
            --inside;
            ++runs;
        });
        timer->scheduleRepeating(1ms, 0ns);
        // Runs go on one after the other: the fires during a run are not lost, only merged.
        EXPECT_TRUE(stress::spinUntil([&] { return runs.load() >= 6; }));
        timer->cancel();
        EXPECT_EQ(inside.load(), 0); // cancel waited for the run under way
        EXPECT_EQ(most.load(), 1);
    }
}

} // namespace
