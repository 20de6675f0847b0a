// Round trips of the note and user store calls against the fake service: answers, the service's
// exceptions, transport failures, and how the task forms forward their arguments.
#include "EvernoteTestSupport.h"

#include "evernote/EvernoteError.h"
#include "evernote/NoteRecord.h"

#include <QCoreApplication>
#include <QThread>

using namespace evernotetest;
using fakeevernote::notFoundException;
using fakeevernote::systemException;
using fakeevernote::userException;

class NoteStoreCalls : public SignedInTest
{
};

TEST_F(NoteStoreCalls, TheProgramsCallsRoundTrip)
{
    // Two notebooks, so the test checks order and every field of the list as it arrives.
    const std::vector<edam::Notebook> notebooks{notebook("nb-1", "Inbox", true), notebook("nb-2", "Work")};
    service.script(Store::Personal, "listNotebooks", Reply::with(notebooks));
    auto listed = await(session->noteStore()->listNotebooksAsync());
    ASSERT_EQ(platform::outcomeOf(listed), platform::TaskOutcome::Result);
    EXPECT_EQ(listed.result(), notebooks);

    // A non-ASCII tag name checks that text survives the round trip unchanged.
    const std::vector<edam::Tag> tags{tag("t-1", "news"), tag("t-2", "ünïcode")};
    service.script(Store::Personal, "listTags", Reply::with(tags));
    EXPECT_EQ(await(session->noteStore()->listTagsAsync()).result(), tags);

    const std::vector<edam::LinkedNotebook> linked{service.linkedNotebook(), service.linkedNotebook(7)};
    service.script(Store::Personal, "listLinkedNotebooks", Reply::with(linked));
    EXPECT_EQ(await(session->noteStore()->listLinkedNotebooksAsync()).result(), linked);

    service.script(Store::Personal, "getNotebook", Reply::with(notebooks[1]));
    // getNotebook's arguments are the token followed by the guid, so index 1 holds "nb-2".
    EXPECT_EQ(await(session->noteStore()->getNotebookAsyncWithGuid("nb-2")).result(), notebooks[1]);
    EXPECT_EQ(
        std::get<1>(
            service.calls(Store::Personal, "getNotebook").at(0).argumentsAs<std::string, std::string>()),
        "nb-2");

    // A resource with a 1000-byte body of non-ASCII bytes checks that binary data reaches the
    // service intact.
    edam::Resource image;
    image.__set_mime("image/png");
    edam::Data data;
    data.__set_body(std::string(1000, '\x89'));
    data.__set_size(1000);
    image.__set_data(data);
    evernote::NewNote fields;
    fields.title = QStringLiteral("Clip");
    fields.content = QStringLiteral("<en-note>héllo</en-note>");
    fields.resources = {image};
    fields.sourceApplication = QStringLiteral("Tarnwick");
    fields.tagNames = {QStringLiteral("a")};
    // The service must receive exactly the note built here. Only its reply carries the guid the
    // service assigned.
    const edam::Note sent = evernote::makeNoteRecord(fields);
    edam::Note created = sent;
    created.__set_guid("note-1");
    service.script(Store::Personal, "createNote", Reply::with(created));
    EXPECT_EQ(await(session->noteStore()->createNoteAsync(sent)).result().guid, "note-1");
    EXPECT_EQ(std::get<1>(
                  service.calls(Store::Personal, "createNote").at(0).argumentsAs<std::string, edam::Note>()),
              sent);
}

