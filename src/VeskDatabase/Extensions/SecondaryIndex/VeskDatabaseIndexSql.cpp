/*
 * SQL helpers for the index. They quote identifiers and prepare exactly one statement, refusing
 * any text after it. They also run a statement to its end and sort QVariant values into numbers,
 * floats, dates and strings. Values are bound by that kind, with dates as seconds since a
 * reference date and NULL for anything unsupported.
 */
#include "VeskDatabase/Extensions/SecondaryIndex/VeskDatabaseIndexSql.h"

#include "VeskDatabase/Utilities/VeskDatabaseBinding.h"

#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <limits>

QString veskQuotedIdentifier(const QString &name)
{
    QString quoted = name;
    // Each embedded double quote is doubled before wrapping, so a"b becomes "a""b".
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString veskErrorMessage(sqlite3 *db)
{
    return QString::fromUtf8(sqlite3_errmsg(db));
}

VeskDatabaseStatement veskPrepareSingleStatement(sqlite3 *db, const QByteArray &sql, const char *unit,
                                                 int *rc, bool *leftover)
{
    *leftover = false;
    sqlite3_stmt *stmt = nullptr;
    const char *tail = nullptr;
    *rc = sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &stmt, &tail);
    VeskDatabaseStatement statement(stmt);
    // A failed prepare returns an empty statement with SQLite's code in rc. SQL that is only blank
    // also returns an empty statement, but rc stays SQLITE_OK.
    if (*rc != SQLITE_OK || !stmt)
        return VeskDatabaseStatement();

    const char *end = sql.constData() + sql.size();
    // tail marks where the first statement ended; anything before `end` is further text to check.
    if (tail && tail < end) {
        // Preparing the rest only compiles it: it tells white space and comments (no statement)
        // from anything else without running a thing. SQLite reads no further than a NUL, so text
        // behind one would be dropped unseen.
        sqlite3_stmt *next = nullptr;
        const int nextRc = sqlite3_prepare_v2(db, tail, int(end - tail), &next, nullptr);
        const bool onlyBlank = nextRc == SQLITE_OK && !next && !std::memchr(tail, 0, size_t(end - tail));
        // The compiled remainder is only finalized, never stepped; sqlite3_finalize accepts the
        // null it gets for blank text.
        sqlite3_finalize(next);
        if (!onlyBlank) {
            *leftover = true;
            *rc = SQLITE_MISUSE;
            VESK_INDEX_LOG_ERROR(unit, QStringLiteral("Refusing SQL with text after its statement: '%1'")
                                           .arg(QString::fromUtf8(sql)));
            return VeskDatabaseStatement();
        }
    }
    return statement;
}

int veskExecuteSingleStatement(sqlite3 *db, const QByteArray &sql, const char *unit, bool *leftover)
{
    int rc = SQLITE_OK;
    bool refused = false;
    const VeskDatabaseStatement statement = veskPrepareSingleStatement(db, sql, unit, &rc, &refused);
    // leftover may be null when the caller does not need to know why the statement was refused.
    if (leftover)
        *leftover = refused;
    if (!statement)
        return rc == SQLITE_OK ? SQLITE_ERROR : rc;
    // Result rows are stepped past and dropped. A statement that ran to its end returns
    // SQLITE_DONE, not SQLITE_OK.
    while ((rc = sqlite3_step(statement.stmt())) == SQLITE_ROW) {
    }
    return rc;
}

// ---- values

bool veskIsNumber(const QVariant &value)
{
    switch (value.typeId()) {
    // Bool and the char types count as numbers, so they bind as integers.
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

bool veskIsFloatingNumber(const QVariant &value)
{
    return value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float;
}

qint64 veskLongLongValue(const QVariant &value)
{
    // Anything not a Double or Float goes straight through QVariant's own integer conversion.
    if (!veskIsFloatingNumber(value))
        return value.toLongLong();
    // QVariant rounds; a stored integer takes the whole part, as a number's integer value does.
    const double number = value.toDouble();
    if (std::isnan(number))
        return 0;
    // Past the qint64 range the cast would be undefined, so values clamp: 1e19 gives the maximum,
    // NaN gives 0, and 2.7 or -2.7 truncate toward zero to 2 or -2.
    if (number >= 9223372036854775807.0)
        return std::numeric_limits<qint64>::max();
    if (number <= -9223372036854775808.0)
        return std::numeric_limits<qint64>::min();
    return qint64(number);
}

QString veskClassName(const QVariant &value)
{
    const char *name = value.typeName();
    // An invalid QVariant has no type name and reads as "(null)".
    return name ? QString::fromLatin1(name) : QStringLiteral("(null)");
}

double veskSecondsSinceReferenceDate(const QDateTime &date)
{
    constexpr qint64 kReferenceDateMSecs = 978307200000LL;
    // The offset is in milliseconds and the result in seconds, so a date 1500 ms after the
    // reference gives 1.5.
    return double(date.toMSecsSinceEpoch() - kReferenceDateMSecs) / 1000.0;
}

int veskBindDate(sqlite3_stmt *stmt, int index, const QDateTime &date)
{
    // An invalid date binds NULL rather than a number.
    return date.isValid() ? sqlite3_bind_double(stmt, index, veskSecondsSinceReferenceDate(date))
                          : sqlite3_bind_null(stmt, index);
}

int veskBindTextOrNull(sqlite3_stmt *stmt, int index, const QString &text)
{
    // Only a null QString binds NULL; an empty but non-null one binds as text.
    return text.isNull() ? sqlite3_bind_null(stmt, index)
                         : veskBindText(stmt, index, text, VeskTextRole::Value);
}

int veskBindQueryParameter(sqlite3_stmt *stmt, int index, const QVariant &value, bool *supported)
{
    *supported = true;
    // Double and Float also pass veskIsNumber, so they must be tested first or they would bind as
    // truncated integers.
    if (veskIsFloatingNumber(value))
        return sqlite3_bind_double(stmt, index, value.toDouble());
    if (veskIsNumber(value))
        return sqlite3_bind_int64(stmt, index, value.toLongLong());
    if (value.typeId() == QMetaType::QDateTime)
        return veskBindDate(stmt, index, value.toDateTime());
    if (value.typeId() == QMetaType::QString)
        return veskBindTextOrNull(stmt, index, value.toString());
    *supported = false;
    return sqlite3_bind_null(stmt, index);
}
