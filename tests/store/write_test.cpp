/*
 * Tests the store's write path through a connection and its extension hooks. Each test builds a
 * `WriteFixture` and runs its writes inside `readWriteWithBlock`. While the transaction is open it
 * checks the connection's change records and caches. After the block returns it checks the
 * committed row through a separate raw SQLite handle, and the hook calls the spy recorded. Failing
 * writes are forced with triggers, an authorizer, a lowered length limit, a value the serializer
 * refuses and text that is not valid UTF-16; each must leave rows, caches, records and hooks as
 * they were. The last test checks that no prepared statement keeps a bound value once its write is
 * over.
 */
#include "EngineTestSupport.h"
#include "StoreTestSupport.h"

#include "VeskDatabase/VeskNull.h"
#include "VeskDatabase/VeskTouch.h"
#include "platform/CaptureSink.h"
#include "platform/Logging.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstring>

namespace {

using namespace storetest;

// Renders a cache or change entry as a short token so cases can compare plain strings: "-" when
// there is no entry at all, "null" for the null marker, "touch" for the touch marker, otherwise
// the stored text.
QString showValue(const std::optional<platform::ObjectPtr> &value)
{
    if (!value)
        return QStringLiteral("-");
    if (VeskNull::isNull(*value))
        return QStringLiteral("null");
    if (VeskTouch::isTouch(*value))
        return QStringLiteral("touch");
    return textOf(*value);
}

// A key with no entry in the change map shows as "-". This differs from "null", which means an
// entry exists and holds the null marker.
QString showChange(const VeskChangeValues &changes, const VeskCollectionKey &ck)
{
    auto it = changes.constFind(ck);
    return it == changes.cend() ? QStringLiteral("-") : showValue(it.value());
}

// A store with one row c/k = "V" with metadata "M" (rowid 1), a spy extension, a connection whose
// object changes pass the value itself (policy 1) and whose metadata changes pass nothing (policy 0).
struct WriteFixture
{
    // Without `withRow` the store starts empty.
    explicit WriteFixture(bool withSpy = true, bool withRow = true)
        : store(path, {}, sanitizer(QStringLiteral("bad")), sanitizer(QStringLiteral("badmeta")))
    {
        // The spy is left out only when a test asks for it, as `RemovingACollection` does to reach
        // the removal path that runs without extensions.
        if (withSpy) {
            EXPECT_TRUE(store.database->registerExtension(spy, QStringLiteral("spy")));
        }
        connection = store.database->newConnection();
        connection->setObjectPolicy(1);
        if (withRow) {
            connection->readWriteWithBlock([](Write &t) {
                // The seed row is the first row in an empty table, so it gets rowid 1. That is why
                // hook strings about c/k end in 1 and a first new row ends in 2.
                t.setObject(text(QStringLiteral("V")), QStringLiteral("k"), kC, text(QStringLiteral("M")));
            });
        }
        // Drains the seed row's insert hook, so each test sees only the calls its own writes
        // cause.
        spy->takeCalls();
    }

    // Builds a sanitizer that passes any value through except the one whose text equals `refused`,
    // for which it returns nullptr. The store receives one built for "bad" on objects and one
    // built for "badmeta" on metadata.
    static VeskDatabaseSanitizer sanitizer(const QString &refused)
    {
        return
            [refused](const QString &, const QString &, const platform::ObjectPtr &o) -> platform::ObjectPtr {
                return textOf(o) == refused ? nullptr : o;
            };
    }

    // "data|metadata" of the row, NULL columns as "NULL"; "missing" without a row.
    QString row(const QString &key) const
    {
        // Opens the file on its own handle, so it sees only committed data. Call it after the
        // write block has returned.
        storetest::RawDb raw(path);
        const QStringList rows =
            raw.rows(QStringLiteral("SELECT ifnull(data, 'NULL'), ifnull(metadata, 'NULL') FROM database2"
                                    " WHERE collection = 'c' AND key = '%1'")
                         .arg(key));
        // Only the first result row is returned; (collection, key) names one row, so there is at
        // most one.
        return rows.isEmpty() ? QStringLiteral("missing") : rows.first();
    }

