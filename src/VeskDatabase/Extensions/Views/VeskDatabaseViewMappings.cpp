/*
 * Maps the groups of one registered view onto a list screen's sections and rows at one snapshot.
 * An update (updateWithTransaction, or updateWithCounts with counts given directly) settles the
 * group list and per-group counts, records the snapshot, then calls updateVisibility.
 * updateVisibility decides which groups get sections and whether everything collapses into one
 * consolidated section. The question methods then translate between view indexes, rows and
 * sections. Per-group range windows and reversal are applied in indexForRow and rowForIndex, which
 * the other lookups build on. Configuration setters only touch per-group tables, except
 * setRangeOptions, which re-clamps and recomputes visibility on already updated mappings.
 */
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewMappings.h"

#include "VeskDatabase/Extensions/Views/VeskDatabaseViewTransaction.h"
#include "VeskDatabase/Utilities/VeskDatabaseLog.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"
#include "platform/Error.h"

#include <algorithm>

// Every warning from this file is logged under the mappings' unit name, with the calling method's
// name as prefix of the message.
#define VESK_MAPPINGS_LOG_WARN(msg) VESK_UNIT_LOG_WARN("VeskDatabaseViewMappings", msg)

namespace {

const QString kExceptionName = QStringLiteral("VeskDatabaseException");

// Formats the groups as "(a, b, c)" for the warning that names the groups a static mappings object
// accepts.
QString groupList(const QStringList &groups)
{
    return QStringLiteral("(") + groups.join(QStringLiteral(", ")) + QStringLiteral(")");
}

} // namespace

VeskDatabaseViewMappings::VeskDatabaseViewMappings(const QStringList &groups,
                                                   const QString &registeredViewName)
    : m_registeredViewName(registeredViewName)
{
    // Builds the position table and sizes the count and section arrays, so static mappings answer
    // containsGroup before any update.
    adoptGroups(groups);
}

VeskDatabaseViewMappings::VeskDatabaseViewMappings(GroupFilter filter, GroupSort sort,
                                                   const QString &registeredViewName)
    : m_registeredViewName(registeredViewName), m_viewGroupsAreDynamic(true),
      m_groupFilter(std::move(filter)), m_groupSort(std::move(sort))
{
}

// Dynamic mappings accept any name, since their groups are only known after an update; static ones
// accept only the names they were built with, and log the others.
bool VeskDatabaseViewMappings::isValidGroup(const QString &group, const char *method) const
{
    if (m_viewGroupsAreDynamic || m_allGroups.contains(group))
        return true;
    VESK_MAPPINGS_LOG_WARN(QStringLiteral("%1 - mappings doesn't contain group(%2), only: %3")
                               .arg(QLatin1String(method), group, groupList(m_allGroups)));
    return false;
}

// ---- configuration

void VeskDatabaseViewMappings::setIsDynamicSection(bool dynamic, const QString &group)
{
    if (!isValidGroup(group, "setIsDynamicSection"))
        return;
    if (dynamic)
        m_dynamicSections.insert(group);
    else
        m_dynamicSections.remove(group);
}

void VeskDatabaseViewMappings::setRangeOptions(const std::optional<VeskDatabaseViewRangeOptions> &options,
                                               const QString &group)
{
    // Removal skips the group check, so it also works for a name static mappings never had.
    if (!options) {
        removeRangeOptionsForGroup(group);
        return;
    }
    if (!isValidGroup(group, "setRangeOptions"))
        return;
    // For a reversed group the options pass through copyAndReverse before storage, and
    // rangeOptionsForGroup applies it again on the way out. Reversal must therefore be set before
    // the range, since changing it later does not convert what is stored.
    m_rangeOptions.insert(group, isReversedForGroup(group) ? options->copyAndReverse() : *options);
    // Before the first update the counts are all zero; finishUpdate clamps every range once the
    // real counts arrive.
    if (isUpdated()) {
        clampRangeOptions(group);
        updateVisibility();
    }
}

std::optional<VeskDatabaseViewRangeOptions>
VeskDatabaseViewMappings::rangeOptionsForGroup(const QString &group) const
{
    const auto found = m_rangeOptions.constFind(group);
    if (found == m_rangeOptions.cend())
        return std::nullopt;
    return isReversedForGroup(group) ? found->copyAndReverse() : *found;
}

