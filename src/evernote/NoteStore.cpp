#include "evernote/NoteStore.h"

namespace evernote {

std::shared_ptr<NoteStore> NoteStore::personal(std::shared_ptr<SessionState> state)
{
    SessionState *raw = state.get();
    return std::make_shared<NoteStore>(std::move(state), [raw] { return raw->personalNoteStore(); });
}

std::shared_ptr<NoteStore> NoteStore::forLinkedNotebook(std::shared_ptr<SessionState> state,
                                                        const edam::LinkedNotebook &linkedNotebook)
{
    SessionState *raw = state.get();
    return std::make_shared<NoteStore>(
        std::move(state), [raw, linkedNotebook] { return raw->linkedNoteStore(linkedNotebook); });
}

std::shared_ptr<NoteStore> NoteStore::business(std::shared_ptr<SessionState> state)
{
    SessionState *raw = state.get();
    return std::make_shared<NoteStore>(std::move(state), [raw] { return raw->businessNoteStore(); });
}

NoteStore::NoteStore(std::shared_ptr<SessionState> state, std::function<Endpoint()> endpoint)
    : m_state(std::move(state)), m_endpoint(std::move(endpoint))
{
}

QFuture<edam::Notebook>
NoteStore::getNotebookAsyncWithLinkedNotebook(const edam::LinkedNotebook &linkedNotebook) const
{
    const std::shared_ptr<NoteStore> shareStore = forLinkedNotebook(m_state, linkedNotebook);
    const std::shared_ptr<SessionState> state = m_state;
    return getSharedNotebookByAuthAsync()
        .then(QtFuture::Launch::Sync,
              [shareStore, state, linkedNotebook](const edam::SharedNotebook &sharedNotebook) {
                  const bool inBusiness = linkedNotebook.__isset.businessId && linkedNotebook.businessId >= 1;
                  const std::shared_ptr<NoteStore> store = inBusiness ? business(state) : shareStore;
                  return store->getNotebookAsyncWithGuid(sharedNotebook.notebookGuid);
              })
        .unwrap();
}

void NoteStore::getSyncStateWithSuccess(Success<edam::SyncState> success, Failure failure) const
{
    call<edam::SyncState>(&Client::getSyncState, std::move(success), std::move(failure));
}

QFuture<edam::SyncState> NoteStore::getSyncStateAsync() const
{
    return task(&NoteStore::getSyncStateWithSuccess);
}

void NoteStore::getSyncChunkAfterUSN(int32_t afterUSN, int32_t maxEntries, bool fullSyncOnly,
                                     Success<edam::SyncChunk> success, Failure failure) const
{
    call<edam::SyncChunk>(&Client::getSyncChunk, std::move(success), std::move(failure), afterUSN, maxEntries,
                          fullSyncOnly);
}

QFuture<edam::SyncChunk> NoteStore::getSyncChunkAsyncAfterUSN(int32_t afterUSN, int32_t maxEntries,
                                                              bool fullSyncOnly) const
{
    return task(&NoteStore::getSyncChunkAfterUSN, afterUSN, maxEntries, fullSyncOnly);
}

void NoteStore::getFilteredSyncChunkAfterUSN(int32_t afterUSN, int32_t maxEntries,
                                             const edam::SyncChunkFilter &filter,
                                             Success<edam::SyncChunk> success, Failure failure) const
{
    call<edam::SyncChunk>(&Client::getFilteredSyncChunk, std::move(success), std::move(failure), afterUSN,
                          maxEntries, filter);
}

QFuture<edam::SyncChunk>
NoteStore::getFilteredSyncChunkAsyncAfterUSN(int32_t afterUSN, int32_t maxEntries,
                                             const edam::SyncChunkFilter &filter) const
{
    return task(&NoteStore::getFilteredSyncChunkAfterUSN, afterUSN, maxEntries, filter);
}

void NoteStore::getLinkedNotebookSyncState(const edam::LinkedNotebook &linkedNotebook,
                                           Success<edam::SyncState> success, Failure failure) const
{
    call<edam::SyncState>(&Client::getLinkedNotebookSyncState, std::move(success), std::move(failure),
                          linkedNotebook);
}

QFuture<edam::SyncState>
NoteStore::getLinkedNotebookSyncStateAsync(const edam::LinkedNotebook &linkedNotebook) const
{
    return task(&NoteStore::getLinkedNotebookSyncState, linkedNotebook);
}

void NoteStore::getLinkedNotebookSyncChunk(const edam::LinkedNotebook &linkedNotebook, int32_t afterUSN,
                                           int32_t maxEntries, bool fullSyncOnly,
                                           Success<edam::SyncChunk> success, Failure failure) const
{
    call<edam::SyncChunk>(&Client::getLinkedNotebookSyncChunk, std::move(success), std::move(failure),
                          linkedNotebook, afterUSN, maxEntries, fullSyncOnly);
}

QFuture<edam::SyncChunk>
NoteStore::getLinkedNotebookSyncChunkAsync(const edam::LinkedNotebook &linkedNotebook, int32_t afterUSN,
                                           int32_t maxEntries, bool fullSyncOnly) const
{
    return task(&NoteStore::getLinkedNotebookSyncChunk, linkedNotebook, afterUSN, maxEntries, fullSyncOnly);
}

void NoteStore::listNotebooksWithSuccess(Success<std::vector<edam::Notebook>> success, Failure failure) const
{
    call<std::vector<edam::Notebook>>(&Client::listNotebooks, std::move(success), std::move(failure));
}

QFuture<std::vector<edam::Notebook>> NoteStore::listNotebooksAsync() const
{
    return task(&NoteStore::listNotebooksWithSuccess);
}

void NoteStore::getNotebookWithGuid(const edam::Guid &guid, Success<edam::Notebook> success,
                                    Failure failure) const
{
    call<edam::Notebook>(&Client::getNotebook, std::move(success), std::move(failure), guid);
}

QFuture<edam::Notebook> NoteStore::getNotebookAsyncWithGuid(const edam::Guid &guid) const
{
    return task(&NoteStore::getNotebookWithGuid, guid);
}

void NoteStore::getDefaultNotebookWithSuccess(Success<edam::Notebook> success, Failure failure) const
{
    call<edam::Notebook>(&Client::getDefaultNotebook, std::move(success), std::move(failure));
}

QFuture<edam::Notebook> NoteStore::getDefaultNotebookAsync() const
{
    return task(&NoteStore::getDefaultNotebookWithSuccess);
}

void NoteStore::createNotebook(const edam::Notebook &notebook, Success<edam::Notebook> success,
                               Failure failure) const
{
    call<edam::Notebook>(&Client::createNotebook, std::move(success), std::move(failure), notebook);
}

QFuture<edam::Notebook> NoteStore::createNotebookAsync(const edam::Notebook &notebook) const
{
    return task(&NoteStore::createNotebook, notebook);
}

void NoteStore::updateNotebook(const edam::Notebook &notebook, Success<int32_t> success,
                               Failure failure) const
{
    call<int32_t>(&Client::updateNotebook, std::move(success), std::move(failure), notebook);
}

QFuture<int32_t> NoteStore::updateNotebookAsync(const edam::Notebook &notebook) const
{
    return task(&NoteStore::updateNotebook, notebook);
}

void NoteStore::expungeNotebookWithGuid(const edam::Guid &guid, Success<int32_t> success,
                                        Failure failure) const
{
    call<int32_t>(&Client::expungeNotebook, std::move(success), std::move(failure), guid);
}

QFuture<int32_t> NoteStore::expungeNotebookAsyncWithGuid(const edam::Guid &guid) const
{
    return task(&NoteStore::expungeNotebookWithGuid, guid);
}

void NoteStore::listTagsWithSuccess(Success<std::vector<edam::Tag>> success, Failure failure) const
{
    call<std::vector<edam::Tag>>(&Client::listTags, std::move(success), std::move(failure));
}

QFuture<std::vector<edam::Tag>> NoteStore::listTagsAsync() const
{
    return task(&NoteStore::listTagsWithSuccess);
}

void NoteStore::listTagsByNotebookWithGuid(const edam::Guid &notebookGuid,
                                           Success<std::vector<edam::Tag>> success, Failure failure) const
{
    call<std::vector<edam::Tag>>(&Client::listTagsByNotebook, std::move(success), std::move(failure),
                                 notebookGuid);
}

QFuture<std::vector<edam::Tag>>
NoteStore::listTagsAsyncByNotebookWithGuid(const edam::Guid &notebookGuid) const
{
    return task(&NoteStore::listTagsByNotebookWithGuid, notebookGuid);
}

void NoteStore::getTagWithGuid(const edam::Guid &guid, Success<edam::Tag> success, Failure failure) const
{
    call<edam::Tag>(&Client::getTag, std::move(success), std::move(failure), guid);
}

QFuture<edam::Tag> NoteStore::getTagAsyncWithGuid(const edam::Guid &guid) const
{
    return task(&NoteStore::getTagWithGuid, guid);
}

void NoteStore::createTag(const edam::Tag &tag, Success<edam::Tag> success, Failure failure) const
{
    call<edam::Tag>(&Client::createTag, std::move(success), std::move(failure), tag);
}

QFuture<edam::Tag> NoteStore::createTagAsync(const edam::Tag &tag) const
{
    return task(&NoteStore::createTag, tag);
}

void NoteStore::updateTag(const edam::Tag &tag, Success<int32_t> success, Failure failure) const
{
    call<int32_t>(&Client::updateTag, std::move(success), std::move(failure), tag);
}

QFuture<int32_t> NoteStore::updateTagAsync(const edam::Tag &tag) const
{
    return task(&NoteStore::updateTag, tag);
}

void NoteStore::untagAllWithGuid(const edam::Guid &guid, Success<void> success, Failure failure) const
{
    call<void>(&Client::untagAll, std::move(success), std::move(failure), guid);
}

QFuture<void> NoteStore::untagAllAsyncWithGuid(const edam::Guid &guid) const
{
    return task(&NoteStore::untagAllWithGuid, guid);
}

void NoteStore::listSearchesWithSuccess(Success<std::vector<edam::SavedSearch>> success,
                                        Failure failure) const
{
    call<std::vector<edam::SavedSearch>>(&Client::listSearches, std::move(success), std::move(failure));
}

QFuture<std::vector<edam::SavedSearch>> NoteStore::listSearchesAsync() const
{
    return task(&NoteStore::listSearchesWithSuccess);
}

void NoteStore::getSearchWithGuid(const edam::Guid &guid, Success<edam::SavedSearch> success,
                                  Failure failure) const
{
    call<edam::SavedSearch>(&Client::getSearch, std::move(success), std::move(failure), guid);
}

QFuture<edam::SavedSearch> NoteStore::getSearchAsyncWithGuid(const edam::Guid &guid) const
{
    return task(&NoteStore::getSearchWithGuid, guid);
}

void NoteStore::createSearch(const edam::SavedSearch &search, Success<edam::SavedSearch> success,
                             Failure failure) const
{
    call<edam::SavedSearch>(&Client::createSearch, std::move(success), std::move(failure), search);
}

QFuture<edam::SavedSearch> NoteStore::createSearchAsync(const edam::SavedSearch &search) const
{
    return task(&NoteStore::createSearch, search);
}

void NoteStore::updateSearch(const edam::SavedSearch &search, Success<int32_t> success, Failure failure) const
{
    call<int32_t>(&Client::updateSearch, std::move(success), std::move(failure), search);
}

QFuture<int32_t> NoteStore::updateSearchAsync(const edam::SavedSearch &search) const
{
    return task(&NoteStore::updateSearch, search);
}

void NoteStore::expungeSearchWithGuid(const edam::Guid &guid, Success<int32_t> success, Failure failure) const
{
    call<int32_t>(&Client::expungeSearch, std::move(success), std::move(failure), guid);
}

QFuture<int32_t> NoteStore::expungeSearchAsyncWithGuid(const edam::Guid &guid) const
{
    return task(&NoteStore::expungeSearchWithGuid, guid);
}

void NoteStore::findRealtedWithQuery(const edam::RelatedQuery &query,
                                     const edam::RelatedResultSpec &resultSpec,
                                     Success<edam::RelatedResult> success, Failure failure) const
{
    call<edam::RelatedResult>(&Client::findRelated, std::move(success), std::move(failure), query,
                              resultSpec);
}

QFuture<edam::RelatedResult>
NoteStore::findRealtedAsyncWithQuery(const edam::RelatedQuery &query,
                                     const edam::RelatedResultSpec &resultSpec) const
{
    return task(&NoteStore::findRealtedWithQuery, query, resultSpec);
}

void NoteStore::findNotesWithFilter(const edam::NoteFilter &filter, int32_t offset, int32_t maxNotes,
                                    Success<edam::NoteList> success, Failure failure) const
{
    call<edam::NoteList>(&Client::findNotes, std::move(success), std::move(failure), filter, offset,
                         maxNotes);
}

QFuture<edam::NoteList> NoteStore::findNotesAsyncWithFilter(const edam::NoteFilter &filter, int32_t offset,
                                                            int32_t maxNotes) const
{
    return task(&NoteStore::findNotesWithFilter, filter, offset, maxNotes);
}

void NoteStore::findNoteOffsetWithFilter(const edam::NoteFilter &filter, const edam::Guid &guid,
                                         Success<int32_t> success, Failure failure) const
{
    call<int32_t>(&Client::findNoteOffset, std::move(success), std::move(failure), filter, guid);
}

QFuture<int32_t> NoteStore::findNoteOffsetAsyncWithFilter(const edam::NoteFilter &filter,
                                                          const edam::Guid &guid) const
{
    return task(&NoteStore::findNoteOffsetWithFilter, filter, guid);
}

void NoteStore::findNotesMetadataWithFilter(const edam::NoteFilter &filter, int32_t offset, int32_t maxNotes,
                                            const edam::NotesMetadataResultSpec &resultSpec,
                                            Success<edam::NotesMetadataList> success, Failure failure) const
{
    call<edam::NotesMetadataList>(&Client::findNotesMetadata, std::move(success), std::move(failure), filter,
                                  offset, maxNotes, resultSpec);
}

QFuture<edam::NotesMetadataList>
NoteStore::findNotesMetadataAsyncWithFilter(const edam::NoteFilter &filter, int32_t offset, int32_t maxNotes,
                                            const edam::NotesMetadataResultSpec &resultSpec) const
{
    return task(&NoteStore::findNotesMetadataWithFilter, filter, offset, maxNotes, resultSpec);
}

void NoteStore::findNoteCountsWithFilter(const edam::NoteFilter &filter, bool withTrash,
                                         Success<edam::NoteCollectionCounts> success, Failure failure) const
{
    call<edam::NoteCollectionCounts>(&Client::findNoteCounts, std::move(success), std::move(failure), filter,
                                     withTrash);
}

QFuture<edam::NoteCollectionCounts> NoteStore::findNoteCountsAsyncWithFilter(const edam::NoteFilter &filter,
                                                                             bool withTrash) const
{
    return task(&NoteStore::findNoteCountsWithFilter, filter, withTrash);
}

void NoteStore::getNoteWithGuid(const edam::Guid &guid, bool withContent, bool withResourcesData,
                                bool withResourcesRecognition, bool withResourcesAlternateData,
                                Success<edam::Note> success, Failure failure) const
{
    call<edam::Note>(&Client::getNote, std::move(success), std::move(failure), guid, withContent,
                     withResourcesData, withResourcesRecognition, withResourcesAlternateData);
}

QFuture<edam::Note> NoteStore::getNoteAsyncWithGuid(const edam::Guid &guid, bool withContent,
                                                    bool withResourcesData, bool withResourcesRecognition,
                                                    bool withResourcesAlternateData) const
{
    return task(&NoteStore::getNoteWithGuid, guid, withContent, withResourcesData, withResourcesRecognition,
                withResourcesAlternateData);
}

void NoteStore::getNoteApplicationDataWithGuid(const edam::Guid &guid, Success<edam::LazyMap> success,
                                               Failure failure) const
{
    call<edam::LazyMap>(&Client::getNoteApplicationData, std::move(success), std::move(failure), guid);
}

QFuture<edam::LazyMap> NoteStore::getNoteApplicationDataAsyncWithGuid(const edam::Guid &guid) const
{
    return task(&NoteStore::getNoteApplicationDataWithGuid, guid);
}

void NoteStore::getNoteApplicationDataEntryWithGuid(const edam::Guid &guid, const std::string &key,
                                                    Success<std::string> success, Failure failure) const
{
    call<std::string>(&Client::getNoteApplicationDataEntry, std::move(success), std::move(failure), guid,
                      key);
}

QFuture<std::string> NoteStore::getNoteApplicationDataEntryAsyncWithGuid(const edam::Guid &guid,
                                                                         const std::string &key) const
{
    return task(&NoteStore::getNoteApplicationDataEntryWithGuid, guid, key);
}

void NoteStore::setNoteApplicationDataEntryWithGuid(const edam::Guid &guid, const std::string &key,
                                                    const std::string &value, Success<int32_t> success,
                                                    Failure failure) const
{
    call<int32_t>(&Client::setNoteApplicationDataEntry, std::move(success), std::move(failure), guid, key,
                  value);
}

QFuture<int32_t> NoteStore::setNoteApplicationDataEntryAsyncWithGuid(const edam::Guid &guid,
                                                                     const std::string &key,
                                                                     const std::string &value) const
{
    return task(&NoteStore::setNoteApplicationDataEntryWithGuid, guid, key, value);
}

void NoteStore::unsetNoteApplicationDataEntryWithGuid(const edam::Guid &guid, const std::string &key,
                                                      Success<int32_t> success, Failure failure) const
{
    call<int32_t>(&Client::unsetNoteApplicationDataEntry, std::move(success), std::move(failure), guid, key);
}

QFuture<int32_t> NoteStore::unsetNoteApplicationDataEntryAsyncWithGuid(const edam::Guid &guid,
                                                                       const std::string &key) const
{
    return task(&NoteStore::unsetNoteApplicationDataEntryWithGuid, guid, key);
}

void NoteStore::getNoteContentWithGuid(const edam::Guid &guid, Success<std::string> success,
                                       Failure failure) const
{
    call<std::string>(&Client::getNoteContent, std::move(success), std::move(failure), guid);
}

QFuture<std::string> NoteStore::getNoteContentAsyncWithGuid(const edam::Guid &guid) const
{
    return task(&NoteStore::getNoteContentWithGuid, guid);
}

void NoteStore::getNoteSearchTextWithGuid(const edam::Guid &guid, bool noteOnly, bool tokenizeForIndexing,
                                          Success<std::string> success, Failure failure) const
{
    call<std::string>(&Client::getNoteSearchText, std::move(success), std::move(failure), guid, noteOnly,
                      tokenizeForIndexing);
}

QFuture<std::string> NoteStore::getNoteSearchTextAsyncWithGuid(const edam::Guid &guid, bool noteOnly,
                                                               bool tokenizeForIndexing) const
{
    return task(&NoteStore::getNoteSearchTextWithGuid, guid, noteOnly, tokenizeForIndexing);
}

void NoteStore::getResourceSearchTextWithGuid(const edam::Guid &guid, Success<std::string> success,
                                              Failure failure) const
{
    call<std::string>(&Client::getResourceSearchText, std::move(success), std::move(failure), guid);
}

QFuture<std::string> NoteStore::getResourceSearchTextAsyncWithGuid(const edam::Guid &guid) const
{
    return task(&NoteStore::getResourceSearchTextWithGuid, guid);
}

void NoteStore::getNoteTagNamesWithGuid(const edam::Guid &guid, Success<std::vector<std::string>> success,
                                        Failure failure) const
{
    call<std::vector<std::string>>(&Client::getNoteTagNames, std::move(success), std::move(failure), guid);
}

QFuture<std::vector<std::string>> NoteStore::getNoteTagNamesAsyncWithGuid(const edam::Guid &guid) const
{
    return task(&NoteStore::getNoteTagNamesWithGuid, guid);
}

void NoteStore::createNote(const edam::Note &note, Success<edam::Note> success, Failure failure) const
{
    call<edam::Note>(&Client::createNote, std::move(success), std::move(failure), note);
}

QFuture<edam::Note> NoteStore::createNoteAsync(const edam::Note &note) const
{
    return task(&NoteStore::createNote, note);
}

void NoteStore::updateNote(const edam::Note &note, Success<edam::Note> success, Failure failure) const
{
    call<edam::Note>(&Client::updateNote, std::move(success), std::move(failure), note);
}

QFuture<edam::Note> NoteStore::updateNoteAsync(const edam::Note &note) const
{
    return task(&NoteStore::updateNote, note);
}

void NoteStore::deleteNoteWithGuid(const edam::Guid &guid, Success<int32_t> success, Failure failure) const
{
    call<int32_t>(&Client::deleteNote, std::move(success), std::move(failure), guid);
}

QFuture<int32_t> NoteStore::deleteNoteAsyncWithGuid(const edam::Guid &guid) const
{
    return task(&NoteStore::deleteNoteWithGuid, guid);
}

void NoteStore::copyNoteWithGuid(const edam::Guid &noteGuid, const edam::Guid &toNotebookGuid,
                                 Success<edam::Note> success, Failure failure) const
{
    call<edam::Note>(&Client::copyNote, std::move(success), std::move(failure), noteGuid, toNotebookGuid);
}

QFuture<edam::Note> NoteStore::copyNoteAsyncWithGuid(const edam::Guid &noteGuid,
                                                     const edam::Guid &toNotebookGuid) const
{
    return task(&NoteStore::copyNoteWithGuid, noteGuid, toNotebookGuid);
}

void NoteStore::listNoteVersionsWithGuid(const edam::Guid &noteGuid,
                                         Success<std::vector<edam::NoteVersionId>> success,
                                         Failure failure) const
{
    call<std::vector<edam::NoteVersionId>>(&Client::listNoteVersions, std::move(success), std::move(failure),
                                           noteGuid);
}

QFuture<std::vector<edam::NoteVersionId>>
NoteStore::listNoteVersionsAsyncWithGuid(const edam::Guid &noteGuid) const
{
    return task(&NoteStore::listNoteVersionsWithGuid, noteGuid);
}

void NoteStore::getNoteVersionWithGuid(const edam::Guid &noteGuid, int32_t updateSequenceNum,
                                       bool withResourcesData, bool withResourcesRecognition,
                                       bool withResourcesAlternateData, Success<edam::Note> success,
                                       Failure failure) const
{
    call<edam::Note>(&Client::getNoteVersion, std::move(success), std::move(failure), noteGuid,
                     updateSequenceNum, withResourcesData, withResourcesRecognition,
                     withResourcesAlternateData);
}

QFuture<edam::Note> NoteStore::getNoteVersionAsyncWithGuid(const edam::Guid &noteGuid,
                                                           int32_t updateSequenceNum, bool withResourcesData,
                                                           bool withResourcesRecognition,
                                                           bool withResourcesAlternateData) const
{
    return task(&NoteStore::getNoteVersionWithGuid, noteGuid, updateSequenceNum, withResourcesData,
                withResourcesRecognition, withResourcesAlternateData);
}

void NoteStore::getResourceWithGuid(const edam::Guid &guid, bool withData, bool withRecognition,
                                    bool withAttributes, bool withAlternateData,
                                    Success<edam::Resource> success, Failure failure) const
{
    call<edam::Resource>(&Client::getResource, std::move(success), std::move(failure), guid, withData,
                         withRecognition, withAttributes, withAlternateData);
}

QFuture<edam::Resource> NoteStore::getResourceAsyncWithGuid(const edam::Guid &guid, bool withData,
                                                            bool withRecognition, bool withAttributes,
                                                            bool withAlternateData) const
{
    return task(&NoteStore::getResourceWithGuid, guid, withData, withRecognition, withAttributes,
                withAlternateData);
}

void NoteStore::getResourceApplicationDataWithGuid(const edam::Guid &guid, Success<edam::LazyMap> success,
                                                   Failure failure) const
{
    call<edam::LazyMap>(&Client::getResourceApplicationData, std::move(success), std::move(failure), guid);
}

QFuture<edam::LazyMap> NoteStore::getResourceApplicationDataAsyncWithGuid(const edam::Guid &guid) const
{
    return task(&NoteStore::getResourceApplicationDataWithGuid, guid);
}

void NoteStore::getResourceApplicationDataEntryWithGuid(const edam::Guid &guid, const std::string &key,
                                                        Success<std::string> success, Failure failure) const
{
    call<std::string>(&Client::getResourceApplicationDataEntry, std::move(success), std::move(failure), guid,
                      key);
}

QFuture<std::string> NoteStore::getResourceApplicationDataEntryAsyncWithGuid(const edam::Guid &guid,
                                                                             const std::string &key) const
{
    return task(&NoteStore::getResourceApplicationDataEntryWithGuid, guid, key);
}

void NoteStore::setResourceApplicationDataEntryWithGuid(const edam::Guid &guid, const std::string &key,
                                                        const std::string &value, Success<int32_t> success,
                                                        Failure failure) const
{
    call<int32_t>(&Client::setResourceApplicationDataEntry, std::move(success), std::move(failure), guid, key,
                  value);
}

QFuture<int32_t> NoteStore::setResourceApplicationDataEntryAsyncWithGuid(const edam::Guid &guid,
                                                                         const std::string &key,
                                                                         const std::string &value) const
{
    return task(&NoteStore::setResourceApplicationDataEntryWithGuid, guid, key, value);
}

void NoteStore::unsetResourceApplicationDataEntryWithGuid(const edam::Guid &guid, const std::string &key,
                                                          Success<int32_t> success, Failure failure) const
{
    call<int32_t>(&Client::unsetResourceApplicationDataEntry, std::move(success), std::move(failure), guid,
                  key);
}

QFuture<int32_t> NoteStore::unsetResourceApplicationDataEntryAsyncWithGuid(const edam::Guid &guid,
                                                                           const std::string &key) const
{
    return task(&NoteStore::unsetResourceApplicationDataEntryWithGuid, guid, key);
}

void NoteStore::updateResource(const edam::Resource &resource, Success<int32_t> success,
                               Failure failure) const
{
    call<int32_t>(&Client::updateResource, std::move(success), std::move(failure), resource);
}

QFuture<int32_t> NoteStore::updateResourceAsync(const edam::Resource &resource) const
{
    return task(&NoteStore::updateResource, resource);
}

void NoteStore::getResourceDataWithGuid(const edam::Guid &guid, Success<std::string> success,
                                        Failure failure) const
{
    call<std::string>(&Client::getResourceData, std::move(success), std::move(failure), guid);
}

QFuture<std::string> NoteStore::getResourceDataAsyncWithGuid(const edam::Guid &guid) const
{
    return task(&NoteStore::getResourceDataWithGuid, guid);
}

void NoteStore::getResourceByHashWithGuid(const edam::Guid &noteGuid, const std::string &contentHash,
                                          bool withData, bool withRecognition, bool withAlternateData,
                                          Success<edam::Resource> success, Failure failure) const
{
    call<edam::Resource>(&Client::getResourceByHash, std::move(success), std::move(failure), noteGuid,
                         contentHash, withData, withRecognition, withAlternateData);
}

QFuture<edam::Resource> NoteStore::getResourceByHashAsyncWithGuid(const edam::Guid &noteGuid,
                                                                  const std::string &contentHash,
                                                                  bool withData, bool withRecognition,
                                                                  bool withAlternateData) const
{
    return task(&NoteStore::getResourceByHashWithGuid, noteGuid, contentHash, withData, withRecognition,
                withAlternateData);
}

void NoteStore::getResourceRecognitionWithGuid(const edam::Guid &guid, Success<std::string> success,
                                               Failure failure) const
{
    call<std::string>(&Client::getResourceRecognition, std::move(success), std::move(failure), guid);
}

QFuture<std::string> NoteStore::getResourceRecognitionAsyncWithGuid(const edam::Guid &guid) const
{
    return task(&NoteStore::getResourceRecognitionWithGuid, guid);
}

void NoteStore::getResourceAlternateDataWithGuid(const edam::Guid &guid, Success<std::string> success,
                                                 Failure failure) const
{
    call<std::string>(&Client::getResourceAlternateData, std::move(success), std::move(failure), guid);
}

QFuture<std::string> NoteStore::getResourceAlternateDataAsyncWithGuid(const edam::Guid &guid) const
{
    return task(&NoteStore::getResourceAlternateDataWithGuid, guid);
}

void NoteStore::getResourceAttributesWithGuid(const edam::Guid &guid,
                                              Success<edam::ResourceAttributes> success,
                                              Failure failure) const
{
    call<edam::ResourceAttributes>(&Client::getResourceAttributes, std::move(success), std::move(failure),
                                   guid);
}

QFuture<edam::ResourceAttributes> NoteStore::getResourceAttributesAsyncWithGuid(const edam::Guid &guid) const
{
    return task(&NoteStore::getResourceAttributesWithGuid, guid);
}

void NoteStore::getPublicNotebookWithUserID(edam::UserID userId, const std::string &publicUri,
                                            Success<edam::Notebook> success, Failure failure) const
{
    run<edam::Notebook>(
        [=](Client &client, const std::string &) {
            edam::Notebook result;
            client.getPublicNotebook(result, userId, publicUri);
            return result;
        },
        std::move(success), std::move(failure));
}

QFuture<edam::Notebook> NoteStore::getPublicNotebookAsyncWithUserID(edam::UserID userId,
                                                                    const std::string &publicUri) const
{
    return task(&NoteStore::getPublicNotebookWithUserID, userId, publicUri);
}

void NoteStore::createSharedNotebook(const edam::SharedNotebook &sharedNotebook,
                                     Success<edam::SharedNotebook> success, Failure failure) const
{
    call<edam::SharedNotebook>(&Client::createSharedNotebook, std::move(success), std::move(failure),
                               sharedNotebook);
}

QFuture<edam::SharedNotebook>
NoteStore::createSharedNotebookAsync(const edam::SharedNotebook &sharedNotebook) const
{
    return task(&NoteStore::createSharedNotebook, sharedNotebook);
}

void NoteStore::sendMessageToSharedNotebookMembersWithGuid(const edam::Guid &notebookGuid,
                                                           const std::string &messageText,
                                                           const std::vector<std::string> &recipients,
                                                           Success<int32_t> success, Failure failure) const
{
    call<int32_t>(&Client::sendMessageToSharedNotebookMembers, std::move(success), std::move(failure),
                  notebookGuid, messageText, recipients);
}

QFuture<int32_t>
NoteStore::sendMessageToSharedNotebookMembersAsyncWithGuid(const edam::Guid &notebookGuid,
                                                           const std::string &messageText,
                                                           const std::vector<std::string> &recipients) const
{
    return task(&NoteStore::sendMessageToSharedNotebookMembersWithGuid, notebookGuid, messageText,
                recipients);
}

void NoteStore::listSharedNotebooksWithSuccess(Success<std::vector<edam::SharedNotebook>> success,
                                               Failure failure) const
{
    call<std::vector<edam::SharedNotebook>>(&Client::listSharedNotebooks, std::move(success),
                                            std::move(failure));
}

QFuture<std::vector<edam::SharedNotebook>> NoteStore::listSharedNotebooksAsync() const
{
    return task(&NoteStore::listSharedNotebooksWithSuccess);
}

void NoteStore::createLinkedNotebook(const edam::LinkedNotebook &linkedNotebook,
                                     Success<edam::LinkedNotebook> success, Failure failure) const
{
    call<edam::LinkedNotebook>(&Client::createLinkedNotebook, std::move(success), std::move(failure),
                               linkedNotebook);
}

QFuture<edam::LinkedNotebook>
NoteStore::createLinkedNotebookAsync(const edam::LinkedNotebook &linkedNotebook) const
{
    return task(&NoteStore::createLinkedNotebook, linkedNotebook);
}

void NoteStore::updateLinkedNotebook(const edam::LinkedNotebook &linkedNotebook, Success<int32_t> success,
                                     Failure failure) const
{
    call<int32_t>(&Client::updateLinkedNotebook, std::move(success), std::move(failure), linkedNotebook);
}

QFuture<int32_t> NoteStore::updateLinkedNotebookAsync(const edam::LinkedNotebook &linkedNotebook) const
{
    return task(&NoteStore::updateLinkedNotebook, linkedNotebook);
}

void NoteStore::listLinkedNotebooksWithSuccess(Success<std::vector<edam::LinkedNotebook>> success,
                                               Failure failure) const
{
    call<std::vector<edam::LinkedNotebook>>(&Client::listLinkedNotebooks, std::move(success),
                                            std::move(failure));
}

QFuture<std::vector<edam::LinkedNotebook>> NoteStore::listLinkedNotebooksAsync() const
{
    return task(&NoteStore::listLinkedNotebooksWithSuccess);
}

void NoteStore::authenticateToSharedNotebookWithShareKey(const std::string &shareKeyOrGlobalId,
                                                         Success<edam::AuthenticationResult> success,
                                                         Failure failure) const
{
    run<edam::AuthenticationResult>(
        [=](Client &client, const std::string &token) {
            edam::AuthenticationResult result;
            client.authenticateToSharedNotebook(result, shareKeyOrGlobalId, token);
            return result;
        },
        std::move(success), std::move(failure));
}

QFuture<edam::AuthenticationResult>
NoteStore::authenticateToSharedNotebookAsyncWithShareKey(const std::string &shareKeyOrGlobalId) const
{
    return task(&NoteStore::authenticateToSharedNotebookWithShareKey, shareKeyOrGlobalId);
}

void NoteStore::getSharedNotebookByAuthWithSuccess(Success<edam::SharedNotebook> success,
                                                   Failure failure) const
{
    call<edam::SharedNotebook>(&Client::getSharedNotebookByAuth, std::move(success), std::move(failure));
}

QFuture<edam::SharedNotebook> NoteStore::getSharedNotebookByAuthAsync() const
{
    return task(&NoteStore::getSharedNotebookByAuthWithSuccess);
}

void NoteStore::emailNoteWithParameters(const edam::NoteEmailParameters &parameters, Success<void> success,
                                        Failure failure) const
{
    call<void>(&Client::emailNote, std::move(success), std::move(failure), parameters);
}

QFuture<void> NoteStore::emailNoteWithParametersAsync(const edam::NoteEmailParameters &parameters) const
{
    return task(&NoteStore::emailNoteWithParameters, parameters);
}

void NoteStore::shareNoteWithGuid(const edam::Guid &guid, Success<std::string> success, Failure failure) const
{
    call<std::string>(&Client::shareNote, std::move(success), std::move(failure), guid);
}

QFuture<std::string> NoteStore::shareNoteAsyncWithGuid(const edam::Guid &guid) const
{
    return task(&NoteStore::shareNoteWithGuid, guid);
}

void NoteStore::stopSharingNoteWithGuid(const edam::Guid &guid, Success<void> success, Failure failure) const
{
    call<void>(&Client::stopSharingNote, std::move(success), std::move(failure), guid);
}

QFuture<void> NoteStore::stopSharingNoteAsyncWithGuid(const edam::Guid &guid) const
{
    return task(&NoteStore::stopSharingNoteWithGuid, guid);
}

void NoteStore::authenticateToSharedNoteWithGuid(const std::string &guid, const std::string &noteKey,
                                                 const std::string &authenticationToken,
                                                 Success<edam::AuthenticationResult> success,
                                                 Failure failure) const
{
    run<edam::AuthenticationResult>(
        [=](Client &client, const std::string &) {
            edam::AuthenticationResult result;
            client.authenticateToSharedNote(result, guid, noteKey, authenticationToken);
            return result;
        },
        std::move(success), std::move(failure));
}

QFuture<edam::AuthenticationResult>
NoteStore::authenticateToSharedNoteAsyncWithGuid(const std::string &guid, const std::string &noteKey,
                                                 const std::string &authenticationToken) const
{
    return task(&NoteStore::authenticateToSharedNoteWithGuid, guid, noteKey, authenticationToken);
}

void NoteStore::updateSharedNotebook(const edam::SharedNotebook &sharedNotebook, Success<int32_t> success,
                                     Failure failure) const
{
    call<int32_t>(&Client::updateSharedNotebook, std::move(success), std::move(failure), sharedNotebook);
}

QFuture<int32_t> NoteStore::updateSharedNotebookAsync(const edam::SharedNotebook &sharedNotebook) const
{
    return task(&NoteStore::updateSharedNotebook, sharedNotebook);
}

void NoteStore::setSharedNotebookRecipientSettingsWithSharedNotebookId(
    int64_t sharedNotebookId, const edam::SharedNotebookRecipientSettings &recipientSettings,
    Success<int32_t> success, Failure failure) const
{
    call<int32_t>(&Client::setSharedNotebookRecipientSettings, std::move(success), std::move(failure),
                  sharedNotebookId, recipientSettings);
}

QFuture<int32_t> NoteStore::setSharedNotebookRecipientSettingsAsyncWithSharedNotebookId(
    int64_t sharedNotebookId, const edam::SharedNotebookRecipientSettings &recipientSettings) const
{
    return task(&NoteStore::setSharedNotebookRecipientSettingsWithSharedNotebookId, sharedNotebookId,
                recipientSettings);
}

} // namespace evernote
