#include "platform/DispatchWorkerPool.h"

#include <chrono>
#include <thread>

namespace platform::dispatch_detail {

namespace {
constexpr auto kIdleLifetime = std::chrono::seconds(10);
}

WorkerPool &WorkerPool::instance()
{
    static WorkerPool *pool = new WorkerPool;
    return *pool;
}

void WorkerPool::submit(std::function<void()> task)
{
    std::unique_lock lock(m_mutex);
    m_tasks.push_back(std::move(task));
    if (m_idle > m_wakeTokens) {
        ++m_wakeTokens;
        lock.unlock();
        m_wake.notify_one();
        return;
    }
    lock.unlock();
    std::thread([this] { work(); }).detach();
}

void WorkerPool::work()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (!m_tasks.empty()) {
            std::function<void()> task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            task();
            task = nullptr; // captured state goes before the lock is taken again
            lock.lock();
            continue;
        }
        ++m_idle;
        const bool woken = m_wake.wait_for(lock, kIdleLifetime, [this] { return m_wakeTokens > 0; });
        --m_idle;
        if (woken) {
            --m_wakeTokens;
            continue;
        }
        if (m_tasks.empty())
            return;
    }
}

} // namespace platform::dispatch_detail
