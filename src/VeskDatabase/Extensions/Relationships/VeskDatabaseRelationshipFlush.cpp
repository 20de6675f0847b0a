// The relationship transaction's flush, run by the store before its COMMIT: it gives every recorded
// edge its final action, writes the edge rows, applies the delete rules of edges that lost an end,
// and then follows every row removed in the transaction (the rules' own removals included, so
// cascades of any depth finish in one flush) to the edges stored for it.
//
// Which rule applies, for an edge that lost one end: for a file, "all sources deleted" before
// "destination if source deleted"; for a row, delete before notify, and the "all" rule before the
// single one of its side. The "all" rules are decided last, against the table as the flush has
// written it, so an edge added in the same transaction keeps its destination.
#include "VeskDatabase/Extensions/Relationships/VeskDatabaseRelationshipTransaction.h"

#include "VeskDatabase/Extensions/Relationships/VeskDatabaseRelationship.h"
#include "VeskDatabase/Extensions/Relationships/VeskDatabaseRelationshipConnection.h"
#include "VeskDatabase/Extensions/Relationships/VeskDatabaseRelationshipPrivate.h"
#include "VeskDatabase/Utilities/VeskDatabaseBinding.h"
#include "VeskDatabase/Utilities/VeskScopeExit.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"

#include <utility>

namespace {
using Edge = VeskDatabaseRelationshipEdge;
} // namespace

// An edge whose "all" rule is decided once every recorded change is written: it lost its source
// (DeleteDestinationIfAllSourcesDeleted) or its destination (DeleteSourceIfAllDestinationsDeleted).
struct VeskDatabaseRelationshipTransaction::Deferred
{
    VeskDatabaseRelationshipEdgePtr edge;
    bool sourceGone;
};

void VeskDatabaseRelationshipTransaction::flush()
{
    m_isFlushing = true;
    const VeskScopeExit done([this] { m_isFlushing = false; });
    const VeskDatabaseRelationshipChanges &c = changes();
    // A deletion callback may add or remove edges by hand while the flush runs; they are written
    // in a further round rather than dropped at the commit.
    do {
        std::vector<Deferred> deferred;
        flushOnce(deferred);
    } while (c.hasWork());
}

void VeskDatabaseRelationshipTransaction::flushOnce(std::vector<Deferred> &deferred)
{
    VeskDatabaseRelationshipChanges &c = changes();

    // Taken out first: callbacks run below, and what they record must not change the lists walked.
    auto declared = std::exchange(c.protocolChanges, {});
    for (auto &[source, edges] : declared) {
        if (c.inserted.contains(source))
            preprocessProtocolEdgesForInsertedSource(edges, source);
        else
            preprocessProtocolEdgesForUpdatedSource(edges, source);
        processEdgeChanges(edges, deferred);
    }
    auto manual = std::exchange(c.manualChanges, {});
    for (auto &[name, edges] : manual) {
        preprocessManualEdges(edges);
        processEdgeChanges(edges, deferred);
    }

    runAllDeletedChecks(deferred);
    // Files whose sources all went with the removal of every row: no row is left but those stored
    // since, and their edges are written by now.
    for (const auto &[path, name] : std::exchange(c.filesOfAllSources, {})) {
        if (edgeCountWithDestinationFilePath(path, name, 0) == 0)
            c.filesToDelete.insert(path);
    }

    // Rows the rules remove from here on are appended and handled in the same pass.
    for (size_t i = 0; i < c.deletedOrder.size(); ++i) {
        const qint64 rowid = c.deletedOrder[i];
        const VeskCollectionKey collectionKey = c.deletedInfo.value(rowid);
        handleDeletedSourceEdges(rowid, collectionKey);
        handleDeletedDestinationEdges(rowid, collectionKey);
        deleteEdgesWithSourceOrDestination(rowid);
    }
    c.inserted.clear();
    c.deletedOrder.clear();
    c.deletedInfo.clear();
    c.deletedRowids.clear();
}

