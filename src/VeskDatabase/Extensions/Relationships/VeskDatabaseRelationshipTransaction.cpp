// The relationship transaction's bookkeeping: the table at registration, the store's change hooks,
// edges by hand, the stored-edge statements and the commit steps. The flush is in
// VeskDatabaseRelationshipFlush.cpp, the queries in VeskDatabaseRelationshipQueries.cpp.
#include "VeskDatabase/Extensions/Relationships/VeskDatabaseRelationshipTransaction.h"

#include "VeskDatabase/Extensions/Relationships/VeskDatabaseRelationship.h"
#include "VeskDatabase/Extensions/Relationships/VeskDatabaseRelationshipConnection.h"
#include "VeskDatabase/Extensions/Relationships/VeskDatabaseRelationshipNode.h"
#include "VeskDatabase/Extensions/Relationships/VeskDatabaseRelationshipPrivate.h"
#include "VeskDatabase/Extensions/Relationships/VeskDatabaseRelationshipSql.h"
#include "VeskDatabase/Utilities/VeskScopeExit.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"

#include <sqlite3.h>

#include <algorithm>

using namespace veskrelationship;

namespace {

// Key of the stored integer that records the table's layout. createIfNeeded compares it with
// kClassVersion to decide whether the table must be dropped and rebuilt.
const QString kClassVersionKey = QStringLiteral("classVersion");
// Key of the stored integer that records the relationship's own version(). A change of that value
// repopulates the declared edges but keeps the table.
const QString kVersionKey = QStringLiteral("version");
// The layout of the table; a file with another one loses the table and builds it anew.
constexpr int kClassVersion = 3;

using Edge = VeskDatabaseRelationshipEdge;

} // namespace

// Shares ownership of the connection and keeps a non-owning pointer to the store's transaction.
// didCommitTransaction and rollbackTransaction clear both, after which the name accessors return
// null strings and writeTransaction returns null.
VeskDatabaseRelationshipTransaction::VeskDatabaseRelationshipTransaction(
    std::shared_ptr<VeskDatabaseRelationshipConnection> connection,
    VeskDatabaseReadTransaction &databaseTransaction)
    : m_connection(std::move(connection)), m_databaseTransaction(&databaseTransaction)
{
}

VeskDatabaseRelationshipTransaction::~VeskDatabaseRelationshipTransaction() = default;

// Gives a null QString once commit or rollback has released the connection.
QString VeskDatabaseRelationshipTransaction::registeredName() const
{
    return m_connection ? m_connection->relationship()->registeredName() : QString();
}

// Like registeredName, this is null after commit or rollback.
QString VeskDatabaseRelationshipTransaction::tableName() const
{
    return m_connection ? m_connection->relationship()->tableName() : QString();
}

// The shared connection itself, or null after commit or rollback.
std::shared_ptr<VeskDatabaseExtensionConnection>
VeskDatabaseRelationshipTransaction::extensionConnection() const
{
    return m_connection;
}

// Dereferences m_connection without a check, so it may only be called while the transaction still
// holds its connection, before commit or rollback.
VeskDatabaseRelationshipChanges &VeskDatabaseRelationshipTransaction::changes() const
{
    return m_connection->changes();
}

// Null after commit or rollback, or inside a read-only store transaction. Every method here that
// writes checks it first. The static_cast is sound only because isReadWriteTransaction was checked
// just before it.
VeskDatabaseReadWriteTransaction *VeskDatabaseRelationshipTransaction::writeTransaction() const
{
    if (!m_connection || !m_databaseTransaction || !m_databaseTransaction->isReadWriteTransaction())
        return nullptr;
    return static_cast<VeskDatabaseReadWriteTransaction *>(m_databaseTransaction);
}

// With a null format, the default message is used. %1 is the operation, %2 the SQLite result code
// and %3 the error message of the connection's database handle.
void VeskDatabaseRelationshipTransaction::logStepError(const char *operation, int rc,
                                                       const char *format) const
{
    VESK_RELATIONSHIP_LOG_ERROR(kTransactionUnit,
                                QString::fromLatin1(format ? format : "%1 - Error executing statement: %2 %3")
                                    .arg(QLatin1String(operation), QString::number(rc),
                                         veskErrorMessage(m_connection->databaseConnection()->db())));
}

// Called after each row a statement returns. It tells the store connection that SQLite now holds a
// shared read lock, but only while the connection still reports that the lock needs marking.
void VeskDatabaseRelationshipTransaction::didReadRow()
{
    VeskDatabaseConnection *connection = m_connection->databaseConnection();
    if (connection->needsMarkSqlLevelSharedReadLock())
        connection->markSqlLevelSharedReadLockAcquired();
}

// ---- the table

bool VeskDatabaseRelationshipTransaction::createIfNeeded()
{
    // Three outcomes, for example: layout 3 with stored version 2 and version() 2 does nothing.
    // Layout 3 with stored 1 and version() 2 repopulates and stores 2. A missing or different
    // layout creates and populates the table and records both values, dropping the old table first
    // only when a layout was recorded.
    if (!writeTransaction())
        return false;
    const int version = m_connection->relationship()->version();
    int classVersion = 0;
    const bool hasClassVersion = getIntValue(&classVersion, kClassVersionKey);
    if (hasClassVersion && classVersion == kClassVersion) {
        int storedVersion = 0;
        // A missing version leaves storedVersion at 0, so a relationship whose version() is 0
        // counts as matching.
        getIntValue(&storedVersion, kVersionKey);
        if (storedVersion == version)
            return true;
        // The new version is written only after repopulating succeeds, so a failure keeps the old
        // number and the next registration tries again.
        if (!populateTables())
            return false;
        setIntValue(version, kVersionKey);
        return true;
    }
    // A file without a recorded layout skips the drop. CREATE TABLE IF NOT EXISTS then keeps
    // whatever table already carries the name.
    if (hasClassVersion && !dropTable())
        return false;
    if (!createTables() || !populateTables())
        return false;
    // Both values are written only after the table exists and is populated, so a failed step
    // leaves the layout unrecorded.
    setIntValue(kClassVersion, kClassVersionKey);
    setIntValue(version, kVersionKey);
    return true;
}

