// A note store of the service: the user's own, the one of a shared (linked) notebook, or the business
// account's. Stores are made by the Session and are cheap to copy around; every call runs off the main
// thread on the client's queue.
//
// Each service call comes in two forms. The callback form, `call(arguments..., success, failure)`,
// hands the answer or the error (domain kEvernoteErrorDomain) to one of the two callbacks on the Qt
// main thread. The task form, `callAsync...(arguments...)`, forwards its arguments unchanged to the
// callback form and answers a QFuture that finishes there: with the answer (a record, a list, a text),
// with a number (calls that answer an update sequence number, an offset or a count), or with nothing;
// a failure is a platform::TaskError carrying the client's error. Calls without arguments end their
// callback form in "WithSuccess" (listNotebooksWithSuccess / listNotebooksAsync).
#pragma once

#include "evernote/SessionState.h"

#include "edam/NoteStore.h"

#include <QFuture>

#include <memory>
#include <tuple>

namespace evernote {

// Wraps the service's note-store client behind a value whose only state is a shared session state
// and a function yielding the endpoint, both fixed at construction. call() builds a closure that
// invokes one client method with the store's token followed by the caller's arguments. run() hands
// that closure and the two callbacks to detail::runServiceCall together with both members. Each
// task form goes through task(), which takes the answer type from the matching callback form's
// signature and turns the two callbacks into the completion of a platform::TaskCompletionSource.
class NoteStore
{
public:
    // The user's own store.
    static std::shared_ptr<NoteStore> personal(std::shared_ptr<SessionState> state);
    // The store of a shared notebook: its note-store address, opened with its share key (the share's
    // token is fetched once and kept by the session).
    static std::shared_ptr<NoteStore> forLinkedNotebook(std::shared_ptr<SessionState> state,
                                                        const edam::LinkedNotebook &linkedNotebook);
    // The business account's store (its token and address are fetched once and kept by the session).
    static std::shared_ptr<NoteStore> business(std::shared_ptr<SessionState> state);

    // Keeps both arguments as the store's only members. The endpoint is taken as a function and
    // stored as it is, not evaluated here. Unlike the three factories above, this constructor uses
    // whatever endpoint function it is given.
    NoteStore(std::shared_ptr<SessionState> state, std::function<Endpoint()> endpoint);

    // The service's notebook behind a shared notebook: the share's own notebook record is looked up
    // through this store (the store of `linkedNotebook`), then the notebook itself in the shared
    // notebook's store, or in the business store when the share belongs to a business account.
    QFuture<edam::Notebook>
    getNotebookAsyncWithLinkedNotebook(const edam::LinkedNotebook &linkedNotebook) const;

