// The program's HTTP client: every transfer runs on one of the client's own worker threads, so no
// caller's thread (the Qt main thread least of all) ever waits on the network. A transfer follows at
// most three redirects, speaks http and https only (also where a redirect points), gives up after its
// connect and total time-outs, refuses bodies beyond its size cap and can be cancelled at any time;
// each failure ends it with an Error in kHttpClientErrorDomain.
#pragma once

#include "platform/HttpRequest.h"
#include "platform/HttpTransfer.h"

#include <QFuture>
#include <QMutex>
#include <QThreadPool>

#include <memory>
#include <vector>

namespace platform {

// A started transfer: its result arrives through `future`; `cancel()` stops it.
struct HttpTask
{
    std::shared_ptr<HttpTransfer> transfer;
    QFuture<HttpResult> future;

    void cancel() const { transfer->cancel(); }
};

class HttpClient
{
public:
    explicit HttpClient(int maxConcurrentTransfers = 8);
    // Cancels what is still running and waits for the worker threads.
    ~HttpClient();
    HttpClient(const HttpClient &) = delete;
    HttpClient &operator=(const HttpClient &) = delete;

    // The process-wide client.
    static HttpClient &shared();

    HttpTask start(HttpRequest request, HttpTransfer::ChunkHandler onChunk = {});
    HttpTask get(const QUrl &url, const QStringList &acceptedContentTypes = {});
    HttpTask post(const QUrl &url, const QByteArray &body, const QByteArray &contentType);

private:
    QThreadPool m_pool;
    QMutex m_mutex;
    std::vector<std::weak_ptr<HttpTransfer>> m_transfers; // guarded by m_mutex
};

} // namespace platform
