#include "VeskDatabase/Extensions/Views/VeskDatabaseViewChange.h"

#include "VeskDatabase/Extensions/Views/VeskDatabaseViewMappings.h"

#include <QHash>

#include <algorithm>
#include <optional>
#include <set>
#include <type_traits>
#include <unordered_map>

namespace {

using Row = VeskDatabaseViewRowChange;
using Type = ViewChangeType;

bool hasBeforeSide(const Row &row)
{
    return row.type() != Type::Insert;
}

bool hasAfterSide(const Row &row)
{
    return row.type() != Type::Delete;
}

// Rows that left a group (before indexes) and rows that entered it (after indexes), sorted; with
// them, where a row that stayed goes, and where a row shown after was. `allRemoved`: the group was
// emptied at once, so no row of the state before stayed.
struct GroupDelta
{
    std::vector<quint32> removed;
    std::vector<quint32> inserted;
    bool allRemoved = false;

    void sort()
    {
        std::sort(removed.begin(), removed.end());
        std::sort(inserted.begin(), inserted.end());
    }
    bool isRemoved(quint32 index) const
    {
        return allRemoved || std::binary_search(removed.begin(), removed.end(), index);
    }
    bool isInserted(quint32 index) const
    {
        return std::binary_search(inserted.begin(), inserted.end(), index);
    }
    // The index after the batch of the row at `index` before it; the row must have stayed.
    quint32 afterOf(quint32 index) const
    {
        quint32 at =
            index - quint32(std::lower_bound(removed.begin(), removed.end(), index) - removed.begin());
        for (quint32 insertedAt : inserted) {
            if (insertedAt > at)
                break;
            ++at;
        }
        return at;
    }
    // The index before the batch of the row at `index` after it; the row must not be new.
    quint32 beforeOf(quint32 index) const
    {
        quint32 at =
            index - quint32(std::lower_bound(inserted.begin(), inserted.end(), index) - inserted.begin());
        for (quint32 removedAt : removed) {
            if (removedAt > at)
                break;
            ++at;
        }
        return at;
    }
};

// The deltas of every group with row changes, by the records' groups and indexes (view indexes or
// rows of a section, whichever the records hold).
QHash<QString, GroupDelta> deltasOf(const std::vector<Row> &rows, const QSet<QString> &resetGroups)
{
    QHash<QString, GroupDelta> deltas;
    for (const Row &row : rows) {
        if (row.type() == Type::Delete || row.type() == Type::Move)
            deltas[row.originalGroup()].removed.push_back(row.originalIndex());
        if (row.type() == Type::Insert || row.type() == Type::Move)
            deltas[row.finalGroup()].inserted.push_back(row.finalIndex());
    }
    for (const QString &group : resetGroups)
        deltas[group].allRemoved = true;
    for (GroupDelta &delta : deltas)
        delta.sort();
    return deltas;
}

// A range in view indexes, [start, end).
struct Span
{
    qint64 start = 0;
    qint64 end = 0;
    bool contains(qint64 index) const { return index >= start && index < end; }
};

// The shown window of a group before the batch.
Span spanBefore(const VeskDatabaseViewRangeOptions &range, qint64 count)
{
    const qint64 offset = range.offset();
    const qint64 length = range.length();
    if (range.pin() == ViewRangePin::Beginning) {
        const qint64 start = std::min(offset, count);
        return {start, std::min(offset + length, count)};
    }
    if (count <= offset)
        return {0, 0};
    const qint64 end = count - offset;
    return {std::max<qint64>(0, end - length), end};
}

// Indexes of records, each moved by the shifts made after it was added: a shift moves every index
// at or past a point by one. A shift keeps the indexes in their order (ties may form), so they are
// kept sorted in a treap whose subtrees carry pending shifts, and a shift is a split, a mark and a
// join: a batch of n records costs O(n log n), not a walk over every later record per record.
// Indexes are signed here: an index of a row the batch itself inserted can go below 0, where the
// record's own 32 bits would wrap; such an index belongs to a record after the row's Insert, which
// consolidation merges into the row's first record (the Insert, or a record before it when the
// row left and came back), so it is never read.
class ShiftedIndexes
{
public:
    void clear(size_t capacity)
    {
        m_nodes.clear();
        m_nodes.reserve(capacity);
        m_root = kNone;
    }
    void add(qint64 index, size_t record)
    {
        m_nodes.push_back({index, 0, next(), kNone, kNone, record});
        const qint32 node = qint32(m_nodes.size() - 1);
        auto [low, high] = split(m_root, index);
        m_root = join(join(low, node), high);
    }
    void shiftFrom(qint64 from, qint64 by)
    {
        auto [low, high] = split(m_root, from);
        mark(high, by);
        m_root = join(low, high);
    }
    template <class F> void forEach(F f) { visit(m_root, f); }

private:
    static constexpr qint32 kNone = -1;
    struct Node
    {
        qint64 index;
        qint64 pending; // a shift the subtree's nodes below this one have still to take
        quint32 priority;
        qint32 left;
        qint32 right;
        size_t record;
    };

