/*
 * Reads rows for a transaction: counts, the list of collections, rowid and key look-ups, decoded
 * objects and metadata, and raw column bytes. Each read tries the connection's caches first. The
 * key cache maps rowid to collection and key, and the object and metadata caches are keyed by
 * collection and key. Only on a miss does it step one of the connection's prepared statements,
 * through the VeskKeyStep, VeskRowidStep and VeskStatementUse scope objects. gotRow turns each
 * step's result code into found or not found, and it marks the first row read on the connection.
 * Decoded values are stored back into the caches. In the metadata cache, VeskNull stands for "the
 * row has no metadata", and fromMetadataCache turns it back into nil.
 */
#include "VeskDatabase/VeskDatabaseTransactionPrivate.h"

#include "VeskDatabase/VeskNull.h"

// Every failure is logged, busy, I/O and corruption errors as well as SQLITE_ERROR: the caller
// answers not-found either way, and the log is the only trace of why.
bool VeskDatabaseReadTransaction::gotRow(int rc, const char *statement, const QString &key)
{
    // SQLITE_ROW is the only found case. SQLITE_DONE is a silent not-found, and any other code is
    // logged.
    if (rc == SQLITE_ROW) {
        VESK_MARK_FIRST_READ();
        return true;
    }
    if (rc != SQLITE_DONE) {
        // A null key selects the message without a key, so a caller that wants the key kept out of
        // the log passes QString(), as primitiveColumn does when logKey is false.
        if (key.isNull())
            VESK_STEP_FAILED(statement, rc);
        else
            VESK_STEP_FAILED_KEY(statement, rc, key);
    }
    return false;
}

// ---- counts

quint32 VeskDatabaseReadTransaction::count(sqlite3_stmt *stmt, const char *statement,
                                           const QString *collection, bool *ok)
{
    // *ok starts false, so every early return (no statement, a failed bind or step, no row)
    // reports failure; only a row that was read sets it to true.
    if (ok)
        *ok = false;
    if (!stmt)
        return 0;
    // This is declared before `use`, so it is destroyed after it and the bound text stays alive
    // while the statement is in use. It is built even when there is no collection, so that its
    // lifetime is the same on both paths.
    const VeskUtf8Text collectionText(collection ? veskCollectionOrEmpty(*collection) : QString());
    const VeskStatementUse use(stmt);
    // Only the per-collection count takes a parameter. With a null `collection` pointer the
    // statement is stepped with nothing bound.
    int rc = collection ? collectionText.bind(stmt, 1) : SQLITE_OK;
    if (rc == SQLITE_OK)
        rc = sqlite3_step(stmt);
    if (!gotRow(rc, statement))
        return 0;
    if (ok)
        *ok = true;
    // The first column is read as 64 bits and narrowed to quint32.
    return quint32(sqlite3_column_int64(stmt, 0));
}

quint32 VeskDatabaseReadTransaction::numberOfCollections()
{
    // Passing nullptr as the collection means no bind; the ok argument is left out.
    return count(m_connection->getCollectionCountStatement(), "getCollectionCountStatement", nullptr);
}

quint32 VeskDatabaseReadTransaction::numberOfKeysInCollection(const QString &collection)
{
    return count(m_connection->getKeyCountForCollectionStatement(), "getKeyCountForCollectionStatement",
                 &collection);
}

quint32 VeskDatabaseReadTransaction::numberOfKeysInAllCollections()
{
    return count(m_connection->getKeyCountForAllStatement(), "getKeyCountForAllStatement", nullptr);
}

QStringList VeskDatabaseReadTransaction::allCollections()
{
    // The listing goes through VeskWalkStatement rather than stepping the connection's statement
    // directly, as the collection removal's listing does.
    const VeskWalkStatement statement(m_connection->m_db, m_connection->enumerateCollectionsStatement());
    sqlite3_stmt *stmt = statement.stmt();
    if (!stmt)
        return {};
    VeskStatementUse use(stmt);
    QStringList result;
    int rc = SQLITE_OK;
    // Each row passes through VESK_MARK_FIRST_READ, so the first one marks the connection's shared
    // read lock.
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        VESK_MARK_FIRST_READ();
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
        // sqlite3_column_bytes is called after sqlite3_column_text, so the byte count is that of
        // the UTF-8 text just fetched.
        result.append(QString::fromUtf8(text, sqlite3_column_bytes(stmt, 0)));
    }
    // Part of a list is no answer to "which collections are there".
    if (rc != SQLITE_DONE) {
        VESK_STEP_FAILED("enumerateCollectionsStatement", rc);
        return {};
    }
    return result;
}

