#include "VeskDatabase/VeskDatabaseTransaction.h"

#include "VeskDatabase/Utilities/VeskDatabaseSql.h"
#include "VeskDatabase/VeskDatabase.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseExtension.h"
#include "VeskDatabase/VeskNull.h"
#include "VeskDatabase/VeskTouch.h"
#include "platform/Error.h"
#include "platform/Logging.h"

#include <sqlite3.h>

#include <algorithm>
#include <cassert>
#include <cstring>

namespace {

// UTF-8 bytes of a collection or key, kept valid until the statement that binds them without a
// copy is reset. Short texts stay on the stack.
class Utf8Text
{
public:
    explicit Utf8Text(const QString &text)
    {
        const qsizetype n = text.size();
        if (n + 1 <= qsizetype(sizeof(m_stack))) {
            const QChar *in = text.constData();
            qsizetype i = 0;
            for (; i < n && in[i].unicode() < 0x80; ++i)
                m_stack[i] = char(in[i].unicode());
            if (i == n) {
                m_data = m_stack;
                m_size = int(n);
                return;
            }
        }
        m_heap = text.toUtf8();
        m_data = m_heap.constData();
        m_size = int(m_heap.size());
    }
    Utf8Text(const Utf8Text &) = delete;
    Utf8Text &operator=(const Utf8Text &) = delete;

    int bind(sqlite3_stmt *stmt, int index) const
    {
        return sqlite3_bind_text(stmt, index, m_data, m_size, SQLITE_STATIC);
    }

private:
    char m_stack[4096];
    QByteArray m_heap;
    const char *m_data = nullptr;
    int m_size = 0;
};

// Resets one of the connection's statements when the use ends, so it stays prepared for the next
// use, and clears its bindings unless told not to. The write statements skip the clearing: every
// use binds each of their parameters before it steps, and clearing would only cost time per row.
class StatementUse
{
public:
    enum Bindings { ClearBindings, KeepBindings };
    explicit StatementUse(sqlite3_stmt *stmt, Bindings bindings = ClearBindings)
        : m_stmt(stmt), m_clearBindings(bindings == ClearBindings)
    {
    }
    ~StatementUse()
    {
        if (!m_stmt)
            return;
        if (m_clearBindings)
            sqlite3_clear_bindings(m_stmt);
        sqlite3_reset(m_stmt);
    }
    StatementUse(const StatementUse &) = delete;
    StatementUse &operator=(const StatementUse &) = delete;

private:
    sqlite3_stmt *m_stmt;
    bool m_clearBindings;
};

// One step of one of the connection's statements with (collection, key) bound as parameters 1 and
// 2. The bytes stay valid, and the row readable, until the step object goes.
class KeyStep
{
public:
    KeyStep(sqlite3_stmt *stmt, const QString &collection, const QString &key)
        : m_collection(collection), m_key(key), m_use(stmt)
    {
        m_collection.bind(stmt, 1);
        m_key.bind(stmt, 2);
        m_rc = sqlite3_step(stmt);
    }
    int rc() const { return m_rc; }

private:
    Utf8Text m_collection;
    Utf8Text m_key;
    StatementUse m_use; // declared last: resets the statement before the bytes go
    int m_rc;
};

// The same with a rowid as parameter 1.
class RowidStep
{
public:
    RowidStep(sqlite3_stmt *stmt, qint64 rowid) : m_use(stmt)
    {
        sqlite3_bind_int64(stmt, 1, rowid);
        m_rc = sqlite3_step(stmt);
    }
    int rc() const { return m_rc; }

private:
    StatementUse m_use;
    int m_rc;
};

// A statement prepared for one call and finalized with it.
class OneShotStatement
{
public:
    OneShotStatement() = default;
    ~OneShotStatement() { sqlite3_finalize(m_stmt); }
    OneShotStatement(const OneShotStatement &) = delete;
    OneShotStatement &operator=(const OneShotStatement &) = delete;
    sqlite3_stmt **out() { return &m_stmt; }
    sqlite3_stmt *get() const { return m_stmt; }

private:
    sqlite3_stmt *m_stmt = nullptr;
};

// A reference to the caller's own string when it is not null: no copy on every row.
const QString &collectionOrEmpty(const QString &collection)
{
    static const QString empty = QStringLiteral("");
    return collection.isNull() ? empty : collection;
}

// A blob column wrapped without copying; valid until the next step or reset.
QByteArray columnBytes(sqlite3_stmt *stmt, int column)
{
    const void *bytes = sqlite3_column_blob(stmt, column);
    const int size = sqlite3_column_bytes(stmt, column);
    return QByteArray::fromRawData(static_cast<const char *>(bytes), size);
}

// A copy of a column's bytes: empty (not null) for a NULL column.
QByteArray columnCopy(sqlite3_stmt *stmt, int column)
{
    const void *bytes = sqlite3_column_blob(stmt, column);
    const int size = sqlite3_column_bytes(stmt, column);
    return size > 0 ? QByteArray(static_cast<const char *>(bytes), size) : QByteArray("", 0);
}

int bindBytes(sqlite3_stmt *stmt, int index, const QByteArray &bytes)
{
    if (bytes.isNull())
        return sqlite3_bind_null(stmt, index);
    return sqlite3_bind_blob(stmt, index, bytes.constData(), int(bytes.size()), SQLITE_STATIC);
}

QString placeholders(size_t count)
{
    QString text = QStringLiteral("?");
    text.reserve(int(count) * 3);
    for (size_t i = 1; i < count; ++i)
        text += QStringLiteral(", ?");
    return text;
}

} // namespace

