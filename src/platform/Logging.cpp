/*
 * Funnels each log call into a Record that is queued for one detached writer thread, which passes
 * it through the spdlog sinks. Errors, and warnings in the store context, block the caller until
 * they are written; other lines return at once. setUp installs stderr, syslog and a single shared
 * rolling file sink, while setUpForTesting first waits for queued lines and then swaps in a
 * capture sink. The queue, the sequence counters, the sinks and the test clock all share one
 * mutex.
 */
#include "Logging.h"

#include "CaptureSink.h"
#include "LogLineFormatter.h"
#include "RollingFileSink.h"
#include "SecretScrubber.h"

#include <QCoreApplication>

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/sinks/syslog_sink.h>

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

namespace {

struct Record
{
    int context = 0;
    LogLevel level = LogLevel::Debug;
    qint64 timeMs = 0;
    std::string file;
    std::string function;
    int line = 0;
    QByteArray message;
};

// Marks the writer thread so that neither post nor flush waits on it from itself, which would
// never finish.
thread_local bool t_onWriterThread = false;

// One writer thread drains the queue into the sinks. Sequence numbers let a synchronous caller, and
// flush(), wait for exactly the lines logged up to their own.
class Writer
{
public:
    static Writer &instance()
    {
        // Never destroyed: lines may still be logged while statics are torn down at exit.
        static Writer *writer = [] {
            auto *w = new Writer;
            // Flushes at exit, so lines queued just before exit still reach the sinks.
            std::atexit([] { Logging::flush(); });
            return w;
        }();
        return *writer;
    }

    void setSinks(std::vector<spdlog::sink_ptr> sinks)
    {
        std::lock_guard lock(m_mutex);
        // Each sink is opened to trace, so should_log in write passes every level.
        for (const spdlog::sink_ptr &sink : sinks)
            sink->set_level(spdlog::level::trace);
        m_sinks = std::move(sinks);
    }

    void setClock(std::function<QDateTime()> clock)
    {
        std::lock_guard lock(m_mutex);
        m_clock = std::move(clock);
    }

    qint64 now()
    {
        std::lock_guard lock(m_mutex);
        // The clock is read under the mutex because setClockForTesting may replace it from another
        // thread.
        return m_clock ? m_clock().toMSecsSinceEpoch() : QDateTime::currentMSecsSinceEpoch();
    }

    void post(Record record, bool wait)
    {
        std::unique_lock lock(m_mutex);
        // For example, with 5 posted and 3 done, this post gets sequence 6 and waits until the
        // writer has set m_done to 6 or more.
        const quint64 sequence = ++m_posted;
        m_queue.push_back(std::move(record));
        m_wake.notify_one();
        // The writer thread itself (a sink that logs) must not wait for its own queue.
        if (wait && !t_onWriterThread)
            m_written.wait(lock, [&] { return m_done >= sequence; });
    }

    void flush()
    {
        if (t_onWriterThread)
            return;
        std::unique_lock lock(m_mutex);
        // Waits only for lines posted before this call, not for lines posted while it waits.
        const quint64 sequence = m_posted;
        m_written.wait(lock, [&] { return m_done >= sequence; });
    }

private:
    // m_thread is the last member declared, so every other member is initialised before run()
    // starts using them.
    Writer() : m_thread([this] { run(); }) { m_thread.detach(); }

