#include "VeskDatabase/VeskDatabasePrivate.h"

#include "VeskDatabase/Utilities/VeskScopeExit.h"
#include "VeskDatabase/VeskDatabaseChangeLog.h"
#include "VeskDatabase/VeskDatabaseChangeset.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseConnectionState.h"

#include <algorithm>
#include <atomic>
#include <cassert>

// ---- change sets

namespace {
using Changeset = std::shared_ptr<const VeskDatabaseChangeset>;

// A change set as small as a commit's whose dictionaries are built at commit, with nothing removed
// wholesale.
bool isSmallChangeset(const VeskDatabaseChangeset &changeset)
{
    const VeskChangeRecords *records = changeset.records.get();
    if (!records)
        return true;
    if (!records->isBuilt() || records->allKeysRemoved || !records->removedCollections.isEmpty())
        return false;
    const size_t changes = size_t(records->objectChanges().size() + records->metadataChanges().size()) +
                           records->removedKeys.size() + records->removedRowids.size();
    return changes <= VeskChangeLog::kBuildAtCommitEntries;
}
void eraseChangeset(std::vector<Changeset> &list, const Changeset &changeset)
{
    auto it = std::find(list.begin(), list.end(), changeset);
    if (it != list.end())
        list.erase(it);
}
} // namespace

void VeskDatabase::notePendingChanges(const ChangesetPtr &changeset)
{
    assert(isOnSnapshotQueue());
    assert(m_changesets->empty() || m_changesets->back()->snapshot < changeset->snapshot);
    m_changesets->push_back(changeset);
}

std::vector<VeskDatabase::ChangesetPtr> VeskDatabase::pendingAndCommittedChangesSince(quint64 since,
                                                                                      quint64 until) const
{
    assert(isOnSnapshotQueue());
    std::vector<ChangesetPtr> result;
    for (const ChangesetPtr &changeset : *m_changesets) {
        if (changeset->snapshot > since && changeset->snapshot <= until)
            result.push_back(changeset);
    }
    return result;
}

VeskDatabase::Delivery VeskDatabase::noteCommittedChanges(const ChangesetPtr &changeset,
                                                          const VeskDatabaseConnection *from)
{
    assert(isOnSnapshotQueue());
    m_snapshot = changeset->snapshot;
    m_publishedSnapshot.store(m_snapshot);
    if (changeset->registeredExtensions) {
        m_registeredExtensions = *changeset->registeredExtensions;
        m_extensionsOrder = changeset->extensionsOrder;
        m_extensionDependencies = changeset->extensionDependencies;
    }
    if (changeset->registeredTables)
        m_registeredTables = *changeset->registeredTables;

    Delivery delivery;
    delivery.changeset = changeset;
    delivery.probe = m_deliveryProbe;
    for (const auto &state : m_connectionStates) {
        if (state->identity != from && !state->connection.expired())
            delivery.receivers.push_back({state->connection, state->identity, state->connectionQueue, state});
    }
    if (delivery.receivers.empty())
        eraseChangeset(*m_changesets, changeset);
    return delivery;
}

// Off the snapshot queue: a delivery may wake a thread or run a receiver's processing, and every
// reader's start would wait for that on the snapshot queue. Commits deliver in commit order all the
// same, since they publish one after the other on the write queue.
//
// A receiver inside a read transaction is handed the delivery to run at the read's end (see the
// state record). A receiver whose queue is free with nothing waiting takes a small change set in at
// once, on this thread in its queue's turn (trySync): its processing costs a few thousand
// instructions, far less than waking a worker for it. A receiver whose queue is busy, and every
// receiver of a large change set, gets it as a block on its queue.
// A queue with an earlier commit's delivery still waiting is not free, so a later commit never
// overtakes it; and trySync never waits, so holding the writer's queues while it runs makes no
// cycle. The receiver's processing only ever waits for the snapshot queue (the list's last taker)
// and the database's internal queue (a connection let go there), both after the write queue in the
// order of queues. An exception it throws is logged (runDelivery) and never reaches the commit.
//
// The last delivery to run takes the change set off the list itself (the order of queues allows a
// connection queue to enter the snapshot queue). A block queued on the snapshot queue for that would
// wake one more thread per commit and, while it waits for one, send every reader's start on that
// queue down its slow path.
void VeskDatabase::deliverCommittedChanges(Delivery delivery)
{
    if (delivery.receivers.empty())
        return;
    const ChangesetPtr changeset = delivery.changeset;
    // The deliveries of two commits can finish in either order (the later commit's readers may be
    // quicker), so this commit's change set is looked for, not assumed to be the first.
    auto remaining = std::make_shared<std::atomic<size_t>>(delivery.receivers.size());
    platform::DispatchBlock taken = [remaining, queue = m_snapshotQueue, list = m_changesets, changeset] {
        if (remaining->fetch_sub(1) == 1)
            queue->sync([&] { eraseChangeset(*list, changeset); });
    };
    // A large commit's change set goes to every receiver's own queue, as it costs each one a walk of
    // its caches (and the first one the dictionaries' build): run here, that would hold the write
    // queue for the sum of them.
    const bool takeInAtOnce = isSmallChangeset(*changeset);
    for (const Delivery::Receiver &receiver : delivery.receivers) {
        platform::DispatchBlock deliver = [weak = receiver.connection, changeset, taken] {
            const VeskScopeExit done(taken); // also when the receiver's extension throws
            if (const auto strong = weak.lock())
                strong->noteCommittedChanges(changeset);
        };
        if (!delivery.probe) {
            if (!receiver.state->holdDeliveryForRead(deliver) &&
                !(takeInAtOnce && receiver.queue->trySync([&] { runDelivery(deliver); })))
                receiver.queue->async(std::move(deliver));
            continue;
        }
        delivery.probe(*receiver.identity, [queue = receiver.queue, deliver] { queue->async(deliver); });
    }
}

// As the queue would run it: an exception is logged and goes no further.
void VeskDatabase::runDelivery(const platform::DispatchBlock &deliver) noexcept
{
    try {
        deliver();
    } catch (const std::exception &e) {
        VESK_DATABASE_LOG_ERROR(
            QStringLiteral("A change set's delivery threw: %1").arg(QString::fromUtf8(e.what())));
    } catch (...) {
        VESK_DATABASE_LOG_ERROR(QStringLiteral("A change set's delivery threw"));
    }
}

void VeskDatabase::dropPendingChanges(const ChangesetPtr &changeset)
{
    assert(isOnSnapshotQueue());
    eraseChangeset(*m_changesets, changeset);
}

void VeskDatabase::setChangesetDeliveryProbeForTesting(ChangesetDeliveryProbe probe)
{
    m_snapshotQueue->sync([&] { m_deliveryProbe = std::move(probe); });
}

std::vector<quint64> VeskDatabase::pendingAndCommittedSnapshotsForTesting(quint64 since, quint64 until) const
{
    return m_snapshotQueue->sync([&] {
        std::vector<quint64> snapshots;
        for (const ChangesetPtr &changeset : pendingAndCommittedChangesSince(since, until))
            snapshots.push_back(changeset->snapshot);
        return snapshots;
    });
}
