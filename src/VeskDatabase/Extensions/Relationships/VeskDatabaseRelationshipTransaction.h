// A relationship extension inside one store transaction (reached with ext() and the registered
// name). In a read-write transaction it records what the store's writes change, adds and removes
// edges by hand, and applies everything in its flush before the COMMIT:
//
// - an edge whose source row goes, or whose source object stops declaring it, counts as losing its
//   source; one whose destination row goes, or whose destination key is not stored at commit, as
//   losing its destination;
// - the rules then decide, delete before notify and the "all" rules before the single ones: the
//   other end is removed (in the same transaction, through the store, so every extension sees it
//   and the removals cascade), or its object is told and may be stored again, or, for a file, the
//   file is removed once the COMMIT has succeeded.
//
// Queries report the edges as they will stand after the flush: in a read-write transaction the
// stored rows are merged with the changes recorded so far; in a read transaction only stored rows
// count. A query's block may read and write the store, removing the reported edge's source
// included, and may run other queries.
#pragma once

#include "VeskDatabase/Extensions/Relationships/VeskDatabaseRelationshipEdge.h"
#include "VeskDatabase/VeskDatabaseExtension.h"

#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

struct sqlite3_stmt;
class VeskDatabaseRelationshipConnection;
struct VeskDatabaseRelationshipChanges;
class VeskRelationshipDestination;

class VeskDatabaseRelationshipTransaction : public VeskDatabaseExtensionTransaction
{
public:
    // `edge` is the extension's own object: read it, keep it, never change it.
    using EdgeBlock = std::function<void(const VeskDatabaseRelationshipEdgePtr &edge, bool &stop)>;

    VeskDatabaseRelationshipTransaction(std::shared_ptr<VeskDatabaseRelationshipConnection> connection,
                                        VeskDatabaseReadTransaction &databaseTransaction);
    ~VeskDatabaseRelationshipTransaction() override;

    QString registeredName() const;
    QString tableName() const;
    VeskDatabaseReadTransaction *databaseTransaction() const override { return m_databaseTransaction; }
    std::shared_ptr<VeskDatabaseExtensionConnection> extensionConnection() const override;

    // ---- edges by hand (read-write transactions only). The edge must name its source. Adding an
    // edge that is stored already with the same rules, or removing one that is not stored, changes
    // nothing; the latest call for one edge (name, source, destination) wins.
    void addEdge(const VeskDatabaseRelationshipEdgePtr &edge);
    void removeEdge(const VeskDatabaseRelationshipEdgePtr &edge);

    // The object at either end of an edge; null for a file destination or a missing row.
    platform::ObjectPtr sourceNodeForEdge(const VeskDatabaseRelationshipEdgePtr &edge);
    platform::ObjectPtr destinationNodeForEdge(const VeskDatabaseRelationshipEdgePtr &edge);

    // ---- queries. A null name means every name, except for the name-only forms, which answer
    // nothing for it; a null key or path drops that end from the question (a question with neither
    // end is the name-only one); a null collection is "". A source or destination row that does not
    // exist answers nothing. Stored edges come first, in table order, then edges only recorded so
    // far. Counts equal the number of edges the matching enumeration reports.
    void enumerateEdgesWithName(const QString &name, const EdgeBlock &block);
    void enumerateEdgesWithNameSourceKey(const QString &name, const QString &sourceKey,
                                         const QString &sourceCollection, const EdgeBlock &block);
    void enumerateEdgesWithNameDestinationKey(const QString &name, const QString &destinationKey,
                                              const QString &destinationCollection, const EdgeBlock &block);
    void enumerateEdgesWithNameDestinationFilePath(const QString &name, const QString &destinationFilePath,
                                                   const EdgeBlock &block);
    void enumerateEdgesWithNameSourceKeyDestinationKey(const QString &name, const QString &sourceKey,
                                                       const QString &sourceCollection,
                                                       const QString &destinationKey,
                                                       const QString &destinationCollection,
                                                       const EdgeBlock &block);
    void enumerateEdgesWithNameSourceKeyDestinationFilePath(const QString &name, const QString &sourceKey,
                                                            const QString &sourceCollection,
                                                            const QString &destinationFilePath,
                                                            const EdgeBlock &block);

