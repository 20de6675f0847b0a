/*
 * Creates and queries the SQLite table of a secondary index. createTable builds one table whose
 * "rowid" column is its INTEGER PRIMARY KEY, followed by one column per setup entry in setup
 * order, then one SQLite index per column under a name that distinctIndexName finds unused in the
 * file. Every query goes through queryStatement, which asks the connection for the SQL of a query
 * kind, reuses the connection's cached prepared statement for identical SQL and binds the query's
 * parameters. _enumerateRowidsMatchingQuery steps that statement through runQuery and hands each
 * rowid on; the four public enumerations only wrap it with the base class's key, value or row
 * callbacks. getNumberOfRows takes the count kind down the same path and reads one integer.
 */
#include "VeskDatabase/Extensions/SecondaryIndex/VeskDatabaseSecondaryIndexTransaction.h"

#include "VeskDatabase/Extensions/SecondaryIndex/VeskDatabaseIndexSql.h"
#include "VeskDatabase/Extensions/SecondaryIndex/VeskDatabaseSecondaryIndex.h"
#include "VeskDatabase/Extensions/SecondaryIndex/VeskDatabaseSecondaryIndexConnection.h"
#include "VeskDatabase/Utilities/VeskDatabaseBinding.h"
#include "VeskDatabase/VeskDatabase.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"

#include <sqlite3.h>

namespace {
// Unit name given to each log call here, so messages from this class can be told apart in the log.
const char *const kUnit = "VeskDatabaseSecondaryIndexTransaction";
}

// Keeps nothing of its own: the connection and the enclosing store transaction go to the row-index
// base, and secondaryIndexConnection() later casts the connection back.
VeskDatabaseSecondaryIndexTransaction::VeskDatabaseSecondaryIndexTransaction(
    std::shared_ptr<VeskDatabaseSecondaryIndexConnection> connection,
    VeskDatabaseReadTransaction &databaseTransaction)
    : VeskDatabaseRowIndexTransaction(std::move(connection), databaseTransaction)
{
}

VeskDatabaseSecondaryIndexConnection *VeskDatabaseSecondaryIndexTransaction::secondaryIndexConnection() const
{
    // Unchecked downcast that rests on the constructor handing the base a
    // VeskDatabaseSecondaryIndexConnection.
    return static_cast<VeskDatabaseSecondaryIndexConnection *>(indexConnection());
}

// ---- the table

bool VeskDatabaseSecondaryIndexTransaction::createTable()
{
    const auto &setup = secondaryIndexConnection()->secondaryIndex()->setup();
    const QString table = tableName();
    const QString quotedTable = veskQuotedIdentifier(table);
    sqlite3 *db = indexConnection()->databaseConnection()->db();

    // CREATE TABLE IF NOT EXISTS leaves an existing table as it is, even one with other columns;
    // tableMatchesSetup is the check for that. For a setup of url (Text) and size (Integer) the
    // statement lists "rowid" INTEGER PRIMARY KEY, then url TEXT, then size INTEGER. Declaring
    // rowid as INTEGER PRIMARY KEY makes that column SQLite's own row key.
    QString create = QStringLiteral("CREATE TABLE IF NOT EXISTS ") + quotedTable +
                     QStringLiteral(" (\"rowid\" INTEGER PRIMARY KEY");
    for (const VeskDatabaseSecondaryIndexColumn &column : setup)
        create += QStringLiteral(", ") + veskQuotedIdentifier(column.name()) + QLatin1Char(' ') +
                  VeskDatabaseSecondaryIndexColumn::sqlType(column.type());
    create += QStringLiteral(");");
    int rc = executeStatement(create.toUtf8());
    // A completed DDL statement steps to SQLITE_DONE; any other code stops here before any index
    // is made.
    if (rc != SQLITE_DONE) {
        VESK_INDEX_LOG_ERROR(kUnit,
                             QStringLiteral("createTable - Failed creating secondary index table (%1): %2 %3")
                                 .arg(table, QString::number(rc), veskErrorMessage(db)));
        return false;
    }

    // Named after table and column: SQLite index names are one namespace for the whole file, so
    // an index named after the column alone would collide with another index's column of the same
    // name (and CREATE INDEX IF NOT EXISTS would then silently make none). Files that have the
    // older names keep them until the table is rebuilt.
    for (const VeskDatabaseSecondaryIndexColumn &column : setup) {
        QString name;
        // A false answer was already logged by distinctIndexName, and columns after this one get
        // no index.
        if (!distinctIndexName(table + QLatin1Char('_') + column.name(), &name))
            return false;
        // IF NOT EXISTS only matters when the name is free, which distinctIndexName has just made
        // sure of.
        const QString sql = QStringLiteral("CREATE INDEX IF NOT EXISTS ") + veskQuotedIdentifier(name) +
                            QStringLiteral(" ON ") + quotedTable + QStringLiteral(" (") +
                            veskQuotedIdentifier(column.name()) + QStringLiteral(");");
        rc = executeStatement(sql.toUtf8());
        if (rc != SQLITE_DONE) {
            VESK_INDEX_LOG_ERROR(kUnit, QStringLiteral("Failed creating index on '%1': %2 %3")
                                            .arg(column.name(), QString::number(rc), veskErrorMessage(db)));
            return false;
        }
    }
    return true;
}