bool VeskDatabaseRelationshipTransaction::dropTable()
{
    // The table name is quoted with veskQuotedIdentifier. Only SQLITE_DONE counts as success, and
    // any other code is logged together with the SQL text.
    sqlite3 *db = m_connection->databaseConnection()->db();
    const QByteArray sql =
        (QStringLiteral("DROP TABLE IF EXISTS ") + veskQuotedIdentifier(tableName()) + QLatin1Char(';'))
            .toUtf8();
    const int rc = veskExecuteSingleStatement(db, sql, kTransactionUnit);
    if (rc == SQLITE_DONE)
        return true;
    VESK_RELATIONSHIP_LOG_ERROR(kTransactionUnit,
                                QStringLiteral("dropTable - Failed dropping relationship table (%1): %2 %3")
                                    .arg(QString::fromUtf8(sql), QString::number(rc), veskErrorMessage(db)));
    return false;
}

// "rowid" is declared INTEGER PRIMARY KEY, so it is SQLite's rowid, which insertEdge reads back
// with sqlite3_last_insert_rowid. "dst" is declared BLOB, which gives it no affinity, so integers
// and text keep the type they were bound with.
bool VeskDatabaseRelationshipTransaction::createTables()
{
    // The index names are the bare column names, as files of this layout have them.
    static const struct
    {
        // SQL template; %1 is replaced with the quoted table name.
        const char *sql;
        // Log format used when this statement fails: %1 the SQL, %2 the result code, %3 the SQLite
        // message.
        const char *failure;
    } statements[] = {
        {"CREATE TABLE IF NOT EXISTS %1 (\"rowid\" INTEGER PRIMARY KEY,  \"name\" CHAR NOT NULL,  \"src\" "
         "INTEGER NOT NULL,  \"dst\" BLOB NOT NULL,  \"rules\" INTEGER,  \"manual\" INTEGER );",
         "createTables - Failed creating table (%1): %2 %3"},
        {"CREATE INDEX IF NOT EXISTS \"name\" ON %1 (\"name\");",
         "createTables - Failed creating name index (%1): %2 %3"},
        {"CREATE INDEX IF NOT EXISTS \"src\" ON %1 (\"src\");",
         "createTables - Failed creating src index (%1): %2 %3"},
        {"CREATE INDEX IF NOT EXISTS \"dst\" ON %1 (\"dst\");",
         "createTables - Failed creating dst index (%1): %2 %3"},
    };
    sqlite3 *db = m_connection->databaseConnection()->db();
    const QString table = veskQuotedIdentifier(tableName());
    // Runs the table statement before the three indexes and stops at the first failure. Because of
    // IF NOT EXISTS, running again over an existing table is harmless.
    for (const auto &statement : statements) {
        const QByteArray sql = QString::fromLatin1(statement.sql).arg(table).toUtf8();
        const int rc = veskExecuteSingleStatement(db, sql, kTransactionUnit);
        if (rc != SQLITE_DONE) {
            VESK_RELATIONSHIP_LOG_ERROR(
                kTransactionUnit,
                QString::fromLatin1(statement.failure)
                    .arg(QString::fromUtf8(sql), QString::number(rc), veskErrorMessage(db)));
            return false;
        }
    }
    return true;
}

bool VeskDatabaseRelationshipTransaction::populateTables()
{
    // Rebuilds the declared (non-manual) edges from every object the store holds. It needs a
    // read-write transaction because it writes rows.
    VeskDatabaseReadWriteTransaction *transaction = writeTransaction();
    if (!transaction)
        return false;
    // The connection's statement under removeAllProtocolStatement is stepped once, with nothing
    // bound.
    const VeskWalkStatement statement(
        m_connection->databaseConnection()->db(),
        m_connection->statement(VeskDatabaseRelationshipConnection::removeAllProtocolStatement));
    if (!statement.stmt())
        return false;
    // Declared edges written twice would be reported twice; a failure here ends the registration.
    if (!stepWrite(statement.stmt(), SQLITE_OK, "populateTables", nullptr))
        return false;
    VeskDatabaseRelationshipChanges &c = changes();
    // Drops any declared changes queued before now, so the flush below sees only what the
    // enumeration collects.
    c.protocolChanges.clear();

    const VeskDatabaseRelationshipOptions &options = m_connection->relationship()->options();
    // With the node protocol disabled, the table keeps only what the statement above left, and
    // nothing is enumerated.
    if (options.disableVeskDatabaseRelationshipNodeProtocol())
        return true;
    // Runs once per stored object. Objects that declare no edges, or are not nodes, queue nothing.
    // The callback never sets the trailing stop flag, so the walk covers every object.
    const auto collect = [&](qint64 rowid, const QString &collection, const QString &key,
                             const platform::ObjectPtr &object, bool &) {
        std::optional<VeskDatabaseRelationshipEdges> edges =
            nodeEdges(object, VeskCollectionKey(collection, key), rowid);
        if (edges && !edges->empty())
            c.protocolChanges[rowid] = std::move(*edges);
    };
    // The allowed set is copied and sorted, so collections are walked in name order whatever order
    // the set iterates in.
    if (const auto &allowed = options.allowedCollections()) {
        QStringList collections(allowed->cbegin(), allowed->cend());
        collections.sort();
        transaction->_enumerateKeysAndObjectsInCollections(collections, collect);
    } else {
        transaction->_enumerateKeysAndObjectsInAllCollectionsUsingBlock(collect);
    }
    // No source is new: each declared list is compared with the (now empty) stored declared edges.
    flush();
    return true;
}

// ---- recording

