/*
 * One detached thread keeps a min-heap of entries ordered by time and then sequence. It sleeps
 * until the earliest entry is due, or until schedule() reports a change, and then calls that
 * entry's function with the lock released, so the function may schedule further entries.
 */
#include "platform/DispatchTimerService.h"

#include <QtGlobal>

#include <exception>
#include <thread>

namespace platform::dispatch_detail {

TimerService &TimerService::instance()
{
    static TimerService *service = new TimerService;
    return *service;
}

TimerService::TimerService()
{
    std::thread([this] { run(); }).detach();
}

void TimerService::schedule(Clock::time_point when, std::function<void()> fire)
{
    {
        std::lock_guard lock(m_mutex);
        m_entries.push(Entry{when, m_nextSequence++, std::move(fire)});
    }
    m_changed.notify_one();
}

void TimerService::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_entries.empty()) {
            m_changed.wait(lock);
            continue;
        }
        const Clock::time_point due = m_entries.top().when;
        if (Clock::now() < due) {
            // A new, earlier entry wakes this wait early, and the loop reads the top of the heap
            // again.
            m_changed.wait_until(lock, due);
            continue;
        }
        // top() is const, but the entry is popped at once and ordering uses only when and
        // sequence.
        std::function<void()> fire = std::move(const_cast<Entry &>(m_entries.top()).fire);
        m_entries.pop();
        lock.unlock();
        try {
            fire();
        } catch (const std::exception &e) {
            qCritical("uncaught exception in a timer: %s", e.what());
        }
        // Drops the function's captures before the lock is taken again.
        fire = nullptr;
        lock.lock();
    }
}

} // namespace platform::dispatch_detail
