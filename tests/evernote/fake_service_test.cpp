// The fake note service itself: later tests (the send queue, the whole program) and the standalone
// program rely on it to survive whatever a client sends.
#include "EvernoteTestSupport.h"

#include "evernote/EvernoteError.h"
#include "evernote/Limits.h"
#include "evernote/NoteRecord.h"
#include "platform/HttpClient.h"

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

using namespace evernotetest;

namespace {

// The start of a listTags call whose token argument claims more bytes than the body holds.
QByteArray truncatedCall()
{
    // Builds the call by hand with the binary protocol into a memory buffer, not through a client,
    // so the body can claim a length that it does not carry.
    auto buffer = std::make_shared<apache::thrift::transport::TMemoryBuffer>();
    apache::thrift::protocol::TBinaryProtocol protocol(buffer);
    protocol.writeMessageBegin("listTags", apache::thrift::protocol::T_CALL, 1);
    protocol.writeStructBegin("args");
    protocol.writeFieldBegin("authenticationToken", apache::thrift::protocol::T_STRING, 1);
    // In the binary protocol a string field starts with its length as a 32-bit integer. This one
    // claims 1000 bytes, but only three follow, so a reader that trusts the prefix runs past the
    // end of the body.
    protocol.writeI32(1000);
    return QByteArray::fromStdString(buffer->getBufferAsString()) + "abc";
}

} // namespace

// Each malformed body must get a 400, and a well-formed call made afterwards through a real
// session must still get a result. This shows that a refused call does not leave the service
// broken.
TEST(FakeService, AMalformedCallIsRefusedAndTheServiceGoesOn)
{
    FakeEvernoteService service;
    // Three bodies in turn: the truncated call, a short fixed byte sequence, and an empty body.
    for (const QByteArray &body : {truncatedCall(), QByteArray("\x80\x01\x00\x01", 4), QByteArray()}) {
        platform::HttpTask task = platform::HttpClient::shared().post(service.storeUrl(Store::Personal), body,
                                                                      "application/x-thrift");
        // The HTTP future is read only once it has finished, so the status read next is the
        // service's final answer.
        ASSERT_TRUE(testsupport::waitFor([&] { return task.future.isFinished(); }));
        EXPECT_EQ(task.future.result().response.statusCode, 400);
    }

    // The credential store shares this pointer with the session and starts out holding the
    // service's own credentials as JSON, so the session needs no sign-in step.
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
    // Until answerAsAccount is called, the service answers the list calls with empty lists.
    EXPECT_TRUE(await(session.noteStore()->listNotebooksAsync()).result().empty());
    EXPECT_TRUE(await(session.noteStore()->listTagsAsync()).result().empty());

    service.answerAsAccount();
    const std::vector<edam::Notebook> notebooks = await(session.noteStore()->listNotebooksAsync()).result();
    const auto countOf = [&](const std::function<bool(const edam::Notebook &)> &test) {
        return std::count_if(notebooks.begin(), notebooks.end(), test);
    };
    // The sample account has at least three notebooks, exactly one of them the default and at
    // least one in a stack, at least 20 tags, and a default notebook named "Inbox".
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
    // The resource body is a short run of raw bytes; its length is passed explicitly rather than
    // left to the literal.
    resource.data.__set_body(std::string("\x89PNG\r\n\x1a\nbytes", 13));
    // The Thrift setter copies the member into itself only to mark data as set; without that flag
    // the field would not be sent.
    resource.__set_data(resource.data);
    resource.__set_mime("image/png");
    sent.__set_resources({resource});
    const edam::Note made = await(session.noteStore()->createNoteAsync(sent)).result();
    EXPECT_FALSE(made.guid.empty());
    // The note names no notebook, so the service files it in the account's default notebook.
    EXPECT_EQ(made.notebookGuid, service.account()->defaultNotebook()->guid);
    // Both tag names resolve to guids. The account gains exactly one tag, so "reading" matched an
    // existing tag and only "new tag" was created.
    EXPECT_EQ(made.tagGuids.size(), 2u);
    EXPECT_EQ(service.account()->tags.size(), tags.size() + 1); // "new tag" was made

    // receivedNotes records what reached the service, so content, tag names and resource bytes can
    // be compared with what was sent.
    const std::vector<edam::Note> received = service.receivedNotes();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received.front().content, sent.content);
    EXPECT_EQ(received.front().tagNames, sent.tagNames);
    ASSERT_EQ(received.front().resources.size(), 1u);
    EXPECT_EQ(received.front().resources.front().data.body, resource.data.body);
}

