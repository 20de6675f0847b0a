// Store-internal: what the transaction objects' source files share. Their messages name the unit
// VeskDatabaseTransaction, whichever of the files logs them.
#pragma once

#include "VeskDatabase/Utilities/VeskDatabaseBinding.h"
#include "VeskDatabase/Utilities/VeskDatabaseLog.h"
#include "VeskDatabase/Utilities/VeskDatabaseStatement.h"
#include "VeskDatabase/VeskDatabase.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"
#include "platform/Error.h"

#include <sqlite3.h>

// Both level macros pass the same unit string, so messages from the reads, the settings and the
// writes are filed together; the warning form is used for sanitizer refusals in the writes.
#define VESK_TRANSACTION_LOG_ERROR(msg) VESK_UNIT_LOG_ERROR("VeskDatabaseTransaction", msg)
#define VESK_TRANSACTION_LOG_WARN(msg) VESK_UNIT_LOG_WARN("VeskDatabaseTransaction", msg)

// Expands only inside a member function, because it reads m_connection->m_db. sqlite3_errmsg
// reports that handle's most recent error, so the macro has to run right after the failing call,
// before any other call on the handle replaces the text.
#define VESK_STEP_FAILED(name, rc)                                                                           \
    VESK_TRANSACTION_LOG_ERROR(QStringLiteral("Error executing '%1': %2 %3")                                 \
                                   .arg(QLatin1String(name))                                                 \
                                   .arg(rc)                                                                  \
                                   .arg(QString::fromUtf8(sqlite3_errmsg(m_connection->m_db))))

// As VESK_STEP_FAILED, with the key appended: the last arg call fills %3 with the SQLite message
// and %4 with the key.
#define VESK_STEP_FAILED_KEY(name, rc, key)                                                                  \
    VESK_TRANSACTION_LOG_ERROR(QStringLiteral("Error executing '%1': %2 %3, key(%4)")                        \
                                   .arg(QLatin1String(name))                                                 \
                                   .arg(rc)                                                                  \
                                   .arg(QString::fromUtf8(sqlite3_errmsg(m_connection->m_db)), key))

// A row was read: the first one fixes SQLite's snapshot, which a waiting writer must learn.
#define VESK_MARK_FIRST_READ()                                                                               \
    do {                                                                                                     \
        if (m_connection->m_needsMarkSqlLevelSharedReadLock)                                                 \
            m_connection->markSqlLevelSharedReadLockAcquired();                                              \
    } while (false)
