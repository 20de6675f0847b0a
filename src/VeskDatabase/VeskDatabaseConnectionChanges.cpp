// Change sets of other connections: taking them in (now, or once a long-lived read transaction
// moves on), bringing the caches and extensions up to date, and the queries over the modified
// notifications.
#include "VeskDatabase/VeskDatabaseConnectionPrivate.h"

#include "VeskDatabase/Utilities/VeskDatabaseBinding.h"
#include "VeskDatabase/VeskDatabaseConnectionState.h"
#include "VeskDatabase/VeskDatabaseExtension.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"
#include "VeskDatabase/VeskNull.h"
#include "VeskDatabase/VeskTouch.h"

#include <vector>

// Names the keys of the change set passed between connections. Compared with the external list, it
// adds the extension and table registrations, extension order and dependencies, the notification
// and the removed rowids, and it leaves out the committing connection and the custom object.
QStringList VeskDatabaseConnection::internalChangesetKeys()
{
    namespace K = VeskChangesetKey;
    return {K::snapshot,         K::extensions,         K::registeredExtensions,
            K::registeredTables, K::extensionsOrder,    K::extensionDependencies,
            K::notification,     K::objectChanges,      K::metadataChanges,
            K::removedKeys,      K::removedCollections, K::removedRowids,
            K::allKeysRemoved};
}

// Names the keys a modified notification can carry. Only keys and collections appear here, never
// values or rowids, so observers learn what changed but not what it became.
QStringList VeskDatabaseConnection::externalChangesetKeys()
{
    namespace K = VeskChangesetKey;
    return {K::snapshot,        K::connection,  K::extensions,         K::custom,        K::objectChanges,
            K::metadataChanges, K::removedKeys, K::removedCollections, K::allKeysRemoved};
}

// Delivered on the connection queue, or taken from the database's list by a transaction that
// starts behind the database (`catchingUp`). A change set this connection has taken in already is
// ignored.
void VeskDatabaseConnection::noteCommittedChanges(const ChangesetPtr &changeset, bool catchingUp)
{
    // Between reads: a kept SQLite read older than this commit would only hold the log's frames.
    if (m_sqliteReadKept && changeset->snapshot > m_keptReadSnapshot)
        endKeptSqliteRead();
    // A duplicate or older change set is dropped. For example, with m_snapshot at 7, a change set
    // at 7 is ignored and one at 8 is taken in. A kept SQLite read has already been ended above in
    // both cases.
    if (changeset->snapshot <= m_snapshot)
        return;
    // While a long-lived read is open, m_snapshot and the caches stay at the read's snapshot. A
    // change set delivered now is parked in m_pendingChangesets for when the read moves on.
    if (m_longLivedReadTransaction) {
        // The long-lived read keeps its snapshot and the caches that match it; a start of it that
        // catches up takes the change set in and hands on its notification.
        if (!catchingUp) {
            m_pendingChangesets.push_back(changeset);
            return;
        }
        // A catch-up is recorded as processed and then applied like any other change set, so the
        // start of the read sees it.
        m_processedChangesets.push_back(changeset);
    }
    // The snapshot advances before the caches are brought up to date, so the next change set is
    // checked against this one.
    m_snapshot = changeset->snapshot;
    processChangeset(*changeset);
}

// As the queue would have run them: one by one, an exception logged and the rest still run.
void VeskDatabaseConnection::runDeliveriesHeldForRead() noexcept
{
    for (const platform::DispatchBlock &deliver : m_state->endReadHoldingDeliveries())
        VeskDatabase::runDelivery(deliver);
}

