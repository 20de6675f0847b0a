#include "HttpRequestOperation.h"

namespace platform {

HttpRequestOperation::HttpRequestOperation(HttpRequest request)
    : m_transfer(std::move(request),
                 [this](const QByteArray &, QByteArrayView chunk) { didReceiveData(chunk); })
{
}

HttpRequestOperation::~HttpRequestOperation() = default;

void HttpRequestOperation::cancel()
{
    Operation::cancel();
    m_transfer.cancel();
}

HttpResult HttpRequestOperation::result() const
{
    std::lock_guard lock(m_mutex);
    return m_result;
}

void HttpRequestOperation::waitUntilFinished()
{
    std::unique_lock lock(m_mutex);
    m_finishedCondition.wait(lock, [this] { return m_done; });
}

bool HttpRequestOperation::waitUntilFinished(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    return m_finishedCondition.wait_until(lock, deadline, [this] { return m_done; });
}

void HttpRequestOperation::start()
{
    if (!isCancelled())
        setExecuting(true);
    // Also run when cancelled before its turn: the transfer, cancelled too, then answers at once with
    // the error that says so, and the result is never left empty.
    HttpResult result = m_transfer.perform();
    {
        std::lock_guard lock(m_mutex);
        m_result = std::move(result);
    }
    finish();
    {
        std::lock_guard lock(m_mutex);
        m_done = true;
    }
    m_finishedCondition.notify_all();
}

void HttpRequestOperation::didReceiveData(QByteArrayView) {}

} // namespace platform
