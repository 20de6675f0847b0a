// Launch to the first painted window with 10,000 stored sessions (one text clip each, 300 days),
// signed in so that the collection screen shows: from spawning a process to the end of the first
// frame painted into the program's window.
//
// The process is this bench started again with TARNWICK_LAUNCH_BENCH_CHILD set: it makes the application as
// the program's entry does and runs the program's own start-up (TWAppDelegate::main with the window step),
// watching only for the first paint of the program's window; when that frame is done it prints the moment
// (the monotonic clock, which both processes share) and the session cells shown, and quits. The parent
// times from just before the spawn, and refuses a round whose frame showed no sessions from the full store
// (or some from the empty one).
// Baseline in the same run: the same start over an empty store. Each home is private (HOME and the
// XDG folders), the sign-in is a made-up record in the file the program falls back on without a
// keyring, and the note service's address is a closed local port, so nothing leaves the machine.
#include "Controllers/ClipCollectionViewController.h"
#include "Controllers/TWAppWindow.h"
#include "Controllers/WindowInitializer.h"
#include "Models/TWAppDelegate.h"
#include "Models/TarnwickInitialization.h"
#include "Models/VeskDatabaseInitializer.h"
#include "Models/model/VeskModelManager.h"
#include "UiBenchSupport.h"
#include "Views/TWCollectionView.h"
#include "evernote/Config.h"
#include "evernote/Credentials.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/prctl.h>
#include <vector>

namespace {

constexpr int kSessions = 10000;
constexpr int kDays = 300;
constexpr int kRounds = 9;
// Set in the child's environment: its command line is the program's own (no arguments).
const char *const kChild = "TARNWICK_LAUNCH_BENCH_CHILD";
const QString kServiceHost = QStringLiteral("http://127.0.0.1:9");

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Watches for the first paint of the program's window; once the frame is done (the event loop is
// back), prints the moment and how many session cells the collection screen shows in it, and quits.
class FirstFrame : public QObject
{
public:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const TWAppWindow *program = TWAppWindow::shared();
        if (!m_seen && event->type() == QEvent::Paint && program && watched == program->window()) {
            m_seen = true;
            QTimer::singleShot(0, [] {
                const long long painted = nowNs();
                const TWAppWindow *window = TWAppWindow::shared();
                const qsizetype cells =
                    window ? window->collectionViewController()->collectionView()->visibleCells().size() : -1;
                std::printf("painted %lld %lld\n", painted, static_cast<long long>(cells));
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        }
        return false;
    }

private:
    bool m_seen = false;
};

int child(int argc, char **argv)
{
    // As the program's entry.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    FirstFrame watcher;
    application.installEventFilter(&watcher);
    TarnwickInitialization::setWindowInitializer(&WindowInitializer::run);
    return TWAppDelegate::main(application);
}

// A private home: the store with `sessions` sessions, the settings naming a closed local port as the
// note service, and a made-up sign-in for it.
void prepareHome(const QString &home, int sessions)
{
    for (const char *name : {"data", "config", "cache"})
        QDir(home).mkpath(QString::fromLatin1(name));
    qputenv("XDG_DATA_HOME", QDir(home).filePath(QStringLiteral("data")).toUtf8());
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(dataFolder);

    auto manager = std::make_shared<VeskModelManager>();
    manager->setDatabaseName(VeskDatabaseInitializer::databaseName());
    VeskModelManager::setSharedManager(manager);
    VeskDatabaseInitializer::initializeDatabase(*manager->database());
    if (sessions > 0)
        uibench::storeSessions(*manager->database(), sessions, kDays);
    VeskModelManager::setSharedManager(nullptr);
    manager.reset();

    QSettings settings(QDir(home).filePath(QStringLiteral("config/Tarnwick/Tarnwick.conf")),
                       QSettings::IniFormat);
    settings.setValue(QStringLiteral("EvernoteServiceHost"), kServiceHost);
    settings.setValue(QStringLiteral("EvernoteConsumerKey"), QStringLiteral("key"));
    settings.setValue(QStringLiteral("EvernoteConsumerSecret"), QStringLiteral("secret"));
    settings.sync();

    evernote::Config config;
    config.host = kServiceHost;
    evernote::Credentials credentials;
    credentials.serviceUrl = config.serviceUrl();
    credentials.authenticationToken = "made-up";
    credentials.noteStoreUrl = QUrl(kServiceHost + QStringLiteral("/shard/s1/notestore"));
    credentials.userId = 1;
    credentials.shardId = QStringLiteral("s1");
    QFile file(QDir(dataFolder).filePath(QStringLiteral("evernote-credentials")));
    file.open(QIODevice::WriteOnly);
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(credentials.toJson());
}

// Spawns the child over `home` and answers the milliseconds from the spawn to its first painted frame
// (negative when it printed none, or when that frame did not show `cells` as whether sessions show:
// a figure for an empty screen would say nothing about the store).
double launch(const QString &program, const QString &home, bool cells)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), QDir(home).filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QDir(home).filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), QDir(home).filePath(QStringLiteral("cache")));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + home + QStringLiteral("/no-bus"));
    environment.insert(QString::fromLatin1(kChild), QStringLiteral("1"));
    environment.remove(QStringLiteral("TARNWICK_EVERNOTE_CONSUMER_KEY"));
    environment.remove(QStringLiteral("TARNWICK_EVERNOTE_CONSUMER_SECRET"));
    if (!environment.contains(QStringLiteral("QT_QPA_PLATFORM")))
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    const qint64 spawned = nowNs();
    process.start(program, {});
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
    }
    const QString output = QString::fromUtf8(process.readAllStandardOutput());
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        const QStringList fields = line.split(QLatin1Char(' '));
        if (fields.size() != 3 || fields.first() != QLatin1String("painted"))
            continue;
        if ((fields.at(2).toLongLong() > 0) != cells) {
            std::fprintf(stderr, "the first frame showed %s session cells\n", qPrintable(fields.at(2)));
            return -1;
        }
        return double(fields.at(1).toLongLong() - spawned) / 1e6;
    }
    std::fprintf(stderr, "no painted frame; the child said:\n%s\n%s\n", qPrintable(output),
                 process.readAllStandardError().constData());
    return -1;
}

double loadAverage()
{
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsEmpty(kChild))
        return child(argc, argv);

    QCoreApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnwick"));
    QCoreApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QTemporaryDir folder;
    const QString full = folder.filePath(QStringLiteral("full"));
    const QString empty = folder.filePath(QStringLiteral("empty"));
    const double fillMs = uibench::millisecondsOf([&] { prepareHome(full, kSessions); });
    prepareHome(empty, 0);

    const QString program = QCoreApplication::applicationFilePath();
    std::vector<double> stored;
    std::vector<double> bare;
    for (int round = 0; round < kRounds; ++round) {
        stored.push_back(launch(program, full, true));
        bare.push_back(launch(program, empty, false));
        if (stored.back() < 0 || bare.back() < 0)
            return 1;
    }
    const double storedMs = uibench::median(stored);
    const double bareMs = uibench::median(bare);
    std::printf("%d sessions in %d days, one text clip each (stored in %.0f ms); load average %.2f\n",
                kSessions, kDays, fillMs, loadAverage());
    std::printf("spawn to the first painted window, 10k sessions: %.1f ms median of %d (target <= 300 ms)\n",
                storedMs, kRounds);
    std::printf("same start over an empty store: %.1f ms median, ratio %.2f\n", bareMs, storedMs / bareMs);
    std::printf("first round: 10k sessions %.1f ms, empty %.1f ms\n", stored.front(), bare.front());
    return 0;
}
