// What the secondary index and the full-text search share: an extension that keeps, for each
// stored row its block chooses to index, one row of its own table keyed by the store row's rowid,
// written by the store's change hooks inside the same SQLite transaction as the store row.
//
// - The extension (shared by all connections) holds the columns, the block, what the block is
//   given of a row, and the version the table was built for.
// - The connection object (one per store connection) holds the prepared write statements and the
//   block dictionary the block fills, reused for every row.
// - The transaction object (one per store transaction) builds the table at registration, keeps it
//   in step through the hooks, and runs the query loop the subclasses' queries share.
//
// Registration builds the table when the file has none for this class, rebuilds it from every
// stored row when the version changed or the stored table's columns are not the setup's, and
// otherwise leaves it alone. Settings "classVersion" (1) and "version" record what it was built for.
#pragma once

#include "VeskDatabase/Extensions/SecondaryIndex/VeskDatabaseBlockDictionary.h"
#include "VeskDatabase/Extensions/SecondaryIndex/VeskDatabaseSecondaryIndexSetup.h"
#include "VeskDatabase/Utilities/VeskDatabaseStatement.h"
#include "VeskDatabase/VeskDatabaseExtension.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"
#include "platform/Error.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct sqlite3_stmt;
class VeskDatabaseConnection;
class VeskDatabaseReadTransaction;
class VeskDatabaseReadWriteTransaction;

// What an index's block is given of a row besides its collection and key.
enum class VeskDatabaseRowIndexBlockKind
{
    Key,
    Object,
    Metadata,
    Row,
};

// The names an index kind logs under and calls its statements in messages.
struct VeskDatabaseRowIndexTexts
{
    const char *extensionUnit;
    const char *connectionUnit;
    const char *transactionUnit;
    const char *tableKind; // in "Failed creating <kind> table"
    const char *insertStatement;
    const char *updateStatement;
    const char *removeStatement;
};

class VeskDatabaseRowIndex : public VeskDatabaseExtension
{
public:
    // Fills the dictionary with the row's values under column names, or leaves it empty to keep the
    // row out of the index. `object` is given to Object and Row blocks, `metadata` to Metadata and
    // Row blocks; the other is null. Runs inside the store write that changed the row, on the
    // writing connection's queue: it must touch nothing but its arguments.
    using Block =
        std::function<void(VeskDatabaseBlockDictionary &dict, const QString &collection, const QString &key,
                           const platform::ObjectPtr &object, const platform::ObjectPtr &metadata)>;

    int version() const { return m_version; }
    const QStringList &columnNames() const { return m_columnNames; }
    const QList<SecondaryIndexColumnType> &columnTypes() const { return m_columnTypes; }
    const Block &block() const { return m_block; }
    VeskDatabaseRowIndexBlockKind blockKind() const { return m_blockKind; }
    const VeskDatabaseRowIndexTexts &texts() const { return m_texts; }
    // The table under the registered name; null while unregistered.
    QString tableName() const;

protected:
    VeskDatabaseRowIndex(const QStringList &columnNames, const QList<SecondaryIndexColumnType> &columnTypes,
                         Block block, VeskDatabaseRowIndexBlockKind blockKind, int version,
                         const VeskDatabaseRowIndexTexts &texts);

    virtual QString tableNameFor(const QString &registeredName) const = 0;

    // Drops `table` inside `transaction` for the class operation; a failure is logged under `unit`
    // with `failure` (placeholders: operation, table or statement, code, message).
    static void dropIndexTable(VeskDatabaseReadWriteTransaction &transaction, const QString &table,
                               const char *unit, const QString &failure, bool logStatement);

private:
    const QStringList m_columnNames;
    const QList<SecondaryIndexColumnType> m_columnTypes;
    const Block m_block;
    const VeskDatabaseRowIndexBlockKind m_blockKind;
    const int m_version;
    const VeskDatabaseRowIndexTexts m_texts;
};

class VeskDatabaseRowIndexConnection : public VeskDatabaseExtensionConnection
{
public:
    enum Statement
    {
        InsertStatement,
        UpdateStatement,
        RemoveStatement,
        RemoveAllStatement,
        StatementCount
    };

    VeskDatabaseRowIndexConnection(std::shared_ptr<VeskDatabaseRowIndex> index,
                                   const std::shared_ptr<VeskDatabaseConnection> &databaseConnection);
    ~VeskDatabaseRowIndexConnection() override;

