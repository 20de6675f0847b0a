/*
 * Writes rows for a read-write transaction: whole rows, single object or metadata columns by
 * rowid, raw bytes, touches, and removals of a key, a batch of keys, a collection or everything. A
 * write goes in a fixed order. It checks the text and applies the sanitizers, then serializes,
 * then runs the SQL. Only after that does it call didChangeDisk, update the connection's caches
 * and change records (m_changes), and call each extension transaction in orderedExtensions()
 * order. A step that fails before the SQL completes returns with caches, records and extensions
 * untouched. storeRow, updateColumn and deleteRowids run the statements; the record and forget
 * helpers keep the caches and m_changes in line with what is on disk.
 */
#include "VeskDatabase/VeskDatabaseTransactionPrivate.h"

#include "VeskDatabase/Utilities/VeskDatabaseStatement.h"
#include "VeskDatabase/VeskDatabaseExtension.h"
#include "VeskDatabase/VeskNull.h"
#include "VeskDatabase/VeskTouch.h"

#include <algorithm>

namespace {
// A serializer that cannot encode its value fails the write, as a failed bind would: the row, the
// caches and the change records keep what they held.
bool serializeValue(const VeskDatabaseSerializer &serializer, const char *which, const QString &collection,
                    const QString &key, const platform::ObjectPtr &value, QByteArray *bytes)
{
    // nullopt from the serializer means the value cannot be encoded; an empty array is still a
    // value.
    std::optional<QByteArray> data = serializer(collection, key, value);
    if (!data) {
        VESK_TRANSACTION_LOG_ERROR(QStringLiteral("%1 serializer could not encode the value for key(%2) in "
                                                  "collection(%3); nothing was written")
                                       .arg(QLatin1String(which), key, collection));
        return false;
    }
    *bytes = std::move(*data);
    return true;
}

// Text that could never name a row is refused before anything is bound, cached or reported (the
// writes by rowid bind no key at all).
bool validCollectionKey(const QString &collection, const QString &key)
{
    // The first invalid text is reported and the rest are not checked.
    for (const QString *text : {&collection, &key}) {
        if (!text->isValidUtf16()) {
            veskRefuseInvalidText(*text);
            return false;
        }
    }
    return true;
}
} // namespace

// ---- rows

// Updates the row of (collection, key) or inserts it. `data` and `metadata` are bound as they are
// (a null metadata as NULL).
bool VeskDatabaseReadWriteTransaction::storeRow(const QString &collection, const QString &key,
                                                const QByteArray &data, const QByteArray &metadata,
                                                qint64 *rowid, bool *updated)
{
    // This check covers setObject and setPrimitiveData, which do not validate the text themselves.
    if (!validCollectionKey(collection, key))
        return false;
    // The texts are made once, for the look-up and for the INSERT.
    const VeskUtf8Text collectionText(collection);
    const VeskUtf8Text keyText(key);
    // The look-up decides between an UPDATE of the found rowid and an INSERT. *updated tells the
    // caller which, so that setObject picks handleUpdateObject or handleInsertObject.
    sqlite3_stmt *lookup = m_connection->getRowidForKeyStatement();
    if (!lookup)
        return false;
    {
        // The braces end the look-up's use before the UPDATE or INSERT statement runs.
        const VeskStatementUse use(lookup);
        int rc = collectionText.bind(lookup, 1);
        if (rc == SQLITE_OK)
            rc = keyText.bind(lookup, 2);
        if (rc == SQLITE_OK)
            rc = sqlite3_step(lookup);
        *updated = gotRow(rc, "getRowidForKeyStatement", key);
        if (*updated)
            *rowid = sqlite3_column_int64(lookup, 0);
    }
    if (*updated) {
        sqlite3_stmt *stmt = m_connection->updateAllForRowidStatement();
        if (!stmt)
            return false;
        VeskStatementUse use(stmt);
        int rc = veskBindBytes(stmt, 1, data);
        if (rc == SQLITE_OK)
            rc = veskBindBytes(stmt, 2, metadata);
        if (rc == SQLITE_OK)
            rc = sqlite3_bind_int64(stmt, 3, *rowid);
        if (rc == SQLITE_OK)
            rc = sqlite3_step(stmt);
        if (rc != SQLITE_DONE) {
            VESK_STEP_FAILED("updateAllForRowidStatement", rc);
            return false;
        }
        return true;
    }

    sqlite3_stmt *stmt = m_connection->insertForRowidStatement();
    if (!stmt)
        return false;
    VeskStatementUse use(stmt);
    int rc = collectionText.bind(stmt, 1);
    if (rc == SQLITE_OK)
        rc = keyText.bind(stmt, 2);
    if (rc == SQLITE_OK)
        rc = veskBindBytes(stmt, 3, data);
    if (rc == SQLITE_OK)
        rc = veskBindBytes(stmt, 4, metadata);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE) {
        VESK_STEP_FAILED("insertForRowidStatement", rc);
        return false;
    }
    *rowid = sqlite3_last_insert_rowid(m_connection->m_db);
    return true;
}