void VeskDatabaseViewMappings::setCellDrawingDependencyForNeighboringCellWithOffset(qint32 offset,
                                                                                    const QString &group)
{
    setCellDrawingDependencyOffsets(QSet<qint32>{offset}, group);
}

void VeskDatabaseViewMappings::setCellDrawingDependencyOffsets(const QSet<qint32> &offsets,
                                                               const QString &group)
{
    if (!isValidGroup(group, "setCellDrawingDependencyOffsets"))
        return;
    const bool reversed = isReversedForGroup(group);
    // Zero offsets are dropped. On a reversed group each offset is negated, so {1, -2} is stored
    // as {-1, 2}, and the getter negates it back.
    QSet<qint32> stored;
    for (qint32 offset : offsets) {
        if (offset != 0)
            stored.insert(reversed ? -offset : offset);
    }
    m_dependencies.insert(group, stored);
}

std::optional<QSet<qint32>>
VeskDatabaseViewMappings::cellDrawingDependencyOffsetsForGroup(const QString &group) const
{
    const auto found = m_dependencies.constFind(group);
    if (found == m_dependencies.cend())
        return std::nullopt;
    if (!isReversedForGroup(group))
        return *found;
    QSet<qint32> shown;
    for (qint32 offset : *found)
        shown.insert(-offset);
    return shown;
}

void VeskDatabaseViewMappings::setIsReversed(bool reversed, const QString &group)
{
    if (!isValidGroup(group, "setIsReversed"))
        return;
    // Only the mark changes; ranges and offsets already stored keep the form they were stored in.
    if (reversed)
        m_reverse.insert(group);
    else
        m_reverse.remove(group);
}

void VeskDatabaseViewMappings::setAutoConsolidateGroupsThreshold(quint32 threshold, const QString &name)
{
    m_autoConsolidateGroupsThreshold = threshold;
    m_consolidatedGroupName = name;
    validateConsolidation();
}

void VeskDatabaseViewMappings::validateConsolidation()
{
    // A consolidated name equal to a real group would make numberOfItemsInGroup and
    // sectionForGroup ambiguous, so consolidation is switched off.
    if (!m_consolidatedGroupName.isNull() && m_allGroups.contains(m_consolidatedGroupName)) {
        VESK_MAPPINGS_LOG_WARN(
            QStringLiteral("validateConsolidation - consolidatedGroupName cannot match existing groupName"));
        m_consolidatedGroupName = QString();
        m_autoConsolidateGroupsThreshold = 0;
    }
    // Either a null name or a threshold of 0 clears both, keeping the pair either fully set or
    // fully off.
    if (m_consolidatedGroupName.isNull() || m_autoConsolidateGroupsThreshold == 0) {
        m_consolidatedGroupName = QString();
        m_autoConsolidateGroupsThreshold = 0;
    }
}

// ---- update

