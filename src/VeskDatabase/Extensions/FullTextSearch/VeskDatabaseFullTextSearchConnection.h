// A full-text search's object for one store connection: its write statements and its two query
// statements (MATCH, and MATCH with a snippet), each prepared on first use and reused until a
// statements flush or the connection's end.
#pragma once

#include "VeskDatabase/Extensions/SecondaryIndex/VeskDatabaseRowIndex.h"

class VeskDatabaseFullTextSearch;

class VeskDatabaseFullTextSearchConnection : public VeskDatabaseRowIndexConnection
{
public:
    VeskDatabaseFullTextSearchConnection(std::shared_ptr<VeskDatabaseFullTextSearch> fullTextSearch,
                                         const std::shared_ptr<VeskDatabaseConnection> &databaseConnection);
    ~VeskDatabaseFullTextSearchConnection() override;

    std::shared_ptr<VeskDatabaseFullTextSearch> fullTextSearch() const;

    void _flushStatements() override;

    // Insert-or-replace: an update gives a row that had none its row.
    bool updateIsUpsert() const override { return true; }

    // The query statements, shared with the query that steps them (a flush in the middle of a
    // query leaves its statement alone); one a query is still stepping is not handed out again.
    // Null (logged) when they cannot be prepared.
    VeskDatabaseStatementPtr queryStatement();
    VeskDatabaseStatementPtr querySnippetStatement();

protected:
    std::shared_ptr<VeskDatabaseExtensionTransaction> newTransaction(VeskDatabaseReadTransaction &) override;
    QByteArray updateStatementSql() const override;

private:
    VeskDatabaseStatementPtr keptStatement(VeskDatabaseStatementPtr &slot, const QString &sql,
                                           const char *name);

    VeskDatabaseStatementPtr m_queryStatement;
    VeskDatabaseStatementPtr m_querySnippetStatement;
};