TEST_F(NoteStoreCalls, SharedAndBusinessStoresUseTheirOwnTokens)
{
    edam::SharedNotebook share;
    share.__set_notebookGuid("shared-nb");
    service.script(Store::Share, "getSharedNotebookByAuth", Reply::with(share));
    auto shared =
        await(session->noteStoreForLinkedNotebook(service.linkedNotebook())->getSharedNotebookByAuthAsync());
    ASSERT_EQ(platform::outcomeOf(shared), platform::TaskOutcome::Result);
    EXPECT_EQ(shared.result().notebookGuid, "shared-nb");
    // The share's token comes from one exchange. That exchange sends the linked notebook's share
    // key together with the personal token.
    const auto exchange = service.calls(Store::Share, "authenticateToSharedNotebook");
    ASSERT_EQ(exchange.size(), 1u);
    EXPECT_EQ((exchange[0].argumentsAs<std::string, std::string>()),
              std::make_tuple(std::string("fake-share-key"), service.token(Store::Personal)));

    service.script(Store::Business, "listNotebooks",
                   Reply::with(std::vector<edam::Notebook>{notebook("b-1", "Team")}));
    auto business = await(session->businessNoteStore()->listNotebooksAsync());
    ASSERT_EQ(platform::outcomeOf(business), platform::TaskOutcome::Result);
    EXPECT_EQ(business.result().at(0).name, "Team");
    // Opening the business store fetched its token from the user store once.
    EXPECT_EQ(service.calls(Store::User, "authenticateToBusiness").size(), 1u);

    // Called directly, authenticateToBusiness answers with the business store's own token.
    auto result = await(session->userStore()->authenticateToBusinessAsync());
    EXPECT_EQ(result.result().authenticationToken, service.token(Store::Business));
}

// Each call the program uses, with each exception its interface declares, written by hand at the field
// id the service's published interface gives it.
TEST_F(NoteStoreCalls, EveryDeclaredExceptionArrivesAsItsError)
{
    using Start = std::function<QFuture<void>(evernote::Session &, FakeEvernoteService &)>;
    // Drops each task's result type, so that every case fits the single Start signature returning
    // QFuture<void>.
    auto discard = [](auto task) { return task.then([](auto) {}); };
    struct CallCase
    {
        const char *method;
        Store store;
        Start start;
        // The field ids at which each exception is written into the reply. A zero notFound skips
        // the not-found check for that call.
        int16_t user, system, notFound; // field ids; 0 when the call does not declare it
    };
    const CallCase calls[] = {
        {"listNotebooks", Store::Personal,
         [&](auto &s, auto &) { return discard(s.noteStore()->listNotebooksAsync()); }, 1, 2, 0},
        {"listTags", Store::Personal,
         [&](auto &s, auto &) { return discard(s.noteStore()->listTagsAsync()); }, 1, 2, 0},
        {"listLinkedNotebooks", Store::Personal,
         [&](auto &s, auto &) { return discard(s.noteStore()->listLinkedNotebooksAsync()); }, 1, 3, 2},
        {"getNotebook", Store::Personal,
         [&](auto &s, auto &) { return discard(s.noteStore()->getNotebookAsyncWithGuid("g")); }, 1, 2, 3},
        {"getDefaultNotebook", Store::Personal,
         [&](auto &s, auto &) { return discard(s.noteStore()->getDefaultNotebookAsync()); }, 1, 2, 0},
        {"createNote", Store::Personal,
         [&](auto &s, auto &) { return discard(s.noteStore()->createNoteAsync(edam::Note())); }, 1, 2, 3},
        {"getSharedNotebookByAuth", Store::Share,
         [&](auto &s, auto &f) {
             return discard(s.noteStoreForLinkedNotebook(f.linkedNotebook())->getSharedNotebookByAuthAsync());
         },
         1, 3, 2},
        // The linked store's own token exchange (a new share each time, so no token is cached yet).
        {"authenticateToSharedNotebook", Store::Share,
         [&](auto &s, auto &f) {
             // A new share key each time the lambda runs, up to three times per loop. Without it
             // the session would reuse a cached share token and no exchange would take place.
             static int shares = 0;
             edam::LinkedNotebook linked = f.linkedNotebook();
             linked.__set_shareKey("share-" + std::to_string(++shares));
             return discard(s.noteStoreForLinkedNotebook(linked)->listTagsAsync());
         },
         1, 3, 2},
        {"authenticateToBusiness", Store::User,
         [&](auto &s, auto &) { return discard(s.userStore()->authenticateToBusinessAsync()); }, 1, 2, 0},
    };
    for (const CallCase &call : calls) {
        SCOPED_TRACE(call.method);
        // exceptionAtField writes the user exception at the call's declared field id. The client
        // must map it back by that id.
        service.script(call.store, call.method,
                       Reply::exceptionAtField(
                           call.user, userException(edam::EDAMErrorCode::PERMISSION_DENIED, "Note.title")));
        platform::Error error = platform::errorOf(await(call.start(*session, service)));
        EXPECT_EQ(error.domain, evernote::kEvernoteErrorDomain);
        // A user exception keeps its EDAM error code as the error code, and its parameter goes
        // into userInfo.
        EXPECT_EQ(error.code, edam::EDAMErrorCode::PERMISSION_DENIED);
        EXPECT_EQ(error.userInfo.value(evernote::kParameterKey).toString(), QStringLiteral("Note.title"));

        service.script(call.store, call.method,
                       Reply::exceptionAtField(
                           call.system, systemException(edam::EDAMErrorCode::RATE_LIMIT_REACHED, 1800)));
        error = platform::errorOf(await(call.start(*session, service)));
        // A rate-limited system exception becomes RateLimitReachedError, carrying the 1800-second
        // duration in userInfo.
        EXPECT_EQ(error.code, evernote::RateLimitReachedError);
        EXPECT_EQ(error.userInfo.value(evernote::kRateLimitDurationKey).toInt(), 1800);

        // Only calls that declare a not-found exception are checked with one.
        if (call.notFound) {
            service.script(call.store, call.method,
                           Reply::exceptionAtField(call.notFound, notFoundException("Notebook.guid", "g")));
            error = platform::errorOf(await(call.start(*session, service)));
            EXPECT_EQ(error.code, evernote::NotFoundError);
            // The not-found identifier and key arrive as separate userInfo entries.
            EXPECT_EQ(error.userInfo.value(evernote::kIdentifierKey).toString(),
                      QStringLiteral("Notebook.guid"));
            EXPECT_EQ(error.userInfo.value(evernote::kKeyKey).toString(), QStringLiteral("g"));
        }
    }
}