// ---- rowids

bool VeskDatabaseReadTransaction::getRowid(qint64 *rowid, const QString &key, const QString &collection)
{
    // The output is zeroed first, so a caller sees 0 after any failure.
    if (rowid)
        *rowid = 0;
    // A null key names no row, so there is no SQL for it.
    if (key.isNull())
        return false;
    sqlite3_stmt *stmt = m_connection->getRowidForKeyStatement();
    if (!stmt)
        return false;
    // A null collection is looked up as the empty one.
    const VeskKeyStep step(stmt, veskCollectionOrEmpty(collection), key);
    if (!gotRow(step.rc(), "getRowidForKeyStatement", key))
        return false;
    if (rowid)
        *rowid = sqlite3_column_int64(stmt, 0);
    return true;
}

std::optional<VeskCollectionKey> VeskDatabaseReadTransaction::collectionKeyForRowid(qint64 rowid)
{
    // A rowid already mapped is answered without SQL. The writer drops the entry when it deletes
    // the row (forgetRowValues).
    if (const VeskCollectionKey *cached = m_connection->m_keyCache.objectForKey(rowid))
        return *cached;
    sqlite3_stmt *stmt = m_connection->getKeyForRowidStatement();
    if (!stmt)
        return std::nullopt;
    const VeskRowidStep step(stmt, rowid);
    if (!gotRow(step.rc(), "getKeyForRowidStatement"))
        return std::nullopt;
    // cacheCollectionKey is shared with getCollectionKeyObject, whose statement also returns the
    // collection and the key in columns 0 and 1.
    return cacheCollectionKey(stmt, rowid);
}

VeskCollectionKey VeskDatabaseReadTransaction::cacheCollectionKey(sqlite3_stmt *stmt, qint64 rowid)
{
    const auto *collection = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
    const int collectionSize = sqlite3_column_bytes(stmt, 0);
    const auto *key = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 1));
    const int keySize = sqlite3_column_bytes(stmt, 1);
    // A NULL key column gives a null pointer from sqlite3_column_text; it reads as the empty
    // string.
    VeskCollectionKey collectionKey(QString::fromUtf8(collection, collectionSize),
                                    QString::fromUtf8(key ? key : "", keySize));
    // Every read by rowid fills the key cache, so the next collectionKeyForRowid of this rowid
    // needs no SQL.
    m_connection->m_keyCache.setObject(rowid, collectionKey);
    return collectionKey;
}

bool VeskDatabaseReadTransaction::hasRowid(qint64 rowid)
{
    sqlite3_stmt *stmt = m_connection->getCountForRowidStatement();
    if (!stmt)
        return false;
    const VeskRowidStep step(stmt, rowid);
    // The rowid exists only when a row comes back and its first column is positive; an error or
    // SQLITE_DONE answers false.
    return gotRow(step.rc(), "getCountForRowidStatement") && sqlite3_column_int64(stmt, 0) > 0;
}

platform::ObjectPtr
VeskDatabaseReadTransaction::objectForCollectionKey(const VeskCollectionKey &collectionKey, qint64 rowid)
{
    // The object cache may be absent; then every read decodes afresh and nothing is stored.
    VeskObjectCache *cache = m_connection->m_objectCache.get();
    if (cache) {
        if (const platform::ObjectPtr *cached = cache->objectForKey(collectionKey))
            return *cached;
    }
    sqlite3_stmt *stmt = m_connection->getDataForRowidStatement();
    if (!stmt)
        return nullptr;
    const VeskRowidStep step(stmt, rowid);
    if (!gotRow(step.rc(), "getDataForRowidStatement"))
        return nullptr;
    // The deserializer gets the collection and the key along with the bytes of column 0.
    platform::ObjectPtr object = m_connection->m_database->objectDeserializer()(
        collectionKey.collection(), collectionKey.key(), veskColumnBytes(stmt, 0));
    // A nil decode is not cached, so the next read decodes the row again.
    if (object && cache)
        cache->setObject(collectionKey, object);
    return object;
}

