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
// An extension is registered with VeskDatabase::registerExtension, which runs a read-write
// transaction of its own: the file keeps the extension's class name in the row (name, "class") of
// "vesk2", and createIfNeeded builds the extension's tables. A later run that registers a
// different class under the same name drops the old class's tables first, unless the new class
// lists the old name among its previousClassNames. The class-level operations are found by the
// recorded name, so every concrete extension class declares itself:
//
//     class VeskDatabaseSecondaryIndex : public VeskDatabaseExtension
//     {
//         VESK_EXTENSION_CLASS(VeskDatabaseSecondaryIndex)
//     public:
//         static void dropTablesForRegisteredName(const QString &name,
//                                                 VeskDatabaseReadWriteTransaction &transaction);
//         ...
//     };
//     VESK_REGISTER_EXTENSION_CLASS(VeskDatabaseSecondaryIndex)   // in its .cpp
//
// The registration line lets a run that never registers the class still drop the tables an
// earlier run left; registering an instance makes its class known too.
#pragma once

#include "VeskDatabase/Utilities/VeskCollectionKey.h"
#include "platform/Object.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class VeskDatabase;
class VeskDatabaseConnection;
class VeskDatabaseExtensionConnection;
class VeskDatabaseReadTransaction;
class VeskDatabaseReadWriteTransaction;

// What the framework needs of an extension class without an instance of it.
struct VeskDatabaseExtensionClass
{
    using DropTables = void (*)(const QString &registeredName, VeskDatabaseReadWriteTransaction &transaction);

    // The name written into the file's class row.
    QString name;
    // Drops the tables an extension of the class keeps under `registeredName`, inside `transaction`.
    DropTables dropTablesForRegisteredName = nullptr;
    // Names older versions of the class were recorded under; their tables and settings are kept.
    QStringList previousClassNames;

    template <class T> static VeskDatabaseExtensionClass of()
    {
        return {T::staticClassName(), &T::dropTablesForRegisteredName, T::previousClassNames()};
    }

    // The process-wide table of extension classes by name; registering a name again replaces it.
    static void registerClass(const VeskDatabaseExtensionClass &extensionClass);
    static std::optional<VeskDatabaseExtensionClass> classNamed(const QString &name);
};

