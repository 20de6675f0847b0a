// The three objects every store extension is made of, with the base behaviour a subclass
// overrides:
//
// - VeskDatabaseExtension: registered once under a name, shared by all connections;
// - VeskDatabaseExtensionConnection: one per store connection, made on first use;
// - VeskDatabaseExtensionTransaction: one per store transaction that uses the extension. The
//   read-write transaction tells it of every row change through the handle* hooks, in
//   registration order, after the row's SQL succeeded and the store's caches and change records
//   were updated.
//
// Registration, the settings rows and the look-up by name belong to the extension framework; this
// header holds only the contract the transactions call.
#pragma once

#include "VeskDatabase/Utilities/VeskCollectionKey.h"
#include "platform/Object.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <vector>

class VeskDatabase;
class VeskDatabaseConnection;
class VeskDatabaseExtensionConnection;
class VeskDatabaseReadTransaction;
class VeskDatabaseReadWriteTransaction;

class VeskDatabaseExtension : public std::enable_shared_from_this<VeskDatabaseExtension>
{
public:
    VeskDatabaseExtension() = default;
    virtual ~VeskDatabaseExtension();
    VeskDatabaseExtension(const VeskDatabaseExtension &) = delete;
    VeskDatabaseExtension &operator=(const VeskDatabaseExtension &) = delete;

    // Asked at registration; false refuses it.
    virtual bool supportsDatabase(const std::shared_ptr<VeskDatabase> &database,
                                  const QHash<QString, std::shared_ptr<VeskDatabaseExtension>> &registered);
    // Registered names this extension depends on.
    virtual QSet<QString> dependencies() const;
    // This extension's object for one store connection; null means none.
    virtual std::shared_ptr<VeskDatabaseExtensionConnection>
    newConnection(const std::shared_ptr<VeskDatabaseConnection> &connection);

    QString registeredName() const;
    void setRegisteredName(const QString &name);

private:
    mutable std::mutex m_nameMutex;
    QString m_registeredName;
};

class VeskDatabaseExtensionTransaction;

class VeskDatabaseExtensionConnection : public std::enable_shared_from_this<VeskDatabaseExtensionConnection>
{
public:
    VeskDatabaseExtensionConnection() = default;
    virtual ~VeskDatabaseExtensionConnection();
    VeskDatabaseExtensionConnection(const VeskDatabaseExtensionConnection &) = delete;
    VeskDatabaseExtensionConnection &operator=(const VeskDatabaseExtensionConnection &) = delete;

    virtual std::shared_ptr<VeskDatabaseExtension> extension() const;
    virtual std::shared_ptr<VeskDatabaseExtensionTransaction>
    newReadTransaction(VeskDatabaseReadTransaction &);
    virtual std::shared_ptr<VeskDatabaseExtensionTransaction>
    newReadWriteTransaction(VeskDatabaseReadWriteTransaction &);

    // Drops caches (flag 1) and prepared statements (flag 2); on the store connection's queue.
    virtual void _flushMemoryWithFlags(int flags);
    // After a read-write transaction: this extension's parts of the two change sets, and whether it
    // wrote to the file. The base leaves all three alone.
    virtual void getInternalChangeset(QVariantMap *internal, QVariantMap *external, bool *hasDiskChanges);
    // This extension's part of another connection's commit (what that connection's
    // getInternalChangeset put in), for this connection's state.
    virtual void processChangeset(const QVariantMap &changeset);
};

class VeskDatabaseExtensionTransaction
{
public:
    VeskDatabaseExtensionTransaction() = default;
    virtual ~VeskDatabaseExtensionTransaction();
    VeskDatabaseExtensionTransaction(const VeskDatabaseExtensionTransaction &) = delete;
    VeskDatabaseExtensionTransaction &operator=(const VeskDatabaseExtensionTransaction &) = delete;

    virtual bool createIfNeeded();
    // False makes the extension unavailable in this transaction.
    virtual bool prepareIfNeeded();
    // Before commit: write pending changes back into the main table; true when it wrote something.
    virtual bool flushPendingChangesToMainDatabaseTable();
    virtual void prepareChangeset();
    // Right before the store's SQLite COMMIT.
    virtual void commitTransaction();
    virtual void rollbackTransaction();
    virtual VeskDatabaseReadTransaction *databaseTransaction() const;
    virtual std::shared_ptr<VeskDatabaseExtensionConnection> extensionConnection() const;

    // Row-change hooks of a read-write transaction.
    virtual void handleInsertObject(const platform::ObjectPtr &object, const VeskCollectionKey &collectionKey,
                                    const platform::ObjectPtr &metadata, qint64 rowid);
    virtual void handleUpdateObject(const platform::ObjectPtr &object, const VeskCollectionKey &collectionKey,
                                    const platform::ObjectPtr &metadata, qint64 rowid);
    virtual void handleReplaceObject(const platform::ObjectPtr &object,
                                     const VeskCollectionKey &collectionKey, qint64 rowid);
    virtual void handleReplaceMetadata(const platform::ObjectPtr &metadata,
                                       const VeskCollectionKey &collectionKey, qint64 rowid);
    virtual void handleTouchObjectForCollectionKey(const VeskCollectionKey &collectionKey, qint64 rowid);
    virtual void handleTouchMetadataForCollectionKey(const VeskCollectionKey &collectionKey, qint64 rowid);
    virtual void handleRemoveObjectForCollectionKey(const VeskCollectionKey &collectionKey, qint64 rowid);
    // `keys` and `rowids` are parallel.
    virtual void handleRemoveObjectsForKeys(const QStringList &keys, const QString &collection,
                                            const std::vector<qint64> &rowids);
    virtual void handleRemoveAllObjectsInAllCollections();
};
