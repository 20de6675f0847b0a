// Turns the change log of one or more commits into the section and row changes that take a list
// screen from one state of its mappings to the next, as one animated batch: sections to delete and
// insert; rows to delete, move and reload in the sections and rows of the state before, and rows to
// insert and move to in those of the state after. Class operations only; no state.
//
// The steps, in order: gather the records of groups either mappings know (a group reset becomes a
// delete of each of its rows); index processing (operation-time indexes become indexes of the
// states before and after the whole batch); row consolidation (one record per row); then the sides
// that lie outside their mappings go (a move becomes a delete or an insert); redraws of dependent
// neighbours; ranges (rows outside the shown window go, rows that slide into or out of it are
// reported); sections and reversed groups; the consolidated group. Section changes come from which
// groups have a section before and after, so a group emptied and refilled within one batch keeps its
// section.
#pragma once

#include "VeskDatabase/Extensions/Views/VeskDatabaseViewChangeRecords.h"

#include <QSet>
#include <QString>

#include <vector>

class VeskDatabaseViewMappings;

class VeskDatabaseViewChange
{
public:
    using SectionChanges = std::vector<VeskDatabaseViewSectionChange>;
    using RowChanges = std::vector<VeskDatabaseViewRowChange>;

    // `original` is the state before, `final` the state after (its range lengths and offsets may
    // change). The log is read, never changed.
    static void getSectionChanges(SectionChanges *sectionChanges, RowChanges *rowChanges,
                                  VeskDatabaseViewMappings &original, VeskDatabaseViewMappings &final,
                                  const VeskDatabaseViewChangeLog &changes);

    // The steps, for tests and the bench.
    // Copies of the row records of groups either mappings know; `resetGroups` gets the groups the
    // log emptied at once.
    static RowChanges preProcessChanges(const VeskDatabaseViewChangeLog &changes,
                                        const VeskDatabaseViewMappings &original,
                                        const VeskDatabaseViewMappings &final, QSet<QString> *resetGroups);
    static void processRowChanges(RowChanges &rowChanges);
    static void consolidateRowChanges(RowChanges &rowChanges);
    static void filterRowChangesByMappings(RowChanges &rowChanges, const VeskDatabaseViewMappings &original,
                                           const VeskDatabaseViewMappings &final);
    static void addDependencyUpdates(RowChanges &rowChanges, const VeskDatabaseViewMappings &original,
                                     const VeskDatabaseViewMappings &final, const QSet<QString> &resetGroups);
    static void postProcessAndFilterRowChanges(RowChanges &rowChanges,
                                               const VeskDatabaseViewMappings &original,
                                               VeskDatabaseViewMappings &final,
                                               const QSet<QString> &resetGroups);
    static SectionChanges sectionChanges(const VeskDatabaseViewMappings &original,
                                         const VeskDatabaseViewMappings &final);

private:
    // The record fields the steps rewrite (the records' one writer).
    struct Edit;
    static bool merge(VeskDatabaseViewRowChange &first, const VeskDatabaseViewRowChange &last, bool allUpdates);
    static void consolidateLinkedRowChanges(RowChanges &rows);
};
