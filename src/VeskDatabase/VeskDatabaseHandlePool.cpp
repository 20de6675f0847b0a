// The pool of idle SQLite handles: opening a handle costs more than a short-lived connection's
// work, so the handles of closed connections wait here for the next connection. One one-shot timer
// fires when the oldest handle has been idle for the lifetime; it is re-armed for the next oldest.
#include "VeskDatabase/VeskDatabasePrivate.h"

#include "platform/DispatchTimer.h"

#include <sqlite3.h>

#include <cassert>

std::chrono::steady_clock::time_point VeskDatabase::poolNow() const
{
    return m_poolClock ? m_poolClock() : std::chrono::steady_clock::now();
}

sqlite3 *VeskDatabase::connectionPoolDequeue()
{
    return m_internalQueue->sync([this]() -> sqlite3 * {
        if (m_connectionPoolValues.empty())
            return nullptr;
        sqlite3 *db = m_connectionPoolValues.front();
        m_connectionPoolValues.erase(m_connectionPoolValues.begin());
        m_connectionPoolDates.erase(m_connectionPoolDates.begin());
        resetConnectionPoolTimer();
        return db;
    });
}

bool VeskDatabase::connectionPoolEnqueue(sqlite3 *db)
{
    // A handle inside a transaction would hand its open snapshot, or its half-done writes, to the
    // next connection.
    if (!sqlite3_get_autocommit(db))
        return false;
    return m_internalQueue->sync([&] {
        if (m_connectionPoolValues.size() >= m_maxConnectionPoolCount)
            return false;
        m_connectionPoolValues.push_back(db);
        m_connectionPoolDates.push_back(poolNow());
        if (m_connectionPoolValues.size() == 1)
            resetConnectionPoolTimer();
        return true;
    });
}

quint32 VeskDatabase::maxConnectionPoolCount() const
{
    return m_internalQueue->sync([this] { return m_maxConnectionPoolCount; });
}

void VeskDatabase::setMaxConnectionPoolCount(quint32 count)
{
    m_internalQueue->sync([&] {
        m_maxConnectionPoolCount = count;
        if (m_connectionPoolValues.size() <= count)
            return;
        while (m_connectionPoolValues.size() > count)
            closePooledHandle(0);
        resetConnectionPoolTimer();
    });
}

double VeskDatabase::connectionPoolLifetime() const
{
    return m_internalQueue->sync([this] { return m_connectionPoolLifetime; });
}

void VeskDatabase::setConnectionPoolLifetime(double seconds)
{
    m_internalQueue->sync([&] {
        m_connectionPoolLifetime = seconds;
        resetConnectionPoolTimer();
    });
}

// A handle that cannot be closed is logged and dropped all the same.
void VeskDatabase::closePooledHandle(size_t index)
{
    sqlite3 *db = m_connectionPoolValues[index];
    const int rc = sqlite3_close(db);
    if (rc != SQLITE_OK)
        VESK_DATABASE_LOG_ERROR(QStringLiteral("Error in sqlite_close: %1 %2")
                                    .arg(rc)
                                    .arg(QString::fromUtf8(sqlite3_errmsg(db))));
    m_connectionPoolValues.erase(m_connectionPoolValues.begin() + qsizetype(index));
    m_connectionPoolDates.erase(m_connectionPoolDates.begin() + qsizetype(index));
}

void VeskDatabase::resetConnectionPoolTimer()
{
    if (!(m_connectionPoolLifetime > 0) || m_connectionPoolValues.empty()) {
        if (m_connectionPoolTimer) {
            m_connectionPoolTimer->cancel();
            m_connectionPoolTimer.reset();
        }
        return;
    }
    if (!m_connectionPoolTimer) {
        std::weak_ptr<VeskDatabase> weak = weak_from_this();
        m_connectionPoolTimer = platform::DispatchTimer::create(m_internalQueue, [weak] {
            if (const auto database = weak.lock())
                database->handleConnectionPoolTimerFire();
        });
    }
    // When the oldest handle has been idle for the lifetime.
    const auto lifetime = veskLifetimeDelay(m_connectionPoolLifetime);
    const auto due = m_connectionPoolDates.front() + lifetime;
    m_connectionPoolTimer->scheduleOneShot(
        std::chrono::duration_cast<std::chrono::nanoseconds>(due - poolNow()));
}

void VeskDatabase::handleConnectionPoolTimerFire()
{
    const auto now = poolNow();
    const auto lifetime = std::chrono::duration<double>(m_connectionPoolLifetime);
    while (!m_connectionPoolValues.empty()) {
        const auto idle = now - m_connectionPoolDates.front();
        if (idle < lifetime && idle.count() >= 0)
            break;
        closePooledHandle(0);
    }
    resetConnectionPoolTimer();
}

std::vector<sqlite3 *> VeskDatabase::connectionPoolHandlesForTesting() const
{
    return m_internalQueue->sync([this] { return m_connectionPoolValues; });
}

void VeskDatabase::setConnectionPoolClockForTesting(PoolClock clock)
{
    m_internalQueue->sync([&] { m_poolClock = std::move(clock); });
}
