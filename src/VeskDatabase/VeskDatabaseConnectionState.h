// Store-internal: what the database knows of one live connection, and the lock record of the
// connection's current transaction. Kept in the database's list.
//
// Rule: the list, the write lock and the snapshot are changed only inside blocks on the database's
// snapshot queue; so is the start of a read. A read's first SQLite read and its end change the read
// flags without that queue (they are atomic): every read transaction would otherwise take the
// queue three times, and readers of different connections would wait for each other there. A
// writer that waits for lazy readers says so in the database's flag before it looks at their count,
// and a reader counts itself out, when it has read or ended, before it looks at that flag: one of
// the two sees the other (sequentially consistent atomics).
#pragma once

#include "VeskDatabase/VeskDatabaseConnection.h"
#include "platform/DispatchQueue.h"

#include <QtGlobal>

#include <atomic>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class VeskDatabaseConnection;

class VeskDatabaseConnectionState
{
public:
    explicit VeskDatabaseConnectionState(const std::shared_ptr<VeskDatabaseConnection> &connection)
        : connection(connection), identity(connection.get()), connectionQueue(connection->connectionQueue())
    {
    }

    VeskDatabaseConnectionState(const VeskDatabaseConnectionState &) = delete;
    VeskDatabaseConnectionState &operator=(const VeskDatabaseConnectionState &) = delete;

    // Constant after construction. The database never keeps a connection alive; `identity` still
    // finds the record while the connection is being torn down.
    const std::weak_ptr<VeskDatabaseConnection> connection;
    const VeskDatabaseConnection *const identity;
    // Reached without locking the connection, whose last owner must never let go on the snapshot
    // queue in the middle of a walk over this list.
    const platform::DispatchQueuePtr connectionQueue;

    // Set by the connection's read start on the snapshot queue, cleared by its read end anywhere.
    std::atomic<bool> veskLevelSharedReadLock{false};  // inside a read transaction
    std::atomic<bool> sqlLevelSharedReadLock{false};   // ... whose SQLite snapshot is fixed
    std::atomic<bool> longLivedReadTransaction{false}; // ... and which is the connection's long-lived one
    // Set and cleared by the connection on its queue: it keeps a SQLite read open between reads.
    std::atomic<bool> sqliteReadKept{false};

    // Only on the snapshot queue.
    bool veskLevelExclusiveWriteLock = false; // inside a read-write transaction
    quint64 lastKnownSnapshot = 0;

    // Deliveries of other connections' change sets that arrive while the connection runs a read
    // transaction (not a long-lived one) are held here, and the connection runs them itself at the
    // read's end, still on its own queue and in commit order. A block queued on that queue instead
    // would make its next read wait until a worker thread has run it, once per commit and reader.
    //
    // The read marks itself before its start takes a snapshot on the snapshot queue, so a delivery
    // that finds no mark is of a commit published before that start: the start has caught up to it
    // already, and a block queued for it runs after this read and finds nothing left to do.
    void beginReadHoldingDeliveries() { m_deliveries.store(kReading); }
    // Answers false, with `deliver` untouched, when no read is running: the caller queues it.
    bool holdDeliveryForRead(platform::DispatchBlock &deliver)
    {
        std::lock_guard lock(m_heldMutex);
        // Listed first: a read that ends from here on and sees the mark takes it, waiting for the lock.
        m_held.push_back(std::move(deliver));
        for (unsigned current = m_deliveries.load(); current & kReading;) {
            if (m_deliveries.compare_exchange_weak(current, current | kHeld))
                return true;
        }
        deliver = std::move(m_held.back());
        m_held.pop_back();
        return false;
    }
    // What the read must run now that it ends.
    std::vector<platform::DispatchBlock> endReadHoldingDeliveries()
    {
        if (!(m_deliveries.exchange(0) & kHeld))
            return {};
        std::lock_guard lock(m_heldMutex);
        return std::exchange(m_held, {});
    }

private:
    static constexpr unsigned kReading = 1;
    static constexpr unsigned kHeld = 2;
    std::atomic<unsigned> m_deliveries{0};
    std::mutex m_heldMutex;
    std::vector<platform::DispatchBlock> m_held; // guarded by m_heldMutex
};
