/*
 * Implements an in-memory multi-version key-value table. Each key maps to a chain of versions,
 * newest first, each tagged with the snapshot of the transaction that wrote it; a removal is a
 * version whose object is invalid. Transactions read the newest version whose snapshot does not
 * exceed their own, and read-write transactions add or edit their own version and record the keys
 * they changed. Reads run on the table's concurrent queue with sync, and changes run with
 * barrierSync; calls already on that queue run inline. Commit registers the changed keys as
 * pending, asyncCheckpoint later prunes versions no snapshot can still reach, and rollback
 * withdraws the pending entry and restores older versions.
 */
#include "VeskDatabase/VeskMemoryTable.h"

#include "platform/DispatchQueue.h"

#include <QDebug>
#include <QHash>

#include <iterator>
#include <utility>

// ---- versions

QString VeskMemoryTableValue::description() const
{
    // QDebug writes the object's debug form into the string, without quotes or spacing.
    QString object;
    QDebug(&object).nospace().noquote() << this->object;
    return QStringLiteral("<VeskMemoryTableValue[%1]: snapshot(%2), olderValue(%3), object(%4)>")
        .arg(QString::asprintf("%p", static_cast<const void *>(this)))
        .arg(snapshot)
        .arg(QString::asprintf("%p", static_cast<const void *>(olderValue.get())), object);
}

// ---- the table

size_t VeskMemoryTable::KeyHash::operator()(const QVariant &key) const
{
    // Every integer type hashes through toLongLong, so the same number held as Int or LongLong
    // lands in one bucket. Byte arrays hash as bytes, and any other type hashes by its string
    // form.
    switch (key.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return qHash(key.toLongLong());
    case QMetaType::QByteArray:
        return qHash(key.toByteArray());
    default:
        return qHash(key.toString());
    }
}

bool VeskMemoryTable::KeyEqual::operator()(const QVariant &a, const QVariant &b) const
{
    return a == b;
}

VeskMemoryTable::VeskMemoryTable(QMetaType keyClass)
    : m_keyClass(keyClass),
      m_queue(platform::DispatchQueue::createConcurrent(QStringLiteral("VeskMemoryTable")))
{
    // The queue stores a value under the address of m_isOnQueueKey, so getSpecific returns it only
    // for code running on this queue. isOnQueue treats null as being off the queue, so the stored
    // value must be non-null.
    m_queue->setSpecific(&m_isOnQueueKey, const_cast<void *>(m_isOnQueueKey));
}

VeskMemoryTable::~VeskMemoryTable() = default;

std::shared_ptr<VeskMemoryTableTransaction> VeskMemoryTable::newReadTransactionWithSnapshot(quint64 snapshot)
{
    // shared_from_this requires the table to be owned by a shared_ptr; each transaction holds that
    // pointer and keeps the table alive.
    return std::make_shared<VeskMemoryTableTransaction>(shared_from_this(), snapshot, false);
}

std::shared_ptr<VeskMemoryTableTransaction>
VeskMemoryTable::newReadWriteTransactionWithSnapshot(quint64 snapshot)
{
    return std::make_shared<VeskMemoryTableTransaction>(shared_from_this(), snapshot, true);
}

QVariant VeskMemoryTable::tableKey(const QVariant &key) const
{
    // An invalid key, or one already of the key class, passes through unchanged. Otherwise the key
    // is converted: with an Int key class, the string "42" becomes 42. A failed conversion gives
    // an invalid QVariant, which every caller treats as no key.
    if (!key.isValid() || key.metaType() == m_keyClass)
        return key;
    QVariant converted = key;
    return converted.convert(m_keyClass) ? converted : QVariant();
}

bool VeskMemoryTable::isOnQueue() const
{
    return platform::DispatchQueue::getSpecific(&m_isOnQueueKey) != nullptr;
}

