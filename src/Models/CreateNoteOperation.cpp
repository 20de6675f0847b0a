#include "Models/CreateNoteOperation.h"

#include "Helpers/TWAnalytics.h"
#include "Models/EvernoteMediaInfoBundler.h"
#include "Models/EvernoteTemplate.h"
#include "Models/NoteSizeCheck.h"
#include "Models/TWDatabaseManager.h"
#include "Models/TWEvernoteManager.h"
#include "Models/TWGripnelHelpers.h"
#include "Models/TWSettings.h"
#include "Models/TWTarnwickAnalyticalProvider.h"
#include "evernote/EvernoteError.h"
#include "evernote/NoteRecord.h"
#include "evernote/Session.h"
#include "platform/DispatchQueue.h"
#include "platform/DispatchSemaphore.h"
#include "platform/Logging.h"
#include "platform/NotificationCenter.h"
#include "platform/Task.h"
#include "webcontent/TWENMLConverter.h"
#include "webcontent/TWENMLHelper.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QUuid>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("CreateNoteOperation", text);
}

const char *const kUsageExceededMessage =
    "Evernote usage has been temporarily exceeded. Please try again later.";
const char *const kNetworkMessage = "There was a problem connecting to Evernote. Please try again later.";
const char *const kSignedOutMessage = "The account was signed out before the note was sent.";
const char *const kNotMarkedMessage =
    "The session could not be marked as being sent: the disk is full or cannot be written. Nothing was "
    "sent.";
// A search answers at most this many notes a call (the service's own bound).
constexpr int32_t kNotesPerSearch = 250;

// An error as the log shows it.
QString describe(const platform::Error &error)
{
    if (error.isNull())
        return QStringLiteral("(null)");
    return QStringLiteral("Error Domain=%1 Code=%2 \"%3\"")
        .arg(error.domain)
        .arg(error.code)
        .arg(error.localizedDescription());
}

// Waits on a worker thread for a task answered on the main thread.
template <class T> QFuture<T> finished(QFuture<T> task)
{
    platform::DispatchSemaphore done(0);
    platform::whenFinished<T>(task, [&](const QFuture<T> &) { done.signal(); });
    done.wait();
    return task;
}

platform::Error failureOf(const auto &task)
{
    switch (platform::outcomeOf(task)) {
    case platform::TaskOutcome::Result:
        return {};
    case platform::TaskOutcome::Error:
        return platform::errorOf(task);
    case platform::TaskOutcome::Exception:
    case platform::TaskOutcome::Cancelled:
        break;
    }
    return platform::Error(CreateNoteOperationErrorDomain, 0,
                           {{platform::kLocalizedDescriptionKey, tr("Evernote could not be asked.")}});
}

struct MarkSearch
{
    bool found = false;
    platform::Error error; // the service could not be asked: whether it has the note is not known
};

// Whether `store` holds a note made at `created` (a service timestamp) that carries `mark` under
// `name` in its application data, active or in the trash. The notes come newest first by their
// creation time, which the service keeps as the client sent it, so the search stops at the first
// older one. A search answers an application data map by its keys at least: the value is asked of
// the one note made at that very time that has the entry. Blocks the calling thread (never the
// main thread, where the answers arrive).
MarkSearch findMarkedNote(evernote::NoteStore &store, const std::string &name, const std::string &mark,
                          qint64 created, const std::string &notebookGuid)
{
    namespace edam = evernote::edam;
    for (const bool trash : {false, true}) {
        for (int32_t offset = 0;;) {
            edam::NoteFilter filter;
            filter.__set_order(edam::NoteSortOrder::CREATED);
            filter.__set_ascending(false);
            filter.__set_inactive(trash);
            // A share's store searches one notebook only.
            if (!notebookGuid.empty())
                filter.__set_notebookGuid(notebookGuid);
            edam::NotesMetadataResultSpec resultSpec;
            resultSpec.__set_includeCreated(true);
            resultSpec.__set_includeAttributes(true);
            const QFuture<edam::NotesMetadataList> page =
                finished(store.findNotesMetadataAsyncWithFilter(filter, offset, kNotesPerSearch, resultSpec));
            if (const platform::Error error = failureOf(page); !error.isNull())
                return {false, error};
            const edam::NotesMetadataList list = page.result();
            bool older = false;
            for (const edam::NoteMetadata &note : list.notes) {
                if (note.created < created) {
                    older = true;
                    break;
                }
                const edam::LazyMap &data = note.attributes.applicationData;
                if (note.created != created)
                    continue;
                if (data.__isset.fullMap) {
                    const auto value = data.fullMap.find(name);
                    if (value != data.fullMap.end() && value->second == mark)
                        return {true, {}};
                    continue;
                }
                if (!data.keysOnly.contains(name))
                    continue;
                const QFuture<std::string> value =
                    finished(store.getNoteApplicationDataEntryAsyncWithGuid(note.guid, name));
                const platform::Error error = failureOf(value);
                if (error.isNull() && value.result() == mark)
                    return {true, {}};
                // Gone or without the entry since the search: not the note.
                if (!error.isNull() && error.code != evernote::NotFoundError)
                    return {false, error};
            }
            offset += int32_t(list.notes.size());
            if (older || list.notes.empty() || offset >= list.totalNotes)
                break;
        }
    }
    return {};
}