bool VeskDatabaseRelationshipTransaction::resolveDestination(const VeskDatabaseRelationshipEdgePtr &edge,
                                                             bool *removed)
{
    const VeskDatabaseRelationshipChanges &c = changes();
    if (edge->isFileEdge()) {
        *removed = false;
        return true;
    }
    if (edge->has(Edge::HasDestinationRowid)) {
        *removed = c.isRemoved(edge->m_destinationRowid);
        return true;
    }
    qint64 rowid = 0;
    switch (findRow(edge->destinationKey(), edge->destinationCollection(), &rowid)) {
    case Found::Stored:
        edge->setDestinationRowid(rowid);
        *removed = c.isRemoved(rowid);
        return true;
    case Found::Removed:
        edge->setDestinationRowid(rowid);
        *removed = true;
        return true;
    case Found::Nowhere:
        break;
    }
    *removed = false;
    return false;
}

void VeskDatabaseRelationshipTransaction::preprocessProtocolEdgesForInsertedSource(
    VeskDatabaseRelationshipEdges &edges, qint64 sourceRowid)
{
    const bool sourceRemoved = changes().isRemoved(sourceRowid);
    for (const VeskDatabaseRelationshipEdgePtr &edge : edges) {
        if (sourceRemoved)
            edge->markDelete(Edge::SourceDeleted | Edge::NotInDatabase);
        bool destinationRemoved = false;
        if (!resolveDestination(edge, &destinationRemoved))
            edge->markDelete(Edge::DestinationDeleted | Edge::BadDestination | Edge::NotInDatabase);
        else if (destinationRemoved)
            edge->markDelete(Edge::DestinationDeleted | Edge::NotInDatabase);
        else if (!sourceRemoved)
            edge->m_edgeAction = Edge::ActionInsert;
    }
}