    testsupport::TempDir dir;
    // Members are built in declaration order, and the store's constructor in the initializer list
    // reads `path`. So `dir` and `path` must stay declared above `store`. In reverse, the store is
    // destroyed before the temporary folder goes.
    const QString path = dir.path(QStringLiteral("store.sqlite"));
    storetest::TextStore store;
    std::shared_ptr<storetest::SpyExtension> spy = std::make_shared<storetest::SpyExtension>();
    std::shared_ptr<VeskDatabaseConnection> connection;
};

// Table-driven: each case is run against a fresh fixture with the seed row c/k = "V"/"M", and
// every column of the case is checked.
TEST(WriteTest, WritesAgainstRowCachesChangesAndHooks)
{
    struct Case
    {
        const char *name;
        std::function<void(Write &)> write;
        QString key; // the key every column below is about
        // `row` uses the "data|metadata" form returned by `row()`. The two change columns use
        // `showValue` tokens, so "-" means the key has no entry in that change map.
        QString row, objectChange, metadataChange;
        bool removed;
        // Same tokens as the change columns: "-" means the connection holds no cached entry for
        // the key.
        QString objectCache, metadataCache;
        // Hook strings as the spy records them; the trailing number is the rowid.
        QStringList hooks;
    };
    const QString k = QStringLiteral("k");
    const QString n = QStringLiteral("n");
    const Case cases[] = {
        {"set over an existing row",
         [&](Write &t) { t.setObject(text("W"), k, kC, text("MW")); },
         k,
         "W|MW",
         "W",
         "null",
         false,
         "W",
         "MW",
         {"update c/k W MW 1"}},
        {"set a new row",
         [&](Write &t) { t.setObject(text("N"), n, kC); },
         n,
         "N|NULL",
         "N",
         "null",
         false,
         "N",
         "null",
         {"insert c/n N (null) 2"}},
        {"set twice: the second value wins",
         [&](Write &t) {
             // The first set inserts with rowid 2 and the second updates that same row, so both
             // hooks name rowid 2.
             t.setObject(text("N"), n, kC);
             t.setObject(text("N2"), n, kC);
         },
         n,
         "N2|NULL",
         "N2",
         "null",
         false,
         "N2",
         "null",
         {"insert c/n N (null) 2", "update c/n N2 (null) 2"}},
        {"remove then set",
         [&](Write &t) {
             // The removal is recorded in `removedKeys` and stays recorded after the set below
             // puts the key back. That is why `removed` is true even though the row exists at the
             // end.
             t.removeObjectForKey(k, kC);
             // The new insert reuses rowid 1, the largest rowid plus one once the seed row is
             // gone.
             t.setObject(text("W"), k, kC);
         },
         k,
         "W|NULL",
         "W",
         "null",
         true,
         "W",
         "null",
         {"remove c/k 1", "insert c/k W (null) 1"}},
        {"touch after set keeps the stored change",
         [&](Write &t) {
             t.setObject(text("W"), k, kC);
             // A touch after a set in the same transaction leaves the change as "W" rather than
             // turning it into "touch"; only the touch hook is added.
             t.touchObjectForKey(k, kC);
         },
         k,
         "W|NULL",
         "W",
         "null",
         false,
         "W",
         "null",
         {"update c/k W (null) 1", "touchObject c/k 1"}},
        {"touch alone",
         [&](Write &t) { t.touchObjectForKey(k, kC); },
         k,
         "V|M",
         "touch",
         "touch",
         false,
         "V",
         "M",
         {"touchObject c/k 1"}},
        {"touch metadata alone",
         [&](Write &t) { t.touchMetadataForKey(k, kC); },
         k,
         "V|M",
         "-",
         "touch",
         false,
         "V",
         "M",
         {"touchMetadata c/k 1"}},
        {"touch of a missing row",
         [&](Write &t) { t.touchObjectForKey(n, kC); },
         n,
         "missing",
         "-",
         "-",
         false,
         "-",
         "-",
         {}},
        {"object sanitizer refuses: the row goes",
         [&](Write &t) { t.setObject(text("bad"), k, kC); },
         k,
         "missing",
         "-",
         "-",
         true,
         "-",
         "-",
         {"remove c/k 1"}},
        {"metadata sanitizer refuses: stored without metadata",
         [&](Write &t) { t.setObject(text("W"), k, kC, text("badmeta")); },
         k,
         "W|NULL",
         "W",
         "null",
         false,
         "W",
         "null",
         {"update c/k W (null) 1"}},
        {"nil object removes",
         [&](Write &t) { t.setObject(nullptr, k, kC); },
         k,
         "missing",
         "-",
         "-",
         true,
         "-",
         "-",
         {"remove c/k 1"}},
        {"null key does nothing",
         [&](Write &t) { t.setObject(text("W"), QString(), kC); },
         k,
         "V|M",
         "-",
         "-",
         false,
         "V",
         "M",
         {}},
        {"replace the object only",
         [&](Write &t) { t.replaceObject(text("W"), k, kC); },
         k,
         "W|M",
         "W",
         "-",
         false,
         "W",
         "M",
         {"replaceObject c/k W 1"}},
        {"replace on a missing row, also with nil",
         [&](Write &t) {
             // Replacing on a key without a row writes nothing and calls no hook, neither with a
             // value nor with nil.
             t.replaceObject(text("W"), n, kC);
             // Replacing with nullptr on a missing row is likewise a no-op.
             t.replaceObject(nullptr, n, kC);
         },
         n,
         "missing",
         "-",
         "-",
         false,
         "-",
         "-",
         {}},
        {"nil metadata",
         [&](Write &t) { t.setMetadata(nullptr, k, kC); },
         k,
         "V|NULL",
         "-",
         "null",
         false,
         "V",
         "null",
         {"replaceMetadata c/k (null) 1"}},
        {"raw bytes over an existing row",
         [&](Write &t) { t.setPrimitiveData("raw", k, kC); },
         k,
         "raw|NULL",
         "null",
         "null",
         false,
         "-",
         "-",
         {"remove c/k 1"}},
        {"raw bytes as a new row",
         [&](Write &t) { t.setPrimitiveData("raw", n, kC, "rm"); },
         n,
         "raw|rm",
         "null",
         "null",
         false,
         "-",
         "-",
         {}},
        {"raw object bytes",
         [&](Write &t) { t.replacePrimitiveData("raw", k, kC); },
         k,
         "raw|M",
         "null",
         "-",
         false,
         "-",
         "M",
         {"remove c/k 1"}},
        {"raw metadata bytes",
         [&](Write &t) { t.replacePrimitiveMetadata("pm", k, kC); },
         k,
         "V|pm",
         "-",
         "null",
         false,
         "V",
         "-",
         {"replaceMetadata c/k (null) 1"}},
        {"remove everything, then set",
         [&](Write &t) {
             // Removing everything empties the table, so the next insert again gets rowid 1, as
             // its hook string shows.
             t.removeAllObjectsInAllCollections();
             t.setObject(text("N"), n, kC);
         },
         n,
         "N|NULL",
         "N",
         "null",
         false,
         "N",
         "null",
         {"removeAll", "insert c/n N (null) 1"}},
    };

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh fixture per case keeps rows, rowids, caches and spy calls from leaking between
        // cases.
        WriteFixture f;
        const VeskCollectionKey ck(kC, c.key);
        // Change records and caches describe the open transaction, so they are read inside the
        // block, before the commit clears them.
        f.connection->readWriteWithBlock([&](Write &t) {
            c.write(t);
            const VeskChangeRecords records = f.connection->changeRecordsForTesting();
            EXPECT_EQ(showChange(records.objectChanges(), ck), c.objectChange);
            EXPECT_EQ(showChange(records.metadataChanges(), ck), c.metadataChange);
            // `count() == 1` turns the set's membership into the bool the case expects.
            EXPECT_EQ(records.removedKeys.count(ck) == 1, c.removed);
            EXPECT_EQ(showValue(f.connection->cachedObjectForTesting(ck)), c.objectCache);
            EXPECT_EQ(showValue(f.connection->cachedMetadataForTesting(ck)), c.metadataCache);
        });
        // Read after the block returns, so this is the committed row as another handle sees it.
        EXPECT_EQ(f.row(c.key), c.row);
        EXPECT_EQ(f.spy->takeCalls(), c.hooks);
    }
}

