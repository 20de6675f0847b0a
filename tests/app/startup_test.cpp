#include "AppTestSupport.h"
#include "ProgramTestSupport.h"

#include "Helpers/TWAnalytics.h"
#include "Models/CacheInitializer.h"
#include "Models/TWAppDelegate.h"
#include "Models/TWAppHelpers.h"
#include "Models/TarnwickInitialization.h"
#include "VeskDatabase/VeskDatabase.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"
#include "platform/CaptureSink.h"
#include "platform/ClassRegistry.h"
#include "platform/Logging.h"
#include "platform/Value.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/mount.h>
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

// A start-up step may run the event loop (the window that waits for a store that cannot be opened
// yet), where the program's state changes before the later steps observe it: launching still ends
// by telling all of them the state the program starts in.
TEST(TWAppDelegateTest, LaunchingTellsTheStartingStateAlsoWhenAStepSawItChange)
{
    // Only where the start-up list is the test run's (the logging step alone).
    if (!TWAppHelpers::isTests())
        GTEST_SKIP() << "run after TarnwickInitializationTest.ATestRunSetsUpLoggingOnly";
    const std::shared_ptr<platform::CaptureSink> capture = platform::Logging::setUpForTesting();
    {
        TWAppDelegate delegate(*qGuiApp);
        // The state the wait window's event loop saw, before the later steps were there.
        emit qGuiApp->applicationStateChanged(qGuiApp->applicationState());
        NotificationRecorder recorder;
        delegate.applicationDidFinishLaunching();
        const QStringList expected = qGuiApp->applicationState() == Qt::ApplicationActive
                                         ? QStringList{UIApplicationWillEnterForegroundNotification,
                                                       UIApplicationDidBecomeActiveNotification}
                                         : QStringList{UIApplicationDidEnterBackgroundNotification};
        EXPECT_EQ(recorder.names(), expected);
    }
    platform::Logging::setUpForTesting();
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

// The widget dump the program writes with TARNWICK_TEST_WIDGET_DUMP set.
QString widgetDump(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

TEST(ProgramTest, OpensItsStoreAndWaitsWithAWindowSayingWhyWhenItCannot)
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
        // A folder where the store file should be: the window says so, no later step runs, and
        // quitting ends the program.
        testsupport::TempDir dumps;
        const QString dump = dumps.path(QStringLiteral("widgets.json"));
        qputenv("TARNWICK_TEST_WIDGET_DUMP", dump.toUtf8());
        Program program(
            {}, [&](const QString &home) { QDir().mkpath(home + dataFolder + QStringLiteral("/Tarnwick")); });
        qunsetenv("TARNWICK_TEST_WIDGET_DUMP");
        ASSERT_TRUE(program.waitForOutput(QStringLiteral("start-up waits until it can")))
            << program.output().toStdString();
        const QString reason =
            QStringLiteral("Tarnwick cannot store clips: its store %1%2/Tarnwick cannot be opened")
                .arg(program.home(), dataFolder);
        EXPECT_TRUE(testsupport::waitFor([&] { return widgetDump(dump).contains(reason); }))
            << widgetDump(dump).toStdString();
        // The device-lock step, which comes after the store, has not run.
        EXPECT_FALSE(program.output().contains(QStringLiteral("the screen lock is not observed")));
        EXPECT_FALSE(program.output().contains(QStringLiteral("started (phone)")));
        program.signal(SIGTERM);
        ASSERT_TRUE(program.waitForExit());
        EXPECT_EQ(program.process().exitCode(), 1) << program.output().toStdString();
        EXPECT_TRUE(program.output().contains(
            QStringLiteral("cannot load database: %1%2/Tarnwick").arg(program.home(), dataFolder)))
            << program.output().toStdString();
        EXPECT_FALSE(program.output().contains(QStringLiteral("the screen lock is not observed")));
    }
}

