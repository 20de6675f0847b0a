// The one object per store file. It opens (or creates) the file, upgrades its schema, owns the
// serializers that turn stored objects into bytes, the defaults every new connection copies, and the
// four serial queues that hold all state shared between connections. Clients read and write through
// connections made with newConnection().
//
// Queues are entered only in this order: a connection's queue, the write queue, the snapshot queue.
// A block on the snapshot queue never waits for another queue. The internal queue guards the
// connection defaults and the pool of idle SQLite handles and is entered on its own.
#pragma once

#include "VeskDatabase/VeskDatabaseConnectionDefaults.h"
#include "VeskDatabase/VeskDatabaseOpenReport.h"
#include "VeskDatabase/VeskDatabaseOptions.h"
#include "platform/DispatchQueue.h"
#include "platform/DispatchSemaphore.h"
#include "platform/Object.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct sqlite3;
class VeskDatabaseConnection;
class VeskDatabaseConnectionState;
class VeskDatabaseExtension;
class VeskDatabaseFile;
class VeskMemoryTable;
struct VeskDatabaseChangeset;

namespace platform {
class DispatchTimer;
}

// Turn (collection, key, object) into the bytes stored in a row; no bytes at all (nullopt) when the
// object has no encoding, which makes the write fail. Any QByteArray, empty or null, is a value.
using VeskDatabaseSerializer = std::function<std::optional<QByteArray>(
    const QString &collection, const QString &key, const platform::ObjectPtr &object)>;
// Turn (collection, key, bytes) back into the object.
using VeskDatabaseDeserializer =
    std::function<platform::ObjectPtr(const QString &collection, const QString &key, const QByteArray &data)>;
// Called just before an object is stored; answers the object to store.
using VeskDatabaseSanitizer = std::function<platform::ObjectPtr(const QString &collection, const QString &key,
                                                                const platform::ObjectPtr &object)>;

class VeskDatabase : public std::enable_shared_from_this<VeskDatabase>
{
    struct Passkey
    {
    };

public:
    // Each answers null when the path is already open in this process (however it is spelled) or
    // the file cannot be opened. Missing serializers are the keyed-archive pair; missing sanitizers
    // mean none.
    static std::shared_ptr<VeskDatabase> create(const QString &path);
    static std::shared_ptr<VeskDatabase> create(const QString &path, const VeskDatabaseSerializer &serializer,
                                                const VeskDatabaseDeserializer &deserializer);
    static std::shared_ptr<VeskDatabase> create(const QString &path, const VeskDatabaseSerializer &serializer,
                                                const VeskDatabaseDeserializer &deserializer,
                                                const VeskDatabaseSanitizer &sanitizer);
    static std::shared_ptr<VeskDatabase> create(const QString &path,
                                                const VeskDatabaseSerializer &objectSerializer,
                                                const VeskDatabaseDeserializer &objectDeserializer,
                                                const VeskDatabaseSerializer &metadataSerializer,
                                                const VeskDatabaseDeserializer &metadataDeserializer);
    static std::shared_ptr<VeskDatabase>
    create(const QString &path, const VeskDatabaseSerializer &objectSerializer,
           const VeskDatabaseDeserializer &objectDeserializer,
           const VeskDatabaseSerializer &metadataSerializer,
           const VeskDatabaseDeserializer &metadataDeserializer, const VeskDatabaseSanitizer &objectSanitizer,
           const VeskDatabaseSanitizer &metadataSanitizer, const VeskDatabaseOptions &options = {},
           VeskDatabaseOpenReport *report = nullptr);

    VeskDatabase(Passkey, const QString &standardizedPath, const VeskDatabaseOptions &options);
    ~VeskDatabase();
    VeskDatabase(const VeskDatabase &) = delete;
    VeskDatabase &operator=(const VeskDatabase &) = delete;

