// Raw SQLite sides measured against the store make their files with the store's page size: a
// durable commit writes and syncs whole pages, so a different size would measure the disk, not the
// work.
#pragma once

#include "VeskDatabase/VeskDatabaseFile.h"

#include <sqlite3.h>

#include <string>

namespace benchsupport {

// Before the file's first page is written (and before write-ahead-log mode).
inline void useStorePageSize(sqlite3 *db)
{
    const std::string sql = "PRAGMA page_size = " + std::to_string(VeskDatabaseFile::kPageSize) + ";";
    sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

} // namespace benchsupport