// Registrations are adopted before the loop over m_extensions, so the loop runs over whatever set
// of extensions they leave behind.
void VeskDatabaseConnection::processChangeset(const VeskDatabaseChangeset &changeset)
{
    if (changeset.registeredExtensions)
        adoptRegisteredExtensions(*changeset.registeredExtensions, changeset.extensionsOrder,
                                  changeset.extensionDependencies);
    if (changeset.registeredTables)
        m_registeredTables = *changeset.registeredTables;
    for (auto it = m_extensions.cbegin(); it != m_extensions.cend(); ++it) {
        // Only extensions this connection has get their part. A part for an extension it lacks is
        // skipped, and an extension with no part is not called.
        const auto part = changeset.extensions.constFind(it.key());
        if (part != changeset.extensions.cend())
            it.value()->processChangeset(*part);
    }

    const VeskChangeRecords *records = changeset.records.get();
    // A change set without records, such as one that only changes registrations, leaves every
    // cache as it is.
    if (!records)
        return;
    // When every row is gone, no rowid can still map to a live key, so the whole key cache goes
    // without a walk.
    if (records->allKeysRemoved) {
        m_keyCache.removeAllObjects();
    } else {
        if (!records->removedCollections.isEmpty()) {
            // The key cache maps rowids to collection keys. Matching rowids are gathered first and
            // removed after the enumeration, so the cache is not changed while it is being walked.
            std::vector<qint64> doomed;
            m_keyCache.enumerateKeysAndObjects([&](const qint64 &rowid, const VeskCollectionKey &ck, bool &) {
                if (records->removedCollections.contains(ck.collection()))
                    doomed.push_back(rowid);
            });
            m_keyCache.removeObjectsForKeys(doomed);
        }
        // Single removed rows are dropped in addition to the dropped collections. A rowid already
        // gone does no harm.
        m_keyCache.removeObjectsForKeys(records->removedRowids);
    }
    // An empty cache has nothing to bring up to date: the change values are not asked for, so a
    // receiver that caches nothing never builds the commit's dictionaries.
    if (m_objectCache && m_objectCache->count() > 0)
        applyChanges(m_objectCache.get(), records->objectChanges(), m_objectPolicy, *records);
    // This mirrors the object cache with the metadata values and the metadata policy.
    if (m_metadataCache && m_metadataCache->count() > 0)
        applyChanges(m_metadataCache.get(), records->metadataChanges(), m_metadataPolicy, *records);
}

// A cache learns new values only by reading them: a change reaches a key the cache holds, never
// adds one.
void VeskDatabaseConnection::applyChanges(VeskObjectCache *cache, const VeskChangeValues &changes, int policy,
                                          const VeskChangeRecords &records)
{
    // A missing cache means there is nothing to update.
    if (!cache)
        return;
    auto apply = [&](const VeskCollectionKey &key, const platform::ObjectPtr &value) {
        // A touch reports a key without a new value, so the cached value stays as it is.
        if (VeskTouch::isTouch(value))
            return;
        // VeskNull, or policy 0, means no value reached this connection. The entry is dropped so
        // that the next read goes to the file.
        if (VeskNull::isNull(value) || policy == 0) {
            cache->removeObjectForKey(key);
        } else if (policy == 1) {
            cache->setObject(key, value);
        } else if (platform::ObjectPtr copy = value->copy()) {
            cache->setObject(key, std::move(copy));
        } else {
            cache->removeObjectForKey(key);
        }
    };
    const bool removals = !records.removedKeys.empty() || !records.removedCollections.isEmpty();
    // Everything was removed and nothing was written afterwards, so the cache empties at once.
    if (records.allKeysRemoved && changes.empty()) {
        cache->removeAllObjects();
    } else if (!removals && !records.allKeysRemoved) {
        // Only changed values: each is looked up, the cache is not walked.
        for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
            // This check is what keeps the rule: a change never adds a key the cache does not
            // already hold.
            if (cache->containsKey(it.key()))
                apply(it.key(), it.value());
        }
    } else {
        // The keys are taken into a vector first because apply and removeObjectForKey change the
        // cache, which must not happen during enumerateKeys. For example, with a/1 and b/2 cached,
        // allKeysRemoved set and a new value for a/1, a/1 takes that value and b/2 is removed.
        std::vector<VeskCollectionKey> cached;
        cached.reserve(cache->count());
        cache->enumerateKeys([&](const VeskCollectionKey &key, bool &) { cached.push_back(key); });
        for (const VeskCollectionKey &key : cached) {
            const auto change = changes.constFind(key);
            if (change != changes.cend())
                apply(key, change.value());
            else if (records.allKeysRemoved || records.removedKeys.count(key) ||
                     records.removedCollections.contains(key.collection()))
                cache->removeObjectForKey(key);
        }
    }
}

