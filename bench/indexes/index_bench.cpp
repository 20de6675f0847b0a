// An equality query through a secondary index ("url-index", one Text column) over 100,000 stored
// rows, against the same query on raw SQLite: one table holding key, value and address, with an
// index on the address (what a program without the store would write), and, to show what the
// store adds beyond its SQL, the store's own two tables joined in one statement. Every side finds
// one row by a random address and decodes its value with the same deserializer; the queries of a
// round run in one read transaction.
//
// The Google Benchmark cases time each side alone; the summary printed at the end interleaves them
// and prints the ratios. `--rounds=store|raw|join:N` runs N rounds of 1,000 queries on one side only,
// for instruction counts (callgrind).
#include "VeskDatabase/Extensions/SecondaryIndex/VeskDatabaseSecondaryIndex.h"
#include "VeskDatabase/Extensions/SecondaryIndex/VeskDatabaseSecondaryIndexTransaction.h"
#include "VeskDatabase/VeskDatabase.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"
#include "platform/Value.h"

#include "../common/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace {

// Every side stores rows 0 to kRows-1, and the row number is substituted into each address by
// urlOf, so no two rows share an address and a query's address belongs to a single row.
constexpr int kRows = 100000;
// Each round issues this many queries. The Google Benchmark cases multiply iterations by it for
// items processed, and the summary passes it to each BestCost.
constexpr int kQueriesPerRound = 1000;
// Used as the collection by the store's setObject calls and as the raw tables' "collection"
// column, so both sides hold the same collection and key pairs.
const QString kCollection = QStringLiteral("TWClipSession");

QString urlOf(int i)
{
    return QStringLiteral("https://example.com/articles/%1/page.html").arg(i);
}

// The addresses of a round, in a fixed random order over all rows.
const std::vector<QString> &queryUrls()
{
    // A function-local static, built on the first call and shared by all three sides and every
    // round, so each side queries the same addresses in the same order.
    static const std::vector<QString> urls = [] {
        std::vector<int> order(kRows);
        for (int i = 0; i < kRows; ++i)
            order[size_t(i)] = i;
        // The fixed seed gives the same shuffle on every run with the same standard library.
        // Taking the first kQueriesPerRound of a shuffle of all rows picks 1,000 distinct rows
        // spread over the table, not the first 1,000 inserted.
        std::shuffle(order.begin(), order.end(), std::mt19937(42));
        std::vector<QString> out;
        for (int i = 0; i < kQueriesPerRound; ++i)
            out.push_back(urlOf(order[size_t(i)]));
        return out;
    }();
    return urls;
}

// A session's stored value: its address and some 100 bytes more.
QByteArray serialize(const platform::ObjectPtr &object)
{
    // Writes the Value's text as UTF-8. deserialize turns those bytes back into a Value with the
    // same text, so both sides decode identical bytes.
    return static_cast<const platform::Value &>(*object).value().toString().toUtf8();
}

platform::ObjectPtr deserialize(const QByteArray &bytes)
{
    return platform::Value::make(QString::fromUtf8(bytes));
}

// The space after the address is what the index block splits on, so the address itself must
// contain no space.
QString storedText(int i)
{
    return urlOf(i) + QLatin1Char(' ') + QString(100, QLatin1Char('x'));
}

// ---- the store

struct Store
{
    // Declared first so the directory exists before the database file is created inside it, and is
    // destroyed only after the database and connection members that use it.
    QTemporaryDir dir;
    std::shared_ptr<VeskDatabase> database;
    std::shared_ptr<VeskDatabaseConnection> connection;

