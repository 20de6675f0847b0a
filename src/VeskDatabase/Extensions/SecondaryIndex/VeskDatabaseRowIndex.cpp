/*
 * Keeps one table row per store row that the index's block chooses, keyed by the store rowid. The
 * extension holds the columns, their types, the block and the version; each connection object
 * prepares its write statements on first use and reuses one block dictionary; each transaction
 * object builds, rebuilds and updates the table. Registration calls createIfNeeded, which compares
 * the recorded settings with the current ones and, when they differ or the table's columns no
 * longer match, drops, recreates and repopulates the table. Store change hooks run the block on
 * the changed row, then insert, update or delete that rowid's index row. Queries share runQuery,
 * which uses m_isMutated to catch a block that writes to this index while a statement is still
 * being stepped.
 */
#include "VeskDatabase/Extensions/SecondaryIndex/VeskDatabaseRowIndex.h"

#include "VeskDatabase/Extensions/SecondaryIndex/VeskDatabaseIndexSql.h"
#include "VeskDatabase/Utilities/VeskDatabaseBinding.h"
#include "VeskDatabase/Utilities/VeskScopeExit.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseConnectionDefaults.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"

#include <sqlite3.h>

#include <utility>

namespace {

// Setting keys read and written through getIntValue and setIntValue in createIfNeeded: one records
// the table layout, the other the index's own version.
const QString kClassVersionKey = QStringLiteral("classVersion");
const QString kVersionKey = QStringLiteral("version");
// The layout of the table and its settings; a file with another value is rebuilt.
constexpr int kClassVersion = 1;

// Whether blocks of this kind are given the object; Row blocks get both halves, so they count here
// and in readsMetadata.
bool readsObject(VeskDatabaseRowIndexBlockKind kind)
{
    return kind == VeskDatabaseRowIndexBlockKind::Object || kind == VeskDatabaseRowIndexBlockKind::Row;
}

bool readsMetadata(VeskDatabaseRowIndexBlockKind kind)
{
    return kind == VeskDatabaseRowIndexBlockKind::Metadata || kind == VeskDatabaseRowIndexBlockKind::Row;
}

} // namespace

// ---- the extension

VeskDatabaseRowIndex::VeskDatabaseRowIndex(const QStringList &columnNames,
                                           const QList<SecondaryIndexColumnType> &columnTypes, Block block,
                                           VeskDatabaseRowIndexBlockKind blockKind, int version,
                                           const VeskDatabaseRowIndexTexts &texts)
    : m_columnNames(columnNames), m_columnTypes(columnTypes), m_block(std::move(block)),
      m_blockKind(blockKind), m_version(version), m_texts(texts)
{
}

// An unregistered extension has an empty registered name; the answer is then a null string rather
// than a table name derived from an empty name.
QString VeskDatabaseRowIndex::tableName() const
{
    const QString name = registeredName();
    return name.isEmpty() ? QString() : tableNameFor(name);
}

// Because this is static, it works from a store transaction and an explicit table name rather than
// from an extension instance. `logStatement` chooses whether the message shows the whole DROP
// statement or only the table name.
void VeskDatabaseRowIndex::dropIndexTable(VeskDatabaseReadWriteTransaction &transaction, const QString &table,
                                          const char *unit, const QString &failure, bool logStatement)
{
    sqlite3 *db = transaction.connection()->db();
    const QByteArray sql =
        (QStringLiteral("DROP TABLE IF EXISTS ") + veskQuotedIdentifier(table) + QLatin1Char(';')).toUtf8();
    // Goes through the single-statement runner, so a quoted name can never be followed by a second
    // statement.
    const int rc = veskExecuteSingleStatement(db, sql, unit);
    if (rc != SQLITE_DONE)
        VESK_INDEX_LOG_ERROR(unit, failure.arg(QStringLiteral("dropTablesForRegisteredName"),
                                               logStatement ? QString::fromUtf8(sql) : table,
                                               QString::number(rc), veskErrorMessage(db)));
}

// ---- the connection object