// In the class body of every concrete extension class: its recorded name and class operations.
#define VESK_EXTENSION_CLASS(T)                                                                              \
public:                                                                                                      \
    static QString staticClassName()                                                                         \
    {                                                                                                        \
        return QStringLiteral(#T);                                                                           \
    }                                                                                                        \
    const VeskDatabaseExtensionClass &extensionClass() const override                                        \
    {                                                                                                        \
        static const VeskDatabaseExtensionClass c = VeskDatabaseExtensionClass::of<T>();                     \
        return c;                                                                                            \
    }                                                                                                        \
                                                                                                             \
private:

#define VESK_EXTENSION_CLASS_CONCAT2(a, b) a##b
#define VESK_EXTENSION_CLASS_CONCAT(a, b) VESK_EXTENSION_CLASS_CONCAT2(a, b)
// At namespace scope in a .cpp file that the program links: makes the class known at start.
#define VESK_REGISTER_EXTENSION_CLASS(T)                                                                     \
    namespace {                                                                                              \
    const bool VESK_EXTENSION_CLASS_CONCAT(veskExtensionClassRegistered_, __LINE__) =                        \
        (VeskDatabaseExtensionClass::registerClass(VeskDatabaseExtensionClass::of<T>()), true);              \
    }

class VeskDatabaseExtension : public std::enable_shared_from_this<VeskDatabaseExtension>
{
public:
    VeskDatabaseExtension() = default;
    virtual ~VeskDatabaseExtension();
    VeskDatabaseExtension(const VeskDatabaseExtension &) = delete;
    VeskDatabaseExtension &operator=(const VeskDatabaseExtension &) = delete;

    // VESK_EXTENSION_CLASS supplies it.
    virtual const VeskDatabaseExtensionClass &extensionClass() const = 0;
    QString className() const { return extensionClass().name; }

    // Asked at registration; false refuses it.
    virtual bool supportsDatabase(const std::shared_ptr<VeskDatabase> &database,
                                  const QHash<QString, std::shared_ptr<VeskDatabaseExtension>> &registered);
    // Registered names this extension depends on. Unregistering one of them unregisters this one.
    virtual QSet<QString> dependencies() const;
    // This extension's object for one store connection; null means none.
    virtual std::shared_ptr<VeskDatabaseExtensionConnection>
    newConnection(const std::shared_ptr<VeskDatabaseConnection> &connection);

    // Set by registration, cleared when it fails and by unregistration.
    QString registeredName() const;
    void setRegisteredName(const QString &name);

    // Class-level defaults that a subclass hides with its own (see VeskDatabaseExtensionClass).
    static void dropTablesForRegisteredName(const QString &registeredName,
                                            VeskDatabaseReadWriteTransaction &transaction);
    static QStringList previousClassNames();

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

    // Drops caches (flag 1) and prepared statements (flag 2); on the store connection's queue. A
    // statement a walk is stepping stays until the walk ends (veskFinalizeStatements).
    virtual void _flushMemoryWithFlags(int flags);
    // Finishes a statement flush that had to leave statements in use; the store connection calls it
    // when its walks and transactions end.
    virtual void _finishStatementFlush() {}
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

    // At registration: create or check the extension's tables and fill them. False refuses the
    // registration, and everything the registration's transaction wrote is rolled back.
    virtual bool createIfNeeded();
    // False makes the extension unavailable in this transaction.
    virtual bool prepareIfNeeded();
    // Before commit: write pending changes back into the main table; true when it wrote something.
    virtual bool flushPendingChangesToMainDatabaseTable();
    virtual void prepareChangeset();
    // Right before the store's SQLite COMMIT. An extension whose writes fail calls rollback() on
    // the store transaction: nothing of the transaction is committed then.
    virtual void commitTransaction();
    // Once the COMMIT has succeeded and the commit is published: for work that must not happen
    // unless the transaction's changes are in the file (removing files its rows named). A failed
    // COMMIT calls rollbackTransaction instead.
    virtual void didCommitTransaction();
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

    // The extension's own settings: the store transaction's settings under this extension's
    // registered name. Without a store transaction or a registered name they find nothing and
    // change nothing, so they never reach the store's own rows.
    bool getBoolValue(bool *value, const QString &extensionKey);
    bool boolValueForExtensionKey(const QString &extensionKey);
    void setBoolValue(bool value, const QString &extensionKey);
    bool getIntValue(int *value, const QString &extensionKey);
    int intValueForExtensionKey(const QString &extensionKey);
    void setIntValue(int value, const QString &extensionKey);
    bool getDoubleValue(double *value, const QString &extensionKey);
    double doubleValueForExtensionKey(const QString &extensionKey);
    void setDoubleValue(double value, const QString &extensionKey);
    QString stringValueForExtensionKey(const QString &extensionKey);
    void setStringValue(const QString &value, const QString &extensionKey);
    QByteArray dataValueForExtensionKey(const QString &extensionKey);
    void setDataValue(const QByteArray &value, const QString &extensionKey);
    void removeValueForExtensionKey(const QString &extensionKey);

private:
    // The store transaction and this extension's registered name, or null when either is missing.
    VeskDatabaseReadTransaction *settingsTransaction(QString *registeredName) const;
    // The store transaction's operation of the same kind under this extension's name.
    template <class T>
    bool getSetting(T *value, const QString &key,
                    bool (VeskDatabaseReadTransaction::*get)(T *, const QString &, const QString &));
    template <class T>
    T valueSetting(const QString &key,
                   T (VeskDatabaseReadTransaction::*get)(const QString &, const QString &));
    template <class T>
    void setSetting(T value, const QString &key,
                    void (VeskDatabaseReadTransaction::*set)(T, const QString &, const QString &));
};
