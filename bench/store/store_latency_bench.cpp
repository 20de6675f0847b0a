// Latencies of the store under concurrency, against the natural baseline in the same run:
//
// - readers: p50 and p99 of a read transaction of one key, with 1 to 8 reader threads (a connection
//   each), without and with a concurrent writer doing durable 1-row transactions; rounds of the two
//   interleaved, medians of the rounds. The writer must not make readers slower than 1.2x. Beside
//   them, the reader threads' CPU time per read and their context switches, which tell a reader
//   that waited (voluntary) from one that was preempted (involuntary).
// - propagation: from a commit's return, how long until another connection answers with the new
//   snapshot (its caches are current), and until the modified notification runs on the main queue
//   of an idle event loop. Target: p99 under 1 ms.
#include "VeskDatabase/VeskDatabase.h"
#include "VeskDatabase/VeskDatabaseChangeset.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"
#include "platform/DispatchQueue.h"
#include "platform/DispatchSemaphore.h"
#include "platform/NotificationCenter.h"
#include "platform/Value.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRows = 1000;
const QString kCollection = QStringLiteral("bench");

QString keyOf(int i)
{
    return QStringLiteral("key-%1").arg(i);
}

struct Store
{
    QTemporaryDir dir;
    std::shared_ptr<VeskDatabase> database;

    Store()
    {
        database = VeskDatabase::create(
            dir.filePath(QStringLiteral("store.sqlite")),
            [](const QString &, const QString &, const platform::ObjectPtr &o) {
                return static_cast<const platform::Value &>(*o).value().toByteArray();
            },
            [](const QString &, const QString &, const QByteArray &b) -> platform::ObjectPtr {
                return platform::Value::make(QByteArray(b.constData(), b.size()));
            });
        auto writer = database->newConnection();
        writer->readWriteWithBlock([](VeskDatabaseReadWriteTransaction &t) {
            for (int i = 0; i < kRows; ++i)
                t.setObject(platform::Value::make(QByteArray(100, char('a' + i % 26))), keyOf(i),
                            kCollection);
        });
    }
};

double microseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

std::pair<double, double> percentiles(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[std::min(samples.size() - 1, samples.size() * 99 / 100)]};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// What one round's readers did per read transaction: latency percentiles, and from the reader
// threads' own usage counts, CPU time per read and context switches per 1,000 reads. A voluntary
// switch is a reader that waited (for a queue, a lock, a semaphore); an involuntary one is a reader
// that was preempted because more threads wanted to run than there were free cores.
struct ReadFigures
{
    double p50 = 0, p99 = 0;
    double cpuPerRead = 0;
    double voluntaryPerThousand = 0, involuntaryPerThousand = 0;
    double commitsPerSecond = 0;       // the writer's, while the readers ran
    double sqliteReadsPerThousand = 0; // SQLite read transactions the readers' connections ended
};

struct ThreadUsage
{
    double cpu = 0; // microseconds
    long voluntary = 0, involuntary = 0;
    static ThreadUsage now()
    {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        ThreadUsage u;
        u.cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
                double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
        u.voluntary = usage.ru_nvcsw;
        u.involuntary = usage.ru_nivcsw;
        return u;
    }
};

