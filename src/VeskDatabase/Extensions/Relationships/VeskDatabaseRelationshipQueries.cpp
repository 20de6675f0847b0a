// The relationship transaction's queries. Every question (by name, by source, by destination row or
// file, by both ends) runs one loop: the stored rows in table order, each replaced by the recorded
// edge that stands for it, then the recorded edges no stored row stood for. In a read-write
// transaction, rows and edges whose source or destination the transaction removed are left out, as
// are stored declared edges of a source that declared its edges anew, and edges removed by hand.
#include "VeskDatabase/Extensions/Relationships/VeskDatabaseRelationshipTransaction.h"

#include "VeskDatabase/Extensions/Relationships/VeskDatabaseRelationshipConnection.h"
#include "VeskDatabase/Extensions/Relationships/VeskDatabaseRelationshipPrivate.h"
#include "VeskDatabase/Extensions/Relationships/VeskDatabaseRelationshipSql.h"
#include "VeskDatabase/Utilities/VeskDatabaseBinding.h"
#include "VeskDatabase/Utilities/VeskScopeExit.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"

#include <sqlite3.h>

#include <algorithm>

namespace {

using Edge = VeskDatabaseRelationshipEdge;
using Statement = VeskDatabaseRelationshipConnection::Statement;

// Where a query statement's result columns are; -1 for what the question fixes.
struct Columns
{
    // Column 0 of every enumeration statement is read as the edge's rowid, so these give the
    // remaining columns; an end set to -1 is taken from the query instead of the row.
    int name;
    int source;
    int destination;
    int rules;
    int manual;
};

} // namespace

// One relationship question: its kind follows from which ends the caller gave, and makeQuery fills
// in the keys, collections and resolved rowids that kind fixes, leaving the others empty or zero.
struct VeskDatabaseRelationshipTransaction::Query
{
    // Chosen in makeQuery: a destination key wins over a file path when both are given, and ByName
    // is used only when no end is given at all.
    enum Kind
    {
        ByName,
        BySource,
        ByDestination,
        ByFilePath,
        BySourceDestination,
        BySourceFilePath,
    };
    Kind kind = ByName;
    // Null for every name (never for ByName).
    QString name;
    QString sourceKey;
    QString sourceCollection;
    // Resolved by makeQuery from the source key and collection; zero when the question does not
    // fix the source.
    qint64 sourceRowid = 0;
    QString destinationKey;
    QString destinationCollection;
    // Stays zero for ByFilePath and BySourceFilePath, so rows read for a file question carry no
    // destination row.
    qint64 destinationRowid = 0;
    QString filePath;

    // These three tests decide which parameters the binder binds and which ends findChanges and
    // enumerate compare; BySourceDestination fixes both source and destination row,
    // BySourceFilePath both source and file.
    bool fixesSource() const { return kind == BySource || kind == BySourceDestination || kind == BySourceFilePath; }
    bool fixesDestinationRow() const { return kind == ByDestination || kind == BySourceDestination; }
    bool fixesFile() const { return kind == ByFilePath || kind == BySourceFilePath; }
    bool named() const { return !name.isNull(); }

    // File questions reuse the destination statements because the bound destination value is built
    // from either the row or the path; a name picks the Name variant of each.
    Statement enumerationStatement() const
    {
        switch (kind) {
        case ByName:
            return Statement::enumerateForNameStatement;
        case BySource:
            return named() ? Statement::enumerateForSrcNameStatement : Statement::enumerateForSrcStatement;
        case ByDestination:
        case ByFilePath:
            return named() ? Statement::enumerateForDstNameStatement : Statement::enumerateForDstStatement;
        case BySourceDestination:
        case BySourceFilePath:
            break;
        }
        // Reached only for the two kinds that fix both ends.
        return named() ? Statement::enumerateForSrcDstNameStatement : Statement::enumerateForSrcDstStatement;
    }