// As the service's documents say: content over its length limit whatever the account, then a
// resource, the whole note (content and resources) and the month's uploads over the account's
// limits, a free account's unless the account says otherwise.
TEST(FakeService, AnAccountRefusesNotesOverItsLimits)
{
    namespace limits = evernote::limits;
    struct Case
    {
        const char *name;
        std::function<void(fakeevernote::Account &)> account;
        // Each pair is one note, sent in order: its content length in characters and the size of
        // each resource in bytes.
        std::vector<std::pair<int64_t, std::vector<int64_t>>> notes; // content characters, resource sizes
        // The error code expected from the last note only.
        int64_t code = 0;                                            // of the last note; 0: made
        // The parameter that the refusal names in its userInfo; empty when the note is made.
        std::string parameter;
        std::string character = "x"; // the content is made of it, in UTF-8
    };
    // Leaves the sample account unchanged, so the free account's limits apply.
    const auto keep = [](fakeevernote::Account &) {};
    // Worked case: with noteSizeMax at 1000, 600 content characters plus a 600-byte resource make
    // 1200, which is refused as Note.size. With four-byte characters, 400 plus 600 is exactly 1000
    // and passes, while 401 plus 600 is refused.
    const std::vector<Case> cases = {
        {"content at its limit", keep, {{limits::kNoteContentLengthMax, {}}}, 0, ""},
        {"content over its limit",
         keep,
         {{limits::kNoteContentLengthMax + 1, {}}},
         edam::EDAMErrorCode::BAD_DATA_FORMAT,
         "Note.content"},
        {"content over its limit on any account",
         [](fakeevernote::Account &a) { a.noteSizeMax = limits::kNoteSizeMaxPremium; },
         {{limits::kNoteContentLengthMax + 1, {}}},
         edam::EDAMErrorCode::BAD_DATA_FORMAT,
         "Note.content"},
        {"a resource over a free account's limit",
         keep,
         {{100, {limits::kResourceSizeMaxFree + 1}}},
         edam::EDAMErrorCode::LIMIT_REACHED,
         "Resource.data.size"},
        {"the same resource on an account that takes it",
         [](fakeevernote::Account &a) {
             // Both the resource limit and the note limit are raised, so neither one refuses the
             // larger resource.
             a.resourceSizeMax = limits::kResourceSizeMaxPremium;
             a.noteSizeMax = limits::kNoteSizeMaxPremium;
         },
         {{100, {limits::kResourceSizeMaxFree + 1}}},
         0,
         ""},
        {"a note over a free account's limit",
         keep,
         {{100, {limits::kNoteSizeMaxFree / 2, limits::kNoteSizeMaxFree / 2}}},
         edam::EDAMErrorCode::LIMIT_REACHED,
         "Note.size"},
        {"a note over the account's own limit",
         [](fakeevernote::Account &a) { a.noteSizeMax = 1000; },
         {{600, {600}}},
         edam::EDAMErrorCode::LIMIT_REACHED,
         "Note.size"},
        {"the month's uploads over the quota",
         [](fakeevernote::Account &a) { a.uploadLimit = 1000; },
         {{300, {300}}, {300, {300}}},
         edam::EDAMErrorCode::QUOTA_REACHED,
         "Accounting.uploadLimit"},
        {"the month's uploads up to the quota",
         [](fakeevernote::Account &a) { a.uploadLimit = 1200; },
         {{300, {300}}, {300, {300}}},
         0,
         ""},
        // A note's size counts its content in characters: four bytes, or two UTF-16 units, are one.
        {"a note of characters outside the basic plane at the account's limit",
         [](fakeevernote::Account &a) { a.noteSizeMax = 1000; },
         {{400, {600}}},
         0,
         "",
         "\xf0\x9f\x98\x80"},
        {"a note of characters outside the basic plane over the account's limit",
         [](fakeevernote::Account &a) { a.noteSizeMax = 1000; },
         {{401, {600}}},
         edam::EDAMErrorCode::LIMIT_REACHED,
         "Note.size",
         "\xf0\x9f\x98\x80"},
    };
    // Each case gets a new service and account, so one case's monthly uploads never count against
    // the next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeEvernoteService service;
        fakeevernote::Account account = fakeevernote::Account::sample();
        // The cases that keep the account rely on the sample starting with the free resource
        // limit.
        EXPECT_EQ(account.resourceSizeMax, limits::kResourceSizeMaxFree);
        c.account(account);
        service.answerAsAccount(account);
        auto stored = std::make_shared<std::optional<QByteArray>>(service.credentials().toJson());
        evernote::Session session(service.config(), std::make_unique<MemoryCredentialStore>(stored));
        // Overwritten by every note, so only the outcome of the case's final note is checked. A
        // note that is made leaves code 0.
        platform::Error last;
        for (const auto &[contentCharacters, resourceSizes] : c.notes) {
            edam::Note sent;
            sent.__set_title("A note");
            std::string content;
            // Reserves characters times bytes per character, for example 401 × 4 = 1604 bytes.
            content.reserve(size_t(contentCharacters) * c.character.size());
            for (int64_t n = 0; n < contentCharacters; ++n)
                content += c.character;
            sent.__set_content(content);
            std::vector<edam::Resource> resources;
            for (const int64_t bytes : resourceSizes) {
                edam::Resource resource;
                // The body and the declared size are kept equal, so the size the service counts
                // matches the bytes sent.
                resource.data.__set_body(std::string(size_t(bytes), 'r'));
                resource.data.__set_size(int32_t(bytes));
                resource.__set_data(resource.data);
                resource.__set_mime("image/png");
                resources.push_back(resource);
            }
            sent.__set_resources(resources);
            last = errorOf(await(session.noteStore()->createNoteAsync(std::move(sent))));
        }
        // For the upload quota, the first 600-unit note fits under 1000. The second brings the
        // month to 1200, so it is refused under a limit of 1000 but fits under 1200.
        EXPECT_EQ(last.code, c.code) << last.localizedDescription().toStdString();
        EXPECT_EQ(last.userInfo.value(evernote::kParameterKey).toString().toStdString(), c.parameter);
        // A refused note still counts as received, so the count always equals the number of notes
        // sent.
        EXPECT_EQ(service.receivedNotes().size(), c.notes.size());
    }
}

