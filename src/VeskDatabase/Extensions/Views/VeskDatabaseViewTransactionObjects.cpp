// Objects at a group's index, enumerations with values, and the rows a list screen shows through
// its mappings.
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewMappings.h"
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewTransaction.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"

// Goes from index to rowid, from rowid to collection and key, then to the object. It returns
// nullptr when the index is outside the group or the rowid has no key in the store.
platform::ObjectPtr VeskDatabaseViewTransaction::objectAtIndex(quint32 index, const QString &group)
{
    qint64 rowid = 0;
    if (!getRowid(&rowid, index, group))
        return nullptr;
    const std::optional<VeskCollectionKey> collectionKey =
        m_databaseTransaction->collectionKeyForRowid(rowid);
    return collectionKey ? m_databaseTransaction->objectForCollectionKey(*collectionKey, rowid) : nullptr;
}

// Same path as objectAtIndex, starting from the group's last rowid. It returns nullptr for an
// empty or unknown group.
platform::ObjectPtr VeskDatabaseViewTransaction::lastObjectInGroup(const QString &group)
{
    qint64 rowid = 0;
    if (!getLastRowid(&rowid, group))
        return nullptr;
    const std::optional<VeskCollectionKey> collectionKey =
        m_databaseTransaction->collectionKeyForRowid(rowid);
    return collectionKey ? m_databaseTransaction->objectForCollectionKey(*collectionKey, rowid) : nullptr;
}

// ---- enumerations

void VeskDatabaseViewTransaction::walkRows(const QString &group, int options, std::optional<ViewRange> range,
                                           ViewBlockType type, const RowBlock &block)
{
    // A null block makes the walk a no-op, so no rows are read.
    if (!block)
        return;
    // For each row, readRow reads only what type asks for: Metadata, Object or the whole Row.
    walkGroup(group, options, range, [&](qint64 rowid, quint32 index, bool &stop) {
        std::optional<VeskCollectionKey> collectionKey;
        platform::ObjectPtr object;
        platform::ObjectPtr metadata;
        readRow(rowid, type, &collectionKey, &object, &metadata);
        // A rowid the store cannot map to a key is skipped without calling the block. Later rows
        // keep their own indexes.
        if (collectionKey)
            block(collectionKey->collection(), collectionKey->key(), object, metadata, index, stop);
    });
}

namespace {

// Adapts a key-and-value block to a row block by passing the metadata as the value. The adapter
// holds block by reference, so it must not outlive the call it was made for; walkRows uses it only
// within that call.
VeskDatabaseViewTransaction::RowBlock metadataOnly(const VeskDatabaseViewTransaction::KeyValueBlock &block)
{
    // An empty result makes walkRows return at once.
    if (!block)
        return {};
    return [&block](const QString &collection, const QString &key, const platform::ObjectPtr &,
                    const platform::ObjectPtr &metadata, quint32 index,
                    bool &stop) { block(collection, key, metadata, index, stop); };
}

// Same adapter as metadataOnly, passing the object as the value.
VeskDatabaseViewTransaction::RowBlock objectOnly(const VeskDatabaseViewTransaction::KeyValueBlock &block)
{
    if (!block)
        return {};
    return [&block](const QString &collection, const QString &key, const platform::ObjectPtr &object,
                    const platform::ObjectPtr &, quint32 index,
                    bool &stop) { block(collection, key, object, index, stop); };
}

} // namespace

void VeskDatabaseViewTransaction::enumerateKeysAndMetadataInGroup(const QString &group,
                                                                  const KeyValueBlock &block)
{
    // Reads only metadata, because ViewBlockType::Metadata is passed. Options 0 and no range are
    // given.
    walkRows(group, 0, std::nullopt, ViewBlockType::Metadata, metadataOnly(block));
}

void VeskDatabaseViewTransaction::enumerateKeysAndMetadataInGroup(const QString &group, int options,
                                                                  const KeyValueBlock &block)
{
    walkRows(group, options, std::nullopt, ViewBlockType::Metadata, metadataOnly(block));
}

void VeskDatabaseViewTransaction::enumerateKeysAndMetadataInGroup(const QString &group, int options,
                                                                  ViewRange range, const KeyValueBlock &block)
{
    walkRows(group, options, range, ViewBlockType::Metadata, metadataOnly(block));
}

void VeskDatabaseViewTransaction::enumerateKeysAndObjectsInGroup(const QString &group,
                                                                 const KeyValueBlock &block)
{
    // Reads only objects, because ViewBlockType::Object is passed.
    walkRows(group, 0, std::nullopt, ViewBlockType::Object, objectOnly(block));
}

void VeskDatabaseViewTransaction::enumerateKeysAndObjectsInGroup(const QString &group, int options,
                                                                 const KeyValueBlock &block)
{
    walkRows(group, options, std::nullopt, ViewBlockType::Object, objectOnly(block));
}

