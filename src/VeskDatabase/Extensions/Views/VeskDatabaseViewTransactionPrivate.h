// Store-internal: what the view transaction's source files share. Their messages name the unit
// VeskDatabaseViewTransaction, whichever of the files logs them.
#pragma once

#include "VeskDatabase/Extensions/Views/VeskDatabaseViewTransaction.h"
#include "VeskDatabase/Utilities/VeskDatabaseBinding.h"
#include "VeskDatabase/Utilities/VeskDatabaseLog.h"
#include "VeskDatabase/Utilities/VeskDatabaseStatement.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"

#include <sqlite3.h>

#define VESK_VIEW_LOG_ERROR(msg) VESK_UNIT_LOG_ERROR("VeskDatabaseViewTransaction", msg)
#define VESK_VIEW_LOG_WARN(msg) VESK_UNIT_LOG_WARN("VeskDatabaseViewTransaction", msg)

inline QString veskSqliteMessage(sqlite3 *db)
{
    return QString::fromUtf8(sqlite3_errmsg(db));
}

// A text column; the empty text for NULL or bytes that are not UTF-8. Group names and page keys
// are never null strings, so the null string stays free to mean "none".
inline QString veskViewTextColumn(sqlite3_stmt *stmt, int column)
{
    QString text = veskColumnText(stmt, column).value_or(QString());
    return text.isNull() ? QStringLiteral("") : text;
}
