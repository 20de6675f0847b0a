// The lock protocol: what a connection's read and write transactions record on the database's
// snapshot queue so that readers never wait for the writer and the writer waits, before COMMIT,
// only for readers whose SQLite snapshot is not fixed yet.
#include "VeskDatabase/VeskDatabaseConnectionPrivate.h"

#include "VeskDatabase/VeskDatabaseConnectionState.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"

#include <sqlite3.h>

#include <algorithm>
#include <cassert>

std::shared_ptr<VeskDatabaseConnectionState> VeskDatabaseConnection::myState() const
{
    assert(m_database->isOnSnapshotQueue());
    for (const auto &state : m_database->m_connectionStates) {
        if (state->identity == this)
            return state;
    }
    assert(!"a connection with a transaction is registered");
    return nullptr;
}

void VeskDatabaseConnection::catchUpTo(quint64 snapshot)
{
    assert(m_database->isOnSnapshotQueue());
    if (m_snapshot >= snapshot)
        return;
    for (const auto &changeset : m_database->pendingAndCommittedChangesSince(m_snapshot, snapshot))
        noteCommittedChanges(changeset);
}

// False when BEGIN failed (it is logged): the transaction holds nothing and must not run. A start
// that throws while catching up has ended the read again.
bool VeskDatabaseConnection::preReadTransaction(VeskDatabaseReadTransaction &transaction)
{
    if (!transaction.beginTransaction()) // SQLite fixes the read snapshot only at the first read
        return false;
    try {
        takeReadLock();
    } catch (...) {
        postReadTransaction(transaction);
        throw;
    }
    return true;
}

void VeskDatabaseConnection::takeReadLock()
{
    m_database->m_snapshotQueue->sync([&] {
        if (!m_state)
            m_state = myState();
        VeskDatabaseConnectionState &state = *m_state;
        bool writerActive = false;
        for (const auto &other : m_database->m_connectionStates) {
            if (other != m_state && other->veskLevelExclusiveWriteLock)
                writerActive = true;
        }
        // One transaction at a time per connection: never both locks on one record.
        assert(!state.veskLevelSharedReadLock.load() && !state.veskLevelExclusiveWriteLock);
        if (!writerActive && !m_longLivedReadTransaction) {
            // Lazy: take the in-memory snapshot; a committing writer waits until the first read
            // has fixed SQLite's snapshot to match it.
            catchUpTo(m_database->m_snapshot);
            state.lastKnownSnapshot = m_snapshot;
            state.sqlLevelSharedReadLock = false;
            state.veskLevelSharedReadLock = true;
            m_needsMarkSqlLevelSharedReadLock = true;
        } else {
            // Reading the file's number fixes SQLite's snapshot at once, so the writer never waits.
            // Published commits after it changed nothing in the file (a touch, a view kept in
            // memory: they raise the number in memory alone), so the newest published one is the
            // state this transaction sees; a checkpoint may have let go of what memory tables held
            // before it.
            catchUpTo(std::max(readSnapshotFromDatabase(), m_database->m_snapshot));
            state.lastKnownSnapshot = m_snapshot;
            state.longLivedReadTransaction = m_longLivedReadTransaction != nullptr;
            state.sqlLevelSharedReadLock = true;
            state.veskLevelSharedReadLock = true;
            m_needsMarkSqlLevelSharedReadLock = false;
        }
    });
}

void VeskDatabaseConnection::fixReadSnapshot()
{
    if (!m_needsMarkSqlLevelSharedReadLock)
        return;
    readSnapshotFromDatabase(); // the cheapest read there is
    markSqlLevelSharedReadLockAcquired();
}

// Without the snapshot queue: the flag first, then the look at a waiting writer (see the state
// record's rule).
void VeskDatabaseConnection::markSqlLevelSharedReadLockAcquired()
{
    if (!m_needsMarkSqlLevelSharedReadLock)
        return;
    m_needsMarkSqlLevelSharedReadLock = false;
    m_state->sqlLevelSharedReadLock.store(true);
    if (m_database->m_writerWaiting.load())
        m_database->m_writerSemaphore.signal();
}

