// A relationship extension's object for one store connection: its prepared statements and the
// changes its current read-write transaction has recorded for the flush before the commit. Owned by
// the store connection; used only on that connection's queue, inside its transactions.
#pragma once

#include "VeskDatabase/Extensions/Relationships/VeskDatabaseRelationshipEdge.h"
#include "VeskDatabase/Utilities/VeskCollectionKey.h"
#include "VeskDatabase/Utilities/VeskDatabaseStatement.h"
#include "VeskDatabase/VeskDatabaseExtension.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <map>
#include <memory>
#include <utility>
#include <vector>

struct sqlite3_stmt;
class VeskDatabaseRelationship;

// The statements, each prepared on first use; %1 stands for the quoted table name. Where "dst" is
// fixed with a name, `+"name"` keeps SQLite (which has no statistics here) off the index of the
// name: that index holds every edge of the name, the one of "dst" only the edges of that end.
#define VESK_RELATIONSHIP_STATEMENTS(X)                                                                      \
    X(findManualEdgeStatement,                                                                               \
      "SELECT \"rowid\", \"rules\" FROM %1  WHERE \"src\" = ? AND \"dst\" = ? AND \"name\" = ? AND "         \
      "\"manual\" = 1 LIMIT 1;")                                                                             \
    X(insertEdgeStatement,                                                                                   \
      "INSERT INTO %1 (\"name\", \"src\", \"dst\", \"rules\", \"manual\") VALUES (?, ?, ?, ?, ?);")          \
    X(updateEdgeStatement, "UPDATE %1 SET \"rules\" = ? WHERE \"rowid\" = ?;")                               \
    X(deleteEdgeStatement, "DELETE FROM %1 WHERE \"rowid\" = ?;")                                            \
    X(deleteEdgesWithNodeStatement, "DELETE FROM %1 WHERE \"src\" = ? OR \"dst\" = ?;")                      \
    X(enumerateAllDstFilePathStatement, "SELECT \"dst\", \"rules\", \"name\" FROM %1 WHERE \"dst\" > ?;")    \
    X(enumerateForSrcStatement, "SELECT \"rowid\", \"name\", \"dst\", \"rules\", \"manual\" FROM %1 WHERE "  \
                                "\"src\" = ?;")                                                              \
    X(enumerateForDstStatement, "SELECT \"rowid\", \"name\", \"src\", \"rules\", \"manual\" FROM %1 WHERE "  \
                                "\"dst\" = ?;")                                                              \
    X(enumerateForSrcNameStatement,                                                                          \
      "SELECT \"rowid\", \"dst\", \"rules\", \"manual\" FROM %1 WHERE \"src\" "                              \
      "= ? AND \"name\" = ?;")                                                                               \
    X(enumerateForDstNameStatement,                                                                          \
      "SELECT \"rowid\", \"src\", \"rules\", \"manual\" FROM %1 WHERE \"dst\" "                              \
      "= ? AND +\"name\" = ?;")                                                                              \
    X(enumerateForNameStatement, "SELECT \"rowid\", \"src\", \"dst\", \"rules\", \"manual\" FROM %1 WHERE "  \
                                 "\"name\" = ?;")                                                            \
    X(enumerateForSrcDstStatement,                                                                           \
      "SELECT \"rowid\", \"name\", \"rules\", \"manual\" FROM %1 WHERE \"src\" "                             \
      "= ? AND \"dst\" = ?;")                                                                                \
    X(enumerateForSrcDstNameStatement, "SELECT \"rowid\", \"rules\", \"manual\" FROM %1 WHERE \"src\" = ? "  \
                                       "AND \"dst\" = ? AND \"name\" = ?;")                                  \
    X(countForSrcNameExcludingDstStatement, "SELECT COUNT(*) AS NumberOfRows FROM %1 WHERE \"src\" = ? AND " \
                                            "\"dst\" != ? AND \"name\" = ?;")                                \
    X(countForDstNameExcludingSrcStatement, "SELECT COUNT(*) AS NumberOfRows FROM %1 WHERE \"dst\" = ? AND " \
                                            "\"src\" != ? AND +\"name\" = ?;")                               \
    X(countForNameStatement, "SELECT COUNT(*) AS NumberOfRows FROM %1 WHERE \"name\" = ?;")                  \
    X(countForSrcStatement, "SELECT COUNT(*) AS NumberOfRows FROM %1 WHERE \"src\" = ?;")                    \
    X(countForSrcNameStatement, "SELECT COUNT(*) AS NumberOfRows FROM %1 WHERE \"src\" = ? AND \"name\" = "  \
                                "?;")                                                                        \
    X(countForDstStatement, "SELECT COUNT(*) AS NumberOfRows FROM %1 WHERE \"dst\" = ?;")                    \
    X(countForDstNameStatement, "SELECT COUNT(*) AS NumberOfRows FROM %1 WHERE \"dst\" = ? AND +\"name\" = " \
                                "?;")                                                                        \
    X(countForSrcDstStatement, "SELECT COUNT(*) AS NumberOfRows FROM %1 WHERE \"src\" = ? AND \"dst\" = ?;") \
    X(countForSrcDstNameStatement,                                                                           \
      "SELECT COUNT(*) AS NumberOfRows FROM %1 WHERE \"src\" = ? AND \"dst\" = "                             \
      "? AND \"name\" = ?;")                                                                                 \
    X(removeAllStatement, "DELETE FROM %1;")                                                                 \
    X(removeAllProtocolStatement, "DELETE FROM %1 WHERE \"manual\" = 0;")

