#include "VeskDatabase/VeskDatabaseTransactionPrivate.h"

#include "VeskDatabase/VeskDatabaseExtension.h"
#include "VeskDatabase/VeskMemoryTable.h"

// ---- read transaction

VeskDatabaseReadTransaction::VeskDatabaseReadTransaction(VeskDatabaseConnection *connection,
                                                         bool isReadWriteTransaction)
    : m_connection(connection), m_isReadWriteTransaction(isReadWriteTransaction)
{
}

VeskDatabaseReadTransaction::~VeskDatabaseReadTransaction() = default;

bool VeskDatabaseReadTransaction::stepOnce(sqlite3_stmt *stmt, const char *failure)
{
    if (!stmt)
        return false;
    const int rc = sqlite3_step(stmt);
    const bool ok = rc == SQLITE_DONE;
    if (!ok)
        VESK_TRANSACTION_LOG_ERROR(
            QString::fromLatin1(failure).arg(rc).arg(QString::fromUtf8(sqlite3_errmsg(m_connection->m_db))));
    sqlite3_reset(stmt);
    return ok;
}

// A read-write transaction takes SQLite's write lock at its start, where the busy timeout applies.
// Begun deferred, it would take the lock at its first write, inside the read its look-ups opened,
// and there SQLite answers SQLITE_BUSY at once, without waiting, whenever another handle holds the
// lock for a moment (SQLite's readers and checkpoints take it briefly to re-check a log index they
// found changing; another process may hold it): that write would fail while the rest of the
// transaction, and the extensions' memory tables, still commit.
bool VeskDatabaseReadTransaction::beginTransaction()
{
    return stepOnce(m_isReadWriteTransaction ? m_connection->beginImmediateTransactionStatement()
                                             : m_connection->beginTransactionStatement(),
                    "Couldn't begin transaction: %1 %2");
}

bool VeskDatabaseReadTransaction::commitTransaction()
{
    return stepOnce(m_connection->commitTransactionStatement(), "Couldn't commit transaction: %1 %2");
}

void VeskDatabaseReadTransaction::rollbackTransaction()
{
    for (const auto &extensionTransaction : std::as_const(m_extensions))
        extensionTransaction->rollbackTransaction();
    // A failed COMMIT may have rolled back already (SQLite does so on a full disk, for one).
    if (m_connection->m_db && !sqlite3_get_autocommit(m_connection->m_db))
        stepOnce(m_connection->rollbackTransactionStatement(), "Couldn't rollback transaction: %1 %2");
}

// ---- extensions

std::shared_ptr<VeskDatabaseExtensionTransaction> VeskDatabaseReadTransaction::extension(const QString &name)
{
    if (m_extensionsReady)
        return m_extensions.value(name);
    if (auto found = m_extensions.value(name))
        return found;
    const auto extensionConnection = m_connection->extension(name);
    if (!extensionConnection)
        return nullptr;
    std::shared_ptr<VeskDatabaseExtensionTransaction> made =
        m_isReadWriteTransaction ? extensionConnection->newReadWriteTransaction(
                                       static_cast<VeskDatabaseReadWriteTransaction &>(*this))
                                 : extensionConnection->newReadTransaction(*this);
    if (!made || !made->prepareIfNeeded())
        return nullptr;
    m_extensions.insert(name, made);
    return made;
}

void VeskDatabaseReadTransaction::prepareExtensions()
{
    const auto &connections = m_connection->extensions();
    for (auto it = connections.cbegin(); it != connections.cend(); ++it) {
        if (m_extensions.contains(it.key()))
            continue;
        std::shared_ptr<VeskDatabaseExtensionTransaction> made =
            m_isReadWriteTransaction
                ? it.value()->newReadWriteTransaction(static_cast<VeskDatabaseReadWriteTransaction &>(*this))
                : it.value()->newReadTransaction(*this);
        if (made && made->prepareIfNeeded())
            m_extensions.insert(it.key(), made);
    }
    m_orderedExtensions.clear();
    m_orderedExtensions.reserve(size_t(m_extensions.size()));
    for (const QString &name : std::as_const(m_connection->m_extensionsOrder)) {
        if (auto found = m_extensions.value(name))
            m_orderedExtensions.push_back(found);
    }
    m_extensionsReady = true;
}