    Store()
    {
        const QString path = dir.filePath(QStringLiteral("store.sqlite"));
        // Both lambdas ignore collection and key and send every object through the same serialize
        // and deserialize.
        database = VeskDatabase::create(
            path, [](const QString &, const QString &, const platform::ObjectPtr &o) { return serialize(o); },
            [](const QString &, const QString &, const QByteArray &b) { return deserialize(b); });
        VeskDatabaseSecondaryIndexSetup setup;
        // The single indexed column, "url", is the name the query's "WHERE url = ?" refers to.
        setup.addColumn(QStringLiteral("url"), SecondaryIndexColumnType::Text);
        database->registerExtension(
            VeskDatabaseSecondaryIndex::initWithSetup(
                setup,
                [](VeskDatabaseBlockDictionary &dict, const QString &, const QString &,
                   const platform::ObjectPtr &object, const platform::ObjectPtr &) {
                    const QString text = static_cast<const platform::Value &>(*object).value().toString();
                    // Keeps everything before the first space, which is the address. If the text
                    // had no space, indexOf returns -1 and left(-1) returns the whole text.
                    dict.insert(QStringLiteral("url"), text.left(text.indexOf(QLatin1Char(' '))));
                },
                SecondaryIndexBlockType::Object),
            QStringLiteral("url-index"));
        connection = database->newConnection();
        // All kRows rows go into one read-write transaction, keyed "session-<i>" in kCollection,
        // the same keys the raw tables get.
        connection->readWriteWithBlock([](VeskDatabaseReadWriteTransaction &t) {
            for (int i = 0; i < kRows; ++i)
                t.setObject(platform::Value::make(storedText(i)), QStringLiteral("session-%1").arg(i),
                            kCollection);
        });
    }

    void queryRound()
    {
        connection->readWithBlock([](VeskDatabaseReadTransaction &t) {
            // The name must match the one given to registerExtension above, because the cast
            // relies on that extension being the secondary index.
            const auto index = std::static_pointer_cast<VeskDatabaseSecondaryIndexTransaction>(
                t.ext(QStringLiteral("url-index")));
            for (const QString &url : queryUrls()) {
                // The stop flag passed to the block is never set, so enumeration visits every
                // match. There is one match per address here.
                index->enumerateKeysAndObjectsMatchingQuery(
                    VeskDatabaseQuery::queryWithFormat(QStringLiteral("WHERE url = ?"), url),
                    [](const QString &collection, const QString &key, const platform::ObjectPtr &object,
                       bool &) {
                        // Keeps the compiler from discarding the block's arguments, and with them
                        // the decoding that produced the object.
                        benchmark::DoNotOptimize(collection);
                        benchmark::DoNotOptimize(key);
                        benchmark::DoNotOptimize(object);
                    });
            }
        });
    }
};

// ---- raw SQLite

struct Raw
{
    QTemporaryDir dir;
    sqlite3 *db = nullptr;
    sqlite3_stmt *query = nullptr;