// The declared list is matched against the source's stored declared edges: a match keeps its row
// (updating the rules when they changed), a stored edge nothing matches is no longer declared, and
// a declared edge nothing matched is new. Edges that can match nothing, and matched ones, move to
// the front of the list so that each stored row is matched at most once.
void VeskDatabaseRelationshipTransaction::preprocessProtocolEdgesForUpdatedSource(
    VeskDatabaseRelationshipEdges &edges, qint64 sourceRowid)
{
    const VeskDatabaseRelationshipChanges &c = changes();
    const bool sourceRemoved = c.isRemoved(sourceRowid);
    const size_t declared = edges.size();
    size_t front = 0;
    // Names the source on edges it no longer declares, for the destination's callback.
    std::optional<VeskCollectionKey> sourceKey;
    if (sourceRemoved)
        sourceKey = c.deletedInfo.value(sourceRowid);
    else if (declared > 0)
        sourceKey = VeskCollectionKey(edges.front()->sourceCollection(), edges.front()->sourceKey());

    for (size_t i = 0; i < declared; ++i) {
        const VeskDatabaseRelationshipEdgePtr &edge = edges[i];
        if (edge->has(Edge::HasDestinationRowid))
            continue;
        qint64 rowid = 0;
        switch (findRow(edge->destinationKey(), edge->destinationCollection(), &rowid)) {
        case Found::Stored:
            edge->setDestinationRowid(rowid);
            break;
        case Found::Removed:
            edge->setDestinationRowid(rowid);
            edge->markDelete(Edge::DestinationDeleted);
            break;
        case Found::Nowhere:
            edge->markDelete(Edge::DestinationDeleted | Edge::BadDestination | Edge::NotInDatabase);
            std::swap(edges[front], edges[i]);
            ++front;
            break;
        }
    }

    enumerateExistingEdgesWithSource(sourceRowid, [&](qint64 edgeRowid, const QString &name,
                                                      qint64 destinationRowid, const QString &path,
                                                      quint16 rules, bool manual) {
        if (manual)
            return;
        for (size_t j = front; j < declared; ++j) {
            const VeskDatabaseRelationshipEdgePtr edge = edges[j];
            // The stored name is the declared one as the store keeps it.
            if (veskStoredValue(edge->name()) != name)
                continue;
            if (!path.isNull() ? edge->destinationFilePath() != path
                               : edge->isFileEdge() || !edge->has(Edge::HasDestinationRowid) ||
                                     edge->m_destinationRowid != destinationRowid)
                continue;
            edge->setEdgeRowid(edgeRowid);
            edge->m_edgeAction = edge->nodeDeleteRules() == rules ? Edge::ActionNone : Edge::ActionUpdate;
            if (sourceRemoved)
                edge->markDelete(Edge::SourceDeleted);
            if (!edge->isFileEdge() && c.isRemoved(edge->m_destinationRowid))
                edge->markDelete(Edge::DestinationDeleted);
            std::swap(edges[front], edges[j]);
            ++front;
            return;
        }
        // No longer declared: the source counts as gone for this edge.
        VeskDatabaseRelationshipEdgePtr stored =
            Edge::fromRow(edgeRowid, name, sourceRowid, destinationRowid, path, rules, false);
        stored->markDelete(Edge::SourceDeleted);
        if (!sourceKey)
            sourceKey = m_databaseTransaction->collectionKeyForRowid(sourceRowid);
        if (sourceKey) {
            stored->m_sourceKey = sourceKey->key();
            stored->m_sourceCollection = sourceKey->collection();
        }
        if (path.isNull()) {
            if (c.isRemoved(destinationRowid)) {
                stored->m_flags |= Edge::DestinationDeleted;
            } else if (const auto collectionKey =
                           m_databaseTransaction->collectionKeyForRowid(destinationRowid)) {
                stored->m_destinationKey = collectionKey->key();
                stored->m_destinationCollection = collectionKey->collection();
            }
        }
        edges.push_back(std::move(stored));
    });

    for (size_t i = front; i < declared; ++i) {
        const VeskDatabaseRelationshipEdgePtr &edge = edges[i];
        edge->m_edgeAction = Edge::ActionInsert;
        if (sourceRemoved)
            edge->markDelete(Edge::SourceDeleted | Edge::NotInDatabase);
        if (!edge->isFileEdge() && c.isRemoved(edge->m_destinationRowid))
            edge->markDelete(Edge::DestinationDeleted | Edge::NotInDatabase);
    }
}

void VeskDatabaseRelationshipTransaction::preprocessManualEdges(VeskDatabaseRelationshipEdges &edges)
{
    const VeskDatabaseRelationshipChanges &c = changes();
    for (const VeskDatabaseRelationshipEdgePtr &edge : edges) {
        bool sourceRemoved = false;
        if (edge->has(Edge::HasSourceRowid)) {
            sourceRemoved = c.isRemoved(edge->m_sourceRowid);
        } else {
            qint64 rowid = 0;
            switch (findRow(edge->sourceKey(), edge->sourceCollection(), &rowid)) {
            case Found::Stored:
                edge->setSourceRowid(rowid);
                sourceRemoved = c.isRemoved(rowid);
                break;
            case Found::Removed:
                edge->setSourceRowid(rowid);
                sourceRemoved = true;
                break;
            case Found::Nowhere:
                // A source that never existed did not go away: no rule of the edge runs (a rule
                // would remove the destination row or file on the word of a mistyped key).
                VESK_RELATIONSHIP_LOG_WARN(
                    veskrelationship::kTransactionUnit,
                    QStringLiteral("flush - Dropping edge by hand whose source is not stored: %1")
                        .arg(edge->description()));
                edge->m_edgeAction = Edge::ActionNone;
                edge->m_flags |= Edge::BadSource | Edge::NotInDatabase;
                continue;
            }
        }
        if (sourceRemoved)
            edge->markDelete(Edge::SourceDeleted);

        bool destinationRemoved = false;
        if (!resolveDestination(edge, &destinationRemoved))
            edge->markDelete(Edge::DestinationDeleted | Edge::BadDestination | Edge::NotInDatabase);
        else if (destinationRemoved)
            edge->markDelete(Edge::DestinationDeleted);
    }
}

