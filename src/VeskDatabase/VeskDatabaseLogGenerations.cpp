#include "VeskDatabase/VeskDatabasePrivate.h"

#include "VeskDatabase/Utilities/VeskDatabaseStatement.h"
#include "VeskDatabase/VeskDatabaseFileLayer.h"
#include "VeskDatabase/VeskDatabaseLogGenerations.h"

#include <QFile>
#include <QUrl>
#include <QtEndian>

#include <sqlite3.h>

namespace {

constexpr int kSaltsLogHeaderBytes = 32;
constexpr int kGenerationRecordBytes = 24;

std::optional<VeskLogSalts> saltsInLogHeader(const unsigned char *header)
{
    const quint32 magic = qFromBigEndian<quint32>(header);
    if (magic != 0x377f0682 && magic != 0x377f0683)
        return std::nullopt;
    return VeskLogSalts{qFromBigEndian<quint32>(header + 16), qFromBigEndian<quint32>(header + 20)};
}

QByteArray encodeGeneration(const VeskLogGeneration &generation)
{
    QByteArray bytes(kGenerationRecordBytes, '\0');
    auto *at = reinterpret_cast<uchar *>(bytes.data());
    qToBigEndian(generation.salts.salt1, at);
    qToBigEndian(generation.salts.salt2, at + 4);
    qToBigEndian(generation.base.epoch, at + 8);
    qToBigEndian(generation.base.snapshot, at + 16);
    return bytes;
}

// Outside the generation's own write, which is a commit too and comes back through the hook.
thread_local bool t_recording = false;

} // namespace

namespace vesklog {

std::optional<VeskLogSalts> saltsInLogFile(const QString &logPath)
{
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray header = log.read(kSaltsLogHeaderBytes);
    if (header.size() < kSaltsLogHeaderBytes)
        return std::nullopt;
    return saltsInLogHeader(reinterpret_cast<const unsigned char *>(header.constData()));
}

std::optional<VeskLogSalts> saltsOfOpenLog(sqlite3 *db)
{
    sqlite3_file *log = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK || !log ||
        !log->pMethods)
        return std::nullopt;
    unsigned char header[kSaltsLogHeaderBytes];
    if (log->pMethods->xRead(log, header, kSaltsLogHeaderBytes, 0) != SQLITE_OK)
        return std::nullopt;
    return saltsInLogHeader(header);
}

std::optional<VeskStorePosition> readPosition(sqlite3 *db)
{
    int rc = SQLITE_OK;
    const VeskDatabaseStatement stmt =
        VeskDatabaseStatement::prepare(db,
                                       "SELECT \"key\", \"data\" FROM \"vesk2\" WHERE \"extension\" = '' AND "
                                       "\"key\" IN ('epoch', 'snapshot');",
                                       &rc);
    if (!stmt)
        return std::nullopt;
    VeskStorePosition position;
    while ((rc = sqlite3_step(stmt.stmt())) == SQLITE_ROW) {
        const char *key = reinterpret_cast<const char *>(sqlite3_column_text(stmt.stmt(), 0));
        const qint64 value = sqlite3_column_int64(stmt.stmt(), 1);
        if (key && qstrcmp(key, kEpochKey) == 0)
            position.epoch = value;
        else
            position.snapshot = value;
    }
    if (rc != SQLITE_DONE)
        return std::nullopt;
    return position;
}

std::optional<VeskLogGeneration> readGeneration(sqlite3 *db, int *rc)
{
    const VeskDatabaseStatement stmt = VeskDatabaseStatement::prepare(
        db, "SELECT \"data\" FROM \"vesk2\" WHERE \"extension\" = '' AND \"key\" = ?;", rc);
    if (!stmt)
        return std::nullopt;
    *rc = sqlite3_bind_text(stmt.stmt(), 1, kGenerationKey, -1, SQLITE_STATIC);
    if (*rc != SQLITE_OK)
        return std::nullopt;
    *rc = sqlite3_step(stmt.stmt());
    if (*rc != SQLITE_ROW) {
        if (*rc == SQLITE_DONE)
            *rc = SQLITE_OK;
        return std::nullopt;
    }
    *rc = SQLITE_OK;
    if (sqlite3_column_bytes(stmt.stmt(), 0) != kGenerationRecordBytes)
        return std::nullopt;
    const auto *at = static_cast<const uchar *>(sqlite3_column_blob(stmt.stmt(), 0));
    if (!at)
        return std::nullopt;
    return VeskLogGeneration{{qFromBigEndian<quint32>(at), qFromBigEndian<quint32>(at + 4)},
                             {qFromBigEndian<qint64>(at + 8), qFromBigEndian<qint64>(at + 16)}};
}