    Statement countStatement() const
    {
        switch (kind) {
        case ByName:
            return Statement::countForNameStatement;
        case BySource:
            return named() ? Statement::countForSrcNameStatement : Statement::countForSrcStatement;
        case ByDestination:
        case ByFilePath:
            return named() ? Statement::countForDstNameStatement : Statement::countForDstStatement;
        case BySourceDestination:
        case BySourceFilePath:
            break;
        }
        return named() ? Statement::countForSrcDstNameStatement : Statement::countForSrcDstStatement;
    }

    // Example: enumerateForSrcStatement gives {1, -1, 2, 3, 4}: the name is column 1 because that
    // statement names none, the source is fixed by the question, and destination, rules and manual
    // follow at 2, 3 and 4.
    static Columns columns(Statement statement)
    {
        switch (statement) {
        case Statement::enumerateForNameStatement:
            return {-1, 1, 2, 3, 4};
        case Statement::enumerateForSrcNameStatement:
            return {-1, -1, 1, 2, 3};
        case Statement::enumerateForSrcStatement:
            return {1, -1, 2, 3, 4};
        case Statement::enumerateForDstNameStatement:
            return {-1, 1, -1, 2, 3};
        case Statement::enumerateForDstStatement:
            return {1, 2, -1, 3, 4};
        case Statement::enumerateForSrcDstNameStatement:
            return {-1, -1, -1, 1, 2};
        default:
            break;
        }
        return {1, -1, -1, 2, 3}; // enumerateForSrcDstStatement
    }

    // The parameters every statement of the question takes, in order: source, destination, name.
    // The texts stay bound (without copies) while the binder lives.
    class Binder
    {
    public:
        // Holds a reference to the query, so the query must outlive the binder; the destination
        // value takes both the rowid and the path so one parameter serves row and file questions
        // alike.
        explicit Binder(const Query &query)
            : m_query(query), m_destination(query.destinationRowid, query.filePath),
              m_name(query.name, VeskTextRole::Value)
        {
        }
        // SQLITE_OK, or the first failed bind's result.
        int bind(sqlite3_stmt *stmt) const
        {
            // SQLite parameters are numbered from 1, and each bound value advances the index, so
            // the values take consecutive slots whichever of them the question has. Example: a
            // named BySourceFilePath binds source at 1, the destination at 2 and the name at 3.
            int index = 1;
            int rc = SQLITE_OK;
            if (m_query.fixesSource())
                rc = sqlite3_bind_int64(stmt, index++, m_query.sourceRowid);
            // A failed bind stops the rest, so no later parameter is bound after an earlier one
            // failed.
            if (rc == SQLITE_OK && (m_query.fixesDestinationRow() || m_query.fixesFile()))
                rc = m_destination.bind(stmt, index++);
            if (rc == SQLITE_OK && m_query.named())
                rc = m_name.bind(stmt, index);
            return rc;
        }

    private:
        const Query &m_query;
        VeskRelationshipDestination m_destination;
        VeskUtf8Text m_name;
    };
};