// A held reply goes when the test releases it, or when the service goes (a test that failed before
// releasing must not hang).
TEST(FakeService, AHeldReplyWaitsForItsReleaseOrForTheServiceToGo)
{
    // Runs twice: once with the reply released by the gate, once with the service destroyed while
    // the reply is still held.
    for (const bool serviceGoes : {false, true}) {
        SCOPED_TRACE(serviceGoes ? "the service goes" : "released");
        auto service = std::make_unique<FakeEvernoteService>();
        const auto gate = std::make_shared<ReplyGate>();
        service->script(Store::Personal, "listTags", Reply::with(std::vector<edam::Tag>(2)).heldBy(gate));
        auto stored = std::make_shared<std::optional<QByteArray>>(service->credentials().toJson());
        evernote::Session session(service->config(), std::make_unique<MemoryCredentialStore>(stored));
        QFuture<std::vector<edam::Tag>> tags = session.noteStore()->listTagsAsync();
        // Waits until the service is holding the call before checking that no answer has arrived.
        ASSERT_TRUE(testsupport::waitFor([&] { return gate->heldCount() == 1; }));
        // Processing pending events first means an unfinished future shows the reply is really
        // held, not just still waiting for delivery.
        QCoreApplication::processEvents();
        EXPECT_FALSE(tags.isFinished());
        // Destroying the service must send its held reply, or this await would hang.
        if (serviceGoes)
            service.reset();
        else
            gate->release();
        // Either way the scripted two tags arrive, and the gate is left holding nothing.
        EXPECT_EQ(await(tags).result().size(), 2u);
        EXPECT_EQ(gate->heldCount(), 0);
    }
}