    void run()
    {
        t_onWriterThread = true;
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return !m_queue.empty(); });
            std::deque<Record> batch;
            // Takes the whole queue, so posters can keep appending while the batch is written
            // unlocked.
            batch.swap(m_queue);
            // m_done advances to this value only after the whole batch has been written and
            // flushed, so a waiter never returns early.
            const quint64 last = m_done + batch.size();
            // A copy, so a setSinks call during writing cannot change the sinks this batch is
            // written to.
            const std::vector<spdlog::sink_ptr> sinks = m_sinks;
            lock.unlock();
            for (const Record &record : batch)
                write(record, sinks);
            for (const spdlog::sink_ptr &sink : sinks)
                guarded([&] { sink->flush(); });
            lock.lock();
            m_done = last;
            m_written.notify_all();
        }
    }

    static void write(const Record &record, const std::vector<spdlog::sink_ptr> &sinks)
    {
        const spdlog::log_clock::time_point time{std::chrono::milliseconds(record.timeMs)};
        // The message points into the record's own strings, which outlive the synchronous log
        // calls below.
        const spdlog::details::log_msg msg(
            time, spdlog::source_loc(record.file.c_str(), record.line, record.function.c_str()),
            record.context == kStoreLogContext ? "store" : "application",
            LogLineFormatter::spdlogLevel(record.level),
            spdlog::string_view_t(record.message.constData(), size_t(record.message.size())));
        for (const spdlog::sink_ptr &sink : sinks) {
            if (sink->should_log(msg.level))
                guarded([&] { sink->log(msg); });
        }
    }

    // A failing sink must neither stop the writer thread nor the other sinks.
    template <class F> static void guarded(F &&f)
    {
        try {
            f();
        } catch (const std::exception &e) {
            // Written straight to stderr rather than through the queue.
            std::fprintf(stderr, "log sink failed: %s\n", e.what());
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_written;
    std::deque<Record> m_queue;
    quint64 m_posted = 0;
    quint64 m_done = 0;
    std::vector<spdlog::sink_ptr> m_sinks;
    std::function<QDateTime()> m_clock;
    std::thread m_thread;
};

std::mutex g_fileLoggerMutex;
std::shared_ptr<RollingFileSink> g_fileLogger;

} // namespace

void Logging::setUp(const QString &applicationDisplayName)
{
    const QString name =
        applicationDisplayName.isEmpty() ? QCoreApplication::applicationName() : applicationDisplayName;
    std::shared_ptr<RollingFileSink> fileSink;
    {
        std::lock_guard lock(g_fileLoggerMutex);
        // The file sink is created once and reused by later setUp calls, keeping the name from the
        // first call.
        if (!g_fileLogger) {
            RollingFileSink::Options options;
            options.folder = RollingFileSink::defaultFolder();
            options.name = name;
            g_fileLogger = std::make_shared<RollingFileSink>(std::move(options));
        }
        fileSink = g_fileLogger;
    }
    auto console = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    console->set_formatter(std::make_unique<LogLineFormatter>());
    const std::string ident = name.toStdString();
    // LOG_PID adds the process id to each entry, and the last argument lets the sink use the
    // formatter set below.
    auto syslog = std::make_shared<spdlog::sinks::syslog_sink_mt>(ident, LOG_PID, LOG_USER, true);
    syslog->set_formatter(std::make_unique<LogLineFormatter>());
    fileSink->set_formatter(std::make_unique<LogLineFormatter>());
    Writer::instance().setSinks({console, syslog, fileSink});
}

std::shared_ptr<CaptureSink> Logging::setUpForTesting()
{
    Writer &writer = Writer::instance();
    // Flushes first, so earlier lines go to the old sinks and not to the capture sink.
    writer.flush();
    auto sink = std::make_shared<CaptureSink>();
    writer.setSinks({sink});
    return sink;
}

std::shared_ptr<RollingFileSink> Logging::fileLogger()
{
    std::lock_guard lock(g_fileLoggerMutex);
    return g_fileLogger;
}

QString Logging::logFilePath()
{
    const std::shared_ptr<RollingFileSink> sink = fileLogger();
    return sink ? sink->newestLogFilePath() : QString();
}

void Logging::log(int context, LogLevel level, const char *file, const char *function, int line,
                  const QString &message)
{
    Writer &writer = Writer::instance();
    Record record;
    record.context = context;
    record.level = level;
    // The time is taken at the call, not when the writer thread writes the line.
    record.timeMs = writer.now();
    record.file = std::string(fileBaseName(file));
    record.function = function ? function : "";
    record.line = line;
    // No token or consumer secret may reach a sink, whoever built the message.
    record.message = scrubSecrets(message).toUtf8();
    writer.post(std::move(record), isSynchronous(context, level));
}

void Logging::flush()
{
    Writer::instance().flush();
}

bool Logging::isSynchronous(int context, LogLevel level)
{
    // Errors are always synchronous; of the warnings, only those in the store context are.
    if (level == LogLevel::Error)
        return true;
    return context == kStoreLogContext && level == LogLevel::Warning;
}

std::string_view Logging::fileBaseName(const char *path)
{
    if (!path)
        return {};
    std::string_view name(path);
    // Accepts both slash kinds, so "src\\platform/Logging.cpp" gives "Logging". The dot > 0 test
    // keeps a name such as ".profile" whole.
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0)
        name = name.substr(0, dot);
    return name;
}

void Logging::setClockForTesting(std::function<QDateTime()> clock)
{
    Writer::instance().setClock(std::move(clock));
}

} // namespace platform
