/*
 * Serves one store connection for the secondary index. It builds the UPDATE statement for the
 * row-index base and assembles query SQL from a cached head plus a caller's clause. Compiled query
 * statements are kept in a cache keyed by that SQL: cachedQueryStatement answers a reusable
 * statement or null, and cacheQueryStatement stores one under its SQL. Cache settings pass through
 * onConnectionQueue and applySetting, so m_queryCache and m_queryCacheLimit are touched only on
 * the store connection's queue. newTransaction gives each read transaction a
 * VeskDatabaseSecondaryIndexTransaction that shares ownership of this connection.
 */
#include "VeskDatabase/Extensions/SecondaryIndex/VeskDatabaseSecondaryIndexConnection.h"

#include "VeskDatabase/Extensions/SecondaryIndex/VeskDatabaseIndexSql.h"
#include "VeskDatabase/Extensions/SecondaryIndex/VeskDatabaseSecondaryIndex.h"
#include "VeskDatabase/Extensions/SecondaryIndex/VeskDatabaseSecondaryIndexTransaction.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseConnectionDefaults.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"

#include <sqlite3.h>

VeskDatabaseSecondaryIndexConnection::VeskDatabaseSecondaryIndexConnection(
    std::shared_ptr<VeskDatabaseSecondaryIndex> secondaryIndex,
    const std::shared_ptr<VeskDatabaseConnection> &databaseConnection)
    : VeskDatabaseRowIndexConnection(std::move(secondaryIndex), databaseConnection),
      m_queryCache(std::make_unique<QueryCache>(m_queryCacheLimit))
{
}

VeskDatabaseSecondaryIndexConnection::~VeskDatabaseSecondaryIndexConnection() = default;

std::shared_ptr<VeskDatabaseSecondaryIndex> VeskDatabaseSecondaryIndexConnection::secondaryIndex() const
{
    // rowIndex() is built from the VeskDatabaseSecondaryIndex passed to the constructor, so the
    // static cast matches the object's real type.
    return std::static_pointer_cast<VeskDatabaseSecondaryIndex>(rowIndex());
}

// Runs `f` on the store connection's queue and answers its value: in place when already there,
// or when the store connection is gone (then nothing else can touch this object's state).
template <class F> auto VeskDatabaseSecondaryIndexConnection::onConnectionQueue(F &&f) const
{
    const auto connection = m_weakDatabaseConnection.lock();
    // Calling f in place when already on the queue keeps the getter from syncing onto the queue it
    // is running on.
    if (!connection || connection->isOnConnectionQueue())
        return f();
    return connection->connectionQueue()->sync(std::forward<F>(f));
}

void VeskDatabaseSecondaryIndexConnection::applySetting(std::function<void()> change)
{
    // Setters do not wait. Off the queue, the change is queued and the call returns at once.
    const auto connection = m_weakDatabaseConnection.lock();
    if (!connection || connection->isOnConnectionQueue()) {
        change();
        return;
    }
    // Keeps this object alive until the change has run.
    connection->connectionQueue()->async(
        [self = shared_from_this(), change = std::move(change)] { change(); });
}

bool VeskDatabaseSecondaryIndexConnection::queryCacheEnabled() const
{
    return onConnectionQueue([this] { return m_queryCache != nullptr; });
}

void VeskDatabaseSecondaryIndexConnection::setQueryCacheEnabled(bool enabled)
{
    applySetting([this, enabled] {
        if (!enabled) {
            // Resetting destroys the cache; a statement it held lives on only while a running
            // query still shares it.
            m_queryCache.reset();
        } else if (!m_queryCache) {
            // Re-enabling starts with an empty cache: statements dropped when it was turned off
            // are not restored.
            m_queryCache = std::make_unique<QueryCache>(m_queryCacheLimit);
            m_queryCache->setCountLimit(m_queryCacheLimit);
        }
    });
}

quint32 VeskDatabaseSecondaryIndexConnection::queryCacheLimit() const
{
    return onConnectionQueue([this] { return m_queryCacheLimit; });
}

