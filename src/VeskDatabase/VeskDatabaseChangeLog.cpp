#include "VeskDatabase/VeskDatabaseChangeLog.h"

#include "VeskDatabase/VeskTouch.h"

#include <algorithm>

VeskChangeRecords::VeskChangeRecords(std::vector<VeskChangeLogEntry> log, int opsSeen,
                                     VeskCollectionKeySet removedKeysIn, QSet<QString> removedCollectionsIn,
                                     VeskRowidSet removedRowidsIn, bool allKeysRemovedIn)
    : removedKeys(std::move(removedKeysIn)), removedCollections(std::move(removedCollectionsIn)),
      removedRowids(std::move(removedRowidsIn)), allKeysRemoved(allKeysRemovedIn), m_log(std::move(log))
{
    using Entry = VeskChangeLogEntry;
    if (m_log.empty())
        return;
    if (opsSeen & (Entry::ForgetRow | Entry::ForgetCollection)) {
        // A forgotten row or collection can empty a dictionary, and the notification's keys depend
        // on which are empty: these commits (few, and small as a rule) build at once.
        buildFromLog();
        m_hasObjectChanges = !m_objectChanges.empty();
        m_hasMetadataChanges = !m_metadataChanges.empty();
        return;
    }
    // Without forgetting, every value or touch logged ends up in its dictionary.
    m_hasObjectChanges = opsSeen & (Entry::ObjectValue | Entry::TouchObject);
    m_hasMetadataChanges = opsSeen & (Entry::MetadataValue | Entry::TouchMetadata);
    m_built.store(false, std::memory_order_relaxed);
}

// Keys and values are moved out of the log, which goes afterwards.
void VeskChangeRecords::buildFromLog() const
{
    using Entry = VeskChangeLogEntry;
    m_objectChanges.reserve(qsizetype(m_log.size()));
    m_metadataChanges.reserve(qsizetype(m_log.size()));
    for (Entry &entry : m_log) {
        if ((entry.ops & (Entry::ObjectValue | Entry::MetadataValue)) ==
            (Entry::ObjectValue | Entry::MetadataValue)) {
            m_objectChanges.insert(entry.key, std::move(entry.object));
            m_metadataChanges.insert(std::move(entry.key), std::move(entry.metadata));
            continue;
        }
        if (entry.ops & Entry::ObjectValue)
            m_objectChanges.insert(entry.key, entry.object);
        if (entry.ops & Entry::MetadataValue)
            m_metadataChanges.insert(entry.key, entry.metadata);
        if ((entry.ops & Entry::TouchObject) && !m_objectChanges.contains(entry.key))
            m_objectChanges.insert(entry.key, VeskTouch::touch());
        if ((entry.ops & Entry::TouchMetadata) && !m_metadataChanges.contains(entry.key))
            m_metadataChanges.insert(entry.key, VeskTouch::touch());
        if (entry.ops & Entry::ForgetRow) {
            m_objectChanges.remove(entry.key);
            m_metadataChanges.remove(entry.key);
        }
        if (entry.ops & Entry::ForgetCollection) {
            const QString &collection = entry.key.collection();
            const auto inCollection = [&](VeskChangeValues::iterator it) {
                return it.key().collection() == collection;
            };
            m_objectChanges.removeIf(inCollection);
            m_metadataChanges.removeIf(inCollection);
        }
    }
    // A table sized for the log may be far larger than what it holds after removals.
    if (m_objectChanges.size() < qsizetype(m_log.size()) / 4)
        m_objectChanges.squeeze();
    if (m_metadataChanges.size() < qsizetype(m_log.size()) / 4)
        m_metadataChanges.squeeze();
    std::vector<Entry>().swap(m_log);
    m_built.store(true, std::memory_order_release);
}

std::shared_ptr<VeskChangeRecords> VeskChangeLog::take()
{
    // The log's memory goes with the records; the next transaction starts a new one.
    m_sizeHint = std::min(m_entries.size(), size_t(1024));
    auto records = std::make_shared<VeskChangeRecords>(std::move(m_entries), m_opsSeen,
                                                       std::move(removedKeys), std::move(removedCollections),
                                                       std::move(removedRowids), allKeysRemoved);
    m_entries = {};
    clear();
    if (records->isEmpty())
        return nullptr;
    return records;
}

VeskChangeRecords VeskChangeLog::peek() const
{
    return VeskChangeRecords(m_entries, m_opsSeen, removedKeys, removedCollections, removedRowids,
                             allKeysRemoved);
}

void VeskChangeLog::clear()
{
    // The capacity serves the next transaction of the same size; a much smaller one lets it go.
    if (m_entries.capacity() > 4096 && m_entries.size() < m_entries.capacity() / 8)
        std::vector<Entry>().swap(m_entries);
    else
        m_entries.clear();
    m_opsSeen = 0;
    removedKeys.clear();
    removedCollections.clear();
    removedRowids.clear();
    allKeysRemoved = false;
}
