// What one commit changed, as it travels from the committing connection to the database's list
// and to every other connection (the internal change set), and the keys of the modified
// notification's user info (the external change set).
//
// Nobody changes a change set after its commit: connections share it without copies. The row
// changes live in a container of their own (VeskChangeRecords) so that the notification's VeskSet
// views can keep them alive without keeping the change set, which holds the notification, alive.
#pragma once

#include "VeskDatabase/Utilities/VeskCollectionKey.h"
#include "VeskDatabase/VeskSet.h"
#include "platform/Notification.h"
#include "platform/Object.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

class VeskDatabaseExtension;
class VeskMemoryTable;

using VeskRowidSet = std::unordered_set<qint64>;

// One write of a transaction as the change log keeps it (see VeskDatabaseChangeLog.h).
struct VeskChangeLogEntry
{
    enum Op
    {
        ObjectValue = 1,
        MetadataValue = 2,
        TouchObject = 4,
        TouchMetadata = 8,
        ForgetRow = 16,
        ForgetCollection = 32,
    };
    int ops;
    VeskCollectionKey key;
    platform::ObjectPtr object;
    platform::ObjectPtr metadata;
};

// The entries of a change log in chunks of a fixed size. Growing adds a chunk and never moves an
// entry: a transaction of 100,000 rows allocates its log once, where a vector's doubling copied it
// about twice over into fresh pages. Clearing keeps the first chunk for the next transaction.
class VeskChangeLogEntries
{
public:
    using Entry = VeskChangeLogEntry;
    // 24 KiB a chunk: far below the size where the allocator maps pages of its own.
    static constexpr size_t kChunkEntries = 256;

    VeskChangeLogEntries() = default;
    VeskChangeLogEntries(const VeskChangeLogEntries &other);
    VeskChangeLogEntries &operator=(const VeskChangeLogEntries &) = delete;
    VeskChangeLogEntries &operator=(VeskChangeLogEntries &&) = delete;
    ~VeskChangeLogEntries() { release(); }

    void push_back(Entry &&entry)
    {
        if (m_next == m_end)
            addChunk();
        new (m_next) Entry(std::move(entry));
        ++m_next;
    }
    bool empty() const { return size() == 0; }
    size_t size() const
    {
        return m_chunks.empty() ? 0
                                : (m_chunks.size() - 1) * kChunkEntries + size_t(m_next - m_chunks.back());
    }
    size_t chunkCount() const { return m_chunks.size(); }
    // Calls `visit(Entry &)` for every entry, in the order of appending.
    template <typename Visit> void forEach(Visit &&visit)
    {
        for (Entry *chunk : m_chunks) {
            Entry *const end = chunk == m_chunks.back() ? m_next : chunk + kChunkEntries;
            for (Entry *entry = chunk; entry != end; ++entry)
                visit(*entry);
        }
    }
    template <typename Visit> void forEach(Visit &&visit) const
    {
        const_cast<VeskChangeLogEntries *>(this)->forEach([&](const Entry &entry) { visit(entry); });
    }
    void swap(VeskChangeLogEntries &other) noexcept
    {
        m_chunks.swap(other.m_chunks);
        std::swap(m_next, other.m_next);
        std::swap(m_end, other.m_end);
    }
    // Drops every entry; the first chunk stays for the next appends.
    void clear();
    // Drops every entry and chunk.
    void release();

private:
    void addChunk();
    void destroyEntries();

    std::vector<Entry *> m_chunks;
    Entry *m_next = nullptr; // where the next entry goes, in the last chunk
    Entry *m_end = nullptr;  // the end of the last chunk
};

// The change records of one read-write transaction. A change value is the value itself, a copy,
// VeskNull or VeskTouch, as the writer's policy and the kind of change decide.
//
// The two dictionaries of a large transaction are built from its log on their first use, once, by
// whichever thread asks first (a receiving connection's queue, a reader catching up, an observer of
// the notification): the committing thread hands the log over and returns. A small transaction's
// are built at commit, from the committing connection's log in place, which is cheaper for
// everyone than handing it on. Whether each dictionary is empty is known without building it.
// Nothing else about the records changes after the commit.
class VeskChangeRecords
{
public:
    using Entry = VeskChangeLogEntry;
    struct Removals
    {
        VeskCollectionKeySet keys;
        QSet<QString> collections;
        VeskRowidSet rowids;
        bool allKeys = false;
    };

