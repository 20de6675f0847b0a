// The end of a read-write transaction: the commit sequence, its failure and the rollback.
#include "VeskDatabase/VeskDatabaseConnectionPrivate.h"

#include "VeskDatabase/Utilities/VeskDatabaseBinding.h"
#include "VeskDatabase/Utilities/VeskScopeExit.h"
#include "VeskDatabase/VeskDatabaseConnectionState.h"
#include "VeskDatabase/VeskDatabaseExtension.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"
#include "platform/Notification.h"

#include <sqlite3.h>

#include <algorithm>

namespace {

const QString kModifiedNotification = QStringLiteral("VeskDatabaseModifiedNotification");

} // namespace

void VeskDatabaseConnection::resetChangeRecords()
{
    // Records handed to a change set leave empty maps without buckets; sizing them like the last
    // ones spares the rehashes of a transaction of the same size.
    const size_t objectCount = std::max(m_objectChanges.size(), m_lastObjectChangeCount);
    const size_t metadataCount = std::max(m_metadataChanges.size(), m_lastMetadataChangeCount);
    m_objectChanges.clear();
    m_metadataChanges.clear();
    m_objectChanges.reserve(objectCount);
    m_metadataChanges.reserve(metadataCount);
    m_removedKeys.clear();
    m_removedCollections.clear();
    m_removedRowids.clear();
    m_allKeysRemoved = false;
}

void VeskDatabaseConnection::postReadWriteTransaction(VeskDatabaseReadWriteTransaction &transaction)
{
    VeskScopeExit leaveWriteQueue(
        [this] { m_database->m_writeQueue->setSpecific(&m_isOnConnectionQueueKey, nullptr); });
    if (transaction.isRolledBack()) {
        rollbackReadWriteTransaction(transaction);
        return;
    }
    try {
        commitReadWriteTransaction(transaction);
    } catch (...) {
        // An extension threw: nothing of the transaction may stay, also when SQLite has rolled back
        // by itself already (the lock and the caches are the store's). A failed commit has cleaned
        // up already.
        if (!transaction.isRolledBack())
            rollbackReadWriteTransaction(transaction);
        throw;
    }
}

std::shared_ptr<VeskDatabaseChangeset> VeskDatabaseConnection::getInternalChangeset()
{
    std::shared_ptr<VeskDatabaseChangeset> internal;
    for (auto it = m_extensions.cbegin(); it != m_extensions.cend(); ++it) {
        QVariantMap internalPart;
        QVariantMap externalPart;
        bool diskChanges = false;
        it.value()->getInternalChangeset(&internalPart, &externalPart, &diskChanges);
        if (diskChanges)
            m_hasDiskChanges = true;
        if (!internalPart.isEmpty()) {
            if (!internal)
                internal = std::make_shared<VeskDatabaseChangeset>();
            internal->extensions.insert(it.key(), internalPart);
        }
    }
    if (m_registeredExtensionsChanged) {
        if (!internal)
            internal = std::make_shared<VeskDatabaseChangeset>();
        internal->registeredExtensions =
            VeskRegisteredExtensions{m_registeredExtensions, m_extensionsOrder, m_extensionDependencies};
    }
    const bool changed = !m_objectChanges.empty() || !m_metadataChanges.empty() || !m_removedKeys.empty() ||
                         !m_removedCollections.isEmpty() || !m_removedRowids.empty() || m_allKeysRemoved;
    if (changed) {
        if (!internal)
            internal = std::make_shared<VeskDatabaseChangeset>();
        m_lastObjectChangeCount = m_objectChanges.size();
        m_lastMetadataChangeCount = m_metadataChanges.size();
        internal->objectChanges = std::move(m_objectChanges);
        internal->metadataChanges = std::move(m_metadataChanges);
        internal->removedKeys = std::move(m_removedKeys);
        internal->removedCollections = std::move(m_removedCollections);
        internal->removedRowids = std::move(m_removedRowids);
        internal->allKeysRemoved = m_allKeysRemoved;
    }
    return internal;
}

// The commit sequence. Each step is a function of its own; a failed step has cleaned up after
// itself and ends the sequence.
void VeskDatabaseConnection::commitReadWriteTransaction(VeskDatabaseReadWriteTransaction &transaction)
{
    transaction.preCommitReadWriteTransaction(); // extensions write back what they hold
    std::shared_ptr<VeskDatabaseChangeset> internal = getInternalChangeset();
    if (internal || m_hasDiskChanges)
        dropUnregisteredExtensions(transaction); // before the snapshot: it may change the file
    const quint64 previousSnapshot = m_snapshot;
    if (!takeNewSnapshot(internal)) {
        failCommit(transaction, previousSnapshot, nullptr);
        return;
    }
    waitForLazyReadersAndListPending(internal);
    if (!commitToFile(transaction, previousSnapshot, internal))
        return;
    const bool readerInside = publishCommit(internal);
    if (internal && !readerInside)
        m_database->asyncCheckpoint(m_snapshot); // no reader needs older frames of the log
    postModifiedNotification(internal);
    resetChangeRecords(); // the change set owns the records now
}

