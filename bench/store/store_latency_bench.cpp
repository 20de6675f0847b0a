// Latencies of the store under concurrency, against the natural baseline in the same run:
//
// - readers: p50 and p99 of a read transaction of one key, with 1 to 8 reader threads (a connection
//   each), without and with a concurrent writer doing durable 1-row transactions; rounds of the two
//   interleaved, medians of the rounds. The writer must not make readers slower than 1.2x.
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
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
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

// One round: `readers` threads each make `perThread` read transactions of one random key; with
// `writer`, another thread commits 1-row transactions until they are done. Answers p50 and p99.
std::pair<double, double> readRound(Store &store, int readers, bool writer, int perThread)
{
    std::vector<std::shared_ptr<VeskDatabaseConnection>> connections;
    for (int i = 0; i < readers; ++i) {
        connections.push_back(store.database->newConnection());
        connections.back()->snapshot();
    }
    std::atomic<bool> done{false};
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
            }
        });
    }
    std::vector<std::vector<double>> latencies(static_cast<size_t>(readers));
    std::vector<std::thread> threads;
    for (int r = 0; r < readers; ++r) {
        threads.emplace_back([&, r] {
            std::mt19937 random(unsigned(r + 1));
            auto &mine = latencies[size_t(r)];
            mine.reserve(size_t(perThread));
            for (int n = 0; n < perThread; ++n) {
                const QString key = keyOf(int(random() % kRows));
                const auto start = Clock::now();
                connections[size_t(r)]->readWithBlock(
                    [&](VeskDatabaseReadTransaction &t) { (void)t.objectForKey(key, kCollection); });
                mine.push_back(microseconds(Clock::now() - start));
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    done = true;
    if (writing.joinable())
        writing.join();
    std::vector<double> all;
    for (const auto &mine : latencies)
        all.insert(all.end(), mine.begin(), mine.end());
    return percentiles(std::move(all));
}

void printReaderLatencies()
{
    std::printf("\n--- read transactions of one key: latency without and with a writer of durable 1-row "
                "transactions (medians of 5 interleaved rounds) ---\n");
    std::printf("threads | without p50 / p99 us | with p50 / p99 us | ratio p50 / p99 (target <= 1.2)\n");
    Store store;
    for (int readers : {1, 2, 4, 8}) {
        std::vector<double> w50, w99, x50, x99;
        for (int round = 0; round < 5; ++round) {
            const auto [a50, a99] = readRound(store, readers, false, 20000);
            const auto [b50, b99] = readRound(store, readers, true, 20000);
            w50.push_back(a50);
            w99.push_back(a99);
            x50.push_back(b50);
            x99.push_back(b99);
        }
        const double p50 = median(w50), p99 = median(w99), q50 = median(x50), q99 = median(x99);
        std::printf("%7d | %8.1f / %6.1f | %8.1f / %6.1f | %.2f / %.2f\n", readers, p50, p99, q50, q99,
                    q50 / p50, q99 / p99);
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
    // `--profile=N` runs rounds of N readers with a writer and prints nothing, for a profiler.
    if (argc == 2 && std::strncmp(argv[1], "--profile=", 10) == 0) {
        Store store;
        for (int round = 0; round < 10; ++round)
            readRound(store, std::atoi(argv[1] + 10), true, 20000);
        return 0;
    }
    printReaderLatencies();
    printPropagation();
    return 0;
}
