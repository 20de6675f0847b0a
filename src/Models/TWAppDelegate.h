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

class QGuiApplication;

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
    // The program: names the application, reads the command line (`--idiom=phone|pad`), lets
    // SIGINT and SIGTERM quit, finishes launching and runs the event loop. Answers the exit code.
    static int main(QGuiApplication &application);

    // The delegate of the running program; null before main() made it.
    static TWAppDelegate *sharedDelegate();

    explicit TWAppDelegate(QGuiApplication &application);
    ~TWAppDelegate() override;

    // Runs the start-up list, then reports the application's current state.
    void applicationDidFinishLaunching();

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