VeskDatabaseRowIndexConnection::VeskDatabaseRowIndexConnection(
    std::shared_ptr<VeskDatabaseRowIndex> index,
    const std::shared_ptr<VeskDatabaseConnection> &databaseConnection)
    : m_weakDatabaseConnection(databaseConnection), m_index(std::move(index)),
      m_databaseConnection(databaseConnection.get()), m_blockDict(m_index->columnNames())
{
}

VeskDatabaseRowIndexConnection::~VeskDatabaseRowIndexConnection() = default;

// Read and read-write transactions both get the same newTransaction object; writes are only
// reached through the hooks, which the store calls only for writes.
std::shared_ptr<VeskDatabaseExtensionTransaction>
VeskDatabaseRowIndexConnection::newReadTransaction(VeskDatabaseReadTransaction &transaction)
{
    return newTransaction(transaction);
}

std::shared_ptr<VeskDatabaseExtensionTransaction>
VeskDatabaseRowIndexConnection::newReadWriteTransaction(VeskDatabaseReadWriteTransaction &transaction)
{
    return newTransaction(transaction);
}

// Only the statements flag matters here; other flags leave the prepared statements and the block
// dictionary alone.
void VeskDatabaseRowIndexConnection::_flushMemoryWithFlags(int flags)
{
    if (flags & VeskDatabaseConnectionDefaults::FlushMemoryStatements)
        _flushStatements();
}

// None of these statements is in use when a flush can come: each write is stepped once and reset,
// with no caller code in between (the index's block fills the columns before the statement is
// taken). The queries' statements, which are stepped while blocks run, are held by each query
// (shared with the query cache), so neither this flush nor one of the cache drops them under it.
void VeskDatabaseRowIndexConnection::_flushStatements()
{
    // An emptied slot makes the next statement() call prepare that statement again.
    for (VeskDatabaseStatement &statement : m_statements)
        statement = VeskDatabaseStatement();
}

// For columns "a" and "b" in table t, with verb "INSERT", this builds: INSERT INTO "t" ("rowid",
// "a", "b") VALUES (?, ?, ?); so the rowid is always parameter 1 and column i is parameter i + 2.
QByteArray VeskDatabaseRowIndexConnection::insertSql(const QString &verb) const
{
    QString sql = verb + QStringLiteral(" INTO ") + veskQuotedIdentifier(m_index->tableName()) +
                  QStringLiteral(" (\"rowid\"");
    for (const QString &name : m_index->columnNames())
        sql += QStringLiteral(", ") + veskQuotedIdentifier(name);
    sql += QStringLiteral(") VALUES (?");
    for (qsizetype i = 0; i < m_index->columnNames().size(); ++i)
        sql += QStringLiteral(", ?");
    sql += QStringLiteral(");");
    return sql.toUtf8();
}

VeskDatabaseStatement VeskDatabaseRowIndexConnection::prepareStatement(const QByteArray &sql,
                                                                       const char *name)
{
    // Logs under the connection unit of this index kind, so messages from different index kinds
    // can be told apart.
    const char *unit = m_index->texts().connectionUnit;
    sqlite3 *db = m_databaseConnection->db();
    int rc = SQLITE_OK;
    bool leftover = false;
    VeskDatabaseStatement statement = veskPrepareSingleStatement(db, sql, unit, &rc, &leftover);
    // A refusal for left-over text was already logged by veskPrepareSingleStatement and carries no
    // SQLite error, so only real preparation failures are logged here.
    if (!statement && !leftover)
        VESK_INDEX_LOG_ERROR(unit, QStringLiteral("%1: Error creating prepared statement: %2 %3")
                                       .arg(QLatin1String(name), QString::number(rc), veskErrorMessage(db)));
    return statement;
}

