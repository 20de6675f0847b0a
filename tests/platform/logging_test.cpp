/*
 * Tests the logging macros, the facade that routes their lines, and the rolling file sink.
 * LoggingTest installs a capture sink and a fixed clock so each formatted line can be compared
 * exactly. The line shape checked is: level label, local time as dd.MM.yyyy HH:mm:ss:zzz, then "@
 * file.method (line) #", an optional source prefix and the message. Synchronous levels reach the
 * sink before the macro returns; the others are written later, and flush() waits for them.
 * RollingFixture gives a RollingFileSink a clock the test moves, and lines are written straight
 * into the sink to check file naming, rolling by age and size, the seven-file cap and reuse of a
 * fresh file by a new sink.
 */
#include "platform/CaptureSink.h"
#include "platform/LogLineFormatter.h"
#include "platform/Logging.h"
#include "platform/RollingFileSink.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <atomic>
#include <thread>

using platform::LogLevel;
using platform::Logging;

namespace {

// The 89 milliseconds appear zero-padded as 089 in the expected lines.
const QDateTime kFixedTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89));

class LoggingTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // setUpForTesting hands back the capture sink that later reads lines from; the fixed clock
        // makes every timestamp the same.
        m_log = Logging::setUpForTesting();
        Logging::setClockForTesting([] { return kFixedTime; });
    }
    // An empty clock function brings back the real time, as TimeStampIsLocalTimeToTheMillisecond
    // shows, so later tests are not left with the fixed one.
    void TearDown() override { Logging::setClockForTesting({}); }

    std::shared_ptr<platform::CaptureSink> m_log;
};

TEST_F(LoggingTest, EachLevelAndContextWritesTheExactLine)
{
    // Each macro is called on the line recorded beside it; inside a lambda the method is "operator()".
    const struct
    {
        const char *label;
        // Only the store-context macros add this prefix before the message.
        const char *prefix; // store lines name their source file
        // Filled with __LINE__ on the same line as the macro call, so it equals the line number
        // the macro records.
        int line;
        void (*log)(const QString &);
    } cases[] = {
        {"ERROR\t", "", __LINE__, [](const QString &m) { TW_LOG_ERROR(m); }},
        {"WARNING\t", "", __LINE__, [](const QString &m) { TW_LOG_WARN(m); }},
        {"\t\t", "", __LINE__, [](const QString &m) { TW_LOG_INFO(m); }},
        {"\t\t", "", __LINE__, [](const QString &m) { TW_LOG_DEBUG(m); }},
        {"ERROR\t", "logging_test: ", __LINE__, [](const QString &m) { VESK_LOG_ERROR(m); }},
        {"WARNING\t", "logging_test: ", __LINE__, [](const QString &m) { VESK_LOG_WARN(m); }},
        {"\t\t", "logging_test: ", __LINE__, [](const QString &m) { VESK_LOG_INFO(m); }},
    };
    for (const auto &c : cases) {
        // Clearing per case keeps the one-line check to this case's output.
        m_log->clear();
        c.log(QStringLiteral("lost ü"));
        // Needed because Info, Debug and application warnings are not synchronous and may still be
        // waiting to be written.
        Logging::flush();
        const QStringList lines = m_log->lines();
        ASSERT_EQ(lines.size(), 1);
        // The method is operator() because each macro runs inside a lambda; Info and Debug share
        // the two-tab label, so the level cannot be told apart for them.
        const QString expected = QStringLiteral("%1 04.03.2026 05:06:07:089 @ logging_test.operator() (%2) # %3lost ü")
                                     .arg(QLatin1String(c.label))
                                     .arg(c.line)
                                     .arg(QLatin1String(c.prefix));
        EXPECT_EQ(lines[0].toStdString(), expected.toStdString());
    }
}

TEST_F(LoggingTest, TimeStampIsLocalTimeToTheMillisecond)
{
    // No flush is needed here because application errors are synchronous.
    Logging::setClockForTesting({});
    TW_LOG_ERROR(QStringLiteral("now"));
    const QStringList lines = m_log->lines();
    ASSERT_EQ(lines.size(), 1);
    static const QRegularExpression pattern(
        QStringLiteral("^ERROR\\t (\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d:\\d{3}) @ logging_test\\.TestBody "
                       "\\(\\d+\\) # now$"));
    const QRegularExpressionMatch match = pattern.match(lines[0]);
    ASSERT_TRUE(match.hasMatch()) << lines[0].toStdString();
    const QDateTime stamped = QDateTime::fromString(match.captured(1), QStringLiteral("dd.MM.yyyy HH:mm:ss:zzz"));
    // Parsing the stamp as local time and finding it within a minute of now shows both that the
    // real clock is in use and that the time is local.
    EXPECT_LE(qAbs(stamped.secsTo(QDateTime::currentDateTime())), 60);
}

