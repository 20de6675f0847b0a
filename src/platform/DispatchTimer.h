// A timer source whose handler runs on a queue: one-shot or repeating, re-armed by scheduling it again,
// stopped for good by cancel().
//
// Arming replaces the previous schedule: a fire of the old schedule that has not started its handler yet
// is dropped. Once cancel() returns, no handler invocation starts any more (one that is already running
// finishes). The timer lives as long as its handle: dropping the last handle stops it, so an owner that
// wants it to fire keeps the handle (and cancels it in its tear-down).
#pragma once

#include "platform/DispatchQueue.h"

#include <chrono>
#include <memory>
#include <mutex>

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
    void fired(quint64 generation, Clock::time_point when, std::chrono::nanoseconds interval);
    void runHandler();

    // Constant after construction.
    const DispatchQueuePtr m_queue;
    const DispatchBlock m_handler;

    // Guarded by m_mutex: changed by schedule*() and cancel() from any thread, read by the fire path.
    mutable std::mutex m_mutex;
    bool m_cancelled = false;
    quint64 m_generation = 0;      // bumped by every arming; fires of older armings are dropped
    quint64 m_firedGeneration = 0; // the arming whose fire is waiting on the queue
    bool m_firePending = false;    // a handler run is queued and has not started (fires coalesce)
};

} // namespace platform