void VeskDatabaseViewMappings::updateWithTransaction(VeskDatabaseReadTransaction &transaction)
{
    // Nothing in the mappings is touched before this check, so a throw leaves the previous state
    // intact.
    if (!transaction.connection()->isInLongLivedReadTransaction()) {
        throw platform::Exception(
            kExceptionName,
            QStringLiteral(
                "VeskDatabaseViewMappings requires the connection to be in a longLivedReadTransaction."),
            QVariantMap{
                {platform::kLocalizedFailureReasonKey,
                 QStringLiteral(
                     "The architecture surrounding mappings is designed to move from one "
                     "longLivedReadTransaction "
                     "to another. This allows you to freeze the data-source (databaseConnection) of your UI "
                     "on a "
                     "particular commit. And then atomically move the data-source from an older commit to a "
                     "newer "
                     "commit in response to VeskDatabaseModifiedNotifications. This ensures that the "
                     "data-source "
                     "for your UI remains in a steady state at all times, and that updates are properly "
                     "handled "
                     "using the appropriate update mechanisms (and properly animated if desired). "
                     "The section \"Store views\" of docs/architecture.md shows how a list screen drives its "
                     "mappings.")},
                {platform::kLocalizedRecoverySuggestionKey,
                 QStringLiteral(
                     "You must invoke [databaseConnection beginLongLivedReadTransaction] before you "
                     "initialize the mappings")}});
    }
    // A missing extension, or one of another type, gives a null view: dynamic mappings then end
    // with no groups, and static ones with all counts at zero.
    auto view = std::dynamic_pointer_cast<VeskDatabaseViewTransaction>(transaction.ext(m_registeredViewName));
    if (m_viewGroupsAreDynamic) {
        QStringList groups;
        if (view) {
            // In the last update's order first (groups rarely come or go, so this is usually sorted
            // already and one pass of the sort callback confirms it), new groups after them.
            const QStringList present = view->allGroups();
            QStringList kept;
            kept.reserve(present.size());
            bool sameGroups = true;
            for (const QString &group : present) {
                if (!m_groupFilter || m_groupFilter(group, transaction)) {
                    kept << group;
                    // Tracks whether every kept group was already a group; together with an equal
                    // size this lets the previous order be reused without sorting.
                    sameGroups = sameGroups && containsGroup(group);
                }
            }
            if (sameGroups && kept.size() == m_allGroups.size()) {
                groups = m_allGroups;
            } else {
                // Sorting the kept groups lets each old group be found by binary search. Old
                // groups still present keep their old order, and new ones follow in code-unit
                // order. Example: old [b, a] and kept [c, a] sort to [a, c]; the walk takes a (b
                // is gone), then c is appended, giving [a, c].
                std::sort(kept.begin(), kept.end());
                std::vector<bool> placed(size_t(kept.size()), false);
                groups.reserve(kept.size());
                for (const QString &group : std::as_const(m_allGroups)) {
                    const auto at = std::lower_bound(kept.cbegin(), kept.cend(), group);
                    if (at != kept.cend() && *at == group) {
                        placed[size_t(at - kept.cbegin())] = true;
                        groups << group;
                    }
                }
                for (qsizetype i = 0; i < kept.size(); ++i) {
                    if (!placed[size_t(i)])
                        groups << kept.at(i);
                }
            }
        }
        // The sort callback runs once over the whole list when the order is already right.
        // Otherwise stable_sort keeps the order built above for groups it ranks equal.
        if (m_groupSort) {
            auto before = [&](const QString &a, const QString &b) {
                return m_groupSort(a, b, transaction) < 0;
            };
            if (!std::is_sorted(groups.begin(), groups.end(), before))
                std::stable_sort(groups.begin(), groups.end(), before);
        }
        // adoptGroups is skipped when nothing changed, so copies keep sharing the same position
        // table. With no groups at all it still runs, to reset the arrays.
        if (groups != m_allGroups || m_allGroups.isEmpty())
            adoptGroups(groups);
    }
    // Counts are indexed by the group's place in m_allGroups, so they are rebuilt after any change
    // of groups.
    m_counts.assign(size_t(m_allGroups.size()), 0);
    for (qsizetype i = 0; i < m_allGroups.size(); ++i)
        m_counts[size_t(i)] = view ? view->numberOfKeysInGroup(m_allGroups.at(i)) : 0;
    finishUpdate(transaction.connection()->snapshot());
}

void VeskDatabaseViewMappings::updateWithCounts(const std::vector<std::pair<QString, quint32>> &counts)
{
    if (m_viewGroupsAreDynamic) {
        QStringList groups;
        for (const auto &entry : counts)
            groups << entry.first;
        // Groups missing from counts get 0; for static mappings, names outside the fixed list are
        // ignored.
        if (groups != m_allGroups || m_allGroups.isEmpty())
            adoptGroups(groups);
    }
    m_counts.assign(size_t(m_allGroups.size()), 0);
    for (const auto &entry : counts) {
        const qsizetype at = positionOfGroup(entry.first);
        if (at >= 0)
            m_counts[size_t(at)] = entry.second;
    }
    // Snapshot 0 still counts as updated, since only kNeverUpdated marks mappings that were never
    // updated.
    finishUpdate(0);
}

void VeskDatabaseViewMappings::adoptGroups(const QStringList &groups)
{
    m_allGroups = groups;
    // A new table is made rather than editing the shared one, so copies of the mappings keep the
    // table that matches their own m_allGroups.
    auto positions = std::make_shared<GroupPositions>();
    positions->reserve(size_t(groups.size()));
    for (qsizetype i = 0; i < groups.size(); ++i)
        positions->emplace(groups.at(i), quint32(i));
    m_groupPositions = std::move(positions);
    m_counts.assign(size_t(groups.size()), 0);
    // Sections stay ViewNotFound until updateVisibility fills them.
    m_sections.assign(size_t(groups.size()), ViewNotFound);
    m_visibleGroups.clear();
    // A dynamic group may now carry the consolidated name, which switches consolidation off.
    validateConsolidation();
}

