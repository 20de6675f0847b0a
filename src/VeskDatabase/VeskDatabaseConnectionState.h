// Store-internal: what the database knows of one live connection, and the lock record of the
// connection's current transaction. Kept in the database's list.
//
// Rule: every field below `identity` is read and written only inside blocks on the database's
// snapshot queue. The semaphore itself is waited on and signalled outside that queue.
#pragma once

#include "VeskDatabase/VeskDatabaseConnection.h"
#include "platform/DispatchQueue.h"
#include "platform/DispatchSemaphore.h"

#include <QtGlobal>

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

    // Made the first time the connection's writer has to wait for readers, kept for later waits.
    void prepareWriteLock()
    {
        if (!writeSemaphore)
            writeSemaphore = std::make_shared<platform::DispatchSemaphore>(0);
    }
    void waitForWriteLock() const
    {
        if (writeSemaphore)
            writeSemaphore->wait();
    }
    void signalWriteLock() const
    {
        if (writeSemaphore)
            writeSemaphore->signal();
    }

    // Constant after construction. The database never keeps a connection alive; `identity` still
    // finds the record while the connection is being torn down.
    const std::weak_ptr<VeskDatabaseConnection> connection;
    const VeskDatabaseConnection *const identity;
    // Reached without locking the connection, whose last owner must never let go on the snapshot
    // queue in the middle of a walk over this list.
    const platform::DispatchQueuePtr connectionQueue;

    // Only on the snapshot queue.
    std::shared_ptr<platform::DispatchSemaphore> writeSemaphore;
    bool veskLevelSharedReadLock = false;     // inside a read transaction
    bool sqlLevelSharedReadLock = false;      // ... whose SQLite snapshot is fixed
    bool longLivedReadTransaction = false;    // ... and which is the connection's long-lived one
    bool veskLevelExclusiveWriteLock = false; // inside a read-write transaction
    bool waitingForWriteLock = false;         // the writer waits for lazy readers
    quint64 lastKnownSnapshot = 0;
};
