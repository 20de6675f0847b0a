// Mappings: the arithmetic between a group's view indexes and a section's rows (ranges, pins,
// reversed groups), range positions, which groups are sections, consolidation, configuration that
// names unknown groups, and the update inside a long-lived read.
#include "ViewTestSupport.h"

#include "VeskDatabase/Extensions/Views/VeskDatabaseViewMappings.h"

using namespace viewtest;

namespace {

// Builds mappings for the single group kG and updates them with `count` items. Because the range
// is set before the group is reversed, the pin is kept as given; the third test shows a range set
// after reversal having its pin flipped.
VeskDatabaseViewMappings oneGroup(std::optional<VeskDatabaseViewRangeOptions> range, bool reversed,
                                  quint32 count)
{
    VeskDatabaseViewMappings mappings(QStringList{kG}, kView);
    // Set before the group is reversed: the range is meant in the view's order here.
    mappings.setRangeOptions(range, kG);
    mappings.setIsReversed(reversed, kG);
    mappings.updateWithCounts({{kG, count}});
    return mappings;
}

TEST(ViewMappings, IndexAndRowTable)
{
    // One row of the table below: the range and reversal fed to oneGroup over 10 items, and what
    // the mappings must answer.
    struct Case
    {
        const char *name;
        std::optional<VeskDatabaseViewRangeOptions> range;
        bool reversed;
        std::vector<quint32> indexOfRow; // view index shown at rows 0, 1, ...
        // Expected range position. In every case its three numbers are the items before the range,
        // the items after it, and its length. For "beginning" that is 2 before, 10 - 2 - 3 = 5
        // after, and 3 long.
        VeskDatabaseViewRangePosition position;
    };
    // Length 3 at offset 2. Pinned to the beginning this covers indexes 2..4. Pinned to the end it
    // covers 10 - 2 - 3 = 5 up to 7.
    const auto begin = VeskDatabaseViewRangeOptions::fixedRange(3, 2, ViewRangePin::Beginning);
    const auto end = VeskDatabaseViewRangeOptions::fixedRange(3, 2, ViewRangePin::End);
    // Reversing only flips the order in which the same indexes are shown. The range picks the same
    // indexes, and the two position offsets swap.
    const std::vector<Case> cases{
        {"none", std::nullopt, false, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {0, 0, 10}},
        {"none, reversed", std::nullopt, true, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, {0, 0, 10}},
        {"beginning", begin, false, {2, 3, 4}, {2, 5, 3}},
        {"beginning, reversed", begin, true, {4, 3, 2}, {5, 2, 3}},
        {"end", end, false, {5, 6, 7}, {5, 2, 3}},
        {"end, reversed", end, true, {7, 6, 5}, {2, 5, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const VeskDatabaseViewMappings mappings = oneGroup(c.range, c.reversed, 10);
        // ASSERT rather than EXPECT, so the row loop does not run against a section of the wrong
        // size.
        ASSERT_EQ(mappings.numberOfItemsInSection(0), quint32(c.indexOfRow.size()));
        // Each shown row must round-trip: row to index, index back to row, getGroup on section 0,
        // and indexPathForIndex.
        for (quint32 row = 0; row < c.indexOfRow.size(); ++row) {
            EXPECT_EQ(mappings.indexForRow(row, kG), c.indexOfRow[row]);
            EXPECT_EQ(mappings.rowForIndex(c.indexOfRow[row], kG), row);
            QString group;
            quint32 index = 0;
            EXPECT_TRUE(mappings.getGroup(&group, &index, row, 0));
            EXPECT_EQ(index, c.indexOfRow[row]);
            EXPECT_EQ(mappings.indexPathForIndex(c.indexOfRow[row], kG), platform::IndexPath::forRow(row, 0));
        }
        // One row past the end of the section has no index.
        EXPECT_EQ(mappings.indexForRow(quint32(c.indexOfRow.size()), kG), ViewNotFound);
        // Indexes 10 and 11 lie past the group's 10 items. Every index not shown, inside the group
        // or not, must map to no row.
        for (quint32 index = 0; index < 12; ++index) {
            if (std::find(c.indexOfRow.begin(), c.indexOfRow.end(), index) == c.indexOfRow.end()) {
                EXPECT_EQ(mappings.rowForIndex(index, kG), ViewNotFound) << index;
            }
        }
        // Index 8 is outside both ranges (2..4 and 5..7), so any case with a range must give no
        // path for it. Without a range the check holds trivially.
        EXPECT_FALSE(mappings.indexPathForIndex(8, kG) && c.range);
        EXPECT_EQ(mappings.rangePositionForGroup(kG), c.position);
    }
    // An empty group name yields a default position, and an unknown group has no index for any
    // row.
    const VeskDatabaseViewMappings mappings = oneGroup(end, false, 10);
    EXPECT_EQ(mappings.rangePositionForGroup(QString()), VeskDatabaseViewRangePosition{});
    EXPECT_EQ(mappings.indexForRow(0, QStringLiteral("other")), ViewNotFound);
}

TEST(ViewMappings, StaticEmptyGroupsStayDynamicOnesGo)
{
    VeskDatabaseViewMappings mappings(QStringList{QStringLiteral("a"), QStringLiteral("b")}, kView);
    EXPECT_TRUE(mappings.isEmpty());
    EXPECT_EQ(mappings.numberOfItemsInGroup(QStringLiteral("b")), 0u); // not updated yet
    // "a" gets no count, yet it still keeps section 0 with zero items, because it is not dynamic.
    mappings.updateWithCounts({{QStringLiteral("b"), 2}});
    EXPECT_EQ(mappings.numberOfSections(), 2u);
    EXPECT_EQ(mappings.numberOfItemsInSection(0), 0u);
    EXPECT_EQ(mappings.numberOfItemsInSection(1), 2u);
    EXPECT_FALSE(mappings.isEmpty());

    // The change shows only after the next update. Then the empty dynamic "a" is dropped and "b"
    // moves to section 0.
    mappings.setIsDynamicSection(true, QStringLiteral("a"));
    mappings.updateWithCounts({{QStringLiteral("b"), 2}});
    EXPECT_EQ(mappings.visibleGroups(), QStringList{QStringLiteral("b")});
    EXPECT_EQ(mappings.sectionForGroup(QStringLiteral("a")), ViewNotFound);
    EXPECT_EQ(mappings.sectionForGroup(QStringLiteral("b")), 0u);

    // A filter block and a sort block take the place of a fixed group list. With no counts, no
    // groups exist and no sections.
    VeskDatabaseViewMappings dynamic(
        [](const QString &, VeskDatabaseReadTransaction &) { return true; },
        [](const QString &, const QString &, VeskDatabaseReadTransaction &) { return 0; }, kView);
    dynamic.updateWithCounts({});
    EXPECT_EQ(dynamic.numberOfSections(), 0u);
    EXPECT_TRUE(dynamic.isEmpty());
}

TEST(ViewMappings, RangesAreClampedAtTheFirstUpdate)
{
    VeskDatabaseViewMappings mappings(QStringList{kG}, kView);
    // The range asks for 20 items from a group that will hold only 5.
    mappings.setRangeOptions(VeskDatabaseViewRangeOptions::fixedRange(20, 0, ViewRangePin::Beginning), kG);
    EXPECT_EQ(mappings.rangeOptionsForGroup(kG)->length(), 20u);
    // The update clamps the length to the 5 items but keeps 20 as the maximum length.
    mappings.updateWithCounts({{kG, 5}});
    EXPECT_EQ(mappings.rangeOptionsForGroup(kG)->length(), 5u);
    EXPECT_EQ(mappings.rangeOptionsForGroup(kG)->maxLength(), 20u);
    EXPECT_EQ(mappings.numberOfItemsInSection(0), 5u);

    // On updated mappings at once; an offset past the rows leaves nothing.
    mappings.setRangeOptions(VeskDatabaseViewRangeOptions::fixedRange(3, 6, ViewRangePin::End), kG);
    // An offset of 6 from the end of 5 rows leaves no room for any item.
    EXPECT_EQ(mappings.numberOfItemsInSection(0), 0u);

    // Reversed: given in the order shown, stored and used in the view's order.
    mappings.setIsReversed(true, kG);
    // The pin is given in shown order. Since the group is reversed, it is stored as the opposite
    // pin.
    mappings.setRangeOptions(VeskDatabaseViewRangeOptions::fixedRange(2, 0, ViewRangePin::End), kG);
    EXPECT_EQ(mappings.rangeOptionsForGroup(kG)->pin(), ViewRangePin::End);
    EXPECT_EQ(mappings.rangeOptions().constFind(kG)->pin(), ViewRangePin::Beginning);
    EXPECT_EQ(mappings.indexForRow(0, kG), 1u); // the last two rows shown, last-first: 1, 0
    // Offsets are given in shown order. The 0 offset is dropped, and the stored dependencies are
    // negated for the reversed group: {-1, 2} becomes {1, -2}.
    mappings.setCellDrawingDependencyOffsets({-1, 0, 2}, kG);
    EXPECT_EQ(mappings.cellDrawingDependencyOffsetsForGroup(kG), (QSet<qint32>{-1, 2}));
    EXPECT_EQ(mappings.dependencies().value(kG), (QSet<qint32>{1, -2}));
}

TEST(ViewMappings, ConsolidationBelowTheThreshold)
{
    VeskDatabaseViewMappings mappings(QStringList{QStringLiteral("a"), QStringLiteral("b")}, kView);
    // The group total must be below the threshold for the groups to merge into one section named
    // "all".
    mappings.setAutoConsolidateGroupsThreshold(5, QStringLiteral("all"));
    // 1 + 2 = 3 items, which is below 5, so the groups consolidate.
    mappings.updateWithCounts({{QStringLiteral("a"), 1}, {QStringLiteral("b"), 2}});
    EXPECT_EQ(mappings.numberOfSections(), 1u);
    EXPECT_EQ(mappings.groupForSection(0), QStringLiteral("all"));
    // Past the last section the group name is empty.
    EXPECT_EQ(mappings.groupForSection(1), QString());
    EXPECT_EQ(mappings.numberOfItemsInSection(0), 3u);
    EXPECT_EQ(mappings.visibleGroups(), QStringList{QStringLiteral("all")});
    QString group;
    quint32 index = 9;
    // Row 0 is a's only item, so rows 1 and 2 belong to b; row 2 is b's index 1.
    EXPECT_TRUE(mappings.getGroup(&group, &index, 2, 0));
    EXPECT_EQ(group, QStringLiteral("b"));
    EXPECT_EQ(index, 1u);
    // Row 3 is past the 3 consolidated rows. The call fails and resets both outputs.
    EXPECT_FALSE(mappings.getGroupForConsolidatedRow(&group, &index, 3));
    EXPECT_EQ(group, QString());
    EXPECT_EQ(index, 0u);
    // b's first item follows a's single item in the consolidated section.
    EXPECT_EQ(mappings.indexPathForIndex(0, QStringLiteral("b")), platform::IndexPath::forRow(1, 0));
    // Row 7 is past b's 2 items, so it clamps to b's last item at consolidated row 2.
    EXPECT_EQ(mappings.nearestIndexPathForRow(7, QStringLiteral("b")), platform::IndexPath::forRow(2, 0));

    // A new threshold shows from the next update on.
    mappings.setAutoConsolidateGroupsThreshold(3, QStringLiteral("all"));
    EXPECT_EQ(mappings.numberOfSections(), 1u);
    mappings.updateWithCounts({{QStringLiteral("a"), 1}, {QStringLiteral("b"), 2}});
    EXPECT_EQ(mappings.numberOfSections(), 2u);

    // A name that is one of the groups switches it off.
    mappings.setAutoConsolidateGroupsThreshold(5, QStringLiteral("a"));
    EXPECT_EQ(mappings.autoConsolidateGroupsThreshold(), 0u);
    EXPECT_EQ(mappings.consolidatedGroupName(), QString());
}

TEST(ViewMappings, UnknownGroupsAndNearestRows)
{
    VeskDatabaseViewMappings mappings(
        QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, kView);
    // Settings for "x", which is not one of the mappings' groups, are ignored, as the following
    // checks show.
    mappings.setIsReversed(true, QStringLiteral("x"));
    mappings.setRangeOptions(VeskDatabaseViewRangeOptions::fixedRange(2, 0, ViewRangePin::Beginning),
                             QStringLiteral("x"));
    mappings.setIsDynamicSection(true, QStringLiteral("x"));
    EXPECT_FALSE(mappings.isReversedForGroup(QStringLiteral("x")));
    EXPECT_FALSE(mappings.rangeOptionsForGroup(QStringLiteral("x")));
    EXPECT_FALSE(mappings.isDynamicSectionForGroup(QStringLiteral("x")));

    // Before the first update there is no row to be nearest to.
    EXPECT_FALSE(mappings.nearestIndexPathForRow(0, QStringLiteral("a"))); // not updated
    mappings.setIsDynamicSection(true, QStringLiteral("b"));
    // "b" is dynamic and gets no count, so only "a" (section 0) and "c" (section 1) remain.
    mappings.updateWithCounts({{QStringLiteral("a"), 4}, {QStringLiteral("c"), 2}});
    // "b" has no section: the last row of the group before it.
    EXPECT_EQ(mappings.nearestIndexPathForRow(0, QStringLiteral("b")), platform::IndexPath::forRow(3, 0));
    // Row 9 is past c's 2 items, so it clamps to c's last row.
    EXPECT_EQ(mappings.nearestIndexPathForRow(9, QStringLiteral("c")), platform::IndexPath::forRow(1, 1));
    EXPECT_FALSE(mappings.nearestIndexPathForRow(0, QStringLiteral("x")));
    // Without an index path there is no group to report, even with null outputs.
    EXPECT_FALSE(mappings.getGroup(nullptr, nullptr, std::nullopt));
    // The description writes "-" for a group that has no section.
    EXPECT_TRUE(mappings.description().contains(QStringLiteral("section(-) group(b)")));
}

class MappingsUpdateTest : public ViewTest
{
protected:
    std::shared_ptr<VeskDatabaseView> makeView() override { return rowView(); }
};

TEST_F(MappingsUpdateTest, UpdatesOnlyInsideALongLivedRead)
{
    write(m_a, [](ViewTransaction &, Write &transaction) {
        transaction.setObject(row(QStringLiteral("x"), 1), QStringLiteral("k1"), QStringLiteral("c"));
        transaction.setObject(row(QStringLiteral("y"), 1), QStringLiteral("k2"), QStringLiteral("c"));
        transaction.setObject(row(QStringLiteral("y"), 2), QStringLiteral("k3"), QStringLiteral("c"));
    });
    // The filter drops group "x", and the sort never reports two groups as equal.
    VeskDatabaseViewMappings mappings(
        [](const QString &group, VeskDatabaseReadTransaction &) { return group != QStringLiteral("x"); },
        [](const QString &a, const QString &b, VeskDatabaseReadTransaction &) { return a < b ? -1 : 1; },
        kView);
    try {
        m_b->readWithBlock([&](Read &transaction) { mappings.updateWithTransaction(transaction); });
        // This is reached only if the update did not throw.
        FAIL() << "no exception";
    } catch (const platform::Exception &e) {
        EXPECT_EQ(e.name(), QStringLiteral("VeskDatabaseException"));
        EXPECT_EQ(
            e.reason(),
            QStringLiteral(
                "VeskDatabaseViewMappings requires the connection to be in a longLivedReadTransaction."));
        EXPECT_EQ(
            e.userInfo().value(platform::kLocalizedRecoverySuggestionKey).toString(),
            QStringLiteral("You must invoke [databaseConnection beginLongLivedReadTransaction] before you "
                           "initialize the mappings"));
    }
    // A failed update leaves the mappings as never updated.
    EXPECT_EQ(mappings.snapshotOfLastUpdate(), VeskDatabaseViewMappings::kNeverUpdated);

    // Inside a long-lived read the same update succeeds, leaving "y" with 2 items and recording
    // the connection's snapshot.
    m_b->beginLongLivedReadTransaction();
    m_b->readWithBlock([&](Read &transaction) { mappings.updateWithTransaction(transaction); });
    EXPECT_EQ(mappings.allGroups(), QStringList{QStringLiteral("y")});
    EXPECT_EQ(mappings.numberOfItemsInSection(0), 2u);
    EXPECT_EQ(mappings.snapshotOfLastUpdate(), m_b->snapshot());
}

} // namespace