void VeskDatabaseConnection::postReadTransaction(VeskDatabaseReadTransaction &transaction)
{
    // A read that cannot commit still lets go of its snapshot, or no later BEGIN would succeed.
    if (!transaction.commitTransaction() && m_db && !sqlite3_get_autocommit(m_db))
        transaction.rollbackTransaction();
    m_needsMarkSqlLevelSharedReadLock = false;
    m_state->longLivedReadTransaction.store(false);
    m_state->veskLevelSharedReadLock.store(false);
    m_state->sqlLevelSharedReadLock.store(false);
    if (m_database->m_writerWaiting.load())
        m_database->m_writerSemaphore.signal();

    // If this reader held the oldest snapshot, the log frames it kept are free now, and so are the
    // memory-table versions only it could read. Worth a look only when a checkpoint would pay or
    // there are tables to prune.
    if (!m_database->checkpointPays() && m_registeredTables.isEmpty())
        return;
    quint64 minimum = 0;
    m_database->m_snapshotQueue->sync([&] {
        minimum = m_database->m_snapshot;
        for (const auto &other : m_database->m_connectionStates) {
            if (other->veskLevelSharedReadLock.load() || other->veskLevelExclusiveWriteLock)
                minimum = std::min(minimum, other->lastKnownSnapshot);
        }
    });
    if (m_snapshot < minimum)
        checkpointFrom(minimum);
}

// False when BEGIN failed (it is logged): the block must not run, since its writes would be
// committed one by one past the caches and change sets.
bool VeskDatabaseConnection::preReadWriteTransaction(VeskDatabaseReadWriteTransaction &transaction)
{
    m_database->waitForOwedCheckpoint();
    if (!transaction.beginTransaction())
        return false;
    m_database->m_snapshotQueue->sync([&] {
        if (!m_state)
            m_state = myState();
        assert(!m_state->veskLevelSharedReadLock.load() && !m_state->veskLevelExclusiveWriteLock);
        m_state->veskLevelExclusiveWriteLock = true;
        catchUpTo(m_database->m_snapshot);
        m_state->lastKnownSnapshot = m_snapshot;
    });
    m_needsMarkSqlLevelSharedReadLock = false;
    m_hasDiskChanges = false;
    resetChangeRecords();
    // Code of this connection that asks whether it runs on its own queue must find yes here too.
    m_database->m_writeQueue->setSpecific(&m_isOnConnectionQueueKey,
                                          const_cast<void *>(m_isOnConnectionQueueKey));
    return true;
}

// Readers that took the in-memory snapshot and have not read yet would get this commit from
// SQLite while their caches hold the state before it: the writer waits until each has read or
// ended. Once none is left the change set is listed, in the same block, so that every reader that
// starts from then on can catch up to it.
void VeskDatabaseConnection::waitForLazyReadersAndListPending(
    const std::shared_ptr<VeskDatabaseChangeset> &internal)
{
    for (;;) {
        bool readerFound = false;
        m_database->m_snapshotQueue->sync([&] {
            // The flag first, then the look at the readers (see the state record's rule).
            m_database->m_writerWaiting.store(true);
            for (const auto &other : m_database->m_connectionStates) {
                if (other != m_state && other->holdsWriter())
                    readerFound = true;
            }
            if (!readerFound) {
                m_database->m_writerWaiting.store(false);
                if (internal)
                    m_database->notePendingChanges(internal);
            }
        });
        if (!readerFound)
            return;
        if (m_database->m_writerWaitProbe)
            m_database->m_writerWaitProbe();
        // A signal may be left over from an earlier wait: the look is repeated in any case.
        m_database->m_writerSemaphore.wait();
    }
}
