// Change sets: how a commit's changes travel to the database's list and to the other connections.
#include "EngineTestSupport.h"
#include "StoreTestSupport.h"

#include "VeskDatabase/VeskSet.h"
#include "platform/DispatchSemaphore.h"
#include "platform/Error.h"
#include "platform/Value.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace storetest;

class ChangesetTest : public storetest::EngineTest
{
protected:
    // Cache entries of `connection` for c/`key`: object and metadata, nothing when not cached.
    std::pair<std::optional<platform::ObjectPtr>, std::optional<platform::ObjectPtr>>
    cached(const std::shared_ptr<VeskDatabaseConnection> &connection, const QString &key,
           const QString &collection = kC)
    {
        std::pair<std::optional<platform::ObjectPtr>, std::optional<platform::ObjectPtr>> entries;
        connection->readWithBlock([&](Read &) {
            entries.first = connection->cachedObjectForTesting(VeskCollectionKey(collection, key));
            entries.second = connection->cachedMetadataForTesting(VeskCollectionKey(collection, key));
        });
        return entries;
    }
    // Reads object and metadata of c/`key`, which puts both into the caches.
    void cache(const std::shared_ptr<VeskDatabaseConnection> &connection, const QString &key,
               const QString &collection = kC)
    {
        connection->readWithBlock([&](Read &t) {
            platform::ObjectPtr object, metadata;
            t.getObject(&object, &metadata, key, collection);
        });
    }
};

// A value whose copy fails.
class Uncopyable : public platform::Value
{
public:
    using Value::Value;
    std::shared_ptr<platform::Object> copy() const override { return nullptr; }
};

// The writer's policy decides what a commit passes on, the receiver's what it keeps of it. A
// receiver that had the key cached evicts it, shares the very object that was passed, or keeps a
// copy of its own; a key it had not cached it never learns from a change set.
TEST_F(ChangesetTest, PolicyMatrix)
{
    enum Held
    {
        Evicted,
        WritersObject, // the object the writer stored
        SharedCopy,    // the writer's copy, the same object a policy-1 witness holds
        OwnCopy,       // a copy of its own
    };
    struct Case
    {
        int writer;
        int receiver;
        bool copyable;
        Held held;
    };
    const Case cases[] = {
        {0, 0, true, Evicted},       {0, 1, true, Evicted},  {0, 2, true, Evicted},  {1, 0, true, Evicted},
        {1, 1, true, WritersObject}, {1, 2, true, OwnCopy},  {2, 0, true, Evicted},  {2, 1, true, SharedCopy},
        {2, 2, true, OwnCopy},       {1, 2, false, Evicted}, {2, 1, false, Evicted},
    };
    open();
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("writer %1, receiver %2%3")
                         .arg(c.writer)
                         .arg(c.receiver)
                         .arg(c.copyable ? "" : ", uncopyable")
                         .toStdString());
        auto writer = m_store.database->newConnection();
        auto receiver = m_store.database->newConnection();
        auto witness = m_store.database->newConnection();
        writer->setObjectPolicy(c.writer);
        writer->setMetadataPolicy(c.writer);
        receiver->setObjectPolicy(c.receiver);
        receiver->setMetadataPolicy(c.receiver);
        witness->setObjectPolicy(1);
        witness->setMetadataPolicy(1);
        const QString key = QStringLiteral("k%1%2%3").arg(c.writer).arg(c.receiver).arg(c.copyable);
        const QString unseen = key + QStringLiteral("-unseen");
        writer->readWriteWithBlock([&](Write &t) {
            t.setObject(text("old"), key, kC, text("old meta"));
            t.setObject(text("old"), unseen, kC, text("old meta"));
        });
        cache(receiver, key);
        cache(witness, key);

        const platform::ObjectPtr object =
            c.copyable ? text("new") : std::make_shared<Uncopyable>(QStringLiteral("new"));
        const platform::ObjectPtr metadata =
            c.copyable ? text("new meta") : std::make_shared<Uncopyable>(QStringLiteral("new meta"));
        writer->readWriteWithBlock([&](Write &t) {
            t.setObject(object, key, kC, metadata);
            t.setObject(text("new"), unseen, kC, text("new meta"));
        });

        const auto [receivedObject, receivedMetadata] = cached(receiver, key);
        const auto [witnessObject, witnessMetadata] = cached(witness, key);
        const auto expect = [&](const std::optional<platform::ObjectPtr> &held,
                                const std::optional<platform::ObjectPtr> &witnessed,
                                const platform::ObjectPtr &written) {
            if (c.held == Evicted) {
                EXPECT_FALSE(held);
                return;
            }
            ASSERT_TRUE(held && *held);
            EXPECT_EQ(textOf(*held), textOf(written));
            EXPECT_EQ(held->get() == written.get(), c.held == WritersObject);
            if (c.held != WritersObject) {
                EXPECT_EQ(witnessed && held->get() == witnessed->get(), c.held == SharedCopy);
            }
        };
        expect(receivedObject, witnessObject, object);
        expect(receivedMetadata, witnessMetadata, metadata);
        const auto [unseenObject, unseenMetadata] = cached(receiver, unseen);
        EXPECT_FALSE(unseenObject);
        EXPECT_FALSE(unseenMetadata);
    }
}

