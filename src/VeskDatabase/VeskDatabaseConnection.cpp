#include "VeskDatabase/VeskDatabaseConnection.h"

#include "VeskDatabase/Utilities/VeskDatabaseSql.h"
#include "VeskDatabase/VeskDatabase.h"
#include "VeskDatabase/VeskDatabaseConnectionState.h"
#include "VeskDatabase/VeskDatabaseExtension.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"
#include "VeskDatabase/VeskNull.h"
#include "VeskDatabase/VeskTouch.h"
#include "platform/Error.h"
#include "platform/Logging.h"
#include "platform/Notification.h"

#include <sqlite3.h>

#include <algorithm>
#include <cassert>
#include <limits>

namespace {

const QString kModifiedNotification = QStringLiteral("VeskDatabaseModifiedNotification");

// Runs `f` when the scope ends, also by an exception.
template <class F> class ScopeExit
{
public:
    explicit ScopeExit(F f) : m_f(std::move(f)) {}
    ~ScopeExit() { m_f(); }
    ScopeExit(const ScopeExit &) = delete;
    ScopeExit &operator=(const ScopeExit &) = delete;

private:
    F m_f;
};

} // namespace

VeskDatabaseConnection::VeskDatabaseConnection(Passkey, std::shared_ptr<VeskDatabase> database)
    : m_database(std::move(database)),
      m_connectionQueue(platform::DispatchQueue::createSerial(QStringLiteral("VeskDatabaseConnection")))
{
    m_connectionQueue->setSpecific(&m_isOnConnectionQueueKey, const_cast<void *>(m_isOnConnectionQueueKey));

    const VeskDatabaseConnectionDefaults defaults = m_database->connectionDefaults();
    quint32 keyLimit = 500;
    if (defaults.objectCacheEnabled()) {
        m_objectCacheLimit = defaults.objectCacheLimit();
        m_objectCache = std::make_unique<VeskObjectCache>();
        m_objectCache->setCountLimit(m_objectCacheLimit);
        keyLimit = m_objectCacheLimit == 0 ? 0 : std::max(keyLimit, m_objectCacheLimit);
    }
    if (defaults.metadataCacheEnabled()) {
        m_metadataCacheLimit = defaults.metadataCacheLimit();
        m_metadataCache = std::make_unique<VeskObjectCache>();
        m_metadataCache->setCountLimit(m_metadataCacheLimit);
        keyLimit = keyLimit == 0 || m_metadataCacheLimit == 0 ? 0 : std::max(keyLimit, m_metadataCacheLimit);
    }
    m_keyCache.setCountLimit(keyLimit);
    m_objectPolicy = defaults.objectPolicy();
    m_metadataPolicy = defaults.metadataPolicy();
    m_autoFlushMemoryFlags.store(defaults.autoFlushMemoryFlags());

    openHandle();
}