// "<table>_<column>" is not unique by itself ("a" with "b_c", "a_b" with "c"): a name some other
// table's index, another column's or a table already has gets a number, so no column goes without
// its index. The table was just made, so no name found here is this column's own.
bool VeskDatabaseSecondaryIndexTransaction::distinctIndexName(const QString &wanted, QString *name)
{
    sqlite3 *db = indexConnection()->databaseConnection()->db();
    int rc = SQLITE_OK;
    // sqlite_master lists each table, index, view and trigger of the file by name. NOCASE follows
    // SQLite's case-blind comparison of identifiers, so "Idx_url" counts as taken when "idx_url"
    // exists.
    const VeskDatabaseStatement statement = VeskDatabaseStatement::prepare(
        db, "SELECT 1 FROM sqlite_master WHERE name = ? COLLATE NOCASE;", &rc);
    if (!statement) {
        VESK_INDEX_LOG_ERROR(kUnit, QStringLiteral("createTable - Failed looking up index names: %1 %2")
                                        .arg(QString::number(rc), veskErrorMessage(db)));
        return false;
    }
    // The loop ends only when a name is free (true) or a step fails (false). Pass 1 tries `wanted`
    // itself and later passes append a number: if "a_b_c" and "a_b_c_2" are taken, the third pass
    // answers "a_b_c_3".
    for (int number = 1;; ++number) {
        *name = number == 1 ? wanted : wanted + QLatin1Char('_') + QString::number(number);
        const QByteArray text = name->toUtf8();
        // The statement is reused across passes, so it is reset after the previous step left it on
        // a row.
        sqlite3_reset(statement.stmt());
        // SQLITE_TRANSIENT has SQLite copy the text, since `text` is rebuilt on the next pass.
        rc = sqlite3_bind_text(statement.stmt(), 1, text.constData(), int(text.size()), SQLITE_TRANSIENT);
        if (rc == SQLITE_OK)
            rc = sqlite3_step(statement.stmt());
        // No row means no object of the file has this name, so *name holds the answer.
        if (rc == SQLITE_DONE)
            return true;
        // SQLITE_ROW means the name is taken and the loop tries the next number; any other code is
        // an error.
        if (rc != SQLITE_ROW) {
            VESK_INDEX_LOG_ERROR(kUnit, QStringLiteral("createTable - Failed looking up index names: %1 %2")
                                            .arg(QString::number(rc), veskErrorMessage(db)));
            return false;
        }
    }
}

bool VeskDatabaseSecondaryIndexTransaction::tableMatchesSetup()
{
    const auto &setup = secondaryIndexConnection()->secondaryIndex()->setup();
    // The columns come from SQLite for the table as it stands now, so a table made earlier under
    // another setup does not match.
    return setup.matchesExistingColumnNamesAndAffinity(VeskDatabase::columnNamesAndAffinityForTable(
        tableName(), indexConnection()->databaseConnection()->db()));
}

// ---- queries

