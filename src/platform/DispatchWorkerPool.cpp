#include "platform/DispatchWorkerPool.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace platform::dispatch_detail {

namespace {
constexpr auto kIdleLifetime = std::chrono::seconds(10);

thread_local bool t_isWorker = false;
thread_local bool t_blocking = false;
} // namespace

WorkerPool &WorkerPool::instance()
{
    static WorkerPool *pool = new WorkerPool;
    return *pool;
}

int WorkerPool::threadCap()
{
    static const int count = 64 + 4 * int(std::max(1u, std::thread::hardware_concurrency()));
    return count;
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
    if (!overcommit && m_threads - m_blocked >= threadCap()) {
        m_tasks.push_back(std::move(task)); // a thread that finishes or starts waiting takes this one
        return;
    }
    // The new thread starts with this very task: taking the oldest waiting one instead could leave an
    // overcommitted task behind capped tasks that wait for it.
    startThread(lock, std::move(task));
}

void WorkerPool::startThread(std::unique_lock<std::mutex> &lock, std::function<void()> task)
{
    ++m_threads;
    lock.unlock();
    std::thread([this, task = std::move(task)]() mutable { work(std::move(task)); }).detach();
}

void WorkerPool::work(std::function<void()> task)
{
    t_isWorker = true;
    if (task) {
        task();
        task = nullptr; // captured state goes before the lock is taken
    }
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

void WorkerPool::blockingBegin()
{
    std::unique_lock lock(m_mutex);
    ++m_blocked;
    // Tasks beyond the wake-ups already handed out have no thread coming: they wait for the cap, and
    // this thread's place under it is free now.
    if (m_tasks.size() > size_t(m_wakeTokens) && m_threads - m_blocked < threadCap())
        startThread(lock, nullptr);
}

void WorkerPool::blockingEnd()
{
    std::lock_guard lock(m_mutex);
    --m_blocked;
}

WorkerPool::BlockingScope::BlockingScope(bool counts) : m_counted(counts && t_isWorker && !t_blocking)
{
    if (m_counted) {
        t_blocking = true;
        WorkerPool::instance().blockingBegin();
    }
}

WorkerPool::BlockingScope::~BlockingScope()
{
    if (m_counted) {
        WorkerPool::instance().blockingEnd();
        t_blocking = false;
    }
}

} // namespace platform::dispatch_detail
