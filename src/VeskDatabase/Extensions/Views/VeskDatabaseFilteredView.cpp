// The filtered view's definition, connection and transaction: registration against the parent,
// opening, building from the parent, following the parent's hooks, and the three rebuilds (the
// parent regrouped: whole; a filter changed: only the rows whose membership changed).
#include "VeskDatabase/Extensions/Views/VeskDatabaseFilteredView.h"

#include "VeskDatabase/Utilities/VeskDatabaseLog.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"

#include <QSet>

VESK_REGISTER_EXTENSION_CLASS(VeskDatabaseFilteredView)

#define VESK_FILTERED_VIEW_LOG_WARN(msg) VESK_UNIT_LOG_WARN("VeskDatabaseFilteredView", msg)
#define VESK_FILTERED_TRANSACTION_LOG_WARN(msg) VESK_UNIT_LOG_WARN("VeskDatabaseFilteredViewTransaction", msg)
#define VESK_FILTERED_TRANSACTION_LOG_ERROR(msg)                                                             \
    VESK_UNIT_LOG_ERROR("VeskDatabaseFilteredViewTransaction", msg)

namespace {

// Keys of the values this view stores for itself. createIfNeeded compares them with the current
// definition to decide whether to keep the stored rows or build them again.
const QString kClassVersionKey = QStringLiteral("classVersion");
const QString kPersistentKey = QStringLiteral("persistent");
const QString kParentViewNameKey = QStringLiteral("parentViewName");
const QString kVersionTagKey = QStringLiteral("versionTag");
// The parent's version (parentVersionTag()) the rows were built from: a parent rebuilt under a new
// tag since then has other rows or another order, so the stored rows cannot be kept.
const QString kParentVersionTagKey = QStringLiteral("parentVersionTag");
// Written by older releases instead of "versionTag".
const QString kLegacyTagKey = QStringLiteral("tag");
// Rows written through the store's hooks are recorded with both object and metadata marked as
// changed.
constexpr qint32 kObjectAndMetadata = ViewChangedParts::Object | ViewChangedParts::Metadata;

} // namespace

// ---- the filtering callback

bool VeskDatabaseViewFiltering::accepts(const QString &group, const QString &collection, const QString &key,
                                        const platform::ObjectPtr &object,
                                        const platform::ObjectPtr &metadata) const
{
    // Object and Metadata share the value callback and differ only in which of the two values it
    // receives.
    switch (m_type) {
    case ViewBlockType::Key:
        return m_withKey(group, collection, key);
    case ViewBlockType::Object:
        return m_withValue(group, collection, key, object);
    case ViewBlockType::Metadata:
        return m_withValue(group, collection, key, metadata);
    case ViewBlockType::Row:
        return m_withRow(group, collection, key, object, metadata);
    }
    // Reached only for a type value outside the four cases, which accepts nothing.
    return false;
}

// ---- the definition

namespace {

// Until registration copies the parent's, the callbacks group nothing.
VeskDatabaseViewGrouping noGrouping()
{
    return VeskDatabaseViewGrouping::withKeyBlock(
        [](const QString &, const QString &) -> std::optional<QString> { return std::nullopt; });
}

VeskDatabaseViewSorting noSorting()
{
    // Every pair compares as 0, so nothing is ordered until the parent's sorting is copied in.
    return VeskDatabaseViewSorting::withKeyBlock([](const QString &, const QString &, const QString &,
                                                    const QString &, const QString &) { return 0; });
}

} // namespace

// The base starts with the placeholder callbacks and this view's own tag; the parent's grouping
// and sorting arrive only in supportsDatabase.
VeskDatabaseFilteredView::VeskDatabaseFilteredView(const QString &parentViewName,
                                                   VeskDatabaseViewFiltering filtering,
                                                   const QString &versionTag,
                                                   const VeskDatabaseViewOptions &options)
    : VeskDatabaseView(noGrouping(), noSorting(), versionTag, options), m_parentViewName(parentViewName),
      m_filtering(std::move(filtering))
{
}

void VeskDatabaseFilteredView::setFiltering(VeskDatabaseViewFiltering filtering, const QString &versionTag)
{
    // Grouping and sorting stay as they are; only the filter and the tag change, and setCallbacks
    // stores the new tag.
    m_filtering = std::move(filtering);
    setCallbacks(groupingBlock(), sortingBlock(), versionTag);
}