TEST(WriteTest, RemovingEverythingLeavesOnlyNewRowsInTheKeyCache)
{
    WriteFixture f;
    f.connection->readWriteWithBlock([&](Write &t) {
        // This row is written in collection "d", so the removal below must also drop a change
        // outside collection c.
        t.setObject(text("X"), QStringLiteral("x"), QStringLiteral("d"));
        t.removeAllObjectsInAllCollections();
        t.setObject(text("N"), QStringLiteral("n"), kC);
        const VeskChangeRecords records = f.connection->changeRecordsForTesting();
        EXPECT_TRUE(records.allKeysRemoved);
        // The d/x change made before the removal is dropped; only c/n remains.
        EXPECT_EQ(records.objectChanges().size(), 1);
        EXPECT_TRUE(records.removedKeys.empty());
        // The key cache was emptied by the removal, and rowid 1 is reused by the new row, so it
        // maps to c/n.
        EXPECT_EQ(f.connection->cachedKeyForTesting(1), VeskCollectionKey(kC, QStringLiteral("n")));
    });
    // After commit the key cache holds only that one new key.
    EXPECT_EQ(f.connection->cacheCountsForTesting().keys, 1u);
}

// Many keys go in batches as large as the handle's parameter limit allows, less one for the
// collection; missing keys appear nowhere.
TEST(WriteTest, RemovingManyKeysInBatches)
{
    WriteFixture f;
    QStringList keys;
    f.connection->readWriteWithBlock([&](Write &t) {
        // 2400 rows plus the seed c/k gives 2401 in collection c.
        for (int i = 0; i < 2400; ++i) {
            keys << QStringLiteral("r%1").arg(i);
            t.setObject(text("R"), keys.last(), kC);
        }
    });
    for (int i = 0; i < 100; ++i)
        keys << QStringLiteral("missing%1").arg(i); // all in the last batch of 504
    f.spy->takeCalls();

    f.connection->readWriteWithBlock([&](Write &t) {
        // With 999 parameters and one taken by the collection, a batch holds 998 keys. The 2500
        // keys therefore split as 998, 998 and 504. The last batch has 404 existing keys and 100
        // missing ones, so its hook reports 404.
        sqlite3_limit(f.connection->db(), SQLITE_LIMIT_VARIABLE_NUMBER, 999);
        t.removeObjectsForKeys(keys, kC);
        const VeskChangeRecords records = f.connection->changeRecordsForTesting();
        EXPECT_EQ(records.removedKeys.size(), 2400u);
        EXPECT_EQ(records.removedRowids.size(), 2400u);
        EXPECT_EQ(records.removedKeys.count(VeskCollectionKey(kC, QStringLiteral("missing0"))), 0u);
        // Only the seed row c/k was not in the list.
        EXPECT_EQ(t.numberOfKeysInCollection(kC), 1u); // c/k
    });
    EXPECT_EQ(f.spy->takeCalls(),
              (QStringList{"removeMany c 998 998", "removeMany c 998 998", "removeMany c 404 404"}));
}

