// The fake note service itself: later tests (the send queue, the whole program) and the standalone
// program rely on it to survive whatever a client sends.
#include "EvernoteTestSupport.h"

#include "platform/HttpClient.h"

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

using namespace evernotetest;

namespace {

// The start of a listTags call whose token argument claims more bytes than the body holds.
QByteArray truncatedCall()
{
    auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
    apache::thrift::protocol::TBinaryProtocol protocol(buffer);
    protocol.writeMessageBegin("listTags", apache::thrift::protocol::T_CALL, 1);
    protocol.writeStructBegin("args");
    protocol.writeFieldBegin("authenticationToken", apache::thrift::protocol::T_STRING, 1);
    protocol.writeI32(1000);
    return QByteArray::fromStdString(buffer->getBufferAsString()) + "abc";
}

} // namespace

TEST(FakeService, AMalformedCallIsRefusedAndTheServiceGoesOn)
{
    FakeEvernoteService service;
    for (const QByteArray &body : {truncatedCall(), QByteArray("\x80\x01\x00\x01", 4), QByteArray()}) {
        platform::HttpTask task = platform::HttpClient::shared().post(service.storeUrl(Store::Personal), body,
                                                                      "application/x-thrift");
        ASSERT_TRUE(testsupport::waitFor([&] { return task.future.isFinished(); }));
        EXPECT_EQ(task.future.result().response.statusCode, 400);
    }

    auto stored = std::make_shared<std::optional<QByteArray>>(service.credentials().toJson());
    evernote::Session session(service.config(), std::make_unique<MemoryCredentialStore>(stored));
    EXPECT_EQ(platform::outcomeOf(await(session.noteStore()->listTagsAsync())),
              platform::TaskOutcome::Result);
}
