#include "platform/DispatchTimer.h"

#include "platform/DispatchTimerService.h"

namespace platform {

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
    arm(Clock::now() + std::max(delay, std::chrono::nanoseconds::zero()), std::chrono::nanoseconds::zero());
}

void DispatchTimer::scheduleRepeating(std::chrono::nanoseconds interval, std::chrono::nanoseconds firstDelay)
{
    // A repeating timer without a positive interval would spin; it fires once instead.
    arm(Clock::now() + std::max(firstDelay, std::chrono::nanoseconds::zero()),
        std::max(interval, std::chrono::nanoseconds::zero()));
}

void DispatchTimer::cancel()
{
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
    ++m_generation;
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
        generation = ++m_generation;
    }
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
        if (!m_firePending) {
            m_firePending = true;
            m_queue->async([weak = weak_from_this()] {
                if (const DispatchTimerPtr timer = weak.lock())
                    timer->runHandler();
            });
        }
    }
    if (interval > std::chrono::nanoseconds::zero()) {
        const Clock::time_point now = Clock::now();
        Clock::time_point next = when + interval;
        if (next <= now)
            next = now + interval;
        TimerService::instance().schedule(next, [weak = weak_from_this(), generation, next, interval] {
            if (const DispatchTimerPtr timer = weak.lock())
                timer->fired(generation, next, interval);
        });
    }
}

void DispatchTimer::runHandler()
{
    {
        std::lock_guard lock(m_mutex);
        m_firePending = false;
        if (m_cancelled || m_firedGeneration != m_generation)
            return;
    }
    m_handler();
}

} // namespace platform
