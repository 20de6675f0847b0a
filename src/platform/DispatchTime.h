// Internal to dispatch: deadlines on the monotonic clock, and the wait with a time-out that semaphores
// and groups share. A time-out or delay longer than the clock can represent (kDispatchForever, or
// anything close to it) saturates to "never" instead of wrapping around into the past.
#pragma once

#include "platform/DispatchWorkerPool.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform::dispatch_detail {

using Clock = std::chrono::steady_clock;

// `from + delay`, negative delays counting as none; Clock::time_point::max() when the sum would not fit.
inline Clock::time_point deadlineAfter(Clock::time_point from, std::chrono::nanoseconds delay)
{
    if (delay <= std::chrono::nanoseconds::zero())
        return from;
    if (delay >= Clock::time_point::max() - from)
        return Clock::time_point::max();
    return from + delay;
}

// Waits on `condition` until `ready` answers true or `timeout` passes; answers the last value of
// `ready`. A time-out too long for the clock waits without one. A worker thread that has to wait
// gives its place under the pool's cap to other work meanwhile (that may start a thread, so it begins
// outside `lock`; it ends inside it, which takes only the pool's own lock, under which nothing else
// is locked).
template <class Ready>
bool waitWithTimeout(std::condition_variable &condition, std::unique_lock<std::mutex> &lock,
                     std::chrono::nanoseconds timeout, Ready ready)
{
    if (ready())
        return true;
    if (timeout <= std::chrono::nanoseconds::zero())
        return false;
    const Clock::time_point deadline = deadlineAfter(Clock::now(), timeout);
    lock.unlock();
    WorkerPool::BlockingScope blocking;
    lock.lock();
    if (deadline == Clock::time_point::max()) {
        condition.wait(lock, ready);
        return true;
    }
    return condition.wait_until(lock, deadline, ready);
}

} // namespace platform::dispatch_detail
