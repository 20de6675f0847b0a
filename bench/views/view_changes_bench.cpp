// What a list screen pays per modified notification, against its natural baselines in the same run:
//
// - getSectionChanges for a batch of 1, 100 and 1,000 row changes over 10,000 sessions in 300 day
//   groups (dynamic groups, newest first, dynamic sections), against the mappings update alone
//   (what a list that reloads everything instead of animating still pays): one commit of N changes
//   (touches, moves to another day, a session deleted and another stored) is made untimed, then
//   the list's connection moves on and the call is timed;
// - the change pipeline alone on the same batches (no store; the records and both mappings
//   captured once), the part whose cost grows with the batch;
// - a mappings update with 1,000 groups against the view reads it cannot avoid (every group and its
//   row count, in one read transaction);
// - the pipeline on a batch that empties a group of N rows and fills it again (N up to 10,000);
// - the pipeline on a batch that empties G groups of one row and fills them again (a reset per
//   group, G up to 8,000).
//
// `--rounds=CASE:N` runs N rounds of one case after the same set-up, for instruction counts under
// callgrind (CASE: pipeline1, pipeline100, pipeline1000, update1000, reads1000, refillN, resetsG).
#include "ViewBenchSupport.h"

#include "VeskDatabase/Extensions/Views/VeskDatabaseView.h"
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewChange.h"
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewConnection.h"
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewMappings.h"
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewTransaction.h"
#include "VeskDatabase/VeskDatabase.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"
#include "platform/Value.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDate>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace {

const QString kView = QStringLiteral("v");
const QString kCollection = QStringLiteral("sessions");

// A session of the day `day` days after 2025-01-01, in its day group ("yyyyMMdd", as the
// application's sessions view groups them).
platform::ObjectPtr session(int day, int order)
{
    static const QDate first(2025, 1, 1);
    return platform::Value::make(
        QVariantMap{{QStringLiteral("g"), first.addDays(day).toString(QStringLiteral("yyyyMMdd"))},
                    {QStringLiteral("s"), order}});
}

QVariantMap mapOf(const platform::ObjectPtr &object)
{
    const auto value = std::dynamic_pointer_cast<platform::Value>(object);
    return value ? value->value().toMap() : QVariantMap();
}

std::shared_ptr<VeskDatabaseView> makeView()
{
    return std::make_shared<VeskDatabaseView>(
        VeskDatabaseViewGrouping::withObjectBlock(
            [](const QString &, const QString &, const platform::ObjectPtr &object)
                -> std::optional<QString> { return mapOf(object).value(QStringLiteral("g")).toString(); }),
        VeskDatabaseViewSorting::withObjectBlock([](const QString &, const QString &, const QString &,
                                                    const platform::ObjectPtr &a, const QString &,
                                                    const QString &, const platform::ObjectPtr &b) {
            // Newest first.
            const int x = mapOf(a).value(QStringLiteral("s")).toInt();
            const int y = mapOf(b).value(QStringLiteral("s")).toInt();
            return x > y ? -1 : y > x ? 1 : 0;
        }),
        QStringLiteral("1"));
}

VeskDatabaseViewMappings makeMappings()
{
    VeskDatabaseViewMappings mappings([](const QString &, VeskDatabaseReadTransaction &) { return true; },
                                      [](const QString &a, const QString &b, VeskDatabaseReadTransaction &) {
                                          return a > b ? -1 : b > a ? 1 : 0;
                                      },
                                      kView);
    mappings.setIsDynamicSectionForAllGroups(true);
    return mappings;
}

// A store of `rows` sessions spread over `groups` days, a writer and a list connection holding a
// long-lived read with its mappings updated.
struct Store
{
    QTemporaryDir dir;
    std::shared_ptr<VeskDatabase> database;
    std::shared_ptr<VeskDatabaseConnection> writer;
    std::shared_ptr<VeskDatabaseConnection> list;
    std::shared_ptr<VeskDatabaseViewConnection> viewConnection;
    VeskDatabaseViewMappings mappings = makeMappings();
    std::vector<QString> keys;
    int groups = 0;
    int nextKey = 0;
    int nextOrder = 0;
    QRandomGenerator random{7};