// ============================================================================ read transaction

VeskDatabaseReadTransaction::VeskDatabaseReadTransaction(VeskDatabaseConnection *connection,
                                                         bool isReadWriteTransaction)
    : m_connection(connection), m_isReadWriteTransaction(isReadWriteTransaction)
{
}

VeskDatabaseReadTransaction::~VeskDatabaseReadTransaction() = default;

#define VESK_STEP_FAILED(name, rc)                                                                           \
    VESK_LOG_ERROR(QStringLiteral("Error executing '%1': %2 %3")                                             \
                       .arg(QLatin1String(name))                                                             \
                       .arg(rc)                                                                              \
                       .arg(QString::fromUtf8(sqlite3_errmsg(m_connection->m_db))))

#define VESK_STEP_FAILED_KEY(name, rc, key)                                                                  \
    VESK_LOG_ERROR(QStringLiteral("Error executing '%1': %2 %3, key(%4)")                                    \
                       .arg(QLatin1String(name))                                                             \
                       .arg(rc)                                                                              \
                       .arg(QString::fromUtf8(sqlite3_errmsg(m_connection->m_db)), key))

#define VESK_MARK_FIRST_READ()                                                                               \
    do {                                                                                                     \
        if (m_connection->m_needsMarkSqlLevelSharedReadLock)                                                 \
            m_connection->markSqlLevelSharedReadLockAcquired();                                              \
    } while (false)

bool VeskDatabaseReadTransaction::stepOnce(sqlite3_stmt *stmt, const char *failure)
{
    if (!stmt)
        return false;
    const int rc = sqlite3_step(stmt);
    const bool ok = rc == SQLITE_DONE;
    if (!ok)
        VESK_LOG_ERROR(
            QString::fromLatin1(failure).arg(rc).arg(QString::fromUtf8(sqlite3_errmsg(m_connection->m_db))));
    sqlite3_reset(stmt);
    return ok;
}

// Every failure is logged, busy, I/O and corruption errors as well as SQLITE_ERROR: the caller
// answers not-found either way, and the log is the only trace of why.
bool VeskDatabaseReadTransaction::gotRow(int rc, const char *statement, const QString &key)
{
    if (rc == SQLITE_ROW) {
        VESK_MARK_FIRST_READ();
        return true;
    }
    if (rc != SQLITE_DONE) {
        if (key.isNull())
            VESK_STEP_FAILED(statement, rc);
        else
            VESK_STEP_FAILED_KEY(statement, rc, key);
    }
    return false;
}

bool VeskDatabaseReadTransaction::beginTransaction()
{
    return stepOnce(m_connection->beginTransactionStatement(), "Couldn't begin transaction: %1 %2");
}

bool VeskDatabaseReadTransaction::commitTransaction()
{
    return stepOnce(m_connection->commitTransactionStatement(), "Couldn't commit transaction: %1 %2");
}

void VeskDatabaseReadTransaction::rollbackTransaction()
{
    for (const auto &extensionTransaction : std::as_const(m_extensions))
        extensionTransaction->rollbackTransaction();
    // A failed COMMIT may have rolled back already (SQLite does so on a full disk, for one).
    if (m_connection->m_db && !sqlite3_get_autocommit(m_connection->m_db))
        stepOnce(m_connection->rollbackTransactionStatement(), "Couldn't rollback transaction: %1 %2");
}

// ---- counts

quint32 VeskDatabaseReadTransaction::count(sqlite3_stmt *stmt, const char *statement,
                                           const QString *collection, bool *ok)
{
    if (ok)
        *ok = false;
    if (!stmt)
        return 0;
    const Utf8Text collectionText(collection ? collectionOrEmpty(*collection) : QString());
    const StatementUse use(stmt);
    if (collection)
        collectionText.bind(stmt, 1);
    if (!gotRow(sqlite3_step(stmt), statement))
        return 0;
    if (ok)
        *ok = true;
    return quint32(sqlite3_column_int64(stmt, 0));
}

quint32 VeskDatabaseReadTransaction::numberOfCollections()
{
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
    sqlite3_stmt *stmt = m_connection->enumerateCollectionsStatement();
    if (!stmt)
        return {};
    StatementUse use(stmt);
    QStringList result;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        VESK_MARK_FIRST_READ();
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
        result.append(QString::fromUtf8(text, sqlite3_column_bytes(stmt, 0)));
    }
    return result;
}

// ---- rowids

bool VeskDatabaseReadTransaction::getRowid(qint64 *rowid, const QString &key, const QString &collection)
{
    if (rowid)
        *rowid = 0;
    if (key.isNull())
        return false;
    sqlite3_stmt *stmt = m_connection->getRowidForKeyStatement();
    if (!stmt)
        return false;
    const KeyStep step(stmt, collectionOrEmpty(collection), key);
    if (!gotRow(step.rc(), "getRowidForKeyStatement", key))
        return false;
    if (rowid)
        *rowid = sqlite3_column_int64(stmt, 0);
    return true;
}

