/*
 * Provides the shared scaffolding for the store tests: a text-only store whose serializer writes
 * an object's text as UTF-8 and whose deserializer counts each decode, two extensions that record
 * or throw at chosen steps, and the EngineTest fixture. TextStore creates its database on
 * construction, and close() waits until the manager no longer has the path registered.
 * EngineTest::SetUp records every modified notification the database posts. open() registers an
 * optional extension, opens two connections and writes one row. The hold/release and log-hook
 * helpers let a test pause change-set delivery, or pause a commit partway through.
 */
#include "EngineTestSupport.h"
#include "StoreTestSupport.h"

#include "VeskDatabase/VeskDatabaseManager.h"

#include <sqlite3.h>

#include <stdexcept>

namespace storetest {

platform::ObjectPtr text(const QString &value)
{
    return platform::Value::make(value);
}

QString textOf(const platform::ObjectPtr &object)
{
    const auto value = std::dynamic_pointer_cast<platform::Value>(object);
    // A null pointer, or any object that is not a Value, reads as "(null)", so tests can compare
    // absent rows as text.
    return value ? value->value().toString() : QStringLiteral("(null)");
}

namespace {
VeskDatabaseOptions unsyncedOptions()
{
    VeskDatabaseOptions options;
    // SQLite's synchronous OFF lets commits return without waiting for the disk.
    options.setPragmaSynchronous(VeskDatabaseOptions::PragmaSynchronousOff);
    return options;
}
} // namespace

UnsyncedTextStore::UnsyncedTextStore() : store(dir.path(QStringLiteral("store.sqlite")), unsyncedOptions()) {}

TextStore::TextStore(const QString &path, const VeskDatabaseOptions &options,
                     VeskDatabaseSanitizer objectSanitizer, VeskDatabaseSanitizer metadataSanitizer)
{
    // One serializer and one deserializer serve both objects and metadata. The text "unencodable"
    // yields nullopt, so tests can reach the encode-failure path; a non-Value object is stored as
    // the bytes "(null)".
    const VeskDatabaseSerializer serializer = [](const QString &, const QString &,
                                                 const platform::ObjectPtr &o) -> std::optional<QByteArray> {
        if (textOf(o) == QLatin1String("unencodable"))
            return std::nullopt;
        return textOf(o).toUtf8();
    };
    // The lambda captures a copy of decodes rather than this, and bumps the same counter that
    // tests read through *decodes.
    const auto counter = decodes;
    const VeskDatabaseDeserializer deserializer = [counter](const QString &, const QString &,
                                                            const QByteArray &bytes) -> platform::ObjectPtr {
        // Counting happens before the check, so an "undecodable" row that yields null still counts
        // as one decode.
        ++*counter;
        if (bytes == "undecodable")
            return nullptr;
        return text(QString::fromUtf8(bytes));
    };
    database = VeskDatabase::create(path, serializer, deserializer, serializer, deserializer,
                                    std::move(objectSanitizer), std::move(metadataSanitizer), options);
    if (database)
        database->setRegistrationConnectionLifetime(0);
}

TextStore::~TextStore()
{
    close();
}

void TextStore::close()
{
    if (!database)
        return;
    // The path is copied first because database is empty after the reset.
    const QString path = database->databasePath();
    database.reset();
    // The registration connection may hold the database a little longer and close it on its own
    // thread.
    EXPECT_TRUE(testsupport::waitFor([&] { return !VeskDatabaseManager::isRegisteredForTesting(path); }));
}

namespace {

QString keyText(const VeskCollectionKey &ck)
{
    // Joins as "collection/key", e.g. "c/k1"; the empty collection gives "/e".
    return ck.collection() + QLatin1Char('/') + ck.key();
}

// Turns each change hook into one line in the spy. For example, inserting "v1" with no metadata at
// c/k1, rowid 2, records "insert c/k1 v1 (null) 2": the three-string arg fills %1 to %3, then the
// next arg fills %4.
class SpyTransaction : public VeskDatabaseExtensionTransaction
{
public:
    explicit SpyTransaction(std::shared_ptr<SpyExtension> spy) : m_spy(std::move(spy)) {}
    bool createIfNeeded() override { return true; }
    bool prepareIfNeeded() override { return true; }
    void commitTransaction() override
    {
        // Throws only when the test has set throwOnCommit, so a test can make the commit step fail
        // on demand.
        if (m_spy->throwOnCommit)
            throw std::runtime_error("commit step failed");
    }
    void handleInsertObject(const platform::ObjectPtr &o, const VeskCollectionKey &ck,
                            const platform::ObjectPtr &m, qint64 rowid) override
    {
        m_spy->record(QStringLiteral("insert %1 %2 %3 %4").arg(keyText(ck), textOf(o), textOf(m)).arg(rowid));
    }
    void handleUpdateObject(const platform::ObjectPtr &o, const VeskCollectionKey &ck,
                            const platform::ObjectPtr &m, qint64 rowid) override
    {
        m_spy->record(QStringLiteral("update %1 %2 %3 %4").arg(keyText(ck), textOf(o), textOf(m)).arg(rowid));
    }
    void handleReplaceObject(const platform::ObjectPtr &o, const VeskCollectionKey &ck, qint64 rowid) override
    {
        m_spy->record(QStringLiteral("replaceObject %1 %2 %3").arg(keyText(ck), textOf(o)).arg(rowid));
    }
    void handleReplaceMetadata(const platform::ObjectPtr &m, const VeskCollectionKey &ck,
                               qint64 rowid) override
    {
        m_spy->record(QStringLiteral("replaceMetadata %1 %2 %3").arg(keyText(ck), textOf(m)).arg(rowid));
    }
    void handleTouchObjectForCollectionKey(const VeskCollectionKey &ck, qint64 rowid) override
    {
        m_spy->record(QStringLiteral("touchObject %1 %2").arg(keyText(ck)).arg(rowid));
    }
    void handleTouchMetadataForCollectionKey(const VeskCollectionKey &ck, qint64 rowid) override
    {
        m_spy->record(QStringLiteral("touchMetadata %1 %2").arg(keyText(ck)).arg(rowid));
    }
    void handleRemoveObjectForCollectionKey(const VeskCollectionKey &ck, qint64 rowid) override
    {
        m_spy->record(QStringLiteral("remove %1 %2").arg(keyText(ck)).arg(rowid));
    }
    void handleRemoveObjectsForKeys(const QStringList &keys, const QString &collection,
                                    const std::vector<qint64> &rowids) override
    {
        // Only the counts are recorded, e.g. "removeMany c 3 3", not the key names.
        m_spy->record(
            QStringLiteral("removeMany %1 %2 %3").arg(collection).arg(keys.size()).arg(rowids.size()));
    }
    void handleRemoveAllObjectsInAllCollections() override { m_spy->record(QStringLiteral("removeAll")); }

private:
    std::shared_ptr<SpyExtension> m_spy;
};

using SpyConnection = TestExtensionConnection<SpyExtension, SpyTransaction>;

} // namespace

std::shared_ptr<VeskDatabaseExtensionConnection>
SpyExtension::newConnection(const std::shared_ptr<VeskDatabaseConnection> &)
{
    // shared_from_this needs the extension to be owned by a shared_ptr; the cast restores the
    // SpyExtension type that the connection expects.
    return std::make_shared<SpyConnection>(std::static_pointer_cast<SpyExtension>(shared_from_this()));
}

void SpyExtension::record(const QString &line)
{
    // record and takeCalls lock the same mutex, so appending during a transaction cannot race a
    // test that drains the list.
    std::lock_guard lock(m_mutex);
    m_calls << line;
}

QStringList SpyExtension::takeCalls()
{
    std::lock_guard lock(m_mutex);
    // Hands back every line so far and leaves the list empty, so the next call sees only newer
    // lines.
    return std::exchange(m_calls, {});
}

namespace {

class ThrowingTransaction : public VeskDatabaseExtensionTransaction
{
public:
    explicit ThrowingTransaction(std::shared_ptr<ThrowingExtension> extension)
        : m_extension(std::move(extension))
    {
    }
    bool createIfNeeded() override { return true; }
    bool prepareIfNeeded() override { return true; }
    bool flushPendingChangesToMainDatabaseTable() override
    {
        if (m_extension->throwOnFlush)
            throw std::runtime_error("flush failed");
        // Without the throw, the flush reports false and does nothing else.
        return false;
    }

private:
    std::shared_ptr<ThrowingExtension> m_extension;
};

class ThrowingConnection : public TestExtensionConnection<ThrowingExtension, ThrowingTransaction>
{
public:
    using TestExtensionConnection::TestExtensionConnection;
    void getInternalChangeset(QVariantMap *internal, QVariantMap *, bool *) override
    {
        // Adds a "changed" entry to the internal map on every call.
        internal->insert(QStringLiteral("changed"), true);
    }
    void processChangeset(const QVariantMap &) override
    {
        // onProcess runs before the throw check, so a test's hook sees the change set even when
        // this step then refuses it.
        if (m_extension->onProcess)
            m_extension->onProcess();
        if (m_extension->throwOnProcess)
            throw std::runtime_error("change set refused");
    }
};

} // namespace

std::shared_ptr<VeskDatabaseExtensionConnection>
ThrowingExtension::newConnection(const std::shared_ptr<VeskDatabaseConnection> &)
{
    return std::make_shared<ThrowingConnection>(
        std::static_pointer_cast<ThrowingExtension>(shared_from_this()));
}

// ---- the engine fixture

void EngineTest::SetUp()
{
    ASSERT_TRUE(m_store.database);
    // Only notifications whose sender is this database are observed; each one adds its "snapshot"
    // number to m_notified and the whole note to m_notes.
    m_token = platform::NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("VeskDatabaseModifiedNotification"), m_store.database,
        [this](const platform::Notification &note) {
            m_notified << note.userInfo().value(QStringLiteral("snapshot")).toULongLong();
            m_notes << note;
        });
}