std::optional<VeskDatabaseRelationshipEdges>
VeskDatabaseRelationshipTransaction::nodeEdges(const platform::ObjectPtr &object,
                                               const VeskCollectionKey &collectionKey, qint64 rowid) const
{
    // A nullopt result means the row is not tracked, either because the protocol is off or the
    // collection is not allowed. An empty list means it is tracked and declares no edges.
    // handleUpdateObject and handleReplaceObject queue an empty list but skip nullopt.
    const VeskDatabaseRelationshipOptions &options = m_connection->relationship()->options();
    if (options.disableVeskDatabaseRelationshipNodeProtocol())
        return std::nullopt;
    if (options.allowedCollections() && !options.allowedCollections()->contains(collectionKey.collection()))
        return std::nullopt;
    VeskDatabaseRelationshipEdges copies;
    // An object that is not a VeskDatabaseRelationshipNode yields an empty list, not nullopt.
    if (const auto *node = dynamic_cast<const VeskDatabaseRelationshipNode *>(object.get())) {
        const VeskDatabaseRelationshipEdges declared = node->veskDatabaseRelationshipEdges();
        copies.reserve(declared.size());
        for (const VeskDatabaseRelationshipEdgePtr &edge : declared) {
            // An edge made without the factories has no name or destination to keep.
            if (!edge || edge->name().isNull() || (edge->destinationKey().isNull() && !edge->isFileEdge()))
                continue;
            // Each kept edge is copied with the row's key, collection and rowid as its source, so
            // the object's own edge instances are not modified.
            copies.push_back(edge->copyWithSourceKey(collectionKey.key(), collectionKey.collection(), rowid));
        }
    }
    return copies;
}

void VeskDatabaseRelationshipTransaction::handleInsertObject(const platform::ObjectPtr &object,
                                                             const VeskCollectionKey &collectionKey,
                                                             const platform::ObjectPtr &, qint64 rowid)
{
    // Hooks arriving while the flush runs are refused and logged, because the flush is already
    // consuming the queued changes.
    if (m_isFlushing) {
        VESK_RELATIONSHIP_LOG_ERROR(kTransactionUnit,
                                    QStringLiteral("Unable to handle insert hook during flush processing"));
        return;
    }
    VeskDatabaseRelationshipChanges &c = changes();
    // Computed before the removal checks, since every branch below may queue it.
    std::optional<VeskDatabaseRelationshipEdges> edges = nodeEdges(object, collectionKey, rowid);
    // Example: key "k" of collection "c" was removed at rowid 7 and is inserted again. If SQLite
    // hands back 7, the removal is undone here. If 7 now belongs to another key, the old row's
    // edges are first moved off 7.
    if (c.isRemoved(rowid)) {
        if (c.deletedInfo.value(rowid) == collectionKey) {
            // The row removed earlier is back: its new edges are compared with its stored ones.
            c.deletedInfo.remove(rowid);
            c.deletedRowids.remove(collectionKey);
            std::erase(c.deletedOrder, rowid);
            if (edges)
                c.protocolChanges[rowid] = std::move(*edges);
            return;
        }
        // SQLite gives the rowid of a removed row to the next new one: the two must stay apart.
        retireRowid(rowid);
    }
    // Looks for an earlier removal of this same collection and key under a different rowid in this
    // transaction.
    const auto removed = c.deletedRowids.constFind(collectionKey);
    if (removed != c.deletedRowids.cend()) {
        // The row removed earlier is back under a new rowid: a row is its collection and key, so
        // its stored edges, both ways, become the new rowid's, and its new edges are compared with
        // them as for the same rowid. Otherwise the rules would remove what points at it, or a file
        // its new object names again.
        adoptRowid(*removed, rowid);
        if (edges)
            c.protocolChanges[rowid] = std::move(*edges);
        return;
    }
    // Only a non-empty declared list is queued. The rowid is then marked in inserted as a new
    // source, which populateTables' flush never has.
    if (edges && !edges->empty()) {
        c.protocolChanges[rowid] = std::move(*edges);
        c.inserted.insert(rowid);
    }
}

void VeskDatabaseRelationshipTransaction::handleUpdateObject(const platform::ObjectPtr &object,
                                                             const VeskCollectionKey &collectionKey,
                                                             const platform::ObjectPtr &, qint64 rowid)
{
    if (m_isFlushing) {
        VESK_RELATIONSHIP_LOG_ERROR(kTransactionUnit,
                                    QStringLiteral("Unable to handle update hook during flush processing"));
        return;
    }
    // Unlike insert, an empty list is queued here, so a node that stops declaring edges still has
    // its stored declared edges compared with nothing.
    if (std::optional<VeskDatabaseRelationshipEdges> edges = nodeEdges(object, collectionKey, rowid))
        changes().protocolChanges[rowid] = std::move(*edges);
}

void VeskDatabaseRelationshipTransaction::handleReplaceObject(const platform::ObjectPtr &object,
                                                              const VeskCollectionKey &collectionKey,
                                                              qint64 rowid)
{
    // During the flush this is an object a deletion callback returned: its edges are not read
    // again in this transaction.
    if (m_isFlushing)
        return;
    if (std::optional<VeskDatabaseRelationshipEdges> edges = nodeEdges(object, collectionKey, rowid))
        changes().protocolChanges[rowid] = std::move(*edges);
}

void VeskDatabaseRelationshipTransaction::handleRemoveObjectForCollectionKey(
    const VeskCollectionKey &collectionKey, qint64 rowid)
{
    // Unlike the other removal hooks, this one has no m_isFlushing check, so a single removal made
    // during the flush is recorded.
    recordRemoval(collectionKey, rowid);
}

void VeskDatabaseRelationshipTransaction::handleRemoveObjectsForKeys(const QStringList &keys,
                                                                     const QString &collection,
                                                                     const std::vector<qint64> &rowids)
{
    if (m_isFlushing) {
        VESK_RELATIONSHIP_LOG_ERROR(
            kTransactionUnit, QStringLiteral("Unable to handle multi-remove hook during flush processing"));
        return;
    }
    // Pairs keys with rowids by position. When the lists differ in length, the extra entries of
    // the longer one are ignored.
    const qsizetype count = std::min(keys.size(), qsizetype(rowids.size()));
    for (qsizetype i = 0; i < count; ++i)
        recordRemoval(VeskCollectionKey(collection, keys.at(i)), rowids[size_t(i)]);
}

