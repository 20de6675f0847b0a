// The base of every stored model object (clip, session, notebook, tag): a plain object with declared
// properties, stored whole as one keyed archive under its key in the collection named after its
// class, with class-level queries, writes and model transactions.
//
// A model class derives from VeskModel<Class>, declares Q_GADGET, VESK_MODEL_CLASS and its stored
// properties as Q_PROPERTYs, and registers with VESK_REGISTER_MODEL_CLASS(Class) in its .cpp:
//
//     class TWTag : public VeskModel<TWTag>
//     {
//         Q_GADGET
//         VESK_MODEL_CLASS
//         Q_PROPERTY(QString name MEMBER m_name)
//         ...
//     };
//
// Every class operation asks for the registration, so the class is known to the archive (and its
// .cpp linked into the program) wherever its rows are read.
//
// Transactions. Every call without a transaction argument chooses one: on a thread that runs the
// block of a model transaction (transaction() or asyncTransaction()) it joins that read-write
// transaction, so several saves in one block commit together; anywhere else it runs in a
// synchronous transaction of its own on the shared model connection (read for queries, read-write
// for writes) and returns once that transaction has ended. The forms with a transaction argument
// use the one given.
//
// Objects handed out by queries are the caller's own copies: changing one changes nothing stored
// until it is saved. save() stores a copy too, so later changes to the caller's object never reach
// the store's caches behind its back.
#pragma once

