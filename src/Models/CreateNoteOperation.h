// Sends one clip session as one note: checks the rate limit, finds the notebook (falling back to
// the default notebook when the service no longer knows the chosen one), gathers the images as
// resources, converts the page's HTML to an ENML body, wraps it with the note template and creates
// the note, in the share's own store for a shared notebook. Success deletes the clips the note was
// made from with their data files, and the session with them unless a clip joined it meanwhile, and
// counts the sent note; failure leaves the session "failed" with an error kind, title and message for
// the screens.
//
// Threads. start() runs on a worker of the send queue and blocks it while the notebook look-up,
// answered on the main thread, finishes (so it never runs on the main thread). The service's answer
// finishes the operation on the main thread. The notifications carry the operation (a
// std::shared_ptr<CreateNoteOperation>) and are posted on those threads.
//
// A send relies on the HTTP layer's time-outs and is never retried: a request the service may
// already have taken would make a second note. Once the note is made, the removal of its clips is
// tried again until the store takes it (a full disk), and the operation finishes only then.
//
// Each note carries a mark of its send: a value of the session's own in the note's application data,
// under the program's consumer key, where the service's documents let an application keep what the
// user does not see. The mark is stored on the session, with the note's creation time, before the
// request goes, and forgotten once the service has answered. A send that finds a mark on its session
// (an earlier send's end is not known: the program ended first) asks the service for a note with it
// first: one is there, the session is finished as sent and the user told; none, it is sent with
// the same mark.
#pragma once

#include "Helpers/TWAppAlerts.h"
#include "Models/TWClip.h"
#include "Models/TWClipSession.h"
#include "Models/TWNotebook.h"
#include "platform/Error.h"
#include "platform/Operation.h"

#include "edam/Types_types.h"

#include <QFuture>
#include <QSet>
#include <QString>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

namespace evernote {
class NoteStore;
class Session;
} // namespace evernote
class TWDatabaseManager;
class TWEvernoteManager;
class TWSettings;

inline const QString CreateNoteOperationWillBeginNotification =
    QStringLiteral("CreateNoteOperationWillBeginNotification");
inline const QString CreateNoteOperationDidCompletedNotification =
    QStringLiteral("CreateNoteOperationDidCompletedNotification");
inline const QString CreateNoteOperationDidFailedNotification =
    QStringLiteral("CreateNoteOperationDidFailedNotification");
inline const QString CreateNoteOperationSourceApplication = QStringLiteral("Tarnwick");
// The operation's own failures.
inline const QString CreateNoteOperationErrorDomain = QStringLiteral("CreateNoteOperationDomain");
// The account was signed out before the note was sent (the send was cancelled before its turn).
constexpr int CreateNoteOperationSignedOutError = 2;
// The store did not take that the note is about to go (a full disk): nothing was sent.
constexpr int CreateNoteOperationNotMarkedError = 3;

class CreateNoteOperation : public platform::Operation
{
public:
    // How often the removal of a sent note's clips is tried again while the store refuses it.
    static constexpr std::chrono::milliseconds kSentClipsRemovalRetryInterval{2000};

    // Picks the first notebook: the session's chosen one (none when its row is gone), else the
    // stored notebook marked default. `clipKeys` are the clips `content` was made from; without them
    // the note is made of the clips the session holds when the send starts. Either way the note
    // carries the resources of those clips only, and success deletes exactly those.
    CreateNoteOperation(std::shared_ptr<evernote::Session> client,
                        std::shared_ptr<TWDatabaseManager> databaseManager,
                        std::weak_ptr<TWEvernoteManager> evernoteManager, TWClipSession::Ptr session,
                        QString content, TWSettings &settings,
                        std::optional<QSet<QString>> clipKeys = std::nullopt);

    // Runs the send even when the operation was cancelled (a sign-out): a cancelled operation that
    // never started its request fails at once as signed out, so its session does not stay "sending".
    void start() override;

    // The notebook the note goes to, checked with the service; null for none.
    QFuture<TWNotebook::Ptr> validateNotebookAsync();
    // The stored notebook named as the settings' default notebook, or null.
    TWNotebook::Ptr defaultNotebook() const;
    // The store the note is created in: the share's for a shared notebook, else the personal one.
    std::shared_ptr<evernote::NoteStore> targetNoteStore() const;

    void noteCreated();
    // The service has the note while the store has taken neither the removal of its clips nor the
    // record of them on the session: a program ending now would offer the session to send again at
    // its next start. Main thread.
    bool sentNoteNotStored() const { return m_removalRetried && !m_sentRecorded && !isFinished(); }
    // A null error leaves the session's error fields as they were.
    void noteCreateFailedWithError(const platform::Error &error);

    // What the user is told when the note of an earlier send is found and the session finished.
    static TWAppAlert alreadySentAlert();

    // The record that opens a shared notebook's store: only its note-store address and share key.
    static evernote::edam::LinkedNotebook linkedNotebookWithNotebook(const TWNotebook &notebook);

    const TWClipSession::Ptr &session() const { return m_session; }
    const QString &content() const { return m_content; }
    TWNotebook::Ptr notebook() const;

private:
    void post(const QString &name);
    // Writes the error's kind, title and message onto the session.
    void applyError(const platform::Error &error);

    // Constant after construction.
    const std::shared_ptr<evernote::Session> m_client;
    const std::shared_ptr<TWDatabaseManager> m_databaseManager;
    const std::weak_ptr<TWEvernoteManager> m_evernoteManager;
    const TWClipSession::Ptr m_session;
    const QString m_content;
    TWSettings &m_settings;
    const std::optional<QSet<QString>> m_clipKeys;

    // The clips the note is made of: set before the request is made, read by its answer.
    QSet<QString> m_sentClipKeys;
    // The removal of the sent clips has been refused at least once (main thread).
    bool m_removalRetried = false;
    // The session's row says the service has the note (main thread).
    bool m_sentRecorded = false;
    // The note is an earlier send's, found at the service: the user is told when its clips are gone.
    bool m_foundEarlierNote = false;
    // The store took this send's mark: the service's answer, unless it may not have come from the
    // service (a transport failure), makes the store forget it.
    bool m_markRecorded = false;
    bool m_forgetMark = false;

    // Set by the constructor, then by the notebook check before the request (worker thread); read
    // afterwards.
    TWNotebook::Ptr m_notebook; // guarded by m_notebookMutex
    mutable std::mutex m_notebookMutex;
};