// Removing a collection or every row evicts exactly the entries that went, from the object,
// metadata and key caches of the other connections, whether the rows went in one statement or in
// batches reported to an extension.
TEST(ChangesetRemovalTest, RemovalsEvictExactlyWhatWent)
{
    struct Case
    {
        const char *name;
        bool withExtension;
        std::function<void(Write &)> write;
        QStringList kept; // "collection/key" of the cache entries left, sorted
        QString newValue; // of d/x after the commit, as the receiver's cache holds it
    };
    const Case cases[] = {
        {"a collection", false, [](Write &t) { t.removeAllObjectsInCollection(kC); }, {"d/x", "d/y"}, "X"},
        {"a collection, in batches",
         true,
         [](Write &t) { t.removeAllObjectsInCollection(kC); },
         {"d/x", "d/y"},
         "X"},
        {"some keys",
         false,
         [](Write &t) {
             t.removeObjectsForKeys({QStringLiteral("a")}, kC);
             t.removeObjectsForKeys({QStringLiteral("y")}, QStringLiteral("d"));
         },
         {"c/b", "d/x"},
         "X"},
        {"everything", false, [](Write &t) { t.removeAllObjectsInAllCollections(); }, {}, ""},
        {"everything, then one row",
         false,
         [](Write &t) {
             t.removeAllObjectsInAllCollections();
             t.setObject(text("X2"), QStringLiteral("x"), QStringLiteral("d"));
         },
         {"d/x"},
         "X2"},
    };
    const QStringList rows{"c/a", "c/b", "d/x", "d/y"};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        storetest::TextStore store(dir.path(QStringLiteral("store.sqlite")));
        if (c.withExtension) {
            ASSERT_TRUE(store.database->registerExtension(std::make_shared<storetest::SpyExtension>(),
                                                          QStringLiteral("spy")));
        }
        auto writer = store.database->newConnection();
        auto receiver = store.database->newConnection();
        writer->setObjectPolicy(1);
        receiver->setObjectPolicy(1);
        writer->readWriteWithBlock([&](Write &t) {
            for (const QString &row : rows)
                t.setObject(text(row.section('/', 1, 1).toUpper()), row.section('/', 1, 1),
                            row.section('/', 0, 0), text("M"));
        });
        receiver->readWithBlock([&](Read &t) {
            for (qint64 rowid = 1; rowid <= rows.size(); ++rowid) {
                std::optional<VeskCollectionKey> ck;
                platform::ObjectPtr object, metadata;
                t.getCollectionKey(&ck, &object, &metadata, rowid);
            }
        });
        ASSERT_EQ(receiver->cacheCountsForTesting().keys, 4u);

        writer->readWriteWithBlock(c.write);
        QStringList objects, metadata, keys;
        receiver->readWithBlock([&](Read &) {
            for (const QString &row : rows) {
                const VeskCollectionKey ck(row.section('/', 0, 0), row.section('/', 1, 1));
                if (receiver->cachedObjectForTesting(ck))
                    objects << row;
                if (receiver->cachedMetadataForTesting(ck))
                    metadata << row;
            }
            for (qint64 rowid = 1; rowid <= rows.size() + 1; ++rowid) {
                if (const auto ck = receiver->cachedKeyForTesting(rowid))
                    keys << ck->collection() + QLatin1Char('/') + ck->key();
            }
            if (const auto x = receiver->cachedObjectForTesting(VeskCollectionKey("d", "x"))) {
                EXPECT_EQ(textOf(*x), c.newValue);
            }
        });
        EXPECT_EQ(objects, c.kept);
        // Metadata passes as nothing (policy 0): a changed row loses its entry, a kept one keeps it.
        QStringList keptMetadata = c.kept;
        if (c.newValue == QStringLiteral("X2"))
            keptMetadata.clear();
        EXPECT_EQ(metadata, keptMetadata);
        // After a removal of every row no rowid is known any more, not even a new one.
        EXPECT_EQ(keys, c.name == QStringLiteral("everything, then one row") ? QStringList() : c.kept);
    }
}