// A null key among many names no row: the row whose key is "" stays, the others go.
TEST(WriteTest, NullKeyAmongManyIsSkipped)
{
    WriteFixture f;
    f.connection->readWriteWithBlock([&](Write &t) {
        // An empty key is a real key, distinct from a null `QString`; it takes rowid 2, and "r"
        // takes rowid 3.
        t.setObject(text("E"), QStringLiteral(""), kC);
        t.setObject(text("R"), QStringLiteral("r"), kC);
    });
    f.spy->takeCalls();
    // The first list removes "r" and skips the null key. The second list has only null keys and
    // must remove nothing.
    for (const QStringList &keys : {QStringList{QString(), QStringLiteral("r")}, QStringList{QString(), QString()}}) {
        f.connection->readWriteWithBlock([&](Write &t) { t.removeObjectsForKeys(keys, kC); });
        // After each pass the row with the empty key is still present.
        EXPECT_EQ(f.row(QStringLiteral("")), QStringLiteral("E|NULL"));
        EXPECT_EQ(f.row(QStringLiteral("r")), QStringLiteral("missing"));
    }
    // Only one hook call overall: the first pass removed r (rowid 3), and the second found nothing
    // to remove.
    EXPECT_EQ(f.spy->takeCalls(), QStringList{QStringLiteral("remove c/r 3")});
}

// A DELETE that fails removed nothing, so nothing is reported: not to the caches, not to the
// change records, not to the extensions.
TEST(WriteTest, FailedDeletesReportNothing)
{
    WriteFixture f;
    f.connection->readWriteWithBlock([&](Write &t) {
        for (int i = 0; i < 30; ++i)
            t.setObject(text("R"), QStringLiteral("r%1").arg(i), kC);
    });
    // The trigger is created through a separate handle and aborts every DELETE on the table, so
    // each removal form below fails.
    storetest::RawDb(f.dir.path(QStringLiteral("store.sqlite")))
        .exec(QStringLiteral(
            "CREATE TRIGGER refuse BEFORE DELETE ON database2 BEGIN SELECT RAISE(ABORT, 'no'); END;"));
    f.spy->takeCalls();
    const auto log = platform::Logging::setUpForTesting();

    f.connection->readWriteWithBlock([&](Write &t) {
        // Batches of 10 keys, so the three keys go in one batch.
        sqlite3_limit(f.connection->db(), SQLITE_LIMIT_VARIABLE_NUMBER, 11);
        t.removeObjectsForKeys({QStringLiteral("r1"), QStringLiteral("r2"), QStringLiteral("k")}, kC);
        t.removeObjectForKey(QStringLiteral("r3"), kC);
        t.removeAllObjectsInCollection(kC);
        t.removeAllObjectsInAllCollections();
        const VeskChangeRecords records = f.connection->changeRecordsForTesting();
        EXPECT_TRUE(records.removedKeys.empty());
        EXPECT_TRUE(records.removedRowids.empty());
        EXPECT_TRUE(records.removedCollections.isEmpty());
        EXPECT_FALSE(records.allKeysRemoved);
        // The cached object for c/k survives, since its row was not deleted.
        EXPECT_EQ(showValue(f.connection->cachedObjectForTesting(VeskCollectionKey(kC, QStringLiteral("k")))),
                  "V");
        // The 30 rows plus the seed row are all still there.
        EXPECT_EQ(t.numberOfKeysInCollection(kC), 31u);
    });
    EXPECT_TRUE(f.spy->takeCalls().isEmpty());
    platform::Logging::flush();
    EXPECT_TRUE(
        log->contains(QStringLiteral("Error executing 'removeKeys:inCollection:' statement (B): 19")));
}

