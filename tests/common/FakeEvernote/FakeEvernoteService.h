// A fake of the note service on 127.0.0.1, for tests and for whole-program runs: the OAuth routes
// ("/oauth", "/OAuth.action"), the user store ("/edam/user") and one note store per kind of store
// ("/shard/s1/notestore" the user's own, "/shard/s2/notestore" a shared notebook's,
// "/shard/b1/notestore" the business account's). Each store's route runs the processor generated
// from our interface files over a handler that answers from a script.
//
// Scripting: each call of a store answers, in order, the replies queued for it with script(); when
// none is queued, the reply set with setDefault(); else the call's empty record. A reply is a value,
// an exception of the service (thrown by the handler, so the processor encodes it as the interface
// says, or written by hand at a given field id of the result), an HTTP status, a body that is not
// Thrift, or a dropped connection, and may come after a delay or be held until the test releases it
// (heldBy: a test that acts while a call is on its way waits for the call to be held, acts, then
// releases it, so no delay has to outlast the machine's load). Every call is recorded with its
// arguments. Each store accepts only its own token (the user's, the share's, the business one) and
// answers INVALID_AUTH otherwise.
//
// Sign-in: the consumer key and secret of Options; request signatures are checked; the authorization
// page approves at once (redirects to the return address with a verifier), declines (no verifier),
// or answers with a wrong token, as setAuthorization() says.
//
// A real account's shape is opt-in (answerAsAccount(), or the standalone program's --account): a
// user with a name, notebooks and tags that listNotebooks, listTags and getDefaultNotebook answer
// unless scripted, notes that createNote stores and answers as the service does (refusing, as the
// service documents, content over its length limit and notes, resources or uploads over the
// account's limits), and sign-in
// pages (the user's name and a password, then Authorize or Decline) in place of the page that
// approves at once.
#pragma once

#include "common/TestHttpServer.h"
#include "evernote/Config.h"
#include "evernote/Credentials.h"
#include "evernote/Limits.h"

#include "edam/NoteStore.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <thrift/protocol/TProtocol.h>

#include <any>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace fakeevernote {

namespace edam = evernote::edam;

// Holds the replies scripted with Reply::heldBy until release(); from then on they, and any later
// ones, go at once. The service releases its gates when it goes, so a test that fails before
// releasing does not hang.
class ReplyGate
{
public:
    void release();
    bool isReleased() const;
    // Replies waiting at the gate now: the call has reached the service and is on its way.
    int heldCount() const;
    // Called by the service on the call's thread.
    void pass();

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_open = false;
    int m_held = 0;
};

enum class Store
{
    Personal,
    Share,
    Business,
    User, // the user store
};

struct Reply
{
    enum class Kind
    {
        Default,          // the call's empty record (or number 0)
        Value,            // `value` holds the call's result type
        Throw,            // the handler throws `exception`
        ExceptionAtField, // written by hand: `writeException` at `fieldId` of the result
        HttpStatus,       // `status` with a short text body
        Body,             // status 200, content type application/x-thrift, `body`
        Drop,             // the connection closes without an answer
    };
    Kind kind = Kind::Default;
    std::any value;
    std::exception_ptr exception;
    int16_t fieldId = 0;
    std::function<void(apache::thrift::protocol::TProtocol &)> writeException;
    int status = 200;
    QByteArray body;
    std::chrono::milliseconds delay{0};
    std::shared_ptr<ReplyGate> gate;

    template <class T> static Reply with(T value)
    {
        Reply reply;
        reply.kind = Kind::Value;
        reply.value = std::move(value);
        return reply;
    }
    template <class E> static Reply throwing(const E &exception)
    {
        Reply reply;
        reply.kind = Kind::Throw;
        reply.exception = std::make_exception_ptr(exception);
        return reply;
    }
    template <class E> static Reply exceptionAtField(int16_t fieldId, const E &exception)
    {
        Reply reply;
        reply.kind = Kind::ExceptionAtField;
        reply.fieldId = fieldId;
        reply.writeException = [exception](apache::thrift::protocol::TProtocol &protocol) {
            exception.write(&protocol);
        };
        return reply;
    }
    static Reply httpStatus(int status);
    static Reply garbage(QByteArray body);
    static Reply drop();
    Reply after(std::chrono::milliseconds wait) const;
    // Answered once `gate` is released (after its delay, if any).
    Reply heldBy(std::shared_ptr<ReplyGate> gate) const;
};

// The service's exceptions, made short.
edam::EDAMUserException userException(edam::EDAMErrorCode::type code, const std::string &parameter = {});
edam::EDAMSystemException systemException(edam::EDAMErrorCode::type code,
                                          std::optional<int32_t> rateLimitDuration = {},
                                          const std::string &message = {});
edam::EDAMNotFoundException notFoundException(const std::string &identifier, const std::string &key = {});

// What a real account holds.
struct Account
{
    std::string userName;
    std::string password;
    std::vector<edam::Notebook> notebooks; // exactly one is the default
    std::vector<edam::Tag> tags;
    // What createNote takes, a free account's unless set otherwise; `uploaded` counts the bytes of the
    // notes made this month (content and resources).
    int64_t noteSizeMax = evernote::limits::kNoteSizeMaxFree;
    int64_t resourceSizeMax = evernote::limits::kResourceSizeMaxFree;
    int64_t uploadLimit = evernote::limits::kUserUploadLimitFree;
    int64_t uploaded = 0;

    // "Ada Lovelace" (user name "ada"): four notebooks ("Inbox" the default, "Reading" and
    // "Recipes" in the stack "Home", "Work"), 24 tags (among them "reading", "research", "recipe").
    static Account sample();
    const edam::Notebook *defaultNotebook() const;
};

