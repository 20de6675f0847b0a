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

    // Only on the snapshot queue.
    bool veskLevelExclusiveWriteLock = false; // inside a read-write transaction
    quint64 lastKnownSnapshot = 0;
};
