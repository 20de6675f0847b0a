// The list screens' main-thread work: playing one batch of changes into a long list, and scrolling
// through it.
//
// Batch: 100 random edits (inserts, deletes, moves, updates, now and then a whole day) on 10,000
// sessions in 300 days, played into the list model with a phone-sized collection view attached and
// laid out once, as a commit reaches the collection screen. Baseline: resetting the same model and
// laying the view out again, which is what a list without change records would do.
//
// Scrolling: the collection view through the 10,000 sessions in 37-point steps, each step painted;
// baseline: QListView over the same number of rows of the same size, scrolled and painted the same
// way. The cell widgets the collection view made are counted against what fits on the screen plus
// one row.
#include "../common/BenchSupport.h"
#include "Controllers/TWSectionedListModel.h"
#include "ListTestSupport.h"
#include "UiBenchSupport.h"
#include "Views/ClipCollectionViewLayoutDelegate.h"
#include "Views/TWCollectionView.h"
#include "Views/TWCollectionViewCell.h"
#include "Views/TWCollectionViewDelegate.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QScrollBar>
#include <QStringListModel>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>

namespace {

constexpr QSize kPhoneList(320, 524);
constexpr int kScrollStep = 37;

// 10,000 sessions over 300 days: 100 days of 34 and 200 of 33.
listtest::SectionedList tenThousandSessions()
{
    listtest::SectionedList list;
    int id = 1;
    for (int s = 0; s < 300; ++s) {
        list.sectionIds.push_back(1000000 + s);
        list.items.emplace_back();
        for (int r = 0; r < (s < 100 ? 34 : 33); ++r)
            list.items.back().push_back(id++);
    }
    return list;
}

using uibench::Cell;
using uibench::median;
using uibench::millisecondsOf;

// The collection screen's part in a batch and in scrolling: cells filled from the model.
class Screen : public TWCollectionViewDataSource, public ClipCollectionViewLayoutDelegate
{
public:
    explicit Screen(const listtest::SectionedList &list) : ClipCollectionViewLayoutDelegate(false)
    {
        source.list = list;
        model = std::make_unique<TWSectionedListModel>(&source);
        view.registerCellClass<Cell>(QStringLiteral("Cell"));
        view.setDataSource(this);
        view.setDelegate(this);
        view.setModel(model.get());
        view.resize(kPhoneList);
        view.show();
        // Exposed, so that a repaint paints.
        QApplication::processEvents();
        view.layoutIfNeeded();
    }

    TWCollectionViewCell *cellForItemAtIndexPath(TWCollectionView &collectionView,
                                                 const platform::IndexPath &indexPath) override
    {
        auto *cell =
            static_cast<Cell *>(collectionView.dequeueReusableCell(QStringLiteral("Cell"), indexPath));
        cell->title->setText(model->data(model->indexForItem(indexPath)).toString());
        return cell;
    }

