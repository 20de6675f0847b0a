#include "platform/HttpClient.h"

#include "common/PeerRuleTestSupport.h"
#include "common/TestHttpServer.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QMutex>
#include <QNetworkInterface>

#include <cstring>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <dlfcn.h>
#include <netdb.h>
#include <sys/socket.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

// A name look-up that stalls, for the resolver tests below. This definition takes the place of the C
// library's for the whole test binary (libcurl's resolver thread calls it too); every name but
// kStalledHost is passed on to the real look-up. A look-up of kStalledHost blocks until the test
// releases it, as one to an unresponsive DNS server would.
namespace {

constexpr const char *kStalledHost = "stalled-lookup.test";
// A name whose look-up takes kSlowLookup, as with a slow DNS server, and then finds 127.0.0.1.
constexpr const char *kSlowHost = "slow-lookup.test";
constexpr std::chrono::milliseconds kSlowLookup(700);

struct StalledLookups
{
    std::mutex mutex;
    std::condition_variable changed;
    int entered = 0;
    bool released = false;

    // Waits (bounded) until a look-up of the stalled name has begun.
    bool waitForLookup()
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return entered > 0; });
    }
    void release()
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    void reset()
    {
        std::lock_guard lock(mutex);
        entered = 0;
        released = false;
    }
};

StalledLookups &stalledLookups()
{
    static StalledLookups lookups;
    return lookups;
}

} // namespace

extern "C" int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints,
                           struct addrinfo **result)
{
    if (node && std::strcmp(node, kStalledHost) == 0) {
        StalledLookups &lookups = stalledLookups();
        std::unique_lock lock(lookups.mutex);
        ++lookups.entered;
        lookups.changed.notify_all();
        lookups.changed.wait(lock, [&] { return lookups.released; });
        return EAI_NONAME;
    }
    using Real = int (*)(const char *, const char *, const struct addrinfo *, struct addrinfo **);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    if (node && std::strcmp(node, kSlowHost) == 0) {
        std::this_thread::sleep_for(kSlowLookup); // the slow DNS server's pace
        return real("127.0.0.1", service, hints, result);
    }
    return real(node, service, hints, result);
}

using namespace platform;
using testsupport::Gate;
using testsupport::TestHttpServer;
using testsupport::waitFor;

namespace {

HttpResult finish(const HttpTask &task)
{
    EXPECT_TRUE(waitFor([&] { return task.future.isFinished(); }, std::chrono::seconds(20)));
    return task.future.result();
}

HttpError codeOf(const HttpResult &result)
{
    EXPECT_EQ(result.error.domain, kHttpClientErrorDomain);
    return HttpError(result.error.code);
}

// An https server on 127.0.0.1 whose certificate names 127.0.0.1 and is valid, but is signed by
// nobody the system trusts: a client that checks peers must hang up during the handshake, before
// it sends any request. Serves one connection.
class SelfSignedTlsServer
{
public:
    SelfSignedTlsServer()
    {
        EVP_PKEY *key = EVP_EC_gen("P-256");
        X509 *certificate = X509_new();
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
        X509_set_pubkey(certificate, key);
        X509_NAME *name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char *>("127.0.0.1"), -1, -1, 0);
        X509_set_issuer_name(certificate, name);
        X509_EXTENSION *altName = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, "IP:127.0.0.1");
        X509_add_ext(certificate, altName, -1);
        X509_EXTENSION_free(altName);
        X509_sign(certificate, key, EVP_sha256());
        m_context = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate(m_context, certificate);
        SSL_CTX_use_PrivateKey(m_context, key);
        X509_free(certificate);
        EVP_PKEY_free(key);

        m_listenFd = testsupport::detail::listeningSocket(4, &m_port);
        m_thread = std::thread([this] { serveOne(); });
    }
    ~SelfSignedTlsServer()
    {
        m_thread.join();
        ::close(m_listenFd);
        SSL_CTX_free(m_context);
    }

    QUrl url() const { return QUrl(QStringLiteral("https://127.0.0.1:%1/secret").arg(m_port)); }
    bool handshakeCompleted() const { return m_handshakeCompleted.load(); }
    bool requestReceived() const { return m_requestReceived.load(); }

