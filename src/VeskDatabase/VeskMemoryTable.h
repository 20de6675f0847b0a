// A key/value table that lives only in memory, shared by all connections of one database and
// versioned by snapshot like the store file: a transaction at snapshot N sees the table as it was
// committed at N, while a read-write transaction writes versions stamped with its own, newer
// snapshot. The store views that are not persistent keep their tables here.
//
// A connection registers a table under a name (VeskDatabaseConnection::registerTable) inside a
// read-write transaction; a store transaction hands out a table transaction
// (VeskDatabaseReadTransaction::memoryTableTransaction) at its own snapshot, or one ahead of it in a
// read-write transaction. The extension that writes a table commits or rolls back its table
// transaction in its own commit or rollback step; the store tells every registered table when
// versions that no transaction can read any more may go (asyncCheckpoint).
//
// Keys and values are QVariants. Keys are converted to the table's key type on the way in (a key
// that cannot be converted finds nothing and changes nothing); an invalid value is nil, and setting
// nil removes the key.
#pragma once

#include <QMetaType>
#include <QString>
#include <QVariant>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace platform {
class DispatchQueue;
}

// One version of one key's value; the chain runs from the newest (held by the table) to the oldest
// through olderValue, with decreasing snapshots.
struct VeskMemoryTableValue
{
    std::unique_ptr<VeskMemoryTableValue> olderValue;
    quint64 snapshot = 0;
    QVariant object; // invalid: the key was removed at this snapshot

    QString description() const;
};

class VeskMemoryTableTransaction;

class VeskMemoryTable : public std::enable_shared_from_this<VeskMemoryTable>
{
public:
    explicit VeskMemoryTable(QMetaType keyClass);
    ~VeskMemoryTable();
    VeskMemoryTable(const VeskMemoryTable &) = delete;
    VeskMemoryTable &operator=(const VeskMemoryTable &) = delete;

    QMetaType keyClass() const { return m_keyClass; }

    std::shared_ptr<VeskMemoryTableTransaction> newReadTransactionWithSnapshot(quint64 snapshot);
    std::shared_ptr<VeskMemoryTableTransaction> newReadWriteTransactionWithSnapshot(quint64 snapshot);

    // Schedules the removal of the versions that no transaction at `snapshot` or later can see;
    // returns at once.
    void asyncCheckpoint(quint64 snapshot);

    // Test-only: how many versions the key's chain holds (0 without any), once every change
    // scheduled before the call has run.
    int versionCountForTesting(const QVariant &key);
    // Test-only: committed changes not pruned yet.
    size_t pendingCommitCountForTesting();

private:
    friend class VeskMemoryTableTransaction;

    struct KeyHash
    {
        size_t operator()(const QVariant &key) const;
    };
    struct KeyEqual
    {
        bool operator()(const QVariant &a, const QVariant &b) const;
    };
    using KeySet = std::unordered_set<QVariant, KeyHash, KeyEqual>;
    using Dict = std::unordered_map<QVariant, std::unique_ptr<VeskMemoryTableValue>, KeyHash, KeyEqual>;

    // The key in the table's key type; invalid when it has none.
    QVariant tableKey(const QVariant &key) const;
    bool isOnQueue() const;
    // Runs `f` on the queue: shared for reads, exclusive (a barrier) for changes; inline when the
    // caller already runs there.
    void read(const std::function<void()> &f);
    void change(const std::function<void()> &f);

    // Only on the queue.
    const VeskMemoryTableValue *visible(const QVariant &key, quint64 snapshot) const;
    void rollbackChanges(quint64 snapshot, const KeySet &changes);
    void prune(quint64 snapshot);

    // Under m_lock: the commits whose keys a checkpoint may prune, oldest first.
    void notePendingCommit(quint64 snapshot, KeySet changes);
    // Takes back the newest commit at `snapshot`.
    void withdrawPendingCommit(quint64 snapshot);

    // Constant after construction.
    const QMetaType m_keyClass;
    const std::shared_ptr<platform::DispatchQueue> m_queue;
    const void *const m_isOnQueueKey = &m_isOnQueueKey;

    // Only on the queue.
    Dict m_dict;

    // Guarded by m_lock.
    std::mutex m_lock;
    std::deque<std::pair<quint64, KeySet>> m_pending;
};

// A table transaction lives for one store transaction, on that transaction's thread. A read
// transaction sees the table at its snapshot and changes nothing; a read-write one writes versions
// at its own snapshot and publishes them with commit(), or takes them back with rollback().
class VeskMemoryTableTransaction
{
public:
    VeskMemoryTableTransaction(std::shared_ptr<VeskMemoryTable> table, quint64 snapshot, bool readWrite);
    VeskMemoryTableTransaction(const VeskMemoryTableTransaction &) = delete;
    VeskMemoryTableTransaction &operator=(const VeskMemoryTableTransaction &) = delete;

    const std::shared_ptr<VeskMemoryTable> &table() const { return m_table; }
    quint64 snapshot() const { return m_snapshot; }
    bool isReadWriteTransaction() const { return m_readWrite; }

    QVariant objectForKey(const QVariant &key);
    // Every key with a value visible here, in the table's own order.
    void enumerateKeysWithBlock(const std::function<void(const QVariant &key, bool &stop)> &block);
    void enumerateKeysAndObjectsWithBlock(
        const std::function<void(const QVariant &key, const QVariant &object, bool &stop)> &block);

    // Read-write transactions only; a read transaction changes nothing.
    void setObject(const QVariant &object, const QVariant &key);
    void removeObjectForKey(const QVariant &key);
    void removeObjectsForKeys(const QVariantList &keys);
    void removeAllObjects();

    // Groups reads (access) or changes (modify) into one turn on the table's queue; the operations
    // above run inline inside them. Never from inside such a block.
    void accessWithBlock(const std::function<void()> &block);
    void modifyWithBlock(const std::function<void()> &block);

    // `flag` is set once this transaction writes a version: the store transaction that handed it
    // out then commits at a snapshot of its own, also when nothing else changed. Without one, the
    // next writer would write at the same snapshot, and its rollback would take this commit's
    // versions back, while readers at the old snapshot would never see them.
    void setChangeFlag(std::shared_ptr<bool> flag) { m_changeFlag = std::move(flag); }

    // Publishes the changes for the checkpoints; the versions themselves are in the table already
    // and become visible to transactions at this snapshot or later. It ends the transaction's
    // changes.
    void commit();
    // Takes this transaction's versions back, before it returns: a writer that comes next writes
    // at the same snapshot, and a late removal would take its versions instead. Also after
    // commit(): the store commits its extensions before its own COMMIT, which can still fail.
    void rollback();

private:
    // Only on the table's queue, exclusively.
    void removeOne(const QVariant &key, bool addToChanged);
    void noteChange()
    {
        if (m_changeFlag)
            *m_changeFlag = true;
    }

    const std::shared_ptr<VeskMemoryTable> m_table;
    const quint64 m_snapshot;
    const bool m_readWrite;
    VeskMemoryTable::KeySet m_changedKeys;
    bool m_committed = false;
    std::shared_ptr<bool> m_changeFlag;
};
