#include "HttpTransfer.h"

#include "platform/NetworkAddress.h"

#include <QCoreApplication>
#include <QMutexLocker>
#include <QThread>

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>

namespace platform {

namespace {

void initialiseCurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

QString tr(const char *text)
{
    return QCoreApplication::translate("HttpClient", text);
}

// The proxies named in the environment (the variables libcurl reads, for either scheme, since a
// redirect may change it), as the addresses and ports their names resolve to now. A transfer limited
// to public peers still reaches these: a proxy on this computer or its network is the user's own
// choice, and the proxy resolves the requested names itself.
std::vector<std::pair<QHostAddress, quint16>> environmentProxyEndpoints()
{
    std::vector<std::pair<QHostAddress, quint16>> endpoints;
    for (const char *name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        QString value = qEnvironmentVariable(name).trimmed();
        if (value.isEmpty())
            continue;
        if (!value.contains(QLatin1String("://")))
            value.prepend(QLatin1String("http://"));
        const QUrl proxy(value);
        if (!proxy.isValid() || proxy.host().isEmpty())
            continue;
        // libcurl's default proxy ports.
        const int port = proxy.port(proxy.scheme() == QLatin1String("https") ? 443 : 1080);
        for (const QHostAddress &address : resolveHostAddresses(proxy.host(QUrl::EncodeUnicode)))
            endpoints.emplace_back(address, quint16(port));
    }
    return endpoints;
}

quint16 portOf(const sockaddr &address)
{
    if (address.sa_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
    if (address.sa_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
    return 0;
}

// Whether `rule` keeps a request from `address` on `port`.
bool refusesPeer(HttpPeers rule, const QHostAddress &address, quint16 port)
{
    const bool refused =
        rule == HttpPeers::PublicOnly ? isLocalNetworkAddress(address) : isThisComputerOrLinkAddress(address);
    return refused && !isPublicPeerForTesting(address, port);
}

// Whether the text of `url` names a peer `rule` refuses, whatever resolves it: this computer's name, or
// a literal address.
bool namesRefusedPeer(HttpPeers rule, const QUrl &url)
{
    if (isLocalHostName(url.host()))
        return true;
    const QHostAddress literal = hostAddressLiteral(url.host());
    const int port =
        url.port(url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0 ? 443 : 80);
    return !literal.isNull() && refusesPeer(rule, literal, quint16(port));
}

} // namespace

// The libcurl handles of one running transfer; they live inside run() only.
struct HttpTransfer::Curl
{
    CURL *easy = nullptr;
    CURLM *multi = nullptr;
    curl_slist *headers = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    ~Curl()
    {
        if (multi && easy)
            curl_multi_remove_handle(multi, easy);
        if (easy)
            curl_easy_cleanup(easy);
        if (multi)
            curl_multi_cleanup(multi);
        curl_slist_free_all(headers);
    }

    static size_t onBody(char *data, size_t size, size_t count, void *transfer)
    {
        return static_cast<HttpTransfer *>(transfer)->receiveBody(data, size * count);
    }

    static size_t onHeader(char *data, size_t size, size_t count, void *transfer)
    {
        static_cast<HttpTransfer *>(transfer)->receiveHeader(data, size * count);
        return size * count;
    }

    // A new connection is being made (also for a redirect to another host): until it is up, silence
    // is the connect limit's to judge, so the stall clock stops.
    static int onSocket(void *transfer, curl_socket_t, curlsocktype)
    {
        static_cast<HttpTransfer *>(transfer)->m_connected = false;
        return CURL_SOCKOPT_OK;
    }

    // Only for requests limited in their peers: the address is the one about to be connected to,
    // after the name was resolved for this very connection.
    static curl_socket_t onOpenSocket(void *transfer, curlsocktype, curl_sockaddr *address)
    {
        auto *self = static_cast<HttpTransfer *>(transfer);
        const QHostAddress peer(&address->addr);
        const quint16 port = portOf(address->addr);
        const bool toProxy =
            std::any_of(self->m_proxyEndpoints.begin(), self->m_proxyEndpoints.end(), [&](const auto &proxy) {
                return proxy.second == port && proxy.first.isEqual(peer, QHostAddress::TolerantConversion);
            });
        if (!toProxy && refusesPeer(self->m_request.peers, peer, port)) {
            self->m_refusedPeer = true;
            return CURL_SOCKET_BAD;
        }
        return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    }

    // The connection (TLS included) is made or reused and the request is about to go: from here on
    // the server owes us bytes.
    static int onConnected(void *transfer, char *, char *, int, int)
    {
        auto *self = static_cast<HttpTransfer *>(transfer);
        // Through a proxy the peer checked above was the proxy, which would reach what the address
        // names itself: an address (a redirect's too) naming a refused peer in its own text is not
        // handed to it.
        if (self->m_request.peers != HttpPeers::Any && self->effectiveUrlNamesRefusedPeer()) {
            self->m_refusedAddress = true;
            return CURL_PREREQFUNC_ABORT;
        }
        self->m_connected = true;
        self->m_lastActivity = std::chrono::steady_clock::now();
        return CURL_PREREQFUNC_OK;
    }
};

HttpTransfer::HttpTransfer(HttpRequest request, ChunkHandler onChunk)
    : m_request(std::move(request)), m_onChunk(std::move(onChunk))
{
}

HttpTransfer::~HttpTransfer() = default;

void HttpTransfer::cancel()
{
    m_cancelled.store(true);
    QMutexLocker locker(&m_mutex);
    if (m_multi)
        curl_multi_wakeup(static_cast<CURLM *>(m_multi));
}

QByteArray HttpTransfer::receivedData() const
{
    QMutexLocker locker(&m_mutex);
    return m_received;
}

HttpResult HttpTransfer::perform()
{
    Q_ASSERT_X(!QCoreApplication::instance() ||
                   QThread::currentThread() != QCoreApplication::instance()->thread(),
               "HttpTransfer::perform", "a transfer must not block the main thread");
    if (m_performed)
        return m_result;
    m_performed = true;
    m_result = run();
    m_result.response.body = receivedData();
    return m_result;
}

Error HttpTransfer::makeError(HttpError code, const QString &description) const
{
    QVariantMap info{{kLocalizedDescriptionKey, description}, {kHttpErrorUrlKey, m_request.url.toString()}};
    if (m_response.statusCode != 0)
        info.insert(kHttpErrorStatusCodeKey, m_response.statusCode);
    if (!m_response.mimeType.isEmpty())
        info.insert(kHttpErrorMimeTypeKey, m_response.mimeType);
    return Error(kHttpClientErrorDomain, qint64(code), info);
}

HttpResult HttpTransfer::run()
{
    HttpResult result;
    const QUrl &url = m_request.url;
    const QString scheme = url.scheme().toLower();
    const bool absolute = url.isValid() && !url.isRelative();
    if (absolute && scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        result.error =
            makeError(HttpError::UnsupportedScheme,
                      tr("Only http and https addresses can be fetched, not \"%1\".").arg(url.toString()));
        return result;
    }
    if (!absolute || url.host().isEmpty()) {
        result.error =
            makeError(HttpError::InvalidUrl, tr("The address \"%1\" is not valid.").arg(url.toString()));
        return result;
    }
    if (m_cancelled.load()) {
        result.error = makeError(HttpError::Cancelled, tr("The transfer was cancelled."));
        return result;
    }
    // Refused before anything is opened: not even a proxy is asked.
    if (m_request.peers != HttpPeers::Any && namesRefusedPeer(m_request.peers, url)) {
        result.error = makeError(HttpError::LocalPeer, localPeerDescription());
        return result;
    }

    initialiseCurlOnce();
    Curl curl;
    m_curl = &curl;
    curl.easy = curl_easy_init();
    curl.multi = curl_multi_init();
    if (!curl.easy || !curl.multi) {
        m_curl = nullptr;
        result.error = makeError(HttpError::Transport, tr("The transfer could not be set up."));
        return result;
    }

    const QByteArray encodedUrl = url.toEncoded();
    CURL *easy = curl.easy;
    curl_easy_setopt(easy, CURLOPT_URL, encodedUrl.constData());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, m_request.followRedirects ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, long(kHttpMaxRedirects));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, long(m_request.connectTimeout.count()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, long(m_request.totalTimeout.count()));
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // A name look-up runs on a resolver thread that libcurl would otherwise join when the transfer
    // ends early, so a stalled DNS server would hold a cancelled or timed-out transfer for as long as
    // the look-up takes. With quick exit the resolver thread is left to finish on its own.
    curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);
    // libcurl's defaults, set here anyway: an https peer must prove who it is, whatever the build.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "Tarnwick");
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, curl.errorBuffer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Curl::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Curl::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &Curl::onSocket);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, this);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Curl::onConnected);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);
    // Checked on every connection, a redirect's too, whether or not it goes through a proxy: which
    // names bypass the proxy is libcurl's to decide.
    if (m_request.peers != HttpPeers::Any) {
        m_proxyEndpoints = environmentProxyEndpoints();
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Curl::onOpenSocket);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
    }
    if (m_request.method == HttpRequest::Method::Post) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(m_request.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, m_request.body.constData());
    }
    if (!m_request.acceptedContentTypes.isEmpty()) {
        const QByteArray accept =
            "Accept: " + m_request.acceptedContentTypes.join(QStringLiteral(", ")).toUtf8();
        curl.headers = curl_slist_append(curl.headers, accept.constData());
    }
    for (const auto &[name, value] : m_request.headers)
        curl.headers = curl_slist_append(curl.headers, QByteArray(name + ": " + value).constData());
    if (curl.headers)
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, curl.headers);

    curl_multi_add_handle(curl.multi, easy);
    {
        QMutexLocker locker(&m_mutex);
        m_multi = curl.multi;
    }

    // A multi handle rather than curl_easy_perform, so that cancel() can wake the wait at once
    // instead of at the next progress callback. The stall limit is ours: libcurl's low-speed limit
    // counts whole seconds only. It runs only while a connection is up: a host that never completes
    // the connection must always end on the connect limit, whichever of the two is shorter.
    using Clock = std::chrono::steady_clock;
    const auto stallTimeout = m_request.stallTimeout;
    m_connected = false;
    m_lastActivity = Clock::now();
    int running = 1;
    CURLcode code = CURLE_OK;
    while (running && !m_cancelled.load()) {
        if (curl_multi_perform(curl.multi, &running) != CURLM_OK)
            break;
        if (!running)
            break;
        int waitMs = 1000;
        if (stallTimeout.count() > 0 && m_connected) {
            const auto silent =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_lastActivity);
            if (silent >= stallTimeout) {
                m_failure = makeError(HttpError::Stalled, tr("The server stopped sending data."));
                break;
            }
            waitMs = int(qMin<qint64>(waitMs, (stallTimeout - silent).count() + 1));
        }
        curl_multi_poll(curl.multi, nullptr, 0, waitMs, nullptr);
    }
    int pending = 0;
    while (CURLMsg *message = curl_multi_info_read(curl.multi, &pending)) {
        if (message->msg == CURLMSG_DONE)
            code = message->data.result;
    }

    {
        QMutexLocker locker(&m_mutex);
        m_multi = nullptr;
    }

    char *effectiveUrl = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effectiveUrl) == CURLE_OK && effectiveUrl)
        m_response.url = QUrl::fromEncoded(effectiveUrl);
    if (!m_responseChecked && code == CURLE_OK && !m_cancelled.load() && running == 0)
        checkResponse();

    // Curl sees a connection the peer rule refused as one it could not make, and an address kept from
    // a proxy as an aborted transfer.
    const bool refusedByPeerRule =
        (code == CURLE_ABORTED_BY_CALLBACK && m_refusedAddress) ||
        (m_refusedPeer && (code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY ||
                           code == CURLE_COULDNT_CONNECT));
    if (m_cancelled.load()) {
        m_failure = makeError(HttpError::Cancelled, tr("The transfer was cancelled."));
    } else if (m_failure.isNull() && running != 0) {
        m_failure = makeError(HttpError::Transport, tr("The transfer failed."));
    } else if (m_failure.isNull() && refusedByPeerRule) {
        m_failure = makeError(HttpError::LocalPeer, localPeerDescription());
    } else if (m_failure.isNull() && code != CURLE_OK) {
        switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
            m_failure = makeError(HttpError::UnsupportedScheme,
                                  tr("The server redirected to an address that is neither http nor https."));
            break;
        case CURLE_TOO_MANY_REDIRECTS:
            m_failure = makeError(HttpError::TooManyRedirects,
                                  tr("The server redirected more than %1 times.").arg(kHttpMaxRedirects));
            break;
        case CURLE_OPERATION_TIMEDOUT:
            // The same notion of "connected" as the stall clock's, so a peer that never completes
            // the connection (TLS included, or a redirect's new host) gets one message.
            if (!m_connected)
                m_failure = makeError(HttpError::ConnectTimedOut, tr("The server did not answer in time."));
            else
                m_failure = makeError(HttpError::TimedOut, tr("The transfer took too long."));
            break;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            m_failure =
                makeError(HttpError::CannotConnect,
                          tr("Could not connect to the server: %1").arg(QString::fromUtf8(curl.errorBuffer)));
            break;
        default: {
            QString detail = QString::fromUtf8(curl.errorBuffer);
            if (detail.isEmpty())
                detail = QString::fromUtf8(curl_easy_strerror(code));
            m_failure = makeError(HttpError::Transport, tr("The transfer failed: %1").arg(detail));
            break;
        }
        }
    }

    m_curl = nullptr;
    result.response = m_response;
    result.error = m_failure;
    return result;
}