// An extension's parts of a commit: the internal one reaches the other connections' extension
// objects, the external one the notification.
class ReportingExtension : public VeskDatabaseExtension
{
    VESK_EXTENSION_CLASS(ReportingExtension)
public:
    bool supportsDatabase(const std::shared_ptr<VeskDatabase> &,
                          const QHash<QString, std::shared_ptr<VeskDatabaseExtension>> &) override
    {
        return true;
    }
    std::shared_ptr<VeskDatabaseExtensionConnection>
    newConnection(const std::shared_ptr<VeskDatabaseConnection> &connection) override
    {
        return std::make_shared<Connection>(std::static_pointer_cast<ReportingExtension>(shared_from_this()),
                                            connection.get());
    }
    // What the extension object of `connection` took in. The registration connection has one too,
    // and it may still be there for the first commits when the machine is busy.
    QList<QVariantMap> received(const VeskDatabaseConnection *connection)
    {
        std::lock_guard lock(m_mutex);
        QList<QVariantMap> of;
        for (const auto &[receiver, changeset] : m_received) {
            if (receiver == connection)
                of << changeset;
        }
        return of;
    }

private:
    class Transaction : public VeskDatabaseExtensionTransaction
    {
    public:
        explicit Transaction(const std::shared_ptr<ReportingExtension> &) {}
        bool createIfNeeded() override { return true; }
        bool prepareIfNeeded() override { return true; }
    };
    class Connection : public TestExtensionConnection<ReportingExtension, Transaction>
    {
    public:
        Connection(std::shared_ptr<ReportingExtension> extension, const VeskDatabaseConnection *of)
            : TestExtensionConnection(std::move(extension)), m_of(of)
        {
        }
        void getInternalChangeset(QVariantMap *internal, QVariantMap *external, bool *) override
        {
            internal->insert(QStringLiteral("internal"), 1);
            external->insert(QStringLiteral("external"), 2);
        }
        void processChangeset(const QVariantMap &changeset) override
        {
            std::lock_guard lock(m_extension->m_mutex);
            m_extension->m_received.append({m_of, changeset});
        }

    private:
        const VeskDatabaseConnection *m_of;
    };

    std::mutex m_mutex;
    QList<std::pair<const VeskDatabaseConnection *, QVariantMap>> m_received;
};