// The consumer key names the application's entry in a note's application data, when it can.
bool isApplicationDataName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_.-]{3,32}$"));
    return pattern.match(name).hasMatch();
}

} // namespace

TWAppAlert CreateNoteOperation::alreadySentAlert()
{
    return {tr("Already Sent"),
            tr("The note of a session was already in your Evernote account, sent before Tarnwick last "
               "ended. It was not sent again, and its clips are removed."),
            tr("OK")};
}

evernote::edam::LinkedNotebook CreateNoteOperation::linkedNotebookWithNotebook(const TWNotebook &notebook)
{
    evernote::edam::LinkedNotebook linked;
    linked.__set_noteStoreUrl(notebook.shareNoteStoreUrl().toStdString());
    linked.__set_shareKey(notebook.shareKey().toStdString());
    return linked;
}

CreateNoteOperation::CreateNoteOperation(std::shared_ptr<evernote::Session> client,
                                         std::shared_ptr<TWDatabaseManager> databaseManager,
                                         std::weak_ptr<TWEvernoteManager> evernoteManager,
                                         TWClipSession::Ptr session, QString content, TWSettings &settings,
                                         std::optional<QSet<QString>> clipKeys)
    : m_client(std::move(client)), m_databaseManager(std::move(databaseManager)),
      m_evernoteManager(std::move(evernoteManager)), m_session(std::move(session)),
      m_content(std::move(content)), m_settings(settings), m_clipKeys(std::move(clipKeys))
{
    if (!m_session->notebookId().isNull())
        m_notebook = m_databaseManager->notebookWithUUID(m_session->notebookId());
    else
        m_notebook = m_databaseManager->defaultNotebook();
}

TWNotebook::Ptr CreateNoteOperation::notebook() const
{
    std::lock_guard lock(m_notebookMutex);
    return m_notebook;
}

void CreateNoteOperation::post(const QString &name)
{
    auto self = std::static_pointer_cast<CreateNoteOperation>(shared_from_this());
    platform::NotificationCenter::defaultCenter().post(name, self);
}

