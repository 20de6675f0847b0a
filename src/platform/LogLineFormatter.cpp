/*
 * Maps between the application's LogLevel and spdlog's levels, and renders each record as one text
 * line. format is spdlog's entry point: it turns the message's time point and payload into Qt
 * types, passes them to formatLine, and appends the line as UTF-8 followed by a newline. clone
 * returns a fresh instance because the formatter keeps no state.
 */
#include "LogLineFormatter.h"


namespace platform {

QString LogLineFormatter::levelLabel(LogLevel level)
{
    switch (level) {
    case LogLevel::Error:
        return QStringLiteral("ERROR\t");
    case LogLevel::Warning:
        return QStringLiteral("WARNING\t");
    case LogLevel::Info:
    case LogLevel::Debug:
        break;
    }
    // Info and Debug have no label, only two tabs in its place.
    return QStringLiteral("\t\t");
}

LogLevel LogLineFormatter::levelFromSpdlog(spdlog::level::level_enum level)
{
    switch (level) {
    case spdlog::level::critical:
    case spdlog::level::err:
        return LogLevel::Error;
    case spdlog::level::warn:
        return LogLevel::Warning;
    case spdlog::level::info:
        return LogLevel::Info;
    // trace, off and any other level count as Debug.
    default:
        return LogLevel::Debug;
    }
}

spdlog::level::level_enum LogLineFormatter::spdlogLevel(LogLevel level)
{
    switch (level) {
    case LogLevel::Error:
        return spdlog::level::err;
    case LogLevel::Warning:
        return spdlog::level::warn;
    case LogLevel::Info:
        return spdlog::level::info;
    case LogLevel::Debug:
        break;
    }
    return spdlog::level::debug;
}

QString LogLineFormatter::formatLine(LogLevel level, const QDateTime &time, const char *file, const char *function,
                                     int line, const QString &message)
{
    // fileBaseName strips both the directory and the extension.
    const std::string_view base = Logging::fileBaseName(file);
    return QStringLiteral("%1 %2 @ %3.%4 (%5) # %6")
        .arg(levelLabel(level), time.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss:zzz")),
             QString::fromUtf8(base.data(), qsizetype(base.size())),
             QString::fromUtf8(function ? function : ""), QString::number(line), message);
}

void LogLineFormatter::format(const spdlog::details::log_msg &msg, spdlog::memory_buf_t &dest)
{
    // Millisecond precision; anything finer in spdlog's time point is dropped.
    const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(msg.time.time_since_epoch()).count();
    const QString line = formatLine(levelFromSpdlog(msg.level), QDateTime::fromMSecsSinceEpoch(ms),
                                    msg.source.filename, msg.source.funcname, msg.source.line,
                                    QString::fromUtf8(msg.payload.data(), qsizetype(msg.payload.size())));
    const QByteArray bytes = line.toUtf8();
    dest.append(bytes.constData(), bytes.constData() + bytes.size());
    dest.push_back('\n');
}

std::unique_ptr<spdlog::formatter> LogLineFormatter::clone() const
{
    return std::make_unique<LogLineFormatter>();
}

} // namespace platform