// One round: `readers` threads each make `perThread` read transactions of one random key; with
// `writer`, another thread commits 1-row transactions until they are done.
ReadFigures readRound(Store &store, int readers, bool writer, int perThread)
{
    std::vector<std::shared_ptr<VeskDatabaseConnection>> connections;
    for (int i = 0; i < readers; ++i) {
        connections.push_back(store.database->newConnection());
        connections.back()->snapshot();
    }
    std::atomic<bool> done{false};
    std::atomic<int> commits{0};
    std::thread writing;
    if (writer) {
        writing = std::thread([&] {
            auto connection = store.database->newConnection();
            std::mt19937 random(7);
            int n = 0;
            while (!done.load()) {
                const int i = int(random() % kRows);
                connection->readWriteWithBlock([&](VeskDatabaseReadWriteTransaction &t) {
                    t.setObject(platform::Value::make(QByteArray(100, char('A' + n++ % 26))), keyOf(i),
                                kCollection);
                });
                commits.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    std::vector<std::vector<double>> latencies(static_cast<size_t>(readers));
    std::vector<ThreadUsage> usages(static_cast<size_t>(readers));
    std::vector<std::thread> threads;
    quint64 sqliteReadsBefore = 0;
    for (const auto &connection : connections)
        sqliteReadsBefore += connection->sqliteReadsEndedForTesting();
    const auto started = Clock::now();
    for (int r = 0; r < readers; ++r) {
        threads.emplace_back([&, r] {
            std::mt19937 random(unsigned(r + 1));
            auto &mine = latencies[size_t(r)];
            mine.reserve(size_t(perThread));
            const ThreadUsage before = ThreadUsage::now();
            for (int n = 0; n < perThread; ++n) {
                const QString key = keyOf(int(random() % kRows));
                const auto start = Clock::now();
                connections[size_t(r)]->readWithBlock(
                    [&](VeskDatabaseReadTransaction &t) { (void)t.objectForKey(key, kCollection); });
                mine.push_back(microseconds(Clock::now() - start));
            }
            const ThreadUsage after = ThreadUsage::now();
            usages[size_t(r)] = {after.cpu - before.cpu, after.voluntary - before.voluntary,
                                 after.involuntary - before.involuntary};
        });
    }
    for (auto &thread : threads)
        thread.join();
    const double seconds = microseconds(Clock::now() - started) / 1e6;
    const int committed = commits.load();
    done = true;
    if (writing.joinable())
        writing.join();
    std::vector<double> all;
    for (const auto &mine : latencies)
        all.insert(all.end(), mine.begin(), mine.end());
    ReadFigures figures;
    figures.commitsPerSecond = committed / seconds;
    std::tie(figures.p50, figures.p99) = percentiles(std::move(all));
    const double reads = double(readers) * perThread;
    quint64 sqliteReads = 0;
    for (const auto &connection : connections)
        sqliteReads += connection->sqliteReadsEndedForTesting();
    figures.sqliteReadsPerThousand = double(sqliteReads - sqliteReadsBefore) * 1000 / reads;
    for (const ThreadUsage &usage : usages) {
        figures.cpuPerRead += usage.cpu / reads;
        figures.voluntaryPerThousand += double(usage.voluntary) * 1000 / reads;
        figures.involuntaryPerThousand += double(usage.involuntary) * 1000 / reads;
    }
    return figures;
}

void printReaderLatencies(const std::vector<int> &threadCounts, int rounds)
{
    std::printf("\n--- read transactions of one key: latency without and with a writer of durable 1-row "
                "transactions (medians of %d interleaved rounds) ---\n",
                rounds);
    std::printf("threads | without p50 / p99 us | with p50 / p99 us | ratio p50 / p99 (target <= 1.2) | "
                "CPU us per read without / with | switches per 1000 reads, voluntary / involuntary, "
                "without ; with | writer's commits per s | SQLite reads per 1000 reads without / with\n");
    Store store;
    for (int readers : threadCounts) {
        std::vector<double> w50, w99, wcpu, wvol, winv, wsql, x50, x99, xcpu, xvol, xinv, xcommits, xsql;
        for (int round = 0; round < rounds; ++round) {
            const ReadFigures a = readRound(store, readers, false, 20000);
            const ReadFigures b = readRound(store, readers, true, 20000);
            w50.push_back(a.p50);
            w99.push_back(a.p99);
            wcpu.push_back(a.cpuPerRead);
            wvol.push_back(a.voluntaryPerThousand);
            winv.push_back(a.involuntaryPerThousand);
            wsql.push_back(a.sqliteReadsPerThousand);
            xsql.push_back(b.sqliteReadsPerThousand);
            x50.push_back(b.p50);
            x99.push_back(b.p99);
            xcpu.push_back(b.cpuPerRead);
            xvol.push_back(b.voluntaryPerThousand);
            xinv.push_back(b.involuntaryPerThousand);
            xcommits.push_back(b.commitsPerSecond);
        }
        const double p50 = median(w50), p99 = median(w99), q50 = median(x50), q99 = median(x99);
        std::printf("%7d | %8.1f / %6.1f | %8.1f / %6.1f | %.2f / %.2f | %.2f / %.2f | %.1f / %.1f ; %.1f / "
                    "%.1f | %.0f | %.0f / %.0f\n",
                    readers, p50, p99, q50, q99, q50 / p50, q99 / p99, median(wcpu), median(xcpu),
                    median(wvol), median(winv), median(xvol), median(xinv), median(xcommits), median(wsql),
                    median(xsql));
    }
}

// From a commit's return on a worker thread: until another connection answers with the commit's
// snapshot, and until the notification runs on the main queue, whose event loop is idle meanwhile.
void printPropagation()
{
    std::printf(
        "\n--- propagation: from a commit's return to another connection and to the main queue ---\n");
    Store store;
    auto writer = store.database->newConnection();
    auto other = store.database->newConnection();
    other->readWithBlock([](VeskDatabaseReadTransaction &t) {
        for (int i = 0; i < kRows; ++i)
            (void)t.objectForKey(keyOf(i), kCollection);
    });
    constexpr int kCommits = 500;
    std::vector<double> toConnection, toMainQueue;
    std::atomic<Clock::rep> notified{0};
    platform::DispatchSemaphore arrived;
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        VeskDatabaseModifiedNotification, store.database, [&](const platform::Notification &) {
            notified = Clock::now().time_since_epoch().count();
            arrived.signal();
        });
    std::atomic<bool> finished{false};
    std::thread committing([&] {
        for (int n = 0; n < kCommits; ++n) {
            writer->readWriteWithBlock([&](VeskDatabaseReadWriteTransaction &t) {
                t.setObject(platform::Value::make(QByteArray(100, char('a' + n % 26))), keyOf(n % kRows),
                            kCollection);
            });
            const auto returned = Clock::now();
            const quint64 snapshot = writer->snapshot();
            while (other->snapshot() < snapshot) {
            }
            toConnection.push_back(microseconds(Clock::now() - returned));
            arrived.wait();
            // The notification is queued before the commit returns and may run before that: zero.
            toMainQueue.push_back(
                std::max(0.0, microseconds(Clock::time_point(Clock::duration(notified.load())) - returned)));
        }
        finished = true;
    });
    while (!finished.load())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    committing.join();
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    const auto [c50, c99] = percentiles(toConnection);
    const auto [m50, m99] = percentiles(toMainQueue);
    std::printf(
        "%d commits: other connection current p50 %.0f us p99 %.0f us; notification on the main queue "
        "p50 %.0f us p99 %.0f us (target p99 < 1000 us)\n",
        kCommits, c50, c99, m50, m99);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // `--profile=N[:without][:READS]` runs 10 rounds of N readers (READS each, 20,000 by default),
    // with a writer unless told otherwise, and prints nothing, for a profiler or callgrind.
    if (argc == 2 && std::strncmp(argv[1], "--profile=", 10) == 0) {
        const QStringList parts = QString::fromUtf8(argv[1] + 10).split(QLatin1Char(':'));
        const int readers = parts.value(0).toInt();
        const bool writer = !parts.contains(QStringLiteral("without"));
        const int reads = parts.size() > 1 && parts.last().toInt() > 0 ? parts.last().toInt() : 20000;
        Store store;
        for (int round = 0; round < 10; ++round)
            readRound(store, std::max(1, readers), writer, reads);
        return 0;
    }
    // `--threads=4[,8...]` and `--rounds=N` narrow the reader table to those thread counts (and skip
    // the propagation figures), for many rounds of the one row under study.
    std::vector<int> threadCounts{1, 2, 4, 8};
    int rounds = 5;
    bool only = false;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromUtf8(argv[i]);
        if (arg.startsWith(QStringLiteral("--threads="))) {
            threadCounts.clear();
            for (const QString &n : arg.mid(10).split(QLatin1Char(',')))
                threadCounts.push_back(std::max(1, n.toInt()));
            only = true;
        } else if (arg.startsWith(QStringLiteral("--rounds="))) {
            rounds = std::max(1, arg.mid(9).toInt());
        }
    }
    printReaderLatencies(threadCounts, rounds);
    if (!only)
        printPropagation();
    return 0;
}