    std::shared_ptr<VeskDatabaseExtension> extension() const override { return m_index; }
    const std::shared_ptr<VeskDatabaseRowIndex> &rowIndex() const { return m_index; }
    // Valid inside the store connection's transactions (the store connection owns this object).
    VeskDatabaseConnection *databaseConnection() const { return m_databaseConnection; }
    VeskDatabaseBlockDictionary &blockDict() { return m_blockDict; }

    // The same kind of transaction object serves read and read-write transactions.
    std::shared_ptr<VeskDatabaseExtensionTransaction>
    newReadTransaction(VeskDatabaseReadTransaction &) override;
    std::shared_ptr<VeskDatabaseExtensionTransaction>
    newReadWriteTransaction(VeskDatabaseReadWriteTransaction &) override;
    // Flag 2 finalizes the prepared statements.
    void _flushMemoryWithFlags(int flags) override;
    virtual void _flushStatements();

    // One of the write statements, prepared on first use; null (logged) when it cannot be.
    sqlite3_stmt *statement(Statement which);
    // Whether the update statement inserts a missing row by itself (rowid first, then the columns)
    // rather than updating the columns of an existing one (columns first, then the rowid).
    virtual bool updateIsUpsert() const = 0;

    // Prepares `sql` on the store connection's handle; a failure is logged as an error creating
    // the named statement.
    VeskDatabaseStatement prepareStatement(const QByteArray &sql, const char *name);

protected:
    virtual std::shared_ptr<VeskDatabaseExtensionTransaction>
    newTransaction(VeskDatabaseReadTransaction &) = 0;
    virtual QByteArray updateStatementSql() const = 0;
    // INSERT INTO "<table>" ("rowid", "<column>", ...) VALUES (?, ...); `verb` may add OR REPLACE.
    QByteArray insertSql(const QString &verb) const;
    // The handle of the store connection while it exists: a handle of another store connection is
    // never used.
    std::weak_ptr<VeskDatabaseConnection> m_weakDatabaseConnection;

private:
    const std::shared_ptr<VeskDatabaseRowIndex> m_index;
    VeskDatabaseConnection *const m_databaseConnection;
    VeskDatabaseBlockDictionary m_blockDict;
    VeskDatabaseStatement m_statements[StatementCount];
};

class VeskDatabaseRowIndexTransaction : public VeskDatabaseExtensionTransaction
{
public:
    // The blocks of the store's own walks: (collection, key), then the object or the metadata as
    // the query's name says, or both.
    using KeyBlock = VeskDatabaseReadTransaction::CollectionKeyBlock;
    using ValueBlock = VeskDatabaseReadTransaction::CollectionKeyValueBlock;
    using RowBlock = VeskDatabaseReadTransaction::CollectionKeyRowBlock;

    VeskDatabaseRowIndexTransaction(std::shared_ptr<VeskDatabaseRowIndexConnection> connection,
                                    VeskDatabaseReadTransaction &databaseTransaction);
    ~VeskDatabaseRowIndexTransaction() override;

    bool createIfNeeded() override;
    bool prepareIfNeeded() override { return true; }
    void commitTransaction() override;
    void rollbackTransaction() override;
    VeskDatabaseReadTransaction *databaseTransaction() const override { return m_databaseTransaction; }
    std::shared_ptr<VeskDatabaseExtensionConnection> extensionConnection() const override
    {
        return m_connection;
    }
    QString registeredName() const;
    QString tableName() const;

    void handleInsertObject(const platform::ObjectPtr &object, const VeskCollectionKey &collectionKey,
                            const platform::ObjectPtr &metadata, qint64 rowid) override;
    void handleUpdateObject(const platform::ObjectPtr &object, const VeskCollectionKey &collectionKey,
                            const platform::ObjectPtr &metadata, qint64 rowid) override;
    void handleReplaceObject(const platform::ObjectPtr &object, const VeskCollectionKey &collectionKey,
                             qint64 rowid) override;
    void handleReplaceMetadata(const platform::ObjectPtr &metadata, const VeskCollectionKey &collectionKey,
                               qint64 rowid) override;
    void handleTouchObjectForCollectionKey(const VeskCollectionKey &collectionKey, qint64 rowid) override;
    void handleTouchMetadataForCollectionKey(const VeskCollectionKey &collectionKey, qint64 rowid) override;
    void handleRemoveObjectForCollectionKey(const VeskCollectionKey &collectionKey, qint64 rowid) override;
    void handleRemoveObjectsForKeys(const QStringList &keys, const QString &collection,
                                    const std::vector<qint64> &rowids) override;
    void handleRemoveAllObjectsInAllCollections() override;

