// Store-internal: what the database knows of one live connection. Kept in the database's list and
// touched only on its snapshot queue. The lock records of transactions join it here.
#pragma once

#include <memory>

class VeskDatabaseConnection;

class VeskDatabaseConnectionState
{
public:
    explicit VeskDatabaseConnectionState(const std::shared_ptr<VeskDatabaseConnection> &connection)
        : connection(connection), identity(connection.get())
    {
    }

    VeskDatabaseConnectionState(const VeskDatabaseConnectionState &) = delete;
    VeskDatabaseConnectionState &operator=(const VeskDatabaseConnectionState &) = delete;

    // Constant after construction. The database never keeps a connection alive; `identity` still
    // finds the record while the connection is being torn down.
    const std::weak_ptr<VeskDatabaseConnection> connection;
    const VeskDatabaseConnection *const identity;
};