    const QString &databasePath() const { return m_databasePath; }
    // What the open moved aside, if anything (constant after creation).
    const VeskDatabaseOpenReport &openReport() const;
    const VeskDatabaseSerializer &objectSerializer() const { return m_objectSerializer; }
    const VeskDatabaseDeserializer &objectDeserializer() const { return m_objectDeserializer; }
    const VeskDatabaseSerializer &metadataSerializer() const { return m_metadataSerializer; }
    const VeskDatabaseDeserializer &metadataDeserializer() const { return m_metadataDeserializer; }
    const VeskDatabaseSanitizer &objectSanitizer() const { return m_objectSanitizer; }
    const VeskDatabaseSanitizer &metadataSanitizer() const { return m_metadataSanitizer; }

    // The keyed archive of the object model.
    static VeskDatabaseSerializer defaultSerializer();
    static VeskDatabaseDeserializer defaultDeserializer();
    // Binary property lists of boxed plain values (text, numbers, booleans, dates, data, lists, maps).
    static VeskDatabaseSerializer propertyListSerializer();
    static VeskDatabaseDeserializer propertyListDeserializer();
    // A boxed date is stored as exactly 8 bytes, a little-endian double of seconds since 2001-01-01
    // UTC; anything else is keyed-archived. Any 8-byte value reads back as a date.
    static VeskDatabaseSerializer timestampSerializer();
    static VeskDatabaseDeserializer timestampDeserializer();

    // Defaults copied into every connection made afterwards. Not from a block on the internal queue.
    VeskDatabaseConnectionDefaults connectionDefaults() const;
    bool defaultObjectCacheEnabled() const;
    void setDefaultObjectCacheEnabled(bool enabled);
    quint32 defaultObjectCacheLimit() const;
    void setDefaultObjectCacheLimit(quint32 limit);
    bool defaultMetadataCacheEnabled() const;
    void setDefaultMetadataCacheEnabled(bool enabled);
    quint32 defaultMetadataCacheLimit() const;
    void setDefaultMetadataCacheLimit(quint32 limit);
    int defaultObjectPolicy() const;
    void setDefaultObjectPolicy(int policy);
    int defaultMetadataPolicy() const;
    void setDefaultMetadataPolicy(int policy);
    int defaultAutoFlushMemoryFlags() const;
    void setDefaultAutoFlushMemoryFlags(int flags);

    // A new connection; the caller owns it, the database only knows of it.
    std::shared_ptr<VeskDatabaseConnection> newConnection();

    // ---- extensions
    // Registers `extension` under `name` in a read-write transaction of its own, which waits for
    // the write queue; true when the extension's tables are ready. Refused (false, logged) from
    // inside a transaction block or an extension callback of this database, where waiting for the
    // write queue would never end.
    bool registerExtension(const std::shared_ptr<VeskDatabaseExtension> &extension, const QString &name);
    // The completion gets the answer on `completionQueue`, the main queue when null.
    void asyncRegisterExtension(const std::shared_ptr<VeskDatabaseExtension> &extension, const QString &name,
                                std::function<void(bool ready)> completion = {},
                                platform::DispatchQueuePtr completionQueue = {});
    // Unregisters `name` and every extension that depends on it, directly or through others,
    // dropping their tables and settings.
    void unregisterExtension(const QString &name);
    void asyncUnregisterExtension(const QString &name, platform::DispatchBlock completion = {},
                                  platform::DispatchQueuePtr completionQueue = {});
    // As of the newest commit. Not from a block on the snapshot queue.
    std::shared_ptr<VeskDatabaseExtension> registeredExtension(const QString &name) const;
    QHash<QString, std::shared_ptr<VeskDatabaseExtension>> registeredExtensions() const;
    QStringList extensionsOrder() const;
    QHash<QString, QSet<QString>> extensionDependencies() const;
    QHash<QString, std::shared_ptr<VeskMemoryTable>> registeredTables() const;
    // Registrations run on a connection of their own, made on first need and let go this many
    // seconds after it was made (10 by default); until then it keeps the database open.
    double registrationConnectionLifetime() const;
    void setRegistrationConnectionLifetime(double seconds);

    // The pool of idle SQLite handles that connections leave behind and new connections take, oldest
    // first. At most `maxConnectionPoolCount` (5) stay, each for at most `connectionPoolLifetime`
    // seconds (90; zero or less keeps them until they are taken). Lowering the limit closes the
    // oldest at once. Not from a block on the internal queue.
    quint32 maxConnectionPoolCount() const;
    void setMaxConnectionPoolCount(quint32 count);
    double connectionPoolLifetime() const;
    void setConnectionPoolLifetime(double seconds);

