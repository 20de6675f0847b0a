// Store-internal: the store's record of its log's generations, which tells at open whether the log
// beside the file was written on top of this very file or of a later state of it (a copy of the
// file put back beside a newer log).
//
// SQLite starts its log over after a checkpoint copied all of it into the file: the new generation
// has new salts in the log's header (salt-1 one more, salt-2 random). The file then holds every
// commit of the generations before, and a file that does not is not the one the log was written
// on: replayed over it, the log's pages would join pages of an older state, and the first
// checkpoint would write that mix into the file (rows lost, or a damaged file).
//
// So, right after the commit that began a generation, the store writes a row ("", "logGeneration")
// naming the generation's salts and the store's position when it began: the epoch (one more at
// every open, row ("", "epoch")) and the snapshot row, which together grow with every commit that
// changes the file. At the next open, when the log names its own generation, the file read without
// the log must be at that position or later, or hold the log's own page of the snapshot row.
#pragma once

#include <QString>

#include <compare>
#include <cstdint>
#include <mutex>
#include <optional>

struct sqlite3;

struct VeskLogSalts
{
    quint32 salt1 = 0;
    quint32 salt2 = 0;
    bool operator==(const VeskLogSalts &) const = default;
};

// Where the store's commits had got to: (epoch, snapshot row), ordered.
struct VeskStorePosition
{
    qint64 epoch = 0;
    qint64 snapshot = 0;
    auto operator<=>(const VeskStorePosition &) const = default;
};

struct VeskLogGeneration
{
    VeskLogSalts salts;
    VeskStorePosition base; // the position every commit before the generation reached
};

namespace vesklog {

inline constexpr const char *kGenerationKey = "logGeneration";
inline constexpr const char *kEpochKey = "epoch";

// The salts in the header of the log file at `logPath`; nothing when it has no valid header.
std::optional<VeskLogSalts> saltsInLogFile(const QString &logPath);

// The salts of the log of `db`'s main database, read through SQLite's own handle of the log.
std::optional<VeskLogSalts> saltsOfOpenLog(sqlite3 *db);

// The position the store's rows show through `db` (missing rows count 0); nothing when they cannot
// be read.
std::optional<VeskStorePosition> readPosition(sqlite3 *db);

// The generation recorded in the store's row; nothing when there is none. `*rc` is SQLite's result.
std::optional<VeskLogGeneration> readGeneration(sqlite3 *db, int *rc);

// The position in the file itself, without its log (SQLite's immutable open reads no log).
std::optional<VeskStorePosition> positionInFileAlone(const QString &path);

// Whether the file's page of the snapshot row is, byte for byte, one that the log's live generation
// wrote: a file a checkpoint of that generation already reached (perhaps cut short by a crash,
// leaving pages from two moments, or after an open whose first commit failed and the snapshot
// numbering started again under the old epoch), not one from before it.
bool fileHoldsTheLogsSnapshotPage(const QString &path, const QString &logPath);

} // namespace vesklog

// The running part: watches every commit of the store's handles and records each new generation.
// Any thread; commits are serialised by the store, the lock only guards against surprises.
class VeskLogGenerationRecorder
{
public:
    // From the open, once the file and its log are settled: `recorded` is the live log's generation
    // when the store's row names it; `notOurs` a generation that must not be recorded (a log taken
    // in from before, whose earlier commits may not be in the file yet).
    void start(sqlite3 *db, std::optional<VeskLogSalts> recorded, std::optional<VeskLogSalts> notOurs);

    // After every commit that wrote to the log (SQLite's wal hook), on the handle that made it.
    void noteCommit(sqlite3 *db);

private:
    std::mutex m_mutex;
    bool m_started = false;
    std::optional<VeskLogSalts> m_recorded;
    std::optional<VeskLogSalts> m_notOurs;
    std::optional<VeskLogGeneration> m_pending; // seen begun, not yet recorded (a refused write)
    std::optional<VeskStorePosition> m_last;    // after the newest commit
};
