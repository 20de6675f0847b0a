// Writing through a view, against raw SQLite in the same run:
//
// - one new row stored into a group of 100,000 rows at a random place of its sort order and
//   committed (a read-write transaction of one setObject; the view sorts by the object, as the
//   application's sessions view does), against one INSERT, committed, into a raw SQLite table with
//   an index on (group, sort key); and against the same store write without a view, which shows
//   what the view itself adds. Every side runs at the same synchronous level, once at FULL (what
//   the store leaves SQLite at, so what the application runs with: an fsync per commit) and once at
//   OFF (no fsync, so the figures are the processor's work; the store's options know no NORMAL, and
//   in WAL mode NORMAL does not sync a commit either);
// - building a view over 100,000 stored rows at registration, and rebuilding it for a new version
//   tag (rows per second), against CREATE INDEX on (group, sort key) over the raw table.
//
// `--rounds=CASE:N` runs N operations of one case (insert, store, raw, rebuild) after the same
// set-up and one operation more, for instruction counts under callgrind (see bench/README.md).
// Under callgrind the counts are zeroed before the N operations and dumped after them, so the dump
// ending in ".1" holds the operations alone.
#include "VeskDatabase/Extensions/Views/VeskDatabaseView.h"
#include "VeskDatabase/VeskDatabase.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseManager.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"
#include "platform/Value.h"

#include "../common/StorePageSize.h"
#include "ViewBenchSupport.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include <sqlite3.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_ZERO_STATS
#define CALLGRIND_DUMP_STATS_AT(name)
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <random>

namespace {

using benchsupport::BestCost;
using viewbench::exec;
using viewbench::secondsOf;

const QString kView = QStringLiteral("v");
const QString kCollection = QStringLiteral("c");
constexpr int kRows = 100000;
constexpr quint32 kSortRange = 1u << 30;

int sortOf(const platform::ObjectPtr &object)
{
    const auto *value = dynamic_cast<const platform::Value *>(object.get());
    return value ? value->value().toInt() : 0;
}

std::shared_ptr<VeskDatabaseView> makeView(const QString &tag)
{
    return std::make_shared<VeskDatabaseView>(
        VeskDatabaseViewGrouping::withKeyBlock(
            [](const QString &, const QString &) -> std::optional<QString> { return QStringLiteral("all"); }),
        VeskDatabaseViewSorting::withObjectBlock([](const QString &, const QString &, const QString &,
                                                    const platform::ObjectPtr &a, const QString &,
                                                    const QString &, const platform::ObjectPtr &b) {
            const int x = sortOf(a);
            const int y = sortOf(b);
            return x < y ? -1 : y < x ? 1 : 0;
        }),
        tag);
}

// Random sort values, the same sequence for every side.
struct Sorts
{
    std::mt19937 random{20261213};
    int next() { return int(random() % kSortRange); }
};

// The synchronous level of every side, the store's option and the raw side's pragma alike.
struct Sync
{
    int option;
    const char *pragma;
    const char *name;
};
const Sync kFull{VeskDatabaseOptions::PragmaSynchronousFull, "PRAGMA synchronous = FULL;", "FULL"};
const Sync kOff{VeskDatabaseOptions::PragmaSynchronousOff, "PRAGMA synchronous = OFF;", "OFF"};

// A store of kRows rows of random sort values, with the view registered when `withView`.
struct Store
{
    Store(bool withView, const Sync &sync) : sync(sync)
    {
        open();
        Sorts sorts;
        connection->readWriteWithBlock([&](VeskDatabaseReadWriteTransaction &transaction) {
            for (int i = 0; i < kRows; ++i)
                transaction.setObject(platform::Value::make(sorts.next()), QStringLiteral("r%1").arg(i),
                                      kCollection);
        });
        if (withView)
            buildSeconds =
                secondsOf([&] { database->registerExtension(makeView(QStringLiteral("1")), kView); });
    }
    ~Store() { close(); }

    void open()
    {
        VeskDatabaseOptions options;
        options.setPragmaSynchronous(sync.option);
        database = VeskDatabase::create(dir.filePath(QStringLiteral("bench.sqlite")), {}, {}, {}, {}, {}, {},
                                        options);
        database->setRegistrationConnectionLifetime(0);
        connection = database->newConnection();
    }
    void close()
    {
        connection.reset();
        const QString path = database->databasePath();
        database.reset();
        while (VeskDatabaseManager::isRegisteredForTesting(path))
            QThread::msleep(1); // the registration connection lets go on its own thread
    }
    // Opens the store again and registers the view under a new tag, which rebuilds it.
    double rebuild(int tag)
    {
        close();
        open();
        return secondsOf([&] { database->registerExtension(makeView(QString::number(tag)), kView); });
    }

    void insert()
    {
        const int sort = sorts.next();
        const QString key = QStringLiteral("n%1").arg(next++);
        connection->readWriteWithBlock([&](VeskDatabaseReadWriteTransaction &transaction) {
            transaction.setObject(platform::Value::make(sort), key, kCollection);
        });
    }