void VeskDatabaseFilteredView::copyCallbacksOf(const VeskDatabaseView &parent)
{
    // Takes the parent's grouping and sorting but keeps this view's own tag, so a filtered view's
    // tag names its filter and not the parent's callbacks.
    setCallbacks(parent.groupingBlock(), parent.sortingBlock(), versionTag());
}

bool VeskDatabaseFilteredView::supportsDatabase(
    const std::shared_ptr<VeskDatabase> &database,
    const QHash<QString, std::shared_ptr<VeskDatabaseExtension>> &registered)
{
    // Refused when the base refuses, when nothing is registered under the parent's name, or when
    // what is registered there is not a view. The last two refusals are logged here.
    if (!VeskDatabaseView::supportsDatabase(database, registered))
        return false;
    const std::shared_ptr<VeskDatabaseExtension> parent = registered.value(m_parentViewName);
    if (!parent) {
        VESK_FILTERED_VIEW_LOG_WARN(
            QStringLiteral("The specified parentViewName (%1) isn't registered").arg(m_parentViewName));
        return false;
    }
    const auto parentView = std::dynamic_pointer_cast<VeskDatabaseView>(parent);
    if (!parentView) {
        VESK_FILTERED_VIEW_LOG_WARN(
            QStringLiteral("The specified parentViewName (%1) isn't a view").arg(m_parentViewName));
        return false;
    }
    // From here on the grouping and sorting are the parent's, which is why populateView can copy
    // the parent's order without sorting.
    copyCallbacksOf(*parentView);
    return true;
}

std::shared_ptr<VeskDatabaseExtensionConnection>
VeskDatabaseFilteredView::newConnection(const std::shared_ptr<VeskDatabaseConnection> &connection)
{
    // The connection gets this definition as a shared pointer and so keeps it alive as long as the
    // connection lives.
    return std::make_shared<VeskDatabaseFilteredViewConnection>(
        std::static_pointer_cast<VeskDatabaseFilteredView>(shared_from_this()), connection);
}

// ---- the connection

VeskDatabaseFilteredViewConnection::VeskDatabaseFilteredViewConnection(
    std::shared_ptr<VeskDatabaseFilteredView> view,
    const std::shared_ptr<VeskDatabaseConnection> &databaseConnection)
    : VeskDatabaseViewConnection(view, databaseConnection), m_filteredView(std::move(view))
{
}

std::shared_ptr<VeskDatabaseExtensionTransaction>
VeskDatabaseFilteredViewConnection::newReadTransaction(VeskDatabaseReadTransaction &transaction)
{
    return std::make_shared<VeskDatabaseFilteredViewTransaction>(
        std::static_pointer_cast<VeskDatabaseFilteredViewConnection>(shared_from_this()), transaction);
}

std::shared_ptr<VeskDatabaseExtensionTransaction>
VeskDatabaseFilteredViewConnection::newReadWriteTransaction(VeskDatabaseReadWriteTransaction &transaction)
{
    // A read-write transaction must start on a connection with no dirty maps, pages or links and
    // no changes left over from an earlier one.
    assert(dirtyMaps().isEmpty() && dirtyPages().isEmpty() && dirtyLinks().isEmpty() && changes().empty());
    return std::make_shared<VeskDatabaseFilteredViewTransaction>(
        std::static_pointer_cast<VeskDatabaseFilteredViewConnection>(shared_from_this()), transaction);
}

// ---- the transaction

VeskDatabaseFilteredViewTransaction::VeskDatabaseFilteredViewTransaction(
    std::shared_ptr<VeskDatabaseFilteredViewConnection> connection,
    VeskDatabaseReadTransaction &databaseTransaction)
    : VeskDatabaseViewTransaction(connection, databaseTransaction), m_filteredView(connection->filteredView())
{
}

VeskDatabaseViewTransaction *VeskDatabaseFilteredViewTransaction::parentTransaction()
{
    const QString &parentName = m_filteredView->parentViewName();
    // Looked up by name through the store transaction on each call. It is null, and logged each
    // time, when the parent is not reachable through ext() or its transaction is not a view's.
    auto *parent = dynamic_cast<VeskDatabaseViewTransaction *>(m_databaseTransaction->ext(parentName).get());
    if (!parent)
        VESK_FILTERED_TRANSACTION_LOG_ERROR(
            QStringLiteral("%1: the parent view (%2) is not available").arg(registeredName(), parentName));
    return parent;
}