// Prepares each statement lazily and keeps it in its slot. A failed preparation leaves the slot
// empty, so every later call tries again and returns null until one succeeds.
sqlite3_stmt *VeskDatabaseRowIndexConnection::statement(Statement which)
{
    VeskDatabaseStatement &slot = m_statements[which];
    if (slot)
        return slot.stmt();
    const VeskDatabaseRowIndexTexts &texts = m_index->texts();
    const QString table = veskQuotedIdentifier(m_index->tableName());
    switch (which) {
    case InsertStatement:
        // The insert binds the rowid first, then the columns; the update statement's SQL and
        // binding order come from the subclass and are described by updateIsUpsert.
        slot = prepareStatement(insertSql(QStringLiteral("INSERT")), texts.insertStatement);
        break;
    case UpdateStatement:
        slot = prepareStatement(updateStatementSql(), texts.updateStatement);
        break;
    case RemoveStatement:
        slot = prepareStatement(
            (QStringLiteral("DELETE FROM ") + table + QStringLiteral(" WHERE \"rowid\" = ?;")).toUtf8(),
            texts.removeStatement);
        break;
    case RemoveAllStatement:
        slot = prepareStatement((QStringLiteral("DELETE FROM ") + table + QLatin1Char(';')).toUtf8(),
                                "removeAllStatement");
        break;
    case StatementCount:
        break;
    }
    return slot.stmt();
}

// ---- the transaction object

VeskDatabaseRowIndexTransaction::VeskDatabaseRowIndexTransaction(
    std::shared_ptr<VeskDatabaseRowIndexConnection> connection,
    VeskDatabaseReadTransaction &databaseTransaction)
    : m_connection(std::move(connection)), m_databaseTransaction(&databaseTransaction)
{
}

VeskDatabaseRowIndexTransaction::~VeskDatabaseRowIndexTransaction() = default;

// Null once commit or rollback has dropped the connection.
QString VeskDatabaseRowIndexTransaction::registeredName() const
{
    return m_connection ? m_connection->rowIndex()->registeredName() : QString();
}

QString VeskDatabaseRowIndexTransaction::tableName() const
{
    return m_connection ? m_connection->rowIndex()->tableName() : QString();
}

// Releasing the connection and the store transaction ends the object's work: every hook checks
// m_connection and does nothing afterwards, and createIfNeeded answers false.
void VeskDatabaseRowIndexTransaction::commitTransaction()
{
    m_connection.reset();
    m_databaseTransaction = nullptr;
}

void VeskDatabaseRowIndexTransaction::rollbackTransaction()
{
    m_connection.reset();
    m_databaseTransaction = nullptr;
}

// Needs a live m_connection; the callers run only while the transaction is open.
int VeskDatabaseRowIndexTransaction::executeStatement(const QByteArray &sql)
{
    return veskExecuteSingleStatement(m_connection->databaseConnection()->db(), sql, texts().transactionUnit);
}

// Three outcomes. With matching class version, matching version and a table of the expected shape,
// nothing is done. With matching class version but another version or shape, the table is rebuilt
// and only the version is recorded. With no class version or another one, the table is rebuilt and
// both values are recorded.
bool VeskDatabaseRowIndexTransaction::createIfNeeded()
{
    if (!m_connection || !m_databaseTransaction)
        return false;
    const int version = index().version();
    int classVersion = 0;
    // The class version is trusted only when the setting exists; an absent value counts as an
    // unknown layout.
    const bool hasClassVersion = getIntValue(&classVersion, kClassVersionKey);
    if (hasClassVersion && classVersion == kClassVersion) {
        int storedVersion = 0;
        // The result is not checked: a missing version setting leaves storedVersion at 0, which
        // then compares with the index's version.
        getIntValue(&storedVersion, kVersionKey);
        if (storedVersion == version) {
            if (tableMatchesSetup())
                return true;
            // Its statements would name columns the table lacks, and every write would fail.
            VESK_INDEX_LOG_WARN(texts().transactionUnit,
                                QStringLiteral("createIfNeeded - Table (%1) does not have the columns of the "
                                               "setup; rebuilding it")
                                    .arg(tableName()));
        }
        // Stops at the first failing step, so the recorded version is not updated unless the table
        // was rebuilt and filled.
        if (!dropTable() || !createTable() || !populate())
            return false;
        setIntValue(version, kVersionKey);
        return true;
    }
    // A table without a record of its layout is of unknown shape: it is built anew.
    if (!dropTable() || !createTable() || !populate())
        return false;
    // Recorded only after a successful rebuild, so a failed rebuild leaves no record and the next
    // registration tries again.
    setIntValue(kClassVersion, kClassVersionKey);
    setIntValue(version, kVersionKey);
    return true;
}