// What a read-write transaction has recorded for its flush. Made empty, and emptied by the flush,
// the commit and the rollback.
struct VeskDatabaseRelationshipChanges
{
    // Source rowid to the complete edge list its node declared at its latest write; an empty list
    // means it declares none now. Ordered by rowid, so a flush runs the same way every time.
    std::map<qint64, VeskDatabaseRelationshipEdges> protocolChanges;
    // Edge name to the edges added or removed by hand.
    std::map<QString, VeskDatabaseRelationshipEdges> manualChanges;
    // Sources new in this transaction: they have no stored edges to compare with.
    QSet<qint64> inserted;
    // Rows removed in this transaction, in the order of removal, and their keys both ways.
    std::vector<qint64> deletedOrder;
    QHash<qint64, VeskCollectionKey> deletedInfo;
    QHash<VeskCollectionKey, qint64> deletedRowids;
    // Files to remove once the transaction has committed.
    QSet<QString> filesToDelete;
    // (path, edge name) of files whose "all sources deleted" edges went with the removal of every
    // row: each goes at the flush unless an edge of that name, stored since, names it again.
    std::vector<std::pair<QString, QString>> filesOfAllSources;
    // Stand-in rowids for removed rows whose rowid SQLite gave to a new row in the same
    // transaction; below every real rowid.
    qint64 nextRetiredRowid = -1;

    bool isRemoved(qint64 rowid) const { return deletedInfo.contains(rowid); }
    bool hasWork() const
    {
        return !protocolChanges.empty() || !manualChanges.empty() || !deletedInfo.isEmpty() ||
               !deletedOrder.empty() || !filesOfAllSources.empty();
    }
    void clear();
};

class VeskDatabaseRelationshipConnection : public VeskDatabaseExtensionConnection
{
public:
    enum Statement
    {
#define VESK_RELATIONSHIP_STATEMENT_INDEX(name, sql) name,
        VESK_RELATIONSHIP_STATEMENTS(VESK_RELATIONSHIP_STATEMENT_INDEX)
#undef VESK_RELATIONSHIP_STATEMENT_INDEX
            StatementCount
    };

    VeskDatabaseRelationshipConnection(std::shared_ptr<VeskDatabaseRelationship> relationship,
                                       const std::shared_ptr<VeskDatabaseConnection> &databaseConnection);
    ~VeskDatabaseRelationshipConnection() override;

    std::shared_ptr<VeskDatabaseExtension> extension() const override;
    const std::shared_ptr<VeskDatabaseRelationship> &relationship() const
    {
        return m_relationship;
    }
    // Valid inside the store connection's transactions (the store connection owns this object).
    VeskDatabaseConnection *databaseConnection() const
    {
        return m_databaseConnection;
    }

    std::shared_ptr<VeskDatabaseExtensionTransaction>
    newReadTransaction(VeskDatabaseReadTransaction &transaction) override;
    std::shared_ptr<VeskDatabaseExtensionTransaction>
    newReadWriteTransaction(VeskDatabaseReadWriteTransaction &transaction) override;

    // Flag 2 finalizes the prepared statements; there are no caches.
    void _flushMemoryWithFlags(int flags) override;
    void _flushStatements();
    void _finishStatementFlush() override;

    // The statement, prepared on first use; null (logged) when it cannot be prepared.
    sqlite3_stmt *statement(Statement which);
    // Prepares `sql` (with %1 for the quoted table name) on the store connection's handle; a
    // failure is logged under `name`.
    VeskDatabaseStatement prepareStatement(const char *sql, const char *name) const;

    VeskDatabaseRelationshipChanges &changes()
    {
        return m_changes;
    }
    void postCommitCleanup();
    void postRollbackCleanup();

private:
    const std::shared_ptr<VeskDatabaseRelationship> m_relationship;
    VeskDatabaseConnection *const m_databaseConnection;

    // Only on the store connection's queue.
    VeskDatabaseStatement m_statements[StatementCount];
    bool m_statementFlushPending = false;
    VeskDatabaseRelationshipChanges m_changes;
};
