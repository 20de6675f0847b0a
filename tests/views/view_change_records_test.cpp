// Change records: what each constructor sets, the index paths a list screen reads, and the log
// texts before and after the change pipeline filled in sections.
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewChangeRecords.h"

#include <gtest/gtest.h>

namespace {

// Shorthand for ViewNotFound, used in the tables below wherever an index or a section has not been
// assigned.
constexpr quint32 NF = ViewNotFound;

// Turns an optional index path into text so that the table rows can hold expected paths as
// strings; section 1, row 5 gives "(1, 5)", and an empty optional gives "nil".
QString pathText(const std::optional<platform::IndexPath> &path)
{
    return path ? QStringLiteral("(%1, %2)").arg(path->section).arg(path->row) : QStringLiteral("nil");
}

// The five values the change pipeline would write into a row change, grouped so that a table row
// can state them in one brace list.
struct Positions
{
    ViewChangeType type;
    quint32 originalIndex, finalIndex, originalSection, finalSection;
};

// Takes the change by value, so the pipeline fields are set on a copy and the record passed in
// keeps its constructor values; one recorded change can therefore feed several table rows.
VeskDatabaseViewRowChange piped(VeskDatabaseViewRowChange change, const Positions &p)
{
    change.setPipelineFieldsForTesting(p.type, p.originalIndex, p.finalIndex, p.originalSection,
                                       p.finalSection);
    return change;
}

} // namespace

// Checks both index paths and the log text of each kind of row change, first as the constructor
// made it and then after pipeline fields were set.
TEST(ViewChangeRecords, RowChangesTable)
{
    const VeskCollectionKey key(QStringLiteral("c"), QStringLiteral("k"));
    const QString g = QStringLiteral("g");
    const auto insert = VeskDatabaseViewRowChange::insertKey(key, g, 3);
    const auto remove = VeskDatabaseViewRowChange::deleteKey(key, g, 4);
    const auto update = VeskDatabaseViewRowChange::updateKey(key, ViewChangedParts::Object, g, 6);

    // The expected description holds %K where the key's description goes, so one literal fits
    // whatever text the key produces.
    const struct
    {
        VeskDatabaseViewRowChange change;
        QString indexPath, newIndexPath;
        QString description; // %K: the key's description
    } rows[] = {
        {insert, QStringLiteral("nil"), QStringLiteral("(2147483647, 3)"),
         QStringLiteral("<VeskDatabaseViewRowChange: Insert pre(~ -> 3) post(~ -> 3) group(g) key(%K)")},
        // An insert has no index path even when its original index holds a number.
        {piped(insert, {ViewChangeType::Insert, 2, 5, NF, 1}), QStringLiteral("nil"),
         QStringLiteral("(1, 5)"),
         QStringLiteral(
             "<VeskDatabaseViewRowChange: Insert indexPath(nil) newIndexPath(1, 5) group(g) key(%K)>")},
        {remove, QStringLiteral("(2147483647, 4)"), QStringLiteral("nil"),
         QStringLiteral("<VeskDatabaseViewRowChange: Delete pre(4 -> ~) post(4 -> ~) group(g) key(%K)")},
        {piped(remove, {ViewChangeType::Delete, 1, NF, 2, NF}), QStringLiteral("(2, 1)"),
         QStringLiteral("nil"),
         QStringLiteral(
             "<VeskDatabaseViewRowChange: Delete indexPath(2, 1) newIndexPath(nil) group(g) key(%K)>")},
        // An update has no new index path although its final index is set.
        {update, QStringLiteral("(2147483647, 6)"), QStringLiteral("nil"),
         QStringLiteral("<VeskDatabaseViewRowChange: Update pre(6) post(6 -> 6) group(g) key(%K)")},
        {piped(update, {ViewChangeType::Update, 6, 6, 0, 0}), QStringLiteral("(0, 6)"), QStringLiteral("nil"),
         QStringLiteral("<VeskDatabaseViewRowChange: Update indexPath(0, 6) group(g) key(%K)")},
        {piped(update, {ViewChangeType::Move, 2, 7, NF, NF}), QStringLiteral("(2147483647, 2)"),
         QStringLiteral("(2147483647, 7)"),
         QStringLiteral("<VeskDatabaseViewRowChange: Move pre(6 -> 6) post(2 -> 7) group(g -> g) key(%K)")},
        {piped(update, {ViewChangeType::Move, 2, 7, 0, 1}), QStringLiteral("(0, 2)"),
         QStringLiteral("(1, 7)"),
         QStringLiteral(
             "<VeskDatabaseViewRowChange: Move indexPath(0, 2) newIndexPath(1, 7) group(g -> g) key(%K)")},
    };
    // SCOPED_TRACE adds the expected description to every failure inside the loop, which
    // identifies the table row that failed.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.description.toStdString());
        EXPECT_EQ(pathText(row.change.indexPath()), row.indexPath);
        EXPECT_EQ(pathText(row.change.newIndexPath()), row.newIndexPath);
        // QString::replace changes the string it is called on, so the const table text is copied
        // first and the %K placeholder is filled in on that copy.
        EXPECT_EQ(row.change.description(),
                  QString(row.description)
                      .replace(QStringLiteral("%K"), row.change.collectionKey()->description()));
    }
}