QString VeskDatabaseFilteredViewTransaction::parentVersionTag()
{
    VeskDatabaseViewTransaction *parent = parentTransaction();
    if (!parent)
        return QString();
    // A plain view parent gives its tag alone; a filtered parent adds its own parent's tag, so a
    // change anywhere up the chain changes this string.
    const QString tag = parent->view().versionTag();
    auto *filteredParent = dynamic_cast<VeskDatabaseFilteredViewTransaction *>(parent);
    if (!filteredParent)
        return tag;
    // The length keeps two different pairs of tags from reading the same.
    return QStringLiteral("%1:%2/%3").arg(tag.size()).arg(tag, filteredParent->parentVersionTag());
}

// ---- opening

// As the view's ladder, with the parent's name as part of what a kept view must match.
bool VeskDatabaseFilteredViewTransaction::createIfNeeded()
{
    const bool persistent = isPersistentView();
    const QString &parentName = m_filteredView->parentViewName();
    const QString &tag = m_view->versionTag();
    const QString parentTag = parentVersionTag();

    int classVersion = 0;
    const bool hasClassVersion = getIntValue(&classVersion, kClassVersionKey);
    bool storedPersistent = false;
    bool hasStoredPersistent = false;
    QString storedParent; // null: none known
    QString storedTag;
    // Builds tables and rows, then writes only the stored values that are missing or differ from
    // the definition. The parent's tag is written every time, since the rows were just built from
    // it.
    const auto build = [&] {
        if (!createTables() || !populateView())
            return false;
        if (!hasClassVersion || classVersion != kClassVersion)
            setIntValue(kClassVersion, kClassVersionKey);
        if (!hasStoredPersistent || storedPersistent != persistent)
            setBoolValue(persistent, kPersistentKey);
        if (storedParent.isNull() || storedParent != parentName)
            setStringValue(parentName, kParentViewNameKey);
        if (storedTag.isNull() || storedTag != tag)
            setStringValue(tag, kVersionTagKey);
        setStringValue(parentTag, kParentVersionTagKey);
        return true;
    };

    // No class version stored means nothing was stored before, so every value starts out missing
    // and build writes them all.
    if (!hasClassVersion)
        return build();
    if (classVersion != kClassVersion)
        dropTablesForOldClassVersion(classVersion);
    hasStoredPersistent = getBoolValue(&storedPersistent, kPersistentKey);
    if (!hasStoredPersistent)
        return build();
    // A view that was persistent and now is not would otherwise leave its stored tables behind.
    if (storedPersistent && !persistent)
        VeskDatabaseView::dropTablesForRegisteredName(
            registeredName(), static_cast<VeskDatabaseReadWriteTransaction &>(*m_databaseTransaction));
    if (storedPersistent != persistent)
        return build();
    if (!persistent) {
        // A view kept in memory is built at every registration.
        storedParent = stringValueForExtensionKey(kParentViewNameKey);
        storedTag = stringValueForExtensionKey(kVersionTagKey);
        return build();
    }
    // A persistent view whose class version changed had its tables dropped above and is built
    // again.
    if (classVersion != kClassVersion)
        return build();

    storedParent = stringValueForExtensionKey(kParentViewNameKey);
    storedTag = stringValueForExtensionKey(kVersionTagKey);
    bool legacy = false;
    // An older store may hold the tag only under the legacy key; `legacy` remembers that it was
    // found there.
    if (storedTag.isNull()) {
        storedTag = stringValueForExtensionKey(kLegacyTagKey);
        legacy = !storedTag.isNull();
    }
    // A null stored name never matches, so a store without one is rebuilt.
    const bool sameParent = !storedParent.isNull() && storedParent == parentName;
    // Missing in stores of older releases: built again once, as nothing says what the rows came from.
    const QString storedParentTag = stringValueForExtensionKey(kParentVersionTagKey);
    const bool sameParentTag = !storedParentTag.isNull() && storedParentTag == parentTag;
    if (sameParent && sameParentTag && !storedTag.isNull() && storedTag == tag) {
        // Kept, when every group's chain of pages holds together (as the view does).
        if (!loadGroupIndex()) {
            VESK_FILTERED_TRANSACTION_LOG_WARN(
                QStringLiteral("createIfNeeded (%1): stored pages are inconsistent, rebuilding the view")
                    .arg(registeredName()));
            // On inconsistent pages only the rows are rebuilt. The stored values already match,
            // and the tag is rewritten below only when it came from the legacy key.
            if (!populateView())
                return false;
        }
    } else {
        // Any difference in parent, parent tag or tag rebuilds the rows. The parent values are
        // rewritten only when they differ, and the tag is handled after the branch.
        if (!populateView())
            return false;
        if (!sameParent)
            setStringValue(parentName, kParentViewNameKey);
        if (!sameParentTag)
            setStringValue(parentTag, kParentVersionTagKey);
    }
    if (legacy)
        removeValueForExtensionKey(kLegacyTagKey);
    // With the legacy key gone, "versionTag" must hold the tag even when it did not change.
    if (legacy || storedTag.isNull() || storedTag != tag)
        setStringValue(tag, kVersionTagKey);
    return true;
}