void VeskDatabaseRelationshipTransaction::processEdgeChanges(const VeskDatabaseRelationshipEdges &edges,
                                                             std::vector<Deferred> &deferred)
{
    VeskDatabaseRelationshipChanges &c = changes();
    for (const VeskDatabaseRelationshipEdgePtr &edge : edges) {
        switch (edge->m_edgeAction) {
        case Edge::ActionInsert:
            insertEdge(edge);
            continue;
        case Edge::ActionUpdate:
            updateEdge(edge);
            continue;
        case Edge::ActionDelete:
            break;
        default:
            continue;
        }

        const quint16 rules = edge->nodeDeleteRules();
        const bool sourceGone = edge->has(Edge::SourceDeleted | Edge::BadSource);
        const bool destinationGone = edge->has(Edge::DestinationDeleted | Edge::BadDestination);
        if (edge->isFileEdge()) {
            if (sourceGone) {
                if (rules & DeleteDestinationIfAllSourcesDeleted)
                    deferred.push_back({edge, true});
                else if (rules & DeleteDestinationIfSourceDeleted)
                    c.filesToDelete.insert(edge->destinationFilePath());
            }
        } else if (sourceGone && !destinationGone) {
            if (rules & DeleteDestinationIfAllSourcesDeleted)
                deferred.push_back({edge, true});
            else if (edge->has(Edge::HasDestinationRowid) && (rules & DeleteDestinationIfSourceDeleted))
                removeRow(edge->destinationKey(), edge->destinationCollection(), edge->m_destinationRowid);
            else if (edge->has(Edge::HasDestinationRowid) && (rules & NotifyIfSourceDeleted))
                notifyNode(edge->destinationKey(), edge->destinationCollection(), edge->m_destinationRowid,
                           edge, SourceNodeDeleted);
        } else if (destinationGone && !sourceGone) {
            if (rules & DeleteSourceIfAllDestinationsDeleted)
                deferred.push_back({edge, false});
            else if (edge->has(Edge::HasSourceRowid) && (rules & DeleteSourceIfDestinationDeleted))
                removeRow(edge->sourceKey(), edge->sourceCollection(), edge->m_sourceRowid);
            else if (edge->has(Edge::HasSourceRowid) && (rules & NotifyIfDestinationDeleted))
                notifyNode(edge->sourceKey(), edge->sourceCollection(), edge->m_sourceRowid, edge,
                           DestinationNodeDeleted);
        }
        if (!edge->has(Edge::NotInDatabase) && edge->has(Edge::HasEdgeRowid))
            deleteEdge(edge);
    }
}

// Each deferred edge is checked for the side it lost, and only an end whose rowid is known is ever
// removed: an edge whose destination key was never stored has no destination row to remove.
void VeskDatabaseRelationshipTransaction::runAllDeletedChecks(const std::vector<Deferred> &deferred)
{
    VeskDatabaseRelationshipChanges &c = changes();
    for (const Deferred &entry : deferred) {
        const VeskDatabaseRelationshipEdgePtr &edge = entry.edge;
        const qint64 source = edge->has(Edge::HasSourceRowid) ? edge->m_sourceRowid : 0;
        if (edge->isFileEdge()) {
            if (edgeCountWithDestinationFilePath(edge->destinationFilePath(), edge->name(), source) == 0)
                c.filesToDelete.insert(edge->destinationFilePath());
        } else if (entry.sourceGone) {
            if (!edge->has(Edge::HasDestinationRowid) || c.isRemoved(edge->m_destinationRowid))
                continue;
            if (edgeCountWithDestination(edge->m_destinationRowid, edge->name(), source) == 0)
                removeRow(edge->destinationKey(), edge->destinationCollection(), edge->m_destinationRowid);
        } else {
            if (!edge->has(Edge::HasSourceRowid) || c.isRemoved(edge->m_sourceRowid))
                continue;
            const qint64 destination = edge->has(Edge::HasDestinationRowid) ? edge->m_destinationRowid : 0;
            if (edgeCountWithSource(edge->m_sourceRowid, edge->name(), destination) == 0)
                removeRow(edge->sourceKey(), edge->sourceCollection(), edge->m_sourceRowid);
        }
    }
}