// What a write passes to other connections: the value (policy 1), a copy of it (policy 2), or
// VeskNull (policy 0, no value, or one that cannot be copied).
platform::ObjectPtr VeskDatabaseConnection::changeValue(const platform::ObjectPtr &value, int policy) const
{
    // A missing value reads as VeskNull, so receivers drop the key instead of caching nothing.
    if (!value)
        return VeskNull::null();
    switch (policy) {
    case 1:
        return value;
    case 2:
        if (platform::ObjectPtr copy = value->copy())
            return copy;
        return VeskNull::null();
    // Policy 0 and any number other than 1 or 2 pass no value.
    default:
        return VeskNull::null();
    }
}

// ---- queries

namespace {

// Reads one modified notification's userInfo. A missing entry gives an empty set or false, so a
// notification without records matches nothing.
struct NotedChanges
{
    explicit NotedChanges(const platform::Notification &notification)
    {
        const QVariantMap &u = notification.userInfo();
        objects = u.value(VeskChangesetKey::objectChanges).value<VeskSet<VeskCollectionKey>>();
        metadata = u.value(VeskChangesetKey::metadataChanges).value<VeskSet<VeskCollectionKey>>();
        removedKeys = u.value(VeskChangesetKey::removedKeys).value<VeskSet<VeskCollectionKey>>();
        removedCollections = u.value(VeskChangesetKey::removedCollections).value<VeskSet<QString>>();
        allKeysRemoved = u.value(VeskChangesetKey::allKeysRemoved).toBool();
    }
    // Whether the collection as a whole went, or every row did.
    bool removedWhole(const QString &collection) const
    {
        // A collection dropped whole, or a wipe of all keys, counts as a change to every key in
        // it, even when no single key is listed.
        return allKeysRemoved || removedCollections.containsObject(collection);
    }

    VeskSet<VeskCollectionKey> objects;
    VeskSet<VeskCollectionKey> metadata;
    VeskSet<VeskCollectionKey> removedKeys;
    VeskSet<QString> removedCollections;
    bool allKeysRemoved = false;
};

// A linear scan, because the set is keyed by collection and key together, not by collection alone.
bool anyInCollection(const VeskSet<VeskCollectionKey> &keys, const QString &collection)
{
    for (const VeskCollectionKey &key : keys) {
        if (key.collection() == collection)
            return true;
    }
    return false;
}

// For example, with 2 keys asked for and 1000 changed, two lookups are made instead of a walk over
// the 1000.
bool anyOfKeys(const VeskSet<VeskCollectionKey> &changed, const QSet<QString> &keys,
               const QString &collection)
{
    // Whichever side is smaller is walked.
    if (size_t(keys.size()) < changed.count()) {
        for (const QString &key : keys) {
            if (changed.containsObject(VeskCollectionKey(collection, key)))
                return true;
        }
        return false;
    }
    for (const VeskCollectionKey &ck : changed) {
        if (ck.collection() == collection && keys.contains(ck.key()))
            return true;
    }
    return false;
}

} // namespace

bool VeskDatabaseConnection::hasChangeForCollection(const QString &collectionIn,
                                                    const QList<platform::Notification> &notifications,
                                                    bool includingObjectChanges,
                                                    bool includingMetadataChanges) const
{
    const QString &collection = veskCollectionOrEmpty(collectionIn);
    for (const platform::Notification &notification : notifications) {
        const NotedChanges noted(notification);
        // Removals count whatever the two flags say. The flags choose only whether object changes
        // and metadata changes are looked at.
        if ((includingObjectChanges && anyInCollection(noted.objects, collection)) ||
            (includingMetadataChanges && anyInCollection(noted.metadata, collection)) ||
            anyInCollection(noted.removedKeys, collection) || noted.removedWhole(collection))
            return true;
    }
    return false;
}