// ---- the filter

bool VeskDatabaseFilteredViewTransaction::passesFilter(const QString &group, qint64 rowid,
                                                       VeskCollectionKey *collectionKey)
{
    // Reads from the store only what the filter type needs: a key filter looks up only the
    // collection key, while the others also read the object, the metadata or both.
    VeskDatabaseReadTransaction &store = *m_databaseTransaction;
    std::optional<VeskCollectionKey> key;
    platform::ObjectPtr object;
    platform::ObjectPtr metadata;
    bool found = false;
    switch (m_filteredView->filteringBlockType()) {
    case ViewBlockType::Key:
        key = store.collectionKeyForRowid(rowid);
        found = key.has_value();
        break;
    case ViewBlockType::Object:
        found = store.getCollectionKeyObject(&key, &object, rowid);
        break;
    case ViewBlockType::Metadata:
        found = store.getCollectionKeyMetadata(&key, &metadata, rowid);
        break;
    case ViewBlockType::Row:
        found = store.getCollectionKey(&key, &object, &metadata, rowid);
        break;
    }
    // A rowid the store no longer has fails the filter and leaves *collectionKey untouched.
    if (!found || !key)
        return false;
    *collectionKey = *key;
    return m_filteredView->filteringBlock().accepts(group, key->collection(), key->key(), object, metadata);
}

bool VeskDatabaseFilteredViewTransaction::passesFilter(const QString &group,
                                                       const VeskCollectionKey &collectionKey, qint64 rowid,
                                                       platform::ObjectPtr *object, bool *objectRead,
                                                       platform::ObjectPtr *metadata, bool *metadataRead)
{
    // The flags say which values are already in hand. A value is read only when the filter needs
    // it and it was not read yet, and its flag is then set so a later step does not read it again.
    const ViewBlockType type = m_filteredView->filteringBlockType();
    if (viewBlockTypeNeedsObject(type) && !*objectRead) {
        *object = m_databaseTransaction->objectForCollectionKey(collectionKey, rowid);
        *objectRead = true;
    }
    if (viewBlockTypeNeedsMetadata(type) && !*metadataRead) {
        *metadata = m_databaseTransaction->metadataForCollectionKey(collectionKey, rowid);
        *metadataRead = true;
    }
    return m_filteredView->filteringBlock().accepts(group, collectionKey.collection(), collectionKey.key(),
                                                    *object, *metadata);
}

// ---- building

// Whole pages straight from the parent's order: no sorting callback, no page split.
bool VeskDatabaseFilteredViewTransaction::populateView()
{
    // Every row is dropped first, so populateView always builds from nothing; a connection without
    // a group index gets an empty one.
    removeAllRowids();
    if (!m_viewConnection->groupIndex())
        m_viewConnection->setGroupIndex(std::make_unique<VeskDatabaseViewGroupIndex>());
    VeskDatabaseViewTransaction *parent = parentTransaction();
    // Without the parent the view is left empty and the build fails.
    if (!parent)
        return false;

    // Groups in a fixed order, so a build records the same changes every time.
    QStringList groups = parent->allGroups();
    groups.sort();
    std::vector<std::pair<qint64, VeskCollectionKey>> rows;
    for (const QString &group : std::as_const(groups)) {
        rows.clear();
        // Each parent group's rows are tested in the parent's order and collected, so the group is
        // placed in one pass in that order. A group with no passing rows is never created.
        parent->enumerateRowidsInGroup(group, [&](qint64 rowid, quint32, bool &) {
            VeskCollectionKey collectionKey;
            if (passesFilter(group, rowid, &collectionKey))
                rows.emplace_back(rowid, std::move(collectionKey));
        });
        if (!rows.empty())
            placeRowsInNewGroup(group, rows.size(), [&](size_t i) {
                // The pointer points into `rows`, which is cleared only at the next group, after
                // placement.
                return std::pair<qint64, const VeskCollectionKey *>(rows[i].first, &rows[i].second);
            });
    }
    return true;
}