bool VeskDatabaseRowIndexTransaction::dropTable()
{
    const QByteArray sql =
        (QStringLiteral("DROP TABLE IF EXISTS ") + veskQuotedIdentifier(tableName()) + QLatin1Char(';'))
            .toUtf8();
    // The name is quoted, and IF EXISTS lets a first registration drop a table that was never
    // there.
    const int rc = executeStatement(sql);
    if (rc == SQLITE_DONE)
        return true;
    VESK_INDEX_LOG_ERROR(texts().transactionUnit,
                         QStringLiteral("dropTable - Failed dropping %1 table (%2): %3 %4")
                             .arg(QLatin1String(texts().tableKind), QString::fromUtf8(sql),
                                  QString::number(rc),
                                  veskErrorMessage(m_connection->databaseConnection()->db())));
    return false;
}

bool VeskDatabaseRowIndexTransaction::populate()
{
    // Empties the table first, so every row found below can be written with the plain insert
    // (isNew true) without clashing with an old rowid.
    removeAllRowids();

    VeskDatabaseBlockDictionary &dict = m_connection->blockDict();
    // Clears the shared dictionary when populate returns or a block throws, so no values from this
    // walk reach the next hook.
    const VeskScopeExit clear([&dict] { dict.clear(); });
    const VeskDatabaseRowIndex::Block &block = index().block();
    // A row whose block left the dictionary empty is skipped. A filled one is inserted and the
    // dictionary cleared before the next row.
    auto write = [&](qint64 rowid) {
        if (!dict.isEmpty()) {
            addRowid(rowid, true);
            dict.clear();
        }
    };
    VeskDatabaseReadTransaction &transaction = *m_databaseTransaction;
    // Each kind uses the store walk that loads only what its block is given. The walks' stop flags
    // are never set, so every stored row is visited.
    switch (index().blockKind()) {
    case VeskDatabaseRowIndexBlockKind::Key:
        transaction._enumerateKeysInAllCollectionsUsingBlock(
            [&](qint64 rowid, const QString &collection, const QString &key, bool &) {
                // Key blocks see only collection and key; both value arguments are null.
                block(dict, collection, key, nullptr, nullptr);
                write(rowid);
            });
        break;
    case VeskDatabaseRowIndexBlockKind::Object:
        transaction._enumerateKeysAndObjectsInAllCollectionsUsingBlock(
            [&](qint64 rowid, const QString &collection, const QString &key,
                const platform::ObjectPtr &object, bool &) {
                block(dict, collection, key, object, nullptr);
                write(rowid);
            });
        break;
    case VeskDatabaseRowIndexBlockKind::Metadata:
        transaction._enumerateKeysAndMetadataInAllCollectionsUsingBlock(
            [&](qint64 rowid, const QString &collection, const QString &key,
                const platform::ObjectPtr &metadata, bool &) {
                block(dict, collection, key, nullptr, metadata);
                write(rowid);
            });
        break;
    case VeskDatabaseRowIndexBlockKind::Row:
        transaction._enumerateRowsInAllCollectionsUsingBlock(
            [&](qint64 rowid, const QString &collection, const QString &key,
                const platform::ObjectPtr &object, const platform::ObjectPtr &metadata, bool &) {
                block(dict, collection, key, object, metadata);
                write(rowid);
            });
        break;
    }
    return true;
}

// ---- hooks