// The modified notification: posted on the main queue only, about the database, with every
// user-info key the commit fills and no other.
TEST_F(ChangesetTest, NotificationCarriesTheExternalChangeset)
{
    auto extension = std::make_shared<ReportingExtension>();
    open(extension);
    m_b->readWithBlock([](Read &t) { t.extensions(); }); // B's extension object exists from here on
    m_a->readWriteWithBlock([](Write &t) {
        t.setObject(text("gone"), QStringLiteral("gone"), kC);
        t.setObject(text("D"), QStringLiteral("x"), QStringLiteral("d"));
    });
    std::atomic<int> offMain{0};
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        VeskDatabaseModifiedNotification, m_store.database, [&](const platform::Notification &) {
            if (QThread::currentThread() != QCoreApplication::instance()->thread())
                ++offMain;
        });
    const int before = int(notesPosted().size());

    m_a->readWriteWithBlock([](Write &t) {
        t.setObject(text("N"), QStringLiteral("n"), kC, text("MN"));
        t.touchMetadataForKey(kK, kC);
        t.removeObjectForKey(QStringLiteral("gone"), kC);
        t.removeAllObjectsInCollection(QStringLiteral("d"));
        t.setVeskDatabaseModifiedNotificationCustomObject(text("custom"));
    });
    m_a->readWriteWithBlock([](Write &t) { t.removeAllObjectsInAllCollections(); });
    const QList<platform::Notification> notes = notesPosted().mid(before);
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    ASSERT_EQ(notes.size(), 2);
    EXPECT_EQ(offMain.load(), 0);

    for (const platform::Notification &note : notes) {
        EXPECT_EQ(note.name(), VeskDatabaseModifiedNotification);
        EXPECT_EQ(note.object().identity(), platform::ObjectIdentity(m_store.database));
        EXPECT_EQ(note.object().get<VeskDatabase>(), m_store.database.get());
        const QVariantMap &u = note.userInfo();
        EXPECT_EQ(u.value(QStringLiteral("connection")).value<std::weak_ptr<VeskDatabaseConnection>>().lock(),
                  m_a);
        EXPECT_EQ(u.value(QStringLiteral("extensions")).toMap(),
                  (QVariantMap{{QStringLiteral("ext"), QVariantMap{{QStringLiteral("external"), 2}}}}));
    }
    const QVariantMap &first = notes[0].userInfo();
    QStringList keys = first.keys();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"connection", "custom", "extensions", "metadataChanges", "objectChanges",
                                 "removedCollections", "removedKeys", "snapshot"}));
    EXPECT_EQ(first.value(QStringLiteral("snapshot")).toULongLong(), notificationsPosted().at(before));
    EXPECT_EQ(textOf(first.value(QStringLiteral("custom")).value<platform::ObjectPtr>()),
              QStringLiteral("custom"));
    const auto objects = first.value(QStringLiteral("objectChanges")).value<VeskSet<VeskCollectionKey>>();
    const auto metadata = first.value(QStringLiteral("metadataChanges")).value<VeskSet<VeskCollectionKey>>();
    const auto removedKeys = first.value(QStringLiteral("removedKeys")).value<VeskSet<VeskCollectionKey>>();
    const auto removedCollections =
        first.value(QStringLiteral("removedCollections")).value<VeskSet<QString>>();
    EXPECT_EQ(objects.count(), 1u);
    EXPECT_TRUE(objects.containsObject(VeskCollectionKey(kC, QStringLiteral("n"))));
    EXPECT_EQ(metadata.count(), 2u);
    EXPECT_TRUE(metadata.containsObject(VeskCollectionKey(kC, kK)));
    EXPECT_TRUE(metadata.intersectsSet(QList<VeskCollectionKey>{VeskCollectionKey(kC, QStringLiteral("n"))}));
    EXPECT_EQ(removedKeys.count(), 1u);
    EXPECT_TRUE(removedKeys.containsObject(VeskCollectionKey(kC, QStringLiteral("gone"))));
    QStringList collections;
    removedCollections.enumerateObjectsUsingBlock([&](const QString &name, bool &) { collections << name; });
    EXPECT_EQ(collections, QStringList{QStringLiteral("d")});

    keys = notes[1].userInfo().keys();
    keys.sort();
    EXPECT_EQ(keys, (QStringList{"allKeysRemoved", "connection", "extensions", "snapshot"}));
    EXPECT_TRUE(notes[1].userInfo().value(QStringLiteral("allKeysRemoved")).toBool());

    // The other connection's extension object got its internal part of each commit.
    m_b->snapshot();
    const QList<QVariantMap> received = extension->received(m_b.get());
    ASSERT_EQ(received.size(), 3);
    EXPECT_EQ(received.last(), (QVariantMap{{QStringLiteral("internal"), 1}}));
}

