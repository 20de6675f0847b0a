/*
 * Creates the database object for one file and runs its life: claiming the path, opening and
 * preparing the file, choosing serializers, holding connection defaults and keeping track of
 * connections. Four serial queues divide the state: the internal queue guards the connection
 * defaults; the snapshot queue owns the snapshot number, the extension names and the list of
 * connection states; the write queue holds the writer probe; the checkpoint queue is drained at
 * tear-down. The first block on the snapshot queue upgrades and prepares the file, and each
 * connection registers through that same queue, so none prepares before it.
 */
#include "VeskDatabase/VeskDatabasePrivate.h"

#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseConnectionState.h"
#include "VeskDatabase/VeskDatabaseExtension.h"
#include "VeskDatabase/VeskDatabaseFile.h"
#include "VeskDatabase/VeskDatabaseManager.h"
#include "platform/DispatchTimer.h"

#include <sqlite3.h>

#include <algorithm>
#include <cassert>

// ---- the database object

std::shared_ptr<VeskDatabase> VeskDatabase::create(const QString &path)
{
    // Passes empty functions: the full overload replaces empty serializers and deserializers with
    // the defaults and keeps the sanitizers empty.
    return create(path, {}, {}, {}, {}, {}, {});
}

std::shared_ptr<VeskDatabase> VeskDatabase::create(const QString &path,
                                                   const VeskDatabaseSerializer &serializer,
                                                   const VeskDatabaseDeserializer &deserializer)
{
    // One serializer pair serves both objects and metadata.
    return create(path, serializer, deserializer, serializer, deserializer, {}, {});
}

std::shared_ptr<VeskDatabase> VeskDatabase::create(const QString &path,
                                                   const VeskDatabaseSerializer &serializer,
                                                   const VeskDatabaseDeserializer &deserializer,
                                                   const VeskDatabaseSanitizer &sanitizer)
{
    return create(path, serializer, deserializer, serializer, deserializer, sanitizer, sanitizer);
}

std::shared_ptr<VeskDatabase> VeskDatabase::create(const QString &path,
                                                   const VeskDatabaseSerializer &objectSerializer,
                                                   const VeskDatabaseDeserializer &objectDeserializer,
                                                   const VeskDatabaseSerializer &metadataSerializer,
                                                   const VeskDatabaseDeserializer &metadataDeserializer)
{
    return create(path, objectSerializer, objectDeserializer, metadataSerializer, metadataDeserializer, {},
                  {});
}

std::shared_ptr<VeskDatabase> VeskDatabase::create(
    const QString &path, const VeskDatabaseSerializer &objectSerializer,
    const VeskDatabaseDeserializer &objectDeserializer, const VeskDatabaseSerializer &metadataSerializer,
    const VeskDatabaseDeserializer &metadataDeserializer, const VeskDatabaseSanitizer &objectSanitizer,
    const VeskDatabaseSanitizer &metadataSanitizer, const VeskDatabaseOptions &options,
    VeskDatabaseOpenReport *report)
{
    const QString standardized = VeskDatabaseManager::standardizedPath(path);
    // A second database for the same standardized path is refused here, before the file is
    // touched; the tear-down gives back this same standardized path.
    if (!VeskDatabaseManager::registerDatabaseForPath(standardized)) {
        VESK_DATABASE_LOG_ERROR(
            QStringLiteral("Only a single database instance is allowed per file. For concurrency you "
                           "create multiple connections from a single database instance."));
        return nullptr;
    }

    // From here on the object's tear-down gives the path back, also when the open fails.
    auto database = std::make_shared<VeskDatabase>(Passkey{}, standardized, options);
    // The report is copied out whether or not the open succeeded, so a caller can see why it
    // failed; on failure the returned null drops the last owner and the destructor deregisters the
    // path.
    const bool opened = database->m_file->open();
    if (report)
        *report = database->m_file->report();
    if (!opened)
        return nullptr;

    // Only a missing serializer is replaced, and the fallback is built only then. Example: objects
    // given, metadata empty, so objects use the given one and metadata the default.
    if (!objectSerializer || !metadataSerializer) {
        const VeskDatabaseSerializer fallback = defaultSerializer();
        database->m_objectSerializer = objectSerializer ? objectSerializer : fallback;
        database->m_metadataSerializer = metadataSerializer ? metadataSerializer : fallback;
    } else {
        database->m_objectSerializer = objectSerializer;
        database->m_metadataSerializer = metadataSerializer;
    }
    if (!objectDeserializer || !metadataDeserializer) {
        const VeskDatabaseDeserializer fallback = defaultDeserializer();
        database->m_objectDeserializer = objectDeserializer ? objectDeserializer : fallback;
        database->m_metadataDeserializer = metadataDeserializer ? metadataDeserializer : fallback;
    } else {
        database->m_objectDeserializer = objectDeserializer;
        database->m_metadataDeserializer = metadataDeserializer;
    }
    // Sanitizers have no default; an empty one stays empty.
    database->m_objectSanitizer = objectSanitizer;
    database->m_metadataSanitizer = metadataSanitizer;

    // Every connection registers itself with a block on the snapshot queue, so none is prepared
    // before the file is upgraded and the snapshot row reset. The tear-down waits for this block.
    VeskDatabase *self = database.get();
    // Captures a raw pointer, not the shared one, so the block does not keep the database alive;
    // the destructor's sync on this queue makes sure the block has finished before the object
    // goes.
    database->m_snapshotQueue->async([self] {
        self->m_file->upgradeTable();
        // The counter and its published atomic copy both start at 0, and `prepare` receives this
        // same 0.
        self->m_snapshot = 0;
        self->m_publishedSnapshot.store(0);
        self->m_previouslyRegisteredExtensionNames = self->m_file->prepare(qint64(self->m_snapshot));
        self->m_previouslyRegisteredExtensionNamesPending = true;
    });
    return database;
}

