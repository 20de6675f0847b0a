// A randomized run against a plain model: one writer makes random sets, replacements, touches and
// removals, commit after commit; after each commit every other connection (with mixed change-set
// policies) reads what the model holds, a long-lived reader reads what the model held when it last
// moved forward, and the notifications it is handed, replayed on its copy of the model, bring that
// copy to the model's state. Most commits are small; a few are large. The seed is fixed, so a failure
// repeats.
#include "EngineTestSupport.h"

#include "VeskDatabase/VeskDatabaseChangeLog.h"
#include "VeskDatabase/VeskSet.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>

namespace {

using namespace storetest;

struct Row
{
    QString object;
    std::optional<QString> metadata;
    friend bool operator==(const Row &, const Row &) = default;
};
using Model = std::map<std::pair<QString, QString>, Row>;

// Prints a model in test failures: "a/k1=v3(v3m) ...".
void PrintTo(const Model &model, std::ostream *out)
{
    for (const auto &[ck, row] : model)
        *out << (ck.first + '/' + ck.second + '=' + row.object + '(' + row.metadata.value_or(QString()) +
                 ") ")
                    .toStdString();
}

const QStringList kCollections{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
const QStringList kKeys{"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7"};

// What a connection reads for every key of the key space, as a model.
Model readAll(Read &t)
{
    Model seen;
    for (const QString &collection : kCollections) {
        for (const QString &key : kKeys) {
            const platform::ObjectPtr object = t.objectForKey(key, collection);
            if (!object)
                continue;
            const platform::ObjectPtr metadata = t.metadataForKey(key, collection);
            seen[{collection, key}] =
                Row{textOf(object), metadata ? std::optional(textOf(metadata)) : std::nullopt};
        }
    }
    return seen;
}

class Writer
{
public:
    Writer(Model &model, std::mt19937 &random) : m_model(model), m_random(random) {}

    // One random change, made in the transaction and in the model alike; with `removing` false,
    // never a removal.
    void change(Write &t, bool removing = true)
    {
        const QString collection = pick(kCollections);
        const QString key = pick(kKeys);
        const auto row = m_model.find({collection, key});
        const QString value = QStringLiteral("v%1").arg(m_counter++);
        switch (below(removing ? 100 : 68)) {
        case 0 ... 34: {
            const bool withMetadata = below(2);
            t.setObject(text(value), key, collection, withMetadata ? text(value + "m") : nullptr);
            m_model[{collection, key}] = Row{value, withMetadata ? std::optional(value + "m") : std::nullopt};
            break;
        }
        case 35 ... 44:
            t.replaceObject(text(value), key, collection);
            if (row != m_model.end())
                row->second.object = value;
            break;
        case 45 ... 54:
            t.replaceMetadata(below(4) ? text(value + "m") : nullptr, key, collection);
            if (row != m_model.end())
                row->second.metadata =
                    t.metadataForKey(key, collection) ? std::optional(value + "m") : std::nullopt;
            break;
        case 55 ... 62:
            t.touchObjectForKey(key, collection);
            break;
        case 63 ... 67:
            t.touchMetadataForKey(key, collection);
            break;
        case 68 ... 79:
            t.removeObjectForKey(key, collection);
            m_model.erase({collection, key});
            break;
        case 80 ... 86: {
            const QStringList keys{key, pick(kKeys), pick(kKeys)};
            t.removeObjectsForKeys(keys, collection);
            for (const QString &k : keys)
                m_model.erase({collection, k});
            break;
        }
        case 87 ... 92:
            // Raw bytes: nobody decoded them, so other connections are told to drop the value.
            t.setPrimitiveData(value.toUtf8(), key, collection);
            if (row != m_model.end())
                row->second = Row{value, std::nullopt};
            else
                m_model[{collection, key}] = Row{value, std::nullopt};
            break;
        case 93 ... 97:
            t.removeAllObjectsInCollection(collection);
            std::erase_if(m_model, [&](const auto &entry) { return entry.first.first == collection; });
            break;
        default:
            t.removeAllObjectsInAllCollections();
            m_model.clear();
            break;
        }
    }

    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }
    const QString &pick(const QStringList &list) { return list.at(below(int(list.size()))); }

private:
    Model &m_model;
    std::mt19937 &m_random;
    int m_counter = 0;
};

// Brings `copy` forward by what the notifications say changed; changed keys are read anew from
// `connection`, which has moved to the newest snapshot.
void replay(Model &copy, const QList<platform::Notification> &notifications,
            const std::shared_ptr<VeskDatabaseConnection> &connection)
{
    std::set<std::pair<QString, QString>> changed;
    for (const platform::Notification &notification : notifications) {
        const QVariantMap &u = notification.userInfo();
        if (u.value(QStringLiteral("allKeysRemoved")).toBool())
            copy.clear();
        for (const QString &collection :
             u.value(QStringLiteral("removedCollections")).value<VeskSet<QString>>())
            std::erase_if(copy, [&](const auto &entry) { return entry.first.first == collection; });
        for (const char *name : {"removedKeys", "objectChanges", "metadataChanges"}) {
            for (const VeskCollectionKey &ck :
                 u.value(QLatin1String(name)).value<VeskSet<VeskCollectionKey>>())
                changed.insert({ck.collection(), ck.key()});
        }
    }
    connection->readWithBlock([&](Read &t) {
        for (const auto &[collection, key] : changed) {
            const platform::ObjectPtr object = t.objectForKey(key, collection);
            if (!object) {
                copy.erase({collection, key});
                continue;
            }
            const platform::ObjectPtr metadata = t.metadataForKey(key, collection);
            copy[{collection, key}] =
                Row{textOf(object), metadata ? std::optional(textOf(metadata)) : std::nullopt};
        }
    });
}

TEST(RandomTest, ConnectionsAndNotificationsFollowTheModel)
{
    constexpr int kCommits = 2000;
    storetest::UnsyncedTextStore unsynced;
    storetest::TextStore &store = unsynced.store;
    ASSERT_TRUE(store.database);
    store.database->setCheckpointLogFramesForTesting(64); // checkpoints and resets happen too

    auto writer = store.database->newConnection();
    writer->setObjectPolicy(1);
    writer->setMetadataPolicy(2);
    struct Reader
    {
        std::shared_ptr<VeskDatabaseConnection> connection;
        int objectPolicy, metadataPolicy;
    };
    std::vector<Reader> readers{{nullptr, 0, 0}, {nullptr, 1, 2}, {nullptr, 2, 1}};
    for (Reader &reader : readers) {
        reader.connection = store.database->newConnection();
        reader.connection->setObjectPolicy(reader.objectPolicy);
        reader.connection->setMetadataPolicy(reader.metadataPolicy);
    }
    auto screen = store.database->newConnection();
    screen->setObjectPolicy(1);
    screen->beginLongLivedReadTransaction();

    std::mt19937 random(20261213);
    Model model;
    Writer changes(model, random);
    Model screenModel; // what the screen was last told
    Model screenSnapshot = model;

    for (int commit = 0; commit < kCommits; ++commit) {
        SCOPED_TRACE(commit);
        // Every 50th commit is larger than one whose change-set dictionaries are built at commit, and
        // removes nothing (a removal builds them at once): whichever connection reads them first
        // builds them.
        const bool large = commit % 50 == 49;
        const int count =
            large ? int(VeskChangeLog::kBuildAtCommitEntries) + 1 + changes.below(40) : 1 + changes.below(4);
        writer->readWriteWithBlock([&](Write &t) {
            for (int i = 0; i < count; ++i)
                changes.change(t, !large);
        });
        for (const Reader &reader : readers) {
            Model seen;
            reader.connection->readWithBlock([&](Read &t) { seen = readAll(t); });
            ASSERT_EQ(seen, model) << "reader with policies " << reader.objectPolicy << "/"
                                   << reader.metadataPolicy;
        }
        Model seenByScreen;
        screen->readWithBlock([&](Read &t) { seenByScreen = readAll(t); });
        ASSERT_EQ(seenByScreen, screenSnapshot);

        if (changes.below(3) == 0) {
            replay(screenModel, screen->beginLongLivedReadTransaction(), screen);
            ASSERT_EQ(screenModel, model) << "the notifications missed a change";
            screenSnapshot = model;
        }
    }
}

} // namespace
