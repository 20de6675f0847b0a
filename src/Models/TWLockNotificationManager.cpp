/*
 * Relays the screen saver's ActiveChanged signal from a D-Bus connection to the default
 * notification centre, posting only when the saver becomes active. addObserver makes one relay per
 * process, owned by the application object. The constructor subscribes and records whether that
 * worked, and the destructor unsubscribes only in that case, with the same service, path,
 * interface, signal and slot.
 */
#include "Models/TWLockNotificationManager.h"

#include "platform/Logging.h"
#include "platform/NotificationCenter.h"

#include <QCoreApplication>

namespace {
const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kSignal = QStringLiteral("ActiveChanged");
} // namespace

void TWLockNotificationManager::addObserver()
{
    static TWLockNotificationManager *relay = nullptr;
    // The pointer is set even when subscribing failed, so a missing bus is warned about once and
    // never retried.
    if (relay)
        return;
    relay = new TWLockNotificationManager(QDBusConnection::sessionBus(), QCoreApplication::instance());
    if (!relay->isObserving())
        TW_LOG_WARN(QStringLiteral("the screen lock is not observed: no D-Bus session bus"));
}

TWLockNotificationManager::TWLockNotificationManager(QDBusConnection bus, QObject *parent)
    : QObject(parent), m_bus(std::move(bus))
{
    if (m_bus.isConnected())
        m_observing =
            m_bus.connect(kService, kPath, kInterface, kSignal, this, SLOT(screenSaverActiveChanged(bool)));
}

TWLockNotificationManager::~TWLockNotificationManager()
{
    if (m_observing)
        m_bus.disconnect(kService, kPath, kInterface, kSignal, this, SLOT(screenSaverActiveChanged(bool)));
}

void TWLockNotificationManager::screenSaverActiveChanged(bool active)
{
    // A false argument, when the saver ends, posts nothing.
    if (active)
        platform::NotificationCenter::defaultCenter().post(TWLockNotificationManagerTWLockNotification);
}