void VeskDatabaseRowIndexTransaction::indexRow(const VeskCollectionKey &collectionKey,
                                               const platform::ObjectPtr &object,
                                               const platform::ObjectPtr &metadata, qint64 rowid, bool isNew)
{
    // The dictionary is shared by the connection, so it is cleared on every exit, including a
    // throwing block.
    const VeskDatabaseRowIndexBlockKind kind = index().blockKind();
    VeskDatabaseBlockDictionary &dict = m_connection->blockDict();
    const VeskScopeExit clear([&dict] { dict.clear(); });
    // Passes only the halves this kind reads; for a Key index both are null even when the hook had
    // them.
    index().block()(dict, collectionKey.collection(), collectionKey.key(),
                    readsObject(kind) ? object : nullptr, readsMetadata(kind) ? metadata : nullptr);
    // An update whose block leaves the dictionary empty deletes the existing index row, so a row
    // that no longer qualifies leaves the index. An insert with an empty dictionary writes
    // nothing.
    if (!dict.isEmpty())
        addRowid(rowid, isNew);
    else if (!isNew)
        removeRowid(rowid);
}

// A new store row never has an index row yet, so isNew lets addRowid use the plain insert.
void VeskDatabaseRowIndexTransaction::handleInsertObject(const platform::ObjectPtr &object,
                                                         const VeskCollectionKey &collectionKey,
                                                         const platform::ObjectPtr &metadata, qint64 rowid)
{
    if (m_connection)
        indexRow(collectionKey, object, metadata, rowid, true);
}

void VeskDatabaseRowIndexTransaction::handleUpdateObject(const platform::ObjectPtr &object,
                                                         const VeskCollectionKey &collectionKey,
                                                         const platform::ObjectPtr &metadata, qint64 rowid)
{
    if (m_connection)
        indexRow(collectionKey, object, metadata, rowid, false);
}

// A Row block also gets the half of the row that did not change, as stored.
void VeskDatabaseRowIndexTransaction::handleReplaceObject(const platform::ObjectPtr &object,
                                                          const VeskCollectionKey &collectionKey,
                                                          qint64 rowid)
{
    // A Metadata index ignores an object replacement because its block never sees the object, so
    // its values cannot change.
    if (!m_connection || !m_databaseTransaction || !readsObject(index().blockKind()))
        return;
    const bool row = index().blockKind() == VeskDatabaseRowIndexBlockKind::Row;
    // For a Row index the unchanged metadata is read back through the store transaction, so the
    // block sees the whole row as stored after the write.
    indexRow(collectionKey, object,
             row ? m_databaseTransaction->metadataForCollectionKey(collectionKey, rowid) : nullptr, rowid,
             false);
}

void VeskDatabaseRowIndexTransaction::handleReplaceMetadata(const platform::ObjectPtr &metadata,
                                                            const VeskCollectionKey &collectionKey,
                                                            qint64 rowid)
{
    // The mirror of handleReplaceObject: an Object or Key index ignores metadata changes.
    if (!m_connection || !m_databaseTransaction || !readsMetadata(index().blockKind()))
        return;
    const bool row = index().blockKind() == VeskDatabaseRowIndexBlockKind::Row;
    indexRow(collectionKey,
             row ? m_databaseTransaction->objectForCollectionKey(collectionKey, rowid) : nullptr, metadata,
             rowid, false);
}

// A touch gives the block nothing new to index.
void VeskDatabaseRowIndexTransaction::handleTouchObjectForCollectionKey(const VeskCollectionKey &, qint64) {}
void VeskDatabaseRowIndexTransaction::handleTouchMetadataForCollectionKey(const VeskCollectionKey &, qint64)
{
}

// Removal needs only the rowid; the collection and key are not looked at.
void VeskDatabaseRowIndexTransaction::handleRemoveObjectForCollectionKey(const VeskCollectionKey &,
                                                                         qint64 rowid)
{
    if (m_connection)
        removeRowid(rowid);
}

// The keys and collection are unused; the rowids alone identify the index rows.
void VeskDatabaseRowIndexTransaction::handleRemoveObjectsForKeys(const QStringList &, const QString &,
                                                                 const std::vector<qint64> &rowids)
{
    if (m_connection)
        removeRowids(rowids);
}

// Empties the whole table with the cached DELETE statement.
void VeskDatabaseRowIndexTransaction::handleRemoveAllObjectsInAllCollections()
{
    if (m_connection)
        removeAllRowids();
}

// ---- writing rows

