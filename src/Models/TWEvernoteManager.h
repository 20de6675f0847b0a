// The program's one link to the user's note account: the send queue (one CreateNoteOperation per
// note), the service's rate limit (its end kept in the settings across launches, and the resend of
// the sessions it refused once it is over), sign-out, and the refresh of the stored copies of the
// account's notebooks and tags.
//
// Threads. The manager is made and started on the main thread. Its operation queue runs the note
// operations and the continuations of the refreshes on worker threads; a note operation blocks its
// worker while the notebook look-up (answered on the main thread) finishes, so the main thread must
// keep turning its event loop. The resend at the end of a rate limit runs on the main thread. The
// rate-limit state may be read and written from any thread.
//
// The manager lives in the application core, not in the note client: it reads and writes the
// store, the settings and the session page.
#pragma once

#include "Models/TWClip.h"
#include "Models/TWClipSession.h"
#include "Models/TWNotebook.h"
#include "platform/DispatchTimer.h"
#include "platform/Error.h"
#include "platform/OperationQueue.h"
#include "platform/Task.h"

#include <QDateTime>
#include <QFuture>
#include <QMetaObject>
#include <QObject>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace evernote {
class NoteStore;
class Session;
} // namespace evernote
class TWAnalytics;
class TWDatabaseManager;
class TWSettings;

// Posted on the default centre, no object, by logout() on the calling thread.
inline const QString TWEvernoteManagerUserLoggedOutNotification =
    QStringLiteral("TWEvernoteManagerUserLoggedOutNotification");
// Work refused because the rate limit is in force: code 1, empty user info.
inline const QString TWEvernoteManagerErrorDomain = QStringLiteral("TWEvernoteManagerError");

class TWEvernoteManager : public QObject, public std::enable_shared_from_this<TWEvernoteManager>
{
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;
    // The session page of a session and its clips (what the preview screen shows), for the resend;
    // a null text, with the error set, when it cannot be rendered.
    using PageRenderer = std::function<QString(const TWClipSession &session, const TWClip::List &clips,
                                               platform::Error *error)>;

    // The process-wide manager, made on first use from the shared session, access layer and
    // settings, and started. Main thread only.
    static std::shared_ptr<TWEvernoteManager> sharedManager();
    // The session page template's page of the session (PreviewViewTemplate), with each clip's content
    // inline in its element, as the note needs it (the preview's form keeps it in an attribute for the
    // page's script).
    static QString renderSessionPage(const TWClipSession &session, const TWClip::List &clips,
                                     platform::Error *error);

    // Takes the rate-limit end stored in the settings; does nothing else until start(). Always held
    // by a shared pointer (the operations keep a weak one). Without a page renderer the resend
    // renders renderSessionPage().
    static std::shared_ptr<TWEvernoteManager> create(std::shared_ptr<evernote::Session> session,
                                                     std::shared_ptr<TWDatabaseManager> databaseManager,
                                                     TWSettings &settings, PageRenderer pageRenderer = {},
                                                     Clock clock = {});
    ~TWEvernoteManager() override;

    // The launch resend: with the limit in force, the resend is scheduled for its end; otherwise the
    // sessions it refused are queued before start() returns, or, while signed out, at the next
    // sign-in. Main thread.
    void start();

    // Queues a send of the session with the HTML of its page and returns at once. The caller has
    // set the session's state ("sending" from the preview, "failed" on a resend). `clipKeys` are the
    // clips the page shows (none given: the session's clips when the send starts); the note is made
    // of those, and only those are deleted once it is made. A session whose note is already queued
    // or on its way, or which is no longer stored (its note was made meanwhile), is not queued: the
    // answer is false.
    bool createNoteWithSession(const TWClipSession::Ptr &session, const QString &content,
                               std::optional<QSet<QString>> clipKeys = std::nullopt);

