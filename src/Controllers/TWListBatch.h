// One batch of changes to a sectioned list: the section and row changes that take the list from what
// it shows to what its data source holds now, in the form list screens play them (the store view's
// change records carry the same numbers and positions; an adapter copies them over).
//
// Positions before the batch and after it are kept apart, as the records give them:
//
//   section Insert  `index` after the batch       row Insert   `newIndexPath` (after)
//   section Delete  `index` before the batch      row Delete   `indexPath` (before)
//                                                 row Move     `indexPath` (before) -> `newIndexPath` (after)
//                                                 row Update   `indexPath` (before) and `newIndexPath`
//                                                              (after: where the reloaded row stands
//                                                              once the batch is played)
#pragma once

#include "platform/IndexPath.h"

#include <vector>

enum class TWListChangeType : int
{
    Insert = 1,
    Delete = 2,
    Move = 3,
    Update = 4,
};

struct TWListSectionChange
{
    TWListChangeType type = TWListChangeType::Insert; // Insert or Delete
    int index = 0;

    static TWListSectionChange insertSection(int index) { return {TWListChangeType::Insert, index}; }
    static TWListSectionChange deleteSection(int index) { return {TWListChangeType::Delete, index}; }
};

struct TWListRowChange
{
    TWListChangeType type = TWListChangeType::Update;
    platform::IndexPath indexPath;
    platform::IndexPath newIndexPath;

    static TWListRowChange insertRow(platform::IndexPath after)
    {
        return {TWListChangeType::Insert, {}, after};
    }
    static TWListRowChange deleteRow(platform::IndexPath before)
    {
        return {TWListChangeType::Delete, before, {}};
    }
    static TWListRowChange moveRow(platform::IndexPath before, platform::IndexPath after)
    {
        return {TWListChangeType::Move, before, after};
    }
    static TWListRowChange updateRow(platform::IndexPath before, platform::IndexPath after)
    {
        return {TWListChangeType::Update, before, after};
    }
};

struct TWListBatch
{
    std::vector<TWListSectionChange> sectionChanges;
    std::vector<TWListRowChange> rowChanges;

    bool isEmpty() const { return sectionChanges.empty() && rowChanges.empty(); }
};