// Shared by the column replacements by rowid. Parameter 1 takes the bytes and parameter 2 the
// rowid. `failure` is a format whose %1 takes the code and %2 the SQLite message.
bool VeskDatabaseReadWriteTransaction::updateColumn(sqlite3_stmt *stmt, const QByteArray &bytes, qint64 rowid,
                                                    const char *failure)
{
    if (!stmt)
        return false;
    VeskStatementUse use(stmt);
    int rc = veskBindBytes(stmt, 1, bytes);
    if (rc == SQLITE_OK)
        rc = sqlite3_bind_int64(stmt, 2, rowid);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE) {
        VESK_TRANSACTION_LOG_ERROR(
            QString::fromLatin1(failure).arg(rc).arg(QString::fromUtf8(sqlite3_errmsg(m_connection->m_db))));
        return false;
    }
    return true;
}

// The writer's caches always hold what it stored; the change record holds what the policy passes on.
void VeskDatabaseReadWriteTransaction::recordObject(const VeskCollectionKey &collectionKey,
                                                    const platform::ObjectPtr &object)
{
    VeskDatabaseConnection &c = *m_connection;
    if (c.m_objectCache)
        c.m_objectCache->setObject(collectionKey, object);
    // The cache takes the stored object itself; the change record gets what changeValue makes of
    // it under m_objectPolicy, with nullptr on the metadata side.
    c.m_changes.record(collectionKey, c.changeValue(object, c.m_objectPolicy), nullptr);
}

void VeskDatabaseReadWriteTransaction::recordMetadata(const VeskCollectionKey &collectionKey,
                                                      const platform::ObjectPtr &metadata)
{
    VeskDatabaseConnection &c = *m_connection;
    if (c.m_metadataCache)
        c.m_metadataCache->setObject(collectionKey, metadata ? metadata : VeskNull::null());
    c.m_changes.record(collectionKey, nullptr, c.changeValue(metadata, c.m_metadataPolicy));
}

// Both at once, as one record.
void VeskDatabaseReadWriteTransaction::recordRow(const VeskCollectionKey &collectionKey,
                                                 const platform::ObjectPtr &object,
                                                 const platform::ObjectPtr &metadata)
{
    VeskDatabaseConnection &c = *m_connection;
    if (c.m_objectCache)
        c.m_objectCache->setObject(collectionKey, object);
    if (c.m_metadataCache)
        c.m_metadataCache->setObject(collectionKey, metadata ? metadata : VeskNull::null());
    c.m_changes.record(collectionKey, c.changeValue(object, c.m_objectPolicy),
                       c.changeValue(metadata, c.m_metadataPolicy));
}

// Raw bytes replaced a value nobody decoded: caches drop it, other connections are told to.
void VeskDatabaseReadWriteTransaction::forgetValue(const VeskCollectionKey &collectionKey, bool object)
{
    VeskDatabaseConnection &c = *m_connection;
    VeskObjectCache *cache = object ? c.m_objectCache.get() : c.m_metadataCache.get();
    if (cache)
        cache->removeObjectForKey(collectionKey);
    // VeskNull goes to the side whose bytes changed and nullptr to the other. The cache entry is
    // removed rather than replaced, so the next read decodes the new bytes.
    c.m_changes.record(collectionKey, object ? VeskNull::null() : nullptr,
                       object ? nullptr : VeskNull::null());
}

// Without a sanitizer the caller's own object is stored: no copy of the pointer on every row.
const platform::ObjectPtr &
VeskDatabaseReadWriteTransaction::sanitizedObject(const QString &collection, const QString &key,
                                                  const platform::ObjectPtr &object,
                                                  platform::ObjectPtr &sanitized)
{
    // The result refers either to `object` or to `sanitized`, so the caller keeps both alive while
    // it uses the reference.
    const VeskDatabaseSanitizer &sanitizer = m_connection->m_database->objectSanitizer();
    if (!sanitizer)
        return object;
    sanitized = sanitizer(collection, key, object);
    // Nil from the sanitizer is returned as well; setObject then removes the row.
    if (!sanitized)
        VESK_TRANSACTION_LOG_WARN(
            QStringLiteral("Object sanitizer returned nil for key(%1) object: (null)").arg(key));
    return sanitized;
}

