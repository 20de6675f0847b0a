// A secondary index inside one store transaction (reached with ext() and the registered name):
// keeps the index table in step with the store's writes and answers queries. A query is a
// VeskDatabaseQuery whose text follows the table name ("WHERE url = ?", with ORDER BY or LIMIT if
// wanted) and whose parameters bind its placeholders; the text must be one statement.
//
// A query's block may write through the same read-write transaction only if it then sets `stop`:
// a block that changed this index without stopping makes the query throw
// mutationDuringEnumerationException() after it returns. Writes the index does not see (a new
// object its block leaves out, a touch) do not count.
#pragma once

#include "VeskDatabase/Extensions/SecondaryIndex/VeskDatabaseRowIndex.h"
#include "VeskDatabase/VeskDatabaseQuery.h"

#include <optional>

class VeskDatabaseSecondaryIndexConnection;

class VeskDatabaseSecondaryIndexTransaction : public VeskDatabaseRowIndexTransaction
{
public:
    using RowidBlock = std::function<void(qint64 rowid, bool &stop)>;

    VeskDatabaseSecondaryIndexTransaction(std::shared_ptr<VeskDatabaseSecondaryIndexConnection> connection,
                                          VeskDatabaseReadTransaction &databaseTransaction);

    // Each hands every matching row to the block, in the order the query gives, and answers true
    // when all were handed out (none at all included); false for a missing query or block, when
    // the block stopped, or when SQLite failed (logged).
    bool enumerateKeysMatchingQuery(const std::optional<VeskDatabaseQuery> &query, const KeyBlock &block);
    bool enumerateKeysAndMetadataMatchingQuery(const std::optional<VeskDatabaseQuery> &query,
                                               const ValueBlock &block);
    bool enumerateKeysAndObjectsMatchingQuery(const std::optional<VeskDatabaseQuery> &query,
                                              const ValueBlock &block);
    bool enumerateRowsMatchingQuery(const std::optional<VeskDatabaseQuery> &query, const RowBlock &block);
    // The number of index rows that match, through `count` (when given); false, with `count` left
    // alone, when the query cannot be prepared or run (logged).
    bool getNumberOfRows(quint32 *count, const std::optional<VeskDatabaseQuery> &query);

    // A new exception object each call, not thrown.
    platform::Exception mutationDuringEnumerationException() const;

    // The rowids of the matching rows: the loop the four queries share.
    bool _enumerateRowidsMatchingQuery(const VeskDatabaseQuery &query, const RowidBlock &block,
                                       const char *operation = "_enumerateRowidsMatchingQuery");

    bool createTable() override;

protected:
    bool tableMatchesSetup() override;
    platform::Exception queryMutationException() const override
    {
        return mutationDuringEnumerationException();
    }

private:
    VeskDatabaseSecondaryIndexConnection *secondaryIndexConnection() const;
    // `wanted`, or it with a number, whichever no table or index of the file has yet.
    bool distinctIndexName(const QString &wanted, QString *name);
    // The statement of this kind for the query, from the cache or prepared now; null (logged) when
    // it cannot be prepared or its placeholders are not the query's parameters. The parameters are
    // bound.
    VeskDatabaseStatementPtr queryStatement(int kind, const VeskDatabaseQuery &query, const char *operation);
};
