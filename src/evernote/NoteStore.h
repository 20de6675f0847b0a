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

    NoteStore(std::shared_ptr<SessionState> state, std::function<Endpoint()> endpoint);

    // The service's notebook behind a shared notebook: the share's own notebook record is looked up
    // through this store (the store of `linkedNotebook`), then the notebook itself in the shared
    // notebook's store, or in the business store when the share belongs to a business account.
    QFuture<edam::Notebook>
    getNotebookAsyncWithLinkedNotebook(const edam::LinkedNotebook &linkedNotebook) const;

    // Callback forms.
    void getSyncStateWithSuccess(Success<edam::SyncState> success, Failure failure) const;
    void getSyncChunkAfterUSN(int32_t afterUSN, int32_t maxEntries, bool fullSyncOnly,
                              Success<edam::SyncChunk> success, Failure failure) const;
    void getFilteredSyncChunkAfterUSN(int32_t afterUSN, int32_t maxEntries,
                                      const edam::SyncChunkFilter &filter, Success<edam::SyncChunk> success,
                                      Failure failure) const;
    void getLinkedNotebookSyncState(const edam::LinkedNotebook &linkedNotebook,
                                    Success<edam::SyncState> success, Failure failure) const;
    void getLinkedNotebookSyncChunk(const edam::LinkedNotebook &linkedNotebook, int32_t afterUSN,
                                    int32_t maxEntries, bool fullSyncOnly, Success<edam::SyncChunk> success,
                                    Failure failure) const;
    void listNotebooksWithSuccess(Success<std::vector<edam::Notebook>> success, Failure failure) const;
    void getNotebookWithGuid(const edam::Guid &guid, Success<edam::Notebook> success, Failure failure) const;
    void getDefaultNotebookWithSuccess(Success<edam::Notebook> success, Failure failure) const;
    void createNotebook(const edam::Notebook &notebook, Success<edam::Notebook> success,
                        Failure failure) const;
    void updateNotebook(const edam::Notebook &notebook, Success<int32_t> success, Failure failure) const;
    void expungeNotebookWithGuid(const edam::Guid &guid, Success<int32_t> success, Failure failure) const;
    void listTagsWithSuccess(Success<std::vector<edam::Tag>> success, Failure failure) const;
    void listTagsByNotebookWithGuid(const edam::Guid &notebookGuid, Success<std::vector<edam::Tag>> success,
                                    Failure failure) const;
    void getTagWithGuid(const edam::Guid &guid, Success<edam::Tag> success, Failure failure) const;
    void createTag(const edam::Tag &tag, Success<edam::Tag> success, Failure failure) const;
    void updateTag(const edam::Tag &tag, Success<int32_t> success, Failure failure) const;
    void untagAllWithGuid(const edam::Guid &guid, Success<void> success, Failure failure) const;
    void listSearchesWithSuccess(Success<std::vector<edam::SavedSearch>> success, Failure failure) const;
    void getSearchWithGuid(const edam::Guid &guid, Success<edam::SavedSearch> success, Failure failure) const;
    void createSearch(const edam::SavedSearch &search, Success<edam::SavedSearch> success,
                      Failure failure) const;
    void updateSearch(const edam::SavedSearch &search, Success<int32_t> success, Failure failure) const;
    void expungeSearchWithGuid(const edam::Guid &guid, Success<int32_t> success, Failure failure) const;
    void findRealtedWithQuery(const edam::RelatedQuery &query, const edam::RelatedResultSpec &resultSpec,
                              Success<edam::RelatedResult> success, Failure failure) const;
    void findNotesWithFilter(const edam::NoteFilter &filter, int32_t offset, int32_t maxNotes,
                             Success<edam::NoteList> success, Failure failure) const;
    void findNoteOffsetWithFilter(const edam::NoteFilter &filter, const edam::Guid &guid,
                                  Success<int32_t> success, Failure failure) const;
    void findNotesMetadataWithFilter(const edam::NoteFilter &filter, int32_t offset, int32_t maxNotes,
                                     const edam::NotesMetadataResultSpec &resultSpec,
                                     Success<edam::NotesMetadataList> success, Failure failure) const;
    void findNoteCountsWithFilter(const edam::NoteFilter &filter, bool withTrash,
                                  Success<edam::NoteCollectionCounts> success, Failure failure) const;
    void getNoteWithGuid(const edam::Guid &guid, bool withContent, bool withResourcesData,
                         bool withResourcesRecognition, bool withResourcesAlternateData,
                         Success<edam::Note> success, Failure failure) const;
    void getNoteApplicationDataWithGuid(const edam::Guid &guid, Success<edam::LazyMap> success,
                                        Failure failure) const;
    void getNoteApplicationDataEntryWithGuid(const edam::Guid &guid, const std::string &key,
                                             Success<std::string> success, Failure failure) const;
    void setNoteApplicationDataEntryWithGuid(const edam::Guid &guid, const std::string &key,
                                             const std::string &value, Success<int32_t> success,
                                             Failure failure) const;
    void unsetNoteApplicationDataEntryWithGuid(const edam::Guid &guid, const std::string &key,
                                               Success<int32_t> success, Failure failure) const;
    void getNoteContentWithGuid(const edam::Guid &guid, Success<std::string> success, Failure failure) const;
    void getNoteSearchTextWithGuid(const edam::Guid &guid, bool noteOnly, bool tokenizeForIndexing,
                                   Success<std::string> success, Failure failure) const;
    void getResourceSearchTextWithGuid(const edam::Guid &guid, Success<std::string> success,
                                       Failure failure) const;
    void getNoteTagNamesWithGuid(const edam::Guid &guid, Success<std::vector<std::string>> success,
                                 Failure failure) const;
    void createNote(const edam::Note &note, Success<edam::Note> success, Failure failure) const;
    void updateNote(const edam::Note &note, Success<edam::Note> success, Failure failure) const;
    void deleteNoteWithGuid(const edam::Guid &guid, Success<int32_t> success, Failure failure) const;
    void copyNoteWithGuid(const edam::Guid &noteGuid, const edam::Guid &toNotebookGuid,
                          Success<edam::Note> success, Failure failure) const;
    void listNoteVersionsWithGuid(const edam::Guid &noteGuid,
                                  Success<std::vector<edam::NoteVersionId>> success, Failure failure) const;
    void getNoteVersionWithGuid(const edam::Guid &noteGuid, int32_t updateSequenceNum, bool withResourcesData,
                                bool withResourcesRecognition, bool withResourcesAlternateData,
                                Success<edam::Note> success, Failure failure) const;
    void getResourceWithGuid(const edam::Guid &guid, bool withData, bool withRecognition, bool withAttributes,
                             bool withAlternateData, Success<edam::Resource> success, Failure failure) const;
    void getResourceApplicationDataWithGuid(const edam::Guid &guid, Success<edam::LazyMap> success,
                                            Failure failure) const;
    void getResourceApplicationDataEntryWithGuid(const edam::Guid &guid, const std::string &key,
                                                 Success<std::string> success, Failure failure) const;
    void setResourceApplicationDataEntryWithGuid(const edam::Guid &guid, const std::string &key,
                                                 const std::string &value, Success<int32_t> success,
                                                 Failure failure) const;
    void unsetResourceApplicationDataEntryWithGuid(const edam::Guid &guid, const std::string &key,
                                                   Success<int32_t> success, Failure failure) const;
    void updateResource(const edam::Resource &resource, Success<int32_t> success, Failure failure) const;
    void getResourceDataWithGuid(const edam::Guid &guid, Success<std::string> success, Failure failure) const;
    void getResourceByHashWithGuid(const edam::Guid &noteGuid, const std::string &contentHash, bool withData,
                                   bool withRecognition, bool withAlternateData,
                                   Success<edam::Resource> success, Failure failure) const;
    void getResourceRecognitionWithGuid(const edam::Guid &guid, Success<std::string> success,
                                        Failure failure) const;
    void getResourceAlternateDataWithGuid(const edam::Guid &guid, Success<std::string> success,
                                          Failure failure) const;
    void getResourceAttributesWithGuid(const edam::Guid &guid, Success<edam::ResourceAttributes> success,
                                       Failure failure) const;
    void getPublicNotebookWithUserID(edam::UserID userId, const std::string &publicUri,
                                     Success<edam::Notebook> success, Failure failure) const;
    void createSharedNotebook(const edam::SharedNotebook &sharedNotebook,
                              Success<edam::SharedNotebook> success, Failure failure) const;
    void sendMessageToSharedNotebookMembersWithGuid(const edam::Guid &notebookGuid,
                                                    const std::string &messageText,
                                                    const std::vector<std::string> &recipients,
                                                    Success<int32_t> success, Failure failure) const;
    void listSharedNotebooksWithSuccess(Success<std::vector<edam::SharedNotebook>> success,
                                        Failure failure) const;
    void createLinkedNotebook(const edam::LinkedNotebook &linkedNotebook,
                              Success<edam::LinkedNotebook> success, Failure failure) const;
    void updateLinkedNotebook(const edam::LinkedNotebook &linkedNotebook, Success<int32_t> success,
                              Failure failure) const;
    void listLinkedNotebooksWithSuccess(Success<std::vector<edam::LinkedNotebook>> success,
                                        Failure failure) const;
    void authenticateToSharedNotebookWithShareKey(const std::string &shareKeyOrGlobalId,
                                                  Success<edam::AuthenticationResult> success,
                                                  Failure failure) const;
    void getSharedNotebookByAuthWithSuccess(Success<edam::SharedNotebook> success, Failure failure) const;
    void emailNoteWithParameters(const edam::NoteEmailParameters &parameters, Success<void> success,
                                 Failure failure) const;
    void shareNoteWithGuid(const edam::Guid &guid, Success<std::string> success, Failure failure) const;
    void stopSharingNoteWithGuid(const edam::Guid &guid, Success<void> success, Failure failure) const;
    void authenticateToSharedNoteWithGuid(const std::string &guid, const std::string &noteKey,
                                          const std::string &authenticationToken,
                                          Success<edam::AuthenticationResult> success, Failure failure) const;
    void updateSharedNotebook(const edam::SharedNotebook &sharedNotebook, Success<int32_t> success,
                              Failure failure) const;
    void setSharedNotebookRecipientSettingsWithSharedNotebookId(
        int64_t sharedNotebookId, const edam::SharedNotebookRecipientSettings &recipientSettings,
        Success<int32_t> success, Failure failure) const;

    // Task forms.
    QFuture<edam::SyncState> getSyncStateAsync() const;
    QFuture<edam::SyncChunk> getSyncChunkAsyncAfterUSN(int32_t afterUSN, int32_t maxEntries,
                                                       bool fullSyncOnly) const;
    QFuture<edam::SyncChunk> getFilteredSyncChunkAsyncAfterUSN(int32_t afterUSN, int32_t maxEntries,
                                                               const edam::SyncChunkFilter &filter) const;
    QFuture<edam::SyncState>
    getLinkedNotebookSyncStateAsync(const edam::LinkedNotebook &linkedNotebook) const;
    QFuture<edam::SyncChunk> getLinkedNotebookSyncChunkAsync(const edam::LinkedNotebook &linkedNotebook,
                                                             int32_t afterUSN, int32_t maxEntries,
                                                             bool fullSyncOnly) const;
    QFuture<std::vector<edam::Notebook>> listNotebooksAsync() const;
    QFuture<edam::Notebook> getNotebookAsyncWithGuid(const edam::Guid &guid) const;
    QFuture<edam::Notebook> getDefaultNotebookAsync() const;
    QFuture<edam::Notebook> createNotebookAsync(const edam::Notebook &notebook) const;
    QFuture<int32_t> updateNotebookAsync(const edam::Notebook &notebook) const;
    QFuture<int32_t> expungeNotebookAsyncWithGuid(const edam::Guid &guid) const;
    QFuture<std::vector<edam::Tag>> listTagsAsync() const;
    QFuture<std::vector<edam::Tag>> listTagsAsyncByNotebookWithGuid(const edam::Guid &notebookGuid) const;
    QFuture<edam::Tag> getTagAsyncWithGuid(const edam::Guid &guid) const;
    QFuture<edam::Tag> createTagAsync(const edam::Tag &tag) const;
    QFuture<int32_t> updateTagAsync(const edam::Tag &tag) const;
    QFuture<void> untagAllAsyncWithGuid(const edam::Guid &guid) const;
    QFuture<std::vector<edam::SavedSearch>> listSearchesAsync() const;
    QFuture<edam::SavedSearch> getSearchAsyncWithGuid(const edam::Guid &guid) const;
    QFuture<edam::SavedSearch> createSearchAsync(const edam::SavedSearch &search) const;
    QFuture<int32_t> updateSearchAsync(const edam::SavedSearch &search) const;
    QFuture<int32_t> expungeSearchAsyncWithGuid(const edam::Guid &guid) const;
    QFuture<edam::RelatedResult> findRealtedAsyncWithQuery(const edam::RelatedQuery &query,
                                                           const edam::RelatedResultSpec &resultSpec) const;
    QFuture<edam::NoteList> findNotesAsyncWithFilter(const edam::NoteFilter &filter, int32_t offset,
                                                     int32_t maxNotes) const;
    QFuture<int32_t> findNoteOffsetAsyncWithFilter(const edam::NoteFilter &filter,
                                                   const edam::Guid &guid) const;
    QFuture<edam::NotesMetadataList>
    findNotesMetadataAsyncWithFilter(const edam::NoteFilter &filter, int32_t offset, int32_t maxNotes,
                                     const edam::NotesMetadataResultSpec &resultSpec) const;
    QFuture<edam::NoteCollectionCounts> findNoteCountsAsyncWithFilter(const edam::NoteFilter &filter,
                                                                      bool withTrash) const;
    QFuture<edam::Note> getNoteAsyncWithGuid(const edam::Guid &guid, bool withContent, bool withResourcesData,
                                             bool withResourcesRecognition,
                                             bool withResourcesAlternateData) const;
    QFuture<edam::LazyMap> getNoteApplicationDataAsyncWithGuid(const edam::Guid &guid) const;
    QFuture<std::string> getNoteApplicationDataEntryAsyncWithGuid(const edam::Guid &guid,
                                                                  const std::string &key) const;
    QFuture<int32_t> setNoteApplicationDataEntryAsyncWithGuid(const edam::Guid &guid, const std::string &key,
                                                              const std::string &value) const;
    QFuture<int32_t> unsetNoteApplicationDataEntryAsyncWithGuid(const edam::Guid &guid,
                                                                const std::string &key) const;
    QFuture<std::string> getNoteContentAsyncWithGuid(const edam::Guid &guid) const;
    QFuture<std::string> getNoteSearchTextAsyncWithGuid(const edam::Guid &guid, bool noteOnly,
                                                        bool tokenizeForIndexing) const;
    QFuture<std::string> getResourceSearchTextAsyncWithGuid(const edam::Guid &guid) const;
    QFuture<std::vector<std::string>> getNoteTagNamesAsyncWithGuid(const edam::Guid &guid) const;
    QFuture<edam::Note> createNoteAsync(const edam::Note &note) const;
    QFuture<edam::Note> updateNoteAsync(const edam::Note &note) const;
    QFuture<int32_t> deleteNoteAsyncWithGuid(const edam::Guid &guid) const;
    QFuture<edam::Note> copyNoteAsyncWithGuid(const edam::Guid &noteGuid,
                                              const edam::Guid &toNotebookGuid) const;
    QFuture<std::vector<edam::NoteVersionId>> listNoteVersionsAsyncWithGuid(const edam::Guid &noteGuid) const;
    QFuture<edam::Note> getNoteVersionAsyncWithGuid(const edam::Guid &noteGuid, int32_t updateSequenceNum,
                                                    bool withResourcesData, bool withResourcesRecognition,
                                                    bool withResourcesAlternateData) const;
    QFuture<edam::Resource> getResourceAsyncWithGuid(const edam::Guid &guid, bool withData,
                                                     bool withRecognition, bool withAttributes,
                                                     bool withAlternateData) const;
    QFuture<edam::LazyMap> getResourceApplicationDataAsyncWithGuid(const edam::Guid &guid) const;
    QFuture<std::string> getResourceApplicationDataEntryAsyncWithGuid(const edam::Guid &guid,
                                                                      const std::string &key) const;
    QFuture<int32_t> setResourceApplicationDataEntryAsyncWithGuid(const edam::Guid &guid,
                                                                  const std::string &key,
                                                                  const std::string &value) const;
    QFuture<int32_t> unsetResourceApplicationDataEntryAsyncWithGuid(const edam::Guid &guid,
                                                                    const std::string &key) const;
    QFuture<int32_t> updateResourceAsync(const edam::Resource &resource) const;
    QFuture<std::string> getResourceDataAsyncWithGuid(const edam::Guid &guid) const;
    QFuture<edam::Resource> getResourceByHashAsyncWithGuid(const edam::Guid &noteGuid,
                                                           const std::string &contentHash, bool withData,
                                                           bool withRecognition,
                                                           bool withAlternateData) const;
    QFuture<std::string> getResourceRecognitionAsyncWithGuid(const edam::Guid &guid) const;
    QFuture<std::string> getResourceAlternateDataAsyncWithGuid(const edam::Guid &guid) const;
    QFuture<edam::ResourceAttributes> getResourceAttributesAsyncWithGuid(const edam::Guid &guid) const;
    QFuture<edam::Notebook> getPublicNotebookAsyncWithUserID(edam::UserID userId,
                                                             const std::string &publicUri) const;
    QFuture<edam::SharedNotebook> createSharedNotebookAsync(const edam::SharedNotebook &sharedNotebook) const;
    QFuture<int32_t>
    sendMessageToSharedNotebookMembersAsyncWithGuid(const edam::Guid &notebookGuid,
                                                    const std::string &messageText,
                                                    const std::vector<std::string> &recipients) const;
    QFuture<std::vector<edam::SharedNotebook>> listSharedNotebooksAsync() const;
    QFuture<edam::LinkedNotebook> createLinkedNotebookAsync(const edam::LinkedNotebook &linkedNotebook) const;
    QFuture<int32_t> updateLinkedNotebookAsync(const edam::LinkedNotebook &linkedNotebook) const;
    QFuture<std::vector<edam::LinkedNotebook>> listLinkedNotebooksAsync() const;
    QFuture<edam::AuthenticationResult>
    authenticateToSharedNotebookAsyncWithShareKey(const std::string &shareKeyOrGlobalId) const;
    QFuture<edam::SharedNotebook> getSharedNotebookByAuthAsync() const;
    QFuture<void> emailNoteWithParametersAsync(const edam::NoteEmailParameters &parameters) const;
    QFuture<std::string> shareNoteAsyncWithGuid(const edam::Guid &guid) const;
    QFuture<void> stopSharingNoteAsyncWithGuid(const edam::Guid &guid) const;
    QFuture<edam::AuthenticationResult>
    authenticateToSharedNoteAsyncWithGuid(const std::string &guid, const std::string &noteKey,
                                          const std::string &authenticationToken) const;
    QFuture<int32_t> updateSharedNotebookAsync(const edam::SharedNotebook &sharedNotebook) const;
    QFuture<int32_t> setSharedNotebookRecipientSettingsAsyncWithSharedNotebookId(
        int64_t sharedNotebookId, const edam::SharedNotebookRecipientSettings &recipientSettings) const;