    bool isRateLimited() const;
    // The end of the limit; none when none was reported. An end more than a day ahead (no answer sets
    // one: the clock was set back since) is taken as over and forgotten, here and in the settings.
    QDateTime rateLimitedEndsAt() const;
    // Also writes the end through to the settings.
    void setRateLimitedEndsAt(const QDateTime &date);
    // Records a rate-limit answer (the client's code 19 with "rateLimitDuration") and schedules the
    // resend for its end, replacing one scheduled before; any other error changes nothing. The end is
    // now plus the duration, at most a day ahead (no duration, or a negative one: now).
    void handleEvernoteRequestError(const platform::Error &error);
    // Queues a send of every stored session that failed with kind "rate-limit".
    void resendNotesWithRateLimit();

    // Cancels the queued work, forgets the account's settings, signs the session out and posts
    // the logged-out notification. The rate-limit end, counters and stored rows stay.
    void logout();

    // Note operations queued or running (refresh continuations do not count).
    uint numberOfNotesInQueue() const;
    bool isSending() const { return numberOfNotesInQueue() != 0; }
    // Whether a note the service has is known to this run only: its session would be offered for
    // sending again after a restart (CreateNoteOperation::sentNoteNotStored). Main thread.
    bool hasSentNoteNotStored() const;

    // ---- account refresh. The tasks finish with nothing, or fail with the first service error
    // (the task library's combined error when several failed together), or with the manager's
    // refusal while the limit is in force.
    QFuture<void> updateNotebooks();
    QFuture<void> updateTags();
    // Checks the default notebook with the service: renames its row, or forgets the name and
    // refreshes the notebooks when the service does not know it.
    void validateAndUpdateDefaultNotebook();
    // A refresh is due when more than seven days (notebooks) or one day (tags) have passed since
    // the last one; never refreshed counts as due.
    bool shouldUpdateNotebooks() const;
    bool shouldUpdateTags() const;

    platform::OperationQueue &queue() { return m_queue; }
    TWSettings &settings() const { return m_settings; }
    const std::shared_ptr<TWDatabaseManager> &databaseManager() const { return m_databaseManager; }
    const std::shared_ptr<evernote::Session> &session() const { return m_session; }
    std::shared_ptr<evernote::NoteStore> noteStore() const;
    QDateTime now() const { return m_clock(); }
    // Where sent notes are counted; the shared analytics unless set.
    TWAnalytics &analytics() const { return *m_analytics; }
    void setAnalytics(TWAnalytics &analytics) { m_analytics = &analytics; }

Q_SIGNALS:
    // Emitted from the thread that changed the queue.
    void numberOfNotesInQueueChanged(uint count);
    void isSendingChanged(bool sending);

private:
    TWEvernoteManager(std::shared_ptr<evernote::Session> session,
                      std::shared_ptr<TWDatabaseManager> databaseManager, TWSettings &settings,
                      PageRenderer pageRenderer, Clock clock);

    void queueCountChanged();
    void scheduleResend(qint64 milliseconds);
    // The resend timer fired: resends, or waits on when the limit is not over by the calendar clock.
    void rateLimitEnded();
    // Resends now when signed in, else at the next sign-in.
    void resendWhenSignedIn();
    platform::TaskExecutor executor() { return platform::TaskExecutor::operationQueue(&m_queue); }
    // The error stage of a refresh continuation: an error is handed to handleEvernoteRequestError
    // and thrown on, an exception thrown on.
    template <class T> void errorStage(const QFuture<T> &finished);
    QFuture<QList<TWNotebook::Ptr>> updateSharedNotebooks();

    // Constant after construction.
    const std::shared_ptr<evernote::Session> m_session;
    const std::shared_ptr<TWDatabaseManager> m_databaseManager;
    TWSettings &m_settings;
    const PageRenderer m_pageRenderer;
    const Clock m_clock;

    TWAnalytics *m_analytics;
    platform::OperationQueue m_queue;

    // Guarded by m_mutex.
    mutable std::mutex m_mutex;
    mutable QDateTime m_rateLimitedEndsAt; // forgotten by a read that finds it beyond the longest limit
    platform::DispatchTimerPtr m_resendTimer;
    uint m_notesInQueue = 0;

    // Held while a send is checked against the queue and queued.
    std::mutex m_sendMutex;

    // Main thread only.
    QMetaObject::Connection m_signInWait;
};