void VeskDatabaseViewMappings::finishUpdate(quint64 snapshot)
{
    const bool first = !isUpdated();
    m_snapshotOfLastUpdate = snapshot;
    if (first) {
        // Ranges are clamped only on the first update. Later updates keep their lengths, which
        // change through updateRangeOptionsForGroup.
        const QStringList ranged = m_rangeOptions.keys();
        for (const QString &group : ranged)
            clampRangeOptions(group);
    }
    updateVisibility();
}

void VeskDatabaseViewMappings::clampRangeOptions(const QString &group)
{
    const auto found = m_rangeOptions.find(group);
    if (found == m_rangeOptions.end())
        return;
    const quint32 count = fullCountForGroup(group);
    const quint32 offset = found->offset();
    // The length is cut to the rows left after the offset. With count 10 and offset 8, a length of
    // 5 becomes 2; with offset 12 it becomes 0.
    const quint32 length = offset >= count ? 0 : std::min(found->length(), count - offset);
    *found = found->copyWithNewLength(length);
}

void VeskDatabaseViewMappings::updateRangeOptionsForGroup(const QString &group, quint32 newLength,
                                                          quint32 newOffset)
{
    const auto found = m_rangeOptions.find(group);
    if (found != m_rangeOptions.end())
        *found = found->copyWithNewLength(newLength, newOffset);
}

void VeskDatabaseViewMappings::updateVisibility()
{
    m_visibleGroups.clear();
    m_sections.assign(size_t(m_allGroups.size()), ViewNotFound);
    quint64 total = 0;
    for (qsizetype i = 0; i < m_allGroups.size(); ++i) {
        const QString &group = m_allGroups.at(i);
        const auto range = m_rangeOptions.constFind(group);
        // A group's visible rows are its range length when it has one, otherwise its full count.
        const quint32 visible = range != m_rangeOptions.cend() ? range->length() : m_counts[size_t(i)];
        // Empty dynamic groups lose their section; static ones keep one even when empty. Sections
        // are numbered in m_allGroups order, skipping groups without one.
        if (visible > 0 || !isGroupDynamic(group)) {
            m_sections[size_t(i)] = quint32(m_visibleGroups.size());
            m_visibleGroups << group;
        }
        total += visible;
    }
    // Hidden empty groups add 0, so the total is the rows shown. With threshold 5 and 3 rows,
    // consolidation is on; with threshold 0 it never is, since the comparison is unsigned.
    m_isUsingConsolidatedGroup = total < m_autoConsolidateGroupsThreshold;
}

bool VeskDatabaseViewMappings::hasSectionForGroup(const QString &group) const
{
    if (!containsGroup(group))
        return false;
    const auto range = m_rangeOptions.constFind(group);
    const quint32 visible = range != m_rangeOptions.cend() ? range->length() : fullCountForGroup(group);
    // Uses the same rule as updateVisibility, from the current counts, without rebuilding the
    // section list.
    return visible > 0 || !isGroupDynamic(group);
}

// ---- questions

quint32 VeskDatabaseViewMappings::numberOfSections() const
{
    return isConsolidated() ? 1 : quint32(m_visibleGroups.size());
}

quint32 VeskDatabaseViewMappings::numberOfItemsInSection(quint32 section) const
{
    // While consolidated, every section number answers with the total, not only section 0.
    if (isConsolidated())
        return numberOfItemsInAllGroups();
    return numberOfItemsInGroup(groupForSection(section));
}

quint32 VeskDatabaseViewMappings::numberOfItemsInGroup(const QString &group) const
{
    if (group.isNull() || !isUpdated())
        return 0;
    // This checks the raw consolidation flag, not isConsolidated, so the consolidated name answers
    // with the total even while auto-consolidation is disabled.
    if (m_isUsingConsolidatedGroup && group == m_consolidatedGroupName)
        return numberOfItemsInAllGroups();
    const auto range = m_rangeOptions.constFind(group);
    return range != m_rangeOptions.cend() ? range->length() : fullCountForGroup(group);
}

