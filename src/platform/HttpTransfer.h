// One HTTP transfer over libcurl, run to its end by perform() on the calling thread. It can be
// cancelled from any thread (perform returns at once), shows the body received so far while it runs
// and reports every received chunk, so callers can stop as soon as the first bytes tell them enough.
// HttpClient runs transfers on worker threads; run perform() yourself only where blocking is fine.
#pragma once

#include "platform/HttpRequest.h"

#include <QHostAddress>
#include <QMutex>

#include <atomic>
#include <chrono>
#include <functional>
#include <utility>
#include <vector>

namespace platform {

class HttpTransfer
{
public:
    // Called on the transfer's thread for each chunk of the body, with all bytes received so far
    // (the chunk included) and the chunk itself. It may call cancel().
    using ChunkHandler = std::function<void(const QByteArray &received, QByteArrayView chunk)>;

    explicit HttpTransfer(HttpRequest request, ChunkHandler onChunk = {});
    ~HttpTransfer();
    HttpTransfer(const HttpTransfer &) = delete;
    HttpTransfer &operator=(const HttpTransfer &) = delete;

    // Runs the transfer; only the first call does anything, later ones return the same result.
    // Never call it on the Qt main thread.
    HttpResult perform();

    // Stops the transfer as soon as possible, from any thread, also before it started.
    void cancel();
    bool isCancelled() const { return m_cancelled.load(); }

    // A copy of the body bytes received so far, from any thread.
    QByteArray receivedData() const;

    const HttpRequest &request() const { return m_request; }

private:
    struct Curl;
    friend struct Curl;

    HttpResult run();
    size_t receiveBody(const char *data, size_t length);
    // Whether the address now requested (a redirect's too) names, in its own text, a peer the
    // request's rule refuses.
    bool effectiveUrlNamesRefusedPeer() const;
    static QString localPeerDescription();
    void receiveHeader(const char *data, size_t length);
    bool checkResponse();
    Error makeError(HttpError code, const QString &description) const;

    // Constant after construction.
    const HttpRequest m_request;
    const ChunkHandler m_onChunk;

    // Any thread.
    std::atomic<bool> m_cancelled{false};
    mutable QMutex m_mutex;
    void *m_multi = nullptr; // guarded by m_mutex: the running transfer's libcurl multi handle
    QByteArray m_received;   // written only by the transfer's thread, under m_mutex
    bool m_performed = false;
    HttpResult m_result;

    // Only on the transfer's thread while it runs.
    Curl *m_curl = nullptr;
    HttpResponse m_response;
    bool m_responseChecked = false;
    bool m_connected = false;      // a connection is up and the request sent or on its way
    bool m_refusedPeer = false;    // a connection was refused by the request's peer rule
    bool m_refusedAddress = false; // an address naming a refused peer was not handed to a proxy
    std::vector<std::pair<QHostAddress, quint16>> m_proxyEndpoints; // the proxies it may still reach
    std::chrono::steady_clock::time_point m_lastActivity; // the last byte received, for the stall limit
    Error m_failure; // a failure found by our own checks, which curl only sees as an aborted write
};

} // namespace platform
