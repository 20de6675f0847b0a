// Latencies of the store under concurrency, against the natural baseline in the same run:
//
// - readers: p50 and p99 of a read transaction of one key, with 1 to 8 reader threads (a connection
//   each), without and with a concurrent writer doing durable 1-row transactions; rounds of the two
//   interleaved, medians of the rounds. The writer must not make readers slower than 1.2x. Beside
//   them, the reader threads' CPU time per read and their context switches, which tell a reader
//   that waited (voluntary) from one that was preempted (involuntary).
// - control: the same readers beside a writer of the same durable 1-row transactions made through
//   raw SQLite on a file of its own (WAL, the same synchronous setting), which the store never
//   reads. Whatever that writer costs the readers is the machine's (fsyncs, its threads on the
//   cores and caches), not the store's; the store's ratio is to be read against the control's.
//   `--writer-rate=N` paces both writers to N commits per second, so the two face the same load.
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

#include "../common/StorePageSize.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTemporaryDir>

#include <sqlite3.h>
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

// A row value no earlier commit of the process wrote: the writers replay the same key sequence in
// every round, and SQLite leaves a page that an UPDATE would give the bytes it already holds
// untouched, so a repeated value would make a commit that writes nothing to the file (no log frame,
// no sync, and readers' page caches survive it).
QByteArray freshRowValue()
{
    static std::atomic<quint64> written{0};
    const quint64 serial = written.fetch_add(1, std::memory_order_relaxed);
    QByteArray bytes(100, char('A' + serial % 26));
    std::memcpy(bytes.data(), &serial, sizeof serial);
    return bytes;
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

// The control writer's file: the store's schema for rows, the rows of the store, and a write
// transaction shaped like the store's (write lock taken at BEGIN, the key's row looked up, the row
// updated, COMMIT), with SQLite's default synchronous setting (FULL), as the store leaves it, and
// SQLite's own checkpoint once the log holds 1,000 frames (the store's threshold).
struct ControlFile
{
    QTemporaryDir dir;
    sqlite3 *db = nullptr;
    sqlite3_stmt *begin = nullptr, *lookup = nullptr, *update = nullptr, *commit = nullptr;
    QByteArray collection = kCollection.toUtf8();
    // Commits made, counted after each COMMIT: what tells a raw reader that keeps its read that a
    // newer snapshot is there (the store tells its connections by delivering the change set).
    std::atomic<quint64> committed{0};

    ControlFile()
    {
        sqlite3_open_v2(dir.filePath(QStringLiteral("control.sqlite")).toUtf8().constData(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX |
                            SQLITE_OPEN_PRIVATECACHE,
                        nullptr);
        benchsupport::useStorePageSize(db);
        exec("PRAGMA journal_mode = WAL;");
        sqlite3_busy_timeout(db, 50);
        exec("CREATE TABLE IF NOT EXISTS \"database2\" (\"rowid\" INTEGER PRIMARY KEY, \"collection\" CHAR "
             "NOT NULL, \"key\" CHAR NOT NULL, \"data\" BLOB, \"metadata\" BLOB);");
        exec("CREATE UNIQUE INDEX IF NOT EXISTS \"true_primary_key\" ON \"database2\" (\"collection\", "
             "\"key\");");
        begin = prepare("BEGIN IMMEDIATE TRANSACTION;");
        lookup = prepare("SELECT \"rowid\" FROM \"database2\" WHERE \"collection\" = ? AND \"key\" = ?;");
        update = prepare("UPDATE \"database2\" SET \"data\" = ?, \"metadata\" = NULL WHERE \"rowid\" = ?;");
        commit = prepare("COMMIT TRANSACTION;");
        sqlite3_stmt *insert = prepare("INSERT INTO \"database2\" (\"collection\", \"key\", \"data\") VALUES "
                                       "(?, ?, ?);");
        exec("BEGIN;");
        for (int i = 0; i < kRows; ++i) {
            const QByteArray key = keyOf(i).toUtf8(), bytes(100, char('a' + i % 26));
            sqlite3_bind_text(insert, 1, collection.constData(), int(collection.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 2, key.constData(), int(key.size()), SQLITE_STATIC);
            sqlite3_bind_blob(insert, 3, bytes.constData(), int(bytes.size()), SQLITE_STATIC);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        exec("COMMIT;");
        sqlite3_finalize(insert);
    }
    ~ControlFile()
    {
        for (sqlite3_stmt *stmt : {begin, lookup, update, commit})
            sqlite3_finalize(stmt);
        sqlite3_close(db);
    }
    void exec(const char *sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
    sqlite3_stmt *prepare(const char *sql) { return prepareOn(db, sql); }
    static sqlite3_stmt *prepareOn(sqlite3 *handle, const char *sql)
    {
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(handle, sql, -1, &stmt, nullptr);
        return stmt;
    }
    QByteArray path() const { return dir.filePath(QStringLiteral("control.sqlite")).toUtf8(); }
    static void run(sqlite3_stmt *stmt)
    {
        sqlite3_step(stmt);
        sqlite3_reset(stmt);
    }

    void writeRow(int i)
    {
        const QByteArray key = keyOf(i).toUtf8(), bytes = freshRowValue();
        run(begin);
        sqlite3_bind_text(lookup, 1, collection.constData(), int(collection.size()), SQLITE_STATIC);
        sqlite3_bind_text(lookup, 2, key.constData(), int(key.size()), SQLITE_STATIC);
        const sqlite3_int64 rowid = sqlite3_step(lookup) == SQLITE_ROW ? sqlite3_column_int64(lookup, 0) : 0;
        sqlite3_reset(lookup);
        sqlite3_bind_blob(update, 1, bytes.constData(), int(bytes.size()), SQLITE_STATIC);
        sqlite3_bind_int64(update, 2, rowid);
        run(update);
        run(commit);
        committed.fetch_add(1);
    }
};

// A reader of the control file through raw SQLite, a handle of its own. By default it reads as the
// store's connections do: it keeps its SQLite read open from read to read and ends it (COMMIT, and
// BEGIN again) only when the control writer has committed since it began; with
// `--sqlite-baseline=autocommit` each SELECT in autocommit is its own read transaction, which also
// takes and lets go of a read lock in the log's shared memory (two fcntl calls per read, partly spared
// while the writer's open transaction holds the same lock, so a writer makes those reads faster).
// Beside the control writer either pays what SQLite itself costs a reader per commit (the handle's
// page cache is emptied when the file changed).
bool rawReadersAutocommit = false;

struct RawReader
{
    const ControlFile &control;
    sqlite3 *db = nullptr;
    sqlite3_stmt *select = nullptr, *begin = nullptr, *end = nullptr;
    QByteArray collection = kCollection.toUtf8();
    bool inRead = false;
    quint64 readBegunAfter = 0;

    explicit RawReader(const ControlFile &file) : control(file)
    {
        sqlite3_open_v2(control.path().constData(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE, nullptr);
        sqlite3_busy_timeout(db, 50);
        select = ControlFile::prepareOn(
            db, "SELECT \"data\" FROM \"database2\" WHERE \"collection\" = ? AND \"key\" = ?;");
        begin = ControlFile::prepareOn(db, "BEGIN TRANSACTION;");
        end = ControlFile::prepareOn(db, "COMMIT TRANSACTION;");
    }
    RawReader(const RawReader &) = delete;
    RawReader &operator=(const RawReader &) = delete;
    ~RawReader()
    {
        if (inRead)
            ControlFile::run(end);
        for (sqlite3_stmt *stmt : {select, begin, end})
            sqlite3_finalize(stmt);
        sqlite3_close(db);
    }
    QByteArray read(const QString &key)
    {
        if (!rawReadersAutocommit && (!inRead || control.committed.load() != readBegunAfter)) {
            if (inRead)
                ControlFile::run(end);
            // Loaded before the read begins, so the read sees at least that commit.
            readBegunAfter = control.committed.load();
            ControlFile::run(begin);
            inRead = true;
        }
        const QByteArray k = key.toUtf8();
        sqlite3_bind_text(select, 1, collection.constData(), int(collection.size()), SQLITE_STATIC);
        sqlite3_bind_text(select, 2, k.constData(), int(k.size()), SQLITE_STATIC);
        QByteArray bytes;
        if (sqlite3_step(select) == SQLITE_ROW)
            bytes = QByteArray(static_cast<const char *>(sqlite3_column_blob(select, 0)),
                               sqlite3_column_bytes(select, 0));
        sqlite3_reset(select);
        return bytes;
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
    // Pages the readers' SQLite handles had to fetch (not in their page cache), per 1,000 reads and
    // per commit of the writer: what SQLite's dropping a handle's page cache on a change costs.
    double pageMissesPerThousand = 0, pageMissesPerCommit = 0;
    double cacheDropsPerCommit = 0; // times a reader handle emptied its page cache, per commit
};

// The median of one figure over rounds.
double medianOf(const std::vector<ReadFigures> &rounds, double ReadFigures::*field)
{
    std::vector<double> values;
    for (const ReadFigures &round : rounds)
        values.push_back(round.*field);
    return median(std::move(values));
}

// How often the handle has emptied its page cache (SQLite counts it as the data version).
unsigned dataVersion(sqlite3 *db)
{
    unsigned version = 0;
    if (db)
        sqlite3_file_control(db, "main", SQLITE_FCNTL_DATA_VERSION, &version);
    return version;
}

// Page-cache misses of a handle since the last call.
int takePageMisses(sqlite3 *db)
{
    int misses = 0, highwater = 0;
    if (db)
        sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_MISS, &misses, &highwater, 1);
    return misses;
}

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

enum class Writer
{
    None,
    Store,   // 1-row transactions through a connection of the store the readers read
    Control, // the same transactions through raw SQLite on the control file
};

// Commits per second of a paced writer; 0: as fast as it can. With `matchControl` the store's
// writer runs free and the control writer is paced to what the store's made in the same round, for
// when the store's writer cannot reach a rate the control's can.
int writerRate = 0;
bool matchControl = false;
// Also rounds of raw SQLite readers of the control file, without and beside the control writer.
bool sqliteBaseline = false;
// The readers' object cache limit; 0: the connection's default. With room for every key, a read
// touches SQLite only to start its read, not for the row.
quint32 readerObjectCache = 0;

// One round: `readers` threads each make `perThread` read transactions of one random key; with a
// writer, another thread commits 1-row transactions until they are done, paced to `rate` commits
// per second (0: free-running): it sleeps until its next slot, and a writer that fell behind starts
// counting slots again from now instead of catching up in a burst.
ReadFigures readRound(Store &store, ControlFile *control, int readers, Writer writer, int perThread,
                      double rate, bool rawReaders = false)
{
    std::vector<std::shared_ptr<VeskDatabaseConnection>> connections;
    std::vector<std::unique_ptr<RawReader>> raw;
    for (int i = 0; i < readers && rawReaders; ++i)
        raw.push_back(std::make_unique<RawReader>(*control));
    for (int i = 0; i < readers && !rawReaders; ++i) {
        connections.push_back(store.database->newConnection());
        if (readerObjectCache > 0)
            connections.back()->setObjectCacheLimit(readerObjectCache);
        connections.back()->snapshot();
    }
    std::atomic<bool> done{false};
    std::atomic<int> commits{0};
    std::thread writing;
    if (writer != Writer::None) {
        writing = std::thread([&] {
            auto connection = writer == Writer::Store ? store.database->newConnection() : nullptr;
            std::mt19937 random(7);
            const auto slot =
                rate > 0
                    ? std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate))
                    : Clock::duration::zero();
            auto next = Clock::now();
            while (!done.load()) {
                if (rate > 0) {
                    std::this_thread::sleep_until(next);
                    next = std::max(next + slot, Clock::now());
                    if (done.load())
                        break;
                }
                const int i = int(random() % kRows);
                if (connection) {
                    connection->readWriteWithBlock([&](VeskDatabaseReadWriteTransaction &t) {
                        t.setObject(platform::Value::make(freshRowValue()), keyOf(i), kCollection);
                    });
                } else {
                    control->writeRow(i);
                }
                commits.fetch_add(1, std::memory_order_relaxed);
            }
        });
    }
    std::vector<std::vector<double>> latencies(static_cast<size_t>(readers));
    std::vector<ThreadUsage> usages(static_cast<size_t>(readers));
    std::vector<std::thread> threads;
    // The readers' SQLite handles, for their page-cache counts.
    std::vector<sqlite3 *> handles;
    for (const auto &connection : connections)
        handles.push_back(connection->db());
    for (const auto &reader : raw)
        handles.push_back(reader->db);
    quint64 sqliteReadsBefore = 0;
    for (const auto &connection : connections)
        sqliteReadsBefore += connection->sqliteReadsEndedForTesting();
    double dropsBefore = 0;
    for (sqlite3 *handle : handles) {
        takePageMisses(handle);
        dropsBefore += dataVersion(handle);
    }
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
                if (rawReaders)
                    (void)raw[size_t(r)]->read(key);
                else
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
    double pageMisses = 0, drops = -dropsBefore;
    for (sqlite3 *handle : handles) {
        pageMisses += takePageMisses(handle);
        drops += dataVersion(handle);
    }
    figures.pageMissesPerThousand = pageMisses * 1000 / reads;
    figures.pageMissesPerCommit = committed > 0 ? pageMisses / committed : 0;
    figures.cacheDropsPerCommit = committed > 0 ? drops / committed : 0;
    for (const ThreadUsage &usage : usages) {
        figures.cpuPerRead += usage.cpu / reads;
        figures.voluntaryPerThousand += double(usage.voluntary) * 1000 / reads;
        figures.involuntaryPerThousand += double(usage.involuntary) * 1000 / reads;
    }
    return figures;
}

void printReaderLatencies(const std::vector<int> &threadCounts, int rounds)
{
    const QString pacing = matchControl ? QStringLiteral("free-running, the control's paced to the store's "
                                                         "rate of the round")
                           : writerRate > 0 ? QStringLiteral("paced to %1 commits per s").arg(writerRate)
                                            : QStringLiteral("free-running");
    const QString cache =
        readerObjectCache > 0 ? QString::number(readerObjectCache) : QStringLiteral("default");
    std::printf("\n--- read transactions of one key: latency without and with a writer of durable 1-row "
                "transactions (medians of %d interleaved rounds; writer %s; %d keys, readers' object "
                "cache %s) ---\n",
                rounds, qPrintable(pacing), kRows, qPrintable(cache));
    std::printf("threads | without p50 / p99 us | with p50 / p99 us | ratio p50 / p99 (target <= 1.2) | "
                "CPU us per read without / with | switches per 1000 reads, voluntary / involuntary, "
                "without ; with | writer's commits per s | SQLite reads per 1000 reads without / with | "
                "control: with p50 / p99 us | control ratio p50 / p99 | control writer's commits per s | "
                "CPU us per read with control | pages fetched per 1000 reads without / with, per commit | "
                "page-cache drops per commit%s\n",
                sqliteBaseline
                    ? " | raw SQLite readers of the control file: without / with its writer p50 us | "
                      "ratio p50 / p99 | its writer's commits per s | CPU us per read without / with | "
                      "pages fetched per 1000 reads without / with, per commit | page-cache drops per commit"
                    : "");
    Store store;
    ControlFile control;
    for (int readers : threadCounts) {
        // Per round: without a writer, beside the store's, beside the control's; and raw SQLite
        // readers of the control file without and beside its writer.
        std::vector<ReadFigures> without, withStore, withControl, raw, rawWithWriter;
        for (int round = 0; round < rounds; ++round) {
            without.push_back(readRound(store, &control, readers, Writer::None, 20000, 0));
            withStore.push_back(readRound(store, &control, readers, Writer::Store, 20000, writerRate));
            const double controlRate =
                matchControl ? std::max(1.0, withStore.back().commitsPerSecond) : writerRate;
            withControl.push_back(readRound(store, &control, readers, Writer::Control, 20000, controlRate));
            if (sqliteBaseline) {
                raw.push_back(readRound(store, &control, readers, Writer::None, 20000, 0, true));
                rawWithWriter.push_back(
                    readRound(store, &control, readers, Writer::Control, 20000, controlRate, true));
            }
        }
        const auto a = [&](double ReadFigures::*field) { return medianOf(without, field); };
        const auto b = [&](double ReadFigures::*field) { return medianOf(withStore, field); };
        const auto c = [&](double ReadFigures::*field) { return medianOf(withControl, field); };
        const double p50 = a(&ReadFigures::p50), p99 = a(&ReadFigures::p99);
        const double q50 = b(&ReadFigures::p50), q99 = b(&ReadFigures::p99);
        const double r50 = c(&ReadFigures::p50), r99 = c(&ReadFigures::p99);
        std::printf("%7d | %8.1f / %6.1f | %8.1f / %6.1f | %.2f / %.2f | %.2f / %.2f | %.1f / %.1f ; %.1f / "
                    "%.1f | %.0f | %.0f / %.0f | %8.1f / %6.1f | %.2f / %.2f | %.0f | %.2f | %.0f / %.0f, "
                    "%.1f | %.2f\n",
                    readers, p50, p99, q50, q99, q50 / p50, q99 / p99, a(&ReadFigures::cpuPerRead),
                    b(&ReadFigures::cpuPerRead), a(&ReadFigures::voluntaryPerThousand),
                    a(&ReadFigures::involuntaryPerThousand), b(&ReadFigures::voluntaryPerThousand),
                    b(&ReadFigures::involuntaryPerThousand), b(&ReadFigures::commitsPerSecond),
                    a(&ReadFigures::sqliteReadsPerThousand), b(&ReadFigures::sqliteReadsPerThousand), r50,
                    r99, r50 / p50, r99 / p99, c(&ReadFigures::commitsPerSecond), c(&ReadFigures::cpuPerRead),
                    a(&ReadFigures::pageMissesPerThousand), b(&ReadFigures::pageMissesPerThousand),
                    b(&ReadFigures::pageMissesPerCommit), b(&ReadFigures::cacheDropsPerCommit));
        if (sqliteBaseline) {
            const auto d = [&](double ReadFigures::*field) { return medianOf(raw, field); };
            const auto e = [&](double ReadFigures::*field) { return medianOf(rawWithWriter, field); };
            const double b50 = d(&ReadFigures::p50), b99 = d(&ReadFigures::p99);
            const double d50 = e(&ReadFigures::p50), d99 = e(&ReadFigures::p99);
            std::printf("        | raw SQLite: %.1f / %.1f | %.2f / %.2f | %.0f | %.2f / %.2f | %.0f / %.0f, "
                        "%.1f | %.2f\n",
                        b50, d50, d50 / b50, d99 / b99, e(&ReadFigures::commitsPerSecond),
                        d(&ReadFigures::cpuPerRead), e(&ReadFigures::cpuPerRead),
                        d(&ReadFigures::pageMissesPerThousand), e(&ReadFigures::pageMissesPerThousand),
                        e(&ReadFigures::pageMissesPerCommit), e(&ReadFigures::cacheDropsPerCommit));
        }
        std::fflush(stdout);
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
    // `--profile=N[:without|:control][:READS]` runs 10 rounds of N readers (READS each, 20,000 by
    // default), with the store's writer unless told otherwise (none, or the control writer), and
    // prints nothing, for a profiler or callgrind.
    // `--writer-rate=N` paces the writers (the store's and the control's) to N commits per second;
    // `--writer-rate=match` lets the store's run free and paces the control's to its rate.
    // `--sqlite-baseline` adds rounds of raw SQLite readers of the control file, without and with
    // its writer (paced as the control's): what SQLite itself costs a reader per commit; the readers
    // keep their SQLite read as the store's connections do, or with `--sqlite-baseline=autocommit`
    // read in autocommit.
    // `--object-cache=N` sets the readers' object cache limit (the default holds a quarter of the
    // keys, so most reads read their row through SQLite).
    // `--threads=4[,8...]` and `--rounds=N` narrow the reader table to those thread counts (and skip
    // the propagation figures), for many rounds of the one row under study.
    // `--propagation` prints the propagation figures only.
    std::vector<int> threadCounts{1, 2, 4, 8};
    int rounds = 5;
    bool only = false;
    bool propagationOnly = false;
    QString profile;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromUtf8(argv[i]);
        if (arg.startsWith(QStringLiteral("--threads="))) {
            threadCounts.clear();
            for (const QString &n : arg.mid(10).split(QLatin1Char(',')))
                threadCounts.push_back(std::max(1, n.toInt()));
            only = true;
        } else if (arg.startsWith(QStringLiteral("--rounds="))) {
            rounds = std::max(1, arg.mid(9).toInt());
        } else if (arg.startsWith(QStringLiteral("--writer-rate="))) {
            matchControl = arg.mid(14) == QStringLiteral("match");
            writerRate = std::max(0, arg.mid(14).toInt());
        } else if (arg.startsWith(QStringLiteral("--sqlite-baseline"))) {
            sqliteBaseline = true;
            rawReadersAutocommit = arg.endsWith(QStringLiteral("=autocommit"));
        } else if (arg.startsWith(QStringLiteral("--object-cache="))) {
            readerObjectCache = quint32(std::max(0, arg.mid(15).toInt()));
        } else if (arg.startsWith(QStringLiteral("--profile="))) {
            profile = arg.mid(10);
        } else if (arg == QStringLiteral("--propagation")) {
            propagationOnly = true;
        }
    }
    if (!profile.isEmpty()) {
        const QStringList parts = profile.split(QLatin1Char(':'));
        const int readers = parts.value(0).toInt();
        const Writer writer = parts.contains(QStringLiteral("without"))   ? Writer::None
                              : parts.contains(QStringLiteral("control")) ? Writer::Control
                                                                          : Writer::Store;
        const int reads = parts.size() > 1 && parts.last().toInt() > 0 ? parts.last().toInt() : 20000;
        Store store;
        ControlFile control;
        for (int round = 0; round < 10; ++round)
            readRound(store, &control, std::max(1, readers), writer, reads, writerRate);
        return 0;
    }
    if (!propagationOnly)
        printReaderLatencies(threadCounts, rounds);
    if (!only)
        printPropagation();
    return 0;
}
