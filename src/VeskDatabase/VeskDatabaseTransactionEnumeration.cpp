// Walks over many rows: by collection, over a list of collections or all of them, and over a list
// of keys. Every collection-wide form is one walk (`walk`) that differs in its statement and in the
// values it loads; the multi-key forms are `walkKeys`.
//
// A walk clears the transaction's mutation flag when it starts and tests it after each block call:
// a change the block made without setting its stop flag ends the walk with
// mutationDuringEnumerationException(), thrown after the statement is reset so that the connection
// stays usable. The flag of a walk further out is kept: a block that starts another walk does not
// lose the changes it made before, and the changes of the inner walk count for the outer one too.
#include "VeskDatabase/VeskDatabaseTransactionPrivate.h"

#include "VeskDatabase/Utilities/VeskScopeExit.h"

#include "VeskDatabase/VeskNull.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Guards the transaction's mutation flag for one walk. Example: an outer walk's block changed the
// store (flag true), then starts an inner walk. The inner walk starts at false, and on leaving,
// the flag becomes true again. If instead the inner walk's block changes the store, the flag stays
// true when the inner walk ends, so the outer walk sees it after its own block returns.
class MutationScope
{
public:
    // Clearing the flag here means the walk's test sees only changes made after the walk began.
    explicit MutationScope(bool &flag) : m_flag(flag), m_outer(flag) { flag = false; }
    // Runs on every exit, including stack unwinding when a walk throws, so the merge also happens
    // when the exception leaves.
    ~MutationScope() { m_flag = m_flag || m_outer; }
    MutationScope(const MutationScope &) = delete;
    MutationScope &operator=(const MutationScope &) = delete;

private:
    // Reference to the transaction's own flag; the scope must end before the transaction does.
    bool &m_flag;
    // The flag's value when the walk began, restored by OR so a true value is never lost.
    const bool m_outer;
};

// A walk fills a cache only while it has room, so a long walk never flushes what the connection
// read recently.
bool hasRoom(const VeskObjectCache &cache)
{
    // A count limit of 0 means no limit, so there is always room. Example: with a limit of 100, a
    // cache holding 99 entries takes one more; at 100 the walk stops adding and evicts nothing.
    return cache.countLimit() == 0 || cache.count() < cache.countLimit();
}

// Never null: an empty key or collection is a key like any other, and a null one is never looked up.
QString columnText(sqlite3_stmt *stmt, int column)
{
    // The text is read before its byte count so that the count is the size of the UTF-8 text just
    // returned.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, column));
    const int size = sqlite3_column_bytes(stmt, column);
    // A zero-size column, whether empty or NULL, becomes an empty string rather than a null
    // QString. Callers treat a null QString as "no key", so this keeps every row's key usable.
    return size > 0 ? QString::fromUtf8(text, size) : QStringLiteral("");
}

// Nil metadata for an empty column; the deserializer sees only real bytes.
platform::ObjectPtr metadataColumn(const VeskDatabase &database, sqlite3_stmt *stmt, int column,
                                   const QString &collection, const QString &key)
{
    // Empty bytes give nil without calling the deserializer, whatever the column held.
    const QByteArray bytes = veskColumnBytes(stmt, column);
    if (bytes.isEmpty())
        return nullptr;
    return database.metadataDeserializer()(collection, key, bytes);
}

// Attached to every mutation exception under the localized recovery-suggestion key.
const QString kRecoverySuggestion =
    QStringLiteral("If you modify the database during enumeration you MUST set the "
                   "'stop' parameter of the enumeration block to YES (*stop = YES;).");

} // namespace

// Builds the exception each time it is called. The class name follows the transaction kind, and
// the address printed with %p tells transactions apart in the message.
platform::Exception VeskDatabaseReadTransaction::mutationDuringEnumerationException() const
{
    const QString className = m_isReadWriteTransaction ? QStringLiteral("VeskDatabaseReadWriteTransaction")
                                                       : QStringLiteral("VeskDatabaseReadTransaction");
    return platform::Exception(QStringLiteral("VeskDatabaseException"),
                               QStringLiteral("Database <%1: %2> was mutated while being enumerated.")
                                   .arg(className, QString::asprintf("%p", static_cast<const void *>(this))),
                               {{platform::kLocalizedRecoverySuggestionKey, kRecoverySuggestion}});
}

// ---- the collection-wide walk