void VeskMemoryTable::read(const std::function<void()> &f)
{
    // Running inline when already on the queue lets blocks given to read or change call back into
    // the table without dispatching to the same queue again.
    if (isOnQueue())
        f();
    else
        m_queue->sync(f);
}

void VeskMemoryTable::change(const std::function<void()> &f)
{
    if (isOnQueue())
        f();
    else
        m_queue->barrierSync(f);
}

// Walks the chain newest-first. With versions at snapshots 7, 4 and 2, a read at 5 gets the
// version from 4, and a read at 1 gets null. The result may be a removal marker. The caller must
// be on the queue.
const VeskMemoryTableValue *VeskMemoryTable::visible(const QVariant &key, quint64 snapshot) const
{
    const auto it = m_dict.find(key);
    if (it == m_dict.end())
        return nullptr;
    const VeskMemoryTableValue *value = it->second.get();
    while (value && value->snapshot > snapshot)
        value = value->olderValue.get();
    return value;
}

void VeskMemoryTable::notePendingCommit(quint64 snapshot, KeySet changes)
{
    std::lock_guard lock(m_lock);
    // Entries are appended in call order; prune consumes them from the front and assumes they
    // ascend by snapshot.
    m_pending.emplace_back(snapshot, std::move(changes));
}

void VeskMemoryTable::withdrawPendingCommit(quint64 snapshot)
{
    std::lock_guard lock(m_lock);
    // Searches from the back so the newest entry for this snapshot is removed.
    // std::next(it).base() is the forward iterator to the same element. An unknown snapshot
    // changes nothing.
    for (auto it = m_pending.rbegin(); it != m_pending.rend(); ++it) {
        if (it->first == snapshot) {
            m_pending.erase(std::next(it).base());
            return;
        }
    }
}

void VeskMemoryTable::rollbackChanges(quint64 snapshot, const KeySet &changes)
{
    for (const QVariant &key : changes) {
        const auto it = m_dict.find(key);
        // Only keys whose newest version was written at this snapshot are undone; keys already
        // erased or rewritten by others are skipped.
        if (it == m_dict.end() || it->second->snapshot != snapshot)
            continue;
        // The older chain is detached first so that replacing the newest version in the branch
        // below does not destroy it.
        std::unique_ptr<VeskMemoryTableValue> older = std::move(it->second->olderValue);
        // A removal with nothing before it reads as no key at any snapshot.
        if (!older || (!older->object.isValid() && !older->olderValue))
            m_dict.erase(it);
        else
            it->second = std::move(older);
    }
}

void VeskMemoryTable::asyncCheckpoint(quint64 snapshot)
{
    // The lambda holds a shared_ptr so the table outlives the queued prune. The barrier keeps
    // readers from walking chains while they are cut.
    m_queue->barrierAsync([self = shared_from_this(), snapshot] { self->prune(snapshot); });
}

// Every transaction from now on reads at `snapshot` or later, so for each key it needs the version
// visible at `snapshot` and the newer ones, never those below.
void VeskMemoryTable::prune(quint64 snapshot)
{
    // Pending entries are taken one at a time under m_lock, and the lock is released while
    // versions are edited. The loop stops at the first entry whose snapshot is at or above the
    // checkpoint.
    for (;;) {
        KeySet keys;
        {
            std::lock_guard lock(m_lock);
            if (m_pending.empty() || m_pending.front().first >= snapshot)
                return;
            keys = std::move(m_pending.front().second);
            m_pending.pop_front();
        }
        for (const QVariant &key : keys) {
            const auto it = m_dict.find(key);
            if (it == m_dict.end())
                continue;
            VeskMemoryTableValue *value = it->second.get();
            // Finds the version visible at the checkpoint and drops everything older. With chain
            // 9, 6, 3 and prune(7), the version at 6 stays and 3 goes.
            while (value && value->snapshot > snapshot)
                value = value->olderValue.get();
            if (!value)
                continue;
            value->olderValue.reset();
            // A visible removal that is also the newest version can be seen by no later reader, so
            // the key goes away.
            if (value == it->second.get() && !value->object.isValid())
                m_dict.erase(it);
        }
    }
}