quint32 VeskDatabaseViewMappings::numberOfItemsInAllGroups() const
{
    if (!isUpdated())
        return 0;
    quint32 total = 0;
    // Only groups that have a section are summed; hidden groups contribute nothing.
    for (const QString &group : m_visibleGroups)
        total += numberOfItemsInGroup(group);
    return total;
}

QStringList VeskDatabaseViewMappings::visibleGroups() const
{
    if (isConsolidated())
        return QStringList{m_consolidatedGroupName};
    return m_visibleGroups;
}

bool VeskDatabaseViewMappings::isEmpty() const
{
    if (!isUpdated())
        return true;
    // Empty when no group with a section shows a row, so static groups with zero rows still leave
    // the mappings empty.
    return std::none_of(m_visibleGroups.cbegin(), m_visibleGroups.cend(),
                        [&](const QString &group) { return numberOfItemsInGroup(group) > 0; });
}

QString VeskDatabaseViewMappings::groupForSection(quint32 section) const
{
    if (isConsolidated())
        return section == 0 ? m_consolidatedGroupName : QString();
    return section < quint32(m_visibleGroups.size()) ? m_visibleGroups.at(section) : QString();
}

quint32 VeskDatabaseViewMappings::sectionForGroup(const QString &group) const
{
    if (isConsolidated())
        return group == m_consolidatedGroupName || realSectionForGroup(group) != ViewNotFound ? 0
                                                                                              : ViewNotFound;
    return realSectionForGroup(group);
}

bool VeskDatabaseViewMappings::getGroup(QString *group, quint32 *index,
                                        const std::optional<platform::IndexPath> &indexPath) const
{
    if (!indexPath) {
        if (group)
            *group = QString();
        if (index)
            *index = ViewNotFound;
        return false;
    }
    // IndexPath keeps row and section; the lookup is delegated to the row-and-section overload.
    return getGroup(group, index, indexPath->row, indexPath->section);
}

bool VeskDatabaseViewMappings::getGroup(QString *group, quint32 *index, quint32 row, quint32 section) const
{
    // Section 0 of consolidated mappings is searched across all visible groups; any other section
    // of consolidated mappings yields a null group and ViewNotFound.
    if (isConsolidated() && section == 0)
        return getGroupForConsolidatedRow(group, index, row);
    const QString found = isConsolidated() ? QString() : groupForSection(section);
    const quint32 at = found.isNull() ? ViewNotFound : indexForRow(row, found);
    if (group)
        *group = found;
    if (index)
        *index = at;
    return at != ViewNotFound;
}

quint32 VeskDatabaseViewMappings::indexForRow(quint32 row, const QString &group) const
{
    if (group.isNull() || !containsGroup(group))
        return ViewNotFound;
    const quint32 visible = numberOfItemsInGroup(group);
    if (row >= visible)
        return ViewNotFound;
    const qint64 count = fullCountForGroup(group);
    const bool reversed = isReversedForGroup(group);
    const auto range = m_rangeOptions.constFind(group);
    // Without a range the row maps straight, or from the end when reversed: count 10, reversed,
    // row 0 gives index 9.
    if (range == m_rangeOptions.cend())
        return quint32(reversed ? count - 1 - row : row);
    const qint64 offset = range->offset();
    const qint64 length = range->length();
    qint64 index;
    // With count 10, offset 2 and length 3, a beginning pin shows indexes 2 to 4 (reversed row 0
    // is 4), and an end pin counts the offset from the end, showing indexes 5 to 7 (reversed row 0
    // is 7).
    if (range->pin() == ViewRangePin::Beginning)
        index = reversed ? offset + length - 1 - row : offset + row;
    else
        index = reversed ? count - offset - 1 - row : count - offset - length + row;
    // A range longer than the rows there are could compute an index outside the group, so the
    // result is checked against the count.
    return index < 0 || index >= count ? ViewNotFound : quint32(index);
}

