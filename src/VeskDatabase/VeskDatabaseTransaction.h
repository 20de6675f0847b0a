// The objects a transaction block receives. A read transaction reads one consistent snapshot of the
// store; a read-write transaction also writes. Both are valid only inside the block they were handed
// to, on the thread that runs it.
//
// Conventions of every read and write: a null collection is the collection ""; a null key is never
// looked up (the read answers its not-found result, the write does nothing). Failures are logged and
// answered with the not-found result: the store never hands errors to its callers.
#pragma once

#include "VeskDatabase/Utilities/VeskCollectionKey.h"
#include "platform/Error.h"
#include "platform/Object.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct sqlite3_stmt;
class VeskDatabaseConnection;
class VeskDatabaseExtensionTransaction;
class VeskMemoryTableTransaction;

class VeskDatabaseReadTransaction
{
public:
    VeskDatabaseReadTransaction(VeskDatabaseConnection *connection, bool isReadWriteTransaction);
    virtual ~VeskDatabaseReadTransaction();
    VeskDatabaseReadTransaction(const VeskDatabaseReadTransaction &) = delete;
    VeskDatabaseReadTransaction &operator=(const VeskDatabaseReadTransaction &) = delete;

    VeskDatabaseConnection *connection() const { return m_connection; }
    bool isReadWriteTransaction() const { return m_isReadWriteTransaction; }

    // ---- counts and collections
    quint32 numberOfCollections();
    quint32 numberOfKeysInCollection(const QString &collection);
    quint32 numberOfKeysInAllCollections();
    // In SQLite's order.
    QStringList allCollections();

    // ---- rowids
    bool getRowid(qint64 *rowid, const QString &key, const QString &collection);
    std::optional<VeskCollectionKey> collectionKeyForRowid(qint64 rowid);
    bool hasRowid(qint64 rowid);
    // The rowid must belong to the collection key; it is not checked.
    platform::ObjectPtr objectForCollectionKey(const VeskCollectionKey &collectionKey, qint64 rowid);
    platform::ObjectPtr objectForKey(const QString &key, const QString &collection, qint64 rowid);
    platform::ObjectPtr metadataForCollectionKey(const VeskCollectionKey &collectionKey, qint64 rowid);
    platform::ObjectPtr metadataForKey(const QString &key, const QString &collection, qint64 rowid);
    bool getObject(platform::ObjectPtr *object, platform::ObjectPtr *metadata,
                   const VeskCollectionKey &collectionKey, qint64 rowid);
    bool getCollectionKeyObject(std::optional<VeskCollectionKey> *collectionKey, platform::ObjectPtr *object,
                                qint64 rowid);
    bool getCollectionKeyMetadata(std::optional<VeskCollectionKey> *collectionKey,
                                  platform::ObjectPtr *metadata, qint64 rowid);
    bool getCollectionKey(std::optional<VeskCollectionKey> *collectionKey, platform::ObjectPtr *object,
                          platform::ObjectPtr *metadata, qint64 rowid);

    // ---- by key
    platform::ObjectPtr objectForKey(const QString &key, const QString &collection);
    platform::ObjectPtr metadataForKey(const QString &key, const QString &collection);
    bool getObject(platform::ObjectPtr *object, platform::ObjectPtr *metadata, const QString &key,
                   const QString &collection);
    bool hasObjectForKey(const QString &key, const QString &collection);
    // Copies of the stored bytes: empty for a NULL column, nothing for a missing row.
    std::optional<QByteArray> primitiveDataForKey(const QString &key, const QString &collection);
    std::optional<QByteArray> primitiveMetadataForKey(const QString &key, const QString &collection);
    bool getPrimitiveData(std::optional<QByteArray> *data, std::optional<QByteArray> *metadata,
                          const QString &key, const QString &collection);

