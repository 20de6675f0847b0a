/*
 * Presents a TWListDataSource as a two-level Qt model. Top-level rows are sections, with a null
 * internal pointer. Their children are items, whose internal pointer is the heap-held Section
 * node, so an item index follows its section as sections shift. reloadData rebuilds everything
 * with a reset. performBatchUpdates first checks a batch in planBatch; play then announces
 * removals and insertions in a fixed order, followed by updates. The data source already holds the
 * after-batch state, so while playing, data() translates current positions into final ones using
 * the maps built by mapToFinalPositions. An invalid batch, or counts that still differ afterwards,
 * falls back to a full reload.
 */
#include "Controllers/TWSectionedListModel.h"

#include "Controllers/TWListDataSource.h"
#include "platform/Logging.h"

#include <algorithm>
#include <functional>
#include <numeric>

using platform::IndexPath;

namespace {

// Runs of neighbouring values in a sorted list, handed to `play` as (first, last) pairs, lowest
// value first. `descending` says the list runs downwards.
template <class Value, class Key, class Body>
void forEachRun(const std::vector<Value> &values, bool descending, Key key, Body play)
{
    // Groups neighbouring values that share their first key and whose second key steps by one in
    // the list's direction. For example, descending row deletes (0,5),(0,4),(0,3),(1,2) become
    // play(0,3,5) then play(1,2,2). The min and max calls hand `play` its bounds lowest-first in
    // either direction.
    size_t i = 0;
    while (i < values.size()) {
        size_t j = i + 1;
        const int step = descending ? -1 : 1;
        while (j < values.size() && key(values[j]).first == key(values[i]).first &&
               key(values[j]).second == key(values[j - 1]).second + step)
            ++j;
        const auto firstKey = key(values[i]);
        const auto lastKey = key(values[j - 1]);
        play(firstKey.first, std::min(firstKey.second, lastKey.second),
             std::max(firstKey.second, lastKey.second));
        i = j;
    }
}

std::pair<quint32, quint32> sectionAndRow(const IndexPath &path)
{
    return {path.section, path.row};
}

// Puts every plain index into one group 0, so runs split only on gaps.
std::pair<int, int> plainValue(const int &value)
{
    return {0, value};
}

} // namespace

struct TWSectionedListModel::Plan
{
    std::vector<IndexPath> rowDeletes; // descending, before the batch, sections that stay
    std::vector<int> sectionDeletes;   // descending, before the batch
    std::vector<int> sectionInserts;   // ascending, after the batch
    std::vector<IndexPath> rowInserts; // ascending, after the batch
    std::vector<IndexPath> updates;    // ascending, after the batch
};

TWSectionedListModel::TWSectionedListModel(TWListDataSource *dataSource, QObject *parent)
    : QAbstractItemModel(parent), m_dataSource(dataSource)
{
    reloadData();
}

TWSectionedListModel::~TWSectionedListModel() = default;

// Negative counts from the data source are treated as zero. Every Section node is replaced, so
// item indexes from before are invalid; the reset tells the views so.
void TWSectionedListModel::reloadData()
{
    beginResetModel();
    m_sections.clear();
    const int sections = std::max(0, m_dataSource->numberOfSections());
    m_sections.reserve(size_t(sections));
    for (int s = 0; s < sections; ++s)
        m_sections.push_back(std::make_unique<Section>(
            Section{s, std::max(0, m_dataSource->numberOfItemsInSection(s)), s, {}}));
    endResetModel();
}

