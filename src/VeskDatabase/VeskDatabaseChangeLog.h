// Store-internal: the change records of a running read-write transaction, kept as a log.
//
// A write appends what it changed; the dictionaries of the change set are built once, at commit,
// from the log. Appending costs a sequential write per row where keeping the dictionaries current
// cost two probes into tables that grow with the transaction (about a fifth of a bulk insert's
// time). The sets of removals are kept as they are: removals are fewer and look up nothing.
#pragma once

#include "VeskDatabase/VeskDatabaseChangeset.h"

#include <memory>
#include <vector>

class VeskChangeLog
{
public:
    // The change values of one row's object and metadata (either may be missing).
    void record(const VeskCollectionKey &key, platform::ObjectPtr object, platform::ObjectPtr metadata)
    {
        m_entries.push_back(Entry{(object ? ObjectValue : 0) | (metadata ? MetadataValue : 0), key,
                                  std::move(object), std::move(metadata)});
    }
    // A touch: recorded unless a change of the row is recorded already.
    void touch(const VeskCollectionKey &key, bool object, bool metadata)
    {
        m_entries.push_back(Entry{(object ? TouchObject : 0) | (metadata ? TouchMetadata : 0), key, {}, {}});
    }
    // The row went: no change value of it stays.
    void forgetRow(const VeskCollectionKey &key) { m_entries.push_back(Entry{ForgetRow, key, {}, {}}); }
    // A whole collection went.
    void forgetCollection(const QString &collection)
    {
        m_entries.push_back(
            Entry{ForgetCollection, VeskCollectionKey(collection, QStringLiteral("")), {}, {}});
    }

    VeskCollectionKeySet removedKeys;
    QSet<QString> removedCollections;
    VeskRowidSet removedRowids;
    bool allKeysRemoved = false;

    // The records of the transaction, null when it changed nothing; the log starts empty again.
    std::shared_ptr<VeskChangeRecords> take();
    // The same without emptying the log.
    VeskChangeRecords peek() const;
    // Everything recorded so far goes (every row of the store was removed, or the transaction ends).
    void clear();

private:
    enum Op
    {
        ObjectValue = 1,
        MetadataValue = 2,
        TouchObject = 4,
        TouchMetadata = 8,
        ForgetRow = 16,
        ForgetCollection = 32,
    };
    struct Entry
    {
        int ops;
        VeskCollectionKey key;
        platform::ObjectPtr object;
        platform::ObjectPtr metadata;
    };
    // Builds the two dictionaries from the log.
    static void replay(std::vector<Entry> &entries, VeskChangeRecords &records);

    std::vector<Entry> m_entries;
};
