// The store against raw SQLite doing the same work on the same schema, pragmas and synchronous
// setting: the same statements (look the row up, then UPDATE or INSERT; SELECT by collection and
// key), the same 100-byte values and the same decoding of each value read. The raw side also
// shows a one-statement upsert, the least any store could do per write.
//
// Walks: one collection of 100,000 rows (beside another of 10,000, so the collection condition
// counts), the store's enumerations against the same walk written by hand on raw SQLite on the very
// same file (the raw side opens the store's file with a handle of its own): the same statement, a
// key string made per row and, for objects, the same decoding of each value.
//
// The Google Benchmark cases time each side alone; the summary printed at the end runs both in
// turn and prints the ratios the store is held to.
#include "VeskDatabase/VeskDatabase.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"
#include "platform/Value.h"

#include "../common/BenchSupport.h"
#include "../common/StorePageSize.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kRows = 1000;
const QString kCollection = QStringLiteral("bench");

// Two values per key that differ in every byte. SQLite leaves a page alone when an UPDATE writes
// the bytes the row already holds, so a side that rewrote the same values would commit nothing to
// disk; every write here replaces the row's value with the other one.
struct Data
{
    QStringList keys;
    std::vector<platform::ObjectPtr> objects[2];
    Data()
    {
        for (int i = 0; i < kRows; ++i) {
            keys << QStringLiteral("key-%1").arg(i);
            objects[0].push_back(platform::Value::make(QByteArray(100, char('a' + i % 26))));
            objects[1].push_back(platform::Value::make(QByteArray(100, char('A' + i % 26))));
        }
    }
};

const Data &data()
{
    static const Data d;
    return d;
}

// Which of the two values each row of one side holds; `next` answers the other one.
struct Values
{
    std::vector<unsigned char> current = std::vector<unsigned char>(size_t(kRows), 1);
    const platform::ObjectPtr &next(int i)
    {
        current[size_t(i)] ^= 1;
        return data().objects[current[size_t(i)]][size_t(i)];
    }
};

QByteArray serialize(const platform::ObjectPtr &object)
{
    return static_cast<const platform::Value &>(*object).value().toByteArray();
}

platform::ObjectPtr deserialize(const QByteArray &bytes)
{
    return platform::Value::make(QByteArray(bytes.constData(), bytes.size()));
}

// ---- the store

struct Store
{
    QTemporaryDir dir;
    std::shared_ptr<VeskDatabase> database;
    std::shared_ptr<VeskDatabaseConnection> connection;

    explicit Store(bool caches)
    {
        database = VeskDatabase::create(
            dir.filePath(QStringLiteral("store.sqlite")),
            [](const QString &, const QString &, const platform::ObjectPtr &o) { return serialize(o); },
            [](const QString &, const QString &, const QByteArray &b) { return deserialize(b); });
        database->setDefaultObjectCacheEnabled(caches);
        database->setDefaultMetadataCacheEnabled(caches);
        database->setDefaultObjectCacheLimit(kRows * 2);
        database->setDefaultMetadataCacheLimit(kRows * 2);
        connection = database->newConnection();
    }

    Values values;

    void writeAll()
    {
        connection->readWriteWithBlock([this](VeskDatabaseReadWriteTransaction &t) {
            for (int i = 0; i < kRows; ++i)
                t.setObject(values.next(i), data().keys.at(i), kCollection);
        });
    }
    void writeOne(int i)
    {
        connection->readWriteWithBlock([this, i](VeskDatabaseReadWriteTransaction &t) {
            t.setObject(values.next(i), data().keys.at(i), kCollection);
        });
    }
    void readAll()
    {
        connection->readWithBlock([](VeskDatabaseReadTransaction &t) {
            for (int i = 0; i < kRows; ++i)
                benchmark::DoNotOptimize(t.objectForKey(data().keys.at(i), kCollection));
        });
    }
};

// ---- raw SQLite

struct Raw
{
    QTemporaryDir dir;
    sqlite3 *db = nullptr;
    sqlite3_stmt *lookup = nullptr;
    sqlite3_stmt *insert = nullptr;
    sqlite3_stmt *update = nullptr;
    sqlite3_stmt *upsert = nullptr;
    sqlite3_stmt *select = nullptr;