bool VeskDatabaseRowIndexTransaction::bindColumns(sqlite3_stmt *stmt, int first)
{
    // Binds column i to parameter first + i, taking the dictionary value by position in the same
    // order as the column names.
    const VeskDatabaseRowIndex &rowIndex = index();
    const VeskDatabaseBlockDictionary &dict = m_connection->blockDict();
    const QList<SecondaryIndexColumnType> &types = rowIndex.columnTypes();
    for (qsizetype i = 0; i < types.size(); ++i) {
        const int parameter = first + int(i);
        const QVariant &value = dict.columnValue(i);
        int rc = SQLITE_OK;
        bool supported = true;
        // A column the block did not fill binds NULL with no warning.
        if (!value.isValid()) {
            rc = sqlite3_bind_null(stmt, parameter);
        } else {
            switch (types.at(i)) {
            case SecondaryIndexColumnType::Integer:
                supported = veskIsNumber(value);
                if (supported)
                    rc = sqlite3_bind_int64(stmt, parameter, veskLongLongValue(value));
                break;
            case SecondaryIndexColumnType::Real:
                // A Real column accepts numbers, bound as doubles, and dates, bound as seconds
                // since the reference date through veskBindDate (an invalid date binds NULL).
                supported = veskIsNumber(value) || value.typeId() == QMetaType::QDateTime;
                if (veskIsNumber(value))
                    rc = sqlite3_bind_double(stmt, parameter, value.toDouble());
                else if (supported)
                    rc = veskBindDate(stmt, parameter, value.toDateTime());
                break;
            case SecondaryIndexColumnType::Text:
                supported = value.typeId() == QMetaType::QString;
                if (supported)
                    rc = veskBindTextOrNull(stmt, parameter, value.toString());
                break;
            }
            // An unsupported value still binds NULL, so the row is written with that column empty
            // rather than dropped.
            if (!supported)
                rc = sqlite3_bind_null(stmt, parameter);
        }
        if (!supported) {
            // Message texts indexed by the column type's integer value, for the warning below.
            static const char *const kTypes[] = {"integer", "real", "text"};
            static const char *const kRequired[] = {"NSNumber", "NSNumber or NSDate", "NSString"};
            const int type = int(types.at(i));
            VESK_INDEX_LOG_WARN(texts().transactionUnit,
                                QStringLiteral("Unable to bind value for column(name=%1, type=%2) with "
                                               "unsupported class: %3. Column requires %4.")
                                    .arg(rowIndex.columnNames().at(i), QLatin1String(kTypes[type]),
                                         veskClassName(value), QLatin1String(kRequired[type])));
        }
        // Only a SQLite bind failure stops the row; a type mismatch was already replaced by NULL.
        if (rc != SQLITE_OK)
            return false;
    }
    return true;
}

// Only SQLITE_DONE counts as success. Resetting the statement is left to the caller's
// VeskStatementUse.
bool VeskDatabaseRowIndexTransaction::stepWrite(sqlite3_stmt *stmt, const char *name)
{
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE)
        return true;
    VESK_INDEX_LOG_ERROR(texts().transactionUnit,
                         QStringLiteral("Error executing '%1': %2 %3")
                             .arg(QLatin1String(name), QString::number(rc),
                                  veskErrorMessage(m_connection->databaseConnection()->db())));
    return false;
}

