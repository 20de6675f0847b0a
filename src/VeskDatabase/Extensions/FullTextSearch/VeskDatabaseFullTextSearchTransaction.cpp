/*
 * Creates the fts4 table of a full-text search and answers MATCH queries on it inside one store
 * transaction. createTable builds the CREATE VIRTUAL TABLE text from the extension's column names
 * and options, and tableMatchesSetup compares a stored table's columns with the index's. Every
 * query goes through match or matchWithSnippet: they bind the expression, and for snippets the cut
 * settings, to the connection's prepared statement and pass each result rowid to runQuery's row
 * callback. The public enumerate methods wrap their block so that the inherited callKeyBlock,
 * callValueBlock or callRowBlock turns that rowid into a key, metadata, object or row.
 */
#include "VeskDatabase/Extensions/FullTextSearch/VeskDatabaseFullTextSearchTransaction.h"

#include "VeskDatabase/Extensions/FullTextSearch/VeskDatabaseFullTextSearch.h"
#include "VeskDatabase/Extensions/FullTextSearch/VeskDatabaseFullTextSearchConnection.h"
#include "VeskDatabase/Extensions/SecondaryIndex/VeskDatabaseIndexSql.h"
#include "VeskDatabase/VeskDatabase.h"
#include "VeskDatabase/VeskDatabaseConnection.h"

#include <sqlite3.h>

namespace {
// The unit name that every log line of this file carries.
const char *const kUnit = "VeskDatabaseFullTextSearchTransaction";

// Binds UTF-8 bytes that the caller keeps until the statement is reset.
int bindBytes(sqlite3_stmt *stmt, int index, const QByteArray &bytes)
{
    // Returns SQLite's result code, SQLITE_OK on success, so the callers can chain several binds
    // and stop at the first failure.
    return sqlite3_bind_text(stmt, index, bytes.constData(), int(bytes.size()), SQLITE_STATIC);
}
} // namespace

// The base keeps the connection as indexConnection(); this constructor accepts only a full-text
// search connection, which is what lets fullTextSearchConnection() cast it back.
VeskDatabaseFullTextSearchTransaction::VeskDatabaseFullTextSearchTransaction(
    std::shared_ptr<VeskDatabaseFullTextSearchConnection> connection,
    VeskDatabaseReadTransaction &databaseTransaction)
    : VeskDatabaseRowIndexTransaction(std::move(connection), databaseTransaction)
{
}

VeskDatabaseFullTextSearchConnection *VeskDatabaseFullTextSearchTransaction::fullTextSearchConnection() const
{
    // The static_cast holds because the only object ever stored here is the full-text search
    // connection given to the constructor.
    return static_cast<VeskDatabaseFullTextSearchConnection *>(indexConnection());
}

// ---- the table

bool VeskDatabaseFullTextSearchTransaction::createTable()
{
    // The extension supplies the column list and the fts4 options; the table name comes from the
    // base.
    const auto fullTextSearch = fullTextSearchConnection()->fullTextSearch();
    const QString table = tableName();
    QString sql = QStringLiteral("CREATE VIRTUAL TABLE IF NOT EXISTS ") + veskQuotedIdentifier(table) +
                  QStringLiteral(" USING fts4(");
    const QStringList &columns = fullTextSearch->columnNames();
    // Columns are quoted and comma-separated, so ["title", "body"] gives `"title", "body"` after
    // the opening parenthesis.
    for (qsizetype i = 0; i < columns.size(); ++i) {
        if (i > 0)
            sql += QStringLiteral(", ");
        sql += veskQuotedIdentifier(columns.at(i));
    }
    // The extension accepted only known names with plain-token values.
    const QVariantMap &options = fullTextSearch->options();
    // Options follow the columns as unquoted key=value pairs, in QVariantMap key order; for
    // example tokenize=porter gives `..., "body", tokenize=porter);`. With no options, nothing is
    // added.
    for (auto it = options.cbegin(); it != options.cend(); ++it)
        sql += QStringLiteral(", ") + it.key() + QLatin1Char('=') + it.value().toString();
    sql += QStringLiteral(");");

    // IF NOT EXISTS makes an existing table count as success without checking its columns;
    // tableMatchesSetup is the check for that.
    const int rc = executeStatement(sql.toUtf8());
    if (rc == SQLITE_DONE)
        return true;
    VESK_INDEX_LOG_ERROR(kUnit, QStringLiteral("createTable - Failed creating FTS table (%1): %2 %3")
                                    .arg(table, QString::number(rc),
                                         veskErrorMessage(indexConnection()->databaseConnection()->db())));
    return false;
}

