/*
 * Keeps a process-wide table of extension classes by name and gives the three extension objects
 * their base behaviour, where most virtuals do nothing or return false or null, so a subclass
 * overrides only what it uses. The extension's settings calls all pass through
 * settingsTransaction. It reaches the store transaction through databaseTransaction and the
 * extension through extensionConnection()->extension(). It then calls the store transaction's
 * matching operation with the registered name as the extension argument. If any link is missing or
 * the name is empty, reads give default values and writes change nothing.
 */
#include "VeskDatabase/VeskDatabaseExtension.h"

#include "VeskDatabase/VeskDatabaseTransaction.h"

// ---- extension classes

namespace {

// The mutex guards every read and write of classes, from any thread.
struct ExtensionClasses
{
    std::mutex mutex;
    QHash<QString, VeskDatabaseExtensionClass> classes;
};

// Never destroyed: classes register during static initialisation and may be looked up while other
// statics are torn down.
ExtensionClasses &extensionClasses()
{
    // A function-local static is built on first call, so a registration running during another
    // translation unit's static initialisation still finds the table ready, whatever the
    // initialisation order.
    static ExtensionClasses *instance = new ExtensionClasses;
    return *instance;
}

} // namespace

void VeskDatabaseExtensionClass::registerClass(const VeskDatabaseExtensionClass &extensionClass)
{
    ExtensionClasses &registry = extensionClasses();
    std::lock_guard lock(registry.mutex);
    // QHash::insert replaces an entry with the same name, so the last registration of a name wins.
    registry.classes.insert(extensionClass.name, extensionClass);
}

// Hands back a copy taken under the lock, which stays usable after the lock is released even if
// the entry is replaced later.
std::optional<VeskDatabaseExtensionClass> VeskDatabaseExtensionClass::classNamed(const QString &name)
{
    ExtensionClasses &registry = extensionClasses();
    std::lock_guard lock(registry.mutex);
    const auto it = registry.classes.constFind(name);
    if (it == registry.classes.cend())
        return std::nullopt;
    return *it;
}

// ---- the extension

VeskDatabaseExtension::~VeskDatabaseExtension() = default;

// The base refuses every database, so a subclass must override this to be registered at all.
bool VeskDatabaseExtension::supportsDatabase(const std::shared_ptr<VeskDatabase> &,
                                             const QHash<QString, std::shared_ptr<VeskDatabaseExtension>> &)
{
    return false;
}

QSet<QString> VeskDatabaseExtension::dependencies() const
{
    return {};
}

// The base returns null, which means the extension keeps no object for any connection.
std::shared_ptr<VeskDatabaseExtensionConnection>
VeskDatabaseExtension::newConnection(const std::shared_ptr<VeskDatabaseConnection> &)
{
    return nullptr;
}

// Registration sets the name while other threads may read it, hence the mutex; the caller gets its
// own copy.
QString VeskDatabaseExtension::registeredName() const
{
    std::lock_guard lock(m_nameMutex);
    return m_registeredName;
}

void VeskDatabaseExtension::setRegisteredName(const QString &name)
{
    std::lock_guard lock(m_nameMutex);
    m_registeredName = name;
}

// A no-op default. VeskDatabaseExtensionClass::of<T> takes T's own static of this name when T
// hides it, and this one otherwise.
void VeskDatabaseExtension::dropTablesForRegisteredName(const QString &, VeskDatabaseReadWriteTransaction &)
{
}

// An empty list, so no earlier class name counts as this class's own.
QStringList VeskDatabaseExtension::previousClassNames()
{
    return {};
}

VeskDatabaseExtensionConnection::~VeskDatabaseExtensionConnection() = default;

// Null here makes settingsTransaction find no extension, so every setting call is inert unless a
// subclass overrides this.
std::shared_ptr<VeskDatabaseExtension> VeskDatabaseExtensionConnection::extension() const
{
    return nullptr;
}

std::shared_ptr<VeskDatabaseExtensionTransaction>
VeskDatabaseExtensionConnection::newReadTransaction(VeskDatabaseReadTransaction &)
{
    return nullptr;
}

std::shared_ptr<VeskDatabaseExtensionTransaction>
VeskDatabaseExtensionConnection::newReadWriteTransaction(VeskDatabaseReadWriteTransaction &)
{
    return nullptr;
}

// The base holds no caches or statements, so every flag is ignored.
void VeskDatabaseExtensionConnection::_flushMemoryWithFlags(int) {}