// Each queue is serial, so blocks on one queue never overlap; the file object is made here but
// opened only by `create`.
VeskDatabase::VeskDatabase(Passkey, const QString &standardizedPath, const VeskDatabaseOptions &options)
    : m_databasePath(standardizedPath), m_options(options),
      m_internalQueue(platform::DispatchQueue::createSerial(QStringLiteral("VeskDatabase-Internal"))),
      m_checkpointQueue(platform::DispatchQueue::createSerial(QStringLiteral("VeskDatabase-Checkpoint"))),
      m_snapshotQueue(platform::DispatchQueue::createSerial(QStringLiteral("VeskDatabase-Snapshot"))),
      m_writeQueue(platform::DispatchQueue::createSerial(QStringLiteral("VeskDatabase-Write"))),
      m_file(std::make_unique<VeskDatabaseFile>(standardizedPath, options))
{
    // Marks each queue with a specific value under its key, so that code can later check whether
    // it runs on that queue.
    m_snapshotQueue->setSpecific(&m_isOnSnapshotQueueKey, const_cast<void *>(m_isOnSnapshotQueueKey));
    m_writeQueue->setSpecific(&m_isOnWriteQueueKey, const_cast<void *>(m_isOnWriteQueueKey));
}

VeskDatabase::~VeskDatabase()
{
    // The last owner can only let go outside the snapshot queue: every block there that uses the
    // database runs for an owner that waits for it.
    assert(!isOnSnapshotQueue());
    // An empty sync waits for every block queued on the snapshot queue, the open block from
    // `create` included, since those blocks use `this` by raw pointer.
    m_snapshotQueue->sync([] {});

    // Closes each pooled SQLite connection; a failure is logged and tear-down goes on.
    for (size_t i = 0; i < m_connectionPoolValues.size(); ++i) {
        const int rc = sqlite3_close(m_connectionPoolValues[i]);
        if (rc != SQLITE_OK)
            VESK_DATABASE_LOG_ERROR(QStringLiteral("Error in sqlite_close: %1 %2")
                                        .arg(rc)
                                        .arg(QString::fromUtf8(sqlite3_errmsg(m_connectionPoolValues[i]))));
    }
    m_connectionPoolValues.clear();
    m_connectionPoolDates.clear();
    if (m_connectionPoolTimer)
        m_connectionPoolTimer->cancel();

    // Waits for checkpoint blocks before the file object goes, and the path is given back last, so
    // a new database for the same file can register only once this one is closed.
    m_checkpointQueue->sync([] {});
    m_file.reset();
    VeskDatabaseManager::deregisterDatabaseForPath(m_databasePath);
}

const VeskDatabaseOpenReport &VeskDatabase::openReport() const
{
    // The report of the open done in `create`; the reference stays valid while the database lives,
    // since the file object goes only in the destructor.
    return m_file->report();
}

// ---- connection defaults

template <class T> T VeskDatabase::readDefaults(T (VeskDatabaseConnectionDefaults::*getter)() const) const
{
    // Reads one field of the defaults through a member-function pointer on the internal queue,
    // which every read and change of the defaults in this file goes through, so a reader never
    // sees a change half made.
    return m_internalQueue->sync([&] { return (m_connectionDefaults.*getter)(); });
}

void VeskDatabase::changeDefaults(const ConnectionDefaultsChange &change)
{
    // The change runs synchronously, so it is made before the setter returns.
    m_internalQueue->sync([&] { change(m_connectionDefaults); });
}

VeskDatabaseConnectionDefaults VeskDatabase::connectionDefaults() const
{
    // Returns a copy taken on the queue, not a reference to the guarded defaults.
    return m_internalQueue->sync([&] { return m_connectionDefaults; });
}

bool VeskDatabase::defaultObjectCacheEnabled() const
{
    return readDefaults(&VeskDatabaseConnectionDefaults::objectCacheEnabled);
}

void VeskDatabase::setDefaultObjectCacheEnabled(bool enabled)
{
    changeDefaults([=](VeskDatabaseConnectionDefaults &d) { d.setObjectCacheEnabled(enabled); });
}

quint32 VeskDatabase::defaultObjectCacheLimit() const
{
    return readDefaults(&VeskDatabaseConnectionDefaults::objectCacheLimit);
}

