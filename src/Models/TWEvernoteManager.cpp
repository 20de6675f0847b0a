#include "Models/TWEvernoteManager.h"

#include "Helpers/TWAnalytics.h"
#include "Models/ClipSessionDataObject.h"
#include "Models/CreateNoteOperation.h"
#include "Models/PreviewViewTemplate.h"
#include "Models/TWDatabaseManager.h"
#include "Models/TWSettings.h"
#include "evernote/CredentialStore.h"
#include "evernote/EvernoteError.h"
#include "evernote/Session.h"
#include "platform/DispatchQueue.h"
#include "platform/Logging.h"
#include "platform/NotificationCenter.h"

#include <algorithm>
#include <cmath>

namespace edam = evernote::edam;

namespace {

constexpr double kNotebooksRefreshInterval = 604800; // seconds: seven days
constexpr double kTagsRefreshInterval = 86400;       // seconds: one day
// The longest a rate limit is kept: a huge duration, or an end stored before the clock was set back,
// would otherwise keep sending off for as long, across restarts.
constexpr qint64 kLongestRateLimitMilliseconds = qint64(86400) * 1000;

const QString kTaskCancelledException = QStringLiteral("TaskCancelledException");
const QString kStoreException = QStringLiteral("VeskDatabaseException");

// A notebook or tag the store did not take (null) fails the refresh before its pruning: the list
// would lack a row that is still stored and the pruning would remove it, and the refresh date would
// hold off the next try.
template <class List> void requireStored(const List &stored, const QString &what)
{
    if (stored.contains(nullptr))
        throw platform::Exception(kStoreException, QStringLiteral("The %1 could not be stored.").arg(what));
}

std::mutex g_sharedMutex;
std::shared_ptr<TWEvernoteManager> g_shared;

platform::Error rateLimitRefusal()
{
    return platform::Error(TWEvernoteManagerErrorDomain, 1);
}

double secondsSince1970(const QDateTime &date)
{
    return date.isValid() ? double(date.toMSecsSinceEpoch()) / 1000.0 : 0.0;
}

bool isDue(const QDateTime &now, const QDateTime &last, double interval)
{
    return secondsSince1970(now) - secondsSince1970(last) > interval;
}

QString text(const std::string &value)
{
    return QString::fromStdString(value);
}

} // namespace

std::shared_ptr<TWEvernoteManager> TWEvernoteManager::sharedManager()
{
    std::lock_guard lock(g_sharedMutex);
    if (!g_shared) {
        std::shared_ptr<evernote::Session> session = evernote::Session::shared();
        if (!session) {
            TWSettings &settings = TWSettings::sharedSettings();
            session = std::make_shared<evernote::Session>(
                evernote::Config{settings.evernoteServiceHost(), settings.evernoteConsumerKey().trimmed(),
                                 settings.evernoteConsumerSecret().trimmed()},
                evernote::makeDefaultCredentialStore());
            evernote::Session::setShared(session);
        }
        g_shared = create(session, TWDatabaseManager::sharedManager(), TWSettings::sharedSettings());
        g_shared->start();
    }
    return g_shared;
}

QString TWEvernoteManager::renderSessionPage(const TWClipSession &session, const TWClip::List &clips,
                                             platform::Error *error)
{
    const ClipSessionDataObject::Ptr page =
        ClipSessionDataObject::dataObjectWithSession(std::make_shared<TWClipSession>(session), clips);
    // No script reads this page: the note is made from its markup, so the clips' content goes inline.
    return PreviewViewTemplate::renderWithDataObject(*page, error, PreviewViewTemplate::ClipContent::Inline);
}

std::shared_ptr<TWEvernoteManager>
TWEvernoteManager::create(std::shared_ptr<evernote::Session> session,
                          std::shared_ptr<TWDatabaseManager> databaseManager, TWSettings &settings,
                          PageRenderer pageRenderer, Clock clock)
{
    return std::shared_ptr<TWEvernoteManager>(new TWEvernoteManager(
        std::move(session), std::move(databaseManager), settings, std::move(pageRenderer), std::move(clock)));
}

