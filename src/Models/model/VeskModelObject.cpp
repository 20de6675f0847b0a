/*
 * Implements the per-object writes, the key generator and the model transactions. While a model
 * transaction's block runs, its read-write transaction and a list of end actions are registered
 * for the running thread. Through inRead/inReadWrite, save(), deleteObject() and the VeskModel
 * class operations join that transaction, and whenTransactionEnds adds to that list. The actions
 * then run in one read transaction of the shared connection: synchronously for transaction(),
 * queued behind it for asyncTransaction(). Index queries look up the secondary-index extension by
 * name and are filtered to the caller's collection.
 */
#include "VeskModelObject.h"

#include "VeskDatabase/Extensions/SecondaryIndex/VeskDatabaseSecondaryIndexTransaction.h"
#include "VeskDatabase/Utilities/VeskScopeExit.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "platform/Error.h"
#include "platform/Logging.h"

#include <QMetaProperty>
#include <QUuid>

namespace {

// The exception name thrown when a model transaction would be nested and would wait for itself.
const QString kVeskDatabaseException = QStringLiteral("VeskDatabaseException");

using EndActions = std::vector<VeskModelObject::EndAction>;

// The work asked to wait for the end of the model transaction the thread is running.
thread_local EndActions *t_endActions = nullptr;

// Clears the thread's registration when the block ends, also by an exception.
class RegisteredTransaction
{
public:
    // Registers both for the thread; the destructor clears both, so a block that throws still
    // leaves the thread unregistered.
    RegisteredTransaction(VeskDatabaseReadWriteTransaction &transaction, EndActions &endActions)
    {
        VeskModelManager::setTransactionForCurrentThread(&transaction);
        t_endActions = &endActions;
    }
    ~RegisteredTransaction()
    {
        VeskModelManager::setTransactionForCurrentThread(nullptr);
        t_endActions = nullptr;
    }
    RegisteredTransaction(const RegisteredTransaction &) = delete;
    RegisteredTransaction &operator=(const RegisteredTransaction &) = delete;
};

// Runs the actions in the order they were registered, all in the one read transaction given.
void runEndActions(VeskDatabaseReadTransaction &transaction, const EndActions &actions)
{
    for (const VeskModelObject::EndAction &action : actions)
        action(transaction);
}

} // namespace

// Every object made this way pays for a fresh key; the Unarchiving constructor skips it.
VeskModelObject::VeskModelObject() : m_key(newKey()) {}

// The UUID's text form without braces, in upper case ("1B4E28BA-2FA1-41D2-883F-0016D3CCA427").
// Written digit by digit: every new object gets one, and QString's Unicode case mapping of the
// lower-case form cost more than the rest of making the object.
QString VeskModelObject::newKey()
{
    const QUuid uuid = QUuid::createUuid();
    static const char kDigits[] = "0123456789ABCDEF";
    QString key(36, Qt::Uninitialized);
    QChar *out = key.data();
    // put writes `digits` hex characters of `value`, most significant nibble first: for data1 =
    // 0x1B4E28BA and 8 digits, the shifts run 28, 24, ..., 0 and give "1B4E28BA".
    const auto put = [&out](quint32 value, int digits) {
        for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
            *out++ = QLatin1Char(kDigits[(value >> shift) & 0xF]);
    };
    put(uuid.data1, 8);
    *out++ = QLatin1Char('-');
    put(uuid.data2, 4);
    *out++ = QLatin1Char('-');
    put(uuid.data3, 4);
    *out++ = QLatin1Char('-');
    // The first two bytes of data4 form one 16-bit group of 4 digits, and the other six give 12
    // digits, so 8+4+4+4+12 digits plus 4 dashes fill exactly the 36 uninitialized characters.
    put(quint32(uuid.data4[0]) << 8 | uuid.data4[1], 4);
    *out++ = QLatin1Char('-');
    for (int i = 2; i < 8; ++i)
        put(uuid.data4[i], 2);
    return key;
}

bool VeskModelObject::save()
{
    return inReadWrite([&](ReadWriteTransaction &t) { return saveWithTransaction(t); });
}

bool VeskModelObject::saveWithTransaction(ReadWriteTransaction &transaction)
{
    // Checked before any key is made, so a refused object with a null key keeps its null key.
    if (!readyToSave())
        return false;
    if (m_key.isNull())
        m_key = newKey();
    // The store keeps its own copy: the caller may go on changing this object.
    transaction.setObject(copy(), m_key, collectionName());
    return true;
}

bool VeskModelObject::deleteObject()
{
    // The block answers true, so inReadWrite answers false only when its own transaction did not
    // commit.
    return inReadWrite([&](ReadWriteTransaction &t) {
        deleteWithTransaction(t);
        return true;
    });
}