    // ---- enumeration
    // Every block gets a stop flag as its last argument; setting it ends the walk after that call.
    // A block (or filter) that changes the store through this read-write transaction must set it:
    // otherwise the walk ends right after the call and throws mutationDuringEnumerationException()
    // (the connection stays usable). A filter answers whether its row is loaded and passed to the
    // block; rows it refuses are never deserialized. A null block does nothing; a null collection
    // is "". Collection-wide walks fill the caches only while they have room and never evict.
    using CollectionBlock = std::function<void(const QString &collection, bool &stop)>;
    using KeyBlock = std::function<void(const QString &key, bool &stop)>;
    using CollectionKeyBlock = std::function<void(const QString &collection, const QString &key, bool &stop)>;
    // The value is the object or the metadata, as the operation's name says.
    using KeyValueBlock =
        std::function<void(const QString &key, const platform::ObjectPtr &value, bool &stop)>;
    using CollectionKeyValueBlock = std::function<void(const QString &collection, const QString &key,
                                                       const platform::ObjectPtr &value, bool &stop)>;
    using KeyRowBlock = std::function<void(const QString &key, const platform::ObjectPtr &object,
                                           const platform::ObjectPtr &metadata, bool &stop)>;
    using CollectionKeyRowBlock =
        std::function<void(const QString &collection, const QString &key, const platform::ObjectPtr &object,
                           const platform::ObjectPtr &metadata, bool &stop)>;
    using KeyFilter = std::function<bool(const QString &key)>;
    using CollectionKeyFilter = std::function<bool(const QString &collection, const QString &key)>;
    // `index` is the key's position in the list given.
    using IndexValueBlock = std::function<void(quint64 index, const platform::ObjectPtr &value, bool &stop)>;
    using IndexRowBlock = std::function<void(quint64 index, const platform::ObjectPtr &object,
                                             const platform::ObjectPtr &metadata, bool &stop)>;

    void enumerateCollectionsUsingBlock(const CollectionBlock &block);
    // Every collection with a row of `key`; a null key does nothing.
    void enumerateCollectionsForKey(const QString &key, const CollectionBlock &block);
    QStringList allKeysInCollection(const QString &collection);
    void enumerateKeysInCollection(const QString &collection, const KeyBlock &block);
    void enumerateKeysInAllCollectionsUsingBlock(const CollectionKeyBlock &block);
    void enumerateKeysAndMetadataInCollection(const QString &collection, const KeyValueBlock &block,
                                              const KeyFilter &filter = {});
    void enumerateKeysAndMetadataInAllCollectionsUsingBlock(const CollectionKeyValueBlock &block,
                                                            const CollectionKeyFilter &filter = {});
    void enumerateKeysAndObjectsInCollection(const QString &collection, const KeyValueBlock &block,
                                             const KeyFilter &filter = {});
    void enumerateKeysAndObjectsInAllCollectionsUsingBlock(const CollectionKeyValueBlock &block,
                                                           const CollectionKeyFilter &filter = {});
    void enumerateRowsInCollection(const QString &collection, const KeyRowBlock &block,
                                   const KeyFilter &filter = {});
    void enumerateRowsInAllCollectionsUsingBlock(const CollectionKeyRowBlock &block,
                                                 const CollectionKeyFilter &filter = {});
    // One call per position of `keys`, in no fixed order (a key given twice is reported twice),
    // with null values for keys without a row. Cached keys come first, the rest in batches of
    // SQLite's host-parameter limit.
    void enumerateMetadataForKeys(const QStringList &keys, const QString &collection,
                                  const IndexValueBlock &block);
    void enumerateObjectsForKeys(const QStringList &keys, const QString &collection,
                                 const IndexValueBlock &block);
    void enumerateRowsForKeys(const QStringList &keys, const QString &collection, const IndexRowBlock &block);

    // A new exception object each call, not thrown; extensions throw it from their own walks.
    platform::Exception mutationDuringEnumerationException() const;

    // ---- enumeration for extensions: the same walks with each row's rowid first.
    using RowidKeyBlock = std::function<void(qint64 rowid, const QString &key, bool &stop)>;
    using RowidCollectionKeyBlock =
        std::function<void(qint64 rowid, const QString &collection, const QString &key, bool &stop)>;
    using RowidKeyValueBlock =
        std::function<void(qint64 rowid, const QString &key, const platform::ObjectPtr &value, bool &stop)>;
    using RowidCollectionKeyValueBlock =
        std::function<void(qint64 rowid, const QString &collection, const QString &key,
                           const platform::ObjectPtr &value, bool &stop)>;
    using RowidKeyRowBlock =
        std::function<void(qint64 rowid, const QString &key, const platform::ObjectPtr &object,
                           const platform::ObjectPtr &metadata, bool &stop)>;
    using RowidCollectionKeyRowBlock = std::function<void(
        qint64 rowid, const QString &collection, const QString &key, const platform::ObjectPtr &object,
        const platform::ObjectPtr &metadata, bool &stop)>;
    using RowidKeyFilter = std::function<bool(qint64 rowid, const QString &key)>;
    using RowidCollectionKeyFilter =
        std::function<bool(qint64 rowid, const QString &collection, const QString &key)>;

