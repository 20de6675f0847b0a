/*
 * Gives a full-text search its per-connection object on top of the row index connection. Writes go
 * through an insert-or-replace statement, and transactions are created over this connection. The
 * two query statements are prepared lazily through keptStatement, which hands a kept one out again
 * only while it is idle. A query started from inside another query's block therefore gets a
 * statement of its own.
 */
#include "VeskDatabase/Extensions/FullTextSearch/VeskDatabaseFullTextSearchConnection.h"

#include "VeskDatabase/Extensions/FullTextSearch/VeskDatabaseFullTextSearch.h"
#include "VeskDatabase/Extensions/FullTextSearch/VeskDatabaseFullTextSearchTransaction.h"
#include "VeskDatabase/Extensions/SecondaryIndex/VeskDatabaseIndexSql.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"

#include <sqlite3.h>

VeskDatabaseFullTextSearchConnection::VeskDatabaseFullTextSearchConnection(
    std::shared_ptr<VeskDatabaseFullTextSearch> fullTextSearch,
    const std::shared_ptr<VeskDatabaseConnection> &databaseConnection)
    : VeskDatabaseRowIndexConnection(std::move(fullTextSearch), databaseConnection)
{
}

VeskDatabaseFullTextSearchConnection::~VeskDatabaseFullTextSearchConnection() = default;

std::shared_ptr<VeskDatabaseFullTextSearch> VeskDatabaseFullTextSearchConnection::fullTextSearch() const
{
    // The downcast holds because the constructor passes only a VeskDatabaseFullTextSearch to the
    // base.
    return std::static_pointer_cast<VeskDatabaseFullTextSearch>(rowIndex());
}

std::shared_ptr<VeskDatabaseExtensionTransaction>
VeskDatabaseFullTextSearchConnection::newTransaction(VeskDatabaseReadTransaction &transaction)
{
    return std::make_shared<VeskDatabaseFullTextSearchTransaction>(
        std::static_pointer_cast<VeskDatabaseFullTextSearchConnection>(shared_from_this()), transaction);
}

// A query holds its statement while it steps it and calls its block, so letting go of the kept
// ones here never finalizes a statement in use: the query's is finalized when the query ends.
void VeskDatabaseFullTextSearchConnection::_flushStatements()
{
    VeskDatabaseRowIndexConnection::_flushStatements();
    m_queryStatement.reset();
    m_querySnippetStatement.reset();
}

QByteArray VeskDatabaseFullTextSearchConnection::updateStatementSql() const
{
    // Matches updateIsUpsert: updating a row that has no text row yet inserts one.
    return insertSql(QStringLiteral("INSERT OR REPLACE"));
}

VeskDatabaseStatementPtr VeskDatabaseFullTextSearchConnection::keptStatement(VeskDatabaseStatementPtr &slot,
                                                                             const QString &sql,
                                                                             const char *name)
{
    // sqlite3_stmt_busy is true after a step that has not finished or been reset, that is, while a
    // query is still reading rows from it.
    if (slot && !sqlite3_stmt_busy(slot->stmt()))
        return slot;
    VeskDatabaseStatement prepared = prepareStatement(sql.toUtf8(), name);
    // On failure the slot is left as it was, so the next call tries to prepare again.
    if (!prepared)
        return nullptr;
    auto statement = std::make_shared<VeskDatabaseStatement>(std::move(prepared));
    // A query run from another's block gets a statement of its own, which ends with it.
    if (!slot)
        slot = statement;
    return statement;
}

VeskDatabaseStatementPtr VeskDatabaseFullTextSearchConnection::queryStatement()
{
    // Quoted because the table name carries the registered name. MATCH against the table name
    // searches every column.
    const QString table = veskQuotedIdentifier(rowIndex()->tableName());
    return keptStatement(m_queryStatement,
                         QStringLiteral("SELECT \"rowid\" FROM ") + table + QStringLiteral(" WHERE ") +
                             table + QStringLiteral(" MATCH ?;"),
                         "queryStatement");
}

VeskDatabaseStatementPtr VeskDatabaseFullTextSearchConnection::querySnippetStatement()
{
    const QString table = veskQuotedIdentifier(rowIndex()->tableName());
    // The five placeholders are fts4 snippet's arguments (start and end markers, ellipsis, column
    // index, token count), so the MATCH text is the sixth binding.
    return keptStatement(m_querySnippetStatement,
                         QStringLiteral("SELECT \"rowid\", snippet(") + table +
                             QStringLiteral(", ?, ?, ?, ?, ?) FROM ") + table + QStringLiteral(" WHERE ") +
                             table + QStringLiteral(" MATCH ?;"),
                         "querySnippetStatement");
}
