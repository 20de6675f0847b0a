#include "VeskDatabase/Utilities/VeskDatabaseStatement.h"

#include <sqlite3.h>

VeskDatabaseStatement::~VeskDatabaseStatement()
{
    if (m_stmt)
        sqlite3_finalize(m_stmt);
}

VeskDatabaseStatement VeskDatabaseStatement::prepare(sqlite3 *db, const char *sql, int *rc)
{
    sqlite3_stmt *stmt = nullptr;
    const int result = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (rc)
        *rc = result;
    if (result != SQLITE_OK && stmt) {
        sqlite3_finalize(stmt);
        stmt = nullptr;
    }
    return VeskDatabaseStatement(stmt);
}