bool VeskDatabaseViewMappings::getGroupForConsolidatedRow(QString *group, quint32 *index, quint32 row) const
{
    quint32 before = 0;
    for (const QString &candidate : m_visibleGroups) {
        const quint32 visible = numberOfItemsInGroup(candidate);
        // Rows are laid end to end across the visible groups. With a having 2 rows and b 3, row 3
        // skips a and gives b's row 1.
        if (visible > 0 && row < before + visible) {
            if (group)
                *group = candidate;
            if (index)
                *index = indexForRow(row - before, candidate);
            return true;
        }
        before += visible;
    }
    if (group)
        *group = QString();
    // On failure the index is 0, not ViewNotFound, unlike the other lookups.
    if (index)
        *index = 0;
    return false;
}

quint32 VeskDatabaseViewMappings::rowForIndex(quint32 index, const QString &group) const
{
    const qint64 count = fullCountForGroup(group);
    if (group.isNull() || qint64(index) >= count)
        return ViewNotFound;
    const bool reversed = isReversedForGroup(group);
    const auto range = m_rangeOptions.constFind(group);
    if (range == m_rangeOptions.cend())
        return quint32(reversed ? count - 1 - index : index);
    const qint64 visible = range->length();
    const qint64 offset = range->offset();
    const qint64 i = index;
    // Inverse of indexForRow. With offset 2 and length 3 at the beginning, index 4 gives row 2, or
    // row 0 when reversed.
    if (range->pin() == ViewRangePin::Beginning) {
        if (i < offset || i - offset >= visible)
            return ViewNotFound;
        return quint32(reversed ? visible - 1 - (i - offset) : i - offset);
    }
    // With count 10, offset 2 and length 3 pinned to the end, last is 7 and indexes 5 to 7 give
    // rows 0 to 2, or 2 to 0 when reversed.
    const qint64 last = count - offset - 1;
    if (i < last - visible + 1 || i > last)
        return ViewNotFound;
    return quint32(reversed ? last - i : i - (last - visible + 1));
}

bool VeskDatabaseViewMappings::getRow(quint32 *row, quint32 *section, quint32 index,
                                      const QString &group) const
{
    quint32 foundRow = 0;
    quint32 foundSection = 0;
    bool found = false;
    if (isConsolidated()) {
        found = getConsolidatedRow(&foundRow, index, group);
    } else {
        foundSection = sectionForGroup(group);
        foundRow = foundSection == ViewNotFound ? ViewNotFound : rowForIndex(index, group);
        found = foundRow != ViewNotFound;
        // A failed lookup reports row 0, section 0 rather than ViewNotFound, so callers must check
        // the returned flag.
        if (!found)
            foundRow = foundSection = 0;
    }
    if (row)
        *row = foundRow;
    if (section)
        *section = foundSection;
    return found;
}

std::optional<platform::IndexPath> VeskDatabaseViewMappings::indexPathForIndex(quint32 index,
                                                                               const QString &group) const
{
    quint32 row = 0;
    quint32 section = 0;
    if (!getRow(&row, &section, index, group))
        return std::nullopt;
    return platform::IndexPath::forRow(row, section);
}

bool VeskDatabaseViewMappings::getConsolidatedRow(quint32 *row, quint32 index, const QString &group) const
{
    quint32 before = 0;
    for (const QString &candidate : m_visibleGroups) {
        // The row is the group's own row plus the visible rows of every group listed before it.
        if (candidate == group) {
            const quint32 at = rowForIndex(index, group);
            if (at == ViewNotFound)
                break;
            if (row)
                *row = before + at;
            return true;
        }
        before += numberOfItemsInGroup(candidate);
    }
    if (row)
        *row = 0;
    return false;
}

quint32 VeskDatabaseViewMappings::rowOffsetForGroup(const QString &group) const
{
    quint32 before = 0;
    for (const QString &candidate : m_visibleGroups) {
        if (candidate == group)
            return before;
        before += numberOfItemsInGroup(candidate);
    }
    // A group that is not visible also gets 0, the same as the first group.
    return 0;
}

