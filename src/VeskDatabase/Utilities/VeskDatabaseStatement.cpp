/*
 * Manages prepared statements' lifetimes: the wrapper finalizes what it owns, the two flush
 * helpers finalize kept statements while sparing one that is mid-walk, and a walk statement
 * borrows the shared statement or prepares a private copy of its SQL when that one is busy.
 */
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
    // On failure any statement handed back is finalized, so the result is an empty wrapper and
    // `rc` holds the error.
    if (result != SQLITE_OK && stmt) {
        sqlite3_finalize(stmt);
        stmt = nullptr;
    }
    return VeskDatabaseStatement(stmt);
}

bool veskFinalizeStatements(std::span<sqlite3_stmt *> statements, bool inUseToo)
{
    bool left = false;
    for (sqlite3_stmt *&stmt : statements) {
        if (!stmt)
            continue;
        if (!inUseToo && sqlite3_stmt_busy(stmt)) {
            left = true;
            continue;
        }
        sqlite3_finalize(stmt);
        stmt = nullptr;
    }
    return left;
}

bool veskFinalizeStatements(std::span<VeskDatabaseStatement> statements, bool inUseToo)
{
    bool left = false;
    for (VeskDatabaseStatement &statement : statements) {
        if (!inUseToo && statement && sqlite3_stmt_busy(statement.stmt()))
            left = true;
        else
            statement = VeskDatabaseStatement();
    }
    return left;
}

VeskWalkStatement::VeskWalkStatement(sqlite3 *db, sqlite3_stmt *shared) : m_stmt(shared)
{
    if (shared && sqlite3_stmt_busy(shared)) {
        m_own = VeskDatabaseStatement::prepare(db, sqlite3_sql(shared));
        m_stmt = m_own.stmt();
    }
}