TWEvernoteManager::TWEvernoteManager(std::shared_ptr<evernote::Session> session,
                                     std::shared_ptr<TWDatabaseManager> databaseManager, TWSettings &settings,
                                     PageRenderer pageRenderer, Clock clock)
    : m_session(std::move(session)), m_databaseManager(std::move(databaseManager)), m_settings(settings),
      m_pageRenderer(pageRenderer ? std::move(pageRenderer)
                                  : PageRenderer(&TWEvernoteManager::renderSessionPage)),
      m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTimeUtc(); })),
      m_analytics(&TWAnalytics::sharedInstance()), m_rateLimitedEndsAt(settings.rateLimitEndsAt())
{
    connect(
        &m_queue, &platform::OperationQueue::operationCountChanged, this,
        [this](int) { queueCountChanged(); }, Qt::DirectConnection);
}

TWEvernoteManager::~TWEvernoteManager()
{
    platform::DispatchTimerPtr timer;
    {
        std::lock_guard lock(m_mutex);
        timer = std::move(m_resendTimer);
    }
    if (timer)
        timer->cancel();
    disconnect(&m_queue, nullptr, this, nullptr);
}

std::shared_ptr<evernote::NoteStore> TWEvernoteManager::noteStore() const
{
    return m_session->noteStore();
}

void TWEvernoteManager::start()
{
    if (isRateLimited()) {
        scheduleResend(now().msecsTo(rateLimitedEndsAt()));
        return;
    }
    resendWhenSignedIn();
}

void TWEvernoteManager::resendWhenSignedIn()
{
    if (m_session->isAuthenticated()) {
        resendNotesWithRateLimit();
        return;
    }
    // Signed out, every send would fail as "other" and lose the kind that brings it back here.
    if (m_signInWait)
        return;
    m_signInWait =
        connect(m_session.get(), &evernote::Session::authenticationChanged, this, [this](bool signedIn) {
            if (!signedIn)
                return;
            disconnect(m_signInWait);
            m_signInWait = {};
            resendNotesWithRateLimit();
        });
}

bool TWEvernoteManager::createNoteWithSession(const TWClipSession::Ptr &session, const QString &content,
                                              std::optional<QSet<QString>> clipKeys)
{
    // A session stays "failed" in the store while its resend runs, so a second resend (a newer
    // limit's end) or a send from the preview would find it again and make a second note. An
    // operation a sign-out cancelled before its turn sends nothing and does not count.
    std::lock_guard lock(m_sendMutex);
    for (const platform::OperationPtr &operation : m_queue.operations()) {
        const auto *queued = dynamic_cast<const CreateNoteOperation *>(operation.get());
        if (!queued || queued->isFinished() || (queued->isCancelled() && !queued->isExecuting()))
            continue;
        if (queued->session()->key() == session->key()) {
            TW_LOG_WARN(QStringLiteral("the note of session %1 is already on its way").arg(session->key()));
            return false;
        }
    }
    // A send that made its note deleted the session before its operation counted as finished, so
    // under this lock an earlier send is either still found above or its session is gone here. A
    // copy read before that (the preview's, while a resend ran) would otherwise make a second note.
    if (!TWClipSession::find(session->key())) {
        TW_LOG_WARN(QStringLiteral("session %1 is no longer stored; nothing to send").arg(session->key()));
        return false;
    }
    m_queue.addOperation(std::make_shared<CreateNoteOperation>(
        m_session, m_databaseManager, weak_from_this(), session, content, m_settings, std::move(clipKeys)));
    return true;
}

bool TWEvernoteManager::isRateLimited() const
{
    const QDateTime end = rateLimitedEndsAt();
    return end.isValid() && now().msecsTo(end) > 0;
}

QDateTime TWEvernoteManager::rateLimitedEndsAt() const
{
    const QDateTime current = now();
    {
        std::lock_guard lock(m_mutex);
        if (!m_rateLimitedEndsAt.isValid() ||
            current.msecsTo(m_rateLimitedEndsAt) <= kLongestRateLimitMilliseconds)
            return m_rateLimitedEndsAt;
        // No answer sets an end that far ahead: the clock was set back since. Over, and forgotten, so
        // that it does not come back into force as the clock moves on. Written under the lock, so a
        // newer answer's end is not overwritten in the settings.
        m_rateLimitedEndsAt = QDateTime();
        m_settings.setRateLimitEndsAt(QDateTime());
    }
    TW_LOG_WARN(QStringLiteral("the stored rate limit end is more than a day ahead: taken as over"));
    return QDateTime();
}

