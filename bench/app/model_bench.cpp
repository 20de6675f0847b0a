// Saving and finding 10,000 clips through the model base against the same writes and reads made
// straight through a store connection, on one store file with the relationship extension
// registered (as the program has it). Saves run in one model transaction against one read-write
// transaction storing the same objects; finds are one call per key, each in a read transaction of
// its own (the model wrapper's path) against one readWithBlock per key with objectForKey.
//
// The Google Benchmark cases time each side alone; the summary printed at the end interleaves the
// sides, takes the best of five rounds and prints the ratios (target: at most 1.2). Every find
// round starts with both connections' object caches emptied. `--rounds=model-save|store-save|
// model-find|store-find:N` runs N rounds of one side only, for instruction counts (callgrind).
#include "Models/TWClip.h"
#include "Models/model/VeskModelManager.h"
#include "VeskDatabase/Extensions/Relationships/VeskDatabaseRelationship.h"
#include "VeskDatabase/VeskDatabase.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace {

constexpr int kClips = 10000;

struct Fixture
{
    QTemporaryDir dir;
    std::shared_ptr<VeskDatabase> database;
    std::shared_ptr<VeskDatabaseConnection> direct;
    std::vector<std::shared_ptr<TWClip>> clips;
    QStringList keys;
    QStringList shuffled;

    Fixture()
    {
        database = VeskDatabase::create(dir.filePath(QStringLiteral("Tarnwick")));
        database->registerExtension(std::make_shared<VeskDatabaseRelationship>(),
                                    QStringLiteral("relationship"));
        auto manager = std::make_shared<VeskModelManager>();
        manager->setDatabase(database);
        VeskModelManager::setSharedManager(manager);
        direct = database->newConnection();
        for (int i = 0; i < kClips; ++i) {
            auto clip = std::make_shared<TWClip>();
            clip->setKind(TWClipKindWeb);
            clip->setText(
                QStringLiteral("Some clipped text number %1, long enough to look like a clip.").arg(i));
            clip->setUrl(QStringLiteral("https://example.com/articles/%1/page.html").arg(i));
            clip->setDigest(QStringLiteral("%1").arg(i, 32, 10, QLatin1Char('0')));
            clip->setSessionId(QStringLiteral("session-%1").arg(i / 10));
            clip->setPosition(i % 10);
            clips.push_back(clip);
            keys << clip->key();
        }
        shuffled = keys;
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(42));
        saveThroughModel();
    }

    void saveThroughModel()
    {
        TWClip::transaction([&](VeskDatabaseReadWriteTransaction &) {
            for (const auto &clip : clips)
                clip->save();
        });
    }
    void saveThroughStore()
    {
        const QString collection = TWClip::staticCollectionName();
        direct->readWriteWithBlock([&](VeskDatabaseReadWriteTransaction &t) {
            for (const auto &clip : clips)
                t.setObject(clip, clip->key(), collection);
        });
    }
    // Both sides start their reads with empty caches: a save through the other connection would
    // otherwise have emptied one side's cache and filled the other's.
    void emptyCaches()
    {
        VeskModelManager::sharedManager()->connection()->flushMemoryWithFlags(1);
        direct->flushMemoryWithFlags(1);
    }
    size_t findThroughModel()
    {
        size_t found = 0;
        for (const QString &key : shuffled)
            found += TWClip::find(key) ? 1 : 0;
        return found;
    }
    size_t findThroughStore()
    {
        const QString collection = TWClip::staticCollectionName();
        size_t found = 0;
        for (const QString &key : shuffled)
            direct->readWithBlock(
                [&](VeskDatabaseReadTransaction &t) { found += t.objectForKey(key, collection) ? 1 : 0; });
        return found;
    }
};

Fixture &fixture()
{
    static Fixture *f = new Fixture;
    return *f;
}

void BM_SaveThroughModel(benchmark::State &state)
{
    for (auto _ : state)
        fixture().saveThroughModel();
    state.SetItemsProcessed(state.iterations() * kClips);
}
void BM_SaveThroughStore(benchmark::State &state)
{
    for (auto _ : state)
        fixture().saveThroughStore();
    state.SetItemsProcessed(state.iterations() * kClips);
}
void BM_FindThroughModel(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        fixture().emptyCaches();
        state.ResumeTiming();
        benchmark::DoNotOptimize(fixture().findThroughModel());
    }
    state.SetItemsProcessed(state.iterations() * kClips);
}
void BM_FindThroughStore(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        fixture().emptyCaches();
        state.ResumeTiming();
        benchmark::DoNotOptimize(fixture().findThroughStore());
    }
    state.SetItemsProcessed(state.iterations() * kClips);
}
BENCHMARK(BM_SaveThroughModel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SaveThroughStore)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindThroughModel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindThroughStore)->Unit(benchmark::kMillisecond);

double seconds(const std::function<void()> &work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void printSummary()
{
    Fixture &f = fixture();
    double model[2] = {1e9, 1e9};
    double store[2] = {1e9, 1e9};
    for (int round = 0; round < 5; ++round) {
        model[0] = std::min(model[0], seconds([&] { f.saveThroughModel(); }));
        store[0] = std::min(store[0], seconds([&] { f.saveThroughStore(); }));
        f.emptyCaches();
        model[1] = std::min(model[1], seconds([&] { benchmark::DoNotOptimize(f.findThroughModel()); }));
        f.emptyCaches();
        store[1] = std::min(store[1], seconds([&] { benchmark::DoNotOptimize(f.findThroughStore()); }));
    }
    std::printf("\n%d clips, best of 5 interleaved rounds (target: model/store <= 1.2)\n", kClips);
    const char *names[2] = {"save", "find"};
    for (int i = 0; i < 2; ++i)
        std::printf("  %s: model %.1f ms, store %.1f ms, ratio %.2f\n", names[i], model[i] * 1e3,
                    store[i] * 1e3, model[i] / store[i]);
}

// One side alone, `rounds` times; false for an unknown side.
bool runRounds(const QString &side, int rounds)
{
    Fixture &f = fixture();
    const std::function<void()> work =
        side == QLatin1String("model-save")   ? std::function<void()>([&] { f.saveThroughModel(); })
        : side == QLatin1String("store-save") ? std::function<void()>([&] { f.saveThroughStore(); })
        : side == QLatin1String("model-find")
            ? std::function<void()>([&] { benchmark::DoNotOptimize(f.findThroughModel()); })
        : side == QLatin1String("store-find")
            ? std::function<void()>([&] { benchmark::DoNotOptimize(f.findThroughStore()); })
            : std::function<void()>();
    if (!work)
        return false;
    for (int i = 0; i < rounds; ++i) {
        f.emptyCaches();
        work();
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg.startsWith(QLatin1String("--rounds="))) {
            const QStringList parts = arg.mid(9).split(QLatin1Char(':'));
            const int rounds = parts.value(1).toInt();
            if (parts.size() != 2 || rounds <= 0 || !runRounds(parts[0], rounds)) {
                std::fprintf(stderr, "usage: --rounds=model-save|store-save|model-find|store-find:N\n");
                return 2;
            }
            return 0;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    printSummary();
    benchmark::Shutdown();
    return 0;
}