// Null when the group has no row at `index`, including past its end; the walks below use this as
// their end of group.
std::optional<qint64> VeskDatabaseFilteredViewTransaction::rowidAt(const QString &group, quint32 index)
{
    qint64 rowid = 0;
    if (!getRowid(&rowid, index, group))
        return std::nullopt;
    return rowid;
}

void VeskDatabaseFilteredViewTransaction::insertAt(qint64 rowid, const VeskCollectionKey &collectionKey,
                                                   const QString &group, quint32 index)
{
    const VeskDatabaseViewGroupPages *pages = groupIndex().pagesForGroup(group);
    // A missing or empty group goes through the form without an index; otherwise the row goes at
    // `index` within the existing pages.
    if (!pages || pages->empty())
        insertRowid(rowid, collectionKey, group);
    else
        insertRowid(rowid, collectionKey, group, index, QString());
}

void VeskDatabaseFilteredViewTransaction::removeAt(qint64 rowid, const QString &group, quint32 index)
{
    const std::optional<VeskCollectionKey> collectionKey =
        m_databaseTransaction->collectionKeyForRowid(rowid);
    // A rowid the store no longer knows is removed under a default collection key.
    removeRowid(rowid, collectionKey.value_or(VeskCollectionKey()), index, group);
}

void VeskDatabaseFilteredViewTransaction::repopulateViewDueToParentGroupingBlockChange()
{
    VeskDatabaseViewTransaction *parent = parentTransaction();
    if (!parent)
        return;
    // A rollback brings back the callbacks the parent gets back.
    if (!m_replacedCallbacks)
        m_replacedCallbacks =
            Callbacks{m_view->groupingBlock(), m_view->sortingBlock(), m_view->versionTag()};
    // The parent's new grouping and sorting are copied before the rebuild, which applies them
    // through populateView.
    m_filteredView->copyCallbacksOf(parent->view());
    // Every row and group recorded as deleted, then built again (populateView is ours).
    repopulateView();
}

// The parent's rows are unchanged and its filter is not: a row of this view either stays (the parent
// still holds it) or goes; a row of the parent that this view lacks is tested. Walks each parent
// group once beside this view's group.
void VeskDatabaseFilteredViewTransaction::repopulateViewDueToParentFilteringBlockChange()
{
    // Relies on this view's rows in each group following the parent's order. `i` is the position
    // of `mine`, this view's next unmatched row.
    VeskDatabaseViewTransaction *parent = parentTransaction();
    if (!parent)
        return;
    QSet<QString> groupsLeft;
    for (const QString &group : groupIndex().groups())
        groupsLeft.insert(group);
    QStringList groups = parent->allGroups();
    groups.sort();
    for (const QString &group : std::as_const(groups)) {
        quint32 i = 0;
        std::optional<qint64> mine = rowidAt(group, 0);
        bool ahead = false; // mine is known to be in the parent, after the parent's row
        // Example: this view holds 3, 7 and the parent now holds 5, 7. At 5, row 3 is not in the
        // parent and is removed, leaving 7 at i = 0. Row 7 is in the parent, so it is ahead, and 5
        // is tested and, if it passes, inserted at 0, making i = 1. Then 7 matches and i becomes
        // 2.
        parent->enumerateRowidsInGroup(group, [&](qint64 rowid, quint32, bool &) {
            if (mine && *mine == rowid) {
                mine = rowidAt(group, ++i);
                ahead = false;
                return;
            }
            // Rows the parent no longer holds are removed at i, and the next one moves into place.
            // A row found in the parent lies further on, and `ahead` skips this check until that
            // row is matched.
            while (mine && !ahead) {
                if (parent->containsRowid(*mine)) {
                    ahead = true;
                    if (*mine == rowid) {
                        mine = rowidAt(group, ++i);
                        ahead = false;
                        return;
                    }
                    break;
                }
                removeAt(*mine, group, i);
                mine = rowidAt(group, i);
            }
            VeskCollectionKey collectionKey;
            // A parent row this view lacks is tested; when it passes it goes before `mine` and i
            // moves past it.
            if (passesFilter(group, rowid, &collectionKey))
                insertAt(rowid, collectionKey, group, i++);
        });
        // Rows of this view left after the parent's group ended are removed.
        while (mine) {
            removeAt(*mine, group, i);
            mine = rowidAt(group, i);
        }
        groupsLeft.remove(group);
    }
    // Groups this view has that the parent no longer lists are emptied, in sorted order so the
    // changes come out in a fixed order.
    QStringList emptied(groupsLeft.cbegin(), groupsLeft.cend());
    emptied.sort();
    for (const QString &group : std::as_const(emptied))
        removeAllRowidsInGroup(group);
}