bool VeskDatabaseFullTextSearchTransaction::tableMatchesSetup()
{
    // QStringList equality compares element by element, so a missing, extra or reordered column
    // gives false.
    return VeskDatabase::columnNamesForTable(tableName(), indexConnection()->databaseConnection()->db()) ==
           index().columnNames();
}

platform::Exception VeskDatabaseFullTextSearchTransaction::queryMutationException() const
{
    // The store transaction supplies the exception, so a search query fails the same way as a
    // store enumeration that was changed while it ran.
    return databaseTransaction()->mutationDuringEnumerationException();
}

// ---- queries

void VeskDatabaseFullTextSearchTransaction::match(const QString &query, const RowidBlock &block,
                                                  const char *operation)
{
    // A missing connection or transaction, or an empty expression, returns before anything is
    // bound, so the block is never called.
    if (!indexConnection() || !databaseTransaction() || query.isEmpty())
        return;
    // The connection owns this statement and reuses it for later queries; it is null when it could
    // not be prepared.
    const VeskDatabaseStatementPtr statement = fullTextSearchConnection()->queryStatement();
    if (!statement)
        return;
    sqlite3_stmt *stmt = statement->stmt();
    // This must stay alive until runQuery has reset the statement, because bindBytes does not copy
    // the bytes.
    const QByteArray expression = query.toUtf8();
    if (bindBytes(stmt, 1, expression) != SQLITE_OK) {
        VESK_INDEX_LOG_ERROR(kUnit,
                             QStringLiteral("%1 - Error binding the query: %2")
                                 .arg(QLatin1String(operation),
                                      veskErrorMessage(indexConnection()->databaseConnection()->db())));
        // Clearing the bindings leaves the reused statement with no pointer into this call's
        // expression.
        sqlite3_clear_bindings(stmt);
        return;
    }
    // Column 0 of each result row is the rowid of the matching store row.
    runQuery(stmt, operation,
             [&block](sqlite3_stmt *row, bool &stop) { block(sqlite3_column_int64(row, 0), stop); });
}

void VeskDatabaseFullTextSearchTransaction::matchWithSnippet(const QString &query,
                                                             const SnippetOptions &options,
                                                             const SnippetRowidBlock &block,
                                                             const char *operation)
{
    if (!indexConnection() || !databaseTransaction() || query.isEmpty())
        return;
    const VeskDatabaseStatementPtr statement = fullTextSearchConnection()->querySnippetStatement();
    if (!statement)
        return;
    // With no options given, the defaults apply: "<b>", "</b>", "..." and 15 tokens.
    const VeskDatabaseFullTextSearchSnippetOptions snippet =
        options.value_or(VeskDatabaseFullTextSearchSnippetOptions());
    // -1 lets the snippet come from the best of all columns. A name that is set is turned into its
    // position; with columns ["title", "body"], "body" gives 1. An unknown name makes indexOf
    // return -1, so after the warning the query still runs over all columns.
    int column = -1;
    if (!snippet.columnName().isNull()) {
        column = int(index().columnNames().indexOf(snippet.columnName()));
        if (column < 0)
            VESK_INDEX_LOG_WARN(
                kUnit,
                QStringLiteral("Invalid snippet option: columnName(%1) not found").arg(snippet.columnName()));
    }

    // Kept until runQuery has reset the statement.
    const QByteArray start = snippet.startMatchText().toUtf8();
    const QByteArray end = snippet.endMatchText().toUtf8();
    const QByteArray ellipses = snippet.ellipsesText().toUtf8();
    const QByteArray expression = query.toUtf8();
    sqlite3_stmt *stmt = statement->stmt();
    // The bind order follows parameters 1 to 6 of the snippet statement: start text, end text,
    // ellipses, column, token count, expression. Once a bind fails, the later binds are skipped
    // and rc keeps the failing code.
    int rc = bindBytes(stmt, 1, start);
    if (rc == SQLITE_OK)
        rc = bindBytes(stmt, 2, end);
    if (rc == SQLITE_OK)
        rc = bindBytes(stmt, 3, ellipses);
    if (rc == SQLITE_OK)
        rc = sqlite3_bind_int(stmt, 4, column);
    if (rc == SQLITE_OK)
        rc = sqlite3_bind_int(stmt, 5, snippet.numberOfTokens());
    if (rc == SQLITE_OK)
        rc = bindBytes(stmt, 6, expression);
    if (rc != SQLITE_OK) {
        VESK_INDEX_LOG_ERROR(kUnit,
                             QStringLiteral("%1 - Error binding the query: %2")
                                 .arg(QLatin1String(operation),
                                      veskErrorMessage(indexConnection()->databaseConnection()->db())));
        // The statement is reused, so no pointer to this call's local byte arrays may stay bound.
        sqlite3_clear_bindings(stmt);
        return;
    }
    runQuery(stmt, operation, [&block](sqlite3_stmt *row, bool &stop) {
        // Column 1 holds the snippet as UTF-8. sqlite3_column_bytes is read after
        // sqlite3_column_text, so the length refers to that UTF-8 form.
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(row, 1));
        block(sqlite3_column_int64(row, 0), QString::fromUtf8(text, sqlite3_column_bytes(row, 1)), stop);
    });
}