// Builds the question or returns nothing, in which case callers enumerate nothing and count zero.
// Nothing comes back without a connection and database transaction, for a ByName question with a
// null name, or when a given source or destination key has no row.
std::optional<VeskDatabaseRelationshipTransaction::Query>
VeskDatabaseRelationshipTransaction::makeQuery(const QString &name, const QString &sourceKey,
                                               const QString &sourceCollection, const QString &destinationKey,
                                               const QString &destinationCollection,
                                               const QString &destinationFilePath)
{
    if (!m_connection || !m_databaseTransaction)
        return std::nullopt;
    Query query;
    query.name = name;
    const bool source = !sourceKey.isNull();
    const bool destination = !destinationKey.isNull();
    const bool file = !destinationFilePath.isNull();
    // Example: a non-null sourceKey and destinationFilePath with a null destinationKey give
    // BySourceFilePath; giving a destination key as well gives BySourceDestination.
    if (source)
        query.kind = destination ? Query::BySourceDestination : file ? Query::BySourceFilePath : Query::BySource;
    else
        query.kind = destination ? Query::ByDestination : file ? Query::ByFilePath : Query::ByName;
    // With ends given, a null name means every name; with none, nothing would be left to narrow
    // the question.
    if (query.kind == Query::ByName && name.isNull())
        return std::nullopt;

    if (source) {
        query.sourceKey = sourceKey;
        // A null collection becomes the empty-string collection, both for the rowid lookup and for
        // later comparisons with recorded edges' collections.
        query.sourceCollection = sourceCollection.isNull() ? QStringLiteral("") : sourceCollection;
        // A source with no row makes the whole question return nothing rather than a query that
        // could match only recorded edges.
        if (!m_databaseTransaction->getRowid(&query.sourceRowid, query.sourceKey, query.sourceCollection))
            return std::nullopt;
    }
    if (destination) {
        query.destinationKey = destinationKey;
        query.destinationCollection = destinationCollection.isNull() ? QStringLiteral("") : destinationCollection;
        if (!m_databaseTransaction->getRowid(&query.destinationRowid, query.destinationKey,
                                             query.destinationCollection))
            return std::nullopt;
    }
    if (file)
        query.filePath = destinationFilePath;
    return query;
}

// Gathers the edges this read-write transaction has recorded but not yet written that fit the
// question: declared edges per source rowid from protocolChanges and manual edges per name from
// manualChanges. Returns empty outside a write transaction.
VeskDatabaseRelationshipEdges VeskDatabaseRelationshipTransaction::findChanges(const Query &query)
{
    VeskDatabaseRelationshipEdges list;
    if (!writeTransaction())
        return list;
    VeskDatabaseRelationshipChanges &c = changes();

    const auto nameMatches = [&](const Edge &edge) { return !query.named() || edge.name() == query.name; };
    const auto sameSource = [&](const Edge &edge) {
        // Compares by rowid once an edge carries one, otherwise by key and collection as recorded.
        return edge.has(Edge::HasSourceRowid) ? edge.m_sourceRowid == query.sourceRowid
                                              : edge.sourceKey() == query.sourceKey &&
                                                    edge.sourceCollection() == query.sourceCollection;
    };
    const auto sameDestination = [&](const Edge &edge) {
        // A file edge never has a destination row, so it never answers a destination-row question.
        if (edge.isFileEdge())
            return false;
        return edge.has(Edge::HasDestinationRowid) ? edge.m_destinationRowid == query.destinationRowid
                                                   : edge.destinationKey() == query.destinationKey &&
                                                         edge.destinationCollection() == query.destinationCollection;
    };
    const auto sameFile = [&](const Edge &edge) {
        return edge.isFileEdge() && edge.destinationFilePath() == query.filePath;
    };
    // What the question asks of an edge's ends; the source of declared edges is fixed by the list
    // they come from.
    const auto endsMatch = [&](const Edge &edge, bool manual) {
        // Only manual edges need their source checked here: declared edges were already picked
        // from the fixed source's own list in protocolChanges.
        if (manual && query.fixesSource() && !sameSource(edge))
            return false;
        if (query.fixesDestinationRow())
            return sameDestination(edge);
        if (query.fixesFile())
            return sameFile(edge);
        return true;
    };

    const auto keepDeclared = [&](const VeskDatabaseRelationshipEdges &edges) {
        for (const VeskDatabaseRelationshipEdgePtr &edge : edges) {
            // Declared edges are tested by name here; manual edges need no name test, since a
            // named question looks up only that name in manualChanges and an unnamed one takes
            // every name.
            if (nameMatches(*edge) && endsMatch(*edge, false))
                list.push_back(edge);
        }
    };
    // With the source fixed, only that source's declared list is read; otherwise every source's
    // list is.
    if (query.fixesSource()) {
        const auto found = c.protocolChanges.find(query.sourceRowid);
        if (found != c.protocolChanges.end())
            keepDeclared(found->second);
    } else {
        for (const auto &[source, edges] : c.protocolChanges)
            keepDeclared(edges);
    }

    const auto keepManual = [&](const VeskDatabaseRelationshipEdges &edges) {
        for (const VeskDatabaseRelationshipEdgePtr &edge : edges) {
            if (endsMatch(*edge, true))
                list.push_back(edge);
        }
    };
    if (query.named()) {
        const auto found = c.manualChanges.find(query.name);
        if (found != c.manualChanges.end())
            keepManual(found->second);
    } else {
        for (const auto &[name, edges] : c.manualChanges)
            keepManual(edges);
    }

    // Rowids found now stay on the edges for later questions and for the flush.
    for (const VeskDatabaseRelationshipEdgePtr &edge : list) {
        qint64 rowid = 0;
        // A lookup that fails leaves the edge without that rowid, so the removal checks in
        // enumerate's leftover loop cannot drop it.
        if (!edge->has(Edge::HasSourceRowid)) {
            if (query.fixesSource())
                edge->setSourceRowid(query.sourceRowid);
            else if (m_databaseTransaction->getRowid(&rowid, edge->sourceKey(), edge->sourceCollection()))
                edge->setSourceRowid(rowid);
        }
        if (!edge->has(Edge::HasDestinationRowid)) {
            if (query.fixesDestinationRow())
                edge->setDestinationRowid(query.destinationRowid);
            else if (m_databaseTransaction->getRowid(&rowid, edge->destinationKey(), edge->destinationCollection()))
                edge->setDestinationRowid(rowid);
        }
    }
    return list;
}