void VeskDatabaseReadTransaction::walk(sqlite3_stmt *shared, WalkValues values,
                                       const QStringList *collections, const WalkFilter &filter,
                                       const WalkBlock &block, const char *operation)
{
    // A null block or an empty list of collections returns before any statement is taken, so the
    // mutation flag is left untouched.
    if (!block || (collections && collections->isEmpty()))
        return;
    // Goes last: a flush the block asked for finishes once the statement is no longer stepped.
    const VeskScopeExit flushed([this] { m_connection->finishStatementFlush(); });
    const VeskWalkStatement statement(m_connection->m_db, shared);
    sqlite3_stmt *stmt = statement.stmt();
    // No statement was available; the block is never called.
    if (!stmt)
        return;
    // Declared after the statement, so it is destroyed first and the flag is merged before the
    // flush is finished.
    const MutationScope mutation(m_isMutated);
    bool stop = false;

    const VeskDatabase &database = *m_connection->m_database;
    // Metadata loads only metadata, Objects only objects, Rows both, and None neither (keys only).
    const bool wantsObject = values == WalkValues::Objects || values == WalkValues::Rows;
    const bool wantsMetadata = values == WalkValues::Metadata || values == WalkValues::Rows;
    const bool all = collections == nullptr;
    // rowid, [collection], key, then data and metadata as the values ask.
    const int keyColumn = all ? 2 : 1;
    const int dataColumn = keyColumn + 1;
    // Example for all collections with Rows: rowid 0, collection 1, key 2, data 3, metadata 4. For
    // one collection with Metadata: rowid 0, key 1, metadata 2. There, dataColumn is also 2 but is
    // not read.
    const int metadataColumnIndex = values == WalkValues::Rows ? keyColumn + 2 : keyColumn + 1;

    // All collections take one pass of the statement. A list takes one pass per entry, rebinding
    // parameter 1 each time. Example: ["a", null, "b"] walks "a", then "", then "b".
    const qsizetype rounds = all ? 1 : collections->size();
    for (qsizetype round = 0; round < rounds; ++round) {
        // A null entry of the list is walked as the collection "".
        const QString &listed = all ? QString() : veskCollectionOrEmpty(collections->at(round));
        {
            const VeskUtf8Text collectionText(listed);
            // The statement stays in use only inside these braces. The throw below comes after
            // they close, which is how the statement is reset before the exception leaves.
            const VeskStatementUse use(stmt);
            // A failed bind leaves rc neither OK nor ROW, so nothing is stepped and the error is
            // logged below.
            int rc = all ? SQLITE_OK : collectionText.bind(stmt, 1);
            // In the all-collections form this starts null, which forces the first row to build
            // its collection string.
            QString rowCollection = listed;
            QByteArray rowCollectionUtf8;
            while (rc == SQLITE_OK || rc == SQLITE_ROW) {
                rc = sqlite3_step(stmt);
                if (rc != SQLITE_ROW)
                    break;
                VESK_MARK_FIRST_READ();
                const qint64 rowid = sqlite3_column_int64(stmt, 0);
                // Raw bytes are compared with the previous row's UTF-8 so that each run of rows is
                // converted once. Example: rows (a,k1), (a,k2), (b,k1) convert "a" and then "b".
                // The isNull test makes a first collection of "" convert too, because its
                // zero-size bytes would otherwise match the empty buffer.
                if (all) {
                    // Rows come grouped by collection: one string per run of them.
                    const char *bytes = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 1));
                    const int size = sqlite3_column_bytes(stmt, 1);
                    if (rowCollection.isNull() || size != rowCollectionUtf8.size() ||
                        memcmp(bytes, rowCollectionUtf8.constData(), size_t(size)) != 0) {
                        rowCollectionUtf8 = QByteArray(bytes, size);
                        rowCollection = columnText(stmt, 1);
                    }
                }
                // Read for every row; unlike the collection, the key changes from row to row.
                const QString key = columnText(stmt, keyColumn);
                // A refused row is skipped before anything is deserialized. The mutation test
                // follows only block calls, so a change made in a filter is noticed after the next
                // block call, or when the collection's rows run out.
                if (filter && !filter(rowid, rowCollection, key))
                    continue;

                // Looked up for each row: a block may switch a cache off (and so delete it).
                VeskObjectCache *objectCache = wantsObject ? m_connection->m_objectCache.get() : nullptr;
                VeskObjectCache *metadataCache =
                    wantsMetadata ? m_connection->m_metadataCache.get() : nullptr;
                std::optional<VeskCollectionKey> collectionKey;
                // The cache key is built only when a cache will be consulted.
                if (objectCache || metadataCache)
                    collectionKey.emplace(rowCollection, key);
                platform::ObjectPtr object;
                if (wantsObject) {
                    const platform::ObjectPtr *cached =
                        objectCache ? objectCache->objectForKey(*collectionKey) : nullptr;
                    // A cached object is passed as is, without reading the data column.
                    if (cached) {
                        object = *cached;
                    } else {
                        object = database.objectDeserializer()(rowCollection, key,
                                                               veskColumnBytes(stmt, dataColumn));
                        // A null result of the deserializer is never cached, so each later read of
                        // that row deserializes it again.
                        if (object && objectCache && hasRoom(*objectCache))
                            objectCache->setObject(*collectionKey, object);
                    }
                }
                platform::ObjectPtr metadata;
                if (wantsMetadata) {
                    const platform::ObjectPtr *cached =
                        metadataCache ? metadataCache->objectForKey(*collectionKey) : nullptr;
                    if (cached) {
                        // The cache holds a VeskNull marker for "no metadata", which tells a
                        // cached absence apart from a miss. The marker is turned back into null
                        // for the block.
                        metadata = VeskNull::isNull(*cached) ? nullptr : *cached;
                    } else {
                        metadata = metadataColumn(database, stmt, metadataColumnIndex, rowCollection, key);
                        // Absent metadata is cached as the marker, so a later hit need not read
                        // the column.
                        if (metadataCache && hasRoom(*metadataCache))
                            metadataCache->setObject(*collectionKey, metadata ? metadata : VeskNull::null());
                    }
                }
                // Values the walk does not load are passed as null.
                block(rowid, rowCollection, key, object, metadata, stop);
                // Either way, the rest of this collection's rows are left unread.
                if (stop || m_isMutated)
                    break;
            }
            // The rows read so far were passed on; the walk goes on with the next collection.
            if (rc != SQLITE_DONE && !stop && !m_isMutated)
                VESK_TRANSACTION_LOG_ERROR(QStringLiteral("%1 - sqlite_step error: %2 %3")
                                               .arg(QLatin1String(operation))
                                               .arg(rc)
                                               .arg(QString::fromUtf8(sqlite3_errmsg(m_connection->m_db))));
        }
        // Checked after each collection, even one whose last row was the one the block changed: a
        // change without stop always throws.
        if (m_isMutated && !stop)
            throw mutationDuringEnumerationException();
        // Stop ends the whole walk, not just the current collection of the list.
        if (stop)
            return;
    }
}