platform::Exception VeskDatabaseSecondaryIndexTransaction::mutationDuringEnumerationException() const
{
    // Built fresh on each call; queryMutationException() returns this one, so the base class's
    // check reports the same message.
    return platform::Exception(
        QStringLiteral("VeskDatabaseException"),
        QStringLiteral("SecondaryIndex <RegisteredName=%1> was mutated while being enumerated.")
            .arg(registeredName()),
        {{platform::kLocalizedRecoverySuggestionKey,
          QStringLiteral(
              "In general, you cannot modify the database while enumerating it. This is similar in "
              "concept to an NSMutableArray. If you only need to make a single modification, you may "
              "do so but you MUST set the 'stop' parameter of the enumeration block to YES (*stop = "
              "YES;) immediately after making the modification.")}});
}

VeskDatabaseStatementPtr VeskDatabaseSecondaryIndexTransaction::queryStatement(int kind,
                                                                               const VeskDatabaseQuery &query,
                                                                               const char *operation)
{
    VeskDatabaseSecondaryIndexConnection *connection = secondaryIndexConnection();
    sqlite3 *db = connection->databaseConnection()->db();
    // The same kind and query text give the same SQL, which is also the key of the connection's
    // statement cache.
    const QString sql =
        connection->querySql(VeskDatabaseSecondaryIndexConnection::QueryKind(kind), query.queryString());

    VeskDatabaseStatementPtr statement = connection->cachedQueryStatement(sql);
    if (!statement) {
        int rc = SQLITE_OK;
        bool leftover = false;
        // The text may hold only one statement; when veskPrepareSingleStatement reports leftover
        // text, no error is logged here.
        VeskDatabaseStatement prepared = veskPrepareSingleStatement(db, sql.toUtf8(), kUnit, &rc, &leftover);
        if (!prepared) {
            if (!leftover)
                VESK_INDEX_LOG_ERROR(
                    kUnit,
                    QStringLiteral("%1: Error creating query:\n query: '%2'\n error: %3 %4")
                        .arg(QLatin1String(operation), sql, QString::number(rc), veskErrorMessage(db)));
            return nullptr;
        }
        // Shared so that the cache and the caller hold the same prepared statement. It is cached
        // before binding, so a later bind failure still leaves it in the cache.
        statement = std::make_shared<VeskDatabaseStatement>(std::move(prepared));
        connection->cacheQueryStatement(sql, statement);
    }

    sqlite3_stmt *stmt = statement->stmt();
    // A query whose placeholders do not fit its parameters gives null here, with nothing bound.
    if (!query.matchesStatement(stmt))
        return nullptr;
    const QVariantList &parameters = query.queryParameters();
    // SQLite placeholders count from 1, so parameter i binds at i + 1: parameters ("a", 5) go to
    // ?1 and ?2.
    for (qsizetype i = 0; i < parameters.size(); ++i) {
        bool supported = true;
        const int rc = veskBindQueryParameter(stmt, int(i + 1), parameters.at(i), &supported);
        // An unsupported value only warns; the returned code alone decides whether the query goes
        // on.
        if (!supported)
            VESK_INDEX_LOG_WARN(kUnit, QStringLiteral("Unable to bind value for with unsupported class: %1")
                                           .arg(veskClassName(parameters.at(i))));
        if (rc != SQLITE_OK) {
            VESK_INDEX_LOG_ERROR(kUnit, QStringLiteral("%1: Error binding parameter %2: %3 %4")
                                            .arg(QLatin1String(operation), QString::number(i + 1),
                                                 QString::number(rc), veskErrorMessage(db)));
            // Clears the values already bound, so the cached statement carries none of them into
            // its next use.
            sqlite3_clear_bindings(stmt);
            return nullptr;
        }
    }
    return statement;
}

bool VeskDatabaseSecondaryIndexTransaction::_enumerateRowidsMatchingQuery(const VeskDatabaseQuery &query,
                                                                          const RowidBlock &block,
                                                                          const char *operation)
{
    // Without a connection or store transaction nothing runs and nothing is logged.
    if (!indexConnection() || !databaseTransaction())
        return false;
    const VeskDatabaseStatementPtr statement =
        queryStatement(VeskDatabaseSecondaryIndexConnection::RowidQuery, query, operation);
    if (!statement)
        return false;
    bool stopped = false;
    // Column 0 of a rowid query is the rowid. The block's stop flag is passed through, and
    // runQuery reports through `stopped` whether it was set.
    const bool done = runQuery(
        statement->stmt(), operation,
        [&block](sqlite3_stmt *stmt, bool &stop) { block(sqlite3_column_int64(stmt, 0), stop); }, &stopped);
    // A stopped enumeration answers false even though nothing failed, as the declaration's comment
    // states.
    return done && !stopped;
}

