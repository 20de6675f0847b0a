#include "FakeEvernoteService.h"

#include "evernote/OAuth.h"

#include "edam/UserStore.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <algorithm>
#include <iterator>
#include <set>
#include <stdexcept>
#include <thread>
#include <variant>

namespace fakeevernote {

using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::transport::TMemoryBuffer;
namespace oauth = evernote::oauth;

namespace {

// Fixed token for each store. token() and expectedToken() compare incoming calls against these,
// and defaultAuthentication hands out the share or business token.
const char *kPersonalToken = "S=s1:U=1:fake-personal-token";
const char *kShareToken = "S=s2:U=2:fake-share-token";
const char *kBusinessToken = "S=b1:U=1:fake-business-token";
// Share key put into every linked notebook that linkedNotebook() builds, next to the share store's
// URL.
const char *kShareKey = "fake-share-key";

// The call the handler on this thread is answering: its reply and the index of its record.
struct CurrentCall
{
    // Reply chosen by takeReply for the call now being processed on this thread.
    Reply reply;
    // Position of this call in m_calls, so arguments decoded later by the processor can be
    // attached to the record made before decoding.
    size_t index = 0;
};
// One slot per server thread, so concurrent requests never read each other's reply. handleThrift
// writes it just before the processor runs the handler on the same thread and resets it
// afterwards.
thread_local CurrentCall t_current;

// Exact HTTP path of each store. handle() matches request paths against these strings, and
// storeUrl() builds the advertised URLs from them, so the two always agree.
QString pathOf(Store store)
{
    switch (store) {
    case Store::Personal:
        return QStringLiteral("/shard/s1/notestore");
    case Store::Share:
        return QStringLiteral("/shard/s2/notestore");
    case Store::Business:
        return QStringLiteral("/shard/b1/notestore");
    case Store::User:
        return QStringLiteral("/edam/user");
    }
    return {};
}

// Current time plus 24 × 3600 × 1000 = 86,400,000 ms, in milliseconds since the epoch, used as the
// expiry of tokens and credentials.
qint64 inOneDay()
{
    return QDateTime::currentMSecsSinceEpoch() + 24LL * 3600 * 1000;
}

// Store label used in call-observer lines; a getSyncState call on the personal store is reported
// as "personal getSyncState".
const char *nameOf(Store store)
{
    switch (store) {
    case Store::Personal:
        return "personal";
    case Store::Share:
        return "share";
    case Store::Business:
        return "business";
    case Store::User:
        return "user";
    }
    return "";
}

// Random UUID text without braces. Each notebook, tag, stored note and returned resource gets its
// own guid, which differs from run to run.
std::string newGuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

// HTML-escapes text before it is placed in page markup or attribute values, such as the token
// inside the form's action and hidden field.
QByteArray escaped(const std::string &text)
{
    return QString::fromStdString(text).toHtmlEscaped().toUtf8();
}

// The sign-in pages of an account: plain forms at fixed places, so a program driving the window
// from outside finds their fields.
QByteArray accountPage(const QByteArray &title, const QByteArray &body)
{
    // The title is used both as the document title and as the 40px heading. Inputs and buttons are
    // full-width blocks 40px high with a 10px bottom margin, so the first field starts 40px from
    // the top and each later one sits 50px below the previous.
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" + title +
           "</title><style>"
           "body{margin:0;font:16px sans-serif}h1{margin:0;height:40px;font-size:20px;line-height:40px;"
           "padding:0 8px}form{margin:0}input,button{display:block;box-sizing:border-box;width:100%;"
           "height:40px;margin:0 0 10px 0;font-size:16px}p{margin:8px}"
           "</style></head><body><h1>" +
           title + "</h1>" + body + "</body></html>";
}

} // namespace

// Builds an account with sign-in details, four notebooks and 24 tags. Guids are random, so two
// calls give different guids. Only the first notebook is marked as the default.
Account Account::sample()
{
    Account account;
    account.userName = "ada";
    account.password = "analytical-engine";
    // Adds one notebook. Its update sequence number is the count before insertion plus one, so the
    // four notebooks get 1 to 4, and each was created 400 days before now.
    const auto notebook = [&](const char *name, const char *stack, bool isDefault) {
        edam::Notebook notebook;
        notebook.__set_guid(newGuid());
        notebook.__set_name(name);
        notebook.__set_defaultNotebook(isDefault);
        // An empty stack string leaves the stack field unset rather than setting it to an empty
        // name.
        if (stack[0] != '\0')
            notebook.__set_stack(stack);
        notebook.__set_serviceCreated(QDateTime::currentMSecsSinceEpoch() - 400LL * 24 * 3600 * 1000);
        notebook.__set_updateSequenceNum(int32_t(account.notebooks.size()) + 1);
        account.notebooks.push_back(notebook);
    };
    notebook("Inbox", "", true);
    notebook("Reading", "Home", false);
    notebook("Recipes", "Home", false);
    notebook("Work", "", false);
    for (const char *name : {"reading", "research", "recipe", "art", "books", "cooking", "design", "family",
                             "finance", "garden", "health", "history", "ideas", "journal", "music", "news",
                             "photos", "projects", "quotes", "science", "shopping", "todo", "travel", "work"}) {
        edam::Tag tag;
        tag.__set_guid(newGuid());
        tag.__set_name(name);
        // Tags are numbered from 100 up in list order, 100 to 123, well clear of the notebooks' 1
        // to 4.
        tag.__set_updateSequenceNum(int32_t(100 + account.tags.size()));
        account.tags.push_back(tag);
    }
    return account;
}

// Returns the first notebook whose defaultNotebook flag is both set and true, or nullptr if there
// is none. The pointer points into the notebooks vector, so it is no longer valid once that vector
// is changed.
const edam::Notebook *Account::defaultNotebook() const
{
    for (const edam::Notebook &notebook : notebooks) {
        if (notebook.__isset.defaultNotebook && notebook.defaultNotebook)
            return &notebook;
    }
    return nullptr;
}

// Reply that makes handleThrift answer with this bare HTTP status and a plain-text body instead of
// a Thrift message.
Reply Reply::httpStatus(int status)
{
    Reply reply;
    reply.kind = Kind::HttpStatus;
    reply.status = status;
    return reply;
}

// Reply that sends these bytes unchanged with status 200 as the Thrift body, whether or not they
// decode.
Reply Reply::garbage(QByteArray body)
{
    Reply reply;
    reply.kind = Kind::Body;
    reply.body = std::move(body);
    return reply;
}

// Reply that makes handleThrift return without ever calling respond on the exchange.
Reply Reply::drop()
{
    Reply reply;
    reply.kind = Kind::Drop;
    return reply;
}

// Copy of this reply with a delay; handleThrift sleeps for it after recording the call and before
// any gate or answer.
Reply Reply::after(std::chrono::milliseconds wait) const
{
    Reply reply = *this;
    reply.delay = wait;
    return reply;
}

// Copy of this reply held by a gate; handleThrift blocks in pass() until the gate is released,
// after any delay.
Reply Reply::heldBy(std::shared_ptr<ReplyGate> held) const
{
    Reply reply = *this;
    reply.gate = std::move(held);
    return reply;
}

// Opens the gate for good: every thread waiting in pass() wakes, and later passes do not block.
// The flag is set under the lock and waiters are notified after unlocking.
void ReplyGate::release()
{
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
    }
    m_released.notify_all();
}

// Whether release() has been called; once true it never turns false again.
bool ReplyGate::isReleased() const
{
    std::lock_guard lock(m_mutex);
    return m_open;
}

// Number of request threads currently blocked in pass(). A test can poll this to know a request
// has reached the gate before it acts.
int ReplyGate::heldCount() const
{
    std::lock_guard lock(m_mutex);
    return m_held;
}

// Counts this thread as held, then waits on the predicate. This copes with spurious wakeups and
// with a release that happened before the wait, and the thread stops being counted once it leaves.
void ReplyGate::pass()
{
    std::unique_lock lock(m_mutex);
    ++m_held;
    m_released.wait(lock, [this] { return m_open; });
    --m_held;
}

// Builds a user exception with this error code. An empty parameter leaves the parameter field
// unset instead of empty.
edam::EDAMUserException userException(edam::EDAMErrorCode::type code, const std::string &parameter)
{
    edam::EDAMUserException exception;
    exception.errorCode = code;
    if (!parameter.empty())
        exception.__set_parameter(parameter);
    return exception;
}

