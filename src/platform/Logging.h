// Leveled logging for the whole program, on spdlog.
//
// Every line has the form "<label> <dd.MM.yyyy HH:mm:ss:SSS> @ <file>.<method> (<line>) # <message>"
// with the label "ERROR\t", "WARNING\t" or "\t\t" (see LogLineFormatter). <file> is the source file's
// base name without folders and extension; <method> is the unqualified name of the enclosing function
// as __func__ gives it ("save", "operator()" inside a lambda, the class name in a constructor).
//
// Two contexts exist: the application (0) and the store (27017). The application writes errors
// synchronously and everything else asynchronously; the store writes errors and warnings
// synchronously. Asynchronous lines go through one writer thread, and a synchronous line is handed to
// the same thread and waited for, so lines always reach the sinks in the order they were logged.
//
// Nothing is written until setUp() (the program) or setUpForTesting() (tests) installs sinks.
#pragma once

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <string_view>

namespace platform {

class CaptureSink;
class RollingFileSink;

enum class LogLevel
{
    Error,
    Warning,
    Info,
    Debug,
};

inline constexpr int kApplicationLogContext = 0;
inline constexpr int kStoreLogContext = 27017;

class Logging
{
public:
    // Installs the console, system-log and rolling-file loggers. The file logger is created once per
    // process, its files named after `applicationDisplayName` (the application name when empty);
    // calling setUp() again re-installs the same one.
    static void setUp(const QString &applicationDisplayName = {});

    // Test entry: replaces every sink by one new capturing sink and answers it.
    static std::shared_ptr<CaptureSink> setUpForTesting();

    // The rolling-file logger made by setUp(), or null before.
    static std::shared_ptr<RollingFileSink> fileLogger();

    // The newest file of the file logger, or an empty string when there is none.
    static QString logFilePath();

    static void log(int context, LogLevel level, const char *file, const char *function, int line,
                    const QString &message);

    // Answers once every line logged before the call has been written and the sinks flushed.
    static void flush();

    static bool isSynchronous(int context, LogLevel level);

    // "/a/b/Foo.cpp" -> "Foo".
    static std::string_view fileBaseName(const char *path);

    // Test-only: the clock that stamps each line; an empty function restores the system clock.
    static void setClockForTesting(std::function<QDateTime()> clock);
};

} // namespace platform

#define TW_LOG_AT(context, level, msg)                                                                 \
    ::platform::Logging::log((context), (level), __FILE__, static_cast<const char *>(__func__), __LINE__, \
                             (msg))

// Application (context 0).
#define TW_LOG_ERROR(msg) TW_LOG_AT(::platform::kApplicationLogContext, ::platform::LogLevel::Error, msg)
#define TW_LOG_WARN(msg) TW_LOG_AT(::platform::kApplicationLogContext, ::platform::LogLevel::Warning, msg)
#define TW_LOG_INFO(msg) TW_LOG_AT(::platform::kApplicationLogContext, ::platform::LogLevel::Info, msg)
#define TW_LOG_DEBUG(msg) TW_LOG_AT(::platform::kApplicationLogContext, ::platform::LogLevel::Debug, msg)

// Store (context 27017). Each message is prefixed with "<file>: " so that every store line names the
// source file it came from; callers write only what follows the colon.
#define VESK_LOG_AT(level, msg)                                                                        \
    TW_LOG_AT(::platform::kStoreLogContext, level,                                                    \
              QString::fromLatin1(::platform::Logging::fileBaseName(__FILE__).data(),                 \
                                  qsizetype(::platform::Logging::fileBaseName(__FILE__).size())) +    \
                  QStringLiteral(": ") + (msg))
#define VESK_LOG_ERROR(msg) VESK_LOG_AT(::platform::LogLevel::Error, msg)
#define VESK_LOG_WARN(msg) VESK_LOG_AT(::platform::LogLevel::Warning, msg)
#define VESK_LOG_INFO(msg) VESK_LOG_AT(::platform::LogLevel::Info, msg)
#define VESK_LOG_DEBUG(msg) VESK_LOG_AT(::platform::LogLevel::Debug, msg)