platform::ObjectPtr VeskDatabaseReadTransaction::objectForKey(const QString &key, const QString &collection,
                                                              qint64 rowid)
{
    // When make yields no key, the answer is nil, without touching the caches or SQL.
    const auto collectionKey = VeskCollectionKey::make(collection, key);
    return collectionKey ? objectForCollectionKey(*collectionKey, rowid) : nullptr;
}

namespace {
// Nil metadata for an empty column; the deserializer sees only real bytes.
platform::ObjectPtr readMetadata(const VeskDatabase &database, const VeskCollectionKey &collectionKey,
                                 sqlite3_stmt *stmt, int column)
{
    const QByteArray bytes = veskColumnBytes(stmt, column);
    if (bytes.isEmpty())
        return nullptr;
    return database.metadataDeserializer()(collectionKey.collection(), collectionKey.key(), bytes);
}

// A cached VeskNull reads as nil.
platform::ObjectPtr fromMetadataCache(const platform::ObjectPtr &cached)
{
    return VeskNull::isNull(cached) ? nullptr : cached;
}
} // namespace

platform::ObjectPtr
VeskDatabaseReadTransaction::metadataForCollectionKey(const VeskCollectionKey &collectionKey, qint64 rowid)
{
    // A cache hit, including a cached VeskNull that means "no metadata", needs no SQL.
    VeskObjectCache *cache = m_connection->m_metadataCache.get();
    if (cache) {
        if (const platform::ObjectPtr *cached = cache->objectForKey(collectionKey))
            return fromMetadataCache(*cached);
    }
    sqlite3_stmt *stmt = m_connection->getMetadataForRowidStatement();
    if (!stmt)
        return nullptr;
    const VeskRowidStep step(stmt, rowid);
    if (!gotRow(step.rc(), "getMetadataForRowidStatement"))
        return nullptr;
    // By rowid only real metadata is remembered.
    platform::ObjectPtr metadata = readMetadata(*m_connection->m_database, collectionKey, stmt, 0);
    if (metadata && cache)
        cache->setObject(collectionKey, metadata);
    return metadata;
}

platform::ObjectPtr VeskDatabaseReadTransaction::metadataForKey(const QString &key, const QString &collection,
                                                                qint64 rowid)
{
    const auto collectionKey = VeskCollectionKey::make(collection, key);
    return collectionKey ? metadataForCollectionKey(*collectionKey, rowid) : nullptr;
}

bool VeskDatabaseReadTransaction::getObject(platform::ObjectPtr *objectOut, platform::ObjectPtr *metadataOut,
                                            const VeskCollectionKey &collectionKey, qint64 rowid)
{
    VeskObjectCache *objectCache = m_connection->m_objectCache.get();
    VeskObjectCache *metadataCache = m_connection->m_metadataCache.get();
    // Both caches are probed before any SQL, so that one statement can serve whichever values are
    // missing.
    const platform::ObjectPtr *cachedObject =
        objectCache ? objectCache->objectForKey(collectionKey) : nullptr;
    platform::ObjectPtr object = cachedObject ? *cachedObject : nullptr;
    const platform::ObjectPtr *cachedMetadata =
        metadataCache ? metadataCache->objectForKey(collectionKey) : nullptr;
    platform::ObjectPtr metadata = cachedMetadata ? fromMetadataCache(*cachedMetadata) : nullptr;

    // When only one value is cached, the other is read alone by the single-column methods. The
    // statement that reads both columns is used only when neither value is cached.
    if (cachedObject || cachedMetadata) {
        if (!cachedObject)
            object = objectForCollectionKey(collectionKey, rowid);
        if (!cachedMetadata)
            metadata = metadataForCollectionKey(collectionKey, rowid);
        if (objectOut)
            *objectOut = object;
        if (metadataOut)
            *metadataOut = metadata;
        // This path answers true even if the separate read found no row.
        return true;
    }

    // The outputs are cleared before the SQL, so a vanished row leaves them nil.
    if (objectOut)
        *objectOut = nullptr;
    if (metadataOut)
        *metadataOut = nullptr;
    sqlite3_stmt *stmt = m_connection->getAllForRowidStatement();
    if (!stmt)
        return false;
    const VeskRowidStep step(stmt, rowid);
    if (gotRow(step.rc(), "getAllForRowidStatement")) {
        const VeskDatabase &database = *m_connection->m_database;
        // An object that decodes to nil is not cached.
        object = database.objectDeserializer()(collectionKey.collection(), collectionKey.key(),
                                               veskColumnBytes(stmt, 0));
        if (object && objectCache)
            objectCache->setObject(collectionKey, object);
        metadata = readMetadata(database, collectionKey, stmt, 1);
        // Unlike metadataForCollectionKey, this path stores VeskNull for a row without metadata,
        // so later metadata reads of the key answer nil from the cache. It does so even when the
        // object decoded to nil.
        if (metadataCache)
            metadataCache->setObject(collectionKey, metadata ? metadata : VeskNull::null());
        if (objectOut)
            *objectOut = object;
        if (metadataOut)
            *metadataOut = metadata;
    }
    // Callers pass rowids they have just looked up; a vanished row is not a failure here.
    return true;
}

