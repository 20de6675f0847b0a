// Internal to dispatch: one thread that calls each scheduled function at its time on the monotonic
// clock. The functions only hand work to a queue, so they are short.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <queue>
#include <vector>

namespace platform::dispatch_detail {

class TimerService
{
public:
    using Clock = std::chrono::steady_clock;

    // The process-wide service; never destroyed (see WorkerPool::instance()).
    static TimerService &instance();

    // Functions due at the same time are called in the order they were scheduled.
    void schedule(Clock::time_point when, std::function<void()> fire);

private:
    TimerService();
    void run();

    struct Entry
    {
        Clock::time_point when;
        std::uint64_t sequence;
        std::function<void()> fire;
        bool operator>(const Entry &other) const
        {
            return when != other.when ? when > other.when : sequence > other.sequence;
        }
    };

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::priority_queue<Entry, std::vector<Entry>, std::greater<>> m_entries;
    std::uint64_t m_nextSequence = 0;
};

} // namespace platform::dispatch_detail
