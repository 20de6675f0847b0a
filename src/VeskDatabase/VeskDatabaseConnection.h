// A client's handle on the store. Every transaction of a connection runs on the connection's own
// serial queue; it owns a SQLite handle on the store file, three caches (decoded objects, decoded
// metadata, rowid to collection key), its lazily prepared statements and the change records of its
// current read-write transaction. Connections of one database share nothing but the database.
//
// Read transactions run on the connection queue and never wait for a writer. A read-write
// transaction's block runs on the database's write queue, entered synchronously from the connection
// queue, so one runs at a time for the whole database. A block must not start a transaction of its
// own connection synchronously, and a read-write block must not start another read-write
// transaction; the asynchronous forms may be called from anywhere.
//
// A block that throws is rolled back (a read simply ends) and the exception reaches the caller of
// the synchronous form; the connection stays usable.
#pragma once

#include "VeskDatabase/Utilities/VeskCache.h"
#include "VeskDatabase/Utilities/VeskCollectionKey.h"
#include "VeskDatabase/VeskDatabaseChangeLog.h"
#include "VeskDatabase/VeskDatabaseChangeset.h"
#include "VeskDatabase/VeskDatabaseConnectionStatements.h"
#include "platform/DispatchQueue.h"
#include "platform/Error.h"
#include "platform/Notification.h"
#include "platform/NotificationCenter.h"
#include "platform/Object.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
class VeskDatabase;
class VeskDatabaseConnectionState;
class VeskDatabaseExtension;
class VeskDatabaseExtensionConnection;
class VeskDatabaseReadTransaction;
class VeskDatabaseReadWriteTransaction;
class VeskMemoryTable;

using VeskObjectCache = VeskCache<VeskCollectionKey, platform::ObjectPtr>;
using VeskKeyCache = VeskCache<qint64, VeskCollectionKey>;

class VeskDatabaseConnection : public std::enable_shared_from_this<VeskDatabaseConnection>
{
    struct Passkey
    {
    };

public:
    using ReadBlock = std::function<void(VeskDatabaseReadTransaction &)>;
    using ReadWriteBlock = std::function<void(VeskDatabaseReadWriteTransaction &)>;

    // The platform's low-memory notice; every connection drops what autoFlushMemoryFlags() says.
    static QString memoryWarningNotificationName()
    {
        return QStringLiteral("UIApplicationDidReceiveMemoryWarningNotification");
    }

    VeskDatabaseConnection(Passkey, std::shared_ptr<VeskDatabase> database);
    ~VeskDatabaseConnection();
    VeskDatabaseConnection(const VeskDatabaseConnection &) = delete;
    VeskDatabaseConnection &operator=(const VeskDatabaseConnection &) = delete;

    const std::shared_ptr<VeskDatabase> &database() const { return m_database; }
    const platform::DispatchQueuePtr &connectionQueue() const { return m_connectionQueue; }
    // Also true on the write queue while this connection's read-write transaction runs there.
    bool isOnConnectionQueue() const
    {
        return platform::DispatchQueue::getSpecific(&m_isOnConnectionQueueKey);
    }
    // The connection's SQLite handle, for extensions; only inside a transaction of this connection.
    sqlite3 *db() const { return m_db; }

    // ---- transactions
    void readWithBlock(const ReadBlock &block);
    // True when the transaction committed (one that wrote nothing counts; a single write that
    // failed inside it was logged and left out, and does not make it false); false when it did not
    // commit: the block rolled back, BEGIN failed, or the commit failed (then nothing of it stays,
    // and the failure is logged). A block that throws rethrows here.
    bool readWriteWithBlock(const ReadWriteBlock &block);
    // The completion runs on `completionQueue`, the main queue when null.
    void asyncReadWithBlock(ReadBlock block, platform::DispatchBlock completion = {},
                            platform::DispatchQueuePtr completionQueue = {});
    void asyncReadWriteWithBlock(ReadWriteBlock block, platform::DispatchBlock completion = {},
                                 platform::DispatchQueuePtr completionQueue = {});