bool VeskDatabaseReadTransaction::getCollectionKeyAndValue(std::optional<VeskCollectionKey> *collectionKeyOut,
                                                           platform::ObjectPtr *valueOut, qint64 rowid,
                                                           RowidRead read)
{
    // The key is found first; the value is read only when there is one, and then by collection and
    // key, which lets it hit the caches.
    const std::optional<VeskCollectionKey> collectionKey = collectionKeyForRowid(rowid);
    if (collectionKeyOut)
        *collectionKeyOut = collectionKey;
    if (valueOut)
        *valueOut = collectionKey ? (this->*read)(*collectionKey, rowid) : nullptr;
    // The answer is true once the key is known, even if the value came back nil.
    return collectionKey.has_value();
}

// A view sorting by object reads a row's key and object for every comparison: when the key is not
// cached, one look-up answers both.
bool VeskDatabaseReadTransaction::getCollectionKeyObject(std::optional<VeskCollectionKey> *collectionKeyOut,
                                                         platform::ObjectPtr *objectOut, qint64 rowid)
{
    sqlite3_stmt *stmt = nullptr;
    // The two-step path is taken when no object is wanted, when the key is already cached (then
    // that step costs no SQL), or when the combined statement cannot be had.
    if (!objectOut || m_connection->m_keyCache.objectForKey(rowid) ||
        !(stmt = m_connection->getKeyDataForRowidStatement()))
        return getCollectionKeyAndValue(collectionKeyOut, objectOut, rowid,
                                        &VeskDatabaseReadTransaction::objectForCollectionKey);
    // The combined statement's columns are 0 for the collection, 1 for the key (both read by
    // cacheCollectionKey) and 2 for the data.
    const VeskRowidStep step(stmt, rowid);
    if (!gotRow(step.rc(), "getKeyDataForRowidStatement")) {
        if (collectionKeyOut)
            *collectionKeyOut = std::nullopt;
        *objectOut = nullptr;
        return false;
    }
    const VeskCollectionKey collectionKey = cacheCollectionKey(stmt, rowid);
    if (collectionKeyOut)
        *collectionKeyOut = collectionKey;
    VeskObjectCache *cache = m_connection->m_objectCache.get();
    // An object already cached wins, and the bytes just read from column 2 are not decoded.
    if (const platform::ObjectPtr *cached = cache ? cache->objectForKey(collectionKey) : nullptr) {
        *objectOut = *cached;
        return true;
    }
    *objectOut = m_connection->m_database->objectDeserializer()(
        collectionKey.collection(), collectionKey.key(), veskColumnBytes(stmt, 2));
    if (*objectOut && cache)
        cache->setObject(collectionKey, *objectOut);
    return true;
}

bool VeskDatabaseReadTransaction::getCollectionKeyMetadata(std::optional<VeskCollectionKey> *collectionKeyOut,
                                                           platform::ObjectPtr *metadataOut, qint64 rowid)
{
    return getCollectionKeyAndValue(collectionKeyOut, metadataOut, rowid,
                                    &VeskDatabaseReadTransaction::metadataForCollectionKey);
}

bool VeskDatabaseReadTransaction::getCollectionKey(std::optional<VeskCollectionKey> *collectionKeyOut,
                                                   platform::ObjectPtr *objectOut,
                                                   platform::ObjectPtr *metadataOut, qint64 rowid)
{
    const std::optional<VeskCollectionKey> collectionKey = collectionKeyForRowid(rowid);
    bool found = false;
    if (collectionKey) {
        // getObject reports whether its statements could be run, so found can be false even when
        // the key is known.
        found = getObject(objectOut, metadataOut, *collectionKey, rowid);
    } else {
        if (objectOut)
            *objectOut = nullptr;
        if (metadataOut)
            *metadataOut = nullptr;
    }
    if (collectionKeyOut)
        *collectionKeyOut = found ? collectionKey : std::nullopt;
    return found;
}

