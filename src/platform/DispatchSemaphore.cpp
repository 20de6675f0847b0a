#include "platform/DispatchSemaphore.h"

#include "platform/DispatchTime.h"

namespace platform {

DispatchSemaphore::DispatchSemaphore(long initialCount) : m_count(initialCount) {}

void DispatchSemaphore::signal()
{
    // Notified under the lock: a waiter that wakes may destroy the semaphore as soon as it returns, and
    // must not be able to do so while this call still touches it.
    std::lock_guard lock(m_mutex);
    ++m_count;
    m_available.notify_one();
}

bool DispatchSemaphore::wait(std::chrono::nanoseconds timeout)
{
    std::unique_lock lock(m_mutex);
    if (!dispatch_detail::waitWithTimeout(m_available, lock, timeout, [this] { return m_count > 0; }))
        return false;
    --m_count;
    return true;
}

} // namespace platform