bool VeskDatabaseConnection::hasChangeForKey(const QString &key, const QString &collectionIn,
                                             const QList<platform::Notification> &notifications,
                                             bool includingObjectChanges, bool includingMetadataChanges) const
{
    // A null key matches nothing, even in a notification that removed the whole collection.
    if (key.isNull())
        return false;
    const QString &collection = veskCollectionOrEmpty(collectionIn);
    const VeskCollectionKey collectionKey(collection, key);
    for (const platform::Notification &notification : notifications) {
        const NotedChanges noted(notification);
        if ((includingObjectChanges && noted.objects.containsObject(collectionKey)) ||
            (includingMetadataChanges && noted.metadata.containsObject(collectionKey)) ||
            noted.removedKeys.containsObject(collectionKey) || noted.removedWhole(collection))
            return true;
    }
    return false;
}

bool VeskDatabaseConnection::hasChangeForAnyKeys(const QSet<QString> &keys, const QString &collectionIn,
                                                 const QList<platform::Notification> &notifications,
                                                 bool includingObjectChanges,
                                                 bool includingMetadataChanges) const
{
    // An empty key set answers false, even when every key was removed.
    if (keys.isEmpty())
        return false;
    const QString &collection = veskCollectionOrEmpty(collectionIn);
    for (const platform::Notification &notification : notifications) {
        const NotedChanges noted(notification);
        if ((includingObjectChanges && anyOfKeys(noted.objects, keys, collection)) ||
            (includingMetadataChanges && anyOfKeys(noted.metadata, keys, collection)) ||
            anyOfKeys(noted.removedKeys, keys, collection) || noted.removedWhole(collection))
            return true;
    }
    return false;
}

bool VeskDatabaseConnection::hasChangeForCollection(const QString &collection,
                                                    const QList<platform::Notification> &notifications) const
{
    // Both kinds of change are looked for. The object-only and metadata-only forms below still
    // report removals.
    return hasChangeForCollection(collection, notifications, true, true);
}

bool VeskDatabaseConnection::hasObjectChangeForCollection(
    const QString &collection, const QList<platform::Notification> &notifications) const
{
    return hasChangeForCollection(collection, notifications, true, false);
}

bool VeskDatabaseConnection::hasMetadataChangeForCollection(
    const QString &collection, const QList<platform::Notification> &notifications) const
{
    return hasChangeForCollection(collection, notifications, false, true);
}

bool VeskDatabaseConnection::hasChangeForKey(const QString &key, const QString &collection,
                                             const QList<platform::Notification> &notifications) const
{
    return hasChangeForKey(key, collection, notifications, true, true);
}

bool VeskDatabaseConnection::hasObjectChangeForKey(const QString &key, const QString &collection,
                                                   const QList<platform::Notification> &notifications) const
{
    return hasChangeForKey(key, collection, notifications, true, false);
}

bool VeskDatabaseConnection::hasMetadataChangeForKey(const QString &key, const QString &collection,
                                                     const QList<platform::Notification> &notifications) const
{
    return hasChangeForKey(key, collection, notifications, false, true);
}

bool VeskDatabaseConnection::hasChangeForAnyKeys(const QSet<QString> &keys, const QString &collection,
                                                 const QList<platform::Notification> &notifications) const
{
    return hasChangeForAnyKeys(keys, collection, notifications, true, true);
}

bool VeskDatabaseConnection::hasObjectChangeForAnyKeys(
    const QSet<QString> &keys, const QString &collection,
    const QList<platform::Notification> &notifications) const
{
    return hasChangeForAnyKeys(keys, collection, notifications, true, false);
}

bool VeskDatabaseConnection::hasMetadataChangeForAnyKeys(
    const QSet<QString> &keys, const QString &collection,
    const QList<platform::Notification> &notifications) const
{
    return hasChangeForAnyKeys(keys, collection, notifications, false, true);
}