// Builds a system exception. The rate-limit duration is set only when given, and the message only
// when non-empty.
edam::EDAMSystemException systemException(edam::EDAMErrorCode::type code,
                                          std::optional<int32_t> rateLimitDuration,
                                          const std::string &message)
{
    edam::EDAMSystemException exception;
    exception.errorCode = code;
    if (rateLimitDuration)
        exception.__set_rateLimitDuration(*rateLimitDuration);
    if (!message.empty())
        exception.__set_message(message);
    return exception;
}

// Builds a not-found exception. The identifier is always set; an empty key stays unset.
edam::EDAMNotFoundException notFoundException(const std::string &identifier, const std::string &key)
{
    edam::EDAMNotFoundException exception;
    exception.__set_identifier(identifier);
    if (!key.empty())
        exception.__set_key(key);
    return exception;
}

namespace {

// Answers every call of one store from the current call's reply.
class Handler
{
public:
    // One handler per store, created once in the service constructor and shared by every request
    // thread. It keeps no per-call state; each call's reply comes from t_current.
    Handler(FakeEvernoteService &service, Store store) : m_service(service), m_store(store) {}

protected:
    // Answers whether the reply was scripted as a value (else the account, if any, may answer).
    template <class R, class... A>
    bool answer(const char *method, std::optional<std::string> token, R &out, const A &...arguments)
    {
        // R must be exactly the type stored in the scripted value, or std::any_cast throws
        // bad_any_cast. For a non-value reply, an authentication result is filled with defaults;
        // any other output keeps its default-constructed Thrift value. A false result lets the
        // caller fall back to the account.
        const Reply reply = take(method, token, arguments...);
        if (reply.kind == Reply::Kind::Value)
            out = std::any_cast<R>(reply.value);
        else if constexpr (std::is_same_v<R, edam::AuthenticationResult>)
            out = defaultAuthentication(method);
        return reply.kind == Reply::Kind::Value;
    }
    template <class... A>
    int32_t answerNumber(const char *method, std::optional<std::string> token, const A &...arguments)
    {
        const Reply reply = take(method, token, arguments...);
        return reply.kind == Reply::Kind::Value ? std::any_cast<int32_t>(reply.value) : 0;
    }
    template <class... A>
    void answerNone(const char *method, std::optional<std::string> token, const A &...arguments)
    {
        // Still records the call, checks the token and rethrows a scripted exception; there is no
        // result to fill.
        take(method, token, arguments...);
    }

    FakeEvernoteService &service() { return m_service; }
    Store store() const { return m_store; }

private:
    template <class... A>
    Reply take(const char *method, const std::optional<std::string> &token, const A &...arguments)
    {
        // Arguments are copied into a tuple in the method's parameter order before the token is
        // checked, so calls with a wrong token are recorded with their arguments as well.
        if (m_service.recordsArguments())
            m_service.recordArgumentsForTesting(t_current.index, std::make_tuple(arguments...));
        // Only methods that pass a token are checked. A mismatch throws INVALID_AUTH naming the
        // authenticationToken parameter, so the scripted reply is not used.
        if (token && *token != expectedToken(method))
            throw userException(edam::EDAMErrorCode::INVALID_AUTH, "authenticationToken");
        // A scripted exception is rethrown from inside the handler, so the processor deals with it
        // exactly as if the handler had raised it.
        if (t_current.reply.kind == Reply::Kind::Throw)
            std::rethrow_exception(t_current.reply.exception);
        return t_current.reply;
    }

    // The share store expects its own token on every call except authenticateToSharedNotebook,
    // which a client makes with the personal token to obtain the share token. Every other store
    // uses token(m_store).
    std::string expectedToken(const std::string &method) const
    {
        if (m_store == Store::Share && method == "authenticateToSharedNotebook")
            return kPersonalToken;
        return m_service.token(m_store);
    }

    // Default answer for authentication calls that were not scripted with a value.
    // authenticateToBusiness gets the business token plus the business store's URL; any other
    // method gets the share token with no store URL. In both cases the result expires a day from
    // now.
    edam::AuthenticationResult defaultAuthentication(const std::string &method) const
    {
        edam::AuthenticationResult result;
        result.currentTime = QDateTime::currentMSecsSinceEpoch();
        result.expiration = inOneDay();
        if (method == "authenticateToBusiness") {
            result.authenticationToken = kBusinessToken;
            result.__set_noteStoreUrl(m_service.storeUrl(Store::Business).toString().toStdString());
        } else {
            result.authenticationToken = kShareToken;
        }
        return result;
    }

    FakeEvernoteService &m_service;
    const Store m_store;
};

// Implements every note-store method by forwarding its name, its token and all its parameters, in
// order, to answer, answerNumber or answerNone. Tests that read recorded tuples rely on that
// order; receivedNotes, for example, reads the note at index 1 after the token. Only
// findNotesMetadata, getNoteApplicationDataEntry and createNote fall back to notes the service
// keeps.
class NoteStoreHandler : public Handler, virtual public edam::NoteStoreIf
{
public:
    using Handler::Handler;