#include "Models/model/VeskModelManager.h"
#include "VeskDatabase/VeskDatabaseQuery.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"
#include "platform/ClassRegistry.h"
#include "platform/DispatchQueue.h"
#include "platform/Object.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class VeskModelObject : public platform::Object
{
    Q_GADGET
    Q_PROPERTY(QString key READ key WRITE setKey)

public:
    using ReadTransaction = VeskDatabaseReadTransaction;
    using ReadWriteTransaction = VeskDatabaseReadWriteTransaction;
    using TransactionBlock = std::function<void(VeskDatabaseReadWriteTransaction &)>;
    using EndAction = std::function<void(ReadTransaction &)>;

    // Passed to the constructors that unarchiving uses: they leave every field empty, since the
    // archive sets them all (no fresh key or creation date is made only to be overwritten).
    struct Unarchiving
    {
    };

    const QString &key() const { return m_key; }
    void setKey(const QString &key) { m_key = key; }

    // The collection the object is stored in: its class name.
    virtual QString collectionName() const { return className(); }

    // A new random UUID in its canonical upper-case form ("8-4-4-4-12" hexadecimal digits).
    static QString newKey();

    // Stores the object under its key (a null key is first replaced by a new UUID, which the object
    // keeps). False, with nothing stored, when the object refuses to be stored (readyToSave()), or
    // when the transaction save() opened for itself did not commit.
    bool save();
    bool saveWithTransaction(ReadWriteTransaction &transaction);
    // Removes the object's row; nothing happens when there is none. False when the transaction it
    // opened for itself did not commit (joined: true, the outer transaction decides).
    bool deleteObject();
    void deleteWithTransaction(ReadWriteTransaction &transaction);
    // Sets each entry on the property of that name, then stores the object. Throws the
    // invalid-argument exception, changing nothing, for a name that is no stored property or a
    // value that does not fit its property.
    bool update(const QVariantMap &values);
    bool update(const QVariantMap &values, ReadWriteTransaction &transaction);

    // Same class and same key.
    bool isEqual(const VeskModelObject &other) const;
    size_t hash() const;
    friend bool operator==(const VeskModelObject &a, const VeskModelObject &b) { return a.isEqual(b); }

    // The archived properties: name to the name of the type its value must have. Every model class
    // archives "key" and its own stored properties.
    QHash<QString, QString> codableProperties() const;
    static QHash<QString, QString> codablePropertiesWithClass(const QMetaObject *meta);

    // ---- model transactions
    // Runs `block` in a synchronous read-write transaction of the shared model connection, with the
    // transaction registered for this thread while it runs; returns after the commit, true when it
    // committed (false: the block rolled back or the commit failed, and nothing of it stays). Throws
    // the store's exception instead of waiting forever when called inside a model transaction's
    // block or inside any transaction of the shared connection.
    static bool transaction(const TransactionBlock &block);
    // The same, queued on the shared connection; `completion` runs after the commit on
    // `completionQueue`, the main queue when null.
    static void asyncTransaction(TransactionBlock block);
    static void asyncTransaction(TransactionBlock block, platform::DispatchBlock completion);
    static void asyncTransaction(TransactionBlock block, platform::DispatchBlock completion,
                                 platform::DispatchQueuePtr completionQueue);

protected:
    // A new object with a new UUID key.
    VeskModelObject();
    explicit VeskModelObject(Unarchiving) {}
    VeskModelObject(const VeskModelObject &) = default;
    VeskModelObject &operator=(const VeskModelObject &) = default;

    // Whether the object may be stored now; a refusal is logged by the class.
    virtual bool readyToSave() const { return true; }

    // Work that must wait until the thread's model transaction has ended, committed or not (a file
    // that a removed row named, say). It gets a read transaction of the shared connection that sees
    // what the model transaction left: on the calling thread before transaction() returns, or on
    // the connection's queue after an asynchronous transaction (whose completion may run first).
    // Outside a model transaction it runs at once.
    static void whenTransactionEnds(EndAction action);

    // Sets the named stored properties of `object`; throws (changing nothing) as update() says.
    static void setProperties(platform::Object &object, const QVariantMap &values);

    // The wrapper rule: `f` runs with the thread's model transaction when there is one, else in a
    // new synchronous transaction of the shared connection.
    template <class F> static auto inRead(F &&f);
    template <class F> static auto inReadWrite(F &&f);
    // A synchronous transaction of the shared connection; the read-write one answers whether it
    // committed.
    static void runInOwnRead(const std::function<void(ReadTransaction &)> &block);
    static bool runInOwnReadWrite(const std::function<void(ReadWriteTransaction &)> &block);

    // For the class operations of VeskModel<T>, without their types.
    using ObjectBlock =
        std::function<void(const QString &key, const platform::ObjectPtr &object, bool &stop)>;
    static void enumerateIndex(ReadTransaction &transaction, const QString &indexName,
                               const std::optional<VeskDatabaseQuery> &query, const QString &collection,
                               const ObjectBlock &block);
    static quint64 countIndex(ReadTransaction &transaction, const QString &indexName,
                              const std::optional<VeskDatabaseQuery> &query);
    // Logs a row of the collection whose object is not of its class (it is skipped).
    static void logForeignRow(const QString &collection, const QString &key);
    // Gives an object read from a damaged row, whose archive names another key or none, its row's
    // key (logged): saving or deleting it must act on the row it came from, never on another.
    static void takeRowKey(VeskModelObject &object, const QString &collection, const QString &rowKey);

private:
    QString m_key;
};

template <class F> auto VeskModelObject::inRead(F &&f)
{
    if (ReadWriteTransaction *registered = VeskModelManager::transactionForCurrentThread())
        return f(static_cast<ReadTransaction &>(*registered));
    using Result = decltype(f(std::declval<ReadTransaction &>()));
    Result result{};
    runInOwnRead([&](ReadTransaction &transaction) { result = f(transaction); });
    return result;
}

template <class F> auto VeskModelObject::inReadWrite(F &&f)
{
    if (ReadWriteTransaction *registered = VeskModelManager::transactionForCurrentThread())
        return f(*registered);
    using Result = decltype(f(std::declval<ReadWriteTransaction &>()));
    if constexpr (std::is_void_v<Result>) {
        runInOwnReadWrite([&](ReadWriteTransaction &transaction) { f(transaction); });
    } else {
        Result result{};
        // What the block answered did not happen when its transaction did not commit.
        if (!runInOwnReadWrite([&](ReadWriteTransaction &transaction) { result = f(transaction); }))
            return Result{};
        return result;
    }
}