    quint64 edgeCountWithName(const QString &name);
    quint64 edgeCountWithNameSourceKey(const QString &name, const QString &sourceKey,
                                       const QString &sourceCollection);
    quint64 edgeCountWithNameDestinationKey(const QString &name, const QString &destinationKey,
                                            const QString &destinationCollection);
    quint64 edgeCountWithNameDestinationFilePath(const QString &name, const QString &destinationFilePath);
    quint64 edgeCountWithNameSourceKeyDestinationKey(const QString &name, const QString &sourceKey,
                                                     const QString &sourceCollection,
                                                     const QString &destinationKey,
                                                     const QString &destinationCollection);
    quint64 edgeCountWithNameSourceKeyDestinationFilePath(const QString &name, const QString &sourceKey,
                                                          const QString &sourceCollection,
                                                          const QString &destinationFilePath);

    // ---- the extension contract
    bool createIfNeeded() override;
    bool prepareIfNeeded() override { return true; }
    bool flushPendingChangesToMainDatabaseTable() override;
    void commitTransaction() override;
    void didCommitTransaction() override;
    void rollbackTransaction() override;

    void handleInsertObject(const platform::ObjectPtr &object, const VeskCollectionKey &collectionKey,
                            const platform::ObjectPtr &metadata, qint64 rowid) override;
    void handleUpdateObject(const platform::ObjectPtr &object, const VeskCollectionKey &collectionKey,
                            const platform::ObjectPtr &metadata, qint64 rowid) override;
    void handleReplaceObject(const platform::ObjectPtr &object, const VeskCollectionKey &collectionKey,
                             qint64 rowid) override;
    void handleRemoveObjectForCollectionKey(const VeskCollectionKey &collectionKey, qint64 rowid) override;
    void handleRemoveObjectsForKeys(const QStringList &keys, const QString &collection,
                                    const std::vector<qint64> &rowids) override;
    void handleRemoveAllObjectsInAllCollections() override;

    // The table's life (registration); each answers false (logged) when SQLite refuses.
    bool dropTable();
    bool createTables();
    // Keeps the manual edges and rebuilds every declared edge from the stored objects.
    bool populateTables();

private:
    // ---- recording (VeskDatabaseRelationshipTransaction.cpp)
    VeskDatabaseRelationshipChanges &changes() const;
    VeskDatabaseReadWriteTransaction *writeTransaction() const;
    // The edges the object declares, as copies with the row as source; nothing when the options
    // keep this row's collection out of the node protocol.
    std::optional<VeskDatabaseRelationshipEdges>
    nodeEdges(const platform::ObjectPtr &object, const VeskCollectionKey &collectionKey, qint64 rowid) const;
    void recordRemoval(const VeskCollectionKey &collectionKey, qint64 rowid);
    // A removed row's rowid went to another row: the removed row takes a stand-in rowid everywhere.
    void retireRowid(qint64 rowid);
    // The row removed as `removed` is stored again under its key as `rowid`.
    void adoptRowid(qint64 removed, qint64 rowid);
    // Stored edges, recorded edges and recorded sources of `from` become `to`'s.
    void moveRowid(qint64 from, qint64 to, const char *operation);
    void queueManualEdge(const VeskDatabaseRelationshipEdgePtr &edge, qint32 action, const char *operation);
    VeskDatabaseRelationshipEdgePtr findManualEdgeMatching(const VeskDatabaseRelationshipEdgePtr &edge);
    void removeAllEdges();

    // ---- rows of the store
    enum class Found
    {
        Stored,
        Removed,
        Nowhere
    };
    // The row of (key, collection): stored, or removed in this transaction, with its rowid.
    Found findRow(const QString &key, const QString &collection, qint64 *rowid);
    // Removes the row through the store (all extensions see it); a row removed already is left.
    void removeRow(const QString &key, const QString &collection, qint64 rowid);
    // Tells the row's object about `edge`; what it returns is stored in its place.
    void notifyNode(const QString &key, const QString &collection, qint64 rowid,
                    const VeskDatabaseRelationshipEdgePtr &edge,
                    VeskDatabaseRelationshipNodeChangeReason reason);