    void _enumerateKeysInCollection(const QString &collection, const RowidKeyBlock &block);
    void _enumerateKeysInCollections(const QStringList &collections, const RowidCollectionKeyBlock &block);
    void _enumerateKeysInAllCollectionsUsingBlock(const RowidCollectionKeyBlock &block);
    void _enumerateKeysAndMetadataInCollection(const QString &collection, const RowidKeyValueBlock &block,
                                               const RowidKeyFilter &filter = {});
    void _enumerateKeysAndMetadataInCollections(const QStringList &collections,
                                                const RowidCollectionKeyValueBlock &block,
                                                const RowidCollectionKeyFilter &filter = {});
    void _enumerateKeysAndMetadataInAllCollectionsUsingBlock(const RowidCollectionKeyValueBlock &block,
                                                             const RowidCollectionKeyFilter &filter = {});
    void _enumerateKeysAndObjectsInCollection(const QString &collection, const RowidKeyValueBlock &block,
                                              const RowidKeyFilter &filter = {});
    void _enumerateKeysAndObjectsInCollections(const QStringList &collections,
                                               const RowidCollectionKeyValueBlock &block,
                                               const RowidCollectionKeyFilter &filter = {});
    void _enumerateKeysAndObjectsInAllCollectionsUsingBlock(const RowidCollectionKeyValueBlock &block,
                                                            const RowidCollectionKeyFilter &filter = {});
    void _enumerateRowsInCollection(const QString &collection, const RowidKeyRowBlock &block,
                                    const RowidKeyFilter &filter = {});
    void _enumerateRowsInCollections(const QStringList &collections, const RowidCollectionKeyRowBlock &block,
                                     const RowidCollectionKeyFilter &filter = {});
    void _enumerateRowsInAllCollectionsUsingBlock(const RowidCollectionKeyRowBlock &block,
                                                  const RowidCollectionKeyFilter &filter = {});

    // ---- extensions
    // The extension's transaction object, or null when it is not registered or not available.
    std::shared_ptr<VeskDatabaseExtensionTransaction> extension(const QString &name);
    std::shared_ptr<VeskDatabaseExtensionTransaction> ext(const QString &name) { return extension(name); }
    const QHash<QString, std::shared_ptr<VeskDatabaseExtensionTransaction>> &extensions();
    // The same objects in registration order.
    const std::vector<std::shared_ptr<VeskDatabaseExtensionTransaction>> &orderedExtensions();
    // A new transaction on the memory table registered under `name` (null for none) at this
    // transaction's snapshot, or one ahead of it in a read-write transaction.
    std::shared_ptr<VeskMemoryTableTransaction> memoryTableTransaction(const QString &name);
    // Whether a memory-table transaction handed out by this one wrote a version.
    bool changedMemoryTables() const { return m_memoryTablesChanged && *m_memoryTablesChanged; }

    // ---- settings rows of "vesk2" by (key, extension name); a null extension name is the empty
    // name, the store's own. Getters answer whether the row exists and give 0, false, 0.0 or a null
    // value when it does not; setters and removals need a read-write transaction (outside one they
    // log and change nothing). A null string or data value stores NULL and keeps the row. Removals
    // never take a null extension name for the empty one, so they cannot reach the store's rows.
    bool getBoolValue(bool *value, const QString &key, const QString &extension);
    void setBoolValue(bool value, const QString &key, const QString &extension);
    bool getIntValue(int *value, const QString &key, const QString &extension);
    void setIntValue(int value, const QString &key, const QString &extension);
    bool getDoubleValue(double *value, const QString &key, const QString &extension);
    void setDoubleValue(double value, const QString &key, const QString &extension);
    QString stringValueForKey(const QString &key, const QString &extension);
    void setStringValue(const QString &value, const QString &key, const QString &extension);
    QByteArray dataValueForKey(const QString &key, const QString &extension);
    void setDataValue(const QByteArray &value, const QString &key, const QString &extension);
    void removeValueForKey(const QString &key, const QString &extension);
    void removeAllValuesForExtension(const QString &extension);

    // Set by every change of a read-write transaction, rows of the extensions' own tables included
    // (an extension that writes them sets it); a walk over rows throws when its block changed the
    // store without stopping the walk.
    bool isMutated() const { return m_isMutated; }
    void setIsMutated(bool mutated) { m_isMutated = mutated; }