const platform::ObjectPtr &
VeskDatabaseReadWriteTransaction::sanitizedMetadata(const QString &collection, const QString &key,
                                                    const platform::ObjectPtr &metadata, const char *refusal,
                                                    platform::ObjectPtr &sanitized)
{
    const VeskDatabaseSanitizer &sanitizer = m_connection->m_database->metadataSanitizer();
    // Nil metadata is never sanitized. `refusal` is a format whose %1 takes the key.
    if (!metadata || !sanitizer)
        return metadata;
    sanitized = sanitizer(collection, key, metadata);
    if (!sanitized)
        VESK_TRANSACTION_LOG_WARN(QString::fromLatin1(refusal).arg(key));
    return sanitized;
}

void VeskDatabaseReadWriteTransaction::setObject(const platform::ObjectPtr &object, const QString &key,
                                                 const QString &collection)
{
    setObject(object, key, collection, nullptr);
}

void VeskDatabaseReadWriteTransaction::setObject(const platform::ObjectPtr &objectIn, const QString &key,
                                                 const QString &collectionIn,
                                                 const platform::ObjectPtr &metadataIn)
{
    // A nil object means removal, and removal by key does nothing when there is no row.
    if (!objectIn) {
        removeObjectForKey(key, collectionIn);
        return;
    }
    if (key.isNull())
        return;
    const QString &collection = veskCollectionOrEmpty(collectionIn);
    const VeskDatabase &database = *m_connection->m_database;

    platform::ObjectPtr sanitizedObjectStorage;
    const platform::ObjectPtr &object = sanitizedObject(collection, key, objectIn, sanitizedObjectStorage);
    // The sanitizer turned the object into nil: the existing row of this key is removed instead of
    // written.
    if (!object) {
        removeObjectForKey(key, collection);
        return;
    }
    platform::ObjectPtr sanitizedMetadataStorage;
    // Metadata the sanitizer turned into nil skips serialization, so metadataBytes stays null and
    // the column is written as NULL.
    const platform::ObjectPtr &metadata = sanitizedMetadata(
        collection, key, metadataIn, "Metadata sanitizer returned nil for key(%1) metadata: (null)",
        sanitizedMetadataStorage);

    QByteArray data;
    QByteArray metadataBytes;
    if (!serializeValue(database.objectSerializer(), "Object", collection, key, object, &data))
        return;
    if (metadata &&
        !serializeValue(database.metadataSerializer(), "Metadata", collection, key, metadata, &metadataBytes))
        return;
    qint64 rowid = 0;
    bool updated = false;
    // Nothing is recorded until storeRow succeeds; a failed bind or step leaves caches and records
    // as they were.
    if (!storeRow(collection, key, data, metadataBytes, &rowid, &updated))
        return;

    didChangeDisk();
    const VeskCollectionKey collectionKey(collection, key);
    // The key cache learns the rowid here, so reads by rowid need no look-up.
    m_connection->m_keyCache.setObject(rowid, collectionKey);
    recordRow(collectionKey, object, metadata);

    // Each extension hears of the write once, as an update or an insert according to storeRow.
    for (const auto &extensionTransaction : orderedExtensions()) {
        if (updated)
            extensionTransaction->handleUpdateObject(object, collectionKey, metadata, rowid);
        else
            extensionTransaction->handleInsertObject(object, collectionKey, metadata, rowid);
    }
}

void VeskDatabaseReadWriteTransaction::replaceObject(const platform::ObjectPtr &objectIn, const QString &key,
                                                     const QString &collectionIn, qint64 rowid)
{
    if (!objectIn) {
        removeObjectForKey(key, collectionIn);
        return;
    }
    // Caches and change records are keyed by collection and key, so a rowid alone is refused by
    // throwing, before any SQL.
    if (key.isNull())
        throw platform::Exception(QStringLiteral("VeskDatabaseException"),
                                  QStringLiteral("replaceObject by rowid needs a key"));
    const QString &collection = veskCollectionOrEmpty(collectionIn);
    if (!validCollectionKey(collection, key))
        return;
    platform::ObjectPtr sanitizedObjectStorage;
    const platform::ObjectPtr &object = sanitizedObject(collection, key, objectIn, sanitizedObjectStorage);
    if (!object) {
        // The sanitizer gave nil: the row is removed by the given rowid.
        removeObjectForKey(key, collection, rowid);
        return;
    }
    QByteArray data;
    if (!serializeValue(m_connection->m_database->objectSerializer(), "Object", collection, key, object, &data))
        return;
    // Only the object column is written; the metadata column is left as it is.
    if (!updateColumn(m_connection->updateObjectForRowidStatement(), data, rowid,
                      "Error executing 'updateDataForRowidStatement': %1 %2"))
        return;

    didChangeDisk();
    const VeskCollectionKey collectionKey(collection, key);
    // Only the object side is recorded, so the metadata cache and its change value keep what they
    // held.
    recordObject(collectionKey, object);
    for (const auto &extensionTransaction : orderedExtensions())
        extensionTransaction->handleReplaceObject(object, collectionKey, rowid);
}