    // ---- stored edges
    using SourceEdgeBlock =
        std::function<void(qint64 edgeRowid, const QString &name, qint64 destinationRowid,
                           const QString &destinationFilePath, quint16 rules, bool manual)>;
    using DestinationEdgeBlock = std::function<void(qint64 edgeRowid, const QString &name, qint64 sourceRowid,
                                                    quint16 rules, bool manual)>;
    void enumerateExistingEdgesWithSource(qint64 sourceRowid, const SourceEdgeBlock &block);
    void enumerateExistingEdgesWithDestination(qint64 destinationRowid, const DestinationEdgeBlock &block);
    quint64 edgeCountWithSource(qint64 sourceRowid, const QString &name, qint64 excludingDestination);
    quint64 edgeCountWithDestination(qint64 destinationRowid, const QString &name, qint64 excludingSource);
    quint64 edgeCountWithDestinationFilePath(const QString &path, const QString &name,
                                             qint64 excludingSource);
    // Steps a statement over the edge rows of one end (its rowid the one parameter), row by row.
    void stepEdgeRows(int which, qint64 rowid, const char *operation,
                      const std::function<void(sqlite3_stmt *)> &row);
    // The edges of `name` at one end (a rowid or a file path), the one other end left out.
    quint64 edgeCountOfNameExcluding(int which, const VeskRelationshipDestination &end, const QString &name,
                                     qint64 excluding, const char *operation);
    void insertEdge(const VeskDatabaseRelationshipEdgePtr &edge);
    void updateEdge(const VeskDatabaseRelationshipEdgePtr &edge);
    void deleteEdge(const VeskDatabaseRelationshipEdgePtr &edge);
    void deleteEdgesWithSourceOrDestination(qint64 rowid);
    // Steps a write statement whose parameters are bound; false (logged) when it fails. `bound` is
    // what binding them answered: a failed bind skips the step and is logged as its result.
    bool stepWrite(sqlite3_stmt *stmt, int bound, const char *operation, const char *failure);
    // The count of a COUNT statement whose parameters are bound; 0 (logged) when it fails, or
    // when binding failed (`bound`).
    quint64 stepCount(sqlite3_stmt *stmt, int bound, const char *operation);
    // After a row was read: the first one fixes a lazy reader's snapshot.
    void didReadRow();
    void logStepError(const char *operation, int rc, const char *format = nullptr) const;

    // ---- the flush (VeskDatabaseRelationshipFlush.cpp)
    struct Deferred;
    void flush();
    void flushOnce(std::vector<Deferred> &deferred);
    void preprocessProtocolEdgesForInsertedSource(VeskDatabaseRelationshipEdges &edges, qint64 sourceRowid);
    void preprocessProtocolEdgesForUpdatedSource(VeskDatabaseRelationshipEdges &edges, qint64 sourceRowid);
    void preprocessManualEdges(VeskDatabaseRelationshipEdges &edges);
    // Resolves the destination of `edge` when it has no rowid yet; false when it is found nowhere
    // (the edge is then a bad destination). `removed` tells whether it is a row removed now.
    bool resolveDestination(const VeskDatabaseRelationshipEdgePtr &edge, bool *removed);
    void processEdgeChanges(const VeskDatabaseRelationshipEdges &edges, std::vector<Deferred> &deferred);
    void runAllDeletedChecks(const std::vector<Deferred> &deferred);
    void handleDeletedSourceEdges(qint64 rowid, const VeskCollectionKey &collectionKey);
    void handleDeletedDestinationEdges(qint64 rowid, const VeskCollectionKey &collectionKey);
    // Names both ends on `edge`, read from a stored row, and tells the end that stays.
    void notifyStoredEdge(const VeskDatabaseRelationshipEdgePtr &edge, const VeskCollectionKey &sourceKey,
                          const VeskCollectionKey &destinationKey,
                          VeskDatabaseRelationshipNodeChangeReason reason);

    // ---- queries (VeskDatabaseRelationshipQueries.cpp)
    struct Query;
    void enumerate(const Query &query, const EdgeBlock &block);
    quint64 count(const Query &query);
    // The query for the arguments, after the forwarding of null ones; nothing when it answers
    // nothing (no name for a name-only question, a node row that does not exist).
    // A null key or path leaves that end out.
    std::optional<Query> makeQuery(const QString &name, const QString &sourceKey,
                                   const QString &sourceCollection, const QString &destinationKey,
                                   const QString &destinationCollection, const QString &destinationFilePath);
    // The recorded edges that may belong to the answer, their rowids completed.
    VeskDatabaseRelationshipEdges findChanges(const Query &query);

    std::shared_ptr<VeskDatabaseRelationshipConnection> m_connection;
    VeskDatabaseReadTransaction *m_databaseTransaction;
    bool m_isFlushing = false;
    // Handed over by the commit step; removed once the COMMIT has succeeded.
    QSet<QString> m_committedFiles;
};