    // With `automaticCheckpoints`, SQLite checkpoints by itself (after commits that leave 1,000
    // frames in the log), as a program that uses it directly would; otherwise only checkpoint()
    // does.
    explicit Raw(bool automaticCheckpoints = false)
    {
        sqlite3_open_v2(dir.filePath(QStringLiteral("raw.sqlite")).toUtf8().constData(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX |
                            SQLITE_OPEN_PRIVATECACHE,
                        nullptr);
        benchsupport::useStorePageSize(db);
        exec("PRAGMA journal_mode = WAL;");
        if (!automaticCheckpoints)
            sqlite3_wal_autocheckpoint(db, 0);
        sqlite3_busy_timeout(db, 50);
        exec("CREATE TABLE IF NOT EXISTS \"vesk2\" (\"extension\" CHAR NOT NULL, \"key\" CHAR NOT NULL,"
             " \"data\" BLOB, PRIMARY KEY (\"extension\", \"key\"));");
        exec("CREATE TABLE IF NOT EXISTS \"database2\" (\"rowid\" INTEGER PRIMARY KEY, \"collection\" CHAR "
             "NOT NULL,"
             " \"key\" CHAR NOT NULL, \"data\" BLOB, \"metadata\" BLOB);");
        exec("CREATE UNIQUE INDEX IF NOT EXISTS \"true_primary_key\" ON \"database2\" (\"collection\", "
             "\"key\");");
        lookup = prepare("SELECT \"rowid\" FROM \"database2\" WHERE \"collection\" = ? AND \"key\" = ?;");
        insert = prepare("INSERT INTO \"database2\" (\"collection\", \"key\", \"data\", \"metadata\") VALUES "
                         "(?, ?, ?, ?);");
        update = prepare("UPDATE \"database2\" SET \"data\" = ?, \"metadata\" = ? WHERE \"rowid\" = ?;");
        upsert = prepare(
            "INSERT INTO \"database2\" (\"collection\", \"key\", \"data\", \"metadata\") VALUES (?, ?, ?, ?)"
            " ON CONFLICT (\"collection\", \"key\") DO UPDATE SET \"data\" = excluded.\"data\","
            " \"metadata\" = excluded.\"metadata\";");
        select = prepare("SELECT \"data\" FROM \"database2\" WHERE \"collection\" = ? AND \"key\" = ?;");
    }
    ~Raw()
    {
        for (sqlite3_stmt *stmt : {lookup, insert, update, upsert, select})
            sqlite3_finalize(stmt);
        sqlite3_close(db);
    }
    void exec(const char *sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
    QString path() const { return dir.filePath(QStringLiteral("raw.sqlite")); }
    sqlite3_stmt *prepare(const char *sql)
    {
        sqlite3_stmt *stmt = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
        return stmt;
    }
    static void bindKey(sqlite3_stmt *stmt, const QByteArray &collection, const QByteArray &key)
    {
        sqlite3_bind_text(stmt, 1, collection.constData(), int(collection.size()), SQLITE_STATIC);
        sqlite3_bind_text(stmt, 2, key.constData(), int(key.size()), SQLITE_STATIC);
    }

    Values values;

    void writeRow(int i, bool useUpsert)
    {
        const QByteArray collection = kCollection.toUtf8();
        const QByteArray key = data().keys.at(i).toUtf8();
        const QByteArray bytes = serialize(values.next(i));
        if (useUpsert) {
            bindKey(upsert, collection, key);
            sqlite3_bind_blob(upsert, 3, bytes.constData(), int(bytes.size()), SQLITE_STATIC);
            sqlite3_bind_null(upsert, 4);
            sqlite3_step(upsert);
            sqlite3_reset(upsert);
            return;
        }
        bindKey(lookup, collection, key);
        const bool found = sqlite3_step(lookup) == SQLITE_ROW;
        const qint64 rowid = found ? sqlite3_column_int64(lookup, 0) : 0;
        sqlite3_reset(lookup);
        if (found) {
            sqlite3_bind_blob(update, 1, bytes.constData(), int(bytes.size()), SQLITE_STATIC);
            sqlite3_bind_null(update, 2);
            sqlite3_bind_int64(update, 3, rowid);
            sqlite3_step(update);
            sqlite3_reset(update);
        } else {
            bindKey(insert, collection, key);
            sqlite3_bind_blob(insert, 3, bytes.constData(), int(bytes.size()), SQLITE_STATIC);
            sqlite3_bind_null(insert, 4);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
    }
    // Like the store, a raw program that turns automatic checkpoints off checkpoints after its
    // commits; without that its log would grow without end.
    void checkpoint() { sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr); }
    void writeAll(bool useUpsert = false)
    {
        exec("BEGIN TRANSACTION;");
        for (int i = 0; i < kRows; ++i)
            writeRow(i, useUpsert);
        exec("COMMIT TRANSACTION;");
        if (checkpoints)
            checkpoint();
    }
    void writeOne(int i)
    {
        exec("BEGIN TRANSACTION;");
        writeRow(i, false);
        exec("COMMIT TRANSACTION;");
        if (checkpoints)
            checkpoint();
    }
    // Whether writeAll() and writeOne() checkpoint in line after their commit.
    bool checkpoints = true;
    void readAll()
    {
        const QByteArray collection = kCollection.toUtf8();
        exec("BEGIN TRANSACTION;");
        for (int i = 0; i < kRows; ++i) {
            const QByteArray key = data().keys.at(i).toUtf8();
            bindKey(select, collection, key);
            if (sqlite3_step(select) == SQLITE_ROW) {
                const QByteArray bytes =
                    QByteArray::fromRawData(static_cast<const char *>(sqlite3_column_blob(select, 0)),
                                            sqlite3_column_bytes(select, 0));
                benchmark::DoNotOptimize(deserialize(bytes));
            }
            sqlite3_reset(select);
        }
        exec("COMMIT TRANSACTION;");
    }
};

// ---- Google Benchmark cases

void BM_StoreWrite1000InOneTransaction(benchmark::State &state)
{
    Store store(true);
    for (auto _ : state)
        store.writeAll();
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_StoreWrite1000InOneTransaction)->Unit(benchmark::kMillisecond);

void BM_RawWrite1000InOneTransaction(benchmark::State &state)
{
    Raw raw;
    for (auto _ : state)
        raw.writeAll();
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_RawWrite1000InOneTransaction)->Unit(benchmark::kMillisecond);

void BM_StoreColdPointReads(benchmark::State &state)
{
    Store store(false);
    store.writeAll();
    for (auto _ : state)
        store.readAll();
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_StoreColdPointReads)->Unit(benchmark::kMicrosecond);

void BM_StoreWarmCachedReads(benchmark::State &state)
{
    Store store(true);
    store.writeAll();
    store.readAll();
    for (auto _ : state)
        store.readAll();
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_StoreWarmCachedReads)->Unit(benchmark::kMicrosecond);

void BM_RawPointReads(benchmark::State &state)
{
    Raw raw;
    raw.writeAll();
    for (auto _ : state)
        raw.readAll();
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_RawPointReads)->Unit(benchmark::kMicrosecond);

// ---- the summary: both sides in one run, ratios

using benchsupport::secondsOf;

// ---- walks over one collection

constexpr int kWalkRows = 100000;
constexpr int kWalkOtherRows = 10000;
const QString kWalkCollection = QStringLiteral("walk");

// The store's file with both collections, and a connection with caches on or off.
struct WalkFixture
{
    QTemporaryDir dir;
    std::shared_ptr<VeskDatabase> database;
    std::shared_ptr<VeskDatabaseConnection> cold;
    std::shared_ptr<VeskDatabaseConnection> warm;
    sqlite3 *raw = nullptr;
    sqlite3_stmt *rawKeys = nullptr;
    sqlite3_stmt *rawObjects = nullptr;

    WalkFixture()
    {
        database = VeskDatabase::create(
            dir.filePath(QStringLiteral("store.sqlite")),
            [](const QString &, const QString &, const platform::ObjectPtr &o) { return serialize(o); },
            [](const QString &, const QString &, const QByteArray &b) { return deserialize(b); });
        auto writer = database->newConnection();
        writer->readWriteWithBlock([](VeskDatabaseReadWriteTransaction &t) {
            for (int i = 0; i < kWalkRows; ++i)
                t.setObject(platform::Value::make(QByteArray(100, char('a' + i % 26))),
                            QStringLiteral("key-%1").arg(i), kWalkCollection);
            for (int i = 0; i < kWalkOtherRows; ++i)
                t.setObject(platform::Value::make(QByteArray(100, 'z')), QStringLiteral("key-%1").arg(i),
                            QStringLiteral("other"));
        });
        database->setDefaultObjectCacheEnabled(false);
        database->setDefaultMetadataCacheEnabled(false);
        cold = database->newConnection();
        database->setDefaultObjectCacheEnabled(true);
        database->setDefaultMetadataCacheEnabled(true);
        warm = database->newConnection();

        sqlite3_open_v2(dir.filePath(QStringLiteral("store.sqlite")).toUtf8().constData(), &raw,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE, nullptr);
        sqlite3_prepare_v2(raw, "SELECT \"rowid\", \"key\" FROM \"database2\" WHERE collection = ?;", -1,
                           &rawKeys, nullptr);
        sqlite3_prepare_v2(raw,
                           "SELECT \"rowid\", \"key\", \"data\" FROM \"database2\" WHERE \"collection\" = ?;",
                           -1, &rawObjects, nullptr);
    }
    ~WalkFixture()
    {
        sqlite3_finalize(rawKeys);
        sqlite3_finalize(rawObjects);
        sqlite3_close(raw);
    }

    static int storeKeys(VeskDatabaseConnection &connection)
    {
        int rows = 0;
        connection.readWithBlock([&](VeskDatabaseReadTransaction &t) {
            t.enumerateKeysInCollection(kWalkCollection, [&](const QString &key, bool &) {
                benchmark::DoNotOptimize(key.constData());
                ++rows;
            });
        });
        return rows;
    }
    static int storeObjects(VeskDatabaseConnection &connection)
    {
        int rows = 0;
        connection.readWithBlock([&](VeskDatabaseReadTransaction &t) {
            t.enumerateKeysAndObjectsInCollection(
                kWalkCollection, [&](const QString &key, const platform::ObjectPtr &object, bool &) {
                    benchmark::DoNotOptimize(key.constData());
                    benchmark::DoNotOptimize(object.get());
                    ++rows;
                });
        });
        return rows;
    }
    // What a program would write by hand: the statement, a key string per row, the value decoded.
    int rawWalk(bool objects)
    {
        sqlite3_stmt *stmt = objects ? rawObjects : rawKeys;
        const QByteArray collection = kWalkCollection.toUtf8();
        int rows = 0;
        sqlite3_exec(raw, "BEGIN TRANSACTION;", nullptr, nullptr, nullptr);
        sqlite3_bind_text(stmt, 1, collection.constData(), int(collection.size()), SQLITE_STATIC);
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_int64(stmt, 0));
            const QString key = QString::fromUtf8(
                reinterpret_cast<const char *>(sqlite3_column_text(stmt, 1)), sqlite3_column_bytes(stmt, 1));
            benchmark::DoNotOptimize(key.constData());
            if (objects) {
                const platform::ObjectPtr object = deserialize(QByteArray::fromRawData(
                    static_cast<const char *>(sqlite3_column_blob(stmt, 2)), sqlite3_column_bytes(stmt, 2)));
                benchmark::DoNotOptimize(object.get());
            }
            ++rows;
        }
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        sqlite3_exec(raw, "COMMIT TRANSACTION;", nullptr, nullptr, nullptr);
        return rows;
    }
};