// The class operations of model class T, each acting on T's collection.
template <class T> class VeskModel : public platform::Archivable<T, VeskModelObject>
{
    using Base = platform::Archivable<T, VeskModelObject>;

public:
    using Ptr = std::shared_ptr<T>;
    using List = QList<Ptr>;
    using Predicate = std::function<bool(const T &object)>;
    using ReadTransaction = VeskDatabaseReadTransaction;
    using ReadWriteTransaction = VeskDatabaseReadWriteTransaction;

    static const QString &staticCollectionName()
    {
        static const QString name = (T::registerModelClass(), T::staticClassName());
        return name;
    }
    QString collectionName() const override { return staticCollectionName(); }

    // The object stored under `key`, or null (also for a null key).
    static Ptr find(const QString &key)
    {
        return VeskModelObject::inRead([&](ReadTransaction &t) { return find(key, t); });
    }
    static Ptr find(const QString &key, ReadTransaction &transaction)
    {
        return own(transaction.objectForKey(key, staticCollectionName()), key);
    }

    // The stored objects whose keys are in `keys`, in the collection's enumeration order.
    static List findWithKeys(const QStringList &keys)
    {
        return VeskModelObject::inRead([&](ReadTransaction &t) { return findWithKeys(keys, t); });
    }
    static List findWithKeys(const QStringList &keys, ReadTransaction &transaction)
    {
        const QSet<QString> wanted(keys.cbegin(), keys.cend());
        List result;
        if (wanted.isEmpty())
            return result;
        transaction.enumerateKeysAndObjectsInCollection(
            staticCollectionName(),
            [&](const QString &key, const platform::ObjectPtr &object, bool &) {
                if (Ptr found = own(object, key))
                    result.append(std::move(found));
            },
            [&](const QString &key) { return wanted.contains(key); });
        return result;
    }

    // The objects for which `predicate` answers true, in enumeration order.
    static List where(const Predicate &predicate)
    {
        return VeskModelObject::inRead([&](ReadTransaction &t) { return where(predicate, t); });
    }
    static List where(const Predicate &predicate, ReadTransaction &transaction)
    {
        List result;
        transaction.enumerateKeysAndObjectsInCollection(
            staticCollectionName(), [&](const QString &key, const platform::ObjectPtr &object, bool &) {
                const T *typed = dynamic_cast<const T *>(object.get());
                if (!typed) {
                    VeskModelObject::logForeignRow(staticCollectionName(), key);
                    return;
                }
                if (typed->key() != key) {
                    // The predicate sees the key the object will carry.
                    if (Ptr mine = own(object, key); predicate(*mine))
                        result.append(std::move(mine));
                    return;
                }
                if (predicate(*typed))
                    result.append(std::make_shared<T>(*typed));
            });
        return result;
    }

    // The objects the secondary index `indexName` answers for `query`, in the index's order, only
    // those of this class.
    static List findWithIndex(const QString &indexName, const std::optional<VeskDatabaseQuery> &query)
    {
        return VeskModelObject::inRead(
            [&](ReadTransaction &t) { return findWithIndex(indexName, query, t); });
    }
    static List findWithIndex(const QString &indexName, const std::optional<VeskDatabaseQuery> &query,
                              ReadTransaction &transaction)
    {
        List result;
        VeskModelObject::enumerateIndex(transaction, indexName, query, staticCollectionName(),
                                        [&](const QString &key, const platform::ObjectPtr &object, bool &) {
                                            if (Ptr found = own(object, key))
                                                result.append(std::move(found));
                                        });
        return result;
    }
    static Ptr findFirstWithIndex(const QString &indexName, const std::optional<VeskDatabaseQuery> &query)
    {
        return VeskModelObject::inRead(
            [&](ReadTransaction &t) { return findFirstWithIndex(indexName, query, t); });
    }
    static Ptr findFirstWithIndex(const QString &indexName, const std::optional<VeskDatabaseQuery> &query,
                                  ReadTransaction &transaction)
    {
        Ptr result;
        VeskModelObject::enumerateIndex(
            transaction, indexName, query, staticCollectionName(),
            [&](const QString &key, const platform::ObjectPtr &object, bool &stop) {
                result = own(object, key);
                stop = result != nullptr;
            });
        return result;
    }

    static List all()
    {
        return VeskModelObject::inRead([&](ReadTransaction &t) { return allWithTransaction(t); });
    }
    static List allWithTransaction(ReadTransaction &transaction)
    {
        return where([](const T &) { return true; }, transaction);
    }

    static quint64 count()
    {
        return VeskModelObject::inRead([&](ReadTransaction &t) { return countWithTransaction(t); });
    }
    static quint64 countWithTransaction(ReadTransaction &transaction)
    {
        return transaction.numberOfKeysInCollection(staticCollectionName());
    }

    // The index rows matching `query` in every collection; 0 (logged) when no index of that name
    // is registered.
    static quint64 countWithIndex(const QString &indexName, const std::optional<VeskDatabaseQuery> &query)
    {
        return VeskModelObject::inRead(
            [&](ReadTransaction &t) { return countWithIndex(indexName, query, t); });
    }
    static quint64 countWithIndex(const QString &indexName, const std::optional<VeskDatabaseQuery> &query,
                                  ReadTransaction &transaction)
    {
        return VeskModelObject::countIndex(transaction, indexName, query);
    }

    static void deleteAll()
    {
        VeskModelObject::inReadWrite([&](ReadWriteTransaction &t) { deleteAllWithTransaction(t); });
    }
    static void deleteAllWithTransaction(ReadWriteTransaction &transaction)
    {
        transaction.removeAllObjectsInCollection(staticCollectionName());
    }

    // A new object with a new key, each entry set on its property, stored. Throws the
    // invalid-argument exception, storing nothing, as update() does.
    static Ptr create() { return create(QVariantMap()); }
    static Ptr createWithTransaction(ReadWriteTransaction &transaction)
    {
        return create(QVariantMap(), transaction);
    }
    static Ptr create(const QVariantMap &values)
    {
        Ptr object = make(values);
        return object->save() ? object : nullptr;
    }
    static Ptr create(const QVariantMap &values, ReadWriteTransaction &transaction)
    {
        Ptr object = make(values);
        return object->saveWithTransaction(transaction) ? object : nullptr;
    }

protected:
    using Base::Base;

private:
    static Ptr make(const QVariantMap &values)
    {
        auto object = std::make_shared<T>();
        object->setKey(VeskModelObject::newKey());
        VeskModelObject::setProperties(*object, values);
        return object;
    }

    // The caller's own copy of a stored object, with its row's key; null (logged when something
    // else is stored there) for anything that is not a T.
    static Ptr own(const platform::ObjectPtr &object, const QString &key)
    {
        if (!object)
            return nullptr;
        const T *typed = dynamic_cast<const T *>(object.get());
        if (!typed) {
            VeskModelObject::logForeignRow(staticCollectionName(), key);
            return nullptr;
        }
        Ptr mine = std::make_shared<T>(*typed);
        if (mine->key() != key)
            VeskModelObject::takeRowKey(*mine, staticCollectionName(), key);
        return mine;
    }
};

// In the class body: declares the registration.
#define VESK_MODEL_CLASS                                                                                     \
public:                                                                                                      \
    static bool registerModelClass();                                                                        \
                                                                                                             \
private:

// At namespace scope in the class's .cpp: registers the class with the archive (made without a fresh
// key when it is read), at start-up and on first use of a class operation.
#define VESK_REGISTER_MODEL_CLASS(T)                                                                         \
    bool T::registerModelClass()                                                                             \
    {                                                                                                        \
        static const bool registered =                                                                       \
            (::platform::ClassRegistry::registerClass<T>(),                                                  \
             ::platform::ClassRegistry::registerClass(                                                       \
                 T::staticClassName(), [] { return std::make_shared<T>(VeskModelObject::Unarchiving{}); }),  \
             true);                                                                                          \
        return registered;                                                                                   \
    }                                                                                                        \
    namespace {                                                                                              \
    const bool TW_REGISTER_CLASS_CONCAT(veskModelRegistered_, __LINE__) = T::registerModelClass();           \
    }
