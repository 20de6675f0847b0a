#include "VeskDatabase/VeskDatabaseConnectionPrivate.h"

#include "VeskDatabase/VeskDatabaseExtension.h"
#include "VeskDatabase/VeskNull.h"
#include "VeskDatabase/VeskTouch.h"

// Until change sets carry values between connections, another connection's change evicts the
// entry, so the next read goes to SQLite.
void VeskDatabaseConnection::noteCommittedChanges(
    const std::shared_ptr<const VeskDatabaseChangeset> &changeset)
{
    if (changeset->snapshot <= m_snapshot)
        return;
    if (changeset->registeredExtensions)
        adoptRegisteredExtensions(*changeset->registeredExtensions);
    if (changeset->allKeysRemoved || !changeset->removedCollections.isEmpty()) {
        clearCaches();
    } else {
        for (const auto &[collectionKey, value] : changeset->objectChanges) {
            if (m_objectCache && !VeskTouch::isTouch(value))
                m_objectCache->removeObjectForKey(collectionKey);
        }
        for (const auto &[collectionKey, value] : changeset->metadataChanges) {
            if (m_metadataCache && !VeskTouch::isTouch(value))
                m_metadataCache->removeObjectForKey(collectionKey);
        }
        for (const VeskCollectionKey &collectionKey : changeset->removedKeys) {
            if (m_objectCache)
                m_objectCache->removeObjectForKey(collectionKey);
            if (m_metadataCache)
                m_metadataCache->removeObjectForKey(collectionKey);
        }
        for (qint64 rowid : changeset->removedRowids)
            m_keyCache.removeObjectForKey(rowid);
    }
    for (auto it = changeset->extensions.cbegin(); it != changeset->extensions.cend(); ++it) {
        if (const auto extensionConnection = m_extensions.value(it.key()))
            extensionConnection->processChangeset(it.value());
    }
    m_snapshot = changeset->snapshot;
}

platform::ObjectPtr VeskDatabaseConnection::changeValue(const platform::ObjectPtr &value, int policy) const
{
    if (!value)
        return VeskNull::null();
    switch (policy) {
    case 1:
        return value;
    case 2:
        return value->copy();
    default:
        return VeskNull::null();
    }
}