void VeskDatabase::setDefaultObjectCacheLimit(quint32 limit)
{
    changeDefaults([=](VeskDatabaseConnectionDefaults &d) { d.setObjectCacheLimit(limit); });
}

bool VeskDatabase::defaultMetadataCacheEnabled() const
{
    return readDefaults(&VeskDatabaseConnectionDefaults::metadataCacheEnabled);
}

void VeskDatabase::setDefaultMetadataCacheEnabled(bool enabled)
{
    changeDefaults([=](VeskDatabaseConnectionDefaults &d) { d.setMetadataCacheEnabled(enabled); });
}

quint32 VeskDatabase::defaultMetadataCacheLimit() const
{
    return readDefaults(&VeskDatabaseConnectionDefaults::metadataCacheLimit);
}

void VeskDatabase::setDefaultMetadataCacheLimit(quint32 limit)
{
    changeDefaults([=](VeskDatabaseConnectionDefaults &d) { d.setMetadataCacheLimit(limit); });
}

int VeskDatabase::defaultObjectPolicy() const
{
    return readDefaults(&VeskDatabaseConnectionDefaults::objectPolicy);
}

void VeskDatabase::setDefaultObjectPolicy(int policy)
{
    changeDefaults([=](VeskDatabaseConnectionDefaults &d) { d.setObjectPolicy(policy); });
}

int VeskDatabase::defaultMetadataPolicy() const
{
    return readDefaults(&VeskDatabaseConnectionDefaults::metadataPolicy);
}

void VeskDatabase::setDefaultMetadataPolicy(int policy)
{
    changeDefaults([=](VeskDatabaseConnectionDefaults &d) { d.setMetadataPolicy(policy); });
}

int VeskDatabase::defaultAutoFlushMemoryFlags() const
{
    return readDefaults(&VeskDatabaseConnectionDefaults::autoFlushMemoryFlags);
}

void VeskDatabase::setDefaultAutoFlushMemoryFlags(int flags)
{
    changeDefaults([=](VeskDatabaseConnectionDefaults &d) { d.setAutoFlushMemoryFlags(flags); });
}

// ---- connections

std::shared_ptr<VeskDatabaseConnection> VeskDatabase::newConnection()
{
    // The connection is made from a shared owner of the database; its registration is only queued,
    // so the connection can be returned before it is registered.
    auto connection = VeskDatabaseConnection::create(shared_from_this());
    addConnection(connection);
    return connection;
}

void VeskDatabase::addConnection(const std::shared_ptr<VeskDatabaseConnection> &connection)
{
    // Queued on the connection's own queue, so every transaction queued there later runs after it.
    std::weak_ptr<VeskDatabaseConnection> weakConnection = connection;
    connection->connectionQueue()->async([this, weakConnection] {
        const std::shared_ptr<VeskDatabaseConnection> strong = weakConnection.lock();
        if (!strong)
            return;
        // Registration runs on the snapshot queue behind the open block from `create`, so the file
        // is upgraded and prepared before this connection prepares; the connection's queue waits
        // for it.
        m_snapshotQueue->sync([&] {
            m_connectionStates.push_back(std::make_shared<VeskDatabaseConnectionState>(strong));
            // Known before the connection's first transaction: a read marks itself in it first of all.
            strong->m_state = m_connectionStates.back();
            // `prepare` runs while still on the snapshot queue, so no other snapshot-queue block
            // changes the snapshot or the connection list while it runs.
            strong->prepare();
        });
    });
}

void VeskDatabase::removeConnection(const VeskDatabaseConnection *connection)
{
    auto remove = [&] {
        auto it = std::find_if(m_connectionStates.begin(), m_connectionStates.end(),
                               [&](const auto &state) { return state->identity == connection; });
        if (it != m_connectionStates.end())
            m_connectionStates.erase(it);
    };
    // Removal is asked for both from blocks already on the snapshot queue and from outside it; a
    // sync from inside that serial queue would wait on itself, so there it runs directly.
    if (isOnSnapshotQueue())
        remove();
    else
        m_snapshotQueue->sync(remove);
}

QStringList VeskDatabase::previouslyRegisteredExtensionNamesForTesting() const
{
    // The testing reads go through the queue that owns the state, so each one waits for the work
    // queued there before it, the open block included.
    return m_snapshotQueue->sync([this] { return m_previouslyRegisteredExtensionNames; });
}

size_t VeskDatabase::connectionCountForTesting() const
{
    return m_snapshotQueue->sync([this] { return m_connectionStates.size(); });
}

quint64 VeskDatabase::snapshotForTesting() const
{
    return m_snapshotQueue->sync([this] { return m_snapshot; });
}

size_t VeskDatabase::changesetCountForTesting() const
{
    return m_snapshotQueue->sync([this] { return m_changesets->size(); });
}

void VeskDatabase::setWriterWaitProbeForTesting(std::function<void()> probe)
{
    // Set on the write queue, so it is not swapped while a block there is running.
    m_writeQueue->sync([&] { m_writerWaitProbe = std::move(probe); });
}