// A key without a row is left alone: a replace never inserts.
void VeskDatabaseReadWriteTransaction::replaceObject(const platform::ObjectPtr &object, const QString &key,
                                                     const QString &collection)
{
    qint64 rowid = 0;
    if (getRowid(&rowid, key, collection))
        replaceObject(object, key, collection, rowid);
}

void VeskDatabaseReadWriteTransaction::replaceMetadata(const platform::ObjectPtr &metadataIn,
                                                       const QString &key, const QString &collectionIn,
                                                       qint64 rowid)
{
    if (key.isNull())
        throw platform::Exception(QStringLiteral("VeskDatabaseException"),
                                  QStringLiteral("replaceMetadata by rowid needs a key"));
    const QString &collection = veskCollectionOrEmpty(collectionIn);
    if (!validCollectionKey(collection, key))
        return;
    platform::ObjectPtr sanitizedMetadataStorage;
    const platform::ObjectPtr &metadata = sanitizedMetadata(
        collection, key, metadataIn, "Metadata sanitizer returned nil for key: %1", sanitizedMetadataStorage);
    // Nil metadata, or metadata sanitized to nil, leaves bytes null, which clears the column to
    // NULL; recordMetadata then caches VeskNull.
    QByteArray bytes;
    if (metadata && !serializeValue(m_connection->m_database->metadataSerializer(), "Metadata", collection, key,
                                    metadata, &bytes))
        return;
    if (!updateColumn(m_connection->updateMetadataForRowidStatement(), bytes, rowid,
                      "Error executing 'updateMetadataForRowidStatement': %1 %2"))
        return;

    didChangeDisk();
    const VeskCollectionKey collectionKey(collection, key);
    recordMetadata(collectionKey, metadata);
    for (const auto &extensionTransaction : orderedExtensions())
        extensionTransaction->handleReplaceMetadata(metadata, collectionKey, rowid);
}

void VeskDatabaseReadWriteTransaction::replaceMetadata(const platform::ObjectPtr &metadata,
                                                       const QString &key, const QString &collection)
{
    qint64 rowid = 0;
    if (getRowid(&rowid, key, collection))
        replaceMetadata(metadata, key, collection, rowid);
}

void VeskDatabaseReadWriteTransaction::setMetadata(const platform::ObjectPtr &metadata, const QString &key,
                                                   const QString &collection)
{
    // As a replace, this never creates a row.
    replaceMetadata(metadata, key, collection);
}

void VeskDatabaseReadWriteTransaction::touchObjectForKey(const QString &key, const QString &collection)
{
    qint64 rowid = 0;
    if (!getRowid(&rowid, key, collection))
        return;
    VeskDatabaseConnection &c = *m_connection;
    const VeskCollectionKey collectionKey(collection, key);
    // A touch runs no SQL and does not call didChangeDisk. It records the key with the flags true,
    // true, where touchMetadataForKey passes false, true.
    c.m_changes.touch(collectionKey, true, true);
    for (const auto &extensionTransaction : orderedExtensions())
        extensionTransaction->handleTouchObjectForCollectionKey(collectionKey, rowid);
}

void VeskDatabaseReadWriteTransaction::touchMetadataForKey(const QString &key, const QString &collection)
{
    qint64 rowid = 0;
    if (!getRowid(&rowid, key, collection))
        return;
    const VeskCollectionKey collectionKey(collection, key);
    m_connection->m_changes.touch(collectionKey, false, true);
    for (const auto &extensionTransaction : orderedExtensions())
        extensionTransaction->handleTouchMetadataForCollectionKey(collectionKey, rowid);
}

// ---- removal

// The caches and change values of a row that is gone.
void VeskDatabaseReadWriteTransaction::forgetRowValues(const VeskCollectionKey &collectionKey, qint64 rowid)
{
    VeskDatabaseConnection &c = *m_connection;
    // The key cache is keyed by rowid and the other two caches by collection and key, so both
    // identities are needed.
    c.m_keyCache.removeObjectForKey(rowid);
    if (c.m_objectCache)
        c.m_objectCache->removeObjectForKey(collectionKey);
    if (c.m_metadataCache)
        c.m_metadataCache->removeObjectForKey(collectionKey);
    c.m_changes.forgetRow(collectionKey);
}

// As forgetRowValues, and the row is recorded as removed.
void VeskDatabaseReadWriteTransaction::forgetRemovedRow(const VeskCollectionKey &collectionKey, qint64 rowid)
{
    forgetRowValues(collectionKey, rowid);
    // The removal is recorded under both the key and the rowid.
    m_connection->m_changes.removedKeys.insert(collectionKey);
    m_connection->m_changes.removedRowids.insert(rowid);
}

