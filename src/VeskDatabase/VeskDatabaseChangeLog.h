// Store-internal: the change records of a running read-write transaction, kept as a log.
//
// A write appends what it changed; the dictionaries of the change set are built once from the log:
// at commit for a small transaction, by the change records on their first use for a large one (see
// VeskChangeRecords). Appending costs a sequential write per row where keeping the dictionaries
// current cost two probes into tables that grow with the transaction (about a fifth of a bulk
// insert's time). The sets of removals are kept as they are: removals are fewer and look up nothing.
#pragma once

#include "VeskDatabase/VeskDatabaseChangeset.h"

#include <memory>
#include <vector>

class VeskChangeLog
{
public:
    // A log of at most this many entries is built into dictionaries at commit, by the committing
    // thread: for a commit this small, handing the log on costs the receivers more than the
    // build costs the writer.
    static constexpr size_t kBuildAtCommitEntries = 64;

    // The change values of one row's object and metadata (either may be missing).
    void record(const VeskCollectionKey &key, platform::ObjectPtr object, platform::ObjectPtr metadata)
    {
        append(Entry{(object ? Entry::ObjectValue : 0) | (metadata ? Entry::MetadataValue : 0), key,
                     std::move(object), std::move(metadata)});
    }
    // A touch: recorded unless a change of the row is recorded already.
    void touch(const VeskCollectionKey &key, bool object, bool metadata)
    {
        append(Entry{(object ? Entry::TouchObject : 0) | (metadata ? Entry::TouchMetadata : 0), key, {}, {}});
    }
    // The row went: no change value of it stays.
    void forgetRow(const VeskCollectionKey &key) { append(Entry{Entry::ForgetRow, key, {}, {}}); }
    // A whole collection went.
    void forgetCollection(const QString &collection)
    {
        append(Entry{Entry::ForgetCollection, VeskCollectionKey(collection, QStringLiteral("")), {}, {}});
    }

    VeskCollectionKeySet removedKeys;
    QSet<QString> removedCollections;
    VeskRowidSet removedRowids;
    bool allKeysRemoved = false;

    // The records of the transaction, null when it changed nothing; the log starts empty again.
    std::shared_ptr<VeskChangeRecords> take();
    // The same without emptying the log, always as for a log too large to build at commit.
    VeskChangeRecords peek() const;
    // Everything recorded so far goes (every row of the store was removed, or the transaction ends).
    void clear();

private:
    using Entry = VeskChangeLogEntry;
    void append(Entry entry)
    {
        m_opsSeen |= entry.ops;
        m_entries.push_back(std::move(entry));
    }

    VeskChangeLogEntries m_entries;
    int m_opsSeen = 0; // every op of m_entries, or-ed
};