void VeskDatabaseRelationshipTransaction::handleDeletedSourceEdges(qint64 rowid,
                                                                   const VeskCollectionKey &collectionKey)
{
    VeskDatabaseRelationshipChanges &c = changes();
    enumerateExistingEdgesWithSource(rowid, [&](qint64 edgeRowid, const QString &name, qint64 destination,
                                                const QString &path, quint16 rules, bool manual) {
        if (!path.isNull()) {
            if (rules & DeleteDestinationIfAllSourcesDeleted) {
                if (edgeCountWithDestinationFilePath(path, name, rowid) == 0)
                    c.filesToDelete.insert(path);
            } else if (rules & DeleteDestinationIfSourceDeleted) {
                c.filesToDelete.insert(path);
            }
            return;
        }
        if (c.isRemoved(destination))
            return;
        if (rules & DeleteDestinationIfAllSourcesDeleted) {
            if (edgeCountWithDestination(destination, name, rowid) == 0)
                removeRow(QString(), QString(), destination);
        } else if (rules & DeleteDestinationIfSourceDeleted) {
            removeRow(QString(), QString(), destination);
        } else if (rules & NotifyIfSourceDeleted) {
            if (const auto destinationKey = m_databaseTransaction->collectionKeyForRowid(destination))
                notifyStoredEdge(Edge::fromRow(edgeRowid, name, rowid, destination, QString(), rules, manual),
                                 collectionKey, *destinationKey, SourceNodeDeleted);
        }
    });
}

void VeskDatabaseRelationshipTransaction::handleDeletedDestinationEdges(
    qint64 rowid, const VeskCollectionKey &collectionKey)
{
    VeskDatabaseRelationshipChanges &c = changes();
    enumerateExistingEdgesWithDestination(
        rowid, [&](qint64 edgeRowid, const QString &name, qint64 source, quint16 rules, bool manual) {
            if (c.isRemoved(source))
                return;
            if (rules & DeleteSourceIfAllDestinationsDeleted) {
                if (edgeCountWithSource(source, name, rowid) == 0)
                    removeRow(QString(), QString(), source);
            } else if (rules & DeleteSourceIfDestinationDeleted) {
                removeRow(QString(), QString(), source);
            } else if (rules & NotifyIfDestinationDeleted) {
                if (const auto sourceKey = m_databaseTransaction->collectionKeyForRowid(source))
                    notifyStoredEdge(Edge::fromRow(edgeRowid, name, source, rowid, QString(), rules, manual),
                                     *sourceKey, collectionKey, DestinationNodeDeleted);
            }
        });
}

void VeskDatabaseRelationshipTransaction::notifyStoredEdge(const VeskDatabaseRelationshipEdgePtr &edge,
                                                           const VeskCollectionKey &sourceKey,
                                                           const VeskCollectionKey &destinationKey,
                                                           VeskDatabaseRelationshipNodeChangeReason reason)
{
    edge->m_sourceKey = sourceKey.key();
    edge->m_sourceCollection = sourceKey.collection();
    edge->m_destinationKey = destinationKey.key();
    edge->m_destinationCollection = destinationKey.collection();
    const bool toldIsSource = reason == DestinationNodeDeleted;
    const VeskCollectionKey &told = toldIsSource ? sourceKey : destinationKey;
    notifyNode(told.key(), told.collection(), toldIsSource ? edge->m_sourceRowid : edge->m_destinationRowid,
               edge, reason);
}
