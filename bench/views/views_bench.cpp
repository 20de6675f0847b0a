// The view's page store against what it saves its callers, in the same run:
//
// - the row at index i of a 100,000-row group (2,000 pages of 50), warm (its page cached) and cold
//   (every look-up misses the 40-page cache and reads one page blob), against the one table read a
//   cold look-up cannot avoid (the page blob by key, raw SQLite on the same handle) and against
//   what a caller without the view would run (raw SQLite: ORDER BY the sort key with OFFSET i over
//   an index on (group, sort key));
// - the change-set cost of one commit that changes one page of a 20-page group while 1,980 more
//   pages sit in U unchanged groups: the writer publishes, one other connection applies. Ours
//   hands the changed group over and shares the rest; the baseline copies every group's page
//   metadata at publish and again at apply, as a full copy of the group index would.
//
// `--rounds=CASE:N` runs N operations of one case after the same set-up, for instruction counts
// under callgrind (see bench/README.md).
#include "VeskDatabase/Extensions/Views/VeskDatabaseView.h"
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewConnection.h"
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewTransaction.h"
#include "VeskDatabase/VeskDatabase.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseManager.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"

#include "../common/BenchSupport.h"
#include "ViewBenchSupport.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

using viewbench::bestPerOp;
using viewbench::exec;
using viewbench::secondsOf;

const QString kView = QStringLiteral("v");
constexpr int kPageSize = 50;

std::shared_ptr<VeskDatabaseView> makeView()
{
    return std::make_shared<VeskDatabaseView>(
        VeskDatabaseViewGrouping::withKeyBlock(
            [](const QString &, const QString &) -> std::optional<QString> { return QStringLiteral("all"); }),
        VeskDatabaseViewSorting::withKeyBlock(
            [](const QString &, const QString &, const QString &a, const QString &, const QString &b) {
                return a < b ? -1 : b < a ? 1 : 0;
            }));
}

// A store with the view "v" whose tables hold `groups` (name, number of 50-row pages), rowids
// counting up from 1, and two connections whose view connections have loaded the group index.
struct Store
{
    struct Group
    {
        QString name;
        int pages;
    };

    explicit Store(const std::vector<Group> &groups)
    {
        database = VeskDatabase::create(dir.filePath(QStringLiteral("bench.sqlite")));
        database->setRegistrationConnectionLifetime(0);
        database->registerExtension(makeView(), kView);
        writer = database->newConnection();
        reader = database->newConnection();
        writer->readWriteWithBlock([&](VeskDatabaseReadWriteTransaction &transaction) {
            sqlite3 *db = transaction.connection()->db();
            sqlite3_stmt *page = nullptr;
            sqlite3_stmt *map = nullptr;
            sqlite3_prepare_v2(db, "INSERT INTO view_v_page VALUES (?, ?, ?, ?, ?);", -1, &page, nullptr);
            sqlite3_prepare_v2(db, "INSERT INTO view_v_map VALUES (?, ?);", -1, &map, nullptr);
            qint64 rowid = 1;
            for (const Group &group : groups) {
                QByteArray previous;
                for (int p = 0; p < group.pages; ++p) {
                    const QByteArray key = VeskDatabaseViewTransaction::generatePageKey().toUtf8();
                    VeskDatabaseViewPage rows;
                    for (int i = 0; i < kPageSize; ++i) {
                        rows.addRowid(rowid);
                        sqlite3_bind_int64(map, 1, rowid++);
                        sqlite3_bind_text(map, 2, key.constData(), int(key.size()), SQLITE_TRANSIENT);
                        sqlite3_step(map);
                        sqlite3_reset(map);
                    }
                    const QByteArray blob = rows.serialize();
                    const QByteArray name = group.name.toUtf8();
                    sqlite3_bind_text(page, 1, key.constData(), int(key.size()), SQLITE_TRANSIENT);
                    sqlite3_bind_text(page, 2, name.constData(), int(name.size()), SQLITE_TRANSIENT);
                    if (previous.isEmpty())
                        sqlite3_bind_null(page, 3);
                    else
                        sqlite3_bind_text(page, 3, previous.constData(), int(previous.size()),
                                          SQLITE_TRANSIENT);
                    sqlite3_bind_int(page, 4, kPageSize);
                    sqlite3_bind_blob(page, 5, blob.constData(), int(blob.size()), SQLITE_TRANSIENT);
                    sqlite3_step(page);
                    sqlite3_reset(page);
                    previous = key;
                }
            }
            sqlite3_finalize(page);
            sqlite3_finalize(map);
        });
        for (const auto &connection : {writer, reader})
            connection->readWithBlock(
                [&](VeskDatabaseReadTransaction &transaction) { transaction.ext(kView); });
        writerView = std::static_pointer_cast<VeskDatabaseViewConnection>(writer->extension(kView));
        readerView = std::static_pointer_cast<VeskDatabaseViewConnection>(reader->extension(kView));
    }

