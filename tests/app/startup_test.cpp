#include "AppTestSupport.h"
#include "ProgramTestSupport.h"

#include "Helpers/TWAnalytics.h"
#include "Models/CacheInitializer.h"
#include "Models/TWAppDelegate.h"
#include "Models/TWAppHelpers.h"
#include "Models/TarnwickInitialization.h"
#include "platform/CaptureSink.h"
#include "platform/ClassRegistry.h"
#include "platform/Logging.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/prctl.h>

using apptest::NotificationRecorder;
using apptest::Program;

namespace {

QStringList namesOf(const QList<TWInitializer> &initializers)
{
    QStringList names;
    for (const TWInitializer &initializer : initializers)
        names.append(initializer.className);
    return names;
}

QStringList g_console;

void captureConsole(QtMsgType, const QMessageLogContext &, const QString &message)
{
    g_console.append(message);
}

} // namespace

TEST(TarnwickInitializationTest, InitializersRunInTheirOrder)
{
    EXPECT_EQ(namesOf(TarnwickInitialization::allInitializers()),
              (QStringList{QStringLiteral("LoggerInitializer"), QStringLiteral("VeskDatabaseInitializer"),
                           QStringLiteral("CleanupDatabaseInitializer"),
                           QStringLiteral("DeviceLockNotificationInitializer"),
                           QStringLiteral("EvernoteInitializer"), QStringLiteral("GripnelInitializer"),
                           QStringLiteral("WindowInitializer"), QStringLiteral("TWSoundManagerInitializer"),
                           QStringLiteral("WebViewExtensionInitializer"), QStringLiteral("CacheInitializer"),
                           QStringLiteral("AnalyticInitializer")}));
}

// The only test that registers "SpecHelpers": from then on this process is a test run.
TEST(TarnwickInitializationTest, ATestRunSetsUpLoggingOnly)
{
    if (!TWAppHelpers::isTests()) {
        EXPECT_EQ(namesOf(TarnwickInitialization::initializers()),
                  namesOf(TarnwickInitialization::allInitializers()));
    }
    platform::ClassRegistry::registerClass(QStringLiteral("SpecHelpers"), [] { return nullptr; });
    ASSERT_TRUE(TWAppHelpers::isTests());
    EXPECT_EQ(namesOf(TarnwickInitialization::initializers()),
              QStringList{QStringLiteral("LoggerInitializer")});

    // The test's capturing sink is in place until the logging step replaces it by the program's loggers.
    const std::shared_ptr<platform::CaptureSink> capture = platform::Logging::setUpForTesting();
    NotificationRecorder recorder;
    g_console.clear();
    const QtMessageHandler previous = qInstallMessageHandler(captureConsole);
    {
        TWAppDelegate delegate(*qGuiApp);
        EXPECT_EQ(TWAppDelegate::sharedDelegate(), &delegate);
        delegate.applicationDidFinishLaunching();
    }
    qInstallMessageHandler(previous);
    TW_LOG_ERROR(QStringLiteral("after the test run's start-up"));
    const QString logFile = platform::Logging::logFilePath();
    platform::Logging::setUpForTesting();

    EXPECT_EQ(g_console, QStringList{QStringLiteral("run initializers")});
    EXPECT_TRUE(capture->lines().isEmpty());
    QFile log(logFile);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << logFile.toStdString();
    EXPECT_TRUE(log.readAll().contains("after the test run's start-up"));
    // The later steps did not run: the analytics front end has no provider.
    EXPECT_TRUE(TWAnalytics::sharedInstance().providers().empty());
    // Launching ends by reporting the state the program starts in.
    const QStringList expected = qGuiApp->applicationState() == Qt::ApplicationActive
                                     ? QStringList{UIApplicationWillEnterForegroundNotification,
                                                   UIApplicationDidBecomeActiveNotification}
                                     : QStringList{UIApplicationDidEnterBackgroundNotification};
    EXPECT_EQ(recorder.names(), expected);
    EXPECT_EQ(TWAppDelegate::sharedDelegate(), nullptr);
}

TEST(TWAppDelegateTest, ApplicationStatesBecomeLifeCycleNotificationsOncePerChange)
{
    TWAppDelegate delegate(*qGuiApp);
    NotificationRecorder recorder;
    const struct
    {
        Qt::ApplicationState state;
        QStringList posted;
    } steps[] = {
        {Qt::ApplicationInactive, {UIApplicationDidEnterBackgroundNotification}},
        {Qt::ApplicationHidden, {}},
        {Qt::ApplicationActive,
         {UIApplicationWillEnterForegroundNotification, UIApplicationDidBecomeActiveNotification}},
        {Qt::ApplicationActive, {}},
        {Qt::ApplicationSuspended, {UIApplicationDidEnterBackgroundNotification}},
        {Qt::ApplicationActive,
         {UIApplicationWillEnterForegroundNotification, UIApplicationDidBecomeActiveNotification}},
    };
    for (const auto &step : steps) {
        recorder.clear();
        emit qGuiApp->applicationStateChanged(step.state);
        EXPECT_EQ(recorder.names(), step.posted) << int(step.state);
    }
}