    // Callback forms. Records, texts and lists are taken by value: a caller that moves its note in
    // sends it without a copy.
    void getSyncStateWithSuccess(Success<edam::SyncState> success, Failure failure) const;
    // Every callback form keeps success and failure as its last two parameters. task() depends on
    // that order, because it reads the success type from the second-to-last parameter of the form
    // it forwards to.
    void getSyncChunkAfterUSN(int32_t afterUSN, int32_t maxEntries, bool fullSyncOnly,
                              Success<edam::SyncChunk> success, Failure failure) const;
    // Takes the same paging pair as getSyncChunkAfterUSN. A SyncChunkFilter takes the place of the
    // fullSyncOnly flag.
    void getFilteredSyncChunkAfterUSN(int32_t afterUSN, int32_t maxEntries, edam::SyncChunkFilter filter,
                                      Success<edam::SyncChunk> success, Failure failure) const;
    // Takes the whole linked notebook record rather than a guid. This is the form that
    // getLinkedNotebookSyncStateAsync forwards to.
    void getLinkedNotebookSyncState(edam::LinkedNotebook linkedNotebook, Success<edam::SyncState> success,
                                    Failure failure) const;
    void getLinkedNotebookSyncChunk(edam::LinkedNotebook linkedNotebook, int32_t afterUSN, int32_t maxEntries,
                                    bool fullSyncOnly, Success<edam::SyncChunk> success,
                                    Failure failure) const;
    // Has no arguments besides the callbacks, so in task() P holds just those two. Index 2 - 2 = 0
    // then names Success<std::vector<edam::Notebook>>.
    void listNotebooksWithSuccess(Success<std::vector<edam::Notebook>> success, Failure failure) const;
    void getNotebookWithGuid(edam::Guid guid, Success<edam::Notebook> success, Failure failure) const;
    void getDefaultNotebookWithSuccess(Success<edam::Notebook> success, Failure failure) const;
    void createNotebook(edam::Notebook notebook, Success<edam::Notebook> success, Failure failure) const;
    // Answers an int32_t, one of the two answer types for which call() returns the client method's
    // own result instead of filling an out-parameter.
    void updateNotebook(edam::Notebook notebook, Success<int32_t> success, Failure failure) const;
    void expungeNotebookWithGuid(edam::Guid guid, Success<int32_t> success, Failure failure) const;
    void listTagsWithSuccess(Success<std::vector<edam::Tag>> success, Failure failure) const;
    void listTagsByNotebookWithGuid(edam::Guid notebookGuid, Success<std::vector<edam::Tag>> success,
                                    Failure failure) const;
    void getTagWithGuid(edam::Guid guid, Success<edam::Tag> success, Failure failure) const;
    void createTag(edam::Tag tag, Success<edam::Tag> success, Failure failure) const;
    void updateTag(edam::Tag tag, Success<int32_t> success, Failure failure) const;
    // Success<void> makes R void in task(). The matching task form therefore completes with
    // setResult() and carries no value.
    void untagAllWithGuid(edam::Guid guid, Success<void> success, Failure failure) const;
    void listSearchesWithSuccess(Success<std::vector<edam::SavedSearch>> success, Failure failure) const;
    void getSearchWithGuid(edam::Guid guid, Success<edam::SavedSearch> success, Failure failure) const;
    void createSearch(edam::SavedSearch search, Success<edam::SavedSearch> success, Failure failure) const;
    void updateSearch(edam::SavedSearch search, Success<int32_t> success, Failure failure) const;
    void expungeSearchWithGuid(edam::Guid guid, Success<int32_t> success, Failure failure) const;
    void findRealtedWithQuery(edam::RelatedQuery query, edam::RelatedResultSpec resultSpec,
                              Success<edam::RelatedResult> success, Failure failure) const;
    void findNotesWithFilter(edam::NoteFilter filter, int32_t offset, int32_t maxNotes,
                             Success<edam::NoteList> success, Failure failure) const;
    void findNoteOffsetWithFilter(edam::NoteFilter filter, edam::Guid guid, Success<int32_t> success,
                                  Failure failure) const;
    void findNotesMetadataWithFilter(edam::NoteFilter filter, int32_t offset, int32_t maxNotes,
                                     edam::NotesMetadataResultSpec resultSpec,
                                     Success<edam::NotesMetadataList> success, Failure failure) const;
    void findNoteCountsWithFilter(edam::NoteFilter filter, bool withTrash,
                                  Success<edam::NoteCollectionCounts> success, Failure failure) const;
    // Four bools follow the guid in this exact order. A caller who swaps two of them still
    // compiles, since all four share one type.
    void getNoteWithGuid(edam::Guid guid, bool withContent, bool withResourcesData,
                         bool withResourcesRecognition, bool withResourcesAlternateData,
                         Success<edam::Note> success, Failure failure) const;
    // Answers the whole application-data map. The entry forms below read, set or unset a single
    // key.
    void getNoteApplicationDataWithGuid(edam::Guid guid, Success<edam::LazyMap> success,
                                        Failure failure) const;
    void getNoteApplicationDataEntryWithGuid(edam::Guid guid, std::string key, Success<std::string> success,
                                             Failure failure) const;
    // Setting or unsetting an entry answers a number, while reading an entry answers the value's
    // text.
    void setNoteApplicationDataEntryWithGuid(edam::Guid guid, std::string key, std::string value,
                                             Success<int32_t> success, Failure failure) const;
    void unsetNoteApplicationDataEntryWithGuid(edam::Guid guid, std::string key, Success<int32_t> success,
                                               Failure failure) const;
    void getNoteContentWithGuid(edam::Guid guid, Success<std::string> success, Failure failure) const;
    // noteOnly comes before tokenizeForIndexing. Both are bool, so swapping them goes unnoticed by
    // the compiler.
    void getNoteSearchTextWithGuid(edam::Guid guid, bool noteOnly, bool tokenizeForIndexing,
                                   Success<std::string> success, Failure failure) const;
    void getResourceSearchTextWithGuid(edam::Guid guid, Success<std::string> success, Failure failure) const;
    void getNoteTagNamesWithGuid(edam::Guid guid, Success<std::vector<std::string>> success,
                                 Failure failure) const;
    void createNote(edam::Note note, Success<edam::Note> success, Failure failure) const;
    void updateNote(edam::Note note, Success<edam::Note> success, Failure failure) const;
    void deleteNoteWithGuid(edam::Guid guid, Success<int32_t> success, Failure failure) const;
    // Takes two guids of the same type: the note first, then the target notebook. Swapping them
    // still compiles.
    void copyNoteWithGuid(edam::Guid noteGuid, edam::Guid toNotebookGuid, Success<edam::Note> success,
                          Failure failure) const;
    void listNoteVersionsWithGuid(edam::Guid noteGuid, Success<std::vector<edam::NoteVersionId>> success,
                                  Failure failure) const;
    // After the guid and the update sequence number come three bools. Unlike getNoteWithGuid,
    // there is no withContent flag.
    void getNoteVersionWithGuid(edam::Guid noteGuid, int32_t updateSequenceNum, bool withResourcesData,
                                bool withResourcesRecognition, bool withResourcesAlternateData,
                                Success<edam::Note> success, Failure failure) const;
    // Four bools in the order data, recognition, attributes, alternate data.
    // getResourceByHashWithGuid below has only three of them, with no attributes flag.
    void getResourceWithGuid(edam::Guid guid, bool withData, bool withRecognition, bool withAttributes,
                             bool withAlternateData, Success<edam::Resource> success, Failure failure) const;
    void getResourceApplicationDataWithGuid(edam::Guid guid, Success<edam::LazyMap> success,
                                            Failure failure) const;
    void getResourceApplicationDataEntryWithGuid(edam::Guid guid, std::string key,
                                                 Success<std::string> success, Failure failure) const;
    void setResourceApplicationDataEntryWithGuid(edam::Guid guid, std::string key, std::string value,
                                                 Success<int32_t> success, Failure failure) const;
    void unsetResourceApplicationDataEntryWithGuid(edam::Guid guid, std::string key, Success<int32_t> success,
                                                   Failure failure) const;
    void updateResource(edam::Resource resource, Success<int32_t> success, Failure failure) const;
    void getResourceDataWithGuid(edam::Guid guid, Success<std::string> success, Failure failure) const;
    // Looks up the resource inside one note by its content hash, which is passed as a std::string,
    // with the three flags in the same order as here.
    void getResourceByHashWithGuid(edam::Guid noteGuid, std::string contentHash, bool withData,
                                   bool withRecognition, bool withAlternateData,
                                   Success<edam::Resource> success, Failure failure) const;
    void getResourceRecognitionWithGuid(edam::Guid guid, Success<std::string> success, Failure failure) const;
    void getResourceAlternateDataWithGuid(edam::Guid guid, Success<std::string> success,
                                          Failure failure) const;
    void getResourceAttributesWithGuid(edam::Guid guid, Success<edam::ResourceAttributes> success,
                                       Failure failure) const;
    void getPublicNotebookWithUserID(edam::UserID userId, std::string publicUri,
                                     Success<edam::Notebook> success, Failure failure) const;
    void createSharedNotebook(edam::SharedNotebook sharedNotebook, Success<edam::SharedNotebook> success,
                              Failure failure) const;
    // The recipients vector is taken by value along with the message text, so a caller may move
    // both in.
    void sendMessageToSharedNotebookMembersWithGuid(edam::Guid notebookGuid, std::string messageText,
                                                    std::vector<std::string> recipients,
                                                    Success<int32_t> success, Failure failure) const;
    void listSharedNotebooksWithSuccess(Success<std::vector<edam::SharedNotebook>> success,
                                        Failure failure) const;
    void createLinkedNotebook(edam::LinkedNotebook linkedNotebook, Success<edam::LinkedNotebook> success,
                              Failure failure) const;
    void updateLinkedNotebook(edam::LinkedNotebook linkedNotebook, Success<int32_t> success,
                              Failure failure) const;
    void listLinkedNotebooksWithSuccess(Success<std::vector<edam::LinkedNotebook>> success,
                                        Failure failure) const;
    void authenticateToSharedNotebookWithShareKey(std::string shareKeyOrGlobalId,
                                                  Success<edam::AuthenticationResult> success,
                                                  Failure failure) const;
    void getSharedNotebookByAuthWithSuccess(Success<edam::SharedNotebook> success, Failure failure) const;
    void emailNoteWithParameters(edam::NoteEmailParameters parameters, Success<void> success,
                                 Failure failure) const;
    void shareNoteWithGuid(edam::Guid guid, Success<std::string> success, Failure failure) const;
    void stopSharingNoteWithGuid(edam::Guid guid, Success<void> success, Failure failure) const;
    // The note's guid arrives as a plain std::string here, not as edam::Guid. This form also
    // carries its own authenticationToken parameter.
    void authenticateToSharedNoteWithGuid(std::string guid, std::string noteKey,
                                          std::string authenticationToken,
                                          Success<edam::AuthenticationResult> success, Failure failure) const;
    void updateSharedNotebook(edam::SharedNotebook sharedNotebook, Success<int32_t> success,
                              Failure failure) const;
    // The id is an int64_t, the only 64-bit number among these arguments. The recipient settings
    // record follows it.
    void setSharedNotebookRecipientSettingsWithSharedNotebookId(
        int64_t sharedNotebookId, edam::SharedNotebookRecipientSettings recipientSettings,
        Success<int32_t> success, Failure failure) const;

