#include "Models/TWAppDelegate.h"

#include "Helpers/TWSingleInstance.h"
#include "Models/OpenURLHandler.h"
#include "Models/TWSettings.h"
#include "Models/TarnwickInitialization.h"
#include "platform/Error.h"
#include "platform/Logging.h"
#include "platform/NotificationCenter.h"

#include <QCommandLineParser>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QUrl>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

TWAppDelegate *g_delegate = nullptr;

// The signal handler only writes the signal's number into a pipe; the event loop reads it and quits,
// so nothing but async-signal-safe calls happen inside the handler.
int g_signalPipe[2] = {-1, -1};

void writeSignalByte(int signalNumber)
{
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
    errno = savedErrno;
}

std::function<void()> &quitHandler()
{
    static std::function<void()> handler;
    return handler;
}

std::function<void()> &showHandler()
{
    static std::function<void()> handler;
    return handler;
}

void post(const QString &name)
{
    platform::NotificationCenter::defaultCenter().post(name);
}

} // namespace

int TWAppDelegate::main(QGuiApplication &application)
{
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnwick"));
    QCoreApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QCoreApplication::setApplicationVersion(TWSettings::applicationVersion());
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tarnwick"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Turns what you copy into clips and sends them as notes."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption idiom(QStringLiteral("idiom"),
                                   QStringLiteral("Window size family: phone (the default) or pad."),
                                   QStringLiteral("phone|pad"), QStringLiteral("phone"));
    parser.addOption(idiom);
    parser.addPositionalArgument(QStringLiteral("url"),
                                 QStringLiteral("Addresses of the tarnwick: scheme to open, such as "
                                                "tarnwick://x-callback-url/clip."),
                                 QStringLiteral("[url...]"));
    parser.process(application);
    const QString idiomName = parser.value(idiom);
    if (idiomName == QLatin1String("pad")) {
        TWSettings::setDeviceIdiom(TWDeviceIdiom::Pad);
    } else if (idiomName == QLatin1String("phone")) {
        TWSettings::setDeviceIdiom(TWDeviceIdiom::Phone);
    } else {
        std::fprintf(stderr, "%s: unknown idiom \"%s\" (use phone or pad)\n",
                     qPrintable(QCoreApplication::applicationName().toLower()), qPrintable(idiomName));
        return 2;
    }

    // One running program per user and store: a later start hands its addresses over and ends.
    const QStringList urls = parser.positionalArguments();
    TWSingleInstance instance(TWSingleInstance::defaultSocketPath());
    switch (instance.start(urls)) {
    case TWSingleInstance::Role::Forwarded:
        return 0;
    case TWSingleInstance::Role::Failed:
        std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName().toLower()),
                     qPrintable(instance.errorString()));
        return 1;
    case TWSingleInstance::Role::Primary:
        break;
    }

    if (!quitOnSignals(application))
        std::fprintf(stderr, "cannot catch SIGINT and SIGTERM: %s\n", std::strerror(errno));

    // Addresses a later start hands over while start-up still runs (a step may run the event loop:
    // the window that waits for the store) are kept and opened with this start's own once it is done.
    bool launched = false;
    QStringList handedOverWhileLaunching;
    TWAppDelegate delegate(application);
    QObject::connect(&instance, &TWSingleInstance::urlsReceived, &delegate,
                     [&delegate, &launched, &handedOverWhileLaunching](const QStringList &received) {
                         if (launched)
                             delegate.applicationDidStartAgain(received);
                         else
                             handedOverWhileLaunching += received;
                     });
    try {
        delegate.applicationDidFinishLaunching();
    } catch (const platform::Exception &exception) {
        // A step that cannot be done (a store file that cannot be opened) ends the start-up: no
        // later step runs, and the program says why instead of aborting.
        TW_LOG_ERROR(QStringLiteral("start-up stopped: %1").arg(QString::fromUtf8(exception.what())));
        platform::Logging::flush();
        std::fprintf(stderr, "%s: cannot start: %s\n",
                     qPrintable(QCoreApplication::applicationName().toLower()), exception.what());
        return 1;
    }
    TW_LOG_INFO(QStringLiteral("later starts hand their addresses over at %1").arg(instance.socketPath()));
    launched = true;
    // Opened from the event loop, as those of later starts are.
    QTimer::singleShot(0, &delegate,
                       [&delegate, urls = urls + handedOverWhileLaunching] { delegate.openURLs(urls); });
    const int code = QCoreApplication::exec();
    platform::Logging::flush();
    return code;
}

