// A full-text search inside one store transaction (reached with ext() and the registered name):
// keeps the fts4 table in step with the store's writes and answers MATCH queries. An empty
// expression or a missing block does nothing; a malformed expression is logged as a failed step.
//
// A query's block may write through the same read-write transaction only if it then sets `stop`:
// a block that changed this search's table without stopping makes the query throw the store's
// mutationDuringEnumerationException() after it returns.
#pragma once

#include "VeskDatabase/Extensions/FullTextSearch/VeskDatabaseFullTextSearchSnippetOptions.h"
#include "VeskDatabase/Extensions/SecondaryIndex/VeskDatabaseRowIndex.h"

#include <optional>

class VeskDatabaseFullTextSearchConnection;

class VeskDatabaseFullTextSearchTransaction : public VeskDatabaseRowIndexTransaction
{
public:
    using SnippetKeyBlock = std::function<void(const QString &snippet, const QString &collection,
                                               const QString &key, bool &stop)>;
    using SnippetValueBlock =
        std::function<void(const QString &snippet, const QString &collection, const QString &key,
                           const platform::ObjectPtr &value, bool &stop)>;
    using SnippetRowBlock = std::function<void(const QString &snippet, const QString &collection,
                                               const QString &key, const platform::ObjectPtr &object,
                                               const platform::ObjectPtr &metadata, bool &stop)>;
    using SnippetOptions = std::optional<VeskDatabaseFullTextSearchSnippetOptions>;

    VeskDatabaseFullTextSearchTransaction(std::shared_ptr<VeskDatabaseFullTextSearchConnection> connection,
                                          VeskDatabaseReadTransaction &databaseTransaction);

    void enumerateKeysMatching(const QString &query, const KeyBlock &block);
    void enumerateKeysAndMetadataMatching(const QString &query, const ValueBlock &block);
    void enumerateKeysAndObjectsMatching(const QString &query, const ValueBlock &block);
    void enumerateRowsMatching(const QString &query, const RowBlock &block);

    // The same with the snippet of each match first; without options the defaults apply.
    void enumerateKeysMatching(const QString &query, const SnippetOptions &options,
                               const SnippetKeyBlock &block);
    void enumerateKeysAndMetadataMatching(const QString &query, const SnippetOptions &options,
                                          const SnippetValueBlock &block);
    void enumerateKeysAndObjectsMatching(const QString &query, const SnippetOptions &options,
                                         const SnippetValueBlock &block);
    void enumerateRowsMatching(const QString &query, const SnippetOptions &options,
                               const SnippetRowBlock &block);

    bool createTable() override;

protected:
    bool tableMatchesSetup() override;
    platform::Exception queryMutationException() const override;

private:
    using RowidBlock = std::function<void(qint64 rowid, bool &stop)>;
    using SnippetRowidBlock = std::function<void(qint64 rowid, const QString &snippet, bool &stop)>;

    VeskDatabaseFullTextSearchConnection *fullTextSearchConnection() const;
    void match(const QString &query, const RowidBlock &block, const char *operation);
    void matchWithSnippet(const QString &query, const SnippetOptions &options, const SnippetRowidBlock &block,
                          const char *operation);
};
