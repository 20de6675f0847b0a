#include "VeskDatabase/VeskDatabasePrivate.h"

#include "VeskDatabase/VeskDatabaseFile.h"

#include <sqlite3.h>

// The tear-down waits for the checkpoint queue, so a queued checkpoint never outlives the database
// and never keeps it alive.
void VeskDatabase::asyncCheckpoint(quint64)
{
    m_checkpointQueue->async([this] {
        if (!m_file || !m_file->db())
            return;
        int logFrames = 0;
        int checkpointed = 0;
        const int rc = sqlite3_wal_checkpoint_v2(m_file->db(), "main", SQLITE_CHECKPOINT_PASSIVE, &logFrames,
                                                 &checkpointed);
        if (rc != SQLITE_OK && rc != SQLITE_BUSY)
            VESK_DATABASE_LOG_WARN(
                QStringLiteral("sqlite3_wal_checkpoint_v2 returned error code: %1").arg(rc));
    });
}