void VeskDatabaseReadWriteTransaction::removeObjectForKey(const QString &key, const QString &collectionIn,
                                                          qint64 rowid)
{
    if (key.isNull())
        return;
    const QString &collection = veskCollectionOrEmpty(collectionIn);
    if (!validCollectionKey(collection, key))
        return;
    // The DELETE binds only the rowid. The key and collection name only the cache entries and
    // records, so the caller has to pass the ones that belong to this rowid.
    sqlite3_stmt *stmt = m_connection->removeForRowidStatement();
    if (!stmt)
        return;
    {
        const VeskRowidStep step(stmt, rowid);
        const int rc = step.rc();
        if (rc != SQLITE_DONE) {
            VESK_STEP_FAILED_KEY("removeForRowidStatement", rc, key);
            return;
        }
    }
    didChangeDisk();
    const VeskCollectionKey collectionKey(collection, key);
    forgetRemovedRow(collectionKey, rowid);
    for (const auto &extensionTransaction : orderedExtensions())
        extensionTransaction->handleRemoveObjectForCollectionKey(collectionKey, rowid);
}

void VeskDatabaseReadWriteTransaction::removeObjectForKey(const QString &key, const QString &collection)
{
    qint64 rowid = 0;
    // The rowid is looked up first; a key without a row does nothing.
    if (getRowid(&rowid, key, collection))
        removeObjectForKey(key, collection, rowid);
}

// Deletes the rows of `rowids` with one statement made for this call. `prepared` tells a statement
// that could not be made (which ends the caller's whole operation) from one that failed to run.
bool VeskDatabaseReadWriteTransaction::deleteRowids(const std::vector<qint64> &rowids,
                                                    const char *createFailure, const char *stepFailure,
                                                    bool *prepared)
{
    // The SQL is built for each call, with one placeholder per rowid. The count has to stay within
    // SQLITE_LIMIT_VARIABLE_NUMBER, which is why the callers work in batches.
    const QByteArray sql = (QStringLiteral("DELETE FROM \"database2\" WHERE \"rowid\" IN (") +
                            veskPlaceholders(rowids.size()) + QStringLiteral(");"))
                               .toUtf8();
    int rc = SQLITE_OK;
    const VeskDatabaseStatement stmt =
        VeskDatabaseStatement::prepare(m_connection->m_db, sql.constData(), &rc);
    *prepared = rc == SQLITE_OK;
    if (!*prepared) {
        VESK_TRANSACTION_LOG_ERROR(QString::fromLatin1(createFailure)
                                       .arg(rc)
                                       .arg(QString::fromUtf8(sqlite3_errmsg(m_connection->m_db))));
        return false;
    }
    // SQLite numbers its parameters from 1, so rowid i goes to parameter i + 1.
    for (size_t i = 0; i < rowids.size() && rc == SQLITE_OK; ++i)
        rc = sqlite3_bind_int64(stmt.stmt(), int(i + 1), rowids[i]);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(stmt.stmt());
    if (rc != SQLITE_DONE) {
        VESK_TRANSACTION_LOG_ERROR(QString::fromLatin1(stepFailure)
                                       .arg(rc)
                                       .arg(QString::fromUtf8(sqlite3_errmsg(m_connection->m_db))));
        return false;
    }
    return true;
}

