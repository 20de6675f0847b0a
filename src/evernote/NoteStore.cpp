/*
 * Wraps the service's note-store calls for one endpoint, mostly in two forms. A callback method
 * hands the Client member, both callbacks and its arguments to call, or a lambda to run where the
 * argument list needs arranging; its Async twin passes that callback method and the same arguments
 * to task, which adds the callbacks and yields a QFuture. Each store holds the shared SessionState
 * and an endpoint function; personal, forLinkedNotebook and business differ only in which
 * SessionState method that function asks. getNotebookAsyncWithLinkedNotebook instead chains two
 * calls across stores.
 */
#include "evernote/NoteStore.h"

namespace evernote {

std::shared_ptr<NoteStore> NoteStore::personal(std::shared_ptr<SessionState> state)
{
    // Taken before the move below: once state is moved into the store, the local pointer is empty.
    // The lambda keeps only this raw pointer, which stays valid because the new store's m_state
    // owns the same SessionState.
    SessionState *raw = state.get();
    // The endpoint is asked of the session each time the function runs, not fixed here, so the
    // store follows whatever personalNoteStore returns at that moment.
    return std::make_shared<NoteStore>(std::move(state), [raw] { return raw->personalNoteStore(); });
}

std::shared_ptr<NoteStore> NoteStore::forLinkedNotebook(std::shared_ptr<SessionState> state,
                                                        const edam::LinkedNotebook &linkedNotebook)
{
    SessionState *raw = state.get();
    // linkedNotebook is copied into the lambda, so later changes to the caller's record do not
    // reach this store's endpoint.
    return std::make_shared<NoteStore>(
        std::move(state), [raw, linkedNotebook] { return raw->linkedNoteStore(linkedNotebook); });
}

std::shared_ptr<NoteStore> NoteStore::business(std::shared_ptr<SessionState> state)
{
    // Same pattern as personal, against the session's business endpoint;
    // getNotebookAsyncWithLinkedNotebook switches to it for notebooks with a business id.
    SessionState *raw = state.get();
    return std::make_shared<NoteStore>(std::move(state), [raw] { return raw->businessNoteStore(); });
}

// m_endpoint is not called here; the factories rely on m_state keeping the session their raw
// pointer names alive for as long as the store lives.
NoteStore::NoteStore(std::shared_ptr<SessionState> state, std::function<Endpoint()> endpoint)
    : m_state(std::move(state)), m_endpoint(std::move(endpoint))
{
}

QFuture<edam::Notebook>
NoteStore::getNotebookAsyncWithLinkedNotebook(const edam::LinkedNotebook &linkedNotebook) const
{
    // Built before the first call so the continuation owns its stores and session through shared
    // pointers and never touches this store, which may be gone by the time the reply arrives.
    const std::shared_ptr<NoteStore> shareStore = forLinkedNotebook(m_state, linkedNotebook);
    const std::shared_ptr<SessionState> state = m_state;
    // Step one asks this store which shared notebook the session's authentication refers to; step
    // two fetches the notebook by that record's notebookGuid. With Launch::Sync the continuation
    // runs on whatever thread finishes step one; if step one fails, the continuation is skipped
    // and the failure reaches the returned future.
    return getSharedNotebookByAuthAsync()
        .then(QtFuture::Launch::Sync,
              [shareStore, state, linkedNotebook](const edam::SharedNotebook &sharedNotebook) {
                  // Only a set businessId of 1 or more counts: an unset id or 0 keeps the linked
                  // notebook's own store, while an id of 5 switches to the business store.
                  const bool inBusiness = linkedNotebook.__isset.businessId && linkedNotebook.businessId >= 1;
                  const std::shared_ptr<NoteStore> store = inBusiness ? business(state) : shareStore;
                  // Returning a future from the continuation gives a future of a future, which
                  // unwrap flattens into the notebook's own QFuture.
                  return store->getNotebookAsyncWithGuid(sharedNotebook.notebookGuid);
              })
        .unwrap();
}

void NoteStore::getSyncStateWithSuccess(Success<edam::SyncState> success, Failure failure) const
{
    // call receives the Client member to invoke, then the two callbacks; getSyncState needs no
    // further arguments, so nothing follows them.
    call<edam::SyncState>(&Client::getSyncState, std::move(success), std::move(failure));
}

QFuture<edam::SyncState> NoteStore::getSyncStateAsync() const
{
    // task gets the callback method itself and adds the callbacks, so the callback and future
    // forms share one path and report results the same way.
    return task(&NoteStore::getSyncStateWithSuccess);
}

void NoteStore::getSyncChunkAfterUSN(int32_t afterUSN, int32_t maxEntries, bool fullSyncOnly,
                                     Success<edam::SyncChunk> success, Failure failure) const
{
    // The three values are positional, and the two int32_t ones swapped would still compile, so
    // their order must match Client::getSyncChunk.
    call<edam::SyncChunk>(&Client::getSyncChunk, std::move(success), std::move(failure), afterUSN, maxEntries,
                          fullSyncOnly);
}

QFuture<edam::SyncChunk> NoteStore::getSyncChunkAsyncAfterUSN(int32_t afterUSN, int32_t maxEntries,
                                                              bool fullSyncOnly) const
{
    // The leading arguments go to task in the same order as getSyncChunkAfterUSN's parameters
    // before its callbacks.
    return task(&NoteStore::getSyncChunkAfterUSN, afterUSN, maxEntries, fullSyncOnly);
}

void NoteStore::getFilteredSyncChunkAfterUSN(int32_t afterUSN, int32_t maxEntries,
                                             edam::SyncChunkFilter filter, Success<edam::SyncChunk> success,
                                             Failure failure) const
{
    // The filter is taken by value and handed on with std::move, so a caller can move it in.
    call<edam::SyncChunk>(&Client::getFilteredSyncChunk, std::move(success), std::move(failure), afterUSN,
                          maxEntries, std::move(filter));
}

QFuture<edam::SyncChunk> NoteStore::getFilteredSyncChunkAsyncAfterUSN(int32_t afterUSN, int32_t maxEntries,
                                                                      edam::SyncChunkFilter filter) const
{
    // The filter is handed on with std::move, as in the callback form.
    return task(&NoteStore::getFilteredSyncChunkAfterUSN, afterUSN, maxEntries, std::move(filter));
}

void NoteStore::getLinkedNotebookSyncState(edam::LinkedNotebook linkedNotebook,
                                           Success<edam::SyncState> success, Failure failure) const
{
    // The linked notebook travels as an argument over this store's own endpoint; unlike
    // getNotebookAsyncWithLinkedNotebook, nothing here switches to the linked notebook's store.
    call<edam::SyncState>(&Client::getLinkedNotebookSyncState, std::move(success), std::move(failure),
                          std::move(linkedNotebook));
}

QFuture<edam::SyncState> NoteStore::getLinkedNotebookSyncStateAsync(edam::LinkedNotebook linkedNotebook) const
{
    // A future of the linked notebook's sync state, fetched over this store's endpoint.
    return task(&NoteStore::getLinkedNotebookSyncState, std::move(linkedNotebook));
}

void NoteStore::getLinkedNotebookSyncChunk(edam::LinkedNotebook linkedNotebook, int32_t afterUSN,
                                           int32_t maxEntries, bool fullSyncOnly,
                                           Success<edam::SyncChunk> success, Failure failure) const
{
    // The linked notebook comes first, then the same window as getSyncChunkAfterUSN: after
    // afterUSN, up to maxEntries.
    call<edam::SyncChunk>(&Client::getLinkedNotebookSyncChunk, std::move(success), std::move(failure),
                          std::move(linkedNotebook), afterUSN, maxEntries, fullSyncOnly);
}

QFuture<edam::SyncChunk> NoteStore::getLinkedNotebookSyncChunkAsync(edam::LinkedNotebook linkedNotebook,
                                                                    int32_t afterUSN, int32_t maxEntries,
                                                                    bool fullSyncOnly) const
{
    // Arguments go to task in the callback method's order: notebook, afterUSN, maxEntries,
    // fullSyncOnly.
    return task(&NoteStore::getLinkedNotebookSyncChunk, std::move(linkedNotebook), afterUSN, maxEntries,
                fullSyncOnly);
}

void NoteStore::listNotebooksWithSuccess(Success<std::vector<edam::Notebook>> success, Failure failure) const
{
    // Returns the notebooks as one vector through success; there is no paging parameter.
    call<std::vector<edam::Notebook>>(&Client::listNotebooks, std::move(success), std::move(failure));
}

QFuture<std::vector<edam::Notebook>> NoteStore::listNotebooksAsync() const
{
    // Resolves with the whole notebook list as one value.
    return task(&NoteStore::listNotebooksWithSuccess);
}

void NoteStore::getNotebookWithGuid(edam::Guid guid, Success<edam::Notebook> success, Failure failure) const
{
    call<edam::Notebook>(&Client::getNotebook, std::move(success), std::move(failure), std::move(guid));
}

QFuture<edam::Notebook> NoteStore::getNotebookAsyncWithGuid(edam::Guid guid) const
{
    // Step two of getNotebookAsyncWithLinkedNotebook, called on whichever of the linked or
    // business store that method picked.
    return task(&NoteStore::getNotebookWithGuid, std::move(guid));
}

void NoteStore::getDefaultNotebookWithSuccess(Success<edam::Notebook> success, Failure failure) const
{
    // Takes no arguments; the service decides which notebook is the default.
    call<edam::Notebook>(&Client::getDefaultNotebook, std::move(success), std::move(failure));
}

QFuture<edam::Notebook> NoteStore::getDefaultNotebookAsync() const
{
    return task(&NoteStore::getDefaultNotebookWithSuccess);
}

void NoteStore::createNotebook(edam::Notebook notebook, Success<edam::Notebook> success,
                               Failure failure) const
{
    // The created notebook, as the service returns it, reaches success; the record handed in is
    // not updated.
    call<edam::Notebook>(&Client::createNotebook, std::move(success), std::move(failure),
                         std::move(notebook));
}

QFuture<edam::Notebook> NoteStore::createNotebookAsync(edam::Notebook notebook) const
{
    return task(&NoteStore::createNotebook, std::move(notebook));
}

void NoteStore::updateNotebook(edam::Notebook notebook, Success<int32_t> success, Failure failure) const
{
    // Success gets the int32_t the service returns rather than the notebook.
    call<int32_t>(&Client::updateNotebook, std::move(success), std::move(failure), std::move(notebook));
}

QFuture<int32_t> NoteStore::updateNotebookAsync(edam::Notebook notebook) const
{
    return task(&NoteStore::updateNotebook, std::move(notebook));
}

void NoteStore::expungeNotebookWithGuid(edam::Guid guid, Success<int32_t> success, Failure failure) const
{
    // Same int32_t result shape as updateNotebook.
    call<int32_t>(&Client::expungeNotebook, std::move(success), std::move(failure), std::move(guid));
}

QFuture<int32_t> NoteStore::expungeNotebookAsyncWithGuid(edam::Guid guid) const
{
    return task(&NoteStore::expungeNotebookWithGuid, std::move(guid));
}

void NoteStore::listTagsWithSuccess(Success<std::vector<edam::Tag>> success, Failure failure) const
{
    // Lists the tags through this store's endpoint, with no filter.
    call<std::vector<edam::Tag>>(&Client::listTags, std::move(success), std::move(failure));
}

QFuture<std::vector<edam::Tag>> NoteStore::listTagsAsync() const
{
    return task(&NoteStore::listTagsWithSuccess);
}

void NoteStore::listTagsByNotebookWithGuid(edam::Guid notebookGuid, Success<std::vector<edam::Tag>> success,
                                           Failure failure) const
{
    // Like listTagsWithSuccess, narrowed by the service to the notebook that notebookGuid names.
    call<std::vector<edam::Tag>>(&Client::listTagsByNotebook, std::move(success), std::move(failure),
                                 std::move(notebookGuid));
}

QFuture<std::vector<edam::Tag>> NoteStore::listTagsAsyncByNotebookWithGuid(edam::Guid notebookGuid) const
{
    return task(&NoteStore::listTagsByNotebookWithGuid, std::move(notebookGuid));
}

void NoteStore::getTagWithGuid(edam::Guid guid, Success<edam::Tag> success, Failure failure) const
{
    // Fetches one tag by guid over this store's endpoint.
    call<edam::Tag>(&Client::getTag, std::move(success), std::move(failure), std::move(guid));
}

QFuture<edam::Tag> NoteStore::getTagAsyncWithGuid(edam::Guid guid) const
{
    return task(&NoteStore::getTagWithGuid, std::move(guid));
}

void NoteStore::createTag(edam::Tag tag, Success<edam::Tag> success, Failure failure) const
{
    // The created tag comes back through success; the argument is moved into call.
    call<edam::Tag>(&Client::createTag, std::move(success), std::move(failure), std::move(tag));
}

QFuture<edam::Tag> NoteStore::createTagAsync(edam::Tag tag) const
{
    return task(&NoteStore::createTag, std::move(tag));
}

void NoteStore::updateTag(edam::Tag tag, Success<int32_t> success, Failure failure) const
{
    // As with updateNotebook, success receives an int32_t rather than the tag.
    call<int32_t>(&Client::updateTag, std::move(success), std::move(failure), std::move(tag));
}

QFuture<int32_t> NoteStore::updateTagAsync(edam::Tag tag) const
{
    return task(&NoteStore::updateTag, std::move(tag));
}

void NoteStore::untagAllWithGuid(edam::Guid guid, Success<void> success, Failure failure) const
{
    // call<void> and Success<void> carry completion only; the QFuture<void> form below likewise
    // reports only success or failure.
    call<void>(&Client::untagAll, std::move(success), std::move(failure), std::move(guid));
}

QFuture<void> NoteStore::untagAllAsyncWithGuid(edam::Guid guid) const
{
    return task(&NoteStore::untagAllWithGuid, std::move(guid));
}

void NoteStore::listSearchesWithSuccess(Success<std::vector<edam::SavedSearch>> success,
                                        Failure failure) const
{
    // Saved searches come back as one vector, like listTagsWithSuccess.
    call<std::vector<edam::SavedSearch>>(&Client::listSearches, std::move(success), std::move(failure));
}

QFuture<std::vector<edam::SavedSearch>> NoteStore::listSearchesAsync() const
{
    return task(&NoteStore::listSearchesWithSuccess);
}

void NoteStore::getSearchWithGuid(edam::Guid guid, Success<edam::SavedSearch> success, Failure failure) const
{
    // Fetches one saved search by guid over this store's endpoint.
    call<edam::SavedSearch>(&Client::getSearch, std::move(success), std::move(failure), std::move(guid));
}

QFuture<edam::SavedSearch> NoteStore::getSearchAsyncWithGuid(edam::Guid guid) const
{
    return task(&NoteStore::getSearchWithGuid, std::move(guid));
}

void NoteStore::createSearch(edam::SavedSearch search, Success<edam::SavedSearch> success,
                             Failure failure) const
{
    // The created search, as the service returns it, reaches success.
    call<edam::SavedSearch>(&Client::createSearch, std::move(success), std::move(failure), std::move(search));
}

QFuture<edam::SavedSearch> NoteStore::createSearchAsync(edam::SavedSearch search) const
{
    return task(&NoteStore::createSearch, std::move(search));
}

void NoteStore::updateSearch(edam::SavedSearch search, Success<int32_t> success, Failure failure) const
{
    // An int32_t result, like the other update calls here.
    call<int32_t>(&Client::updateSearch, std::move(success), std::move(failure), std::move(search));
}

QFuture<int32_t> NoteStore::updateSearchAsync(edam::SavedSearch search) const
{
    return task(&NoteStore::updateSearch, std::move(search));
}

void NoteStore::expungeSearchWithGuid(edam::Guid guid, Success<int32_t> success, Failure failure) const
{
    // An int32_t result, like expungeNotebookWithGuid.
    call<int32_t>(&Client::expungeSearch, std::move(success), std::move(failure), std::move(guid));
}

QFuture<int32_t> NoteStore::expungeSearchAsyncWithGuid(edam::Guid guid) const
{
    return task(&NoteStore::expungeSearchWithGuid, std::move(guid));
}

void NoteStore::findRealtedWithQuery(edam::RelatedQuery query, edam::RelatedResultSpec resultSpec,
                                     Success<edam::RelatedResult> success, Failure failure) const
{
    // query and resultSpec are moved on in this order after the callbacks.
    call<edam::RelatedResult>(&Client::findRelated, std::move(success), std::move(failure), std::move(query),
                              std::move(resultSpec));
}

QFuture<edam::RelatedResult> NoteStore::findRealtedAsyncWithQuery(edam::RelatedQuery query,
                                                                  edam::RelatedResultSpec resultSpec) const
{
    // query and resultSpec go to task in the callback method's order.
    return task(&NoteStore::findRealtedWithQuery, std::move(query), std::move(resultSpec));
}

void NoteStore::findNotesWithFilter(edam::NoteFilter filter, int32_t offset, int32_t maxNotes,
                                    Success<edam::NoteList> success, Failure failure) const
{
    // offset counts matching notes to skip and maxNotes caps the page: offset 50 with maxNotes 25
    // asks for the 51st to 75th matches. Both are int32_t and positional.
    call<edam::NoteList>(&Client::findNotes, std::move(success), std::move(failure), std::move(filter),
                         offset, maxNotes);
}

QFuture<edam::NoteList> NoteStore::findNotesAsyncWithFilter(edam::NoteFilter filter, int32_t offset,
                                                            int32_t maxNotes) const
{
    // Same paging arguments as the callback form, in the same order.
    return task(&NoteStore::findNotesWithFilter, std::move(filter), offset, maxNotes);
}

void NoteStore::findNoteOffsetWithFilter(edam::NoteFilter filter, edam::Guid guid, Success<int32_t> success,
                                         Failure failure) const
{
    // Answers where guid stands among the filter's matches, the offset findNotesWithFilter would
    // need to start at that note.
    call<int32_t>(&Client::findNoteOffset, std::move(success), std::move(failure), std::move(filter),
                  std::move(guid));
}

QFuture<int32_t> NoteStore::findNoteOffsetAsyncWithFilter(edam::NoteFilter filter, edam::Guid guid) const
{
    return task(&NoteStore::findNoteOffsetWithFilter, std::move(filter), std::move(guid));
}

void NoteStore::findNotesMetadataWithFilter(edam::NoteFilter filter, int32_t offset, int32_t maxNotes,
                                            edam::NotesMetadataResultSpec resultSpec,
                                            Success<edam::NotesMetadataList> success, Failure failure) const
{
    // Same paging as findNotesWithFilter; resultSpec, last, selects which metadata fields the
    // service fills.
    call<edam::NotesMetadataList>(&Client::findNotesMetadata, std::move(success), std::move(failure),
                                  std::move(filter), offset, maxNotes, std::move(resultSpec));
}

QFuture<edam::NotesMetadataList>
NoteStore::findNotesMetadataAsyncWithFilter(edam::NoteFilter filter, int32_t offset, int32_t maxNotes,
                                            edam::NotesMetadataResultSpec resultSpec) const
{
    return task(&NoteStore::findNotesMetadataWithFilter, std::move(filter), offset, maxNotes,
                std::move(resultSpec));
}

void NoteStore::findNoteCountsWithFilter(edam::NoteFilter filter, bool withTrash,
                                         Success<edam::NoteCollectionCounts> success, Failure failure) const
{
    // withTrash decides whether notes in the trash are counted as well.
    call<edam::NoteCollectionCounts>(&Client::findNoteCounts, std::move(success), std::move(failure),
                                     std::move(filter), withTrash);
}

QFuture<edam::NoteCollectionCounts> NoteStore::findNoteCountsAsyncWithFilter(edam::NoteFilter filter,
                                                                             bool withTrash) const
{
    return task(&NoteStore::findNoteCountsWithFilter, std::move(filter), withTrash);
}

void NoteStore::getNoteWithGuid(edam::Guid guid, bool withContent, bool withResourcesData,
                                bool withResourcesRecognition, bool withResourcesAlternateData,
                                Success<edam::Note> success, Failure failure) const
{
    // The four flags are all bool and positional, so a swapped pair still compiles; they go to
    // Client::getNote in the order received.
    call<edam::Note>(&Client::getNote, std::move(success), std::move(failure), std::move(guid), withContent,
                     withResourcesData, withResourcesRecognition, withResourcesAlternateData);
}

QFuture<edam::Note> NoteStore::getNoteAsyncWithGuid(edam::Guid guid, bool withContent, bool withResourcesData,
                                                    bool withResourcesRecognition,
                                                    bool withResourcesAlternateData) const
{
    // The four flags reach task in the same order getNoteWithGuid takes them.
    return task(&NoteStore::getNoteWithGuid, std::move(guid), withContent, withResourcesData,
                withResourcesRecognition, withResourcesAlternateData);
}

void NoteStore::getNoteApplicationDataWithGuid(edam::Guid guid, Success<edam::LazyMap> success,
                                               Failure failure) const
{
    // Returns the note's application data as one LazyMap.
    call<edam::LazyMap>(&Client::getNoteApplicationData, std::move(success), std::move(failure),
                        std::move(guid));
}

QFuture<edam::LazyMap> NoteStore::getNoteApplicationDataAsyncWithGuid(edam::Guid guid) const
{
    return task(&NoteStore::getNoteApplicationDataWithGuid, std::move(guid));
}

void NoteStore::getNoteApplicationDataEntryWithGuid(edam::Guid guid, std::string key,
                                                    Success<std::string> success, Failure failure) const
{
    // Reads one entry of the note's application data by key; makeNoteRecord writes such an entry
    // when NewNote::applicationDataName is set.
    call<std::string>(&Client::getNoteApplicationDataEntry, std::move(success), std::move(failure),
                      std::move(guid), std::move(key));
}

QFuture<std::string> NoteStore::getNoteApplicationDataEntryAsyncWithGuid(edam::Guid guid,
                                                                         std::string key) const
{
    // guid then key, as in the callback form.
    return task(&NoteStore::getNoteApplicationDataEntryWithGuid, std::move(guid), std::move(key));
}

void NoteStore::setNoteApplicationDataEntryWithGuid(edam::Guid guid, std::string key, std::string value,
                                                    Success<int32_t> success, Failure failure) const
{
    // guid, key and value are all strings and positional, so swapping key and value still
    // compiles.
    call<int32_t>(&Client::setNoteApplicationDataEntry, std::move(success), std::move(failure),
                  std::move(guid), std::move(key), std::move(value));
}

QFuture<int32_t> NoteStore::setNoteApplicationDataEntryAsyncWithGuid(edam::Guid guid, std::string key,
                                                                     std::string value) const
{
    // Key then value, as in the callback form.
    return task(&NoteStore::setNoteApplicationDataEntryWithGuid, std::move(guid), std::move(key),
                std::move(value));
}

void NoteStore::unsetNoteApplicationDataEntryWithGuid(edam::Guid guid, std::string key,
                                                      Success<int32_t> success, Failure failure) const
{
    // Removes the entry key; its int32_t result comes back through success like the setter's.
    call<int32_t>(&Client::unsetNoteApplicationDataEntry, std::move(success), std::move(failure),
                  std::move(guid), std::move(key));
}

QFuture<int32_t> NoteStore::unsetNoteApplicationDataEntryAsyncWithGuid(edam::Guid guid, std::string key) const
{
    return task(&NoteStore::unsetNoteApplicationDataEntryWithGuid, std::move(guid), std::move(key));
}

void NoteStore::getNoteContentWithGuid(edam::Guid guid, Success<std::string> success, Failure failure) const
{
    // The content arrives as a std::string holding the note's ENML.
    call<std::string>(&Client::getNoteContent, std::move(success), std::move(failure), std::move(guid));
}

QFuture<std::string> NoteStore::getNoteContentAsyncWithGuid(edam::Guid guid) const
{
    return task(&NoteStore::getNoteContentWithGuid, std::move(guid));
}

void NoteStore::getNoteSearchTextWithGuid(edam::Guid guid, bool noteOnly, bool tokenizeForIndexing,
                                          Success<std::string> success, Failure failure) const
{
    // noteOnly and tokenizeForIndexing are two positional bools forwarded in this order.
    call<std::string>(&Client::getNoteSearchText, std::move(success), std::move(failure), std::move(guid),
                      noteOnly, tokenizeForIndexing);
}

QFuture<std::string> NoteStore::getNoteSearchTextAsyncWithGuid(edam::Guid guid, bool noteOnly,
                                                               bool tokenizeForIndexing) const
{
    return task(&NoteStore::getNoteSearchTextWithGuid, std::move(guid), noteOnly, tokenizeForIndexing);
}

void NoteStore::getResourceSearchTextWithGuid(edam::Guid guid, Success<std::string> success,
                                              Failure failure) const
{
    // The resource counterpart of getNoteSearchTextWithGuid, with no flags.
    call<std::string>(&Client::getResourceSearchText, std::move(success), std::move(failure),
                      std::move(guid));
}

QFuture<std::string> NoteStore::getResourceSearchTextAsyncWithGuid(edam::Guid guid) const
{
    return task(&NoteStore::getResourceSearchTextWithGuid, std::move(guid));
}

void NoteStore::getNoteTagNamesWithGuid(edam::Guid guid, Success<std::vector<std::string>> success,
                                        Failure failure) const
{
    // Tag names come back as plain strings, not Tag records.
    call<std::vector<std::string>>(&Client::getNoteTagNames, std::move(success), std::move(failure),
                                   std::move(guid));
}

QFuture<std::vector<std::string>> NoteStore::getNoteTagNamesAsyncWithGuid(edam::Guid guid) const
{
    return task(&NoteStore::getNoteTagNamesWithGuid, std::move(guid));
}

void NoteStore::createNote(edam::Note note, Success<edam::Note> success, Failure failure) const
{
    // The note is moved into call; a record from makeNoteRecord may carry megabytes of resources,
    // so callers should move it in as well.
    call<edam::Note>(&Client::createNote, std::move(success), std::move(failure), std::move(note));
}

QFuture<edam::Note> NoteStore::createNoteAsync(edam::Note note) const
{
    // Future form of createNote; the note record is moved on towards call.
    return task(&NoteStore::createNote, std::move(note));
}

void NoteStore::updateNote(edam::Note note, Success<edam::Note> success, Failure failure) const
{
    // updateNote answers with a Note, unlike the notebook and tag updates, which answer with an
    // int32_t.
    call<edam::Note>(&Client::updateNote, std::move(success), std::move(failure), std::move(note));
}

QFuture<edam::Note> NoteStore::updateNoteAsync(edam::Note note) const
{
    return task(&NoteStore::updateNote, std::move(note));
}

void NoteStore::deleteNoteWithGuid(edam::Guid guid, Success<int32_t> success, Failure failure) const
{
    // deleteNote answers with an int32_t, like the expunge calls.
    call<int32_t>(&Client::deleteNote, std::move(success), std::move(failure), std::move(guid));
}

QFuture<int32_t> NoteStore::deleteNoteAsyncWithGuid(edam::Guid guid) const
{
    return task(&NoteStore::deleteNoteWithGuid, std::move(guid));
}

void NoteStore::copyNoteWithGuid(edam::Guid noteGuid, edam::Guid toNotebookGuid, Success<edam::Note> success,
                                 Failure failure) const
{
    // noteGuid and toNotebookGuid are both Guid strings, so swapping them compiles and names the
    // wrong note.
    call<edam::Note>(&Client::copyNote, std::move(success), std::move(failure), std::move(noteGuid),
                     std::move(toNotebookGuid));
}

QFuture<edam::Note> NoteStore::copyNoteAsyncWithGuid(edam::Guid noteGuid, edam::Guid toNotebookGuid) const
{
    // Source note first, then target notebook, as in the callback form.
    return task(&NoteStore::copyNoteWithGuid, std::move(noteGuid), std::move(toNotebookGuid));
}

void NoteStore::listNoteVersionsWithGuid(edam::Guid noteGuid,
                                         Success<std::vector<edam::NoteVersionId>> success,
                                         Failure failure) const
{
    // Lists the versions of noteGuid; getNoteVersionWithGuid then takes an updateSequenceNum to
    // fetch one.
    call<std::vector<edam::NoteVersionId>>(&Client::listNoteVersions, std::move(success), std::move(failure),
                                           std::move(noteGuid));
}

QFuture<std::vector<edam::NoteVersionId>> NoteStore::listNoteVersionsAsyncWithGuid(edam::Guid noteGuid) const
{
    return task(&NoteStore::listNoteVersionsWithGuid, std::move(noteGuid));
}

void NoteStore::getNoteVersionWithGuid(edam::Guid noteGuid, int32_t updateSequenceNum, bool withResourcesData,
                                       bool withResourcesRecognition, bool withResourcesAlternateData,
                                       Success<edam::Note> success, Failure failure) const
{
    // updateSequenceNum picks the version; the three bools are positional like getNoteWithGuid's,
    // with no content flag among them.
    call<edam::Note>(&Client::getNoteVersion, std::move(success), std::move(failure), std::move(noteGuid),
                     updateSequenceNum, withResourcesData, withResourcesRecognition,
                     withResourcesAlternateData);
}

QFuture<edam::Note> NoteStore::getNoteVersionAsyncWithGuid(edam::Guid noteGuid, int32_t updateSequenceNum,
                                                           bool withResourcesData,
                                                           bool withResourcesRecognition,
                                                           bool withResourcesAlternateData) const
{
    // Version number, then three flags, in getNoteVersionWithGuid's order.
    return task(&NoteStore::getNoteVersionWithGuid, std::move(noteGuid), updateSequenceNum, withResourcesData,
                withResourcesRecognition, withResourcesAlternateData);
}

void NoteStore::getResourceWithGuid(edam::Guid guid, bool withData, bool withRecognition, bool withAttributes,
                                    bool withAlternateData, Success<edam::Resource> success,
                                    Failure failure) const
{
    // Four positional bools again, forwarded in the order received; a swapped pair still compiles.
    call<edam::Resource>(&Client::getResource, std::move(success), std::move(failure), std::move(guid),
                         withData, withRecognition, withAttributes, withAlternateData);
}

QFuture<edam::Resource> NoteStore::getResourceAsyncWithGuid(edam::Guid guid, bool withData,
                                                            bool withRecognition, bool withAttributes,
                                                            bool withAlternateData) const
{
    // Four flags in getResourceWithGuid's order.
    return task(&NoteStore::getResourceWithGuid, std::move(guid), withData, withRecognition, withAttributes,
                withAlternateData);
}

void NoteStore::getResourceApplicationDataWithGuid(edam::Guid guid, Success<edam::LazyMap> success,
                                                   Failure failure) const
{
    // The resource counterpart of getNoteApplicationDataWithGuid.
    call<edam::LazyMap>(&Client::getResourceApplicationData, std::move(success), std::move(failure),
                        std::move(guid));
}

QFuture<edam::LazyMap> NoteStore::getResourceApplicationDataAsyncWithGuid(edam::Guid guid) const
{
    return task(&NoteStore::getResourceApplicationDataWithGuid, std::move(guid));
}

void NoteStore::getResourceApplicationDataEntryWithGuid(edam::Guid guid, std::string key,
                                                        Success<std::string> success, Failure failure) const
{
    // Reads one entry of the resource's application data by key.
    call<std::string>(&Client::getResourceApplicationDataEntry, std::move(success), std::move(failure),
                      std::move(guid), std::move(key));
}

QFuture<std::string> NoteStore::getResourceApplicationDataEntryAsyncWithGuid(edam::Guid guid,
                                                                             std::string key) const
{
    return task(&NoteStore::getResourceApplicationDataEntryWithGuid, std::move(guid), std::move(key));
}

void NoteStore::setResourceApplicationDataEntryWithGuid(edam::Guid guid, std::string key, std::string value,
                                                        Success<int32_t> success, Failure failure) const
{
    // As with the note setter, guid, key and value are positional strings.
    call<int32_t>(&Client::setResourceApplicationDataEntry, std::move(success), std::move(failure),
                  std::move(guid), std::move(key), std::move(value));
}

QFuture<int32_t> NoteStore::setResourceApplicationDataEntryAsyncWithGuid(edam::Guid guid, std::string key,
                                                                         std::string value) const
{
    return task(&NoteStore::setResourceApplicationDataEntryWithGuid, std::move(guid), std::move(key),
                std::move(value));
}

void NoteStore::unsetResourceApplicationDataEntryWithGuid(edam::Guid guid, std::string key,
                                                          Success<int32_t> success, Failure failure) const
{
    // Removes the entry key; an int32_t comes back through success.
    call<int32_t>(&Client::unsetResourceApplicationDataEntry, std::move(success), std::move(failure),
                  std::move(guid), std::move(key));
}

QFuture<int32_t> NoteStore::unsetResourceApplicationDataEntryAsyncWithGuid(edam::Guid guid,
                                                                           std::string key) const
{
    return task(&NoteStore::unsetResourceApplicationDataEntryWithGuid, std::move(guid), std::move(key));
}

void NoteStore::updateResource(edam::Resource resource, Success<int32_t> success, Failure failure) const
{
    // Sends the resource record as given; success receives an int32_t.
    call<int32_t>(&Client::updateResource, std::move(success), std::move(failure), std::move(resource));
}

QFuture<int32_t> NoteStore::updateResourceAsync(edam::Resource resource) const
{
    return task(&NoteStore::updateResource, std::move(resource));
}

void NoteStore::getResourceDataWithGuid(edam::Guid guid, Success<std::string> success, Failure failure) const
{
    // The resource body comes back as bytes in a std::string, which may hold zero bytes.
    call<std::string>(&Client::getResourceData, std::move(success), std::move(failure), std::move(guid));
}

QFuture<std::string> NoteStore::getResourceDataAsyncWithGuid(edam::Guid guid) const
{
    return task(&NoteStore::getResourceDataWithGuid, std::move(guid));
}

void NoteStore::getResourceByHashWithGuid(edam::Guid noteGuid, std::string contentHash, bool withData,
                                          bool withRecognition, bool withAlternateData,
                                          Success<edam::Resource> success, Failure failure) const
{
    // noteGuid and contentHash are both strings and positional; the hash is looked up among that
    // note's resources.
    call<edam::Resource>(&Client::getResourceByHash, std::move(success), std::move(failure),
                         std::move(noteGuid), std::move(contentHash), withData, withRecognition,
                         withAlternateData);
}

QFuture<edam::Resource> NoteStore::getResourceByHashAsyncWithGuid(edam::Guid noteGuid,
                                                                  std::string contentHash, bool withData,
                                                                  bool withRecognition,
                                                                  bool withAlternateData) const
{
    // Note guid and hash first, then three flags, as in the callback form.
    return task(&NoteStore::getResourceByHashWithGuid, std::move(noteGuid), std::move(contentHash), withData,
                withRecognition, withAlternateData);
}

void NoteStore::getResourceRecognitionWithGuid(edam::Guid guid, Success<std::string> success,
                                               Failure failure) const
{
    // Returns the resource's recognition data as a string.
    call<std::string>(&Client::getResourceRecognition, std::move(success), std::move(failure),
                      std::move(guid));
}

QFuture<std::string> NoteStore::getResourceRecognitionAsyncWithGuid(edam::Guid guid) const
{
    return task(&NoteStore::getResourceRecognitionWithGuid, std::move(guid));
}

void NoteStore::getResourceAlternateDataWithGuid(edam::Guid guid, Success<std::string> success,
                                                 Failure failure) const
{
    // Returns the resource's alternate data as a string.
    call<std::string>(&Client::getResourceAlternateData, std::move(success), std::move(failure),
                      std::move(guid));
}

QFuture<std::string> NoteStore::getResourceAlternateDataAsyncWithGuid(edam::Guid guid) const
{
    return task(&NoteStore::getResourceAlternateDataWithGuid, std::move(guid));
}

void NoteStore::getResourceAttributesWithGuid(edam::Guid guid, Success<edam::ResourceAttributes> success,
                                              Failure failure) const
{
    // Returns only the attributes record, without the resource's data.
    call<edam::ResourceAttributes>(&Client::getResourceAttributes, std::move(success), std::move(failure),
                                   std::move(guid));
}

QFuture<edam::ResourceAttributes> NoteStore::getResourceAttributesAsyncWithGuid(edam::Guid guid) const
{
    return task(&NoteStore::getResourceAttributesWithGuid, std::move(guid));
}

void NoteStore::getPublicNotebookWithUserID(edam::UserID userId, std::string publicUri,
                                            Success<edam::Notebook> success, Failure failure) const
{
    // run takes a lambda in place of a Client member: getPublicNotebook needs no authentication
    // token, so the string run supplies is ignored. publicUri is moved into the capture and userId
    // is copied.
    run<edam::Notebook>(
        [userId, publicUri = std::move(publicUri)](Client &client, const std::string &) {
            edam::Notebook result;
            client.getPublicNotebook(result, userId, publicUri);
            return result;
        },
        std::move(success), std::move(failure));
}

QFuture<edam::Notebook> NoteStore::getPublicNotebookAsyncWithUserID(edam::UserID userId,
                                                                    std::string publicUri) const
{
    // userId goes in by value and publicUri by move, matching the callback method's parameters.
    return task(&NoteStore::getPublicNotebookWithUserID, userId, std::move(publicUri));
}

void NoteStore::createSharedNotebook(edam::SharedNotebook sharedNotebook,
                                     Success<edam::SharedNotebook> success, Failure failure) const
{
    // The shared notebook as the service created it reaches success.
    call<edam::SharedNotebook>(&Client::createSharedNotebook, std::move(success), std::move(failure),
                               std::move(sharedNotebook));
}

QFuture<edam::SharedNotebook> NoteStore::createSharedNotebookAsync(edam::SharedNotebook sharedNotebook) const
{
    return task(&NoteStore::createSharedNotebook, std::move(sharedNotebook));
}

void NoteStore::sendMessageToSharedNotebookMembersWithGuid(edam::Guid notebookGuid, std::string messageText,
                                                           std::vector<std::string> recipients,
                                                           Success<int32_t> success, Failure failure) const
{
    // messageText and recipients are moved on after notebookGuid; an empty recipients vector is
    // passed as it is.
    call<int32_t>(&Client::sendMessageToSharedNotebookMembers, std::move(success), std::move(failure),
                  std::move(notebookGuid), std::move(messageText), std::move(recipients));
}

QFuture<int32_t>
NoteStore::sendMessageToSharedNotebookMembersAsyncWithGuid(edam::Guid notebookGuid, std::string messageText,
                                                           std::vector<std::string> recipients) const
{
    return task(&NoteStore::sendMessageToSharedNotebookMembersWithGuid, std::move(notebookGuid),
                std::move(messageText), std::move(recipients));
}

void NoteStore::listSharedNotebooksWithSuccess(Success<std::vector<edam::SharedNotebook>> success,
                                               Failure failure) const
{
    // Shared notebooks come back as one vector.
    call<std::vector<edam::SharedNotebook>>(&Client::listSharedNotebooks, std::move(success),
                                            std::move(failure));
}

QFuture<std::vector<edam::SharedNotebook>> NoteStore::listSharedNotebooksAsync() const
{
    return task(&NoteStore::listSharedNotebooksWithSuccess);
}

void NoteStore::createLinkedNotebook(edam::LinkedNotebook linkedNotebook,
                                     Success<edam::LinkedNotebook> success, Failure failure) const
{
    // Returns the created LinkedNotebook record through success.
    call<edam::LinkedNotebook>(&Client::createLinkedNotebook, std::move(success), std::move(failure),
                               std::move(linkedNotebook));
}

QFuture<edam::LinkedNotebook> NoteStore::createLinkedNotebookAsync(edam::LinkedNotebook linkedNotebook) const
{
    return task(&NoteStore::createLinkedNotebook, std::move(linkedNotebook));
}

void NoteStore::updateLinkedNotebook(edam::LinkedNotebook linkedNotebook, Success<int32_t> success,
                                     Failure failure) const
{
    // An int32_t result, like the other update calls here.
    call<int32_t>(&Client::updateLinkedNotebook, std::move(success), std::move(failure),
                  std::move(linkedNotebook));
}

QFuture<int32_t> NoteStore::updateLinkedNotebookAsync(edam::LinkedNotebook linkedNotebook) const
{
    return task(&NoteStore::updateLinkedNotebook, std::move(linkedNotebook));
}

void NoteStore::listLinkedNotebooksWithSuccess(Success<std::vector<edam::LinkedNotebook>> success,
                                               Failure failure) const
{
    // The records returned are of the type forLinkedNotebook and
    // getNotebookAsyncWithLinkedNotebook accept.
    call<std::vector<edam::LinkedNotebook>>(&Client::listLinkedNotebooks, std::move(success),
                                            std::move(failure));
}

QFuture<std::vector<edam::LinkedNotebook>> NoteStore::listLinkedNotebooksAsync() const
{
    return task(&NoteStore::listLinkedNotebooksWithSuccess);
}

void NoteStore::authenticateToSharedNotebookWithShareKey(std::string shareKeyOrGlobalId,
                                                         Success<edam::AuthenticationResult> success,
                                                         Failure failure) const
{
    // run is used so the lambda can place the string run supplies after the share key, as the
    // token argument of authenticateToSharedNotebook.
    run<edam::AuthenticationResult>(
        [shareKeyOrGlobalId = std::move(shareKeyOrGlobalId)](Client &client, const std::string &token) {
            edam::AuthenticationResult result;
            client.authenticateToSharedNotebook(result, shareKeyOrGlobalId, token);
            return result;
        },
        std::move(success), std::move(failure));
}

QFuture<edam::AuthenticationResult>
NoteStore::authenticateToSharedNotebookAsyncWithShareKey(std::string shareKeyOrGlobalId) const
{
    // The share key is moved into task and then into run's lambda.
    return task(&NoteStore::authenticateToSharedNotebookWithShareKey, std::move(shareKeyOrGlobalId));
}

void NoteStore::getSharedNotebookByAuthWithSuccess(Success<edam::SharedNotebook> success,
                                                   Failure failure) const
{
    // First step of getNotebookAsyncWithLinkedNotebook, which calls this on the store it is
    // invoked on.
    call<edam::SharedNotebook>(&Client::getSharedNotebookByAuth, std::move(success), std::move(failure));
}

QFuture<edam::SharedNotebook> NoteStore::getSharedNotebookByAuthAsync() const
{
    // getNotebookAsyncWithLinkedNotebook calls this and chains its result.
    return task(&NoteStore::getSharedNotebookByAuthWithSuccess);
}

void NoteStore::emailNoteWithParameters(edam::NoteEmailParameters parameters, Success<void> success,
                                        Failure failure) const
{
    // Completion only, like untagAll.
    call<void>(&Client::emailNote, std::move(success), std::move(failure), std::move(parameters));
}

QFuture<void> NoteStore::emailNoteWithParametersAsync(edam::NoteEmailParameters parameters) const
{
    return task(&NoteStore::emailNoteWithParameters, std::move(parameters));
}

void NoteStore::shareNoteWithGuid(edam::Guid guid, Success<std::string> success, Failure failure) const
{
    // Success receives the std::string the service returns for the shared note.
    call<std::string>(&Client::shareNote, std::move(success), std::move(failure), std::move(guid));
}

QFuture<std::string> NoteStore::shareNoteAsyncWithGuid(edam::Guid guid) const
{
    return task(&NoteStore::shareNoteWithGuid, std::move(guid));
}

void NoteStore::stopSharingNoteWithGuid(edam::Guid guid, Success<void> success, Failure failure) const
{
    // Completion only, like emailNoteWithParameters.
    call<void>(&Client::stopSharingNote, std::move(success), std::move(failure), std::move(guid));
}

QFuture<void> NoteStore::stopSharingNoteAsyncWithGuid(edam::Guid guid) const
{
    return task(&NoteStore::stopSharingNoteWithGuid, std::move(guid));
}

void NoteStore::authenticateToSharedNoteWithGuid(std::string guid, std::string noteKey,
                                                 std::string authenticationToken,
                                                 Success<edam::AuthenticationResult> success,
                                                 Failure failure) const
{
    // The string run supplies is ignored: the token sent is the caller's authenticationToken,
    // captured by move with guid and noteKey.
    run<edam::AuthenticationResult>(
        [guid = std::move(guid), noteKey = std::move(noteKey),
         authenticationToken = std::move(authenticationToken)](Client &client, const std::string &) {
            edam::AuthenticationResult result;
            client.authenticateToSharedNote(result, guid, noteKey, authenticationToken);
            return result;
        },
        std::move(success), std::move(failure));
}

QFuture<edam::AuthenticationResult>
NoteStore::authenticateToSharedNoteAsyncWithGuid(std::string guid, std::string noteKey,
                                                 std::string authenticationToken) const
{
    // The caller's token is sent with the guid and note key; the string run supplies plays no
    // part.
    return task(&NoteStore::authenticateToSharedNoteWithGuid, std::move(guid), std::move(noteKey),
                std::move(authenticationToken));
}

void NoteStore::updateSharedNotebook(edam::SharedNotebook sharedNotebook, Success<int32_t> success,
                                     Failure failure) const
{
    // An int32_t result, like updateNotebook.
    call<int32_t>(&Client::updateSharedNotebook, std::move(success), std::move(failure),
                  std::move(sharedNotebook));
}

QFuture<int32_t> NoteStore::updateSharedNotebookAsync(edam::SharedNotebook sharedNotebook) const
{
    // Resolves with the int32_t the service returns for the update.
    return task(&NoteStore::updateSharedNotebook, std::move(sharedNotebook));
}

void NoteStore::setSharedNotebookRecipientSettingsWithSharedNotebookId(
    int64_t sharedNotebookId, edam::SharedNotebookRecipientSettings recipientSettings,
    Success<int32_t> success, Failure failure) const
{
    // sharedNotebookId is an int64_t copied as it is; the settings record is moved after it.
    call<int32_t>(&Client::setSharedNotebookRecipientSettings, std::move(success), std::move(failure),
                  sharedNotebookId, std::move(recipientSettings));
}

QFuture<int32_t> NoteStore::setSharedNotebookRecipientSettingsAsyncWithSharedNotebookId(
    int64_t sharedNotebookId, edam::SharedNotebookRecipientSettings recipientSettings) const
{
    // The id is copied into task and the settings record moved, mirroring the callback form.
    return task(&NoteStore::setSharedNotebookRecipientSettingsWithSharedNotebookId, sharedNotebookId,
                std::move(recipientSettings));
}

} // namespace evernote