// The questions a screen asks of a list of notifications.
TEST_F(ChangesetTest, QueriesOverNotifications)
{
    open();
    const int before = int(notesPosted().size());
    m_a->readWriteWithBlock([](Write &t) {
        t.setObject(text("R"), QStringLiteral("r"), kC);
        t.setObject(text("E"), QStringLiteral("e"), QStringLiteral("gone"));
    });
    m_a->readWriteWithBlock([](Write &t) { t.setObject(text("A"), QStringLiteral("a"), kC); });
    m_a->readWriteWithBlock([](Write &t) { t.touchObjectForKey(kK, kC); });
    m_a->readWriteWithBlock([](Write &t) { t.replaceMetadata(text("M"), QStringLiteral("a"), kC); });
    m_a->readWriteWithBlock([](Write &t) { t.removeObjectForKey(QStringLiteral("r"), kC); });
    m_a->readWriteWithBlock([](Write &t) { t.removeAllObjectsInCollection(QStringLiteral("gone")); });
    m_a->readWriteWithBlock([](Write &t) { t.removeAllObjectsInAllCollections(); });
    const QList<platform::Notification> notes = notesPosted().mid(before + 1);
    ASSERT_EQ(notes.size(), 6);
    enum Note
    {
        SetA,
        TouchK,
        MetadataA,
        RemoveR,
        RemoveCollection,
        RemoveAll
    };
    const auto one = [&](Note n) { return QList<platform::Notification>{notes[n]}; };
    const auto &c = *m_a;
    const QSet<QString> aAndZ{QStringLiteral("a"), QStringLiteral("z")};

    struct Case
    {
        const char *name;
        std::function<bool()> query;
        bool expected;
    };
    const Case cases[] = {
        {"set: collection", [&] { return c.hasChangeForCollection(kC, one(SetA)); }, true},
        {"set: object of the collection", [&] { return c.hasObjectChangeForCollection(kC, one(SetA)); },
         true},
        {"set: other collection", [&] { return c.hasChangeForCollection(QStringLiteral("x"), one(SetA)); },
         false},
        {"set: key", [&] { return c.hasChangeForKey(QStringLiteral("a"), kC, one(SetA)); }, true},
        {"set: other key", [&] { return c.hasChangeForKey(QStringLiteral("b"), kC, one(SetA)); }, false},
        {"set: metadata of the key",
         [&] { return c.hasMetadataChangeForKey(QStringLiteral("a"), kC, one(SetA)); }, true},
        {"touch: counts as a change", [&] { return c.hasObjectChangeForKey(kK, kC, one(TouchK)); }, true},
        {"metadata only: no object change",
         [&] { return c.hasObjectChangeForKey(QStringLiteral("a"), kC, one(MetadataA)); }, false},
        {"metadata only: metadata change",
         [&] { return c.hasMetadataChangeForAnyKeys(aAndZ, kC, one(MetadataA)); }, true},
        {"metadata only: collection without metadata",
         [&] { return c.hasObjectChangeForCollection(kC, one(MetadataA)); }, false},
        {"removed key counts for objects and metadata",
         [&] { return c.hasMetadataChangeForKey(QStringLiteral("r"), kC, one(RemoveR)); }, true},
        {"removed key: its collection", [&] { return c.hasObjectChangeForCollection(kC, one(RemoveR)); },
         true},
        {"removed collection: any key of it",
         [&] {
             return c.hasObjectChangeForKey(QStringLiteral("e"), QStringLiteral("gone"),
                                            one(RemoveCollection));
         },
         true},
        {"removed collection: other collection",
         [&] { return c.hasChangeForCollection(kC, one(RemoveCollection)); }, false},
        {"removed everything: anything",
         [&] { return c.hasObjectChangeForKey("q", "elsewhere", one(RemoveAll)); }, true},
        {"any of keys", [&] { return c.hasChangeForAnyKeys(aAndZ, kC, one(SetA)); }, true},
        {"any of other keys", [&] { return c.hasChangeForAnyKeys({QStringLiteral("z")}, kC, one(SetA)); },
         false},
        {"no key", [&] { return c.hasChangeForKey(QString(), kC, notes); }, false},
        {"no keys", [&] { return c.hasChangeForAnyKeys({}, kC, notes); }, false},
        {"no notifications", [&] { return c.hasChangeForCollection(kC, {}); }, false},
        {"null collection is the empty one",
         [&] {
             return c.hasChangeForCollection(QString(), one(SetA)) ||
                    c.hasChangeForCollection(QString(), one(RemoveAll));
         },
         true},
    };
    for (const Case &k : cases)
        EXPECT_EQ(k.query(), k.expected) << k.name;
}

// B's delivery of A's change set is held back: B's next read catches up at its start, and the late
// delivery changes nothing. The change set stays listed until B has taken it in.
TEST_F(ChangesetTest, ReadStartCatchesUpWhenTheDeliveryIsLate)
{
    open();
    EXPECT_EQ(read(m_b), QStringLiteral("old")); // cached
    holdDeliveries(m_b.get());
    m_a->readWriteWithBlock([](Write &t) { t.setObject(text("new"), kK, kC); });
    EXPECT_EQ(m_store.database->changesetCountForTesting(), 1u);
    EXPECT_EQ(read(m_b), QStringLiteral("new"));
    EXPECT_EQ(m_b->snapshot(), m_store.database->snapshotForTesting());

    EXPECT_EQ(releaseDeliveries(), 1u);
    EXPECT_TRUE(testsupport::waitFor([&] { return m_store.database->changesetCountForTesting() == 0; }));
    EXPECT_EQ(read(m_b), QStringLiteral("new"));
}

