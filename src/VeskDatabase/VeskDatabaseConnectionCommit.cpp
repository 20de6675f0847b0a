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

void VeskDatabaseConnection::resetChangeRecords()
{
    m_changes.clear();
}

void VeskDatabaseConnection::postReadWriteTransaction(VeskDatabaseReadWriteTransaction &transaction)
{
    VeskScopeExit leaveWriteQueue([this] {
        guardCommits(false);
        m_database->m_writeQueue->setSpecific(&m_isOnConnectionQueueKey, nullptr);
    });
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

// The internal change set of this commit, and the extensions' parts of the external one; either may
// be missing. The change records go into the change set.
std::shared_ptr<VeskDatabaseChangeset>
VeskDatabaseConnection::getInternalChangeset(QVariantMap *externalExtensions)
{
    std::shared_ptr<VeskDatabaseChangeset> internal;
    auto changeset = [&] {
        if (!internal)
            internal = std::make_shared<VeskDatabaseChangeset>();
        return internal.get();
    };
    for (auto it = m_extensions.cbegin(); it != m_extensions.cend(); ++it) {
        QVariantMap internalPart;
        QVariantMap externalPart;
        bool diskChanges = false;
        it.value()->getInternalChangeset(&internalPart, &externalPart, &diskChanges);
        if (diskChanges)
            m_hasDiskChanges = true;
        if (!internalPart.isEmpty())
            changeset()->extensions.insert(it.key(), internalPart);
        if (!externalPart.isEmpty())
            externalExtensions->insert(it.key(), externalPart);
    }
    if (m_registeredExtensionsChanged) {
        changeset()->registeredExtensions = m_registeredExtensions;
        internal->extensionsOrder = m_extensionsOrder;
        internal->extensionDependencies = m_extensionDependencies;
    }
    if (m_registeredTablesChanged) {
        changeset()->registeredTables = m_registeredTables;
        m_registeredTablesChanged = false; // a failed commit or a rollback takes the database's again
    }
    if (std::shared_ptr<VeskChangeRecords> records = m_changes.take())
        changeset()->records = std::move(records);
    return internal;
}

// The commit sequence. Each step is a function of its own; a failed step has cleaned up after
// itself and ends the sequence.
void VeskDatabaseConnection::commitReadWriteTransaction(VeskDatabaseReadWriteTransaction &transaction)
{
    transaction.preCommitReadWriteTransaction(); // extensions write back what they hold
    QVariantMap externalExtensions;
    std::shared_ptr<VeskDatabaseChangeset> internal = getInternalChangeset(&externalExtensions);
    if (internal || !externalExtensions.isEmpty() || m_hasDiskChanges || transaction.changedMemoryTables())
        dropUnregisteredExtensions(transaction); // before the snapshot: it may change the file
    const quint64 previousSnapshot = m_snapshot;
    if (!takeNewSnapshot(internal, externalExtensions, transaction)) {
        failCommit(transaction, previousSnapshot, nullptr);
        return;
    }
    waitForLazyReadersAndListPending(internal);
    if (!commitToFile(transaction, previousSnapshot, internal))
        return;
    const bool readerInside = publishCommit(internal);
    if (internal && !readerInside)
        checkpointFrom(m_snapshot); // no reader needs older frames of the log
    postModifiedNotification(internal);
    resetChangeRecords(); // the change set owns the records now
    // Last: the commit is in the file and published by now.
    transaction.didCommitTransaction();
}

// A commit that changed something makes a new snapshot, in the file too when it changed the file
// (a touch-only or memory-table-only commit raises the in-memory number alone), and the modified notification, which
// the change set carries. False when the snapshot row could not be written.
bool VeskDatabaseConnection::takeNewSnapshot(std::shared_ptr<VeskDatabaseChangeset> &internal,
                                             const QVariantMap &externalExtensions,
                                             const VeskDatabaseReadWriteTransaction &transaction)
{
    // Memory tables count: their versions are written at the new snapshot already. (A view kept in
    // memory writes its tables only at its commit step, after this, but only what its change set
    // reports, so such a commit has a change set anyway.)
    if (!internal && externalExtensions.isEmpty() && !m_hasDiskChanges && !transaction.changedMemoryTables())
        return true;
    quint64 newSnapshot = m_snapshot + 1;
    if (m_hasDiskChanges && !incrementSnapshotInDatabase(&newSnapshot))
        return false;
    m_snapshot = newSnapshot;
    if (!internal)
        internal = std::make_shared<VeskDatabaseChangeset>();
    internal->snapshot = newSnapshot;

    // The external change set: which keys changed, never their values. Its views share the
    // records, and the committing connection is held weakly.
    QVariantMap userInfo;
    userInfo.insert(VeskChangesetKey::snapshot, QVariant::fromValue(newSnapshot));
    userInfo.insert(VeskChangesetKey::connection,
                    QVariant::fromValue(std::weak_ptr<VeskDatabaseConnection>(weak_from_this())));
    if (!externalExtensions.isEmpty())
        userInfo.insert(VeskChangesetKey::extensions, externalExtensions);
    if (const platform::ObjectPtr &custom = transaction.veskDatabaseModifiedNotificationCustomObject())
        userInfo.insert(VeskChangesetKey::custom, QVariant::fromValue(custom));
    if (const std::shared_ptr<const VeskChangeRecords> &records = internal->records) {
        using KeySet = VeskSet<VeskCollectionKey>;
        // Built dictionaries (a small commit's) are viewed directly; a large commit's are built on
        // the views' first read, not here.
        const auto view = [&](KeySet::Resolve changesOf) {
            return records->isBuilt() ? KeySet(records, &changesOf(records.get()))
                                      : KeySet(records, changesOf);
        };
        if (records->hasObjectChanges())
            userInfo.insert(VeskChangesetKey::objectChanges,
                            QVariant::fromValue(view(&VeskChangeRecords::objectChangesOf)));
        if (records->hasMetadataChanges())
            userInfo.insert(VeskChangesetKey::metadataChanges,
                            QVariant::fromValue(view(&VeskChangeRecords::metadataChangesOf)));
        if (!records->removedKeys.empty())
            userInfo.insert(VeskChangesetKey::removedKeys,
                            QVariant::fromValue(KeySet(records, &records->removedKeys)));
        if (!records->removedCollections.isEmpty())
            userInfo.insert(VeskChangesetKey::removedCollections,
                            QVariant::fromValue(VeskSet<QString>(records, &records->removedCollections)));
        if (records->allKeysRemoved)
            userInfo.insert(VeskChangesetKey::allKeysRemoved, true);
    }
    // The database is named, not owned: a change set outlives its database in no one's hands.
    internal->notification = platform::Notification(VeskDatabaseModifiedNotification,
                                                    platform::NotificationObject(m_database.get()), userInfo);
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
    VeskDatabase::Delivery delivery;
    m_database->m_snapshotQueue->sync([&] {
        if (internal)
            delivery = m_database->noteCommittedChanges(internal, this);
        for (const auto &other : m_database->m_connectionStates)
            readerInside = readerInside || other->veskLevelSharedReadLock.load();
        m_state->veskLevelExclusiveWriteLock = false;
        m_database->m_writerActive = false;
        m_database->m_writerCommitting = false;
    });
    m_database->deliverCommittedChanges(std::move(delivery));
    return readerInside;
}

// Queued on the main queue: the writer does not wait for the observers.
void VeskDatabaseConnection::postModifiedNotification(const std::shared_ptr<VeskDatabaseChangeset> &internal)
{
    if (!internal || !internal->notification)
        return;
    std::weak_ptr<VeskDatabase> weakDatabase = m_database;
    platform::DispatchQueue::main()->async([weakDatabase, notification = *internal->notification] {
        if (const auto database = weakDatabase.lock())
            platform::NotificationCenter::defaultCenter().post(notification);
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
        m_registeredTables = m_database->m_registeredTables;
        m_state->veskLevelExclusiveWriteLock = false;
        m_database->m_writerActive = false;
        m_database->m_writerCommitting = false;
    });
    clearCaches();
    resetChangeRecords();
}

void VeskDatabaseConnection::rollbackReadWriteTransaction(VeskDatabaseReadWriteTransaction &transaction)
{
    m_database->m_snapshotQueue->sync([&] {
        // Tables registered by the transaction go with it.
        m_registeredTables = m_database->m_registeredTables;
        m_registeredTablesChanged = false;
        m_state->veskLevelExclusiveWriteLock = false;
        m_database->m_writerActive = false;
        m_database->m_writerCommitting = false;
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
    // The row is there from the file's open on, so an update in place is the rule: it keeps the
    // row's rowid, and with it the page of the table's key index, out of the commit (a replace
    // is a delete and an insert, one more log frame in every commit).
    const int rc =
        writeSnapshotRow(veskUpdateDataForKeyStatement(), "veskUpdateDataForKeyStatement", *snapshot);
    if (rc != SQLITE_DONE || sqlite3_changes(m_db) > 0)
        return rc == SQLITE_DONE;
    return writeSnapshotRow(veskSetDataForKeyStatement(), "veskSetDataForKeyStatement", *snapshot) ==
           SQLITE_DONE;
}

// One write of the snapshot row by `stmt`, whose parameters are (extension, key, data).
int VeskDatabaseConnection::writeSnapshotRow(sqlite3_stmt *stmt, const char *name, quint64 snapshot)
{
    if (!stmt)
        return SQLITE_ERROR;
    const VeskUtf8Text extension(QStringLiteral(""));
    const VeskUtf8Text key(kSnapshotKey);
    const VeskStatementUse use(stmt);
    int rc = extension.bind(stmt, 1);
    if (rc == SQLITE_OK)
        rc = key.bind(stmt, 2);
    if (rc == SQLITE_OK)
        rc = sqlite3_bind_int64(stmt, 3, qint64(snapshot));
    if (rc == SQLITE_OK)
        rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE)
        VESK_CONNECTION_LOG_ERROR(QStringLiteral("Error executing '%1': %2 %3")
                                      .arg(QLatin1String(name))
                                      .arg(rc)
                                      .arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
    return rc;
}
