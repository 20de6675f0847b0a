#include "VeskDatabase/VeskDatabaseConnection.h"

#include "VeskDatabase/VeskDatabase.h"

#include <cassert>

VeskDatabaseConnection::VeskDatabaseConnection(Passkey, std::shared_ptr<VeskDatabase> database)
    : m_database(std::move(database)),
      m_connectionQueue(platform::DispatchQueue::createSerial(QStringLiteral("VeskDatabaseConnection")))
{
    m_connectionQueue->setSpecific(&m_isOnConnectionQueueKey, const_cast<void *>(m_isOnConnectionQueueKey));
}

std::shared_ptr<VeskDatabaseConnection> VeskDatabaseConnection::create(std::shared_ptr<VeskDatabase> database)
{
    return std::make_shared<VeskDatabaseConnection>(Passkey{}, std::move(database));
}

VeskDatabaseConnection::~VeskDatabaseConnection()
{
    m_database->removeConnection(this);
}

void VeskDatabaseConnection::prepare()
{
    assert(m_database->isOnSnapshotQueue());
    m_snapshot = m_database->m_snapshot;
}

quint64 VeskDatabaseConnection::snapshotForTesting() const
{
    return m_connectionQueue->sync([this] { return m_snapshot; });
}