    ~Store()
    {
        writerView.reset();
        readerView.reset();
        writer.reset();
        reader.reset();
        const QString path = database->databasePath();
        database.reset();
        while (VeskDatabaseManager::isRegisteredForTesting(path))
            QThread::msleep(1); // the registration connection lets go on its own thread
    }

    QTemporaryDir dir;
    std::shared_ptr<VeskDatabase> database;
    std::shared_ptr<VeskDatabaseConnection> writer;
    std::shared_ptr<VeskDatabaseConnection> reader;
    std::shared_ptr<VeskDatabaseViewConnection> writerView;
    std::shared_ptr<VeskDatabaseViewConnection> readerView;
};

// ---- the row at an index

constexpr int kGroupPages = 2000;

// Warm: 32 pages spread over the group, all in the 40-page cache. Cold: every page in turn, so
// the cache never holds the next one. Both walk about 1,000 pages' metadata on average.
quint32 warmIndex(quint64 k)
{
    return quint32(((k % 32) * 62 + 31) * kPageSize + 25);
}
quint32 coldIndex(quint64 k)
{
    return quint32(((k * 7) % kGroupPages) * kPageSize + 25);
}

struct LookUp
{
    Store store{{{QStringLiteral("all"), kGroupPages}}};
    std::vector<QByteArray> pageKeys; // in chain order, for the raw page read

    LookUp()
    {
        store.reader->readWithBlock([&](VeskDatabaseReadTransaction &) {
            for (const auto &page : *store.readerView->groupIndex()->pagesForGroup(QStringLiteral("all")))
                pageKeys.push_back(page.pageKey.toUtf8());
        });
    }

    // `body(view, rawPageStatement)` inside one read transaction of the reader.
    void inRead(const std::function<void(VeskDatabaseViewTransaction &, sqlite3_stmt *)> &body)
    {
        store.reader->readWithBlock([&](VeskDatabaseReadTransaction &transaction) {
            auto view = std::static_pointer_cast<VeskDatabaseViewTransaction>(transaction.ext(kView));
            sqlite3_stmt *stmt = nullptr;
            sqlite3_prepare_v2(transaction.connection()->db(),
                               "SELECT data FROM view_v_page WHERE pageKey = ?;", -1, &stmt, nullptr);
            body(*view, stmt);
            sqlite3_finalize(stmt);
        });
    }

    static qint64 viewRow(VeskDatabaseViewTransaction &view, quint32 index)
    {
        qint64 rowid = 0;
        view.getRowid(&rowid, index, QStringLiteral("all"));
        return rowid;
    }

    // The page blob of the page holding `index`, decoded: what a cold look-up reads at least.
    qint64 rawPageRow(sqlite3_stmt *stmt, quint32 index) const
    {
        const QByteArray &key = pageKeys[index / kPageSize];
        sqlite3_bind_text(stmt, 1, key.constData(), int(key.size()), SQLITE_STATIC);
        qint64 rowid = 0;
        if (sqlite3_step(stmt) == SQLITE_ROW) {
            VeskDatabaseViewPage page;
            page.deserialize(QByteArray::fromRawData(static_cast<const char *>(sqlite3_column_blob(stmt, 0)),
                                                     sqlite3_column_bytes(stmt, 0)));
            rowid = page.rowidAtIndex(index % kPageSize);
        }
        sqlite3_reset(stmt);
        return rowid;
    }
};