void VeskDatabaseReadWriteTransaction::removeObjectsForKeys(const QStringList &givenKeys,
                                                            const QString &collectionIn)
{
    // A null key names no row, here as in every other call (bound, it would be the key ""); a key
    // that is no text is refused alone, so that it does not fail its batch.
    QStringList keys = givenKeys;
    // Each key is checked alone: an invalid one is reported and dropped, and a null one is dropped
    // silently.
    keys.removeIf([](const QString &key) {
        if (key.isValidUtf16())
            return key.isNull();
        veskRefuseInvalidText(key);
        return true;
    });
    if (keys.isEmpty())
        return;
    // A single key takes the one-key path, with its prepared statement and its one-key extension
    // hook.
    if (keys.size() == 1) {
        removeObjectForKey(keys.first(), collectionIn);
        return;
    }
    const QString &collection = veskCollectionOrEmpty(collectionIn);
    if (!collection.isValidUtf16()) {
        veskRefuseInvalidText(collection);
        return;
    }
    sqlite3 *db = m_connection->m_db;
    // The collection takes one parameter of each statement.
    const int limit = sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
    const qsizetype batchLimit = std::max(1, limit - 1);
    const QByteArray collectionUtf8 = collection.toUtf8();

    // For example, 2000 keys with a limit of 999 go in batches of 998, 998 and 4.
    for (qsizetype start = 0; start < keys.size(); start += batchLimit) {
        const qsizetype count = std::min(batchLimit, keys.size() - start);

        // A: which of the keys exist, and their rowids.
        QStringList foundKeys;
        std::vector<qint64> foundRowids;
        {
            const QByteArray sql = (QStringLiteral("SELECT \"key\", \"rowid\" FROM \"database2\" WHERE "
                                                   "\"collection\" = ? AND \"key\" IN (") +
                                    veskPlaceholders(size_t(count)) + QStringLiteral(");"))
                                       .toUtf8();
            int rc = SQLITE_OK;
            const VeskDatabaseStatement stmt = VeskDatabaseStatement::prepare(db, sql.constData(), &rc);
            if (rc != SQLITE_OK) {
                VESK_TRANSACTION_LOG_ERROR(
                    QStringLiteral("Error creating 'removeKeys:inCollection:' statement (A): %1 %2")
                        .arg(rc)
                        .arg(QString::fromUtf8(sqlite3_errmsg(db))));
                return;
            }
            // collectionUtf8 lives for the whole loop, so SQLITE_STATIC is enough here.
            rc = sqlite3_bind_text(stmt.stmt(), 1, collectionUtf8.constData(), int(collectionUtf8.size()),
                                   SQLITE_STATIC);
            for (qsizetype i = 0; i < count && rc == SQLITE_OK; ++i)
                rc = veskBindText(stmt.stmt(), int(i + 2), keys.at(start + i));
            if (rc == SQLITE_OK) {
                while ((rc = sqlite3_step(stmt.stmt())) == SQLITE_ROW) {
                    VESK_MARK_FIRST_READ();
                    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt.stmt(), 0));
                    foundKeys.append(QString::fromUtf8(text, sqlite3_column_bytes(stmt.stmt(), 0)));
                    foundRowids.push_back(sqlite3_column_int64(stmt.stmt(), 1));
                }
            }
            if (rc != SQLITE_DONE)
                VESK_TRANSACTION_LOG_ERROR(
                    QStringLiteral("Error executing 'removeKeys:inCollection:' statement (A): %1 %2")
                        .arg(rc)
                        .arg(QString::fromUtf8(sqlite3_errmsg(db))));
        }
        // No key of this batch exists: nothing is deleted or reported.
        if (foundRowids.empty())
            continue;

        // B: delete them. A batch whose DELETE failed removed nothing, so it reports nothing.
        bool prepared = true;
        const bool deleted =
            deleteRowids(foundRowids, "Error creating 'removeKeys:inCollection:' statement (B): %1 %2",
                         "Error executing 'removeKeys:inCollection:' statement (B): %1 %2", &prepared);
        // A DELETE that cannot be prepared ends the whole call. One that fails to run only skips
        // this batch.
        if (!prepared)
            return;
        if (!deleted)
            continue;

        didChangeDisk();
        // foundKeys and foundRowids are filled from the same rows, so index i pairs a key with its
        // rowid.
        for (qsizetype i = 0; i < foundKeys.size(); ++i)
            forgetRemovedRow(VeskCollectionKey(collection, foundKeys.at(i)), foundRowids[size_t(i)]);
        for (const auto &extensionTransaction : orderedExtensions())
            extensionTransaction->handleRemoveObjectsForKeys(foundKeys, collection, foundRowids);
    }
}

namespace {
// Drops every cache entry and change value of one collection.
template <class Cache> void removeCollectionFromCache(Cache *cache, const QString &collection)
{
    if (!cache)
        return;
    // The keys are gathered first and removed afterwards, so the cache is not changed while it is
    // being walked.
    std::vector<VeskCollectionKey> doomed;
    cache->enumerateKeys([&](const VeskCollectionKey &collectionKey, bool &) {
        if (collectionKey.collection() == collection)
            doomed.push_back(collectionKey);
    });
    cache->removeObjectsForKeys(doomed);
}

} // namespace