// Same scheme as walk, for a statement whose column 0 is a collection name. When a key is given,
// it is bound to parameter 1.
void VeskDatabaseReadTransaction::walkCollections(sqlite3_stmt *shared, const QString *key,
                                                  const CollectionBlock &block, const char *operation)
{
    if (!block)
        return;
    const VeskScopeExit flushed([this] { m_connection->finishStatementFlush(); });
    const VeskWalkStatement statement(m_connection->m_db, shared);
    sqlite3_stmt *stmt = statement.stmt();
    if (!stmt)
        return;
    const MutationScope mutation(m_isMutated);
    bool stop = false;
    {
        // With no key, this holds a null string that is never bound.
        const VeskUtf8Text keyText(key ? *key : QString());
        const VeskStatementUse use(stmt);
        // Without a key, the statement is stepped with nothing bound.
        int rc = key ? keyText.bind(stmt, 1) : SQLITE_OK;
        while (rc == SQLITE_OK || rc == SQLITE_ROW) {
            rc = sqlite3_step(stmt);
            if (rc != SQLITE_ROW)
                break;
            VESK_MARK_FIRST_READ();
            block(columnText(stmt, 0), stop);
            if (stop || m_isMutated)
                break;
        }
        if (rc != SQLITE_DONE && !stop && !m_isMutated)
            VESK_TRANSACTION_LOG_ERROR(QStringLiteral("%1 - sqlite_step error: %2 %3")
                                           .arg(QLatin1String(operation))
                                           .arg(rc)
                                           .arg(QString::fromUtf8(sqlite3_errmsg(m_connection->m_db))));
    }
    // As in walk, a change without stop throws only after the statement's use has ended.
    if (m_isMutated && !stop)
        throw mutationDuringEnumerationException();
}

// ---- the multi-key walk