    Store(int rows, int groupCount) : groups(groupCount)
    {
        database = VeskDatabase::create(dir.filePath(QStringLiteral("bench.sqlite")));
        database->registerExtension(makeView(), kView);
        writer = database->newConnection();
        list = database->newConnection();
        writer->readWriteWithBlock([&](VeskDatabaseReadWriteTransaction &transaction) {
            for (int i = 0; i < rows; ++i)
                store(transaction, i % groups);
        });
        list->beginLongLivedReadTransaction();
        list->readWithBlock([&](VeskDatabaseReadTransaction &transaction) {
            mappings.updateWithTransaction(transaction);
            viewConnection = std::dynamic_pointer_cast<VeskDatabaseViewTransaction>(transaction.ext(kView))
                                 ->viewConnection();
        });
    }

    void store(VeskDatabaseReadWriteTransaction &transaction, int day)
    {
        const QString key = QStringLiteral("s%1").arg(nextKey++);
        transaction.setObject(session(day, nextOrder++), key, kCollection);
        keys.push_back(key);
    }

    // One commit of about `changes` row changes.
    void commit(int changes)
    {
        writer->readWriteWithBlock([&](VeskDatabaseReadWriteTransaction &transaction) {
            for (int i = 0; i < changes; ++i) {
                const size_t at = random.bounded(quint32(keys.size()));
                switch (i % 4) {
                case 0:
                case 1:
                    transaction.touchObjectForKey(keys[at], kCollection);
                    break;
                case 2:
                    transaction.setObject(session(random.bounded(groups), nextOrder++), keys[at],
                                          kCollection);
                    break;
                default:
                    transaction.removeObjectForKey(keys[at], kCollection);
                    keys[at] = keys.back();
                    keys.pop_back();
                    store(transaction, random.bounded(groups));
                    break;
                }
            }
        });
    }
};

Store &sessions()
{
    static Store store(10000, 300);
    return store;
}

Store &manyGroups()
{
    static Store store(3000, 1000);
    return store;
}

void BM_GetSectionChanges(benchmark::State &state)
{
    Store &store = sessions();
    size_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        store.commit(int(state.range(0)));
        const QList<platform::Notification> notifications = store.list->beginLongLivedReadTransaction();
        std::vector<VeskDatabaseViewSectionChange> sectionChanges;
        std::vector<VeskDatabaseViewRowChange> rowChanges;
        state.ResumeTiming();
        store.viewConnection->getSectionChanges(&sectionChanges, &rowChanges, notifications, &store.mappings);
        benchmark::DoNotOptimize(rowChanges.data());
        rows += rowChanges.size();
    }
    state.counters["rowChanges"] = double(rows) / double(state.iterations());
}
BENCHMARK(BM_GetSectionChanges)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond)->Iterations(60);

void updateMappings(Store &store, VeskDatabaseViewMappings &mappings)
{
    store.list->readWithBlock(
        [&](VeskDatabaseReadTransaction &transaction) { mappings.updateWithTransaction(transaction); });
}

// What a mappings update has to read: every group of the view and its row count.
quint64 readGroups(Store &store)
{
    quint64 total = 0;
    store.list->readWithBlock([&](VeskDatabaseReadTransaction &transaction) {
        auto view = std::dynamic_pointer_cast<VeskDatabaseViewTransaction>(transaction.ext(kView));
        for (const QString &group : view->allGroups())
            total += view->numberOfKeysInGroup(group);
    });
    return total;
}

void BM_MappingsUpdate(benchmark::State &state)
{
    Store &store = state.range(0) == 300 ? sessions() : manyGroups();
    VeskDatabaseViewMappings mappings = store.mappings;
    for (auto _ : state)
        updateMappings(store, mappings);
}
BENCHMARK(BM_MappingsUpdate)->Arg(300)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_GroupReads(benchmark::State &state)
{
    Store &store = state.range(0) == 300 ? sessions() : manyGroups();
    for (auto _ : state)
        benchmark::DoNotOptimize(readGroups(store));
}
BENCHMARK(BM_GroupReads)->Arg(300)->Arg(1000)->Unit(benchmark::kMicrosecond);

// One captured batch: its records and both mappings.
struct CapturedBatch
{
    VeskDatabaseViewChangeLog log;
    VeskDatabaseViewMappings before = makeMappings();
    VeskDatabaseViewMappings after = makeMappings();
};