// The parent is unchanged, the filter is new: each parent row is tested once and only rows whose
// membership changed are inserted or removed.
void VeskDatabaseFilteredViewTransaction::repopulateViewDueToFilteringBlockChange()
{
    // Needs this view's rows in each group to follow the parent's order. Example: this view holds
    // 2, 4, the parent holds 1, 2, 3, 4, and the new filter passes 1 and 4. Row 1 is inserted at 0
    // (i = 1), 2 is removed at 1 so `mine` becomes 4, 3 is skipped, and 4 matches (i = 2), leaving
    // 1, 4.
    VeskDatabaseViewTransaction *parent = parentTransaction();
    if (!parent)
        return;
    QStringList groups = parent->allGroups();
    groups.sort();
    for (const QString &group : std::as_const(groups)) {
        quint32 i = 0;
        std::optional<qint64> mine = rowidAt(group, 0);
        parent->enumerateRowidsInGroup(group, [&](qint64 rowid, quint32, bool &) {
            VeskCollectionKey collectionKey;
            const bool passes = passesFilter(group, rowid, &collectionKey);
            // Rows this view already holds are tested too, since the new filter may drop them.
            const bool held = mine && *mine == rowid;
            if (passes && held) {
                mine = rowidAt(group, ++i);
            } else if (passes) {
                insertAt(rowid, collectionKey, group, i++);
            } else if (held) {
                // After the removal the next row of this view moves into position i, so i stays.
                removeRowid(rowid, collectionKey, i, group);
                mine = rowidAt(group, i);
            }
        });
        // Rows the parent does not hold cannot stay (there are none while both views agree).
        while (mine) {
            removeAt(*mine, group, i);
            mine = rowidAt(group, i);
        }
    }
}

// ---- the store's hooks

void VeskDatabaseFilteredViewTransaction::handleInsertObject(const platform::ObjectPtr &object,
                                                             const VeskCollectionKey &collectionKey,
                                                             const platform::ObjectPtr &metadata,
                                                             qint64 rowid)
{
    // Inserts and updates share one path; isNew tells handleWrittenRow whether an old row can need
    // removing.
    handleWrittenRow(object, collectionKey, metadata, rowid, true);
}

void VeskDatabaseFilteredViewTransaction::handleUpdateObject(const platform::ObjectPtr &object,
                                                             const VeskCollectionKey &collectionKey,
                                                             const platform::ObjectPtr &metadata,
                                                             qint64 rowid)
{
    handleWrittenRow(object, collectionKey, metadata, rowid, false);
}

void VeskDatabaseFilteredViewTransaction::handleWrittenRow(const platform::ObjectPtr &object,
                                                           const VeskCollectionKey &collectionKey,
                                                           const platform::ObjectPtr &metadata, qint64 rowid,
                                                           bool isNew)
{
    // The parent's hook for this write runs first and leaves the group it placed the row in. A
    // null group means the parent did not take the row, so this view does not either.
    VeskDatabaseViewTransaction *parent = parentTransaction();
    const QString group = parent ? parent->lastHandledGroup() : QString();
    platform::ObjectPtr o = object;
    platform::ObjectPtr m = metadata;
    bool read = true;
    // Both read flags are the same variable, already true, so the filter uses the object and
    // metadata the hook was given and reads nothing from the store.
    if (!group.isNull() && passesFilter(group, collectionKey, rowid, &o, &read, &m, &read)) {
        insertRowid(rowid, collectionKey, object, metadata, group, kObjectAndMetadata, isNew);
        // A view filtered from this one reads this group the same way this hook reads the
        // parent's.
        m_lastHandledGroup = group;
        return;
    }
    // An updated row that no longer passes may still be here and is removed; a new row that fails
    // has nothing to remove.
    if (!isNew)
        removeRowid(rowid, collectionKey);
    // A null group tells views below that this view did not take the row.
    m_lastHandledGroup = QString();
}

void VeskDatabaseFilteredViewTransaction::handleReplaceObject(const platform::ObjectPtr &object,
                                                              const VeskCollectionKey &collectionKey,
                                                              qint64 rowid)
{
    // The flag says which of the two values `value` is.
    handleReplace(object, collectionKey, rowid, true);
}

void VeskDatabaseFilteredViewTransaction::handleReplaceMetadata(const platform::ObjectPtr &metadata,
                                                                const VeskCollectionKey &collectionKey,
                                                                qint64 rowid)
{
    handleReplace(metadata, collectionKey, rowid, false);
}

