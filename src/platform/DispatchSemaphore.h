// A counting semaphore: wait() takes one from the count, blocking while it is zero; signal() adds one.
// A signal that comes before the wait is kept, so an early or extra signal is never lost.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

// The timeout that never runs out.
inline constexpr std::chrono::nanoseconds kDispatchForever = std::chrono::nanoseconds::max();

class DispatchSemaphore
{
public:
    explicit DispatchSemaphore(long initialCount = 0);
    DispatchSemaphore(const DispatchSemaphore &) = delete;
    DispatchSemaphore &operator=(const DispatchSemaphore &) = delete;

    void signal();
    // Answers false when `timeout` passed before the count could be taken.
    bool wait(std::chrono::nanoseconds timeout = kDispatchForever);

private:
    std::mutex m_mutex;
    std::condition_variable m_available;
    long m_count;
};

} // namespace platform
