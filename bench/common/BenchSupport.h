// Timing helpers and the program entry the benchmarks share: each program prints a summary of both
// sides measured in one run and, where it has them, with `--rounds=CASE:N` runs one case alone for
// callgrind.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <initializer_list>
#include <string>

namespace benchsupport {

inline double secondsOf(const std::function<void()> &body)
{
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// CPU time of the calling thread: the store's transactions run on their caller's thread, so this
// leaves out what other threads (checkpoints, other engineers' builds) take.
inline double threadSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// The best wall and thread-CPU time per operation over interleaved rounds, so that a busy moment of
// the machine falls on every side alike.
struct BestCost
{
    explicit BestCost(int operationsPerRound) : perRound(operationsPerRound) {}

    void measure(const std::function<void()> &round)
    {
        const double cpuStart = threadSeconds();
        const double w = secondsOf(round);
        wall = std::min(wall, w / perRound);
        cpu = std::min(cpu, (threadSeconds() - cpuStart) / perRound);
    }

    int perRound;
    double wall = 1e300;
    double cpu = 1e300;
};

// The case of `--rounds=CASE:N` when it is the only argument, or null.
inline const char *roundsArgument(int argc, char **argv)
{
    if (argc == 2 && std::strncmp(argv[1], "--rounds=", 9) == 0)
        return argv[1] + 9;
    return nullptr;
}

// Registers `name` as a Google Benchmark case that runs `body` once per iteration.
template <class F> benchmark::internal::Benchmark *registerRepeated(const char *name, F body)
{
    return benchmark::RegisterBenchmark(name, [body](benchmark::State &state) {
        for (auto _ : state)
            body();
    });
}

// Reads the "CASE:N" of `--rounds=`: true with the case and N when the case is one of `cases` and N is
// positive; otherwise prints the usage and answers false.
inline bool parseRounds(const char *argument, std::initializer_list<const char *> cases, std::string *name,
                        int *rounds)
{
    const char *colon = std::strchr(argument, ':');
    if (colon) {
        *name = std::string(argument, colon);
        *rounds = std::atoi(colon + 1);
        for (const char *known : cases) {
            if (*name == known && *rounds > 0)
                return true;
        }
    }
    std::string usage;
    for (const char *known : cases) {
        if (!usage.empty())
            usage += '|';
        usage += known;
    }
    std::fprintf(stderr, "usage: --rounds=%s:N\n", usage.c_str());
    return false;
}

// The Google Benchmark cases, then the summary; 1 for an argument it does not know.
inline int runBenchmarks(int argc, char **argv, const std::function<void()> &printSummary)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}

// `--rounds=CASE:N` runs `runRounds(CASE:N)` alone; otherwise the Google Benchmark cases run, then
// the summary.
inline int benchMain(int argc, char **argv, const std::function<int(const char *)> &runRounds,
                     const std::function<void()> &printSummary)
{
    if (const char *rounds = roundsArgument(argc, argv))
        return runRounds(rounds);
    return runBenchmarks(argc, argv, printSummary);
}

// A figure of /proc/self/status in KB: "VmHWM" (the peak resident size since the last reset) or
// "VmRSS" (the resident size now); -1 where it cannot be read.
inline long statusKB(const char *field)
{
    std::FILE *status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    const size_t length = std::strlen(field);
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            kb = std::strtol(line + length + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return kb;
}

// Starts the peak resident size ("VmHWM") again from the resident size now.
inline void resetPeakResident()
{
    if (std::FILE *clearRefs = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", clearRefs);
        std::fclose(clearRefs);
    }
}

} // namespace benchsupport