    listtest::ListSource source;
    std::unique_ptr<TWSectionedListModel> model;
    TWCollectionView view;
};

// Two lists 100 edits apart and the batches between them, both ways, so a benchmark can go back and
// forth without rebuilding anything.
struct BatchPair
{
    listtest::SectionedList a;
    listtest::SectionedList b;
    TWListBatch forward;
    TWListBatch backward;
};

const BatchPair &batchPair()
{
    static const BatchPair pair = [] {
        BatchPair p;
        p.a = tenThousandSessions();
        p.b = p.a;
        std::mt19937 random(28);
        int nextId = 100000;
        int nextSectionId = 2000000;
        // Edits one at a time until the batch holds 100 changes (a day that goes or comes counts
        // with each of its rows).
        QSet<int> updated;
        for (;;) {
            listtest::SectionedList next = p.b;
            QSet<int> nextUpdated = updated;
            nextUpdated.unite(listtest::mutate(next, random, 1, nextId, nextSectionId));
            const TWListBatch batch = listtest::diff(p.a, next, nextUpdated).batch;
            if (batch.sectionChanges.size() + batch.rowChanges.size() > 100)
                continue;
            p.b = std::move(next);
            updated = std::move(nextUpdated);
            if (batch.sectionChanges.size() + batch.rowChanges.size() == 100)
                break;
        }
        p.forward = listtest::diff(p.a, p.b, updated).batch;
        p.backward = listtest::diff(p.b, p.a, updated).batch;
        return p;
    }();
    return pair;
}

// Moves the data source to the other list of the pair and answers the batch that leads there.
const TWListBatch &switchLists(Screen &screen, bool &atA)
{
    const BatchPair &pair = batchPair();
    screen.source.list = atA ? pair.b : pair.a;
    const TWListBatch &batch = atA ? pair.forward : pair.backward;
    atA = !atA;
    return batch;
}

// The two ways a list can follow its data, each with the view laid out after it: playing the batch,
// or resetting the model (the baseline). Answers false when the batch did not fit (it never should).
bool playBatch(Screen &screen, const TWListBatch &batch)
{
    const bool played = screen.model->performBatchUpdates(batch);
    screen.view.layoutIfNeeded();
    return played;
}

bool resetInstead(Screen &screen, const TWListBatch &)
{
    screen.model->reloadData();
    screen.view.layoutIfNeeded();
    return true;
}

void follow(benchmark::State &state, bool (*how)(Screen &, const TWListBatch &))
{
    Screen screen(batchPair().a);
    bool atA = true;
    for (auto _ : state) {
        // Switching the source's list is part of neither side's cost.
        state.PauseTiming();
        const TWListBatch &batch = switchLists(screen, atA);
        state.ResumeTiming();
        if (!how(screen, batch))
            state.SkipWithError("the batch did not fit");
    }
}

void BM_PlayBatchOf100Changes(benchmark::State &state)
{
    follow(state, playBatch);
}
BENCHMARK(BM_PlayBatchOf100Changes)->Unit(benchmark::kMicrosecond);

void BM_ResetInstead(benchmark::State &state)
{
    follow(state, resetInstead);
}
BENCHMARK(BM_ResetInstead)->Unit(benchmark::kMicrosecond);

// One scroll step and its paint.
template <class View> void step(View &view, int &y)
{
    QScrollBar *bar = view.verticalScrollBar();
    y = y + kScrollStep > bar->maximum() ? 0 : y + kScrollStep;
    bar->setValue(y);
    view.viewport()->repaint();
}

struct ListViewBaseline
{
    ListViewBaseline()
    {
        QStringList rows;
        for (int i = 0; i < 10000; ++i)
            rows << QString::number(i + 1);
        model.setStringList(rows);
        view.setModel(&model);
        view.setUniformItemSizes(true);
        view.setSpacing(5); // 10 points between rows, as the collection's line spacing
        view.setGridSize(QSize(304, 110));
        view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        view.resize(kPhoneList);
        view.show();
        QApplication::processEvents();
    }
    QStringListModel model;
    QListView view;
};

void BM_ScrollStepCollectionView(benchmark::State &state)
{
    Screen screen(tenThousandSessions());
    int y = 0;
    for (auto _ : state)
        step(screen.view, y);
    state.counters["cells"] = screen.view.numberOfCellsCreated();
}
BENCHMARK(BM_ScrollStepCollectionView)->Unit(benchmark::kMicrosecond);

void BM_ScrollStepQListView(benchmark::State &state)
{
    ListViewBaseline baseline;
    int y = 0;
    for (auto _ : state)
        step(baseline.view, y);
}
BENCHMARK(BM_ScrollStepQListView)->Unit(benchmark::kMicrosecond);

void printSummary()
{
    const BatchPair &pair = batchPair();
    std::printf("\nbatch: %zu section and %zu row changes (and back), 10,000 sessions in 300 days\n",
                pair.forward.sectionChanges.size(), pair.forward.rowChanges.size());
    {
        Screen screen(pair.a);
        bool atA = true;
        std::vector<double> play, reset;
        bool allPlayed = true;
        for (int round = 0; round < 200; ++round) {
            play.push_back(millisecondsOf(
                [&] { allPlayed = playBatch(screen, switchLists(screen, atA)) && allPlayed; }));
            reset.push_back(millisecondsOf([&] { resetInstead(screen, switchLists(screen, atA)); }));
        }
        // Each timing above includes switching the source's list (a copy of 10,000 ids), which a
        // store-backed source does not do; it is taken off both.
        std::vector<double> copy;
        for (int round = 0; round < 200; ++round)
            copy.push_back(millisecondsOf([&] { screen.source.list = round % 2 ? pair.a : pair.b; }));
        const double copyMs = median(copy);
        const double playMs = median(play) - copyMs;
        const double resetMs = median(reset) - copyMs;
        std::printf("play a batch, with the view laid out: %.3f ms median (target <= 4 ms)%s\n", playMs,
                    allPlayed ? "" : "  ** A BATCH DID NOT FIT **");
        std::printf("reset the model instead:              %.3f ms median, ratio play/reset %.2f\n", resetMs,
                    playMs / resetMs);
    }
    {
        Screen screen(tenThousandSessions());
        ListViewBaseline baseline;
        const int end = screen.view.verticalScrollBar()->maximum();
        const int steps = end / kScrollStep;
        int y = 0;
        int baselineY = 0;
        std::vector<double> ours, theirs;
        for (int round = 0; round < 3; ++round) {
            ours.push_back(millisecondsOf([&] {
                for (int i = 0; i < steps; ++i)
                    step(screen.view, y);
            }));
            theirs.push_back(millisecondsOf([&] {
                for (int i = 0; i < steps; ++i)
                    step(baseline.view, baselineY);
            }));
        }
        const double oursUs = median(ours) * 1000 / steps;
        const double theirsUs = median(theirs) * 1000 / steps;
        // 524 points hold 5 rows of 110 (the last one partly); one more row may be entering.
        const int budget = 5 + 1;
        std::printf("scroll through 10,000 sessions (%d steps of %d points, painted): %.1f us a step, "
                    "QListView %.1f us, ratio %.2f\n",
                    steps, kScrollStep, oursUs, theirsUs, oursUs / theirsUs);
        std::printf("cell widgets made: %d (on screen plus one row: %d)%s\n",
                    screen.view.numberOfCellsCreated(), budget,
                    screen.view.numberOfCellsCreated() <= budget ? "" : "  ** TOO MANY **");
    }
}

} // namespace

int main(int argc, char **argv)
{
    uibench::BenchApplication application(argc, argv);
    return benchsupport::runBenchmarks(argc, argv, printSummary);
}
