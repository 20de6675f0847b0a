// The one line format of every logger: "%@ %@ @ %@.%@ (%d) # %@", i.e. level label, local time stamp
// "dd.MM.yyyy HH:mm:ss:SSS", source file base name, method name, line number and message.
#pragma once

#include "Logging.h"

#include <spdlog/formatter.h>

namespace platform {

class LogLineFormatter : public spdlog::formatter
{
public:
    // The line without its end-of-line; `file` may be a full path (only its base name is written).
    static QString formatLine(LogLevel level, const QDateTime &time, const char *file, const char *function,
                              int line, const QString &message);
    static QString levelLabel(LogLevel level);
    static LogLevel levelFromSpdlog(spdlog::level::level_enum level);
    static spdlog::level::level_enum spdlogLevel(LogLevel level);

    void format(const spdlog::details::log_msg &msg, spdlog::memory_buf_t &dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override;
};

} // namespace platform
