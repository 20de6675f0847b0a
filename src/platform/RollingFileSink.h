// The file logger: writes into "<name> <yyyy-MM-dd HH-mm>.log" files in one folder, starts a new file
// when the current one is older than the rolling frequency or has reached the size limit, and keeps
// only the newest files. Files of other names in the folder are never touched.
#pragma once

#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>

#include <spdlog/sinks/base_sink.h>

#include <chrono>
#include <functional>
#include <mutex>

namespace platform {

class RollingFileSink : public spdlog::sinks::base_sink<std::mutex>
{
public:
    struct Options
    {
        QString folder;            // created when missing
        QString name;              // first part of every file name
        std::chrono::seconds rollingFrequency{86400};
        qint64 maximumFileSize = 1024 * 1024;
        int maximumNumberOfFiles = 7;
        std::function<QDateTime()> clock; // empty: the system clock
    };

    // The folder the program logs into: "Logs" in the cache folder.
    static QString defaultFolder();

    explicit RollingFileSink(Options options);
    ~RollingFileSink() override;

    // The log files in the folder, newest first.
    QStringList logFilePaths() const;
    // The newest log file, or an empty string when there is none.
    QString newestLogFilePath() const;

protected:
    void sink_it_(const spdlog::details::log_msg &msg) override;
    void flush_() override;

private:
    QDateTime now() const;
    bool needsRoll(const QDateTime &now) const;
    void openNewFile(const QDateTime &now);
    void deleteOldFiles();

    // constant after construction
    const Options m_options;

    // only under the sink's mutex
    QFile m_file;
    QDateTime m_fileCreated;
};

} // namespace platform