void VeskDatabaseReadTransaction::walkKeys(const QStringList &keys, const QString &collectionIn,
                                           WalkValues values, const IndexRowBlock &block,
                                           const char *operation)
{
    // Nothing is called for an empty list or a null block.
    if (!block || keys.isEmpty())
        return;
    // A null collection is looked up as "".
    const QString &collection = veskCollectionOrEmpty(collectionIn);
    const MutationScope mutation(m_isMutated);
    bool stop = false;
    // Stop wins over mutation: a block that changed the store and set stop ends the walk quietly.
    // Otherwise a change throws here. This is tested only between phases and batches, after every
    // statement's use has ended.
    auto ended = [&] {
        if (stop)
            return true;
        if (m_isMutated)
            throw mutationDuringEnumerationException();
        return false;
    };

    const VeskDatabase &database = *m_connection->m_database;
    const bool wantsObject = values == WalkValues::Objects || values == WalkValues::Rows;
    const bool wantsMetadata = values == WalkValues::Metadata || values == WalkValues::Rows;
    // Looked up before each use: a block may switch a cache off (and so delete it).
    VeskObjectCache *objectCache = nullptr;
    VeskObjectCache *metadataCache = nullptr;
    // Called before each cache use because a block may have switched a cache off since the last
    // call.
    auto lookUpCaches = [&] {
        objectCache = wantsObject ? m_connection->m_objectCache.get() : nullptr;
        metadataCache = wantsMetadata ? m_connection->m_metadataCache.get() : nullptr;
    };

    // Cached keys are answered first. The others are grouped by key, so that one row answers every
    // position its key was given at.
    struct Missing
    {
        QString key;
        std::vector<quint64> indexes;
    };
    std::vector<Missing> missing;
    // Maps a key to its entry in `missing`, so a repeated key joins its first entry.
    QHash<QString, size_t> missingByKey;
    // Stopping or changing the store ends this first phase early; `ended` then decides between
    // returning and throwing.
    for (qsizetype i = 0; i < keys.size() && !stop && !m_isMutated; ++i) {
        const QString &key = keys.at(i);
        // Such a key is answered with null values at once and never reaches a batch.
        if (key.isNull() || !key.isValidUtf16()) {
            // A null key has no row, nor has text that is no key (refused alone, so that it does
            // not fail its batch).
            if (!key.isNull())
                veskRefuseInvalidText(key);
            block(quint64(i), nullptr, nullptr, stop);
            continue;
        }
        const platform::ObjectPtr *cachedObject = nullptr;
        const platform::ObjectPtr *cachedMetadata = nullptr;
        lookUpCaches();
        if (objectCache || metadataCache) {
            const VeskCollectionKey collectionKey(collection, key);
            cachedObject = objectCache ? objectCache->objectForKey(collectionKey) : nullptr;
            // Metadata is looked up only if the object was found or is not wanted. If the object
            // is missing, the row must be read anyway, so a metadata hit would save nothing.
            if (metadataCache && (cachedObject || !wantsObject))
                cachedMetadata = metadataCache->objectForKey(collectionKey);
        }
        // Answered from the cache only when every wanted value is cached. Example: for Rows with
        // the object cached and the metadata not, the key goes to the database.
        if ((!wantsObject || cachedObject) && (!wantsMetadata || cachedMetadata)) {
            // Copies: the block may read or change other rows, which can evict these entries.
            const platform::ObjectPtr object = cachedObject ? *cachedObject : nullptr;
            const platform::ObjectPtr metadata =
                cachedMetadata && !VeskNull::isNull(*cachedMetadata) ? *cachedMetadata : nullptr;
            block(quint64(i), object, metadata, stop);
            continue;
        }
        // Example: keys ["x", "y", "x"] with none cached give missing = [{x, [0, 2]}, {y, [1]}],
        // so one row of "x" answers positions 0 and 2.
        auto it = missingByKey.find(key);
        if (it == missingByKey.end()) {
            it = missingByKey.insert(key, missing.size());
            missing.push_back({key, {}});
        }
        missing[it.value()].indexes.push_back(quint64(i));
    }
    // A block that changed the store during the cached answers throws here, before any statement
    // is prepared.
    if (ended() || missing.empty())
        return;

    sqlite3 *db = m_connection->m_db;
    // The collection takes one host parameter of each batch.
    const int limit = sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
    // The std::max keeps at least one key per batch, even for a limit of 1 or less.
    const size_t batchLimit = size_t(std::max(1, limit - 1));
    // The key is always column 0, followed by data and/or metadata. The columns read below (1, and
    // 2 for Rows) rely on this order.
    const char *head = values == WalkValues::Rows
                           ? "SELECT \"key\", \"data\", \"metadata\" FROM \"database2\""
                       : values == WalkValues::Metadata ? "SELECT \"key\", \"metadata\" FROM \"database2\""
                                                        : "SELECT \"key\", \"data\" FROM \"database2\"";
    const char *statementName = values == WalkValues::Rows       ? "objectsAndMetadataForKeys"
                                : values == WalkValues::Metadata ? "metadataForKeys"
                                                                 : "objectsForKeys";
    // Bound to parameter 1 of every batch's statement.
    const VeskUtf8Text collectionText(collection);

    for (size_t start = 0; start < missing.size(); start += batchLimit) {
        const size_t count = std::min(batchLimit, missing.size() - start);
        // The IN list has one parameter per key of the batch, which is why each batch's text, and
        // so its statement, differs.
        const QByteArray sql =
            (QLatin1String(head) + QStringLiteral(" WHERE \"collection\" = ? AND \"key\" IN (") +
             veskPlaceholders(count) + QStringLiteral(");"))
                .toUtf8();
        int rc = SQLITE_OK;
        // Prepared for each batch and released when the iteration ends.
        const VeskDatabaseStatement owned = VeskDatabaseStatement::prepare(db, sql.constData(), &rc);
        // A statement that fails to prepare ends the whole walk. Positions in this and later
        // batches get no call.
        if (rc != SQLITE_OK) {
            VESK_TRANSACTION_LOG_ERROR(QStringLiteral("Error creating '%1' statement: %2 %3")
                                           .arg(QLatin1String(statementName))
                                           .arg(rc)
                                           .arg(QString::fromUtf8(sqlite3_errmsg(db))));
            return;
        }
        sqlite3_stmt *stmt = owned.stmt();
        // Keys of this batch not answered yet, by key.
        QHash<QString, size_t> unanswered;
        unanswered.reserve(qsizetype(count));
        {
            const VeskStatementUse use(stmt);
            rc = collectionText.bind(stmt, 1);
            // The keys take parameters 2 to count + 1, after the collection.
            for (size_t i = 0; i < count && rc == SQLITE_OK; ++i) {
                const Missing &entry = missing[start + i];
                rc = veskBindText(stmt, int(i + 2), entry.key);
                unanswered.insert(entry.key, start + i);
            }
            while (rc == SQLITE_OK || rc == SQLITE_ROW) {
                rc = sqlite3_step(stmt);
                if (rc != SQLITE_ROW)
                    break;
                VESK_MARK_FIRST_READ();
                const QString key = columnText(stmt, 0);
                // Erased once answered, so each entry is passed on at most once per batch.
                const auto found = unanswered.constFind(key);
                if (found == unanswered.cend())
                    continue;
                const Missing &entry = missing[found.value()];
                unanswered.erase(found);

                // A block called for an earlier row may have switched a cache off.
                lookUpCaches();
                std::optional<VeskCollectionKey> collectionKey;
                if (objectCache || metadataCache)
                    collectionKey.emplace(collection, key);
                platform::ObjectPtr object;
                platform::ObjectPtr metadata;
                // For Rows, the cache is consulted again because only one of the two values may be
                // cached. Unlike the collection-wide walk, the multi-key walk fills caches without
                // testing for room.
                if (values == WalkValues::Rows) {
                    const platform::ObjectPtr *cached =
                        objectCache ? objectCache->objectForKey(*collectionKey) : nullptr;
                    if (cached) {
                        object = *cached;
                    } else {
                        object = database.objectDeserializer()(collection, key, veskColumnBytes(stmt, 1));
                        if (object && objectCache)
                            objectCache->setObject(*collectionKey, object);
                    }
                    const platform::ObjectPtr *cachedMetadata =
                        metadataCache ? metadataCache->objectForKey(*collectionKey) : nullptr;
                    // As in walk, the VeskNull marker stands for cached absent metadata.
                    if (cachedMetadata) {
                        metadata = VeskNull::isNull(*cachedMetadata) ? nullptr : *cachedMetadata;
                    } else {
                        metadata = metadataColumn(database, stmt, 2, collection, key);
                        if (metadataCache)
                            metadataCache->setObject(*collectionKey, metadata ? metadata : VeskNull::null());
                    }
                } else if (values == WalkValues::Metadata) {
                    metadata = metadataColumn(database, stmt, 1, collection, key);
                    if (metadata && metadataCache)
                        metadataCache->setObject(*collectionKey, metadata);
                } else {
                    object = database.objectDeserializer()(collection, key, veskColumnBytes(stmt, 1));
                    // A null object is not cached.
                    if (object && objectCache)
                        objectCache->setObject(*collectionKey, object);
                }
                // One row answers every position its key was given at, each with the same values.
                for (quint64 index : entry.indexes) {
                    block(index, object, metadata, stop);
                    if (stop || m_isMutated)
                        break;
                }
                if (stop || m_isMutated)
                    break;
            }
            if (rc != SQLITE_DONE && !stop && !m_isMutated)
                VESK_TRANSACTION_LOG_ERROR(QStringLiteral("%1 - sqlite_step error: %2 %3")
                                               .arg(QLatin1String(operation))
                                               .arg(rc)
                                               .arg(QString::fromUtf8(sqlite3_errmsg(db))));
        }
        // After each batch: stop returns, and a change without stop throws now that the statement
        // is no longer in use.
        if (ended())
            return;

        // Keys without a row, in the order they were given.
        std::vector<size_t> absent;
        absent.reserve(size_t(unanswered.size()));
        for (auto it = unanswered.cbegin(); it != unanswered.cend(); ++it)
            absent.push_back(it.value());
        std::sort(absent.begin(), absent.end());
        // Each position of a rowless key gets null object and metadata.
        for (size_t position : absent) {
            for (quint64 index : missing[position].indexes) {
                block(index, nullptr, nullptr, stop);
                if (stop || m_isMutated)
                    break;
            }
            if (stop || m_isMutated)
                break;
        }
        // Tested before the next batch is prepared, so no statement is prepared after a stop or a
        // change.
        if (ended())
            return;
    }
}

