// An operation that performs one HTTP transfer on its queue's thread. The body received so far can be
// read at any time while it runs; subclasses look at each chunk as it arrives (didReceiveData) and may
// cancel the transfer from there as soon as they have seen enough.
#pragma once

#include "platform/HttpTransfer.h"
#include "platform/Operation.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace platform {

class HttpRequestOperation : public Operation
{
public:
    explicit HttpRequestOperation(HttpRequest request);
    ~HttpRequestOperation() override;

    // Cancels the operation and stops its transfer mid-way.
    void cancel() override;

    const HttpRequest &request() const { return m_transfer.request(); }
    // The body bytes received so far, from any thread.
    QByteArray receivedData() const { return m_transfer.receivedData(); }
    // The outcome; meaningful once the operation has finished.
    HttpResult result() const;

    // Blocks until the operation has finished (completed, failed or cancelled). Not from the
    // operation's own thread, and only for an operation added to a queue that will start it.
    void waitUntilFinished();
    // The same, giving up at `deadline`; answers whether the operation has finished.
    bool waitUntilFinished(std::chrono::steady_clock::time_point deadline);

protected:
    void start() override;

    // Called on the transfer's thread for each chunk, after the chunk was added to receivedData().
    virtual void didReceiveData(QByteArrayView chunk);

private:
    HttpTransfer m_transfer;

    mutable std::mutex m_mutex;
    std::condition_variable m_finishedCondition;
    bool m_done = false; // guarded by m_mutex
    HttpResult m_result; // guarded by m_mutex
};

} // namespace platform