std::optional<VeskCollectionKey> VeskDatabaseReadTransaction::collectionKeyForRowid(qint64 rowid)
{
    if (const VeskCollectionKey *cached = m_connection->m_keyCache.objectForKey(rowid))
        return *cached;
    sqlite3_stmt *stmt = m_connection->getKeyForRowidStatement();
    if (!stmt)
        return std::nullopt;
    const RowidStep step(stmt, rowid);
    if (!gotRow(step.rc(), "getKeyForRowidStatement"))
        return std::nullopt;
    const auto *collection = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
    const int collectionSize = sqlite3_column_bytes(stmt, 0);
    const auto *key = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 1));
    const int keySize = sqlite3_column_bytes(stmt, 1);
    VeskCollectionKey collectionKey(QString::fromUtf8(collection, collectionSize),
                                    QString::fromUtf8(key ? key : "", keySize));
    m_connection->m_keyCache.setObject(rowid, collectionKey);
    return collectionKey;
}

bool VeskDatabaseReadTransaction::hasRowid(qint64 rowid)
{
    sqlite3_stmt *stmt = m_connection->getCountForRowidStatement();
    if (!stmt)
        return false;
    const RowidStep step(stmt, rowid);
    return gotRow(step.rc(), "getCountForRowidStatement") && sqlite3_column_int64(stmt, 0) > 0;
}

platform::ObjectPtr
VeskDatabaseReadTransaction::objectForCollectionKey(const VeskCollectionKey &collectionKey, qint64 rowid)
{
    VeskObjectCache *cache = m_connection->m_objectCache.get();
    if (cache) {
        if (const platform::ObjectPtr *cached = cache->objectForKey(collectionKey))
            return *cached;
    }
    sqlite3_stmt *stmt = m_connection->getDataForRowidStatement();
    if (!stmt)
        return nullptr;
    const RowidStep step(stmt, rowid);
    if (!gotRow(step.rc(), "getDataForRowidStatement"))
        return nullptr;
    platform::ObjectPtr object = m_connection->m_database->objectDeserializer()(
        collectionKey.collection(), collectionKey.key(), columnBytes(stmt, 0));
    if (object && cache)
        cache->setObject(collectionKey, object);
    return object;
}

platform::ObjectPtr VeskDatabaseReadTransaction::objectForKey(const QString &key, const QString &collection,
                                                              qint64 rowid)
{
    const auto collectionKey = VeskCollectionKey::make(collection, key);
    return collectionKey ? objectForCollectionKey(*collectionKey, rowid) : nullptr;
}