// A search of an account's notes answers as the interface files describe findNotesMetadata: the
// active notes or those in the trash, in the filter's order, at most 250 a call with the total, each
// with its guid and what its `NotesMetadataResultSpec` asks for; a note's application data comes by its keys, its
// value from getNoteApplicationDataEntry, which answers the documented not-found otherwise.
TEST(FakeService, SearchesAnAccountsNotesAsTheInterfaceDescribes)
{
    FakeEvernoteService service;
    service.answerAsAccount();
    auto stored = std::make_shared<std::optional<QByteArray>>(service.credentials().toJson());
    evernote::Session session(service.config(), std::make_unique<MemoryCredentialStore>(stored));
    const std::shared_ptr<evernote::NoteStore> store = session.noteStore();
    // Note i is created at a fixed base second plus i, so i = 259 is the newest and creation order
    // matches time order.
    for (int i = 0; i < 260; ++i) {
        evernote::NewNote note;
        note.title = QStringLiteral("Note %1").arg(i);
        note.content = QStringLiteral("<en-note/>");
        note.created = QDateTime::fromSecsSinceEpoch(1'700'000'000 + i, Qt::UTC);
        // Only note 7 carries application data, so the search must pick it out by its key.
        if (i == 7) {
            note.applicationDataName = QStringLiteral("tarnwick-0000");
            note.applicationDataValue = QStringLiteral("the mark");
        }
        ASSERT_EQ(platform::outcomeOf(await(store->createNoteAsync(evernote::makeNoteRecord(note)))),
                  platform::TaskOutcome::Result);
    }
    // The fourth note stored goes to the trash, which leaves 259 active notes.
    service.moveToTrash(service.storedNotes().at(3).guid);

    edam::NoteFilter filter;
    filter.__set_order(edam::NoteSortOrder::CREATED);
    filter.__set_ascending(false);
    edam::NotesMetadataResultSpec resultSpec;
    resultSpec.__set_includeCreated(true);
    resultSpec.__set_includeAttributes(true);
    // Asks for 1000 notes but receives 250, the cap per call, together with a total of 259.
    const edam::NotesMetadataList first = await(store->findNotesMetadataAsyncWithFilter(filter, 0, 1000, resultSpec)).result();
    EXPECT_EQ(first.totalNotes, 259);
    ASSERT_EQ(first.notes.size(), 250u);
    // The newest note, created at base plus 259 seconds, comes first; created times are in
    // milliseconds.
    EXPECT_EQ(first.notes.front().created, qint64(1'700'000'259) * 1000);
    EXPECT_FALSE(first.notes.front().__isset.title) << "only what the result resultSpec asks for";
    // The page from offset 250 holds the remaining 259 − 250 = 9 notes.
    const edam::NotesMetadataList rest = await(store->findNotesMetadataAsyncWithFilter(filter, 250, 250, resultSpec)).result();
    ASSERT_EQ(rest.notes.size(), 9u);
    EXPECT_EQ(rest.startIndex, 250);
    // Descending, the second page starts at notes 9, 8 and 7. Note 3 is in the trash, so it never
    // shifts the positions.
    const edam::NoteMetadata &marked = rest.notes.at(2); // made at 9, 8, then 7
    EXPECT_EQ(marked.created, qint64(1'700'000'007) * 1000);
    // Search metadata lists only the keys of the application data; the values are fetched
    // separately.
    EXPECT_TRUE(marked.attributes.applicationData.keysOnly.contains("tarnwick-0000"));
    EXPECT_FALSE(marked.attributes.applicationData.__isset.fullMap);
    EXPECT_EQ(await(store->getNoteApplicationDataEntryAsyncWithGuid(marked.guid, "tarnwick-0000")).result(),
              "the mark");
    // Note 9 has no entry under that key, so the lookup fails with NotFoundError rather than
    // returning an empty string.
    const QFuture<std::string> missing =
        await(store->getNoteApplicationDataEntryAsyncWithGuid(rest.notes.at(0).guid, "tarnwick-0000"));
    ASSERT_EQ(platform::outcomeOf(missing), platform::TaskOutcome::Error);
    EXPECT_EQ(platform::errorOf(missing).code, evernote::NotFoundError);

    // Setting inactive turns the same filter into a search of the trash, which holds only the note
    // moved there.
    filter.__set_inactive(true);
    const edam::NotesMetadataList trash = await(store->findNotesMetadataAsyncWithFilter(filter, 0, 250, resultSpec)).result();
    ASSERT_EQ(trash.notes.size(), 1u);
    EXPECT_EQ(trash.notes.front().guid, service.storedNotes().at(3).guid);

    // A negative offset is refused with an error, not answered with an empty page.
    const QFuture<edam::NotesMetadataList> badOffset = await(store->findNotesMetadataAsyncWithFilter(filter, -1, 10, resultSpec));
    EXPECT_EQ(platform::outcomeOf(badOffset), platform::TaskOutcome::Error);
}