    // Schema helpers on any handle of a store file. The table name is bound, never pasted into SQL.
    static bool tableExists(const QString &table, sqlite3 *db);
    static QStringList columnNamesForTable(const QString &table, sqlite3 *db);
    static QHash<QString, QString> columnNamesAndAffinityForTable(const QString &table, sqlite3 *db);

    // Test-only: the extension names the file held settings for when it was opened. Waits for the
    // open to finish on the snapshot queue.
    QStringList previouslyRegisteredExtensionNamesForTesting() const;
    // Test-only: how many connections are registered, once their registration has run.
    size_t connectionCountForTesting() const;
    // Test-only: the in-memory snapshot and the number of change sets still listed.
    quint64 snapshotForTesting() const;
    size_t changesetCountForTesting() const;
    // Test-only: called on the write queue each time a committing writer is about to wait for a
    // reader that has not read yet.
    void setWriterWaitProbeForTesting(std::function<void()> probe);
    // Test-only: each delivery of a change set to another connection is handed to the probe (on the
    // committing writer's thread), which queues it by calling `deliver`, at once or later, once.
    using ChangesetDeliveryProbe =
        std::function<void(const VeskDatabaseConnection &receiver, platform::DispatchBlock deliver)>;
    void setChangesetDeliveryProbeForTesting(ChangesetDeliveryProbe probe);
    // Test-only: the snapshots of the listed change sets a connection at `since` would take in to
    // reach `until`.
    std::vector<quint64> pendingAndCommittedSnapshotsForTesting(quint64 since, quint64 until) const;
    // Test-only: the idle handles, oldest first, and the clock that dates them (the monotonic
    // clock when empty).
    using PoolClock = std::function<std::chrono::steady_clock::time_point()>;
    std::vector<sqlite3 *> connectionPoolHandlesForTesting() const;
    void setConnectionPoolClockForTesting(PoolClock clock);
    // Test-only: how many log frames make a checkpoint worth its cost (1000).
    void setCheckpointLogFramesForTesting(int frames);
    // Test-only: queues a checkpoint as if the log paid for one.
    void checkpointForTesting();
    // Test-only: called on a long-lived reader's queue when a checkpoint restarts its read, just
    // before the new read starts.
    void setLongLivedResetProbeForTesting(std::function<void()> probe);
    // Test-only: called on a long-lived reader's queue when a checkpoint is about to look whether
    // the read is at the newest snapshot (before it decides to restart it).
    void setLongLivedLookProbeForTesting(std::function<void()> probe);
    // Test-only: called on the checkpoint queue when a checkpoint that copied the whole log has
    // handed on the connections it asked to restart or end their reads, before its block ends.
    void setCheckpointHandOffProbeForTesting(std::function<void()> probe);

private:
    friend class VeskDatabaseConnection;
    friend class VeskDatabaseReadTransaction;
    friend class VeskDatabaseReadWriteTransaction;

    using ChangesetPtr = std::shared_ptr<const VeskDatabaseChangeset>;
    // All on the snapshot queue. A change set is listed from just before its commit until every
    // other connection has taken it in.
    void notePendingChanges(const ChangesetPtr &changeset);
    std::vector<ChangesetPtr> pendingAndCommittedChangesSince(quint64 since, quint64 until) const;
    // Each other connection takes a committed change set in on its own queue, in commit order:
    // noteCommittedChanges (on the snapshot queue) takes the commit and answers who receives it,
    // deliverCommittedChanges (right after, off that queue) queues the deliveries.
    struct Delivery
    {
        struct Receiver
        {
            std::weak_ptr<VeskDatabaseConnection> connection;
            const VeskDatabaseConnection *identity;
            platform::DispatchQueuePtr queue;
            std::shared_ptr<VeskDatabaseConnectionState> state;
        };
        ChangesetPtr changeset;
        std::vector<Receiver> receivers;
        ChangesetDeliveryProbe probe;
    };
    Delivery noteCommittedChanges(const ChangesetPtr &changeset, const VeskDatabaseConnection *from);
    void deliverCommittedChanges(Delivery delivery);
    // Runs a delivery outside its queue's own loop (inline, or held for a read's end), logging what
    // it throws.
    static void runDelivery(const platform::DispatchBlock &deliver) noexcept;
    // A commit that failed after its change set was listed.
    void dropPendingChanges(const ChangesetPtr &changeset);