void VeskDatabaseFullTextSearchTransaction::enumerateKeysMatching(const QString &query, const KeyBlock &block)
{
    // An empty block skips the query entirely; this holds for each enumerate method.
    if (block)
        match(
            query, [&](qint64 rowid, bool &stop) { callKeyBlock(rowid, block, stop); },
            "enumerateKeysMatching");
}

void VeskDatabaseFullTextSearchTransaction::enumerateKeysAndMetadataMatching(const QString &query,
                                                                             const ValueBlock &block)
{
    // true asks callValueBlock for the row's metadata; the object variant below passes false.
    if (block)
        match(
            query, [&](qint64 rowid, bool &stop) { callValueBlock(rowid, true, block, stop); },
            "enumerateKeysAndMetadataMatching");
}

void VeskDatabaseFullTextSearchTransaction::enumerateKeysAndObjectsMatching(const QString &query,
                                                                            const ValueBlock &block)
{
    if (block)
        match(
            query, [&](qint64 rowid, bool &stop) { callValueBlock(rowid, false, block, stop); },
            "enumerateKeysAndObjectsMatching");
}

void VeskDatabaseFullTextSearchTransaction::enumerateRowsMatching(const QString &query, const RowBlock &block)
{
    if (block)
        match(
            query, [&](qint64 rowid, bool &stop) { callRowBlock(rowid, block, stop); },
            "enumerateRowsMatching");
}

void VeskDatabaseFullTextSearchTransaction::enumerateKeysMatching(const QString &query,
                                                                  const SnippetOptions &options,
                                                                  const SnippetKeyBlock &block)
{
    if (block)
        matchWithSnippet(
            query, options,
            [&](qint64 rowid, const QString &snippet, bool &stop) {
                // The snippet goes in as the extra last argument; callKeyBlock hands it to the
                // block, whose signature puts it first.
                callKeyBlock(rowid, block, stop, snippet);
            },
            "enumerateKeysMatching");
}

void VeskDatabaseFullTextSearchTransaction::enumerateKeysAndMetadataMatching(const QString &query,
                                                                             const SnippetOptions &options,
                                                                             const SnippetValueBlock &block)
{
    if (block)
        matchWithSnippet(
            query, options,
            [&](qint64 rowid, const QString &snippet, bool &stop) {
                callValueBlock(rowid, true, block, stop, snippet);
            },
            "enumerateKeysAndMetadataMatching");
}

void VeskDatabaseFullTextSearchTransaction::enumerateKeysAndObjectsMatching(const QString &query,
                                                                            const SnippetOptions &options,
                                                                            const SnippetValueBlock &block)
{
    if (block)
        matchWithSnippet(
            query, options,
            [&](qint64 rowid, const QString &snippet, bool &stop) {
                callValueBlock(rowid, false, block, stop, snippet);
            },
            "enumerateKeysAndObjectsMatching");
}

void VeskDatabaseFullTextSearchTransaction::enumerateRowsMatching(const QString &query,
                                                                  const SnippetOptions &options,
                                                                  const SnippetRowBlock &block)
{
    if (block)
        matchWithSnippet(
            query, options,
            [&](qint64 rowid, const QString &snippet, bool &stop) {
                callRowBlock(rowid, block, stop, snippet);
            },
            "enumerateRowsMatching");
}