const CapturedBatch &captured(int changes)
{
    static std::map<int, CapturedBatch> batches;
    auto found = batches.find(changes);
    if (found != batches.end())
        return found->second;
    Store &store = sessions();
    CapturedBatch batch;
    batch.before = store.mappings;
    store.commit(changes);
    const QList<platform::Notification> notifications = store.list->beginLongLivedReadTransaction();
    for (const platform::Notification &notification : notifications) {
        if (auto log = VeskDatabaseViewConnection::changesInNotification(notification, kView))
            batch.log.insert(batch.log.end(), log->begin(), log->end());
    }
    updateMappings(store, store.mappings);
    batch.after = store.mappings;
    return batches.emplace(changes, std::move(batch)).first->second;
}

size_t runPipeline(const CapturedBatch &batch)
{
    VeskDatabaseViewMappings before = batch.before;
    VeskDatabaseViewMappings after = batch.after;
    std::vector<VeskDatabaseViewSectionChange> sectionChanges;
    std::vector<VeskDatabaseViewRowChange> rowChanges;
    VeskDatabaseViewChange::getSectionChanges(&sectionChanges, &rowChanges, before, after, batch.log);
    return rowChanges.size() + sectionChanges.size();
}

// Times the pipeline on one captured batch.
void timePipeline(benchmark::State &state, const CapturedBatch &batch)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(runPipeline(batch));
    state.counters["records"] = double(batch.log.size());
}

void BM_Pipeline(benchmark::State &state)
{
    timePipeline(state, captured(int(state.range(0))));
}
BENCHMARK(BM_Pipeline)->Arg(1)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The batch of one commit (`change`) on a store that `fill` wrote: its records and the mappings
// before and after it.
CapturedBatch captureCommit(const std::function<void(VeskDatabaseReadWriteTransaction &)> &fill,
                            const std::function<void(VeskDatabaseReadWriteTransaction &)> &change)
{
    QTemporaryDir dir;
    const auto database = VeskDatabase::create(dir.filePath(QStringLiteral("batch.sqlite")));
    database->registerExtension(makeView(), kView);
    const auto writer = database->newConnection();
    const auto list = database->newConnection();
    writer->readWriteWithBlock(fill);
    CapturedBatch batch;
    list->beginLongLivedReadTransaction();
    list->readWithBlock(
        [&](VeskDatabaseReadTransaction &transaction) { batch.before.updateWithTransaction(transaction); });
    writer->readWriteWithBlock(change);
    const QList<platform::Notification> notifications = list->beginLongLivedReadTransaction();
    for (const platform::Notification &notification : notifications) {
        if (auto log = VeskDatabaseViewConnection::changesInNotification(notification, kView))
            batch.log.insert(batch.log.end(), log->begin(), log->end());
    }
    batch.after = batch.before;
    list->readWithBlock(
        [&](VeskDatabaseReadTransaction &transaction) { batch.after.updateWithTransaction(transaction); });
    return batch;
}

// A group of `rows` rows emptied and filled again in one commit (the store cleared and written
// anew, in another order): the batch holds the group's reset and an insert per row.
const CapturedBatch &capturedRefill(int rows)
{
    static std::map<int, CapturedBatch> batches;
    auto found = batches.find(rows);
    if (found != batches.end())
        return found->second;
    CapturedBatch batch = captureCommit(
        [&](VeskDatabaseReadWriteTransaction &transaction) {
            for (int i = 0; i < rows; ++i)
                transaction.setObject(session(0, i), QStringLiteral("r%1").arg(i), kCollection);
        },
        [&](VeskDatabaseReadWriteTransaction &transaction) {
            transaction.removeAllObjectsInAllCollections();
            QRandomGenerator random(11);
            for (int i = 0; i < rows; ++i)
                transaction.setObject(session(0, int(random.bounded(quint32(rows)))),
                                      QStringLiteral("r%1").arg(i), kCollection);
        });
    return batches.emplace(rows, std::move(batch)).first->second;
}

void BM_ResetAndRefill(benchmark::State &state)
{
    timePipeline(state, capturedRefill(int(state.range(0))));
}
BENCHMARK(BM_ResetAndRefill)->Arg(1000)->Arg(2000)->Arg(4000)->Arg(10000)->Unit(benchmark::kMillisecond);