// A new row is inserted directly. An upsert-style update statement binds like the insert.
// Otherwise the existing row is updated, and when no row changed, the insert runs instead.
void VeskDatabaseRowIndexTransaction::addRowid(qint64 rowid, bool isNew)
{
    if (!m_connection)
        return;
    VeskDatabaseRowIndexConnection &connection = *m_connection;
    const VeskDatabaseRowIndexTexts &names = texts();
    const int columns = int(index().columnNames().size());
    // Set before any statement is taken, so a query running around this write stops even when the
    // write itself fails.
    m_isMutated = true;

    // A new row, or an update that inserts a missing row by itself: rowid first, then the columns.
    auto insert = [&](VeskDatabaseRowIndexConnection::Statement which, const char *name) {
        sqlite3_stmt *stmt = connection.statement(which);
        if (!stmt)
            return;
        // The statement is reset when the lambda returns, including after a bind failure, so its
        // next use starts clean.
        const VeskStatementUse use(stmt);
        if (sqlite3_bind_int64(stmt, 1, rowid) != SQLITE_OK || !bindColumns(stmt, 2)) {
            VESK_INDEX_LOG_ERROR(
                names.transactionUnit,
                QStringLiteral("Error binding '%1': %2")
                    .arg(QLatin1String(name), veskErrorMessage(connection.databaseConnection()->db())));
            return;
        }
        stepWrite(stmt, name);
    };

    if (isNew) {
        insert(VeskDatabaseRowIndexConnection::InsertStatement, names.insertStatement);
        return;
    }
    // The upsert update shares the insert's parameter order: rowid at 1, then the columns.
    if (connection.updateIsUpsert()) {
        insert(VeskDatabaseRowIndexConnection::UpdateStatement, names.updateStatement);
        return;
    }

    sqlite3_stmt *stmt = connection.statement(VeskDatabaseRowIndexConnection::UpdateStatement);
    if (!stmt)
        return;
    bool updated = false;
    {
        const VeskStatementUse use(stmt);
        // Columns first, then the rowid: with 2 columns, the values go to parameters 1 and 2 and
        // the rowid to 3.
        if (!bindColumns(stmt, 1) || sqlite3_bind_int64(stmt, columns + 1, rowid) != SQLITE_OK) {
            VESK_INDEX_LOG_ERROR(names.transactionUnit,
                                 QStringLiteral("Error binding '%1': %2")
                                     .arg(QLatin1String(names.updateStatement),
                                          veskErrorMessage(connection.databaseConnection()->db())));
            return;
        }
        if (!stepWrite(stmt, names.updateStatement))
            return;
        // sqlite3_changes counts the rows changed by the update just stepped; 0 means no index row
        // had this rowid, because the block left the dictionary empty for the row's earlier
        // version.
        updated = sqlite3_changes(connection.databaseConnection()->db()) > 0;
    }
    // The object had no row: its earlier version filled no column.
    if (!updated)
        insert(VeskDatabaseRowIndexConnection::InsertStatement, names.insertStatement);
}

// Deletes the single index row for `rowid`; a rowid with no index row deletes nothing and is not
// an error.
void VeskDatabaseRowIndexTransaction::removeRowid(qint64 rowid)
{
    if (!m_connection)
        return;
    m_isMutated = true;
    sqlite3_stmt *stmt = m_connection->statement(VeskDatabaseRowIndexConnection::RemoveStatement);
    if (!stmt)
        return;
    const VeskStatementUse use(stmt);
    const int rc = sqlite3_bind_int64(stmt, 1, rowid);
    if (rc != SQLITE_OK) {
        VESK_INDEX_LOG_ERROR(texts().transactionUnit,
                             QStringLiteral("Error binding '%1': %2 %3")
                                 .arg(QLatin1String(texts().removeStatement), QString::number(rc),
                                      veskErrorMessage(m_connection->databaseConnection()->db())));
        return;
    }
    stepWrite(stmt, texts().removeStatement);
}