void VeskDatabaseRelationshipTransaction::handleRemoveAllObjectsInAllCollections()
{
    if (m_isFlushing) {
        VESK_RELATIONSHIP_LOG_ERROR(
            kTransactionUnit, QStringLiteral("Unable to handle remove-all hook during flush processing"));
        return;
    }
    // Clears the stored edges and every queued change, collecting the files whose rules tie them
    // to their sources.
    removeAllEdges();
}

// Records one removal in three structures: deletedOrder keeps the sequence, deletedInfo maps rowid
// to key, and deletedRowids maps key to rowid. A rowid already recorded as removed is ignored, so
// duplicate hooks are harmless.
void VeskDatabaseRelationshipTransaction::recordRemoval(const VeskCollectionKey &collectionKey, qint64 rowid)
{
    VeskDatabaseRelationshipChanges &c = changes();
    if (c.isRemoved(rowid))
        return;
    c.deletedOrder.push_back(rowid);
    c.deletedInfo.insert(rowid, collectionKey);
    c.deletedRowids.insert(collectionKey, rowid);
}

// Moves a removed row's edges off a rowid that a new row has just taken. If nextRetiredRowid holds
// N, the edges and removal records of rowid 7 move to N and the counter becomes N-1, so each call
// gets a distinct value.
void VeskDatabaseRelationshipTransaction::retireRowid(qint64 rowid)
{
    VeskDatabaseRelationshipChanges &c = changes();
    const qint64 standIn = c.nextRetiredRowid--;
    moveRowid(rowid, standIn, "retireRowid");
    const VeskCollectionKey collectionKey = c.deletedInfo.take(rowid);
    c.deletedInfo.insert(standIn, collectionKey);
    // The key's entry is rewritten only if it still points at the old rowid.
    if (c.deletedRowids.value(collectionKey) == rowid)
        c.deletedRowids.insert(collectionKey, standIn);
    // Keeps the removal's place in deletedOrder, changing only its rowid.
    std::replace(c.deletedOrder.begin(), c.deletedOrder.end(), rowid, standIn);
}

// Forgets the removal entirely, since the row exists again under a new rowid, then moves
// everything that referred to the old rowid onto the new one.
void VeskDatabaseRelationshipTransaction::adoptRowid(qint64 removed, qint64 rowid)
{
    VeskDatabaseRelationshipChanges &c = changes();
    c.deletedRowids.remove(c.deletedInfo.take(removed));
    std::erase(c.deletedOrder, removed);
    moveRowid(removed, rowid, "adoptRowid");
}

// Rewrites a rowid everywhere this transaction knows it: stored "src" and "dst" values, the
// inserted mark, the key of queued declared changes, and the source and destination rowids inside
// queued declared and manual edges.
void VeskDatabaseRelationshipTransaction::moveRowid(qint64 from, qint64 to, const char *operation)
{
    VeskDatabaseRelationshipChanges &c = changes();
    // The stored edges move; a text destination never equals the integer bound here.
    for (const char *sql :
         {"UPDATE %1 SET \"src\" = ? WHERE \"src\" = ?;", "UPDATE %1 SET \"dst\" = ? WHERE \"dst\" = ?;"}) {
        // Both statements are prepared on each call. One that fails to prepare is skipped, and the
        // other still runs.
        const VeskDatabaseStatement statement = m_connection->prepareStatement(sql, operation);
        if (!statement)
            continue;
        // Parameter 1 is the new value, parameter 2 the rowid being replaced.
        int rc = sqlite3_bind_int64(statement.stmt(), 1, to);
        if (rc == SQLITE_OK)
            rc = sqlite3_bind_int64(statement.stmt(), 2, from);
        stepWrite(statement.stmt(), rc, operation, nullptr);
    }
    if (c.inserted.remove(from))
        c.inserted.insert(to);
    // extract() takes the map node out and rekeys it without copying the edge list.
    if (auto node = c.protocolChanges.extract(from)) {
        node.key() = to;
        c.protocolChanges.insert(std::move(node));
    }
    // Edits the queued edge objects in place. A file edge's destination is a path, so its
    // destination rowid is left alone.
    const auto move = [&](const VeskDatabaseRelationshipEdgePtr &edge) {
        if (edge->has(Edge::HasSourceRowid) && edge->m_sourceRowid == from)
            edge->m_sourceRowid = to;
        if (!edge->isFileEdge() && edge->has(Edge::HasDestinationRowid) && edge->m_destinationRowid == from)
            edge->m_destinationRowid = to;
    };
    for (const auto &[source, edges] : c.protocolChanges)
        std::for_each(edges.begin(), edges.end(), move);
    for (const auto &[name, edges] : c.manualChanges)
        std::for_each(edges.begin(), edges.end(), move);
}

// ---- edges by hand

void VeskDatabaseRelationshipTransaction::addEdge(const VeskDatabaseRelationshipEdgePtr &edge)
{
    // Queues a manual insertion; the flush writes it.
    queueManualEdge(edge, Edge::ActionInsert, "addEdge");
}

void VeskDatabaseRelationshipTransaction::removeEdge(const VeskDatabaseRelationshipEdgePtr &edge)
{
    // Queues a manual removal; the flush writes it.
    queueManualEdge(edge, Edge::ActionDelete, "removeEdge");
}