void TWEvernoteManager::setRateLimitedEndsAt(const QDateTime &date)
{
    std::lock_guard lock(m_mutex);
    m_rateLimitedEndsAt = date;
    m_settings.setRateLimitEndsAt(date);
}

void TWEvernoteManager::handleEvernoteRequestError(const platform::Error &error)
{
    if (error.domain != evernote::kEvernoteErrorDomain || error.code != evernote::RateLimitReachedError)
        return;
    const QVariant duration = error.userInfo.value(evernote::kRateLimitDurationKey);
    if (!duration.isValid())
        return;
    // The end lies within the answer's duration from now, and within a day.
    const double seconds = duration.toDouble();
    const qint64 milliseconds =
        seconds > 0 ? std::llround(std::min(seconds * 1000.0, double(kLongestRateLimitMilliseconds))) : 0;
    const QDateTime end = now().addMSecs(milliseconds);
    setRateLimitedEndsAt(end);
    scheduleResend(milliseconds);
    TW_LOG_WARN(QStringLiteral("  Expected rate limit ends at: %1, scheduled resend")
                    .arg(end.toString(Qt::ISODateWithMs)));
}

void TWEvernoteManager::scheduleResend(qint64 milliseconds)
{
    std::lock_guard lock(m_mutex);
    if (!m_resendTimer) {
        std::weak_ptr<TWEvernoteManager> weak = weak_from_this();
        m_resendTimer = platform::DispatchTimer::create(platform::DispatchQueue::main(), [weak] {
            if (const std::shared_ptr<TWEvernoteManager> manager = weak.lock())
                manager->rateLimitEnded();
        });
    }
    // Scheduling again drops the earlier fire: one resend at a time, at the latest end.
    m_resendTimer->scheduleOneShot(std::chrono::milliseconds(std::max<qint64>(milliseconds, 0)));
}

void TWEvernoteManager::rateLimitEnded()
{
    // The timer counts on the steady clock, the limit on the calendar clock. When the calendar clock
    // was set back meanwhile, the limit is not over by it yet: every send would be refused at once and
    // nothing would bring the sessions back, so wait for the time left instead.
    const QDateTime end = rateLimitedEndsAt();
    const qint64 left = end.isValid() ? now().msecsTo(end) : 0;
    if (left > 0) {
        scheduleResend(left);
        return;
    }
    resendWhenSignedIn();
}

void TWEvernoteManager::resendNotesWithRateLimit()
{
    m_databaseManager->enumerateSessionWithState(
        TWClipSessionStateFailed, TWClipSessionErrorKindRateLimit,
        [this](const TWClipSession::Ptr &session, const TWClip::List &clips) {
            platform::Error error;
            const QString html = m_pageRenderer(*session, clips, &error);
            if (html.isNull()) {
                TW_LOG_ERROR(QStringLiteral("failed generate content to resend note, key = %1, error = %2")
                                 .arg(session->key(), error.localizedDescription()));
                return;
            }
            QSet<QString> rendered;
            for (const TWClip::Ptr &clip : clips)
                rendered.insert(clip->key());
            createNoteWithSession(session, html, rendered);
        });
}

void TWEvernoteManager::logout()
{
    m_queue.cancelAllOperations();
    m_settings.logout();
    m_session->logout();
    platform::NotificationCenter::defaultCenter().post(TWEvernoteManagerUserLoggedOutNotification);
}

uint TWEvernoteManager::numberOfNotesInQueue() const
{
    std::lock_guard lock(m_mutex);
    return m_notesInQueue;
}

bool TWEvernoteManager::hasSentNoteNotStored() const
{
    const QList<platform::OperationPtr> operations = m_queue.operations();
    return std::any_of(operations.cbegin(), operations.cend(), [](const platform::OperationPtr &operation) {
        const auto *send = dynamic_cast<const CreateNoteOperation *>(operation.get());
        return send && send->sentNoteNotStored();
    });
}