    quint32 next()
    {
        // xorshift: the shape only needs priorities that look random.
        m_seed ^= m_seed << 13;
        m_seed ^= m_seed >> 17;
        m_seed ^= m_seed << 5;
        return m_seed;
    }
    void mark(qint32 node, qint64 by)
    {
        if (node == kNone || by == 0)
            return;
        m_nodes[size_t(node)].index += by;
        m_nodes[size_t(node)].pending += by;
    }
    void push(qint32 node)
    {
        Node &n = m_nodes[size_t(node)];
        if (n.pending == 0)
            return;
        mark(n.left, n.pending);
        mark(n.right, n.pending);
        n.pending = 0;
    }
    // Below `at` to the first, the rest to the second.
    std::pair<qint32, qint32> split(qint32 node, qint64 at)
    {
        if (node == kNone)
            return {kNone, kNone};
        push(node);
        Node &n = m_nodes[size_t(node)];
        if (n.index < at) {
            auto [low, high] = split(n.right, at);
            m_nodes[size_t(node)].right = low;
            return {node, high};
        }
        auto [low, high] = split(n.left, at);
        m_nodes[size_t(node)].left = high;
        return {low, node};
    }
    qint32 join(qint32 low, qint32 high)
    {
        if (low == kNone)
            return high;
        if (high == kNone)
            return low;
        if (m_nodes[size_t(low)].priority > m_nodes[size_t(high)].priority) {
            push(low);
            const qint32 right = join(m_nodes[size_t(low)].right, high);
            m_nodes[size_t(low)].right = right;
            return low;
        }
        push(high);
        const qint32 left = join(low, m_nodes[size_t(high)].left);
        m_nodes[size_t(high)].left = left;
        return high;
    }
    template <class F> void visit(qint32 node, F &f)
    {
        if (node == kNone)
            return;
        push(node);
        visit(m_nodes[size_t(node)].left, f);
        f(m_nodes[size_t(node)].record, m_nodes[size_t(node)].index);
        visit(m_nodes[size_t(node)].right, f);
    }

    std::vector<Node> m_nodes;
    qint32 m_root = kNone;
    quint32 m_seed = 2463534242u;
};

} // namespace

struct VeskDatabaseViewChange::Edit
{
    // A record the pipeline makes itself: no key; an Insert has no side before, a Delete none after.
    static Row make(Type type, const QString &originalGroup, quint32 originalIndex, const QString &finalGroup,
                    quint32 finalIndex, qint32 changes)
    {
        Row row;
        row.m_type = type;
        row.m_changes = changes;
        if (type != Type::Insert) {
            row.m_originalGroup = originalGroup;
            row.m_opOriginalIndex = row.m_originalIndex = originalIndex;
        }
        if (type != Type::Delete) {
            row.m_finalGroup = finalGroup;
            row.m_opFinalIndex = row.m_finalIndex = finalIndex;
        }
        return row;
    }
    // Keeps the sides asked for (at least one): both keep the type, one makes a Delete or an Insert.
    static void retype(Row &row, bool before, bool after)
    {
        if (before && after)
            return;
        if (before) {
            row.m_type = Type::Delete;
            row.m_finalGroup = QString();
            row.m_finalIndex = row.m_opFinalIndex = row.m_finalSection = ViewNotFound;
        } else {
            row.m_type = Type::Insert;
            row.m_originalGroup = QString();
            row.m_originalIndex = row.m_opOriginalIndex = row.m_originalSection = ViewNotFound;
        }
    }
    static void setType(Row &row, Type type) { row.m_type = type; }
    static void addChanges(Row &row, qint32 changes) { row.m_changes |= changes; }
    static void setOriginal(Row &row, const QString &group, quint32 index, quint32 section)
    {
        row.m_originalGroup = group;
        row.m_originalIndex = index;
        row.m_originalSection = section;
    }
    static void setFinal(Row &row, const QString &group, quint32 index, quint32 section)
    {
        row.m_finalGroup = group;
        row.m_finalIndex = index;
        row.m_finalSection = section;
    }
    static VeskDatabaseViewSectionChange section(Type type, const QString &group, quint32 originalSection,
                                                 quint32 finalSection)
    {
        VeskDatabaseViewSectionChange change(group, type, false);
        change.m_originalSection = originalSection;
        change.m_finalSection = finalSection;
        return change;
    }
};

namespace {

// Keeps the sides that `keepBefore` / `keepAfter` accept; a record left with no side goes.
template <class Edit, class KeepBefore, class KeepAfter>
void keepSides(std::vector<Row> &rows, KeepBefore keepBefore, KeepAfter keepAfter)
{
    // In place: a batch can hold tens of thousands of records.
    size_t kept = 0;
    for (Row &row : rows) {
        const bool before = hasBeforeSide(row) && keepBefore(row);
        const bool after = hasAfterSide(row) && keepAfter(row);
        if (!before && !after)
            continue;
        Edit::retype(row, before, after);
        if (&rows[kept] != &row)
            rows[kept] = std::move(row);
        ++kept;
    }
    rows.erase(rows.begin() + qsizetype(kept), rows.end());
}

// A test of a group, asked again only when the group differs from the last one asked about:
// records come in runs of one group, and a group's hash is not cheap.
template <class Test> class ByGroup
{
public:
    explicit ByGroup(Test test) : m_test(std::move(test)) {}
    auto operator()(const QString &group)
    {
        if (!m_last || group != m_group) {
            m_group = group;
            m_last = m_test(group);
        }
        return *m_last;
    }

private:
    Test m_test;
    QString m_group;
    std::optional<std::invoke_result_t<Test, const QString &>> m_last;
};

} // namespace

// ---- step 1