private:
    void serveOne()
    {
        pollfd item{m_listenFd, POLLIN, 0};
        if (::poll(&item, 1, 10000) <= 0)
            return;
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        const timeval bound{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof(bound));
        SSL *ssl = SSL_new(m_context);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            m_handshakeCompleted = true;
            char buffer[1024];
            if (SSL_read(ssl, buffer, sizeof(buffer)) > 0)
                m_requestReceived = true;
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        ::close(fd);
    }

    SSL_CTX *m_context = nullptr;
    int m_listenFd = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_handshakeCompleted{false};
    std::atomic<bool> m_requestReceived{false};
    std::thread m_thread;
};

TEST(HttpClient, GetChecksStatusAndAcceptedContentTypes)
{
    TestHttpServer server([](TestHttpServer::Exchange &exchange) {
        const QByteArray target = exchange.request().target;
        if (target == "/page")
            exchange.respond(200, "text/html; charset=\"ISO-8859-1\"", "<p>caf\xe9</p>");
        else if (target == "/pdf")
            exchange.respond(200, "application/pdf", "%PDF-1.4");
        else
            exchange.respond(404, "text/html", "<!DOCTYPE html><p>missing</p>");
    });
    HttpClient client;
    const QStringList accepted{QStringLiteral("text/html"), QStringLiteral("text/plain")};

    QByteArray acceptHeader;
    TestHttpServer echo([&](TestHttpServer::Exchange &exchange) {
        acceptHeader = exchange.request().header("Accept");
        exchange.respond(200, "text/plain", "ok");
    });
    const HttpResult page = finish(client.get(server.url(QStringLiteral("/page")), accepted));
    ASSERT_TRUE(page.isOk()) << page.error.localizedDescription().toStdString();
    EXPECT_EQ(page.response.statusCode, 200);
    EXPECT_EQ(page.response.mimeType, QStringLiteral("text/html"));
    EXPECT_EQ(page.response.textEncodingName, QStringLiteral("ISO-8859-1"));
    EXPECT_EQ(page.response.body, QByteArray("<p>caf\xe9</p>"));
    EXPECT_EQ(page.response.header("content-length"), QByteArray("11"));

    ASSERT_TRUE(finish(client.get(echo.url(), accepted)).isOk());
    EXPECT_EQ(acceptHeader, QByteArray("text/html, text/plain"));

    const HttpResult pdf = finish(client.get(server.url(QStringLiteral("/pdf")), accepted));
    EXPECT_EQ(codeOf(pdf), HttpError::UnacceptableContentType);
    EXPECT_EQ(pdf.error.localizedDescription(),
              QStringLiteral("Request failed: unacceptable content-type: application/pdf"));
    EXPECT_TRUE(pdf.response.body.isEmpty());

    const HttpResult anyType = finish(client.get(server.url(QStringLiteral("/pdf"))));
    EXPECT_TRUE(anyType.isOk());

    const HttpResult missing = finish(client.get(server.url(QStringLiteral("/gone")), accepted));
    EXPECT_EQ(codeOf(missing), HttpError::BadStatus);
    EXPECT_EQ(missing.error.userInfo.value(kHttpErrorStatusCodeKey).toInt(), 404);
}

TEST(HttpClient, PostSendsBodyAndContentType)
{
    TestHttpServer::Request received;
    TestHttpServer server([&](TestHttpServer::Exchange &exchange) {
        received = exchange.request();
        exchange.respond(200, "application/x-thrift", "answer");
    });
    HttpClient client;
    const QByteArray body("\x80\x01\x00\x01payload\0with nul", 20);
    const HttpResult result =
        finish(client.post(server.url(QStringLiteral("/api")), body, "application/x-thrift"));
    ASSERT_TRUE(result.isOk()) << result.error.localizedDescription().toStdString();
    EXPECT_EQ(received.method, QByteArray("POST"));
    EXPECT_EQ(received.target, QByteArray("/api"));
    EXPECT_EQ(received.header("Content-Type"), QByteArray("application/x-thrift"));
    EXPECT_EQ(received.body, body);
    EXPECT_EQ(result.response.body, QByteArray("answer"));
}