// The same rows in a plain table sorted through an index: what a caller without the view runs.
struct Offset
{
    QTemporaryDir dir;
    sqlite3 *db = nullptr;
    sqlite3_stmt *stmt = nullptr;

    Offset()
    {
        sqlite3_open(dir.filePath(QStringLiteral("offset.sqlite")).toUtf8().constData(), &db);
        exec(db, "PRAGMA journal_mode = WAL;");
        exec(db, "CREATE TABLE rows (grp TEXT, sortkey INTEGER, id INTEGER);");
        exec(db, "BEGIN;");
        sqlite3_stmt *insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO rows VALUES ('all', ?, ?);", -1, &insert, nullptr);
        for (int i = 1; i <= kGroupPages * kPageSize; ++i) {
            sqlite3_bind_int(insert, 1, i);
            sqlite3_bind_int(insert, 2, i);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        exec(db, "COMMIT;");
        exec(db, "CREATE INDEX rows_sorted ON rows (grp, sortkey);");
        sqlite3_prepare_v2(db, "SELECT id FROM rows WHERE grp = 'all' ORDER BY sortkey LIMIT 1 OFFSET ?;", -1,
                           &stmt, nullptr);
    }
    ~Offset()
    {
        sqlite3_finalize(stmt);
        sqlite3_close(db);
    }
    qint64 row(quint32 index)
    {
        sqlite3_bind_int(stmt, 1, int(index));
        const qint64 rowid = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
        sqlite3_reset(stmt);
        return rowid;
    }
};

LookUp &lookUp()
{
    static LookUp instance;
    return instance;
}

// One look-up of the k-th round: warm, cold, or the raw page read of the cold one.
using LookUpStep = qint64 (*)(VeskDatabaseViewTransaction &view, sqlite3_stmt *rawPage, quint64 k);

qint64 warmStep(VeskDatabaseViewTransaction &view, sqlite3_stmt *, quint64 k)
{
    return LookUp::viewRow(view, warmIndex(k));
}
qint64 coldStep(VeskDatabaseViewTransaction &view, sqlite3_stmt *, quint64 k)
{
    return LookUp::viewRow(view, coldIndex(k));
}
qint64 rawStep(VeskDatabaseViewTransaction &, sqlite3_stmt *rawPage, quint64 k)
{
    return lookUp().rawPageRow(rawPage, coldIndex(k));
}

void BM_RowAtIndex(benchmark::State &state, LookUpStep step)
{
    lookUp().inRead([&](VeskDatabaseViewTransaction &view, sqlite3_stmt *rawPage) {
        quint64 k = 0;
        for (auto _ : state)
            benchmark::DoNotOptimize(step(view, rawPage, k++));
    });
}
BENCHMARK_CAPTURE(BM_RowAtIndex, warm, warmStep);
BENCHMARK_CAPTURE(BM_RowAtIndex, cold, coldStep);
BENCHMARK_CAPTURE(BM_RowAtIndex, rawPageRead, rawStep);

void BM_RawOrderByOffset(benchmark::State &state)
{
    static Offset offset;
    quint64 k = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(offset.row(coldIndex(k++)));
}
BENCHMARK(BM_RawOrderByOffset);

// ---- change sets

constexpr int kChangedPages = 20;
constexpr int kOtherPages = 1980;

std::vector<Store::Group> changeSetGroups(int unchangedGroups)
{
    std::vector<Store::Group> groups{{QStringLiteral("changed"), kChangedPages}};
    for (int g = 0; g < unchangedGroups; ++g)
        groups.push_back({QStringLiteral("g%1").arg(g),
                          kOtherPages / unchangedGroups + (g < kOtherPages % unchangedGroups ? 1 : 0)});
    return groups;
}

// The index as a publish and apply that copy it whole would: every group's array of page metadata
// records, each record an object of its own.
using DeepCopy = QHash<QString, std::vector<std::shared_ptr<VeskDatabaseViewPageMetadata>>>;

struct ChangeSets
{
    Store store;
    DeepCopy readerCopy;
    QHash<QString, QString> readerPageKeys;
    QString changedPageKey;
    VeskDatabaseViewPagePtr page = std::make_shared<VeskDatabaseViewPage>();
    quint64 k = 0;