// B reads while A commits twice: B's read keeps its snapshot, nothing is queued on B's queue for the
// commits, and B takes both change sets in as its read ends, also when its block throws: right
// after the read the list is empty and B's cache and snapshot are current.
TEST_F(ChangesetTest, AReadTakesInWhatWasCommittedWhileItRan)
{
    open();
    m_a->readWriteWithBlock([](Write &t) {
        t.setObject(text("row"), QStringLiteral("r0"), kC);
        t.setObject(text("row"), QStringLiteral("r1"), kC);
    });
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "block throws" : "block returns");
        const QString before = read(m_b); // cached
        const QString uncached = throws ? QStringLiteral("r1") : QStringLiteral("r0");
        DispatchSemaphore inRead, release, done;
        QString seen;
        m_b->asyncReadWithBlock(
            [&](Read &t) {
                // A row read from the file: A's commits need not wait for this read's end.
                EXPECT_EQ(textOf(t.objectForKey(uncached, kC)), QStringLiteral("row"));
                inRead.signal();
                release.wait();
                seen = textOf(t.objectForKey(kK, kC));
                if (throws)
                    throw std::runtime_error("block fails");
            },
            [&] { done.signal(); }, platform::DispatchQueue::global());
        ASSERT_TRUE(arrives(inRead));
        const QString first = throws ? QStringLiteral("third") : QStringLiteral("first");
        const QString second = throws ? QStringLiteral("fourth") : QStringLiteral("second");
        m_a->readWriteWithBlock([&](Write &t) { t.setObject(text(first), kK, kC); });
        m_a->readWriteWithBlock([&](Write &t) { t.setObject(text(second), kK, kC); });
        EXPECT_EQ(m_b->connectionQueue()->waitingCountForTesting(), 0);
        EXPECT_EQ(m_store.database->changesetCountForTesting(), 2u);
        release.signal();
        ASSERT_TRUE(arrives(done));
        EXPECT_EQ(seen, before);
        EXPECT_EQ(m_store.database->changesetCountForTesting(), 0u);
        EXPECT_EQ(m_b->snapshot(), m_store.database->snapshotForTesting());
        EXPECT_EQ(cached(m_b, kK).first.has_value(), false); // evicted (policy 0), not stale
        EXPECT_EQ(read(m_b), second);
    }
}

