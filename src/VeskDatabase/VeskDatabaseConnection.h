// A client's handle on the store: every transaction of the handle runs on its own serial queue.
//
// Only what the database needs of a connection exists so far: its queue, its registration with the
// database (done on that queue, so it comes before any transaction queued on the connection) and
// the snapshot it took in when it was prepared.
#pragma once

#include "platform/DispatchQueue.h"

#include <memory>

class VeskDatabase;

class VeskDatabaseConnection : public std::enable_shared_from_this<VeskDatabaseConnection>
{
    struct Passkey
    {
    };

public:
    VeskDatabaseConnection(Passkey, std::shared_ptr<VeskDatabase> database);
    ~VeskDatabaseConnection();
    VeskDatabaseConnection(const VeskDatabaseConnection &) = delete;
    VeskDatabaseConnection &operator=(const VeskDatabaseConnection &) = delete;

    const std::shared_ptr<VeskDatabase> &database() const { return m_database; }
    const platform::DispatchQueuePtr &connectionQueue() const { return m_connectionQueue; }
    bool isOnConnectionQueue() const
    {
        return platform::DispatchQueue::getSpecific(&m_isOnConnectionQueueKey);
    }

    // Test-only: the snapshot this connection has taken in. Waits for the connection queue.
    quint64 snapshotForTesting() const;

private:
    friend class VeskDatabase;

    // Made only by VeskDatabase::newConnection.
    static std::shared_ptr<VeskDatabaseConnection> create(std::shared_ptr<VeskDatabase> database);

    // Takes over the database's current state; runs on the connection queue inside a block on the
    // database's snapshot queue.
    void prepare();

    // Constant after construction.
    const std::shared_ptr<VeskDatabase> m_database;
    const platform::DispatchQueuePtr m_connectionQueue;
    const void *const m_isOnConnectionQueueKey = &m_isOnConnectionQueueKey;

    // Only on the connection queue.
    quint64 m_snapshot = 0;
};