void CreateNoteOperation::start()
{
    setExecuting(true);
    post(CreateNoteOperationWillBeginNotification);

    // Cancelled by a sign-out before its turn: nothing was sent, and the session must not stay
    // "sending".
    if (isCancelled()) {
        noteCreateFailedWithError(
            platform::Error(CreateNoteOperationErrorDomain, CreateNoteOperationSignedOutError,
                            {{platform::kLocalizedDescriptionKey, tr(kSignedOutMessage)}}));
        return;
    }

    const std::shared_ptr<TWEvernoteManager> manager = m_evernoteManager.lock();
    if (manager && manager->isRateLimited()) {
        noteCreateFailedWithError(platform::Error(TWEvernoteManagerErrorDomain, 1));
        return;
    }

    // The look-up overlaps the content work; its answer arrives on the main thread.
    QFuture<TWNotebook::Ptr> notebookCheck = validateNotebookAsync();
    platform::DispatchSemaphore checked(0);
    TWNotebook::Ptr checkedNotebook;
    platform::whenFinished<TWNotebook::Ptr>(notebookCheck, [&](const QFuture<TWNotebook::Ptr> &finished) {
        if (platform::outcomeOf(finished) == platform::TaskOutcome::Result)
            checkedNotebook = finished.result();
        checked.signal();
    });
    // Whatever way start() leaves, the continuation above must have run before its locals go.
    struct WaitForCheck
    {
        platform::DispatchSemaphore &semaphore;
        bool waited = false;
        void wait()
        {
            if (!waited)
                semaphore.wait();
            waited = true;
        }
        ~WaitForCheck() { wait(); }
    } waitForCheck{checked};

    // Only the clips the page was made of: one that joined the session since is not in the note, and
    // must outlive its send.
    TWClip::List clips = m_databaseManager->itemsWithSession(*m_session);
    if (m_clipKeys)
        clips.removeIf([&](const TWClip::Ptr &clip) { return !m_clipKeys->contains(clip->key()); });
    for (const TWClip::Ptr &clip : clips)
        m_sentClipKeys.insert(clip->key());

    QString title;
    if (m_session->title().trimmed().isEmpty())
        title = clips.isEmpty() ? QString() : TWGripnelHelpers::titleWithClip(*clips.first());
    else
        title = TWENMLHelper::titleStringWithString(m_session->title());

    EvernoteMediaInfoBundler bundler;
    for (const TWClip::Ptr &clip : clips) {
        if (!bundler.addMediaWithClip(*clip)) {
            noteCreateFailedWithError(bundler.error());
            return;
        }
    }

    // A page tidy cannot repair fails the send with tidy's reason, which the user sees.
    platform::Error enmlError;
    QString body = TWENMLConverter::enmlWithHtml(m_content, m_session->url(), bundler.mediaInfo(), false,
                                                 false, &enmlError);

    // The service refuses an empty tag name, which would fail every send of the session.
    QStringList tagNames;
    for (const QString &tag : m_session->tags()) {
        const QString name = TWENMLHelper::tagNameWithString(tag);
        if (!name.trimmed().isEmpty())
            tagNames.append(name);
    }

    if (body.isNull()) {
        TW_LOG_ERROR(QStringLiteral("Failed generate ENML: %1").arg(describe(enmlError)));
        noteCreateFailedWithError(enmlError);
        return;
    }
    platform::Error templateError;
    QString content = EvernoteTemplate::renderWithContent(std::move(body), &templateError);
    if (content.isNull()) {
        TW_LOG_ERROR(QStringLiteral("Failed generate ENML: %1").arg(describe(templateError)));
        noteCreateFailedWithError(templateError);
        return;
    }

    // Content over the service's limit would be refused after the whole upload: nothing is sent.
    const NoteSize size = NoteSize::of(content, bundler.resources());
    if (const platform::Error tooLarge = NoteSizeCheck::errorBeforeSending(size); !tooLarge.isNull()) {
        TW_LOG_WARN(QStringLiteral("Note too large: %1").arg(describe(tooLarge)));
        noteCreateFailedWithError(tooLarge);
        return;
    }

    waitForCheck.wait();
    {
        std::lock_guard lock(m_notebookMutex);
        m_notebook = checkedNotebook;
    }

    // A send of this session may have reached the service without this program learning its end:
    // the service says whether it made that note, before a second one is made.
    const TWClipSession::Ptr stored = TWClipSession::find(m_session->key());
    QString mark = stored ? stored->sendMark() : QString();
    const QString applicationName = m_client->config().consumerKey.trimmed();
    if (!mark.isEmpty() && stored->sendMarkCreatedAt().isValid()) {
        const std::string notebookGuid = checkedNotebook && checkedNotebook->isSharedNotebook()
                                             ? checkedNotebook->evernoteGuid().toStdString()
                                             : std::string();
        const MarkSearch search =
            findMarkedNote(*targetNoteStore(), applicationName.toStdString(), mark.toStdString(),
                           evernote::serviceTimestamp(stored->sendMarkCreatedAt()), notebookGuid);
        if (!search.error.isNull()) {
            TW_LOG_ERROR(QStringLiteral("cannot ask whether an earlier send made the note: %1")
                             .arg(describe(search.error)));
            noteCreateFailedWithError(search.error);
            return;
        }
        if (search.found) {
            TW_LOG_INFO(QStringLiteral("the note of an earlier send of session %1 is at the service: not "
                                       "sent again")
                            .arg(m_session->key()));
            const QStringList keys = stored->sendMarkClipKeys();
            m_sentClipKeys = QSet<QString>(keys.cbegin(), keys.cend());
            m_foundEarlierNote = true;
            auto self = std::static_pointer_cast<CreateNoteOperation>(shared_from_this());
            platform::DispatchQueue::main()->async([self] { self->noteCreated(); });
            return;
        }
    }
    if (mark.isEmpty())
        mark = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const QDateTime created = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
    // Stored before the note goes, or the note does not go: a program ended before the answer is
    // stored must leave a session the next send asks the service about.
    if (!m_databaseManager->recordSendMark(*m_session, mark, created, m_sentClipKeys)) {
        TW_LOG_ERROR(QStringLiteral("the session could not be marked as being sent: nothing sent"));
        noteCreateFailedWithError(
            platform::Error(CreateNoteOperationErrorDomain, CreateNoteOperationNotMarkedError,
                            {{platform::kLocalizedDescriptionKey, tr(kNotMarkedMessage)}}));
        return;
    }
    m_markRecorded = true;

    evernote::NewNote note;
    note.title = title;
    note.content = std::move(content);
    if (checkedNotebook)
        note.notebookGuid = checkedNotebook->evernoteGuid();
    note.resources = bundler.takeResources();
    note.sourceURL = m_session->url();
    note.sourceApplication = CreateNoteOperationSourceApplication;
    note.tagNames = tagNames;
    note.created = created;
    if (isApplicationDataName(applicationName)) {
        note.applicationDataName = applicationName;
        note.applicationDataValue = mark;
    } else {
        TW_LOG_WARN(QStringLiteral("the consumer key cannot name the note's application data: the note "
                                   "goes without its send's mark"));
    }

    auto self = std::static_pointer_cast<CreateNoteOperation>(shared_from_this());
    targetNoteStore()->createNote(
        evernote::makeNoteRecord(std::move(note)),
        [self](const evernote::edam::Note &) { self->noteCreated(); },
        [self, size](const platform::Error &error) {
            TW_LOG_ERROR(QStringLiteral("Failed sending note: %1").arg(error.localizedDescription()));
            // Only a transport failure leaves it open whether the service made the note.
            self->m_forgetMark =
                error.domain != evernote::kEvernoteErrorDomain || error.code != evernote::TransportError;
            const platform::Error tooLarge = NoteSizeCheck::errorForRefusal(error, size);
            self->noteCreateFailedWithError(tooLarge.isNull() ? error : tooLarge);
        });
}

