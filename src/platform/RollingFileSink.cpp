/*
 * An spdlog sink that writes formatted log lines into timed files in one folder. Each message
 * reads the clock once and asks needsRoll() whether the current file must be replaced: no file
 * open, size limit reached, or older than the rolling frequency. openNewFile() then opens a file
 * and prunes the folder with deleteOldFiles(). Only on the first open of this sink's life may it
 * pick up the newest existing file; otherwise it creates a new name. Every file lookup goes
 * through listLogFiles(), which parses the names. spdlog's base_sink holds its mutex around
 * sink_it_() and flush_(), which keeps m_file and m_fileCreated under that mutex.
 */
#include "RollingFileSink.h"

#include "LogLineFormatter.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>

namespace platform {

namespace {

// Minute precision: files made in the same minute share a time and are told apart by the attempt
// number.
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH-mm");

struct LogFile
{
    QString path;
    QDateTime created;
    // Zero for a name without a number, because an empty capture converts to 0.
    int attempt = 0;
};

// The files this sink made: "<name> <time>.log" or "<name> <time> <attempt>.log". Newest first.
QList<LogFile> listLogFiles(const QString &folder, const QString &name)
{
    // The name is escaped so that characters special in expressions match literally; "app <time>
    // 3.log" gives attempt 3.
    const QRegularExpression pattern(QStringLiteral("^%1 (\\d{4}-\\d\\d-\\d\\d \\d\\d-\\d\\d)(?: (\\d+))?\\.log$")
                                         .arg(QRegularExpression::escape(name)));
    QList<LogFile> files;
    const QFileInfoList entries = QDir(folder).entryInfoList({QStringLiteral("*.log")}, QDir::Files);
    for (const QFileInfo &entry : entries) {
        const QRegularExpressionMatch match = pattern.match(entry.fileName());
        if (!match.hasMatch())
            continue;
        // A name that matches the digits but is no real time (month 13) fails to parse and is
        // skipped.
        const QDateTime created = QDateTime::fromString(match.captured(1), kTimeFormat);
        if (!created.isValid())
            continue;
        files.append({entry.absoluteFilePath(), created, match.captured(2).toInt()});
    }
    // Within one minute a higher attempt was created later, so it sorts first.
    std::sort(files.begin(), files.end(), [](const LogFile &a, const LogFile &b) {
        if (a.created != b.created)
            return a.created > b.created;
        return a.attempt > b.attempt;
    });
    return files;
}

// A slash in the application name would otherwise move the files out of the folder.
RollingFileSink::Options withSafeName(RollingFileSink::Options options)
{
    options.name.replace(QLatin1Char('/'), QLatin1Char('_'));
    // An empty name falls back to "log", so no file name starts with the space before the time.
    if (options.name.isEmpty())
        options.name = QStringLiteral("log");
    return options;
}

} // namespace

QString RollingFileSink::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/Logs");
}

RollingFileSink::RollingFileSink(Options options) : m_options(withSafeName(std::move(options)))
{
    set_formatter_(std::make_unique<LogLineFormatter>());
}

RollingFileSink::~RollingFileSink() = default;

QStringList RollingFileSink::logFilePaths() const
{
    QStringList paths;
    for (const LogFile &file : listLogFiles(m_options.folder, m_options.name))
        paths.append(file.path);
    return paths;
}

QString RollingFileSink::newestLogFilePath() const
{
    const QStringList paths = logFilePaths();
    return paths.isEmpty() ? QString() : paths.first();
}

QDateTime RollingFileSink::now() const
{
    return m_options.clock ? m_options.clock() : QDateTime::currentDateTime();
}

bool RollingFileSink::needsRoll(const QDateTime &now) const
{
    // With the default one day, a file rolls once its age reaches 86400 seconds; a picked-up
    // file's age counts from its name's minute.
    return !m_file.isOpen() || m_file.size() >= m_options.maximumFileSize ||
           m_fileCreated.secsTo(now) >= m_options.rollingFrequency.count();
}

void RollingFileSink::openNewFile(const QDateTime &now)
{
    m_file.close();
    QDir().mkpath(m_options.folder);

    // A fresh file left by an earlier run is carried on rather than starting a new one per launch.
    if (m_fileCreated.isNull()) {
        // m_fileCreated is null only before the first open, so any later roll always makes a new
        // file.
        const QList<LogFile> files = listLogFiles(m_options.folder, m_options.name);
        if (!files.isEmpty() && QFileInfo(files.first().path).size() < m_options.maximumFileSize &&
            files.first().created.secsTo(now) < m_options.rollingFrequency.count()) {
            m_file.setFileName(files.first().path);
            // If appending fails, it falls through to creating a new file.
            if (m_file.open(QIODevice::WriteOnly | QIODevice::Append)) {
                m_fileCreated = files.first().created;
                return;
            }
        }
    }

    const QString stem = QStringLiteral("%1/%2 %3").arg(m_options.folder, m_options.name, now.toString(kTimeFormat));
    // NewOnly refuses an existing name, so a clash tries "<stem> 1.log", "<stem> 2.log", up to
    // 9999.
    for (int attempt = 0; attempt < 10000; ++attempt) {
        const QString path = attempt == 0 ? stem + QStringLiteral(".log")
                                          : QStringLiteral("%1 %2.log").arg(stem).arg(attempt);
        m_file.setFileName(path);
        if (m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            break;
        if (!QFileInfo::exists(path))
            break; // not a name clash: the folder cannot be written
    }
    // Set even when nothing opened, so the next message retries a new file rather than a pickup.
    m_fileCreated = now;
    if (!m_file.isOpen())
        std::fprintf(stderr, "cannot create a log file in %s\n", qPrintable(m_options.folder));
    deleteOldFiles();
}

void RollingFileSink::deleteOldFiles()
{
    const QList<LogFile> files = listLogFiles(m_options.folder, m_options.name);
    // With 7 files kept, indices 7 and up are removed; the file just opened is never removed.
    for (qsizetype i = std::max(m_options.maximumNumberOfFiles, 1); i < files.size(); ++i) {
        if (files[i].path != m_file.fileName())
            QFile::remove(files[i].path);
    }
}

void RollingFileSink::sink_it_(const spdlog::details::log_msg &msg)
{
    // One clock reading serves both the roll check and the new file's time, so they agree.
    const QDateTime time = now();
    if (needsRoll(time))
        openNewFile(time);
    // When no file could be opened, the message is dropped.
    if (!m_file.isOpen())
        return;
    spdlog::memory_buf_t buffer;
    formatter_->format(msg, buffer);
    m_file.write(buffer.data(), qint64(buffer.size()));
}

void RollingFileSink::flush_()
{
    if (m_file.isOpen())
        m_file.flush();
}

} // namespace platform