    // The table's life; each answers false (logged) when SQLite refuses.
    bool dropTable();
    virtual bool createTable() = 0;
    // Empties the table and indexes every stored row.
    bool populate();

    // Writes the block dictionary's values as the row of `rowid`: a new row, or the existing one
    // (which is made when the object had none).
    void addRowid(qint64 rowid, bool isNew);
    void removeRowid(qint64 rowid);
    void removeRowids(const std::vector<qint64> &rowids);
    void removeAllRowids();

    // Set by every write of this object to its table since the last query began.
    bool isMutated() const { return m_isMutated; }

protected:
    // Whether the table in the file has the columns this index writes.
    virtual bool tableMatchesSetup() = 0;
    // Thrown by a query whose block wrote to this index without stopping.
    virtual platform::Exception queryMutationException() const = 0;

    VeskDatabaseRowIndexConnection *indexConnection() const { return m_connection.get(); }
    const VeskDatabaseRowIndex &index() const { return *m_connection->rowIndex(); }
    const VeskDatabaseRowIndexTexts &texts() const { return m_connection->rowIndex()->texts(); }

    // Steps `stmt`, whose parameters are bound, and hands each row to `onRow` until the rows end,
    // the block stops, or it wrote to this index. Afterwards the statement is reset (its bindings
    // cleared) and, when the block wrote without stopping, the mutation exception is thrown. The
    // answer is whether every row was handed out; a failed step is logged with `operation`.
    bool runQuery(sqlite3_stmt *stmt, const char *operation,
                  const std::function<void(sqlite3_stmt *stmt, bool &stop)> &onRow, bool *stopped = nullptr);
    // Executes one DDL statement on the store connection's handle; SQLite's result.
    int executeStatement(const QByteArray &sql);

    // Looks a found rowid up through the store transaction (and so through its caches) and calls
    // the caller's block with `lead` (a snippet, when the query makes one), the collection and the
    // key, and what the query's form hands out: the object or the metadata, or both. Rows the store
    // no longer has are skipped.
    template <class Block, class... Lead>
    void callKeyBlock(qint64 rowid, const Block &block, bool &stop, const Lead &...lead)
    {
        if (const std::optional<VeskCollectionKey> collectionKey =
                m_databaseTransaction->collectionKeyForRowid(rowid))
            block(lead..., collectionKey->collection(), collectionKey->key(), stop);
    }
    template <class Block, class... Lead>
    void callValueBlock(qint64 rowid, bool metadata, const Block &block, bool &stop, const Lead &...lead)
    {
        std::optional<VeskCollectionKey> collectionKey;
        platform::ObjectPtr value;
        const bool found =
            metadata ? m_databaseTransaction->getCollectionKeyMetadata(&collectionKey, &value, rowid)
                     : m_databaseTransaction->getCollectionKeyObject(&collectionKey, &value, rowid);
        if (found && collectionKey)
            block(lead..., collectionKey->collection(), collectionKey->key(), value, stop);
    }
    template <class Block, class... Lead>
    void callRowBlock(qint64 rowid, const Block &block, bool &stop, const Lead &...lead)
    {
        std::optional<VeskCollectionKey> collectionKey;
        platform::ObjectPtr object;
        platform::ObjectPtr metadata;
        if (m_databaseTransaction->getCollectionKey(&collectionKey, &object, &metadata, rowid) &&
            collectionKey)
            block(lead..., collectionKey->collection(), collectionKey->key(), object, metadata, stop);
    }

    bool m_isMutated = false;

private:
    // Runs the block on one changed row and writes, or removes, its index row.
    void indexRow(const VeskCollectionKey &collectionKey, const platform::ObjectPtr &object,
                  const platform::ObjectPtr &metadata, qint64 rowid, bool isNew);
    bool bindColumns(sqlite3_stmt *stmt, int first);
    bool stepWrite(sqlite3_stmt *stmt, const char *name);

    std::shared_ptr<VeskDatabaseRowIndexConnection> m_connection;
    VeskDatabaseReadTransaction *m_databaseTransaction;
};
