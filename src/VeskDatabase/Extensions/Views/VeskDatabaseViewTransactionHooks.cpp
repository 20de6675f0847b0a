// How a view follows the store: the store calls a hook for every row it writes, touches or removes
// in a read-write transaction, and the view groups the row with its callbacks and places, moves or
// removes it, or records an update when nothing moves. A row's object or metadata is read from the
// store only when a callback's kind needs what the hook did not give. Also the view's own touches
// and the replacement of its callbacks at run time.
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewTransactionPrivate.h"

namespace {

const QString kVersionTagKey = QStringLiteral("versionTag");
constexpr qint32 kObjectAndMetadata = ViewChangedParts::Object | ViewChangedParts::Metadata;

} // namespace

// Reads from the store only the parts the grouping's kind needs and that the caller has not read
// yet. It sets the caller's flags so a later read of the same part, such as readOther in
// handleReplace, is not repeated. It returns nullopt when the grouping leaves the row out of the
// view.
std::optional<QString> VeskDatabaseViewTransaction::groupForRow(const VeskCollectionKey &collectionKey,
                                                                qint64 rowid, platform::ObjectPtr *object,
                                                                bool *objectRead,
                                                                platform::ObjectPtr *metadata,
                                                                bool *metadataRead)
{
    const VeskDatabaseViewGrouping &grouping = m_view->groupingBlock();
    if (viewBlockTypeNeedsObject(grouping.type()) && !*objectRead) {
        *object = m_databaseTransaction->objectForCollectionKey(collectionKey, rowid);
        *objectRead = true;
    }
    if (viewBlockTypeNeedsMetadata(grouping.type()) && !*metadataRead) {
        *metadata = m_databaseTransaction->metadataForCollectionKey(collectionKey, rowid);
        *metadataRead = true;
    }
    return grouping.groupFor(collectionKey.collection(), collectionKey.key(), *object, *metadata);
}

// Records that the row changed in place, at its current group and index. Nothing is moved. It does
// nothing when the row has no page key (it is not in the view) or its index cannot be found.
void VeskDatabaseViewTransaction::recordUpdate(const VeskCollectionKey &collectionKey, qint64 rowid,
                                               qint32 changes)
{
    // A null page key means the view holds no such rowid.
    const QString pageKey = pageKeyForRowid(rowid);
    if (pageKey.isNull())
        return;
    const QString group = groupForPageKey(pageKey);
    const quint32 index = indexForRowid(rowid, group, pageKey);
    if (index != ViewNotFound)
        m_viewConnection->appendChange(
            VeskDatabaseViewRowChange::updateKey(collectionKey, changes, group, index));
}

// ---- the store's hooks

void VeskDatabaseViewTransaction::handleInsertObject(const platform::ObjectPtr &object,
                                                     const VeskCollectionKey &collectionKey,
                                                     const platform::ObjectPtr &metadata, qint64 rowid)
{
    // An inserted row that gets no group was never in the view, so isNew keeps handleWrittenRow
    // from trying to remove it.
    handleWrittenRow(object, collectionKey, metadata, rowid, true);
}

void VeskDatabaseViewTransaction::handleUpdateObject(const platform::ObjectPtr &object,
                                                     const VeskCollectionKey &collectionKey,
                                                     const platform::ObjectPtr &metadata, qint64 rowid)
{
    // An updated row may already be in the view, so it is removed when it no longer gets a group.
    handleWrittenRow(object, collectionKey, metadata, rowid, false);
}

void VeskDatabaseViewTransaction::handleWrittenRow(const platform::ObjectPtr &object,
                                                   const VeskCollectionKey &collectionKey,
                                                   const platform::ObjectPtr &metadata, qint64 rowid,
                                                   bool isNew)
{
    std::optional<QString> group;
    // A row outside the allowed collections gets no group, so an updated one is taken out of the
    // view.
    if (m_view->isAllowedCollection(collectionKey.collection())) {
        platform::ObjectPtr o = object;
        platform::ObjectPtr m = metadata;
        // Both flags are this one variable, set to true, because the hook already gave the object
        // and the metadata. groupForRow therefore reads nothing from the store.
        bool read = true;
        group = groupForRow(collectionKey, rowid, &o, &read, &m, &read);
    }
    if (group)
        insertRowid(rowid, collectionKey, object, metadata, *group, kObjectAndMetadata, isNew);
    else if (!isNew)
        removeRowid(rowid, collectionKey);
    // The null string stands for a row that was left out.
    m_lastHandledGroup = group.value_or(QString());
}

void VeskDatabaseViewTransaction::handleReplaceObject(const platform::ObjectPtr &object,
                                                      const VeskCollectionKey &collectionKey, qint64 rowid)
{
    handleReplace(object, collectionKey, rowid, true);
}

void VeskDatabaseViewTransaction::handleReplaceMetadata(const platform::ObjectPtr &metadata,
                                                        const VeskCollectionKey &collectionKey, qint64 rowid)
{
    handleReplace(metadata, collectionKey, rowid, false);
}