// ---- the forms with rowids: the collection-wide walk with their own block arguments. A form for
// one collection is the list form with that collection alone.

namespace {

using ObjectPtr = platform::ObjectPtr;

// A filter of a one-collection form sees no collection.
VeskDatabaseReadTransaction::RowidCollectionKeyFilter
withoutCollection(const VeskDatabaseReadTransaction::RowidKeyFilter &filter)
{
    // A null filter stays empty, so the walk's `filter &&` test skips it. The wrapper refers to
    // `filter`, so it is used only within the call that received it.
    if (!filter)
        return {};
    return [&filter](qint64 rowid, const QString &, const QString &key) { return filter(rowid, key); };
}

} // namespace

// Loads no values (None) and applies no filter; only rowid, collection and key reach the block.
void VeskDatabaseReadTransaction::_enumerateKeysInCollections(const QStringList &collections,
                                                              const RowidCollectionKeyBlock &block)
{
    if (!block)
        return;
    walk(
        m_connection->enumerateKeysInCollectionStatement(), WalkValues::None, &collections, {},
        [&](qint64 rowid, const QString &collection, const QString &key, const ObjectPtr &, const ObjectPtr &,
            bool &stop) { block(rowid, collection, key, stop); },
        "_enumerateKeysInCollections");
}