TEST_F(NoteStoreCalls, AnExceptionTheCallDoesNotDeclareIsAProtocolError)
{
    // listNotebooks declares no not-found exception: the service's processor answers an application error.
    service.script(Store::Personal, "listNotebooks", Reply::throwing(notFoundException("x")));
    EXPECT_EQ(platform::errorOf(await(session->noteStore()->listNotebooksAsync())).code,
              evernote::ProtocolError);
}

TEST_F(NoteStoreCalls, TransportFailuresAreCode3000)
{
    // Four kinds of broken answer, and each must surface as a TransportError.
    const std::pair<const char *, Reply> replies[] = {
        {"a 500 answer", Reply::httpStatus(500)},
        {"a garbage body", Reply::garbage(QByteArray("<html>definitely not thrift</html>"))},
        {"a truncated answer",
         Reply::garbage(QByteArray("\x80\x01\x00\x02\x00\x00\x00\x0dlistNotebooks", 21))},
        {"a dropped connection", Reply::drop()},
    };
    for (const auto &[name, reply] : replies) {
        SCOPED_TRACE(name);
        service.script(Store::Personal, "listNotebooks", reply);
        const platform::Error error = platform::errorOf(await(session->noteStore()->listNotebooksAsync()));
        EXPECT_EQ(error.domain, evernote::kEvernoteErrorDomain);
        EXPECT_EQ(error.code, evernote::TransportError);
        // Even transport failures carry a description that can be shown to the user.
        EXPECT_FALSE(error.localizedDescription().isEmpty());
    }

    // A refused connection: a note store address where nothing listens any more.
    QUrl closed;
    {
        // The fake service is destroyed at the end of this block. Its address is left with nothing
        // listening, so a connection to it is refused.
        FakeEvernoteService gone;
        closed = gone.storeUrl(Store::Personal);
    }
    evernote::Credentials credentials = service.credentials();
    credentials.noteStoreUrl = closed;
    *stored = credentials.toJson();
    evernote::Session refused(service.config(), std::make_unique<MemoryCredentialStore>(stored));
    const platform::Error error = platform::errorOf(await(refused.noteStore()->listNotebooksAsync()));
    EXPECT_EQ(error.code, evernote::TransportError);
    // A refused connection also keeps the lower-level error in userInfo.
    EXPECT_TRUE(error.userInfo.contains(platform::kUnderlyingErrorKey));
}

