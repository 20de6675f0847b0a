// Sectioned lists for the list model's tests and benchmark: a list of sections and items with ids,
// an in-memory data source over one, random edits, and the batch that takes one list to another.
// The batch is made the way the store's change pipeline reports it: section and row deletes in
// positions before, inserts after, a row whose section changed or whose order among the rows that
// stay changed as a move, and an update with both positions.
#pragma once

#include "Controllers/TWListBatch.h"
#include "Controllers/TWListDataSource.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <random>
#include <vector>

namespace listtest {

struct SectionedList
{
    std::vector<int> sectionIds;
    std::vector<std::vector<int>> items; // item ids per section

    int itemCount() const
    {
        int count = 0;
        for (const auto &section : items)
            count += int(section.size());
        return count;
    }
};

// `sections` sections of `perSection` items each; ids count up from `firstId`.
inline SectionedList makeList(int sections, int perSection, int firstId = 1)
{
    SectionedList list;
    int id = firstId;
    for (int s = 0; s < sections; ++s) {
        list.sectionIds.push_back(100000000 + s);
        list.items.emplace_back();
        for (int r = 0; r < perSection; ++r)
            list.items.back().push_back(id++);
    }
    return list;
}

// A data source that answers from a list the test changes; DisplayRole gives the item's id.
class ListSource : public TWListDataSource
{
public:
    SectionedList list;

