// Internal to dispatch: the threads that run async blocks and operations.
//
// The pool grows instead of queueing behind busy threads: a task submitted while no thread is idle
// gets a new thread. For the blocks of concurrent queues the growth stops at a generous cap, so that a
// burst of short blocks cannot make a thread each; past it they wait for a thread to come free.
//
// Blocks on our queues wait for each other (a writer on a semaphore a reader's block signals, a
// sync caller for its turn, an extraction for an image probe), and threads all stuck in such waits
// would stop the very blocks that would release them. So the cap counts only threads that work: a
// worker that blocks in one of the dispatch layer's waits (semaphore, group, a sync caller's turn on
// a concurrent, suspended or the main queue) says so with a BlockingScope, and its place goes to
// queued work until it runs again. A sync caller waiting for a serial queue otherwise does not:
// whoever holds the queue runs on a thread of its own, so the wait is a lock's, and counting it would
// give a thread to every caller of a busy queue. Two kinds of task never wait for the cap at all: a
// serial queue's turn (parked sync callers may wait for exactly that turn) and an operation
// (operation queues bound their own width, and blocks waiting for an operation must never be able
// to hold the thread it needs). Threads that stay idle for a while end, and are joined by the next
// thread start or at exit.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <unistd.h>

namespace platform::dispatch_detail {

class WorkerPool
{
public:
    // The process-wide pool. It is never destroyed, so that threads still finishing a task while the
    // process exits never find it gone.
    static WorkerPool &instance();

    // How many working (not waiting) threads concurrent work may occupy at once.
    static int threadCap();

    // `overcommit`: start a thread for the task even past the cap when none is idle.
    void submit(std::function<void()> task, bool overcommit);

    // Threads waiting for work: a thread that has just finished a task is not among them yet.
    int idleThreadsForTesting();

    // Marks the calling thread as waiting for the scope's lifetime. Does nothing on threads that are not
    // the pool's, inside another scope, and when `counts` is false (a wait that can end without any
    // thread of the pool coming free).
    class BlockingScope
    {
    public:
        explicit BlockingScope(bool counts = true);
        ~BlockingScope();
        BlockingScope(const BlockingScope &) = delete;
        BlockingScope &operator=(const BlockingScope &) = delete;

    private:
        bool m_counted;
    };

private:
    WorkerPool() = default;
    // `withTask`: the thread was started with `task` and counted in m_running for it.
    void work(std::function<void()> task, bool withTask);
    // Called with m_mutex held; starts a thread that takes its first task from the queue.
    void startThread(std::unique_lock<std::mutex> &lock, std::function<void()> task);
    void blockingBegin();
    void blockingEnd();
    // Called with m_mutex held by a thread leaving work(): hands its own thread object to whoever
    // joins ended threads next.
    void retire();
    // Joins the threads that have left work(); called without m_mutex.
    static void join(std::vector<std::thread> &threads);
    // At exit: idle threads end and are joined, and threads that finish a task from then on end, so
    // that no thread is ending while the process's exit handlers (a leak checker's among them) run.
    void quiesce();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_tasks;
    int m_threads = 0;    // threads alive
    int m_idle = 0;       // threads waiting for work
    int m_wakeTokens = 0; // wake-ups handed to idle threads and not yet taken
    int m_blocked = 0;    // threads inside a BlockingScope
    bool m_exiting = false;
    const int m_pid = ::getpid();    // the process whose threads these are
    int m_running = 0;               // threads inside a task
    std::condition_variable m_quiet; // quiesce() waits on it for the threads outside a task to end
    std::unordered_map<std::thread::id, std::thread> m_workers; // threads inside work()
    std::vector<std::thread> m_ended;                           // left work(), not yet joined
};

} // namespace platform::dispatch_detail