std::optional<platform::IndexPath>
VeskDatabaseViewMappings::nearestIndexPathForRow(quint32 row, const QString &group) const
{
    if (group.isNull() || !isUpdated())
        return std::nullopt;
    const qsizetype at = m_allGroups.indexOf(group);
    if (at < 0)
        return std::nullopt;
    const bool consolidated = isConsolidated();
    auto pathIn = [&](const QString &candidate, quint32 wanted) -> std::optional<platform::IndexPath> {
        // A neighbour counts only when it has a real section and shows at least one row;
        // ViewNotFound as the wanted row is clamped to the group's last row.
        const quint32 section = consolidated ? 0 : sectionForGroup(candidate);
        const quint32 visible = numberOfItemsInGroup(candidate);
        if (section == ViewNotFound || visible == 0 || realSectionForGroup(candidate) == ViewNotFound)
            return std::nullopt;
        const quint32 clamped = std::min(wanted, visible - 1);
        return platform::IndexPath::forRow(consolidated ? rowOffsetForGroup(candidate) + clamped : clamped,
                                           section);
    };
    if (auto path = pathIn(group, row))
        return path;
    // Earlier groups are tried nearest first with their last row, then later groups nearest first
    // with their first row.
    for (qsizetype i = at - 1; i >= 0; --i) {
        if (auto path = pathIn(m_allGroups.at(i), ViewNotFound))
            return path;
    }
    for (qsizetype i = at + 1; i < m_allGroups.size(); ++i) {
        if (auto path = pathIn(m_allGroups.at(i), 0))
            return path;
    }
    return std::nullopt;
}

VeskDatabaseViewRangePosition VeskDatabaseViewMappings::rangePositionForGroup(const QString &group) const
{
    // The consolidated pseudo-group and null names have no window, so every field is 0.
    if (group.isNull() || (!m_consolidatedGroupName.isNull() && group == m_consolidatedGroupName))
        return {};
    const quint32 count = fullCountForGroup(group);
    const auto range = m_rangeOptions.constFind(group);
    if (range == m_rangeOptions.cend())
        return {0, 0, count};
    const quint64 offset = range->offset();
    const quint64 length = range->length();
    // The sum is computed in 64 bits so that offset plus length cannot wrap. A window reaching
    // past the rows there are reports length 0 and nothing on the far side.
    const bool outside = count < offset + length;
    const quint32 far = outside ? 0 : quint32(count - offset - length);
    VeskDatabaseViewRangePosition position;
    // With count 10, offset 2 and length 3, a beginning pin gives {2, 5, 3} and an end pin {5, 2,
    // 3}; reversal swaps the two offsets, since the fields are in the order shown.
    if (range->pin() == ViewRangePin::Beginning)
        position = {quint32(offset), far, outside ? 0 : quint32(length)};
    else
        position = {far, quint32(offset), outside ? 0 : quint32(length)};
    if (isReversedForGroup(group))
        std::swap(position.offsetFromBeginning, position.offsetFromEnd);
    return position;
}

QString VeskDatabaseViewMappings::description() const
{
    QString text = QStringLiteral("<VeskDatabaseViewMappings[%1]: view(%2)\n")
                       .arg(QStringLiteral("0x%1").arg(quintptr(this), 0, 16), m_registeredViewName);
    const bool consolidated = isConsolidated();
    if (consolidated) {
        text += QStringLiteral("  section(0) group(%1) totalCount(%2) \n")
                    .arg(m_consolidatedGroupName)
                    .arg(numberOfItemsInAllGroups());
    }
    quint32 running = 0;
    for (const QString &group : m_allGroups) {
        const qsizetype section = m_visibleGroups.indexOf(group);
        // While consolidated, each group shows where its rows start in the single section instead
        // of a section number.
        if (consolidated)
            text += QStringLiteral("  -> groupOffset(%1)").arg(running);
        else if (section >= 0)
            text += QStringLiteral("  section(%1)").arg(section);
        else
            text += QStringLiteral("  section(-)");
        text += QStringLiteral(" group(%1)").arg(group);
        const quint32 visible = numberOfItemsInGroup(group);
        if (m_rangeOptions.contains(group)) {
            const VeskDatabaseViewRangePosition position = rangePositionForGroup(group);
            text +=
                QStringLiteral(" groupCount(%1) visibleCount(%2)").arg(fullCountForGroup(group)).arg(visible);
            text += QStringLiteral(" range.offsetFromBeginning(%1) range.offsetFromEnd(%2)")
                        .arg(position.offsetFromBeginning)
                        .arg(position.offsetFromEnd);
        } else {
            text += QStringLiteral(" count(%1)").arg(visible);
        }
        text += QStringLiteral("\n");
        // Only groups with a section add to the running row offset, matching rowOffsetForGroup.
        if (section >= 0)
            running += visible;
    }
    return text + QStringLiteral(">");
}
