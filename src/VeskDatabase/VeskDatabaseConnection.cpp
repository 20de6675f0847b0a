/*
 * Keeps one SQLite handle, taken from the database's pool or opened through the store's file
 * layer, together with the connection's caches of objects, metadata and keys, whose limits stay
 * linked. Every piece of connection state is read and changed on its serial connection queue:
 * getters go through onQueue, and setters go through applySetting, which runs the change in place
 * when already on that queue and queues it otherwise. A read transaction holds incoming change-set
 * deliveries until it ends. A read-write transaction first lets go of any long-lived read and any
 * kept SQLite read, then waits for the database's write queue, and commits or rolls back there. A
 * thread-local list of running transactions turns nesting that could never return into an
 * exception, and fixes lazy read snapshots before a wait. The destructor ends any open read and
 * then returns the handle to the pool or closes it.
 */
#include "VeskDatabase/VeskDatabaseConnectionPrivate.h"

#include "VeskDatabase/Utilities/VeskDatabaseStatement.h"
#include "VeskDatabase/Utilities/VeskScopeExit.h"
#include "VeskDatabase/VeskDatabaseConnectionState.h"
#include "VeskDatabase/VeskDatabaseExtension.h"
#include "VeskDatabase/VeskDatabaseFileLayer.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"
#include "platform/Error.h"
#include "platform/Notification.h"

#include <sqlite3.h>

#include <algorithm>
#include <cassert>
#include <cstring>

VeskDatabaseConnection::VeskDatabaseConnection(Passkey, std::shared_ptr<VeskDatabase> database)
    : m_database(std::move(database)),
      m_connectionQueue(platform::DispatchQueue::createSerial(QStringLiteral("VeskDatabaseConnection")))
{
    // The connection's own key is stored on its queue; looking that key up is how code can tell
    // that it is running on this queue.
    m_connectionQueue->setSpecific(&m_isOnConnectionQueueKey, const_cast<void *>(m_isOnConnectionQueueKey));

    const VeskDatabaseConnectionDefaults defaults = m_database->connectionDefaults();
    // The key cache holds at least 500 entries and grows to the largest limit of an enabled cache,
    // and it is 0 as soon as an enabled cache has limit 0. For example, an object limit of 250
    // keeps 500, an object limit of 2000 gives 2000, and a metadata limit of 0 gives 0.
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
        // Once keyLimit is 0 it stays 0; this is the same rule that updateKeyCacheLimit applies
        // later.
        keyLimit = keyLimit == 0 || m_metadataCacheLimit == 0 ? 0 : std::max(keyLimit, m_metadataCacheLimit);
    }
    m_keyCache.setCountLimit(keyLimit);
    m_objectPolicy = defaults.objectPolicy();
    m_metadataPolicy = defaults.metadataPolicy();
    m_autoFlushMemoryFlags.store(defaults.autoFlushMemoryFlags());

    // A failed open is only logged and leaves m_db null, so construction itself never fails.
    openHandle();
}