    void getSyncState(edam::SyncState &_return, const std::string &authenticationToken) override
    {
        answer("getSyncState", authenticationToken, _return, authenticationToken);
    }
    void getSyncChunk(edam::SyncChunk &_return, const std::string &authenticationToken,
                      const int32_t afterUSN, const int32_t maxEntries, const bool fullSyncOnly) override
    {
        answer("getSyncChunk", authenticationToken, _return, authenticationToken, afterUSN, maxEntries,
               fullSyncOnly);
    }
    void getFilteredSyncChunk(edam::SyncChunk &_return, const std::string &authenticationToken,
                              const int32_t afterUSN, const int32_t maxEntries,
                              const edam::SyncChunkFilter &filter) override
    {
        answer("getFilteredSyncChunk", authenticationToken, _return, authenticationToken, afterUSN,
               maxEntries, filter);
    }
    void getLinkedNotebookSyncState(edam::SyncState &_return, const std::string &authenticationToken,
                                    const edam::LinkedNotebook &linkedNotebook) override
    {
        answer("getLinkedNotebookSyncState", authenticationToken, _return, authenticationToken,
               linkedNotebook);
    }
    void getLinkedNotebookSyncChunk(edam::SyncChunk &_return, const std::string &authenticationToken,
                                    const edam::LinkedNotebook &linkedNotebook, const int32_t afterUSN,
                                    const int32_t maxEntries, const bool fullSyncOnly) override
    {
        answer("getLinkedNotebookSyncChunk", authenticationToken, _return, authenticationToken,
               linkedNotebook, afterUSN, maxEntries, fullSyncOnly);
    }
    void listNotebooks(std::vector<edam::Notebook> &_return, const std::string &authenticationToken) override
    {
        answer("listNotebooks", authenticationToken, _return, authenticationToken);
    }
    void getNotebook(edam::Notebook &_return, const std::string &authenticationToken,
                     const edam::Guid &guid) override
    {
        answer("getNotebook", authenticationToken, _return, authenticationToken, guid);
    }
    void getDefaultNotebook(edam::Notebook &_return, const std::string &authenticationToken) override
    {
        answer("getDefaultNotebook", authenticationToken, _return, authenticationToken);
    }
    void createNotebook(edam::Notebook &_return, const std::string &authenticationToken,
                        const edam::Notebook &notebook) override
    {
        answer("createNotebook", authenticationToken, _return, authenticationToken, notebook);
    }
    int32_t updateNotebook(const std::string &authenticationToken, const edam::Notebook &notebook) override
    {
        return answerNumber("updateNotebook", authenticationToken, authenticationToken, notebook);
    }
    int32_t expungeNotebook(const std::string &authenticationToken, const edam::Guid &guid) override
    {
        return answerNumber("expungeNotebook", authenticationToken, authenticationToken, guid);
    }
    void listTags(std::vector<edam::Tag> &_return, const std::string &authenticationToken) override
    {
        answer("listTags", authenticationToken, _return, authenticationToken);
    }
    void listTagsByNotebook(std::vector<edam::Tag> &_return, const std::string &authenticationToken,
                            const edam::Guid &notebookGuid) override
    {
        answer("listTagsByNotebook", authenticationToken, _return, authenticationToken, notebookGuid);
    }
    void getTag(edam::Tag &_return, const std::string &authenticationToken, const edam::Guid &guid) override
    {
        answer("getTag", authenticationToken, _return, authenticationToken, guid);
    }
    void createTag(edam::Tag &_return, const std::string &authenticationToken, const edam::Tag &tag) override
    {
        answer("createTag", authenticationToken, _return, authenticationToken, tag);
    }
    int32_t updateTag(const std::string &authenticationToken, const edam::Tag &tag) override
    {
        return answerNumber("updateTag", authenticationToken, authenticationToken, tag);
    }
    void untagAll(const std::string &authenticationToken, const edam::Guid &guid) override
    {
        answerNone("untagAll", authenticationToken, authenticationToken, guid);
    }
    void listSearches(std::vector<edam::SavedSearch> &_return,
                      const std::string &authenticationToken) override
    {
        answer("listSearches", authenticationToken, _return, authenticationToken);
    }
    void getSearch(edam::SavedSearch &_return, const std::string &authenticationToken,
                   const edam::Guid &guid) override
    {
        answer("getSearch", authenticationToken, _return, authenticationToken, guid);
    }
    void createSearch(edam::SavedSearch &_return, const std::string &authenticationToken,
                      const edam::SavedSearch &search) override
    {
        answer("createSearch", authenticationToken, _return, authenticationToken, search);
    }
    int32_t updateSearch(const std::string &authenticationToken, const edam::SavedSearch &search) override
    {
        return answerNumber("updateSearch", authenticationToken, authenticationToken, search);
    }
    int32_t expungeSearch(const std::string &authenticationToken, const edam::Guid &guid) override
    {
        return answerNumber("expungeSearch", authenticationToken, authenticationToken, guid);
    }
    void findRelated(edam::RelatedResult &_return, const std::string &authenticationToken,
                     const edam::RelatedQuery &query, const edam::RelatedResultSpec &resultSpec) override
    {
        answer("findRelated", authenticationToken, _return, authenticationToken, query, resultSpec);
    }
    void findNotes(edam::NoteList &_return, const std::string &authenticationToken,
                   const edam::NoteFilter &filter, const int32_t offset, const int32_t maxNotes) override
    {
        answer("findNotes", authenticationToken, _return, authenticationToken, filter, offset, maxNotes);
    }
    int32_t findNoteOffset(const std::string &authenticationToken, const edam::NoteFilter &filter,
                           const edam::Guid &guid) override
    {
        return answerNumber("findNoteOffset", authenticationToken, authenticationToken, filter, guid);
    }
    void findNotesMetadata(edam::NotesMetadataList &_return, const std::string &authenticationToken,
                           const edam::NoteFilter &filter, const int32_t offset, const int32_t maxNotes,
                           const edam::NotesMetadataResultSpec &resultSpec) override
    {
        // Only when no value was scripted does the search run over stored notes. Without an
        // account findNotes yields nothing, and _return stays empty.
        if (!answer("findNotesMetadata", authenticationToken, _return, authenticationToken, filter, offset,
                    maxNotes, resultSpec)) {
            if (std::optional<edam::NotesMetadataList> found =
                    service().findNotes(store(), filter, offset, maxNotes, resultSpec))
                _return = std::move(*found);
        }
    }
    void findNoteCounts(edam::NoteCollectionCounts &_return, const std::string &authenticationToken,
                        const edam::NoteFilter &filter, const bool withTrash) override
    {
        answer("findNoteCounts", authenticationToken, _return, authenticationToken, filter, withTrash);
    }
    void getNote(edam::Note &_return, const std::string &authenticationToken, const edam::Guid &guid,
                 const bool withContent, const bool withResourcesData, const bool withResourcesRecognition,
                 const bool withResourcesAlternateData) override
    {
        answer("getNote", authenticationToken, _return, authenticationToken, guid, withContent,
               withResourcesData, withResourcesRecognition, withResourcesAlternateData);
    }
    void getNoteApplicationData(edam::LazyMap &_return, const std::string &authenticationToken,
                                const edam::Guid &guid) override
    {
        answer("getNoteApplicationData", authenticationToken, _return, authenticationToken, guid);
    }
    void getNoteApplicationDataEntry(std::string &_return, const std::string &authenticationToken,
                                     const edam::Guid &guid, const std::string &key) override
    {
        // Falls back to the stored note's application data. A missing note or key throws a
        // not-found exception from the service, which passes through this handler.
        if (!answer("getNoteApplicationDataEntry", authenticationToken, _return, authenticationToken, guid,
                    key)) {
            if (std::optional<std::string> value = service().applicationDataEntry(store(), guid, key))
                _return = std::move(*value);
        }
    }
    int32_t setNoteApplicationDataEntry(const std::string &authenticationToken, const edam::Guid &guid,
                                        const std::string &key, const std::string &value) override
    {
        return answerNumber("setNoteApplicationDataEntry", authenticationToken, authenticationToken, guid,
                            key, value);
    }
    int32_t unsetNoteApplicationDataEntry(const std::string &authenticationToken, const edam::Guid &guid,
                                          const std::string &key) override
    {
        return answerNumber("unsetNoteApplicationDataEntry", authenticationToken, authenticationToken, guid,
                            key);
    }
    void getNoteContent(std::string &_return, const std::string &authenticationToken,
                        const edam::Guid &guid) override
    {
        answer("getNoteContent", authenticationToken, _return, authenticationToken, guid);
    }
    void getNoteSearchText(std::string &_return, const std::string &authenticationToken,
                           const edam::Guid &guid, const bool noteOnly,
                           const bool tokenizeForIndexing) override
    {
        answer("getNoteSearchText", authenticationToken, _return, authenticationToken, guid, noteOnly,
               tokenizeForIndexing);
    }
    void getResourceSearchText(std::string &_return, const std::string &authenticationToken,
                               const edam::Guid &guid) override
    {
        answer("getResourceSearchText", authenticationToken, _return, authenticationToken, guid);
    }
    void getNoteTagNames(std::vector<std::string> &_return, const std::string &authenticationToken,
                         const edam::Guid &guid) override
    {
        answer("getNoteTagNames", authenticationToken, _return, authenticationToken, guid);
    }
    void createNote(edam::Note &_return, const std::string &authenticationToken,
                    const edam::Note &note) override
    {
        // The fallback is chosen by an empty guid, not by answer's result, so a scripted value
        // without a guid also leads to storing the note. Limit or quota errors from storeNote pass
        // through to the processor.
        answer("createNote", authenticationToken, _return, authenticationToken, note);
        if (_return.guid.empty()) {
            if (std::optional<edam::Note> stored = service().storeNote(note, store()))
                _return = *stored;
        }
    }
    void updateNote(edam::Note &_return, const std::string &authenticationToken,
                    const edam::Note &note) override
    {
        answer("updateNote", authenticationToken, _return, authenticationToken, note);
    }
    int32_t deleteNote(const std::string &authenticationToken, const edam::Guid &guid) override
    {
        return answerNumber("deleteNote", authenticationToken, authenticationToken, guid);
    }
    void copyNote(edam::Note &_return, const std::string &authenticationToken, const edam::Guid &noteGuid,
                  const edam::Guid &toNotebookGuid) override
    {
        answer("copyNote", authenticationToken, _return, authenticationToken, noteGuid, toNotebookGuid);
    }
    void listNoteVersions(std::vector<edam::NoteVersionId> &_return, const std::string &authenticationToken,
                          const edam::Guid &noteGuid) override
    {
        answer("listNoteVersions", authenticationToken, _return, authenticationToken, noteGuid);
    }
    void getNoteVersion(edam::Note &_return, const std::string &authenticationToken,
                        const edam::Guid &noteGuid, const int32_t updateSequenceNum,
                        const bool withResourcesData, const bool withResourcesRecognition,
                        const bool withResourcesAlternateData) override
    {
        answer("getNoteVersion", authenticationToken, _return, authenticationToken, noteGuid,
               updateSequenceNum, withResourcesData, withResourcesRecognition, withResourcesAlternateData);
    }
    void getResource(edam::Resource &_return, const std::string &authenticationToken, const edam::Guid &guid,
                     const bool withData, const bool withRecognition, const bool withAttributes,
                     const bool withAlternateData) override
    {
        answer("getResource", authenticationToken, _return, authenticationToken, guid, withData,
               withRecognition, withAttributes, withAlternateData);
    }
    void getResourceApplicationData(edam::LazyMap &_return, const std::string &authenticationToken,
                                    const edam::Guid &guid) override
    {
        answer("getResourceApplicationData", authenticationToken, _return, authenticationToken, guid);
    }
    void getResourceApplicationDataEntry(std::string &_return, const std::string &authenticationToken,
                                         const edam::Guid &guid, const std::string &key) override
    {
        answer("getResourceApplicationDataEntry", authenticationToken, _return, authenticationToken, guid,
               key);
    }
    int32_t setResourceApplicationDataEntry(const std::string &authenticationToken, const edam::Guid &guid,
                                            const std::string &key, const std::string &value) override
    {
        return answerNumber("setResourceApplicationDataEntry", authenticationToken, authenticationToken, guid,
                            key, value);
    }
    int32_t unsetResourceApplicationDataEntry(const std::string &authenticationToken, const edam::Guid &guid,
                                              const std::string &key) override
    {
        return answerNumber("unsetResourceApplicationDataEntry", authenticationToken, authenticationToken,
                            guid, key);
    }
    int32_t updateResource(const std::string &authenticationToken, const edam::Resource &resource) override
    {
        return answerNumber("updateResource", authenticationToken, authenticationToken, resource);
    }
    void getResourceData(std::string &_return, const std::string &authenticationToken,
                         const edam::Guid &guid) override
    {
        answer("getResourceData", authenticationToken, _return, authenticationToken, guid);
    }
    void getResourceByHash(edam::Resource &_return, const std::string &authenticationToken,
                           const edam::Guid &noteGuid, const std::string &contentHash, const bool withData,
                           const bool withRecognition, const bool withAlternateData) override
    {
        answer("getResourceByHash", authenticationToken, _return, authenticationToken, noteGuid, contentHash,
               withData, withRecognition, withAlternateData);
    }
    void getResourceRecognition(std::string &_return, const std::string &authenticationToken,
                                const edam::Guid &guid) override
    {
        answer("getResourceRecognition", authenticationToken, _return, authenticationToken, guid);
    }
    void getResourceAlternateData(std::string &_return, const std::string &authenticationToken,
                                  const edam::Guid &guid) override
    {
        answer("getResourceAlternateData", authenticationToken, _return, authenticationToken, guid);
    }
    void getResourceAttributes(edam::ResourceAttributes &_return, const std::string &authenticationToken,
                               const edam::Guid &guid) override
    {
        answer("getResourceAttributes", authenticationToken, _return, authenticationToken, guid);
    }
    // Public notebooks take no token, so nullopt skips the token check. The recorded tuple is
    // (userId, publicUri).
    void getPublicNotebook(edam::Notebook &_return, const edam::UserID userId,
                           const std::string &publicUri) override
    {
        answer("getPublicNotebook", std::nullopt, _return, userId, publicUri);
    }
    void createSharedNotebook(edam::SharedNotebook &_return, const std::string &authenticationToken,
                              const edam::SharedNotebook &sharedNotebook) override
    {
        answer("createSharedNotebook", authenticationToken, _return, authenticationToken, sharedNotebook);
    }
    int32_t sendMessageToSharedNotebookMembers(const std::string &authenticationToken,
                                               const edam::Guid &notebookGuid, const std::string &messageText,
                                               const std::vector<std::string> &recipients) override
    {
        return answerNumber("sendMessageToSharedNotebookMembers", authenticationToken, authenticationToken,
                            notebookGuid, messageText, recipients);
    }
    void listSharedNotebooks(std::vector<edam::SharedNotebook> &_return,
                             const std::string &authenticationToken) override
    {
        answer("listSharedNotebooks", authenticationToken, _return, authenticationToken);
    }
    void createLinkedNotebook(edam::LinkedNotebook &_return, const std::string &authenticationToken,
                              const edam::LinkedNotebook &linkedNotebook) override
    {
        answer("createLinkedNotebook", authenticationToken, _return, authenticationToken, linkedNotebook);
    }
    int32_t updateLinkedNotebook(const std::string &authenticationToken,
                                 const edam::LinkedNotebook &linkedNotebook) override
    {
        return answerNumber("updateLinkedNotebook", authenticationToken, authenticationToken, linkedNotebook);
    }
    void listLinkedNotebooks(std::vector<edam::LinkedNotebook> &_return,
                             const std::string &authenticationToken) override
    {
        answer("listLinkedNotebooks", authenticationToken, _return, authenticationToken);
    }
    void authenticateToSharedNotebook(edam::AuthenticationResult &_return,
                                      const std::string &shareKeyOrGlobalId,
                                      const std::string &authenticationToken) override
    {
        // Here the token is the second parameter. It is checked against the personal token by
        // expectedToken and recorded after the share key.
        answer("authenticateToSharedNotebook", authenticationToken, _return, shareKeyOrGlobalId,
               authenticationToken);
    }
    void getSharedNotebookByAuth(edam::SharedNotebook &_return,
                                 const std::string &authenticationToken) override
    {
        answer("getSharedNotebookByAuth", authenticationToken, _return, authenticationToken);
    }
    void emailNote(const std::string &authenticationToken,
                   const edam::NoteEmailParameters &parameters) override
    {
        answerNone("emailNote", authenticationToken, authenticationToken, parameters);
    }
    void shareNote(std::string &_return, const std::string &authenticationToken,
                   const edam::Guid &guid) override
    {
        answer("shareNote", authenticationToken, _return, authenticationToken, guid);
    }
    void stopSharingNote(const std::string &authenticationToken, const edam::Guid &guid) override
    {
        answerNone("stopSharingNote", authenticationToken, authenticationToken, guid);
    }
    void authenticateToSharedNote(edam::AuthenticationResult &_return, const std::string &guid,
                                  const std::string &noteKey, const std::string &authenticationToken) override
    {
        // No token check at all; the recorded tuple is (guid, noteKey, authenticationToken), and
        // an unscripted call gets the default share-token result.
        answer("authenticateToSharedNote", std::nullopt, _return, guid, noteKey, authenticationToken);
    }
    int32_t updateSharedNotebook(const std::string &authenticationToken,
                                 const edam::SharedNotebook &sharedNotebook) override
    {
        return answerNumber("updateSharedNotebook", authenticationToken, authenticationToken, sharedNotebook);
    }
    int32_t setSharedNotebookRecipientSettings(
        const std::string &authenticationToken, const int64_t sharedNotebookId,
        const edam::SharedNotebookRecipientSettings &recipientSettings) override
    {
        return answerNumber("setSharedNotebookRecipientSettings", authenticationToken, authenticationToken,
                            sharedNotebookId, recipientSettings);
    }
};

// Serves the user store. Only authenticateToBusiness is answered here, and its token must equal
// token(Store::User), which is the personal token.
class UserStoreHandler : public Handler, virtual public edam::UserStoreIf
{
public:
    using Handler::Handler;