// Walks the question's statement row by row, calling block with each surviving edge and returning
// as soon as block sets stop. Recorded edges that match a row are taken out of pending, so what
// remains afterwards are edges with no stored row. A null block does nothing.
void VeskDatabaseRelationshipTransaction::enumerate(const Query &query, const EdgeBlock &block)
{
    if (!block)
        return;
    VeskDatabaseRelationshipEdges pending = findChanges(query);
    // Outside a write transaction recorded is null, so nothing counts as removed or declared anew
    // and stored rows come out unchanged.
    const VeskDatabaseRelationshipChanges *recorded = writeTransaction() ? &changes() : nullptr;
    const auto removed = [recorded](qint64 rowid) { return recorded && recorded->isRemoved(rowid); };
    const auto declaredAnew = [recorded](qint64 source) {
        return recorded && recorded->protocolChanges.count(source) != 0;
    };
    // A source that declared its edges anew replaces all its stored declared edges.
    const bool sourceDeclaredAnew = query.fixesSource() && declaredAnew(query.sourceRowid);

    bool stop = false;
    {
        // Goes last: a flush the block asked for finishes once the statement is no longer stepped.
        const VeskScopeExit flushed([this] { m_connection->_finishStatementFlush(); });
        const Statement which = query.enumerationStatement();
        const VeskWalkStatement statement(m_connection->databaseConnection()->db(), m_connection->statement(which));
        sqlite3_stmt *stmt = statement.stmt();
        // Returning here still runs the scope exit, so the flush is finished even when no
        // statement could be had.
        if (!stmt)
            return;
        const Columns columns = Query::columns(which);
        const Query::Binder binder(query);
        const VeskStatementUse use(stmt);
        // A failed bind keeps the loop from stepping and leaves its code in rc, so it is logged
        // below as a step error.
        const int bound = binder.bind(stmt);
        int rc = bound;
        while (!stop && bound == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            didReadRow();
            const qint64 edgeRowid = sqlite3_column_int64(stmt, 0);
            // A named question's rows all carry that name, so only unnamed statements read it; a
            // null name column is read as the empty string.
            const QString name =
                query.named() ? query.name : veskColumnText(stmt, columns.name).value_or(QStringLiteral(""));
            const qint64 source =
                columns.source >= 0 ? sqlite3_column_int64(stmt, columns.source) : query.sourceRowid;
            qint64 destination = query.destinationRowid;
            QString path = query.filePath;
            if (columns.destination >= 0)
                veskReadRelationshipDestination(stmt, columns.destination, &destination, &path);
            else if (query.fixesFile())
                destination = 0;
            const quint16 rules = quint16(sqlite3_column_int(stmt, columns.rules));
            const bool manual = sqlite3_column_int(stmt, columns.manual) != 0;

            // The first recorded edge that stands for this row replaces it; the row holds the
            // recorded name as the store keeps it.
            const auto standsFor = [&](const VeskDatabaseRelationshipEdgePtr &edge) {
                // A recorded edge stands only for a row of the same kind, manual or declared; with
                // no name in the question, the stored form of the edge's name must equal the row's
                // name column.
                if (edge->isManualEdge() != manual ||
                    (!query.named() && veskStoredValue(edge->name()) != name))
                    return false;
                const bool sameSource = edge->has(Edge::HasSourceRowid) && edge->m_sourceRowid == source;
                const bool sameDestination = !path.isNull() ? edge->destinationFilePath() == path
                                                            : !edge->isFileEdge() &&
                                                                  edge->has(Edge::HasDestinationRowid) &&
                                                                  edge->m_destinationRowid == destination;
                // Only the ends the question leaves open are compared, since findChanges already
                // matched the fixed ends. Example: for BySource only the destination is compared;
                // for the two kinds fixing both ends any edge of the same kind and name stands.
                switch (query.kind) {
                case Query::ByName:
                    return sameSource && sameDestination;
                case Query::BySource:
                    return sameDestination;
                case Query::ByDestination:
                case Query::ByFilePath:
                    return sameSource;
                case Query::BySourceDestination:
                case Query::BySourceFilePath:
                    break;
                }
                return true;
            };
            VeskDatabaseRelationshipEdgePtr match;
            // Erasing the match lets each recorded edge stand for at most one row, and keeps it
            // out of the leftover loop.
            const auto found = std::find_if(pending.begin(), pending.end(), standsFor);
            if (found != pending.end()) {
                match = *found;
                pending.erase(found);
            }

            // Checked after matching, so a recorded edge whose row is dropped for a removed end is
            // consumed too and never comes out as a leftover. Ends the question fixes are not
            // tested, and a file destination is never a row.
            const bool sourceRemoved = !query.fixesSource() && removed(source);
            const bool destinationRemoved = path.isNull() && !query.fixesDestinationRow() && removed(destination);
            if (sourceRemoved || destinationRemoved)
                continue;
            if (match) {
                // A matched manual edge marked for deletion hides its row; any other match is
                // shown in the row's place.
                if (!(match->isManualEdge() && match->m_edgeAction == Edge::ActionDelete))
                    block(match, stop);
                continue;
            }
            // An unmatched declared row whose source declared its edges anew is dropped; that
            // source's new declarations come out as leftovers instead.
            if (!manual && (query.fixesSource() ? sourceDeclaredAnew : declaredAnew(source)))
                continue;

            // Keys and collections come from the question where it fixes an end, otherwise from a
            // rowid lookup; a failed lookup leaves them unset.
            VeskDatabaseRelationshipEdgePtr edge =
                Edge::fromRow(edgeRowid, name, source, destination, path, rules, manual);
            if (query.fixesSource()) {
                edge->m_sourceKey = query.sourceKey;
                edge->m_sourceCollection = query.sourceCollection;
            } else if (const auto collectionKey = m_databaseTransaction->collectionKeyForRowid(source)) {
                edge->m_sourceKey = collectionKey->key();
                edge->m_sourceCollection = collectionKey->collection();
            }
            if (query.fixesDestinationRow()) {
                edge->m_destinationKey = query.destinationKey;
                edge->m_destinationCollection = query.destinationCollection;
            } else if (path.isNull()) {
                if (const auto collectionKey = m_databaseTransaction->collectionKeyForRowid(destination)) {
                    edge->m_destinationKey = collectionKey->key();
                    edge->m_destinationCollection = collectionKey->collection();
                }
            }
            block(edge, stop);
        }
        // A stop set by block ends stepping early without an error; any other end but SQLITE_DONE,
        // a failed bind included, is logged.
        if (!stop && rc != SQLITE_DONE)
            logStepError("enumerate", rc);
    }
    // Leftover recorded edges are not visited once block has stopped.
    if (stop)
        return;

    // Recorded edges that stood for no row are shown after all stored rows, under the same rules
    // as rows.
    for (const VeskDatabaseRelationshipEdgePtr &edge : pending) {
        if (edge->isManualEdge() && edge->m_edgeAction == Edge::ActionDelete)
            continue;
        // Removal can only be seen once an edge carries the rowid, so edges whose ends could not
        // be resolved are never dropped here.
        const bool sourceRemoved = edge->has(Edge::HasSourceRowid) && removed(edge->m_sourceRowid);
        const bool destinationRemoved =
            !edge->isFileEdge() && edge->has(Edge::HasDestinationRowid) && removed(edge->m_destinationRowid);
        // As with stored rows, only ends the question leaves open are checked; a question fixing
        // both ends drops none.
        switch (query.kind) {
        case Query::ByName:
            if (sourceRemoved || destinationRemoved)
                continue;
            break;
        case Query::BySource:
            if (destinationRemoved)
                continue;
            break;
        case Query::ByDestination:
        case Query::ByFilePath:
            if (sourceRemoved)
                continue;
            break;
        case Query::BySourceDestination:
        case Query::BySourceFilePath:
            break;
        }
        block(edge, stop);
        if (stop)
            return;
    }
}