// A call carries the token in its body: a store that answers with a redirect does not get it resent to
// the address it names (which might not even be https); the call fails as a transport failure.
TEST_F(NoteStoreCalls, ARedirectIsNotFollowedWithTheToken)
{
    // Counts every request that reaches the redirect target. It must stay at zero.
    std::atomic<int> reached{0};
    testsupport::TestHttpServer elsewhere([&](testsupport::TestHttpServer::Exchange &exchange) {
        ++reached;
        exchange.respond(200, "application/x-thrift", QByteArray());
    });
    for (int status : {302, 307, 308}) {
        SCOPED_TRACE(status);
        // Counted before the answer goes out: the server's own count moves only after its handler
        // returns, which may be after the client has had the answer and the call has failed.
        std::atomic<int> movedRequests{0};
        // Answers every request with a redirect of the given status to the other server.
        testsupport::TestHttpServer moved([&](testsupport::TestHttpServer::Exchange &exchange) {
            ++movedRequests;
            exchange.respond(
                status, "text/plain", "moved",
                {{"Location", elsewhere.url(QStringLiteral("/shard/s9/notestore")).toEncoded()}});
        });
        evernote::Credentials credentials = service.credentials();
        credentials.noteStoreUrl = moved.url(QStringLiteral("/shard/s1/notestore"));
        *stored = credentials.toJson();
        evernote::Session redirected(service.config(), std::make_unique<MemoryCredentialStore>(stored));
        const platform::Error error = platform::errorOf(await(redirected.noteStore()->listNotebooksAsync()));
        EXPECT_EQ(error.code, evernote::TransportError);
        // Exactly one request per status: the client neither retried nor followed the redirect.
        EXPECT_EQ(movedRequests.load(), 1);
    }
    EXPECT_EQ(reached.load(), 0);
}

TEST_F(NoteStoreCalls, CallbacksRunOnTheMainThread)
{
    // Replies are consumed in the order they were scripted. The first listTags gets the list after
    // a 20 ms delay, and the second gets a 503.
    service.script(Store::Personal, "listTags",
                   Reply::with(std::vector<edam::Tag>{tag("t", "x")}).after(std::chrono::milliseconds(20)));
    service.script(Store::Personal, "listTags", Reply::httpStatus(503));
    int answered = 0;
    // Both callbacks must run on the application's main thread, not on a network thread.
    QThread *mainThread = QCoreApplication::instance()->thread();
    session->noteStore()->listTagsWithSuccess(
        [&](std::vector<edam::Tag> tags) {
            EXPECT_EQ(QThread::currentThread(), mainThread);
            EXPECT_EQ(tags.size(), 1u);
            ++answered;
        },
        [&](const platform::Error &) { ADD_FAILURE() << "the first call fails"; });
    // Waits for the first answer before making the second call, so each call receives the reply
    // scripted for it.
    ASSERT_TRUE(testsupport::waitFor([&] { return answered == 1; }));
    session->noteStore()->listTagsWithSuccess(
        [&](std::vector<edam::Tag>) { ADD_FAILURE() << "the second call succeeds"; },
        [&](const platform::Error &error) {
            EXPECT_EQ(QThread::currentThread(), mainThread);
            EXPECT_EQ(error.code, evernote::TransportError);
            ++answered;
        });
    EXPECT_TRUE(testsupport::waitFor([&] { return answered == 2; }));
}