TEST(HttpClient, RedirectsAreLimitedToThreeAndToHttp)
{
    // "/hop/N" redirects N more times before the content; "/to/SCHEME" redirects out of http.
    TestHttpServer server([](TestHttpServer::Exchange &exchange) {
        const QByteArray target = exchange.request().target;
        if (target.startsWith("/hop/")) {
            const int left = target.mid(5).toInt();
            if (left == 0)
                exchange.respond(200, "text/plain", "arrived");
            else
                exchange.redirect("/hop/" + QByteArray::number(left - 1));
        } else if (target == "/to/file") {
            exchange.redirect("file:///etc/passwd");
        } else if (target == "/to/ftp") {
            exchange.redirect("ftp://127.0.0.1/file");
        }
    });
    HttpClient client;
    const struct
    {
        const char *path;
        HttpError error; // InvalidUrl stands for success here
    } cases[] = {
        {"/hop/3", HttpError::InvalidUrl},
        {"/hop/4", HttpError::TooManyRedirects},
        {"/to/file", HttpError::UnsupportedScheme},
        {"/to/ftp", HttpError::UnsupportedScheme},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const HttpResult result = finish(client.get(server.url(QString::fromLatin1(c.path))));
        if (c.error == HttpError::InvalidUrl) {
            ASSERT_TRUE(result.isOk()) << result.error.localizedDescription().toStdString();
            EXPECT_EQ(result.response.body, QByteArray("arrived"));
            EXPECT_EQ(result.response.url, server.url(QStringLiteral("/hop/0")));
        } else {
            EXPECT_EQ(codeOf(result), c.error);
        }
    }

    // Four requests for each hop chain (the fourth redirect is never followed), one for each scheme
    // case. The server counts a request once its handler has returned, which may be just after the
    // client has its answer.
    const int served = 4 + 4 + 1 + 1;
    ASSERT_TRUE(waitFor([&] { return server.requestCount() == served; }));
    const struct
    {
        const char *address;
        HttpError error;
    } refused[] = {{"file:///etc/passwd", HttpError::UnsupportedScheme},
                   {"ftp://127.0.0.1/x", HttpError::UnsupportedScheme},
                   {"gopher://127.0.0.1/", HttpError::UnsupportedScheme},
                   {"/relative", HttpError::InvalidUrl}};
    for (const auto &c : refused) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(codeOf(finish(client.get(QUrl(QString::fromLatin1(c.address))))), c.error);
    }
    EXPECT_EQ(server.requestCount(), served);
}

TEST(HttpClient, HttpsRefusesAnUntrustedCertificate)
{
    SelfSignedTlsServer server;
    HttpClient client;
    const HttpResult result = finish(client.get(server.url()));
    EXPECT_EQ(codeOf(result), HttpError::Transport);
    EXPECT_TRUE(
        result.error.localizedDescription().contains(QStringLiteral("certificate"), Qt::CaseInsensitive))
        << result.error.localizedDescription().toStdString();
    EXPECT_FALSE(server.handshakeCompleted());
    EXPECT_FALSE(server.requestReceived());
    EXPECT_TRUE(result.response.body.isEmpty());
}

TEST(HttpClient, BodySizeCap)
{
    const QByteArray body(5000, 'x');
    TestHttpServer server([&](TestHttpServer::Exchange &exchange) {
        // Without a length up front, so only counting the received bytes can enforce the cap.
        exchange.sendHead(200, "application/octet-stream");
        exchange.send(body);
    });
    HttpClient client;
    for (const qint64 cap : {qint64(1000), qint64(5000)}) {
        SCOPED_TRACE(cap);
        HttpRequest request = HttpRequest::get(server.url());
        request.maxBodySize = cap;
        HttpTask task = client.start(request);
        const HttpResult result = finish(task);
        if (cap < body.size()) {
            EXPECT_EQ(codeOf(result), HttpError::BodyTooLarge);
            EXPECT_EQ(task.transfer->receivedData().size(), cap);
        } else {
            EXPECT_TRUE(result.isOk());
            EXPECT_EQ(result.response.body, body);
        }
    }
}

TEST(HttpClient, ChunksArriveAsTheyComeAndCancellationStopsTheTransfer)
{
    Gate nextChunk;
    std::atomic<bool> clientHungUp{false};
    TestHttpServer server([&](TestHttpServer::Exchange &exchange) {
        exchange.sendHead(200, "application/octet-stream", 1 << 20);
        for (const char *chunk : {"first", "second"}) {
            exchange.send(chunk);
            if (!nextChunk.wait())
                return;
        }
        clientHungUp = exchange.waitForClientClose();
    });

    QMutex mutex;
    QList<QByteArray> seen; // the bytes received so far, at every chunk
    HttpClient client;
    HttpTask task =
        client.start(HttpRequest::get(server.url()), [&](const QByteArray &received, QByteArrayView) {
            QMutexLocker locker(&mutex);
            seen.append(received);
        });
    auto seenCount = [&] {
        QMutexLocker locker(&mutex);
        return seen.size();
    };

    ASSERT_TRUE(waitFor([&] { return seenCount() == 1; }));
    EXPECT_EQ(task.transfer->receivedData(), QByteArray("first"));
    EXPECT_FALSE(task.future.isFinished());
    nextChunk.open();
    ASSERT_TRUE(waitFor([&] { return seenCount() == 2; }));
    EXPECT_EQ(seen.at(1), QByteArray("firstsecond"));

    task.cancel();
    const HttpResult result = finish(task);
    EXPECT_EQ(codeOf(result), HttpError::Cancelled);
    EXPECT_EQ(result.response.body, QByteArray("firstsecond"));
    nextChunk.open();
    EXPECT_TRUE(waitFor([&] { return server.requestCount() == 1; }));
    EXPECT_TRUE(clientHungUp.load());
}

