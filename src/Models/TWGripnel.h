// The clipboard watcher: while the program is in the background it checks the clipboard as soon as
// the desktop reports a change (and once a second, for desktops that report nothing) and hands each
// new change to the clip creator. The last change handled (its clip stored or refused, or marked as
// seen) is kept in the settings, so a change becomes a clip once, also across restarts (the change
// count is a fingerprint of the content, see TWPasteboard). A change whose clip operation had not
// finished when the program ended is clipped at the next start. A change whose clip the store could
// not take (a full or read-only disk) is kept in memory, up to kMostKeptCopies copies and
// kMostKeptBytes bytes, and clipped again, oldest first and one at a time, once the store takes writes
// (tried every kRetryNotStoredInterval, and at once when another clip is stored); the user is told
// once. A copy past those bounds is not kept: once the kept ones are stored (or another clip is, when
// none was kept) the newest, if still on the clipboard, is taken from there, and the user is told how
// many others were not clipped. Kept copies live only while the program runs; the one still on the
// clipboard at the next start is found new there (the settings keep the change before it until it
// is stored).
//
// States: stopped (no timer, no task, no location updates) and running (the check on a reported
// change and every second, a background task held, location updates when authorised). start() while
// running restarts the timer and replaces the task; stop() while stopped does nothing.
//
// A desktop program keeps running in the background on its own, so the background task is a handle
// with an expiry hook that nothing but a test fires; it is kept so the life cycle reads the same as
// wherever background time is rationed.
//
// GUI thread, except: stop() may be called from any thread (it is carried to the GUI thread), and
// notifyClipCreation() runs on the clip operation's thread.
#pragma once

#include "Helpers/TWAudioPlayer.h"
#include "Helpers/TWPasteboard.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

class ClipCreator;
class CreateClipOperation;
class TWLocationManager;
class TWSettings;

class TWGripnel : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kCheckInterval{1000};
    // How often the oldest kept copy is clipped again while the store refuses it.
    static constexpr std::chrono::milliseconds kRetryNotStoredInterval{5000};
    // How many copies the store refused are kept in memory, and how many bytes they may hold together.
    static constexpr int kMostKeptCopies = 100;
    static constexpr qint64 kMostKeptBytes = 128 * 1024 * 1024;
    static constexpr quint64 kInvalidBackgroundTask = 0;

    // The shared watcher over the application's clipboard, the shared creator, location manager,
    // settings and sound player. Made on first use, on the GUI thread.
    static TWGripnel &sharedGripnel();

    // `locationManager` and `player` may be null. Starts from the change count the settings hold.
    TWGripnel(TWPasteboard *pasteboard, ClipCreator &clipCreator, TWLocationManager *locationManager,
              TWSettings &settings, std::shared_ptr<TWAudioPlayer> player, QObject *parent = nullptr);
    ~TWGripnel() override;

    // The program counts as in the background while none of its windows is the active one (before
    // any window exists, always). The one place that decides it.
    static bool isApplicationInBackground();

    TWPasteboard *pasteboard() const { return m_pasteboard; }
    ClipCreator &clipCreator() const { return m_clipCreator; }

    // The change count of the last change handed to the creator or marked as seen. The settings keep
    // it once that change, and every one handed over before it, is handled: its clip operation has
    // finished (the clip stored or refused).
    quint64 pasteboardLastChangeCount() const { return m_pasteboardLastChangeCount; }
    // Marks `count` as handled at once, here and in the settings.
    void setPasteboardLastChangeCount(quint64 count);

    void start();
    void stop();
    bool isRunning() const { return m_timer.isActive(); }

    // The clipboard holds a change not handled yet (as far as it is read).
    bool hasNewClip();
    // When the clipboard holds a new change: hands a snapshot of it to the clip creator (which only
    // queues) and records the change count read after that as handed over; it is stored as handled
    // once the operation has finished. Answers the queued operation (null when nothing new, or
    // nothing to clip). Never waits for the clip. While the clipboard layer is still reading a change
    // (a copy just made, the program's own text), the check is made once it is read, and answers null.
    std::shared_ptr<CreateClipOperation> checkPasteboard();
    // Turns the event loop until the clip operations handed over so far have finished and their
    // changes are stored as handled, or until `timeout` has passed (the program ends then, and the
    // changes left are clipped at the next start). Answers whether they all finished.
    bool waitForClipOperations(std::chrono::milliseconds timeout);
    // Marks the current change as handled without clipping it (once read, as checkPasteboard()).
    void ignorePasteboardChange();
    // Plays "clipped" when the sound setting is 1 (play all) or 2 (notifications only).
    void notifyClipCreation();

    // The steps of start() and stop().
    void beginBackgroundTask();
    void endBackgroundTask();
    void beginLocationServiceIfAuthorized();
    void endLocationServiceIfNeeded();
    void beginTimer();
    void endTimer();

    quint64 backgroundTaskId() const { return m_backgroundTaskId; }
    // Test-only: the platform ran out of background time for the current task.
    void expireBackgroundTaskForTesting();
    // The copies the store refused that wait to be clipped again (the one being clipped included).
    int keptCopyCount() const { return int(m_keptCopies.size()); }

    // Test-only: lower bounds for the kept copies (kMostKeptCopies and kMostKeptBytes otherwise).
    void setKeptCopyBoundsForTesting(int copies, qint64 bytes)
    {
        m_mostKeptCopies = copies;
        m_mostKeptBytes = bytes;
    }
    // Test-only: the period of the fallback check (kCheckInterval otherwise).
    void setCheckIntervalForTesting(std::chrono::milliseconds interval) { m_timer.setInterval(interval); }