std::optional<VeskStorePosition> positionInFileAlone(const QString &path)
{
    const QByteArray uri = "file:" + QUrl::toPercentEncoding(path, "/") + "?immutable=1";
    sqlite3 *alone = nullptr;
    const int rc = sqlite3_open_v2(uri.constData(), &alone,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX |
                                       SQLITE_OPEN_PRIVATECACHE,
                                   vesk::fileLayerName());
    std::optional<VeskStorePosition> position;
    if (rc == SQLITE_OK)
        position = readPosition(alone);
    sqlite3_close(alone);
    return position;
}

bool fileHoldsTheLogsSnapshotPage(const QString &path, const QString &logPath)
{
    QFile log(logPath);
    QFile file(path);
    if (!log.open(QIODevice::ReadOnly) || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray header = log.read(kSaltsLogHeaderBytes);
    if (header.size() < kSaltsLogHeaderBytes ||
        !saltsInLogHeader(reinterpret_cast<const unsigned char *>(header.constData())))
        return false;
    const quint32 pageSize = qFromBigEndian<quint32>(header.constData() + 8);
    if (pageSize < 512 || pageSize > 65536)
        return false;
    constexpr int kFrameHeaderBytes = 24;
    for (;;) {
        const QByteArray frame = log.read(kFrameHeaderBytes + pageSize);
        // Frames of an older generation, left behind the live ones, carry other salts.
        if (frame.size() < qsizetype(kFrameHeaderBytes + pageSize) || frame.mid(8, 8) != header.mid(16, 8))
            return false;
        // Only the page of the snapshot row, which every commit of the store writes anew: other pages
        // may be written again unchanged, and so equal an older copy's.
        const QByteArrayView image = QByteArrayView(frame).sliced(kFrameHeaderBytes);
        if (!image.contains(QByteArrayView("snapshot")))
            continue;
        const quint32 page = qFromBigEndian<quint32>(frame.constData());
        if (page == 0 || !file.seek(qint64(page - 1) * pageSize))
            continue;
        if (file.read(pageSize) == image)
            return true;
    }
}

} // namespace vesklog

void VeskLogGenerationRecorder::start(sqlite3 *db, std::optional<VeskLogSalts> recorded,
                                      std::optional<VeskLogSalts> notOurs)
{
    const std::lock_guard lock(m_mutex);
    m_started = true;
    m_recorded = recorded;
    m_notOurs = notOurs;
    m_pending.reset();
    m_last = vesklog::readPosition(db);
}

// Reads the log's header (32 bytes, from the operating system's cache) and the position at every
// commit; writes only when a generation begins. The position before the first commit of a
// generation is what the file holds once the checkpoint that let the log start over is done.
void VeskLogGenerationRecorder::noteCommit(sqlite3 *db)
{
    if (t_recording)
        return;
    const std::lock_guard lock(m_mutex);
    if (!m_started)
        return;
    const std::optional<VeskLogSalts> salts = vesklog::saltsOfOpenLog(db);
    if (!salts) {
        // This commit may have begun a generation that the next one then finds: the position
        // after this one would be too late a start for it.
        m_last.reset();
        return;
    }
    if (salts != m_recorded && salts != m_notOurs) {
        if (!m_pending || m_pending->salts != *salts)
            // Unknown before (a failed read): the oldest position, which any file passes.
            m_pending = VeskLogGeneration{*salts, m_last.value_or(VeskStorePosition{})};
        int rc = SQLITE_OK;
        {
            t_recording = true;
            const VeskDatabaseStatement stmt = VeskDatabaseStatement::prepare(
                db, "INSERT OR REPLACE INTO \"vesk2\" (\"extension\", \"key\", \"data\") VALUES ('', ?, ?);",
                &rc);
            const QByteArray bytes = encodeGeneration(*m_pending);
            if (stmt)
                rc = sqlite3_bind_text(stmt.stmt(), 1, vesklog::kGenerationKey, -1, SQLITE_STATIC);
            if (stmt && rc == SQLITE_OK)
                rc =
                    sqlite3_bind_blob(stmt.stmt(), 2, bytes.constData(), int(bytes.size()), SQLITE_TRANSIENT);
            if (stmt && rc == SQLITE_OK)
                rc = sqlite3_step(stmt.stmt());
            t_recording = false;
        }
        if (rc == SQLITE_DONE) {
            m_recorded = m_pending->salts;
            m_pending.reset();
        } else {
            // Tried again after the next commit; until then the log is taken at the next open as
            // one without a record.
            VESK_DATABASE_LOG_WARN(QStringLiteral("Cannot record the log's new generation yet: %1 %2")
                                       .arg(rc)
                                       .arg(QString::fromUtf8(sqlite3_errmsg(db))));
        }
    }
    if (const std::optional<VeskStorePosition> now = vesklog::readPosition(db))
        m_last = now;
}
