/*
 * Runs each transfer on the client's own thread pool and reports its result through a promise's
 * future. Weak references let the destructor cancel transfers that are still unfinished, then wait
 * for the pool.
 */
#include "HttpClient.h"

#include <QPromise>

namespace platform {

HttpClient::HttpClient(int maxConcurrentTransfers)
{
    m_pool.setMaxThreadCount(maxConcurrentTransfers);
    m_pool.setObjectName(QStringLiteral("HttpClient"));
}

HttpClient::~HttpClient()
{
    {
        QMutexLocker locker(&m_mutex);
        for (const auto &weak : m_transfers) {
            if (auto transfer = weak.lock())
                transfer->cancel();
        }
    }
    // Waits only after cancelling, so that cancelled transfers end quickly and the wait is short.
    m_pool.waitForDone();
}

HttpClient &HttpClient::shared()
{
    static HttpClient client;
    return client;
}

HttpTask HttpClient::start(HttpRequest request, HttpTransfer::ChunkHandler onChunk)
{
    auto transfer = std::make_shared<HttpTransfer>(std::move(request), std::move(onChunk));
    // Shared, because the pool's task must be copyable while a QPromise can only be moved.
    auto promise = std::make_shared<QPromise<HttpResult>>();
    QFuture<HttpResult> future = promise->future();
    promise->start();
    {
        QMutexLocker locker(&m_mutex);
        // Prunes finished transfers so that the list does not grow with every request.
        std::erase_if(m_transfers, [](const std::weak_ptr<HttpTransfer> &weak) { return weak.expired(); });
        m_transfers.push_back(transfer);
    }
    // The task holds the transfer and the promise until perform() returns, whether or not the
    // caller keeps the HttpTask.
    m_pool.start([transfer, promise] {
        promise->addResult(transfer->perform());
        promise->finish();
    });
    return HttpTask{transfer, future};
}

HttpTask HttpClient::get(const QUrl &url, const QStringList &acceptedContentTypes)
{
    return start(HttpRequest::get(url, acceptedContentTypes));
}

HttpTask HttpClient::post(const QUrl &url, const QByteArray &body, const QByteArray &contentType)
{
    return start(HttpRequest::post(url, body, contentType));
}

} // namespace platform
