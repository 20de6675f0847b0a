#include "platform/DispatchSemaphore.h"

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
    const auto available = [this] { return m_count > 0; };
    if (timeout == kDispatchForever)
        m_available.wait(lock, available);
    else if (!m_available.wait_for(lock, timeout, available))
        return false;
    --m_count;
    return true;
}

} // namespace platform