// Made after the application object and dropped before it.
std::unique_ptr<WalkFixture> g_walk;

WalkFixture &walkFixture()
{
    if (!g_walk)
        g_walk = std::make_unique<WalkFixture>();
    return *g_walk;
}

void BM_StoreWalkKeys(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(WalkFixture::storeKeys(*walkFixture().cold));
    state.SetItemsProcessed(state.iterations() * kWalkRows);
}
BENCHMARK(BM_StoreWalkKeys)->Unit(benchmark::kMillisecond);

void BM_RawWalkKeys(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(walkFixture().rawWalk(false));
    state.SetItemsProcessed(state.iterations() * kWalkRows);
}
BENCHMARK(BM_RawWalkKeys)->Unit(benchmark::kMillisecond);

void BM_StoreWalkObjectsCachesOff(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(WalkFixture::storeObjects(*walkFixture().cold));
    state.SetItemsProcessed(state.iterations() * kWalkRows);
}
BENCHMARK(BM_StoreWalkObjectsCachesOff)->Unit(benchmark::kMillisecond);

void BM_StoreWalkObjectsCachesOn(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(WalkFixture::storeObjects(*walkFixture().warm));
    state.SetItemsProcessed(state.iterations() * kWalkRows);
}
BENCHMARK(BM_StoreWalkObjectsCachesOn)->Unit(benchmark::kMillisecond);

