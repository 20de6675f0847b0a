// A secondary index's object for one store connection: its write statements and the cache of its
// query statements, keyed by their SQL text (least recently used first out; on, with room for 10,
// by default). The cache settings may be read and changed from any thread: they run on the store
// connection's queue, getters waiting for it, setters queued on it.
#pragma once

#include "VeskDatabase/Extensions/SecondaryIndex/VeskDatabaseRowIndex.h"
#include "VeskDatabase/Utilities/VeskCache.h"

class VeskDatabaseSecondaryIndex;

class VeskDatabaseSecondaryIndexConnection : public VeskDatabaseRowIndexConnection
{
public:
    VeskDatabaseSecondaryIndexConnection(std::shared_ptr<VeskDatabaseSecondaryIndex> secondaryIndex,
                                         const std::shared_ptr<VeskDatabaseConnection> &databaseConnection);
    ~VeskDatabaseSecondaryIndexConnection() override;

    std::shared_ptr<VeskDatabaseSecondaryIndex> secondaryIndex() const;

    bool queryCacheEnabled() const;
    // Off drops the cache and every statement in it.
    void setQueryCacheEnabled(bool enabled);
    quint32 queryCacheLimit() const;
    // 0 means no limit.
    void setQueryCacheLimit(quint32 limit);

    // Flag 1 empties the query cache, flag 2 finalizes the write statements.
    void _flushMemoryWithFlags(int flags) override;

    bool updateIsUpsert() const override { return false; }

    enum QueryKind
    {
        RowidQuery,
        CountQuery,
    };
    // On the store connection's queue, inside a transaction. The SQL text of a query of this kind
    // with `clause` after the table name.
    QString querySql(QueryKind kind, const QString &clause);
    // The cached statement for `sql`, or
    // null when there is none or a query is still stepping it (a query run from another's block).
    VeskDatabaseStatementPtr cachedQueryStatement(const QString &sql);
    // Keeps `statement` for `sql` when the cache is on and holds nothing for it yet.
    void cacheQueryStatement(const QString &sql, const VeskDatabaseStatementPtr &statement);

protected:
    std::shared_ptr<VeskDatabaseExtensionTransaction> newTransaction(VeskDatabaseReadTransaction &) override;
    QByteArray updateStatementSql() const override;

private:
    using QueryCache = VeskCache<QString, VeskDatabaseStatementPtr>;

    template <class F> auto onConnectionQueue(F &&f) const;
    void applySetting(std::function<void()> change);

    // Only on the store connection's queue. The cache shares its statements with the queries that
    // run them, so an eviction or a flush in the middle of a query never finalizes its statement.
    std::unique_ptr<QueryCache> m_queryCache;
    quint32 m_queryCacheLimit = 10;
    // What precedes the clause, made on first use (the table's name is fixed while registered).
    QString m_queryHeads[2];
};