const QHash<QString, std::shared_ptr<VeskDatabaseExtensionTransaction>> &
VeskDatabaseReadTransaction::extensions()
{
    if (!m_extensionsReady)
        prepareExtensions();
    return m_extensions;
}

const std::vector<std::shared_ptr<VeskDatabaseExtensionTransaction>> &
VeskDatabaseReadTransaction::orderedExtensions()
{
    if (!m_extensionsReady)
        prepareExtensions();
    return m_orderedExtensions;
}

std::shared_ptr<VeskMemoryTableTransaction>
VeskDatabaseReadTransaction::memoryTableTransaction(const QString &name)
{
    const std::shared_ptr<VeskMemoryTable> table = m_connection->m_registeredTables.value(name);
    if (!table)
        return nullptr;
    if (m_isReadWriteTransaction) {
        auto transaction = table->newReadWriteTransactionWithSnapshot(m_connection->m_snapshot + 1);
        if (!m_memoryTablesChanged)
            m_memoryTablesChanged = std::make_shared<bool>(false);
        transaction->setChangeFlag(m_memoryTablesChanged);
        return transaction;
    }
    return table->newReadTransactionWithSnapshot(m_connection->m_snapshot);
}

// ---- read-write transaction

VeskDatabaseReadWriteTransaction::VeskDatabaseReadWriteTransaction(VeskDatabaseConnection *connection)
    : VeskDatabaseReadTransaction(connection, true)
{
}

void VeskDatabaseReadWriteTransaction::markDiskChanged()
{
    m_connection->m_hasDiskChanges = true;
}

bool VeskDatabaseReadWriteTransaction::commitTransaction()
{
    for (const auto &extensionTransaction : std::as_const(m_extensions))
        extensionTransaction->commitTransaction();
    // An extension that could not write its part rolls the transaction back: the store must not
    // commit rows its extensions disagree with. The commit then fails as a failed COMMIT does.
    if (m_rollback)
        return false;
    m_connection->m_ownCommit = true;
    const bool committed = VeskDatabaseReadTransaction::commitTransaction();
    m_connection->m_ownCommit = false;
    return committed;
}

void VeskDatabaseReadWriteTransaction::didCommitTransaction()
{
    for (const auto &extensionTransaction : std::as_const(m_extensions))
        extensionTransaction->didCommitTransaction();
}

void VeskDatabaseReadWriteTransaction::preCommitReadWriteTransaction()
{
    // An extension's write-back runs every extension's hooks again, so a pass that wrote after an
    // earlier extension already flushed starts over.
    bool restart = false;
    do {
        m_isMutated = false;
        restart = false;
        bool flushedBefore = false;
        for (const auto &extensionTransaction : std::as_const(m_extensions)) {
            if (!extensionTransaction->flushPendingChangesToMainDatabaseTable())
                continue;
            if (m_isMutated && flushedBefore) {
                restart = true;
                break;
            }
            flushedBefore = true;
        }
    } while (restart);
    for (const auto &extensionTransaction : std::as_const(m_extensions))
        extensionTransaction->prepareChangeset();
}

// The ordered list follows the dictionary: it is rebuilt on next use after an addition, and loses a
// removed object at once, so no hook reaches an extension that is gone.
void VeskDatabaseReadWriteTransaction::addRegisteredExtensionTransaction(
    const std::shared_ptr<VeskDatabaseExtensionTransaction> &transaction, const QString &registeredName)
{
    m_extensions.insert(registeredName, transaction);
    m_extensionsReady = false;
}

void VeskDatabaseReadWriteTransaction::removeRegisteredExtensionTransaction(const QString &registeredName)
{
    const auto removed = m_extensions.take(registeredName);
    if (removed)
        std::erase(m_orderedExtensions, removed);
}