// ---- by key

platform::ObjectPtr VeskDatabaseReadTransaction::objectForKey(const QString &key, const QString &collection)
{
    if (key.isNull())
        return nullptr;
    const VeskCollectionKey collectionKey(collection, key);
    VeskObjectCache *cache = m_connection->m_objectCache.get();
    if (cache) {
        if (const platform::ObjectPtr *cached = cache->objectForKey(collectionKey))
            return *cached;
    }
    sqlite3_stmt *stmt = m_connection->getDataForKeyStatement();
    if (!stmt)
        return nullptr;
    const VeskKeyStep step(stmt, collectionKey.collection(), key);
    // The key is logged on failure here, but not in metadataForKey.
    if (!gotRow(step.rc(), "getDataForKeyStatement", key))
        return nullptr;
    platform::ObjectPtr object = m_connection->m_database->objectDeserializer()(
        collectionKey.collection(), key, veskColumnBytes(stmt, 0));
    if (object && cache)
        cache->setObject(collectionKey, object);
    return object;
}

platform::ObjectPtr VeskDatabaseReadTransaction::metadataForKey(const QString &key, const QString &collection)
{
    if (key.isNull())
        return nullptr;
    const VeskCollectionKey collectionKey(collection, key);
    VeskObjectCache *cache = m_connection->m_metadataCache.get();
    if (cache) {
        if (const platform::ObjectPtr *cached = cache->objectForKey(collectionKey))
            return fromMetadataCache(*cached);
    }
    sqlite3_stmt *stmt = m_connection->getMetadataForKeyStatement();
    if (!stmt)
        return nullptr;
    const VeskKeyStep step(stmt, collectionKey.collection(), key);
    // The failure is logged without the key, unlike the object read above.
    if (!gotRow(step.rc(), "getMetadataForKeyStatement"))
        return nullptr;
    // By key a row without metadata is remembered too, so the next read needs no SQL.
    platform::ObjectPtr metadata = readMetadata(*m_connection->m_database, collectionKey, stmt, 0);
    if (cache)
        cache->setObject(collectionKey, metadata ? metadata : VeskNull::null());
    return metadata;
}

bool VeskDatabaseReadTransaction::getObject(platform::ObjectPtr *objectOut, platform::ObjectPtr *metadataOut,
                                            const QString &key, const QString &collection)
{
    // Both outputs start nil, so every early return leaves them defined.
    if (objectOut)
        *objectOut = nullptr;
    if (metadataOut)
        *metadataOut = nullptr;
    if (key.isNull())
        return false;
    const VeskCollectionKey collectionKey(collection, key);
    VeskObjectCache *objectCache = m_connection->m_objectCache.get();
    VeskObjectCache *metadataCache = m_connection->m_metadataCache.get();
    const platform::ObjectPtr *cachedObject =
        objectCache ? objectCache->objectForKey(collectionKey) : nullptr;
    const platform::ObjectPtr *cachedMetadata =
        metadataCache ? metadataCache->objectForKey(collectionKey) : nullptr;

    // There are four cases, by which caches hit. Both hit: no SQL. Only one hits: the other is
    // read alone. Neither hits: one statement reads both columns.
    if (cachedObject && cachedMetadata) {
        if (objectOut)
            *objectOut = *cachedObject;
        if (metadataOut)
            *metadataOut = fromMetadataCache(*cachedMetadata);
        return true;
    }
    if (cachedMetadata) {
        const platform::ObjectPtr metadata = fromMetadataCache(*cachedMetadata);
        // objectForKey may run SQL and decode; the metadata was taken from the cache first.
        if (objectOut)
            *objectOut = objectForKey(key, collection);
        if (metadataOut)
            *metadataOut = metadata;
        return true;
    }
    if (cachedObject) {
        const platform::ObjectPtr object = *cachedObject;
        // metadataForKey caches VeskNull for a row without metadata, so the next getObject of this
        // key finds both values cached.
        if (metadataOut)
            *metadataOut = metadataForKey(key, collection);
        if (objectOut)
            *objectOut = object;
        return true;
    }

    sqlite3_stmt *stmt = m_connection->getAllForKeyStatement();
    if (!stmt)
        return false;
    const VeskKeyStep step(stmt, collectionKey.collection(), key);
    if (!gotRow(step.rc(), "getAllForKeyStatement"))
        return false;
    const VeskDatabase &database = *m_connection->m_database;
    platform::ObjectPtr object;
    platform::ObjectPtr metadata;
    // Each column is decoded only if its output was asked for.
    if (objectOut)
        object = database.objectDeserializer()(collectionKey.collection(), key, veskColumnBytes(stmt, 0));
    if (metadataOut)
        metadata = readMetadata(database, collectionKey, stmt, 1);
    // Metadata is cached only beside a cached object: a caller that asked for the metadata alone
    // leaves both caches as they were.
    if (object) {
        if (objectCache)
            objectCache->setObject(collectionKey, object);
        if (metadataOut && metadataCache)
            metadataCache->setObject(collectionKey, metadata ? metadata : VeskNull::null());
    }
    if (objectOut)
        *objectOut = object;
    if (metadataOut)
        *metadataOut = metadata;
    // True means the row was found, even when a decode gave nil.
    return true;
}