void VeskDatabaseConnection::openHandle()
{
    m_db = m_database->connectionPoolDequeue();
    if (m_db)
        return;
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
    const int rc = sqlite3_open_v2(m_database->databasePath().toUtf8().constData(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        if (m_db)
            VESK_LOG_WARN(QStringLiteral("Error opening database: %1 %2")
                              .arg(rc)
                              .arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
        else
            VESK_LOG_ERROR(QStringLiteral("Error opening database: %1").arg(rc));
        return;
    }
    sqlite3_wal_autocheckpoint(m_db, 0);
    sqlite3_busy_timeout(m_db, 50);

    // The pragma is per handle: set only on the database's own handle it would not reach a single
    // write of the connections, which do all the writing.
    const char *synchronous = nullptr;
    if (m_database->m_options.pragmaSynchronous() == VeskDatabaseOptions::PragmaSynchronousOff)
        synchronous = "PRAGMA synchronous = OFF;";
    else if (m_database->m_options.pragmaSynchronous() == VeskDatabaseOptions::PragmaSynchronousFull)
        synchronous = "PRAGMA synchronous = FULL;";
    if (synchronous) {
        const int pragmaRc = sqlite3_exec(m_db, synchronous, nullptr, nullptr, nullptr);
        if (pragmaRc != SQLITE_OK)
            VESK_LOG_ERROR(QStringLiteral("Error setting PRAGMA synchronous: %1 %2")
                               .arg(pragmaRc)
                               .arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
    }
}

std::shared_ptr<VeskDatabaseConnection> VeskDatabaseConnection::create(std::shared_ptr<VeskDatabase> database)
{
    auto connection = std::make_shared<VeskDatabaseConnection>(Passkey{}, std::move(database));
    std::weak_ptr<VeskDatabaseConnection> weak = connection;
    connection->m_memoryWarningToken = platform::NotificationCenter::defaultCenter().addObserver(
        memoryWarningNotificationName(), nullptr, [weak](const platform::Notification &) {
            if (const auto strong = weak.lock())
                strong->flushMemoryWithFlags(strong->autoFlushMemoryFlags());
        });
    return connection;
}

VeskDatabaseConnection::~VeskDatabaseConnection()
{
    platform::NotificationCenter::defaultCenter().removeObserver(m_memoryWarningToken);
    m_extensions.clear();
    _flushStatements();
    if (m_db) {
        // Only a handle in autocommit may serve another connection.
        if (!m_database->connectionPoolEnqueue(m_db)) {
            const int rc = sqlite3_close(m_db);
            if (rc != SQLITE_OK)
                VESK_LOG_ERROR(QStringLiteral("Error in sqlite_close: %1 %2")
                                   .arg(rc)
                                   .arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
        }
        m_db = nullptr;
    }
    m_database->removeConnection(this);
}

void VeskDatabaseConnection::prepare()
{
    assert(m_database->isOnSnapshotQueue());
    m_snapshot = m_database->m_snapshot;
    m_registeredExtensions = m_database->m_registeredExtensions;
    m_extensionsOrder = m_database->m_extensionsOrder;
    m_extensionDependencies = m_database->m_extensionDependencies;
    m_extensionsReady = m_registeredExtensions.isEmpty();
}

template <class F> auto VeskDatabaseConnection::onQueue(F &&f) const
{
    if (isOnConnectionQueue())
        return f();
    return m_connectionQueue->sync(std::forward<F>(f));
}

// ---- settings

void VeskDatabaseConnection::applySetting(const platform::DispatchBlock &change)
{
    if (isOnConnectionQueue())
        change();
    else
        m_connectionQueue->async(change);
}

void VeskDatabaseConnection::setCacheEnabled(std::unique_ptr<VeskObjectCache> &cache, const quint32 &limit,
                                             bool enabled)
{
    if (!enabled) {
        cache.reset();
    } else if (!cache) {
        cache = std::make_unique<VeskObjectCache>();
        cache->setCountLimit(limit);
    }
    updateKeyCacheLimit();
}

void VeskDatabaseConnection::setCacheLimit(VeskObjectCache *cache, quint32 &field, quint32 limit)
{
    if (limit == field)
        return;
    field = limit;
    if (cache) {
        cache->setCountLimit(limit);
        updateKeyCacheLimit();
    }
}

quint64 VeskDatabaseConnection::snapshot() const
{
    return onQueue([this] { return m_snapshot; });
}

quint64 VeskDatabaseConnection::snapshotForTesting() const
{
    return snapshot();
}

bool VeskDatabaseConnection::objectCacheEnabled() const
{
    return onQueue([this] { return m_objectCache != nullptr; });
}

void VeskDatabaseConnection::setObjectCacheEnabled(bool enabled)
{
    applySetting([this, enabled] { setCacheEnabled(m_objectCache, m_objectCacheLimit, enabled); });
}

quint32 VeskDatabaseConnection::objectCacheLimit() const
{
    return onQueue([this] { return m_objectCacheLimit; });
}

void VeskDatabaseConnection::setObjectCacheLimit(quint32 limit)
{
    applySetting([this, limit] { setCacheLimit(m_objectCache.get(), m_objectCacheLimit, limit); });
}

bool VeskDatabaseConnection::metadataCacheEnabled() const
{
    return onQueue([this] { return m_metadataCache != nullptr; });
}

void VeskDatabaseConnection::setMetadataCacheEnabled(bool enabled)
{
    applySetting([this, enabled] { setCacheEnabled(m_metadataCache, m_metadataCacheLimit, enabled); });
}

quint32 VeskDatabaseConnection::metadataCacheLimit() const
{
    return onQueue([this] { return m_metadataCacheLimit; });
}

void VeskDatabaseConnection::setMetadataCacheLimit(quint32 limit)
{
    applySetting([this, limit] { setCacheLimit(m_metadataCache.get(), m_metadataCacheLimit, limit); });
}

int VeskDatabaseConnection::objectPolicy() const
{
    return onQueue([this] { return m_objectPolicy; });
}

void VeskDatabaseConnection::setObjectPolicy(int policy)
{
    applySetting([this, policy] { m_objectPolicy = VeskDatabaseConnectionDefaults::validPolicy(policy); });
}

int VeskDatabaseConnection::metadataPolicy() const
{
    return onQueue([this] { return m_metadataPolicy; });
}

void VeskDatabaseConnection::setMetadataPolicy(int policy)
{
    applySetting([this, policy] { m_metadataPolicy = VeskDatabaseConnectionDefaults::validPolicy(policy); });
}

QString VeskDatabaseConnection::name() const
{
    std::lock_guard lock(m_lock);
    return m_name;
}

void VeskDatabaseConnection::setName(const QString &name)
{
    std::lock_guard lock(m_lock);
    m_name = name;
}

// The key cache must hold the rowid of every cached object and metadata value.
void VeskDatabaseConnection::updateKeyCacheLimit()
{
    quint32 limit = 500;
    for (const auto &cache : {m_objectCache.get(), m_metadataCache.get()}) {
        if (!cache)
            continue;
        if (cache->countLimit() == 0) {
            limit = 0;
            break;
        }
        limit = std::max(limit, cache->countLimit());
    }
    m_keyCache.setCountLimit(limit);
}

quint32 VeskDatabaseConnection::keyCacheLimitForTesting() const
{
    return onQueue([this] { return m_keyCache.countLimit(); });
}

VeskDatabaseConnection::CacheCountsForTesting VeskDatabaseConnection::cacheCountsForTesting() const
{
    return onQueue([this] {
        CacheCountsForTesting counts;
        counts.objects = m_objectCache ? m_objectCache->count() : 0;
        counts.metadata = m_metadataCache ? m_metadataCache->count() : 0;
        counts.keys = m_keyCache.count();
        return counts;
    });
}

int VeskDatabaseConnection::preparedStatementCountForTesting() const
{
    return onQueue([this] {
        return int(std::count_if(std::begin(m_statements), std::end(m_statements),
                                 [](sqlite3_stmt *stmt) { return stmt != nullptr; }));
    });
}

std::optional<platform::ObjectPtr>
VeskDatabaseConnection::cachedObjectForTesting(const VeskCollectionKey &collectionKey) const
{
    assert(isOnConnectionQueue());
    const platform::ObjectPtr *found =
        m_objectCache ? m_objectCache->peekObjectForKey(collectionKey) : nullptr;
    return found ? std::optional(*found) : std::nullopt;
}

std::optional<platform::ObjectPtr>
VeskDatabaseConnection::cachedMetadataForTesting(const VeskCollectionKey &collectionKey) const
{
    assert(isOnConnectionQueue());
    const platform::ObjectPtr *found =
        m_metadataCache ? m_metadataCache->peekObjectForKey(collectionKey) : nullptr;
    return found ? std::optional(*found) : std::nullopt;
}

std::optional<VeskCollectionKey> VeskDatabaseConnection::cachedKeyForTesting(qint64 rowid) const
{
    assert(isOnConnectionQueue());
    const VeskCollectionKey *found = m_keyCache.peekObjectForKey(rowid);
    return found ? std::optional(*found) : std::nullopt;
}

VeskDatabaseChangeset VeskDatabaseConnection::changeRecordsForTesting() const
{
    assert(isOnConnectionQueue());
    VeskDatabaseChangeset records;
    records.objectChanges = m_objectChanges;
    records.metadataChanges = m_metadataChanges;
    records.removedKeys = m_removedKeys;
    records.removedCollections = m_removedCollections;
    records.removedRowids = m_removedRowids;
    records.allKeysRemoved = m_allKeysRemoved;
    return records;
}

// ---- memory

void VeskDatabaseConnection::flushMemoryWithFlags(int flags)
{
    onQueue([this, flags] { _flushMemoryWithFlags(flags); });
}

void VeskDatabaseConnection::clearCaches()
{
    m_keyCache.removeAllObjects();
    if (m_objectCache)
        m_objectCache->removeAllObjects();
    if (m_metadataCache)
        m_metadataCache->removeAllObjects();
}

void VeskDatabaseConnection::_flushMemoryWithFlags(int flags)
{
    if (flags & VeskDatabaseConnectionDefaults::FlushMemoryCaches)
        clearCaches();
    if (flags & VeskDatabaseConnectionDefaults::FlushMemoryStatements)
        _flushStatements();
    for (const auto &extensionConnection : std::as_const(m_extensions))
        extensionConnection->_flushMemoryWithFlags(flags);
}

void VeskDatabaseConnection::_flushStatements()
{
    for (sqlite3_stmt *&stmt : m_statements) {
        if (stmt) {
            sqlite3_finalize(stmt);
            stmt = nullptr;
        }
    }
}

// ---- statements

sqlite3_stmt *VeskDatabaseConnection::prepareStatement(StatementIndex index, const char *name,
                                                       const char *sql)
{
    sqlite3_stmt *&stmt = m_statements[index];
    const int rc = sqlite3_prepare_v2(m_db, sql, int(strlen(sql) + 1), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        VESK_LOG_ERROR(QStringLiteral("Error creating '%1': %2 %3")
                           .arg(QLatin1String(name))
                           .arg(rc)
                           .arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
        stmt = nullptr;
    }
    return stmt;
}

// ---- extensions

std::shared_ptr<VeskDatabaseExtensionConnection> VeskDatabaseConnection::extension(const QString &name)
{
    return onQueue([&]() -> std::shared_ptr<VeskDatabaseExtensionConnection> {
        if (auto found = m_extensions.value(name))
            return found;
        if (m_extensionsReady)
            return nullptr;
        const std::shared_ptr<VeskDatabaseExtension> extension = m_registeredExtensions.value(name);
        if (!extension)
            return nullptr;
        auto made = extension->newConnection(shared_from_this());
        if (made)
            m_extensions.insert(name, made);
        return made;
    });
}

const QHash<QString, std::shared_ptr<VeskDatabaseExtensionConnection>> &VeskDatabaseConnection::extensions()
{
    assert(isOnConnectionQueue());
    if (!m_extensionsReady) {
        for (auto it = m_registeredExtensions.cbegin(); it != m_registeredExtensions.cend(); ++it) {
            if (m_extensions.contains(it.key()))
                continue;
            if (auto made = it.value()->newConnection(shared_from_this()))
                m_extensions.insert(it.key(), made);
        }
        m_extensionsReady = true;
    }
    return m_extensions;
}

// ---- transactions

// Waiting for the own queue from inside it, or for the write queue from inside a read-write block,
// would never return.
void VeskDatabaseConnection::checkNotNested(bool readWrite) const
{
    if (isOnConnectionQueue())
        throw platform::Exception(
            QStringLiteral("VeskDatabaseException"),
            QStringLiteral("A transaction block may not start a transaction of its own connection"));
    if (readWrite && m_database->isOnWriteQueue())
        throw platform::Exception(
            QStringLiteral("VeskDatabaseException"),
            QStringLiteral("A read-write block may not start another read-write transaction"));
}

void VeskDatabaseConnection::readWithBlock(const ReadBlock &block)
{
    checkNotNested(false);
    m_connectionQueue->sync([&] { runReadTransaction(block); });
}

void VeskDatabaseConnection::asyncReadWithBlock(ReadBlock block, platform::DispatchBlock completion,
                                                platform::DispatchQueuePtr completionQueue)
{
    runAsync([self = shared_from_this(), block = std::move(block)] { self->runReadTransaction(block); },
             std::move(completion), std::move(completionQueue));
}

void VeskDatabaseConnection::readWriteWithBlock(const ReadWriteBlock &block)
{
    checkNotNested(true);
    m_connectionQueue->sync([&] { runReadWriteTransaction(block); });
}

void VeskDatabaseConnection::asyncReadWriteWithBlock(ReadWriteBlock block, platform::DispatchBlock completion,
                                                     platform::DispatchQueuePtr completionQueue)
{
    runAsync([self = shared_from_this(), block = std::move(block)] { self->runReadWriteTransaction(block); },
             std::move(completion), std::move(completionQueue));
}

void VeskDatabaseConnection::runAsync(platform::DispatchBlock transaction, platform::DispatchBlock completion,
                                      platform::DispatchQueuePtr completionQueue)
{
    m_connectionQueue->async([transaction = std::move(transaction), completion = std::move(completion),
                              completionQueue = std::move(completionQueue)] {
        // A block that throws still ended its transaction: whoever waits for the completion gets it.
        ScopeExit complete([&] {
            if (completion)
                (completionQueue ? completionQueue : platform::DispatchQueue::main())->async(completion);
        });
        transaction();
    });
}

void VeskDatabaseConnection::runReadTransaction(const ReadBlock &block)
{
    assert(isOnConnectionQueue());
    VeskDatabaseReadTransaction transaction(this, false);
    // A block that throws, or a start that throws while catching up, still ends the read, so the
    // lock record never keeps a dead reader that a writer would wait for.
    ScopeExit end([&] { postReadTransaction(transaction); });
    preReadTransaction(transaction);
    block(transaction);
}

void VeskDatabaseConnection::runReadWriteTransaction(const ReadWriteBlock &block)
{
    assert(isOnConnectionQueue());
    {
        std::lock_guard lock(m_lock);
        if (m_writeQueueSuspended) {
            m_database->m_writeQueue->resume();
            m_writeQueueSuspended = false;
        }
        m_activeReadWriteTransaction = true;
    }
    ScopeExit inactive([this] {
        std::lock_guard lock(m_lock);
        m_activeReadWriteTransaction = false;
    });

    m_database->m_writeQueue->sync([&] {
        VeskDatabaseReadWriteTransaction transaction(this);
        try {
            preReadWriteTransaction(transaction);
            block(transaction);
        } catch (...) {
            transaction.rollback();
            postReadWriteTransaction(transaction);
            throw;
        }
        postReadWriteTransaction(transaction);
    });
}

std::shared_ptr<VeskDatabaseConnectionState> VeskDatabaseConnection::myState() const
{
    assert(m_database->isOnSnapshotQueue());
    for (const auto &state : m_database->m_connectionStates) {
        if (state->identity == this)
            return state;
    }
    assert(!"a connection with a transaction is registered");
    return nullptr;
}

void VeskDatabaseConnection::catchUpTo(quint64 snapshot)
{
    assert(m_database->isOnSnapshotQueue());
    if (m_snapshot >= snapshot)
        return;
    for (const auto &changeset : m_database->pendingAndCommittedChangesSince(m_snapshot, snapshot))
        noteCommittedChanges(changeset);
}

// Until change sets carry values between connections, another connection's change evicts the
// entry, so the next read goes to SQLite.
void VeskDatabaseConnection::noteCommittedChanges(
    const std::shared_ptr<const VeskDatabaseChangeset> &changeset)
{
    if (changeset->snapshot <= m_snapshot)
        return;
    if (changeset->allKeysRemoved || !changeset->removedCollections.isEmpty()) {
        clearCaches();
    } else {
        for (const auto &[collectionKey, value] : changeset->objectChanges) {
            if (m_objectCache && !VeskTouch::isTouch(value))
                m_objectCache->removeObjectForKey(collectionKey);
        }
        for (const auto &[collectionKey, value] : changeset->metadataChanges) {
            if (m_metadataCache && !VeskTouch::isTouch(value))
                m_metadataCache->removeObjectForKey(collectionKey);
        }
        for (const VeskCollectionKey &collectionKey : changeset->removedKeys) {
            if (m_objectCache)
                m_objectCache->removeObjectForKey(collectionKey);
            if (m_metadataCache)
                m_metadataCache->removeObjectForKey(collectionKey);
        }
        for (qint64 rowid : changeset->removedRowids)
            m_keyCache.removeObjectForKey(rowid);
    }
    for (auto it = changeset->extensions.cbegin(); it != changeset->extensions.cend(); ++it) {
        if (const auto extensionConnection = m_extensions.value(it.key()))
            extensionConnection->processChangeset(*changeset);
    }
    m_snapshot = changeset->snapshot;
}

void VeskDatabaseConnection::preReadTransaction(VeskDatabaseReadTransaction &transaction)
{
    transaction.beginTransaction(); // SQLite fixes the read snapshot only at the first read
    m_database->m_snapshotQueue->sync([&] {
        const auto state = myState();
        bool writerActive = false;
        for (const auto &other : m_database->m_connectionStates) {
            if (other != state && other->veskLevelExclusiveWriteLock)
                writerActive = true;
        }
        // One transaction at a time per connection: never both locks on one record.
        assert(!state->veskLevelSharedReadLock && !state->veskLevelExclusiveWriteLock);
        state->veskLevelSharedReadLock = true;
        if (!writerActive) {
            // Lazy: take the in-memory snapshot; a committing writer waits until the first read
            // has fixed SQLite's snapshot to match it.
            catchUpTo(m_database->m_snapshot);
            state->lastKnownSnapshot = m_snapshot;
            state->sqlLevelSharedReadLock = false;
            m_needsMarkSqlLevelSharedReadLock = true;
        } else {
            // Reading the file's number fixes SQLite's snapshot at once, so the writer never waits.
            catchUpTo(readSnapshotFromDatabase());
            state->lastKnownSnapshot = m_snapshot;
            state->longLivedReadTransaction = false;
            state->sqlLevelSharedReadLock = true;
            m_needsMarkSqlLevelSharedReadLock = false;
        }
    });
}

void VeskDatabaseConnection::markSqlLevelSharedReadLockAcquired()
{
    if (!m_needsMarkSqlLevelSharedReadLock)
        return;
    std::shared_ptr<VeskDatabaseConnectionState> writer;
    m_database->m_snapshotQueue->sync([&] {
        const auto state = myState();
        state->sqlLevelSharedReadLock = true;
        bool lazyReaderLeft = false;
        std::shared_ptr<VeskDatabaseConnectionState> waiting;
        for (const auto &other : m_database->m_connectionStates) {
            if (other == state)
                continue;
            if (other->veskLevelSharedReadLock && !other->sqlLevelSharedReadLock)
                lazyReaderLeft = true;
            if (other->waitingForWriteLock)
                waiting = other;
        }
        if (!lazyReaderLeft)
            writer = waiting;
    });
    m_needsMarkSqlLevelSharedReadLock = false;
    if (writer)
        writer->signalWriteLock();
}

void VeskDatabaseConnection::postReadTransaction(VeskDatabaseReadTransaction &transaction)
{
    transaction.commitTransaction();
    m_needsMarkSqlLevelSharedReadLock = false;
    quint64 minimum = 0;
    std::shared_ptr<VeskDatabaseConnectionState> writer;
    m_database->m_snapshotQueue->sync([&] {
        minimum = m_database->m_snapshot;
        const auto state = myState();
        const bool heldWriter = state->veskLevelSharedReadLock && !state->sqlLevelSharedReadLock;
        state->veskLevelSharedReadLock = false;
        state->sqlLevelSharedReadLock = false;
        state->longLivedReadTransaction = false;
        bool lazyReaderLeft = false;
        std::shared_ptr<VeskDatabaseConnectionState> waiting;
        for (const auto &other : m_database->m_connectionStates) {
            if (other == state)
                continue;
            if (other->veskLevelSharedReadLock) {
                minimum = std::min(minimum, other->lastKnownSnapshot);
                if (!other->sqlLevelSharedReadLock)
                    lazyReaderLeft = true;
            } else if (other->veskLevelExclusiveWriteLock) {
                minimum = std::min(minimum, other->lastKnownSnapshot);
                if (other->waitingForWriteLock)
                    waiting = other;
            }
        }
        if (heldWriter && !lazyReaderLeft)
            writer = waiting;
    });
    // This reader held the oldest snapshot: the log frames it kept are free now.
    if (m_snapshot < minimum)
        m_database->asyncCheckpoint(minimum);
    if (writer)
        writer->signalWriteLock();
}

void VeskDatabaseConnection::preReadWriteTransaction(VeskDatabaseReadWriteTransaction &transaction)
{
    transaction.beginTransaction();
    m_database->m_snapshotQueue->sync([&] {
        const auto state = myState();
        assert(!state->veskLevelSharedReadLock && !state->veskLevelExclusiveWriteLock);
        state->veskLevelExclusiveWriteLock = true;
        catchUpTo(m_database->m_snapshot);
        state->lastKnownSnapshot = m_snapshot;
    });
    m_needsMarkSqlLevelSharedReadLock = false;
    m_hasDiskChanges = false;
    resetChangeRecords();
    // Code of this connection that asks whether it runs on its own queue must find yes here too.
    m_database->m_writeQueue->setSpecific(&m_isOnConnectionQueueKey,
                                          const_cast<void *>(m_isOnConnectionQueueKey));
}

void VeskDatabaseConnection::resetChangeRecords()
{
    // Records handed to a change set leave empty maps without buckets; sizing them like the last
    // ones spares the rehashes of a transaction of the same size.
    const size_t objectCount = std::max(m_objectChanges.size(), m_lastObjectChangeCount);
    const size_t metadataCount = std::max(m_metadataChanges.size(), m_lastMetadataChangeCount);
    m_objectChanges.clear();
    m_metadataChanges.clear();
    m_objectChanges.reserve(objectCount);
    m_metadataChanges.reserve(metadataCount);
    m_removedKeys.clear();
    m_removedCollections.clear();
    m_removedRowids.clear();
    m_allKeysRemoved = false;
}

void VeskDatabaseConnection::postReadWriteTransaction(VeskDatabaseReadWriteTransaction &transaction)
{
    ScopeExit leaveWriteQueue(
        [this] { m_database->m_writeQueue->setSpecific(&m_isOnConnectionQueueKey, nullptr); });
    if (transaction.isRolledBack()) {
        rollbackReadWriteTransaction(transaction);
        return;
    }
    try {
        commitReadWriteTransaction(transaction);
    } catch (...) {
        // An extension threw: nothing of the transaction may stay, also when SQLite has rolled back
        // by itself already (the lock and the caches are the store's). A failed commit has cleaned
        // up already.
        if (!transaction.isRolledBack())
            rollbackReadWriteTransaction(transaction);
        throw;
    }
}

std::shared_ptr<VeskDatabaseChangeset> VeskDatabaseConnection::getInternalChangeset()
{
    std::shared_ptr<VeskDatabaseChangeset> internal;
    for (auto it = m_extensions.cbegin(); it != m_extensions.cend(); ++it) {
        QVariantMap internalPart;
        QVariantMap externalPart;
        bool diskChanges = false;
        it.value()->getInternalChangeset(&internalPart, &externalPart, &diskChanges);
        if (diskChanges)
            m_hasDiskChanges = true;
        if (!internalPart.isEmpty()) {
            if (!internal)
                internal = std::make_shared<VeskDatabaseChangeset>();
            internal->extensions.insert(it.key(), internalPart);
        }
    }
    const bool changed = !m_objectChanges.empty() || !m_metadataChanges.empty() || !m_removedKeys.empty() ||
                         !m_removedCollections.isEmpty() || !m_removedRowids.empty() || m_allKeysRemoved;
    if (changed) {
        if (!internal)
            internal = std::make_shared<VeskDatabaseChangeset>();
        m_lastObjectChangeCount = m_objectChanges.size();
        m_lastMetadataChangeCount = m_metadataChanges.size();
        internal->objectChanges = std::move(m_objectChanges);
        internal->metadataChanges = std::move(m_metadataChanges);
        internal->removedKeys = std::move(m_removedKeys);
        internal->removedCollections = std::move(m_removedCollections);
        internal->removedRowids = std::move(m_removedRowids);
        internal->allKeysRemoved = m_allKeysRemoved;
    }
    return internal;
}

void VeskDatabaseConnection::commitReadWriteTransaction(VeskDatabaseReadWriteTransaction &transaction)
{
    // 1. Extensions write back what they hold.
    transaction.preCommitReadWriteTransaction();

    // 2-3. The change set, and the snapshot it makes.
    std::shared_ptr<VeskDatabaseChangeset> internal = getInternalChangeset();
    const quint64 previousSnapshot = m_snapshot;
    bool producesSnapshot = internal || m_hasDiskChanges;
    if (producesSnapshot) {
        quint64 newSnapshot = m_snapshot + 1;
        if (m_hasDiskChanges && !incrementSnapshotInDatabase(&newSnapshot)) {
            failCommit(transaction, previousSnapshot, nullptr);
            return;
        }
        m_snapshot = newSnapshot;
        if (!internal)
            internal = std::make_shared<VeskDatabaseChangeset>();
        internal->snapshot = newSnapshot;
    }

    // 5. Wait for readers that took the in-memory snapshot and have not read yet: SQLite would give
    // them this commit, their caches the state before it.
    for (;;) {
        std::shared_ptr<VeskDatabaseConnectionState> state;
        bool readerFound = false;
        m_database->m_snapshotQueue->sync([&] {
            state = myState();
            for (const auto &other : m_database->m_connectionStates) {
                if (other != state && other->veskLevelSharedReadLock && !other->sqlLevelSharedReadLock)
                    readerFound = true;
            }
            if (readerFound) {
                state->waitingForWriteLock = true;
                state->prepareWriteLock();
            } else {
                state->waitingForWriteLock = false;
                // From here on a reader that starts can catch up to this commit.
                if (internal)
                    m_database->notePendingChanges(internal);
            }
        });
        if (!readerFound)
            break;
        if (m_database->m_writerWaitProbe)
            m_database->m_writerWaitProbe();
        state->waitForWriteLock();
    }

    // 6. Extensions' commit steps, then COMMIT.
    bool committed = false;
    try {
        committed = transaction.commitTransaction();
    } catch (...) {
        // An extension's commit step threw: its change set is listed already and must go.
        failCommit(transaction, previousSnapshot, internal);
        throw;
    }
    if (!committed) {
        failCommit(transaction, previousSnapshot, internal);
        return;
    }

    // 7. Publish.
    quint64 minimum = std::numeric_limits<quint64>::max();
    m_database->m_snapshotQueue->sync([&] {
        if (internal)
            m_database->noteCommittedChanges(internal, this);
        const auto state = myState();
        for (const auto &other : m_database->m_connectionStates) {
            if (other->veskLevelSharedReadLock)
                minimum = std::min(minimum, other->lastKnownSnapshot);
        }
        state->veskLevelExclusiveWriteLock = false;
        state->waitingForWriteLock = false;
    });

    // 8. No reader needs older frames of the log.
    if (internal && minimum == std::numeric_limits<quint64>::max())
        m_database->asyncCheckpoint(m_snapshot);

    // 9. The notification goes out without the writer waiting for its observers.
    if (internal) {
        std::weak_ptr<VeskDatabase> weakDatabase = m_database;
        const QVariantMap userInfo{{QStringLiteral("snapshot"), QVariant::fromValue(internal->snapshot)}};
        platform::DispatchQueue::main()->async([weakDatabase, userInfo] {
            if (const auto database = weakDatabase.lock())
                platform::NotificationCenter::defaultCenter().post(
                    kModifiedNotification, platform::NotificationObject(database), userInfo);
        });
    }

    // 10. The change set owns the records now; start empty.
    resetChangeRecords();
}

// COMMIT (or the snapshot row) failed: the file keeps the state before the transaction, so nothing
// of it may be published and the writer's caches, which hold its values, are emptied.
void VeskDatabaseConnection::failCommit(VeskDatabaseReadWriteTransaction &transaction,
                                        quint64 previousSnapshot,
                                        const std::shared_ptr<VeskDatabaseChangeset> &pending)
{
    transaction.rollback();
    transaction.rollbackTransaction();
    m_snapshot = previousSnapshot;
    m_database->m_snapshotQueue->sync([&] {
        if (pending)
            m_database->dropPendingChanges(pending);
        const auto state = myState();
        state->veskLevelExclusiveWriteLock = false;
        state->waitingForWriteLock = false;
    });
    clearCaches();
    resetChangeRecords();
}

void VeskDatabaseConnection::rollbackReadWriteTransaction(VeskDatabaseReadWriteTransaction &transaction)
{
    m_database->m_snapshotQueue->sync([&] {
        const auto state = myState();
        state->veskLevelExclusiveWriteLock = false;
        state->waitingForWriteLock = false;
    });
    transaction.rollbackTransaction();
    postRollbackCleanup();
}

// SQLite hands the rowids of rolled-back inserts out again, so the key cache goes too.
void VeskDatabaseConnection::postRollbackCleanup()
{
    clearCaches();
    resetChangeRecords();
}

quint64 VeskDatabaseConnection::readSnapshotFromDatabase()
{
    sqlite3_stmt *stmt = veskGetDataForKeyStatement();
    if (!stmt)
        return 0;
    veskBindText(stmt, 1, QStringLiteral(""));
    veskBindText(stmt, 2, QStringLiteral("snapshot"));
    quint64 result = 0;
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW)
        result = quint64(sqlite3_column_int64(stmt, 0));
    else if (rc != SQLITE_DONE)
        VESK_LOG_ERROR(QStringLiteral("Error executing 'veskGetDataForKeyStatement': %1 %2")
                           .arg(rc)
                           .arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
    sqlite3_clear_bindings(stmt);
    sqlite3_reset(stmt);
    return result;
}

bool VeskDatabaseConnection::incrementSnapshotInDatabase(quint64 *snapshot)
{
    *snapshot = m_snapshot + 1;
    sqlite3_stmt *stmt = veskSetDataForKeyStatement();
    if (!stmt)
        return false;
    veskBindText(stmt, 1, QStringLiteral(""));
    veskBindText(stmt, 2, QStringLiteral("snapshot"));
    sqlite3_bind_int64(stmt, 3, qint64(*snapshot));
    const int rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE)
        VESK_LOG_ERROR(QStringLiteral("Error executing 'veskSetDataForKeyStatement': %1 %2")
                           .arg(rc)
                           .arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
    sqlite3_clear_bindings(stmt);
    sqlite3_reset(stmt);
    return rc == SQLITE_DONE;
}

platform::ObjectPtr VeskDatabaseConnection::changeValue(const platform::ObjectPtr &value, int policy) const
{
    if (!value)
        return VeskNull::null();
    switch (policy) {
    case 1:
        return value;
    case 2:
        return value->copy();
    default:
        return VeskNull::null();
    }
}
