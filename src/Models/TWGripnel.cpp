#include "Models/TWGripnel.h"

#include "Models/ClipCreator.h"
#include "Models/TWLocationManager.h"
#include "Models/TWSettings.h"
#include "Models/TWSoundManager.h"
#include "platform/Logging.h"

#include <QGuiApplication>
#include <QThread>

TWGripnel &TWGripnel::sharedGripnel()
{
    static TWGripnel *gripnel = new TWGripnel(
        TWPasteboard::generalPasteboard(), ClipCreator::sharedInstance(), &TWLocationManager::sharedManager(),
        TWSettings::sharedSettings(), TWSoundManager::defaultSoundManager().player());
    return *gripnel;
}

TWGripnel::TWGripnel(TWPasteboard *pasteboard, ClipCreator &clipCreator, TWLocationManager *locationManager,
                     TWSettings &settings, std::shared_ptr<TWAudioPlayer> player, QObject *parent)
    : QObject(parent), m_pasteboard(pasteboard), m_clipCreator(clipCreator),
      m_locationManager(locationManager), m_settings(settings), m_player(std::move(player))
{
    setPasteboardLastChangeCount(m_settings.pasteboardLastChangeCount());
    m_timer.setInterval(kCheckInterval);
    connect(&m_timer, &QTimer::timeout, this, &TWGripnel::timerFired);
    m_changeCheck.setSingleShot(true);
    m_changeCheck.setInterval(0);
    connect(&m_changeCheck, &QTimer::timeout, this, &TWGripnel::timerFired);
    if (m_pasteboard)
        connect(m_pasteboard, &TWPasteboard::changed, this, &TWGripnel::pasteboardChanged);
}

TWGripnel::~TWGripnel()
{
    endBackgroundTask();
    endLocationServiceIfNeeded();
    endTimer();
}

bool TWGripnel::isApplicationInBackground()
{
    return QGuiApplication::applicationState() != Qt::ApplicationActive;
}

void TWGripnel::setPasteboardLastChangeCount(quint64 count)
{
    m_pasteboardLastChangeCount = count;
    m_settings.setPasteboardLastChangeCount(count);
}

void TWGripnel::start()
{
    beginLocationServiceIfAuthorized();
    beginBackgroundTask();
    beginTimer();
}

void TWGripnel::stop()
{
    if (QThread::currentThread() != thread()) {
        // The screen-lock relay may call from elsewhere; the timer belongs to the GUI thread.
        QMetaObject::invokeMethod(this, &TWGripnel::stop, Qt::QueuedConnection);
        return;
    }
    endBackgroundTask();
    endLocationServiceIfNeeded();
    endTimer();
}

bool TWGripnel::hasNewClip()
{
    return m_pasteboard && m_pasteboardLastChangeCount != m_pasteboard->changeCount();
}

std::shared_ptr<CreateClipOperation> TWGripnel::checkPasteboard()
{
    if (!hasNewClip())
        return nullptr;
    std::shared_ptr<CreateClipOperation> operation =
        m_clipCreator.createWithPasteboard(m_pasteboard->snapshot());
    // The count read after queueing: a change the queueing itself caused is not handled twice.
    setPasteboardLastChangeCount(m_pasteboard->changeCount());
    emit pasteboardChecked();
    return operation;
}

void TWGripnel::ignorePasteboardChange()
{
    if (m_pasteboard)
        setPasteboardLastChangeCount(m_pasteboard->changeCount());
}

void TWGripnel::notifyClipCreation()
{
    const quint64 sound = m_settings.sound();
    if (sound != TWSoundPlayAll && sound != TWSoundNotificationsOnly)
        return;
    if (m_player)
        m_player->play(TWSoundManager::soundUrl(TWSoundClippedName));
}

void TWGripnel::beginBackgroundTask()
{
    endBackgroundTask();
    const quint64 task = m_nextBackgroundTaskId++;
    m_backgroundTaskExpiry = [this, task] {
        if (m_backgroundTaskId == task) {
            TW_LOG_INFO(QStringLiteral("background time ran out"));
            m_backgroundTaskId = kInvalidBackgroundTask;
        }
    };
    m_backgroundTaskId = task;
}

void TWGripnel::endBackgroundTask()
{
    if (m_backgroundTaskId == kInvalidBackgroundTask)
        return;
    m_backgroundTaskId = kInvalidBackgroundTask;
    m_backgroundTaskExpiry = nullptr;
}

void TWGripnel::expireBackgroundTaskForTesting()
{
    if (const std::function<void()> expiry = m_backgroundTaskExpiry)
        expiry();
}

void TWGripnel::beginLocationServiceIfAuthorized()
{
    if (m_locationManager && m_locationManager->authorized())
        m_locationManager->startUpdatingLocation();
}

void TWGripnel::endLocationServiceIfNeeded()
{
    if (m_locationManager && m_locationManager->authorized())
        m_locationManager->stopUpdatingLocation();
}

void TWGripnel::beginTimer()
{
    endTimer();
    m_timer.start();
}

void TWGripnel::endTimer()
{
    m_timer.stop();
    m_changeCheck.stop();
}

void TWGripnel::pasteboardChanged()
{
    // Without waiting for the next tick: a copy made while a large one is read or stored would be
    // replaced by the next before the tick came, and never clipped.
    if (m_timer.isActive() && !m_changeCheck.isActive())
        m_changeCheck.start();
}

void TWGripnel::timerFired()
{
    // A timer left running into the foreground (a missed life-cycle change) must not clip what the
    // user copies inside the program.
    if (isApplicationInBackground())
        checkPasteboard();
}