void VeskDatabaseReadWriteTransaction::removeAllObjectsInCollection(const QString &collectionIn)
{
    const QString &collection = veskCollectionOrEmpty(collectionIn);
    VeskDatabaseConnection &c = *m_connection;

    // The whole collection is forgotten only once its rows are gone.
    auto forgetCollection = [&] {
        // The key cache is keyed by rowid, so the rowids of the collection are found by walking
        // its entries.
        std::vector<qint64> doomedRowids;
        c.m_keyCache.enumerateKeysAndObjects(
            [&](const qint64 &rowid, const VeskCollectionKey &collectionKey, bool &) {
                if (collectionKey.collection() == collection)
                    doomedRowids.push_back(rowid);
            });
        c.m_keyCache.removeObjectsForKeys(doomedRowids);
        removeCollectionFromCache(c.m_objectCache.get(), collection);
        removeCollectionFromCache(c.m_metadataCache.get(), collection);
        c.m_changes.forgetCollection(collection);
        // After the per-key values are dropped, the collection as a whole is recorded as removed.
        c.m_changes.removedCollections.insert(collection);
    };

    // With no extensions to tell, one statement removes the whole collection.
    if (orderedExtensions().empty()) {
        sqlite3_stmt *stmt = c.removeCollectionStatement();
        if (!stmt)
            return;
        VeskUtf8Text collectionText(collection);
        {
            VeskStatementUse use(stmt);
            int rc = collectionText.bind(stmt, 1);
            if (rc == SQLITE_OK)
                rc = sqlite3_step(stmt);
            if (rc != SQLITE_DONE) {
                VESK_TRANSACTION_LOG_ERROR(
                    QStringLiteral("Error executing 'removeCollectionStatement': %1 %2, collection(%3)")
                        .arg(rc)
                        .arg(QString::fromUtf8(sqlite3_errmsg(c.m_db)), collection));
                return;
            }
        }
        didChangeDisk();
        forgetCollection();
        return;
    }

    // With extensions the rows go in batches, so that each batch's keys and rowids reach the hooks.
    const int limit = sqlite3_limit(c.m_db, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
    const quint32 batchLimit = quint32(std::max(1, limit - 1));
    // A count or a listing that fails is no proof that the collection is empty.
    bool counted = false;
    // The count bounds the loop. For example, 2500 rows with batches of 998 are deleted as 998,
    // 998 and 504.
    quint32 remaining = count(c.getKeyCountForCollectionStatement(), "getKeyCountForCollectionStatement",
                              &collection, &counted);
    bool failed = !counted;
    QStringList deletedKeys;
    std::vector<qint64> deletedRowids;
    while (remaining > 0) {
        const quint32 batchSize = std::min(remaining, batchLimit);
        QStringList keys;
        std::vector<qint64> rowids;
        bool listingFailed = false;
        // A walk over keys may be stepping the connection's statement (its block removes a
        // collection): then the listing takes a copy of its own.
        const VeskWalkStatement statement(c.m_db, c.enumerateKeysInCollectionStatement());
        sqlite3_stmt *stmt = statement.stmt();
        if (!stmt) {
            failed = true;
            break;
        }
        {
            VeskUtf8Text collectionText(collection);
            VeskStatementUse use(stmt);
            int rc = collectionText.bind(stmt, 1);
            if (rc == SQLITE_OK) {
                rc = SQLITE_DONE;
                // The listing stops once a batch is full, without stepping again, so rc can still
                // be SQLITE_ROW.
                while (quint32(keys.size()) < batchSize && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
                    VESK_MARK_FIRST_READ();
                    rowids.push_back(sqlite3_column_int64(stmt, 0));
                    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 1));
                    keys.append(QString::fromUtf8(text, sqlite3_column_bytes(stmt, 1)));
                }
            }
            // A listing is counted as failed only when it came up short of the batch and its last
            // step was not SQLITE_DONE.
            if (quint32(keys.size()) < batchSize && rc != SQLITE_DONE) {
                VESK_TRANSACTION_LOG_ERROR(
                    QStringLiteral("removeAllObjectsInCollection: - sqlite_step error: %1 %2")
                        .arg(rc)
                        .arg(QString::fromUtf8(sqlite3_errmsg(c.m_db))));
                listingFailed = true;
            }
        }
        // The count promised rows but the listing found none; this is a failure only if the
        // listing reported an error.
        if (rowids.empty()) {
            failed = failed || listingFailed;
            break;
        }

        bool prepared = true;
        if (!deleteRowids(rowids, "Error creating 'removeAllObjectsInCollection:' statement: %1 %2",
                          "Error executing 'removeAllObjectsInCollection:' statement: %1 %2", &prepared)) {
            failed = true;
            break;
        }
        didChangeDisk();
        // Keys are recorded one by one only if the whole collection cannot be (below).
        for (qsizetype i = 0; i < keys.size(); ++i)
            forgetRowValues(VeskCollectionKey(collection, keys.at(i)), rowids[size_t(i)]);
        c.m_changes.removedRowids.insert(rowids.begin(), rowids.end());
        deletedKeys += keys;
        deletedRowids.insert(deletedRowids.end(), rowids.begin(), rowids.end());
        for (const auto &extensionTransaction : orderedExtensions())
            extensionTransaction->handleRemoveObjectsForKeys(keys, collection, rowids);
        if (listingFailed) {
            failed = true;
            break;
        }
        // Once the counted rows are deleted, the loop ends without another listing.
        if (quint32(rowids.size()) >= remaining)
            break;
        remaining -= quint32(rowids.size());
    }

    // The collection is forgotten as a whole only if the count, every listing and every DELETE
    // succeeded.
    if (!failed) {
        forgetCollection();
    } else {
        // Some rows stayed: only the deleted ones are reported, one by one.
        for (const QString &key : std::as_const(deletedKeys))
            c.m_changes.removedKeys.insert(VeskCollectionKey(collection, key));
    }
}