VeskDatabaseViewChange::RowChanges
VeskDatabaseViewChange::preProcessChanges(const VeskDatabaseViewChangeLog &changes,
                                          const VeskDatabaseViewMappings &original,
                                          const VeskDatabaseViewMappings &final, QSet<QString> *resetGroups)
{
    auto known = [&](const QString &group) { return original.containsGroup(group) || final.containsGroup(group); };

    // A reset replaces what the log held for its group so far by a delete of every row the group
    // had before the batch. So only a group's last reset adds its deletes, and only the records
    // after it stay: found first, in one walk, the log is walked once whatever the number of resets.
    QHash<QString, size_t> lastReset;
    for (size_t i = 0; i < changes.size(); ++i) {
        const auto *section = std::get_if<VeskDatabaseViewSectionChange>(&changes[i]);
        if (section && section->isReset() && known(section->group()))
            lastReset.insert(section->group(), i);
    }
    ByGroup resetOf([&](const QString &group) {
        const auto found = lastReset.constFind(group);
        return found == lastReset.cend() ? std::optional<size_t>() : std::optional<size_t>(*found);
    });

    RowChanges rows;
    // Reserved at once, not grown by copies.
    size_t capacity = changes.size();
    for (auto it = lastReset.cbegin(); it != lastReset.cend(); ++it)
        capacity += original.fullCountForGroup(it.key());
    rows.reserve(capacity);
    for (size_t i = 0; i < changes.size(); ++i) {
        const VeskDatabaseViewChangeRecord &record = changes[i];
        if (const auto *section = std::get_if<VeskDatabaseViewSectionChange>(&record)) {
            if (!section->isReset() || !known(section->group()))
                continue;
            const QString &group = section->group();
            if (resetGroups)
                resetGroups->insert(group);
            if (resetOf(group) != i)
                continue;
            // Every row it had before the batch (only those shown, when it has a range).
            const qint64 count = original.fullCountForGroup(group);
            Span shown{0, count};
            const auto range = original.rangeOptions().constFind(group);
            if (range != original.rangeOptions().cend())
                shown = spanBefore(*range, count);
            for (qint64 index = shown.end - 1; index >= shown.start; --index) {
                Row row;
                row.m_type = Type::Delete;
                row.m_originalGroup = group;
                row.m_changes = ViewChangedParts::Object | ViewChangedParts::Metadata;
                row.m_opOriginalIndex = row.m_originalIndex = quint32(index);
                rows.push_back(std::move(row));
            }
            continue;
        }
        const Row &row = std::get<Row>(record);
        const QString &group = row.type() == Type::Insert ? row.finalGroup() : row.originalGroup();
        if ((row.type() != Type::Insert && row.type() != Type::Update && row.type() != Type::Delete) ||
            !known(group))
            continue;
        // A later reset of the group the record leaves the row in replaces it.
        const std::optional<size_t> reset =
            resetOf(row.type() == Type::Delete ? row.originalGroup() : row.finalGroup());
        if (reset && *reset > i)
            continue;
        rows.push_back(row);
    }
    return rows;
}

// ---- step 2

void VeskDatabaseViewChange::processRowChanges(RowChanges &rows)
{
    // Each record only moves the indexes of records of its own group, so each group's records are
    // taken on their own, in log order.
    QHash<QString, std::vector<size_t>> byGroup;
    ByGroup recordsOf([&](const QString &group) { return &byGroup[group]; });
    for (size_t k = 0; k < rows.size(); ++k) {
        const Row &record = rows[k];
        if (record.m_type == Type::Delete || record.m_type == Type::Update)
            recordsOf(record.m_originalGroup)->push_back(k);
        if (record.m_type == Type::Insert ||
            (record.m_type == Type::Update && record.m_finalGroup != record.m_originalGroup))
            recordsOf(record.m_finalGroup)->push_back(k);
    }
    ShiftedIndexes indexes;
    for (auto it = byGroup.begin(); it != byGroup.end(); ++it) {
        const QString &group = it.key();
        std::vector<size_t> &records = it.value();
        std::sort(records.begin(), records.end());

        // Backwards: the indexes before the whole batch. An Insert takes one from every later
        // Delete's or Update's index at or past it, a Delete adds one.
        indexes.clear(records.size());
        for (auto k = records.rbegin(); k != records.rend(); ++k) {
            Row &record = rows[*k];
            if (record.m_type == Type::Insert && record.m_finalGroup == group)
                indexes.shiftFrom(record.m_opFinalIndex, -1);
            else if (record.m_type == Type::Delete && record.m_originalGroup == group)
                indexes.shiftFrom(record.m_opOriginalIndex, +1);
            if (record.m_type != Type::Insert && record.m_originalGroup == group)
                indexes.add(record.m_originalIndex, *k);
        }
        indexes.forEach([&](size_t k, qint64 index) { rows[k].m_originalIndex = quint32(index); });

        // Forwards: the indexes after the whole batch. An Insert adds one to every earlier
        // Insert's or Update's index at or past it, a Delete takes one from those past it.
        indexes.clear(records.size());
        for (const size_t k : records) {
            Row &record = rows[k];
            if (record.m_type == Type::Insert && record.m_finalGroup == group)
                indexes.shiftFrom(record.m_opFinalIndex, +1);
            else if (record.m_type == Type::Delete && record.m_originalGroup == group)
                indexes.shiftFrom(qint64(record.m_opOriginalIndex) + 1, -1);
            if (record.m_type != Type::Delete && record.m_finalGroup == group)
                indexes.add(record.m_finalIndex, k);
        }
        indexes.forEach([&](size_t k, qint64 index) { rows[k].m_finalIndex = quint32(index); });
    }
}

