/*
 * Tests HttpRequestOperation on an OperationQueue against a local TestHttpServer whose handler
 * scripts each response. A subclass uses the chunk hook to count chunks and cancel partway through
 * a body. The other tests cancel before the queue starts the operation, and drop both the queue
 * and the last outside reference while a transfer is running. Gates hold the server handler at a
 * chosen point, so the test decides how much of the body has arrived, and the server reports
 * whether the client closed the connection.
 */
#include "platform/HttpRequestOperation.h"
#include "platform/OperationQueue.h"

#include "common/TestHttpServer.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

using namespace platform;
using testsupport::Gate;
using testsupport::TestHttpServer;

namespace {

// Stops its transfer from inside the chunk callback once it has seen `wanted` bytes.
class StopAfter : public HttpRequestOperation
{
public:
    // m_wanted is the byte total that, once reached or passed, makes the operation cancel itself.
    StopAfter(HttpRequest request, qsizetype wanted) : HttpRequestOperation(std::move(request)), m_wanted(wanted) {}
    std::atomic<int> chunks{0};

protected:
    void didReceiveData(QByteArrayView chunk) override
    {
        // The base is called first so that receivedData() already holds this chunk when the
        // threshold is checked; otherwise the check would see the size from before the chunk.
        HttpRequestOperation::didReceiveData(chunk);
        ++chunks;
        // With 15 wanted, the first 10-byte chunk leaves the transfer running, and the second
        // brings the total to 20 and cancels it; the whole chunk is kept even past the threshold.
        if (receivedData().size() >= m_wanted)
            cancel();
    }

private:
    const qsizetype m_wanted;
};

TEST(HttpRequestOperation, SubclassSeesChunksAndCancelsFromThem)
{
    Gate more;
    std::atomic<bool> hungUp{false};
    TestHttpServer server([&](TestHttpServer::Exchange &exchange) {
        // The head announces 1000 bytes but only 20 are ever sent, so the transfer can end only
        // through the client's cancel, not by completing.
        exchange.sendHead(200, "application/octet-stream", 1000);
        exchange.send("0123456789");
        // The second chunk waits until the test has seen the first 10 bytes, so the two reach the
        // operation as separate chunks.
        if (more.wait())
            exchange.send("abcdefghij");
        // Records whether the client closed the connection, which the cancel must cause.
        hungUp = exchange.waitForClientClose();
    });
    OperationQueue queue;
    auto operation = std::make_shared<StopAfter>(HttpRequest::get(server.url()), 15);
    queue.addOperation(operation);
    ASSERT_TRUE(testsupport::waitFor([&] { return operation->receivedData().size() == 10; }));
    EXPECT_FALSE(operation->isFinished());
    more.open();
    operation->waitUntilFinished();
    EXPECT_TRUE(operation->isFinished());
    EXPECT_TRUE(operation->isCancelled());
    EXPECT_GE(operation->chunks.load(), 2);
    // Both chunks are present because the base appends the second one before the override cancels.
    EXPECT_EQ(operation->receivedData(), QByteArray("0123456789abcdefghij"));
    EXPECT_EQ(HttpError(operation->result().error.code), HttpError::Cancelled);
    EXPECT_TRUE(testsupport::waitFor([&] { return server.requestCount() == 1; }));
    EXPECT_TRUE(hungUp.load());
}

TEST(HttpRequestOperation, CancelledBeforeItsTurnNeverConnects)
{
    TestHttpServer server([](TestHttpServer::Exchange &exchange) { exchange.respond(200, "text/plain", "x"); });
    OperationQueue queue;
    auto operation = std::make_shared<HttpRequestOperation>(HttpRequest::get(server.url()));
    // Cancelled before it is queued: the queue still finishes it with the Cancelled error, but no
    // request reaches the server.
    operation->cancel();
    queue.addOperation(operation);
    operation->waitUntilFinished();
    EXPECT_EQ(HttpError(operation->result().error.code), HttpError::Cancelled);
    EXPECT_TRUE(operation->receivedData().isEmpty());
    EXPECT_EQ(server.requestCount(), 0);
}

TEST(HttpRequestOperation, DestroyingTheQueueStopsARunningTransferItsOwnerDropped)
{
    Gate release;
    std::atomic<bool> hungUp{false};
    TestHttpServer server([&](TestHttpServer::Exchange &exchange) {
        exchange.sendHead(200, "application/octet-stream", 1000);
        exchange.send("partial");
        hungUp = exchange.waitForClientClose();
        release.wait();
    });
    std::weak_ptr<HttpRequestOperation> watched;
    {
        auto queue = std::make_unique<OperationQueue>();
        auto operation = std::make_shared<HttpRequestOperation>(HttpRequest::get(server.url()));
        watched = operation;
        queue->addOperation(operation);
        ASSERT_TRUE(testsupport::waitFor([&] { return !operation->receivedData().isEmpty(); }));
        // Once the test's reference and then the queue are gone, only the running transfer still
        // holds the operation; the weak pointer expiring shows it was freed after the connection
        // closed.
        operation.reset();
        queue.reset();
    }
    // Nobody holds the operation any more but its own run: it must stop its transfer and go away.
    EXPECT_TRUE(testsupport::waitFor([&] { return hungUp.load(); }));
    EXPECT_TRUE(testsupport::waitFor([&] { return watched.expired(); }));
    release.open();
}

} // namespace