void VeskDatabaseReadWriteTransaction::removeAllObjectsInAllCollections()
{
    VeskDatabaseConnection &c = *m_connection;
    sqlite3_stmt *stmt = c.removeAllStatement();
    if (!stmt)
        return;
    {
        VeskStatementUse use(stmt);
        const int rc = sqlite3_step(stmt);
        if (rc != SQLITE_DONE) {
            VESK_STEP_FAILED("removeAllStatement", rc);
            return;
        }
    }
    didChangeDisk();
    // Everything cached and every pending record is dropped, and then a single flag says that all
    // keys are gone.
    c.clearCaches();
    c.resetChangeRecords();
    c.m_changes.allKeysRemoved = true;
    for (const auto &extensionTransaction : orderedExtensions())
        extensionTransaction->handleRemoveAllObjectsInAllCollections();
}

// ---- raw bytes

void VeskDatabaseReadWriteTransaction::setPrimitiveData(const QByteArray &data, const QString &key,
                                                        const QString &collection)
{
    // Without metadata the column is written as NULL.
    setPrimitiveData(data, key, collection, QByteArray());
}

void VeskDatabaseReadWriteTransaction::setPrimitiveData(const QByteArray &data, const QString &key,
                                                        const QString &collectionIn,
                                                        const QByteArray &metadata)
{
    // Only a null array means removal; an empty, non-null array is stored as a row.
    if (data.isNull()) {
        removeObjectForKey(key, collectionIn);
        return;
    }
    if (key.isNull())
        return;
    const QString &collection = veskCollectionOrEmpty(collectionIn);
    qint64 rowid = 0;
    bool updated = false;
    if (!storeRow(collection, key, data, metadata, &rowid, &updated))
        return;
    didChangeDisk();

    // The row holds no object anyone decoded. Other connections and observers learn of it also
    // when it is new: a list would otherwise never hear of the row.
    const VeskCollectionKey collectionKey(collection, key);
    // Both values are dropped from the caches and recorded as changed, because neither column now
    // holds a value anyone decoded.
    forgetValue(collectionKey, true);
    forgetValue(collectionKey, false);
    if (!updated)
        return; // the extensions knew no object of the row
    for (const auto &extensionTransaction : orderedExtensions())
        extensionTransaction->handleRemoveObjectForCollectionKey(collectionKey, rowid);
}

void VeskDatabaseReadWriteTransaction::replacePrimitiveData(const QByteArray &data, const QString &key,
                                                            const QString &collectionIn)
{
    if (data.isNull()) {
        removeObjectForKey(key, collectionIn);
        return;
    }
    qint64 rowid = 0;
    if (!getRowid(&rowid, key, collectionIn))
        return;
    // The raw bytes go into the object column by rowid; the metadata column is left as it is.
    if (!updateColumn(m_connection->updateObjectForRowidStatement(), data, rowid,
                      "Error executing 'updateObjectForRowidStatement': %1 %2"))
        return;
    didChangeDisk();
    const VeskCollectionKey collectionKey(collectionIn, key);
    forgetValue(collectionKey, true);
    for (const auto &extensionTransaction : orderedExtensions())
        extensionTransaction->handleRemoveObjectForCollectionKey(collectionKey, rowid);
}

void VeskDatabaseReadWriteTransaction::replacePrimitiveMetadata(const QByteArray &metadata,
                                                                const QString &key,
                                                                const QString &collectionIn)
{
    qint64 rowid = 0;
    if (!getRowid(&rowid, key, collectionIn))
        return;
    // Null metadata is not a removal here: it clears the column to NULL.
    if (!updateColumn(m_connection->updateMetadataForRowidStatement(), metadata, rowid,
                      "Error executing 'updateMetadataForRowidStatement': %1 %2"))
        return;
    didChangeDisk();
    const VeskCollectionKey collectionKey(collectionIn, key);
    forgetValue(collectionKey, false);
    for (const auto &extensionTransaction : orderedExtensions())
        extensionTransaction->handleReplaceMetadata(nullptr, collectionKey, rowid);
}

void VeskDatabaseReadWriteTransaction::setPrimitiveMetadata(const QByteArray &metadata, const QString &key,
                                                            const QString &collection)
{
    // As a replace, this writes nothing when the key has no row.
    replacePrimitiveMetadata(metadata, key, collection);
}