TEST(HttpClient, TimeOuts)
{
    HttpClient client;

    testsupport::UnresponsivePort silent;
    HttpRequest connectRequest = HttpRequest::get(silent.url());
    connectRequest.connectTimeout = std::chrono::milliseconds(200);
    EXPECT_EQ(codeOf(finish(client.start(connectRequest))), HttpError::ConnectTimedOut);

    // A server that answers the headers and then stalls.
    Gate release;
    TestHttpServer stalling([&](TestHttpServer::Exchange &exchange) {
        exchange.sendHead(200, "text/html", 1000);
        exchange.send("<html>");
        release.wait();
    });
    HttpRequest stalledRequest = HttpRequest::get(stalling.url());
    stalledRequest.totalTimeout = std::chrono::milliseconds(300);
    const HttpResult stalled = finish(client.start(stalledRequest));
    EXPECT_EQ(codeOf(stalled), HttpError::TimedOut);
    EXPECT_EQ(stalled.error.localizedDescription(), QStringLiteral("The transfer took too long."));
    EXPECT_EQ(stalled.response.body, QByteArray("<html>"));
    release.open();
}

// The stall limit ends a transfer that goes silent, before any header or in the middle of the
// body, long before its total time-out; a server that keeps sending is never stalled, however long
// it takes.
TEST(HttpClient, AServerThatGoesSilentStalls)
{
    HttpClient client;
    Gate release;
    TestHttpServer server([&](TestHttpServer::Exchange &exchange) {
        if (exchange.request().target == "/slow") {
            exchange.sendHead(200, "text/html", 8);
            for (int i = 0; i < 8; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100)); // a slow server's pace
                exchange.send("x");
            }
            return;
        }
        if (exchange.request().target == "/midway") {
            exchange.sendHead(200, "text/html", 1000);
            exchange.send("<html>");
        }
        release.wait();
    });
    auto request = [&](const char *path, int stallMs) {
        HttpRequest r = HttpRequest::get(server.url(QString::fromLatin1(path)));
        r.stallTimeout = std::chrono::milliseconds(stallMs);
        r.totalTimeout = std::chrono::seconds(30);
        return r;
    };

    const auto started = std::chrono::steady_clock::now();
    const HttpResult silent = finish(client.start(request("/silent", 300)));
    EXPECT_EQ(codeOf(silent), HttpError::Stalled);
    EXPECT_EQ(silent.error.localizedDescription(), QStringLiteral("The server stopped sending data."));
    release.open();

    const HttpResult midway = finish(client.start(request("/midway", 300)));
    EXPECT_EQ(codeOf(midway), HttpError::Stalled);
    EXPECT_EQ(midway.response.statusCode, 200);
    EXPECT_EQ(midway.response.body, QByteArray("<html>"));
    release.open();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20))
        << "given up long before the total time-out";

    // 8 bytes over about 800 ms, none more than 100 ms after the one before: never silent for 500 ms.
    const HttpResult slow = finish(client.start(request("/slow", 500)));
    EXPECT_TRUE(slow.isOk()) << slow.error.localizedDescription().toStdString();
    EXPECT_EQ(slow.response.body, QByteArray("xxxxxxxx"));
}