// Returns true when the batch was played step by step (an empty batch counts). Returns false when
// the list had to be reloaded instead; the views are correct either way.
bool TWSectionedListModel::performBatchUpdates(const TWListBatch &batch)
{
    if (batch.isEmpty())
        return true;
    const std::optional<Plan> plan = planBatch(batch);
    if (!plan) {
        TW_LOG_ERROR(QStringLiteral("a batch of %1 section and %2 row changes does not fit the %3 sections "
                                    "shown; reloading the list")
                         .arg(batch.sectionChanges.size())
                         .arg(batch.rowChanges.size())
                         .arg(m_sections.size()));
        reloadData();
        return false;
    }
    play(*plan);
    if (!countsMatchDataSource()) {
        TW_LOG_ERROR(
            QStringLiteral("after a batch of %1 section and %2 row changes the list shows other counts "
                           "than its data source; reloading the list")
                .arg(batch.sectionChanges.size())
                .arg(batch.rowChanges.size()));
        reloadData();
        return false;
    }
    return true;
}

// Checks the whole batch against the counts shown now before anything is announced, and returns
// nothing for any batch that cannot be played.
std::optional<TWSectionedListModel::Plan> TWSectionedListModel::planBatch(const TWListBatch &batch) const
{
    Plan plan;
    const int sectionsBefore = int(m_sections.size());
    std::vector<bool> sectionDeleted(size_t(sectionsBefore), false);
    for (const TWListSectionChange &change : batch.sectionChanges) {
        if (change.type == TWListChangeType::Delete) {
            // A section delete must name a section that exists before the batch, and each section
            // only once.
            if (change.index < 0 || change.index >= sectionsBefore || sectionDeleted[size_t(change.index)])
                return std::nullopt;
            sectionDeleted[size_t(change.index)] = true;
            plan.sectionDeletes.push_back(change.index);
        } else if (change.type == TWListChangeType::Insert) {
            plan.sectionInserts.push_back(change.index);
        } else {
            // Any section change other than a delete or an insert rejects the batch.
            return std::nullopt;
        }
    }

    std::vector<IndexPath> deletes;
    for (const TWListRowChange &change : batch.rowChanges) {
        switch (change.type) {
        case TWListChangeType::Delete:
            deletes.push_back(change.indexPath);
            break;
        case TWListChangeType::Insert:
            plan.rowInserts.push_back(change.newIndexPath);
            break;
        // A move is played as a delete at its old place plus an insert at its new one.
        case TWListChangeType::Move:
            deletes.push_back(change.indexPath);
            plan.rowInserts.push_back(change.newIndexPath);
            break;
        case TWListChangeType::Update:
            plan.updates.push_back(change.newIndexPath);
            break;
        }
    }

    // Deletes, in positions before the batch.
    std::vector<int> countsAfterDeletes;
    countsAfterDeletes.reserve(m_sections.size());
    for (const auto &section : m_sections)
        countsAfterDeletes.push_back(section->count);
    // Sorted descending so each removal leaves the positions still to be removed unchanged. After
    // sorting, duplicates sit next to each other, so adjacent_find catches them.
    std::sort(deletes.begin(), deletes.end(), [](const IndexPath &a, const IndexPath &b) { return b < a; });
    if (std::adjacent_find(deletes.begin(), deletes.end()) != deletes.end())
        return std::nullopt;
    for (const IndexPath &path : deletes) {
        if (path.section >= quint32(sectionsBefore) || path.row >= quint32(m_sections[path.section]->count))
            return std::nullopt;
        // Rows of a deleted section are still checked for range, but they are not removed one by
        // one; the section's removal takes them with it.
        if (sectionDeleted[path.section])
            continue;
        --countsAfterDeletes[path.section];
        plan.rowDeletes.push_back(path);
    }
    std::sort(plan.sectionDeletes.begin(), plan.sectionDeletes.end(), std::greater<>());

    // Sections after the batch: the ones that stay, in order, with new empty ones at their places.
    std::vector<int> counts;
    // Example: three sections, section 1 deleted, inserts at 0 and 2. The counts go from [c0,c2]
    // to [0,c0,c2] and then to [0,c0,0,c2]. Each ascending insert may land anywhere up to the
    // current end.
    for (int s = 0; s < sectionsBefore; ++s) {
        if (!sectionDeleted[size_t(s)])
            counts.push_back(countsAfterDeletes[size_t(s)]);
    }
    std::sort(plan.sectionInserts.begin(), plan.sectionInserts.end());
    for (const int index : plan.sectionInserts) {
        if (index < 0 || index > int(counts.size()))
            return std::nullopt;
        counts.insert(counts.begin() + index, 0);
    }
    if (std::adjacent_find(plan.sectionInserts.begin(), plan.sectionInserts.end()) !=
        plan.sectionInserts.end())
        return std::nullopt;

    // Inserts, in positions after the batch: each ascending insert lands on a row that exists by then.
    std::sort(plan.rowInserts.begin(), plan.rowInserts.end());
    if (std::adjacent_find(plan.rowInserts.begin(), plan.rowInserts.end()) != plan.rowInserts.end())
        return std::nullopt;
    for (const IndexPath &path : plan.rowInserts) {
        if (path.section >= counts.size() || path.row > quint32(counts[path.section]))
            return std::nullopt;
        ++counts[path.section];
    }

    // Updates are given in after-batch positions. Duplicates collapse, and each must name a row
    // that exists once the batch is done.
    std::sort(plan.updates.begin(), plan.updates.end());
    plan.updates.erase(std::unique(plan.updates.begin(), plan.updates.end()), plan.updates.end());
    for (const IndexPath &path : plan.updates) {
        if (path.section >= counts.size() || path.row >= quint32(counts[path.section]))
            return std::nullopt;
    }
    return plan;
}