private:
    using Client = edam::NoteStoreClient;

    template <class R, class Invoke> void run(Invoke invoke, Success<R> success, Failure failure) const
    {
        detail::runServiceCall<Client, R>(m_state, m_endpoint, std::move(invoke), std::move(success),
                                          std::move(failure));
    }

    // Calls a service method whose first argument is the store's token.
    template <class R, class Method, class... A>
    void call(Method method, Success<R> success, Failure failure, const A &...arguments) const
    {
        // The arguments are copied once, into the call (a note can carry megabytes of resources).
        run<R>(
            [method, arguments...](Client &client, const std::string &token) -> R {
                if constexpr (std::is_void_v<R> || std::is_same_v<R, int32_t>) {
                    return (client.*method)(token, arguments...);
                } else {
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
        platform::TaskCompletionSource<R> source;
        SuccessType success;
        if constexpr (std::is_void_v<R>)
            success = [source] { source.setResult(); };
        else
            success = [source](R result) { source.setResult(std::move(result)); };
        (this->*callbackForm)(std::forward<A>(arguments)..., std::move(success),
                              [source](const platform::Error &error) { source.setError(error); });
        return source.task();
    }

    // Constant after construction.
    const std::shared_ptr<SessionState> m_state;
    const std::function<Endpoint()> m_endpoint;
};

} // namespace evernote