// A null list selects the all-collections statement and a single pass.
void VeskDatabaseReadTransaction::_enumerateKeysInAllCollectionsUsingBlock(
    const RowidCollectionKeyBlock &block)
{
    if (!block)
        return;
    walk(
        m_connection->enumerateKeysInAllCollectionsStatement(), WalkValues::None, nullptr, {},
        [&](qint64 rowid, const QString &collection, const QString &key, const ObjectPtr &, const ObjectPtr &,
            bool &stop) { block(rowid, collection, key, stop); },
        "_enumerateKeysInAllCollectionsUsingBlock");
}

// The one-element list is a temporary that lives until the walk returns.
void VeskDatabaseReadTransaction::_enumerateKeysInCollection(const QString &collection,
                                                             const RowidKeyBlock &block)
{
    if (!block)
        return;
    _enumerateKeysInCollections({collection}, [&](qint64 rowid, const QString &, const QString &key,
                                                  bool &stop) { block(rowid, key, stop); });
}

// Metadata and objects: one walk each, told apart by the values they load.
sqlite3_stmt *VeskDatabaseReadTransaction::valuesStatement(WalkValues values, bool allCollections)
{
    // Only Metadata picks the metadata statements; any other value picks the object ones. The
    // callers here pass only Metadata or Objects.
    if (values == WalkValues::Metadata)
        return allCollections ? m_connection->enumerateKeysAndMetadataInAllCollectionsStatement()
                              : m_connection->enumerateKeysAndMetadataInCollectionStatement();
    return allCollections ? m_connection->enumerateKeysAndObjectsInAllCollectionsStatement()
                          : m_connection->enumerateKeysAndObjectsInCollectionStatement();
}

// Forwards one value to the block: the metadata for Metadata, otherwise the object.
void VeskDatabaseReadTransaction::walkValues(WalkValues values, const QStringList *collections,
                                             const RowidCollectionKeyValueBlock &block,
                                             const RowidCollectionKeyFilter &filter, const char *operation)
{
    if (!block)
        return;
    const bool metadata = values == WalkValues::Metadata;
    // A null list means all collections, so it picks the all-collections statement.
    walk(
        valuesStatement(values, !collections), values, collections, filter,
        [&](qint64 rowid, const QString &collection, const QString &key, const ObjectPtr &object,
            const ObjectPtr &metadataValue,
            bool &stop) { block(rowid, collection, key, metadata ? metadataValue : object, stop); },
        operation);
}

void VeskDatabaseReadTransaction::_enumerateKeysAndMetadataInCollections(
    const QStringList &collections, const RowidCollectionKeyValueBlock &block,
    const RowidCollectionKeyFilter &filter)
{
    walkValues(WalkValues::Metadata, &collections, block, filter, "_enumerateKeysAndMetadataInCollections");
}

void VeskDatabaseReadTransaction::_enumerateKeysAndMetadataInAllCollectionsUsingBlock(
    const RowidCollectionKeyValueBlock &block, const RowidCollectionKeyFilter &filter)
{
    walkValues(WalkValues::Metadata, nullptr, block, filter,
               "_enumerateKeysAndMetadataInAllCollectionsUsingBlock");
}

void VeskDatabaseReadTransaction::_enumerateKeysAndObjectsInCollections(
    const QStringList &collections, const RowidCollectionKeyValueBlock &block,
    const RowidCollectionKeyFilter &filter)
{
    walkValues(WalkValues::Objects, &collections, block, filter, "_enumerateKeysAndObjectsInCollections");
}

void VeskDatabaseReadTransaction::_enumerateKeysAndObjectsInAllCollectionsUsingBlock(
    const RowidCollectionKeyValueBlock &block, const RowidCollectionKeyFilter &filter)
{
    walkValues(WalkValues::Objects, nullptr, block, filter,
               "_enumerateKeysAndObjectsInAllCollectionsUsingBlock");
}

// Adapts a one-collection call to the list form: the collection argument is dropped from both
// block and filter.
void VeskDatabaseReadTransaction::walkValuesInCollection(WalkValues values, const QString &collection,
                                                         const RowidKeyValueBlock &block,
                                                         const RowidKeyFilter &filter, const char *operation)
{
    if (!block)
        return;
    // Lives until the walk returns, which it must, since walk keeps a pointer to it.
    const QStringList collections{collection};
    walkValues(
        values, &collections,
        [&](qint64 rowid, const QString &, const QString &key, const ObjectPtr &value, bool &stop) {
            block(rowid, key, value, stop);
        },
        withoutCollection(filter), operation);
}

void VeskDatabaseReadTransaction::_enumerateKeysAndMetadataInCollection(const QString &collection,
                                                                        const RowidKeyValueBlock &block,
                                                                        const RowidKeyFilter &filter)
{
    walkValuesInCollection(WalkValues::Metadata, collection, block, filter,
                           "_enumerateKeysAndMetadataInCollection");
}