int VeskMemoryTable::versionCountForTesting(const QVariant &keyIn)
{
    const QVariant key = tableKey(keyIn);
    // The barrier keeps changes from altering the chain while it is counted; barrierSync returns
    // the lambda's count.
    return m_queue->barrierSync([&] {
        const auto it = m_dict.find(key);
        int count = 0;
        for (const VeskMemoryTableValue *value = it == m_dict.end() ? nullptr : it->second.get(); value;
             value = value->olderValue.get())
            ++count;
        return count;
    });
}

size_t VeskMemoryTable::pendingCommitCountForTesting()
{
    // The empty barrier waits for earlier queued prunes, so the count taken under the lock
    // reflects them.
    m_queue->barrierSync([] {});
    std::lock_guard lock(m_lock);
    return m_pending.size();
}

// ---- the table transaction

VeskMemoryTableTransaction::VeskMemoryTableTransaction(std::shared_ptr<VeskMemoryTable> table,
                                                       quint64 snapshot, bool readWrite)
    : m_table(std::move(table)), m_snapshot(snapshot), m_readWrite(readWrite)
{
}

QVariant VeskMemoryTableTransaction::objectForKey(const QVariant &keyIn)
{
    const QVariant key = m_table->tableKey(keyIn);
    // An unconvertible key reads as absent. A removal marker also leaves the result invalid.
    if (!key.isValid())
        return {};
    QVariant object;
    m_table->read([&] {
        if (const VeskMemoryTableValue *value = m_table->visible(key, m_snapshot))
            object = value->object;
    });
    return object;
}

void VeskMemoryTableTransaction::enumerateKeysWithBlock(
    const std::function<void(const QVariant &key, bool &stop)> &block)
{
    if (!block)
        return;
    enumerateKeysAndObjectsWithBlock(
        [&](const QVariant &key, const QVariant &, bool &stop) { block(key, stop); });
}

void VeskMemoryTableTransaction::enumerateKeysAndObjectsWithBlock(
    const std::function<void(const QVariant &key, const QVariant &object, bool &stop)> &block)
{
    if (!block)
        return;
    m_table->read([&] {
        bool stop = false;
        // Map order is unspecified. Keys with no version visible at this snapshot, or whose
        // visible version is a removal, are skipped. The block runs on the queue, so table calls
        // it makes run inline.
        for (const auto &[key, newest] : m_table->m_dict) {
            const VeskMemoryTableValue *value = newest.get();
            while (value && value->snapshot > m_snapshot)
                value = value->olderValue.get();
            if (!value || !value->object.isValid())
                continue;
            block(key, value->object, stop);
            if (stop)
                break;
        }
    });
}

void VeskMemoryTableTransaction::setObject(const QVariant &object, const QVariant &keyIn)
{
    // Read-only transactions ignore writes, and an invalid object means removal.
    if (!m_readWrite)
        return;
    if (!object.isValid()) {
        removeObjectForKey(keyIn);
        return;
    }
    const QVariant key = m_table->tableKey(keyIn);
    if (!key.isValid())
        return;
    m_table->change([&] {
        auto &dict = m_table->m_dict;
        const auto it = dict.find(key);
        m_changedKeys.insert(key);
        noteChange();
        // A transaction that changes a key several times keeps one version of it.
        if (it != dict.end() && it->second->snapshot == m_snapshot) {
            it->second->object = object;
            return;
        }
        auto value = std::make_unique<VeskMemoryTableValue>();
        value->snapshot = m_snapshot;
        value->object = object;
        // The new version goes in front, and older versions stay for transactions at lower
        // snapshots.
        if (it != dict.end()) {
            value->olderValue = std::move(it->second);
            it->second = std::move(value);
        } else {
            dict.emplace(key, std::move(value));
        }
    });
}

