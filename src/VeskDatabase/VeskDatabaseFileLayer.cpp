#include "VeskDatabase/VeskDatabaseFileLayer.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <mutex>

// SQLite writes each frame of the log with two writes (its 24-byte header, then the page), some
// eighteen frames a commit, and every write is a system call. The layer collects a log's
// consecutive contiguous writes and gives them to the file as one.
//
// When collected bytes reach the file:
// - before anything of the log's file is used that could see them or rely on them: a read, the
//   size, a truncate, a sync, a lock, a file control, and its close;
// - before a write that does not continue them, and before they would pass kBatchLimit;
// - before the handle takes or lets go of a lock in the shared memory of the log: a frame is only
//   written inside a write transaction, under the write lock, so the bytes of a transaction that
//   did not commit (a rollback after a spill of the cache) are in the file before another
//   connection may write the same frames.
// The other connections see new frames when the writer publishes them in the shared memory,
// without a call to the log's file; only a sync before that is certain. So the layer batches only
// while the handle syncs the log at every commit (synchronous FULL or EXTRA), where SQLite syncs
// the frames of a commit before it publishes them, and the sync writes them first. With NORMAL or
// OFF every write goes to the file as it comes, and so it does on a file without powersafe
// overwrite, where SQLite pads a commit with frames written after that sync.
//
// A flush that fails returns the file's error from the call that flushed and drops the bytes:
// SQLite then rolls the transaction back, as after a failed write, and the frames after its last
// commit are never read again, while keeping them could later write them over another
// connection's frames.
//
// A commit whose sync of the log fails is reported as failed and never published, but its frames,
// commit frame included, are in the file with valid checksums: the recovery of the next open would
// take them in unless a later commit wrote over them. While the handle syncs the log at every
// commit, every frame written since its last good sync belongs to that failed transaction, so the
// layer spoils the salt of the first of them: recovery stops there, before the failed commit.