void VeskDatabaseReadTransaction::_enumerateKeysAndObjectsInCollection(const QString &collection,
                                                                       const RowidKeyValueBlock &block,
                                                                       const RowidKeyFilter &filter)
{
    walkValuesInCollection(WalkValues::Objects, collection, block, filter,
                           "_enumerateKeysAndObjectsInCollection");
}

// Rows loads both values, and the block receives them as the walk passes them.
void VeskDatabaseReadTransaction::_enumerateRowsInCollections(const QStringList &collections,
                                                              const RowidCollectionKeyRowBlock &block,
                                                              const RowidCollectionKeyFilter &filter)
{
    if (!block)
        return;
    walk(m_connection->enumerateRowsInCollectionStatement(), WalkValues::Rows, &collections, filter, block,
         "_enumerateRowsInCollections");
}

// The all-collections form, with a single pass over every row.
void VeskDatabaseReadTransaction::_enumerateRowsInAllCollectionsUsingBlock(
    const RowidCollectionKeyRowBlock &block, const RowidCollectionKeyFilter &filter)
{
    if (!block)
        return;
    walk(m_connection->enumerateRowsInAllCollectionsStatement(), WalkValues::Rows, nullptr, filter, block,
         "_enumerateRowsInAllCollectionsUsingBlock");
}

// A one-element list, with the collection removed from both block and filter.
void VeskDatabaseReadTransaction::_enumerateRowsInCollection(const QString &collection,
                                                             const RowidKeyRowBlock &block,
                                                             const RowidKeyFilter &filter)
{
    if (!block)
        return;
    _enumerateRowsInCollections(
        {collection},
        [&](qint64 rowid, const QString &, const QString &key, const ObjectPtr &object,
            const ObjectPtr &metadata, bool &stop) { block(rowid, key, object, metadata, stop); },
        withoutCollection(filter));
}

// ---- the public forms: the forms with rowids, without the rowid

namespace {

// Drops the rowid so a public key filter can drive the rowid walk. Like the other wrappers, it
// refers to `filter` and is used only within the call.
VeskDatabaseReadTransaction::RowidKeyFilter withoutRowid(const VeskDatabaseReadTransaction::KeyFilter &filter)
{
    if (!filter)
        return {};
    return [&filter](qint64, const QString &key) { return filter(key); };
}

// The same for filters that also see the collection.
VeskDatabaseReadTransaction::RowidCollectionKeyFilter
withoutRowid(const VeskDatabaseReadTransaction::CollectionKeyFilter &filter)
{
    if (!filter)
        return {};
    return
        [&filter](qint64, const QString &collection, const QString &key) { return filter(collection, key); };
}

// Gives a key-only filter the collection argument it ignores, for the walks without rowids.
VeskDatabaseReadTransaction::CollectionKeyFilter
withoutCollection(const VeskDatabaseReadTransaction::KeyFilter &filter)
{
    if (!filter)
        return {};
    return [&filter](const QString &, const QString &key) { return filter(key); };
}

} // namespace

// Nothing is bound, so every collection the statement yields reaches the block.
void VeskDatabaseReadTransaction::enumerateCollectionsUsingBlock(const CollectionBlock &block)
{
    walkCollections(m_connection->enumerateCollectionsStatement(), nullptr, block,
                    "enumerateCollectionsUsingBlock");
}

void VeskDatabaseReadTransaction::enumerateCollectionsForKey(const QString &key, const CollectionBlock &block)
{
    // Only a null key is refused; an empty key is looked up like any other.
    if (key.isNull())
        return;
    walkCollections(m_connection->enumerateCollectionsForKeyStatement(), &key, block,
                    "enumerateCollectionsForKey");
}

QStringList VeskDatabaseReadTransaction::allKeysInCollection(const QString &collection)
{
    QStringList keys;
    // Only a capacity hint taken from a separate count; the walk alone decides which keys are
    // appended.
    keys.reserve(numberOfKeysInCollection(collection));
    // The block never sets stop, so every key of the collection is collected.
    _enumerateKeysInCollection(collection, [&](qint64, const QString &key, bool &) { keys.append(key); });
    return keys;
}

void VeskDatabaseReadTransaction::enumerateKeysInCollection(const QString &collection, const KeyBlock &block)
{
    if (!block)
        return;
    _enumerateKeysInCollection(collection, [&](qint64, const QString &key, bool &stop) { block(key, stop); });
}

void VeskDatabaseReadTransaction::enumerateKeysInAllCollectionsUsingBlock(const CollectionKeyBlock &block)
{
    if (!block)
        return;
    _enumerateKeysInAllCollectionsUsingBlock([&](qint64, const QString &collection, const QString &key,
                                                 bool &stop) { block(collection, key, stop); });
}

