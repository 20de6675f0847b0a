// The application delegate: runs the start-up list when launching finishes and turns Qt's
// application states into the program's life-cycle notifications, which the start-up steps observe.
//
//   a window of the program becomes active   -> "UIApplicationWillEnterForegroundNotification",
//                                               then "UIApplicationDidBecomeActiveNotification"
//   it stops being active (or starts so)     -> "UIApplicationDidEnterBackgroundNotification"
//   the event loop is about to quit          -> "UIApplicationWillTerminateNotification"
//
// Each change is posted once, on the main thread, on the default notification centre. SIGINT and
// SIGTERM quit through the event loop, so termination observers run as on any other quit.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QCoreApplication;
class QGuiApplication;
class QUrl;

inline const QString UIApplicationWillEnterForegroundNotification =
    QStringLiteral("UIApplicationWillEnterForegroundNotification");
inline const QString UIApplicationDidBecomeActiveNotification =
    QStringLiteral("UIApplicationDidBecomeActiveNotification");
inline const QString UIApplicationDidEnterBackgroundNotification =
    QStringLiteral("UIApplicationDidEnterBackgroundNotification");
inline const QString UIApplicationWillTerminateNotification =
    QStringLiteral("UIApplicationWillTerminateNotification");

class TWAppDelegate : public QObject
{
    Q_OBJECT
public:
    // The program: names the application, reads the command line (`--idiom=phone|pad` and addresses
    // to open), hands the addresses to the program already running for this user and store if there
    // is one, lets SIGINT and SIGTERM quit, finishes launching, opens the addresses and runs the
    // event loop. Answers the exit code.
    static int main(QGuiApplication &application);

    // The delegate of the running program; null before main() made it.
    static TWAppDelegate *sharedDelegate();

    // Makes SIGINT and SIGTERM quit the event loop: the handler itself only writes into a pipe that
    // the loop reads. Done once per process; false when it cannot be done.
    static bool quitOnSignals(QCoreApplication &application);

    explicit TWAppDelegate(QGuiApplication &application);
    ~TWAppDelegate() override;

    // Runs the start-up list, then reports the application's current state.
    void applicationDidFinishLaunching();

    // An address handed to the program (its command line, a later start): the URL scheme's.
    bool applicationOpenURL(const QUrl &url);
    void openURLs(const QStringList &urls);

    void applicationStateDidChange(Qt::ApplicationState state);
    void applicationWillTerminate();

private:
    enum class Phase
    {
        Launching,
        Foreground,
        Background,
    };
    QGuiApplication &m_application;
    Phase m_phase = Phase::Launching;
};
