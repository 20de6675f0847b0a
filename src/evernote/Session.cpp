/*
 * Runs the Evernote OAuth sign-in and keeps the resulting credentials in a SessionState that the
 * note and user stores are built from. A sign-in first asks /oauth for temporary credentials. It
 * then shows the authorization page through the presenter and takes the return address from the
 * presenter's callback or canHandleOpenURL. Finally it exchanges the verifier for an access token.
 * Only one sign-in runs at a time, held in m_signIn; its id lets late answers from an ended
 * sign-in be dropped, and finishSignIn is the one exit that cancels, dismisses and reports. A
 * process-wide shared session is kept behind a mutex.
 */
#include "evernote/Session.h"

#include "evernote/EvernoteError.h"
#include "evernote/OAuth.h"
#include "platform/DispatchQueue.h"
#include "platform/HttpClient.h"
#include "platform/Logging.h"
#include "platform/Task.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMutex>

namespace evernote {

namespace {

// The token endpoints answer a few short form fields.
constexpr qint64 kMaxTokenAnswerSize = 64 * 1024;

QMutex g_sharedMutex;
std::shared_ptr<Session> g_shared; // guarded by g_sharedMutex

// An expiration of 0 or less means none; otherwise it is compared with the clock in milliseconds.
bool hasExpired(const Credentials &credentials)
{
    return credentials.expiration > 0 && credentials.expiration <= QDateTime::currentMSecsSinceEpoch();
}

} // namespace

struct Session::SignIn
{
    quint64 id = 0;
    AuthorizationPresenter *presenter = nullptr;
    Completion completion;
    QString temporaryToken;
    QString temporarySecret;
    bool presented = false;      // the page is shown: a return address is awaited
    bool awaitingReturn = false; // no return address taken yet
    // The token request under way, kept so finishSignIn and the destructor can cancel it.
    std::shared_ptr<platform::HttpTransfer> transfer;
};

Session::Session(Config config, std::unique_ptr<CredentialStore> credentialStore, TransportOptions transport,
                 QObject *parent)
    : QObject(parent), m_state(std::make_shared<SessionState>(std::move(config), std::move(transport))),
      m_credentialStore(std::move(credentialStore))
{
    // Without a store the session starts signed out and nothing is kept later.
    if (!m_credentialStore)
        return;
    const std::optional<QByteArray> kept = m_credentialStore->load();
    if (!kept)
        return;
    std::optional<Credentials> credentials = Credentials::fromJson(*kept);
    // Credentials kept for another service address are ignored but left in the store.
    if (!credentials || credentials->serviceUrl != m_state->config().serviceUrl())
        return;
    if (hasExpired(*credentials)) {
        m_credentialStore->remove();
        return;
    }
    m_state->setCredentials(std::move(credentials));
}

Session::~Session()
{
    // Only the transfer is cancelled here; the completion of a sign-in under way is not called.
    if (m_signIn && m_signIn->transfer)
        m_signIn->transfer->cancel();
}

std::shared_ptr<Session> Session::shared()
{
    QMutexLocker lock(&g_sharedMutex);
    return g_shared;
}

void Session::setShared(std::shared_ptr<Session> session)
{
    QMutexLocker lock(&g_sharedMutex);
    g_shared = std::move(session);
}

const Config &Session::config() const
{
    return m_state->config();
}

bool Session::isAuthenticated() const
{
    const std::optional<Credentials> current = m_state->credentials();
    return current && !hasExpired(*current);
}

std::optional<Credentials> Session::credentials() const
{
    return m_state->credentials();
}

void Session::authenticateWithViewController(AuthorizationPresenter *presenter, Completion completion)
{
    // Errors are posted to the main queue, so the completion never runs inside this call.
    auto failSoon = [completion](const platform::Error &error) {
        platform::DispatchQueue::main()->async([completion, error] {
            if (completion)
                completion(error);
        });
    };
    if (!config().isComplete()) {
        failSoon(makeError(NotConfiguredError,
                           tr("Evernote sign-in is not set up: the consumer key and secret, or the service "
                              "address, are missing.")));
        return;
    }
    // A second request is refused and the running sign-in goes on untouched.
    if (m_signIn) {
        failSoon(makeError(SignInFailedError, tr("A sign-in to Evernote is already under way.")));
        return;
    }
    m_signIn = std::make_unique<SignIn>();
    // Ids grow with each sign-in, so answers meant for an ended one never match its successor.
    m_signIn->id = m_nextSignInId++;
    m_signIn->presenter = presenter;
    m_signIn->completion = std::move(completion);
    requestTemporaryCredentials(m_signIn->id);
}

QFuture<void> Session::authenticateAsyncWithViewController(AuthorizationPresenter *presenter)
{
    platform::TaskCompletionSource<void> source;
    // A null error means success; any other error fails the future.
    authenticateWithViewController(presenter, [source](const platform::Error &error) {
        if (error.isNull())
            source.setResult();
        else
            source.setError(error);
    });
    return source.task();
}

void Session::requestToken(quint64 id, const oauth::Parameters &extra,
                           void (Session::*answer)(quint64, const QByteArray &))
{
    // Both token requests are GETs to /oauth carrying the signed parameters in the query; the
    // first has no temporary token, so no oauth_token is signed and the key ends in '&'.
    QUrl url = config().serviceUrl();
    url.setPath(QStringLiteral("/oauth"));
    const oauth::Parameters parameters = oauth::signedParameters(
        "GET", url,
        {config().consumerKey, config().consumerSecret, m_signIn->temporaryToken, m_signIn->temporarySecret},
        extra);
    platform::HttpRequest request = platform::HttpRequest::get(oauth::withQuery(url, parameters));
    request.maxBodySize = kMaxTokenAnswerSize;
    platform::HttpTask task = platform::HttpClient::shared().start(std::move(request));
    m_signIn->transfer = task.transfer;
    task.future.then(this, [this, id, answer, url](const platform::HttpResult &result) {
        // The id check drops answers for a sign-in that has ended or been replaced.
        if (!m_signIn || m_signIn->id != id)
            return;
        if (!result.isOk()) {
            // The error is logged and shown: it names the endpoint, not the signed request (consumer key,
            // temporary token, verifier, signature) that the transfer's own error carries.
            platform::Error failure = result.error;
            // The address is replaced only where the transfer's error carried one, and then by the
            // unsigned endpoint.
            if (failure.userInfo.contains(platform::kHttpErrorUrlKey))
                failure.userInfo.insert(platform::kHttpErrorUrlKey, url.toString());
            finishSignIn(
                id, makeError(TransportError, tr("There was a problem connecting to Evernote."), failure));
            return;
        }
        (this->*answer)(id, result.response.body);
    });
}

void Session::requestTemporaryCredentials(quint64 id)
{
    requestToken(
        id, {{QStringLiteral("oauth_callback"), config().returnScheme() + QStringLiteral("://response")}},
        &Session::receivedTemporaryCredentials);
}

void Session::receivedTemporaryCredentials(quint64 id, const QByteArray &body)
{
    const oauth::Parameters answer = oauth::parseForm(body);
    const QString token = oauth::value(answer, QStringLiteral("oauth_token"));
    // The callback must be confirmed with exactly "true"; a missing field counts as refusal.
    if (token.isEmpty() ||
        oauth::value(answer, QStringLiteral("oauth_callback_confirmed")) != QLatin1String("true")) {
        finishSignIn(id, makeError(SignInFailedError, tr("Evernote did not start the sign-in.")));
        return;
    }
    m_signIn->temporaryToken = token;
    m_signIn->temporarySecret = oauth::value(answer, QStringLiteral("oauth_token_secret"));
    // Without a presenter the sign-in fails only after the temporary token was obtained.
    if (!m_signIn->presenter) {
        finishSignIn(id,
                     makeError(SignInFailedError, tr("There is no page to show the Evernote sign-in on.")));
        return;
    }

    QUrl page = config().serviceUrl();
    page.setPath(QStringLiteral("/OAuth.action"));
    page = oauth::withQuery(page, {{QStringLiteral("oauth_token"), token}});
    // presented is set before showing so finishSignIn dismisses the page; awaitingReturn lets
    // canHandleOpenURL accept the return address.
    m_signIn->presented = true;
    m_signIn->awaitingReturn = true;
    // The presenter may call back after this session is gone; the QPointer turns those calls into
    // nothing.
    QPointer<Session> self(this);
    m_signIn->presenter->presentAuthorization(
        page, config().returnScheme(),
        [self, id](const QUrl &returned) {
            if (self)
                self->handleReturn(id, returned);
        },
        [self, id] {
            if (self)
                self->finishSignIn(id, makeError(SignInCancelledError, tr("The sign-in was cancelled.")));
        });
}

bool Session::canHandleOpenURL(const QUrl &url)
{
    // true means the address was taken, even when handleReturn then fails the sign-in.
    if (!m_signIn || !m_signIn->awaitingReturn ||
        url.scheme().compare(config().returnScheme(), Qt::CaseInsensitive) != 0)
        return false;
    handleReturn(m_signIn->id, url);
    return true;
}

void Session::handleReturn(quint64 id, const QUrl &url)
{
    if (!m_signIn || m_signIn->id != id || !m_signIn->awaitingReturn)
        return;
    // Cleared first, so a second return address, from the presenter callback and canHandleOpenURL
    // both, is ignored.
    m_signIn->awaitingReturn = false;
    const oauth::Parameters answer = oauth::parseForm(url.query(QUrl::FullyEncoded).toLatin1());
    // Only the sign-in's own return address may go on: a page that sends another token is refused.
    if (url.scheme().compare(config().returnScheme(), Qt::CaseInsensitive) != 0 ||
        oauth::value(answer, QStringLiteral("oauth_token")) != m_signIn->temporaryToken) {
        finishSignIn(id,
                     makeError(SignInFailedError, tr("The sign-in answer does not belong to this sign-in.")));
        return;
    }
    const QString verifier = oauth::value(answer, QStringLiteral("oauth_verifier"));
    // A return without a verifier is treated as the user declining, reported as cancellation.
    if (verifier.isEmpty()) {
        finishSignIn(id, makeError(SignInCancelledError, tr("The access to Evernote was declined.")));
        return;
    }
    // The exchange is signed with the temporary token and secret saved earlier.
    requestToken(id, {{QStringLiteral("oauth_verifier"), verifier}}, &Session::receivedAccessToken);
}

void Session::receivedAccessToken(quint64 id, const QByteArray &body)
{
    const oauth::Parameters answer = oauth::parseForm(body);
    Credentials credentials;
    credentials.serviceUrl = config().serviceUrl();
    credentials.authenticationToken = oauth::value(answer, QStringLiteral("oauth_token")).toStdString();
    credentials.noteStoreUrl =
        QUrl(oauth::value(answer, QStringLiteral("edam_noteStoreUrl")), QUrl::StrictMode);
    credentials.webApiUrlPrefix = QUrl(oauth::value(answer, QStringLiteral("edam_webApiUrlPrefix")));
    // A missing user id reads as 0, and a missing edam_expires below reads as 0, so those
    // credentials never expire.
    credentials.userId = oauth::value(answer, QStringLiteral("edam_userId")).toInt();
    credentials.shardId = oauth::value(answer, QStringLiteral("edam_shard"));
    credentials.expiration = oauth::value(answer, QStringLiteral("edam_expires")).toLongLong();
    // Only the token and the note store address are checked; other missing fields do not fail the
    // sign-in.
    if (credentials.authenticationToken.empty() || !isAcceptableServiceUrl(credentials.noteStoreUrl)) {
        finishSignIn(id, makeError(SignInFailedError, tr("Evernote did not complete the sign-in.")));
        return;
    }
    m_state->setCredentials(credentials);
    // Signed in either way; a sign-in the store could not keep holds for this run only, and the
    // screen that asked for it tells the user.
    m_signInKept = !m_credentialStore || m_credentialStore->save(credentials.toJson());
    if (!m_signInKept)
        TW_LOG_WARN(
            QStringLiteral("The Evernote sign-in could not be kept: it holds until the program ends"));
    finishSignIn(id, {});
    Q_EMIT authenticationChanged(true);
}

void Session::finishSignIn(quint64 id, const platform::Error &error)
{
    if (!m_signIn || m_signIn->id != id)
        return;
    // m_signIn is taken out before any callback, so a nested finishSignIn sees no sign-in and the
    // completion may start a new one.
    std::unique_ptr<SignIn> signIn = std::move(m_signIn);
    if (signIn->transfer)
        signIn->transfer->cancel();
    // The page is dismissed only if it was shown; earlier failures have nothing to dismiss.
    if (signIn->presented && signIn->presenter)
        signIn->presenter->dismissAuthorization();
    if (signIn->completion)
        signIn->completion(error);
}

void Session::logout()
{
    // A sign-in under way ends with a cancellation error before the credentials are cleared.
    if (m_signIn)
        finishSignIn(m_signIn->id, makeError(SignInCancelledError, tr("The sign-in was cancelled.")));
    // Expired credentials still count here, so clearing them still emits the change.
    const bool wasAuthenticated = m_state->credentials().has_value();
    m_state->setCredentials(std::nullopt);
    if (m_credentialStore)
        m_credentialStore->remove();
    if (wasAuthenticated)
        Q_EMIT authenticationChanged(false);
}

// Each store is built on the same shared state object this session holds.
std::shared_ptr<NoteStore> Session::noteStore() const
{
    return NoteStore::personal(m_state);
}

std::shared_ptr<NoteStore>
Session::noteStoreForLinkedNotebook(const edam::LinkedNotebook &linkedNotebook) const
{
    return NoteStore::forLinkedNotebook(m_state, linkedNotebook);
}

std::shared_ptr<NoteStore> Session::businessNoteStore() const
{
    return NoteStore::business(m_state);
}

std::shared_ptr<UserStore> Session::userStore() const
{
    return std::make_shared<UserStore>(m_state);
}

} // namespace evernote
