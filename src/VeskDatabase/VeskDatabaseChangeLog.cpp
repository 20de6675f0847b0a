#include "VeskDatabase/VeskDatabaseChangeLog.h"

#include "VeskDatabase/VeskTouch.h"

#include <algorithm>
#include <memory>

// ---- VeskChangeLogEntries

VeskChangeLogEntries::VeskChangeLogEntries(const VeskChangeLogEntries &other)
{
    // A constructor that throws runs no destructor: give back what was copied so far.
    try {
        other.forEach([this](const Entry &entry) {
            Entry copy = entry;
            push_back(std::move(copy));
        });
    } catch (...) {
        release();
        throw;
    }
}

void VeskChangeLogEntries::addChunk()
{
    // Room first, so that the push below cannot throw and lose the chunk.
    if (m_chunks.size() == m_chunks.capacity())
        m_chunks.reserve(std::max<size_t>(4, 2 * m_chunks.size()));
    Entry *chunk = std::allocator<Entry>().allocate(kChunkEntries);
    m_chunks.push_back(chunk);
    m_next = chunk;
    m_end = chunk + kChunkEntries;
}

void VeskChangeLogEntries::destroyEntries()
{
    forEach([](Entry &entry) { entry.~Entry(); });
}

void VeskChangeLogEntries::clear()
{
    if (m_chunks.empty())
        return;
    destroyEntries();
    for (size_t i = 1; i < m_chunks.size(); ++i)
        std::allocator<Entry>().deallocate(m_chunks[i], kChunkEntries);
    m_chunks.resize(1);
    m_next = m_chunks.front();
    m_end = m_next + kChunkEntries;
}

void VeskChangeLogEntries::release()
{
    destroyEntries();
    for (Entry *chunk : m_chunks)
        std::allocator<Entry>().deallocate(chunk, kChunkEntries);
    m_chunks.clear();
    m_next = m_end = nullptr;
}

// ---- VeskChangeRecords

VeskChangeRecords::VeskChangeRecords(VeskChangeLogEntries &log, int opsSeen, bool takeLog, Removals removals)
    : removedKeys(std::move(removals.keys)), removedCollections(std::move(removals.collections)),
      removedRowids(std::move(removals.rowids)), allKeysRemoved(removals.allKeys)
{
    if (log.empty())
        return;
    if (!takeLog || (opsSeen & (Entry::ForgetRow | Entry::ForgetCollection))) {
        replay(log, m_objectChanges, m_metadataChanges);
        m_hasObjectChanges = !m_objectChanges.empty();
        m_hasMetadataChanges = !m_metadataChanges.empty();
        return;
    }
    // Without forgetting, every value or touch logged ends up in its dictionary.
    m_hasObjectChanges = opsSeen & (Entry::ObjectValue | Entry::TouchObject);
    m_hasMetadataChanges = opsSeen & (Entry::MetadataValue | Entry::TouchMetadata);
    m_log.swap(log);
    m_built.store(false, std::memory_order_relaxed);
}

void VeskChangeRecords::buildFromLog() const
{
    replay(m_log, m_objectChanges, m_metadataChanges);
    m_log.release();
    m_built.store(true, std::memory_order_release);
}

// Keys and values are moved out of the log's entries, which are left for the caller to drop.
void VeskChangeRecords::replay(VeskChangeLogEntries &log, VeskChangeValues &objectChanges,
                               VeskChangeValues &metadataChanges)
{
    const qsizetype size = qsizetype(log.size());
    objectChanges.reserve(size);
    metadataChanges.reserve(size);
    log.forEach([&](Entry &entry) {
        if ((entry.ops & (Entry::ObjectValue | Entry::MetadataValue)) ==
            (Entry::ObjectValue | Entry::MetadataValue)) {
            objectChanges.insert(entry.key, std::move(entry.object));
            metadataChanges.insert(std::move(entry.key), std::move(entry.metadata));
            return;
        }
        if (entry.ops & Entry::ObjectValue)
            objectChanges.insert(entry.key, entry.object);
        if (entry.ops & Entry::MetadataValue)
            metadataChanges.insert(entry.key, entry.metadata);
        if ((entry.ops & Entry::TouchObject) && !objectChanges.contains(entry.key))
            objectChanges.insert(entry.key, VeskTouch::touch());
        if ((entry.ops & Entry::TouchMetadata) && !metadataChanges.contains(entry.key))
            metadataChanges.insert(entry.key, VeskTouch::touch());
        if (entry.ops & Entry::ForgetRow) {
            objectChanges.remove(entry.key);
            metadataChanges.remove(entry.key);
        }
        if (entry.ops & Entry::ForgetCollection) {
            const QString &collection = entry.key.collection();
            const auto inCollection = [&](VeskChangeValues::iterator it) {
                return it.key().collection() == collection;
            };
            objectChanges.removeIf(inCollection);
            metadataChanges.removeIf(inCollection);
        }
    });
    // A table sized for the log may be far larger than what it holds after removals.
    if (objectChanges.size() < size / 4)
        objectChanges.squeeze();
    if (metadataChanges.size() < size / 4)
        metadataChanges.squeeze();
}

// ---- VeskChangeLog

std::shared_ptr<VeskChangeRecords> VeskChangeLog::take()
{
    // A small log is built from in place and stays for the next transaction; a large one's chunks go
    // with the records.
    const bool takeLog = m_entries.size() > kBuildAtCommitEntries;
    auto records = std::make_shared<VeskChangeRecords>(
        m_entries, m_opsSeen, takeLog,
        VeskChangeRecords::Removals{std::move(removedKeys), std::move(removedCollections),
                                    std::move(removedRowids), allKeysRemoved});
    clear();
    if (records->isEmpty())
        return nullptr;
    return records;
}

VeskChangeRecords VeskChangeLog::peek() const
{
    // As a large log's take makes them: the emptiness from the ops (unless something was forgotten),
    // the dictionaries on first use. That is the case whose flags are not read off built dictionaries.
    VeskChangeLogEntries copy(m_entries);
    return VeskChangeRecords(
        copy, m_opsSeen, true,
        VeskChangeRecords::Removals{removedKeys, removedCollections, removedRowids, allKeysRemoved});
}

void VeskChangeLog::clear()
{
    m_entries.clear();
    m_opsSeen = 0;
    removedKeys.clear();
    removedCollections.clear();
    removedRowids.clear();
    allKeysRemoved = false;
}
