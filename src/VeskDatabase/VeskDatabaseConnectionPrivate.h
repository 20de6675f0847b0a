// Store-internal: what the connection's source files share. Their messages name the unit
// VeskDatabaseConnection, whichever of the files logs them.
#pragma once

#include "VeskDatabase/Utilities/VeskDatabaseLog.h"
#include "VeskDatabase/Utilities/VeskScopeExit.h"
#include "VeskDatabase/VeskDatabase.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "platform/DispatchSemaphore.h"
#include "platform/Error.h"

#include <vector>

#define VESK_CONNECTION_LOG_ERROR(msg) VESK_UNIT_LOG_ERROR("VeskDatabaseConnection", msg)
#define VESK_CONNECTION_LOG_WARN(msg) VESK_UNIT_LOG_WARN("VeskDatabaseConnection", msg)

inline const QString kVeskDatabaseException = QStringLiteral("VeskDatabaseException");

// The store transactions whose blocks the calling thread runs, innermost last. A synchronous
// transaction runs its block on its caller's thread, so nested transactions of one thread are all
// here; a thread about to wait for a connection's queue learns from it what it holds.
struct VeskRunningTransaction
{
    VeskDatabaseConnection *connection;
    bool readWrite;
};
std::vector<VeskRunningTransaction> &veskRunningTransactions();

class VeskRunningTransactionScope
{
public:
    VeskRunningTransactionScope(VeskDatabaseConnection *connection, bool readWrite)
    {
        veskRunningTransactions().push_back({connection, readWrite});
    }
    ~VeskRunningTransactionScope() { veskRunningTransactions().pop_back(); }
    VeskRunningTransactionScope(const VeskRunningTransactionScope &) = delete;
    VeskRunningTransactionScope &operator=(const VeskRunningTransactionScope &) = delete;
};

template <class F> auto VeskDatabaseConnection::syncOnQueue(F &&f) const
{
    if (veskRunningTransactions().empty())
        return m_connectionQueue->sync(std::forward<F>(f));
    if (!prepareToWaitInsideTransactions())
        return m_connectionQueue->sync(std::forward<F>(f));

    // This thread holds the write queue. Its place in this connection's line is taken under the
    // lock that read-write transactions take when they are queued, so none queued later can get
    // in ahead of it (and wait for the write queue this thread holds).
    struct Turn
    {
        platform::DispatchSemaphore started;
        platform::DispatchSemaphore done;
    };
    auto turn = std::make_shared<Turn>();
    {
        std::lock_guard lock(m_lock);
        if (m_pendingReadWriteTransactions > 0)
            throw platform::Exception(
                kVeskDatabaseException,
                QStringLiteral("A read-write block may not wait for a connection whose own "
                               "read-write transaction waits for it"));
        m_connectionQueue->async([turn] {
            turn->started.signal();
            turn->done.wait();
        });
    }
    turn->started.wait();
    // The queue is held for this thread now: the connection's code must find itself on it.
    const platform::DispatchQueuePtr here = platform::DispatchQueue::current();
    here->setSpecific(&m_isOnConnectionQueueKey, const_cast<void *>(m_isOnConnectionQueueKey));
    VeskScopeExit release([&] {
        here->setSpecific(&m_isOnConnectionQueueKey, nullptr);
        turn->done.signal();
    });
    return f();
}

// Runs `f` on the connection queue: at once when already there, else waiting for it.
template <class F> auto VeskDatabaseConnection::onQueue(F &&f) const
{
    if (isOnConnectionQueue())
        return f();
    return syncOnQueue(std::forward<F>(f));
}