bool VeskDatabaseSecondaryIndexTransaction::enumerateKeysMatchingQuery(
    const std::optional<VeskDatabaseQuery> &query, const KeyBlock &block)
{
    // A missing query or block answers false before any SQL is built; callKeyBlock turns each
    // rowid into what the key block takes.
    return query && block &&
           _enumerateRowidsMatchingQuery(
               *query, [&](qint64 rowid, bool &stop) { callKeyBlock(rowid, block, stop); },
               "enumerateKeysMatchingQuery");
}

bool VeskDatabaseSecondaryIndexTransaction::enumerateKeysAndMetadataMatchingQuery(
    const std::optional<VeskDatabaseQuery> &query, const ValueBlock &block)
{
    // Differs from the objects variant only in the true flag given to callValueBlock.
    return query && block &&
           _enumerateRowidsMatchingQuery(
               *query, [&](qint64 rowid, bool &stop) { callValueBlock(rowid, true, block, stop); },
               "enumerateKeysAndMetadataMatchingQuery");
}

bool VeskDatabaseSecondaryIndexTransaction::enumerateKeysAndObjectsMatchingQuery(
    const std::optional<VeskDatabaseQuery> &query, const ValueBlock &block)
{
    // The false flag given to callValueBlock is the only difference from the metadata variant.
    return query && block &&
           _enumerateRowidsMatchingQuery(
               *query, [&](qint64 rowid, bool &stop) { callValueBlock(rowid, false, block, stop); },
               "enumerateKeysAndObjectsMatchingQuery");
}

bool VeskDatabaseSecondaryIndexTransaction::enumerateRowsMatchingQuery(
    const std::optional<VeskDatabaseQuery> &query, const RowBlock &block)
{
    return query && block &&
           _enumerateRowidsMatchingQuery(
               *query, [&](qint64 rowid, bool &stop) { callRowBlock(rowid, block, stop); },
               "enumerateRowsMatchingQuery");
}

bool VeskDatabaseSecondaryIndexTransaction::getNumberOfRows(quint32 *count,
                                                            const std::optional<VeskDatabaseQuery> &query)
{
    if (!indexConnection() || !databaseTransaction())
        return false;
    // A missing query fails as the statement it would make: "... (null);" does not prepare.
    const VeskDatabaseQuery &effective = query ? *query : VeskDatabaseQuery(QStringLiteral("(null)"), {});
    const VeskDatabaseStatementPtr statement =
        queryStatement(VeskDatabaseSecondaryIndexConnection::CountQuery, effective, "getNumberOfRows");
    if (!statement)
        return false;
    sqlite3_stmt *stmt = statement->stmt();
    VeskDatabaseConnection *connection = indexConnection()->databaseConnection();
    const VeskStatementUse use(stmt);
    const int rc = sqlite3_step(stmt);
    // A count statement steps once, and only ROW or DONE count as results.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        VESK_INDEX_LOG_ERROR(kUnit, QStringLiteral("getNumberOfRows - sqlite_step error: %1 %2")
                                        .arg(QString::number(rc), veskErrorMessage(connection->db())));
        return false;
    }
    quint32 rows = 0;
    // No row at all only comes from a clause that limits the count away ("LIMIT 0").
    if (rc == SQLITE_ROW) {
        // A row means SQLite has read the file under this connection, so the connection records
        // its shared read lock if it still needs to.
        if (connection->needsMarkSqlLevelSharedReadLock())
            connection->markSqlLevelSharedReadLockAcquired();
        // The 64-bit count is narrowed to quint32.
        rows = quint32(sqlite3_column_int64(stmt, 0));
    }
    // A null `count` is allowed; the call then only reports whether the query ran.
    if (count)
        *count = rows;
    return true;
}