bool VeskDatabaseReadTransaction::hasObjectForKey(const QString &key, const QString &collection)
{
    if (key.isNull())
        return false;
    const VeskCollectionKey collectionKey(collection, key);
    // A cache entry proves that the row existed when it was cached. A VeskNull metadata entry
    // counts as well, since it was stored for a row that had no metadata.
    if (m_connection->m_metadataCache && m_connection->m_metadataCache->containsKey(collectionKey))
        return true;
    if (m_connection->m_objectCache && m_connection->m_objectCache->containsKey(collectionKey))
        return true;
    // Otherwise a rowid look-up decides, without reading or decoding data.
    return getRowid(nullptr, key, collection);
}

std::optional<QByteArray> VeskDatabaseReadTransaction::primitiveColumn(sqlite3_stmt *stmt,
                                                                       const char *statement,
                                                                       const QString &key,
                                                                       const QString &collection, bool logKey)
{
    // The column's pointer from SQLite stays valid only until the statement is stepped again,
    // reset or finalized, so the bytes are taken by veskColumnCopy while `step` still holds the
    // row.
    if (key.isNull() || !stmt)
        return std::nullopt;
    const VeskKeyStep step(stmt, veskCollectionOrEmpty(collection), key);
    // logKey false keeps the key out of the failure message.
    if (!gotRow(step.rc(), statement, logKey ? key : QString()))
        return std::nullopt;
    return veskColumnCopy(stmt, 0);
}

std::optional<QByteArray> VeskDatabaseReadTransaction::primitiveDataForKey(const QString &key,
                                                                           const QString &collection)
{
    // The null key is checked before the statement getter is called, so a null key costs no
    // statement.
    if (key.isNull())
        return std::nullopt;
    return primitiveColumn(m_connection->getDataForKeyStatement(), "getDataForKeyStatement", key, collection,
                           true);
}

std::optional<QByteArray> VeskDatabaseReadTransaction::primitiveMetadataForKey(const QString &key,
                                                                               const QString &collection)
{
    if (key.isNull())
        return std::nullopt;
    return primitiveColumn(m_connection->getMetadataForKeyStatement(), "getMetadataForKeyStatement", key,
                           collection, false);
}

bool VeskDatabaseReadTransaction::getPrimitiveData(std::optional<QByteArray> *dataOut,
                                                   std::optional<QByteArray> *metadataOut, const QString &key,
                                                   const QString &collection)
{
    // Both outputs start as nullopt, so a failed or missing row leaves both unset.
    if (dataOut)
        *dataOut = std::nullopt;
    if (metadataOut)
        *metadataOut = std::nullopt;
    if (key.isNull())
        return false;
    sqlite3_stmt *stmt = m_connection->getAllForKeyStatement();
    if (!stmt)
        return false;
    const VeskKeyStep step(stmt, veskCollectionOrEmpty(collection), key);
    if (!gotRow(step.rc(), "getAllForKeyStatement"))
        return false;
    // Column 0 holds the data and column 1 the metadata, both from the one step.
    if (dataOut)
        *dataOut = veskColumnCopy(stmt, 0);
    if (metadataOut)
        *metadataOut = veskColumnCopy(stmt, 1);
    return true;
}