// Goes straight to walk without rowid wrappers. A null collection pointer means all collections.
void VeskDatabaseReadTransaction::walkValuesWithoutRowids(WalkValues values, const QString *collection,
                                                          const CollectionKeyValueBlock &block,
                                                          const CollectionKeyFilter &filter,
                                                          const char *operation)
{
    if (!block)
        return;
    const bool metadata = values == WalkValues::Metadata;
    // Built in both cases but passed only when a collection was given. A null collection inside it
    // is walked as "".
    const QStringList collections{collection ? *collection : QString()};
    walk(
        valuesStatement(values, !collection), values, collection ? &collections : nullptr,
        withoutRowid(filter),
        [&](qint64, const QString &c, const QString &key, const ObjectPtr &object,
            const ObjectPtr &metadataValue,
            bool &stop) { block(c, key, metadata ? metadataValue : object, stop); },
        operation);
}

// The operation name given is the underscore form's, so it is that name which appears in logs.
void VeskDatabaseReadTransaction::enumerateKeysAndMetadataInCollection(const QString &collection,
                                                                       const KeyValueBlock &block,
                                                                       const KeyFilter &filter)
{
    if (!block)
        return;
    walkValuesWithoutRowids(
        WalkValues::Metadata, &collection,
        [&](const QString &, const QString &key, const ObjectPtr &metadata, bool &stop) {
            block(key, metadata, stop);
        },
        withoutCollection(filter), "_enumerateKeysAndMetadataInCollection");
}

void VeskDatabaseReadTransaction::enumerateKeysAndMetadataInAllCollectionsUsingBlock(
    const CollectionKeyValueBlock &block, const CollectionKeyFilter &filter)
{
    // The block and filter already have the all-collections shape and pass through unchanged.
    walkValuesWithoutRowids(WalkValues::Metadata, nullptr, block, filter,
                            "_enumerateKeysAndMetadataInAllCollectionsUsingBlock");
}

void VeskDatabaseReadTransaction::enumerateKeysAndObjectsInCollection(const QString &collection,
                                                                      const KeyValueBlock &block,
                                                                      const KeyFilter &filter)
{
    if (!block)
        return;
    // Objects load the data column only; metadata is neither read nor cached.
    walkValuesWithoutRowids(
        WalkValues::Objects, &collection,
        [&](const QString &, const QString &key, const ObjectPtr &object, bool &stop) {
            block(key, object, stop);
        },
        withoutCollection(filter), "_enumerateKeysAndObjectsInCollection");
}

void VeskDatabaseReadTransaction::enumerateKeysAndObjectsInAllCollectionsUsingBlock(
    const CollectionKeyValueBlock &block, const CollectionKeyFilter &filter)
{
    walkValuesWithoutRowids(WalkValues::Objects, nullptr, block, filter,
                            "_enumerateKeysAndObjectsInAllCollectionsUsingBlock");
}

void VeskDatabaseReadTransaction::enumerateRowsInCollection(const QString &collection,
                                                            const KeyRowBlock &block, const KeyFilter &filter)
{
    if (!block)
        return;
    // Goes through the rowid form with both rowid and collection dropped.
    _enumerateRowsInCollection(
        collection,
        [&](qint64, const QString &key, const ObjectPtr &object, const ObjectPtr &metadata, bool &stop) {
            block(key, object, metadata, stop);
        },
        withoutRowid(filter));
}

void VeskDatabaseReadTransaction::enumerateRowsInAllCollectionsUsingBlock(const CollectionKeyRowBlock &block,
                                                                          const CollectionKeyFilter &filter)
{
    if (!block)
        return;
    // Only the rowid is dropped; collection, key and both values reach the block.
    _enumerateRowsInAllCollectionsUsingBlock(
        [&](qint64, const QString &collection, const QString &key, const ObjectPtr &object,
            const ObjectPtr &metadata, bool &stop) { block(collection, key, object, metadata, stop); },
        withoutRowid(filter));
}

// The multi-key forms keep the values they have.

void VeskDatabaseReadTransaction::enumerateMetadataForKeys(const QStringList &keys, const QString &collection,
                                                           const IndexValueBlock &block)
{
    // The object argument is always null here, since only metadata is loaded.
    if (!block)
        return;
    walkKeys(
        keys, collection, WalkValues::Metadata,
        [&](quint64 index, const ObjectPtr &, const ObjectPtr &metadata, bool &stop) {
            block(index, metadata, stop);
        },
        "enumerateMetadataForKeys");
}

void VeskDatabaseReadTransaction::enumerateObjectsForKeys(const QStringList &keys, const QString &collection,
                                                          const IndexValueBlock &block)
{
    if (!block)
        return;
    // The metadata argument is always null here, since only objects are loaded.
    walkKeys(
        keys, collection, WalkValues::Objects,
        [&](quint64 index, const ObjectPtr &object, const ObjectPtr &, bool &stop) {
            block(index, object, stop);
        },
        "enumerateObjectsForKeys");
}

void VeskDatabaseReadTransaction::enumerateRowsForKeys(const QStringList &keys, const QString &collection,
                                                       const IndexRowBlock &block)
{
    // The block already has the multi-key shape, and walkKeys itself returns on a null block.
    walkKeys(keys, collection, WalkValues::Rows, block, "enumerateRowsForKeys");
}
