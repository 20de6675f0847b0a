#include "platform/DispatchWorkerPool.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace platform::dispatch_detail {

namespace {
constexpr auto kIdleLifetime = std::chrono::seconds(10);

int maxThreads()
{
    static const int count = 64 + 4 * int(std::max(1u, std::thread::hardware_concurrency()));
    return count;
}
} // namespace

WorkerPool &WorkerPool::instance()
{
    static WorkerPool *pool = new WorkerPool;
    return *pool;
}

void WorkerPool::submit(std::function<void()> task, bool overcommit)
{
    std::unique_lock lock(m_mutex);
    if (m_idle > m_wakeTokens) {
        m_tasks.push_back(std::move(task));
        ++m_wakeTokens;
        lock.unlock();
        m_wake.notify_one();
        return;
    }
    if (!overcommit && m_threads >= maxThreads()) {
        m_tasks.push_back(std::move(task)); // a thread that finishes its task takes this one
        return;
    }
    // The new thread starts with this very task: taking the oldest waiting one instead could leave an
    // overcommitted task behind capped tasks that wait for it.
    ++m_threads;
    lock.unlock();
    std::thread([this, task = std::move(task)]() mutable { work(std::move(task)); }).detach();
}

void WorkerPool::work(std::function<void()> task)
{
    task();
    task = nullptr; // captured state goes before the lock is taken
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (!m_tasks.empty()) {
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            task();
            task = nullptr;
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
        if (m_tasks.empty()) {
            --m_threads;
            return;
        }
    }
}

} // namespace platform::dispatch_detail