// All three out-parameters are left as the caller set them.
void VeskDatabaseExtensionConnection::getInternalChangeset(QVariantMap *, QVariantMap *, bool *) {}

void VeskDatabaseExtensionConnection::processChangeset(const QVariantMap &) {}

VeskDatabaseExtensionTransaction::~VeskDatabaseExtensionTransaction() = default;

// False refuses the registration, so a subclass must override this to be registered.
bool VeskDatabaseExtensionTransaction::createIfNeeded()
{
    return false;
}

// False leaves the extension unavailable in every transaction that asks, unless this is
// overridden.
bool VeskDatabaseExtensionTransaction::prepareIfNeeded()
{
    return false;
}

// False reports that nothing was written to the main table.
bool VeskDatabaseExtensionTransaction::flushPendingChangesToMainDatabaseTable()
{
    return false;
}

void VeskDatabaseExtensionTransaction::prepareChangeset() {}
void VeskDatabaseExtensionTransaction::commitTransaction() {}
void VeskDatabaseExtensionTransaction::didCommitTransaction() {}
void VeskDatabaseExtensionTransaction::rollbackTransaction() {}

// Null here also makes every setting call inert.
VeskDatabaseReadTransaction *VeskDatabaseExtensionTransaction::databaseTransaction() const
{
    return nullptr;
}

std::shared_ptr<VeskDatabaseExtensionConnection> VeskDatabaseExtensionTransaction::extensionConnection() const
{
    return nullptr;
}

// The row-change hooks below ignore their arguments; a subclass overrides only those it needs.
void VeskDatabaseExtensionTransaction::handleInsertObject(const platform::ObjectPtr &,
                                                          const VeskCollectionKey &,
                                                          const platform::ObjectPtr &, qint64)
{
}
void VeskDatabaseExtensionTransaction::handleUpdateObject(const platform::ObjectPtr &,
                                                          const VeskCollectionKey &,
                                                          const platform::ObjectPtr &, qint64)
{
}
void VeskDatabaseExtensionTransaction::handleReplaceObject(const platform::ObjectPtr &,
                                                           const VeskCollectionKey &, qint64)
{
}
void VeskDatabaseExtensionTransaction::handleReplaceMetadata(const platform::ObjectPtr &,
                                                             const VeskCollectionKey &, qint64)
{
}
void VeskDatabaseExtensionTransaction::handleTouchObjectForCollectionKey(const VeskCollectionKey &, qint64) {}
void VeskDatabaseExtensionTransaction::handleTouchMetadataForCollectionKey(const VeskCollectionKey &, qint64)
{
}
void VeskDatabaseExtensionTransaction::handleRemoveObjectForCollectionKey(const VeskCollectionKey &, qint64)
{
}
void VeskDatabaseExtensionTransaction::handleRemoveObjectsForKeys(const QStringList &, const QString &,
                                                                  const std::vector<qint64> &)
{
}
void VeskDatabaseExtensionTransaction::handleRemoveAllObjectsInAllCollections() {}

// ---- the extension's own settings

VeskDatabaseReadTransaction *
VeskDatabaseExtensionTransaction::settingsTransaction(QString *registeredName) const
{
    // Takes the store transaction and the extension together; a null connection gives a null
    // extension rather than a crash.
    VeskDatabaseReadTransaction *transaction = databaseTransaction();
    const auto connection = extensionConnection();
    const auto extension = connection ? connection->extension() : nullptr;
    // The name is read only when both links exist, so *registeredName is left untouched on this
    // early return.
    if (!transaction || !extension)
        return nullptr;
    *registeredName = extension->registeredName();
    // An empty name would address the store's own rows.
    return registeredName->isEmpty() ? nullptr : transaction;
}

// The store transaction's getter is a member pointer, so one body serves bool, int and double.
template <class T>
bool VeskDatabaseExtensionTransaction::getSetting(T *value, const QString &key,
                                                  bool (VeskDatabaseReadTransaction::*get)(T *,
                                                                                           const QString &,
                                                                                           const QString &))
{
    QString name;
    if (VeskDatabaseReadTransaction *transaction = settingsTransaction(&name))
        return (transaction->*get)(value, key, name);
    // When unavailable, *value is reset to T(), which is false, 0 or 0.0, so the caller never
    // reads a stale value; a null pointer is skipped here.
    if (value)
        *value = T();
    return false;
}

