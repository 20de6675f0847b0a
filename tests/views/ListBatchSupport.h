// A list screen's side of the view changes, for the tests: what a list shows through mappings (its
// sections' groups and each row's key), and applying one batch of section and row changes to such a
// list by the rules of an animated batch update (deletes, move sources and reloads in the state
// before; inserts and move targets in the state after, ascending), refusing batches a list would
// refuse.
#pragma once

#include "VeskDatabase/Extensions/Views/VeskDatabaseViewChangeRecords.h"
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewMappings.h"
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewTransaction.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <vector>

namespace viewtest {

struct ListState
{
    QStringList groups;
    QList<QStringList> rows;

    QString description() const;
    friend bool operator==(const ListState &, const ListState &) = default;
};

// The list as `mappings` show it, rows read through the view transaction.
ListState readList(VeskDatabaseViewTransaction &view, const VeskDatabaseViewMappings &mappings);

// `before` after the batch; rows that the batch inserts without a key take theirs from `after` (a
// list asks its data source for them). An empty error when the batch is valid and gives `after`
// exactly; else what is wrong. `changed` are the keys whose object or metadata the batch's commits
// wrote: each such row the list still shows must be reloaded, moved or inserted, or its cell would
// keep what it showed before.
QString applyBatch(const ListState &before, const std::vector<VeskDatabaseViewSectionChange> &sections,
                   const std::vector<VeskDatabaseViewRowChange> &rows, const ListState &after,
                   const QSet<QString> &changed = {});

QString describeBatch(const std::vector<VeskDatabaseViewSectionChange> &sections,
                      const std::vector<VeskDatabaseViewRowChange> &rows);

} // namespace viewtest