    // Task forms.
    QFuture<edam::SyncState> getSyncStateAsync() const;
    // Forwards to getSyncChunkAfterUSN, whose P has five entries. task() reads SuccessType at
    // index 5 - 2 = 3, which is Success<edam::SyncChunk>, so R and the future's type are
    // edam::SyncChunk.
    QFuture<edam::SyncChunk> getSyncChunkAsyncAfterUSN(int32_t afterUSN, int32_t maxEntries,
                                                       bool fullSyncOnly) const;
    QFuture<edam::SyncChunk> getFilteredSyncChunkAsyncAfterUSN(int32_t afterUSN, int32_t maxEntries,
                                                               edam::SyncChunkFilter filter) const;
    QFuture<edam::SyncState> getLinkedNotebookSyncStateAsync(edam::LinkedNotebook linkedNotebook) const;
    QFuture<edam::SyncChunk> getLinkedNotebookSyncChunkAsync(edam::LinkedNotebook linkedNotebook,
                                                             int32_t afterUSN, int32_t maxEntries,
                                                             bool fullSyncOnly) const;
    // Forwards to listNotebooksWithSuccess. P is just the two callbacks, so SuccessType is at
    // index 0.
    QFuture<std::vector<edam::Notebook>> listNotebooksAsync() const;
    QFuture<edam::Notebook> getNotebookAsyncWithGuid(edam::Guid guid) const;
    QFuture<edam::Notebook> getDefaultNotebookAsync() const;
    QFuture<edam::Notebook> createNotebookAsync(edam::Notebook notebook) const;
    QFuture<int32_t> updateNotebookAsync(edam::Notebook notebook) const;
    QFuture<int32_t> expungeNotebookAsyncWithGuid(edam::Guid guid) const;
    QFuture<std::vector<edam::Tag>> listTagsAsync() const;
    QFuture<std::vector<edam::Tag>> listTagsAsyncByNotebookWithGuid(edam::Guid notebookGuid) const;
    QFuture<edam::Tag> getTagAsyncWithGuid(edam::Guid guid) const;
    QFuture<edam::Tag> createTagAsync(edam::Tag tag) const;
    QFuture<int32_t> updateTagAsync(edam::Tag tag) const;
    // R is void here, so task() takes its first branch. The success callback takes no argument and
    // completes the future with no value.
    QFuture<void> untagAllAsyncWithGuid(edam::Guid guid) const;
    QFuture<std::vector<edam::SavedSearch>> listSearchesAsync() const;
    QFuture<edam::SavedSearch> getSearchAsyncWithGuid(edam::Guid guid) const;
    QFuture<edam::SavedSearch> createSearchAsync(edam::SavedSearch search) const;
    QFuture<int32_t> updateSearchAsync(edam::SavedSearch search) const;
    QFuture<int32_t> expungeSearchAsyncWithGuid(edam::Guid guid) const;
    QFuture<edam::RelatedResult> findRealtedAsyncWithQuery(edam::RelatedQuery query,
                                                           edam::RelatedResultSpec resultSpec) const;
    QFuture<edam::NoteList> findNotesAsyncWithFilter(edam::NoteFilter filter, int32_t offset,
                                                     int32_t maxNotes) const;
    QFuture<int32_t> findNoteOffsetAsyncWithFilter(edam::NoteFilter filter, edam::Guid guid) const;
    QFuture<edam::NotesMetadataList>
    findNotesMetadataAsyncWithFilter(edam::NoteFilter filter, int32_t offset, int32_t maxNotes,
                                     edam::NotesMetadataResultSpec resultSpec) const;
    QFuture<edam::NoteCollectionCounts> findNoteCountsAsyncWithFilter(edam::NoteFilter filter,
                                                                      bool withTrash) const;
    // The callback form's P is guid, four bools, success and failure, seven entries in all. Index
    // 7 - 2 = 5 picks Success<edam::Note>.
    QFuture<edam::Note> getNoteAsyncWithGuid(edam::Guid guid, bool withContent, bool withResourcesData,
                                             bool withResourcesRecognition,
                                             bool withResourcesAlternateData) const;
    QFuture<edam::LazyMap> getNoteApplicationDataAsyncWithGuid(edam::Guid guid) const;
    QFuture<std::string> getNoteApplicationDataEntryAsyncWithGuid(edam::Guid guid, std::string key) const;
    QFuture<int32_t> setNoteApplicationDataEntryAsyncWithGuid(edam::Guid guid, std::string key,
                                                              std::string value) const;
    QFuture<int32_t> unsetNoteApplicationDataEntryAsyncWithGuid(edam::Guid guid, std::string key) const;
    QFuture<std::string> getNoteContentAsyncWithGuid(edam::Guid guid) const;
    QFuture<std::string> getNoteSearchTextAsyncWithGuid(edam::Guid guid, bool noteOnly,
                                                        bool tokenizeForIndexing) const;
    QFuture<std::string> getResourceSearchTextAsyncWithGuid(edam::Guid guid) const;
    QFuture<std::vector<std::string>> getNoteTagNamesAsyncWithGuid(edam::Guid guid) const;
    QFuture<edam::Note> createNoteAsync(edam::Note note) const;
    QFuture<edam::Note> updateNoteAsync(edam::Note note) const;
    QFuture<int32_t> deleteNoteAsyncWithGuid(edam::Guid guid) const;
    QFuture<edam::Note> copyNoteAsyncWithGuid(edam::Guid noteGuid, edam::Guid toNotebookGuid) const;
    QFuture<std::vector<edam::NoteVersionId>> listNoteVersionsAsyncWithGuid(edam::Guid noteGuid) const;
    QFuture<edam::Note> getNoteVersionAsyncWithGuid(edam::Guid noteGuid, int32_t updateSequenceNum,
                                                    bool withResourcesData, bool withResourcesRecognition,
                                                    bool withResourcesAlternateData) const;
    QFuture<edam::Resource> getResourceAsyncWithGuid(edam::Guid guid, bool withData, bool withRecognition,
                                                     bool withAttributes, bool withAlternateData) const;
    QFuture<edam::LazyMap> getResourceApplicationDataAsyncWithGuid(edam::Guid guid) const;
    QFuture<std::string> getResourceApplicationDataEntryAsyncWithGuid(edam::Guid guid, std::string key) const;
    QFuture<int32_t> setResourceApplicationDataEntryAsyncWithGuid(edam::Guid guid, std::string key,
                                                                  std::string value) const;
    QFuture<int32_t> unsetResourceApplicationDataEntryAsyncWithGuid(edam::Guid guid, std::string key) const;
    QFuture<int32_t> updateResourceAsync(edam::Resource resource) const;
    QFuture<std::string> getResourceDataAsyncWithGuid(edam::Guid guid) const;
    QFuture<edam::Resource> getResourceByHashAsyncWithGuid(edam::Guid noteGuid, std::string contentHash,
                                                           bool withData, bool withRecognition,
                                                           bool withAlternateData) const;
    QFuture<std::string> getResourceRecognitionAsyncWithGuid(edam::Guid guid) const;
    QFuture<std::string> getResourceAlternateDataAsyncWithGuid(edam::Guid guid) const;
    QFuture<edam::ResourceAttributes> getResourceAttributesAsyncWithGuid(edam::Guid guid) const;
    QFuture<edam::Notebook> getPublicNotebookAsyncWithUserID(edam::UserID userId,
                                                             std::string publicUri) const;
    QFuture<edam::SharedNotebook> createSharedNotebookAsync(edam::SharedNotebook sharedNotebook) const;
    // P is guid, text, recipients, Success<int32_t> and Failure. Index 3 gives R = int32_t, hence
    // QFuture<int32_t>.
    QFuture<int32_t>
    sendMessageToSharedNotebookMembersAsyncWithGuid(edam::Guid notebookGuid, std::string messageText,
                                                    std::vector<std::string> recipients) const;
    QFuture<std::vector<edam::SharedNotebook>> listSharedNotebooksAsync() const;
    QFuture<edam::LinkedNotebook> createLinkedNotebookAsync(edam::LinkedNotebook linkedNotebook) const;
    QFuture<int32_t> updateLinkedNotebookAsync(edam::LinkedNotebook linkedNotebook) const;
    QFuture<std::vector<edam::LinkedNotebook>> listLinkedNotebooksAsync() const;
    QFuture<edam::AuthenticationResult>
    authenticateToSharedNotebookAsyncWithShareKey(std::string shareKeyOrGlobalId) const;
    QFuture<edam::SharedNotebook> getSharedNotebookByAuthAsync() const;
    QFuture<void> emailNoteWithParametersAsync(edam::NoteEmailParameters parameters) const;
    QFuture<std::string> shareNoteAsyncWithGuid(edam::Guid guid) const;
    QFuture<void> stopSharingNoteAsyncWithGuid(edam::Guid guid) const;
    QFuture<edam::AuthenticationResult>
    authenticateToSharedNoteAsyncWithGuid(std::string guid, std::string noteKey,
                                          std::string authenticationToken) const;
    QFuture<int32_t> updateSharedNotebookAsync(edam::SharedNotebook sharedNotebook) const;
    // P has four entries: the id, the settings, Success<int32_t> and Failure. SuccessType
    // therefore sits at index 2.
    QFuture<int32_t> setSharedNotebookRecipientSettingsAsyncWithSharedNotebookId(
        int64_t sharedNotebookId, edam::SharedNotebookRecipientSettings recipientSettings) const;

private:
    using Client = edam::NoteStoreClient;

