// A writer process for the log-batching tests: commits rows to one store file through a handle
// opened the way the store opens its handles, and writes the id of every row whose commit returned
// to a descriptor it inherited, right after the commit returned.
//
//   log_writer_probe FILE FIRST_ID COUNT REPORT_FD
//
// Commits rows FIRST_ID, FIRST_ID + 1, ... until killed or COUNT transactions are done. Every fifth
// transaction is big enough to spill SQLite's cache into the log mid-transaction and pass the
// layer's bound; every seventh is rolled back after its writes. Rows carry their id in their bytes,
// so a frame that landed in the wrong place shows.
//
// The tests start it as a program of its own rather than a fork of the test process: a fork of a
// process with threads can inherit a lock another thread held (SQLite's, the allocator's) and wait
// on it for ever.
#include "VeskDatabase/VeskDatabaseFileLayer.h"

#include <sqlite3.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: log_writer_probe FILE FIRST_ID COUNT REPORT_FD\n");
        return 2;
    }
    const char *file = argv[1];
    const int firstId = std::atoi(argv[2]);
    const int count = std::atoi(argv[3]);
    const int reportFd = std::atoi(argv[4]);
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(file, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vesk::fileLayerName()) !=
        SQLITE_OK)
        return 2;
    // The other writer may hold the lock for seconds on a starved machine (its syncs wait on the disk).
    sqlite3_busy_timeout(db, 60000);
    sqlite3_wal_autocheckpoint(db, 0);
    if (sqlite3_exec(db,
                     "PRAGMA page_size = 2048; PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; "
                     "PRAGMA cache_size = 10; CREATE TABLE IF NOT EXISTS t(a INTEGER PRIMARY KEY, b TEXT)",
                     nullptr, nullptr, nullptr) != SQLITE_OK ||
        vesk::enableLogWriteBatching(db) != SQLITE_OK) {
        std::fprintf(stderr, "log_writer_probe: setting up: %s (%d)\n", sqlite3_errmsg(db),
                     sqlite3_extended_errcode(db));
        return 3;
    }
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?1, replace(hex(zeroblob(?2)), '00', char(65 + ?1 % 26)))", -1,
                       &insert, nullptr);
    int id = firstId;
    for (int i = 0; i < count; ++i) {
        const int rows = i % 5 == 4 ? 150 : 1;
        const bool rollBack = i % 7 == 6;
        int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        std::vector<int> ids;
        for (int r = 0; r < rows && rc == SQLITE_OK; ++r, ++id) {
            sqlite3_bind_int(insert, 1, id);
            sqlite3_bind_int(insert, 2, 900 + id % 7 * 200);
            rc = sqlite3_step(insert) == SQLITE_DONE ? SQLITE_OK : sqlite3_errcode(db);
            sqlite3_reset(insert);
            ids.push_back(id);
        }
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(db, rollBack ? "ROLLBACK" : "COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            std::fprintf(stderr, "log_writer_probe: transaction %d from row %d: %s (%d)\n", i, id,
                         sqlite3_errmsg(db), sqlite3_extended_errcode(db));
            return 4;
        }
        if (!rollBack && write(reportFd, ids.data(), ids.size() * sizeof(int)) < 0)
            return 5;
    }
    sqlite3_finalize(insert);
    return sqlite3_close(db) == SQLITE_OK ? 0 : 6;
}
