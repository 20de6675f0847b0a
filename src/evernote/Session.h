// The program's session with the note service: the sign-in (OAuth 1.0a through an authorization page
// that an AuthorizationPresenter shows), the signed-in state kept between runs, sign-out, and the
// stores the calls go to. Lives on the Qt main thread; its sign-in completion runs there.
//
// Sign-in: temporary credentials from "<service>/oauth" (signed with the consumer key and secret,
// return address "en-<consumer key>://response"), the page "<service>/OAuth.action", the return
// address (its oauth_token must be the temporary one; without a verifier the user declined), then the
// access token with the note-store address from "<service>/oauth". Completion errors: NotConfigured
// at once when key, secret or service address are missing; SignInCancelled (-2998) when the user
// closed the page or declined; TransportError for a service that cannot be reached or answers with an
// error status; SignInFailed for answers that do not fit the exchange.
#pragma once

#include "evernote/AuthorizationPresenter.h"
#include "evernote/Config.h"
#include "evernote/CredentialStore.h"
#include "evernote/Credentials.h"
#include "evernote/NoteStore.h"
#include "evernote/SessionState.h"
#include "evernote/UserStore.h"
#include "platform/Error.h"
#include "platform/HttpRequest.h"

#include <QFuture>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace evernote {

class Session : public QObject
{
    Q_OBJECT
public:
    using Completion = std::function<void(const platform::Error &error)>; // a null error: signed in

    // Takes up a sign-in kept by `credentialStore` when it was made with the same service address and
    // has not expired.
    Session(Config config, std::unique_ptr<CredentialStore> credentialStore, TransportOptions transport = {},
            QObject *parent = nullptr);
    ~Session() override;

    // The process-wide session the application sets up at start; null before.
    static std::shared_ptr<Session> shared();
    static void setShared(std::shared_ptr<Session> session);

    const Config &config() const;
    bool isAuthenticated() const;
    // The credential store kept the last sign-in of this run for the next start (true before any
    // sign-in). When it did not, the session is signed in until the program ends.
    bool isSignInKept() const { return m_signInKept; }
    std::optional<Credentials> credentials() const;

    // Signs in, showing the authorization page through `presenter`, which must stay alive until the
    // completion has run. A second sign-in while one is under way fails with SignInFailed.
    void authenticateWithViewController(AuthorizationPresenter *presenter, Completion completion);
    // The same as a task: finished with nothing, or failed with the completion's error.
    QFuture<void> authenticateAsyncWithViewController(AuthorizationPresenter *presenter);

    // For a return address that reaches the program from outside (its URL scheme): true when `url`
    // has the sign-in's return scheme and a sign-in waits for it; the sign-in then goes on with it.
    bool canHandleOpenURL(const QUrl &url);

    // Forgets the sign-in here and in the credential store, and every share and business token; a
    // sign-in under way ends cancelled.
    void logout();

    std::shared_ptr<NoteStore> noteStore() const;
    // A new store for each call; the share's token is fetched once and kept by the session.
    std::shared_ptr<NoteStore> noteStoreForLinkedNotebook(const edam::LinkedNotebook &linkedNotebook) const;
    std::shared_ptr<NoteStore> businessNoteStore() const;
    std::shared_ptr<UserStore> userStore() const;

Q_SIGNALS:
    void authenticationChanged(bool authenticated);

private:
    struct SignIn;
    // A signed request to the token endpoint (with the temporary token once there is one); its answer's
    // body goes to `answer`, an HTTP failure ends the sign-in.
    void requestToken(quint64 id, const QList<QPair<QString, QString>> &extra,
                      void (Session::*answer)(quint64, const QByteArray &));
    void requestTemporaryCredentials(quint64 id);
    void receivedTemporaryCredentials(quint64 id, const QByteArray &body);
    void handleReturn(quint64 id, const QUrl &url);
    void receivedAccessToken(quint64 id, const QByteArray &body);
    void finishSignIn(quint64 id, const platform::Error &error);

    // Constant after construction.
    const std::shared_ptr<SessionState> m_state;
    const std::unique_ptr<CredentialStore> m_credentialStore;

    // Main thread only.
    std::unique_ptr<SignIn> m_signIn;
    quint64 m_nextSignInId = 1;
    bool m_signInKept = true;
};

} // namespace evernote
