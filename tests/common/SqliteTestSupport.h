// Helpers for tests that look at a store connection's SQLite handle.
#pragma once

#include <sqlite3.h>

namespace testsupport {

// How many prepared statements the handle holds (finalized ones are gone from the list).
inline int preparedStatementCount(sqlite3 *db)
{
    int count = 0;
    for (sqlite3_stmt *stmt = sqlite3_next_stmt(db, nullptr); stmt; stmt = sqlite3_next_stmt(db, stmt))
        ++count;
    return count;
}

} // namespace testsupport