namespace {
// Nil metadata for an empty column; the deserializer sees only real bytes.
platform::ObjectPtr readMetadata(const VeskDatabase &database, const VeskCollectionKey &collectionKey,
                                 sqlite3_stmt *stmt, int column)
{
    const QByteArray bytes = columnBytes(stmt, column);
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
    VeskObjectCache *cache = m_connection->m_metadataCache.get();
    if (cache) {
        if (const platform::ObjectPtr *cached = cache->objectForKey(collectionKey))
            return fromMetadataCache(*cached);
    }
    sqlite3_stmt *stmt = m_connection->getMetadataForRowidStatement();
    if (!stmt)
        return nullptr;
    const RowidStep step(stmt, rowid);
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
    const platform::ObjectPtr *cachedObject =
        objectCache ? objectCache->objectForKey(collectionKey) : nullptr;
    platform::ObjectPtr object = cachedObject ? *cachedObject : nullptr;
    const platform::ObjectPtr *cachedMetadata =
        metadataCache ? metadataCache->objectForKey(collectionKey) : nullptr;
    platform::ObjectPtr metadata = cachedMetadata ? fromMetadataCache(*cachedMetadata) : nullptr;

    if (cachedObject || cachedMetadata) {
        if (!cachedObject)
            object = objectForCollectionKey(collectionKey, rowid);
        if (!cachedMetadata)
            metadata = metadataForCollectionKey(collectionKey, rowid);
        if (objectOut)
            *objectOut = object;
        if (metadataOut)
            *metadataOut = metadata;
        return true;
    }

    if (objectOut)
        *objectOut = nullptr;
    if (metadataOut)
        *metadataOut = nullptr;
    sqlite3_stmt *stmt = m_connection->getAllForRowidStatement();
    if (!stmt)
        return false;
    const RowidStep step(stmt, rowid);
    if (gotRow(step.rc(), "getAllForRowidStatement")) {
        const VeskDatabase &database = *m_connection->m_database;
        object = database.objectDeserializer()(collectionKey.collection(), collectionKey.key(),
                                               columnBytes(stmt, 0));
        if (object && objectCache)
            objectCache->setObject(collectionKey, object);
        metadata = readMetadata(database, collectionKey, stmt, 1);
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
    const std::optional<VeskCollectionKey> collectionKey = collectionKeyForRowid(rowid);
    if (collectionKeyOut)
        *collectionKeyOut = collectionKey;
    if (valueOut)
        *valueOut = collectionKey ? (this->*read)(*collectionKey, rowid) : nullptr;
    return collectionKey.has_value();
}

bool VeskDatabaseReadTransaction::getCollectionKeyObject(std::optional<VeskCollectionKey> *collectionKeyOut,
                                                         platform::ObjectPtr *objectOut, qint64 rowid)
{
    return getCollectionKeyAndValue(collectionKeyOut, objectOut, rowid,
                                    &VeskDatabaseReadTransaction::objectForCollectionKey);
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
    const KeyStep step(stmt, collectionKey.collection(), key);
    if (!gotRow(step.rc(), "getDataForKeyStatement", key))
        return nullptr;
    platform::ObjectPtr object =
        m_connection->m_database->objectDeserializer()(collectionKey.collection(), key, columnBytes(stmt, 0));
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
    const KeyStep step(stmt, collectionKey.collection(), key);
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

    if (cachedObject && cachedMetadata) {
        if (objectOut)
            *objectOut = *cachedObject;
        if (metadataOut)
            *metadataOut = fromMetadataCache(*cachedMetadata);
        return true;
    }
    if (cachedMetadata) {
        const platform::ObjectPtr metadata = fromMetadataCache(*cachedMetadata);
        if (objectOut)
            *objectOut = objectForKey(key, collection);
        if (metadataOut)
            *metadataOut = metadata;
        return true;
    }
    if (cachedObject) {
        const platform::ObjectPtr object = *cachedObject;
        if (metadataOut)
            *metadataOut = metadataForKey(key, collection);
        if (objectOut)
            *objectOut = object;
        return true;
    }

    sqlite3_stmt *stmt = m_connection->getAllForKeyStatement();
    if (!stmt)
        return false;
    const KeyStep step(stmt, collectionKey.collection(), key);
    if (!gotRow(step.rc(), "getAllForKeyStatement"))
        return false;
    const VeskDatabase &database = *m_connection->m_database;
    platform::ObjectPtr object;
    platform::ObjectPtr metadata;
    if (objectOut)
        object = database.objectDeserializer()(collectionKey.collection(), key, columnBytes(stmt, 0));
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
    return true;
}

bool VeskDatabaseReadTransaction::hasObjectForKey(const QString &key, const QString &collection)
{
    if (key.isNull())
        return false;
    const VeskCollectionKey collectionKey(collection, key);
    if (m_connection->m_metadataCache && m_connection->m_metadataCache->containsKey(collectionKey))
        return true;
    if (m_connection->m_objectCache && m_connection->m_objectCache->containsKey(collectionKey))
        return true;
    return getRowid(nullptr, key, collection);
}

std::optional<QByteArray> VeskDatabaseReadTransaction::primitiveColumn(sqlite3_stmt *stmt,
                                                                       const char *statement,
                                                                       const QString &key,
                                                                       const QString &collection, bool logKey)
{
    if (key.isNull() || !stmt)
        return std::nullopt;
    const KeyStep step(stmt, collectionOrEmpty(collection), key);
    if (!gotRow(step.rc(), statement, logKey ? key : QString()))
        return std::nullopt;
    return columnCopy(stmt, 0);
}

std::optional<QByteArray> VeskDatabaseReadTransaction::primitiveDataForKey(const QString &key,
                                                                           const QString &collection)
{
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
    if (dataOut)
        *dataOut = std::nullopt;
    if (metadataOut)
        *metadataOut = std::nullopt;
    if (key.isNull())
        return false;
    sqlite3_stmt *stmt = m_connection->getAllForKeyStatement();
    if (!stmt)
        return false;
    const KeyStep step(stmt, collectionOrEmpty(collection), key);
    if (!gotRow(step.rc(), "getAllForKeyStatement"))
        return false;
    if (dataOut)
        *dataOut = columnCopy(stmt, 0);
    if (metadataOut)
        *metadataOut = columnCopy(stmt, 1);
    return true;
}

// ---- extensions

std::shared_ptr<VeskDatabaseExtensionTransaction> VeskDatabaseReadTransaction::extension(const QString &name)
{
    if (m_extensionsReady)
        return m_extensions.value(name);
    if (auto found = m_extensions.value(name))
        return found;
    const auto extensionConnection = m_connection->extension(name);
    if (!extensionConnection)
        return nullptr;
    std::shared_ptr<VeskDatabaseExtensionTransaction> made =
        m_isReadWriteTransaction ? extensionConnection->newReadWriteTransaction(
                                       static_cast<VeskDatabaseReadWriteTransaction &>(*this))
                                 : extensionConnection->newReadTransaction(*this);
    if (!made || !made->prepareIfNeeded())
        return nullptr;
    m_extensions.insert(name, made);
    return made;
}

void VeskDatabaseReadTransaction::prepareExtensions()
{
    const auto &connections = m_connection->extensions();
    for (auto it = connections.cbegin(); it != connections.cend(); ++it) {
        if (m_extensions.contains(it.key()))
            continue;
        std::shared_ptr<VeskDatabaseExtensionTransaction> made =
            m_isReadWriteTransaction
                ? it.value()->newReadWriteTransaction(static_cast<VeskDatabaseReadWriteTransaction &>(*this))
                : it.value()->newReadTransaction(*this);
        if (made && made->prepareIfNeeded())
            m_extensions.insert(it.key(), made);
    }
    m_orderedExtensions.clear();
    m_orderedExtensions.reserve(size_t(m_extensions.size()));
    for (const QString &name : std::as_const(m_connection->m_extensionsOrder)) {
        if (auto found = m_extensions.value(name))
            m_orderedExtensions.push_back(found);
    }
    m_extensionsReady = true;
}

const QHash<QString, std::shared_ptr<VeskDatabaseExtensionTransaction>> &
VeskDatabaseReadTransaction::extensions()
{
    if (!m_extensionsReady)
        prepareExtensions();
    return m_extensions;
}

const std::vector<std::shared_ptr<VeskDatabaseExtensionTransaction>> &
VeskDatabaseReadTransaction::orderedExtensions()
{
    if (!m_extensionsReady)
        prepareExtensions();
    return m_orderedExtensions;
}

// ============================================================================ read-write transaction

VeskDatabaseReadWriteTransaction::VeskDatabaseReadWriteTransaction(VeskDatabaseConnection *connection)
    : VeskDatabaseReadTransaction(connection, true)
{
}

void VeskDatabaseReadWriteTransaction::markDiskChanged()
{
    m_connection->m_hasDiskChanges = true;
}

bool VeskDatabaseReadWriteTransaction::commitTransaction()
{
    for (const auto &extensionTransaction : std::as_const(m_extensions))
        extensionTransaction->commitTransaction();
    return VeskDatabaseReadTransaction::commitTransaction();
}

void VeskDatabaseReadWriteTransaction::preCommitReadWriteTransaction()
{
    // An extension's write-back runs every extension's hooks again, so a pass that wrote after an
    // earlier extension already flushed starts over.
    bool restart = false;
    do {
        m_isMutated = false;
        restart = false;
        bool flushedBefore = false;
        for (const auto &extensionTransaction : std::as_const(m_extensions)) {
            if (!extensionTransaction->flushPendingChangesToMainDatabaseTable())
                continue;
            if (m_isMutated && flushedBefore) {
                restart = true;
                break;
            }
            flushedBefore = true;
        }
    } while (restart);
    for (const auto &extensionTransaction : std::as_const(m_extensions))
        extensionTransaction->prepareChangeset();
}

void VeskDatabaseReadWriteTransaction::addRegisteredExtensionTransaction(
    const std::shared_ptr<VeskDatabaseExtensionTransaction> &transaction, const QString &registeredName)
{
    m_extensions.insert(registeredName, transaction);
}

void VeskDatabaseReadWriteTransaction::removeRegisteredExtensionTransaction(const QString &registeredName)
{
    m_extensions.remove(registeredName);
}

// ---- rows

// Updates the row of (collection, key) or inserts it. `data` and `metadata` are bound as they are
// (a null metadata as NULL).
bool VeskDatabaseReadWriteTransaction::storeRow(const QString &collection, const QString &key,
                                                const QByteArray &data, const QByteArray &metadata,
                                                qint64 *rowid, bool *updated)
{
    *updated = getRowid(rowid, key, collection);
    if (*updated) {
        sqlite3_stmt *stmt = m_connection->updateAllForRowidStatement();
        if (!stmt)
            return false;
        StatementUse use(stmt, StatementUse::KeepBindings);
        bindBytes(stmt, 1, data);
        bindBytes(stmt, 2, metadata);
        sqlite3_bind_int64(stmt, 3, *rowid);
        const int rc = sqlite3_step(stmt);
        if (rc != SQLITE_DONE) {
            VESK_STEP_FAILED("updateAllForRowidStatement", rc);
            return false;
        }
        return true;
    }

    sqlite3_stmt *stmt = m_connection->insertForRowidStatement();
    if (!stmt)
        return false;
    Utf8Text collectionText(collection);
    Utf8Text keyText(key);
    StatementUse use(stmt, StatementUse::KeepBindings);
    collectionText.bind(stmt, 1);
    keyText.bind(stmt, 2);
    bindBytes(stmt, 3, data);
    bindBytes(stmt, 4, metadata);
    const int rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE) {
        VESK_STEP_FAILED("insertForRowidStatement", rc);
        return false;
    }
    *rowid = sqlite3_last_insert_rowid(m_connection->m_db);
    return true;
}

bool VeskDatabaseReadWriteTransaction::updateColumn(sqlite3_stmt *stmt, const QByteArray &bytes, qint64 rowid,
                                                    const char *failure)
{
    if (!stmt)
        return false;
    StatementUse use(stmt, StatementUse::KeepBindings);
    bindBytes(stmt, 1, bytes);
    sqlite3_bind_int64(stmt, 2, rowid);
    const int rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE) {
        VESK_LOG_ERROR(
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
    c.m_objectChanges[collectionKey] = c.changeValue(object, c.m_objectPolicy);
}

void VeskDatabaseReadWriteTransaction::recordMetadata(const VeskCollectionKey &collectionKey,
                                                      const platform::ObjectPtr &metadata)
{
    VeskDatabaseConnection &c = *m_connection;
    if (c.m_metadataCache)
        c.m_metadataCache->setObject(collectionKey, metadata ? metadata : VeskNull::null());
    c.m_metadataChanges[collectionKey] = c.changeValue(metadata, c.m_metadataPolicy);
}

// Raw bytes replaced a value nobody decoded: caches drop it, other connections are told to.
void VeskDatabaseReadWriteTransaction::forgetValue(const VeskCollectionKey &collectionKey, bool object)
{
    VeskDatabaseConnection &c = *m_connection;
    VeskObjectCache *cache = object ? c.m_objectCache.get() : c.m_metadataCache.get();
    if (cache)
        cache->removeObjectForKey(collectionKey);
    (object ? c.m_objectChanges : c.m_metadataChanges)[collectionKey] = VeskNull::null();
}

// Without a sanitizer the caller's own object is stored: no copy of the pointer on every row.
const platform::ObjectPtr &
VeskDatabaseReadWriteTransaction::sanitizedObject(const QString &collection, const QString &key,
                                                  const platform::ObjectPtr &object,
                                                  platform::ObjectPtr &sanitized)
{
    const VeskDatabaseSanitizer &sanitizer = m_connection->m_database->objectSanitizer();
    if (!sanitizer)
        return object;
    sanitized = sanitizer(collection, key, object);
    if (!sanitized)
        VESK_LOG_WARN(QStringLiteral("Object sanitizer returned nil for key(%1) object: (null)").arg(key));
    return sanitized;
}

const platform::ObjectPtr &
VeskDatabaseReadWriteTransaction::sanitizedMetadata(const QString &collection, const QString &key,
                                                    const platform::ObjectPtr &metadata, const char *refusal,
                                                    platform::ObjectPtr &sanitized)
{
    const VeskDatabaseSanitizer &sanitizer = m_connection->m_database->metadataSanitizer();
    if (!metadata || !sanitizer)
        return metadata;
    sanitized = sanitizer(collection, key, metadata);
    if (!sanitized)
        VESK_LOG_WARN(QString::fromLatin1(refusal).arg(key));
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
    if (!objectIn) {
        removeObjectForKey(key, collectionIn);
        return;
    }
    if (key.isNull())
        return;
    const QString &collection = collectionOrEmpty(collectionIn);
    const VeskDatabase &database = *m_connection->m_database;

    platform::ObjectPtr sanitizedObjectStorage;
    const platform::ObjectPtr &object = sanitizedObject(collection, key, objectIn, sanitizedObjectStorage);
    if (!object) {
        removeObjectForKey(key, collection);
        return;
    }
    platform::ObjectPtr sanitizedMetadataStorage;
    const platform::ObjectPtr &metadata = sanitizedMetadata(
        collection, key, metadataIn, "Metadata sanitizer returned nil for key(%1) metadata: (null)",
        sanitizedMetadataStorage);

    const QByteArray data = database.objectSerializer()(collection, key, object);
    const QByteArray metadataBytes =
        metadata ? database.metadataSerializer()(collection, key, metadata) : QByteArray();
    qint64 rowid = 0;
    bool updated = false;
    if (!storeRow(collection, key, data, metadataBytes, &rowid, &updated))
        return;

    didChangeDisk();
    const VeskCollectionKey collectionKey(collection, key);
    m_connection->m_keyCache.setObject(rowid, collectionKey);
    recordObject(collectionKey, object);
    recordMetadata(collectionKey, metadata);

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
    if (key.isNull())
        throw platform::Exception(QStringLiteral("VeskDatabaseException"),
                                  QStringLiteral("replaceObject by rowid needs a key"));
    const QString &collection = collectionOrEmpty(collectionIn);
    platform::ObjectPtr sanitizedObjectStorage;
    const platform::ObjectPtr &object = sanitizedObject(collection, key, objectIn, sanitizedObjectStorage);
    if (!object) {
        removeObjectForKey(key, collection, rowid);
        return;
    }
    if (!updateColumn(m_connection->updateObjectForRowidStatement(),
                      m_connection->m_database->objectSerializer()(collection, key, object), rowid,
                      "Error executing 'updateDataForRowidStatement': %1 %2"))
        return;

    didChangeDisk();
    const VeskCollectionKey collectionKey(collection, key);
    recordObject(collectionKey, object);
    for (const auto &extensionTransaction : orderedExtensions())
        extensionTransaction->handleReplaceObject(object, collectionKey, rowid);
}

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
    const QString &collection = collectionOrEmpty(collectionIn);
    platform::ObjectPtr sanitizedMetadataStorage;
    const platform::ObjectPtr &metadata = sanitizedMetadata(
        collection, key, metadataIn, "Metadata sanitizer returned nil for key: %1", sanitizedMetadataStorage);
    const QByteArray bytes =
        metadata ? m_connection->m_database->metadataSerializer()(collection, key, metadata) : QByteArray();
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
    replaceMetadata(metadata, key, collection);
}

void VeskDatabaseReadWriteTransaction::touchObjectForKey(const QString &key, const QString &collection)
{
    qint64 rowid = 0;
    if (!getRowid(&rowid, key, collection))
        return;
    VeskDatabaseConnection &c = *m_connection;
    const VeskCollectionKey collectionKey(collection, key);
    c.m_objectChanges.try_emplace(collectionKey, VeskTouch::touch());
    c.m_metadataChanges.try_emplace(collectionKey, VeskTouch::touch());
    for (const auto &extensionTransaction : orderedExtensions())
        extensionTransaction->handleTouchObjectForCollectionKey(collectionKey, rowid);
}

void VeskDatabaseReadWriteTransaction::touchMetadataForKey(const QString &key, const QString &collection)
{
    qint64 rowid = 0;
    if (!getRowid(&rowid, key, collection))
        return;
    const VeskCollectionKey collectionKey(collection, key);
    m_connection->m_metadataChanges.try_emplace(collectionKey, VeskTouch::touch());
    for (const auto &extensionTransaction : orderedExtensions())
        extensionTransaction->handleTouchMetadataForCollectionKey(collectionKey, rowid);
}

// ---- removal

// The caches and change values of a row that is gone.
void VeskDatabaseReadWriteTransaction::forgetRowValues(const VeskCollectionKey &collectionKey, qint64 rowid)
{
    VeskDatabaseConnection &c = *m_connection;
    c.m_keyCache.removeObjectForKey(rowid);
    if (c.m_objectCache)
        c.m_objectCache->removeObjectForKey(collectionKey);
    if (c.m_metadataCache)
        c.m_metadataCache->removeObjectForKey(collectionKey);
    c.m_objectChanges.erase(collectionKey);
    c.m_metadataChanges.erase(collectionKey);
}

// As forgetRowValues, and the row is recorded as removed.
void VeskDatabaseReadWriteTransaction::forgetRemovedRow(const VeskCollectionKey &collectionKey, qint64 rowid)
{
    forgetRowValues(collectionKey, rowid);
    m_connection->m_removedKeys.insert(collectionKey);
    m_connection->m_removedRowids.insert(rowid);
}

void VeskDatabaseReadWriteTransaction::removeObjectForKey(const QString &key, const QString &collectionIn,
                                                          qint64 rowid)
{
    if (key.isNull())
        return;
    const QString &collection = collectionOrEmpty(collectionIn);
    sqlite3_stmt *stmt = m_connection->removeForRowidStatement();
    if (!stmt)
        return;
    {
        StatementUse use(stmt, StatementUse::KeepBindings);
        sqlite3_bind_int64(stmt, 1, rowid);
        const int rc = sqlite3_step(stmt);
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
    if (getRowid(&rowid, key, collection))
        removeObjectForKey(key, collection, rowid);
}

// Deletes the rows of `rowids` with one statement made for this call. `prepared` tells a statement
// that could not be made (which ends the caller's whole operation) from one that failed to run.
bool VeskDatabaseReadWriteTransaction::deleteRowids(const std::vector<qint64> &rowids,
                                                    const char *createFailure, const char *stepFailure,
                                                    bool *prepared)
{
    const QByteArray sql = (QStringLiteral("DELETE FROM \"database2\" WHERE \"rowid\" IN (") +
                            placeholders(rowids.size()) + QStringLiteral(");"))
                               .toUtf8();
    OneShotStatement stmt;
    int rc =
        sqlite3_prepare_v2(m_connection->m_db, sql.constData(), int(sql.size() + 1), stmt.out(), nullptr);
    *prepared = rc == SQLITE_OK;
    if (!*prepared) {
        VESK_LOG_ERROR(QString::fromLatin1(createFailure)
                           .arg(rc)
                           .arg(QString::fromUtf8(sqlite3_errmsg(m_connection->m_db))));
        return false;
    }
    for (size_t i = 0; i < rowids.size(); ++i)
        sqlite3_bind_int64(stmt.get(), int(i + 1), rowids[i]);
    rc = sqlite3_step(stmt.get());
    if (rc != SQLITE_DONE) {
        VESK_LOG_ERROR(QString::fromLatin1(stepFailure)
                           .arg(rc)
                           .arg(QString::fromUtf8(sqlite3_errmsg(m_connection->m_db))));
        return false;
    }
    return true;
}

void VeskDatabaseReadWriteTransaction::removeObjectsForKeys(const QStringList &keys,
                                                            const QString &collectionIn)
{
    if (keys.isEmpty())
        return;
    if (keys.size() == 1) {
        removeObjectForKey(keys.first(), collectionIn);
        return;
    }
    const QString &collection = collectionOrEmpty(collectionIn);
    sqlite3 *db = m_connection->m_db;
    // The collection takes one parameter of each statement.
    const int limit = sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, -1);
    const qsizetype batchLimit = std::max(1, limit - 1);
    const QByteArray collectionUtf8 = collection.toUtf8();

    for (qsizetype start = 0; start < keys.size(); start += batchLimit) {
        const qsizetype count = std::min(batchLimit, keys.size() - start);

        // A: which of the keys exist, and their rowids.
        QStringList foundKeys;
        std::vector<qint64> foundRowids;
        {
            const QByteArray sql = (QStringLiteral("SELECT \"key\", \"rowid\" FROM \"database2\" WHERE "
                                                   "\"collection\" = ? AND \"key\" IN (") +
                                    placeholders(size_t(count)) + QStringLiteral(");"))
                                       .toUtf8();
            OneShotStatement stmt;
            int rc = sqlite3_prepare_v2(db, sql.constData(), int(sql.size() + 1), stmt.out(), nullptr);
            if (rc != SQLITE_OK) {
                VESK_LOG_ERROR(
                    QStringLiteral("Error creating 'removeKeys:inCollection:' statement (A): %1 %2")
                        .arg(rc)
                        .arg(QString::fromUtf8(sqlite3_errmsg(db))));
                return;
            }
            sqlite3_bind_text(stmt.get(), 1, collectionUtf8.constData(), int(collectionUtf8.size()),
                              SQLITE_STATIC);
            for (qsizetype i = 0; i < count; ++i)
                veskBindText(stmt.get(), int(i + 2), keys.at(start + i));
            while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
                VESK_MARK_FIRST_READ();
                const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt.get(), 0));
                foundKeys.append(QString::fromUtf8(text, sqlite3_column_bytes(stmt.get(), 0)));
                foundRowids.push_back(sqlite3_column_int64(stmt.get(), 1));
            }
            if (rc != SQLITE_DONE)
                VESK_LOG_ERROR(
                    QStringLiteral("Error executing 'removeKeys:inCollection:' statement (A): %1 %2")
                        .arg(rc)
                        .arg(QString::fromUtf8(sqlite3_errmsg(db))));
        }
        if (foundRowids.empty())
            continue;

        // B: delete them. A batch whose DELETE failed removed nothing, so it reports nothing.
        bool prepared = true;
        const bool deleted =
            deleteRowids(foundRowids, "Error creating 'removeKeys:inCollection:' statement (B): %1 %2",
                         "Error executing 'removeKeys:inCollection:' statement (B): %1 %2", &prepared);
        if (!prepared)
            return;
        if (!deleted)
            continue;

        didChangeDisk();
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
    std::vector<VeskCollectionKey> doomed;
    cache->enumerateKeys([&](const VeskCollectionKey &collectionKey, bool &) {
        if (collectionKey.collection() == collection)
            doomed.push_back(collectionKey);
    });
    cache->removeObjectsForKeys(doomed);
}