TWAppDelegate *TWAppDelegate::sharedDelegate()
{
    return g_delegate;
}

bool TWAppDelegate::quitOnSignals(QCoreApplication &application)
{
    // The pipe and its reader once; the handlers every time, since someone may have reset them.
    if (g_signalPipe[0] < 0) {
        if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return false;
        auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &application);
        QObject::connect(notifier, &QSocketNotifier::activated, &application, [] {
            unsigned char byte = 0;
            while (::read(g_signalPipe[0], &byte, 1) == 1)
                TW_LOG_INFO(QStringLiteral("quitting on signal %1").arg(int(byte)));
            requestQuit();
        });
    }
    struct sigaction action = {};
    action.sa_handler = writeSignalByte;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(SIGINT, &action, nullptr) == 0 && ::sigaction(SIGTERM, &action, nullptr) == 0;
}

void TWAppDelegate::setQuitHandler(std::function<void()> handler)
{
    quitHandler() = std::move(handler);
}

void TWAppDelegate::requestQuit()
{
    // A copy: the handler may replace itself while it runs.
    if (const std::function<void()> handler = quitHandler())
        handler();
    else
        QCoreApplication::quit();
}

TWAppDelegate::TWAppDelegate(QGuiApplication &application) : m_application(application)
{
    g_delegate = this;
    connect(&application, &QGuiApplication::applicationStateChanged, this,
            &TWAppDelegate::applicationStateDidChange);
    connect(&application, &QCoreApplication::aboutToQuit, this, &TWAppDelegate::applicationWillTerminate);
}

TWAppDelegate::~TWAppDelegate()
{
    if (g_delegate == this)
        g_delegate = nullptr;
}

void TWAppDelegate::applicationDidFinishLaunching()
{
    TarnwickInitialization::runInitializers();
    TW_LOG_INFO(QStringLiteral("%1 %2 started (%3)")
                    .arg(QGuiApplication::applicationDisplayName(), QCoreApplication::applicationVersion(),
                         TWSettings::deviceIsPad() ? QStringLiteral("pad") : QStringLiteral("phone")));
    // No state change is signalled for the state the program starts in. A step may have run the
    // event loop (the window that waits for a store that cannot be opened yet) and followed changes
    // no later step observed then: the state is told anew, to every step's observers.
    m_phase = Phase::Launching;
    applicationStateDidChange(m_application.applicationState());
}

bool TWAppDelegate::applicationOpenURL(const QUrl &url)
{
    return OpenURLHandler::openURL(url);
}

void TWAppDelegate::openURLs(const QStringList &urls)
{
    for (const QString &url : urls)
        applicationOpenURL(QUrl(url));
}

void TWAppDelegate::setShowHandler(std::function<void()> handler)
{
    showHandler() = std::move(handler);
}

void TWAppDelegate::applicationDidStartAgain(const QStringList &urls)
{
    if (!urls.isEmpty()) {
        openURLs(urls);
        return;
    }
    if (const std::function<void()> show = showHandler())
        show();
}

void TWAppDelegate::applicationStateDidChange(Qt::ApplicationState state)
{
    if (state == Qt::ApplicationActive) {
        if (m_phase == Phase::Foreground)
            return;
        m_phase = Phase::Foreground;
        post(UIApplicationWillEnterForegroundNotification);
        post(UIApplicationDidBecomeActiveNotification);
        return;
    }
    if (m_phase == Phase::Background)
        return;
    m_phase = Phase::Background;
    post(UIApplicationDidEnterBackgroundNotification);
}

void TWAppDelegate::applicationWillTerminate()
{
    TW_LOG_INFO(QStringLiteral("terminating"));
    post(UIApplicationWillTerminateNotification);
}