TEST_F(LoggingTest, SynchronousLinesAreWrittenBeforeTheCallReturnsAndKeepTheirOrder)
{
    const struct
    {
        int context;
        LogLevel level;
        bool synchronous;
    } cases[] = {
        {platform::kApplicationLogContext, LogLevel::Error, true},
        {platform::kApplicationLogContext, LogLevel::Warning, false},
        {platform::kApplicationLogContext, LogLevel::Info, false},
        {platform::kStoreLogContext, LogLevel::Error, true},
        {platform::kStoreLogContext, LogLevel::Warning, true},
        {platform::kStoreLogContext, LogLevel::Info, false},
    };
    // Application context: only errors are synchronous; store context: errors and warnings.
    for (const auto &c : cases)
        EXPECT_EQ(Logging::isSynchronous(c.context, c.level), c.synchronous) << c.context;

    // Many threads mixing asynchronous warnings and synchronous errors: every error is in the sink when
    // its call returns, and each thread's lines appear in the order it logged them.
    constexpr int kThreads = 4;
    constexpr int kLines = 50;
    std::atomic<int> missing{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                const QString text = QStringLiteral("t%1 n%2").arg(t).arg(i);
                // Every fifth line (i = 4, 9, 14, ...) is an error, so each thread logs 10 errors
                // and 40 warnings.
                if (i % 5 == 4) {
                    TW_LOG_ERROR(text);
                    // Checked right after the call and without a flush, so a miss means the error
                    // was not written synchronously.
                    if (!m_log->contains(QStringLiteral("# ") + text))
                        ++missing;
                } else {
                    TW_LOG_WARN(text);
                }
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(missing, 0);
    Logging::flush();
    const QStringList lines = m_log->lines();
    // 4 threads times 50 lines gives 200: no line lost or duplicated.
    ASSERT_EQ(lines.size(), kThreads * kLines);
    for (int t = 0; t < kThreads; ++t) {
        int expected = 0;
        for (const QString &line : lines) {
            if (line.contains(QStringLiteral("# t%1 ").arg(t))) {
                // expected counts up from 0, so each thread's lines must appear in the order n0,
                // n1, ..., although errors and warnings reach the sink by different paths.
                EXPECT_TRUE(line.endsWith(QStringLiteral(" n%1").arg(expected))) << line.toStdString();
                ++expected;
            }
        }
        EXPECT_EQ(expected, kLines);
    }
}

// Writes one line straight into a sink, as the writer thread does.
void writeLine(platform::RollingFileSink &sink, const std::string &text)
{
    // Builds a message as a logger named application would, then flushes so the file's content and
    // size can be checked at once.
    const spdlog::details::log_msg msg(spdlog::source_loc("x.cpp", 1, "f"), "application", spdlog::level::info,
                                       text);
    sink.log(msg);
    sink.flush();
}

QString readAll(const QString &path)
{
    QFile file(path);
    // An unopenable or missing file yields an empty string, which makes the caller's content
    // checks fail.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

struct RollingFixture
{
    testsupport::TempDir dir;
    // makeSink's clock lambda reads this member, so assigning f.clock moves the time the sink
    // sees.
    QDateTime clock = QDateTime(QDate(2026, 1, 1), QTime(10, 0));

    std::shared_ptr<platform::RollingFileSink> makeSink(qint64 maximumFileSize = 1024 * 1024)
    {
        platform::RollingFileSink::Options options;
        options.folder = dir.path(QStringLiteral("Logs"));
        options.name = QStringLiteral("Tarnwick");
        options.maximumFileSize = maximumFileSize;
        // Captures this, so the fixture must outlive every sink it makes.
        options.clock = [this] { return clock; };
        return std::make_shared<platform::RollingFileSink>(options);
    }

    QStringList fileNames(const platform::RollingFileSink &sink) const
    {
        QStringList names;
        for (const QString &path : sink.logFilePaths())
            names.append(QFileInfo(path).fileName());
        return names;
    }
};

TEST(RollingFileSink, RollsByAgeAndKeepsTheNewestSeven)
{
    RollingFixture f;
    QFile::remove(f.dir.path(QStringLiteral("Logs")));
    QDir().mkpath(f.dir.path(QStringLiteral("Logs")));
    // A .log file the sink did not create, used to check that pruning leaves other files alone.
    QFile other(f.dir.path(QStringLiteral("Logs/notes.log")));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.close();

    auto sink = f.makeSink();
    // No file exists until the first line is written.
    EXPECT_TRUE(sink->newestLogFilePath().isEmpty());
    writeLine(*sink, "day 0");
    // 86'399 seconds is one second short of a day, so the second line still goes into the first
    // file.
    f.clock = f.clock.addSecs(86'399);
    writeLine(*sink, "day 0 still");
    EXPECT_EQ(f.fileNames(*sink), QStringList{QStringLiteral("Tarnwick 2026-01-01 10-00.log")});

    for (int day = 1; day <= 9; ++day) {
        // Each step is exactly one more day, so every write starts a new file: 10 in all, of which
        // the newest 7 (days 3 to 9 after the start) remain, newest first.
        f.clock = QDateTime(QDate(2026, 1, 1), QTime(10, 0)).addSecs(86'400 * day);
        writeLine(*sink, "day " + std::to_string(day));
    }
    const QStringList names = f.fileNames(*sink);
    ASSERT_EQ(names.size(), 7);
    EXPECT_EQ(names.first(), QStringLiteral("Tarnwick 2026-01-10 10-00.log"));
    EXPECT_EQ(names.last(), QStringLiteral("Tarnwick 2026-01-04 10-00.log"));
    EXPECT_TRUE(readAll(sink->newestLogFilePath()).endsWith(QStringLiteral("# day 9\n")));
    EXPECT_TRUE(QFile::exists(other.fileName())) << "a file the logger did not make was removed";
}

TEST(RollingFileSink, RollsBySizeWithAttemptNumbersWithinOneMinute)
{
    RollingFixture f;
    // 200-byte limit, so rolling by size happens long before any day passes.
    auto sink = f.makeSink(200);
    for (int i = 0; i < 40; ++i)
        writeLine(*sink, QStringLiteral("line %1 ").arg(i, 2, 10, QLatin1Char('0')).repeated(3).toStdString());
    const QStringList paths = sink->logFilePaths();
    ASSERT_EQ(paths.size(), 7);
    // Every file was made in the same minute, so all but the first carry an attempt number; the newest
    // seven remain, newest first.
    const int newest = QFileInfo(paths.first()).completeBaseName().section(QLatin1Char(' '), -1).toInt();
    EXPECT_GE(newest, 7);
    for (int i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(QFileInfo(paths[i]).fileName(), QStringLiteral("Tarnwick 2026-01-01 10-00 %1.log").arg(newest - i));
    }
    for (const QString &path : paths) {
        // A file rolls once it has reached the limit, so it holds at most one line beyond it.
        EXPECT_LT(QFileInfo(path).size(), 200 + 120) << path.toStdString();
    }
    EXPECT_TRUE(readAll(paths.first()).contains(QStringLiteral("line 39")));
    // The oldest remaining file starts with the Info label, so a line is never split across files.
    EXPECT_TRUE(readAll(paths.last()).startsWith(QStringLiteral("\t\t ")));
}

TEST(RollingFileSink, ANewSinkCarriesOnTheNewestFreshFile)
{
    RollingFixture f;
    {
        auto first = f.makeSink();
        // The first sink is destroyed at the end of this block, before the second is made.
        writeLine(*first, "first run");
    }
    // One hour later the newest file is still less than a day old, so the second sink appends to
    // it.
    f.clock = f.clock.addSecs(3600);
    auto second = f.makeSink();
    writeLine(*second, "second run");
    ASSERT_EQ(second->logFilePaths().size(), 1);
    const QString text = readAll(second->newestLogFilePath());
    EXPECT_TRUE(text.contains(QStringLiteral("first run")) && text.contains(QStringLiteral("second run")));

    // A day later that file is too old, so the third sink starts a second file.
    f.clock = f.clock.addSecs(86'400);
    auto third = f.makeSink();
    writeLine(*third, "third run");
    EXPECT_EQ(third->logFilePaths().size(), 2);
}

TEST(LoggingSetUp, FileLoggerWritesIntoLogsOfTheCacheFolder)
{
    Logging::setUp();
    Logging::setUp(); // the file logger is made once
    const auto fileLogger = Logging::fileLogger();
    ASSERT_TRUE(fileLogger);
    TW_LOG_INFO(QStringLiteral("into the file"));
    Logging::flush();
    const QString path = Logging::logFilePath();
    EXPECT_EQ(QFileInfo(path).absolutePath(),
              QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/Logs"));
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QCoreApplication::applicationName() + QLatin1Char(' ')));
    EXPECT_TRUE(readAll(path).contains(QStringLiteral("# into the file")));
    // Another test process logging at the same time must not share (or roll away) these files.
    EXPECT_TRUE(path.startsWith(QDir::tempPath() + QStringLiteral("/tarnwick-home-"))) << path.toStdString();
    // Switching to the capture sink leaves the file logger in place.
    Logging::setUpForTesting();
    EXPECT_EQ(Logging::fileLogger(), fileLogger);
}

} // namespace
