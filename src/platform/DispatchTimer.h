// A timer source whose handler runs on a queue: one-shot or repeating, re-armed by scheduling it again,
// stopped for good by cancel().
//
// Arming replaces the previous schedule: a fire of the old schedule that has not started its handler yet
// is dropped. The handler never runs side by side with itself, whatever its queue: fires that come
// while it runs or waits to run merge into one run after it. Once cancel() returns, no handler run
// starts any more and one running on another thread has returned, so an owner may cancel its timer in
// its tear-down and then free what the handler uses (a handler may cancel its own timer; cancel() must
// not be called while holding something the handler waits for). The timer lives as long as its handle:
// dropping the last handle stops it, so an owner that wants it to fire keeps the handle.
//
// Delays too long for the monotonic clock mean "never".
#pragma once

#include "platform/DispatchQueue.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

class DispatchTimer;
using DispatchTimerPtr = std::shared_ptr<DispatchTimer>;

class DispatchTimer : public std::enable_shared_from_this<DispatchTimer>
{
    struct Passkey
    {
    };

public:
    // A timer that does nothing until it is scheduled.
    static DispatchTimerPtr create(DispatchQueuePtr queue, DispatchBlock handler);
    DispatchTimer(Passkey, DispatchQueuePtr queue, DispatchBlock handler);
    DispatchTimer(const DispatchTimer &) = delete;
    DispatchTimer &operator=(const DispatchTimer &) = delete;

    // Fire once after `delay` (zero or negative: as soon as possible).
    void scheduleOneShot(std::chrono::nanoseconds delay);
    // Fire after `firstDelay`, then every `interval`. A late fire does not make up for missed ones.
    void scheduleRepeating(std::chrono::nanoseconds interval, std::chrono::nanoseconds firstDelay);
    void scheduleRepeating(std::chrono::nanoseconds interval) { scheduleRepeating(interval, interval); }

    void cancel();
    bool isCancelled() const;

    const DispatchQueuePtr &queue() const { return m_queue; }

private:
    using Clock = std::chrono::steady_clock;
    void arm(Clock::time_point when, std::chrono::nanoseconds interval);
    void scheduleFire(quint64 generation, Clock::time_point when, std::chrono::nanoseconds interval);
    void fired(quint64 generation, Clock::time_point when, std::chrono::nanoseconds interval);
    // Called with m_mutex held.
    void submitRun();
    void runHandler();

    // Constant after construction.
    const DispatchQueuePtr m_queue;
    const DispatchBlock m_handler;

    // Guarded by m_mutex: changed by schedule*() and cancel() from any thread, and by the fire path.
    mutable std::mutex m_mutex;
    std::condition_variable m_runEnded;
    bool m_cancelled = false;
    quint64 m_generation = 0;      // bumped by every arming; fires of older armings are dropped
    quint64 m_firedGeneration = 0; // the arming of the latest fire
    bool m_firePending = false;    // a handler run is queued and has not started (fires coalesce)
    bool m_running = false;        // the handler runs, on m_runner
    bool m_firedWhileRunning = false;
    std::thread::id m_runner;
};

} // namespace platform
