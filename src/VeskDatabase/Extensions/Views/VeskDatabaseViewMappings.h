// A list screen's map from the groups of one registered view to sections and rows, frozen at one
// snapshot of the store. The screen updates it inside a read transaction of a connection that holds
// a long-lived read transaction, answers its data-source questions from it, and hands it to the
// view connection's getSectionChanges on each modified notification, which moves it to the new
// snapshot and reports the changes between the two states (VeskDatabaseViewChange).
//
// It decides which groups become sections and in which order (a fixed list, or the view's groups
// filtered and sorted at each update), whether an empty group keeps its section (static) or not
// (dynamic), whether a group is shown last-first, which window of a long group is shown (range
// options), which neighbouring rows are redrawn when a row changes, and whether all groups collapse
// into one section while there are few rows. Ranges and dependency offsets are given in the order
// shown and stored in the view's order.
//
// Not thread-safe: one list screen owns it and uses it on one thread. A plain value: copying it
// keeps the state (the pipeline copies it as the state before).
#pragma once

#include "VeskDatabase/Extensions/Views/VeskDatabaseViewRangeOptions.h"
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewTypes.h"
#include "platform/IndexPath.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

class VeskDatabaseReadTransaction;

// Hashes group names for the mappings' per-group tables, looked up for every group at each update
// and for every record in the pipeline. Qt 6.4's seeded string hash spreads short keys like day
// keys badly on CPUs with AES instructions (a 300-group QHash took 50-300 ns a look-up here); this
// FNV-1a over the UTF-16 units takes about 15.
struct VeskDatabaseViewGroupNameHash
{
    size_t operator()(const QString &group) const noexcept
    {
        quint64 hash = 14695981039346656037ull;
        for (QChar c : group) {
            hash ^= c.unicode();
            hash *= 1099511628211ull;
        }
        return size_t(hash);
    }
};

// Rows of a group outside the shown window, on either side, and the window's length; in the order
// shown.
struct VeskDatabaseViewRangePosition
{
    quint32 offsetFromBeginning = 0;
    quint32 offsetFromEnd = 0;
    quint32 length = 0;

    friend bool operator==(const VeskDatabaseViewRangePosition &,
                           const VeskDatabaseViewRangePosition &) = default;
};

class VeskDatabaseViewMappings
{
public:
    using GroupFilter = std::function<bool(const QString &group, VeskDatabaseReadTransaction &transaction)>;
    // Negative, zero or positive, as group1 sorts before, with or after group2.
    using GroupSort = std::function<int(const QString &group1, const QString &group2,
                                        VeskDatabaseReadTransaction &transaction)>;

    static constexpr quint64 kNeverUpdated = std::numeric_limits<quint64>::max();
    // Group name to its place in allGroups.
    using GroupPositions = std::unordered_map<QString, quint32, VeskDatabaseViewGroupNameHash>;

    // Static: these groups, in this order, whether the view has them or not.
    VeskDatabaseViewMappings(const QStringList &groups, const QString &registeredViewName);
    // Dynamic: at each update, the view's groups that `filter` keeps, ordered by `sort`.
    VeskDatabaseViewMappings(GroupFilter filter, GroupSort sort, const QString &registeredViewName);

    // ---- configuration. Naming a group static mappings do not hold logs and changes nothing.
    void setIsDynamicSectionForAllGroups(bool dynamic) { m_isDynamicSectionForAllGroups = dynamic; }
    bool isDynamicSectionForAllGroups() const { return m_isDynamicSectionForAllGroups; }
    void setIsDynamicSection(bool dynamic, const QString &group);
    // Only the per-group mark (the all-groups flag is not consulted).
    bool isDynamicSectionForGroup(const QString &group) const { return m_dynamicSections.contains(group); }

    // None removes the group's range. On updated mappings the length is clamped to the rows there
    // are beyond the offset at once.
    void setRangeOptions(const std::optional<VeskDatabaseViewRangeOptions> &options, const QString &group);
    std::optional<VeskDatabaseViewRangeOptions> rangeOptionsForGroup(const QString &group) const;
    void removeRangeOptionsForGroup(const QString &group) { m_rangeOptions.remove(group); }

    // Rows at these distances from a changed row are redrawn with it (negative: after it).
    void setCellDrawingDependencyForNeighboringCellWithOffset(qint32 offset, const QString &group);
    void setCellDrawingDependencyOffsets(const QSet<qint32> &offsets, const QString &group);
    std::optional<QSet<qint32>> cellDrawingDependencyOffsetsForGroup(const QString &group) const;

    void setIsReversed(bool reversed, const QString &group);
    bool isReversedForGroup(const QString &group) const { return m_reverse.contains(group); }

    // While fewer rows than `threshold` are visible, all groups show as one section named `name`.
    // A name that is one of the groups, no name or a threshold of 0 switches it off.
    void setAutoConsolidateGroupsThreshold(quint32 threshold, const QString &name);
    quint32 autoConsolidateGroupsThreshold() const { return m_autoConsolidateGroupsThreshold; }
    const QString &consolidatedGroupName() const { return m_consolidatedGroupName; }
    void setAutoConsolidatingDisabled(bool disabled) { m_autoConsolidationDisabled = disabled; }

    // ---- update
    // Moves the mappings to the transaction's snapshot. Throws VeskDatabaseException when the
    // transaction's connection holds no long-lived read transaction (nothing changes then).
    void updateWithTransaction(VeskDatabaseReadTransaction &transaction);
    // Tests: the same from counts given in order (dynamic mappings take their groups from them);
    // the snapshot becomes 0.
    void updateWithCounts(const std::vector<std::pair<QString, quint32>> &counts);

