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
#include <vector>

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
    m_retryKeptCopy.setSingleShot(true);
    m_retryKeptCopy.setInterval(kRetryNotStoredInterval);
    connect(&m_retryKeptCopy, &QTimer::timeout, this, &TWGripnel::retryKeptCopy);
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
    if (m_keptCopyRetry && m_keptCopyRetry->isFinished())
        keptCopyFinished();
    std::optional<quint64> handled;
    bool taken = false;
    std::vector<std::shared_ptr<CreateClipOperation>> notStored;
    while (!m_unhandled.empty() &&
           (!m_unhandled.front().second || m_unhandled.front().second->isFinished())) {
        const auto &[count, operation] = m_unhandled.front();
        if (operation && operation->clipNotStored()) {
            notStored.push_back(operation);
        } else {
            handled = count;
            if (operation)
                taken = true;
        }
        m_unhandled.pop_front();
    }
    // The settings keep the change before one not stored, unless a later one is handled: the copy
    // still on the clipboard then is found new at the next start, while the refused ones wait here.
    if (handled)
        m_settings.setPasteboardLastChangeCount(*handled);
    for (const std::shared_ptr<CreateClipOperation> &operation : notStored)
        clipNotStored(*operation);
    if (taken && notStored.empty()) {
        // The store takes clips again: the copies it refused go first.
        if (m_keptCopies.empty())
            keptCopiesStored();
        else
            retryKeptCopy();
    }
    if (m_unhandled.empty() && !m_keptCopyRetry)
        emit changesHandled();
}

namespace {

qint64 byteCount(const TWPasteboardSnapshot &copy)
{
    qint64 bytes = 0;
    for (const TWPasteboardItem &item : copy.items())
        bytes += item.byteCount();
    return bytes;
}

} // namespace

void TWGripnel::clipNotStored(const CreateClipOperation &operation)
{
    const TWPasteboardSnapshot &copy = operation.pasteboard();
    const qint64 bytes = byteCount(copy);
    if (int(m_keptCopies.size()) < m_mostKeptCopies && m_keptBytes + bytes <= m_mostKeptBytes) {
        m_keptCopies.push_back(copy);
        m_keptBytes += bytes;
        TW_LOG_WARN(QStringLiteral("clip not stored: the copy is kept to be clipped again (%1 kept, %2 B)")
                        .arg(m_keptCopies.size())
                        .arg(m_keptBytes));
        if (!m_keptCopyRetry && !m_retryKeptCopy.isActive())
            m_retryKeptCopy.start();
    } else {
        ++m_copiesNotKept;
        m_notKeptChange = copy.changeCount();
        TW_LOG_WARN(QStringLiteral("clip not stored, and the copy (%1 B) is not kept: %2 copies of %3 B are "
                                   "kept already")
                        .arg(bytes)
                        .arg(m_keptCopies.size())
                        .arg(m_keptBytes));
    }
    if (m_toldClipsNotStored)
        return;
    m_toldClipsNotStored = true;
    TW_LOG_WARN(QStringLiteral("clips cannot be stored: the user is told"));
    TWAppAlerts::present({tr("Clips Cannot Be Stored"),
                          tr("What you copy cannot be stored: the disk is full or cannot be written. "
                             "Tarnwick keeps your copies while it runs (up to %1) and clips them once "
                             "there is room again.")
                              .arg(m_mostKeptCopies),
                          tr("OK")});
}

void TWGripnel::retryKeptCopy()
{
    m_retryKeptCopy.stop();
    while (!m_keptCopyRetry && !m_keptCopies.empty()) {
        m_keptCopyRetry = m_clipCreator.createWithPasteboard(m_keptCopies.front());
        if (!m_keptCopyRetry) { // no kind takes it now: nothing to store
            m_keptBytes -= byteCount(m_keptCopies.front());
            m_keptCopies.pop_front();
        }
    }
}

void TWGripnel::keptCopyFinished()
{
    const std::shared_ptr<CreateClipOperation> retry = std::exchange(m_keptCopyRetry, nullptr);
    if (retry->clipNotStored()) {
        m_retryKeptCopy.start();
        return;
    }
    const TWPasteboardSnapshot copy = m_keptCopies.front();
    m_keptBytes -= byteCount(copy);
    m_keptCopies.pop_front();
    // The newest change, and nothing after it under way: the next start need not take it again.
    if (copy.changeCount() == m_pasteboardLastChangeCount && m_unhandled.empty())
        m_settings.setPasteboardLastChangeCount(copy.changeCount());
    if (!m_keptCopies.empty()) {
        retryKeptCopy();
        return;
    }
    TW_LOG_INFO(QStringLiteral("the kept copies are clipped"));
    keptCopiesStored();
}

void TWGripnel::keptCopiesStored()
{
    m_toldClipsNotStored = false;
    // The newest copy, refused and not kept, is still on the clipboard, where copying it again would
    // change nothing: the next check takes it.
    const std::optional<quint64> notKept = std::exchange(m_notKeptChange, std::nullopt);
    if (notKept && m_copiesNotKept > 0 && m_unhandled.empty() && m_pasteboard &&
        m_pasteboardLastChangeCount == *notKept && m_pasteboard->changeCount() == *notKept) {
        --m_copiesNotKept;
        m_pasteboardLastChangeCount = m_settings.pasteboardLastChangeCount();
    }
    if (const int lost = std::exchange(m_copiesNotKept, 0); lost > 0) {
        TW_LOG_WARN(QStringLiteral("%1 copies made while clips could not be stored were not kept: the user "
                                   "is told")
                        .arg(lost));
        TWAppAlerts::present({tr("Some Copies Were Not Clipped"),
                              lost == 1 ? tr("One copy made while the disk was full could not be kept, "
                                             "and was not clipped. Copy it again to clip it.")
                                        : tr("%1 copies made while the disk was full could not be kept, "
                                             "and were not clipped. Copy them again to clip them.")
                                              .arg(lost),
                              tr("OK")});
    }
}

bool TWGripnel::waitForClipOperations(std::chrono::milliseconds timeout)
{
    storeHandledChanges();
    const auto done = [this] {
        if (!m_keptCopies.empty())
            TW_LOG_WARN(
                QStringLiteral("%1 copies the store refused end with the program").arg(m_keptCopies.size()));
        return true;
    };
    if (m_unhandled.empty() && !m_keptCopyRetry)
        return done();
    const auto unfinished = [this] {
        return std::count_if(
                   m_unhandled.cbegin(), m_unhandled.cend(),
                   [](const auto &change) { return change.second && !change.second->isFinished(); }) +
               (m_keptCopyRetry ? 1 : 0);
    };
    TW_LOG_INFO(QStringLiteral("waiting for %1 clip operation(s)").arg(unfinished()));
    QEventLoop loop;
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    connect(this, &TWGripnel::changesHandled, &loop, &QEventLoop::quit);
    loop.exec();
    if (m_unhandled.empty() && !m_keptCopyRetry)
        return done();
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
    checkReadPasteboard();
}
