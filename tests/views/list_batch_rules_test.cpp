// The list side of the change simulator must refuse what a list would refuse: otherwise a faulty
// batch from the change pipeline would pass the random runs unseen. Hand-made batches, each with one
// fault, against a list of two sections.
#include "ListBatchSupport.h"

#include <gtest/gtest.h>

#include <optional>

using namespace viewtest;

namespace {

using Rows = std::vector<VeskDatabaseViewRowChange>;
using Sections = std::vector<VeskDatabaseViewSectionChange>;

// Every test key is in collection "c"; applyBatch compares only the key part with the text of the
// list's row.
VeskCollectionKey keyOf(const QString &key)
{
    return VeskCollectionKey(QStringLiteral("c"), key);
}

// Builds a delete that names only a before path; its final index and section are left as
// ViewNotFound.
VeskDatabaseViewRowChange rowDelete(quint32 section, quint32 row, const QString &key)
{
    auto change = VeskDatabaseViewRowChange::deleteKey(keyOf(key), QStringLiteral("g"), row);
    // Arguments go type, the two row indexes, then the two sections, the before value first in
    // each pair, as the move helper's from/to order shows.
    change.setPipelineFieldsForTesting(ViewChangeType::Delete, row, ViewNotFound, section, ViewNotFound);
    return change;
}

// An insert has no before path, so only its after index and section are set and applyBatch checks
// it purely in after coordinates.
VeskDatabaseViewRowChange rowInsert(quint32 section, quint32 row, const QString &key)
{
    auto change = VeskDatabaseViewRowChange::insertKey(keyOf(key), QStringLiteral("g"), row);
    change.setPipelineFieldsForTesting(ViewChangeType::Insert, ViewNotFound, row, ViewNotFound, section);
    return change;
}

// A move carries both paths: applyBatch removes the source from the before list and places the
// source row's key at the target.
VeskDatabaseViewRowChange rowMove(quint32 fromSection, quint32 fromRow, quint32 toSection, quint32 toRow,
                                  const QString &key)
{
    // Built from an update record and retyped as Move by the pipeline fields; the key must still
    // match the row at the source, or applyBatch refuses it.
    auto change = VeskDatabaseViewRowChange::updateKey(keyOf(key), 0, QStringLiteral("g"), fromRow);
    change.setPipelineFieldsForTesting(ViewChangeType::Move, fromRow, toRow, fromSection, toSection);
    return change;
}

// A reload keeps one path before and after; applyBatch counts it as reloaded, not removed, so the
// row stays in place and may be a changed one.
VeskDatabaseViewRowChange rowReload(quint32 section, quint32 row, const QString &key)
{
    auto change = VeskDatabaseViewRowChange::updateKey(keyOf(key), 1, QStringLiteral("g"), row);
    change.setPipelineFieldsForTesting(ViewChangeType::Update, row, row, section, section);
    return change;
}

// Names only the before index; applyBatch refuses it past the before count or when the same index
// is deleted twice.
VeskDatabaseViewSectionChange sectionDelete(const QString &group, quint32 section)
{
    auto change = VeskDatabaseViewSectionChange::deleteGroup(group);
    change.setSectionsForTesting(section, ViewNotFound);
    return change;
}

// Names only the after index, together with the group applyBatch expects to find in that section.
VeskDatabaseViewSectionChange sectionInsert(const QString &group, quint32 section)
{
    auto change = VeskDatabaseViewSectionChange::insertGroup(group);
    change.setSectionsForTesting(ViewNotFound, section);
    return change;
}

// Group names in order and, at the same position, the keys shown in that section.
ListState state(const QStringList &groups, const QList<QStringList> &rows)
{
    return ListState{groups, rows};
}

// Valid cases guard against rules that are too strict; each of the others holds one fault that a
// specific check in applyBatch must catch.
TEST(ListBatchRules, RefusesBatchesAListWouldRefuse)
{
    // Every case starts here: section A with a, b, c and section B with d, e.
    const ListState before = state({"A", "B"}, {{"a", "b", "c"}, {"d", "e"}});
    struct Case
    {
        // Printed with the error text when a case fails.
        const char *name;
        Sections sections;
        Rows rows;
        // The list as shown after the batch; applyBatch rebuilds each section from before and the
        // batch and compares the result with it.
        ListState after;
        // Whether applyBatch must return an empty error for this case.
        bool valid;
        // Keys whose object the batch's commits wrote.
        QSet<QString> changed = {};
    };
    // Third case, worked: section 0 keeps a, b, c and gets x at 0, e at 2 and y at 4, so filling
    // six slots gives x a e b y c. The case with two deletes at 0.0 is refused because the second
    // reuses before path 0.0, which held a, not b.
    const std::vector<Case> cases = {
        {"a delete, a move across sections and a reload",
         {},
         {rowDelete(0, 0, "a"), rowMove(0, 2, 1, 0, "c"), rowReload(1, 1, "e")},
         state({"A", "B"}, {{"b"}, {"c", "d", "e"}}),
         true},
        {"a section deleted and one inserted with its row",
         {sectionDelete("A", 0), sectionInsert("C", 1)},
         {rowInsert(1, 0, "f")},
         state({"B", "C"}, {{"d", "e"}, {"f"}}),
         true},
        {"inserts and move targets in the coordinates after",
         {},
         {rowInsert(0, 0, "x"), rowMove(1, 1, 0, 2, "e"), rowInsert(0, 4, "y")},
         state({"A", "B"}, {{"x", "a", "e", "b", "y", "c"}, {"d"}}),
         true},
        {"a reload of a row that did not exist", {}, {rowReload(1, 2, "f")}, before, false},
        {"a reload of a row in a section that did not exist", {}, {rowReload(2, 0, "f")}, before, false},
        {"the same row deleted twice",
         {},
         {rowDelete(0, 1, "b"), rowDelete(0, 1, "b")},
         state({"A", "B"}, {{"a", "c"}, {"d", "e"}}),
         false},
        {"a row moved and deleted",
         {},
         {rowDelete(0, 1, "b"), rowMove(0, 1, 1, 0, "b")},
         state({"A", "B"}, {{"a", "c"}, {"b", "d", "e"}}),
         false},
        {"a row moved and reloaded",
         {},
         {rowReload(0, 1, "b"), rowMove(0, 1, 1, 0, "b")},
         state({"A", "B"}, {{"a", "c"}, {"b", "d", "e"}}),
         false},
        {"two inserts at one path",
         {},
         {rowInsert(1, 0, "f"), rowInsert(1, 0, "g")},
         state({"A", "B"}, {{"a", "b", "c"}, {"f", "g", "d", "e"}}),
         false},
        {"an insert and a move target at one path",
         {},
         {rowInsert(1, 0, "f"), rowMove(0, 0, 1, 0, "a")},
         state({"A", "B"}, {{"b", "c"}, {"f", "a", "d", "e"}}),
         false},
        {"an insert past the section's end",
         {},
         {rowInsert(1, 3, "f")},
         state({"A", "B"}, {{"a", "b", "c"}, {"d", "e", "f"}}),
         false},
        {"a delete that names another row",
         {},
         {rowDelete(0, 0, "b")},
         state({"A", "B"}, {{"b", "c"}, {"d", "e"}}),
         false},
        {"a delete in coordinates after",
         {},
         {rowDelete(0, 0, "a"), rowDelete(0, 0, "b")},
         state({"A", "B"}, {{"c"}, {"d", "e"}}),
         false},
        {"an insert missing", {}, {}, state({"A", "B"}, {{"a", "b", "c"}, {"d", "e", "f"}}), false},
        {"a move to the wrong place", {}, {rowMove(0, 0, 0, 1, "a")}, before, false},
        {"a reload in a deleted section",
         {sectionDelete("A", 0)},
         {rowReload(0, 0, "a")},
         state({"B"}, {{"d", "e"}}),
         false},
        {"a section deleted twice",
         {sectionDelete("A", 0), sectionDelete("A", 0)},
         {},
         state({"B"}, {{"d", "e"}}),
         false},
        {"a section delete past the end", {sectionDelete("C", 2)}, {}, before, false},
        {"a section insert past the end",
         {sectionInsert("C", 3)},
         {},
         state({"A", "B", "C"}, {{"a", "b", "c"}, {"d", "e"}, {}}),
         false},
        {"a section inserted at the wrong place",
         {sectionInsert("C", 0)},
         {},
         state({"A", "B", "C"}, {{"a", "b", "c"}, {"d", "e"}, {}}),
         false},
        {"a section missing its delete",
         {},
         {rowDelete(0, 0, "a"), rowDelete(0, 1, "b"), rowDelete(0, 2, "c")},
         state({"B"}, {{"d", "e"}}),
         false},
        // Rows whose object changed: a cell left alone would show the old content.
        {"changed rows reloaded, moved and inserted again",
         {},
         {rowReload(0, 1, "b"), rowMove(0, 2, 1, 0, "c"), rowDelete(1, 0, "d"), rowInsert(1, 1, "d")},
         state({"A", "B"}, {{"a", "b"}, {"c", "d", "e"}}),
         true,
         {"b", "c", "d"}},
        {"a changed row that is gone needs nothing",
         {},
         {rowDelete(0, 0, "a")},
         state({"A", "B"}, {{"b", "c"}, {"d", "e"}}),
         true,
         {"a"}},
        {"a changed row without its reload", {}, {}, before, false, {"e"}},
        {"a reload of another row than the changed one", {}, {rowReload(1, 0, "d")}, before, false, {"e"}},
        {"a changed row whose section is inserted before it, without its reload",
         {sectionInsert("C", 0)},
         {},
         state({"C", "A", "B"}, {{}, {"a", "b", "c"}, {"d", "e"}}),
         false,
         {"c"}},
    };
    for (const Case &c : cases) {
        // With an empty changed set no row needs a reload; printing the error shows which check
        // fired when a valid case is refused.
        const QString error = applyBatch(before, c.sections, c.rows, c.after, c.changed);
        EXPECT_EQ(error.isEmpty(), c.valid) << c.name << ": " << qPrintable(error);
    }
}

} // namespace
