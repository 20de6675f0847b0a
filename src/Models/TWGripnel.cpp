#include "Models/TWGripnel.h"

#include "Helpers/TWAppAlerts.h"
#include "Models/ClipCreator.h"
#include "Models/CreateClipOperation.h"
#include "Models/TWLocationManager.h"
#include "Models/TWSettings.h"
#include "Models/TWSoundManager.h"
#include "platform/Logging.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QThread>

#include <algorithm>
#include <optional>
#include <utility>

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
    // Operations finish on the creator's threads; their changes are stored as handled here.
    connect(m_clipCreator.queue().get(), &platform::OperationQueue::operationCountChanged, this,
            &TWGripnel::storeHandledChanges, Qt::QueuedConnection);
    m_changeCheck.setSingleShot(true);
    m_changeCheck.setInterval(0);
    connect(&m_changeCheck, &QTimer::timeout, this, &TWGripnel::timerFired);
    if (m_pasteboard) {
        connect(m_pasteboard, &TWPasteboard::changed, this, &TWGripnel::pasteboardChanged);
        connect(m_pasteboard, &TWPasteboard::settled, this, &TWGripnel::pasteboardSettled);
    }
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
    m_unhandled.clear();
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
    if (m_pasteboard && m_pasteboard->isReading()) {
        m_deferred = Deferred::Check;
        return nullptr;
    }
    return checkReadPasteboard();
}

void TWGripnel::pasteboardSettled()
{
    const Deferred deferred = std::exchange(m_deferred, Deferred::Nothing);
    if (deferred == Deferred::Check)
        checkReadPasteboard();
    else if (deferred == Deferred::Ignore)
        ignoreReadPasteboardChange();
}

std::shared_ptr<CreateClipOperation> TWGripnel::checkReadPasteboard()
{
    if (!hasNewClip())
        return nullptr;
    std::shared_ptr<CreateClipOperation> operation =
        m_clipCreator.createWithPasteboard(m_pasteboard->snapshot());
    // The count read after queueing: a change the queueing itself caused is not handled twice. It is
    // stored once the clip is stored or refused: a program ended before that clips it again.
    m_pasteboardLastChangeCount = m_pasteboard->changeCount();
    m_unhandled.emplace_back(m_pasteboardLastChangeCount, operation);
    storeHandledChanges();
    emit pasteboardChecked();
    return operation;
}

void TWGripnel::ignorePasteboardChange()
{
    if (m_pasteboard && m_pasteboard->isReading()) {
        m_deferred = Deferred::Ignore;
        return;
    }
    ignoreReadPasteboardChange();
}

void TWGripnel::ignoreReadPasteboardChange()
{
    if (!m_pasteboard)
        return;
    // After the changes still under way, so that their end does not store an older count over it.
    m_pasteboardLastChangeCount = m_pasteboard->changeCount();
    m_unhandled.emplace_back(m_pasteboardLastChangeCount, nullptr);
    storeHandledChanges();
}

void TWGripnel::storeHandledChanges()
{
    std::optional<quint64> handled;
    std::optional<quint64> notStored;
    while (!m_unhandled.empty() &&
           (!m_unhandled.front().second || m_unhandled.front().second->isFinished())) {
        const auto &[count, operation] = m_unhandled.front();
        if (operation && operation->clipNotStored()) {
            notStored = count;
        } else {
            handled = count;
            notStored.reset();
            if (operation)
                m_toldClipsNotStored = false; // the store takes clips again
        }
        m_unhandled.pop_front();
    }
    if (handled)
        m_settings.setPasteboardLastChangeCount(*handled);
    if (notStored)
        clipNotStored(*notStored);
    if (m_unhandled.empty())
        emit changesHandled();
}

void TWGripnel::clipNotStored(quint64 count)
{
    // The change stays unhandled: the settings keep the change before it, so a start finds it new,
    // and while it is on the clipboard the checks take it again, spaced out, until the store takes it.
    m_refusedChange = count;
    m_retryRefusedAfter = std::chrono::steady_clock::now() + kRetryNotStoredInterval;
    if (m_pasteboardLastChangeCount == count && m_unhandled.empty())
        m_pasteboardLastChangeCount = m_settings.pasteboardLastChangeCount();
    if (m_toldClipsNotStored)
        return;
    m_toldClipsNotStored = true;
    TW_LOG_WARN(QStringLiteral("clips cannot be stored: the user is told"));
    TWAppAlerts::present({tr("Clips Cannot Be Stored"),
                          tr("What you copy cannot be stored: the disk is full or cannot be written. "
                             "It is clipped once there is room again."),
                          tr("OK")});
}

bool TWGripnel::waitForClipOperations(std::chrono::milliseconds timeout)
{
    storeHandledChanges();
    if (m_unhandled.empty())
        return true;
    const auto unfinished = [this] {
        return std::count_if(m_unhandled.cbegin(), m_unhandled.cend(), [](const auto &change) {
            return change.second && !change.second->isFinished();
        });
    };
    TW_LOG_INFO(QStringLiteral("waiting for %1 clip operation(s)").arg(unfinished()));
    QEventLoop loop;
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    connect(this, &TWGripnel::changesHandled, &loop, &QEventLoop::quit);
    loop.exec();
    if (m_unhandled.empty())
        return true;
    TW_LOG_WARN(
        QStringLiteral("%1 clip operation(s) unfinished: clipped again at the next start").arg(unfinished()));
    return false;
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
    if (!m_timer.isActive())
        return;
    // Read off the GUI thread, each report brings a read change of its own, and the next may follow
    // in the same turn of the event loop: it is checked at once, unless a mark as seen waits for it.
    if (m_pasteboard && m_pasteboard->readsOffThread()) {
        if (m_deferred != Deferred::Ignore)
            timerFired();
        return;
    }
    if (!m_changeCheck.isActive())
        m_changeCheck.start();
}

void TWGripnel::timerFired()
{
    // A timer left running into the foreground (a missed life-cycle change) must not clip what the
    // user copies inside the program.
    if (!isApplicationInBackground())
        return;
    // While a check another program asked for waits for the clipboard layer, the change read back
    // may be reported here first: it is taken at once, as that program asked.
    const bool deferredCheck = m_deferred == Deferred::Check;
    // A change the store refused is taken again only now and then while the disk stays full.
    if (!deferredCheck && m_refusedChange && m_pasteboard &&
        m_pasteboard->changeCount() == *m_refusedChange &&
        std::chrono::steady_clock::now() < m_retryRefusedAfter)
        return;
    checkReadPasteboard();
}