TEST(ViewChangeRecords, RowConstructorsSetTheirFields)
{
    const VeskCollectionKey key(QStringLiteral("c"), QStringLiteral("k"));
    const auto insert = VeskDatabaseViewRowChange::insertKey(key, QStringLiteral("g"), 3);
    EXPECT_EQ(insert.type(), ViewChangeType::Insert);
    // A fresh insert reports both Object and Metadata as changed, whatever the caller later asks
    // an update to report.
    EXPECT_EQ(insert.changes(), ViewChangedParts::Object | ViewChangedParts::Metadata);
    EXPECT_TRUE(insert.originalGroup().isNull());
    EXPECT_EQ(insert.finalGroup(), QStringLiteral("g"));
    // Until the pipeline runs, the op indexes and the plain indexes hold the same values, and both
    // sections stay NF because no mappings have placed the row yet.
    EXPECT_EQ(insert.opOriginalIndex(), NF);
    EXPECT_EQ(insert.originalIndex(), NF);
    EXPECT_EQ(insert.opFinalIndex(), 3u);
    EXPECT_EQ(insert.finalIndex(), 3u);
    EXPECT_EQ(insert.originalSection(), NF);
    EXPECT_EQ(insert.finalSection(), NF);
    EXPECT_EQ(insert.collectionKey(), key);

    const auto remove = VeskDatabaseViewRowChange::deleteKey(key, QStringLiteral("g"), 4);
    EXPECT_EQ(remove.type(), ViewChangeType::Delete);
    EXPECT_EQ(remove.changes(), 3);
    EXPECT_EQ(remove.originalGroup(), QStringLiteral("g"));
    EXPECT_TRUE(remove.finalGroup().isNull());
    EXPECT_EQ(remove.opOriginalIndex(), 4u);
    EXPECT_EQ(remove.originalIndex(), 4u);
    EXPECT_EQ(remove.opFinalIndex(), NF);
    EXPECT_EQ(remove.finalIndex(), NF);

    const auto update =
        VeskDatabaseViewRowChange::updateKey(key, ViewChangedParts::Metadata, QStringLiteral("g"), 6);
    EXPECT_EQ(update.type(), ViewChangeType::Update);
    EXPECT_EQ(update.changes(), ViewChangedParts::Metadata);
    // An update keeps its row in one group, so its original and final groups compare equal.
    EXPECT_EQ(update.originalGroup(), update.finalGroup());
    EXPECT_EQ(update.opOriginalIndex(), 6u);
    EXPECT_EQ(update.opFinalIndex(), 6u);
    EXPECT_EQ(update.originalIndex(), 6u);
    EXPECT_EQ(update.finalIndex(), 6u);
}

// The pipeline rewrites a copy; the operation indexes and the record it copied stay as they were.
TEST(ViewChangeRecords, CopiesAreIndependent)
{
    const auto recorded = VeskDatabaseViewRowChange::deleteKey(
        VeskCollectionKey(QStringLiteral("c"), QStringLiteral("k")), QStringLiteral("g"), 4);
    VeskDatabaseViewRowChange copy = recorded;
    // Only the pipeline fields of the copy change: its op index keeps the recorded 4 while its
    // original index becomes 9.
    copy.setPipelineFieldsForTesting(ViewChangeType::Delete, 9, NF, 1, NF);
    EXPECT_EQ(copy.opOriginalIndex(), 4u);
    EXPECT_EQ(copy.originalIndex(), 9u);
    // The record the copy came from still shows its constructor index 4 and no section.
    EXPECT_EQ(recorded.originalIndex(), 4u);
    EXPECT_EQ(recorded.originalSection(), NF);
}

// index() follows the change type: an insert given sections 1 and 3 reports its final section, 3,
// and a delete given 2 and 5 reports its original section, 2.
TEST(ViewChangeRecords, SectionChangesTable)
{
    const QString g = QStringLiteral("g");
    // The lambda takes the change by value, sets both sections on that copy and returns it, so
    // each table row is built from a fresh constructor result.
    const auto withSections = [](VeskDatabaseViewSectionChange change, quint32 original, quint32 final) {
        change.setSectionsForTesting(original, final);
        return change;
    };
    const struct
    {
        VeskDatabaseViewSectionChange change;
        ViewChangeType type;
        bool isReset;
        quint32 index;
        QString description;
    } rows[] = {
        {VeskDatabaseViewSectionChange::insertGroup(g), ViewChangeType::Insert, false, NF,
         QStringLiteral("<VeskDatabaseViewSectionChange: Insert group(g)")},
        {withSections(VeskDatabaseViewSectionChange::insertGroup(g), 1, 3), ViewChangeType::Insert, false, 3,
         QStringLiteral("<VeskDatabaseViewSectionChange: Insert section(3) group(g)>")},
        {VeskDatabaseViewSectionChange::deleteGroup(g), ViewChangeType::Delete, false, NF,
         QStringLiteral("<VeskDatabaseViewSectionChange: Delete group(g)")},
        {withSections(VeskDatabaseViewSectionChange::deleteGroup(g), 2, 5), ViewChangeType::Delete, false, 2,
         QStringLiteral("<VeskDatabaseViewSectionChange: Delete section(2) group(g)>")},
        // A reset is a delete of the section before it.
        {withSections(VeskDatabaseViewSectionChange::resetGroup(g), 4, NF), ViewChangeType::Delete, true, 4,
         QStringLiteral("<VeskDatabaseViewSectionChange: Delete section(4) group(g)>")},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.description.toStdString());
        EXPECT_EQ(row.change.type(), row.type);
        EXPECT_EQ(row.change.group(), g);
        EXPECT_EQ(row.change.isReset(), row.isReset);
        // Before any section is set, index() is NF for both kinds of change.
        EXPECT_EQ(row.change.index(), row.index);
        EXPECT_EQ(row.change.description(), row.description);
    }
    // vsk_description of a record that wraps a section change gives the same text as that change's
    // own description.
    EXPECT_EQ(vsk_description(VeskDatabaseViewChangeRecord(VeskDatabaseViewSectionChange::insertGroup(g))),
              QStringLiteral("<VeskDatabaseViewSectionChange: Insert group(g)"));
}