    // ---- settings: getters wait for the connection queue, setters are queued on it; both run at
    // once when already on it.
    quint64 snapshot() const;
    bool objectCacheEnabled() const;
    void setObjectCacheEnabled(bool enabled);
    quint32 objectCacheLimit() const;
    void setObjectCacheLimit(quint32 limit);
    bool metadataCacheEnabled() const;
    void setMetadataCacheEnabled(bool enabled);
    quint32 metadataCacheLimit() const;
    void setMetadataCacheLimit(quint32 limit);
    int objectPolicy() const;
    void setObjectPolicy(int policy);
    int metadataPolicy() const;
    void setMetadataPolicy(int policy);

    QString name() const;
    void setName(const QString &name);
    int autoFlushMemoryFlags() const { return m_autoFlushMemoryFlags.load(); }
    void setAutoFlushMemoryFlags(int flags) { m_autoFlushMemoryFlags.store(flags); }

    // Bit 1 empties the three caches, bit 2 finalizes the prepared statements. Waits for the queue.
    void flushMemoryWithFlags(int flags);

    // ---- change sets
    // The keys of the internal change set (13) and of the modified notification's user info (9).
    static QStringList internalChangesetKeys();
    static QStringList externalChangesetKeys();

    // ---- long-lived read transactions. A connection that holds one reads one fixed snapshot in
    // every read transaction until it moves the snapshot forward; the changes of other connections
    // wait until then. All run on the connection queue and wait for it; the two switches are
    // queued on it.
    //
    // Starts the long-lived read transaction, or moves it to the newest snapshot, and answers the
    // modified notifications of the commits it moved over, oldest first.
    QList<platform::Notification> beginLongLivedReadTransaction();
    // Ends it and answers the notifications of the commits that waited; nothing when none was open.
    std::optional<QList<platform::Notification>> endLongLivedReadTransaction();
    bool isInLongLivedReadTransaction() const;
    // A read-write transaction of a connection that holds a long-lived read transaction ends it: with
    // a warning by default, with the exception below when enabled (and then it does not run).
    void enableExceptionsForImplicitlyEndingLongLivedReadTransaction();
    void disableExceptionsForImplicitlyEndingLongLivedReadTransaction();
    platform::Exception implicitlyEndingLongLivedReadTransactionException() const;

    // ---- what a list of modified notifications says. They read only the notifications, on the
    // caller's thread. A null collection is the collection "". A removal of all rows is a change of
    // everything; a touch is a change.
    bool hasChangeForCollection(const QString &collection, const QList<platform::Notification> &notifications,
                                bool includingObjectChanges, bool includingMetadataChanges) const;
    bool hasChangeForCollection(const QString &collection,
                                const QList<platform::Notification> &notifications) const;
    bool hasObjectChangeForCollection(const QString &collection,
                                      const QList<platform::Notification> &notifications) const;
    bool hasMetadataChangeForCollection(const QString &collection,
                                        const QList<platform::Notification> &notifications) const;
    // A null key has no changes.
    bool hasChangeForKey(const QString &key, const QString &collection,
                         const QList<platform::Notification> &notifications, bool includingObjectChanges,
                         bool includingMetadataChanges) const;
    bool hasChangeForKey(const QString &key, const QString &collection,
                         const QList<platform::Notification> &notifications) const;
    bool hasObjectChangeForKey(const QString &key, const QString &collection,
                               const QList<platform::Notification> &notifications) const;
    bool hasMetadataChangeForKey(const QString &key, const QString &collection,
                                 const QList<platform::Notification> &notifications) const;
    // An empty set of keys has no changes.
    bool hasChangeForAnyKeys(const QSet<QString> &keys, const QString &collection,
                             const QList<platform::Notification> &notifications, bool includingObjectChanges,
                             bool includingMetadataChanges) const;
    bool hasChangeForAnyKeys(const QSet<QString> &keys, const QString &collection,
                             const QList<platform::Notification> &notifications) const;
    bool hasObjectChangeForAnyKeys(const QSet<QString> &keys, const QString &collection,
                                   const QList<platform::Notification> &notifications) const;
    bool hasMetadataChangeForAnyKeys(const QSet<QString> &keys, const QString &collection,
                                     const QList<platform::Notification> &notifications) const;

