/*
 * Keeps the signed-in credentials and the share and business tokens behind one mutex, and tells
 * each store where to call and with which token. Personal and user endpoints come straight from
 * the credentials. Shared and business endpoints first look in the token cache; otherwise they
 * make a blocking Thrift call to the service and cache what it answers. A generation counter,
 * raised by setCredentials, ties each fetched token to the credentials it was fetched with, so a
 * token that arrives after a sign-out or a new sign-in is dropped instead of cached.
 */
#include "evernote/SessionState.h"

#include "platform/SecretScrubber.h"

#include "edam/NoteStore.h"
#include "edam/UserStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMutexLocker>

namespace evernote {

namespace {


QString tr(const char *text)
{
    return QCoreApplication::translate("evernote", text);
}

// Throws rather than returns, so a failed endpoint lookup ends the whole call; runServiceCall's
// catch turns the TaskError into the failure callback.
[[noreturn]] void fail(EvernoteErrorCode code, const QString &description)
{
    throw platform::TaskError(makeError(code, description));
}

// How long before a share or business token runs out the client stops using it: five minutes, or
// half its life when that is shorter.
std::chrono::milliseconds safetyMargin(qint64 lifetime)
{
    // Example: a one-hour token (3,600,000 ms) gets the five-minute cap and is used for 55
    // minutes; a 200,000 ms token gets 100,000 ms and is used for 100 seconds.
    return std::chrono::milliseconds(std::min<qint64>(5 * 60 * 1000, lifetime / 2));
}

template <class Client>
Client makeClient(const QUrl &url, const TransportOptions &options,
                  std::shared_ptr<ThriftHttpTransport> *transport)
{
    *transport = std::make_shared<ThriftHttpTransport>(url, options);
    return Client(detail::makeProtocol(*transport, options));
}

} // namespace

SessionState::SessionState(Config config, TransportOptions transport)
    : m_config(std::move(config)), m_transport(std::move(transport)),
      m_queue(platform::DispatchQueue::createConcurrent(QStringLiteral("EvernoteClient")))
{
    // The consumer secret is registered with the scrubber in the constructor, before any request
    // can carry it.
    platform::registerSecret(m_config.consumerSecret);
}

std::optional<Credentials> SessionState::credentials() const
{
    QMutexLocker lock(&m_mutex);
    return m_credentials;
}

void SessionState::setCredentials(std::optional<Credentials> credentials)
{
    // Registration happens outside the lock; a sign-out (null) registers nothing.
    if (credentials)
        platform::registerSecret(QString::fromStdString(credentials->authenticationToken));
    QMutexLocker lock(&m_mutex);
    m_credentials = std::move(credentials);
    // Clearing the tokens and raising the generation under one lock keeps a token fetched with the
    // old credentials out of the cache afterwards.
    m_tokens.clear();
    ++m_generation;
}

Endpoint SessionState::personalNoteStore() const
{
    const std::optional<Credentials> current = credentials();
    if (!current)
        fail(NotSignedInError, tr("You are not signed in to Evernote."));
    return {current->noteStoreUrl, current->authenticationToken};
}

Endpoint SessionState::userStore() const
{
    const std::optional<Credentials> current = credentials();
    if (!current)
        fail(NotSignedInError, tr("You are not signed in to Evernote."));
    // The user store is /edam/user on the service's own scheme, host and port, whatever path the
    // service address had.
    QUrl url = current->serviceUrl;
    url.setPath(QStringLiteral("/edam/user"));
    return {url, current->authenticationToken};
}

std::optional<Endpoint> SessionState::cachedToken(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    const auto found = m_tokens.constFind(key);
    // A token past validUntil counts as absent and is fetched again; its entry stays until it is
    // overwritten or cleared.
    if (found == m_tokens.constEnd() || std::chrono::steady_clock::now() >= found->validUntil)
        return std::nullopt;
    return found->endpoint;
}

void SessionState::cacheToken(const QString &key, quint64 generation, const Endpoint &endpoint,
                              qint64 currentTime, qint64 expiration)
{
    // Both times come from the service's answer, so the lifetime is measured on the service's
    // clock and then laid onto the local steady clock. A lifetime of zero or less is not cached.
    const qint64 lifetime = expiration - currentTime;
    if (lifetime <= 0)
        return;
    QMutexLocker lock(&m_mutex);
    // A token fetched with credentials that were replaced meanwhile (a sign-out) is not kept.
    if (generation != m_generation)
        return;
    m_tokens.insert(key, {endpoint, std::chrono::steady_clock::now() + std::chrono::milliseconds(lifetime) -
                                        safetyMargin(lifetime)});
}

Endpoint SessionState::linkedNoteStore(const edam::LinkedNotebook &linkedNotebook)
{
    const QUrl url(QString::fromStdString(linkedNotebook.noteStoreUrl), QUrl::StrictMode);
    // The address is checked before sign-in, so a share with a missing or unacceptable address
    // fails with ProtocolError even when signed out.
    if (!linkedNotebook.__isset.noteStoreUrl || !isAcceptableServiceUrl(url))
        fail(ProtocolError, tr("The shared notebook has no usable note store address."));
    quint64 generation;
    {
        QMutexLocker lock(&m_mutex);
        generation = m_generation;
    }
    const Endpoint personal = personalNoteStore();
    // A share without a key (a public notebook) is read with the user's own token.
    if (linkedNotebook.shareKey.empty())
        return {url, personal.token};
    // Keyed by address and share key, so two shares on one store keep separate tokens.
    const QString key =
        QStringLiteral("share %1 %2").arg(url.toString(), QString::fromStdString(linkedNotebook.shareKey));
    if (std::optional<Endpoint> cached = cachedToken(key))
        return *cached;

    std::shared_ptr<ThriftHttpTransport> transport;
    auto client = makeClient<edam::NoteStoreClient>(url, m_transport, &transport);
    edam::AuthenticationResult result;
    try {
        client.authenticateToSharedNotebook(result, linkedNotebook.shareKey, personal.token);
    } catch (...) {
        // Any exception, from the service or the transport, becomes a TaskError carrying the
        // transport's last HTTP error.
        throw platform::TaskError(errorFromCurrentException(transport->lastError()));
    }
    const Endpoint endpoint{url, result.authenticationToken};
    // The new token is registered as a secret before it is cached or returned.
    platform::registerSecret(QString::fromStdString(result.authenticationToken));
    cacheToken(key, generation, endpoint, result.currentTime, result.expiration);
    return endpoint;
}

Endpoint SessionState::businessNoteStore()
{
    const QString key = QStringLiteral("business");
    if (std::optional<Endpoint> cached = cachedToken(key))
        return *cached;
    quint64 generation;
    {
        QMutexLocker lock(&m_mutex);
        generation = m_generation;
    }
    const Endpoint user = userStore();
    std::shared_ptr<ThriftHttpTransport> transport;
    auto client = makeClient<edam::UserStoreClient>(user.url, m_transport, &transport);
    edam::AuthenticationResult result;
    try {
        client.authenticateToBusiness(result, user.token);
    } catch (...) {
        throw platform::TaskError(errorFromCurrentException(transport->lastError()));
    }
    const QUrl url(QString::fromStdString(result.noteStoreUrl), QUrl::StrictMode);
    // The business store address comes from the service's answer, so it gets the same check as a
    // share's address.
    if (!result.__isset.noteStoreUrl || !isAcceptableServiceUrl(url))
        fail(ProtocolError, tr("Evernote answered no usable business note store address."));
    const Endpoint endpoint{url, result.authenticationToken};
    platform::registerSecret(QString::fromStdString(result.authenticationToken));
    cacheToken(key, generation, endpoint, result.currentTime, result.expiration);
    return endpoint;
}

} // namespace evernote