    // Checkpoints (VeskDatabaseCheckpoint.cpp). The log pays for a checkpoint once it holds as many
    // frames as the threshold; asyncCheckpoint then queues a passive checkpoint of the whole log on
    // the checkpoint queue, which the next write start waits for, so that a steady writer lets the
    // log be copied and start over. A checkpoint that copied every frame lets the long-lived readers
    // at the newest snapshot start over too, so they no longer hold on to the log.
    bool checkpointPays() const;
    void asyncCheckpoint(quint64 snapshot);
    void waitForOwedCheckpoint();
    void resetUpToDateLongLivedReaders();
    // Called by SQLite on a connection's handle after each commit with the log's frame count.
    static int noteLogFrames(void *database, sqlite3 *db, const char *name, int frames);
    // Set on a connection's handle: the log hook above and the log file's size limit.
    void configureConnectionHandle(sqlite3 *db);

    // Idle handles of closed connections (VeskDatabaseHandlePool.cpp). Enqueue refuses a handle
    // inside a transaction, or when the pool is full; the caller then closes it.
    sqlite3 *connectionPoolDequeue();
    bool connectionPoolEnqueue(sqlite3 *db);
    void resetConnectionPoolTimer();      // on the internal queue
    void handleConnectionPoolTimerFire(); // on the internal queue
    void closePooledHandle(size_t index); // on the internal queue
    std::chrono::steady_clock::time_point poolNow() const;

    using ConnectionDefaultsChange = std::function<void(VeskDatabaseConnectionDefaults &)>;
    template <class T> T readDefaults(T (VeskDatabaseConnectionDefaults::*getter)() const) const;
    void changeDefaults(const ConnectionDefaultsChange &change);

    // Called by newConnection and by a connection's tear-down.
    void addConnection(const std::shared_ptr<VeskDatabaseConnection> &connection);
    void removeConnection(const VeskDatabaseConnection *connection);

    bool isOnSnapshotQueue() const { return platform::DispatchQueue::getSpecific(&m_isOnSnapshotQueueKey); }
    bool isOnWriteQueue() const { return platform::DispatchQueue::getSpecific(&m_isOnWriteQueueKey); }

    // False (logged) where a synchronous registration or unregistration would wait for itself.
    bool mayWaitForRegistration(const char *what) const;
    template <class F> auto onSnapshotQueue(F &&f) const;

    // Registration (VeskDatabaseRegistration.cpp), on the write queue.
    bool _registerExtension(const std::shared_ptr<VeskDatabaseExtension> &extension, const QString &name);
    void _unregisterExtension(const QString &name);
    const std::shared_ptr<VeskDatabaseConnection> &registrationConnection();
    // The names recorded in the file at open and not yet dealt with; answers them only once.
    QStringList takePreviouslyRegisteredExtensionNames();

    // Constant after construction.
    const QString m_databasePath;
    const VeskDatabaseOptions m_options;
    const platform::DispatchQueuePtr m_internalQueue;
    const platform::DispatchQueuePtr m_checkpointQueue;
    const platform::DispatchQueuePtr m_snapshotQueue;
    const platform::DispatchQueuePtr m_writeQueue;
    // Their own addresses are the queue-specific keys (and values) of the two queues.
    const void *const m_isOnSnapshotQueueKey = &m_isOnSnapshotQueueKey;
    const void *const m_isOnWriteQueueKey = &m_isOnWriteQueueKey;

    // Set by create() before the database is handed out; only read afterwards, from any thread.
    VeskDatabaseSerializer m_objectSerializer;
    VeskDatabaseDeserializer m_objectDeserializer;
    VeskDatabaseSerializer m_metadataSerializer;
    VeskDatabaseDeserializer m_metadataDeserializer;
    VeskDatabaseSanitizer m_objectSanitizer;
    VeskDatabaseSanitizer m_metadataSanitizer;