TEST(WriteTest, RemovingACollection)
{
    // Without extensions: one DELETE, the collection recorded, no rowids.
    {
        // No spy, so no extension is registered and the collection can go in one DELETE without
        // collecting rowids.
        WriteFixture f(false);
        f.connection->readWriteWithBlock([&](Write &t) {
            // A row in another collection must survive; it is the one key left in all collections.
            t.setObject(text("O"), QStringLiteral("o"), QStringLiteral("other"));
            t.removeAllObjectsInCollection(kC);
            const VeskChangeRecords records = f.connection->changeRecordsForTesting();
            EXPECT_EQ(records.removedCollections, QSet<QString>{kC});
            EXPECT_TRUE(records.removedRowids.empty());
            EXPECT_EQ(f.connection->cachedObjectForTesting(VeskCollectionKey(kC, QStringLiteral("k"))),
                      std::nullopt);
            // The key cache entry for rowid 1, the seed c/k, is dropped with the collection.
            EXPECT_EQ(f.connection->cachedKeyForTesting(1), std::nullopt);
            EXPECT_EQ(t.numberOfKeysInAllCollections(), 1u);
        });
    }
    // With an extension: batches whose keys and rowids reach the hooks.
    {
        WriteFixture f;
        f.connection->readWriteWithBlock([&](Write &t) {
            // 1999 rows plus the seed make 2000. With batches of 998 that is 998, 998 and 4.
            for (int i = 0; i < 1999; ++i)
                t.setObject(text("R"), QStringLiteral("r%1").arg(i), kC);
        });
        f.spy->takeCalls();
        f.connection->readWriteWithBlock([&](Write &t) {
            sqlite3_limit(f.connection->db(), SQLITE_LIMIT_VARIABLE_NUMBER, 999);
            t.removeAllObjectsInCollection(kC);
            const VeskChangeRecords records = f.connection->changeRecordsForTesting();
            EXPECT_EQ(records.removedCollections, QSet<QString>{kC});
            // Every deleted row's rowid is recorded, because an extension needs them.
            EXPECT_EQ(records.removedRowids.size(), 2000u);
            EXPECT_EQ(t.numberOfKeysInCollection(kC), 0u);
        });
        EXPECT_EQ(f.spy->takeCalls(),
                  (QStringList{"removeMany c 998 998", "removeMany c 998 998", "removeMany c 4 4"}));
    }
}

// Batch removals whose DELETE fails for one batch report exactly the batches that went.
TEST(WriteTest, HalfFailedBatchRemovalsReportOnlyWhatWasDeleted)
{
    // No seed row, so the collection holds exactly the 2400 rows made below.
    WriteFixture f(true, false);
    const auto &connection = f.connection;
    const auto &spy = f.spy;
    QStringList keys;
    connection->readWriteWithBlock([&](Write &t) {
        for (int i = 0; i < 2400; ++i) {
            // Keys are zero-padded to four digits; r1500 sits at index 1500, inside the second
            // batch (indices 998 to 1995).
            keys << QStringLiteral("r%1").arg(i, 4, 10, QLatin1Char('0'));
            t.setObject(text("R"), keys.last(), kC);
        }
    });
    // Only a DELETE of r1500 is refused, so only the batch containing it fails.
    storetest::RawDb(f.path).exec(
        QStringLiteral("CREATE TRIGGER refuse BEFORE DELETE ON database2"
                       " WHEN OLD.key = 'r1500' BEGIN SELECT RAISE(ABORT, 'no'); END;"));
    spy->takeCalls();

    // By keys: the second of the batches 998/998/404 fails.
    connection->readWriteWithBlock([&](Write &t) {
        sqlite3_limit(connection->db(), SQLITE_LIMIT_VARIABLE_NUMBER, 999);
        // Puts r1500 in the cache; the failed batch must not evict it.
        t.objectForKey(QStringLiteral("r1500"), kC); // cached, and to stay so
        t.removeObjectsForKeys(keys, kC);
        const VeskChangeRecords records = connection->changeRecordsForTesting();
        EXPECT_EQ(records.removedKeys.size(), 998u + 404u);
        EXPECT_EQ(records.removedRowids.size(), 998u + 404u);
        EXPECT_EQ(records.removedKeys.count(VeskCollectionKey(kC, QStringLiteral("r1500"))), 0u);
        EXPECT_EQ(records.removedKeys.count(VeskCollectionKey(kC, QStringLiteral("r0000"))), 1u);
        EXPECT_TRUE(connection->cachedObjectForTesting(VeskCollectionKey(kC, QStringLiteral("r1500"))));
        // 2400 minus 998 minus 404 leaves 998 rows, those of the failed batch.
        EXPECT_EQ(t.numberOfKeysInCollection(kC), 998u);
        // Rolls back, so the second block starts again from all 2400 rows.
        t.rollback();
    });
    EXPECT_EQ(spy->takeCalls(), (QStringList{"removeMany c 998 998", "removeMany c 404 404"}));

    // The whole collection: whichever batch meets the refused row, the collection is not reported
    // removed, and every row reported gone is gone.
    connection->readWriteWithBlock([&](Write &t) {
        // For a whole collection the order of keys in the batches is not fixed by the test. So
        // only relations are checked: what is reported equals what is gone.
        sqlite3_limit(connection->db(), SQLITE_LIMIT_VARIABLE_NUMBER, 999);
        t.removeAllObjectsInCollection(kC);
        const VeskChangeRecords records = connection->changeRecordsForTesting();
        EXPECT_TRUE(records.removedCollections.isEmpty());
        EXPECT_EQ(records.removedKeys.size(), records.removedRowids.size());
        EXPECT_EQ(t.numberOfKeysInCollection(kC), 2400u - quint32(records.removedKeys.size()));
        EXPECT_EQ(records.removedKeys.count(VeskCollectionKey(kC, QStringLiteral("r1500"))), 0u);
        for (const VeskCollectionKey &ck : records.removedKeys)
            EXPECT_FALSE(t.hasObjectForKey(ck.key(), kC)) << ck.key().toStdString();
    });
    // Adds up the first count of each "removeMany c N N" hook string (field 2 when split on
    // spaces).
    int reported = 0;
    for (const QString &call : spy->takeCalls())
        reported += call.section(QLatin1Char(' '), 2, 2).toInt();
    // A later read must see exactly as many rows gone as the hooks reported.
    connection->readWithBlock(
        [&](Read &t) { EXPECT_EQ(t.numberOfKeysInCollection(kC), 2400u - quint32(reported)); });
}

