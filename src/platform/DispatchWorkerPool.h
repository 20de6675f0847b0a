// Internal to dispatch: the threads that run async blocks.
//
// The pool grows instead of queueing behind busy threads: a task submitted while no thread is idle
// gets a new thread. Blocks on our queues may wait for each other (a writer waits on a semaphore that
// a reader's block signals), and a fixed number of threads all stuck in such waits would stop the
// blocks that would release them. For the blocks of concurrent queues the growth stops at a generous
// cap, so that a burst of short blocks cannot make a thread each; past it they wait for a thread to
// come free. A serial queue's turn always gets a thread: sync callers parked on that queue may occupy
// every capped thread while they wait for exactly that turn. Threads that stay idle for a while end.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace platform::dispatch_detail {

class WorkerPool
{
public:
    // The process-wide pool. It is never destroyed, so that threads still finishing a task while the
    // process exits never find it gone.
    static WorkerPool &instance();

    // `overcommit`: start a thread for the task even past the cap when none is idle.
    void submit(std::function<void()> task, bool overcommit);

private:
    WorkerPool() = default;
    void work(std::function<void()> task);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    int m_threads = 0;    // threads alive
    int m_idle = 0;       // threads waiting for work
    int m_wakeTokens = 0; // wake-ups handed to idle threads and not yet taken
};

} // namespace platform::dispatch_detail