// In a read-write transaction the count walks enumerate, so recorded additions, replacements and
// deletions are counted as they would be shown; otherwise the store's count statement answers with
// the same bound parameters.
quint64 VeskDatabaseRelationshipTransaction::count(const Query &query)
{
    if (writeTransaction()) {
        quint64 counted = 0;
        // The block never sets stop, so every row and leftover edge that enumerate shows is
        // counted.
        enumerate(query, [&counted](const VeskDatabaseRelationshipEdgePtr &, bool &) { ++counted; });
        return counted;
    }
    const VeskWalkStatement statement(m_connection->databaseConnection()->db(),
                                      m_connection->statement(query.countStatement()));
    // A statement that cannot be had counts as zero edges.
    if (!statement.stmt())
        return 0;
    const Query::Binder binder(query);
    return stepCount(statement.stmt(), binder.bind(statement.stmt()), "edgeCount");
}

// ---- the public forms

void VeskDatabaseRelationshipTransaction::enumerateEdgesWithName(const QString &name, const EdgeBlock &block)
{
    // A null name makes makeQuery refuse a ByName question, so block is never called.
    if (const auto query = makeQuery(name, QString(), QString(), QString(), QString(), QString()))
        enumerate(*query, block);
}

void VeskDatabaseRelationshipTransaction::enumerateEdgesWithNameSourceKey(const QString &name,
                                                                          const QString &sourceKey,
                                                                          const QString &sourceCollection,
                                                                          const EdgeBlock &block)
{
    // A null sourceKey turns this into the by-name form; a null name means every name from this
    // source.
    if (const auto query = makeQuery(name, sourceKey, sourceCollection, QString(), QString(), QString()))
        enumerate(*query, block);
}