    void authenticateToBusiness(edam::AuthenticationResult &_return,
                                const std::string &authenticationToken) override
    {
        answer("authenticateToBusiness", authenticationToken, _return, authenticationToken);
    }
};

} // namespace

// Thrift processor for each store, looked up with at() in handleThrift. Kept behind a pointer so
// the Thrift types stay out of the header.
struct FakeEvernoteService::Stores
{
    std::map<Store, std::shared_ptr<apache::thrift::TProcessor>> processors;
};

// All four processors exist before the server is created, because the server may call handle()
// from its threads as soon as it starts.
FakeEvernoteService::FakeEvernoteService(Options options)
    : m_options(std::move(options)), m_stores(std::make_unique<Stores>())
{
    for (Store store : {Store::Personal, Store::Share, Store::Business})
        m_stores->processors[store] =
            std::make_shared<edam::NoteStoreProcessor>(std::make_shared<NoteStoreHandler>(*this, store));
    m_stores->processors[Store::User] =
        std::make_shared<edam::UserStoreProcessor>(std::make_shared<UserStoreHandler>(*this, Store::User));
    m_server = std::make_unique<testsupport::TestHttpServer>(
        [this](testsupport::TestHttpServer::Exchange &exchange) { handle(exchange); },
        testsupport::TestHttpServer::Serving::Concurrently);
}