// Refuses the SQL function count(), so a count statement cannot be prepared on the handle.
int refuseCount(void *, int action, const char *, const char *function, const char *, const char *)
{
    // A SQLite authorizer callback: it denies only the function `count`, so preparing any
    // statement that calls it fails, and allows everything else.
    return action == SQLITE_FUNCTION && function && std::strcmp(function, "count") == 0 ? SQLITE_DENY
                                                                                        : SQLITE_OK;
}

TEST(WriteTest, CollectionWhoseRowsCannotBeCountedIsNotReportedRemoved)
{
    WriteFixture f(true, false);
    const auto &spy = f.spy;
    f.connection->readWriteWithBlock([&](Write &t) {
        t.setObject(text("A"), QStringLiteral("a"), kC);
        t.setObject(text("B"), QStringLiteral("b"), kC);
    });
    spy->takeCalls();

    // A fresh connection prepares its count statement on first use, which the authorizer refuses.
    auto connection = f.store.database->newConnection();
    connection->readWriteWithBlock([&](Write &t) {
        // The authorizer is set only around the removal. It is reset right after so the statements
        // behind the checks below can still be prepared.
        sqlite3_set_authorizer(connection->db(), refuseCount, nullptr);
        t.removeAllObjectsInCollection(kC);
        sqlite3_set_authorizer(connection->db(), nullptr, nullptr);
        const VeskChangeRecords records = connection->changeRecordsForTesting();
        EXPECT_TRUE(records.removedCollections.isEmpty());
        EXPECT_TRUE(records.removedKeys.empty());
        // Neither row was deleted, so nothing is reported to the records or the spy.
        EXPECT_TRUE(t.hasObjectForKey(QStringLiteral("a"), kC));
    });
    EXPECT_TRUE(spy->takeCalls().isEmpty());
}

