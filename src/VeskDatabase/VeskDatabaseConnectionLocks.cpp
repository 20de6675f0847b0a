// The lock protocol: what a connection's read and write transactions record on the database's
// snapshot queue so that readers never wait for the writer and the writer waits, before COMMIT,
// only for readers whose SQLite snapshot is not fixed yet.
#include "VeskDatabase/VeskDatabaseConnectionPrivate.h"

#include "VeskDatabase/Utilities/VeskDatabaseBinding.h"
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

std::vector<VeskDatabaseConnection::ChangesetPtr>
VeskDatabaseConnection::changesetsUpTo(quint64 snapshot) const
{
    assert(m_database->isOnSnapshotQueue());
    if (m_snapshot >= snapshot)
        return {};
    return m_database->pendingAndCommittedChangesSince(m_snapshot, snapshot);
}

// Applying change sets is this connection's own business: done on the snapshot queue it would
// hold up every other connection's start. They stay listed until this connection has had them
// delivered, and their deliveries wait for this transaction on the connection queue.
void VeskDatabaseConnection::catchUp(const std::vector<ChangesetPtr> &changesets)
{
    for (const ChangesetPtr &changeset : changesets)
        noteCommittedChanges(changeset, true);
}

void VeskDatabaseConnection::guardCommits(bool on)
{
    if (!m_db)
        return;
    if (!on) {
        sqlite3_commit_hook(m_db, nullptr, nullptr);
        return;
    }
    sqlite3_commit_hook(
        m_db,
        [](void *connection) {
            return static_cast<VeskDatabaseConnection *>(connection)->m_ownCommit ? 0 : 1;
        },
        this);
}