// Silence before the connection is made is the connect limit's: a host that never completes the
// connection (no TCP handshake, or a TLS handshake the peer never answers) always ends as a connect
// time-out, whether the stall limit equals the connect limit or is shorter; a server that connects and
// then says nothing still stalls.
TEST(HttpClient, ASilentHostThatNeverConnectsTimesOutRatherThanStalls)
{
    HttpClient client;
    testsupport::UnresponsivePort unconnectable;
    // The kernel completes the TCP handshake for a listening socket that nobody accepts from.
    quint16 tlsPort = 0;
    const int neverAccepted = testsupport::detail::listeningSocket(4, &tlsPort);
    const QUrl noTls(QStringLiteral("https://127.0.0.1:%1/").arg(tlsPort));
    struct Case
    {
        const char *name;
        QUrl url;
        std::chrono::milliseconds connect;
        std::chrono::milliseconds stall;
    };
    const std::chrono::milliseconds shortLimit(300), longLimit(600), shortStall(150);
    for (const Case &c :
         {Case{"no connection, equal limits", unconnectable.url(), shortLimit, shortLimit},
          Case{"no connection, shorter stall limit", unconnectable.url(), longLimit, shortStall},
          Case{"no TLS handshake, equal limits", noTls, shortLimit, shortLimit},
          Case{"no TLS handshake, shorter stall limit", noTls, longLimit, shortStall}}) {
        SCOPED_TRACE(c.name);
        HttpRequest request = HttpRequest::get(c.url);
        request.connectTimeout = c.connect;
        request.stallTimeout = c.stall;
        const HttpResult result = finish(client.start(request));
        EXPECT_EQ(codeOf(result), HttpError::ConnectTimedOut);
        EXPECT_EQ(result.error.localizedDescription(), QStringLiteral("The server did not answer in time."));
    }
    ::close(neverAccepted);

    Gate release;
    TestHttpServer silent([&](TestHttpServer::Exchange &) { release.wait(); });
    HttpRequest request = HttpRequest::get(silent.url());
    request.connectTimeout = std::chrono::milliseconds(300);
    request.stallTimeout = std::chrono::milliseconds(300);
    const HttpResult stalled = finish(client.start(request));
    release.open();
    EXPECT_EQ(codeOf(stalled), HttpError::Stalled);
}

// The stall clock starts anew with each connection: a slow name look-up or a redirect's new host that
// never connects is not a stall (the look-up is followed by a prompt answer; the new host ends on the
// connect limit), while a redirect's host that connects and says nothing, and an upload the server
// never reads or never answers, stall.
TEST(HttpClient, TheStallClockRunsFromEachConnectionOn)
{
    HttpClient client;
    testsupport::UnresponsivePort unconnectable;
    // Each silent answer holds its own connection until the end.
    Gate release;
    TestHttpServer silent([&](TestHttpServer::Exchange &) { release.wait(); },
                          TestHttpServer::Serving::Concurrently);
    TestHttpServer server([&](TestHttpServer::Exchange &exchange) {
        const QByteArray target = exchange.request().target;
        if (target == "/to-unconnectable")
            exchange.redirect(unconnectable.url().toEncoded());
        else if (target == "/to-silent")
            exchange.redirect(silent.url().toEncoded());
        else
            exchange.respond(200, "text/html", "<p>ok</p>");
    });
    quint16 unreadPort = 0;
    const int neverAccepted = testsupport::detail::listeningSocket(4, &unreadPort);
    const QUrl unread(QStringLiteral("http://127.0.0.1:%1/").arg(unreadPort));
    const QUrl slowlyFound(QStringLiteral("http://%1:%2/").arg(QLatin1String(kSlowHost)).arg(server.port()));

    struct Case
    {
        const char *name;
        HttpRequest request;
        std::optional<HttpError> expected; // none: the transfer succeeds
    };
    const QByteArray largeBody(4 << 20, 'x'); // more than the socket buffers hold
    for (Case c :
         {Case{"slow name look-up, then a prompt answer", HttpRequest::get(slowlyFound), {}},
          Case{"redirect to a host that never connects",
               HttpRequest::get(server.url(QStringLiteral("/to-unconnectable"))), HttpError::ConnectTimedOut},
          Case{"redirect to a host that says nothing",
               HttpRequest::get(server.url(QStringLiteral("/to-silent"))), HttpError::Stalled},
          Case{"upload the server never reads", HttpRequest::post(unread, largeBody, "text/plain"),
               HttpError::Stalled},
          Case{"upload the server never answers",
               HttpRequest::post(silent.url(), QByteArray("note"), "text/plain"), HttpError::Stalled}}) {
        SCOPED_TRACE(c.name);
        c.request.connectTimeout = std::chrono::milliseconds(1500); // the slow look-up fits in it
        c.request.stallTimeout = std::chrono::milliseconds(400);
        c.request.totalTimeout = std::chrono::seconds(30);
        const HttpResult result = finish(client.start(c.request));
        if (!c.expected) {
            EXPECT_TRUE(result.isOk()) << result.error.localizedDescription().toStdString();
            EXPECT_EQ(result.response.body, QByteArray("<p>ok</p>"));
        } else {
            EXPECT_EQ(codeOf(result), *c.expected) << result.error.localizedDescription().toStdString();
        }
    }
    release.open(2);
    ::close(neverAccepted);
}