// A commit that changed something makes a new snapshot: in the file too when it changed the file
// (a touch-only commit raises the in-memory number alone). False when the snapshot row could not
// be written.
bool VeskDatabaseConnection::takeNewSnapshot(std::shared_ptr<VeskDatabaseChangeset> &internal)
{
    if (!internal && !m_hasDiskChanges)
        return true;
    quint64 newSnapshot = m_snapshot + 1;
    if (m_hasDiskChanges && !incrementSnapshotInDatabase(&newSnapshot))
        return false;
    m_snapshot = newSnapshot;
    if (!internal)
        internal = std::make_shared<VeskDatabaseChangeset>();
    internal->snapshot = newSnapshot;
    return true;
}

// Extensions' commit steps, then COMMIT. A failure (or an extension that throws) withdraws the
// listed change set.
bool VeskDatabaseConnection::commitToFile(VeskDatabaseReadWriteTransaction &transaction,
                                          quint64 previousSnapshot,
                                          const std::shared_ptr<VeskDatabaseChangeset> &internal)
{
    bool committed = false;
    try {
        committed = transaction.commitTransaction();
    } catch (...) {
        failCommit(transaction, previousSnapshot, internal);
        throw;
    }
    if (!committed)
        failCommit(transaction, previousSnapshot, internal);
    return committed;
}

// The database takes the new snapshot and hands the change set to every other connection; this
// connection's write lock goes. Answers whether any connection is inside a read transaction.
bool VeskDatabaseConnection::publishCommit(const std::shared_ptr<VeskDatabaseChangeset> &internal)
{
    bool readerInside = false;
    m_database->m_snapshotQueue->sync([&] {
        if (internal)
            m_database->noteCommittedChanges(internal, this);
        const auto state = myState();
        for (const auto &other : m_database->m_connectionStates)
            readerInside = readerInside || other->veskLevelSharedReadLock;
        state->veskLevelExclusiveWriteLock = false;
        state->waitingForWriteLock = false;
    });
    return readerInside;
}

// Queued on the main queue: the writer does not wait for the observers.
void VeskDatabaseConnection::postModifiedNotification(const std::shared_ptr<VeskDatabaseChangeset> &internal)
{
    if (!internal)
        return;
    std::weak_ptr<VeskDatabase> weakDatabase = m_database;
    const QVariantMap userInfo{{QStringLiteral("snapshot"), QVariant::fromValue(internal->snapshot)}};
    platform::DispatchQueue::main()->async([weakDatabase, userInfo] {
        if (const auto database = weakDatabase.lock())
            platform::NotificationCenter::defaultCenter().post(
                kModifiedNotification, platform::NotificationObject(database), userInfo);
    });
}

// COMMIT (or the snapshot row) failed: the file keeps the state before the transaction, so nothing
// of it may be published and the writer's caches, which hold its values, are emptied.
void VeskDatabaseConnection::failCommit(VeskDatabaseReadWriteTransaction &transaction,
                                        quint64 previousSnapshot,
                                        const std::shared_ptr<VeskDatabaseChangeset> &pending)
{
    transaction.rollback();
    transaction.rollbackTransaction();
    m_snapshot = previousSnapshot;
    m_database->m_snapshotQueue->sync([&] {
        if (pending)
            m_database->dropPendingChanges(pending);
        const auto state = myState();
        state->veskLevelExclusiveWriteLock = false;
        state->waitingForWriteLock = false;
    });
    clearCaches();
    resetChangeRecords();
}

void VeskDatabaseConnection::rollbackReadWriteTransaction(VeskDatabaseReadWriteTransaction &transaction)
{
    m_database->m_snapshotQueue->sync([&] {
        const auto state = myState();
        state->veskLevelExclusiveWriteLock = false;
        state->waitingForWriteLock = false;
    });
    transaction.rollbackTransaction();
    postRollbackCleanup();
}

// SQLite hands the rowids of rolled-back inserts out again, so the key cache goes too.
void VeskDatabaseConnection::postRollbackCleanup()
{
    clearCaches();
    resetChangeRecords();
}

namespace {
const QString kSnapshotKey = QStringLiteral("snapshot");
} // namespace

quint64 VeskDatabaseConnection::readSnapshotFromDatabase()
{
    sqlite3_stmt *stmt = veskGetDataForKeyStatement();
    if (!stmt)
        return 0;
    const VeskKeyStep step(stmt, QStringLiteral(""), kSnapshotKey);
    if (step.rc() == SQLITE_ROW)
        return quint64(sqlite3_column_int64(stmt, 0));
    if (step.rc() != SQLITE_DONE)
        VESK_CONNECTION_LOG_ERROR(QStringLiteral("Error executing 'veskGetDataForKeyStatement': %1 %2")
                                      .arg(step.rc())
                                      .arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
    return 0;
}

bool VeskDatabaseConnection::incrementSnapshotInDatabase(quint64 *snapshot)
{
    *snapshot = m_snapshot + 1;
    sqlite3_stmt *stmt = veskSetDataForKeyStatement();
    if (!stmt)
        return false;
    const VeskUtf8Text extension(QStringLiteral(""));
    const VeskUtf8Text key(kSnapshotKey);
    const VeskStatementUse use(stmt);
    int rc = extension.bind(stmt, 1);
    if (rc == SQLITE_OK)
        rc = key.bind(stmt, 2);
    if (rc == SQLITE_OK)
        rc = sqlite3_bind_int64(stmt, 3, qint64(*snapshot));
    if (rc == SQLITE_OK)
        rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE)
        VESK_CONNECTION_LOG_ERROR(QStringLiteral("Error executing 'veskSetDataForKeyStatement': %1 %2")
                                      .arg(rc)
                                      .arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
    return rc == SQLITE_DONE;
}
