#include "VeskDatabase/VeskDatabaseChangeLog.h"

#include "VeskDatabase/VeskTouch.h"

// Keys and values are moved out of `entries`, which are left for the caller to drop.
void VeskChangeLog::replay(std::vector<Entry> &entries, VeskChangeRecords &records)
{
    records.objectChanges.reserve(qsizetype(entries.size()));
    records.metadataChanges.reserve(qsizetype(entries.size()));
    for (Entry &entry : entries) {
        if ((entry.ops & (ObjectValue | MetadataValue)) == (ObjectValue | MetadataValue)) {
            records.objectChanges.insert(entry.key, std::move(entry.object));
            records.metadataChanges.insert(std::move(entry.key), std::move(entry.metadata));
            continue;
        }
        if (entry.ops & ObjectValue)
            records.objectChanges.insert(entry.key, entry.object);
        if (entry.ops & MetadataValue)
            records.metadataChanges.insert(entry.key, entry.metadata);
        if ((entry.ops & TouchObject) && !records.objectChanges.contains(entry.key))
            records.objectChanges.insert(entry.key, VeskTouch::touch());
        if ((entry.ops & TouchMetadata) && !records.metadataChanges.contains(entry.key))
            records.metadataChanges.insert(entry.key, VeskTouch::touch());
        if (entry.ops & ForgetRow) {
            records.objectChanges.remove(entry.key);
            records.metadataChanges.remove(entry.key);
        }
        if (entry.ops & ForgetCollection) {
            const QString &collection = entry.key.collection();
            const auto inCollection = [&](VeskChangeValues::iterator it) {
                return it.key().collection() == collection;
            };
            records.objectChanges.removeIf(inCollection);
            records.metadataChanges.removeIf(inCollection);
        }
    }
    // A table sized for the log may be far larger than what it holds after removals.
    if (records.objectChanges.size() < qsizetype(entries.size()) / 4)
        records.objectChanges.squeeze();
    if (records.metadataChanges.size() < qsizetype(entries.size()) / 4)
        records.metadataChanges.squeeze();
}

std::shared_ptr<VeskChangeRecords> VeskChangeLog::take()
{
    auto records = std::make_shared<VeskChangeRecords>();
    replay(m_entries, *records);
    records->removedKeys = std::move(removedKeys);
    records->removedCollections = std::move(removedCollections);
    records->removedRowids = std::move(removedRowids);
    records->allKeysRemoved = allKeysRemoved;
    clear();
    if (records->isEmpty())
        return nullptr;
    return records;
}

VeskChangeRecords VeskChangeLog::peek() const
{
    VeskChangeRecords records;
    std::vector<Entry> entries = m_entries;
    replay(entries, records);
    records.removedKeys = removedKeys;
    records.removedCollections = removedCollections;
    records.removedRowids = removedRowids;
    records.allKeysRemoved = allKeysRemoved;
    return records;
}

void VeskChangeLog::clear()
{
    // The capacity serves the next transaction of the same size; a much smaller one lets it go.
    if (m_entries.capacity() > 4096 && m_entries.size() < m_entries.capacity() / 8)
        std::vector<Entry>().swap(m_entries);
    else
        m_entries.clear();
    removedKeys.clear();
    removedCollections.clear();
    removedRowids.clear();
    allKeysRemoved = false;
}