    // ---- steps driven by the connection; false when the statement failed
    bool beginTransaction();
    virtual bool commitTransaction();
    virtual void rollbackTransaction();

protected:
    friend class VeskDatabaseConnection;

    void prepareExtensions();
    bool stepOnce(sqlite3_stmt *stmt, const char *failure);
    // True for a row; a failed step is logged (with the key when one is given).
    bool gotRow(int rc, const char *statement, const QString &key = QString());
    // `ok`, when given, tells a count of zero from a failed one.
    quint32 count(sqlite3_stmt *stmt, const char *statement, const QString *collection, bool *ok = nullptr);
    // The collection key in columns 0 and 1 of `stmt`'s row, remembered in the key cache.
    VeskCollectionKey cacheCollectionKey(sqlite3_stmt *stmt, qint64 rowid);
    using RowidRead = platform::ObjectPtr (VeskDatabaseReadTransaction::*)(const VeskCollectionKey &, qint64);
    bool getCollectionKeyAndValue(std::optional<VeskCollectionKey> *collectionKey, platform::ObjectPtr *value,
                                  qint64 rowid, RowidRead read);
    std::optional<QByteArray> primitiveColumn(sqlite3_stmt *stmt, const char *statement, const QString &key,
                                              const QString &collection, bool logKey);
    // Enumeration (VeskDatabaseTransactionEnumeration.cpp): the one walk behind every collection-wide
    // form, and the one behind the multi-key forms.
    enum class WalkValues
    {
        None,
        Metadata,
        Objects,
        Rows
    };
    using WalkFilter = std::function<bool(qint64 rowid, const QString &collection, const QString &key)>;
    using WalkBlock = std::function<void(qint64 rowid, const QString &collection, const QString &key,
                                         const platform::ObjectPtr &object,
                                         const platform::ObjectPtr &metadata, bool &stop)>;
    // `collections` null walks all of them.
    void walk(sqlite3_stmt *shared, WalkValues values, const QStringList *collections,
              const WalkFilter &filter, const WalkBlock &block, const char *operation);
    sqlite3_stmt *valuesStatement(WalkValues values, bool allCollections);
    void walkValues(WalkValues values, const QStringList *collections,
                    const RowidCollectionKeyValueBlock &block, const RowidCollectionKeyFilter &filter,
                    const char *operation);
    void walkValuesInCollection(WalkValues values, const QString &collection, const RowidKeyValueBlock &block,
                                const RowidKeyFilter &filter, const char *operation);
    // `collection` null walks all of them.
    void walkValuesWithoutRowids(WalkValues values, const QString *collection,
                                 const CollectionKeyValueBlock &block, const CollectionKeyFilter &filter,
                                 const char *operation);
    void walkCollections(sqlite3_stmt *shared, const QString *key, const CollectionBlock &block,
                         const char *operation);
    void walkKeys(const QStringList &keys, const QString &collection, WalkValues values,
                  const IndexRowBlock &block, const char *operation);

    template <class T> bool getNumber(T *value, const QString &key, const QString &extension);
    // The settings row's value column for `read`; false without a row.
    bool readSetting(const QString &key, const QString &extension,
                     const std::function<void(sqlite3_stmt *)> &read);
    // Binds extension and key, then `bindValue` binds the value (parameter 3, answering SQLite's
    // result), and steps.
    bool writeSetting(const QString &key, const QString &extension,
                      const std::function<int(sqlite3_stmt *)> &bindValue);

    // Only on the connection's queue (for a read-write transaction: on the write queue).
    VeskDatabaseConnection *const m_connection;
    const bool m_isReadWriteTransaction;
    QHash<QString, std::shared_ptr<VeskDatabaseExtensionTransaction>> m_extensions;
    std::vector<std::shared_ptr<VeskDatabaseExtensionTransaction>> m_orderedExtensions;
    bool m_extensionsReady = false;
    bool m_isMutated = false;
    // Set by the memory-table transactions handed out here once one of them writes a version.
    std::shared_ptr<bool> m_memoryTablesChanged;
};

class VeskDatabaseReadWriteTransaction : public VeskDatabaseReadTransaction
{
public:
    explicit VeskDatabaseReadWriteTransaction(VeskDatabaseConnection *connection);