void VeskDatabaseSecondaryIndexConnection::setQueryCacheLimit(quint32 limit)
{
    applySetting([this, limit] {
        // The limit is stored even while the cache is off, so turning the cache back on uses it.
        // Example: setQueryCacheLimit(3) with the cache off, then setQueryCacheEnabled(true),
        // gives a cache limited to 3.
        m_queryCacheLimit = limit;
        if (m_queryCache)
            m_queryCache->setCountLimit(limit);
    });
}

std::shared_ptr<VeskDatabaseExtensionTransaction>
VeskDatabaseSecondaryIndexConnection::newTransaction(VeskDatabaseReadTransaction &transaction)
{
    return std::make_shared<VeskDatabaseSecondaryIndexTransaction>(
        std::static_pointer_cast<VeskDatabaseSecondaryIndexConnection>(shared_from_this()), transaction);
}

// Emptying the query cache from a query's block is safe: the query holds its statement itself
// until it ends.
void VeskDatabaseSecondaryIndexConnection::_flushMemoryWithFlags(int flags)
{
    // Only the memory-caches flag touches the query cache. The base call receives every flag
    // either way.
    if ((flags & VeskDatabaseConnectionDefaults::FlushMemoryCaches) && m_queryCache)
        m_queryCache->removeAllObjects();
    VeskDatabaseRowIndexConnection::_flushMemoryWithFlags(flags);
}

QByteArray VeskDatabaseSecondaryIndexConnection::updateStatementSql() const
{
    const QStringList &columns = rowIndex()->columnNames();
    // Example: columns url and title give UPDATE <table> SET <url> = ?, <title> = ? WHERE "rowid"
    // = ?; so values bind in setup order, with the rowid bound last.
    QString sql =
        QStringLiteral("UPDATE ") + veskQuotedIdentifier(rowIndex()->tableName()) + QStringLiteral(" SET ");
    for (qsizetype i = 0; i < columns.size(); ++i) {
        if (i > 0)
            sql += QStringLiteral(", ");
        sql += veskQuotedIdentifier(columns.at(i)) + QStringLiteral(" = ?");
    }
    sql += QStringLiteral(" WHERE \"rowid\" = ?;");
    return sql.toUtf8();
}

QString VeskDatabaseSecondaryIndexConnection::querySql(QueryKind kind, const QString &clause)
{
    // head is a reference into m_queryHeads, so the first call for each kind fills its slot and
    // later calls reuse it. The kind value indexes the two-element array directly.
    QString &head = m_queryHeads[kind];
    if (head.isNull())
        head = (kind == RowidQuery ? QStringLiteral("SELECT \"rowid\" FROM ")
                                   : QStringLiteral("SELECT COUNT(*) AS NumberOfRows FROM ")) +
               veskQuotedIdentifier(rowIndex()->tableName()) + QLatin1Char(' ');
    // Example: RowidQuery with clause WHERE url = ? gives SELECT "rowid" FROM <table> WHERE url =
    // ?; which is the same text on every call and so works as the cache key.
    QString sql;
    sql.reserve(head.size() + clause.size() + 1);
    sql += head;
    sql += clause;
    sql += QLatin1Char(';');
    return sql;
}

VeskDatabaseStatementPtr VeskDatabaseSecondaryIndexConnection::cachedQueryStatement(const QString &sql)
{
    if (!m_queryCache)
        return nullptr;
    const VeskDatabaseStatementPtr *cached = m_queryCache->objectForKey(sql);
    // sqlite3_stmt_busy is true for a statement that has been stepped but not yet reset or run to
    // completion. A query nested in another query's block therefore gets null here and leaves the
    // running statement alone.
    if (!cached || sqlite3_stmt_busy((*cached)->stmt()))
        return nullptr;
    return *cached;
}

void VeskDatabaseSecondaryIndexConnection::cacheQueryStatement(const QString &sql,
                                                               const VeskDatabaseStatementPtr &statement)
{
    // An existing entry stays in place, so when two queries prepared the same SQL, only the first
    // statement offered is cached.
    if (m_queryCache && !m_queryCache->containsKey(sql))
        m_queryCache->setObject(sql, statement);
}
