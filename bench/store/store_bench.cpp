// The store against raw SQLite doing the same work on the same schema, pragmas and synchronous
// setting: the same statements (look the row up, then UPDATE or INSERT; SELECT by collection and
// key), the same 100-byte values and the same decoding of each value read. The raw side also
// shows a one-statement upsert, the least any store could do per write.
//
// The Google Benchmark cases time each side alone; the summary printed at the end runs both in
// turn and prints the ratios the store is held to.
#include "VeskDatabase/VeskDatabase.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"
#include "platform/Value.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kRows = 1000;
const QString kCollection = QStringLiteral("bench");

struct Data
{
    QStringList keys;
    std::vector<platform::ObjectPtr> objects;
    Data()
    {
        for (int i = 0; i < kRows; ++i) {
            keys << QStringLiteral("key-%1").arg(i);
            objects.push_back(platform::Value::make(QByteArray(100, char('a' + i % 26))));
        }
    }
};

const Data &data()
{
    static const Data d;
    return d;
}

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

    void writeAll()
    {
        connection->readWriteWithBlock([](VeskDatabaseReadWriteTransaction &t) {
            for (int i = 0; i < kRows; ++i)
                t.setObject(data().objects[size_t(i)], data().keys.at(i), kCollection);
        });
    }
    void writeOne(int i)
    {
        connection->readWriteWithBlock([i](VeskDatabaseReadWriteTransaction &t) {
            t.setObject(data().objects[size_t(i)], data().keys.at(i), kCollection);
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

    Raw()
    {
        sqlite3_open_v2(dir.filePath(QStringLiteral("raw.sqlite")).toUtf8().constData(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX |
                            SQLITE_OPEN_PRIVATECACHE,
                        nullptr);
        exec("PRAGMA journal_mode = WAL;");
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

    void writeRow(int i, bool useUpsert)
    {
        const QByteArray collection = kCollection.toUtf8();
        const QByteArray key = data().keys.at(i).toUtf8();
        const QByteArray bytes = serialize(data().objects[size_t(i)]);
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
    void checkpoint()
    {
        if (checkpoints)
            sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    void writeAll(bool useUpsert = false)
    {
        exec("BEGIN TRANSACTION;");
        for (int i = 0; i < kRows; ++i)
            writeRow(i, useUpsert);
        exec("COMMIT TRANSACTION;");
        checkpoint();
    }
    void writeOne(int i)
    {
        exec("BEGIN TRANSACTION;");
        writeRow(i, false);
        exec("COMMIT TRANSACTION;");
        checkpoint();
    }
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

double secondsOf(const std::function<void()> &body)
{
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
        Raw logOnlyRaw;
        logOnlyRaw.checkpoints = false;
        logOnlyRaw.writeAll();
        store.writeAll();
        raw.writeAll();
        upsertRaw.writeAll(true);
        // Interleaved rounds, best of each: a busy moment of the machine falls on every side alike.
        double s = 1e300, r = 1e300, u = 1e300, l = 1e300;
        for (int round = 0; round < 20; ++round) {
            s = std::min(s, secondsOf([&] { store.writeAll(); }) / kRows);
            r = std::min(r, secondsOf([&] { raw.writeAll(); }) / kRows);
            u = std::min(u, secondsOf([&] { upsertRaw.writeAll(true); }) / kRows);
            l = std::min(l, secondsOf([&] { logOnlyRaw.writeAll(); }) / kRows);
        }
        std::printf(
            "writes in one transaction: store %.2f us/row, raw %.2f us/row, ratio %.2f (target <= 1.3)\n"
            "  raw upsert %.2f us/row (ratio %.2f); raw never checkpointing %.2f us/row (ratio %.2f)\n",
            s * 1e6, r * 1e6, s / r, u * 1e6, s / u, l * 1e6, s / l);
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

} // namespace

int main(int argc, char **argv)
{
    // The store posts its notifications to the main queue, which needs an application object.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}
