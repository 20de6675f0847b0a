#include "platform/DispatchWorkerPool.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <unistd.h>

namespace platform::dispatch_detail {

namespace {
constexpr auto kIdleLifetime = std::chrono::seconds(10);

thread_local bool t_isWorker = false;
thread_local bool t_blocking = false;
} // namespace

WorkerPool &WorkerPool::instance()
{
    static WorkerPool *pool = [] {
        auto *made = new WorkerPool;
        std::atexit([] { instance().quiesce(); });
        return made;
    }();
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

int WorkerPool::idleThreadsForTesting()
{
    std::lock_guard lock(m_mutex);
    return m_idle;
}

void WorkerPool::startThread(std::unique_lock<std::mutex> &lock, std::function<void()> task)
{
    ++m_threads;
    const bool withTask = bool(task);
    if (withTask)
        ++m_running;
    // Made under the lock, so that the thread is listed before it can leave work().
    std::thread thread(
        [this, withTask, task = std::move(task)]() mutable { work(std::move(task), withTask); });
    const std::thread::id id = thread.get_id();
    m_workers.emplace(id, std::move(thread));
    std::vector<std::thread> ended = std::move(m_ended);
    m_ended.clear();
    lock.unlock();
    join(ended);
}

void WorkerPool::retire()
{
    --m_threads;
    const auto self = m_workers.find(std::this_thread::get_id());
    if (self != m_workers.end()) {
        m_ended.push_back(std::move(self->second));
        m_workers.erase(self);
    }
    if (m_exiting)
        m_quiet.notify_all();
}

void WorkerPool::join(std::vector<std::thread> &threads)
{
    for (std::thread &thread : threads) {
        if (thread.joinable())
            thread.join();
    }
}

void WorkerPool::quiesce()
{
    // A forked child that exits has none of the threads (and maybe a lock held by one of them).
    if (::getpid() != m_pid)
        return;
    std::unique_lock lock(m_mutex);
    m_exiting = true;
    m_wake.notify_all();
    // Every thread not inside a task leaves at once; one still busy at exit is left to its task.
    // Bounded, so that exit never hangs on the pool.
    m_quiet.wait_for(lock, std::chrono::seconds(2), [this] { return m_threads == m_running; });
    std::vector<std::thread> ended = std::move(m_ended);
    m_ended.clear();
    lock.unlock();
    join(ended);
}

void WorkerPool::work(std::function<void()> task, bool withTask)
{
    t_isWorker = true;
    if (task) {
        task();
        task = nullptr; // captured state goes before the lock is taken
    }
    std::unique_lock lock(m_mutex);
    if (withTask)
        --m_running;
    for (;;) {
        if (!m_tasks.empty()) {
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
            ++m_running;
            lock.unlock();
            task();
            task = nullptr;
            lock.lock();
            --m_running;
            continue;
        }
        if (m_exiting) {
            retire();
            return;
        }
        ++m_idle;
        m_wake.wait_for(lock, kIdleLifetime, [this] { return m_wakeTokens > 0 || m_exiting; });
        --m_idle;
        if (m_wakeTokens > 0) {
            --m_wakeTokens;
            continue;
        }
        // At exit the tasks already queued still run before the thread ends.
        if (m_exiting || !m_tasks.empty())
            continue;
        retire();
        return;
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