void VeskModelObject::deleteWithTransaction(ReadWriteTransaction &transaction)
{
    transaction.removeObjectForKey(m_key, collectionName());
}

bool VeskModelObject::update(const QVariantMap &values)
{
    // setProperties throws before anything is saved; when save() then refuses, the new values stay
    // set on this object but are not stored.
    setProperties(*this, values);
    return save();
}

bool VeskModelObject::update(const QVariantMap &values, ReadWriteTransaction &transaction)
{
    setProperties(*this, values);
    return saveWithTransaction(transaction);
}

bool VeskModelObject::isEqual(const VeskModelObject &other) const
{
    // An instance always equals itself, even with a null key; hash() uses only the key, so equal
    // objects hash alike.
    return this == &other || (className() == other.className() && m_key == other.m_key);
}

size_t VeskModelObject::hash() const
{
    return qHash(m_key);
}

QHash<QString, QString> VeskModelObject::codableProperties() const
{
    return codablePropertiesWithClass(archiveMetaObject());
}

QHash<QString, QString> VeskModelObject::codablePropertiesWithClass(const QMetaObject *meta)
{
    // The meta-object lists the properties of its base classes too, so the union with the
    // superclass's comes with it.
    QHash<QString, QString> result;
    // A null meta-object gives an empty map; read-only or non-stored properties are left out.
    for (int i = 0; meta && i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (property.isWritable() && property.isStored())
            result.insert(QString::fromLatin1(property.name()), QString::fromLatin1(property.typeName()));
    }
    return result;
}

void VeskModelObject::setProperties(platform::Object &object, const QVariantMap &values)
{
    const QMetaObject *meta = object.archiveMetaObject();
    // Every value is checked before any is set, so a refusal changes nothing.
    QList<std::pair<QMetaProperty, QVariant>> writes;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        const int index = meta->indexOfProperty(it.key().toLatin1().constData());
        const QMetaProperty property = index >= 0 ? meta->property(index) : QMetaProperty();
        if (index < 0 || !property.isWritable() || !property.isStored())
            throw platform::Exception(
                platform::kInvalidArgumentException,
                QStringLiteral("%1 has no stored property \"%2\"").arg(object.className(), it.key()));
        QVariant value = it.value();
        const QMetaType type = property.metaType();
        // A QVariant-typed property takes any value unchanged, and an invalid value is never
        // converted. Otherwise a value of another type must convert: the string "3" for an int
        // property becomes 3, while "x" fails convert() and throws. The message names the caller's
        // original type, since a failed convert() may have changed `value`.
        if (type != QMetaType::fromType<QVariant>() && value.isValid() && value.metaType() != type &&
            !value.convert(type))
            throw platform::Exception(platform::kInvalidArgumentException,
                                      QStringLiteral("%1.%2 takes a %3, not a %4")
                                          .arg(object.className(), it.key(), QString::fromLatin1(type.name()),
                                               QString::fromLatin1(it.value().typeName())));
        // An invalid value, such as a null QVariant in the map, resets a typed property to its
        // type's default value, e.g. 0 for an int.
        if (!value.isValid() && type != QMetaType::fromType<QVariant>())
            value = QVariant(type);
        writes.append({property, value});
    }
    for (const auto &[property, value] : writes)
        property.writeOnGadget(object.gadget(), value);
}

bool VeskModelObject::transaction(const TransactionBlock &block)
{
    if (VeskModelManager::transactionForCurrentThread())
        throw platform::Exception(kVeskDatabaseException,
                                  QStringLiteral("A model transaction may not be started inside a model "
                                                 "transaction's block: it would wait for itself"));
    const std::shared_ptr<VeskDatabaseConnection> connection =
        VeskModelManager::sharedManager()->connection();
    // Also catches a plain transaction of the shared connection, such as one begun by
    // runInOwnRead, which registers nothing for the thread.
    if (connection->isOnConnectionQueue())
        throw platform::Exception(kVeskDatabaseException,
                                  QStringLiteral("A model transaction may not be started inside a "
                                                 "transaction of the shared model connection: it would "
                                                 "wait for itself"));
    // Filled by whenTransactionEnds while the block runs; the list lives on this stack frame and
    // is reached through t_endActions.
    EndActions endActions;
    const auto end = [&] {
        if (!endActions.empty())
            connection->readWithBlock([&](VeskDatabaseReadTransaction &t) { runEndActions(t, endActions); });
    };
    bool committed = false;
    try {
        committed = connection->readWriteWithBlock([&](VeskDatabaseReadWriteTransaction &transaction) {
            // Registered for whichever thread runs the block and cleared when the block returns or
            // throws; a whenTransactionEnds call after that runs its action at once.
            const RegisteredTransaction registered(transaction, endActions);
            block(transaction);
        });
    } catch (...) {
        // The transaction has ended here too.
        end();
        throw;
    }
    end();
    return committed;
}