void EngineTest::TearDown()
{
    if (m_store.database)
        releaseDeliveries(); // a test that stopped early may still hold some
    platform::NotificationCenter::defaultCenter().removeObserver(m_token);
}

void EngineTest::open(const std::shared_ptr<VeskDatabaseExtension> &extension)
{
    if (extension) {
        ASSERT_TRUE(m_store.database->registerExtension(extension, QStringLiteral("ext")));
    }
    m_a = m_store.database->newConnection();
    m_b = m_store.database->newConnection();
    m_a->readWriteWithBlock([](VeskDatabaseReadWriteTransaction &t) { t.setObject(text("old"), kK, kC); });
    // Waits until the change set of the initial write has been handled, so later tests start with
    // nothing in flight.
    ASSERT_TRUE(testsupport::waitFor([&] { return m_store.database->changesetCountForTesting() == 0; }));
}

QString EngineTest::read(const std::shared_ptr<VeskDatabaseConnection> &connection, const QString &key)
{
    QString value;
    connection->readWithBlock(
        [&](VeskDatabaseReadTransaction &t) { value = textOf(t.objectForKey(key, kC)); });
    return value;
}

QString EngineTest::fileValue(const QString &key)
{
    // Reads the file through a separate RawDb handle, bypassing every connection cache; no row
    // gives "missing".
    const QStringList rows = RawDb(m_path).rows(
        QStringLiteral("SELECT data FROM database2 WHERE collection = 'c' AND key = '%1'").arg(key));
    return rows.isEmpty() ? QStringLiteral("missing") : rows.first();
}