void removeCollectionFromChanges(VeskChangeValues &changes, const QString &collection)
{
    std::erase_if(changes, [&](const auto &entry) { return entry.first.collection() == collection; });
}
} // namespace

void VeskDatabaseReadWriteTransaction::removeAllObjectsInCollection(const QString &collectionIn)
{
    const QString &collection = collectionOrEmpty(collectionIn);
    VeskDatabaseConnection &c = *m_connection;

    // The whole collection is forgotten only once its rows are gone.
    auto forgetCollection = [&] {
        std::vector<qint64> doomedRowids;
        c.m_keyCache.enumerateKeysAndObjects(
            [&](const qint64 &rowid, const VeskCollectionKey &collectionKey, bool &) {
                if (collectionKey.collection() == collection)
                    doomedRowids.push_back(rowid);
            });
        c.m_keyCache.removeObjectsForKeys(doomedRowids);
        removeCollectionFromCache(c.m_objectCache.get(), collection);
        removeCollectionFromCache(c.m_metadataCache.get(), collection);
        removeCollectionFromChanges(c.m_objectChanges, collection);
        removeCollectionFromChanges(c.m_metadataChanges, collection);
        c.m_removedCollections.insert(collection);
    };

    if (orderedExtensions().empty()) {
        sqlite3_stmt *stmt = c.removeCollectionStatement();
        if (!stmt)
            return;
        Utf8Text collectionText(collection);
        {
            StatementUse use(stmt);
            collectionText.bind(stmt, 1);
            const int rc = sqlite3_step(stmt);
            if (rc != SQLITE_DONE) {
                VESK_LOG_ERROR(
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
        sqlite3_stmt *stmt = c.enumerateKeysInCollectionStatement();
        if (!stmt) {
            failed = true;
            break;
        }
        {
            Utf8Text collectionText(collection);
            StatementUse use(stmt);
            collectionText.bind(stmt, 1);
            int rc = SQLITE_DONE;
            while (quint32(keys.size()) < batchSize && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
                VESK_MARK_FIRST_READ();
                rowids.push_back(sqlite3_column_int64(stmt, 0));
                const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 1));
                keys.append(QString::fromUtf8(text, sqlite3_column_bytes(stmt, 1)));
            }
            if (quint32(keys.size()) < batchSize && rc != SQLITE_DONE) {
                VESK_LOG_ERROR(QStringLiteral("removeAllObjectsInCollection: - sqlite_step error: %1 %2")
                                   .arg(rc)
                                   .arg(QString::fromUtf8(sqlite3_errmsg(c.m_db))));
                listingFailed = true;
            }
        }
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
        c.m_removedRowids.insert(rowids.begin(), rowids.end());
        deletedKeys += keys;
        deletedRowids.insert(deletedRowids.end(), rowids.begin(), rowids.end());
        for (const auto &extensionTransaction : orderedExtensions())
            extensionTransaction->handleRemoveObjectsForKeys(keys, collection, rowids);
        if (listingFailed) {
            failed = true;
            break;
        }
        if (quint32(rowids.size()) >= remaining)
            break;
        remaining -= quint32(rowids.size());
    }

    if (!failed) {
        forgetCollection();
    } else {
        // Some rows stayed: only the deleted ones are reported, one by one.
        for (const QString &key : std::as_const(deletedKeys))
            c.m_removedKeys.insert(VeskCollectionKey(collection, key));
    }
}

void VeskDatabaseReadWriteTransaction::removeAllObjectsInAllCollections()
{
    VeskDatabaseConnection &c = *m_connection;
    sqlite3_stmt *stmt = c.removeAllStatement();
    if (!stmt)
        return;
    {
        StatementUse use(stmt);
        const int rc = sqlite3_step(stmt);
        if (rc != SQLITE_DONE) {
            VESK_STEP_FAILED("removeAllStatement", rc);
            return;
        }
    }
    didChangeDisk();
    c.clearCaches();
    c.resetChangeRecords();
    c.m_allKeysRemoved = true;
    for (const auto &extensionTransaction : orderedExtensions())
        extensionTransaction->handleRemoveAllObjectsInAllCollections();
}

// ---- raw bytes

void VeskDatabaseReadWriteTransaction::setPrimitiveData(const QByteArray &data, const QString &key,
                                                        const QString &collection)
{
    setPrimitiveData(data, key, collection, QByteArray());
}

void VeskDatabaseReadWriteTransaction::setPrimitiveData(const QByteArray &data, const QString &key,
                                                        const QString &collectionIn,
                                                        const QByteArray &metadata)
{
    if (data.isNull()) {
        removeObjectForKey(key, collectionIn);
        return;
    }
    if (key.isNull())
        return;
    const QString &collection = collectionOrEmpty(collectionIn);
    qint64 rowid = 0;
    bool updated = false;
    if (!storeRow(collection, key, data, metadata, &rowid, &updated))
        return;
    didChangeDisk();
    if (!updated)
        return;

    // The row no longer holds an object anyone decoded.
    const VeskCollectionKey collectionKey(collection, key);
    forgetValue(collectionKey, true);
    forgetValue(collectionKey, false);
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
    replacePrimitiveMetadata(metadata, key, collection);
}
