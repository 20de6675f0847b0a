/*
 * Checks TWSectionedListModel against an in-memory ListSource. Each test builds the model over one
 * list, replaces the source's list with the after state, then plays a batch, and checks the
 * signals, which SignalLog records as short text, and the contents read back through shown(). The
 * source must hold the after state before performBatchUpdates, since a batch whose result differs
 * from the source's counts is answered with a reset. QAbstractItemModelTester in fatal mode
 * watches every signal for model consistency.
 */
#include "Controllers/TWSectionedListModel.h"
#include "ListTestSupport.h"
#include "UiTestSupport.h"
#include "platform/CaptureSink.h"
#include "platform/Logging.h"

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>

using listtest::SectionedList;
using platform::IndexPath;

namespace {

// Section ids are 1000 plus the section's index, so they never collide with the small item ids.
SectionedList sections(std::vector<std::vector<int>> items)
{
    SectionedList list;
    for (size_t s = 0; s < items.size(); ++s)
        list.sectionIds.push_back(1000 + int(s));
    list.items = std::move(items);
    return list;
}

// The model's signals as text: "-s0:1-2" rows 1 to 2 of section 0 removed, "+S1-1" section 1
// inserted, "~s0:2-2" changed, "reset".
class SignalLog
{
public:
    explicit SignalLog(TWSectionedListModel &model)
    {
        // An invalid parent means section rows and is written "S". A valid one means item rows,
        // written "s" with the parent's row, so row 1 of section 0 reads "s0:1-1".
        auto where = [&model](const QModelIndex &parent, int first, int last) {
            return (parent.isValid() ? QStringLiteral("s%1:").arg(parent.row()) : QStringLiteral("S")) +
                   QStringLiteral("%1-%2").arg(first).arg(last);
        };
        QObject::connect(
            &model, &QAbstractItemModel::rowsRemoved, &model,
            [this, where](const QModelIndex &p, int f, int l) { entries << "-" + where(p, f, l); });
        QObject::connect(
            &model, &QAbstractItemModel::rowsInserted, &model,
            [this, where](const QModelIndex &p, int f, int l) { entries << "+" + where(p, f, l); });
        QObject::connect(&model, &QAbstractItemModel::dataChanged, &model,
                         [this, where](const QModelIndex &a, const QModelIndex &b) {
                             // Uses the first index's parent, so a change range is assumed to lie
                             // within one section.
                             entries << "~" + where(a.parent(), a.row(), b.row());
                         });
        QObject::connect(&model, &QAbstractItemModel::modelReset, &model, [this] { entries << "reset"; });
    }
    QStringList entries;
};

// What the model shows, as the list of ids it answers.
std::vector<std::vector<int>> shown(const TWSectionedListModel &model)
{
    std::vector<std::vector<int>> result;
    for (int s = 0; s < model.numberOfSections(); ++s) {
        result.emplace_back();
        for (int r = 0; r < model.numberOfItemsInSection(s); ++r)
            result.back().push_back(model.data(model.indexForItem({quint32(s), quint32(r)})).toInt());
    }
    return result;
}

struct BatchCase
{
    const char *name;
    std::vector<std::vector<int>> before;
    std::vector<std::vector<int>> after;
    TWListBatch batch;
    QStringList emitted;
};

// Each case lists the signals in their order. A consumer applying them one by one must find every
// row where the signal says, with no positions drifting between signals.
TEST(ListModelTest, PlaysABatchInAnOrderWhereEveryPositionHolds)
{
    using C = TWListRowChange;
    using S = TWListSectionChange;
    const BatchCase cases[] = {
        {"deletes run downwards, neighbours as one removal",
         {{1, 2, 3, 4, 5, 6}},
         {{1, 4, 6}},
         {{}, {C::deleteRow({0, 1}), C::deleteRow({0, 4}), C::deleteRow({0, 2})}},
         {"-s0:4-4", "-s0:1-2"}},
        {"inserts run upwards in positions after the batch",
         {{1, 2, 3}},
         {{1, 7, 2, 8, 3}},
         {{}, {C::insertRow({0, 3}), C::insertRow({0, 1})}},
         {"+s0:1-1", "+s0:3-3"}},
        {"a move is a delete before and an insert after",
         {{1, 2, 3, 4}},
         {{3, 1, 2, 4}},
         {{}, {C::moveRow({0, 2}, {0, 0})}},
         {"-s0:2-2", "+s0:0-0"}},
        {"the last row of a day goes with its section",
         {{1, 2}, {3}, {4}},
         {{1, 2}, {4}},
         {{S::deleteSection(1)}, {C::deleteRow({1, 0})}},
         {"-S1-1"}},
        {"a new day comes in with its rows",
         {{1}},
         {{5, 6}, {1}},
         {{S::insertSection(0)}, {C::insertRow({0, 1}), C::insertRow({0, 0})}},
         {"+S0-0", "+s0:0-1"}},
        {"a row moves into a new day out of one that goes",
         {{1}, {2, 3}},
         {{2}, {3}},
         {{S::deleteSection(0), S::insertSection(0)}, {C::moveRow({1, 0}, {0, 0}), C::deleteRow({0, 0})}},
         {"-s1:0-0", "-S0-0", "+S0-0", "+s0:0-0"}},
        {"an update is reported where the row stands after the batch",
         {{1, 2, 3}},
         {{0, 1, 2, 3}},
         {{}, {C::updateRow({0, 1}, {0, 2}), C::insertRow({0, 0})}},
         {"+s0:0-0", "~s0:2-2"}},
    };
    for (const BatchCase &c : cases) {
        SCOPED_TRACE(c.name);
        listtest::ListSource source;
        source.list = sections(c.before);
        TWSectionedListModel model(&source);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        SignalLog log(model);
        // The source must hold the after state before the batch is played.
        source.list = sections(c.after);
        EXPECT_TRUE(model.performBatchUpdates(c.batch));
        EXPECT_EQ(log.entries, c.emitted);
        EXPECT_EQ(shown(model), c.after);
    }
}

TEST(ListModelTest, AnEmptyBatchTouchesNothing)
{
    listtest::ListSource source;
    source.list = sections({{1, 2}});
    TWSectionedListModel model(&source);
    SignalLog log(model);
    // An empty batch succeeds and emits nothing.
    EXPECT_TRUE(model.performBatchUpdates({}));
    EXPECT_TRUE(log.entries.isEmpty());
}

TEST(ListModelTest, ABatchThatDoesNotFitOrLeavesOtherCountsResetsTheListWithAnError)
{
    using C = TWListRowChange;
    using S = TWListSectionChange;
    const struct
    {
        const char *name;
        TWListBatch batch;
    } cases[] = {
        {"a delete past the end", {{}, {C::deleteRow({0, 3})}}},
        {"a delete in a section that is not there", {{}, {C::deleteRow({2, 0})}}},
        {"the same row deleted twice", {{}, {C::deleteRow({0, 1}), C::deleteRow({0, 1})}}},
        {"an insert beyond the rows there will be", {{}, {C::insertRow({0, 5})}}},
        {"a section inserted past the end", {{S::insertSection(4)}, {}}},
        {"a section deleted twice", {{S::deleteSection(0), S::deleteSection(0)}, {}}},
        {"an update of a row that will not be there",
         {{}, {C::deleteRow({0, 2}), C::updateRow({0, 2}, {0, 2})}}},
        {"a valid batch that leaves other counts than the data source's", {{}, {C::deleteRow({0, 0})}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<platform::CaptureSink> capture = platform::Logging::setUpForTesting();
        listtest::ListSource source;
        source.list = sections({{1, 2, 3}, {4}});
        TWSectionedListModel model(&source);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        SignalLog log(model);
        // The data source has moved on: one row more in the second section.
        source.list = sections({{1, 2, 3}, {4, 5}});
        EXPECT_FALSE(model.performBatchUpdates(c.batch));
        // value() returns an empty string for an empty log, so no signals at all fails here
        // instead of reading out of range.
        EXPECT_EQ(log.entries.value(log.entries.size() - 1), QStringLiteral("reset"));
        EXPECT_EQ(shown(model), source.list.items);
        platform::Logging::flush();
        // Exactly one log line, at error level.
        ASSERT_EQ(capture->lines().size(), 1);
        EXPECT_TRUE(capture->lines().first().startsWith(QStringLiteral("ERROR\t")));
        EXPECT_TRUE(capture->contains(QStringLiteral("reloading the list")));
    }
}

// Random edits, several at a time as commits made while the screen was busy: after each batch the
// model shows exactly the data source's list, and every row that stayed put is still the same row
// for the views (its persistent index followed it); moved and deleted rows are gone for them.
TEST(ListModelTest, RandomBatchesKeepTheViewsInStepWithTheData)
{
    // A fixed seed makes the failing round reproducible.
    std::mt19937 random(2027);
    int nextId = 1000;
    int nextSectionId = 5000;
    listtest::ListSource source;
    source.list = listtest::makeList(12, 6);
    TWSectionedListModel model(&source);
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        // Persistent indexes are taken before the edit, keyed by item id, so they can be followed
        // through the batch.
        QHash<int, QPersistentModelIndex> persistent;
        for (quint32 s = 0; s < source.list.items.size(); ++s)
            for (quint32 r = 0; r < source.list.items[s].size(); ++r)
                persistent.insert(source.list.items[s][r], model.indexForItem({s, r}));

        const SectionedList before = source.list;
        const QSet<int> updated = listtest::mutate(
            source.list, random, std::uniform_int_distribution<int>(1, 12)(random), nextId, nextSectionId);
        // The diff supplies both the batch and the set of moved ids.
        const listtest::Diff diff = listtest::diff(before, source.list, updated);
        ASSERT_TRUE(model.performBatchUpdates(diff.batch));
        ASSERT_EQ(shown(model), source.list.items);

        QSet<int> present;
        for (quint32 s = 0; s < source.list.items.size(); ++s) {
            for (quint32 r = 0; r < source.list.items[s].size(); ++r) {
                const int id = source.list.items[s][r];
                present.insert(id);
                // New items have no persistent index, and moved ones are removed and inserted
                // again, so both are skipped.
                if (!persistent.contains(id) || diff.moved.contains(id))
                    continue;
                EXPECT_EQ(model.indexPathForIndex(persistent[id]), (IndexPath{s, r})) << "item " << id;
            }
        }
        for (auto it = persistent.cbegin(); it != persistent.cend(); ++it) {
            // Deleted and moved items must have lost their persistent index.
            if (!present.contains(it.key()) || diff.moved.contains(it.key())) {
                EXPECT_FALSE(it.value().isValid()) << "item " << it.key();
            }
        }
    }
}

} // namespace