    // Passes the client type and answer type explicitly to detail::runServiceCall, since neither
    // can be deduced from the closure. The closure is called with a Client and the token to use.
    template <class R, class Invoke> void run(Invoke invoke, Success<R> success, Failure failure) const
    {
        detail::runServiceCall<Client, R>(m_state, m_endpoint, std::move(invoke), std::move(success),
                                          std::move(failure));
    }

    // Calls a service method whose first argument is the store's token. The arguments move into the
    // call (a note can carry megabytes of resources).
    template <class R, class Method, class... A>
    void call(Method method, Success<R> success, Failure failure, A &&...arguments) const
    {
        // The C++20 init-capture pack stores each argument in the closure, moving rvalues and
        // copying lvalues. Because the lambda is not mutable, the stored arguments reach the
        // client method as const lvalues, so that method must take them by value or by const
        // reference.
        run<R>(
            [method, ... arguments = std::forward<A>(arguments)](Client &client,
                                                                 const std::string &token) -> R {
                // For int32_t and void answers, the client method returns the value itself. For
                // any other R, it takes the result as a leading out-parameter. For example, with R
                // = edam::Notebook and one guid argument, the call is (client.*method)(result,
                // token, guid).
                if constexpr (std::is_void_v<R> || std::is_same_v<R, int32_t>) {
                    return (client.*method)(token, arguments...);
                } else {
                    // R must be default-constructible. It is returned by value, so the filled
                    // record leaves the closure by move or elision rather than by copy.
                    R result;
                    (client.*method)(result, token, arguments...);
                    return result;
                }
            },
            std::move(success), std::move(failure));
    }