qint64 EngineTest::fileSnapshot()
{
    // The snapshot is kept in vesk2 under the empty extension name and key "snapshot".
    return RawDb(m_path).integer(
        QStringLiteral("SELECT data FROM vesk2 WHERE extension = '' AND key = 'snapshot'"));
}

QList<quint64> EngineTest::notificationsPosted()
{
    auto drained = std::make_shared<bool>(false);
    // Queues a marker block on the main queue and waits until it runs, so notifications queued
    // ahead of it have been delivered.
    platform::DispatchQueue::main()->async([drained] { *drained = true; });
    EXPECT_TRUE(testsupport::waitFor([&] { return *drained; }));
    return m_notified;
}

QList<platform::Notification> EngineTest::notesPosted()
{
    notificationsPosted();
    return m_notes;
}

size_t EngineTest::cachedCount(const std::shared_ptr<VeskDatabaseConnection> &connection)
{
    const auto counts = connection->cacheCountsForTesting();
    return counts.objects + counts.metadata + counts.keys;
}

void EngineTest::holdDeliveries(const VeskDatabaseConnection *only)
{
    m_store.database->setChangesetDeliveryProbeForTesting(
        [this, only](const VeskDatabaseConnection &receiver, platform::DispatchBlock deliver) {
            // With only set, other receivers get their change set at once; deliveries for the
            // chosen one are queued under m_heldMutex.
            if (only && &receiver != only)
                return deliver();
            std::lock_guard lock(m_heldMutex);
            m_held.push_back(std::move(deliver));
        });
}

size_t EngineTest::releaseDeliveries()
{
    // The probe is cleared first, so new deliveries go straight through. The held ones are swapped
    // out under the lock and run outside it, so a delivery can take the lock again.
    m_store.database->setChangesetDeliveryProbeForTesting({});
    std::vector<platform::DispatchBlock> held;
    {
        std::lock_guard lock(m_heldMutex);
        held.swap(m_held);
    }
    for (const platform::DispatchBlock &deliver : held)
        deliver();
    return held.size();
}

void EngineTest::startCommitHeldInLogHook(CommitHeldInLogHook &hold, const QString &value)
{
    DispatchSemaphore inBlock;
    m_a->asyncReadWriteWithBlock(
        [this, &hold, &inBlock, value](Write &t) {
            inBlock.signal();
            // The block waits for hold.release before writing, so the test chooses when the write
            // begins.
            hold.release.wait();
            t.setObject(text(value), kK, kC);
            // SQLite calls the WAL hook after a commit has reached the log. The hook signals
            // inHook and blocks until releaseHook, which holds the commit with its data already in
            // the log.
            sqlite3_wal_hook(
                m_a->db(),
                [](void *held, sqlite3 *, const char *, int) {
                    static_cast<CommitHeldInLogHook *>(held)->inHook.signal();
                    static_cast<CommitHeldInLogHook *>(held)->releaseHook.wait();
                    return SQLITE_OK;
                },
                &hold);
        },
        [&hold] { hold.committed.signal(); }, platform::DispatchQueue::global());
    // This returns once the block has started; the caller must still signal hold.release, and
    // later call finishCommitHeldInLogHook.
    ASSERT_TRUE(arrives(inBlock));
}

void EngineTest::finishCommitHeldInLogHook(CommitHeldInLogHook &hold)
{
    hold.releaseHook.signal();
    ASSERT_TRUE(arrives(hold.committed));
    // The hook is removed inside a read block, so the SQLite call runs on the connection's own
    // access to the handle.
    m_a->readWithBlock([&](Read &) { sqlite3_wal_hook(m_a->db(), nullptr, nullptr); });
}

} // namespace storetest
