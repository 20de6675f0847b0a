// The price of entering a serial queue synchronously, against the lock it stands in for: a
// connection's getters and the store's snapshot bookkeeping do this on every call, from one thread
// (idle) or from several at once (contended).
#include "platform/DispatchQueue.h"
#include "platform/DispatchSemaphore.h"

#include "../common/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

void BM_MutexLockUnlock(benchmark::State &state)
{
    static std::mutex mutex;
    static int value = 0;
    for (auto _ : state) {
        std::lock_guard lock(mutex);
        benchmark::DoNotOptimize(++value);
    }
}
BENCHMARK(BM_MutexLockUnlock)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

void BM_SerialQueueSync(benchmark::State &state)
{
    static const auto queue = platform::DispatchQueue::createSerial(QStringLiteral("bench"));
    static int value = 0;
    for (auto _ : state)
        queue->sync([&] { benchmark::DoNotOptimize(++value); });
}
BENCHMARK(BM_SerialQueueSync)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

void BM_SerialQueueIdleSyncWithResult(benchmark::State &state)
{
    auto queue = platform::DispatchQueue::createSerial(QStringLiteral("bench"));
    int value = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(queue->sync([&] { return ++value; }));
}
BENCHMARK(BM_SerialQueueIdleSyncWithResult);

void BM_GetSpecificInsideSync(benchmark::State &state)
{
    static int key;
    auto queue = platform::DispatchQueue::createSerial(QStringLiteral("bench"));
    queue->setSpecific(&key, &key);
    queue->sync([&] {
        for (auto _ : state)
            benchmark::DoNotOptimize(platform::DispatchQueue::getSpecific(&key));
    });
}
BENCHMARK(BM_GetSpecificInsideSync);

// `threads` threads each entering `enter` `perThread` times at once, started together.
template <class Enter> void hammer(int threads, int perThread, Enter enter)
{
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            ++ready;
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < perThread; ++i)
                enter();
        });
    }
    while (ready.load() < threads)
        std::this_thread::yield();
    go = true;
    for (std::thread &worker : workers)
        worker.join();
}

// Wall nanoseconds per entry, over every entry of every thread.
template <class Enter> double nanosecondsPerEntry(int threads, Enter enter)
{
    constexpr int kEntries = 2'000'000;
    const auto start = std::chrono::steady_clock::now();
    hammer(threads, kEntries / threads, enter);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return std::chrono::duration<double, std::nano>(elapsed).count() / kEntries;
}

void printSummary()
{
    std::mutex mutex;
    auto queue = platform::DispatchQueue::createSerial(QStringLiteral("summary"));
    int value = 0;
    const auto lockMutex = [&] {
        std::lock_guard lock(mutex);
        benchmark::DoNotOptimize(++value);
    };
    const auto syncQueue = [&] { queue->sync([&] { benchmark::DoNotOptimize(++value); }); };
    std::printf("wall ns per entry, all threads' entries counted; best of 5 interleaved rounds\n");
    for (const int threads : {1, 2, 4, 8}) {
        double mutexNs = 1e300;
        double syncNs = 1e300;
        for (int round = 0; round < 5; ++round) {
            mutexNs = std::min(mutexNs, nanosecondsPerEntry(threads, lockMutex));
            syncNs = std::min(syncNs, nanosecondsPerEntry(threads, syncQueue));
        }
        std::printf("%d thread%s: serial sync %.1f ns, mutex lock/unlock %.1f ns, ratio %.2f (target %s)\n",
                    threads, threads == 1 ? " (idle)" : "s", syncNs, mutexNs, syncNs / mutexNs,
                    threads == 1 ? "~1.1" : "<= 3");
    }
}

// `--rounds=mutex|sync:THREADS:N`: N entries in all on one side and nothing else, for instruction
// counters (callgrind), which the machine's load does not disturb.
int runRounds(const char *arg)
{
    char side[8] = {};
    int threads = 0;
    long entries = 0;
    if (std::sscanf(arg, "%7[a-z]:%d:%ld", side, &threads, &entries) != 3 || threads < 1)
        return 1;
    std::mutex mutex;
    auto queue = platform::DispatchQueue::createSerial(QStringLiteral("rounds"));
    int value = 0;
    const int perThread = int(entries / threads);
    if (std::strcmp(side, "mutex") == 0) {
        hammer(threads, perThread, [&] {
            std::lock_guard lock(mutex);
            benchmark::DoNotOptimize(++value);
        });
    } else if (std::strcmp(side, "sync") == 0) {
        hammer(threads, perThread, [&] { queue->sync([&] { benchmark::DoNotOptimize(++value); }); });
    } else {
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // glibc takes a cheaper, non-atomic path for locks while a process has only one thread; the program
    // never has only one, so neither may the baseline.
    platform::DispatchSemaphore started;
    platform::DispatchQueue::global()->async([&] { started.signal(); });
    started.wait();

    return benchsupport::benchMain(argc, argv, runRounds, printSummary);
}