// A row the parent no longer holds leaves this view whatever the callbacks read: a filtered parent
// drops rows on its filter alone. A row that none of the callbacks could move is redrawn where it
// is; when this view lacks it, it may just have entered a filtered parent and is tested.
void VeskDatabaseFilteredViewTransaction::handleReplace(const platform::ObjectPtr &value,
                                                        const VeskCollectionKey &collectionKey, qint64 rowid,
                                                        bool isObject)
{
    VeskDatabaseViewTransaction *parent = parentTransaction();
    const QString group = parent ? parent->lastHandledGroup() : QString();
    // The parent dropped the row, so this view drops it whatever its own callbacks read.
    if (group.isNull()) {
        removeRowid(rowid, collectionKey);
        m_lastHandledGroup = QString();
        return;
    }
    const auto readsChanged = [&](ViewBlockType type) {
        return isObject ? viewBlockTypeNeedsObject(type) : viewBlockTypeNeedsMetadata(type);
    };
    // The row can move only when the grouping, the sorting or the filter reads the value that
    // changed: with key-only callbacks, a new object changes nothing but the row's data.
    const bool mayMove = readsChanged(m_view->groupingBlockType()) ||
                         readsChanged(m_view->sortingBlockType()) ||
                         readsChanged(m_filteredView->filteringBlockType());
    // A non-null page key means this view holds the row. A row it lacks goes through the filter
    // below, since it may have just entered a filtered parent.
    if (!mayMove && !pageKeyForRowid(rowid).isNull()) {
        // Only the changed part is recorded, and the row keeps its place.
        recordUpdate(collectionKey, rowid, isObject ? ViewChangedParts::Object : ViewChangedParts::Metadata);
        m_lastHandledGroup = group;
        return;
    }

    // The changed value is in hand; the other one is read only if the filter or the sorting needs
    // it.
    platform::ObjectPtr object = isObject ? value : nullptr;
    platform::ObjectPtr metadata = isObject ? nullptr : value;
    bool objectRead = isObject;
    bool metadataRead = !isObject;
    if (!passesFilter(group, collectionKey, rowid, &object, &objectRead, &metadata, &metadataRead)) {
        removeRowid(rowid, collectionKey);
        m_lastHandledGroup = QString();
        return;
    }
    const ViewBlockType sortingType = m_view->sortingBlockType();
    // The sorting may read a value the filter did not, which is read now so insertRowid can place
    // the row.
    if (viewBlockTypeNeedsObject(sortingType) && !objectRead)
        object = m_databaseTransaction->objectForCollectionKey(collectionKey, rowid);
    if (viewBlockTypeNeedsMetadata(sortingType) && !metadataRead)
        metadata = m_databaseTransaction->metadataForCollectionKey(collectionKey, rowid);
    insertRowid(rowid, collectionKey, object, metadata, group, kObjectAndMetadata, false);
    m_lastHandledGroup = group;
}

// Ties in this view's sorting are broken by the parent's order, so two rows the sorting finds
// equal keep their order in the parent.
int VeskDatabaseFilteredViewTransaction::compareWithRowAtIndex(qint64 rowid,
                                                               const VeskCollectionKey &collectionKey,
                                                               const platform::ObjectPtr &object,
                                                               const platform::ObjectPtr &metadata,
                                                               const QString &group, quint32 index)
{
    const int order = VeskDatabaseViewTransaction::compareWithRowAtIndex(rowid, collectionKey, object,
                                                                         metadata, group, index);
    // Any result other than -1 or 1, such as 0 for a tie, falls through to the parent's order.
    if (order == -1 || order == 1)
        return order;
    VeskDatabaseViewTransaction *parent = parentTransaction();
    qint64 other = 0;
    // Without the parent or a row at `index`, the sorting's answer stands.
    if (!parent || !getRowid(&other, index, group))
        return order;
    // The parent's hook for the row ran first, so both indexes are the parent's current ones.
    const auto parentIndex = [&](qint64 of) {
        const QString pageKey = parent->pageKeyForRowid(of);
        return pageKey.isNull() ? ViewNotFound : parent->indexForRowid(of, group, pageKey);
    };
    // Example: the sorting answers 0, the new row is at 4 in the parent and the row at `index` is
    // at 9, so the answer is -1 and the new row goes first. ViewNotFound for either row keeps the
    // sorting's answer.
    const quint32 mine = parentIndex(rowid);
    const quint32 theirs = parentIndex(other);
    if (mine == ViewNotFound || theirs == ViewNotFound)
        return order;
    return mine < theirs ? -1 : mine > theirs ? 1 : 0;
}