void TWEvernoteManager::queueCountChanged()
{
    uint count = 0;
    for (const platform::OperationPtr &operation : m_queue.operations())
        count += dynamic_cast<CreateNoteOperation *>(operation.get()) ? 1 : 0;
    uint before = 0;
    {
        std::lock_guard lock(m_mutex);
        before = m_notesInQueue;
        m_notesInQueue = count;
    }
    if (before == count)
        return;
    Q_EMIT numberOfNotesInQueueChanged(count);
    if ((before == 0) != (count == 0))
        Q_EMIT isSendingChanged(count != 0);
}

// ---- account refresh

template <class T> void TWEvernoteManager::errorStage(const QFuture<T> &finished)
{
    switch (platform::outcomeOf(finished)) {
    case platform::TaskOutcome::Result:
        return;
    case platform::TaskOutcome::Error: {
        const platform::Error error = platform::errorOf(finished);
        handleEvernoteRequestError(error);
        throw platform::TaskError(error);
    }
    case platform::TaskOutcome::Exception:
        std::rethrow_exception(platform::exceptionOf(finished));
    case platform::TaskOutcome::Cancelled:
        // A sign-out cancelled an earlier stage: the chain stops here.
        throw platform::Exception(kTaskCancelledException, QStringLiteral("The refresh was cancelled."));
    }
}

QFuture<void> TWEvernoteManager::updateNotebooks()
{
    if (isRateLimited()) {
        TW_LOG_ERROR(QStringLiteral("Rate limit reached, abort update notebooks"));
        return platform::taskWithError<void>(rateLimitRefusal());
    }
    std::shared_ptr<TWEvernoteManager> self = shared_from_this();
    QFuture<TWNotebook::List> own =
        platform::continueWith(noteStore()->listNotebooksAsync(), executor(),
                               [self](const QFuture<std::vector<edam::Notebook>> &finished) {
                                   self->errorStage(finished);
                                   TWNotebook::List stored;
                                   for (const edam::Notebook &notebook : finished.result()) {
                                       stored.append(self->m_databaseManager->findOrCreateNotebook(
                                           text(notebook.guid), text(notebook.name), notebook.defaultNotebook,
                                           false, QString(), QString(), QString()));
                                   }
                                   return stored;
                               });
    QFuture<TWNotebook::List> shared = updateSharedNotebooks();
    QFuture<void> stored = platform::continueWith(
        platform::taskForCollectingResultOfAllTasks(QList<QFuture<TWNotebook::List>>{own, shared}),
        executor(), [self](const QFuture<std::optional<QList<TWNotebook::List>>> &finished) {
            self->errorStage(finished);
            TWNotebook::List keep;
            for (const TWNotebook::List &part : finished.result().value_or(QList<TWNotebook::List>()))
                keep.append(part);
            requireStored(keep, QStringLiteral("notebooks"));
            self->m_databaseManager->removeAllNotebooksExcludingNotebooks(keep);
            self->m_settings.setLastUpdateNotebooksAt(self->now());
        });
    return stored.then([self] {
        if (self->m_databaseManager->notebookWithName(self->m_settings.defaultNotebookName()))
            return;
        const TWNotebook::Ptr marked = self->m_databaseManager->defaultNotebook();
        self->m_settings.setDefaultNotebookName(marked ? marked->name() : QString());
    });
}

QFuture<TWNotebook::List> TWEvernoteManager::updateSharedNotebooks()
{
    std::shared_ptr<TWEvernoteManager> self = shared_from_this();
    return platform::continueWith(
               noteStore()->listLinkedNotebooksAsync(), executor(),
               [self](const QFuture<std::vector<edam::LinkedNotebook>> &finished) {
                   self->errorStage(finished);
                   QList<QFuture<TWNotebook::Ptr>> perShare;
                   for (const edam::LinkedNotebook &linked : finished.result()) {
                       QFuture<edam::Notebook> lookup = self->m_session->noteStoreForLinkedNotebook(linked)
                                                            ->getNotebookAsyncWithLinkedNotebook(linked);
                       perShare.append(platform::continueWith(
                           lookup, self->executor(), [self, linked](const QFuture<edam::Notebook> &found) {
                               self->errorStage(found);
                               const edam::Notebook notebook = found.result();
                               return self->m_databaseManager->findOrCreateNotebook(
                                   text(notebook.guid), text(notebook.name), notebook.defaultNotebook, true,
                                   text(linked.username), text(linked.shareKey), text(linked.noteStoreUrl));
                           }));
                   }
                   return platform::taskForCollectingResultOfAllTasks(perShare).then(
                       [](const std::optional<TWNotebook::List> &collected) {
                           return collected.value_or(TWNotebook::List());
                       });
               })
        .unwrap();
}

