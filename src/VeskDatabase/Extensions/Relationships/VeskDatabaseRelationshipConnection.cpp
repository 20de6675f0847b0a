/*
 * Holds a relationship extension's state for one store connection: prepared statements, each
 * created from the statement list on first use, and the change record of the current read-write
 * transaction. The record is emptied when a read-write transaction starts and again after its
 * commit or rollback, so it never outlives its transaction. A statement flush can stay pending:
 * _flushStatements stores the result of veskFinalizeStatements, and _finishStatementFlush repeats
 * the flush while that result is set.
 */
#include "VeskDatabase/Extensions/Relationships/VeskDatabaseRelationshipConnection.h"

#include "VeskDatabase/Extensions/Relationships/VeskDatabaseRelationship.h"
#include "VeskDatabase/Extensions/Relationships/VeskDatabaseRelationshipPrivate.h"
#include "VeskDatabase/Extensions/Relationships/VeskDatabaseRelationshipTransaction.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseConnectionDefaults.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"

#include <sqlite3.h>

using namespace veskrelationship;

void VeskDatabaseRelationshipChanges::clear()
{
    protocolChanges.clear();
    manualChanges.clear();
    inserted.clear();
    deletedOrder.clear();
    deletedInfo.clear();
    deletedRowids.clear();
    filesToDelete.clear();
    filesOfAllSources.clear();
    nextRetiredRowid = -1;
}

VeskDatabaseRelationshipConnection::VeskDatabaseRelationshipConnection(
    std::shared_ptr<VeskDatabaseRelationship> relationship,
    const std::shared_ptr<VeskDatabaseConnection> &databaseConnection)
    : m_relationship(std::move(relationship)), m_databaseConnection(databaseConnection.get())
{
}

VeskDatabaseRelationshipConnection::~VeskDatabaseRelationshipConnection() = default;

std::shared_ptr<VeskDatabaseExtension> VeskDatabaseRelationshipConnection::extension() const
{
    return m_relationship;
}

std::shared_ptr<VeskDatabaseExtensionTransaction>
VeskDatabaseRelationshipConnection::newReadTransaction(VeskDatabaseReadTransaction &transaction)
{
    // Read transactions leave m_changes untouched, because only read-write transactions record
    // changes.
    return std::make_shared<VeskDatabaseRelationshipTransaction>(
        std::static_pointer_cast<VeskDatabaseRelationshipConnection>(shared_from_this()), transaction);
}

std::shared_ptr<VeskDatabaseExtensionTransaction>
VeskDatabaseRelationshipConnection::newReadWriteTransaction(VeskDatabaseReadWriteTransaction &transaction)
{
    // A transaction that threw before its rollback could leave records behind; none may leak into
    // this one.
    m_changes.clear();
    return std::make_shared<VeskDatabaseRelationshipTransaction>(
        std::static_pointer_cast<VeskDatabaseRelationshipConnection>(shared_from_this()), transaction);
}

void VeskDatabaseRelationshipConnection::_flushMemoryWithFlags(int flags)
{
    // Only the statements flag acts here; any other flag bits are ignored.
    if (flags & VeskDatabaseConnectionDefaults::FlushMemoryStatements)
        _flushStatements();
}

// The queries step these statements while they call blocks and the nodes' own code, which may ask
// for a flush.
void VeskDatabaseRelationshipConnection::_flushStatements()
{
    // The result is kept as the pending mark, and _finishStatementFlush calls this again while it
    // is set.
    m_statementFlushPending = veskFinalizeStatements(m_statements);
}

void VeskDatabaseRelationshipConnection::_finishStatementFlush()
{
    if (m_statementFlushPending)
        _flushStatements();
}

VeskDatabaseStatement VeskDatabaseRelationshipConnection::prepareStatement(const char *sql,
                                                                           const char *name) const
{
    sqlite3 *db = m_databaseConnection->db();
    // %1 becomes the quoted table name; for the registered name "relationship", the table is
    // relationship_relationship.
    const QByteArray text =
        QString::fromLatin1(sql).arg(veskQuotedIdentifier(m_relationship->tableName())).toUtf8();
    int rc = SQLITE_OK;
    VeskDatabaseStatement statement = VeskDatabaseStatement::prepare(db, text.constData(), &rc);
    // On failure the null statement is returned and the log names the statement and SQLite's code.
    if (!statement)
        VESK_RELATIONSHIP_LOG_ERROR(kConnectionUnit,
                                    QStringLiteral("%1: Error creating prepared statement: %2 %3")
                                        .arg(QLatin1String(name), QString::number(rc), veskErrorMessage(db)));
    return statement;
}

sqlite3_stmt *VeskDatabaseRelationshipConnection::statement(Statement which)
{
    // The SQL texts, the names and the Statement enum all come from the same macro list, so an
    // index such as insertEdgeStatement (1) picks the matching entry in each.
    static const char *const sqls[] = {
#define VESK_RELATIONSHIP_STATEMENT_SQL(name, sql) sql,
        VESK_RELATIONSHIP_STATEMENTS(VESK_RELATIONSHIP_STATEMENT_SQL)
#undef VESK_RELATIONSHIP_STATEMENT_SQL
    };
    static const char *const names[] = {
#define VESK_RELATIONSHIP_STATEMENT_NAME(name, sql) #name,
        VESK_RELATIONSHIP_STATEMENTS(VESK_RELATIONSHIP_STATEMENT_NAME)
#undef VESK_RELATIONSHIP_STATEMENT_NAME
    };
    VeskDatabaseStatement &slot = m_statements[which];
    // An empty slot is prepared now. A failed prepare leaves the slot empty, so the next request
    // tries again.
    if (!slot)
        slot = prepareStatement(sqls[which], names[which]);
    return slot.stmt();
}

void VeskDatabaseRelationshipConnection::postCommitCleanup()
{
    // After a commit, the recorded changes have been used and are dropped.
    m_changes.clear();
}

void VeskDatabaseRelationshipConnection::postRollbackCleanup()
{
    // A rollback discards what the transaction recorded, so none of it reaches the next
    // transaction.
    m_changes.clear();
}