namespace {

constexpr char kLayerName[] = "vesk-unix";
// A custom file control of the database file: its argument, an int, says whether the handle syncs
// the log at every commit. SQLite keeps the codes below 100 for itself.
constexpr int kFcntlLogSyncsEveryCommit = 0x56455301;
// The default VFS writes at most 128 KiB in one call (SQLite's largest page is 64 KiB); a text
// clip's commit is 35-45 KB of frames.
constexpr int kBatchLimit = 120 * 1024;
constexpr int kFirstCapacity = 64 * 1024;

// Tests' full disk: every handle of the process, whichever connection it belongs to, meets it.
std::atomic<bool> gWritesFail{false};

struct LayerFile
{
    sqlite3_file base;
    sqlite3_file *real;      // the default VFS's file, stored right after this object
    LayerFile *database;     // a log: its database file
    LayerFile *log;          // a database file: its open log
    int logSyncsEveryCommit; // a database file: the handle's word (kFcntlLogSyncsEveryCommit)
    unsigned char *buffer;   // a log: the collected bytes
    int used;
    int capacity;
    sqlite3_int64 offset;         // where buffer[0] goes
    int isLog;                    // the file is a write-ahead log
    int hasUnsynced;              // a log: bytes were written since its last good sync
    sqlite3_int64 unsyncedOffset; // a log: the lowest offset written since then
};
static_assert(sizeof(LayerFile) % 8 == 0, "the wrapped file follows at an aligned address");

sqlite3_vfs *realVfs(sqlite3_vfs *vfs)
{
    return static_cast<sqlite3_vfs *>(vfs->pAppData);
}
LayerFile *layerFile(sqlite3_file *file)
{
    return reinterpret_cast<LayerFile *>(file);
}
sqlite3_file *realFile(sqlite3_file *file)
{
    return layerFile(file)->real;
}

bool batching(const LayerFile *file)
{
    return file->database && file->database->logSyncsEveryCommit;
}

int flush(LayerFile *file)
{
    if (!file || file->used == 0)
        return SQLITE_OK;
    const int used = file->used;
    file->used = 0;
    return file->real->pMethods->xWrite(file->real, file->buffer, used, file->offset);
}

// Flushes the file's own buffer (a log) or its log's (a database file).
int flushFor(sqlite3_file *file)
{
    LayerFile *layer = layerFile(file);
    return flush(layer->log ? layer->log : layer);
}

// Calls `call` with the wrapped file once the collected bytes are written; a failed flush is the
// answer. An unlock-like call (`always`) is passed on even then, and answers the flush's error.
template <typename Call> int afterFlush(sqlite3_file *file, Call call, bool always = false)
{
    const int rc = flushFor(file);
    if (rc != SQLITE_OK && !always)
        return rc;
    const int callRc = call(realFile(file));
    return rc != SQLITE_OK ? rc : callRc;
}

bool collect(LayerFile *file, const void *data, int amount, sqlite3_int64 offset)
{
    if (file->used > 0 && offset != file->offset + file->used)
        return false;
    const int needed = file->used + amount;
    if (needed > kBatchLimit)
        return false;
    if (needed > file->capacity) {
        const int capacity = needed <= kFirstCapacity ? kFirstCapacity : kBatchLimit;
        auto *grown = static_cast<unsigned char *>(sqlite3_realloc(file->buffer, capacity));
        if (!grown)
            return false;
        file->buffer = grown;
        file->capacity = capacity;
    }
    if (file->used == 0)
        file->offset = offset;
    std::memcpy(file->buffer + file->used, data, static_cast<size_t>(amount));
    file->used = needed;
    return true;
}

// The log's header and the frames' headers (SQLite's write-ahead log format).
constexpr sqlite3_int64 kLogHeaderSize = 32;
constexpr sqlite3_int64 kLogHeaderSaltOffset = 16;
constexpr sqlite3_int64 kFrameSaltOffset = 8;

void noteLogWrite(LayerFile *layer, sqlite3_int64 offset)
{
    if (!layer->isLog)
        return;
    if (!layer->hasUnsynced || offset < layer->unsyncedOffset)
        layer->unsyncedOffset = offset;
    layer->hasUnsynced = 1;
}

// The sync of a commit failed: the first frame written since the last good sync gets a salt that
// is not the log's, so no recovery reads that frame or any after it. A log started over in this
// transaction (its header unsynced) loses its header instead: everything before was in the
// database file already. Best effort: the disk may refuse this too.
void spoilUnsyncedFrames(LayerFile *layer)
{
    const sqlite3_int64 salt = layer->unsyncedOffset < kLogHeaderSize
                                   ? kLogHeaderSaltOffset
                                   : layer->unsyncedOffset + kFrameSaltOffset;
    unsigned char bytes[4];
    sqlite3_file *real = layer->real;
    if (real->pMethods->xRead(real, bytes, sizeof bytes, salt) != SQLITE_OK)
        return;
    for (unsigned char &byte : bytes)
        byte = static_cast<unsigned char>(~byte);
    if (real->pMethods->xWrite(real, bytes, sizeof bytes, salt) == SQLITE_OK)
        real->pMethods->xSync(real, SQLITE_SYNC_NORMAL);
}

int layerWrite(sqlite3_file *file, const void *data, int amount, sqlite3_int64 offset)
{
    if (gWritesFail.load(std::memory_order_relaxed))
        return SQLITE_FULL;
    LayerFile *layer = layerFile(file);
    noteLogWrite(layer, offset);
    if (batching(layer)) {
        if (collect(layer, data, amount, offset))
            return SQLITE_OK;
        if (const int rc = flush(layer))
            return rc;
        if (collect(layer, data, amount, offset))
            return SQLITE_OK;
    } else if (const int rc = flush(layer)) {
        return rc;
    }
    return layer->real->pMethods->xWrite(layer->real, data, amount, offset);
}

int layerClose(sqlite3_file *file)
{
    LayerFile *layer = layerFile(file);
    int rc = flushFor(file);
    if (layer->database)
        layer->database->log = nullptr;
    if (layer->log)
        layer->log->database = nullptr;
    const int closeRc = layer->real->pMethods->xClose(layer->real);
    sqlite3_free(layer->buffer);
    layer->buffer = nullptr;
    return rc != SQLITE_OK ? rc : closeRc;
}

int layerRead(sqlite3_file *file, void *data, int amount, sqlite3_int64 offset)
{
    return afterFlush(file,
                      [&](sqlite3_file *real) { return real->pMethods->xRead(real, data, amount, offset); });
}

int layerTruncate(sqlite3_file *file, sqlite3_int64 size)
{
    return afterFlush(file, [&](sqlite3_file *real) { return real->pMethods->xTruncate(real, size); });
}

int layerSync(sqlite3_file *file, int flags)
{
    LayerFile *layer = layerFile(file);
    const int rc = afterFlush(file, [&](sqlite3_file *real) { return real->pMethods->xSync(real, flags); });
    if (layer->isLog && layer->hasUnsynced) {
        // Only where every commit ends with this sync are all unsynced frames the failed commit's;
        // elsewhere they may be commits already published.
        if (rc != SQLITE_OK && batching(layer))
            spoilUnsyncedFrames(layer);
        layer->hasUnsynced = 0;
    }
    return rc;
}

int layerFileSize(sqlite3_file *file, sqlite3_int64 *size)
{
    return afterFlush(file, [&](sqlite3_file *real) { return real->pMethods->xFileSize(real, size); });
}

int layerLock(sqlite3_file *file, int lock)
{
    return afterFlush(file, [&](sqlite3_file *real) { return real->pMethods->xLock(real, lock); });
}

int layerUnlock(sqlite3_file *file, int lock)
{
    return afterFlush(
        file, [&](sqlite3_file *real) { return real->pMethods->xUnlock(real, lock); }, true);
}

int layerCheckReservedLock(sqlite3_file *file, int *result)
{
    return afterFlush(file,
                      [&](sqlite3_file *real) { return real->pMethods->xCheckReservedLock(real, result); });
}

// Without powersafe overwrite SQLite pads a commit out to the sector boundary once it has synced
// the log, and publishes those frames with the commit unsynced: nothing certain comes between their
// writes and other connections reading them, so such a log writes every frame as it comes.
bool commitEndsWithItsSync(const LayerFile *database)
{
    const int characteristics = database->real->pMethods->xDeviceCharacteristics(database->real);
    return (characteristics & SQLITE_IOCAP_POWERSAFE_OVERWRITE) != 0;
}

bool isSynchronousPragma(void *argument)
{
    const char *const *words = static_cast<const char *const *>(argument);
    return words[1] && sqlite3_stricmp(words[1], "synchronous") == 0 && words[2];
}

int layerFileControl(sqlite3_file *file, int op, void *argument)
{
    LayerFile *layer = layerFile(file);
    if (op == kFcntlLogSyncsEveryCommit || (op == SQLITE_FCNTL_PRAGMA && isSynchronousPragma(argument))) {
        // Whatever the new setting, the bytes collected under the old one go first.
        const int rc = flushFor(file);
        layer->logSyncsEveryCommit = op == kFcntlLogSyncsEveryCommit && *static_cast<int *>(argument) != 0 &&
                                     commitEndsWithItsSync(layer);
        if (op == kFcntlLogSyncsEveryCommit || rc != SQLITE_OK)
            return rc;
    } else if (const int rc = flushFor(file)) {
        return rc;
    }
    return layer->real->pMethods->xFileControl(layer->real, op, argument);
}

int layerSectorSize(sqlite3_file *file)
{
    return realFile(file)->pMethods->xSectorSize(realFile(file));
}

int layerDeviceCharacteristics(sqlite3_file *file)
{
    return realFile(file)->pMethods->xDeviceCharacteristics(realFile(file));
}

int layerShmMap(sqlite3_file *file, int page, int pageSize, int extend, void volatile **memory)
{
    return realFile(file)->pMethods->xShmMap(realFile(file), page, pageSize, extend, memory);
}

int layerShmLock(sqlite3_file *file, int offset, int count, int flags)
{
    // The log's write lock (slot 0) goes: frames written under it that no sync followed were rolled
    // back, and the next writer, maybe of another handle, writes over them.
    if (offset == 0 && (flags & SQLITE_SHM_UNLOCK) && (flags & SQLITE_SHM_EXCLUSIVE)) {
        LayerFile *layer = layerFile(file);
        if (layer->log)
            layer->log->hasUnsynced = 0;
    }
    return afterFlush(
        file, [&](sqlite3_file *real) { return real->pMethods->xShmLock(real, offset, count, flags); },
        (flags & SQLITE_SHM_UNLOCK) != 0);
}

void layerShmBarrier(sqlite3_file *file)
{
    realFile(file)->pMethods->xShmBarrier(realFile(file));
}

int layerShmUnmap(sqlite3_file *file, int deleteFlag)
{
    return afterFlush(
        file, [&](sqlite3_file *real) { return real->pMethods->xShmUnmap(real, deleteFlag); }, true);
}

int layerFetch(sqlite3_file *file, sqlite3_int64 offset, int amount, void **pointer)
{
    return afterFlush(
        file, [&](sqlite3_file *real) { return real->pMethods->xFetch(real, offset, amount, pointer); });
}

int layerUnfetch(sqlite3_file *file, sqlite3_int64 offset, void *pointer)
{
    return realFile(file)->pMethods->xUnfetch(realFile(file), offset, pointer);
}

// Version 3 like the default VFS's files; those of a lower version get one of their own version
// (see layerOpen), so SQLite never calls a method the wrapped file lacks.
const sqlite3_io_methods kMethods[] = {
    {1, layerClose, layerRead, layerWrite, layerTruncate, layerSync, layerFileSize, layerLock, layerUnlock,
     layerCheckReservedLock, layerFileControl, layerSectorSize, layerDeviceCharacteristics, nullptr, nullptr,
     nullptr, nullptr, nullptr, nullptr},
    {2, layerClose, layerRead, layerWrite, layerTruncate, layerSync, layerFileSize, layerLock, layerUnlock,
     layerCheckReservedLock, layerFileControl, layerSectorSize, layerDeviceCharacteristics, layerShmMap,
     layerShmLock, layerShmBarrier, layerShmUnmap, nullptr, nullptr},
    {3, layerClose, layerRead, layerWrite, layerTruncate, layerSync, layerFileSize, layerLock, layerUnlock,
     layerCheckReservedLock, layerFileControl, layerSectorSize, layerDeviceCharacteristics, layerShmMap,
     layerShmLock, layerShmBarrier, layerShmUnmap, layerFetch, layerUnfetch},
};

bool isLayerFile(const sqlite3_file *file)
{
    return file && file->pMethods >= &kMethods[0] && file->pMethods <= &kMethods[2];
}

int layerOpen(sqlite3_vfs *vfs, sqlite3_filename name, sqlite3_file *file, int flags, int *outFlags)
{
    LayerFile *layer = layerFile(file);
    std::memset(layer, 0, sizeof(LayerFile));
    layer->real = reinterpret_cast<sqlite3_file *>(layer + 1);
    const int rc = realVfs(vfs)->xOpen(realVfs(vfs), name, layer->real, flags, outFlags);
    // SQLite closes a file whose methods are set even when its opening failed.
    const sqlite3_io_methods *realMethods = layer->real->pMethods;
    if (!realMethods)
        return rc;
    layer->base.pMethods = &kMethods[realMethods->iVersion >= 3 ? 2 : realMethods->iVersion < 2 ? 0 : 1];
    layer->isLog = (flags & SQLITE_OPEN_WAL) != 0;
    if (rc == SQLITE_OK && (flags & SQLITE_OPEN_WAL) && name) {
        sqlite3_file *database = sqlite3_database_file_object(name);
        if (isLayerFile(database)) {
            LayerFile *databaseLayer = layerFile(database);
            if (databaseLayer->log)
                databaseLayer->log->database = nullptr;
            databaseLayer->log = layer;
            layer->database = databaseLayer;
        }
    }
    return rc;
}

int layerDelete(sqlite3_vfs *vfs, const char *name, int syncDir)
{
    return realVfs(vfs)->xDelete(realVfs(vfs), name, syncDir);
}

int layerAccess(sqlite3_vfs *vfs, const char *name, int flags, int *result)
{
    return realVfs(vfs)->xAccess(realVfs(vfs), name, flags, result);
}

int layerFullPathname(sqlite3_vfs *vfs, const char *name, int size, char *out)
{
    return realVfs(vfs)->xFullPathname(realVfs(vfs), name, size, out);
}

void *layerDlOpen(sqlite3_vfs *vfs, const char *name)
{
    return realVfs(vfs)->xDlOpen(realVfs(vfs), name);
}

void layerDlError(sqlite3_vfs *vfs, int size, char *message)
{
    realVfs(vfs)->xDlError(realVfs(vfs), size, message);
}

void (*layerDlSym(sqlite3_vfs *vfs, void *handle, const char *symbol))(void)
{
    return realVfs(vfs)->xDlSym(realVfs(vfs), handle, symbol);
}

void layerDlClose(sqlite3_vfs *vfs, void *handle)
{
    realVfs(vfs)->xDlClose(realVfs(vfs), handle);
}

int layerRandomness(sqlite3_vfs *vfs, int size, char *out)
{
    return realVfs(vfs)->xRandomness(realVfs(vfs), size, out);
}

int layerSleep(sqlite3_vfs *vfs, int microseconds)
{
    return realVfs(vfs)->xSleep(realVfs(vfs), microseconds);
}

int layerCurrentTime(sqlite3_vfs *vfs, double *now)
{
    return realVfs(vfs)->xCurrentTime(realVfs(vfs), now);
}

int layerGetLastError(sqlite3_vfs *vfs, int size, char *message)
{
    return realVfs(vfs)->xGetLastError(realVfs(vfs), size, message);
}

int layerCurrentTimeInt64(sqlite3_vfs *vfs, sqlite3_int64 *now)
{
    return realVfs(vfs)->xCurrentTimeInt64(realVfs(vfs), now);
}

int layerSetSystemCall(sqlite3_vfs *vfs, const char *name, sqlite3_syscall_ptr call)
{
    return realVfs(vfs)->xSetSystemCall(realVfs(vfs), name, call);
}

sqlite3_syscall_ptr layerGetSystemCall(sqlite3_vfs *vfs, const char *name)
{
    return realVfs(vfs)->xGetSystemCall(realVfs(vfs), name);
}

const char *layerNextSystemCall(sqlite3_vfs *vfs, const char *name)
{
    return realVfs(vfs)->xNextSystemCall(realVfs(vfs), name);
}

sqlite3_vfs *registerLayer()
{
    sqlite3_vfs *real = sqlite3_vfs_find("unix");
    if (!real || real->iVersion < 3)
        return nullptr;
    static sqlite3_vfs layer = {
        3,
        static_cast<int>(sizeof(LayerFile)) + real->szOsFile,
        real->mxPathname,
        nullptr,
        kLayerName,
        real,
        layerOpen,
        layerDelete,
        layerAccess,
        layerFullPathname,
        layerDlOpen,
        layerDlError,
        layerDlSym,
        layerDlClose,
        layerRandomness,
        layerSleep,
        layerCurrentTime,
        layerGetLastError,
        layerCurrentTimeInt64,
        layerSetSystemCall,
        layerGetSystemCall,
        layerNextSystemCall,
    };
    return sqlite3_vfs_register(&layer, 0) == SQLITE_OK ? &layer : nullptr;
}

} // namespace