// A value longer than SQLite takes fails at its bind, and one the serializer cannot encode before
// it: the write fails as a whole, and neither the row, the writer's caches, its change records,
// another connection nor the extensions see anything of it.
TEST(WriteTest, ValueThatCannotBeStoredChangesNothing)
{
    const QString k = QStringLiteral("k");
    const QString n = QStringLiteral("n");
    // 100 characters exceed the 64-byte length limit set inside the write block below.
    const auto tooLong = text(QString(100, QLatin1Char('x')));
    const QByteArray tooLongBytes(100, 'x');
    const auto unencodable = text(QStringLiteral("unencodable"));
    // SQLite's SQLITE_TOOBIG, code 18, is the error a bind over the length limit produces.
    const QString big = QStringLiteral(": 18 string or blob too big");
    const QString refused = QStringLiteral("serializer could not encode the value for key(%1)");
    struct Case
    {
        const char *name;
        std::function<void(Write &)> write;
        QString key, row, logged;
    };
    const Case cases[] = {
        {"set over an existing row", [&](Write &t) { t.setObject(tooLong, k, kC); }, k, "V|M", big},
        {"set a new row", [&](Write &t) { t.setObject(tooLong, n, kC); }, n, "missing", big},
        {"set with long metadata", [&](Write &t) { t.setObject(text("W"), k, kC, tooLong); }, k, "V|M", big},
        {"replace the object", [&](Write &t) { t.replaceObject(tooLong, k, kC); }, k, "V|M", big},
        {"replace the metadata", [&](Write &t) { t.replaceMetadata(tooLong, k, kC); }, k, "V|M", big},
        {"raw bytes over a row", [&](Write &t) { t.setPrimitiveData(tooLongBytes, k, kC); }, k, "V|M", big},
        {"raw object bytes", [&](Write &t) { t.replacePrimitiveData(tooLongBytes, k, kC); }, k, "V|M", big},
        {"raw metadata bytes", [&](Write &t) { t.replacePrimitiveMetadata(tooLongBytes, k, kC); }, k, "V|M",
         big},
        {"unencodable over an existing row", [&](Write &t) { t.setObject(unencodable, k, kC); }, k, "V|M",
         refused.arg(k)},
        {"unencodable new row", [&](Write &t) { t.setObject(unencodable, n, kC); }, n, "missing",
         refused.arg(n)},
        {"unencodable metadata", [&](Write &t) { t.setObject(text("W"), k, kC, unencodable); }, k, "V|M",
         refused.arg(k)},
        {"unencodable replacement", [&](Write &t) { t.replaceObject(unencodable, k, kC); }, k, "V|M",
         refused.arg(k)},
        {"unencodable replacement metadata", [&](Write &t) { t.replaceMetadata(unencodable, k, kC); }, k,
         "V|M", refused.arg(k)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFixture f;
        // A second connection confirms that nothing of the failed write reaches other readers.
        auto other = f.store.database->newConnection();
        const auto log = platform::Logging::setUpForTesting();
        // Taken before the write; if the database's snapshot number is unchanged afterwards, no
        // commit was counted.
        const quint64 snapshot = f.store.database->snapshotForTesting();
        const VeskCollectionKey ck(kC, c.key);
        // For the seed key the cache keeps "V"/"M"; a new key must have no cached entry at all.
        const QString cachedObject = c.key == k ? "V" : "-";
        const QString cachedMetadata = c.key == k ? "M" : "-";
        f.connection->readWriteWithBlock([&](Write &t) {
            // The limit is set on the writer's handle inside the block, so the other connection
            // keeps its own limit.
            sqlite3_limit(f.connection->db(), SQLITE_LIMIT_LENGTH, 64);
            c.write(t);
            const VeskChangeRecords records = f.connection->changeRecordsForTesting();
            EXPECT_TRUE(records.objectChanges().empty());
            EXPECT_TRUE(records.metadataChanges().empty());
            EXPECT_TRUE(records.removedKeys.empty());
            EXPECT_EQ(showValue(f.connection->cachedObjectForTesting(ck)), cachedObject);
            EXPECT_EQ(showValue(f.connection->cachedMetadataForTesting(ck)), cachedMetadata);
        });
        EXPECT_EQ(f.row(c.key), c.row);
        other->readWithBlock([&](Read &t) {
            // For the key without a row, `textOf` of the empty result reads "(null)".
            EXPECT_EQ(textOf(t.objectForKey(c.key, kC)), c.key == k ? "V" : "(null)");
        });
        EXPECT_TRUE(f.spy->takeCalls().isEmpty());
        EXPECT_EQ(f.store.database->snapshotForTesting(), snapshot);
        platform::Logging::flush();
        EXPECT_TRUE(log->contains(c.logged));
    }
}

// Bytes a serializer gives are a value, even none: an empty text is stored, and read back.
TEST(WriteTest, EmptyEncodingIsAValue)
{
    WriteFixture f;
    // An empty text gives zero bytes, which must still be stored as a value rather than as no row.
    f.connection->readWriteWithBlock([&](Write &t) { t.setObject(text(""), QStringLiteral("e"), kC); });
    EXPECT_NE(f.row(QStringLiteral("e")), QStringLiteral("missing"));
    // A fresh connection reads from the file, not from the writer's cache.
    f.store.database->newConnection()->readWithBlock([&](Read &t) {
        EXPECT_TRUE(t.hasObjectForKey(QStringLiteral("e"), kC));
        EXPECT_EQ(textOf(t.objectForKey(QStringLiteral("e"), kC)), QStringLiteral(""));
    });
}

// Text that is not valid UTF-16 has no UTF-8 form, and texts that differ only in an unpaired
// surrogate would land on one row: it is refused as a key or a collection, read or written, and
// logged; valid keys given with it are served.
TEST(WriteTest, KeysThatAreNotValidUtf16AreRefused)
{
    WriteFixture f;
    // A high surrogate with no low one after it.
    const QString high = QStringLiteral("a") + QChar(0xd800);
    // A low surrogate with no high one before it.
    const QString low = QStringLiteral("a") + QChar(0xdfff);
    // Both halves present but in the wrong order, which is still not valid UTF-16.
    const QString reversed = QString(QChar(0xdc00)) + QChar(0xd800);
    const auto log = platform::Logging::setUpForTesting();
    f.connection->readWriteWithBlock([&](Write &t) {
        t.setObject(text("R"), QStringLiteral("r"), kC);
        for (const QString &bad : {high, low, reversed}) {
            // Each bad text is tried both as a key and as a collection, through every write form.
            t.setObject(text("H"), bad, kC);
            t.setObject(text("H"), QStringLiteral("k"), bad);
            t.replaceObject(text("H"), bad, kC, 1);
            t.replaceMetadata(text("H"), bad, kC, 1);
            t.removeObjectForKey(bad, kC, 1);
            t.setPrimitiveData("H", bad, kC);
            // Reads with a bad key or collection return nothing.
            EXPECT_FALSE(t.objectForKey(bad, kC));
            EXPECT_FALSE(t.hasObjectForKey(QStringLiteral("k"), bad));
        }
        const VeskChangeRecords records = f.connection->changeRecordsForTesting();
        // Only the valid write of c/r was recorded.
        EXPECT_EQ(records.objectChanges().size(), 1u); // c/r
        EXPECT_TRUE(records.removedKeys.empty());
        // In a mixed list the valid key "r" is removed and the bad keys are skipped.
        t.removeObjectsForKeys({high, QStringLiteral("r"), low}, kC);
        QStringList walked;
        // The index is the key's position in the given list. The bad key at 0 is still visited,
        // with a null object; "k" at 1 gives "V".
        t.enumerateObjectsForKeys({high, QStringLiteral("k")}, kC,
                                  [&](quint64 index, const platform::ObjectPtr &object, bool &) {
                                      walked << QStringLiteral("%1=%2").arg(index).arg(textOf(object));
                                  });
        // Sorted because the order in which keys are visited is not assumed.
        walked.sort();
        EXPECT_EQ(walked, (QStringList{"0=(null)", "1=V"}));
        EXPECT_EQ(showValue(f.connection->cachedObjectForTesting(VeskCollectionKey(kC, QStringLiteral("k")))),
                  "V");
    });
    // r was inserted and then removed, so only the seed row remains.
    EXPECT_EQ(storetest::RawDb(f.path).rows(QStringLiteral("SELECT collection || '/' || key FROM database2")),
              QStringList{QStringLiteral("c/k")});
    // r took rowid 2; no hook names a bad key.
    EXPECT_EQ(f.spy->takeCalls(), (QStringList{"insert c/r R (null) 2", "remove c/r 2"}));
    platform::Logging::flush();
    EXPECT_TRUE(log->contains(QStringLiteral("Text that is not valid UTF-16 is no key or collection")));
}

// A statement's parameters bound without a copy point into bytes that go with the write: once
// the write is over, nothing bound may be left for anyone who looks at the statement (under the
// address sanitizer a look at freed bytes fails the test by itself).
TEST(WriteTest, NoBindingOutlivesItsWrite)
{
    WriteFixture f;
    f.connection->readWriteWithBlock([&](Write &t) {
        // Each write uses its own "needle" text, so any value left bound can be spotted.
        t.setObject(text("needle-update"), QStringLiteral("k"), kC, text("needle-meta"));
        t.setObject(text("needle-insert"), QStringLiteral("n"), kC);
        t.replaceObject(text("needle-replace"), QStringLiteral("n"), kC);
        t.replacePrimitiveMetadata("needle-raw", QStringLiteral("n"), kC);
        t.removeObjectForKey(QStringLiteral("n"), kC);
    });
    f.connection->readWithBlock([&](Read &) {
        int statements = 0;
        // Walks every prepared statement on the connection's handle.
        for (sqlite3_stmt *stmt = sqlite3_next_stmt(f.connection->db(), nullptr); stmt;
             stmt = sqlite3_next_stmt(f.connection->db(), stmt)) {
            ++statements;
            // `sqlite3_expanded_sql` puts the currently bound values into the SQL text. The result
            // is freed with `sqlite3_free`.
            char *expanded = sqlite3_expanded_sql(stmt);
            const QByteArray sql(expanded ? expanded : "");
            sqlite3_free(expanded);
            EXPECT_FALSE(sql.contains("needle")) << sql.constData();
            // Bound blobs show as hex in the expanded text, so the hex form of "needle" is checked
            // as well.
            EXPECT_FALSE(sql.contains(QByteArray("needle").toHex())) << sql.constData();
        }
        // At least five statements were found, so the checks above ran on some.
        EXPECT_GE(statements, 5);
    });
}

} // namespace