    explicit ChangeSets(int unchangedGroups) : store(changeSetGroups(unchangedGroups))
    {
        changedPageKey =
            store.writerView->groupIndex()->pagesForGroup(QStringLiteral("changed"))->operator[](3).pageKey;
        for (int i = 0; i < kPageSize; ++i)
            page->addRowid(i + 1);
    }

    // The writer's transaction changed one page of the changed group.
    void change()
    {
        VeskDatabaseViewConnection &writer = *store.writerView;
        page->insertRowid(qint64(1'000'000 + k++), 0);
        page->removeRowidAtIndex(page->count() - 1);
        writer.setPendingPage(changedPageKey, page);
        writer.setPendingPageKeyForRowid(page->rowidAtIndex(0), changedPageKey);
        writer.groupIndex()->mutablePagesForGroup(QStringLiteral("changed")).setCount(3, page->count());
    }

    // Ours: publish, clean up, apply on the reader.
    void commit()
    {
        change();
        publishAndApply();
    }

    void publishAndApply()
    {
        QVariantMap internal;
        QVariantMap external;
        bool disk = false;
        store.writerView->getInternalChangeset(&internal, &external, &disk);
        store.writerView->postCommitCleanup();
        store.readerView->processChangeset(internal);
    }

    static DeepCopy deepCopy(const VeskDatabaseViewGroupIndex &index)
    {
        DeepCopy copy;
        for (const QString &group : index.groups()) {
            auto &pages = copy[group];
            for (const VeskDatabaseViewPageMetadata &metadata : *index.pagesForGroup(group))
                pages.push_back(std::make_shared<VeskDatabaseViewPageMetadata>(metadata));
        }
        return copy;
    }
    // The baseline: the same commit, with the index copied whole at publish and again at apply,
    // and the page-key map copied at apply.
    void commitWithDeepCopies(const QHash<QString, QString> &pageKeys)
    {
        change();
        const DeepCopy published = deepCopy(*store.writerView->groupIndex());
        publishAndApply();
        readerCopy = deepCopy(*store.writerView->groupIndex()); // as much as copying `published` again
        benchmark::DoNotOptimize(published);
        readerPageKeys = pageKeys;
        readerPageKeys.detach();
    }