namespace vesk {

const char *fileLayerName()
{
    static std::once_flag once;
    static sqlite3_vfs *layer = nullptr;
    std::call_once(once, [] { layer = registerLayer(); });
    return layer ? layer->zName : nullptr;
}

void setWritesFailForTesting(bool fail)
{
    gWritesFail.store(fail);
}

int enableLogWriteBatching(sqlite3 *db)
{
    // A handle takes the log's own default setting when it first opens the log, so the setting is
    // read after a read has opened it.
    sqlite3_stmt *statement = nullptr;
    int rc = sqlite3_exec(db, "PRAGMA schema_version;", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        rc = sqlite3_prepare_v2(db, "PRAGMA synchronous;", -1, &statement, nullptr);
    int level = 0;
    if (rc == SQLITE_OK) {
        rc = sqlite3_step(statement);
        if (rc == SQLITE_ROW) {
            level = sqlite3_column_int(statement, 0);
            rc = SQLITE_OK;
        }
    }
    sqlite3_finalize(statement);
    if (rc != SQLITE_OK)
        return rc;
    int syncsEveryCommit = level >= 2 ? 1 : 0;
    rc = sqlite3_file_control(db, "main", kFcntlLogSyncsEveryCommit, &syncsEveryCommit);
    // A handle opened without the layer does not know the code; it goes on without batching.
    return rc == SQLITE_NOTFOUND ? SQLITE_OK : rc;
}

} // namespace vesk