void VeskDatabaseRelationshipTransaction::enumerateEdgesWithNameDestinationKey(const QString &name,
                                                                               const QString &destinationKey,
                                                                               const QString &destinationCollection,
                                                                               const EdgeBlock &block)
{
    // A destination key with no row yields no question, so nothing is enumerated.
    if (const auto query = makeQuery(name, QString(), QString(), destinationKey, destinationCollection, QString()))
        enumerate(*query, block);
}

void VeskDatabaseRelationshipTransaction::enumerateEdgesWithNameDestinationFilePath(
    const QString &name, const QString &destinationFilePath, const EdgeBlock &block)
{
    // A null destinationFilePath turns this into the by-name form, which a null name then refuses.
    if (const auto query = makeQuery(name, QString(), QString(), QString(), QString(), destinationFilePath))
        enumerate(*query, block);
}

void VeskDatabaseRelationshipTransaction::enumerateEdgesWithNameSourceKeyDestinationKey(
    const QString &name, const QString &sourceKey, const QString &sourceCollection, const QString &destinationKey,
    const QString &destinationCollection, const EdgeBlock &block)
{
    // A null destinationKey makes this the by-source form; both keys must have rows for anything
    // to be enumerated.
    if (const auto query =
            makeQuery(name, sourceKey, sourceCollection, destinationKey, destinationCollection, QString()))
        enumerate(*query, block);
}

