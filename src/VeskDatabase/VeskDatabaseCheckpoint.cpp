// Checkpoints: copying the write-ahead log into the database file, which SQLite never does by
// itself here.
//
// A checkpoint costs the disk two syncs, and one after every commit competes with the next commit.
// So the log is checkpointed once it is long enough to pay for it (as SQLite's own automatic
// checkpoint would), when no reader needs its older frames. The write start after such a request
// waits for it: a steady writer would otherwise always find frames not yet copied, and the log
// could never start over. A checkpoint that copied every frame lets long-lived readers at the
// newest snapshot start a fresh read, which no longer holds on to the log; the next writer then
// starts the log over, and the size limit keeps its file from staying at its largest.
#include "VeskDatabase/VeskDatabasePrivate.h"

#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseConnectionState.h"
#include "VeskDatabase/VeskDatabaseFile.h"

#include <sqlite3.h>

namespace {
// Of the log file left after it starts over: about as much as the checkpoint threshold fills with
// 4 KB pages (files made before the store chose 2 KB pages; a new file fills about half). Below
// what a cycle fills, the file would be cut and grown again every cycle, and growing it syncs.
constexpr const char *kJournalSizeLimit = "PRAGMA journal_size_limit = 4194304;";
} // namespace

int VeskDatabase::noteLogFrames(void *database, sqlite3 *db, const char *, int frames)
{
    auto *self = static_cast<VeskDatabase *>(database);
    self->m_logFrames.store(frames, std::memory_order_relaxed);
    self->m_file->noteLogCommit(db);
    return SQLITE_OK;
}

void VeskDatabase::configureConnectionHandle(sqlite3 *db)
{
    // After sqlite3_wal_autocheckpoint(0), which uses the same hook slot.
    sqlite3_wal_hook(db, &VeskDatabase::noteLogFrames, this);
    const int rc = sqlite3_exec(db, kJournalSizeLimit, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        VESK_DATABASE_LOG_WARN(QStringLiteral("Error setting PRAGMA journal_size_limit: %1 %2")
                                   .arg(rc)
                                   .arg(QString::fromUtf8(sqlite3_errmsg(db))));
}

bool VeskDatabase::checkpointPays() const
{
    return m_logFrames.load(std::memory_order_relaxed) >=
           m_checkpointLogFrames.load(std::memory_order_relaxed);
}

// The tear-down waits for the checkpoint queue, so a queued checkpoint never outlives the database
// and never keeps it alive.
void VeskDatabase::asyncCheckpoint(quint64)
{
    m_checkpointsOwed.fetch_add(1, std::memory_order_relaxed);
    m_checkpointQueue->async([this] {
        if (m_file && m_file->db()) {
            int logFrames = 0;
            int checkpointed = 0;
            const int rc = sqlite3_wal_checkpoint_v2(m_file->db(), "main", SQLITE_CHECKPOINT_PASSIVE,
                                                     &logFrames, &checkpointed);
            if (rc == SQLITE_OK && logFrames == checkpointed) {
                m_fullCheckpoints.fetch_add(1);
                resetUpToDateLongLivedReaders();
            } else if (rc != SQLITE_OK && rc != SQLITE_BUSY)
                VESK_DATABASE_LOG_WARN(
                    QStringLiteral("sqlite3_wal_checkpoint_v2 returned error code: %1").arg(rc));
        }
        m_checkpointsOwed.fetch_sub(1, std::memory_order_relaxed);
    });
}

// On the write queue, before a write starts.
void VeskDatabase::waitForOwedCheckpoint()
{
    if (m_checkpointsOwed.load(std::memory_order_relaxed) > 0)
        m_checkpointQueue->sync([] {});
}

// On the checkpoint queue. Each reset is bounded in time: a reader whose queue is busy (it may wait
// for a writer that waits for this checkpoint) is left alone this time.
void VeskDatabase::resetUpToDateLongLivedReaders()
{
    std::vector<std::shared_ptr<VeskDatabaseConnection>> readers;
    std::vector<std::shared_ptr<VeskDatabaseConnection>> keepers; // of a SQLite read between reads
    m_snapshotQueue->sync([&] {
        for (const auto &state : m_connectionStates) {
            if (state->veskLevelSharedReadLock && state->longLivedReadTransaction &&
                state->lastKnownSnapshot == m_snapshot) {
                if (auto connection = state->connection.lock())
                    readers.push_back(std::move(connection));
            } else if (state->sqliteReadKept && !state->veskLevelSharedReadLock) {
                if (auto connection = state->connection.lock())
                    keepers.push_back(std::move(connection));
            }
        }
    });
    for (const auto &reader : readers)
        reader->maybeResetLongLivedReadTransaction();
    for (const auto &keeper : keepers)
        keeper->maybeEndKeptSqliteReadForCheckpoint();
    // The last share of a connection (and through it of this database) is not let go here: the
    // database's tear-down waits for this queue. So this queue keeps none once they are handed
    // on, not even a copy: the other queue may let go of its shares before this block ends.
    platform::DispatchQueue::global()->async([readers = std::move(readers), keepers = std::move(keepers)] {});
    if (m_checkpointHandOffProbe)
        m_checkpointHandOffProbe();
}

void VeskDatabase::setCheckpointLogFramesForTesting(int frames)
{
    m_checkpointLogFrames.store(frames);
}

void VeskDatabase::checkpointForTesting()
{
    asyncCheckpoint(0);
}

void VeskDatabase::setLongLivedResetProbeForTesting(std::function<void()> probe)
{
    m_checkpointQueue->sync([&] { m_longLivedResetProbe = std::move(probe); });
}

void VeskDatabase::setCheckpointHandOffProbeForTesting(std::function<void()> probe)
{
    m_checkpointQueue->sync([&] { m_checkpointHandOffProbe = std::move(probe); });
}

void VeskDatabase::setLongLivedLookProbeForTesting(std::function<void()> probe)
{
    m_checkpointQueue->sync([&] { m_longLivedLookProbe = std::move(probe); });
}