// For every section that stays, computes its index after the batch, skipping places taken by
// inserted sections. For sections with row changes it also computes each kept row's final row,
// skipping rows taken by inserts. Example: rows 0 to 3, row 1 deleted, an insert at final row 0:
// finalRows becomes [1,-1,2,3]. An empty finalRows means the rows keep their places.
void TWSectionedListModel::mapToFinalPositions(const Plan &plan)
{
    std::vector<bool> sectionGoes(m_sections.size(), false);
    for (const int s : plan.sectionDeletes)
        sectionGoes[size_t(s)] = true;
    std::vector<std::vector<quint32>> deletes(m_sections.size());
    for (const IndexPath &path : plan.rowDeletes)
        deletes[path.section].push_back(path.row);

    // Sections that stay fill, in order, the places that inserted sections leave free; their rows
    // that stay do the same within the section.
    int finalSection = 0;
    size_t nextSectionInsert = 0;
    size_t nextRowInsert = 0;
    for (size_t s = 0; s < m_sections.size(); ++s) {
        Section &section = *m_sections[s];
        section.finalRows.clear();
        if (sectionGoes[s]) {
            section.finalSection = -1;
            continue;
        }
        while (nextSectionInsert < plan.sectionInserts.size() &&
               plan.sectionInserts[nextSectionInsert] == finalSection) {
            ++finalSection;
            ++nextSectionInsert;
        }
        section.finalSection = finalSection++;
        // Both lists are ascending by final section, so this cursor only moves forward across
        // sections. The per-section scan below works on a copy of it.
        while (nextRowInsert < plan.rowInserts.size() &&
               plan.rowInserts[nextRowInsert].section < quint32(section.finalSection))
            ++nextRowInsert;
        const bool hasInserts = nextRowInsert < plan.rowInserts.size() &&
                                plan.rowInserts[nextRowInsert].section == quint32(section.finalSection);
        if (deletes[s].empty() && !hasInserts)
            continue;
        std::vector<bool> rowGoes(size_t(section.count), false);
        for (const quint32 row : deletes[s])
            rowGoes[row] = true;
        section.finalRows.resize(size_t(section.count));
        int finalRow = 0;
        size_t insert = nextRowInsert;
        for (size_t r = 0; r < rowGoes.size(); ++r) {
            if (rowGoes[r]) {
                section.finalRows[r] = -1;
                continue;
            }
            while (insert < plan.rowInserts.size() &&
                   plan.rowInserts[insert].section == quint32(section.finalSection) &&
                   plan.rowInserts[insert].row == quint32(finalRow)) {
                ++finalRow;
                ++insert;
            }
            section.finalRows[r] = finalRow++;
        }
    }
}