    // ---- for extensions (inside a transaction of this connection)
    bool needsMarkSqlLevelSharedReadLock() const { return m_needsMarkSqlLevelSharedReadLock; }
    // A read after its first row: lets a writer that waits for this reader go on.
    void markSqlLevelSharedReadLockAcquired();
    std::shared_ptr<VeskDatabaseExtensionConnection> extension(const QString &name);
    std::shared_ptr<VeskDatabaseExtensionConnection> ext(const QString &name) { return extension(name); }
    const QHash<QString, std::shared_ptr<VeskDatabaseExtensionConnection>> &extensions();
    const QHash<QString, QSet<QString>> &extensionDependencies() const { return m_extensionDependencies; }
    // Memory tables, registered by extension code inside a read-write transaction of this
    // connection; its commit carries them to the database and the other connections, a rollback
    // forgets them. Registering a taken name answers false and keeps the first table.
    bool registerTable(const std::shared_ptr<VeskMemoryTable> &table, const QString &name);
    void unregisterTableWithName(const QString &name);
    QHash<QString, std::shared_ptr<VeskMemoryTable>> registeredTables() const;

#define VESK_DECLARE_STATEMENT_GETTER(getter, sql)                                                           \
    sqlite3_stmt *getter()                                                                                   \
    {                                                                                                        \
        return statement(getter##Index, #getter, sql);                                                       \
    }
    VESK_CONNECTION_STATEMENTS(VESK_DECLARE_STATEMENT_GETTER)
#undef VESK_DECLARE_STATEMENT_GETTER

    // Test-only: the snapshot this connection has taken in. Waits for the connection queue.
    quint64 snapshotForTesting() const;
    // Test-only: how many SQLite read transactions this connection has ended (a kept one counts
    // when it ends), and whether one is kept open now. Wait for the connection queue.
    quint64 sqliteReadsEndedForTesting() const;
    bool keepsSqliteReadForTesting() const;
    // Test-only: the key cache's count limit and the cache fill levels (on the connection queue).
    quint32 keyCacheLimitForTesting() const;
    struct CacheCountsForTesting
    {
        size_t objects = 0;
        size_t metadata = 0;
        size_t keys = 0;
    };
    CacheCountsForTesting cacheCountsForTesting() const;
    // Test-only: how many prepared statements the connection holds.
    int preparedStatementCountForTesting() const;
    // Test-only, on the connection queue (inside a block): cache entries without touching their
    // recency, and the change records of the running read-write transaction.
    std::optional<platform::ObjectPtr> cachedObjectForTesting(const VeskCollectionKey &collectionKey) const;
    std::optional<platform::ObjectPtr> cachedMetadataForTesting(const VeskCollectionKey &collectionKey) const;
    std::optional<VeskCollectionKey> cachedKeyForTesting(qint64 rowid) const;
    VeskChangeRecords changeRecordsForTesting() const;

private:
    friend class VeskDatabase;
    friend class VeskDatabaseReadTransaction;
    friend class VeskDatabaseReadWriteTransaction;

    using ChangesetPtr = std::shared_ptr<const VeskDatabaseChangeset>;

    enum StatementIndex
    {
#define VESK_STATEMENT_INDEX(getter, sql) getter##Index,
        VESK_CONNECTION_STATEMENTS(VESK_STATEMENT_INDEX)
#undef VESK_STATEMENT_INDEX
            StatementCount
    };

    // Made only by VeskDatabase::newConnection.
    static std::shared_ptr<VeskDatabaseConnection> create(std::shared_ptr<VeskDatabase> database);

    // Takes over the database's current state; runs on the connection queue inside a block on the
    // database's snapshot queue.
    void prepare();
    void openHandle();

    template <class F> auto onQueue(F &&f) const;
    // Waits for the connection queue and runs `f` there (VeskDatabaseConnectionPrivate.h): first
    // lets go of what this thread holds that the queue's earlier blocks may wait for.
    template <class F> auto syncOnQueue(F &&f) const;
    bool prepareToWaitInsideTransactions() const;
    void checkNotNested(bool readWrite) const;

    // A read-write transaction from its request until it has the write queue (or is over).
    class PendingReadWrite
    {
    public:
        explicit PendingReadWrite(const VeskDatabaseConnection *connection);
        ~PendingReadWrite() { end(); }
        PendingReadWrite(const PendingReadWrite &) = delete;
        PendingReadWrite &operator=(const PendingReadWrite &) = delete;
        void end();

    private:
        const VeskDatabaseConnection *m_connection;
    };
    // Settings are queued, or applied at once on the connection queue.
    void applySetting(const platform::DispatchBlock &change);
    void setCacheEnabled(std::unique_ptr<VeskObjectCache> &cache, const quint32 &limit, bool enabled);
    void setCacheLimit(VeskObjectCache *cache, quint32 &field, quint32 limit);
    // Every row of a write asks for two or three statements: the prepared one is answered in line.
    sqlite3_stmt *statement(StatementIndex index, const char *name, const char *sql)
    {
        if (sqlite3_stmt *stmt = m_statements[index])
            return stmt;
        return prepareStatement(index, name, sql);
    }
    sqlite3_stmt *prepareStatement(StatementIndex index, const char *name, const char *sql);
    void _flushMemoryWithFlags(int flags);
    // Statements in use stay (and the flush stays pending) unless `inUseToo`.
    void _flushStatements(bool inUseToo = false);
    // Finishes a flush that had to leave statements in use.
    void finishStatementFlush();
    void updateKeyCacheLimit();
    void clearCaches();

    // Transaction entry (VeskDatabaseConnection.cpp). Runs `transaction` on the connection queue,
    // then queues `completion` (on the main queue unless another is given), also when the
    // transaction threw.
    void runAsync(platform::DispatchBlock transaction, platform::DispatchBlock completion,
                  platform::DispatchQueuePtr completionQueue);
    void runReadTransaction(const ReadBlock &block);
    // Whether the transaction committed (see readWriteWithBlock).
    bool runReadWriteTransaction(const ReadWriteBlock &block, PendingReadWrite &pending);

    // Lock protocol (VeskDatabaseConnectionLocks.cpp).
    std::shared_ptr<VeskDatabaseConnectionState> myState() const; // on the snapshot queue
    // The change sets this connection lacks to reach `snapshot` (on the snapshot queue), and taking
    // them in (on the connection queue, outside the snapshot queue).
    std::vector<ChangesetPtr> changesetsUpTo(quint64 snapshot) const;
    void catchUp(const std::vector<ChangesetPtr> &changesets);
    // `mayReuse`: an ordinary read, which may read in the SQLite read kept by the last one.
    bool preReadTransaction(VeskDatabaseReadTransaction &transaction, bool mayReuse = false);
    void takeReadLock();
    // A lazy read's first SQLite read, made now.
    void fixReadSnapshot();
    // The snapshot number SQLite's snapshot of this read holds in the file, fixing that snapshot.
    quint64 readFileSnapshot();
    // Fixes SQLite's snapshot of the open read with the least work; false when it failed.
    bool startSqliteRead();
    // This lazy reader has read or ended: a writer need not wait for it any more.
    void leaveLazyReaders();
    // `mayKeep`: an ordinary read, whose SQLite read may stay open for the next one.
    void postReadTransaction(VeskDatabaseReadTransaction &transaction, bool mayKeep = false);
    // The SQLite read kept open between read transactions (see m_sqliteReadKept).
    bool reuseKeptSqliteRead();
    bool keepSqliteRead();
    bool sqliteReadAtNewestSnapshot() const;
    void endKeptSqliteRead();
    void endSqliteRead(VeskDatabaseReadTransaction &transaction);
    bool preReadWriteTransaction(VeskDatabaseReadWriteTransaction &transaction);
    // While a read-write transaction is open only its own COMMIT may commit (see m_ownCommit).
    void guardCommits(bool on);
    void waitForLazyReadersAndListPending(const std::shared_ptr<VeskDatabaseChangeset> &internal);

    // Commit sequence (VeskDatabaseConnectionCommit.cpp).
    void postReadWriteTransaction(VeskDatabaseReadWriteTransaction &transaction);
    void commitReadWriteTransaction(VeskDatabaseReadWriteTransaction &transaction);
    std::shared_ptr<VeskDatabaseChangeset> getInternalChangeset(QVariantMap *externalExtensions);
    bool takeNewSnapshot(std::shared_ptr<VeskDatabaseChangeset> &internal,
                         const QVariantMap &externalExtensions,
                         const VeskDatabaseReadWriteTransaction &transaction);
    bool commitToFile(VeskDatabaseReadWriteTransaction &transaction, quint64 previousSnapshot,
                      const std::shared_ptr<VeskDatabaseChangeset> &internal);
    bool publishCommit(const std::shared_ptr<VeskDatabaseChangeset> &internal);
    void postModifiedNotification(const std::shared_ptr<VeskDatabaseChangeset> &internal);
    void rollbackReadWriteTransaction(VeskDatabaseReadWriteTransaction &transaction);
    void failCommit(VeskDatabaseReadWriteTransaction &transaction, quint64 previousSnapshot,
                    const std::shared_ptr<VeskDatabaseChangeset> &pending);
    void resetChangeRecords();
    quint64 readSnapshotFromDatabase();
    // The connection's snapshot + 1, written into the file; false when the row could not be written.
    bool incrementSnapshotInDatabase(quint64 *snapshot);
    int writeSnapshotRow(sqlite3_stmt *stmt, const char *name, quint64 snapshot);
    void postRollbackCleanup();

    // Extension registration (VeskDatabaseConnectionExtensions.cpp). Only the database's
    // registration connection runs these, from a block on the write queue.
    bool registerExtension(const std::shared_ptr<VeskDatabaseExtension> &extension, const QString &name);
    void unregisterExtension(const QString &name);
    // Whether the class row of `name` must be written; drops the tables of another class recorded
    // under the name.
    bool willRegisterExtension(const std::shared_ptr<VeskDatabaseExtension> &extension, const QString &name,
                               VeskDatabaseReadWriteTransaction &transaction);
    void didRegisterExtension(const std::shared_ptr<VeskDatabaseExtension> &extension, const QString &name,
                              VeskDatabaseReadWriteTransaction &transaction, bool needsClassValue);
    // False when the file holds no usable class record for `name` (then nothing changed).
    bool _unregisterExtension(const QString &name, VeskDatabaseReadWriteTransaction &transaction);
    void didUnregisterExtension(const QString &name);
    void addRegisteredExtensionConnection(const std::shared_ptr<VeskDatabaseExtensionConnection> &extension,
                                          const QString &name);
    void removeRegisteredExtensionConnection(const QString &name);
    // After a registration or unregistration that did not commit: the database's records again.
    void restoreRegisteredExtensions();
    // Takes the registration records of the database or of another connection's commit; objects of
    // extensions no longer registered go.
    void adoptRegisteredExtensions(const QHash<QString, std::shared_ptr<VeskDatabaseExtension>> &extensions,
                                   const QStringList &order,
                                   const QHash<QString, QSet<QString>> &dependencies);
    // The database's checkpoint, and the memory tables' pruning, once no transaction reads below
    // `snapshot`.
    void checkpointFrom(quint64 snapshot);
    // Commit step: the extensions an earlier run recorded in the file and nobody registered again
    // lose their tables and settings in the first changing write of a run.
    void dropUnregisteredExtensions(VeskDatabaseReadWriteTransaction &transaction);

    // Change sets of other connections (VeskDatabaseConnectionChanges.cpp).
    void noteCommittedChanges(const ChangesetPtr &changeset, bool catchingUp = false);
    // At a read's end, on the connection queue: the deliveries held for it (see the state record).
    void runDeliveriesHeldForRead() noexcept;
    void processChangeset(const VeskDatabaseChangeset &changeset);
    void applyChanges(VeskObjectCache *cache, const VeskChangeValues &changes, int policy,
                      const VeskChangeRecords &records);
    platform::ObjectPtr changeValue(const platform::ObjectPtr &value, int policy) const;

    // Long-lived read transactions (VeskDatabaseConnectionLongLived.cpp).
    QList<platform::Notification> _beginLongLivedReadTransaction();
    std::optional<QList<platform::Notification>> _endLongLivedReadTransaction();
    // Before a read-write transaction: the implicit end, or the exception.
    void endLongLivedReadTransactionForWriting();
    // After a checkpoint that copied the whole log, for a long-lived reader at the newest
    // snapshot: lets go of the log.
    void maybeResetLongLivedReadTransaction();
    void resetLongLivedReadTransaction(); // on the connection queue
    // After a checkpoint that copied the whole log: a kept SQLite read from before it goes.
    void maybeEndKeptSqliteReadForCheckpoint();
    void endKeptSqliteReadFromBeforeCheckpoint(); // on the connection queue
    // `step` run on the connection queue, waited for a bounded time (VeskDatabaseConnectionLongLived.cpp).
    void runBoundedTurnOnQueue(void (VeskDatabaseConnection::*step)());

    // Constant after construction.
    const std::shared_ptr<VeskDatabase> m_database;
    const platform::DispatchQueuePtr m_connectionQueue;
    const void *const m_isOnConnectionQueueKey = &m_isOnConnectionQueueKey;
    // Set by create() before the connection is handed out; read only by the tear-down.
    platform::ObserverToken m_memoryWarningToken;

    // Only on the connection queue (or on the write queue during this connection's read-write
    // transaction, where the connection's queue key is set too).
    sqlite3 *m_db = nullptr;
    quint64 m_snapshot = 0;
    // The snapshot number read from the file at SQLite's change count `m_fileSnapshotVersion` of
    // this handle: while the count stands, the file holds the same commits (see readFileSnapshot).
    quint64 m_fileSnapshot = 0;
    unsigned m_fileSnapshotVersion = 0;
    sqlite3_stmt *m_statements[StatementCount] = {};
    bool m_statementFlushPending = false;
    VeskKeyCache m_keyCache{500};
    std::unique_ptr<VeskObjectCache> m_objectCache;
    std::unique_ptr<VeskObjectCache> m_metadataCache; // VeskNull marks a row known to have none
    quint32 m_objectCacheLimit = 0;
    quint32 m_metadataCacheLimit = 0;
    int m_objectPolicy = 0;
    int m_metadataPolicy = 0;
    bool m_needsMarkSqlLevelSharedReadLock = false;
    // An ordinary read at the newest snapshot leaves its SQLite read open: the next read at the
    // same snapshot reads in it instead of starting one, which takes SQLite's per-file log lock at
    // start and end and, under a steady writer, moves readers between the log's read marks. It
    // holds log frames, so it goes as soon as it is out of date: at the next read start, when a
    // change set newer than it is delivered, and when a checkpoint has copied the whole log (the
    // count of such checkpoints at its start is `m_sqliteReadCheckpoints`).
    bool m_sqliteReadKept = false;
    quint64 m_keptReadSnapshot = 0;
    quint64 m_sqliteReadCheckpoints = 0;
    quint64 m_sqliteReadsEnded = 0;
    // Set while the read-write transaction's COMMIT runs. SQLite ends a transaction by itself on
    // some failures (a full disk, an I/O error) and would then commit every later statement of it
    // one by one; the commit hook turns those commits into rollbacks.
    bool m_ownCommit = false;
    // The record of this connection, from its first transaction on: a read's first SQLite read and
    // its end touch it without the snapshot queue.
    std::shared_ptr<VeskDatabaseConnectionState> m_state;
    QHash<QString, std::shared_ptr<VeskDatabaseExtension>> m_registeredExtensions;
    QStringList m_extensionsOrder;
    QHash<QString, QSet<QString>> m_extensionDependencies;
    QHash<QString, std::shared_ptr<VeskDatabaseExtensionConnection>> m_extensions;
    bool m_extensionsReady = false;
    QHash<QString, std::shared_ptr<VeskMemoryTable>> m_registeredTables;
    // Set by registering or unregistering an extension or a memory table in a read-write transaction
    // of this connection; the next change set carries the new registrations.
    bool m_registeredExtensionsChanged = false;
    bool m_registeredTablesChanged = false;
    // The long-lived read transaction, the change sets that arrived while it is open, those it
    // caught up to while it started, and the notifications of a silent reset, which the next begin
    // hands on.
    std::unique_ptr<VeskDatabaseReadTransaction> m_longLivedReadTransaction;
    std::vector<ChangesetPtr> m_pendingChangesets;
    std::vector<ChangesetPtr> m_processedChangesets;
    QList<platform::Notification> m_carriedNotifications;
    bool m_throwExceptionsForImplicitlyEndingLongLivedReadTransaction = false;

    // Only during this connection's read-write transaction, on the write queue. The records go to
    // the change set at commit; the next transaction starts new ones.
    bool m_hasDiskChanges = false;
    VeskChangeLog m_changes;

    // Guarded by m_lock.
    mutable std::mutex m_lock;
    // Read-write transactions asked for and not yet on the write queue.
    mutable int m_pendingReadWriteTransactions = 0;
    QString m_name;

    // Any thread.
    std::atomic<int> m_autoFlushMemoryFlags{3};
};

// The "connection" of a modified notification's user info: the committing connection, held weakly
// so that notifications kept by connections never keep connections alive.
Q_DECLARE_METATYPE(std::weak_ptr<VeskDatabaseConnection>)