// Must run inside change. A newest version from an earlier snapshot gets a removal marker pushed
// over it. This transaction's own version over an older chain becomes a marker. This transaction's
// own version with no chain is erased outright.
void VeskMemoryTableTransaction::removeOne(const QVariant &key, bool addToChanged)
{
    auto &dict = m_table->m_dict;
    const auto it = dict.find(key);
    if (it == dict.end())
        return;
    VeskMemoryTableValue &newest = *it->second;
    if (newest.snapshot != m_snapshot) {
        // Already removed before this transaction: nothing changes.
        if (!newest.object.isValid())
            return;
        auto removal = std::make_unique<VeskMemoryTableValue>();
        removal->snapshot = m_snapshot;
        removal->olderValue = std::move(it->second);
        it->second = std::move(removal);
        if (addToChanged)
            m_changedKeys.insert(key);
        noteChange();
    } else if (newest.olderValue) {
        // The key stays in m_changedKeys, so rollback can still restore the older chain.
        newest.object = QVariant();
    } else {
        // New in this transaction: as if it never was.
        dict.erase(it);
        // The key no longer counts as changed, so a commit with no other changes registers
        // nothing.
        m_changedKeys.erase(key);
    }
}

void VeskMemoryTableTransaction::removeObjectForKey(const QVariant &keyIn)
{
    if (!m_readWrite)
        return;
    const QVariant key = m_table->tableKey(keyIn);
    if (!key.isValid())
        return;
    m_table->change([&] { removeOne(key, true); });
}

void VeskMemoryTableTransaction::removeObjectsForKeys(const QVariantList &keys)
{
    // An empty list returns before taking the barrier.
    if (!m_readWrite || keys.isEmpty())
        return;
    m_table->change([&] {
        for (const QVariant &keyIn : keys) {
            const QVariant key = m_table->tableKey(keyIn);
            if (key.isValid())
                removeOne(key, true);
        }
    });
}

void VeskMemoryTableTransaction::removeAllObjects()
{
    if (!m_readWrite)
        return;
    m_table->change([&] {
        // Keys are copied first because removeOne may erase map entries, which would invalidate
        // iteration over m_dict.
        std::vector<QVariant> keys;
        keys.reserve(m_table->m_dict.size());
        for (const auto &entry : m_table->m_dict)
            keys.push_back(entry.first);
        for (const QVariant &key : keys)
            removeOne(key, true);
    });
}

void VeskMemoryTableTransaction::accessWithBlock(const std::function<void()> &block)
{
    // Unlike read, this always dispatches to the queue. modifyWithBlock does the same with a
    // barrier.
    m_table->m_queue->sync(block);
}

void VeskMemoryTableTransaction::modifyWithBlock(const std::function<void()> &block)
{
    m_table->m_queue->barrierSync(block);
}

void VeskMemoryTableTransaction::commit()
{
    // A transaction registers at most once; read-only transactions, those with no changes, and
    // those already committed do nothing.
    if (!m_readWrite || m_changedKeys.empty() || m_committed)
        return;
    // The keys stay: a rollback after the commit still needs them.
    m_table->notePendingCommit(m_snapshot, m_changedKeys);
    m_committed = true;
}

void VeskMemoryTableTransaction::rollback()
{
    if (!m_readWrite || m_changedKeys.empty())
        return;
    // Moving the set out and clearing it makes a second rollback return early. std::exchange
    // resets the committed flag and reports whether a pending entry must be withdrawn.
    const VeskMemoryTable::KeySet changes = std::move(m_changedKeys);
    m_changedKeys = {};
    if (std::exchange(m_committed, false))
        m_table->withdrawPendingCommit(m_snapshot);
    m_table->change([&] { m_table->rollbackChanges(m_snapshot, changes); });
}
