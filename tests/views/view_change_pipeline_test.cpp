// The change pipeline on hand-made change logs: rows that come and go within a batch, merged
// records, groups removed and made again, resets, dependencies, ranges, reversed groups and the
// consolidated group. Each batch is also applied to the list it started from.
#include "ListBatchSupport.h"

#include "VeskDatabase/Extensions/Views/VeskDatabaseViewChange.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <random>

using namespace viewtest;

namespace {

using RowChange = VeskDatabaseViewRowChange;
using Section = VeskDatabaseViewSectionChange;

// All keys share collection "c", so a logged record and the list row it stands for compare by name
// alone.
VeskCollectionKey key(const QString &name)
{
    return VeskCollectionKey(QStringLiteral("c"), name);
}

// Rows named by their group and position before the batch ("g3"), new rows by name.
QStringList rowsOf(const QString &group, int count)
{
    // E.g. rowsOf("g", 3) gives g0 g1 g2, the names the logs below use for rows present before the
    // batch.
    QStringList rows;
    for (int i = 0; i < count; ++i)
        rows << QStringLiteral("%1%2").arg(group).arg(i);
    return rows;
}

// The pipeline's result for one log: section changes and row changes kept apart, the form
// applyBatch takes them in.
struct Batch
{
    std::vector<Section> sections;
    std::vector<RowChange> rows;
};

Batch run(VeskDatabaseViewMappings &before, VeskDatabaseViewMappings &after,
          const VeskDatabaseViewChangeLog &log)
{
    Batch batch;
    // The mappings are passed by non-const reference; the range test reads the after mappings'
    // range options back once this returns.
    VeskDatabaseViewChange::getSectionChanges(&batch.sections, &batch.rows, before, after, log);
    return batch;
}

// Short form of a batch's row changes: "+s.r" insert, "-s.r" delete, "s.r>s.r" move, "=s.r" reload.
QStringList shortForm(const Batch &batch)
{
    QStringList out;
    // Sections print as +S or -S, their index and group, e.g. -S1 b; a section change of any type
    // but Insert prints with -.
    for (const Section &section : batch.sections)
        out << QStringLiteral("%1S%2 %3")
                   .arg(section.type() == ViewChangeType::Insert ? QLatin1Char('+') : QLatin1Char('-'))
                   .arg(section.index())
                   .arg(section.group());
    for (const RowChange &row : batch.rows) {
        const auto at = [](quint32 section, quint32 index) {
            return QStringLiteral("%1.%2").arg(section).arg(index);
        };
        // Deletes and reloads print at their before path, inserts at their after path and moves at
        // both.
        switch (row.type()) {
        case ViewChangeType::Insert:
            out << QLatin1Char('+') + at(row.finalSection(), row.finalIndex());
            break;
        case ViewChangeType::Delete:
            out << QLatin1Char('-') + at(row.originalSection(), row.originalIndex());
            break;
        case ViewChangeType::Move:
            out << at(row.originalSection(), row.originalIndex()) + QLatin1Char('>') +
                       at(row.finalSection(), row.finalIndex());
            break;
        case ViewChangeType::Update:
            out << QLatin1Char('=') + at(row.originalSection(), row.originalIndex());
            break;
        }
    }
    return out;
}

TEST(ViewChangePipeline, RowsThatComeAndGoWithinABatch)
{
    // One group g with three rows before and after, so every log here must net out to no change in
    // count.
    VeskDatabaseViewMappings before(QStringList{QStringLiteral("g")}, QStringLiteral("v"));
    before.updateWithCounts({{QStringLiteral("g"), 3}});
    VeskDatabaseViewMappings after = before;
    after.updateWithCounts({{QStringLiteral("g"), 3}});
    const QString g = QStringLiteral("g");

    // Inserted, then deleted again: nothing.
    EXPECT_TRUE(shortForm(run(before, after,
                              {RowChange::insertKey(key(QStringLiteral("n")), g, 1),
                               RowChange::deleteKey(key(QStringLiteral("n")), g, 1)}))
                    .isEmpty());

    // Updated, moved by a re-sort (a delete and an insert), updated again: one move with every part.
    const Batch batch =
        run(before, after,
            {RowChange::updateKey(key(QStringLiteral("g0")), ViewChangedParts::Object, g, 0),
             RowChange::deleteKey(key(QStringLiteral("g0")), g, 0),
             RowChange::insertKey(key(QStringLiteral("g0")), g, 2),
             RowChange::updateKey(key(QStringLiteral("g0")), ViewChangedParts::Metadata, g, 2)});
    // Four records on g0 must collapse into a single change; ASSERT stops the test before rows[0]
    // is read if they don't.
    ASSERT_EQ(batch.rows.size(), 1u);
    EXPECT_EQ(batch.rows[0].type(), ViewChangeType::Move);
    // The changed parts of both updates are merged into the one move.
    EXPECT_EQ(batch.rows[0].changes(), ViewChangedParts::Object | ViewChangedParts::Metadata);
    EXPECT_EQ(shortForm(batch), QStringList{QStringLiteral("0.0>0.2")});
    // The move keeps the index g0 had before the whole batch, 0.
    EXPECT_EQ(batch.rows[0].opOriginalIndex(), 0u);
    // Removing 0.0 from g0 g1 g2 leaves g1 g2, and placing g0 at 0.2 gives g1 g2 g0, the list
    // expected.
    EXPECT_EQ(
        applyBatch({{g}, {rowsOf(g, 3)}}, batch.sections, batch.rows,
                   {{g}, {QStringList{QStringLiteral("g1"), QStringLiteral("g2"), QStringLiteral("g0")}}}),
        QString());
}

// With dynamic sections, a group that loses its section and gets it back within one batch must
// give row changes only.
TEST(ViewChangePipeline, AGroupRemovedAndMadeAgainKeepsItsSection)
{
    const QString g = QStringLiteral("g");
    const QString h = QStringLiteral("h");
    // The filter accepts every group and the sort returns -1 whenever a < b, so g takes section 0
    // and h section 1.
    VeskDatabaseViewMappings before(
        [](const QString &, VeskDatabaseReadTransaction &) { return true; },
        [](const QString &a, const QString &b, VeskDatabaseReadTransaction &) { return a < b ? -1 : 1; },
        QStringLiteral("v"));
    before.setIsDynamicSectionForAllGroups(true);
    before.updateWithCounts({{g, 1}, {h, 1}});
    VeskDatabaseViewMappings after = before;
    after.updateWithCounts({{g, 1}, {h, 1}});
    // g loses g0 and its group, then gets the group back with n, all in one log: a row delete and
    // insert at 0.0, no -S or +S entry.
    const Batch batch = run(before, after,
                            {RowChange::deleteKey(key(QStringLiteral("g0")), g, 0), Section::deleteGroup(g),
                             Section::insertGroup(g), RowChange::insertKey(key(QStringLiteral("n")), g, 0)});
    EXPECT_EQ(shortForm(batch), (QStringList{QStringLiteral("-0.0"), QStringLiteral("+0.0")}));

    // Emptied at once and filled again within the batch: no section change either.
    const Batch reset = run(before, after,
                            {Section::resetGroup(g), Section::insertGroup(g),
                             RowChange::insertKey(key(QStringLiteral("n")), g, 0)});
    // A reset followed by the group's insert gives the same: the reset's delete of g0 and the
    // insert of n.
    EXPECT_EQ(shortForm(reset), (QStringList{QStringLiteral("-0.0"), QStringLiteral("+0.0")}));
}

// A reset deletes the rows shown, not every row in the group: a fixed range of 10 over 30 rows
// shows 10.
TEST(ViewChangePipeline, AResetDeletesTheRowsShown)
{
    const QString g = QStringLiteral("g");
    VeskDatabaseViewMappings before(QStringList{g}, QStringLiteral("v"));
    before.setRangeOptions(VeskDatabaseViewRangeOptions::fixedRange(10, 0, ViewRangePin::Beginning), g);
    before.updateWithCounts({{g, 30}});
    VeskDatabaseViewMappings after = before;
    // After holds an empty group, so the delete and update logged before the reset must be dropped
    // rather than added to the reset's deletes.
    after.updateWithCounts({{g, 0}});
    const Batch batch = run(before, after,
                            {RowChange::deleteKey(key(QStringLiteral("g3")), g, 3),
                             RowChange::updateKey(key(QStringLiteral("g4")), ViewChangedParts::Object, g, 3),
                             Section::resetGroup(g)});
    // Ten deletes, one per shown row, with no reload left for g4.
    ASSERT_EQ(batch.rows.size(), 10u);
    for (const RowChange &row : batch.rows) {
        EXPECT_EQ(row.type(), ViewChangeType::Delete);
        // Reset deletes carry no collection key, so applyBatch skips its identity check and
        // matches them by position.
        EXPECT_FALSE(row.collectionKey());
    }
    EXPECT_EQ(after.numberOfItemsInSection(0), 0u);
    // g0 to g9 stand for the range shown before; afterwards the section is empty.
    EXPECT_EQ(applyBatch({{g}, {rowsOf(g, 10)}}, batch.sections, batch.rows, {{g}, {QStringList()}}),
              QString());
}

// Each reset of a group replaces all the log held for it so far, the deletes of an earlier reset
// included; the other group's records between them stay.
TEST(ViewChangePipeline, TheLastResetOfAGroupCounts)
{
    const QString g = QStringLiteral("g");
    const QString h = QStringLiteral("h");
    VeskDatabaseViewMappings before(QStringList{g, h}, QStringLiteral("v"));
    before.updateWithCounts({{g, 3}, {h, 2}});
    VeskDatabaseViewMappings after = before;
    after.updateWithCounts({{g, 1}, {h, 1}});
    // Three resets of g with inserts n1, n2, n3 between them: only n3, logged after the last
    // reset, survives, while h's update and delete stay.
    const Batch batch = run(before, after,
                            {RowChange::insertKey(key(QStringLiteral("n1")), g, 0), Section::resetGroup(g),
                             RowChange::updateKey(key(QStringLiteral("h0")), ViewChangedParts::Object, h, 0),
                             RowChange::insertKey(key(QStringLiteral("n2")), g, 0), Section::resetGroup(g),
                             RowChange::deleteKey(key(QStringLiteral("h1")), h, 1), Section::resetGroup(g),
                             RowChange::insertKey(key(QStringLiteral("n3")), g, 0)});
    // =1.0 and -1.1 are h's records, the last reset gives deletes of g's three rows from 0.2 down
    // to 0.0, and +0.0 is n3.
    EXPECT_EQ(shortForm(batch), (QStringList{"=1.0", "-1.1", "-0.2", "-0.1", "-0.0", "+0.0"}));
    // g[g0 g1 g2] h[h0 h1] must become g[n3] h[h0]: h0 stays as a reload, h1 is removed.
    EXPECT_EQ(applyBatch({{g, h}, {rowsOf(g, 3), rowsOf(h, 2)}}, batch.sections, batch.rows,
                         {{g, h}, {QStringList{QStringLiteral("n3")}, QStringList{QStringLiteral("h0")}}}),
              QString());
}

// The first step, written the plain way: each reset drops what the log held for its group so far
// and adds the group's deletes. Random logs give the same records, in the same order.
TEST(ViewChangePipeline, TheFirstStepMatchesDroppingAtEachReset)
{
    // x is in neither mappings, so all its records are dropped; n exists only after, which still
    // makes it known.
    const QStringList groups{QStringLiteral("g"), QStringLiteral("h"), QStringLiteral("n"),
                             QStringLiteral("x")};
    VeskDatabaseViewMappings before(QStringList{groups[0], groups[1]}, QStringLiteral("v"));
    before.updateWithCounts({{groups[0], 3}, {groups[1], 2}});
    VeskDatabaseViewMappings after(QStringList{groups[0], groups[1], groups[2]}, QStringLiteral("v"));
    after.updateWithCounts({{groups[0], 2}, {groups[1], 4}, {groups[2], 1}});
    const auto known = [&](const QString &group) {
        return before.containsGroup(group) || after.containsGroup(group);
    };
    // preProcessChanges returns row changes, so section records other than resets never appear in
    // either list.
    const auto described = [](const VeskDatabaseViewChange::RowChanges &rows) {
        QStringList out;
        // Without the key's address: the records are copies.
        static const QRegularExpression address(QStringLiteral("\\[0x[0-9a-f]+\\]"));
        for (const RowChange &row : rows)
            out << row.description().remove(address);
        return out;
    };

    // The fixed seed makes every run produce the same 400 logs, so a round number printed on
    // failure can be replayed.
    std::mt19937 random(53);
    for (int round = 0; round < 400; ++round) {
        VeskDatabaseViewChangeLog log;
        // Lengths 0 to 23; each record's key r<i> is unique within its log.
        const int length = int(random() % 24);
        for (int i = 0; i < length; ++i) {
            const QString &group = groups[qsizetype(random() % groups.size())];
            const VeskCollectionKey row = key(QStringLiteral("r%1").arg(i));
            // Cases 0 and 1 both reset, so about one record in three is a reset; insert, delete
            // and update take one case each and the last picks a group insert or delete at random.
            switch (random() % 6) {
            case 0:
            case 1:
                log.push_back(Section::resetGroup(group));
                break;
            case 2:
                log.push_back(RowChange::insertKey(row, group, quint32(random() % 3)));
                break;
            case 3:
                log.push_back(RowChange::deleteKey(row, group, quint32(random() % 3)));
                break;
            case 4:
                log.push_back(
                    RowChange::updateKey(row, ViewChangedParts::Object, group, quint32(random() % 3)));
                break;
            default:
                log.push_back(random() % 2 ? Section::insertGroup(group) : Section::deleteGroup(group));
                break;
            }
        }

        // Each record kept so far with the group a reset of which drops it.
        std::vector<std::pair<QString, QString>> kept;
        // Groups whose reset the model saw, compared at the end with the set preProcessChanges
        // fills.
        QSet<QString> expectedResets;
        for (const VeskDatabaseViewChangeRecord &record : log) {
            if (const auto *section = std::get_if<Section>(&record)) {
                const QString &group = section->group();
                // Section records other than resets add nothing, and a reset of an unknown group
                // is ignored entirely.
                if (!section->isReset() || !known(group))
                    continue;
                // Drops every earlier record filed under this group, deletes added by an earlier
                // reset included.
                std::erase_if(kept, [&](const auto &entry) { return entry.first == group; });
                // The group's deletes come from preProcessChanges on a lone reset, with nullptr
                // for the reset set, so the model only varies how records combine around it.
                for (const QString &deleted : described(VeskDatabaseViewChange::preProcessChanges(
                         {Section::resetGroup(group)}, before, after, nullptr)))
                    kept.emplace_back(group, deleted);
                expectedResets.insert(group);
                continue;
            }
            const RowChange &row = std::get<RowChange>(record);
            // A row is skipped when the group it acts in is unknown: the final group for an
            // insert, the original group otherwise.
            const QString &group =
                row.type() == ViewChangeType::Insert ? row.finalGroup() : row.originalGroup();
            // Filed under the group whose later reset would drop it: the original group for a
            // delete, the final group for inserts and updates.
            if (known(group))
                kept.emplace_back(row.type() == ViewChangeType::Delete ? row.originalGroup()
                                                                       : row.finalGroup(),
                                  described({row}).front());
        }
        QStringList expected;
        for (const auto &entry : kept)
            expected << entry.second;

        QSet<QString> resets;
        const QStringList found =
            described(VeskDatabaseViewChange::preProcessChanges(log, before, after, &resets));
        // Comparing joined strings shows both full record lists on failure.
        EXPECT_EQ(found.join(QLatin1Char('\n')).toStdString(), expected.join(QLatin1Char('\n')).toStdString())
            << "round " << round;
        EXPECT_EQ(resets, expectedResets) << "round " << round;
    }
}

// With a drawing dependency at offset -1 a row depends on the one before it, so a row gaining a
// new neighbour before it must be redrawn.
TEST(ViewChangePipeline, DependentNeighboursAreRedrawn)
{
    const QString g = QStringLiteral("g");
    VeskDatabaseViewMappings before(QStringList{g}, QStringLiteral("v"));
    before.setCellDrawingDependencyForNeighboringCellWithOffset(-1, g);
    before.updateWithCounts({{g, 10}});
    VeskDatabaseViewMappings after = before;
    after.updateWithCounts({{g, 11}});
    // The row after the new one (at 4 after, 3 before) is redrawn.
    const Batch insert = run(before, after, {RowChange::insertKey(key(QStringLiteral("n")), g, 3)});
    // The reload is given at 0.3 in before coordinates, the old row 3, which sits at 4 after the
    // insert.
    EXPECT_EQ(shortForm(insert), (QStringList{QStringLiteral("+0.3"), QStringLiteral("=0.3")}));
    // Only the dependency part is marked, as the log holds no update for that row.
    EXPECT_EQ(insert.rows[1].changes(), ViewChangedParts::Dependency);

    // Deleting the last row redraws nothing after it.
    VeskDatabaseViewMappings shorter = before;
    shorter.updateWithCounts({{g, 9}});
    // g9 was the last of ten rows, so no following row needs a redraw and the batch is the single
    // delete.
    EXPECT_EQ(shortForm(run(before, shorter, {RowChange::deleteKey(key(QStringLiteral("g9")), g, 9)})),
              QStringList{QStringLiteral("-0.9")});
}

TEST(ViewChangePipeline, RowsSlideThroughRanges)
{
    const QString g = QStringLiteral("g");
    // Fixed, 5 at the beginning over 5 rows: a row inserted at 0 pushes row 4 out.
    VeskDatabaseViewMappings before(QStringList{g}, QStringLiteral("v"));
    before.setRangeOptions(VeskDatabaseViewRangeOptions::fixedRange(5, 0, ViewRangePin::Beginning), g);
    before.updateWithCounts({{g, 5}});
    VeskDatabaseViewMappings after = before;
    after.updateWithCounts({{g, 6}});
    Batch batch = run(before, after, {RowChange::insertKey(key(QStringLiteral("n")), g, 0)});
    // After the insert the first five of six rows are shown, n and old rows 0 to 3, so old row 4
    // leaves the view as a delete at 0.4.
    EXPECT_EQ(shortForm(batch), (QStringList{QStringLiteral("+0.0"), QStringLiteral("-0.4")}));

    // Flexible, pinned to the end, growing at the pin: a row appended at the end joins the range.
    VeskDatabaseViewMappings flexibleBefore(QStringList{g}, QStringLiteral("v"));
    // Three rows at offset 0 from the pinned end, over ten rows: the last three are shown.
    auto range = VeskDatabaseViewRangeOptions::flexibleRange(3, 0, ViewRangePin::End);
    range->setGrowOptions(ViewRangeGrowth::GrowAtPin);
    flexibleBefore.setRangeOptions(range, g);
    flexibleBefore.updateWithCounts({{g, 10}});
    VeskDatabaseViewMappings flexibleAfter = flexibleBefore;
    flexibleAfter.updateWithCounts({{g, 11}});
    batch = run(flexibleBefore, flexibleAfter, {RowChange::insertKey(key(QStringLiteral("n")), g, 10)});
    // The appended row lands at 0.3 in the section because the range grows from 3 to 4 rows.
    EXPECT_EQ(shortForm(batch), QStringList{QStringLiteral("+0.3")});
    EXPECT_EQ(flexibleAfter.rangeOptionsForGroup(g)->length(), 4u);
    // Offset 0: the range stays at the end.
    EXPECT_EQ(flexibleAfter.rangeOptionsForGroup(g)->offset(), 0u);

    // Without growth at the pin the range keeps its rows and moves away from the end.
    auto still = *range;
    // A copy of the range options with growth turned off; range itself keeps GrowAtPin.
    still.setGrowOptions(ViewRangeGrowth::GrowNone);
    flexibleBefore.setRangeOptions(still, g);
    // After is copied again from the new before so both carry the non-growing range.
    flexibleAfter = flexibleBefore;
    flexibleAfter.updateWithCounts({{g, 11}});
    batch = run(flexibleBefore, flexibleAfter, {RowChange::insertKey(key(QStringLiteral("n")), g, 10)});
    // The range still holds the same three rows, so nothing shown changes and the batch is empty.
    EXPECT_TRUE(shortForm(batch).isEmpty());
    // The offset counts the one row appended between the range and the end.
    EXPECT_EQ(flexibleAfter.rangeOptionsForGroup(g)->offset(), 1u);
}

// In a reversed group, group index i shows at section row count - 1 - i: with 8 rows, index 0 is
// row 7.
TEST(ViewChangePipeline, ReversedGroupsCountFromTheirEnd)
{
    const QString g = QStringLiteral("g");
    VeskDatabaseViewMappings before(QStringList{g}, QStringLiteral("v"));
    before.setIsReversed(true, g);
    before.updateWithCounts({{g, 8}});
    VeskDatabaseViewMappings after = before;
    after.updateWithCounts({{g, 8}});
    EXPECT_EQ(
        shortForm(run(before, after,
                      {RowChange::updateKey(key(QStringLiteral("g0")), ViewChangedParts::Object, g, 0)})),
        QStringList{QStringLiteral("=0.7")});
}

// With threshold 4, two groups of 2 rows show as two sections; deleting b0 leaves 3 rows and the
// view switches to the single section all.
TEST(ViewChangePipeline, ConsolidationBeginsAndEnds)
{
    const QString a = QStringLiteral("a");
    const QString b = QStringLiteral("b");
    VeskDatabaseViewMappings before(QStringList{a, b}, QStringLiteral("v"));
    before.setAutoConsolidateGroupsThreshold(4, QStringLiteral("all"));
    before.updateWithCounts({{a, 2}, {b, 2}});
    VeskDatabaseViewMappings after = before;
    after.updateWithCounts({{a, 2}, {b, 1}});
    const Batch begins = run(before, after, {RowChange::deleteKey(key(QStringLiteral("b0")), b, 0)});
    // Both group sections are deleted and all inserted at 0; b0's delete uses its before path 1.0
    // and the other rows move into all, b1 from 1.1 to 0.2.
    EXPECT_EQ(shortForm(begins),
              (QStringList{QStringLiteral("-S0 a"), QStringLiteral("-S1 b"), QStringLiteral("+S0 all"),
                           QStringLiteral("-1.0"), QStringLiteral("0.0>0.0"), QStringLiteral("0.1>0.1"),
                           QStringLiteral("1.1>0.2")}));
    const ListState shownBefore{{a, b}, {rowsOf(a, 2), rowsOf(b, 2)}};
    const ListState shownAfter{
        {QStringLiteral("all")},
        {QStringList{QStringLiteral("a0"), QStringLiteral("a1"), QStringLiteral("b1")}}};
    // applyBatch: sections 0 and 1 deleted and 0 inserted leave one after section with no source,
    // filled only by the move targets a0 a1 b1; the delete inside deleted section 1 is accepted.
    EXPECT_EQ(applyBatch(shownBefore, begins.sections, begins.rows, shownAfter), QString());

    VeskDatabaseViewMappings again = after;
    again.updateWithCounts({{a, 2}, {b, 2}});
    // Inserting b0 again brings the count back to 4, which ends the consolidation.
    const Batch ends = run(after, again, {RowChange::insertKey(key(QStringLiteral("b0")), b, 0)});
    EXPECT_EQ(applyBatch(shownAfter, ends.sections, ends.rows, shownBefore), QString());
    // Since applyBatch accepts this and the count goes from 1 to 2, the three changes are one
    // delete and two inserts: all goes, a and b return.
    EXPECT_EQ(ends.sections.size(), 3u);
}

} // namespace