// Used for QString and QByteArray, which come back default-constructed when there is no store
// transaction or no name.
template <class T>
T VeskDatabaseExtensionTransaction::valueSetting(const QString &key,
                                                 T (VeskDatabaseReadTransaction::*get)(const QString &,
                                                                                       const QString &))
{
    QString name;
    VeskDatabaseReadTransaction *transaction = settingsTransaction(&name);
    return transaction ? (transaction->*get)(key, name) : T();
}

// T may be a reference type. setStringValue and setDataValue instantiate it as const QString & and
// const QByteArray &.
template <class T>
void VeskDatabaseExtensionTransaction::setSetting(T value, const QString &key,
                                                  void (VeskDatabaseReadTransaction::*set)(T, const QString &,
                                                                                           const QString &))
{
    QString name;
    if (VeskDatabaseReadTransaction *transaction = settingsTransaction(&name))
        (transaction->*set)(value, key, name);
}

bool VeskDatabaseExtensionTransaction::getBoolValue(bool *value, const QString &extensionKey)
{
    return getSetting(value, extensionKey, &VeskDatabaseReadTransaction::getBoolValue);
}

bool VeskDatabaseExtensionTransaction::boolValueForExtensionKey(const QString &extensionKey)
{
    // Starts false, so a missing key and an unavailable store both give false, which matches the
    // reset in getSetting.
    bool value = false;
    getBoolValue(&value, extensionKey);
    return value;
}

void VeskDatabaseExtensionTransaction::setBoolValue(bool value, const QString &extensionKey)
{
    setSetting(value, extensionKey, &VeskDatabaseReadTransaction::setBoolValue);
}

bool VeskDatabaseExtensionTransaction::getIntValue(int *value, const QString &extensionKey)
{
    return getSetting(value, extensionKey, &VeskDatabaseReadTransaction::getIntValue);
}

int VeskDatabaseExtensionTransaction::intValueForExtensionKey(const QString &extensionKey)
{
    // Worked case: with an empty registered name, getSetting writes int() = 0 and returns false,
    // so the result is 0.
    int value = 0;
    getIntValue(&value, extensionKey);
    return value;
}

void VeskDatabaseExtensionTransaction::setIntValue(int value, const QString &extensionKey)
{
    setSetting(value, extensionKey, &VeskDatabaseReadTransaction::setIntValue);
}

bool VeskDatabaseExtensionTransaction::getDoubleValue(double *value, const QString &extensionKey)
{
    return getSetting(value, extensionKey, &VeskDatabaseReadTransaction::getDoubleValue);
}

double VeskDatabaseExtensionTransaction::doubleValueForExtensionKey(const QString &extensionKey)
{
    double value = 0.0;
    getDoubleValue(&value, extensionKey);
    return value;
}

void VeskDatabaseExtensionTransaction::setDoubleValue(double value, const QString &extensionKey)
{
    setSetting(value, extensionKey, &VeskDatabaseReadTransaction::setDoubleValue);
}

QString VeskDatabaseExtensionTransaction::stringValueForExtensionKey(const QString &extensionKey)
{
    return valueSetting(extensionKey, &VeskDatabaseReadTransaction::stringValueForKey);
}

void VeskDatabaseExtensionTransaction::setStringValue(const QString &value, const QString &extensionKey)
{
    // The template argument must be explicit here. Deduction from value gives QString and from the
    // setter gives const QString &, and the two conflict.
    setSetting<const QString &>(value, extensionKey, &VeskDatabaseReadTransaction::setStringValue);
}

QByteArray VeskDatabaseExtensionTransaction::dataValueForExtensionKey(const QString &extensionKey)
{
    return valueSetting(extensionKey, &VeskDatabaseReadTransaction::dataValueForKey);
}

void VeskDatabaseExtensionTransaction::setDataValue(const QByteArray &value, const QString &extensionKey)
{
    // Same explicit argument as setStringValue, for the same reason.
    setSetting<const QByteArray &>(value, extensionKey, &VeskDatabaseReadTransaction::setDataValue);
}

// Removal is scoped by the same name. With no name nothing is removed, so the store's own rows are
// never touched.
void VeskDatabaseExtensionTransaction::removeValueForExtensionKey(const QString &extensionKey)
{
    QString name;
    if (VeskDatabaseReadTransaction *transaction = settingsTransaction(&name))
        transaction->removeValueForKey(extensionKey, name);
}