// False when BEGIN failed (it is logged): the transaction holds nothing and must not run. A start
// that throws while catching up has ended the read again.
bool VeskDatabaseConnection::preReadTransaction(VeskDatabaseReadTransaction &transaction, bool mayReuse)
{
    if (mayReuse && m_sqliteReadKept && reuseKeptSqliteRead())
        return true;
    endKeptSqliteRead();
    // Loaded before SQLite's read starts: a checkpoint counted later may have copied frames this
    // read still holds on to, and the read is then not kept.
    m_sqliteReadCheckpoints = m_database->m_fullCheckpoints.load();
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

// The kept SQLite read holds exactly the commits up to `m_keptReadSnapshot` (its read fixed that
// snapshot, see takeReadLock). While that is still the newest published snapshot and what this
// connection's caches hold, a start there sees what a new SQLite read would show; a commit in the
// file and not yet published is not seen, as by any read that starts before its publication.
bool VeskDatabaseConnection::reuseKeptSqliteRead()
{
    if (m_keptReadSnapshot != m_snapshot || !sqliteReadAtNewestSnapshot())
        return false;
    bool reused = false;
    m_database->m_snapshotQueue->sync([&] {
        VeskDatabaseConnectionState &state = *m_state;
        assert(!state.veskLevelSharedReadLock.load() && !state.veskLevelExclusiveWriteLock);
        if (m_database->m_snapshot != m_snapshot)
            return;
        // Fixed already: a committing writer never waits for this reader.
        state.lastKnownSnapshot = m_snapshot;
        state.longLivedReadTransaction = false;
        state.sqlLevelSharedReadLock = true;
        state.veskLevelSharedReadLock = true;
        m_needsMarkSqlLevelSharedReadLock = false;
        reused = true;
    });
    if (reused) {
        // The read owns the SQLite read now; its end keeps it again or ends it.
        m_sqliteReadKept = false;
        m_state->sqliteReadKept.store(false);
    }
    return reused;
}

void VeskDatabaseConnection::takeReadLock()
{
    bool fileSnapshot = false;
    quint64 published = 0;
    std::vector<ChangesetPtr> missed;
    m_database->m_snapshotQueue->sync([&] {
        if (!m_state)
            m_state = myState();
        VeskDatabaseConnectionState &state = *m_state;
        // One transaction at a time per connection: never both locks on one record.
        assert(!state.veskLevelSharedReadLock.load() && !state.veskLevelExclusiveWriteLock);
        if (!m_database->m_writerActive && !m_longLivedReadTransaction) {
            // Lazy: take the in-memory snapshot; a committing writer waits until the first read
            // has fixed SQLite's snapshot to match it.
            missed = changesetsUpTo(m_database->m_snapshot);
            state.lastKnownSnapshot = m_database->m_snapshot;
            state.sqlLevelSharedReadLock = false;
            state.veskLevelSharedReadLock = true;
            m_database->m_lazyReaders.fetch_add(1);
            m_needsMarkSqlLevelSharedReadLock = true;
        } else {
            // The read below fixes SQLite's snapshot at once, so the writer never waits for this
            // reader; until then it counts as reading at the snapshot it has.
            fileSnapshot = true;
            published = m_database->m_snapshot;
            state.lastKnownSnapshot = m_snapshot;
            state.longLivedReadTransaction = m_longLivedReadTransaction != nullptr;
            state.sqlLevelSharedReadLock = true;
            state.veskLevelSharedReadLock = true;
            m_needsMarkSqlLevelSharedReadLock = false;
        }
    });
    catchUp(missed);
    if (!fileSnapshot)
        return;
    // The file's number is read outside the snapshot queue, where every other reader's start would
    // wait for it; a commit that lands meanwhile is listed already, so the catch-up finds it.
    // Commits published before this start that changed nothing in the file (a touch, a view kept in
    // memory) raise the number in memory alone, and SQLite's snapshot, fixed by this read, holds
    // everything they hold; a checkpoint may already have let go of the memory-table versions
    // before them. So the state this transaction sees is the newer of the file's number and the one
    // published at its start. A number published after the start could belong to a commit newer
    // than SQLite's snapshot, so it is not taken.
    const quint64 sees = std::max(readFileSnapshot(), published);
    if (sees <= m_snapshot)
        return;
    m_database->m_snapshotQueue->sync([&] {
        missed = changesetsUpTo(sees);
        m_state->lastKnownSnapshot = std::max(m_snapshot, sees);
    });
    catchUp(missed);
}

void VeskDatabaseConnection::fixReadSnapshot()
{
    if (!m_needsMarkSqlLevelSharedReadLock)
        return;
    startSqliteRead();
    markSqlLevelSharedReadLockAcquired();
}

bool VeskDatabaseConnection::startSqliteRead()
{
    sqlite3_stmt *stmt = startReadStatement();
    if (!stmt)
        return false;
    const VeskStatementUse use(stmt);
    return sqlite3_step(stmt) == SQLITE_ROW;
}

// With a writer at work every read starts here, so the row is looked up only when the file may
// have changed. SQLite counts, per handle, each change of the file it notices when a read starts
// (it drops its page cache then, so the count cannot miss one); while the count is the one seen at
// the last look, SQLite's snapshot holds the same commits, and so the same number.
quint64 VeskDatabaseConnection::readFileSnapshot()
{
    unsigned version = 0;
    const auto dataVersion = [&] {
        return sqlite3_file_control(m_db, "main", SQLITE_FCNTL_DATA_VERSION, &version) == SQLITE_OK;
    };
    if (m_fileSnapshot > 0 && startSqliteRead() && dataVersion() && version == m_fileSnapshotVersion)
        return m_fileSnapshot;
    const quint64 inFile = readSnapshotFromDatabase();
    m_fileSnapshot = inFile > 0 && dataVersion() ? inFile : 0;
    m_fileSnapshotVersion = version;
    return inFile;
}

// Without the snapshot queue: the flag and the count first, then the look at a waiting writer
// (see the state record's rule).
void VeskDatabaseConnection::markSqlLevelSharedReadLockAcquired()
{
    if (!m_needsMarkSqlLevelSharedReadLock)
        return;
    m_needsMarkSqlLevelSharedReadLock = false;
    m_state->sqlLevelSharedReadLock.store(true);
    leaveLazyReaders();
}

void VeskDatabaseConnection::leaveLazyReaders()
{
    if (m_database->m_lazyReaders.fetch_sub(1) == 1 && m_database->m_writerWaiting.load())
        m_database->m_writerSemaphore.signal();
}

// This connection's snapshot is the newest published one, and no checkpoint that copied the whole
// log has run since its SQLite read started.
bool VeskDatabaseConnection::sqliteReadAtNewestSnapshot() const
{
    return m_snapshot == m_database->m_publishedSnapshot.load() &&
           m_sqliteReadCheckpoints == m_database->m_fullCheckpoints.load();
}

// Only a read whose SQLite snapshot is fixed and still the newest is kept: one behind would hold
// frames a checkpoint needs, and its next start could not use it anyway.
bool VeskDatabaseConnection::keepSqliteRead()
{
    // Only the read's own open transaction: a statement left running after autocommit came back
    // would hold a read that no COMMIT ends.
    if (m_needsMarkSqlLevelSharedReadLock || !m_db || sqlite3_get_autocommit(m_db) ||
        sqlite3_txn_state(m_db, "main") != SQLITE_TXN_READ)
        return false;
    if (!sqliteReadAtNewestSnapshot())
        return false;
    m_sqliteReadKept = true;
    m_keptReadSnapshot = m_snapshot;
    m_state->sqliteReadKept.store(true);
    return true;
}

void VeskDatabaseConnection::endSqliteRead(VeskDatabaseReadTransaction &transaction)
{
    if (m_db && sqlite3_txn_state(m_db, "main") != SQLITE_TXN_NONE)
        ++m_sqliteReadsEnded;
    // A read that cannot commit still lets go of its snapshot, or no later BEGIN would succeed.
    if (!transaction.commitTransaction() && m_db && !sqlite3_get_autocommit(m_db))
        transaction.rollbackTransaction();
}

// On the connection queue, or on the write queue for this connection's read-write transaction.
void VeskDatabaseConnection::endKeptSqliteRead()
{
    if (!std::exchange(m_sqliteReadKept, false))
        return;
    m_state->sqliteReadKept.store(false);
    VeskDatabaseReadTransaction kept(this, false);
    endSqliteRead(kept);
}

void VeskDatabaseConnection::postReadTransaction(VeskDatabaseReadTransaction &transaction, bool mayKeep)
{
    if (!mayKeep || !keepSqliteRead())
        endSqliteRead(transaction);
    const bool lazyUnread = std::exchange(m_needsMarkSqlLevelSharedReadLock, false);
    m_state->longLivedReadTransaction.store(false);
    m_state->veskLevelSharedReadLock.store(false);
    m_state->sqlLevelSharedReadLock.store(false);
    if (lazyUnread)
        leaveLazyReaders();

    // If this reader held the oldest snapshot, the log frames it kept are free now, and so are the
    // memory-table versions only it could read. Worth a look only when a checkpoint would pay or
    // there are tables to prune, and only for a reader behind the newest commit: the look answers
    // no for one at it, and under a steady writer it would send nearly every read's end through
    // the snapshot queue. A commit published after the flags above were cleared cannot have seen
    // this reader, so its writer makes the checkpoint itself when no other reader is inside.
    if (!m_database->checkpointPays() && m_registeredTables.isEmpty())
        return;
    if (m_snapshot >= m_database->m_publishedSnapshot.load())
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
    endKeptSqliteRead(); // ended already, but for the extension registration's transactions
    m_database->waitForOwedCheckpoint();
    if (!transaction.beginTransaction())
        return false;
    guardCommits(true);
    std::vector<ChangesetPtr> missed;
    m_database->m_snapshotQueue->sync([&] {
        if (!m_state)
            m_state = myState();
        assert(!m_state->veskLevelSharedReadLock.load() && !m_state->veskLevelExclusiveWriteLock);
        m_state->veskLevelExclusiveWriteLock = true;
        m_database->m_writerActive = true;
        missed = changesetsUpTo(m_database->m_snapshot);
        m_state->lastKnownSnapshot = m_database->m_snapshot;
    });
    catchUp(missed);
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
            readerFound = m_database->m_lazyReaders.load() > 0;
            if (!readerFound) {
                m_database->m_writerWaiting.store(false);
                m_database->m_writerCommitting = true;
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