    int numberOfSections() const override { return int(list.sectionIds.size()); }
    int numberOfItemsInSection(int section) const override { return int(list.items[size_t(section)].size()); }
    QVariant dataForItem(const platform::IndexPath &path, int role) const override
    {
        if (role != Qt::DisplayRole)
            return {};
        return list.items[path.section][path.row];
    }
};

// Edits `list` at random: `changes` steps of deleting, inserting, moving or updating an item, and now
// and then deleting or inserting a whole section. Sections that stay keep their order, as the days
// of the collection do. New ids start at `nextId`. Answers the ids of updated items.
inline QSet<int> mutate(SectionedList &list, std::mt19937 &random, int changes, int &nextId,
                        int &nextSectionId)
{
    QSet<int> updated;
    auto pick = [&random](size_t size) { return std::uniform_int_distribution<size_t>(0, size - 1)(random); };
    for (int step = 0; step < changes; ++step) {
        const int kind = std::uniform_int_distribution<int>(0, 99)(random);
        if (list.sectionIds.empty() || kind < 4) {
            // A new section with one to three items.
            const size_t at = list.sectionIds.empty() ? 0 : pick(list.sectionIds.size() + 1);
            list.sectionIds.insert(list.sectionIds.begin() + long(at), nextSectionId++);
            std::vector<int> items;
            for (int i = 0, n = std::uniform_int_distribution<int>(1, 3)(random); i < n; ++i)
                items.push_back(nextId++);
            list.items.insert(list.items.begin() + long(at), items);
            continue;
        }
        const size_t s = pick(list.sectionIds.size());
        std::vector<int> &section = list.items[s];
        if (kind < 7 || section.empty()) {
            list.sectionIds.erase(list.sectionIds.begin() + long(s));
            list.items.erase(list.items.begin() + long(s));
        } else if (kind < 35) {
            section.erase(section.begin() + long(pick(section.size())));
        } else if (kind < 65) {
            section.insert(section.begin() + long(pick(section.size() + 1)), nextId++);
        } else if (kind < 85) {
            const size_t from = pick(section.size());
            const int id = section[from];
            section.erase(section.begin() + long(from));
            std::vector<int> &target = list.items[pick(list.items.size())];
            target.insert(target.begin() + long(pick(target.size() + 1)), id);
        } else {
            updated.insert(section[pick(section.size())]);
        }
    }
    return updated;
}

// The rows of `values` (in order) that stay put: a longest increasing run of them.
inline std::vector<bool> longestIncreasing(const std::vector<int> &values)
{
    std::vector<int> tails; // index into values of the smallest tail of each length
    std::vector<int> previous(values.size(), -1);
    for (int i = 0; i < int(values.size()); ++i) {
        const auto it =
            std::lower_bound(tails.begin(), tails.end(), values[size_t(i)],
                             [&values](int index, int value) { return values[size_t(index)] < value; });
        if (it != tails.begin())
            previous[size_t(i)] = *(it - 1);
        if (it == tails.end())
            tails.push_back(i);
        else
            *it = i;
    }
    std::vector<bool> keep(values.size(), false);
    for (int i = tails.empty() ? -1 : tails.back(); i >= 0; i = previous[size_t(i)])
        keep[size_t(i)] = true;
    return keep;
}

struct Diff
{
    TWListBatch batch;
    QSet<int> moved; // ids of items reported as moves
};

// The batch from `before` to `after`; `updated` ids that stay put are reported as updates.
inline Diff diff(const SectionedList &before, const SectionedList &after, const QSet<int> &updated = {})
{
    Diff result;
    QHash<int, int> sectionBefore, sectionAfter;
    for (int s = 0; s < int(before.sectionIds.size()); ++s)
        sectionBefore.insert(before.sectionIds[size_t(s)], s);
    for (int s = 0; s < int(after.sectionIds.size()); ++s)
        sectionAfter.insert(after.sectionIds[size_t(s)], s);
    for (int s = 0; s < int(before.sectionIds.size()); ++s) {
        if (!sectionAfter.contains(before.sectionIds[size_t(s)]))
            result.batch.sectionChanges.push_back(TWListSectionChange::deleteSection(s));
    }
    for (int s = 0; s < int(after.sectionIds.size()); ++s) {
        if (!sectionBefore.contains(after.sectionIds[size_t(s)]))
            result.batch.sectionChanges.push_back(TWListSectionChange::insertSection(s));
    }

    QHash<int, platform::IndexPath> positionBefore, positionAfter;
    for (quint32 s = 0; s < before.items.size(); ++s)
        for (quint32 r = 0; r < before.items[s].size(); ++r)
            positionBefore.insert(before.items[s][r], {s, r});
    for (quint32 s = 0; s < after.items.size(); ++s)
        for (quint32 r = 0; r < after.items[s].size(); ++r)
            positionAfter.insert(after.items[s][r], {s, r});

    for (auto it = positionBefore.cbegin(); it != positionBefore.cend(); ++it) {
        if (!positionAfter.contains(it.key()))
            result.batch.rowChanges.push_back(TWListRowChange::deleteRow(it.value()));
    }
    for (quint32 s = 0; s < after.items.size(); ++s) {
        // Items that were in the same section before keep their place unless their order changed.
        std::vector<int> stayingRows;
        std::vector<int> stayingIds;
        for (quint32 r = 0; r < after.items[s].size(); ++r) {
            const int id = after.items[s][r];
            const auto was = positionBefore.constFind(id);
            if (was == positionBefore.cend()) {
                result.batch.rowChanges.push_back(TWListRowChange::insertRow({s, r}));
            } else if (before.sectionIds[was->section] != after.sectionIds[s]) {
                result.batch.rowChanges.push_back(TWListRowChange::moveRow(*was, {s, r}));
                result.moved.insert(id);
            } else {
                stayingRows.push_back(int(was->row));
                stayingIds.push_back(id);
            }
        }
        const std::vector<bool> keep = longestIncreasing(stayingRows);
        for (size_t i = 0; i < stayingIds.size(); ++i) {
            const int id = stayingIds[i];
            if (!keep[i]) {
                result.batch.rowChanges.push_back(
                    TWListRowChange::moveRow(positionBefore[id], positionAfter[id]));
                result.moved.insert(id);
            } else if (updated.contains(id)) {
                result.batch.rowChanges.push_back(
                    TWListRowChange::updateRow(positionBefore[id], positionAfter[id]));
            }
        }
    }
    // The pipeline's order is its own; the player must not depend on it.
    std::shuffle(result.batch.rowChanges.begin(), result.batch.rowChanges.end(), std::mt19937(7));
    return result;
}

} // namespace listtest
