// The price of entering an idle serial queue synchronously, against the lock it stands in for: a
// connection's getters and the store's snapshot bookkeeping do this on every call.
#include "platform/DispatchQueue.h"
#include "platform/DispatchSemaphore.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <mutex>

namespace {

void BM_MutexLockUnlock(benchmark::State &state)
{
    std::mutex mutex;
    int value = 0;
    for (auto _ : state) {
        std::lock_guard lock(mutex);
        benchmark::DoNotOptimize(++value);
    }
}
BENCHMARK(BM_MutexLockUnlock);

void BM_SerialQueueIdleSync(benchmark::State &state)
{
    auto queue = platform::DispatchQueue::createSerial(QStringLiteral("bench"));
    int value = 0;
    for (auto _ : state)
        queue->sync([&] { benchmark::DoNotOptimize(++value); });
}
BENCHMARK(BM_SerialQueueIdleSync);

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

// Nanoseconds per iteration of `body`, measured over a fixed number of rounds.
template <class Body> double nanosecondsPerCall(Body body)
{
    constexpr int kRounds = 2'000'000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i)
        body();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    return std::chrono::duration<double, std::nano>(elapsed).count() / kRounds;
}

void printRatio()
{
    std::mutex mutex;
    auto queue = platform::DispatchQueue::createSerial(QStringLiteral("ratio"));
    int value = 0;
    const double mutexNs = nanosecondsPerCall([&] {
        std::lock_guard lock(mutex);
        benchmark::DoNotOptimize(++value);
    });
    const double syncNs =
        nanosecondsPerCall([&] { queue->sync([&] { benchmark::DoNotOptimize(++value); }); });
    std::printf("idle serial sync: %.1f ns, mutex lock/unlock: %.1f ns, ratio %.2f\n", syncNs, mutexNs,
                syncNs / mutexNs);
}

} // namespace

int main(int argc, char **argv)
{
    // glibc takes a cheaper, non-atomic path for locks while a process has only one thread; the program
    // never has only one, so neither may the baseline.
    platform::DispatchSemaphore started;
    platform::DispatchQueue::global()->async([&] { started.signal(); });
    started.wait();

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printRatio();
    return 0;
}
