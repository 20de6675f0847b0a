// The objects a transaction block receives. A read transaction reads one consistent snapshot of the
// store; a read-write transaction also writes. Both are valid only inside the block they were handed
// to, on the thread that runs it.
//
// Conventions of every read and write: a null collection is the collection ""; a null key is never
// looked up (the read answers its not-found result, the write does nothing). Failures are logged and
// answered with the not-found result: the store never hands errors to its callers.
#pragma once

#include "VeskDatabase/Utilities/VeskCollectionKey.h"
#include "platform/Object.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

struct sqlite3_stmt;
class VeskDatabaseConnection;
class VeskDatabaseExtensionTransaction;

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

    // ---- extensions
    // The extension's transaction object, or null when it is not registered or not available.
    std::shared_ptr<VeskDatabaseExtensionTransaction> extension(const QString &name);
    std::shared_ptr<VeskDatabaseExtensionTransaction> ext(const QString &name) { return extension(name); }
    const QHash<QString, std::shared_ptr<VeskDatabaseExtensionTransaction>> &extensions();
    // The same objects in registration order.
    const std::vector<std::shared_ptr<VeskDatabaseExtensionTransaction>> &orderedExtensions();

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
    using RowidRead = platform::ObjectPtr (VeskDatabaseReadTransaction::*)(const VeskCollectionKey &, qint64);
    bool getCollectionKeyAndValue(std::optional<VeskCollectionKey> *collectionKey, platform::ObjectPtr *value,
                                  qint64 rowid, RowidRead read);
    std::optional<QByteArray> primitiveColumn(sqlite3_stmt *stmt, const char *statement, const QString &key,
                                              const QString &collection, bool logKey);

    // Only on the connection's queue (for a read-write transaction: on the write queue).
    VeskDatabaseConnection *const m_connection;
    const bool m_isReadWriteTransaction;
    QHash<QString, std::shared_ptr<VeskDatabaseExtensionTransaction>> m_extensions;
    std::vector<std::shared_ptr<VeskDatabaseExtensionTransaction>> m_orderedExtensions;
    bool m_extensionsReady = false;
    bool m_isMutated = false;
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