void VeskModelObject::whenTransactionEnds(EndAction action)
{
    // Inside a model transaction the action is only queued; the transaction's owner runs it after
    // the read-write transaction.
    if (t_endActions) {
        t_endActions->push_back(std::move(action));
        return;
    }
    // Outside one, a synchronous read of the shared connection runs the action before this
    // returns.
    VeskModelManager::sharedManager()->connection()->readWithBlock(action);
}

void VeskModelObject::runInOwnRead(const std::function<void(ReadTransaction &)> &block)
{
    VeskModelManager::sharedManager()->connection()->readWithBlock(block);
}

bool VeskModelObject::runInOwnReadWrite(const std::function<void(ReadWriteTransaction &)> &block)
{
    return VeskModelManager::sharedManager()->connection()->readWriteWithBlock(block);
}

void VeskModelObject::asyncTransaction(TransactionBlock block)
{
    asyncTransaction(std::move(block), {}, {});
}

void VeskModelObject::asyncTransaction(TransactionBlock block, platform::DispatchBlock completion)
{
    asyncTransaction(std::move(block), std::move(completion), {});
}

void VeskModelObject::asyncTransaction(TransactionBlock block, platform::DispatchBlock completion,
                                       platform::DispatchQueuePtr completionQueue)
{
    const std::shared_ptr<VeskDatabaseConnection> connection =
        VeskModelManager::sharedManager()->connection();
    // The queued block holds only a weak reference, so it does not keep the connection alive; if
    // the connection is gone by the end, the end actions are dropped.
    std::weak_ptr<VeskDatabaseConnection> weakConnection = connection;
    connection->asyncReadWriteWithBlock(
        [block = std::move(block), weakConnection](VeskDatabaseReadWriteTransaction &transaction) {
            EndActions endActions;
            // Queued behind this transaction on the connection's serial queue, so it reads what the
            // transaction left, also when the block throws.
            VeskScopeExit end([&] {
                const std::shared_ptr<VeskDatabaseConnection> connection = weakConnection.lock();
                if (connection && !endActions.empty())
                    connection->asyncReadWithBlock(
                        [endActions = std::move(endActions)](VeskDatabaseReadTransaction &t) {
                            runEndActions(t, endActions);
                        });
            });
            // Declared after `end`, so it is destroyed first: the thread is unregistered before
            // the end actions are queued.
            const RegisteredTransaction registered(transaction, endActions);
            block(transaction);
        },
        std::move(completion), std::move(completionQueue));
}

void VeskModelObject::enumerateIndex(ReadTransaction &transaction, const QString &indexName,
                                     const std::optional<VeskDatabaseQuery> &query, const QString &collection,
                                     const ObjectBlock &block)
{
    // Null when no extension has that name, and also when the extension of that name is not a
    // secondary index.
    const auto index =
        std::dynamic_pointer_cast<VeskDatabaseSecondaryIndexTransaction>(transaction.ext(indexName));
    if (!index) {
        TW_LOG_ERROR(QStringLiteral("no secondary index \"%1\" is registered").arg(indexName));
        return;
    }
    index->enumerateKeysAndObjectsMatchingQuery(query, [&](const QString &rowCollection, const QString &key,
                                                           const platform::ObjectPtr &object, bool &stop) {
        // One index can hold rows of several collections (notebooks and tags share the guid
        // index), so rows of other collections are skipped here.
        if (rowCollection == collection)
            block(key, object, stop);
    });
}

quint64 VeskModelObject::countIndex(ReadTransaction &transaction, const QString &indexName,
                                    const std::optional<VeskDatabaseQuery> &query)
{
    const auto index =
        std::dynamic_pointer_cast<VeskDatabaseSecondaryIndexTransaction>(transaction.ext(indexName));
    if (!index) {
        TW_LOG_ERROR(QStringLiteral("no secondary index \"%1\" is registered").arg(indexName));
        return 0;
    }
    quint32 count = 0;
    // Counts index rows of every collection, unlike enumerateIndex, which filters by collection.
    index->getNumberOfRows(&count, query);
    return count;
}

void VeskModelObject::logForeignRow(const QString &collection, const QString &key)
{
    // `collection` fills both %2 slots, e.g. "the row K of TWTag does not hold a TWTag; skipped".
    TW_LOG_ERROR(QStringLiteral("the row %1 of %2 does not hold a %2; skipped").arg(key, collection));
}

void VeskModelObject::takeRowKey(VeskModelObject &object, const QString &collection, const QString &rowKey)
{
    // Logged with the archive's key before it is overwritten, so the log shows both keys.
    TW_LOG_ERROR(QStringLiteral("the row %1 of %2 holds the key \"%3\"; read with its row's key")
                     .arg(rowKey, collection, object.m_key));
    object.m_key = rowKey;
}