    Sync sync;
    QTemporaryDir dir;
    std::shared_ptr<VeskDatabase> database;
    std::shared_ptr<VeskDatabaseConnection> connection;
    Sorts sorts{std::mt19937(7)};
    quint64 next = 0;
    double buildSeconds = 0;
};

// The raw side: the same rows in a plain table with an index on (group, sort key).
struct Raw
{
    explicit Raw(const Sync &sync)
    {
        sqlite3_open(dir.filePath(QStringLiteral("raw.sqlite")).toUtf8().constData(), &db);
        benchsupport::useStorePageSize(db);
        exec(db, "PRAGMA journal_mode = WAL;");
        exec(db, sync.pragma);
        exec(db, "CREATE TABLE rows (id INTEGER PRIMARY KEY, grp TEXT, sortkey INTEGER, data BLOB);");
        exec(db, "BEGIN;");
        sqlite3_prepare_v2(db, "INSERT INTO rows (grp, sortkey, data) VALUES ('all', ?, ?);", -1, &insert,
                           nullptr);
        Sorts sorts;
        for (int i = 0; i < kRows; ++i)
            step(sorts.next());
        exec(db, "COMMIT;");
        indexSeconds = secondsOf([&] { exec(db, "CREATE INDEX rows_sorted ON rows (grp, sortkey);"); });
    }
    ~Raw()
    {
        sqlite3_finalize(insert);
        sqlite3_close(db);
    }
    void step(int sort)
    {
        static const QByteArray data(24, 'x'); // about the size of a stored boxed number
        sqlite3_bind_int(insert, 1, sort);
        sqlite3_bind_blob(insert, 2, data.constData(), int(data.size()), SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    void insertOne()
    {
        exec(db, "BEGIN;");
        step(sorts.next());
        exec(db, "COMMIT;");
    }

    QTemporaryDir dir;
    sqlite3 *db = nullptr;
    sqlite3_stmt *insert = nullptr;
    Sorts sorts{std::mt19937(7)};
    double indexSeconds = 0;
};

void printInsertSummary(const Sync &sync)
{
    Store withView(true, sync);
    Store plain(false, sync);
    Raw raw(sync);
    std::printf(
        "\n--- one row into a 100,000-row group at a random sort position, committed; synchronous = %s "
        "---\n",
        sync.name);
    BestCost view(200), store(200), rawInsert(200);
    const auto times = [](int n, const std::function<void()> &op) {
        return [n, op] {
            for (int i = 0; i < n; ++i)
                op();
        };
    };
    for (int round = 0; round < 10; ++round) {
        view.measure(times(200, [&] { withView.insert(); }));
        store.measure(times(200, [&] { plain.insert(); }));
        rawInsert.measure(times(200, [&] { raw.insertOne(); }));
    }
    std::printf(
        "store with the view %.1f us wall, %.1f us CPU; raw INSERT with an index %.1f us wall, %.1f us "
        "CPU: %.2fx wall, %.2fx CPU (target <= 2x)\n",
        view.wall * 1e6, view.cpu * 1e6, rawInsert.wall * 1e6, rawInsert.cpu * 1e6,
        view.wall / rawInsert.wall, view.cpu / rawInsert.cpu);
    std::printf(
        "the same store write without the view %.1f us wall, %.1f us CPU (%.2fx / %.2fx raw); the view "
        "adds %.1f us wall, %.1f us CPU\n",
        store.wall * 1e6, store.cpu * 1e6, store.wall / rawInsert.wall, store.cpu / rawInsert.cpu,
        (view.wall - store.wall) * 1e6, (view.cpu - store.cpu) * 1e6);
    if (&sync != &kFull)
        return;

    std::printf("\n--- building a view over 100,000 rows ---\n");
    double rebuild = 1e300;
    for (int tag = 2; tag <= 3; ++tag)
        rebuild = std::min(rebuild, withView.rebuild(tag));
    std::printf("first build %.2f s (%.0f rows/s); rebuild for a new tag %.2f s (%.0f rows/s)\n",
                withView.buildSeconds, kRows / withView.buildSeconds, rebuild, kRows / rebuild);
    std::printf("raw CREATE INDEX on (group, sort key) %.3f s (%.0f rows/s)\n", raw.indexSeconds,
                kRows / raw.indexSeconds);
}

void printSummary()
{
    printInsertSummary(kFull);
    printInsertSummary(kOff);
}

// CASE[-off]:N; -off runs every side at synchronous OFF.
int runRounds(const char *arg)
{
    const QString choice = QString::fromLatin1(arg);
    QString name = choice.section(QLatin1Char(':'), 0, 0);
    const int rounds = choice.section(QLatin1Char(':'), 1, 1).toInt();
    const Sync &sync = name.endsWith(QLatin1String("-off")) ? kOff : kFull;
    name.remove(QLatin1String("-off"));
    // One operation first, outside the counts: the first insert loads the view's group index, and
    // the set-up's last change set is let go of meanwhile.
    const auto counted = [&](const std::function<void()> &op) {
        op();
        CALLGRIND_ZERO_STATS;
        for (int i = 0; i < rounds; ++i)
            op();
        CALLGRIND_DUMP_STATS_AT("rounds");
    };
    if (name == QLatin1String("raw")) {
        Raw raw(sync);
        counted([&] { raw.insertOne(); });
        return 0;
    }
    if (name != QLatin1String("insert") && name != QLatin1String("store") && name != QLatin1String("rebuild"))
        return 1;
    Store store(name != QLatin1String("store"), sync);
    if (name == QLatin1String("rebuild")) {
        int tag = 1;
        counted([&] { store.rebuild(++tag); });
        return 0;
    }
    counted([&] { store.insert(); });
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (const char *rounds = benchsupport::roundsArgument(argc, argv))
        return runRounds(rounds);
    printSummary();
    return 0;
}