// Validates the edge, copies it and queues the copy under its name, replacing any earlier queued
// call for the same edge. The caller's edge is never queued itself.
void VeskDatabaseRelationshipTransaction::queueManualEdge(const VeskDatabaseRelationshipEdgePtr &edge,
                                                          qint32 action, const char *operation)
{
    if (!edge)
        return;
    const bool adding = action == Edge::ActionInsert;
    // Without a source key, the source row cannot be found.
    if (edge->sourceKey().isNull()) {
        VESK_RELATIONSHIP_LOG_WARN(
            kTransactionUnit,
            QStringLiteral("%1 - Cannot %2 edge. You must pass a fully specified edge, "
                           "including sourceKey/collection.")
                .arg(QLatin1String(operation), adding ? QStringLiteral("add") : QStringLiteral("remove")));
        return;
    }
    // Removing one (a stored row of an older file) only takes its row.
    if (adding && edge->isFileEdge() && !Edge::isAcceptedFilePath(edge->destinationFilePath())) {
        VESK_RELATIONSHIP_LOG_WARN(
            kTransactionUnit, QStringLiteral("%1 - Cannot add edge to a file path that is not absolute: %2")
                                  .arg(QLatin1String(operation), edge->description()));
        return;
    }
    if (!writeTransaction()) {
        VESK_RELATIONSHIP_LOG_WARN(kTransactionUnit,
                                   QStringLiteral("%1 - Edges can only change in a read-write transaction.")
                                       .arg(QLatin1String(operation)));
        return;
    }
    // The copy carries the manual flag and the requested action, leaving the caller's edge
    // unchanged.
    VeskDatabaseRelationshipEdgePtr copy = edge->copyEdge();
    copy->m_isManualEdge = true;
    copy->m_edgeAction = action;

    // The latest call for an edge wins, decided against the stored edge: a queued change replaced
    // as it stood could insert a second row for a stored edge, or miss the stored row it removes.
    VeskDatabaseRelationshipEdges &list = changes().manualChanges[copy->name()];
    std::erase_if(list, [&](const VeskDatabaseRelationshipEdgePtr &pending) {
        return pending->matchesManualEdge(*copy);
    });
    // Besides searching, this fills the copy's source and destination rowids as a side effect when
    // it can resolve them.
    const VeskDatabaseRelationshipEdgePtr stored = findManualEdgeMatching(copy);
    if (stored) {
        copy->setEdgeRowid(stored->m_edgeRowid);
        // Cases: stored and removing queues a delete with the stored rowid. Stored and adding with
        // the same rules queues nothing. Stored and adding with other rules queues an update. Not
        // stored and adding queues an insert. Not stored and removing leaves only the erasure
        // above.
        if (!adding || stored->nodeDeleteRules() != copy->nodeDeleteRules()) {
            if (adding)
                copy->m_edgeAction = Edge::ActionUpdate;
            list.push_back(copy);
        }
    } else if (adding) {
        list.push_back(copy);
    }
    // Names left with nothing to do are erased, so manualChanges holds only names with work.
    if (list.empty())
        changes().manualChanges.erase(copy->name());
}

// Stored means the live store has the key and gives its rowid. Removed means it was removed
// earlier in this transaction and gives the recorded rowid. Nowhere covers a null key or an
// unknown key, and then *rowid is not written.
VeskDatabaseRelationshipTransaction::Found
VeskDatabaseRelationshipTransaction::findRow(const QString &key, const QString &collection, qint64 *rowid)
{
    if (key.isNull())
        return Found::Nowhere;
    if (m_databaseTransaction->getRowid(rowid, key, collection))
        return Found::Stored;
    const auto removed = changes().deletedRowids.constFind(VeskCollectionKey(collection, key));
    if (removed != changes().deletedRowids.cend()) {
        *rowid = *removed;
        return Found::Removed;
    }
    return Found::Nowhere;
}

// Looks up the stored manual row with the same source rowid, destination and name. Ends without a
// rowid are resolved through findRow first, and either end resolving to Nowhere returns null
// without querying.
VeskDatabaseRelationshipEdgePtr
VeskDatabaseRelationshipTransaction::findManualEdgeMatching(const VeskDatabaseRelationshipEdgePtr &edge)
{
    qint64 rowid = 0;
    if (!edge->has(Edge::HasSourceRowid)) {
        if (findRow(edge->sourceKey(), edge->sourceCollection(), &rowid) == Found::Nowhere)
            return nullptr;
        edge->setSourceRowid(rowid);
    }
    if (!edge->has(Edge::HasDestinationRowid)) {
        if (findRow(edge->destinationKey(), edge->destinationCollection(), &rowid) == Found::Nowhere)
            return nullptr;
        edge->setDestinationRowid(rowid);
    }
    const VeskWalkStatement statement(
        m_connection->databaseConnection()->db(),
        m_connection->statement(VeskDatabaseRelationshipConnection::findManualEdgeStatement));
    sqlite3_stmt *stmt = statement.stmt();
    if (!stmt)
        return nullptr;
    // The destination binds as text when the edge has a file path and as its rowid otherwise,
    // matching how insertEdge stored it.
    const VeskRelationshipDestination destination(edge->m_destinationRowid, edge->destinationFilePath());
    const VeskUtf8Text name(edge->name(), VeskTextRole::Value);
    const VeskStatementUse use(stmt);
    // Parameters: 1 source rowid, 2 destination, 3 name. Each bind runs only if the previous one
    // succeeded.
    int rc = sqlite3_bind_int64(stmt, 1, edge->m_sourceRowid);
    if (rc == SQLITE_OK)
        rc = destination.bind(stmt, 2);
    if (rc == SQLITE_OK)
        rc = name.bind(stmt, 3);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(stmt);
    // The result is a copy of the query edge, carrying the stored row's rowid from column 0 and
    // rules from column 1.
    if (rc == SQLITE_ROW) {
        didReadRow();
        VeskDatabaseRelationshipEdgePtr stored = edge->copyEdge();
        stored->setEdgeRowid(sqlite3_column_int64(stmt, 0));
        stored->m_nodeDeleteRules = quint16(sqlite3_column_int(stmt, 1));
        return stored;
    }
    // SQLITE_DONE means no match and returns null silently; any other code is logged.
    if (rc != SQLITE_DONE)
        logStepError("findManualEdgeMatching", rc);
    return nullptr;
}

