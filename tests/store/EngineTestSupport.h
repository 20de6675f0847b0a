// Shared pieces of the engine tests: a store of text values whose decoding is counted, the engine
// fixture (two connections on such a store and the modified notifications it posts), a spy
// extension that records every hook call and an extension that throws where it is told to.
#pragma once

#include "VeskDatabase/VeskDatabase.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseExtension.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"
#include "common/TestSupport.h"
#include "platform/DispatchSemaphore.h"
#include "platform/Value.h"

#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <QList>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace storetest {

// Waits for `semaphore` long enough for anything but a fault: a lock protocol fault shows as a
// failed wait instead of a hang.
inline bool arrives(platform::DispatchSemaphore &semaphore)
{
    return semaphore.wait(std::chrono::seconds(10));
}

// A's read-write transaction made by EngineTest::startCommitHeldInLogHook: in its block it waits
// for `release`, then writes its value and its COMMIT holds in SQLite's log hook, which runs right
// after COMMIT (the commit is in the file, its snapshot not yet published), signalling `inHook`
// until `releaseHook`; `committed` follows the transaction's end.
struct CommitHeldInLogHook
{
    platform::DispatchSemaphore release, inHook, releaseHook, committed;
};

// A boxed text.
platform::ObjectPtr text(const QString &value);
// The text of a boxed text, "(null)" for none.
QString textOf(const platform::ObjectPtr &object);

// Opens a store of boxed texts (stored as their UTF-8 bytes) whose decodings are counted. The text
// "unencodable" has no bytes, and the bytes "undecodable" give no text. Its
// registration connection goes right after each registration, so that the database closes when
// the store is dropped.
struct TextStore
{
    explicit TextStore(const QString &path, const VeskDatabaseOptions &options = {},
                       VeskDatabaseSanitizer objectSanitizer = {},
                       VeskDatabaseSanitizer metadataSanitizer = {});
    ~TextStore();
    TextStore(const TextStore &) = delete;
    TextStore &operator=(const TextStore &) = delete;
    // Drops the database and waits until it is closed (its path free to open again).
    void close();
    std::shared_ptr<VeskDatabase> database;
    std::shared_ptr<std::atomic<int>> decodes = std::make_shared<std::atomic<int>>(0);
};

// A store of texts in a temporary folder whose commits are not synced, for tests that commit many
// times.
struct UnsyncedTextStore
{
    UnsyncedTextStore();
    testsupport::TempDir dir;
    TextStore store;
};

// An extension's object for one store connection that makes a `Transaction` (given the extension)
// for every transaction; a test extension overrides what it watches.
template <class Extension, class Transaction>
class TestExtensionConnection : public VeskDatabaseExtensionConnection
{
public:
    explicit TestExtensionConnection(std::shared_ptr<Extension> extension) : m_extension(std::move(extension))
    {
    }
    std::shared_ptr<VeskDatabaseExtension> extension() const override { return m_extension; }
    std::shared_ptr<VeskDatabaseExtensionTransaction>
    newReadTransaction(VeskDatabaseReadTransaction &) override
    {
        return std::make_shared<Transaction>(m_extension);
    }
    std::shared_ptr<VeskDatabaseExtensionTransaction>
    newReadWriteTransaction(VeskDatabaseReadWriteTransaction &) override
    {
        return std::make_shared<Transaction>(m_extension);
    }

protected:
    std::shared_ptr<Extension> m_extension;
};

// Records every hook call as one line, e.g. "insert c/k 3" or "removeMany c [a,b] [1,2]".
class SpyExtension : public VeskDatabaseExtension
{
    VESK_EXTENSION_CLASS(storetest::SpyExtension)
public:
    bool supportsDatabase(const std::shared_ptr<VeskDatabase> &,
                          const QHash<QString, std::shared_ptr<VeskDatabaseExtension>> &) override
    {
        return true;
    }
    std::shared_ptr<VeskDatabaseExtensionConnection>
    newConnection(const std::shared_ptr<VeskDatabaseConnection> &connection) override;

    void record(const QString &line);
    QStringList takeCalls();

    // Makes every transaction object's commit step throw.
    std::atomic<bool> throwOnCommit{false};

private:
    std::mutex m_mutex;
    QStringList m_calls;
};

// An extension whose change sets reach other connections, and which can be told to throw while
// it flushes or while another connection takes its change set in.
class ThrowingExtension : public VeskDatabaseExtension
{
    VESK_EXTENSION_CLASS(storetest::ThrowingExtension)
public:
    bool supportsDatabase(const std::shared_ptr<VeskDatabase> &,
                          const QHash<QString, std::shared_ptr<VeskDatabaseExtension>> &) override
    {
        return true;
    }
    std::atomic<bool> throwOnFlush{false};
    std::atomic<bool> throwOnProcess{false};
    // Called as another connection takes a change set in, before any throw; set it between commits.
    std::function<void()> onProcess;

    std::shared_ptr<VeskDatabaseExtensionConnection>
    newConnection(const std::shared_ptr<VeskDatabaseConnection> &connection) override;
};

inline const QString kC = QStringLiteral("c");
inline const QString kK = QStringLiteral("k");

using Read = VeskDatabaseReadTransaction;
using Write = VeskDatabaseReadWriteTransaction;
using platform::DispatchSemaphore;

// A store of texts at a temporary path with two connections, A and B, made by open(), and the
// snapshot of every modified notification posted about it.
class EngineTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Registers `extension` (if any) as "ext", makes A and B, and stores c/k = "old" with A; once
    // it returns B has taken that commit in, so the database lists no change set.
    void open(const std::shared_ptr<VeskDatabaseExtension> &extension = {});

    // The object `connection` reads for c/`key`.
    QString read(const std::shared_ptr<VeskDatabaseConnection> &connection, const QString &key = kK);
    // The bytes of c/`key` in the file, "missing" without a row.
    QString fileValue(const QString &key = kK);
    // The snapshot row of the file.
    qint64 fileSnapshot();
    // The snapshots of the notifications posted so far, once the main queue has run everything
    // queued before the call.
    QList<quint64> notificationsPosted();
    // The same notifications themselves.
    QList<platform::Notification> notesPosted();
    // Entries in the three caches together.
    size_t cachedCount(const std::shared_ptr<VeskDatabaseConnection> &connection);
    // Holds back the deliveries of committed change sets to other connections (to `only`, when
    // given) until releaseDeliveries(), which hands them on in commit order and answers how many
    // were held.
    void holdDeliveries(const VeskDatabaseConnection *only = nullptr);
    size_t releaseDeliveries();
    // Starts `hold`'s transaction of A writing c/k = `value`; returns once A is in its block.
    void startCommitHeldInLogHook(CommitHeldInLogHook &hold, const QString &value);
    // Lets the held COMMIT go, waits for A's transaction to end and takes the log hook off A's
    // handle (it was the store's frame counter; the handle does without it from then on).
    void finishCommitHeldInLogHook(CommitHeldInLogHook &hold);

    testsupport::TempDir m_dir;
    const QString m_path = m_dir.path(QStringLiteral("store.sqlite"));
    TextStore m_store{m_path};
    std::shared_ptr<VeskDatabaseConnection> m_a;
    std::shared_ptr<VeskDatabaseConnection> m_b;
    platform::ObserverToken m_token;
    QList<quint64> m_notified;
    QList<platform::Notification> m_notes;
    std::mutex m_heldMutex;
    std::vector<platform::DispatchBlock> m_held;
};

} // namespace storetest
