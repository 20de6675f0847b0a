// Owns one prepared SQLite statement so that it can sit in a cache, or live for one scope, and be
// finalized when its owner lets go of it.
#pragma once

#include <memory>
#include <span>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

class VeskDatabaseStatement
{
public:
    // Takes ownership; a null statement finalizes nothing.
    explicit VeskDatabaseStatement(sqlite3_stmt *stmt = nullptr) : m_stmt(stmt) {}
    ~VeskDatabaseStatement();

    // Prepares `sql` on `db`. The wrapper holds no statement when that fails; `rc` (if given)
    // receives SQLite's result.
    static VeskDatabaseStatement prepare(sqlite3 *db, const char *sql, int *rc = nullptr);

    VeskDatabaseStatement(const VeskDatabaseStatement &) = delete;
    VeskDatabaseStatement &operator=(const VeskDatabaseStatement &) = delete;
    VeskDatabaseStatement(VeskDatabaseStatement &&other) noexcept
        : m_stmt(std::exchange(other.m_stmt, nullptr))
    {
    }
    VeskDatabaseStatement &operator=(VeskDatabaseStatement &&other) noexcept
    {
        std::swap(m_stmt, other.m_stmt);
        return *this;
    }

    // For binding and stepping by the owner; never finalize it yourself.
    sqlite3_stmt *stmt() const { return m_stmt; }
    explicit operator bool() const { return m_stmt != nullptr; }

private:
    sqlite3_stmt *m_stmt;
};

using VeskDatabaseStatementPtr = std::shared_ptr<VeskDatabaseStatement>;

// Finalizes the kept statements, except (unless `inUseToo`) one in the middle of its rows, and
// answers whether one was left. A flush can be asked for from code a walk calls (its block, a
// deserializer) while the walk is stepping one of them; finalizing it would leave the walk on freed
// memory, so that flush stays pending and its owner finishes it once the walk ends.
bool veskFinalizeStatements(std::span<sqlite3_stmt *> statements, bool inUseToo = false);
bool veskFinalizeStatements(std::span<VeskDatabaseStatement> statements, bool inUseToo = false);

// The connection's statement for a walk over rows, or one of the walk's own when a walk further out
// is in the middle of the shared one (a block that starts a walk of the same kind): resetting the
// shared one would restart the outer walk from its first row.
class VeskWalkStatement
{
public:
    VeskWalkStatement(sqlite3 *db, sqlite3_stmt *shared);
    VeskWalkStatement(const VeskWalkStatement &) = delete;
    VeskWalkStatement &operator=(const VeskWalkStatement &) = delete;

    sqlite3_stmt *stmt() const { return m_stmt; }

private:
    VeskDatabaseStatement m_own;
    sqlite3_stmt *m_stmt;
};