// An address another start hands over while start-up waits for the store is opened once the store
// opens, not dropped: the later start was told it was taken.
TEST(ProgramTest, AnAddressHandedOverWhileTheStoreIsAwaitedIsOpenedOnceItOpens)
{
    const QString storeFile = QStringLiteral("/.local/share/Tarnwick/Tarnwick/Tarnwick");
    // A folder where the store file should be, until the test takes it away.
    Program program({}, [&](const QString &home) { QDir().mkpath(home + storeFile); });
    ASSERT_TRUE(program.waitForOutput(QStringLiteral("start-up waits until it can")))
        << program.output().toStdString();
    Program later({QStringLiteral("elsewhere://handed-over")}, {}, QStringLiteral("offscreen"),
                  program.home());
    ASSERT_TRUE(later.waitForExit());
    EXPECT_EQ(later.process().exitCode(), 0) << later.output().toStdString();
    ASSERT_TRUE(program.waitForOutput(QStringLiteral("another start handed over 1 address(es)")))
        << program.output().toStdString();

    ASSERT_TRUE(QDir(program.home() + storeFile).removeRecursively());
    ASSERT_TRUE(program.waitForOutput(QStringLiteral("started (phone)"))) << program.output().toStdString();
    EXPECT_TRUE(
        program.waitForOutput(QStringLiteral("an address of the scheme \"elsewhere\" is not handled")))
        << program.output().toStdString();
    program.signal(SIGTERM);
    ASSERT_TRUE(program.waitForExit());
}

