#include "AppTestSupport.h"

#include "Models/TWLockNotificationManager.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/prctl.h>

namespace {

// A D-Bus session bus of the test's own, so no test depends on (or disturbs) the machine's bus.
class PrivateBus
{
public:
    PrivateBus()
    {
        const QString config = m_dir.path(QStringLiteral("bus.conf"));
        QFile file(config);
        file.open(QIODevice::WriteOnly);
        file.write(QStringLiteral(
                       "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                       "<auth>EXTERNAL</auth><policy context=\"default\">"
                       "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                       "<allow own=\"*\"/></policy></busconfig>\n")
                       .arg(m_dir.path())
                       .toUtf8());
        file.close();
        // The bus ends with the test process, even one that crashes.
        m_daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
                        QStringLiteral("--print-address")});
        if (testsupport::waitFor(
                [&] { return m_daemon.canReadLine() || m_daemon.state() == QProcess::NotRunning; }))
            m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        for (const QString &name : m_connections)
            QDBusConnection::disconnectFromBus(name);
        m_daemon.terminate();
        m_daemon.waitForFinished();
    }

    bool isRunning() const { return !m_address.isEmpty(); }

    QDBusConnection connect(const QString &name)
    {
        m_connections.append(name);
        return QDBusConnection::connectToBus(m_address, name);
    }

private:
    testsupport::TempDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QStringList m_connections;
};

void emitActiveChanged(QDBusConnection &from, bool active)
{
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/ScreenSaver"),
                                                     QStringLiteral("org.freedesktop.ScreenSaver"),
                                                     QStringLiteral("ActiveChanged"));
    signal << active;
    from.send(signal);
    // A round trip to the bus: the signal has been routed before the answer comes.
    from.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
}

} // namespace

TEST(TWLockNotificationManagerTest, TheScreenSaverLockReachesTheLockNotification)
{
    PrivateBus bus;
    ASSERT_TRUE(bus.isRunning());
    QDBusConnection listener = bus.connect(QStringLiteral("tw-lock-listener"));
    QDBusConnection screenSaver = bus.connect(QStringLiteral("tw-lock-screensaver"));
    QDBusConnection intruder = bus.connect(QStringLiteral("tw-lock-intruder"));
    ASSERT_TRUE(listener.isConnected() && screenSaver.isConnected() && intruder.isConnected());

    apptest::NotificationRecorder recorder(TWLockNotificationManagerTWLockNotification);
    TWLockNotificationManager relay(listener);
    ASSERT_TRUE(relay.isObserving());
    ASSERT_TRUE(screenSaver.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));

    // Another program on the bus cannot fake the lock, and the screen saver going away is no lock.
    emitActiveChanged(intruder, true);
    emitActiveChanged(screenSaver, false);
    emitActiveChanged(screenSaver, true);
    ASSERT_TRUE(testsupport::waitFor([&] { return !recorder.names().isEmpty(); }));
    EXPECT_EQ(recorder.names(), QStringList{TWLockNotificationManagerTWLockNotification});

    emitActiveChanged(screenSaver, true);
    EXPECT_TRUE(testsupport::waitFor([&] { return recorder.names().size() == 2; }));
}