void VeskDatabaseViewTransaction::enumerateKeysAndObjectsInGroup(const QString &group, int options,
                                                                 ViewRange range, const KeyValueBlock &block)
{
    walkRows(group, options, range, ViewBlockType::Object, objectOnly(block));
}

void VeskDatabaseViewTransaction::enumerateRowsInGroup(const QString &group, const RowBlock &block)
{
    // Reads both the object and the metadata of each row for the block.
    walkRows(group, 0, std::nullopt, ViewBlockType::Row, block);
}

void VeskDatabaseViewTransaction::enumerateRowsInGroup(const QString &group, int options,
                                                       const RowBlock &block)
{
    walkRows(group, options, std::nullopt, ViewBlockType::Row, block);
}

void VeskDatabaseViewTransaction::enumerateRowsInGroup(const QString &group, int options, ViewRange range,
                                                       const RowBlock &block)
{
    walkRows(group, options, range, ViewBlockType::Row, block);
}

// ---- through mappings

bool VeskDatabaseViewTransaction::getRowid(qint64 *rowid, std::optional<VeskCollectionKey> *collectionKey,
                                           quint32 row, quint32 section,
                                           const VeskDatabaseViewMappings *mappings)
{
    // The outputs are cleared first, so every failed look-up leaves 0 and nullopt.
    if (rowid)
        *rowid = 0;
    if (collectionKey)
        *collectionKey = std::nullopt;
    QString group;
    quint32 index = 0;
    // The mappings turn a list row and section into a group and an index within that group.
    // Missing mappings fail the same way as a row they do not cover.
    if (!mappings || !mappings->getGroup(&group, &index, row, section))
        return false;
    qint64 found = 0;
    if (!getRowid(&found, index, group))
        return false;
    // This can be nullopt even though true is returned, when the store has no key for the rowid.
    if (collectionKey)
        *collectionKey = m_databaseTransaction->collectionKeyForRowid(found);
    if (rowid)
        *rowid = found;
    return true;
}

bool VeskDatabaseViewTransaction::getKey(QString *key, QString *collection, quint32 row, quint32 section,
                                         const VeskDatabaseViewMappings *mappings)
{
    std::optional<VeskCollectionKey> collectionKey;
    // found reports only that a rowid exists at that place. key and collection can still be null
    // strings if the rowid has no key.
    const bool found = getRowid(nullptr, &collectionKey, row, section, mappings);
    if (key)
        *key = collectionKey ? collectionKey->key() : QString();
    if (collection)
        *collection = collectionKey ? collectionKey->collection() : QString();
    return found;
}

bool VeskDatabaseViewTransaction::getKey(QString *key, QString *collection,
                                         const std::optional<platform::IndexPath> &indexPath,
                                         const VeskDatabaseViewMappings *mappings)
{
    // A missing index path clears the outputs just as a failed look-up does.
    if (!indexPath) {
        if (key)
            *key = QString();
        if (collection)
            *collection = QString();
        return false;
    }
    return getKey(key, collection, indexPath->row, indexPath->section, mappings);
}

platform::ObjectPtr VeskDatabaseViewTransaction::objectAtRow(quint32 row, quint32 section,
                                                             const VeskDatabaseViewMappings *mappings)
{
    qint64 rowid = 0;
    std::optional<VeskCollectionKey> collectionKey;
    // A rowid without a key gives nullptr, just like a row that is not found.
    if (!getRowid(&rowid, &collectionKey, row, section, mappings) || !collectionKey)
        return nullptr;
    return m_databaseTransaction->objectForCollectionKey(*collectionKey, rowid);
}

platform::ObjectPtr
VeskDatabaseViewTransaction::objectAtIndexPath(const std::optional<platform::IndexPath> &indexPath,
                                               const VeskDatabaseViewMappings *mappings)
{
    return indexPath ? objectAtRow(indexPath->row, indexPath->section, mappings) : nullptr;
}

std::optional<platform::IndexPath>
VeskDatabaseViewTransaction::indexPathForKey(const QString &key, const QString &collection,
                                             const VeskDatabaseViewMappings *mappings)
{
    QString group;
    quint32 index = 0;
    // Finds the key's group and index in the view, then lets the mappings turn them into a section
    // and row. It returns nullopt when there are no mappings or the key is not in the view.
    if (!mappings || !getGroup(&group, &index, key, collection))
        return std::nullopt;
    return mappings->indexPathForIndex(index, group);
}

bool VeskDatabaseViewTransaction::getRow(quint32 *row, quint32 *section, const QString &key,
                                         const QString &collection, const VeskDatabaseViewMappings *mappings)
{
    QString group;
    quint32 index = 0;
    // Both outputs are zeroed on failure, so 0 and 0 can mean either not found or the first row.
    // The return value tells them apart.
    if (!mappings || !getGroup(&group, &index, key, collection)) {
        if (row)
            *row = 0;
        if (section)
            *section = 0;
        return false;
    }
    // The mappings can still fail, for example for a group or index they do not show.
    return mappings->getRow(row, section, index, group);
}