// ---- step 3

// Merges a row's later records into its first (`last` is the latest of them): false when the row
// came and went within the batch.
bool VeskDatabaseViewChange::merge(Row &first, const Row &last, bool allUpdates)
{
    auto takeFinal = [&](Type type) {
        first.m_type = type;
        first.m_finalIndex = last.m_finalIndex;
        first.m_finalGroup = last.m_finalGroup;
        first.m_opFinalIndex = last.m_opFinalIndex;
    };
    switch (first.m_type) {
    case Type::Insert:
        if (last.m_type == Type::Delete)
            return false;
        first.m_finalIndex = last.m_finalIndex;
        first.m_finalGroup = last.m_finalGroup;
        break;
    case Type::Update:
        if (last.m_type == Type::Insert) {
            takeFinal(Type::Move);
        } else if (last.m_type == Type::Delete) {
            first.m_type = Type::Delete;
            first.m_finalGroup = QString();
            first.m_finalIndex = first.m_opFinalIndex = ViewNotFound;
        } else if (!allUpdates) {
            takeFinal(Type::Move);
        }
        break;
    case Type::Delete:
        if (last.m_type != Type::Delete)
            takeFinal(Type::Move);
        break;
    case Type::Move:
        break;
    }
    return true;
}

// A row's records, in order, are merged into the first. Keyed records belong to the row of their
// key. A record without a key (a group reset's delete of a row shown before) starts a row of its
// own, unless it follows a record of a keyed row that is an Update at the same place in the same
// group: then it is that row's, and takes its key (of such rows, the one whose first record comes
// first). So each record finds its row by a look-up, not by a walk over the records before it.
void VeskDatabaseViewChange::consolidateLinkedRowChanges(RowChanges &rows)
{
    struct Chain
    {
        size_t first;
        size_t last;
        bool allUpdates = true;
    };
    std::vector<Chain> chains;
    chains.reserve(rows.size());
    std::vector<qint64> chainOf(rows.size(), -1);
    std::unordered_map<VeskCollectionKey, size_t> byKey;
    byKey.reserve(rows.size());
    // Rows whose latest record is an Update, by group and index before: where a delete without a
    // key may join. Ordered by their first record.
    QHash<std::pair<QString, quint32>, std::set<size_t>> updatedAt;
    auto leaveUpdatedAt = [&](size_t chain) {
        const Row &last = rows[chains[chain].last];
        if (last.m_type != Type::Update)
            return;
        const auto found = updatedAt.find({last.m_originalGroup, last.m_originalIndex});
        if (found != updatedAt.end()) {
            found->erase(chain);
            if (found->empty())
                updatedAt.erase(found);
        }
    };
    auto append = [&](size_t chain, size_t j) {
        leaveUpdatedAt(chain);
        Chain &c = chains[chain];
        c.last = j;
        c.allUpdates = c.allUpdates && rows[j].m_type == Type::Update;
        rows[c.first].m_changes |= rows[j].m_changes;
        chainOf[j] = qint64(chain);
        if (rows[j].m_type == Type::Update)
            updatedAt[{rows[j].m_originalGroup, rows[j].m_originalIndex}].insert(chain);
    };
    for (size_t j = 0; j < rows.size(); ++j) {
        Row &row = rows[j];
        if (row.m_key) {
            const auto [found, added] = byKey.try_emplace(*row.m_key, chains.size());
            if (!added) {
                append(found->second, j);
                continue;
            }
            chains.push_back({j, j});
            chainOf[j] = qint64(chains.size() - 1);
            if (row.m_type == Type::Update)
                updatedAt[{row.m_originalGroup, row.m_originalIndex}].insert(chains.size() - 1);
            continue;
        }
        const auto found = updatedAt.constFind({row.m_originalGroup, row.m_originalIndex});
        if (found != updatedAt.cend()) {
            const size_t chain = *found->begin();
            row.m_key = rows[chains[chain].first].m_key;
            append(chain, j);
            continue;
        }
        // Nothing comes after it: a first record that is a Delete merges nothing in.
        chains.push_back({j, j});
        chainOf[j] = qint64(chains.size() - 1);
    }
    std::vector<char> keep(rows.size(), 1);
    for (size_t j = 0; j < rows.size(); ++j) {
        if (chains[size_t(chainOf[j])].first != j)
            keep[j] = 0;
    }
    for (const Chain &chain : chains) {
        if (chain.last != chain.first && !merge(rows[chain.first], rows[chain.last], chain.allUpdates))
            keep[chain.first] = 0;
    }
    size_t kept = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!keep[i])
            continue;
        if (kept != i)
            rows[kept] = std::move(rows[i]);
        ++kept;
    }
    rows.erase(rows.begin() + qsizetype(kept), rows.end());
}