QFuture<TWNotebook::Ptr> CreateNoteOperation::validateNotebookAsync()
{
    const TWNotebook::Ptr chosen = notebook();
    if (!chosen) {
        TW_LOG_WARN(QStringLiteral("notebook is nil"));
        return platform::taskWithResult(TWNotebook::Ptr());
    }
    QFuture<evernote::edam::Notebook> lookup;
    if (chosen->isSharedNotebook()) {
        const evernote::edam::LinkedNotebook linked = linkedNotebookWithNotebook(*chosen);
        lookup = m_client->noteStoreForLinkedNotebook(linked)->getNotebookAsyncWithLinkedNotebook(linked);
    } else {
        lookup = m_client->noteStore()->getNotebookAsyncWithGuid(chosen->evernoteGuid().toStdString());
    }
    auto self = std::static_pointer_cast<CreateNoteOperation>(shared_from_this());
    return platform::continueWith(
        lookup, platform::TaskExecutor::immediate(),
        [self, chosen](const QFuture<evernote::edam::Notebook> &finished) -> TWNotebook::Ptr {
            if (platform::outcomeOf(finished) == platform::TaskOutcome::Result)
                return chosen;
            TW_LOG_WARN(QStringLiteral("Cannot find the notebook(%1)").arg(chosen->name()));
            self->m_settings.setLastUpdateNotebooksAt(QDateTime());
            const TWNotebook::Ptr fallback = self->defaultNotebook();
            if (!fallback || fallback->evernoteGuid() == chosen->evernoteGuid())
                return nullptr;
            return fallback;
        });
}

TWNotebook::Ptr CreateNoteOperation::defaultNotebook() const
{
    return m_databaseManager->notebookWithName(m_settings.defaultNotebookName());
}

std::shared_ptr<evernote::NoteStore> CreateNoteOperation::targetNoteStore() const
{
    const TWNotebook::Ptr target = notebook();
    if (target && target->isSharedNotebook())
        return m_client->noteStoreForLinkedNotebook(linkedNotebookWithNotebook(*target));
    return m_client->noteStore();
}