// Three commits, each of its own key that B has cached, land while B reads: B takes them in at the
// read's end in commit order. One taken in before an earlier one would raise B's snapshot past the
// earlier ones, which B would then skip, keeping their keys' old values in its cache. B's write
// right after the read starts from all three, and A takes B's commit in.
TEST_F(ChangesetTest, CommitsHandedToARunningReadAreTakenInInCommitOrder)
{
    open();
    const QStringList keys{QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")};
    m_a->readWriteWithBlock([&](Write &t) {
        for (const QString &key : keys)
            t.setObject(text("old"), key, kC);
        t.setObject(text("row"), QStringLiteral("uncached"), kC);
    });
    for (const QString &key : keys)
        EXPECT_EQ(read(m_b, key), QStringLiteral("old")) << key.toStdString(); // cached
    DispatchSemaphore inRead, release, done;
    m_b->asyncReadWithBlock(
        [&](Read &t) {
            // A row read from the file fixes the read's snapshot: A's commits need not wait for its end.
            EXPECT_EQ(textOf(t.objectForKey(QStringLiteral("uncached"), kC)), QStringLiteral("row"));
            inRead.signal();
            release.wait();
        },
        [&] { done.signal(); }, platform::DispatchQueue::global());
    ASSERT_TRUE(arrives(inRead));
    for (const QString &key : keys)
        m_a->readWriteWithBlock([&](Write &t) { t.setObject(text(QStringLiteral("new ") + key), key, kC); });
    EXPECT_EQ(m_b->connectionQueue()->waitingCountForTesting(), 0); // handed to the read, not queued
    release.signal();
    ASSERT_TRUE(arrives(done));
    EXPECT_EQ(m_b->snapshot(), m_store.database->snapshotForTesting());
    for (const QString &key : keys) {
        EXPECT_FALSE(cached(m_b, key).first.has_value()) << key.toStdString(); // evicted, not stale
        EXPECT_EQ(read(m_b, key), QStringLiteral("new ") + key);
    }
    m_b->readWriteWithBlock([&](Write &t) {
        EXPECT_EQ(textOf(t.objectForKey(QStringLiteral("z"), kC)), QStringLiteral("new z"));
        t.setObject(text("from b"), QStringLiteral("x"), kC);
    });
    EXPECT_EQ(read(m_a, QStringLiteral("x")), QStringLiteral("from b"));
    EXPECT_TRUE(testsupport::waitFor([&] { return m_store.database->changesetCountForTesting() == 0; }));
}

// While change sets 5, 6 and 7 are listed, a connection at 5 catching up to 7 takes 6 and 7.
TEST_F(ChangesetTest, ListedChangesetsInARange)
{
    open(); // snapshot 1
    for (int i = 2; i <= 4; ++i)
        m_a->readWriteWithBlock([i](Write &t) { t.setObject(text(QString::number(i)), kK, kC); });
    ASSERT_TRUE(testsupport::waitFor([&] { return m_store.database->changesetCountForTesting() == 0; }));
    holdDeliveries();
    for (int i = 5; i <= 7; ++i)
        m_a->readWriteWithBlock([i](Write &t) { t.setObject(text(QString::number(i)), kK, kC); });
    EXPECT_EQ(m_store.database->pendingAndCommittedSnapshotsForTesting(5, 7), (std::vector<quint64>{6, 7}));
    EXPECT_EQ(m_store.database->pendingAndCommittedSnapshotsForTesting(4, 6), (std::vector<quint64>{5, 6}));
    EXPECT_TRUE(m_store.database->pendingAndCommittedSnapshotsForTesting(7, 9).empty());
    EXPECT_EQ(releaseDeliveries(), 3u);
    EXPECT_TRUE(testsupport::waitFor([&] { return m_store.database->changesetCountForTesting() == 0; }));
}

// Two commits whose other connections take their change sets in out of order: both change sets
// still leave the database's list.
TEST_F(ChangesetTest, ChangesetsLeaveTheListInWhateverOrderTheyAreTakenIn)
{
    open();
    DispatchSemaphore inA, releaseA, gate, bCommitted;
    m_a->asyncReadWriteWithBlock(
        [&](Write &t) {
            inA.signal();
            releaseA.wait();
            t.setObject(text("a"), QStringLiteral("ka"), kC);
        },
        {}, platform::DispatchQueue::global());
    ASSERT_TRUE(arrives(inA));
    // B's write waits for A's; behind it B's queue is held, so B takes A's change set in last.
    m_b->asyncReadWriteWithBlock([](Write &t) { t.setObject(text("b"), QStringLiteral("kb"), kC); },
                                 [&] { bCommitted.signal(); }, platform::DispatchQueue::global());
    m_b->connectionQueue()->async([&] { gate.wait(); });
    releaseA.signal();
    ASSERT_TRUE(arrives(bCommitted));
    m_a->snapshot();                                             // A has taken B's change set in
    EXPECT_EQ(m_store.database->changesetCountForTesting(), 1u); // only A's, which B still owes
    gate.signal();
    EXPECT_TRUE(testsupport::waitFor([&] { return m_store.database->changesetCountForTesting() == 0; }));
}

// Connections come and go while commits are delivered: one is made between commits, one is let go
// with deliveries still queued for it. The range query answers exactly the listed ones it asks for,
// and every change set leaves the list (a delivery to a connection that is gone counts too), so the
// list does not grow with the commits.
TEST_F(ChangesetTest, ListEmptiesWhileConnectionsComeAndGo)
{
    open();
    auto gone = m_store.database->newConnection();
    EXPECT_EQ(read(gone), QStringLiteral("old"));
    DispatchSemaphore gate;
    gone->connectionQueue()->async([&] { gate.wait(); }); // its deliveries queue up behind this
    const quint64 first = m_store.database->snapshotForTesting() + 1;
    constexpr int kCommits = 60;
    std::shared_ptr<VeskDatabaseConnection> late;
    for (int i = 0; i < kCommits; ++i) {
        m_a->readWriteWithBlock([i](Write &t) { t.setObject(text(QString::number(i)), kK, kC); });
        if (i == 20)
            late = m_store.database->newConnection();
        if (i == 30) {
            const std::weak_ptr<VeskDatabaseConnection> weak = gone;
            gone.reset();
            ASSERT_TRUE(weak.expired());
        }
    }
    // Commits up to the 31st still wait for their delivery to the connection that is gone.
    EXPECT_GE(m_store.database->changesetCountForTesting(), 31u);
    std::vector<quint64> expected;
    for (quint64 s = first + 10; s <= first + 30; ++s)
        expected.push_back(s);
    EXPECT_EQ(m_store.database->pendingAndCommittedSnapshotsForTesting(first + 9, first + 30), expected);

    gate.signal();
    EXPECT_TRUE(testsupport::waitFor([&] { return m_store.database->changesetCountForTesting() == 0; }));
    const QString newest = QString::number(kCommits - 1);
    EXPECT_EQ(read(late), newest);
    EXPECT_EQ(read(m_b), newest);
    EXPECT_EQ(late->snapshot(), m_store.database->snapshotForTesting());
}

// Several writers commit while several receivers read, some in long reads (deliveries held for the
// read's end), some from a busy queue (deliveries queued), some idle between reads (deliveries run
// on the committing thread). Every commit raises a shared count and its writer's own key, so in every
// read the count is the sum of the writers' keys: a receiver that took a later commit in before an
// earlier one would skip the earlier one and keep its writer's key stale in its cache.
TEST(ChangesetDeliveryTest, ReceiversTakeCommitsInInCommitOrder)
{
    storetest::UnsyncedTextStore unsynced;
    storetest::TextStore &store = unsynced.store;
    ASSERT_TRUE(store.database);
    constexpr int kWriters = 3;
    constexpr int kReceivers = 4;
    constexpr int kCommits = 150;
    const auto writerKey = [](int w) { return QStringLiteral("w%1").arg(w); };
    const auto count = QStringLiteral("count");

    std::atomic<int> writing{kWriters};
    std::atomic<int> mismatches{0};
    std::atomic<int> reads{0};
    // Reads every key in one transaction; false when the count is not the sum.
    const auto consistent = [&](Read &t) {
        int sum = 0;
        for (int w = 0; w < kWriters; ++w)
            sum += textOf(t.objectForKey(writerKey(w), kC)).toInt();
        return textOf(t.objectForKey(count, kC)).toInt() == sum;
    };
    std::vector<std::shared_ptr<VeskDatabaseConnection>> receivers;
    for (int r = 0; r < kReceivers; ++r)
        receivers.push_back(store.database->newConnection());
    std::vector<std::thread> threads;
    for (int r = 0; r < kReceivers; ++r) {
        threads.emplace_back([&, r, receiver = receivers[r]] {
            for (int round = 0; writing.load() > 0; ++round) {
                const int style = (r + round) % 3;
                if (style == 0) { // a long read
                    receiver->readWithBlock([&](Read &t) {
                        if (!consistent(t))
                            ++mismatches;
                        std::this_thread::sleep_for(std::chrono::microseconds(300));
                    });
                } else if (style == 1) { // a read queued behind other work of the queue
                    DispatchSemaphore done;
                    receiver->connectionQueue()->async(
                        [] { std::this_thread::sleep_for(std::chrono::microseconds(200)); });
                    receiver->asyncReadWithBlock(
                        [&](Read &t) {
                            if (!consistent(t))
                                ++mismatches;
                        },
                        [&] { done.signal(); }, platform::DispatchQueue::global());
                    done.wait();
                } else { // a short read, then idle
                    receiver->readWithBlock([&](Read &t) {
                        if (!consistent(t))
                            ++mismatches;
                    });
                    std::this_thread::sleep_for(std::chrono::microseconds(300));
                }
                ++reads;
            }
        });
    }
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w, writer = store.database->newConnection()] {
            for (int n = 1; n <= kCommits; ++n) {
                writer->readWriteWithBlock([&](Write &t) {
                    t.setObject(text(QString::number(n)), writerKey(w), kC);
                    t.setObject(text(QString::number(textOf(t.objectForKey(count, kC)).toInt() + 1)), count,
                                kC);
                });
            }
            --writing;
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_GT(reads.load(), 0);
    EXPECT_TRUE(testsupport::waitFor([&] { return store.database->changesetCountForTesting() == 0; }));
    for (const auto &receiver : receivers) {
        receiver->readWithBlock([&](Read &t) {
            EXPECT_EQ(textOf(t.objectForKey(count, kC)), QString::number(kWriters * kCommits));
            for (int w = 0; w < kWriters; ++w)
                EXPECT_EQ(textOf(t.objectForKey(writerKey(w), kC)), QString::number(kCommits));
        });
        EXPECT_EQ(receiver->snapshot(), store.database->snapshotForTesting());
    }
}

} // namespace