// While the name look-up hangs, a cancelled transfer and one that runs out of connect time both end
// at once: neither waits for the resolver thread, which is still blocked when they report.
TEST(HttpClient, AStalledNameLookupHoldsNeitherACancelledNorATimedOutTransfer)
{
    const QUrl stalledUrl(QStringLiteral("http://%1/page").arg(QLatin1String(kStalledHost)));
    HttpClient client;
    struct Case
    {
        const char *name;
        std::chrono::milliseconds connectTimeout;
        bool cancel;
        HttpError expected;
    };
    for (const Case &c :
         {Case{"cancelled", std::chrono::milliseconds(15000), true, HttpError::Cancelled},
          Case{"timed out", std::chrono::milliseconds(200), false, HttpError::ConnectTimedOut}}) {
        SCOPED_TRACE(c.name);
        stalledLookups().reset();
        HttpRequest request = HttpRequest::get(stalledUrl);
        request.connectTimeout = c.connectTimeout;
        HttpTask task = client.start(request);
        ASSERT_TRUE(stalledLookups().waitForLookup());
        if (c.cancel)
            task.cancel();
        const bool ended = waitFor([&] { return task.future.isFinished(); }, std::chrono::seconds(20));
        // Only now may the look-up return; had the transfer waited for it, it would still be running.
        stalledLookups().release();
        ASSERT_TRUE(ended);
        EXPECT_EQ(codeOf(task.future.result()), c.expected);
    }
}

TEST(HttpClient, DestroyingTheClientCancelsRunningTransfers)
{
    Gate release;
    TestHttpServer server([&](TestHttpServer::Exchange &exchange) {
        exchange.sendHead(200, "text/plain", 100);
        exchange.send("part");
        release.wait();
    });
    QFuture<HttpResult> future;
    {
        HttpClient client;
        HttpTask task = client.start(HttpRequest::get(server.url()));
        ASSERT_TRUE(waitFor([&] { return !task.transfer->receivedData().isEmpty(); }));
        future = task.future;
    }
    ASSERT_TRUE(future.isFinished());
    EXPECT_EQ(HttpError(future.result().error.code), HttpError::Cancelled);
    release.open();
}

} // namespace

// A transfer limited to public peers may still go through a proxy on this computer, but a redirect to a
// host the proxy is bypassed for is a direct connection, checked like any other.
TEST(HttpClient, PublicPeersOnlyReachesTheProxyButNoLocalHostBehindARedirect)
{
    TestHttpServer local(
        [](TestHttpServer::Exchange &exchange) { exchange.respond(200, "text/plain", "local"); });
    const QByteArray localAddress = local.url(QStringLiteral("/secret")).toEncoded();
    TestHttpServer proxy([&](TestHttpServer::Exchange &exchange) {
        if (exchange.request().target == "http://public.test/page")
            exchange.respond(200, "text/plain", "public");
        else
            exchange.redirect(localAddress);
    });
    const testsupport::ScopedEnvironmentVariable httpProxy("http_proxy", proxy.url(QString()).toEncoded());
    const testsupport::ScopedEnvironmentVariable noProxy("no_proxy", "127.0.0.1,localhost");
    HttpClient client;
    const auto limited = [](const char *address) {
        HttpRequest request = HttpRequest::get(QUrl(QString::fromLatin1(address)));
        request.peers = HttpPeers::PublicOnly;
        return request;
    };

    const HttpResult viaProxy = finish(client.start(limited("http://public.test/page")));
    ASSERT_TRUE(viaProxy.isOk()) << viaProxy.error.localizedDescription().toStdString();
    EXPECT_EQ(viaProxy.response.body, QByteArray("public"));

    EXPECT_EQ(codeOf(finish(client.start(limited("http://public.test/away")))), HttpError::LocalPeer);
    EXPECT_EQ(local.requestCount(), 0);
    // Not limited, the same redirect is followed.
    EXPECT_EQ(
        finish(client.start(HttpRequest::get(QUrl(QStringLiteral("http://public.test/away"))))).response.body,
        QByteArray("local"));
}

