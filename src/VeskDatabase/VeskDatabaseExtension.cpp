#include "VeskDatabase/VeskDatabaseExtension.h"

VeskDatabaseExtension::~VeskDatabaseExtension() = default;

bool VeskDatabaseExtension::supportsDatabase(const std::shared_ptr<VeskDatabase> &,
                                             const QHash<QString, std::shared_ptr<VeskDatabaseExtension>> &)
{
    return false;
}

QSet<QString> VeskDatabaseExtension::dependencies() const
{
    return {};
}

std::shared_ptr<VeskDatabaseExtensionConnection>
VeskDatabaseExtension::newConnection(const std::shared_ptr<VeskDatabaseConnection> &)
{
    return nullptr;
}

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

VeskDatabaseExtensionConnection::~VeskDatabaseExtensionConnection() = default;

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

void VeskDatabaseExtensionConnection::_flushMemoryWithFlags(int) {}

void VeskDatabaseExtensionConnection::getInternalChangeset(QVariantMap *, QVariantMap *, bool *) {}

void VeskDatabaseExtensionConnection::processChangeset(const QVariantMap &) {}

VeskDatabaseExtensionTransaction::~VeskDatabaseExtensionTransaction() = default;

bool VeskDatabaseExtensionTransaction::createIfNeeded()
{
    return false;
}

bool VeskDatabaseExtensionTransaction::prepareIfNeeded()
{
    return false;
}

bool VeskDatabaseExtensionTransaction::flushPendingChangesToMainDatabaseTable()
{
    return false;
}

void VeskDatabaseExtensionTransaction::prepareChangeset() {}
void VeskDatabaseExtensionTransaction::commitTransaction() {}
void VeskDatabaseExtensionTransaction::rollbackTransaction() {}

VeskDatabaseReadTransaction *VeskDatabaseExtensionTransaction::databaseTransaction() const
{
    return nullptr;
}

std::shared_ptr<VeskDatabaseExtensionConnection> VeskDatabaseExtensionTransaction::extensionConnection() const
{
    return nullptr;
}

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