// Copies the gate list under the lock and releases each live gate, so no request thread stays
// blocked in pass() while the server is torn down. Expired weak pointers are skipped.
FakeEvernoteService::~FakeEvernoteService()
{
    std::vector<std::weak_ptr<ReplyGate>> gates;
    {
        std::lock_guard lock(m_mutex);
        gates = m_gates;
    }
    for (const std::weak_ptr<ReplyGate> &weak : gates) {
        if (const std::shared_ptr<ReplyGate> gate = weak.lock())
            gate->release();
    }
    m_server.reset();
}

// Server root address with an empty path; OAuth paths and store paths are resolved against it.
QUrl FakeEvernoteService::baseUrl() const
{
    return m_server->url(QString());
}

// Client configuration that points at this server, with the consumer key and secret the OAuth
// handler checks signatures against.
evernote::Config FakeEvernoteService::config() const
{
    return {baseUrl().toString(), m_options.consumerKey, m_options.consumerSecret};
}

QUrl FakeEvernoteService::storeUrl(Store store) const
{
    return m_server->url(pathOf(store));
}

// The personal and user stores share the personal token; the share and business stores each have
// their own.
std::string FakeEvernoteService::token(Store store) const
{
    switch (store) {
    case Store::Share:
        return kShareToken;
    case Store::Business:
        return kBusinessToken;
    case Store::Personal:
    case Store::User:
        break;
    }
    return kPersonalToken;
}

// Credentials matching what a completed OAuth exchange hands out: personal token, shard s1, user
// id 1, the personal store's URL and an expiry a day away. They let a test skip the browser flow.
evernote::Credentials FakeEvernoteService::credentials() const
{
    evernote::Credentials credentials;
    credentials.serviceUrl = config().serviceUrl();
    credentials.authenticationToken = kPersonalToken;
    credentials.noteStoreUrl = storeUrl(Store::Personal);
    credentials.userId = 1;
    credentials.shardId = QStringLiteral("s1");
    credentials.expiration = inOneDay();
    return credentials;
}

// Linked notebook that leads a client to the share store with the fixed share key. A businessId of
// 0 leaves the business field unset.
edam::LinkedNotebook FakeEvernoteService::linkedNotebook(int32_t businessId) const
{
    edam::LinkedNotebook linked;
    linked.__set_shareName("Shared");
    linked.__set_username("owner");
    linked.__set_shareKey(kShareKey);
    linked.__set_noteStoreUrl(storeUrl(Store::Share).toString().toStdString());
    if (businessId != 0)
        linked.__set_businessId(businessId);
    return linked;
}

// Caller must hold m_mutex. Only a weak reference is kept, so the destructor can release gates
// still alive without keeping any alive itself.
void FakeEvernoteService::keepGate(const Reply &reply)
{
    if (reply.gate)
        m_gates.push_back(reply.gate);
}

// Queues a one-shot reply. Replies for the same store and method are handed out first in, first
// out, each to exactly one call.
void FakeEvernoteService::script(Store store, const std::string &method, Reply reply)
{
    std::lock_guard lock(m_mutex);
    keepGate(reply);
    m_scripts[{store, method}].push_back(std::move(reply));
}

// Replaces the standing reply for this store and method. It is used only once that store and
// method has no queued reply left, and it is never used up.
void FakeEvernoteService::setDefault(Store store, const std::string &method, Reply reply)
{
    std::lock_guard lock(m_mutex);
    keepGate(reply);
    m_defaults[{store, method}] = std::move(reply);
}

// How the authorization page answers when no account is set: approve, decline or send back a wrong
// token.
void FakeEvernoteService::setAuthorization(Authorization authorization)
{
    std::lock_guard lock(m_mutex);
    m_authorization = authorization;
}

// HTTP status for both OAuth token steps. Any value other than 200 refuses them after the token
// lookup and before the signature check.
void FakeEvernoteService::setOAuthStatus(int status)
{
    std::lock_guard lock(m_mutex);
    m_oauthStatus = status;
}

// Turns on the account-backed behaviour: interactive sign-in pages, notebook and tag lists on the
// personal store, and note storage and search.
void FakeEvernoteService::answerAsAccount(Account account)
{
    std::lock_guard lock(m_mutex);
    m_account = std::move(account);
}

// Copy of the account as it is now, including upload usage and any tags created while storing
// notes.
std::optional<Account> FakeEvernoteService::account() const
{
    std::lock_guard lock(m_mutex);
    return m_account;
}

// Without an account this returns nullopt, and createNote keeps whatever answer produced. Each
// check below throws a user exception before anything is counted.
std::optional<edam::Note> FakeEvernoteService::storeNote(const edam::Note &sent, Store store)
{
    std::lock_guard lock(m_mutex);
    if (!m_account)
        return std::nullopt;
    // The service's own order: the content first, then each resource, the whole note, the quota.
    if (int64_t(sent.content.size()) > evernote::limits::kNoteContentLengthMax)
        throw userException(edam::EDAMErrorCode::BAD_DATA_FORMAT, "Note.content");
    // A note's size counts its content in Unicode characters (each begins with a byte that is not a
    // UTF-8 continuation byte) and its resources in bytes.
    int64_t size = std::count_if(sent.content.begin(), sent.content.end(),
                                 [](char byte) { return (uchar(byte) & 0xc0) != 0x80; });
    // A resource counts the length of its body when one is sent, else its declared size. For
    // example, content "héllo" is 6 bytes but counts 5 characters, because é's second byte is a
    // continuation byte, and a 5120-byte body then brings the size to 5125.
    for (const edam::Resource &resource : sent.resources) {
        const int64_t bytes = resource.data.__isset.body ? int64_t(resource.data.body.size()) : resource.data.size;
        if (bytes > m_account->resourceSizeMax)
            throw userException(edam::EDAMErrorCode::LIMIT_REACHED, "Resource.data.size");
        size += bytes;
    }
    // The limit is inclusive: a note exactly noteSizeMax in size is accepted.
    if (size > m_account->noteSizeMax)
        throw userException(edam::EDAMErrorCode::LIMIT_REACHED, "Note.size");
    // The quota is also inclusive. A note that fails any check adds nothing to uploaded, since the
    // sum is only added below.
    if (m_account->uploaded + size > m_account->uploadLimit)
        throw userException(edam::EDAMErrorCode::QUOTA_REACHED, "Accounting.uploadLimit");
    m_account->uploaded += size;
    edam::Note note = sent;
    note.__set_guid(newGuid());
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    if (!note.__isset.created)
        note.__set_created(now);
    note.__set_updated(now);
    // 1000 plus the number of recorded calls, which already includes this createNote. If it is the
    // first call ever, the note gets 1001, and later notes get higher numbers.
    note.__set_updateSequenceNum(int32_t(1000 + m_calls.size()));
    // A note sent without a notebook goes to the account's default notebook, or keeps no notebook
    // if none is marked default.
    if (!note.__isset.notebookGuid) {
        if (const edam::Notebook *notebook = m_account->defaultNotebook())
            note.__set_notebookGuid(notebook->guid);
    }
    // Tag names match existing tags regardless of case, so "Recipe" finds "recipe". An unknown
    // name adds a new tag, without a sequence number, to the account. Each guid is added only
    // once, even if it was sent both as a guid and as a name.
    std::vector<edam::Guid> tagGuids = note.tagGuids;
    for (const std::string &name : note.tagNames) {
        auto found = std::find_if(m_account->tags.begin(), m_account->tags.end(), [&](const edam::Tag &tag) {
            return QString::fromStdString(tag.name).compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0;
        });
        if (found == m_account->tags.end()) {
            edam::Tag tag;
            tag.__set_guid(newGuid());
            tag.__set_name(name);
            m_account->tags.push_back(tag);
            found = std::prev(m_account->tags.end());
        }
        if (std::find(tagGuids.begin(), tagGuids.end(), found->guid) == tagGuids.end())
            tagGuids.push_back(found->guid);
    }
    // Names are cleared and marked unset, so both the stored note and the answer carry tag guids
    // only.
    note.__set_tagGuids(tagGuids);
    note.tagNames.clear();
    note.__isset.tagNames = false;
    // The stored copy keeps the full content and resource bodies, and its resources have no guids;
    // only the answer below gets resource guids.
    m_notes.push_back({store, note});
    // The service answers without the content and the resources' bodies.
    note.content.clear();
    note.__isset.content = false;
    // Each call to storeNote gives the returned resources fresh guids tied to the new note's guid,
    // with their bodies removed.
    for (edam::Resource &resource : note.resources) {
        resource.__set_guid(newGuid());
        resource.__set_noteGuid(note.guid);
        resource.data.body.clear();
        resource.data.__isset.body = false;
    }
    return note;
}

