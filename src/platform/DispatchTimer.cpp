/*
 * Arming bumps a generation under the lock and hands the timer service a callback that holds only
 * a weak reference; when it comes due, fired() drops it if the timer was cancelled or re-armed
 * since, queues one handler run on the queue or marks the fire as merged into the current run, and
 * for a repeating timer schedules the next fire. runHandler() records the running thread, and its
 * scope guard clears that record, queues a run for the merged fires and wakes cancel(). Once the
 * last handle is gone, the weak references fail and pending fires do nothing.
 */
#include "platform/DispatchTimer.h"

#include "platform/DispatchTime.h"
#include "platform/DispatchTimerService.h"

#include <algorithm>
#include <utility>

namespace platform {

using dispatch_detail::deadlineAfter;
using dispatch_detail::TimerService;

DispatchTimerPtr DispatchTimer::create(DispatchQueuePtr queue, DispatchBlock handler)
{
    return std::make_shared<DispatchTimer>(Passkey{}, std::move(queue), std::move(handler));
}

DispatchTimer::DispatchTimer(Passkey, DispatchQueuePtr queue, DispatchBlock handler)
    : m_queue(std::move(queue)), m_handler(std::move(handler))
{
}

void DispatchTimer::scheduleOneShot(std::chrono::nanoseconds delay)
{
    arm(deadlineAfter(Clock::now(), delay), std::chrono::nanoseconds::zero());
}

void DispatchTimer::scheduleRepeating(std::chrono::nanoseconds interval, std::chrono::nanoseconds firstDelay)
{
    // A repeating timer without a positive interval would spin; it fires once instead.
    arm(deadlineAfter(Clock::now(), firstDelay), std::max(interval, std::chrono::nanoseconds::zero()));
}

void DispatchTimer::cancel()
{
    std::unique_lock lock(m_mutex);
    m_cancelled = true;
    // Bumping the generation also drops fires of the current arming that are already scheduled or
    // queued.
    ++m_generation;
    const std::thread::id self = std::this_thread::get_id();
    // A handler that cancels its own timer runs on this thread, so waiting for it to end would
    // wait forever.
    m_runEnded.wait(lock, [&] { return !m_running || m_runner == self; });
}

bool DispatchTimer::isCancelled() const
{
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

void DispatchTimer::arm(Clock::time_point when, std::chrono::nanoseconds interval)
{
    quint64 generation;
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelled)
            return;
        // Entries of the previous arming stay in the service, but their generation no longer
        // matches and fired() ignores them.
        generation = ++m_generation;
    }
    scheduleFire(generation, when, interval);
}

void DispatchTimer::scheduleFire(quint64 generation, Clock::time_point when,
                                 std::chrono::nanoseconds interval)
{
    // deadlineAfter() saturates huge delays to max(), so nothing is scheduled.
    if (when == Clock::time_point::max())
        return; // never due
    // The weak reference keeps the service from holding the timer alive.
    TimerService::instance().schedule(when, [weak = weak_from_this(), generation, when, interval] {
        if (const DispatchTimerPtr timer = weak.lock())
            timer->fired(generation, when, interval);
    });
}

void DispatchTimer::fired(quint64 generation, Clock::time_point when, std::chrono::nanoseconds interval)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_cancelled || generation != m_generation)
            return;
        m_firedGeneration = generation;
        if (m_running)
            m_firedWhileRunning = true;
        else if (!m_firePending)
            submitRun();
    }
    if (interval > std::chrono::nanoseconds::zero()) {
        const Clock::time_point now = Clock::now();
        // The next fire counts from the planned time, not the actual one, so that delays do not
        // build up. For example, with a 100 ms interval, planned for 0 and handled at 250, the
        // next time would be 100, which has passed, so it becomes 350 and the fires at 100 and 200
        // are skipped.
        Clock::time_point next = deadlineAfter(when, interval);
        if (next <= now)
            next = deadlineAfter(now, interval);
        // Repeats keep the same generation, so they stay valid until the timer is re-armed or
        // cancelled.
        scheduleFire(generation, next, interval);
    }
}

void DispatchTimer::submitRun()
{
    m_firePending = true;
    m_queue->async([weak = weak_from_this()] {
        if (const DispatchTimerPtr timer = weak.lock())
            timer->runHandler();
    });
}

void DispatchTimer::runHandler()
{
    {
        std::lock_guard lock(m_mutex);
        m_firePending = false;
        // m_firePending is cleared even when the run is dropped, so a later fire can queue a run
        // again.
        if (m_cancelled || m_firedGeneration != m_generation)
            return;
        m_running = true;
        m_runner = std::this_thread::get_id();
    }
    // The guard's destructor also runs when the handler throws, so cancel() waiters are never left
    // hanging.
    struct EndRun
    {
        DispatchTimer &timer;
        ~EndRun()
        {
            std::lock_guard lock(timer.m_mutex);
            timer.m_running = false;
            // The fires merged while the handler ran get one run of their own now, unless cancelled or
            // re-armed meanwhile.
            if (std::exchange(timer.m_firedWhileRunning, false) && !timer.m_cancelled &&
                timer.m_firedGeneration == timer.m_generation)
                timer.submitRun();
            timer.m_runEnded.notify_all();
        }
    } endRun{*this};
    m_handler();
}

} // namespace platform