QFuture<void> TWEvernoteManager::updateTags()
{
    if (isRateLimited()) {
        TW_LOG_ERROR(QStringLiteral("Rate limit reached, abort update tags"));
        return platform::taskWithError<void>(rateLimitRefusal());
    }
    std::shared_ptr<TWEvernoteManager> self = shared_from_this();
    QFuture<TWTag::List> listed = platform::continueWith(
        noteStore()->listTagsAsync(), executor(), [self](const QFuture<std::vector<edam::Tag>> &finished) {
            self->errorStage(finished);
            TWTag::List stored;
            for (const edam::Tag &tag : finished.result())
                stored.append(self->m_databaseManager->findOrCreateTag(text(tag.guid), text(tag.name)));
            return stored;
        });
    return listed.then([self](const TWTag::List &tags) {
        requireStored(tags, QStringLiteral("tags"));
        self->m_databaseManager->removeAllTagsExcludingTags(tags);
        self->m_settings.setLastUpdateTagsAt(self->now());
    });
}

void TWEvernoteManager::validateAndUpdateDefaultNotebook()
{
    if (isRateLimited()) {
        TW_LOG_ERROR(QStringLiteral("Rate limit reached, abort update default notebook"));
        return;
    }
    const QString name = m_settings.defaultNotebookName();
    if (name.isNull())
        return;
    const TWNotebook::Ptr notebook = m_databaseManager->notebookWithName(name);
    if (!notebook) {
        TW_LOG_WARN(QStringLiteral("Default notebook not exists."));
        m_settings.setDefaultNotebookName(QString());
        return;
    }
    QFuture<edam::Notebook> lookup;
    if (notebook->isSharedNotebook()) {
        const edam::LinkedNotebook linked = CreateNoteOperation::linkedNotebookWithNotebook(*notebook);
        lookup = m_session->noteStoreForLinkedNotebook(linked)->getNotebookAsyncWithLinkedNotebook(linked);
    } else {
        lookup = noteStore()->getNotebookAsyncWithGuid(notebook->evernoteGuid().toStdString());
    }
    std::shared_ptr<TWEvernoteManager> self = shared_from_this();
    platform::continueWith(lookup, executor(), [self, notebook](const QFuture<edam::Notebook> &finished) {
        switch (platform::outcomeOf(finished)) {
        case platform::TaskOutcome::Error: {
            const platform::Error error = platform::errorOf(finished);
            self->handleEvernoteRequestError(error);
            self->m_settings.setDefaultNotebookName(QString());
            self->updateNotebooks();
            throw platform::TaskError(error);
        }
        case platform::TaskOutcome::Exception:
            std::rethrow_exception(platform::exceptionOf(finished));
        case platform::TaskOutcome::Cancelled:
            return;
        case platform::TaskOutcome::Result:
            break;
        }
        // Onto the row as it stands now: a refresh during the look-up may have changed it or removed
        // it, and a removed notebook must not come back.
        const QString name = text(finished.result().name);
        bool present = false;
        TWNotebook::transaction([&](VeskDatabaseReadWriteTransaction &t) {
            const TWNotebook::Ptr stored = TWNotebook::find(notebook->key(), t);
            if (!stored)
                return;
            present = true;
            stored->setName(name);
            stored->saveWithTransaction(t);
        });
        if (!present)
            TW_LOG_WARN(QStringLiteral("Default notebook not exists."));
    });
}

bool TWEvernoteManager::shouldUpdateNotebooks() const
{
    return isDue(now(), m_settings.lastUpdateNotebooksAt(), kNotebooksRefreshInterval);
}

bool TWEvernoteManager::shouldUpdateTags() const
{
    return isDue(now(), m_settings.lastUpdateTagsAt(), kTagsRefreshInterval);
}