// Copies of this store's notes in the order they were stored; each reflects any later trashing.
std::vector<edam::Note> FakeEvernoteService::storedNotes(Store store) const
{
    std::lock_guard lock(m_mutex);
    std::vector<edam::Note> notes;
    for (const auto &[where, note] : m_notes) {
        if (where == store)
            notes.push_back(note);
    }
    return notes;
}

// Marks every stored note with this guid as inactive and sets its deletion time to now. An unknown
// guid changes nothing, and no account is needed.
void FakeEvernoteService::moveToTrash(const edam::Guid &guid)
{
    std::lock_guard lock(m_mutex);
    for (auto &[where, note] : m_notes) {
        if (note.guid == guid) {
            note.__set_active(false);
            note.__set_deleted(QDateTime::currentMSecsSinceEpoch());
        }
    }
}

// Without an account this returns nullopt, so the handler's empty answer stands. Offset and
// maxNotes are checked before the filter.
std::optional<edam::NotesMetadataList> FakeEvernoteService::findNotes(Store store, const edam::NoteFilter &filter,
                                                                      int32_t offset, int32_t maxNotes,
                                                                      const edam::NotesMetadataResultSpec &resultSpec)
{
    std::lock_guard lock(m_mutex);
    if (!m_account)
        return std::nullopt;
    // Both bounds are inclusive; 0 and kUserNotesMax are accepted.
    if (offset < 0 || offset > evernote::limits::kUserNotesMax)
        throw userException(edam::EDAMErrorCode::BAD_DATA_FORMAT, "offset");
    if (maxNotes < 0 || maxNotes > evernote::limits::kUserNotesMax)
        throw userException(edam::EDAMErrorCode::BAD_DATA_FORMAT, "maxNotes");
    // The search grammar is documented elsewhere than in the interface files: a fake that guessed
    // at it would answer what the service may not. The program searches without words.
    if (filter.__isset.words || filter.__isset.emphasized)
        throw std::runtime_error("the fake service does not evaluate search words");
    // An inactive filter set to true lists only trashed notes; otherwise only active ones. A note
    // whose active flag was never set counts as active.
    const bool trash = filter.__isset.inactive && filter.inactive;
    std::vector<const edam::Note *> matching;
    for (const auto &[where, note] : m_notes) {
        const bool active = !note.__isset.active || note.active;
        // Skips notes from other stores and notes on the wrong side of the trash split.
        if (where != store || active == trash)
            continue;
        if (filter.__isset.notebookGuid && note.notebookGuid != filter.notebookGuid)
            continue;
        // A note must carry every tag in the filter; a set but empty tag list matches every note.
        if (filter.__isset.tagGuids &&
            !std::all_of(filter.tagGuids.begin(), filter.tagGuids.end(), [&](const edam::Guid &tag) {
                return std::find(note.tagGuids.begin(), note.tagGuids.end(), tag) != note.tagGuids.end();
            }))
            continue;
        matching.push_back(&note);
    }
    // In the order the filter asks for (by default as made); ties keep the order the notes were made.
    const bool ascending = filter.__isset.ascending && filter.ascending;
    // The order is fixed for the whole call, so every key in one sort holds the same variant
    // alternative. An unset order, and any order not named here, falls to the update sequence
    // number.
    const auto key = [&](const edam::Note &note) -> std::variant<int64_t, std::string> {
        switch (filter.__isset.order ? filter.order : 0) {
        case edam::NoteSortOrder::CREATED:
            return note.created;
        case edam::NoteSortOrder::UPDATED:
            return note.updated;
        case edam::NoteSortOrder::UPDATE_SEQUENCE_NUMBER:
            return int64_t(note.updateSequenceNum);
        case edam::NoteSortOrder::TITLE:
            return note.title;
        default:
            return int64_t(note.updateSequenceNum);
        }
    };
    // Titles compare as std::string bytes, so the comparison is case-sensitive. Swapping the
    // arguments for descending keeps stable_sort's ties in storing order either way.
    std::stable_sort(matching.begin(), matching.end(), [&](const edam::Note *a, const edam::Note *b) {
        return ascending ? key(*a) < key(*b) : key(*b) < key(*a);
    });
    edam::NotesMetadataList list;
    // startIndex echoes the requested offset, and totalNotes counts every match, not just this
    // page.
    list.startIndex = offset;
    list.totalNotes = int32_t(matching.size());
    // Uses the same 1000-plus-calls scheme as stored notes' sequence numbers.
    list.__set_updateCount(int32_t(1000 + m_calls.size()));
    // "The service will not return more than 250 notes in a single request."
    const size_t end = std::min(matching.size(), size_t(offset) + size_t(std::min(maxNotes, 250)));
    for (size_t i = size_t(offset); i < end; ++i) {
        const edam::Note &note = *matching[i];
        edam::NoteMetadata metadata;
        metadata.guid = note.guid;
        // The guid is always filled; every other field only when the result spec asks for it.
        if (resultSpec.includeTitle)
            metadata.__set_title(note.title);
        if (resultSpec.includeCreated)
            metadata.__set_created(note.created);
        if (resultSpec.includeUpdated)
            metadata.__set_updated(note.updated);
        // Deleted time and notebook are copied only when the note actually has them, even if the
        // spec asks.
        if (resultSpec.includeDeleted && note.__isset.deleted)
            metadata.__set_deleted(note.deleted);
        if (resultSpec.includeUpdateSequenceNum)
            metadata.__set_updateSequenceNum(note.updateSequenceNum);
        if (resultSpec.includeNotebookGuid && note.__isset.notebookGuid)
            metadata.__set_notebookGuid(note.notebookGuid);
        if (resultSpec.includeTagGuids)
            metadata.__set_tagGuids(note.tagGuids);
        if (resultSpec.includeAttributes) {
            // A lazy map comes with its keys or its values; the documents promise the values only from
            // the calls made for them (getNoteApplicationData, getNoteApplicationDataEntry).
            edam::NoteAttributes attributes = note.attributes;
            // The full map is replaced by the sorted set of its key names and the values are
            // dropped. This works on a copy, so the stored note keeps its values for
            // applicationDataEntry.
            if (attributes.__isset.applicationData) {
                edam::LazyMap keys;
                std::set<std::string> names;
                for (const auto &[name, value] : attributes.applicationData.fullMap)
                    names.insert(name);
                keys.__set_keysOnly(names);
                attributes.__set_applicationData(keys);
            }
            metadata.__set_attributes(attributes);
        }
        list.notes.push_back(std::move(metadata));
    }
    return list;
}

// Returns nullopt only without an account. Otherwise it returns the value from the first note in
// this store with this guid, or throws not-found naming the key or the guid.
std::optional<std::string> FakeEvernoteService::applicationDataEntry(Store store, const edam::Guid &guid,
                                                                     const std::string &key)
{
    std::lock_guard lock(m_mutex);
    if (!m_account)
        return std::nullopt;
    for (const auto &[where, note] : m_notes) {
        if (where != store || note.guid != guid)
            continue;
        const auto found = note.attributes.applicationData.fullMap.find(key);
        if (found == note.attributes.applicationData.fullMap.end())
            throw notFoundException("NoteAttributes.applicationData.key", key);
        return found->second;
    }
    throw notFoundException("Note.guid", guid);
}

// Notes sent to the personal store's createNote, in call order. This only works when arguments are
// recorded; calls without recorded arguments are skipped. The tuple types must match the recording
// exactly for argumentsAs to work.
std::vector<edam::Note> FakeEvernoteService::receivedNotes() const
{
    std::vector<edam::Note> notes;
    for (const Call &call : calls(Store::Personal, "createNote")) {
        if (call.arguments.has_value())
            notes.push_back(std::get<1>(call.argumentsAs<std::string, edam::Note>()));
    }
    return notes;
}

// Called outside m_mutex from request threads, so the observer may run on several threads at once
// and may call back into the service.
void FakeEvernoteService::tell(const std::string &line) const
{
    if (m_options.callObserver)
        m_options.callObserver(line);
}