// Collects the file destinations that the delete rules tie to their sources, deletes every stored
// edge, and clears all queued state.
void VeskDatabaseRelationshipTransaction::removeAllEdges()
{
    VeskDatabaseRelationshipChanges &c = changes();
    sqlite3 *db = m_connection->databaseConnection()->db();
    {
        const VeskWalkStatement statement(
            db,
            m_connection->statement(VeskDatabaseRelationshipConnection::enumerateAllDstFilePathStatement));
        if (sqlite3_stmt *stmt = statement.stmt()) {
            const VeskStatementUse use(stmt);
            // Text sorts after every integer in SQLite, so binding the largest rowid selects only
            // the file-path destinations.
            const int bound = sqlite3_bind_int64(stmt, 1, kVeskRelationshipLargestRowid);
            int rc = bound;
            // If the bind fails, no step runs and rc keeps the bind error, which is then logged.
            while (bound == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
                // Only files the rules say go with their source: a file an edge merely names stays.
                // "All sources" waits for the flush: a row stored later in the transaction may name
                // the file again.
                const quint16 rules = quint16(sqlite3_column_int(stmt, 1));
                if (!(rules & (DeleteDestinationIfSourceDeleted | DeleteDestinationIfAllSourcesDeleted)))
                    continue;
                qint64 ignored = 0;
                QString path;
                veskReadRelationshipDestination(stmt, 0, &ignored, &path);
                // Column 2's text is kept with the path for the flush to check. Files with only
                // the source rule go straight to filesToDelete.
                if (rules & DeleteDestinationIfAllSourcesDeleted)
                    c.filesOfAllSources.emplace_back(path, veskColumnText(stmt, 2).value_or(QString()));
                else
                    c.filesToDelete.insert(path);
            }
            if (rc != SQLITE_DONE)
                logStepError("removeAllEdges", rc, "%1 - sqlite_step error: %2 %3");
        }
    }
    // Runs only after the file walk has finished reading the rows it deletes.
    const VeskWalkStatement statement(
        db, m_connection->statement(VeskDatabaseRelationshipConnection::removeAllStatement));
    if (statement.stmt())
        stepWrite(statement.stmt(), SQLITE_OK, "removeAllEdges", nullptr);
    // The queued changes refer to rows that are now gone. filesToDelete and filesOfAllSources are
    // kept, since they were just filled.
    c.protocolChanges.clear();
    c.manualChanges.clear();
    c.inserted.clear();
    c.deletedOrder.clear();
    c.deletedInfo.clear();
    c.deletedRowids.clear();
}

// ---- rows of the store

void VeskDatabaseRelationshipTransaction::removeRow(const QString &key, const QString &collection,
                                                    qint64 rowid)
{
    // Removes a store row for the rules. Rows already removed in this transaction are skipped,
    // which also stops repeated cascades.
    VeskDatabaseReadWriteTransaction *transaction = writeTransaction();
    if (!transaction || changes().isRemoved(rowid))
        return;
    VeskCollectionKey collectionKey;
    // A null key means only the rowid is known, so the key is looked up. A rowid the store does
    // not know ends the call.
    if (key.isNull()) {
        const std::optional<VeskCollectionKey> found = transaction->collectionKeyForRowid(rowid);
        if (!found)
            return;
        collectionKey = *found;
    } else {
        collectionKey = VeskCollectionKey(collection, key);
    }
    // The store's removal hook normally records this through handleRemoveObjectForCollectionKey.
    transaction->removeObjectForKey(collectionKey.key(), collectionKey.collection(), rowid);
    // While the extension registers, the store does not call its hooks yet.
    if (!changes().isRemoved(rowid) && !transaction->hasRowid(rowid))
        recordRemoval(collectionKey, rowid);
}

// Tells a store row's node that one of its edges was deleted. Rows already removed, and objects
// that are not nodes, are not told.
void VeskDatabaseRelationshipTransaction::notifyNode(const QString &key, const QString &collection,
                                                     qint64 rowid,
                                                     const VeskDatabaseRelationshipEdgePtr &edge,
                                                     VeskDatabaseRelationshipNodeChangeReason reason)
{
    VeskDatabaseReadWriteTransaction *transaction = writeTransaction();
    if (!transaction || changes().isRemoved(rowid))
        return;
    VeskCollectionKey collectionKey;
    if (key.isNull()) {
        const std::optional<VeskCollectionKey> found = transaction->collectionKeyForRowid(rowid);
        if (!found)
            return;
        collectionKey = *found;
    } else {
        collectionKey = VeskCollectionKey(collection, key);
    }
    const platform::ObjectPtr object =
        transaction->objectForKey(collectionKey.key(), collectionKey.collection(), rowid);
    const auto *node = dynamic_cast<const VeskDatabaseRelationshipNode *>(object.get());
    if (!node)
        return;
    // A non-null object returned by the node replaces the stored object at the same key,
    // collection and rowid.
    if (const platform::ObjectPtr replacement = node->veskDatabaseRelationshipEdgeDeleted(edge, reason))
        transaction->replaceObject(replacement, collectionKey.key(), collectionKey.collection(), rowid);
}

// Three lookups: by key alone when the edge has no source rowid, by rowid alone when it has no
// key, and by both otherwise.
platform::ObjectPtr
VeskDatabaseRelationshipTransaction::sourceNodeForEdge(const VeskDatabaseRelationshipEdgePtr &edge)
{
    if (!edge || !m_databaseTransaction)
        return nullptr;
    if (!edge->has(Edge::HasSourceRowid))
        return m_databaseTransaction->objectForKey(edge->sourceKey(), edge->sourceCollection());
    if (edge->sourceKey().isNull()) {
        std::optional<VeskCollectionKey> collectionKey;
        platform::ObjectPtr object;
        m_databaseTransaction->getCollectionKeyObject(&collectionKey, &object, edge->m_sourceRowid);
        return object;
    }
    return m_databaseTransaction->objectForKey(edge->sourceKey(), edge->sourceCollection(),
                                               edge->m_sourceRowid);
}

