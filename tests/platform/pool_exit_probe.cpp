// A small program for the dispatch tests: it makes the worker pool start several threads, lets them
// go idle and exits. An exit handler registered before the pool's (so run after it) prints how many
// threads the process still has: a thread still ending then would race the process's other exit
// handlers (a leak checker stopping every thread among them).
//
//   pool_exit_probe THREADS
#include "platform/DispatchWorkerPool.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <latch>
#include <string>
#include <thread>

namespace {

int threadsInProcess()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    const int threads = argc > 1 ? std::atoi(argv[1]) : 0;
    if (threads <= 0) {
        std::fprintf(stderr, "usage: pool_exit_probe THREADS\n");
        return 2;
    }
    std::atexit([] {
        std::printf("threads at exit: %d\n", threadsInProcess());
        std::fflush(stdout);
    });
    // Every task waits for all the others, so each has a thread of its own.
    std::latch started(threads);
    std::latch finished(threads);
    for (int i = 0; i < threads; ++i) {
        platform::dispatch_detail::WorkerPool::instance().submit(
            [&] {
                started.arrive_and_wait();
                finished.count_down();
            },
            true);
    }
    finished.wait();
    // A task's end is seen here before its thread is back in the pool; a thread still between the
    // two at exit counts as busy and is left to end on its own.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (platform::dispatch_detail::WorkerPool::instance().idleThreadsForTesting() < threads) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "the pool's threads did not go idle\n");
            return 1;
        }
        std::this_thread::yield();
    }
    std::printf("threads before exit: %d\n", threadsInProcess());
    return 0;
}