// Order matters. Row deletes and then section deletes run in before-batch positions, highest
// first. Section inserts and then row inserts run in after-batch positions, lowest first. Updates
// come last, when every position is final. m_playing makes data() answer by final position
// throughout.
void TWSectionedListModel::play(const Plan &plan)
{
    mapToFinalPositions(plan);
    m_playing = true;
    forEachRun(plan.rowDeletes, true, sectionAndRow, [this](quint32 section, quint32 first, quint32 last) {
        beginRemoveRows(indexForSection(int(section)), int(first), int(last));
        Section &node = *m_sections[section];
        // finalRows shrinks together with the rows, so each remaining index still finds its final
        // row.
        node.count -= int(last - first + 1);
        if (!node.finalRows.empty())
            node.finalRows.erase(node.finalRows.begin() + first, node.finalRows.begin() + last + 1);
        endRemoveRows();
    });
    forEachRun(plan.sectionDeletes, true, plainValue, [this](int, int first, int last) {
        beginRemoveRows(QModelIndex(), first, last);
        // The nodes live until Qt has let go of the persistent indexes that point into them.
        std::vector<std::unique_ptr<Section>> removed(std::make_move_iterator(m_sections.begin() + first),
                                                      std::make_move_iterator(m_sections.begin() + last + 1));
        m_sections.erase(m_sections.begin() + first, m_sections.begin() + last + 1);
        renumberSectionsFrom(first);
        endRemoveRows();
    });
    forEachRun(plan.sectionInserts, false, plainValue, [this](int, int first, int last) {
        beginInsertRows(QModelIndex(), first, last);
        // A new section's rows all come in this batch, each at its place after it.
        for (int s = first; s <= last; ++s)
            m_sections.insert(m_sections.begin() + s, std::make_unique<Section>(Section{s, 0, s, {}}));
        renumberSectionsFrom(first);
        endInsertRows();
    });
    forEachRun(plan.rowInserts, false, sectionAndRow, [this](quint32 section, quint32 first, quint32 last) {
        beginInsertRows(indexForSection(int(section)), int(first), int(last));
        Section &node = *m_sections[section];
        node.count += int(last - first + 1);
        // Inserts run upwards, so a row inserted now already stands at its place after the batch.
        if (!node.finalRows.empty()) {
            std::vector<int> rows(last - first + 1);
            std::iota(rows.begin(), rows.end(), int(first));
            // Inserted rows map to themselves, since they already stand at their final places.
            node.finalRows.insert(node.finalRows.begin() + first, rows.begin(), rows.end());
        }
        endInsertRows();
    });
    forEachRun(plan.updates, false, sectionAndRow, [this](quint32 section, quint32 first, quint32 last) {
        emit dataChanged(indexForItem({section, first}), indexForItem({section, last}));
    });
    m_playing = false;
    // The maps are only meaningful during play; clearing them makes data() read plain positions
    // again.
    for (const auto &section : m_sections)
        section->finalRows.clear();
}

bool TWSectionedListModel::countsMatchDataSource() const
{
    // Compares against each node's current index (row), which renumberSectionsFrom kept up to
    // date.
    if (m_dataSource->numberOfSections() != int(m_sections.size()))
        return false;
    for (const auto &section : m_sections) {
        if (m_dataSource->numberOfItemsInSection(section->row) != section->count)
            return false;
    }
    return true;
}

// A node's row must equal its place in m_sections, because parent(), indexPathForIndex and
// countsMatchDataSource all read it.
void TWSectionedListModel::renumberSectionsFrom(int first)
{
    for (size_t s = size_t(first); s < m_sections.size(); ++s)
        m_sections[s]->row = int(s);
}