void BM_RawWalkObjects(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(walkFixture().rawWalk(true));
    state.SetItemsProcessed(state.iterations() * kWalkRows);
}
BENCHMARK(BM_RawWalkObjects)->Unit(benchmark::kMillisecond);

void printWalkSummary()
{
    WalkFixture &f = walkFixture();
    double storeKeys = 1e300, rawKeys = 1e300, storeObjects = 1e300, warmObjects = 1e300, rawObjects = 1e300;
    // Interleaved rounds, best of each: a busy moment of the machine falls on every side alike.
    for (int round = 0; round < 15; ++round) {
        storeKeys = std::min(storeKeys, secondsOf([&] { WalkFixture::storeKeys(*f.cold); }));
        rawKeys = std::min(rawKeys, secondsOf([&] { f.rawWalk(false); }));
        storeObjects = std::min(storeObjects, secondsOf([&] { WalkFixture::storeObjects(*f.cold); }));
        warmObjects = std::min(warmObjects, secondsOf([&] { WalkFixture::storeObjects(*f.warm); }));
        rawObjects = std::min(rawObjects, secondsOf([&] { f.rawWalk(true); }));
    }
    const double perRow = 1e9 / kWalkRows;
    std::printf("\n--- walking %d rows of one collection: store against raw SQLite on the same file ---\n",
                kWalkRows);
    std::printf("keys only: store %.0f ns, raw %.0f ns per row, ratio %.2f\n", storeKeys * perRow,
                rawKeys * perRow, storeKeys / rawKeys);
    std::printf(
        "keys and objects, caches off: store %.0f ns, raw %.0f ns per row, ratio %.2f (target <= 1.3)\n",
        storeObjects * perRow, rawObjects * perRow, storeObjects / rawObjects);
    std::printf("keys and objects, caches on (default limits): store %.0f ns per row, ratio %.2f\n",
                warmObjects * perRow, warmObjects / rawObjects);
}