    // The store file on the database's own handle: the opening thread, then the snapshot queue
    // (upgrade and snapshot reset), then the checkpoint queue.
    std::unique_ptr<VeskDatabaseFile> m_file;

    // Only on the internal queue.
    VeskDatabaseConnectionDefaults m_connectionDefaults;
    quint32 m_maxConnectionPoolCount = 5;
    double m_connectionPoolLifetime = 90.0;
    std::shared_ptr<platform::DispatchTimer> m_connectionPoolTimer; // only while the pool is not empty
    std::vector<sqlite3 *> m_connectionPoolValues;                  // idle handles, oldest first
    // When each entered the pool, on the monotonic clock: a clock set back never expires a handle
    // early or late.
    std::vector<std::chrono::steady_clock::time_point> m_connectionPoolDates;
    PoolClock m_poolClock; // test-only, empty otherwise

    // Any thread. The one writer that waits for lazy readers before its COMMIT sets the flag and
    // waits on the semaphore; a reader that reads or ends while the flag is set signals it.
    std::atomic<bool> m_writerWaiting{false};
    platform::DispatchSemaphore m_writerSemaphore{0};
    // Readers on the lazy path that have not made their first SQLite read: counted up by a read
    // start on the snapshot queue, down by the first read or the end. The reader that brings it to
    // zero wakes a waiting writer, so a writer is woken once, not by every reader.
    std::atomic<int> m_lazyReaders{0};
    std::atomic<int> m_logFrames{0};       // the log's frames after the newest commit
    std::atomic<int> m_checkpointsOwed{0}; // checkpoints that pay, queued and not done
    std::atomic<int> m_checkpointLogFrames{1000};
    // `m_snapshot` as published, for a read's end to see without the snapshot queue whether it was
    // behind the newest commit (see postReadTransaction).
    std::atomic<quint64> m_publishedSnapshot{0};
    // Checkpoints that copied the whole log: a SQLite read begun before one must not be kept.
    std::atomic<quint64> m_fullCheckpoints{0};

    // Only on the snapshot queue.
    quint64 m_snapshot = 0;
    bool m_writerActive = false; // a connection is inside a read-write transaction
    // The writer found no lazy reader and is on its way to COMMIT or past it, until it publishes or
    // fails: a read that starts now may find the commit in the file before its snapshot is published.
    bool m_writerCommitting = false;
    // Shared with the blocks that drop a change set once every connection has taken it in, so
    // that they need not keep the database itself alive.
    const std::shared_ptr<std::vector<std::shared_ptr<const VeskDatabaseChangeset>>> m_changesets =
        std::make_shared<std::vector<std::shared_ptr<const VeskDatabaseChangeset>>>();
    std::vector<std::shared_ptr<VeskDatabaseConnectionState>> m_connectionStates;
    QHash<QString, std::shared_ptr<VeskDatabaseExtension>> m_registeredExtensions;
    QHash<QString, std::shared_ptr<VeskMemoryTable>> m_registeredTables;
    QStringList m_extensionsOrder;
    QHash<QString, QSet<QString>> m_extensionDependencies;
    QStringList m_previouslyRegisteredExtensionNames;

    // Only on the write queue. Test-only probe, empty otherwise.
    std::function<void()> m_writerWaitProbe;
    std::shared_ptr<VeskDatabaseConnection> m_registrationConnection;
    quint64 m_registrationConnectionGeneration = 0;
    // Only on the snapshot queue. Test-only probe, empty otherwise.
    ChangesetDeliveryProbe m_deliveryProbe;
    // Set before the test's checkpoints run. Test-only probes, empty otherwise.
    std::function<void()> m_longLivedResetProbe;
    std::function<void()> m_longLivedLookProbe;
    std::function<void()> m_checkpointHandOffProbe;

    // Any thread. Set on the snapshot queue once the extension names of the file are read at open;
    // cleared when the first changing write of the run takes them.
    std::atomic<bool> m_previouslyRegisteredExtensionNamesPending{false};
    std::atomic<double> m_registrationConnectionLifetime{10.0};
};