void VeskDatabaseRelationshipTransaction::enumerateEdgesWithNameSourceKeyDestinationFilePath(
    const QString &name, const QString &sourceKey, const QString &sourceCollection,
    const QString &destinationFilePath, const EdgeBlock &block)
{
    // A null sourceKey makes this the by-file form, a null path the by-source form.
    if (const auto query = makeQuery(name, sourceKey, sourceCollection, QString(), QString(), destinationFilePath))
        enumerate(*query, block);
}

quint64 VeskDatabaseRelationshipTransaction::edgeCountWithName(const QString &name)
{
    // Zero also stands for a question that could not be made, such as a null name with no ends.
    const auto query = makeQuery(name, QString(), QString(), QString(), QString(), QString());
    return query ? count(*query) : 0;
}

quint64 VeskDatabaseRelationshipTransaction::edgeCountWithNameSourceKey(const QString &name,
                                                                        const QString &sourceKey,
                                                                        const QString &sourceCollection)
{
    const auto query = makeQuery(name, sourceKey, sourceCollection, QString(), QString(), QString());
    // An unknown source key yields zero without stepping any statement.
    return query ? count(*query) : 0;
}

quint64 VeskDatabaseRelationshipTransaction::edgeCountWithNameDestinationKey(const QString &name,
                                                                             const QString &destinationKey,
                                                                             const QString &destinationCollection)
{
    const auto query = makeQuery(name, QString(), QString(), destinationKey, destinationCollection, QString());
    return query ? count(*query) : 0;
}

quint64 VeskDatabaseRelationshipTransaction::edgeCountWithNameDestinationFilePath(const QString &name,
                                                                                  const QString &destinationFilePath)
{
    const auto query = makeQuery(name, QString(), QString(), QString(), QString(), destinationFilePath);
    return query ? count(*query) : 0;
}

quint64 VeskDatabaseRelationshipTransaction::edgeCountWithNameSourceKeyDestinationKey(
    const QString &name, const QString &sourceKey, const QString &sourceCollection, const QString &destinationKey,
    const QString &destinationCollection)
{
    // Zero when either key has no row, as for the matching enumeration form.
    const auto query = makeQuery(name, sourceKey, sourceCollection, destinationKey, destinationCollection, QString());
    return query ? count(*query) : 0;
}

quint64 VeskDatabaseRelationshipTransaction::edgeCountWithNameSourceKeyDestinationFilePath(
    const QString &name, const QString &sourceKey, const QString &sourceCollection, const QString &destinationFilePath)
{
    // A null path makes this the by-source count; a null sourceKey makes it the by-file count.
    const auto query = makeQuery(name, sourceKey, sourceCollection, QString(), QString(), destinationFilePath);
    return query ? count(*query) : 0;
}