// `groups` day groups of one session each, all emptied and filled again in one commit: the batch
// holds a reset per group, then each group made again with its row.
const CapturedBatch &capturedResets(int groups)
{
    static std::map<int, CapturedBatch> batches;
    auto found = batches.find(groups);
    if (found != batches.end())
        return found->second;
    const auto fill = [&](VeskDatabaseReadWriteTransaction &transaction) {
        for (int i = 0; i < groups; ++i)
            transaction.setObject(session(i, 0), QStringLiteral("r%1").arg(i), kCollection);
    };
    CapturedBatch batch = captureCommit(fill, [&](VeskDatabaseReadWriteTransaction &transaction) {
        transaction.removeAllObjectsInAllCollections();
        fill(transaction);
    });
    return batches.emplace(groups, std::move(batch)).first->second;
}

void BM_ManyResets(benchmark::State &state)
{
    timePipeline(state, capturedResets(int(state.range(0))));
}
BENCHMARK(BM_ManyResets)->Arg(1000)->Arg(2000)->Arg(8000)->Unit(benchmark::kMillisecond);

double bestMicroseconds(int rounds, const std::function<void()> &body)
{
    return viewbench::bestPerOp(rounds, 1, [&](int) { body(); }) * 1e6;
}

void printSummary()
{
    std::printf("\nSummary (best of rounds, microseconds)\n");
    for (int changes : {1, 100, 1000}) {
        const CapturedBatch &batch = captured(changes);
        const double pipeline = bestMicroseconds(30, [&] { runPipeline(batch); });
        std::printf("pipeline, batch of %4d changes (%zu records): %9.1f\n", changes, batch.log.size(),
                    pipeline);
    }
    for (int rows : {1000, 2000, 4000, 10000}) {
        const CapturedBatch &batch = capturedRefill(rows);
        const double pipeline = bestMicroseconds(10, [&] { runPipeline(batch); });
        std::printf("pipeline, reset and refill of a %5d-row group (%zu records): %9.1f%s\n", rows,
                    batch.log.size(), pipeline, rows == 10000 ? " (target <= 20000)" : "");
    }
    for (int groups : {1000, 2000, 8000}) {
        const CapturedBatch &batch = capturedResets(groups);
        const double pipeline = bestMicroseconds(10, [&] { runPipeline(batch); });
        std::printf("pipeline, %4d groups of one row reset and filled again (%zu records): %9.1f\n", groups,
                    batch.log.size(), pipeline);
    }
    for (Store *store : {&sessions(), &manyGroups()}) {
        VeskDatabaseViewMappings mappings = store->mappings;
        const double update = bestMicroseconds(30, [&] { updateMappings(*store, mappings); });
        const double reads = bestMicroseconds(30, [&] { readGroups(*store); });
        std::printf("mappings update, %4d groups: %9.1f; the group reads alone %9.1f; ratio %.2f\n",
                    store->groups, update, reads, update / reads);
    }
}

int runRounds(const char *roundsArg)
{
    const QString text = QString::fromLatin1(roundsArg);
    const QString name = text.section(QLatin1Char(':'), 0, 0);
    const int rounds = text.section(QLatin1Char(':'), 1, 1).toInt();
    if (name.startsWith(QStringLiteral("resets"))) {
        const CapturedBatch &batch = capturedResets(name.mid(6).toInt());
        for (int i = 0; i < rounds; ++i)
            runPipeline(batch);
    } else if (name.startsWith(QStringLiteral("refill"))) {
        const CapturedBatch &batch = capturedRefill(name.mid(6).toInt());
        for (int i = 0; i < rounds; ++i)
            runPipeline(batch);
    } else if (name.startsWith(QStringLiteral("pipeline"))) {
        const CapturedBatch &batch = captured(name.mid(8).toInt());
        for (int i = 0; i < rounds; ++i)
            runPipeline(batch);
    } else if (name == QStringLiteral("update1000")) {
        VeskDatabaseViewMappings mappings = manyGroups().mappings;
        for (int i = 0; i < rounds; ++i)
            updateMappings(manyGroups(), mappings);
    } else if (name == QStringLiteral("reads1000")) {
        for (int i = 0; i < rounds; ++i)
            readGroups(manyGroups());
    } else {
        std::fprintf(stderr, "unknown case %s\n", roundsArg);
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
