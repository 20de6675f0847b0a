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
#include <optional>
#include <unordered_set>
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

// The change records of one read-write transaction. A change value is the value itself, a copy,
// VeskNull or VeskTouch, as the writer's policy and the kind of change decide.
//
// The two dictionaries are built from the transaction's log on their first use, once, by whichever
// thread asks first (a receiving connection's queue, a reader catching up, an observer of the
// notification): the committing thread hands the log over and returns. Whether each dictionary is
// empty is known without building it. Nothing else about the records changes after the commit.
class VeskChangeRecords
{
public:
    VeskChangeRecords() = default;
    // Takes the log; builds the dictionaries now only where their emptiness is not known without
    // them (a row or collection forgotten after a change of it).
    VeskChangeRecords(std::vector<VeskChangeLogEntry> log, int opsSeen, VeskCollectionKeySet removedKeys,
                      QSet<QString> removedCollections, VeskRowidSet removedRowids, bool allKeysRemoved);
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
    bool hasObjectChanges() const { return m_hasObjectChanges; }
    bool hasMetadataChanges() const { return m_hasMetadataChanges; }
    // Whether the dictionaries are built (for tests of who builds them).
    bool isBuiltForTesting() const { return m_built.load(std::memory_order_acquire); }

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

    mutable std::once_flag m_once;
    mutable std::atomic<bool> m_built{true};
    mutable std::vector<VeskChangeLogEntry> m_log;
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