platform::ObjectPtr
VeskDatabaseRelationshipTransaction::destinationNodeForEdge(const VeskDatabaseRelationshipEdgePtr &edge)
{
    // File edges have no destination object, so they return null.
    if (!edge || !m_databaseTransaction || edge->isFileEdge())
        return nullptr;
    if (!edge->has(Edge::HasDestinationRowid))
        return m_databaseTransaction->objectForKey(edge->destinationKey(), edge->destinationCollection());
    if (edge->destinationKey().isNull()) {
        std::optional<VeskCollectionKey> collectionKey;
        platform::ObjectPtr object;
        m_databaseTransaction->getCollectionKeyObject(&collectionKey, &object, edge->m_destinationRowid);
        return object;
    }
    return m_databaseTransaction->objectForKey(edge->destinationKey(), edge->destinationCollection(),
                                               edge->m_destinationRowid);
}

// ---- stored edges

bool VeskDatabaseRelationshipTransaction::stepWrite(sqlite3_stmt *stmt, int bound, const char *operation,
                                                    const char *failure)
{
    const VeskStatementUse use(stmt);
    const int rc = bound == SQLITE_OK ? sqlite3_step(stmt) : bound;
    if (rc == SQLITE_DONE)
        return true;
    logStepError(operation, rc, failure);
    return false;
}

// Returns column 0 of the first row, or 0 when there is no row or on error. Only SQLITE_ERROR is
// logged; other codes give 0 silently.
quint64 VeskDatabaseRelationshipTransaction::stepCount(sqlite3_stmt *stmt, int bound, const char *operation)
{
    const VeskStatementUse use(stmt);
    const int rc = bound == SQLITE_OK ? sqlite3_step(stmt) : bound;
    if (rc == SQLITE_ROW) {
        didReadRow();
        return quint64(sqlite3_column_int64(stmt, 0));
    }
    if (rc == SQLITE_ERROR)
        logStepError(operation, rc);
    return 0;
}

// which is a VeskDatabaseRelationshipConnection::Statement value. Binds rowid as parameter 1 and
// hands each result row to the callback.
void VeskDatabaseRelationshipTransaction::stepEdgeRows(int which, qint64 rowid, const char *operation,
                                                       const std::function<void(sqlite3_stmt *)> &row)
{
    // Goes last: a flush the nodes' code asked for finishes once the statement is no longer stepped.
    const VeskScopeExit flushed([this] { m_connection->_finishStatementFlush(); });
    // Declared before the statement so it is destroyed after it, running once the statement has
    // been released.
    const VeskWalkStatement statement(
        m_connection->databaseConnection()->db(),
        m_connection->statement(VeskDatabaseRelationshipConnection::Statement(which)));
    sqlite3_stmt *stmt = statement.stmt();
    if (!stmt)
        return;
    const VeskStatementUse use(stmt);
    const int bound = sqlite3_bind_int64(stmt, 1, rowid);
    int rc = bound;
    while (bound == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        didReadRow();
        row(stmt);
    }
    if (rc != SQLITE_DONE)
        logStepError(operation, rc);
}

void VeskDatabaseRelationshipTransaction::enumerateExistingEdgesWithSource(qint64 sourceRowid,
                                                                           const SourceEdgeBlock &block)
{
    // Columns: 0 edge rowid, 1 name, 2 destination (integer rowid or text path), 3 rules, 4 manual
    // flag as nonzero.
    stepEdgeRows(VeskDatabaseRelationshipConnection::enumerateForSrcStatement, sourceRowid,
                 "enumerateExistingEdgesWithSource", [&](sqlite3_stmt *stmt) {
                     qint64 destinationRowid = 0;
                     QString path;
                     veskReadRelationshipDestination(stmt, 2, &destinationRowid, &path);
                     block(sqlite3_column_int64(stmt, 0), veskColumnText(stmt, 1).value_or(QString()),
                           destinationRowid, path, quint16(sqlite3_column_int(stmt, 3)),
                           sqlite3_column_int(stmt, 4) != 0);
                 });
}

void VeskDatabaseRelationshipTransaction::enumerateExistingEdgesWithDestination(
    qint64 destinationRowid, const DestinationEdgeBlock &block)
{
    // Same columns as the source walk, except that column 2 is the source rowid, read as an
    // integer.
    stepEdgeRows(VeskDatabaseRelationshipConnection::enumerateForDstStatement, destinationRowid,
                 "enumerateExistingEdgesWithDestination", [&](sqlite3_stmt *stmt) {
                     block(sqlite3_column_int64(stmt, 0), veskColumnText(stmt, 1).value_or(QString()),
                           sqlite3_column_int64(stmt, 2), quint16(sqlite3_column_int(stmt, 3)),
                           sqlite3_column_int(stmt, 4) != 0);
                 });
}

// Counts the stored edges with the given name at one end, excluding one rowid at the other end.
// Parameters: 1 end, 2 excluded rowid, 3 name.
quint64 VeskDatabaseRelationshipTransaction::edgeCountOfNameExcluding(int which,
                                                                      const VeskRelationshipDestination &end,
                                                                      const QString &name, qint64 excluding,
                                                                      const char *operation)
{
    const VeskWalkStatement statement(
        m_connection->databaseConnection()->db(),
        m_connection->statement(VeskDatabaseRelationshipConnection::Statement(which)));
    if (!statement.stmt())
        return 0;
    const VeskUtf8Text text(name, VeskTextRole::Value);
    int rc = end.bind(statement.stmt(), 1);
    if (rc == SQLITE_OK)
        rc = sqlite3_bind_int64(statement.stmt(), 2, excluding);
    if (rc == SQLITE_OK)
        rc = text.bind(statement.stmt(), 3);
    return stepCount(statement.stmt(), rc, operation);
}

quint64 VeskDatabaseRelationshipTransaction::edgeCountWithSource(qint64 sourceRowid, const QString &name,
                                                                 qint64 excludingDestination)
{
    // A null path makes the source rowid bind as an integer.
    return edgeCountOfNameExcluding(VeskDatabaseRelationshipConnection::countForSrcNameExcludingDstStatement,
                                    VeskRelationshipDestination(sourceRowid, QString()), name,
                                    excludingDestination, "edgeCountWithSource");
}