std::pair<double, double> percentiles(std::vector<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

void printSummary()
{
    std::printf("\n--- store against raw SQLite (%d rows of 100 bytes, WAL, synchronous FULL) ---\n", kRows);
    {
        Store store(true);
        Raw raw;
        Raw upsertRaw;
        Raw writerOnlyRaw;
        writerOnlyRaw.checkpoints = false;
        store.writeAll();
        raw.writeAll();
        upsertRaw.writeAll(true);
        writerOnlyRaw.writeAll();
        writerOnlyRaw.checkpoint();
        // Interleaved rounds, best of each: a busy moment of the machine falls on every side alike.
        benchsupport::BestCost s(kRows), r(kRows), u(kRows), w(kRows);
        for (int round = 0; round < 30; ++round) {
            s.measure([&] { store.writeAll(); });
            r.measure([&] { raw.writeAll(); });
            u.measure([&] { upsertRaw.writeAll(true); });
            w.measure([&] { writerOnlyRaw.writeAll(); });
            // The store checkpoints on its own queue after every commit; this raw side does the
            // same checkpoint, outside its timing.
            writerOnlyRaw.checkpoint();
        }
        std::printf(
            "writes in one transaction, per row (wall / writer thread CPU):\n"
            "  store %.2f / %.2f us; raw checkpointing in line %.2f / %.2f us, ratio %.2f / %.2f\n"
            "  raw checkpointing outside the timing %.2f / %.2f us, ratio %.2f / %.2f (target <= 1.3)\n"
            "  raw one-statement upsert %.2f / %.2f us, ratio %.2f / %.2f\n",
            s.wall * 1e6, s.cpu * 1e6, r.wall * 1e6, r.cpu * 1e6, s.wall / r.wall, s.cpu / r.cpu,
            w.wall * 1e6, w.cpu * 1e6, s.wall / w.wall, s.cpu / w.cpu, u.wall * 1e6, u.cpu * 1e6,
            s.wall / u.wall, s.cpu / u.cpu);
    }
    {
        Store store(true);
        Raw raw;
        std::vector<double> storeSamples;
        std::vector<double> rawSamples;
        // Interleaved, so that a disturbance of the disk falls on both.
        for (int i = 0; i < 300; ++i) {
            storeSamples.push_back(secondsOf([&] { store.writeOne(i % kRows); }));
            rawSamples.push_back(secondsOf([&] { raw.writeOne(i % kRows); }));
        }
        const auto [s50, s99] = percentiles(storeSamples);
        const auto [r50, r99] = percentiles(rawSamples);
        std::printf("1-row write transactions: store p50 %.1f us p99 %.1f us, raw p50 %.1f us p99 %.1f us,"
                    " ratio p50 %.2f p99 %.2f\n",
                    s50 * 1e6, s99 * 1e6, r50 * 1e6, r99 * 1e6, s50 / r50, s99 / r99);
    }
    {
        Store cold(false);
        Store warm(true);
        Raw raw;
        cold.writeAll();
        warm.writeAll();
        raw.writeAll();
        warm.readAll();
        double c = 1e300, w = 1e300, r = 1e300;
        for (int round = 0; round < 30; ++round) {
            c = std::min(c, secondsOf([&] { cold.readAll(); }) / kRows);
            w = std::min(w, secondsOf([&] { warm.readAll(); }) / kRows);
            r = std::min(r, secondsOf([&] { raw.readAll(); }) / kRows);
        }
        std::printf("cold point reads (caches off): store %.0f ns, raw %.0f ns, ratio %.2f\n", c * 1e9,
                    r * 1e9, c / r);
        std::printf(
            "warm cached reads: store %.0f ns, raw point read %.0f ns, store is %.1fx faster (target >= 5)\n",
            w * 1e9, r * 1e9, r / w);
    }
}

// ---- bulk inserts: 100,000 new rows of 200 bytes in one transaction, each side on a fresh file

constexpr int kBulkRows = 100000;

struct BulkData
{
    QStringList keys;
    std::vector<QByteArray> keysUtf8;
    std::vector<platform::ObjectPtr> objects;
    BulkData()
    {
        for (int i = 0; i < kBulkRows; ++i) {
            keys << QStringLiteral("row-%1").arg(i);
            keysUtf8.push_back(keys.last().toUtf8());
            QByteArray bytes(200, char('a' + i % 26));
            bytes.replace(0, 8, QByteArray::number(i).rightJustified(8, '0'));
            objects.push_back(platform::Value::make(bytes));
        }
    }
};

const BulkData &bulkData()
{
    static const BulkData d;
    return d;
}

VeskDatabaseSerializer benchSerializer()
{
    return [](const QString &, const QString &, const platform::ObjectPtr &o) { return serialize(o); };
}

VeskDatabaseDeserializer benchDeserializer()
{
    return [](const QString &, const QString &, const QByteArray &b) { return deserialize(b); };
}

// What one side's timed span cost: wall time, and from getrusage the user and system CPU time and
// the minor page faults of the writing thread and of the whole process (the process adds the store's
// checkpoint thread, which starts at the commit and may overlap the end of the span).
struct SpanCost
{
    double wall = 0;
    double threadUser = 0, threadSys = 0, processUser = 0, processSys = 0;
    long threadFaults = 0, processFaults = 0;
};

struct Usage
{
    rusage thread{}, process{};
    Usage()
    {
        getrusage(RUSAGE_THREAD, &thread);
        getrusage(RUSAGE_SELF, &process);
    }
};

double seconds(const timeval &t)
{
    return double(t.tv_sec) + double(t.tv_usec) * 1e-6;
}

SpanCost costOf(const std::function<void()> &body)
{
    const Usage before;
    SpanCost cost;
    cost.wall = secondsOf(body);
    const Usage after;
    cost.threadUser = seconds(after.thread.ru_utime) - seconds(before.thread.ru_utime);
    cost.threadSys = seconds(after.thread.ru_stime) - seconds(before.thread.ru_stime);
    cost.processUser = seconds(after.process.ru_utime) - seconds(before.process.ru_utime);
    cost.processSys = seconds(after.process.ru_stime) - seconds(before.process.ru_stime);
    cost.threadFaults = after.thread.ru_minflt - before.thread.ru_minflt;
    cost.processFaults = after.process.ru_minflt - before.process.ru_minflt;
    return cost;
}

// The store with its default caches. The span is the transaction from its start to its return:
// BEGIN, the writes, COMMIT and whatever the store does before it returns. The file, the tables and
// the connection are made before it, as the raw side's are; the database's tear-down (which waits
// for its checkpoint) comes after it.
SpanCost storeBulkInsert()
{
    QTemporaryDir dir;
    auto database = VeskDatabase::create(dir.filePath(QStringLiteral("bulk.sqlite")), benchSerializer(),
                                         benchDeserializer());
    auto connection = database->newConnection();
    connection->snapshot();
    const BulkData &d = bulkData();
    const SpanCost cost = costOf([&] {
        connection->readWriteWithBlock([&](VeskDatabaseReadWriteTransaction &t) {
            for (int i = 0; i < kBulkRows; ++i)
                t.setObject(d.objects[size_t(i)], d.keys.at(i), kCollection);
        });
    });
    QCoreApplication::processEvents(); // the commit's notification
    return cost;
}

// Raw SQLite, looking each key up before its INSERT as the store does, or inserting only. It starts
// from the same keys as the store (QStrings) and makes their UTF-8 per row, as the store must; the
// collection's UTF-8 is made once. Its span ends with COMMIT; closing the handle (which
// checkpoints the log into the file) comes after it.
SpanCost rawBulkInsert(bool lookupFirst)
{
    Raw raw;
    const BulkData &d = bulkData();
    const QByteArray collection = kCollection.toUtf8();
    return costOf([&] {
        raw.exec("BEGIN TRANSACTION;");
        for (int i = 0; i < kBulkRows; ++i) {
            const QByteArray key = d.keys.at(i).toUtf8();
            if (lookupFirst) {
                Raw::bindKey(raw.lookup, collection, key);
                sqlite3_step(raw.lookup);
                sqlite3_reset(raw.lookup);
            }
            const QByteArray bytes = serialize(d.objects[size_t(i)]);
            Raw::bindKey(raw.insert, collection, key);
            sqlite3_bind_blob(raw.insert, 3, bytes.constData(), int(bytes.size()), SQLITE_STATIC);
            sqlite3_bind_null(raw.insert, 4);
            sqlite3_step(raw.insert);
            sqlite3_reset(raw.insert);
        }
        raw.exec("COMMIT TRANSACTION;");
    });
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

qint64 fileSize(const QString &path)
{
    return QFileInfo(path).size();
}

constexpr int kBulkSummaryRounds = 11;

template <class T> T medianOf(const std::vector<SpanCost> &costs, T SpanCost::*field)
{
    std::vector<T> values;
    for (const SpanCost &c : costs)
        values.push_back(c.*field);
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double medianThreadCpu(const std::vector<SpanCost> &costs)
{
    std::vector<double> values;
    for (const SpanCost &c : costs)
        values.push_back(c.threadUser + c.threadSys);
    return median(values);
}

void printBulkSide(const char *name, const std::vector<SpanCost> &costs)
{
    std::vector<double> wall;
    for (const SpanCost &c : costs)
        wall.push_back(c.wall);
    const double perRow = 1e6 / kBulkRows;
    std::printf("  %-28s wall %.2f us (%.2f-%.2f); writer thread user %.2f sys %.2f us, %ld faults; process "
                "user %.2f sys %.2f us, %ld faults\n",
                name, median(wall) * perRow, *std::min_element(wall.begin(), wall.end()) * perRow,
                *std::max_element(wall.begin(), wall.end()) * perRow,
                medianOf(costs, &SpanCost::threadUser) * perRow,
                medianOf(costs, &SpanCost::threadSys) * perRow, medianOf(costs, &SpanCost::threadFaults),
                medianOf(costs, &SpanCost::processUser) * perRow,
                medianOf(costs, &SpanCost::processSys) * perRow, medianOf(costs, &SpanCost::processFaults));
}

// Ratios of the store to `raw`: of the medians, and the spread of the ratios of the rounds (each
// round's store run against the raw run of the same round).
void printBulkRatio(const char *name, const std::vector<SpanCost> &store, const std::vector<SpanCost> &raw)
{
    std::vector<double> ratios, cpuRatios;
    for (size_t i = 0; i < store.size(); ++i) {
        ratios.push_back(store[i].wall / raw[i].wall);
        cpuRatios.push_back((store[i].threadUser + store[i].threadSys) /
                            (raw[i].threadUser + raw[i].threadSys));
    }
    std::printf(
        "  store / %s: wall %.2f (rounds %.2f-%.2f), writer thread CPU %.2f (rounds %.2f-%.2f)\n", name,
        medianOf(store, &SpanCost::wall) / medianOf(raw, &SpanCost::wall),
        *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()),
        medianThreadCpu(store) / medianThreadCpu(raw), *std::min_element(cpuRatios.begin(), cpuRatios.end()),
        *std::max_element(cpuRatios.begin(), cpuRatios.end()));
}

// Interleaved rounds whose order rotates, so that neither a busy moment of the machine nor the place
// in the round (the page cache and the disk after the previous side's file) favours a side.
void printBulkSummary(int rounds)
{
    std::vector<SpanCost> store, raw, rawInsertOnly;
    for (int round = 0; round < rounds; ++round) {
        for (int step = 0; step < 3; ++step) {
            switch ((round + step) % 3) {
            case 0:
                store.push_back(storeBulkInsert());
                break;
            case 1:
                raw.push_back(rawBulkInsert(true));
                break;
            default:
                rawInsertOnly.push_back(rawBulkInsert(false));
                break;
            }
        }
    }
    std::printf("bulk insert of %d rows of 200 bytes in one transaction, per row, median of %d interleaved "
                "rounds (min-max):\n",
                kBulkRows, rounds);
    printBulkSide("store", store);
    printBulkSide("raw looking each key up", raw);
    printBulkSide("raw INSERT only", rawInsertOnly);
    printBulkRatio("raw looking each key up (target <= 1.3)", store, raw);
    printBulkRatio("raw INSERT only", store, rawInsertOnly);
}

void printWritePathSummary()
{
    std::printf("\n--- write path: bulk inserts, durable 1-row transactions, the log under back-to-back "
                "writes ---\n");
    {
        bulkData();
        printBulkSummary(kBulkSummaryRounds);
    }
    {
        Store store(true);
        Raw automatic(true); // SQLite's own checkpoints, as a program that uses it directly has them
        Raw bare;            // no checkpoint at all: the commit alone
        automatic.checkpoints = false;
        bare.checkpoints = false;
        std::vector<double> s, a, b;
        for (int i = 0; i < 500; ++i) {
            s.push_back(secondsOf([&] { store.writeOne(i % kRows); }));
            a.push_back(secondsOf([&] { automatic.writeOne(i % kRows); }));
            b.push_back(secondsOf([&] { bare.writeOne(i % kRows); }));
        }
        const auto [s50, s99] = percentiles(s);
        const auto [a50, a99] = percentiles(a);
        const auto [b50, b99] = percentiles(b);
        std::printf(
            "durable 1-row write transactions (synchronous FULL), interleaved, 500 each:\n"
            "  store p50 %.0f us p99 %.0f us; raw with SQLite's automatic checkpoints p50 %.0f us p99 %.0f "
            "us, ratio p50 %.2f (target <= 1.3) p99 %.2f; raw never checkpointing p50 %.0f us, ratio %.2f\n",
            s50 * 1e6, s99 * 1e6, a50 * 1e6, a99 * 1e6, s50 / a50, s99 / a99, b50 * 1e6, s50 / b50);
    }
    {
        // 40 back-to-back transactions of 2,000 rows of 200 bytes each, the same keys every time.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("log.sqlite"));
        auto database = VeskDatabase::create(path, benchSerializer(), benchDeserializer());
        auto connection = database->newConnection();
        Raw raw(true);
        const BulkData &d = bulkData();
        qint64 largest = 0, largestRaw = 0;
        for (int transaction = 0; transaction < 40; ++transaction) {
            connection->readWriteWithBlock([&](VeskDatabaseReadWriteTransaction &t) {
                for (int i = 0; i < 2000; ++i)
                    t.setObject(d.objects[size_t((i + transaction) % kBulkRows)], d.keys.at(i), kCollection);
            });
            largest = std::max(largest, fileSize(path + QStringLiteral("-wal")));
            raw.exec("BEGIN TRANSACTION;");
            for (int i = 0; i < 2000; ++i) {
                const QByteArray bytes = serialize(d.objects[size_t((i + transaction) % kBulkRows)]);
                Raw::bindKey(raw.upsert, kCollection.toUtf8(), d.keysUtf8[size_t(i)]);
                sqlite3_bind_blob(raw.upsert, 3, bytes.constData(), int(bytes.size()), SQLITE_STATIC);
                sqlite3_bind_null(raw.upsert, 4);
                sqlite3_step(raw.upsert);
                sqlite3_reset(raw.upsert);
            }
            raw.exec("COMMIT TRANSACTION;");
            largestRaw = std::max(largestRaw, fileSize(raw.path() + QStringLiteral("-wal")));
        }
        QCoreApplication::processEvents();
        std::printf(
            "log file under 40 back-to-back transactions of 2,000 rows of 200 bytes: store largest %.1f MB, "
            "last %.1f MB; raw with SQLite's automatic checkpoints largest %.1f MB\n",
            double(largest) / 1e6, double(fileSize(path + QStringLiteral("-wal"))) / 1e6,
            double(largestRaw) / 1e6);
    }
}

// `--rounds=store|raw|upsert:N` runs N transactions of 1,000 writes on one side and nothing else, for
// instruction counters (callgrind) that the machine's load does not disturb. Both sides are set up
// and written once in every case, so the difference between two runs is the rounds alone.
// `--rounds=bulk-store|bulk-raw:N` runs N bulk inserts of 100,000 rows, each on a fresh file;
// `--rounds=one-store|one-raw:N` N durable 1-row transactions.
int runRounds(const char *arg)
{
    const QString choice = QString::fromLatin1(arg);
    const QString side = choice.section(QLatin1Char(':'), 0, 0);
    const int rounds = choice.section(QLatin1Char(':'), 1, 1).toInt();
    if (side.startsWith(QLatin1String("walk-"))) {
        WalkFixture &f = walkFixture();
        for (int round = 0; round < rounds; ++round) {
            if (side == QLatin1String("walk-keys"))
                WalkFixture::storeKeys(*f.cold);
            else if (side == QLatin1String("walk-raw-keys"))
                f.rawWalk(false);
            else if (side == QLatin1String("walk-objects"))
                WalkFixture::storeObjects(*f.cold);
            else if (side == QLatin1String("walk-raw-objects"))
                f.rawWalk(true);
            else
                return 1;
        }
        return 0;
    }
    if (side.startsWith(QLatin1String("bulk-"))) {
        bulkData();
        for (int round = 0; round < rounds; ++round) {
            if (side == QLatin1String("bulk-store"))
                storeBulkInsert();
            else if (side == QLatin1String("bulk-raw"))
                rawBulkInsert(true);
            else
                return 1;
        }
        return 0;
    }
    if (side.startsWith(QLatin1String("one-"))) {
        Store store(true);
        Raw raw(true);
        raw.checkpoints = false;
        store.writeOne(0);
        raw.writeOne(0);
        for (int round = 0; round < rounds; ++round) {
            if (side == QLatin1String("one-store"))
                store.writeOne(round % kRows);
            else if (side == QLatin1String("one-raw"))
                raw.writeOne(round % kRows);
            else
                return 1;
        }
        return 0;
    }
    Store store(true);
    Raw raw;
    store.writeAll();
    raw.writeAll();
    raw.writeAll(true);
    for (int round = 0; round < rounds; ++round) {
        if (side == QLatin1String("store"))
            store.writeAll();
        else if (side == QLatin1String("raw"))
            raw.writeAll();
        else if (side == QLatin1String("upsert"))
            raw.writeAll(true);
        else
            return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // The store posts its notifications to the main queue, which needs an application object.
    QCoreApplication app(argc, argv);
    // The store turns SQLite's process-wide heap counts off at its first use (they cost a global
    // mutex on every allocation). Done here, before any side runs, every mode measures both sides
    // under that setting: a raw-only `--rounds=` run used to keep the counts on and pay for them.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    int result = 0;
    if (argc == 2 && std::strncmp(argv[1], "--rounds=", 9) == 0) {
        result = runRounds(argv[1] + 9);
    } else if (argc == 2 && std::strcmp(argv[1], "--summary=writes") == 0) {
        // `--summary=writes` prints the write-path summary alone, `--summary=ratios` the first one.
        printWritePathSummary();
    } else if (argc == 2 && std::strncmp(argv[1], "--summary=bulk", 14) == 0) {
        // `--summary=bulk[:N]`: the bulk inserts alone, N interleaved rounds.
        const int rounds = argv[1][14] == ':' ? std::atoi(argv[1] + 15) : kBulkSummaryRounds;
        bulkData();
        printBulkSummary(std::max(rounds, 1));
    } else if (argc == 2 && std::strcmp(argv[1], "--summary=ratios") == 0) {
        printSummary();
    } else {
        walkFixture(); // set up outside every timing
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
            result = 1;
        } else {
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
            printSummary();
            printWritePathSummary();
            printWalkSummary();
        }
    }
    g_walk.reset();
    return result;
}