// Each rule refuses its addresses however they are written, before a byte is sent; a port registered
// for a test stands for a public server under both.
TEST(HttpClient, PeerRulesRefuseEveryWrittenFormOfTheirAddresses)
{
    const testsupport::NoProxies direct;
    TestHttpServer local(
        [](TestHttpServer::Exchange &exchange) { exchange.respond(200, "text/plain", "local"); });
    const QString port = QString::number(local.port());
    const QStringList localForms = {
        QStringLiteral("http://127.0.0.1:%1/"),  QStringLiteral("http://2130706433:%1/"),
        QStringLiteral("http://0x7f000001:%1/"), QStringLiteral("http://0177.0.0.1:%1/"),
        QStringLiteral("http://127.1:%1/"),      QStringLiteral("http://[::ffff:127.0.0.1]:%1/"),
        QStringLiteral("http://[::1]:%1/"),      QStringLiteral("http://localhost:%1/"),
        QStringLiteral("http://0.0.0.0:%1/"),
    };
    HttpClient client;
    for (const HttpPeers rule : {HttpPeers::NotThisComputer, HttpPeers::PublicOnly}) {
        for (const QString &form : localForms) {
            SCOPED_TRACE(form.arg(port).toStdString() +
                         (rule == HttpPeers::PublicOnly ? " public only" : ""));
            HttpRequest request = HttpRequest::get(QUrl(form.arg(port)));
            request.peers = rule;
            EXPECT_EQ(codeOf(finish(client.start(request))), HttpError::LocalPeer);
        }
    }
    EXPECT_EQ(local.requestCount(), 0);

    const testsupport::PublicPeerForTesting standIn(local.port());
    for (const HttpPeers rule : {HttpPeers::NotThisComputer, HttpPeers::PublicOnly}) {
        HttpRequest request = HttpRequest::get(local.url());
        request.peers = rule;
        const HttpResult result = finish(client.start(request));
        EXPECT_TRUE(result.isOk()) << result.error.localizedDescription().toStdString();
    }
    // Counted once the server's handler has returned, which can be after the client has the answer.
    EXPECT_TRUE(testsupport::waitFor([&] { return local.requestCount() == 2; })) << local.requestCount();
}

// What each rule counts as this computer or its local networks, without connecting anywhere.
TEST(HttpClient, PeerRulesTellLocalAddressesFromPublicOnes)
{
    struct Case
    {
        const char *address;
        bool thisComputerOrLink;
        bool localNetwork;
    };
    for (const Case &c :
         {Case{"127.0.0.1", true, true}, Case{"127.5.5.5", true, true}, Case{"::1", true, true},
          Case{"::ffff:127.0.0.1", true, true}, Case{"0.0.0.0", true, true}, Case{"::", true, true},
          Case{"169.254.169.254", true, true}, Case{"::ffff:169.254.169.254", true, true},
          Case{"fe80::1", true, true}, Case{"10.0.0.1", false, true}, Case{"192.168.1.1", false, true},
          Case{"172.16.0.1", false, true}, Case{"fd00::1", false, true},
          Case{"::ffff:192.168.1.1", false, true}, Case{"93.184.216.34", false, false},
          Case{"2001:db8::1", false, false},
          // IPv6 forms a tunnel or a translator turns into the IPv4 address they carry.
          Case{"::127.0.0.1", true, true}, Case{"::169.254.169.254", true, true},
          Case{"64:ff9b::7f00:1", true, true}, Case{"64:ff9b::a9fe:a9fe", true, true},
          Case{"64:ff9b::c0a8:101", false, true}, Case{"2002:7f00:1::", true, true},
          Case{"2002:a9fe:a9fe::1", true, true}, Case{"2002:a00:1::1", false, true},
          Case{"fe80::1%1", true, true}, Case{"fc00::1", false, true}, Case{"100.64.0.1", false, true},
          Case{"64:ff9b::5db8:d822", false, false}, Case{"2002:5db8:d822::1", false, false},
          // The local-use translator prefix: where the IPv4 address sits depends on the prefix length
          // its operator chose (here /96, then /48 and /64 carrying 127.0.0.1), and it is only routed
          // inside that operator's network.
          Case{"64:ff9b:1::7f00:1", true, true}, Case{"64:ff9b:1::a9fe:a9fe", true, true},
          Case{"64:ff9b:1:7f00:0:100:5db8:d822", true, true}, Case{"64:ff9b:1:0:7f:0:100:0", true, true},
          Case{"64:ff9b:1::c0a8:101", false, true}, Case{"64:ff9b:1::5db8:d822", false, true},
          // Teredo carries the client's IPv4 address inverted in its last 32 bits.
          Case{"2001:0:4136:e378:8000:63bf:80ff:fffe", true, true},
          Case{"2001:0:4136:e378:8000:63bf:5601:5601", true, true},
          Case{"2001:0:4136:e378:8000:63bf:3f57:fefe", false, true},
          Case{"2001:0:4136:e378:8000:63bf:a247:27dd", false, false}}) {
        SCOPED_TRACE(c.address);
        const QHostAddress address{QString::fromLatin1(c.address)};
        EXPECT_EQ(isThisComputerOrLinkAddress(address), c.thisComputerOrLink);
        EXPECT_EQ(isLocalNetworkAddress(address), c.localNetwork);
    }
    // The addresses of this computer's own interfaces reach it, whatever network they are on.
    for (const QHostAddress &own : QNetworkInterface::allAddresses()) {
        EXPECT_TRUE(isThisComputerOrLinkAddress(own)) << own.toString().toStdString();
        EXPECT_TRUE(isLocalNetworkAddress(own)) << own.toString().toStdString();
    }
}