void VeskDatabaseConnection::openHandle()
{
    // A handle from the pool is used as it is, and the setup below is not repeated for it.
    m_db = m_database->connectionPoolDequeue();
    if (m_db)
        return;
    // NOMUTEX leaves the handle without SQLite's own locking, so its users must keep its calls one
    // at a time; PRIVATECACHE gives each handle a page cache of its own.
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
    const int rc =
        sqlite3_open_v2(m_database->databasePath().toUtf8().constData(), &m_db, flags, vesk::fileLayerName());
    // sqlite3_open_v2 can hand back a handle even when it fails; only then is there an error
    // message to read from it.
    if (rc != SQLITE_OK) {
        if (m_db)
            VESK_CONNECTION_LOG_WARN(QStringLiteral("Error opening database: %1 %2")
                                         .arg(rc)
                                         .arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
        else
            VESK_CONNECTION_LOG_ERROR(QStringLiteral("Error opening database: %1").arg(rc));
        return;
    }
    // This must come before configureConnectionHandle: turning off automatic checkpoints uses the
    // same hook slot that installs noteLogFrames, and the second call would replace the first.
    sqlite3_wal_autocheckpoint(m_db, 0);
    // A locked database is retried for up to 50 ms before a call returns SQLITE_BUSY.
    sqlite3_busy_timeout(m_db, 50);
    m_database->configureConnectionHandle(m_db);

    // The pragma is per handle: set only on the database's own handle it would not reach a single
    // write of the connections, which do all the writing.
    const char *synchronous = nullptr;
    // Any other option leaves SQLite's default synchronous setting in place.
    if (m_database->m_options.pragmaSynchronous() == VeskDatabaseOptions::PragmaSynchronousOff)
        synchronous = "PRAGMA synchronous = OFF;";
    else if (m_database->m_options.pragmaSynchronous() == VeskDatabaseOptions::PragmaSynchronousFull)
        synchronous = "PRAGMA synchronous = FULL;";
    if (synchronous) {
        const int pragmaRc = sqlite3_exec(m_db, synchronous, nullptr, nullptr, nullptr);
        if (pragmaRc != SQLITE_OK)
            VESK_CONNECTION_LOG_ERROR(QStringLiteral("Error setting PRAGMA synchronous: %1 %2")
                                          .arg(pragmaRc)
                                          .arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
    }
    // A failure here is only logged; the handle is used without the batching.
    const int batchingRc = vesk::enableLogWriteBatching(m_db);
    if (batchingRc != SQLITE_OK)
        VESK_CONNECTION_LOG_WARN(QStringLiteral("Error setting up the log's write batching: %1 %2")
                                     .arg(batchingRc)
                                     .arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
}

std::shared_ptr<VeskDatabaseConnection> VeskDatabaseConnection::create(std::shared_ptr<VeskDatabase> database)
{
    // The Passkey lets only create build a connection, so every connection is owned by a
    // shared_ptr before its observer is added.
    auto connection = std::make_shared<VeskDatabaseConnection>(Passkey{}, std::move(database));
    std::weak_ptr<VeskDatabaseConnection> weak = connection;
    // The observer holds only a weak reference, so it never keeps the connection alive, and a
    // memory warning that comes after the connection is gone does nothing.
    connection->m_memoryWarningToken = platform::NotificationCenter::defaultCenter().addObserver(
        memoryWarningNotificationName(), nullptr, [weak](const platform::Notification &) {
            if (const auto strong = weak.lock())
                strong->flushMemoryWithFlags(strong->autoFlushMemoryFlags());
        });
    return connection;
}

VeskDatabaseConnection::~VeskDatabaseConnection()
{
    // Nothing else runs for this connection any more. A long-lived read still open lets go of its
    // snapshot before the handle can serve another connection; its notifications are dropped.
    if (m_longLivedReadTransaction) {
        // The read is ended before the handle can go back to the pool, so no other connection ever
        // inherits this snapshot.
        postReadTransaction(*m_longLivedReadTransaction);
        m_longLivedReadTransaction.reset();
    }
    // Ending the kept SQLite read as well leaves the handle in autocommit, which the pool below
    // requires.
    if (m_state)
        endKeptSqliteRead();
    platform::NotificationCenter::defaultCenter().removeObserver(m_memoryWarningToken);
    // Extension connections go before the statements are finalized and before the handle is handed
    // on.
    m_extensions.clear();
    // Passing true finalizes statements that are still in use too, since nothing runs for this
    // connection any more.
    _flushStatements(true);
    if (m_db) {
        // Only a handle in autocommit may serve another connection.
        if (!m_database->connectionPoolEnqueue(m_db)) {
            const int rc = sqlite3_close(m_db);
            if (rc != SQLITE_OK)
                VESK_CONNECTION_LOG_ERROR(QStringLiteral("Error in sqlite_close: %1 %2")
                                              .arg(rc)
                                              .arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
        }
        m_db = nullptr;
    }
    // The connection is removed from the database's list only after its handle is settled.
    m_database->removeConnection(this);
}

void VeskDatabaseConnection::prepare()
{
    // The copy is made on the snapshot queue, so the snapshot and the registrations belong to the
    // same committed state.
    assert(m_database->isOnSnapshotQueue());
    m_snapshot = m_database->m_snapshot;
    m_registeredExtensions = m_database->m_registeredExtensions;
    m_extensionsOrder = m_database->m_extensionsOrder;
    m_extensionDependencies = m_database->m_extensionDependencies;
    m_registeredTables = m_database->m_registeredTables;
    // With nothing registered there is nothing for extensions() to build, so the connection counts
    // as ready at once.
    m_extensionsReady = m_registeredExtensions.isEmpty();
}

// ---- settings

void VeskDatabaseConnection::applySetting(const platform::DispatchBlock &change)
{
    // From inside one of its own blocks the change takes effect at once. From any other thread the
    // setter returns before the change is applied, and it runs in queue order with later blocks.
    if (isOnConnectionQueue())
        change();
    else
        m_connectionQueue->async(change);
}

void VeskDatabaseConnection::setCacheEnabled(std::unique_ptr<VeskObjectCache> &cache, const quint32 &limit,
                                             bool enabled)
{
    // Disabling drops everything cached. Enabling a cache that already exists keeps its contents
    // and its limit.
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
    // The limit is stored even when the cache is disabled, so enabling the cache later uses it.
    if (limit == field)
        return;
    field = limit;
    // A disabled cache does not count toward the key cache's limit, so the key limit is recomputed
    // only when the cache exists.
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

quint64 VeskDatabaseConnection::sqliteReadsEndedForTesting() const
{
    return onQueue([this] { return m_sqliteReadsEnded; });
}

bool VeskDatabaseConnection::keepsSqliteReadForTesting() const
{
    return onQueue([this] { return m_sqliteReadKept; });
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
    // The name is guarded by m_lock rather than the queue, so reading it never waits for a running
    // transaction.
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
    // For example, objects at 1000 with metadata disabled give 1000; objects at 100 with metadata
    // at 300 give 500; either enabled cache at 0 gives 0.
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

VeskChangeRecords VeskDatabaseConnection::changeRecordsForTesting() const
{
    assert(isOnConnectionQueue());
    // Builds records from the log without emptying it, always as for a log too large to build at
    // commit, so the running transaction continues unchanged.
    return m_changes.peek();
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

// A statement in the middle of its rows (a walk's block, or a deserializer of a row being read,
// asked for the flush) is not finalized under its user: the flush finishes when the walk or the
// transaction ends.
void VeskDatabaseConnection::_flushStatements(bool inUseToo)
{
    // The answer of veskFinalizeStatements is kept so that finishStatementFlush knows whether the
    // flush must run again.
    m_statementFlushPending = veskFinalizeStatements(m_statements, inUseToo);
}

// The extensions keep statements of their own under the same rule, and finish their flushes here
// too, so one left by a walk of theirs finishes at the latest when the transaction ends.
void VeskDatabaseConnection::finishStatementFlush()
{
    if (m_statementFlushPending)
        _flushStatements();
    for (const auto &extensionConnection : std::as_const(m_extensions))
        extensionConnection->_finishStatementFlush();
}

// ---- statements

sqlite3_stmt *VeskDatabaseConnection::prepareStatement(StatementIndex index, const char *name,
                                                       const char *sql)
{
    // The slot is taken by reference: the prepared statement lands in m_statements, and on failure
    // the slot is set to null.
    sqlite3_stmt *&stmt = m_statements[index];
    const int rc = sqlite3_prepare_v2(m_db, sql, int(strlen(sql) + 1), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        VESK_CONNECTION_LOG_ERROR(QStringLiteral("Error creating '%1': %2 %3")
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
        // Connections already made are returned before the readiness check, so they stay reachable
        // after extensions() has run.
        if (auto found = m_extensions.value(name))
            return found;
        // Once extensions() has built every connection it can, a name that is still missing gets
        // none, and no new one is tried.
        if (m_extensionsReady)
            return nullptr;
        const std::shared_ptr<VeskDatabaseExtension> extension = m_registeredExtensions.value(name);
        if (!extension)
            return nullptr;
        // A null result is not stored, so a later call for the same name asks the extension again.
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
        // Only the registered extensions that have no connection yet get one, and connections made
        // earlier through extension() are kept.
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

std::vector<VeskRunningTransaction> &veskRunningTransactions()
{
    // Each thread has its own list of the transactions it is inside, so the nesting checks only
    // ever see the calling thread's transactions.
    thread_local std::vector<VeskRunningTransaction> running;
    return running;
}

// Waiting for the own queue from inside it, or for the write queue from inside a read-write block,
// would never return.
void VeskDatabaseConnection::checkNotNested(bool readWrite) const
{
    // This check holds for reads and writes alike: the block would wait for the queue it is itself
    // running on.
    if (isOnConnectionQueue())
        throw platform::Exception(
            kVeskDatabaseException,
            QStringLiteral("A transaction block may not start a transaction of its own connection"));
    if (!readWrite)
        return;
    for (const VeskRunningTransaction &running : veskRunningTransactions()) {
        // Only a read-write transaction of the same database counts; one of another database on
        // the same thread is allowed.
        if (running.readWrite && running.connection->m_database == m_database)
            throw platform::Exception(
                kVeskDatabaseException,
                QStringLiteral("A read-write block may not start another read-write transaction"));
    }
}

// Before this thread waits for this connection's queue, the lazy reads of this database it is
// inside fix their snapshots: a writer that waits for their first read would otherwise wait for
// this thread, and this thread for something queued behind that writer. Answers whether the
// thread holds this database's write queue.
bool VeskDatabaseConnection::prepareToWaitInsideTransactions() const
{
    bool holdsWriteQueue = false;
    for (const VeskRunningTransaction &running : veskRunningTransactions()) {
        if (running.connection->m_database != m_database)
            continue;
        // A read-write transaction already holds the write queue, so only read transactions need
        // their snapshot fixed.
        if (running.readWrite)
            holdsWriteQueue = true;
        else
            running.connection->fixReadSnapshot();
    }
    return holdsWriteQueue;
}

void VeskDatabaseConnection::readWithBlock(const ReadBlock &block)
{
    checkNotNested(false);
    syncOnQueue([&] { runReadTransaction(block); });
}

void VeskDatabaseConnection::asyncReadWithBlock(ReadBlock block, platform::DispatchBlock completion,
                                                platform::DispatchQueuePtr completionQueue)
{
    runAsync([self = shared_from_this(), block = std::move(block)] { self->runReadTransaction(block); },
             std::move(completion), std::move(completionQueue));
}

bool VeskDatabaseConnection::readWriteWithBlock(const ReadWriteBlock &block)
{
    checkNotNested(true);
    // The pending count goes up before the wait for the queue and goes down once the write queue
    // is reached.
    PendingReadWrite pending(this);
    bool committed = false;
    syncOnQueue([&] { committed = runReadWriteTransaction(block, pending); });
    return committed;
}

void VeskDatabaseConnection::asyncReadWriteWithBlock(ReadWriteBlock block, platform::DispatchBlock completion,
                                                     platform::DispatchQueuePtr completionQueue)
{
    // Shared, so the count taken at the call lives until the queued block runs and ends it.
    auto pending = std::make_shared<PendingReadWrite>(this);
    runAsync([self = shared_from_this(), block = std::move(block),
              pending] { self->runReadWriteTransaction(block, *pending); },
             std::move(completion), std::move(completionQueue));
}

VeskDatabaseConnection::PendingReadWrite::PendingReadWrite(const VeskDatabaseConnection *connection)
    : m_connection(connection)
{
    std::lock_guard lock(connection->m_lock);
    ++connection->m_pendingReadWriteTransactions;
}

void VeskDatabaseConnection::PendingReadWrite::end()
{
    if (!m_connection)
        return;
    std::lock_guard lock(m_connection->m_lock);
    --m_connection->m_pendingReadWriteTransactions;
    m_connection = nullptr;
}

void VeskDatabaseConnection::runAsync(platform::DispatchBlock transaction, platform::DispatchBlock completion,
                                      platform::DispatchQueuePtr completionQueue)
{
    m_connectionQueue->async([transaction = std::move(transaction), completion = std::move(completion),
                              completionQueue = std::move(completionQueue)] {
        // A block that throws still ended its transaction: whoever waits for the completion gets it.
        VeskScopeExit complete([&] {
            // Without a queue of its own, the completion goes to the main queue.
            if (completion)
                (completionQueue ? completionQueue : platform::DispatchQueue::main())->async(completion);
        });
        transaction();
    });
}

void VeskDatabaseConnection::runReadTransaction(const ReadBlock &block)
{
    assert(isOnConnectionQueue());
    const VeskScopeExit flushed([this] { finishStatementFlush(); });
    // A long-lived read serves the block with its existing snapshot; deliveries are not held here,
    // because that read does not start or end.
    if (m_longLivedReadTransaction) {
        // Its snapshot, without a start or an end of its own.
        const VeskRunningTransactionScope running(this, false);
        block(*m_longLivedReadTransaction);
        return;
    }
    // Deliveries that arrive meanwhile are held for the read's end (see the state record); they run
    // after the read has ended, also when its start failed or its block threw.
    const VeskScopeExit delivered([this] { runDeliveriesHeldForRead(); });
    // Holding starts before the read's start, so a delivery that arrives while the read is
    // starting is held as well.
    m_state->beginReadHoldingDeliveries();
    VeskDatabaseReadTransaction transaction(this, false);
    // When the start fails the block never runs, but the held deliveries still run when the scope
    // exits.
    if (!preReadTransaction(transaction, true))
        return;
    // A block that throws still ends the read, so the lock record never keeps a dead reader that a
    // writer would wait for.
    VeskScopeExit end([&] { postReadTransaction(transaction, true); });
    const VeskRunningTransactionScope running(this, false);
    block(transaction);
}

bool VeskDatabaseConnection::runReadWriteTransaction(const ReadWriteBlock &block, PendingReadWrite &pending)
{
    assert(isOnConnectionQueue());
    const VeskScopeExit flushed([this] { finishStatementFlush(); });
    // This covers an exception thrown before the write queue is reached; end() does nothing when
    // called a second time.
    VeskScopeExit notPending([&] { pending.end(); });
    // A long-lived read would hold an older snapshot while this write runs, so it ends before the
    // write starts.
    endLongLivedReadTransactionForWriting();
    // Before the wait for the write queue: the commits this connection waits behind reach it only
    // after that wait (its queue is busy with it), and a SQLite read kept from its last read would
    // hold their frames through the checkpoints after them.
    endKeptSqliteRead();
    bool committed = false;
    m_database->m_writeQueue->sync([&] {
        // From this point the connection is no longer waiting; it is writing.
        pending.end();
        const VeskRunningTransactionScope running(this, true);
        VeskDatabaseReadWriteTransaction transaction(this);
        try {
            if (!preReadWriteTransaction(transaction))
                return;
            block(transaction);
        } catch (...) {
            // A throwing block or start is rolled back and cleaned up before the exception goes
            // on, and committed stays false.
            transaction.rollback();
            postReadWriteTransaction(transaction);
            throw;
        }
        postReadWriteTransaction(transaction);
        // A failed commit rolls the transaction back as it cleans up.
        committed = !transaction.isRolledBack();
    });
    return committed;
}