// Copy of every recorded call in arrival order, taken under the lock.
std::vector<Call> FakeEvernoteService::calls() const
{
    std::lock_guard lock(m_mutex);
    return m_calls;
}

// Filters a snapshot, so later calls do not change the returned list; the order is kept.
std::vector<Call> FakeEvernoteService::calls(Store store, const std::string &method) const
{
    std::vector<Call> matching;
    for (const Call &call : calls()) {
        if (call.store == store && call.method == method)
            matching.push_back(call);
    }
    return matching;
}

// Number of OAuth requests refused for a wrong consumer key or signature.
int FakeEvernoteService::badSignatureCount() const
{
    std::lock_guard lock(m_mutex);
    return m_badSignatures;
}

// Records the call before choosing its reply, so calls that later fail, drop or wait are still
// counted. Replies are chosen in order: a queued reply, then the standing default, then account
// data (personal store only), then a default-constructed Reply.
Reply FakeEvernoteService::takeReply(Store store, const std::string &method, size_t *index)
{
    tell(std::string(nameOf(store)) + " " + method);
    std::lock_guard lock(m_mutex);
    *index = m_calls.size();
    m_calls.push_back({store, method, {}});
    auto scripted = m_scripts.find({store, method});
    if (scripted != m_scripts.end() && !scripted->second.empty()) {
        // Moved out and popped, so the same queued reply never answers twice; any gate stays
        // listed in m_gates.
        Reply reply = std::move(scripted->second.front());
        scripted->second.pop_front();
        return reply;
    }
    auto fallback = m_defaults.find({store, method});
    // The default is returned by copy and stays in place for later calls.
    if (fallback != m_defaults.end())
        return fallback->second;
    if (m_account && store == Store::Personal) {
        if (method == "listNotebooks")
            return Reply::with(m_account->notebooks);
        if (method == "listTags")
            return Reply::with(m_account->tags);
        // getDefaultNotebook falls through to the empty reply when the account has no default
        // notebook.
        if (method == "getDefaultNotebook" && m_account->defaultNotebook())
            return Reply::with(*m_account->defaultNotebook());
    }
    return Reply{};
}

// No-op unless the option is on. An index past the end leaves the records untouched.
void FakeEvernoteService::recordArgumentsForTesting(size_t index, std::any arguments)
{
    if (!m_options.recordArguments)
        return;
    std::lock_guard lock(m_mutex);
    if (index < m_calls.size())
        m_calls[index].arguments = std::move(arguments);
}

// Routes on the path alone; the query plays no part. A non-POST request to a store path gets 405,
// and any other path gets 404.
void FakeEvernoteService::handle(testsupport::TestHttpServer::Exchange &exchange)
{
    const QUrl target(QString::fromLatin1(exchange.request().target));
    const QString path = target.path();
    if (path == QLatin1String("/oauth")) {
        handleOAuth(exchange, target);
        return;
    }
    if (path == QLatin1String("/OAuth.action")) {
        handleAuthorizationPage(exchange, target);
        return;
    }
    for (Store store : {Store::Personal, Store::Share, Store::Business, Store::User}) {
        if (path == pathOf(store)) {
            if (exchange.request().method != "POST") {
                exchange.respond(405, "text/plain", "POST only");
                return;
            }
            handleThrift(exchange, store);
            return;
        }
    }
    exchange.respond(404, "text/plain", "no such route");
}

// Handles both OAuth token steps on one path. A request without oauth_token asks for a temporary
// token; one with it exchanges an authorized temporary token for the personal token. Parameters
// are read from the query only.
void FakeEvernoteService::handleOAuth(testsupport::TestHttpServer::Exchange &exchange, const QUrl &target)
{
    const oauth::Parameters parameters = oauth::parseForm(target.query(QUrl::FullyEncoded).toLatin1());
    const QString token = oauth::value(parameters, QStringLiteral("oauth_token"));
    tell(token.isEmpty() ? "oauth request-token" : "oauth access-token");
    std::string tokenSecret;
    int status;
    {
        std::lock_guard lock(m_mutex);
        status = m_oauthStatus;
        // An unknown temporary token is refused with 401 before the scripted status or the
        // signature is looked at.
        if (!token.isEmpty()) {
            auto found = m_temporarySecrets.find(token.toStdString());
            if (found == m_temporarySecrets.end()) {
                exchange.respond(401, "text/plain", "unknown token");
                return;
            }
            tokenSecret = found->second;
        }
    }
    if (status != 200) {
        exchange.respond(status, "text/plain", "refused");
        return;
    }
    // The signature covers everything but itself, over the address without its query.
    QUrl signedUrl = baseUrl();
    // The base string uses the server's scheme, host and port with the request's path. The key
    // combines the consumer secret with the temporary secret, which is empty on the first step.
    signedUrl.setPath(target.path());
    const QByteArray base = oauth::signatureBaseString(exchange.request().method, signedUrl, parameters);
    const QString expected =
        oauth::hmacSha1Signature(base, m_options.consumerSecret, QString::fromStdString(tokenSecret));
    // A wrong consumer key is counted and answered the same way as a wrong signature.
    if (oauth::value(parameters, QStringLiteral("oauth_consumer_key")) != m_options.consumerKey ||
        oauth::value(parameters, QStringLiteral("oauth_signature")) != expected) {
        {
            std::lock_guard lock(m_mutex);
            ++m_badSignatures;
        }
        exchange.respond(401, "text/plain", "invalid signature");
        return;
    }
    // First step: issue a fresh temporary token and secret, remember them for the authorization
    // page and the second step, and answer form-encoded.
    if (token.isEmpty()) {
        const std::string temporary =
            "temp-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        const std::string secret =
            "secret-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        {
            std::lock_guard lock(m_mutex);
            m_temporarySecrets[temporary] = secret;
        }
        exchange.respond(200, "application/x-www-form-urlencoded",
                         QByteArray("oauth_token=") + temporary.c_str() +
                             "&oauth_token_secret=" + secret.c_str() + "&oauth_callback_confirmed=true");
        return;
    }
    std::string verifier;
    {
        std::lock_guard lock(m_mutex);
        // operator[] gives an empty verifier for a token that was never approved, which fails
        // below. The temporary secret is erased whatever the outcome, so a second exchange with
        // the same token gets 401 "unknown token".
        verifier = m_verifiers[token.toStdString()];
        m_temporarySecrets.erase(token.toStdString());
    }
    if (verifier.empty() ||
        oauth::value(parameters, QStringLiteral("oauth_verifier")).toStdString() != verifier) {
        exchange.respond(401, "text/plain", "invalid verifier");
        return;
    }
    // Access-token answer with the personal token, an empty secret, and shard, user and store
    // fields matching credentials().
    const oauth::Parameters answer{
        {QStringLiteral("oauth_token"), QString::fromLatin1(kPersonalToken)},
        {QStringLiteral("oauth_token_secret"), QString()},
        {QStringLiteral("edam_shard"), QStringLiteral("s1")},
        {QStringLiteral("edam_userId"), QStringLiteral("1")},
        {QStringLiteral("edam_expires"), QString::number(inOneDay())},
        {QStringLiteral("edam_noteStoreUrl"), storeUrl(Store::Personal).toString()},
        {QStringLiteral("edam_webApiUrlPrefix"), baseUrl().toString() + QStringLiteral("/shard/s1/")},
    };
    // Builds the query on an empty URL only to reuse its encoding as the form body.
    exchange.respond(200, "application/x-www-form-urlencoded",
                     oauth::withQuery(QUrl(), answer).query(QUrl::FullyEncoded).toLatin1());
}

// The token must be a live temporary token, else 400. With an account set, the interactive pages
// take over; without one, the scripted authorization redirects at once.
void FakeEvernoteService::handleAuthorizationPage(testsupport::TestHttpServer::Exchange &exchange,
                                                  const QUrl &target)
{
    const oauth::Parameters parameters = oauth::parseForm(target.query(QUrl::FullyEncoded).toLatin1());
    const std::string token = oauth::value(parameters, QStringLiteral("oauth_token")).toStdString();
    Authorization authorization;
    bool hasAccount = false;
    {
        std::lock_guard lock(m_mutex);
        if (!m_temporarySecrets.count(token)) {
            exchange.respond(400, "text/plain", "unknown token");
            return;
        }
        authorization = m_authorization;
        hasAccount = m_account.has_value();
    }
    if (hasAccount) {
        handleAccountPage(exchange, token);
        return;
    }
    tell("oauth authorize");
    redirectAuthorized(exchange, token, authorization);
}