quint64 VeskDatabaseRelationshipTransaction::edgeCountWithDestination(qint64 destinationRowid,
                                                                      const QString &name,
                                                                      qint64 excludingSource)
{
    return edgeCountOfNameExcluding(VeskDatabaseRelationshipConnection::countForDstNameExcludingSrcStatement,
                                    VeskRelationshipDestination(destinationRowid, QString()), name,
                                    excludingSource, "edgeCountWithDestination");
}

quint64 VeskDatabaseRelationshipTransaction::edgeCountWithDestinationFilePath(const QString &path,
                                                                              const QString &name,
                                                                              qint64 excludingSource)
{
    // A non-null path binds as text. A null path would bind as the integer 0.
    return edgeCountOfNameExcluding(VeskDatabaseRelationshipConnection::countForDstNameExcludingSrcStatement,
                                    VeskRelationshipDestination(0, path), name, excludingSource,
                                    "edgeCountWithDestinationFilePath");
}

// Parameters: 1 name, 2 source rowid, 3 destination, 4 rules, 5 manual flag. On success the edge
// takes the new row's rowid.
void VeskDatabaseRelationshipTransaction::insertEdge(const VeskDatabaseRelationshipEdgePtr &edge)
{
    const VeskWalkStatement statement(
        m_connection->databaseConnection()->db(),
        m_connection->statement(VeskDatabaseRelationshipConnection::insertEdgeStatement));
    sqlite3_stmt *stmt = statement.stmt();
    if (!stmt)
        return;
    const VeskUtf8Text name(edge->name(), VeskTextRole::Value);
    const VeskRelationshipDestination destination(edge->m_destinationRowid, edge->destinationFilePath());
    int rc = name.bind(stmt, 1);
    if (rc == SQLITE_OK)
        rc = sqlite3_bind_int64(stmt, 2, edge->m_sourceRowid);
    if (rc == SQLITE_OK)
        rc = destination.bind(stmt, 3);
    if (rc == SQLITE_OK)
        rc = sqlite3_bind_int(stmt, 4, edge->nodeDeleteRules());
    if (rc == SQLITE_OK)
        rc = sqlite3_bind_int(stmt, 5, edge->isManualEdge() ? 1 : 0);
    if (stepWrite(stmt, rc, "insertEdge", nullptr))
        edge->setEdgeRowid(sqlite3_last_insert_rowid(m_connection->databaseConnection()->db()));
}

// Only the rules column changes, chosen by the edge's stored rowid.
void VeskDatabaseRelationshipTransaction::updateEdge(const VeskDatabaseRelationshipEdgePtr &edge)
{
    const VeskWalkStatement statement(
        m_connection->databaseConnection()->db(),
        m_connection->statement(VeskDatabaseRelationshipConnection::updateEdgeStatement));
    if (!statement.stmt())
        return;
    int rc = sqlite3_bind_int(statement.stmt(), 1, edge->nodeDeleteRules());
    if (rc == SQLITE_OK)
        rc = sqlite3_bind_int64(statement.stmt(), 2, edge->m_edgeRowid);
    stepWrite(statement.stmt(), rc, "updateEdge", nullptr);
}

// Deletes by the edge's stored rowid. A failed bind is passed to stepWrite, which logs it with
// this format.
void VeskDatabaseRelationshipTransaction::deleteEdge(const VeskDatabaseRelationshipEdgePtr &edge)
{
    const VeskWalkStatement statement(
        m_connection->databaseConnection()->db(),
        m_connection->statement(VeskDatabaseRelationshipConnection::deleteEdgeStatement));
    if (!statement.stmt())
        return;
    stepWrite(statement.stmt(), sqlite3_bind_int64(statement.stmt(), 1, edge->m_edgeRowid), "deleteEdge",
              "%1 - Error executing statement (B): %2 %3");
}

// The same rowid fills both parameters, the source and the destination match.
void VeskDatabaseRelationshipTransaction::deleteEdgesWithSourceOrDestination(qint64 rowid)
{
    const VeskWalkStatement statement(
        m_connection->databaseConnection()->db(),
        m_connection->statement(VeskDatabaseRelationshipConnection::deleteEdgesWithNodeStatement));
    if (!statement.stmt())
        return;
    int rc = sqlite3_bind_int64(statement.stmt(), 1, rowid);
    if (rc == SQLITE_OK)
        rc = sqlite3_bind_int64(statement.stmt(), 2, rowid);
    stepWrite(statement.stmt(), rc, "deleteEdgesWithSourceOrDestination", nullptr);
}

// ---- commit and rollback

bool VeskDatabaseRelationshipTransaction::flushPendingChangesToMainDatabaseTable()
{
    // Flushes only in a read-write transaction with queued work. It always returns true.
    if (writeTransaction() && changes().hasWork())
        flush();
    return true;
}

// Moves the files out of the changes before postCommitCleanup runs.
void VeskDatabaseRelationshipTransaction::commitTransaction()
{
    if (!m_connection)
        return;
    // The files wait until the COMMIT has succeeded: one that fails keeps rows that name them.
    m_committedFiles = std::move(changes().filesToDelete);
    m_connection->postCommitCleanup();
}

// Hands the files to the relationship for removal. std::exchange leaves the member empty, and the
// transaction then drops its connection and store transaction.
void VeskDatabaseRelationshipTransaction::didCommitTransaction()
{
    if (m_connection)
        m_connection->relationship()->removeFilesAfterCommit(std::exchange(m_committedFiles, {}));
    m_connection.reset();
    m_databaseTransaction = nullptr;
}

// Files queued for this transaction are dropped without removal, since the rows that named them
// remain.
void VeskDatabaseRelationshipTransaction::rollbackTransaction()
{
    m_committedFiles.clear();
    if (m_connection)
        m_connection->postRollbackCleanup();
    m_connection.reset();
    m_databaseTransaction = nullptr;
}