// One rowid reuses the cached remove statement. Longer lists get a new statement on each call,
// because the parameter count follows the list size.
void VeskDatabaseRowIndexTransaction::removeRowids(const std::vector<qint64> &rowids)
{
    if (!m_connection || rowids.empty())
        return;
    if (rowids.size() == 1) {
        removeRowid(rowids.front());
        return;
    }
    m_isMutated = true;
    sqlite3 *db = m_connection->databaseConnection()->db();
    const char *unit = texts().transactionUnit;
    const QByteArray sql =
        (QStringLiteral("DELETE FROM ") + veskQuotedIdentifier(tableName()) +
         QStringLiteral(" WHERE \"rowid\" IN (") + veskPlaceholders(rowids.size()) + QStringLiteral(");"))
            .toUtf8();
    int rc = SQLITE_OK;
    bool leftover = false;
    const VeskDatabaseStatement statement = veskPrepareSingleStatement(db, sql, unit, &rc, &leftover);
    // A refusal for left-over text was already logged, so only preparation failures with a SQLite
    // error are logged here.
    if (!statement) {
        if (!leftover)
            VESK_INDEX_LOG_ERROR(unit, QStringLiteral("Error creating 'removeRowids' statement: %1 %2")
                                           .arg(QString::number(rc), veskErrorMessage(db)));
        return;
    }
    // Binds rowid i to parameter i + 1 and stops at the first failure. The step below runs only if
    // every bind succeeded.
    for (size_t i = 0; i < rowids.size() && rc == SQLITE_OK; ++i)
        rc = sqlite3_bind_int64(statement.stmt(), int(i + 1), rowids[i]);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(statement.stmt());
    // Covers a failed bind, where rc is a bind error, and a failed step alike.
    if (rc != SQLITE_DONE)
        VESK_INDEX_LOG_ERROR(unit, QStringLiteral("Error executing 'removeRowids' statement: %1 %2")
                                       .arg(QString::number(rc), veskErrorMessage(db)));
}

// Used by populate before a rebuild and by the store's remove-all hook; the message names the
// registered name, not the table.
void VeskDatabaseRowIndexTransaction::removeAllRowids()
{
    if (!m_connection)
        return;
    m_isMutated = true;
    sqlite3_stmt *stmt = m_connection->statement(VeskDatabaseRowIndexConnection::RemoveAllStatement);
    if (!stmt)
        return;
    const VeskStatementUse use(stmt);
    const int rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE)
        VESK_INDEX_LOG_ERROR(texts().transactionUnit,
                             QStringLiteral("removeAllRowids (%1): Error in removeAllStatement: %2 %3")
                                 .arg(registeredName(), QString::number(rc),
                                      veskErrorMessage(m_connection->databaseConnection()->db())));
}

// ---- queries

bool VeskDatabaseRowIndexTransaction::runQuery(sqlite3_stmt *stmt, const char *operation,
                                               const std::function<void(sqlite3_stmt *, bool &)> &onRow,
                                               bool *stopped)
{
    VeskDatabaseConnection *connection = m_connection->databaseConnection();
    // A query run from inside another's block must not hide from the outer one what was written
    // before it started.
    const bool outerMutated = std::exchange(m_isMutated, false);
    bool stop = false;
    bool mutated = false;
    int rc = SQLITE_DONE;
    {
        // On exit the outer flag is merged back in, so an outer query still sees writes made
        // before or during this inner one.
        const VeskScopeExit merge([&] { m_isMutated = m_isMutated || outerMutated; });
        // Declared after `merge`: the statement is reset first, also when the block throws.
        const VeskStatementUse use(stmt);
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            // Each row read asks the store connection whether it needs its shared read lock
            // marked, and marks it when so.
            if (connection->needsMarkSqlLevelSharedReadLock())
                connection->markSqlLevelSharedReadLockAcquired();
            onRow(stmt, stop);
            // A block that writes to this index ends the loop at once, because continuing to step
            // a statement over a changed table is not relied on.
            if (stop || m_isMutated)
                break;
        }
        // Read before the merge runs, so it reflects only this query's writes.
        mutated = m_isMutated;
    }
    if (stopped)
        *stopped = stop;
    // Errors are logged only for a real step failure; an early end from a stop or a write also
    // leaves rc at SQLITE_ROW and is not logged.
    if (rc != SQLITE_DONE && !stop && !mutated)
        VESK_INDEX_LOG_ERROR(texts().transactionUnit, QStringLiteral("%1 - sqlite_step error: %2 %3")
                                                          .arg(QLatin1String(operation), QString::number(rc),
                                                               veskErrorMessage(connection->db())));
    // Thrown after the statement has been reset and the flags merged, so the connection is left
    // usable.
    if (mutated && !stop)
        throw queryMutationException();
    // Stopping early also gives false: if a block sets stop on the first of 5 rows, rc is
    // SQLITE_ROW, the answer is false and *stopped is true.
    return rc == SQLITE_DONE;
}
