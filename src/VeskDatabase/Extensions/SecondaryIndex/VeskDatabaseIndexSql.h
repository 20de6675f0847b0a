// Store-internal: the SQL plumbing the indexes share. Their statements are built from names a
// caller chose (registered names, column names) and from a caller's query clause, so every name is
// quoted as an identifier and every statement is prepared and run one at a time: a name cannot end
// its quotes, and a clause cannot smuggle in a second statement.
#pragma once

#include "VeskDatabase/Utilities/VeskDatabaseStatement.h"
#include "platform/Logging.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariant>

struct sqlite3;
struct sqlite3_stmt;

// Store messages under the name of the unit that logs, given as a C string (the indexes share code
// whose unit differs by index kind).
#define VESK_INDEX_LOG_AT(unit, level, msg)                                                                  \
    TW_LOG_AT(::platform::kStoreLogContext, level, QLatin1String(unit) + QLatin1String(": ") + (msg))
#define VESK_INDEX_LOG_ERROR(unit, msg) VESK_INDEX_LOG_AT(unit, ::platform::LogLevel::Error, msg)
#define VESK_INDEX_LOG_WARN(unit, msg) VESK_INDEX_LOG_AT(unit, ::platform::LogLevel::Warning, msg)

// `name` in double quotes, with every double quote inside doubled.
QString veskQuotedIdentifier(const QString &name);

// Prepares the statement `sql` holds. When text other than white space and comments follows it,
// nothing is prepared: the refusal is logged under `unit` and `leftover` is set (the caller then has
// no SQLite error to report). `rc` receives SQLite's result of the preparation.
VeskDatabaseStatement veskPrepareSingleStatement(sqlite3 *db, const QByteArray &sql, const char *unit,
                                                 int *rc, bool *leftover);

// Prepares `sql` as above and steps it to its end; SQLITE_DONE on success, else the failing result
// (SQLITE_MISUSE for refused left-over text, already logged; `leftover` tells which, when given).
int veskExecuteSingleStatement(sqlite3 *db, const QByteArray &sql, const char *unit,
                               bool *leftover = nullptr);

// SQLite's message for the handle's last failure.
QString veskErrorMessage(sqlite3 *db);

// ---- values

// Numbers of every width, and booleans, count as numbers.
bool veskIsNumber(const QVariant &value);
// Whether the number is of a floating kind (and so binds as a double).
bool veskIsFloatingNumber(const QVariant &value);
// The number as a 64-bit integer; a floating one loses its fraction (and saturates at the range).
qint64 veskLongLongValue(const QVariant &value);
// The name of the value's type, for messages.
QString veskClassName(const QVariant &value);
// Seconds since 2001-01-01 00:00:00 UTC, the reference date of stored timestamps.
double veskSecondsSinceReferenceDate(const QDateTime &date);
// The date as seconds since the reference date; an invalid date binds NULL.
int veskBindDate(sqlite3_stmt *stmt, int index, const QDateTime &date);
// A value's UTF-8 text copied by SQLite; a null string binds NULL.
int veskBindTextOrNull(sqlite3_stmt *stmt, int index, const QString &text);
// A query parameter: a floating number as a double, any other number as a 64-bit integer, a date
// as seconds since the reference date, a string as text. Anything else binds NULL and clears
// `supported`.
int veskBindQueryParameter(sqlite3_stmt *stmt, int index, const QVariant &value, bool *supported);