void VeskDatabaseViewChange::consolidateRowChanges(RowChanges &rows)
{
    // The view's records all carry keys, and the pipeline adds only Deletes without one.
    const bool linked = std::all_of(rows.begin(), rows.end(),
                                    [](const Row &row) { return row.m_key || row.m_type == Type::Delete; });
    if (linked) {
        consolidateLinkedRowChanges(rows);
        return;
    }
    // Records without keys of other kinds (made by hand) are matched pairwise, as the rules read.
    std::vector<size_t> marked;
    size_t i = 0;
    while (i < rows.size()) {
        marked.clear();
        Row &first = rows[i];
        size_t previous = i;
        bool allUpdates = true;
        for (size_t j = i + 1; j < rows.size(); ++j) {
            Row &prev = rows[previous];
            Row &candidate = rows[j];
            bool same = false;
            if (first.m_key && candidate.m_key) {
                same = *first.m_key == *candidate.m_key;
            } else {
                const bool follows = (prev.m_type == Type::Insert && candidate.m_type == Type::Update) ||
                                     (prev.m_type == Type::Update &&
                                      (candidate.m_type == Type::Delete || candidate.m_type == Type::Update));
                same = follows && candidate.m_originalIndex == prev.m_originalIndex &&
                       candidate.m_originalGroup == prev.m_originalGroup;
                if (same) {
                    if (!prev.m_key)
                        prev.m_key = candidate.m_key;
                    else if (!candidate.m_key)
                        candidate.m_key = prev.m_key;
                }
            }
            if (!same)
                continue;
            first.m_changes |= candidate.m_changes;
            allUpdates = allUpdates && candidate.m_type == Type::Update;
            marked.push_back(j);
            previous = j;
        }
        if (marked.empty()) {
            ++i;
            continue;
        }
        const bool removeFirst = !merge(first, rows[marked.back()], allUpdates);
        for (auto it = marked.rbegin(); it != marked.rend(); ++it)
            rows.erase(rows.begin() + qsizetype(*it));
        if (removeFirst)
            rows.erase(rows.begin() + qsizetype(i));
        else
            ++i;
    }
}

// ---- sides outside the mappings

// Only now, after consolidation: a row that entered and left a group the mappings before do not
// know (or the reverse) must meet its other records first.
void VeskDatabaseViewChange::filterRowChangesByMappings(RowChanges &rows,
                                                        const VeskDatabaseViewMappings &original,
                                                        const VeskDatabaseViewMappings &final)
{
    ByGroup knownBefore([&](const QString &group) { return original.containsGroup(group); });
    ByGroup knownAfter([&](const QString &group) { return final.containsGroup(group); });
    keepSides<Edit>(
        rows, [&](const Row &row) { return knownBefore(row.originalGroup()); },
        [&](const Row &row) { return knownAfter(row.finalGroup()); });
}

// ---- redraws of dependent neighbours

// Worked out on the whole batch: a neighbour is redrawn when it exists both before and after (a row
// that is new or gone has an insert or delete of its own), by its view indexes in both states.
void VeskDatabaseViewChange::addDependencyUpdates(RowChanges &rows, const VeskDatabaseViewMappings &original,
                                                  const VeskDatabaseViewMappings &final,
                                                  const QSet<QString> &resetGroups)
{
    const auto &dependencies = original.dependencies();
    if (dependencies.isEmpty() || rows.empty())
        return;
    const QHash<QString, GroupDelta> deltas = deltasOf(rows, resetGroups);
    // Before index -> position in `rows` of each group's records with a side before.
    QHash<QString, QHash<quint32, size_t>> recorded;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (hasBeforeSide(rows[i]))
            recorded[rows[i].originalGroup()].insert(rows[i].originalIndex(), i);
    }
    RowChanges added;
    auto redraw = [&](const QString &group, qint64 before, qint64 after) {
        QHash<quint32, size_t> &groupRecords = recorded[group];
        const auto found = groupRecords.constFind(quint32(before));
        if (found != groupRecords.cend()) {
            if (*found < rows.size()) {
                if (rows[*found].type() == Type::Update)
                    Edit::addChanges(rows[*found], ViewChangedParts::Dependency);
            } else {
                Edit::addChanges(added[*found - rows.size()], ViewChangedParts::Dependency);
            }
            return;
        }
        groupRecords.insert(quint32(before), rows.size() + added.size());
        added.push_back(Edit::make(Type::Update, group, quint32(before), group, quint32(after),
                                   ViewChangedParts::Dependency));
    };
    const size_t count = rows.size();
    for (size_t i = 0; i < count; ++i) {
        const Row row = rows[i];
        // A changed row at `after` in its group after the batch: neighbours by their index after.
        auto byAfter = [&](const QString &group, quint32 after) {
            const auto offsets = dependencies.constFind(group);
            if (offsets == dependencies.cend())
                return;
            const GroupDelta &delta = deltas[group];
            const qint64 count1 = final.fullCountForGroup(group);
            for (qint32 d : *offsets) {
                // d < 0: the row |d| after it; d > 0: the row d before it.
                const qint64 neighbour = qint64(after) - d;
                if (neighbour < 0 || neighbour >= count1 || delta.isInserted(quint32(neighbour)) ||
                    delta.allRemoved)
                    continue;
                redraw(group, delta.beforeOf(quint32(neighbour)), neighbour);
            }
        };
        auto byBefore = [&](const QString &group, quint32 before) {
            const auto offsets = dependencies.constFind(group);
            if (offsets == dependencies.cend())
                return;
            const GroupDelta &delta = deltas[group];
            const qint64 count0 = original.fullCountForGroup(group);
            for (qint32 d : *offsets) {
                const qint64 neighbour = qint64(before) - d;
                if (neighbour < 0 || neighbour >= count0 || delta.isRemoved(quint32(neighbour)))
                    continue;
                redraw(group, neighbour, delta.afterOf(quint32(neighbour)));
            }
        };
        if (row.type() == Type::Delete || row.type() == Type::Move)
            byBefore(row.originalGroup(), row.originalIndex());
        if (row.type() != Type::Delete)
            byAfter(row.finalGroup(), row.finalIndex());
    }
    rows.insert(rows.end(), added.begin(), added.end());
}