    QHash<QString, QString> pageKeyMap() const
    {
        QHash<QString, QString> map;
        const VeskDatabaseViewGroupIndex &index = *store.writerView->groupIndex();
        for (const QString &group : index.groups())
            for (const auto &metadata : *index.pagesForGroup(group))
                map.insert(metadata.pageKey, group);
        return map;
    }
};

void BM_ChangeSet(benchmark::State &state)
{
    ChangeSets sets(int(state.range(0)));
    for (auto _ : state)
        sets.commit();
}
BENCHMARK(BM_ChangeSet)->Arg(1)->Arg(10)->Arg(100)->Arg(1980);

void BM_ChangeSetDeepCopy(benchmark::State &state)
{
    ChangeSets sets(int(state.range(0)));
    const auto pageKeys = sets.pageKeyMap();
    for (auto _ : state)
        sets.commitWithDeepCopies(pageKeys);
}
BENCHMARK(BM_ChangeSetDeepCopy)->Arg(1)->Arg(10)->Arg(100)->Arg(1980);

// ---- the summary: interleaved rounds, best of each

void printSummary()
{
    std::printf("\n--- the row at index i of a 100,000-row group (2,000 pages) ---\n");
    {
        Offset offset;
        double warm = 1e300, cold = 1e300, raw = 1e300, byOffset = 1e300;
        lookUp().inRead([&](VeskDatabaseViewTransaction &view, sqlite3_stmt *rawPage) {
            const auto perLookUp = [&](LookUpStep step, int ops) {
                return bestPerOp(1, ops,
                                 [&](int i) { benchmark::DoNotOptimize(step(view, rawPage, quint64(i))); });
            };
            for (int round = 0; round < 20; ++round) {
                warm = std::min(warm, perLookUp(warmStep, 20000));
                cold = std::min(cold, perLookUp(coldStep, 4000));
                raw = std::min(raw, perLookUp(rawStep, 4000));
            }
        });
        for (int round = 0; round < 3; ++round)
            byOffset = std::min(byOffset, bestPerOp(1, 200, [&](int i) {
                                    benchmark::DoNotOptimize(offset.row(coldIndex(quint64(i))));
                                }));
        std::printf(
            "warm %.2f us (target <= 2 us); cold %.2f us; raw page-blob read %.2f us, cold/raw %.2f\n",
            warm * 1e6, cold * 1e6, raw * 1e6, cold / raw);
        std::printf("raw ORDER BY ... OFFSET i over an index: %.1f us, %.0fx the cold look-up\n",
                    byOffset * 1e6, byOffset / cold);
    }
    std::printf("\n--- change set of one commit changing one page; 20-page group changed, 1,980 pages in U "
                "other groups ---\n");
    for (int unchanged : {1, 10, 100, 1980}) {
        ChangeSets ours(unchanged);
        ChangeSets deep(unchanged);
        const auto pageKeys = deep.pageKeyMap();
        double o = 1e300, d = 1e300;
        for (int round = 0; round < 15; ++round) {
            o = std::min(o, bestPerOp(1, 500, [&](int) { ours.commit(); }));
            d = std::min(d, bestPerOp(1, 50, [&](int) { deep.commitWithDeepCopies(pageKeys); }));
        }
        std::printf("U = %4d: ours %.2f us, copying the index %.1f us (%.0fx)\n", unchanged, o * 1e6, d * 1e6,
                    d / o);
    }
}

// `--rounds=CASE:N`: N operations of CASE (warm, cold, raw, offset, changeset-U, deepcopy-U) and
// nothing else but the set-up, which every case pays alike.
int runRounds(const char *arg)
{
    const QString choice = QString::fromLatin1(arg);
    const QString name = choice.section(QLatin1Char(':'), 0, 0);
    const int rounds = choice.section(QLatin1Char(':'), 1, 1).toInt();
    const LookUpStep step = name == QLatin1String("warm")   ? warmStep
                            : name == QLatin1String("cold") ? coldStep
                            : name == QLatin1String("raw")  ? rawStep
                                                            : nullptr;
    if (step) {
        lookUp().inRead([&](VeskDatabaseViewTransaction &view, sqlite3_stmt *rawPage) {
            for (int i = 0; i < rounds; ++i)
                benchmark::DoNotOptimize(step(view, rawPage, quint64(i)));
        });
        return 0;
    }
    if (name == QLatin1String("offset")) {
        Offset offset;
        for (int i = 0; i < rounds; ++i)
            benchmark::DoNotOptimize(offset.row(coldIndex(quint64(i))));
        return 0;
    }
    const QString kind = name.section(QLatin1Char('-'), 0, 0);
    const int unchanged = name.section(QLatin1Char('-'), 1, 1).toInt();
    if (unchanged <= 0)
        return 1;
    ChangeSets sets(unchanged);
    const auto pageKeys = sets.pageKeyMap();
    for (int i = 0; i < rounds; ++i) {
        if (kind == QLatin1String("changeset"))
            sets.commit();
        else if (kind == QLatin1String("deepcopy"))
            sets.commitWithDeepCopies(pageKeys);
        else
            return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    return benchsupport::benchMain(argc, argv, runRounds, printSummary);
}