// The object (or the metadata) of a row changed and the other part did not. Only a callback that
// reads the changed part can move the row; when neither does, the row is redrawn where it is.
void VeskDatabaseViewTransaction::handleReplace(const platform::ObjectPtr &value,
                                                const VeskCollectionKey &collectionKey, qint64 rowid,
                                                bool isObject)
{
    // Only the replaced part is reported in the change that is recorded.
    const qint32 changes = isObject ? ViewChangedParts::Object : ViewChangedParts::Metadata;
    const auto readsChanged = [&](ViewBlockType type) {
        return isObject ? viewBlockTypeNeedsObject(type) : viewBlockTypeNeedsMetadata(type);
    };
    const auto readsOther = [&](ViewBlockType type) {
        return isObject ? viewBlockTypeNeedsMetadata(type) : viewBlockTypeNeedsObject(type);
    };
    const ViewBlockType sortingType = m_view->sortingBlockType();
    platform::ObjectPtr object = isObject ? value : nullptr;
    platform::ObjectPtr metadata = isObject ? nullptr : value;
    // The replaced part counts as already read. The other part is fetched only when a callback
    // needs it, and at most once.
    bool objectRead = isObject;
    bool metadataRead = !isObject;
    // Fetches the part that did not change, for a sorting callback that reads it. If groupForRow
    // already fetched it, the flag makes this a no-op.
    const auto readOther = [&] {
        if (isObject && !metadataRead) {
            metadata = m_databaseTransaction->metadataForCollectionKey(collectionKey, rowid);
            metadataRead = true;
        } else if (!isObject && !objectRead) {
            object = m_databaseTransaction->objectForCollectionKey(collectionKey, rowid);
            objectRead = true;
        }
    };

    // Only a grouping that reads the replaced part can give the row a new group.
    if (readsChanged(m_view->groupingBlockType())) {
        // The group may change.
        std::optional<QString> group;
        // A row outside the allowed collections keeps group nullopt and is removed below.
        if (m_view->isAllowedCollection(collectionKey.collection()))
            group = groupForRow(collectionKey, rowid, &object, &objectRead, &metadata, &metadataRead);
        if (!group) {
            removeRowid(rowid, collectionKey);
            m_lastHandledGroup = QString();
            return;
        }
        m_lastHandledGroup = *group;
        // If sorting ignores the replaced part and the group is unchanged, the row's place holds.
        // For example, metadata is replaced, grouping reads metadata and sorting reads only keys:
        // group "a" staying "a" records an update, but a new group "b" moves the row through
        // insertRowid.
        if (!readsChanged(sortingType)) {
            const QString pageKey = pageKeyForRowid(rowid);
            if (!pageKey.isNull() && groupForPageKey(pageKey) == *group) {
                recordUpdate(collectionKey, rowid, changes);
                return;
            }
        }
        // insertRowid is given both parts, so the sorting callback gets what it reads.
        if (readsOther(sortingType))
            readOther();
        insertRowid(rowid, collectionKey, object, metadata, *group, changes, false);
        return;
    }

    // The group cannot change.
    const QString pageKey = pageKeyForRowid(rowid);
    // The group cannot change, so a row that is not in the view stays out.
    if (pageKey.isNull()) {
        m_lastHandledGroup = QString();
        return;
    }
    const QString group = groupForPageKey(pageKey);
    m_lastHandledGroup = group;
    // Sorting ignores the replaced part, so the row keeps its index.
    if (!readsChanged(sortingType)) {
        recordUpdate(collectionKey, rowid, changes);
        return;
    }
    if (readsOther(sortingType))
        readOther();
    insertRowid(rowid, collectionKey, object, metadata, group, changes, false);
}

void VeskDatabaseViewTransaction::handleTouchObjectForCollectionKey(const VeskCollectionKey &collectionKey,
                                                                    qint64 rowid)
{
    // Unlike touchKey, this records the update whatever the callbacks read.
    recordUpdate(collectionKey, rowid, kObjectAndMetadata);
}

void VeskDatabaseViewTransaction::handleTouchMetadataForCollectionKey(const VeskCollectionKey &collectionKey,
                                                                      qint64 rowid)
{
    // A metadata touch matters only if grouping or sorting reads metadata. Otherwise nothing is
    // recorded.
    if (viewBlockTypeNeedsMetadata(m_view->groupingBlockType()) ||
        viewBlockTypeNeedsMetadata(m_view->sortingBlockType()))
        recordUpdate(collectionKey, rowid, ViewChangedParts::Metadata);
}

void VeskDatabaseViewTransaction::handleRemoveObjectForCollectionKey(const VeskCollectionKey &collectionKey,
                                                                     qint64 rowid)
{
    removeRowid(rowid, collectionKey);
}