struct Call
{
    Store store;
    std::string method;
    std::any arguments; // std::tuple of the call's arguments, token included, in order

    template <class... T> std::tuple<T...> argumentsAs() const
    {
        return std::any_cast<std::tuple<T...>>(arguments);
    }
};

class FakeEvernoteService
{
public:
    struct Options
    {
        QString consumerKey = QStringLiteral("tarnwick-0000");
        QString consumerSecret = QStringLiteral("0123456789abcdef");
        // Calls are recorded with copies of their arguments; a long run with large notes turns it off.
        bool recordArguments = true;
        // Told a line for each request, as "<store> <method>" or "oauth <step>"; never a token,
        // secret or password. Called on the server's threads.
        std::function<void(const std::string &line)> callObserver;
    };
    enum class Authorization
    {
        Approve,
        Decline,
        WrongToken,
    };

    FakeEvernoteService() : FakeEvernoteService(Options{}) {}
    explicit FakeEvernoteService(Options options);
    ~FakeEvernoteService();
    FakeEvernoteService(const FakeEvernoteService &) = delete;
    FakeEvernoteService &operator=(const FakeEvernoteService &) = delete;

    QUrl baseUrl() const;
    // The client's configuration for this service.
    evernote::Config config() const;
    QUrl storeUrl(Store store) const;
    std::string token(Store store) const;
    // What a finished sign-in yields, for tests that start signed in.
    evernote::Credentials credentials() const;
    // A shared notebook of another account, reachable through the share store with its share key; a
    // business id of 0 leaves the field unset.
    edam::LinkedNotebook linkedNotebook(int32_t businessId = 0) const;

    void script(Store store, const std::string &method, Reply reply);
    void setDefault(Store store, const std::string &method, Reply reply);
    void setAuthorization(Authorization authorization);
    // The token endpoints answer with this status (200 by default).
    void setOAuthStatus(int status);
    // From now on answers as `account` does (see the top of this file).
    void answerAsAccount(Account account = Account::sample());
    // The account as it stands (tags the notes named are added), when answering as one.
    std::optional<Account> account() const;

    std::vector<Call> calls() const;
    std::vector<Call> calls(Store store, const std::string &method) const;
    // OAuth requests whose signature did not match.
    int badSignatureCount() const;
    // Every note createNote received (personal store, in order), as the client sent it.
    std::vector<edam::Note> receivedNotes() const;
    // The notes the account holds in `store` (made by createNote, as the service keeps them), in the
    // order they were made; a note in the trash is among them, not active.
    std::vector<edam::Note> storedNotes(Store store = Store::Personal) const;
    // The user moves a note to the trash.
    void moveToTrash(const edam::Guid &guid);
    int requestCount() const { return m_server->requestCount(); }

    // Used by the store handlers (any thread): records a call and answers its reply; the handler adds
    // the decoded arguments to the record.
    Reply takeReply(Store store, const std::string &method, size_t *index);
    void recordArgumentsForTesting(size_t index, std::any arguments);
    bool recordsArguments() const { return m_options.recordArguments; }
    // With an account: the note the service makes of `sent` (guid, notebook, tags by name made).
    // Throws the service's exception for a note the account does not take.
    std::optional<edam::Note> storeNote(const edam::Note &sent, Store store = Store::Personal);
    // With an account, findNotesMetadata over the notes of `store` as its documents describe it:
    // active notes (or, with `inactive`, those in the trash) of the filter's notebook and tags, in
    // the filter's order, at most 250 a call, each with the guid and the fields its `NotesMetadataResultSpec` asks
    // for (attributes with their application data as keys only). Words are not evaluated: the
    // grammar is not in the interface files, and the call fails.
    std::optional<edam::NotesMetadataList> findNotes(Store store, const edam::NoteFilter &filter, int32_t offset,
                                                     int32_t maxNotes, const edam::NotesMetadataResultSpec &resultSpec);
    // With an account, getNoteApplicationDataEntry: the value, or the documented not-found answers.
    std::optional<std::string> applicationDataEntry(Store store, const edam::Guid &guid, const std::string &key);

private:
    void handle(testsupport::TestHttpServer::Exchange &exchange);
    void handleOAuth(testsupport::TestHttpServer::Exchange &exchange, const QUrl &target);
    void handleAuthorizationPage(testsupport::TestHttpServer::Exchange &exchange, const QUrl &target);
    void handleAccountPage(testsupport::TestHttpServer::Exchange &exchange, const std::string &token);
    void redirectAuthorized(testsupport::TestHttpServer::Exchange &exchange, const std::string &token,
                            Authorization authorization);
    void tell(const std::string &line) const;
    void keepGate(const Reply &reply);
    void handleThrift(testsupport::TestHttpServer::Exchange &exchange, Store store);

    struct Stores;

    // Constant after construction.
    const Options m_options;
    std::unique_ptr<Stores> m_stores;

    // Guarded by m_mutex.
    mutable std::mutex m_mutex;
    std::map<std::pair<Store, std::string>, std::deque<Reply>> m_scripts;
    std::map<std::pair<Store, std::string>, Reply> m_defaults;
    std::vector<Call> m_calls;
    Authorization m_authorization = Authorization::Approve;
    int m_oauthStatus = 200;
    int m_badSignatures = 0;
    std::optional<Account> m_account;
    std::vector<std::pair<Store, edam::Note>> m_notes; // what the account holds, as made
    std::map<std::string, std::string> m_temporarySecrets; // temporary token -> its secret
    std::map<std::string, std::string> m_verifiers;        // temporary token -> its verifier
    std::vector<std::weak_ptr<ReplyGate>> m_gates;         // released when the service goes

    // Last, so the server (and its handler threads) goes before the state it uses.
    std::unique_ptr<testsupport::TestHttpServer> m_server;
};

} // namespace fakeevernote
