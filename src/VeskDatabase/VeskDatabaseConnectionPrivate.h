// Store-internal: what the connection's source files share. Their messages name the unit
// VeskDatabaseConnection, whichever of the files logs them.
#pragma once

#include "VeskDatabase/Utilities/VeskDatabaseLog.h"
#include "VeskDatabase/VeskDatabase.h"
#include "VeskDatabase/VeskDatabaseConnection.h"

#define VESK_CONNECTION_LOG_ERROR(msg) VESK_UNIT_LOG_ERROR("VeskDatabaseConnection", msg)
#define VESK_CONNECTION_LOG_WARN(msg) VESK_UNIT_LOG_WARN("VeskDatabaseConnection", msg)

// Runs `f` on the connection queue: at once when already there, else waiting for it.
template <class F> auto VeskDatabaseConnection::onQueue(F &&f) const
{
    if (isOnConnectionQueue())
        return f();
    return m_connectionQueue->sync(std::forward<F>(f));
}