void VeskDatabaseViewTransaction::handleRemoveObjectsForKeys(const QStringList &keys,
                                                             const QString &collection,
                                                             const std::vector<qint64> &rowids)
{
    // Keys and rowids are paired by position. Entries past the end of the shorter list are
    // ignored.
    QHash<qint64, VeskCollectionKey> keyMappings;
    keyMappings.reserve(qsizetype(rowids.size()));
    for (size_t i = 0; i < rowids.size() && i < size_t(keys.size()); ++i)
        keyMappings.insert(rowids[i], VeskCollectionKey(collection, keys[qsizetype(i)]));
    // The rowids are batched by the page that holds them, so each page is changed once rather than
    // once per row.
    const std::optional<PageKeyMappings> pages = pageKeysForRowids(rowids, keyMappings);
    if (!pages) {
        // The batched look-up failed (logged): one row at a time still takes every row out.
        for (auto it = keyMappings.cbegin(); it != keyMappings.cend(); ++it)
            removeRowid(it.key(), it.value());
        return;
    }
    for (auto it = pages->cbegin(); it != pages->cend(); ++it)
        removeRowidsWithKeyMappings(it.value(), it.key(), groupForPageKey(it.key()));
}

void VeskDatabaseViewTransaction::handleRemoveAllObjectsInAllCollections()
{
    removeAllRowids();
}

// ---- touches

bool VeskDatabaseViewTransaction::isInReadWriteTransaction(const char *method) const
{
    // False, with a warning naming the caller, when there is no transaction or it is read-only.
    if (m_databaseTransaction && m_databaseTransaction->isReadWriteTransaction())
        return true;
    VESK_VIEW_LOG_WARN(
        QStringLiteral("%1 - Method only allowed in readWrite transaction").arg(QLatin1String(method)));
    return false;
}

void VeskDatabaseViewTransaction::touchKey(const QString &key, const QString &collection, qint32 changes,
                                           const char *method)
{
    if (!isInReadWriteTransaction(method))
        return;
    const ViewBlockType grouping = m_view->groupingBlockType();
    const ViewBlockType sorting = m_view->sortingBlockType();
    // A touch of one part is dropped when neither callback reads that part, because the row could
    // not move or look different to the view.
    if (changes == ViewChangedParts::Object && !viewBlockTypeNeedsObject(grouping) &&
        !viewBlockTypeNeedsObject(sorting))
        return;
    if (changes == ViewChangedParts::Metadata && !viewBlockTypeNeedsMetadata(grouping) &&
        !viewBlockTypeNeedsMetadata(sorting))
        return;
    qint64 rowid = 0;
    const std::optional<VeskCollectionKey> collectionKey = VeskCollectionKey::make(collection, key);
    // An invalid collection or key, or a key the store has no rowid for, records nothing.
    if (!collectionKey || !m_databaseTransaction->getRowid(&rowid, key, collection))
        return;
    recordUpdate(*collectionKey, rowid, changes);
}

void VeskDatabaseViewTransaction::touchRowForKey(const QString &key, const QString &collection)
{
    // A whole-row touch passes both checks above, so it is always recorded once the row is found.
    touchKey(key, collection, kObjectAndMetadata, "touchRowForKey");
}

void VeskDatabaseViewTransaction::touchObjectForKey(const QString &key, const QString &collection)
{
    touchKey(key, collection, ViewChangedParts::Object, "touchObjectForKey");
}

void VeskDatabaseViewTransaction::touchMetadataForKey(const QString &key, const QString &collection)
{
    touchKey(key, collection, ViewChangedParts::Metadata, "touchMetadataForKey");
}

// ---- new callbacks

void VeskDatabaseViewTransaction::setGroupingBlock(VeskDatabaseViewGrouping grouping,
                                                   VeskDatabaseViewSorting sorting, const QString &versionTag)
{
    if (!isInReadWriteTransaction("setGroupingBlock"))
        return;
    // A null tag is stored and compared as the empty string.
    const QString tag = versionTag.isNull() ? QStringLiteral("") : versionTag;
    // Replacing the callbacks under the same tag is refused, so a caller must change the tag to
    // change the callbacks.
    if (tag == m_view->versionTag()) {
        VESK_VIEW_LOG_WARN(
            QStringLiteral("setGroupingBlock - versionTag didn't change, so not updating view"));
        return;
    }
    // The first callbacks this transaction replaced are the ones a rollback brings back.
    if (!m_replacedCallbacks)
        m_replacedCallbacks =
            Callbacks{m_view->groupingBlock(), m_view->sortingBlock(), m_view->versionTag()};
    // The order matters: the new callbacks must be in place before repopulateView rebuilds the
    // rows with them, and the tag is written only after that.
    m_view->setCallbacks(std::move(grouping), std::move(sorting), tag);
    repopulateView();
    setStringValue(tag, kVersionTagKey);

    const QString name = registeredName();
    const QHash<QString, QSet<QString>> &dependencies =
        m_databaseTransaction->connection()->extensionDependencies();
    // Every registered extension whose dependency set names this view, and whose transaction is a
    // view transaction, is told that this view was rebuilt.
    for (auto it = dependencies.cbegin(); it != dependencies.cend(); ++it) {
        if (!it.value().contains(name))
            continue;
        if (const auto dependent =
                std::dynamic_pointer_cast<VeskDatabaseViewTransaction>(m_databaseTransaction->ext(it.key())))
            dependent->viewDidRepopulate(name, 3);
    }
}

// In this class the notice does nothing.
void VeskDatabaseViewTransaction::viewDidRepopulate(const QString &, int) {}