// A tmpfs of one megabyte on `path`, filled, for the object's life (mounting needs root).
class FullFilesystem
{
public:
    explicit FullFilesystem(const QString &path) : m_path(path)
    {
        QDir().mkpath(path);
        m_mounted =
            ::mount("tarnwick-startup-full", path.toUtf8().constData(), "tmpfs", 0, "size=1m,mode=0700") == 0;
        if (!m_mounted)
            return;
        QFile filler(m_path + QStringLiteral("/filler"));
        if (!filler.open(QIODevice::WriteOnly))
            return;
        for (const int block : {16 * 1024, 512, 1})
            while (filler.write(QByteArray(block, 'x')) == block && filler.flush()) {
            }
    }
    ~FullFilesystem()
    {
        if (m_mounted)
            ::umount2(m_path.toUtf8().constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    void makeRoom() { QFile::remove(m_path + QStringLiteral("/filler")); }

private:
    QString m_path;
    bool m_mounted = false;
};

// The store cannot be created at start because the disk is full: the window opens and says so in
// words, and once there is room the program goes on by itself with its store.
TEST(ProgramTest, AFullDiskAtStartShowsWhyAndStartsOnceThereIsRoom)
{
    testsupport::TempDir home;
    FullFilesystem data(home.path(QStringLiteral(".local/share")));
    if (!data.mounted())
        GTEST_SKIP() << "cannot mount a small filesystem here (needs root)";
    testsupport::TempDir dumps;
    const QString dump = dumps.path(QStringLiteral("widgets.json"));
    qputenv("TARNWICK_TEST_WIDGET_DUMP", dump.toUtf8());
    Program program({}, {}, QStringLiteral("offscreen"), home.path());
    qunsetenv("TARNWICK_TEST_WIDGET_DUMP");

    EXPECT_TRUE(testsupport::waitFor([&] {
        return widgetDump(dump).contains(QStringLiteral("Tarnwick cannot store clips: the disk is full"));
    })) << widgetDump(dump).toStdString();
    EXPECT_EQ(program.process().state(), QProcess::Running);
    EXPECT_FALSE(program.output().contains(QStringLiteral("started (phone)")));

    data.makeRoom();
    ASSERT_TRUE(program.waitForOutput(QStringLiteral("started (phone)"))) << program.output().toStdString();
    EXPECT_TRUE(program.output().contains(QStringLiteral("start-up goes on")));
    EXPECT_TRUE(QFileInfo(home.path(QStringLiteral(".local/share/Tarnwick/Tarnwick/Tarnwick"))).size() > 0);
    program.signal(SIGTERM);
    ASSERT_TRUE(program.waitForExit());
    EXPECT_EQ(program.process().exitCode(), 0) << program.output().toStdString();
}

namespace {

QString storePathIn(const QString &home)
{
    return home + QStringLiteral("/.local/share/Tarnwick/Tarnwick/Tarnwick");
}

// A store at `path` with `count` rows written one commit each; open (its commits in its log) while
// the caller holds it.
std::shared_ptr<VeskDatabase> storeWithRows(const QString &path, int count)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    auto database = VeskDatabase::create(path);
    if (!database)
        return nullptr;
    const auto connection = database->newConnection();
    for (int i = 0; i < count; ++i)
        connection->readWriteWithBlock([&](VeskDatabaseReadWriteTransaction &t) {
            t.setObject(platform::Value::make(QVariant(i)), QString::number(i), QStringLiteral("c"));
        });
    return database;
}

} // namespace

// What the store set aside at open (a damaged file, another store's log) is told to the user once,
// with the file where it is kept, and the log says what was moved where.
TEST(ProgramTest, TellsTheUserOnceWhatTheStoreSetAsideAndWhere)
{
    const struct
    {
        const char *name;
        std::function<void(const QString &store)> prepare;
        QString told; // the alert's words before the path
        QString kept; // the suffix of the store's path where it was kept
        QString logged;
    } cases[] = {
        {"a damaged store",
         [](const QString &store) {
             QDir().mkpath(QFileInfo(store).absolutePath());
             QFile file(store);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(QByteArray(5000, 'z'));
         },
         QStringLiteral("The earlier clips are kept in the file "), QStringLiteral(".0.corrupt"),
         QStringLiteral("cannot be read")},
        {"another store's log beside the store",
         [](const QString &store) {
             ASSERT_TRUE(storeWithRows(store, 3));
             const QString other = QFileInfo(store).absolutePath() + QStringLiteral("/other");
             const auto live = storeWithRows(other, 5);
             ASSERT_TRUE(live);
             ASSERT_TRUE(QFile::copy(other + QStringLiteral("-wal"), store + QStringLiteral("-wal")));
         },
         QStringLiteral("The log is kept in the file "), QStringLiteral("-wal.0.foreign"),
         QStringLiteral("belongs to another database")},
        {"a copy of the store put back beside its log of a later moment",
         [](const QString &store) {
             QDir().mkpath(QFileInfo(store).absolutePath());
             const QString live = QFileInfo(store).absolutePath() + QStringLiteral("/live");
             const auto database = storeWithRows(live, 3);
             ASSERT_TRUE(database);
             const QByteArray copy = [&] {
                 QFile file(live);
                 return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
             }();
             // Checkpointed after every commit: the log starts over after the copy.
             database->setCheckpointLogFramesForTesting(1);
             const auto connection = database->newConnection();
             for (int i = 0; i < 5; ++i)
                 ASSERT_TRUE(connection->readWriteWithBlock([&](VeskDatabaseReadWriteTransaction &t) {
                     t.setObject(platform::Value::make(QVariant(i)), QStringLiteral("later-%1").arg(i),
                                 QStringLiteral("c"));
                 }));
             QFile file(store);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write(copy);
             file.close();
             ASSERT_TRUE(QFile::copy(live + QStringLiteral("-wal"), store + QStringLiteral("-wal")));
         },
         QStringLiteral("(a copy of the file put back?), so the clips were opened without it. The log is "
                        "kept in the file "),
         QStringLiteral("-wal.0.foreign"), QStringLiteral("written on a later state of it")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dumps;
        const QString dump = dumps.path(QStringLiteral("widgets.json"));
        qputenv("TARNWICK_TEST_WIDGET_DUMP", dump.toUtf8());
        Program program({}, [&](const QString &home) { c.prepare(storePathIn(home)); });
        const QString kept = storePathIn(program.home()) + c.kept;
        EXPECT_TRUE(testsupport::waitFor([&] { return widgetDump(dump).contains(c.told + kept); }))
            << widgetDump(dump).toStdString();
        ASSERT_TRUE(program.waitForOutput(QStringLiteral("started (phone)")))
            << program.output().toStdString();
        EXPECT_TRUE(program.output().contains(c.logged)) << program.output().toStdString();
        EXPECT_TRUE(program.output().contains(kept)) << program.output().toStdString();
        EXPECT_TRUE(QFileInfo::exists(kept));
        program.signal(SIGTERM);
        ASSERT_TRUE(program.waitForExit());

        // Told once: the next start finds nothing to set aside.
        QFile::remove(dump);
        Program again({}, {}, QStringLiteral("offscreen"), program.home());
        qunsetenv("TARNWICK_TEST_WIDGET_DUMP");
        ASSERT_TRUE(again.waitForOutput(QStringLiteral("started (phone)"))) << again.output().toStdString();
        EXPECT_FALSE(again.output().contains(c.logged)) << again.output().toStdString();
        again.signal(SIGTERM);
        ASSERT_TRUE(again.waitForExit());
        EXPECT_FALSE(widgetDump(dump).contains(c.told));
    }
}
