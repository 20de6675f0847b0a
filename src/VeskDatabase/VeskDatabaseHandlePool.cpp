#include "VeskDatabase/VeskDatabasePrivate.h"

#include <sqlite3.h>

// ---- handle pool

sqlite3 *VeskDatabase::connectionPoolDequeue()
{
    return m_internalQueue->sync([this]() -> sqlite3 * {
        if (m_connectionPoolValues.empty())
            return nullptr;
        sqlite3 *db = m_connectionPoolValues.back();
        m_connectionPoolValues.pop_back();
        m_connectionPoolDates.pop_back();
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
        m_connectionPoolDates.push_back(QDateTime::currentDateTimeUtc());
        return true;
    });
}
