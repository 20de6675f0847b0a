// The application delegate: runs the start-up list when launching finishes and turns Qt's
// application states into the program's life-cycle notifications, which the start-up steps observe.
//
//   a window of the program becomes active   -> "UIApplicationWillEnterForegroundNotification",
//                                               then "UIApplicationDidBecomeActiveNotification"
//   it stops being active (or starts so)     -> "UIApplicationDidEnterBackgroundNotification"
//   the event loop is about to quit          -> "UIApplicationWillTerminateNotification"
//
// Each change is posted once, on the main thread, on the default notification centre. SIGINT and
// SIGTERM (a desktop session's logout sends the latter) end the program through the event loop, the
// way the window ends it, so the open preview stores its edits and termination observers run as on
// any other quit.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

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

    // Makes SIGINT and SIGTERM ask the program to end (requestQuit) from the event loop: the handler
    // itself only writes into a pipe that the loop reads (made once per process). False when it cannot
    // be done.
    static bool quitOnSignals(QCoreApplication &application);
    // How the program ends when asked to from below the screens (a signal): the window fills it with
    // its own end, which lets the open preview store its edits first. Unset, the event loop quits at
    // once. Main thread.
    static void setQuitHandler(std::function<void()> handler);
    static void requestQuit();
    // How the program shows itself when started again without addresses: the window fills it.
    static void setShowHandler(std::function<void()> handler);

    explicit TWAppDelegate(QGuiApplication &application);
    ~TWAppDelegate() override;

    // Runs the start-up list, then reports the application's current state.
    void applicationDidFinishLaunching();

    // An address handed to the program (its command line, a later start): the URL scheme's.
    bool applicationOpenURL(const QUrl &url);
    void openURLs(const QStringList &urls);
    // A later start of the program for this user and store handed its addresses over and ended. One
    // with none is the user starting the program again: it shows itself (the window, even from the
    // tray). Addresses are another program's requests, which leave the window where it is.
    void applicationDidStartAgain(const QStringList &urls);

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