    VeskChangeRecords() = default;
    // Builds the dictionaries now from `log`, moving its keys and values out (the caller empties
    // it), or, when `takeLog` holds and nothing was forgotten, takes the log to build them on
    // first use. A forgotten row or collection can empty a dictionary, and the notification's keys
    // depend on which are empty: those commits (few, and small as a rule) always build at once.
    VeskChangeRecords(VeskChangeLogEntries &log, int opsSeen, bool takeLog, Removals removals);
    VeskChangeRecords(const VeskChangeRecords &) = delete;
    VeskChangeRecords &operator=(const VeskChangeRecords &) = delete;

    const VeskChangeValues &objectChanges() const
    {
        build();
        return m_objectChanges;
    }
    const VeskChangeValues &metadataChanges() const
    {
        build();
        return m_metadataChanges;
    }
    // The same for a VeskSet that holds the records (see VeskSet::Resolve).
    static const VeskChangeValues &objectChangesOf(const void *records)
    {
        return static_cast<const VeskChangeRecords *>(records)->objectChanges();
    }
    static const VeskChangeValues &metadataChangesOf(const void *records)
    {
        return static_cast<const VeskChangeRecords *>(records)->metadataChanges();
    }
    bool hasObjectChanges() const { return m_hasObjectChanges; }
    bool hasMetadataChanges() const { return m_hasMetadataChanges; }
    // Whether the dictionaries are built: then reading them costs nothing more.
    bool isBuilt() const { return m_built.load(std::memory_order_acquire); }

    VeskCollectionKeySet removedKeys;
    QSet<QString> removedCollections;
    VeskRowidSet removedRowids;
    bool allKeysRemoved = false;

    bool isEmpty() const
    {
        return !m_hasObjectChanges && !m_hasMetadataChanges && removedKeys.empty() &&
               removedCollections.isEmpty() && removedRowids.empty() && !allKeysRemoved;
    }

private:
    void build() const
    {
        // The flag spares the once-flag's call on every read after the first.
        if (!m_built.load(std::memory_order_acquire))
            std::call_once(m_once, [this] { buildFromLog(); });
    }
    void buildFromLog() const;
    static void replay(VeskChangeLogEntries &log, VeskChangeValues &objectChanges,
                       VeskChangeValues &metadataChanges);

    mutable std::once_flag m_once;
    mutable std::atomic<bool> m_built{true};
    mutable VeskChangeLogEntries m_log;
    mutable VeskChangeValues m_objectChanges;
    mutable VeskChangeValues m_metadataChanges;
    bool m_hasObjectChanges = false;
    bool m_hasMetadataChanges = false;
};

struct VeskDatabaseChangeset
{
    quint64 snapshot = 0;
    // Null when the commit changed no row.
    std::shared_ptr<const VeskChangeRecords> records;
    // Registered extension name to that extension's own part.
    QHash<QString, QVariantMap> extensions;
    // Present when the commit changed the registered extensions (all three together) or the
    // registered memory tables.
    std::optional<QHash<QString, std::shared_ptr<VeskDatabaseExtension>>> registeredExtensions;
    QStringList extensionsOrder;
    QHash<QString, QSet<QString>> extensionDependencies;
    std::optional<QHash<QString, std::shared_ptr<VeskMemoryTable>>> registeredTables;
    // The modified notification of this commit, as it was posted.
    std::optional<platform::Notification> notification;
};

// The name of the notification posted on the main queue after each commit that changed something.
inline const QString VeskDatabaseModifiedNotification = QStringLiteral("VeskDatabaseModifiedNotification");

// Keys of the change sets: the internal ones in their order, the external ones (the notification's
// user info) likewise.
namespace VeskChangesetKey {
inline const QString snapshot = QStringLiteral("snapshot");
inline const QString extensions = QStringLiteral("extensions");
inline const QString registeredExtensions = QStringLiteral("registeredExtensions");
inline const QString registeredTables = QStringLiteral("registeredTables");
inline const QString extensionsOrder = QStringLiteral("extensionsOrder");
inline const QString extensionDependencies = QStringLiteral("extensionDependencies");
inline const QString notification = QStringLiteral("notification");
inline const QString objectChanges = QStringLiteral("objectChanges");
inline const QString metadataChanges = QStringLiteral("metadataChanges");
inline const QString removedKeys = QStringLiteral("removedKeys");
inline const QString removedCollections = QStringLiteral("removedCollections");
inline const QString removedRowids = QStringLiteral("removedRowids");
inline const QString allKeysRemoved = QStringLiteral("allKeysRemoved");
inline const QString connection = QStringLiteral("connection");
inline const QString custom = QStringLiteral("custom");
} // namespace VeskChangesetKey