// ---- ranges, sections, reversed and consolidated groups

namespace {

// A ranged group's windows before and after the batch, in view indexes.
struct RangedGroup
{
    Span before;
    Span after;
};

// The window after the batch of a flexible range: the rows it showed that stayed, the rows that came
// in between them, and the rows that came in at an edge that grows; then cut to maxLength away from
// the pin, or filled up to minLength (the pin side first). Rows that slide in or out are found
// afterwards by comparing the two windows.
Span flexibleSpanAfter(const VeskDatabaseViewRangeOptions &range, Span before, const GroupDelta &delta,
                       qint64 count0, qint64 count1)
{
    const bool pinnedToBeginning = range.pin() == ViewRangePin::Beginning;
    const bool atPin = range.growOptions() & ViewRangeGrowth::GrowAtPin;
    const bool awayFromPin = range.growOptions() & ViewRangeGrowth::GrowAwayFromPin;
    const bool startGrows = pinnedToBeginning ? atPin : awayFromPin;
    const bool endGrows = pinnedToBeginning ? awayFromPin : atPin;

    std::optional<qint64> first;
    std::optional<qint64> last;
    if (!delta.allRemoved) {
        for (qint64 i = before.start; i < before.end; ++i) {
            if (!delta.isRemoved(quint32(i))) {
                first = i;
                break;
            }
        }
        for (qint64 i = before.end - 1; first && i >= *first; --i) {
            if (!delta.isRemoved(quint32(i))) {
                last = i;
                break;
            }
        }
    }
    Span after;
    if (first) {
        const qint64 a = delta.afterOf(quint32(*first));
        const qint64 b = delta.afterOf(quint32(*last));
        qint64 low = a;
        while (low > 0 && delta.isInserted(quint32(low - 1)))
            --low;
        qint64 high = b + 1;
        while (high < count1 && delta.isInserted(quint32(high)))
            ++high;
        after = {startGrows ? low : a, endGrows ? high : b + 1};
    } else {
        // Nothing it showed is left: it takes in every row that came into its gap.
        qint64 low = 0;
        qint64 high = count1;
        if (!delta.allRemoved) {
            for (qint64 i = before.start - 1; i >= 0; --i) {
                if (!delta.isRemoved(quint32(i))) {
                    low = delta.afterOf(quint32(i)) + 1;
                    break;
                }
            }
            for (qint64 i = before.end; i < count0; ++i) {
                if (!delta.isRemoved(quint32(i))) {
                    const qint64 at = delta.afterOf(quint32(i));
                    high = std::min(at, count1);
                    break;
                }
            }
        }
        low = std::min(low, count1);
        after = {low, std::max(low, high)};
    }
    const qint64 length = after.end - after.start;
    if (length > qint64(range.maxLength())) {
        const qint64 excess = length - range.maxLength();
        if (pinnedToBeginning)
            after.end -= excess;
        else
            after.start += excess;
    } else if (length < qint64(range.minLength()) && length < count1) {
        qint64 missing = std::min<qint64>(range.minLength(), count1) - length;
        auto growStart = [&] {
            const qint64 take = std::min(missing, after.start);
            after.start -= take;
            missing -= take;
        };
        auto growEnd = [&] {
            const qint64 take = std::min(missing, count1 - after.end);
            after.end += take;
            missing -= take;
        };
        if (pinnedToBeginning) {
            growStart();
            growEnd();
        } else {
            growEnd();
            growStart();
        }
    }
    return after;
}

} // namespace