bool HttpTransfer::effectiveUrlNamesRefusedPeer() const
{
    char *current = nullptr;
    if (curl_easy_getinfo(m_curl->easy, CURLINFO_EFFECTIVE_URL, &current) != CURLE_OK || !current)
        return false;
    return namesRefusedPeer(m_request.peers, QUrl::fromEncoded(current));
}

QString HttpTransfer::localPeerDescription()
{
    return tr("The address leads to this computer or its local network.");
}

void HttpTransfer::receiveHeader(const char *data, size_t length)
{
    m_lastActivity = std::chrono::steady_clock::now();
    QByteArray line(data, qsizetype(length));
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    if (line.startsWith("HTTP/")) {
        // Each response of a redirect chain starts over.
        m_response.headers.clear();
        return;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
        return;
    m_response.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
}

bool HttpTransfer::checkResponse()
{
    m_responseChecked = true;
    long status = 0;
    curl_easy_getinfo(m_curl->easy, CURLINFO_RESPONSE_CODE, &status);
    m_response.statusCode = int(status);
    const char *contentType = nullptr;
    curl_easy_getinfo(m_curl->easy, CURLINFO_CONTENT_TYPE, &contentType);
    if (contentType) {
        const QString type = QString::fromUtf8(contentType);
        const QStringList parts = type.split(QLatin1Char(';'));
        m_response.mimeType = parts.first().trimmed().toLower();
        for (qsizetype i = 1; i < parts.size(); ++i) {
            const QString parameter = parts.at(i).trimmed();
            if (parameter.startsWith(QLatin1String("charset="), Qt::CaseInsensitive)) {
                QString charset = parameter.mid(8).trimmed();
                if (charset.size() >= 2 && charset.startsWith(QLatin1Char('"')) &&
                    charset.endsWith(QLatin1Char('"')))
                    charset = charset.mid(1, charset.size() - 2);
                m_response.textEncodingName = charset;
            }
        }
    }

    if (status < 200 || status > 299) {
        m_failure = makeError(HttpError::BadStatus, tr("Request failed: status %1").arg(status));
        return false;
    }
    if (!m_request.acceptedContentTypes.isEmpty() &&
        !m_request.acceptedContentTypes.contains(m_response.mimeType, Qt::CaseInsensitive)) {
        m_failure = makeError(HttpError::UnacceptableContentType,
                              tr("Request failed: unacceptable content-type: %1")
                                  .arg(m_response.mimeType.isEmpty() ? tr("(none)") : m_response.mimeType));
        return false;
    }
    return true;
}

size_t HttpTransfer::receiveBody(const char *data, size_t length)
{
    // Returning less than `length` makes libcurl abort the transfer.
    if (m_cancelled.load())
        return 0;
    m_lastActivity = std::chrono::steady_clock::now();
    if (!m_responseChecked && !checkResponse())
        return 0;

    const qint64 room = qMax<qint64>(0, m_request.maxBodySize - m_received.size());
    const size_t accepted = size_t(qMin<qint64>(room, qint64(length)));
    if (accepted > 0) {
        {
            QMutexLocker locker(&m_mutex);
            m_received.append(data, qsizetype(accepted));
        }
        if (m_onChunk)
            m_onChunk(m_received, QByteArrayView(data, qsizetype(accepted)));
    }
    if (accepted < length) {
        m_failure = makeError(HttpError::BodyTooLarge,
                              tr("The response is larger than %1 bytes.").arg(m_request.maxBodySize));
        return 0;
    }
    return m_cancelled.load() ? 0 : length;
}

} // namespace platform