// ---- changing the callbacks

void VeskDatabaseFilteredViewTransaction::setGroupingBlock(VeskDatabaseViewGrouping, VeskDatabaseViewSorting,
                                                           const QString &)
{
    // Always throws, since a filtered view's grouping and sorting come from its parent.
    throw platform::Exception(
        QStringLiteral("VeskDatabaseException"),
        QStringLiteral("This method is not available for VeskDatabaseFilteredView."),
        QVariantMap{
            {platform::kLocalizedRecoverySuggestionKey,
             QStringLiteral("VeskDatabaseFilteredView is designed to filter an existing VeskDatabaseView "
                            "instance. You may update the filteringBlock, or you may invoke this method "
                            "on the parent VeskDatabaseView.")}});
}

namespace {

bool inReadWriteTransaction(VeskDatabaseReadTransaction *transaction, const char *method)
{
    // A null or read-only transaction is refused with a warning.
    if (transaction && transaction->isReadWriteTransaction())
        return true;
    VESK_FILTERED_TRANSACTION_LOG_WARN(
        QStringLiteral("%1 - Method only allowed in readWrite transaction").arg(QLatin1String(method)));
    return false;
}

} // namespace

void VeskDatabaseFilteredViewTransaction::setFilteringBlock(VeskDatabaseViewFiltering filtering,
                                                            const QString &versionTag)
{
    if (!inReadWriteTransaction(m_databaseTransaction, "setFilteringBlock"))
        return;
    // A null tag counts as the empty one.
    const QString tag = versionTag.isNull() ? QStringLiteral("") : versionTag;
    // The tag is what tells filters apart: a new filter under the same tag is ignored with a
    // warning, and the rows stay as they are.
    if (tag == m_view->versionTag()) {
        VESK_FILTERED_TRANSACTION_LOG_WARN(
            QStringLiteral("setFilteringBlock - versionTag didn't change, so not updating view"));
        return;
    }
    // The first filter this transaction replaced is the one a rollback brings back.
    if (!m_replacedFilter)
        m_replacedFilter = Filter{m_filteredView->filteringBlock(), m_view->versionTag()};
    m_filteredView->setFiltering(std::move(filtering), tag);
    // Only rows whose membership changed are touched; the new tag is then stored so that a later
    // open keeps the rows.
    repopulateViewDueToFilteringBlockChange();
    setStringValue(tag, kVersionTagKey);
    // 4 shares no bit with 3, so a filtered view below this one takes the filtering path of
    // viewDidRepopulate.
    tellDependentsOfRepopulate(4);
}

void VeskDatabaseFilteredViewTransaction::viewDidRepopulate(const QString &registeredName, int flags)
{
    if (!inReadWriteTransaction(m_databaseTransaction, "viewDidRepopulate"))
        return;
    // Only the parent's repopulations are acted on.
    if (registeredName != m_filteredView->parentViewName()) {
        VESK_FILTERED_TRANSACTION_LOG_WARN(QStringLiteral(
            "viewDidRepopulate - Method inappropriately invoked. Doesn't match parentViewName."));
        return;
    }
    // Either bit of 3 rebuilds the whole view with the parent's copied callbacks; any other flags
    // only walk membership against the parent's rows.
    if (flags & 3)
        repopulateViewDueToParentGroupingBlockChange();
    else
        repopulateViewDueToParentFilteringBlockChange();
    // Stored after the rebuild so that the next open finds the rows built from the parent as it is
    // now.
    setStringValue(parentVersionTag(), kParentVersionTagKey);
    // The same flags go on to views below this one.
    tellDependentsOfRepopulate(flags);
}

void VeskDatabaseFilteredViewTransaction::rollbackTransaction()
{
    std::optional<Filter> replaced = std::move(m_replacedFilter);
    // A moved-from std::optional stays engaged, so it is reset to show that no filter is waiting
    // to be restored.
    m_replacedFilter.reset();
    // The view's rollback puts back the callbacks copied from the parent (and the tag of that
    // moment); the filter's own tag goes back after it.
    VeskDatabaseViewTransaction::rollbackTransaction();
    // setFiltering keeps the grouping and sorting the base rollback just restored, and puts back
    // the first replaced filter with its tag.
    if (replaced)
        m_filteredView->setFiltering(std::move(replaced->filtering), replaced->versionTag);
}