TEST(CacheInitializerTest, TheWebProfileGetsTheDiskCacheOnceTheStepHasRun)
{
    struct Profile
    {
        enum HttpCacheType
        {
            MemoryHttpCache,
            DiskHttpCache,
            NoCache,
        };
        HttpCacheType type = MemoryHttpCache;
        int size = 0;
        void setHttpCacheType(HttpCacheType t) { type = t; }
        void setHttpCacheMaximumSize(int s) { size = s; }
    } profile;
    if (!CacheInitializer::hasRun()) {
        CacheInitializer::applyToProfile(profile);
        EXPECT_EQ(profile.size, 0);
    }
    CacheInitializer::run();
    CacheInitializer::applyToProfile(profile);
    EXPECT_EQ(profile.type, Profile::DiskHttpCache);
    EXPECT_EQ(profile.size, 20971520);
}

TEST(ProgramTest, RunsTheInitializersAndKeepsRunningUntilASignalQuitsIt)
{
    for (const int signalNumber : {SIGTERM, SIGINT}) {
        Program program({QStringLiteral("--idiom=pad")});
        ASSERT_TRUE(program.waitForOutput(QStringLiteral("started (pad)"))) << program.output().toStdString();
        // Start-up goes on without a session bus; the lock relay says so.
        EXPECT_TRUE(program.output().contains(QStringLiteral("the screen lock is not observed")));
        EXPECT_LT(program.output().indexOf(QStringLiteral("run initializers")),
                  program.output().indexOf(QStringLiteral("started (pad)")));
        EXPECT_EQ(program.process().state(), QProcess::Running);

        program.signal(signalNumber);
        ASSERT_TRUE(program.waitForExit());
        EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit) << program.output().toStdString();
        EXPECT_EQ(program.process().exitCode(), 0) << program.output().toStdString();
        EXPECT_TRUE(program.output().contains(QStringLiteral("quitting on signal %1").arg(signalNumber)));
        EXPECT_TRUE(program.output().contains(QStringLiteral("terminating")));

        // The file logger wrote the same lines into the cache folder.
        QDirIterator logs(program.home(), {QStringLiteral("*.log")}, QDir::Files | QDir::Hidden,
                          QDirIterator::Subdirectories);
        ASSERT_TRUE(logs.hasNext());
        QFile log(logs.next());
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        const QByteArray lines = log.readAll();
        EXPECT_TRUE(lines.contains("started (pad)"));
        EXPECT_TRUE(lines.contains("terminating"));
    }
}

TEST(ProgramTest, AnUnknownIdiomIsRefusedWithAClearError)
{
    Program program({QStringLiteral("--idiom=tablet")});
    ASSERT_TRUE(program.waitForExit());
    EXPECT_EQ(program.process().exitCode(), 2);
    EXPECT_TRUE(program.output().contains(QStringLiteral("unknown idiom \"tablet\" (use phone or pad)")))
        << program.output().toStdString();
    EXPECT_FALSE(program.output().contains(QStringLiteral("run initializers")));
}

TEST(ProgramTest, OpensItsStoreAndStopsBeforeAnyLaterStepWhenItCannot)
{
    const QString dataFolder = QStringLiteral("/.local/share/Tarnwick/Tarnwick");
    {
        Program program({});
        ASSERT_TRUE(program.waitForOutput(QStringLiteral("started (phone)")))
            << program.output().toStdString();
        EXPECT_TRUE(QFileInfo(program.home() + dataFolder + QStringLiteral("/Tarnwick")).isFile());
        program.signal(SIGTERM);
        ASSERT_TRUE(program.waitForExit());
        EXPECT_EQ(program.process().exitCode(), 0) << program.output().toStdString();
    }
    {
        // A folder where the store file should be.
        Program program(
            {}, [&](const QString &home) { QDir().mkpath(home + dataFolder + QStringLiteral("/Tarnwick")); });
        ASSERT_TRUE(program.waitForExit());
        EXPECT_EQ(program.process().exitCode(), 1) << program.output().toStdString();
        EXPECT_TRUE(program.output().contains(
            QStringLiteral("cannot load database: %1%2/Tarnwick").arg(program.home(), dataFolder)))
            << program.output().toStdString();
        // The device-lock step, which comes after the store, never ran.
        EXPECT_FALSE(program.output().contains(QStringLiteral("the screen lock is not observed")));
        EXPECT_FALSE(program.output().contains(QStringLiteral("started (phone)")));
    }
}
