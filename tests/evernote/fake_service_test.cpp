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

TEST(FakeService, AnswersAsARealAccountOnlyWhenAsked)
{
    FakeEvernoteService service;
    auto stored = std::make_shared<std::optional<QByteArray>>(service.credentials().toJson());
    evernote::Session session(service.config(), std::make_unique<MemoryCredentialStore>(stored));
    EXPECT_TRUE(await(session.noteStore()->listNotebooksAsync()).result().empty());
    EXPECT_TRUE(await(session.noteStore()->listTagsAsync()).result().empty());

    service.answerAsAccount();
    const std::vector<edam::Notebook> notebooks = await(session.noteStore()->listNotebooksAsync()).result();
    const auto countOf = [&](const std::function<bool(const edam::Notebook &)> &test) {
        return std::count_if(notebooks.begin(), notebooks.end(), test);
    };
    EXPECT_GE(notebooks.size(), 3u);
    EXPECT_EQ(countOf([](const edam::Notebook &n) { return n.__isset.defaultNotebook && n.defaultNotebook; }), 1);
    EXPECT_GE(countOf([](const edam::Notebook &n) { return n.__isset.stack; }), 1);
    const std::vector<edam::Tag> tags = await(session.noteStore()->listTagsAsync()).result();
    EXPECT_GE(tags.size(), 20u);
    EXPECT_EQ(await(session.noteStore()->getDefaultNotebookAsync()).result().name, "Inbox");

    // A note as the program sends one: content, a tag by name, a resource with its bytes.
    edam::Note sent;
    sent.__set_title("A note");
    sent.__set_content("<en-note>Hello</en-note>");
    sent.__set_tagNames({"reading", "new tag"});
    edam::Resource resource;
    resource.data.__set_body(std::string("\x89PNG\r\n\x1a\nbytes", 13));
    resource.__set_data(resource.data);
    resource.__set_mime("image/png");
    sent.__set_resources({resource});
    const edam::Note made = await(session.noteStore()->createNoteAsync(sent)).result();
    EXPECT_FALSE(made.guid.empty());
    EXPECT_EQ(made.notebookGuid, service.account()->defaultNotebook()->guid);
    EXPECT_EQ(made.tagGuids.size(), 2u);
    EXPECT_EQ(service.account()->tags.size(), tags.size() + 1); // "new tag" was made

    const std::vector<edam::Note> received = service.receivedNotes();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received.front().content, sent.content);
    EXPECT_EQ(received.front().tagNames, sent.tagNames);
    ASSERT_EQ(received.front().resources.size(), 1u);
    EXPECT_EQ(received.front().resources.front().data.body, resource.data.body);
}

// A held reply goes when the test releases it, or when the service goes (a test that failed before
// releasing must not hang).
TEST(FakeService, AHeldReplyWaitsForItsReleaseOrForTheServiceToGo)
{
    for (const bool serviceGoes : {false, true}) {
        SCOPED_TRACE(serviceGoes ? "the service goes" : "released");
        auto service = std::make_unique<FakeEvernoteService>();
        const auto gate = std::make_shared<ReplyGate>();
        service->script(Store::Personal, "listTags", Reply::with(std::vector<edam::Tag>(2)).heldBy(gate));
        auto stored = std::make_shared<std::optional<QByteArray>>(service->credentials().toJson());
        evernote::Session session(service->config(), std::make_unique<MemoryCredentialStore>(stored));
        QFuture<std::vector<edam::Tag>> tags = session.noteStore()->listTagsAsync();
        ASSERT_TRUE(testsupport::waitFor([&] { return gate->heldCount() == 1; }));
        QCoreApplication::processEvents();
        EXPECT_FALSE(tags.isFinished());
        if (serviceGoes)
            service.reset();
        else
            gate->release();
        EXPECT_EQ(await(tags).result().size(), 2u);
        EXPECT_EQ(gate->heldCount(), 0);
    }
}