    // The one forwarding template of the task forms: calls the callback form with the arguments and
    // two callbacks that finish the task.
    template <class... P, class... A>
    auto task(void (NoteStore::*callbackForm)(P...) const, A &&...arguments) const
    {
        using SuccessType = std::tuple_element_t<sizeof...(P) - 2, std::tuple<P...>>;
        using R = typename detail::SuccessResult<SuccessType>::type;
        // Both callbacks capture copies of this source, and its task() is what the caller
        // receives. Since the callback form hands its outcome to only one of the two callbacks,
        // the task finishes exactly once, either with a result or with the error.
        platform::TaskCompletionSource<R> source;
        // Declared with the callback form's exact parameter type, so the lambda assigned below is
        // converted once and the forwarded call matches P without another conversion.
        SuccessType success;
        // Success<void> callbacks take no argument, so R = void needs its own lambda. It cannot
        // share the branch that takes an R.
        if constexpr (std::is_void_v<R>)
            success = [source] { source.setResult(); };
        else
            success = [source](R result) { source.setResult(std::move(result)); };
        (this->*callbackForm)(std::forward<A>(arguments)..., std::move(success),
                              [source](const platform::Error &error) { source.setError(error); });
        // Returned right after the callback form has started the call. Since the callbacks run
        // later on the main thread, the task may still be pending here.
        return source.task();
    }

    // Constant after construction.
    const std::shared_ptr<SessionState> m_state;
    // Handed unchanged to every call through run(). The store keeps no endpoint value of its own.
    const std::function<Endpoint()> m_endpoint;
};

} // namespace evernote