void VeskDatabaseViewChange::postProcessAndFilterRowChanges(RowChanges &rows,
                                                            const VeskDatabaseViewMappings &original,
                                                            VeskDatabaseViewMappings &final,
                                                            const QSet<QString> &resetGroups)
{
    // Ranges. The mappings after still hold each range as it was shown before.
    const auto ranges = final.rangeOptions();
    bool rangesChanged = false;
    if (!ranges.isEmpty()) {
        const QHash<QString, GroupDelta> deltas = deltasOf(rows, resetGroups);
        QHash<QString, RangedGroup> ranged;
        static const GroupDelta kNoChange;
        for (auto it = ranges.cbegin(); it != ranges.cend(); ++it) {
            const QString &group = it.key();
            const VeskDatabaseViewRangeOptions &range = it.value();
            const qint64 count0 = original.fullCountForGroup(group);
            const qint64 count1 = final.fullCountForGroup(group);
            const auto foundDelta = deltas.constFind(group);
            const GroupDelta &delta = foundDelta == deltas.cend() ? kNoChange : *foundDelta;
            RangedGroup windows;
            windows.before = spanBefore(range, count0);
            if (range.isFixedRange()) {
                const qint64 offset = range.offset();
                const qint64 available = count1 > offset ? count1 - offset : 0;
                const qint64 length = std::min<qint64>(range.maxLength(), available);
                windows.after = range.pin() == ViewRangePin::Beginning ? Span{offset, offset + length}
                                                                       : Span{available - length, available};
            } else {
                windows.after = flexibleSpanAfter(range, windows.before, delta, count0, count1);
            }
            ranged.insert(group, windows);
            const quint32 length = quint32(windows.after.end - windows.after.start);
            const quint32 offset = quint32(
                range.pin() == ViewRangePin::Beginning ? windows.after.start : count1 - windows.after.end);
            if (length != range.length() || offset != range.offset()) {
                final.updateRangeOptionsForGroup(group, length, offset);
                rangesChanged = true;
            }

            // Rows that stayed but crossed an edge of the window, with no record of their own.
            if (foundDelta == deltas.cend() && windows.before.start == windows.after.start &&
                windows.before.end == windows.after.end)
                continue;
            QSet<quint32> recordedBefore;
            QSet<quint32> recordedAfter;
            for (const Row &row : rows) {
                if (hasBeforeSide(row) && row.originalGroup() == group)
                    recordedBefore.insert(row.originalIndex());
                if (hasAfterSide(row) && row.finalGroup() == group)
                    recordedAfter.insert(row.finalIndex());
            }
            if (!delta.allRemoved) {
                for (qint64 k = windows.before.start; k < windows.before.end; ++k) {
                    if (recordedBefore.contains(quint32(k)) || delta.isRemoved(quint32(k)))
                        continue;
                    const qint64 a = delta.afterOf(quint32(k));
                    if (!windows.after.contains(a))
                        rows.push_back(Edit::make(Type::Delete, group, quint32(k), QString(), 0, 0));
                }
                for (qint64 a = windows.after.start; a < windows.after.end; ++a) {
                    if (recordedAfter.contains(quint32(a)) || delta.isInserted(quint32(a)))
                        continue;
                    const qint64 k = delta.beforeOf(quint32(a));
                    if (!windows.before.contains(k))
                        rows.push_back(Edit::make(Type::Insert, QString(), 0, group, quint32(a), 0));
                }
            }
        }
        // Sides outside their window go; the rest are counted from the window's start.
        keepSides<Edit>(
            rows,
            [&](const Row &row) {
                const auto found = ranged.constFind(row.originalGroup());
                return found == ranged.cend() || found->before.contains(row.originalIndex());
            },
            [&](const Row &row) {
                const auto found = ranged.constFind(row.finalGroup());
                return found == ranged.cend() || found->after.contains(row.finalIndex());
            });
        for (Row &row : rows) {
            if (hasBeforeSide(row)) {
                const auto found = ranged.constFind(row.originalGroup());
                if (found != ranged.cend())
                    Edit::setOriginal(row, row.originalGroup(),
                                      quint32(row.originalIndex() - found->before.start),
                                      row.originalSection());
            }
            if (hasAfterSide(row)) {
                const auto found = ranged.constFind(row.finalGroup());
                if (found != ranged.cend())
                    Edit::setFinal(row, row.finalGroup(), quint32(row.finalIndex() - found->after.start),
                                   row.finalSection());
            }
        }
    }

    // The update made the sections of the mappings after; only a range that changed moves them.
    if (rangesChanged)
        final.updateVisibility();

    // Sections and reversed groups.
    // Section and, for a reversed group, its row count.
    auto placeIn = [](const VeskDatabaseViewMappings &mappings) {
        return [&mappings](const QString &group) {
            const quint32 section = mappings.sectionForGroup(group);
            const bool reversed = section != ViewNotFound && mappings.reverse().contains(group);
            return std::make_pair(section, reversed ? std::optional<quint32>(mappings.numberOfItemsInGroup(group))
                                                    : std::nullopt);
        };
    };
    ByGroup placeBefore(placeIn(original));
    ByGroup placeAfter(placeIn(final));
    keepSides<Edit>(
        rows, [&](const Row &row) { return placeBefore(row.originalGroup()).first != ViewNotFound; },
        [&](const Row &row) { return placeAfter(row.finalGroup()).first != ViewNotFound; });
    for (Row &row : rows) {
        if (hasBeforeSide(row)) {
            const QString &group = row.originalGroup();
            const auto [section, reversedCount] = placeBefore(group);
            quint32 index = row.originalIndex();
            if (reversedCount)
                index = *reversedCount - 1 - index;
            Edit::setOriginal(row, group, index, section);
        }
        if (hasAfterSide(row)) {
            const QString &group = row.finalGroup();
            const auto [section, reversedCount] = placeAfter(group);
            quint32 index = row.finalIndex();
            if (reversedCount)
                index = *reversedCount - 1 - index;
            Edit::setFinal(row, group, index, section);
        }
        if (row.type() == Type::Update && row.originalSection() != row.finalSection())
            Edit::setType(row, Type::Move);
    }

    // The consolidated group.
    const bool consolidatedBefore = original.isUsingConsolidatedGroup();
    const bool consolidatedAfter = final.isUsingConsolidatedGroup();
    if (!consolidatedBefore && !consolidatedAfter)
        return;
    const QString name = consolidatedAfter ? final.consolidatedGroupName() : original.consolidatedGroupName();
    auto intoBefore = [&](Row &row) {
        Edit::setOriginal(row, name, original.rowOffsetForGroup(row.originalGroup()) + row.originalIndex(),
                          0);
    };
    auto intoAfter = [&](Row &row) {
        Edit::setFinal(row, name, final.rowOffsetForGroup(row.finalGroup()) + row.finalIndex(), 0);
    };
    auto updateToMove = [&](Row &row) {
        if (row.type() == Type::Update &&
            (row.originalIndex() != row.finalIndex() || row.originalSection() != row.finalSection()))
            Edit::setType(row, Type::Move);
    };
    if (consolidatedBefore && consolidatedAfter) {
        for (Row &row : rows) {
            if (hasBeforeSide(row))
                intoBefore(row);
            if (hasAfterSide(row))
                intoAfter(row);
            updateToMove(row);
        }
        return;
    }
    // One side is one section and the other is not: every row that stays moves between them.
    const QHash<QString, GroupDelta> deltas = deltasOf(rows, {});
    static const GroupDelta kNoChange;
    QHash<QString, QSet<quint32>> recorded;
    for (const Row &row : rows) {
        if (hasBeforeSide(row))
            recorded[row.originalGroup()].insert(row.originalIndex());
    }
    RowChanges moves;
    for (const QString &group : original.visibleGroups()) {
        const quint32 visible = original.numberOfItemsInGroup(group);
        const QSet<quint32> &groupRecords = recorded[group];
        const auto foundDelta = deltas.constFind(group);
        const GroupDelta &delta = foundDelta == deltas.cend() ? kNoChange : *foundDelta;
        const quint32 sectionAfter = final.sectionForGroup(group);
        if (sectionAfter == ViewNotFound)
            continue;
        for (quint32 k = 0; k < visible; ++k) {
            if (groupRecords.contains(k))
                continue;
            const quint32 after = delta.afterOf(k);
            Row move = Edit::make(Type::Move, group, k, group, after, 0);
            Edit::setOriginal(move, group, k, original.sectionForGroup(group));
            Edit::setFinal(move, group, after, sectionAfter);
            if (consolidatedAfter)
                intoAfter(move);
            else
                intoBefore(move);
            moves.push_back(std::move(move));
        }
    }
    // The sections on the other side go away (or are new), so a reload there becomes a move.
    for (Row &row : rows) {
        if (consolidatedAfter && hasAfterSide(row))
            intoAfter(row);
        if (consolidatedBefore && hasBeforeSide(row))
            intoBefore(row);
        if (row.type() == Type::Update)
            Edit::setType(row, Type::Move);
    }
    rows.insert(rows.end(), moves.begin(), moves.end());
}