void CreateNoteOperation::noteCreated()
{
    // The program is ending (its send queue is gone): what the store took is what the next start finds.
    if (m_removalRetried && m_evernoteManager.expired()) {
        finish();
        return;
    }
    // The service has the note: until its clips are gone the session could be sent again, as a
    // second note. A store that refuses the removal (a full disk) is asked again until it takes it;
    // the operation runs on meanwhile, so the send queue takes no second send of the session.
    if (!m_databaseManager->deleteSentClips(*m_session, m_sentClipKeys)) {
        if (!m_removalRetried)
            TW_LOG_ERROR(QStringLiteral("the sent clips could not be removed: trying again"));
        m_removalRetried = true;
        // Should the program end first, the next start must know the service has the note: that
        // much, a smaller write, may still be taken.
        if (!m_sentRecorded && m_databaseManager->recordSentClips(*m_session, m_sentClipKeys)) {
            m_sentRecorded = true;
            TW_LOG_INFO(QStringLiteral("stored that the service has the note"));
        }
        auto self = std::static_pointer_cast<CreateNoteOperation>(shared_from_this());
        platform::DispatchQueue::main()->after(kSentClipsRemovalRetryInterval,
                                               [self] { self->noteCreated(); });
        return;
    }
    if (m_removalRetried)
        TW_LOG_INFO(QStringLiteral("the sent clips are removed"));
    finish();
    if (const std::shared_ptr<TWEvernoteManager> manager = m_evernoteManager.lock())
        manager->analytics().incrementUserProperty(TWTarnwickAnalyticalProviderSentClip, 1);
    post(CreateNoteOperationDidCompletedNotification);
    if (m_foundEarlierNote)
        TWAppAlerts::present(alreadySentAlert());
}

void CreateNoteOperation::applyError(const platform::Error &error)
{
    // Too large: what and by how much, in the check's words.
    if (error.domain == NoteSizeCheckErrorDomain) {
        m_session->setErrorKind(TWClipSessionErrorKindOther);
        m_session->setErrorTitle(error.userInfo.value(NoteSizeCheckTitleKey).toString());
        m_session->setErrorMessage(error.localizedDescription());
        return;
    }
    const QString description = error.localizedDescription();
    QString kind = TWClipSessionErrorKindOther;
    QString title = tr("Unknown Error");
    QString message = description;
    if (error.domain == evernote::kEvernoteErrorDomain) {
        title = tr("Evernote Error");
        if (error.code == evernote::RateLimitReachedError) {
            kind = TWClipSessionErrorKindRateLimit;
            title = tr("Usage Exceeded");
            message = tr(kUsageExceededMessage);
            TW_LOG_WARN(QStringLiteral("Rate limit reached: %1").arg(describe(error)));
        } else if (error.code == evernote::TransportError) {
            kind = TWClipSessionErrorKindNetwork;
            title = tr("Network Error");
            message = tr(kNetworkMessage);
        } else if (error.code >= 2 && error.code <= 18) {
            TW_LOG_WARN(QStringLiteral("Evernote Error: %1").arg(description));
        } else {
            TW_LOG_WARN(QStringLiteral("Unknown evernote error: %1").arg(describe(error)));
        }
    } else if (error.domain == TWEvernoteManagerErrorDomain) {
        kind = TWClipSessionErrorKindRateLimit;
        title = tr("Usage Exceeded");
        message = tr(kUsageExceededMessage);
    } else if (error.domain == CreateNoteOperationErrorDomain &&
               (error.code == CreateNoteOperationSignedOutError ||
                error.code == CreateNoteOperationNotMarkedError)) {
        // A session the rate limit refused keeps its kind: the next resend sends it.
        if (m_session->errorKind() == TWClipSessionErrorKindRateLimit)
            kind = TWClipSessionErrorKindRateLimit;
        title = error.code == CreateNoteOperationSignedOutError ? tr("Signed Out") : tr("Cannot Send");
    }
    const QVariant underlying = error.userInfo.value(platform::kUnderlyingErrorKey);
    if (underlying.metaType() == QMetaType::fromType<platform::Error>())
        message = underlying.value<platform::Error>().localizedDescription();
    m_session->setErrorKind(kind);
    m_session->setErrorTitle(title);
    m_session->setErrorMessage(message);
}

void CreateNoteOperation::noteCreateFailedWithError(const platform::Error &error)
{
    if (!error.isNull())
        applyError(error);
    if (const std::shared_ptr<TWEvernoteManager> manager = m_evernoteManager.lock())
        manager->handleEvernoteRequestError(error);
    // The user may have deleted the session while its note was on its way: storing the failure would
    // bring it back without its clips.
    TWClipSession::transaction([&](VeskDatabaseReadWriteTransaction &transaction) {
        if (!TWClipSession::find(m_session->key(), transaction))
            return;
        m_databaseManager->updateSession(*m_session, TWClipSessionStateFailed);
        // The service answered: it made no note of this send, and the next one need not ask.
        if (m_markRecorded && m_forgetMark)
            m_databaseManager->recordSendMark(*m_session, QString(), QDateTime(), {});
    });
    finish();
    post(CreateNoteOperationDidFailedNotification);
}