    // ---- a list screen's questions
    quint32 numberOfSections() const;
    quint32 numberOfItemsInSection(quint32 section) const;
    quint32 numberOfItemsInGroup(const QString &group) const;
    quint32 visibleCountForGroup(const QString &group) const { return numberOfItemsInGroup(group); }
    quint32 fullCountForGroup(const QString &group) const
    {
        const qsizetype at = positionOfGroup(group);
        return at < 0 || size_t(at) >= m_counts.size() ? 0 : m_counts[size_t(at)];
    }
    quint32 numberOfItemsInAllGroups() const;
    QStringList visibleGroups() const;
    const QStringList &allGroups() const { return m_allGroups; }
    const QString &view() const { return m_registeredViewName; }
    quint64 snapshotOfLastUpdate() const { return m_snapshotOfLastUpdate; }
    bool isEmpty() const;

    // Null past the last section.
    QString groupForSection(quint32 section) const;
    quint32 sectionForGroup(const QString &group) const;
    bool getGroup(QString *group, quint32 *index, const std::optional<platform::IndexPath> &indexPath) const;
    bool getGroup(QString *group, quint32 *index, quint32 row, quint32 section) const;
    quint32 indexForRow(quint32 row, quint32 section) const
    {
        return indexForRow(row, groupForSection(section));
    }
    // The view index of the row shown at `row` of the group's section; ViewNotFound when none.
    quint32 indexForRow(quint32 row, const QString &group) const;
    bool getGroupForConsolidatedRow(QString *group, quint32 *index, quint32 row) const;
    // The row at which the view index shows in the group's section; ViewNotFound outside the range.
    quint32 rowForIndex(quint32 index, const QString &group) const;
    bool getRow(quint32 *row, quint32 *section, quint32 index, const QString &group) const;
    std::optional<platform::IndexPath> indexPathForIndex(quint32 index, const QString &group) const;
    bool getConsolidatedRow(quint32 *row, quint32 index, const QString &group) const;
    quint32 rowOffsetForGroup(const QString &group) const;
    // The group's row (clamped), or the nearest shown row of a neighbouring group: the last of a
    // group before it, else the first of one after it.
    std::optional<platform::IndexPath> nearestIndexPathForRow(quint32 row, const QString &group) const;
    VeskDatabaseViewRangePosition rangePositionForGroup(const QString &group) const;
    QString description() const;

    // ---- for the change pipeline; stored (view-ordered) values
    const QHash<QString, VeskDatabaseViewRangeOptions> &rangeOptions() const { return m_rangeOptions; }
    const QHash<QString, QSet<qint32>> &dependencies() const { return m_dependencies; }
    const QSet<QString> &reverse() const { return m_reverse; }
    bool isUsingConsolidatedGroup() const { return m_isUsingConsolidatedGroup; }
    bool isConsolidated() const { return m_isUsingConsolidatedGroup && !m_autoConsolidationDisabled; }
    bool isGroupDynamic(const QString &group) const
    {
        return m_isDynamicSectionForAllGroups || m_dynamicSections.contains(group);
    }
    // Whether the group is one of allGroups (updated mappings), and whether it has a section; both
    // without a walk over the groups.
    bool containsGroup(const QString &group) const { return positionOfGroup(group) >= 0; }
    bool hasSectionForGroup(const QString &group) const;
    void updateRangeOptionsForGroup(const QString &group, quint32 newLength, quint32 newOffset);
    void updateVisibility();

private:
    bool isValidGroup(const QString &group, const char *method) const;
    void clampRangeOptions(const QString &group);
    void validateConsolidation();
    void adoptGroups(const QStringList &groups);
    void finishUpdate(quint64 snapshot);
    bool isUpdated() const { return m_snapshotOfLastUpdate != kNeverUpdated; }
    // The section of a visible group, ignoring consolidation.
    quint32 realSectionForGroup(const QString &group) const
    {
        const qsizetype at = positionOfGroup(group);
        return at < 0 || size_t(at) >= m_sections.size() ? ViewNotFound : m_sections[size_t(at)];
    }
    qsizetype positionOfGroup(const QString &group) const
    {
        const auto found = m_groupPositions->find(group);
        return found == m_groupPositions->end() ? -1 : qsizetype(found->second);
    }

    QString m_registeredViewName;
    QStringList m_allGroups;
    bool m_viewGroupsAreDynamic = false;
    GroupFilter m_groupFilter;
    GroupSort m_groupSort;
    QStringList m_visibleGroups;
    // Made with allGroups and never changed, so copies of the mappings share it. Counts and
    // sections are kept by that place: an update rewrites two arrays and hashes nothing unless the
    // groups changed.
    std::shared_ptr<const GroupPositions> m_groupPositions = std::make_shared<GroupPositions>();
    std::vector<quint32> m_counts;
    std::vector<quint32> m_sections;
    bool m_isUsingConsolidatedGroup = false;
    bool m_autoConsolidationDisabled = false;
    bool m_isDynamicSectionForAllGroups = false;
    QSet<QString> m_dynamicSections;
    QSet<QString> m_reverse;
    QHash<QString, VeskDatabaseViewRangeOptions> m_rangeOptions;
    QHash<QString, QSet<qint32>> m_dependencies;
    quint32 m_autoConsolidateGroupsThreshold = 0;
    QString m_consolidatedGroupName;
    quint64 m_snapshotOfLastUpdate = kNeverUpdated;
};