VeskDatabaseViewChange::SectionChanges
VeskDatabaseViewChange::sectionChanges(const VeskDatabaseViewMappings &original,
                                       const VeskDatabaseViewMappings &final)
{
    const bool consolidatedBefore = original.isUsingConsolidatedGroup();
    const bool consolidatedAfter = final.isUsingConsolidatedGroup();
    const QStringList before = original.visibleGroups();
    const QStringList after = final.visibleGroups();
    SectionChanges changes;
    if (consolidatedBefore && consolidatedAfter)
        return changes;
    if (consolidatedAfter) {
        for (qsizetype i = 0; i < before.size(); ++i)
            changes.push_back(Edit::section(Type::Delete, before.at(i), quint32(i), ViewNotFound));
        changes.push_back(Edit::section(Type::Insert, final.consolidatedGroupName(), ViewNotFound, 0));
        return changes;
    }
    if (consolidatedBefore) {
        changes.push_back(Edit::section(Type::Delete, original.consolidatedGroupName(), 0, ViewNotFound));
        for (qsizetype i = 0; i < after.size(); ++i)
            changes.push_back(Edit::section(Type::Insert, after.at(i), ViewNotFound, quint32(i)));
        return changes;
    }
    if (before == after)
        return changes;
    for (qsizetype i = 0; i < before.size(); ++i) {
        if (!final.hasSectionForGroup(before.at(i)))
            changes.push_back(Edit::section(Type::Delete, before.at(i), quint32(i), ViewNotFound));
    }
    for (qsizetype i = 0; i < after.size(); ++i) {
        if (!original.hasSectionForGroup(after.at(i)))
            changes.push_back(Edit::section(Type::Insert, after.at(i), ViewNotFound, quint32(i)));
    }
    return changes;
}

void VeskDatabaseViewChange::getSectionChanges(SectionChanges *sectionChanges, RowChanges *rowChanges,
                                               VeskDatabaseViewMappings &original,
                                               VeskDatabaseViewMappings &final,
                                               const VeskDatabaseViewChangeLog &changes)
{
    original.setAutoConsolidatingDisabled(true);
    final.setAutoConsolidatingDisabled(true);
    QSet<QString> resetGroups;
    RowChanges rows = preProcessChanges(changes, original, final, &resetGroups);
    processRowChanges(rows);
    consolidateRowChanges(rows);
    filterRowChangesByMappings(rows, original, final);
    addDependencyUpdates(rows, original, final, resetGroups);
    postProcessAndFilterRowChanges(rows, original, final, resetGroups);
    SectionChanges sections = VeskDatabaseViewChange::sectionChanges(original, final);
    original.setAutoConsolidatingDisabled(false);
    final.setAutoConsolidatingDisabled(false);
    if (sectionChanges)
        *sectionChanges = std::move(sections);
    if (rowChanges)
        *rowChanges = std::move(rows);
}