// The step comes from a POSTed form body. A GET, or a POST without a step, shows the sign-in page.
void FakeEvernoteService::handleAccountPage(testsupport::TestHttpServer::Exchange &exchange,
                                            const std::string &token)
{
    const oauth::Parameters form = exchange.request().method == "POST"
                                       ? oauth::parseForm(exchange.request().body)
                                       : oauth::Parameters{};
    const std::string step = oauth::value(form, QStringLiteral("step")).toStdString();
    std::string userName;
    std::string password;
    {
        std::lock_guard lock(m_mutex);
        userName = m_account->userName;
        password = m_account->password;
    }
    // The token travels both in the form's action query, where handleAuthorizationPage reads it,
    // and as a hidden field.
    const QByteArray hiddenToken = "<input type=\"hidden\" name=\"oauth_token\" value=\"" + escaped(token) + "\">";
    const QByteArray signIn = accountPage(
        "Sign in", "<form method=\"post\" action=\"/OAuth.action?oauth_token=" + escaped(token) +
                       "\">" + hiddenToken +
                       "<input type=\"hidden\" name=\"step\" value=\"signin\">"
                       "<input name=\"username\" id=\"username\" placeholder=\"Username\" autofocus>"
                       "<input name=\"password\" id=\"password\" type=\"password\" placeholder=\"Password\">"
                       "<button type=\"submit\" id=\"signin\">Sign in</button></form>");
    // No step yet: serve the sign-in form whose fields have fixed ids.
    if (step.empty()) {
        tell("oauth sign-in page");
        exchange.respond(200, "text/html; charset=utf-8", signIn);
        return;
    }
    // User name and password must both match exactly. A mismatch re-serves the sign-in form with
    // an error paragraph whose id is error.
    if (step == "signin") {
        const bool known = oauth::value(form, QStringLiteral("username")).toStdString() == userName &&
                           oauth::value(form, QStringLiteral("password")).toStdString() == password;
        tell(known ? "oauth signed in" : "oauth sign-in refused");
        if (!known) {
            exchange.respond(200, "text/html; charset=utf-8",
                             signIn + "<p id=\"error\">Incorrect username or password.</p>");
            return;
        }
        // After sign-in, the page offers two submit buttons that post step authorize or step
        // decline.
        exchange.respond(
            200, "text/html; charset=utf-8",
            accountPage("Authorize access",
                        "<form method=\"post\" action=\"/OAuth.action?oauth_token=" + escaped(token) + "\">" +
                            hiddenToken + "<button type=\"submit\" name=\"step\" value=\"authorize\" id=\"authorize\">"
                                          "Authorize</button>"
                                          "<button type=\"submit\" name=\"step\" value=\"decline\" id=\"decline\">"
                                          "Decline</button></form><p>Tarnwick asks to reach the notes of " +
                            escaped(userName) + ".</p>"));
        return;
    }
    // Only the step value "authorize" approves; "decline" and any other value decline.
    tell("oauth " + step);
    redirectAuthorized(exchange, token, step == "authorize" ? Authorization::Approve : Authorization::Decline);
}

// Redirects to the consumer's return scheme with the token, plus a verifier when approved. With no
// consumer key, the return address is empty and only the query remains.
void FakeEvernoteService::redirectAuthorized(testsupport::TestHttpServer::Exchange &exchange,
                                             const std::string &token, Authorization authorization)
{
    const QString returnAddress =
        m_options.consumerKey.isEmpty()
            ? QString()
            : evernote::Config{{}, m_options.consumerKey, {}}.returnScheme() + QStringLiteral("://response");
    // WrongToken sends back a forged token that never matches a temporary token, and it gets no
    // verifier, since only Approve adds one.
    oauth::Parameters answer{{QStringLiteral("oauth_token"), authorization == Authorization::WrongToken
                                                                 ? QStringLiteral("temp-forged")
                                                                 : QString::fromStdString(token)}};
    // The verifier is stored under the real temporary token, where the access-token step looks it
    // up.
    if (authorization == Authorization::Approve) {
        const std::string verifier =
            "verifier-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
        {
            std::lock_guard lock(m_mutex);
            m_verifiers[token] = verifier;
        }
        answer.append({QStringLiteral("oauth_verifier"), QString::fromStdString(verifier)});
    }
    exchange.redirect(oauth::withQuery(QUrl(returnAddress), answer).toEncoded());
}

// Reads the message header first to learn the method and sequence id, then records the call and
// picks its reply. Only replies that need a real Thrift answer reach the processor.
void FakeEvernoteService::handleThrift(testsupport::TestHttpServer::Exchange &exchange, Store store)
{
    QByteArray body = exchange.request().body;
    std::string method;
    int32_t sequenceId = 0;
    try {
        // The buffer wraps the local body's bytes without copying, so body must outlive both
        // buffers; reading the header here leaves the second buffer at the start.
        auto peek =
            std::make_shared<TMemoryBuffer>(reinterpret_cast<uint8_t *>(body.data()), uint32_t(body.size()));
        TBinaryProtocol protocol(peek);
        apache::thrift::protocol::TMessageType type;
        protocol.readMessageBegin(method, type, sequenceId);
    } catch (const std::exception &) {
        // A body whose header cannot be read is not recorded as a call.
        exchange.respond(400, "text/plain", "not a Thrift call");
        return;
    }
    size_t index = 0;
    const Reply reply = takeReply(store, method, &index);
    // Runs before any gate, so a delayed, held reply first sleeps and then waits for release.
    if (reply.delay.count() > 0)
        std::this_thread::sleep_for(reply.delay);
    if (reply.gate)
        reply.gate->pass();
    switch (reply.kind) {
    case Reply::Kind::Drop:
        return;
    case Reply::Kind::HttpStatus:
        exchange.respond(reply.status, "text/plain", "scripted status");
        return;
    case Reply::Kind::Body:
        exchange.respond(200, "application/x-thrift", reply.body);
        return;
    // Builds a reply by hand with a single struct field at the scripted id, filled by
    // writeException. A test can place an exception at any field id, whether or not the method
    // declares one there.
    case Reply::Kind::ExceptionAtField: {
        auto out = std::make_shared<TMemoryBuffer>();
        TBinaryProtocol protocol(out);
        protocol.writeMessageBegin(method, apache::thrift::protocol::T_REPLY, sequenceId);
        protocol.writeStructBegin("result");
        protocol.writeFieldBegin("exception", apache::thrift::protocol::T_STRUCT, reply.fieldId);
        reply.writeException(protocol);
        protocol.writeFieldEnd();
        protocol.writeFieldStop();
        protocol.writeStructEnd();
        protocol.writeMessageEnd();
        exchange.respond(200, "application/x-thrift", QByteArray::fromStdString(out->getBufferAsString()));
        return;
    }
    case Reply::Kind::Default:
    case Reply::Kind::Value:
    case Reply::Kind::Throw:
        break;
    }
    // A second buffer over the same bytes, so the processor reads the message from its start.
    auto in =
        std::make_shared<TMemoryBuffer>(reinterpret_cast<uint8_t *>(body.data()), uint32_t(body.size()));
    auto out = std::make_shared<TMemoryBuffer>();
    // Filled right before process runs the handler on this thread, and cleared after, so a later
    // call on the same thread never sees this reply.
    t_current = {reply, index};
    bool processed = false;
    try {
        // Arguments that cannot be read (a truncated or malformed call) throw here; on the handler's
        // thread that would end the whole process.
        processed = m_stores->processors.at(store)->process(std::make_shared<TBinaryProtocol>(in),
                                                            std::make_shared<TBinaryProtocol>(out), nullptr);
    } catch (const std::exception &) {
    }
    t_current = {};
    // A processor that reports failure, or threw while decoding, gets the same 400 as an
    // unreadable header.
    if (!processed) {
        exchange.respond(400, "text/plain", "not a Thrift call");
        return;
    }
    // Sends whatever the processor wrote, including exceptions from the handler encoded as Thrift
    // results.
    exchange.respond(200, "application/x-thrift", QByteArray::fromStdString(out->getBufferAsString()));
}

} // namespace fakeevernote