    // `join`: the store's two tables, queried in one statement; otherwise one table with the address.
    explicit Raw(bool join)
    {
        // The flags skip SQLite's per-connection mutex and use a private page cache. The
        // connection is only ever used from the thread running the round.
        sqlite3_open_v2(dir.filePath(QStringLiteral("raw.sqlite")).toUtf8().constData(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX |
                            SQLITE_OPEN_PRIVATECACHE,
                        nullptr);
        exec("PRAGMA journal_mode = WAL;");
        // Automatic checkpoints are turned off so the bulk load is not checkpointed midway. One
        // TRUNCATE checkpoint after COMMIT folds the whole log into the database file before any
        // query runs.
        sqlite3_wal_autocheckpoint(db, 0);
        // The columns follow the store's own "database2" table. The "url" column is appended only
        // in the one-table layout, where join is false.
        exec("CREATE TABLE \"database2\" (\"rowid\" INTEGER PRIMARY KEY, \"collection\" CHAR NOT NULL,"
             " \"key\" CHAR NOT NULL, \"data\" BLOB, \"metadata\" BLOB" +
             QByteArray(join ? "" : ", \"url\" TEXT") + ");");
        exec("CREATE UNIQUE INDEX \"true_primary_key\" ON \"database2\" (\"collection\", \"key\");");
        if (join) {
            exec("CREATE TABLE \"secondaryIndex_url-index\" (\"rowid\" INTEGER PRIMARY KEY, \"url\" TEXT);");
            exec("CREATE INDEX \"secondaryIndex_url-index_url\" ON \"secondaryIndex_url-index\" (\"url\");");
        } else {
            exec("CREATE INDEX \"url\" ON \"database2\" (\"url\");");
        }

        exec("BEGIN;");
        // One statement per layout. The join layout leaves the address out of "database2" and puts
        // it in the index table instead.
        sqlite3_stmt *insert = prepare(join ? "INSERT INTO \"database2\" (\"collection\", \"key\", \"data\") "
                                              "VALUES (?, ?, ?);"
                                            : "INSERT INTO \"database2\" (\"collection\", \"key\", \"data\", "
                                              "\"url\") VALUES (?, ?, ?, ?);");
        sqlite3_stmt *insertIndex =
            join ? prepare("INSERT INTO \"secondaryIndex_url-index\" (\"rowid\", \"url\") VALUES (?, ?);")
                 : nullptr;
        const QByteArray collection = kCollection.toUtf8();
        for (int i = 0; i < kRows; ++i) {
            const QByteArray key = QStringLiteral("session-%1").arg(i).toUtf8();
            const QByteArray data = storedText(i).toUtf8();
            const QByteArray url = urlOf(i).toUtf8();
            // SQLITE_STATIC is used without copying: the byte arrays outlive the step that reads
            // them, and every parameter is bound again before the next step.
            sqlite3_bind_text(insert, 1, collection.constData(), int(collection.size()), SQLITE_STATIC);
            sqlite3_bind_text(insert, 2, key.constData(), int(key.size()), SQLITE_STATIC);
            sqlite3_bind_blob(insert, 3, data.constData(), int(data.size()), SQLITE_STATIC);
            if (!join)
                sqlite3_bind_text(insert, 4, url.constData(), int(url.size()), SQLITE_STATIC);
            sqlite3_step(insert);
            sqlite3_reset(insert);
            if (join) {
                // Must be read before insertIndex is stepped, since afterwards it would return the
                // index row's rowid. Giving the index row the same rowid as its "database2" row is
                // what the join's ON clause relies on.
                sqlite3_bind_int64(insertIndex, 1, sqlite3_last_insert_rowid(db));
                sqlite3_bind_text(insertIndex, 2, url.constData(), int(url.size()), SQLITE_STATIC);
                sqlite3_step(insertIndex);
                sqlite3_reset(insertIndex);
            }
        }
        sqlite3_finalize(insert);
        sqlite3_finalize(insertIndex);
        exec("COMMIT;");
        sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);

        // Prepared once and reused by every round. Both forms return collection, key and data as
        // columns 0, 1 and 2.
        query = prepare(
            join ? "SELECT d.\"collection\", d.\"key\", d.\"data\" FROM \"secondaryIndex_url-index\" s"
                   " JOIN \"database2\" d ON d.\"rowid\" = s.\"rowid\" WHERE s.\"url\" = ?;"
                 : "SELECT \"collection\", \"key\", \"data\" FROM \"database2\" WHERE \"url\" = ?;");
    }
    ~Raw()
    {
        sqlite3_finalize(query);
        sqlite3_close(db);
    }
    void exec(const QByteArray &sql) { sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr); }
    sqlite3_stmt *prepare(const char *sql)
    {
        sqlite3_stmt *stmt = nullptr;
        // A length of -1 tells SQLite to read the SQL up to its terminating NUL.
        sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
        return stmt;
    }

    void queryRound()
    {
        // BEGIN and COMMIT wrap the whole round in one read transaction, as readWithBlock does on
        // the store's side.
        exec("BEGIN;");
        for (const QString &url : queryUrls()) {
            const QByteArray text = url.toUtf8();
            // text lives until the end of the loop body, after the reset, so binding it without a
            // copy holds for the whole step loop.
            sqlite3_bind_text(query, 1, text.constData(), int(text.size()), SQLITE_STATIC);
            while (sqlite3_step(query) == SQLITE_ROW) {
                // Text is fetched before its byte count, the order in which sqlite3_column_bytes
                // reports the size of the text just returned.
                const QString collection =
                    QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(query, 0)),
                                      sqlite3_column_bytes(query, 0));
                const QString key =
                    QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(query, 1)),
                                      sqlite3_column_bytes(query, 1));
                // fromRawData does not copy, and the blob pointer is valid only until the next
                // step or reset. It is therefore decoded here, and deserialize copies the bytes
                // into a new string.
                const QByteArray bytes = QByteArray::fromRawData(
                    static_cast<const char *>(sqlite3_column_blob(query, 2)), sqlite3_column_bytes(query, 2));
                benchmark::DoNotOptimize(collection);
                benchmark::DoNotOptimize(key);
                benchmark::DoNotOptimize(deserialize(bytes));
            }
            // Resetting lets the statement be bound to the next address.
            sqlite3_reset(query);
        }
        exec("COMMIT;");
    }
};

