// The store's own file layer under SQLite: a VFS that hands everything to the default "unix" VFS,
// except that a handle's write-ahead log, while the handle syncs the log at every commit, collects
// consecutive contiguous writes and gives them to the file as one write.
#pragma once

struct sqlite3;

namespace vesk {

// The name to open the store's handles with (sqlite3_open_v2's last argument). Registers the layer
// on first use; any thread may call it. Null when the default VFS could not be found.
const char *fileLayerName();

// Called on a handle opened with the layer once its synchronous setting is in place: batches the
// log's writes when the handle syncs the log at every commit (synchronous FULL or EXTRA), and
// writes each frame as it comes otherwise. Setting PRAGMA synchronous again on the handle turns
// batching off until this is called again. Returns SQLite's result code.
int enableLogWriteBatching(sqlite3 *db);

// While set, every write the layer is given fails as on a full disk (SQLITE_FULL), for every handle
// of the process; reads and syncs go on. For tests of what a full disk does to the program.
void setWritesFailForTesting(bool fail);

} // namespace vesk
