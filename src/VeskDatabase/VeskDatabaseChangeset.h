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

#include <memory>
#include <optional>
#include <unordered_set>

class VeskDatabaseExtension;
class VeskMemoryTable;

using VeskRowidSet = std::unordered_set<qint64>;

// The change records of one read-write transaction. A change value is the value itself, a copy,
// VeskNull or VeskTouch, as the writer's policy and the kind of change decide.
struct VeskChangeRecords
{
    VeskChangeValues objectChanges;
    VeskChangeValues metadataChanges;
    VeskCollectionKeySet removedKeys;
    QSet<QString> removedCollections;
    VeskRowidSet removedRowids;
    bool allKeysRemoved = false;

    bool isEmpty() const
    {
        return objectChanges.empty() && metadataChanges.empty() && removedKeys.empty() &&
               removedCollections.isEmpty() && removedRowids.empty() && !allKeysRemoved;
    }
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