// The task forms forward their arguments unchanged and in order (objects, booleans, 32- and 64-bit
// integers, binary), answer numbers as numbers and nothing as nothing.
TEST_F(NoteStoreCalls, TaskFormsForwardArgumentsAndResultKinds)
{
    auto store = session->noteStore();

    // An int32 result comes back as a number.
    service.script(Store::Personal, "expungeSearch", Reply::with(int32_t(4711)));
    EXPECT_EQ(await(store->expungeSearchAsyncWithGuid("search-1")).result(), 4711);
    EXPECT_EQ(
        std::get<1>(
            service.calls(Store::Personal, "expungeSearch").at(0).argumentsAs<std::string, std::string>()),
        "search-1");

    // untagAll answers with nothing. The task still completes with a result rather than an error.
    auto untagged = await(store->untagAllAsyncWithGuid("tag-1"));
    EXPECT_EQ(platform::outcomeOf(untagged), platform::TaskOutcome::Result);
    EXPECT_EQ(service.calls(Store::Personal, "untagAll").size(), 1u);

    await(store->getNoteAsyncWithGuid("n", true, false, true, false));
    // The four booleans arrive in the order given, after the token and guid.
    EXPECT_EQ((service.calls(Store::Personal, "getNote")
                   .at(0)
                   .argumentsAs<std::string, std::string, bool, bool, bool, bool>()),
              std::make_tuple(service.token(Store::Personal), std::string("n"), true, false, true, false));

    edam::SharedNotebookRecipientSettings settings;
    settings.__set_reminderNotifyEmail(true);
    service.script(Store::Personal, "setSharedNotebookRecipientSettings", Reply::with(int32_t(12)));
    // 0x123456789 does not fit in 32 bits. The id arriving whole shows it is sent as a 64-bit
    // integer.
    EXPECT_EQ(
        await(store->setSharedNotebookRecipientSettingsAsyncWithSharedNotebookId(0x123456789LL, settings))
            .result(),
        12);
    EXPECT_EQ((service.calls(Store::Personal, "setSharedNotebookRecipientSettings")
                   .at(0)
                   .argumentsAs<std::string, int64_t, edam::SharedNotebookRecipientSettings>()),
              std::make_tuple(service.token(Store::Personal), int64_t(0x123456789LL), settings));

    // The explicit length keeps the leading zero byte. The hash must reach the service byte for
    // byte.
    const std::string hash("\x00\xff\x10", 3);
    await(store->getResourceByHashAsyncWithGuid("n", hash, true, false, true));
    EXPECT_EQ(std::get<2>(service.calls(Store::Personal, "getResourceByHash")
                              .at(0)
                              .argumentsAs<std::string, std::string, std::string, bool, bool, bool>()),
              hash);

    // Calls that carry no store token, or one of the caller's.
    await(store->getPublicNotebookAsyncWithUserID(42, "public-uri"));
    // getPublicNotebook carries no token: its first argument is the user id.
    EXPECT_EQ((service.calls(Store::Personal, "getPublicNotebook").at(0).argumentsAs<int32_t, std::string>()),
              std::make_tuple(int32_t(42), std::string("public-uri")));
    await(store->authenticateToSharedNoteAsyncWithGuid("note", "note-key", "caller-token"));
    // The caller's token is forwarded as given, in place of the session's token.
    EXPECT_EQ((service.calls(Store::Personal, "authenticateToSharedNote")
                   .at(0)
                   .argumentsAs<std::string, std::string, std::string>()),
              std::make_tuple(std::string("note"), std::string("note-key"), std::string("caller-token")));
}

TEST_F(NoteStoreCalls, ATokenTheServiceRefusesIsInvalidAuth)
{
    evernote::Credentials credentials = service.credentials();
    // A token the fake service never issued.
    credentials.authenticationToken = "S=s1:U=1:stale";
    *stored = credentials.toJson();
    evernote::Session stale(service.config(), std::make_unique<MemoryCredentialStore>(stored));
    // The service's refusal keeps its EDAM code INVALID_AUTH as the error code.
    EXPECT_EQ(platform::errorOf(await(stale.noteStore()->listNotebooksAsync())).code,
              edam::EDAMErrorCode::INVALID_AUTH);
}