Q_SIGNALS:
    // A check found a new change and queued its clip operation (tests and benchmarks wait on it).
    void pasteboardChecked();
    // Every change handed over so far is stored as handled.
    void changesHandled();

private:
    // The check of the timer and of a reported change: only in the background.
    void timerFired();
    // Stores the newest count whose change and every earlier one are handled.
    void storeHandledChanges();
    // The store refused the clip of `operation`'s change: the copy is kept (within the bounds) to be
    // clipped again, and the user is told once (until the kept copies are stored).
    void clipNotStored(const CreateClipOperation &operation);
    // Clips the oldest kept copy again, unless it is being clipped.
    void retryKeptCopy();
    // The kept copy being clipped again has finished: the next one follows at once when it was stored.
    void keptCopyFinished();
    // The store took writes again and holds every kept copy: the user hears of the copies not kept.
    void keptCopiesStored();
    void pasteboardChanged();
    // The check itself, on what the clipboard layer has read.
    std::shared_ptr<CreateClipOperation> checkReadPasteboard();
    void ignoreReadPasteboardChange();
    // A check or a mark asked for while the layer was still reading.
    enum class Deferred
    {
        Nothing,
        Check,
        Ignore
    };
    void pasteboardSettled();

    // Constant after construction.
    QPointer<TWPasteboard> m_pasteboard;
    ClipCreator &m_clipCreator;
    TWLocationManager *const m_locationManager;
    TWSettings &m_settings;
    const std::shared_ptr<TWAudioPlayer> m_player;

    // GUI thread only.
    quint64 m_pasteboardLastChangeCount = 0;
    // Changes handed over and not yet stored as handled, in order; a null operation is handled.
    std::deque<std::pair<quint64, std::shared_ptr<CreateClipOperation>>> m_unhandled;
    QTimer m_timer;
    // A reported change is checked from the event loop, so the reports that arrive together make
    // one check.
    QTimer m_changeCheck;
    Deferred m_deferred = Deferred::Nothing;
    // Copies the store refused, oldest first, their bytes, and the operation clipping the first again.
    std::deque<TWPasteboardSnapshot> m_keptCopies;
    qint64 m_keptBytes = 0;
    int m_mostKeptCopies = kMostKeptCopies;
    qint64 m_mostKeptBytes = kMostKeptBytes;
    std::shared_ptr<CreateClipOperation> m_keptCopyRetry;
    QTimer m_retryKeptCopy;
    // Refused copies past the bounds since the user was last told, and the change of the newest.
    int m_copiesNotKept = 0;
    std::optional<quint64> m_notKeptChange;
    bool m_toldClipsNotStored = false;
    quint64 m_backgroundTaskId = kInvalidBackgroundTask;
    quint64 m_nextBackgroundTaskId = 1;
    std::function<void()> m_backgroundTaskExpiry;
};
