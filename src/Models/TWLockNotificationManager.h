// Relays the desktop's screen lock to the program: when the screen saver on the D-Bus session bus
// ("org.freedesktop.ScreenSaver") reports ActiveChanged(true), the notification
// "TWLockNotificationManager.TWLockNotification" is posted on the default centre (no object, no user
// info) on the main thread. Only the current owner of the screen saver's bus name is listened to, so
// another program on the bus cannot fake the lock.
#pragma once

#include <QDBusConnection>
#include <QObject>

inline const QString TWLockNotificationManagerTWLockNotification =
    QStringLiteral("TWLockNotificationManager.TWLockNotification");

class TWLockNotificationManager : public QObject
{
    Q_OBJECT
public:
    // Starts the process-wide relay on the session bus; a missing bus is logged and start-up goes on.
    static void addObserver();

    // A relay on `bus` for as long as the object lives.
    explicit TWLockNotificationManager(QDBusConnection bus, QObject *parent = nullptr);
    ~TWLockNotificationManager() override;

    bool isObserving() const { return m_observing; }

private slots:
    void screenSaverActiveChanged(bool active);

private:
    QDBusConnection m_bus;
    bool m_observing = false;
};