// Through a proxy the connection checked is the proxy's: an address that names this computer or a
// refused network in its own text is not handed to the proxy to reach, nor is a redirect to one.
TEST(HttpClient, PeerRulesHandNoLocalAddressToAProxy)
{
    QStringList targets;
    QMutex targetsMutex;
    TestHttpServer proxy([&](TestHttpServer::Exchange &exchange) {
        {
            QMutexLocker locker(&targetsMutex);
            targets.append(QString::fromLatin1(exchange.request().target));
        }
        if (exchange.request().target == "http://public.test/away")
            exchange.redirect("http://127.0.0.1:9/secret");
        else
            exchange.respond(200, "text/plain", "proxied");
    });
    const testsupport::ScopedEnvironmentVariable httpProxy("http_proxy", proxy.url(QString()).toEncoded());
    const testsupport::ScopedEnvironmentVariable noProxy("no_proxy", "");
    HttpClient client;
    struct Case
    {
        const char *address;
        HttpPeers rule;
        bool refused;
    };
    for (const Case &c : {Case{"http://127.0.0.1:9/secret", HttpPeers::NotThisComputer, true},
                          Case{"http://2130706433:9/secret", HttpPeers::PublicOnly, true},
                          Case{"http://[::ffff:127.0.0.1]:9/", HttpPeers::NotThisComputer, true},
                          Case{"http://LocalHost.:9/", HttpPeers::NotThisComputer, true},
                          Case{"http://app.localhost:9/", HttpPeers::PublicOnly, true},
                          Case{"http://169.254.169.254/latest/meta-data/", HttpPeers::NotThisComputer, true},
                          Case{"http://192.168.1.1/apply.cgi?reboot=1", HttpPeers::PublicOnly, true},
                          Case{"http://public.test/away", HttpPeers::PublicOnly, true},
                          Case{"http://192.168.1.1/page", HttpPeers::NotThisComputer, false},
                          Case{"http://93.184.216.34:8080/x", HttpPeers::PublicOnly, false}}) {
        SCOPED_TRACE(c.address);
        HttpRequest request = HttpRequest::get(QUrl(QString::fromLatin1(c.address)));
        request.peers = c.rule;
        const HttpResult result = finish(client.start(request));
        if (c.refused)
            EXPECT_EQ(codeOf(result), HttpError::LocalPeer);
        else
            EXPECT_EQ(result.response.body, QByteArray("proxied"));
    }
    // This computer's own addresses, whatever network they are on.
    for (const QHostAddress &own : QNetworkInterface::allAddresses()) {
        QHostAddress unscoped(own);
        unscoped.setScopeId(QString());
        QUrl address(QStringLiteral("http://host:9/own"));
        address.setHost(unscoped.toString());
        SCOPED_TRACE(address.toString().toStdString());
        HttpRequest request = HttpRequest::get(address);
        request.peers = HttpPeers::PublicOnly;
        EXPECT_EQ(codeOf(finish(client.start(request))), HttpError::LocalPeer);
    }
    QMutexLocker locker(&targetsMutex);
    EXPECT_EQ(targets, (QStringList{QStringLiteral("http://public.test/away"),
                                    QStringLiteral("http://192.168.1.1/page"),
                                    QStringLiteral("http://93.184.216.34:8080/x")}));
}