    // ---- objects and metadata
    void setObject(const platform::ObjectPtr &object, const QString &key, const QString &collection);
    void setObject(const platform::ObjectPtr &object, const QString &key, const QString &collection,
                   const platform::ObjectPtr &metadata);
    // The rowid must belong to (collection, key); it is not checked.
    void replaceObject(const platform::ObjectPtr &object, const QString &key, const QString &collection,
                       qint64 rowid);
    void replaceObject(const platform::ObjectPtr &object, const QString &key, const QString &collection);
    void replaceMetadata(const platform::ObjectPtr &metadata, const QString &key, const QString &collection,
                         qint64 rowid);
    void replaceMetadata(const platform::ObjectPtr &metadata, const QString &key, const QString &collection);
    void setMetadata(const platform::ObjectPtr &metadata, const QString &key, const QString &collection);
    void touchObjectForKey(const QString &key, const QString &collection);
    void touchMetadataForKey(const QString &key, const QString &collection);

    // ---- removal
    void removeObjectForKey(const QString &key, const QString &collection, qint64 rowid);
    void removeObjectForKey(const QString &key, const QString &collection);
    void removeObjectsForKeys(const QStringList &keys, const QString &collection);
    void removeAllObjectsInCollection(const QString &collection);
    void removeAllObjectsInAllCollections();

    // ---- raw bytes (a null QByteArray is nil)
    void setPrimitiveData(const QByteArray &data, const QString &key, const QString &collection);
    void setPrimitiveData(const QByteArray &data, const QString &key, const QString &collection,
                          const QByteArray &metadata);
    void replacePrimitiveData(const QByteArray &data, const QString &key, const QString &collection);
    void replacePrimitiveMetadata(const QByteArray &metadata, const QString &key, const QString &collection);
    void setPrimitiveMetadata(const QByteArray &metadata, const QString &key, const QString &collection);

    // Carried by the change set of this commit.
    const platform::ObjectPtr &veskDatabaseModifiedNotificationCustomObject() const { return m_customObject; }
    void setVeskDatabaseModifiedNotificationCustomObject(const platform::ObjectPtr &object)
    {
        m_customObject = object;
    }

    // Nothing of this transaction is committed; the block runs on.
    void rollback() { m_rollback = true; }
    bool isRolledBack() const { return m_rollback; }

    // For registration: the transaction object of a newly (un)registered extension.
    void
    addRegisteredExtensionTransaction(const std::shared_ptr<VeskDatabaseExtensionTransaction> &transaction,
                                      const QString &registeredName);
    void removeRegisteredExtensionTransaction(const QString &registeredName);

    bool commitTransaction() override;
    // The extensions' step after a successful COMMIT.
    void didCommitTransaction();
    // The flush loop over extensions, before the change sets are built.
    void preCommitReadWriteTransaction();

private:
    friend class VeskDatabaseConnection;

    bool storeRow(const QString &collection, const QString &key, const QByteArray &data,
                  const QByteArray &metadata, qint64 *rowid, bool *updated);
    bool updateColumn(sqlite3_stmt *stmt, const QByteArray &bytes, qint64 rowid, const char *failure);
    void forgetRowValues(const VeskCollectionKey &collectionKey, qint64 rowid);
    void forgetRemovedRow(const VeskCollectionKey &collectionKey, qint64 rowid);
    void recordObject(const VeskCollectionKey &collectionKey, const platform::ObjectPtr &object);
    void recordMetadata(const VeskCollectionKey &collectionKey, const platform::ObjectPtr &metadata);
    void recordRow(const VeskCollectionKey &collectionKey, const platform::ObjectPtr &object,
                   const platform::ObjectPtr &metadata);
    void forgetValue(const VeskCollectionKey &collectionKey, bool object);
    // The value to store: the given one, or what the sanitizer made of it, kept in `sanitized`.
    const platform::ObjectPtr &sanitizedObject(const QString &collection, const QString &key,
                                               const platform::ObjectPtr &object,
                                               platform::ObjectPtr &sanitized);
    const platform::ObjectPtr &sanitizedMetadata(const QString &collection, const QString &key,
                                                 const platform::ObjectPtr &metadata, const char *refusal,
                                                 platform::ObjectPtr &sanitized);
    bool deleteRowids(const std::vector<qint64> &rowids, const char *createFailure, const char *stepFailure,
                      bool *prepared);
    void didChangeDisk()
    {
        m_isMutated = true;
        markDiskChanged();
    }
    void markDiskChanged();

    bool m_rollback = false;
    platform::ObjectPtr m_customObject;
};