// ---- Google Benchmark cases

void BM_StoreUrlIndexQuery(benchmark::State &state)
{
    // Built before the timed loop, so loading 100,000 rows is never part of a measured iteration.
    Store store;
    for (auto _ : state)
        store.queryRound();
    state.SetItemsProcessed(state.iterations() * kQueriesPerRound);
}
BENCHMARK(BM_StoreUrlIndexQuery)->Unit(benchmark::kMillisecond);

void BM_RawIndexedTableQuery(benchmark::State &state)
{
    Raw raw(false);
    for (auto _ : state)
        raw.queryRound();
    state.SetItemsProcessed(state.iterations() * kQueriesPerRound);
}
BENCHMARK(BM_RawIndexedTableQuery)->Unit(benchmark::kMillisecond);

void BM_RawStoreTablesJoinQuery(benchmark::State &state)
{
    Raw raw(true);
    for (auto _ : state)
        raw.queryRound();
    state.SetItemsProcessed(state.iterations() * kQueriesPerRound);
}
BENCHMARK(BM_RawStoreTablesJoinQuery)->Unit(benchmark::kMillisecond);

// ---- the summary

void printSummary()
{
    std::printf("\n--- equality query through \"url-index\" over %d rows against raw SQLite ---\n", kRows);
    Store store;
    Raw raw(false);
    Raw join(true);
    // One untimed round per side first, so the first measured round does not pay for cold caches
    // and statement setup.
    store.queryRound();
    raw.queryRound();
    join.queryRound();
    // Interleaved rounds, best of each: a busy moment of the machine falls on every side alike.
    benchsupport::BestCost s(kQueriesPerRound), r(kQueriesPerRound), j(kQueriesPerRound);
    for (int round = 0; round < 30; ++round) {
        s.measure([&] { store.queryRound(); });
        r.measure([&] { raw.queryRound(); });
        j.measure([&] { join.queryRound(); });
    }
    // The ratios divide the store's cost by the raw side's, so a ratio above 1 means the store is
    // slower per query.
    std::printf("per query (wall / thread CPU):\n"
                "  store %.2f / %.2f us\n"
                "  raw table with an indexed address column %.2f / %.2f us, ratio %.2f / %.2f\n"
                "  raw join of the store's two tables %.2f / %.2f us, ratio %.2f / %.2f\n",
                s.wall * 1e6, s.cpu * 1e6, r.wall * 1e6, r.cpu * 1e6, s.wall / r.wall, s.cpu / r.cpu,
                j.wall * 1e6, j.cpu * 1e6, s.wall / j.wall, s.cpu / j.cpu);
}

// Builds only the side it runs: under callgrind, count the rounds alone with
// --collect-atstart=no --toggle-collect='*queryRound*'.
int runRounds(const char *arg)
{
    const QString choice = QString::fromLatin1(arg);
    // For example, "join:5" gives side "join" and 5 rounds, so six rounds run in all, counting the
    // first. A missing or malformed count makes toInt return 0, and only that first round runs.
    const QString side = choice.section(QLatin1Char(':'), 0, 0);
    const int rounds = choice.section(QLatin1Char(':'), 1, 1).toInt();
    std::function<void()> round;
    std::unique_ptr<Store> store;
    std::unique_ptr<Raw> raw;
    if (side == QLatin1String("store")) {
        store = std::make_unique<Store>();
        // The lambda captures the unique_ptr by reference, which holds because both live until the
        // function returns.
        round = [&] { store->queryRound(); };
    } else if (side == QLatin1String("raw") || side == QLatin1String("join")) {
        raw = std::make_unique<Raw>(side == QLatin1String("join"));
        round = [&] { raw->queryRound(); };
    } else {
        // An unknown side returns 1 before any database is built.
        return 1;
    }
    round();
    for (int i = 0; i < rounds; ++i)
        round();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // The store posts its notifications to the main queue, which needs an application object.
    QCoreApplication app(argc, argv);
    // benchMain receives both the rounds handler and the summary printer, so the mode chosen on
    // the command line decides which of them, or the Google Benchmark cases, run.
    return benchsupport::benchMain(argc, argv, runRounds, printSummary);
}