int TWSectionedListModel::numberOfItemsInSection(int section) const
{
    if (section < 0 || section >= int(m_sections.size()))
        return 0;
    return m_sections[size_t(section)]->count;
}

QModelIndex TWSectionedListModel::indexForSection(int section) const
{
    if (section < 0 || section >= int(m_sections.size()))
        return {};
    // A null internal pointer is what marks a section index.
    return createIndex(section, 0, nullptr);
}

QModelIndex TWSectionedListModel::indexForItem(const IndexPath &indexPath) const
{
    if (indexPath.section >= m_sections.size())
        return {};
    Section *section = m_sections[indexPath.section].get();
    if (indexPath.row >= quint32(section->count))
        return {};
    // The internal pointer is the Section node, so the index does not depend on the section's
    // current number.
    return createIndex(int(indexPath.row), 0, section);
}

std::optional<int> TWSectionedListModel::sectionForIndex(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this || index.internalPointer())
        return std::nullopt;
    return index.row();
}

std::optional<IndexPath> TWSectionedListModel::indexPathForIndex(const QModelIndex &index) const
{
    const Section *section = sectionOf(index);
    if (!section)
        return std::nullopt;
    return IndexPath{quint32(section->row), quint32(index.row())};
}

const TWSectionedListModel::Section *TWSectionedListModel::sectionOf(const QModelIndex &index) const
{
    if (!index.isValid() || index.model() != this)
        return nullptr;
    return static_cast<const Section *>(index.internalPointer());
}

// A parent without a Section pointer is a section, so its children are items; a parent that is an
// item has no children.
QModelIndex TWSectionedListModel::index(int row, int column, const QModelIndex &parent) const
{
    if (column != 0 || row < 0)
        return {};
    if (!parent.isValid())
        return indexForSection(row);
    if (sectionOf(parent))
        return {}; // items have no children
    return indexForItem({quint32(parent.row()), quint32(row)});
}

QModelIndex TWSectionedListModel::parent(const QModelIndex &child) const
{
    const Section *section = sectionOf(child);
    if (!section)
        return {};
    // Builds the parent from the node's current row, so it stays right after sections before it
    // are inserted or removed.
    return createIndex(section->row, 0, nullptr);
}

int TWSectionedListModel::rowCount(const QModelIndex &parent) const
{
    if (!parent.isValid())
        return int(m_sections.size());
    if (sectionOf(parent))
        return 0;
    return numberOfItemsInSection(parent.row());
}

int TWSectionedListModel::columnCount(const QModelIndex &) const
{
    return 1;
}

// Resolves the index to a data-source position, with row -1 for a section itself. While playing, a
// row or section marked -1 (one being removed) returns no data.
QVariant TWSectionedListModel::data(const QModelIndex &index, int role) const
{
    int section = -1;
    int row = -1;
    if (const Section *node = sectionOf(index)) {
        section = m_playing ? node->finalSection : node->row;
        row = m_playing && !node->finalRows.empty() ? node->finalRows[size_t(index.row())] : index.row();
        if (section < 0 || row < 0)
            return {};
    } else if (const std::optional<int> top = sectionForIndex(index)) {
        section = m_playing ? m_sections[size_t(*top)]->finalSection : *top;
        if (section < 0)
            return {};
    } else {
        return {};
    }
    // Guards against a data source that does not match what the views were told (the batch is then
    // reset right after it).
    if (section >= m_dataSource->numberOfSections())
        return {};
    if (row < 0)
        return m_dataSource->dataForSection(section, role);
    if (row >= m_dataSource->numberOfItemsInSection(section))
        return {};
    return m_dataSource->dataForItem({quint32(section), quint32(row)}, role);
}

// Sections are enabled but not selectable; items keep the base flags.
Qt::ItemFlags TWSectionedListModel::flags(const QModelIndex &index) const
{
    if (sectionForIndex(index))
        return Qt::ItemIsEnabled;
    return QAbstractItemModel::flags(index);
}
