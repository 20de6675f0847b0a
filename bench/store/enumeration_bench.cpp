// Walking one collection of 100,000 rows: the store's enumerations against the same walk written
// by hand on raw SQLite, on the very same file (the raw side opens the store's file with a handle of
// its own): the same statement, a key string made per row and, for objects, the same decoding of
// each value. A second collection of 10,000 rows sits beside it, so the collection condition counts.
//
// The Google Benchmark cases time each side alone; the summary at the end runs them in turn and
// prints the ratios. `--rounds=SIDE:N` runs N walks of one side only, for instruction counts.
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
#include <cstring>
#include <functional>
#include <memory>

namespace {

constexpr int kRows = 100000;
constexpr int kOtherRows = 10000;
const QString kCollection = QStringLiteral("bench");

platform::ObjectPtr deserialize(const QByteArray &bytes)
{
    return platform::Value::make(QByteArray(bytes.constData(), bytes.size()));
}

// The store's file with both collections, and a connection with caches on or off.
struct Fixture
{
    QTemporaryDir dir;
    std::shared_ptr<VeskDatabase> database;
    std::shared_ptr<VeskDatabaseConnection> cold;
    std::shared_ptr<VeskDatabaseConnection> warm;
    sqlite3 *raw = nullptr;
    sqlite3_stmt *rawKeys = nullptr;
    sqlite3_stmt *rawObjects = nullptr;

    Fixture()
    {
        database = VeskDatabase::create(
            dir.filePath(QStringLiteral("store.sqlite")),
            [](const QString &, const QString &, const platform::ObjectPtr &o) {
                return static_cast<const platform::Value &>(*o).value().toByteArray();
            },
            [](const QString &, const QString &, const QByteArray &b) { return deserialize(b); });
        auto writer = database->newConnection();
        writer->readWriteWithBlock([](VeskDatabaseReadWriteTransaction &t) {
            for (int i = 0; i < kRows; ++i)
                t.setObject(platform::Value::make(QByteArray(100, char('a' + i % 26))),
                            QStringLiteral("key-%1").arg(i), kCollection);
            for (int i = 0; i < kOtherRows; ++i)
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
    ~Fixture()
    {
        sqlite3_finalize(rawKeys);
        sqlite3_finalize(rawObjects);
        sqlite3_close(raw);
    }

    static int storeKeys(VeskDatabaseConnection &connection)
    {
        int rows = 0;
        connection.readWithBlock([&](VeskDatabaseReadTransaction &t) {
            t.enumerateKeysInCollection(kCollection, [&](const QString &key, bool &) {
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
                kCollection, [&](const QString &key, const platform::ObjectPtr &object, bool &) {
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
        const QByteArray collection = kCollection.toUtf8();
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
std::unique_ptr<Fixture> g_fixture;

Fixture &fixture()
{
    if (!g_fixture)
        g_fixture = std::make_unique<Fixture>();
    return *g_fixture;
}

void BM_StoreKeys(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Fixture::storeKeys(*fixture().cold));
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_StoreKeys)->Unit(benchmark::kMillisecond);

void BM_RawKeys(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(fixture().rawWalk(false));
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_RawKeys)->Unit(benchmark::kMillisecond);

void BM_StoreObjectsCachesOff(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Fixture::storeObjects(*fixture().cold));
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_StoreObjectsCachesOff)->Unit(benchmark::kMillisecond);

void BM_StoreObjectsCachesOn(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(Fixture::storeObjects(*fixture().warm));
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_StoreObjectsCachesOn)->Unit(benchmark::kMillisecond);

void BM_RawObjects(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(fixture().rawWalk(true));
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_RawObjects)->Unit(benchmark::kMillisecond);

double bestSeconds(double best, const std::function<void()> &body)
{
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

void printSummary()
{
    Fixture &f = fixture();
    double storeKeys = 1e300, rawKeys = 1e300, storeObjects = 1e300, warmObjects = 1e300, rawObjects = 1e300;
    // Interleaved rounds, best of each: a busy moment of the machine falls on every side alike.
    for (int round = 0; round < 15; ++round) {
        storeKeys = bestSeconds(storeKeys, [&] { Fixture::storeKeys(*f.cold); });
        rawKeys = bestSeconds(rawKeys, [&] { f.rawWalk(false); });
        storeObjects = bestSeconds(storeObjects, [&] { Fixture::storeObjects(*f.cold); });
        warmObjects = bestSeconds(warmObjects, [&] { Fixture::storeObjects(*f.warm); });
        rawObjects = bestSeconds(rawObjects, [&] { f.rawWalk(true); });
    }
    const double perRow = 1e9 / kRows;
    std::printf("\n--- walking %d rows of one collection: store against raw SQLite on the same file ---\n",
                kRows);
    std::printf("keys only: store %.0f ns, raw %.0f ns per row, ratio %.2f\n", storeKeys * perRow,
                rawKeys * perRow, storeKeys / rawKeys);
    std::printf(
        "keys and objects, caches off: store %.0f ns, raw %.0f ns per row, ratio %.2f (target <= 1.3)\n",
        storeObjects * perRow, rawObjects * perRow, storeObjects / rawObjects);
    std::printf("keys and objects, caches on (default limits): store %.0f ns per row, ratio %.2f\n",
                warmObjects * perRow, warmObjects / rawObjects);
}

// `--rounds=SIDE:N` with SIDE keys, raw-keys, objects or raw-objects: N walks of that side only,
// after the set-up that every case shares, so that the difference of two runs under callgrind is the
// walks alone.
int runRounds(const char *arg)
{
    const QString choice = QString::fromLatin1(arg);
    const QString side = choice.section(QLatin1Char(':'), 0, 0);
    const int rounds = choice.section(QLatin1Char(':'), 1, 1).toInt();
    Fixture &f = fixture();
    for (int round = 0; round < rounds; ++round) {
        if (side == QLatin1String("keys"))
            Fixture::storeKeys(*f.cold);
        else if (side == QLatin1String("raw-keys"))
            f.rawWalk(false);
        else if (side == QLatin1String("objects"))
            Fixture::storeObjects(*f.cold);
        else if (side == QLatin1String("raw-objects"))
            f.rawWalk(true);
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
    fixture(); // set up outside every timing
    int result = 0;
    if (argc == 2 && std::strncmp(argv[1], "--rounds=", 9) == 0) {
        result = runRounds(argv[1] + 9);
    } else {
        benchmark::Initialize(&argc, argv);
        if (benchmark::ReportUnrecognizedArguments(argc, argv))
            return 1;
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        printSummary();
    }
    g_fixture.reset();
    return result;
}
