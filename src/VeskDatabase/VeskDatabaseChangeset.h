// Store-internal: what one commit changed, as it travels from the committing connection to the
// database's list and to every other connection. The containers are the writer's own change
// records of that transaction, moved in at commit.
#pragma once

#include "VeskDatabase/Utilities/VeskCollectionKey.h"
#include "platform/Object.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <QStringList>

#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

class VeskDatabaseExtension;

// Collection key to the change value of an object or metadata: the value, a copy, VeskNull or
// VeskTouch, as the connection's policy and the kind of change decide.
using VeskChangeValues = std::unordered_map<VeskCollectionKey, platform::ObjectPtr>;
using VeskCollectionKeySet = std::unordered_set<VeskCollectionKey>;
using VeskRowidSet = std::unordered_set<qint64>;

// The registered extensions after a commit that registered or unregistered some.
struct VeskRegisteredExtensions
{
    QHash<QString, std::shared_ptr<VeskDatabaseExtension>> extensions;
    QStringList order;
    QHash<QString, QSet<QString>> dependencies;
};

struct VeskDatabaseChangeset
{
    quint64 snapshot = 0;
    VeskChangeValues objectChanges;
    VeskChangeValues metadataChanges;
    VeskCollectionKeySet removedKeys;
    QSet<QString> removedCollections;
    VeskRowidSet removedRowids;
    bool allKeysRemoved = false;
    // Registered extension name to that extension's own part.
    QHash<QString, QVariantMap> extensions;
    // Only when the commit changed the registered extensions.
    std::optional<VeskRegisteredExtensions> registeredExtensions;
};
