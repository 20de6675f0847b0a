/*
 * Tests the read side of a store connection against a fixed set of rows in collection "c": keys a,
 * b and u are written through the store, and n is inserted raw with NULL columns. A table of cases
 * runs each read twice on a fresh connection and checks the answers, the deserializer count and
 * the cache sizes. Other tests check that the combined key-and-object look-up by rowid matches two
 * separate look-ups across cache and write states. Further tests cover answers served from cache
 * after an outside delete, a rowid miss not being remembered, and the logging of failed reads on a
 * damaged file or an interrupted query.
 */
#include "EngineTestSupport.h"
#include "StoreTestSupport.h"

#include "platform/CaptureSink.h"
#include "platform/Logging.h"

#include <gtest/gtest.h>

#include <QFile>

#include <sqlite3.h>

namespace {

using namespace storetest;

// Tells a missing value ("nil") apart from a zero-length one ("empty"), so a NULL column and a
// missing row give different answers.
QString show(const std::optional<QByteArray> &bytes)
{
    if (!bytes)
        return QStringLiteral("nil");
    return bytes->isEmpty() ? QStringLiteral("empty") : QString::fromUtf8(*bytes);
}

// Renders a collection key as "collection/key", or "nil" when none was returned.
QString show(const std::optional<VeskCollectionKey> &ck)
{
    return ck ? ck->collection() + QLatin1Char('/') + ck->key() : QStringLiteral("nil");
}

// Each test gets a store whose table holds rowids 1 to 4, with the decode counter reset so that
// setup decodes are not counted.
class ReadTest : public storetest::EngineTest
{
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        auto writer = m_store.database->newConnection();
        writer->readWriteWithBlock([](VeskDatabaseReadWriteTransaction &t) {
            // The table starts empty, so these three writes take rowids 1, 2 and 3 in order; only
            // "a" gets metadata.
            t.setObject(text(QStringLiteral("A")), QStringLiteral("a"), QStringLiteral("c"),
                        text(QStringLiteral("MA")));                                          // rowid 1
            t.setObject(text(QStringLiteral("B")), QStringLiteral("b"), QStringLiteral("c")); // rowid 2
            // The cases below expect this row's object not to decode, so it exercises the paths
            // where decoding fails.
            t.setObject(text(QStringLiteral("undecodable")), QStringLiteral("u"), QStringLiteral("c")); // 3
        });
        storetest::RawDb raw(m_path);
        // This row bypasses the store and has NULL data and metadata; it counts as a key, but
        // nothing decodes from it.
        raw.exec(QStringLiteral("INSERT INTO database2 (rowid, collection, key, data, metadata)"
                                " VALUES (4, 'c', 'n', NULL, NULL)"));
        *m_store.decodes = 0;
    }
};

// Each read runs twice on a fresh connection; the table says what each run answers, how many
// times the deserializer ran, and what the caches hold afterwards.
TEST_F(ReadTest, ReadsAgainstCaches)
{
    const QString c = QStringLiteral("c");
    // Each case holds a read to run, its expected answer on each run, the decodes on each run and
    // the cache sizes afterwards.
    struct Case
    {
        const char *name;
        std::function<QString(Read &)> read;
        QString first, second;
        int firstDecodes, secondDecodes;
        size_t objects, metadata, keys; // cache counts after both runs
    };
    // Both answers are written whatever is found.
    const auto keyAndObject = [&](Read &t, qint64 rowid) {
        // The outputs start as non-null "x" values, so a "nil" or "(null)" in the answer shows the
        // call overwrote them.
        std::optional<VeskCollectionKey> ck = VeskCollectionKey(c, QStringLiteral("x"));
        platform::ObjectPtr o = text(QStringLiteral("x"));
        const bool found = t.getCollectionKeyObject(&ck, &o, rowid);
        return QStringLiteral("%1 %2 %3").arg(found).arg(show(ck), textOf(o));
    };
    // For example, "both by key caches both" decodes twice on the first run (object and metadata)
    // and not at all on the second, leaving one entry in each of the two caches.
    const Case cases[] = {
        {"object by key is cached", [&](Read &t) { return textOf(t.objectForKey(QStringLiteral("a"), c)); },
         "A", "A", 1, 0, 1, 0, 0},
        {"object that does not decode is not cached",
         [&](Read &t) { return textOf(t.objectForKey(QStringLiteral("u"), c)); }, "(null)", "(null)", 1, 1, 0,
         0, 0},
        {"missing row caches nothing",
         [&](Read &t) { return textOf(t.objectForKey(QStringLiteral("zz"), c)); }, "(null)", "(null)", 0, 0,
         0, 0, 0},
        {"absent metadata by key is cached as the null marker",
         [&](Read &t) { return textOf(t.metadataForKey(QStringLiteral("b"), c)); }, "(null)", "(null)", 0, 0,
         0, 1, 0},
        {"absent metadata by rowid is not cached",
         [&](Read &t) { return textOf(t.metadataForKey(QStringLiteral("b"), c, 2)); }, "(null)", "(null)", 0,
         0, 0, 0, 0},
        {"metadata by rowid is cached when present",
         [&](Read &t) { return textOf(t.metadataForKey(QStringLiteral("a"), c, 1)); }, "MA", "MA", 1, 0, 0, 1,
         0},
        {"object by rowid", [&](Read &t) { return textOf(t.objectForKey(QStringLiteral("a"), c, 1)); }, "A",
         "A", 1, 0, 1, 0, 0},
        {"rowid to key fills the key cache", [&](Read &t) { return show(t.collectionKeyForRowid(2)); }, "c/b",
         "c/b", 0, 0, 0, 0, 1},
        {"unknown rowid to key caches nothing", [&](Read &t) { return show(t.collectionKeyForRowid(99)); },
         "nil", "nil", 0, 0, 0, 0, 0},
        {"key to rowid uses no cache",
         [&](Read &t) {
             // Starting at -1 makes it visible whether the rowid was written; "1 2" means found,
             // rowid 2.
             qint64 rowid = -1;
             const bool found = t.getRowid(&rowid, QStringLiteral("b"), c);
             return QStringLiteral("%1 %2").arg(found).arg(rowid);
         },
         "1 2", "1 2", 0, 0, 0, 0, 0},
        {"both by rowid of a missing row: yes with nothing",
         [&](Read &t) {
             platform::ObjectPtr o, m;
             // With a rowid supplied for a row that does not exist, the expected answer is still
             // found, with both outputs null.
             const bool found = t.getObject(&o, &m, VeskCollectionKey(c, QStringLiteral("zz")), 99);
             return QStringLiteral("%1 %2 %3").arg(found).arg(textOf(o), textOf(m));
         },
         "1 (null) (null)", "1 (null) (null)", 0, 0, 0, 0, 0},
        {"key, object and metadata of a missing rowid: no",
         [&](Read &t) {
             std::optional<VeskCollectionKey> ck;
             platform::ObjectPtr o, m;
             const bool found = t.getCollectionKey(&ck, &o, &m, 99);
             return QStringLiteral("%1 %2").arg(found).arg(show(ck));
         },
         "0 nil", "0 nil", 0, 0, 0, 0, 0},
        {"key, object and metadata by rowid caches all three",
         [&](Read &t) {
             std::optional<VeskCollectionKey> ck;
             platform::ObjectPtr o, m;
             const bool found = t.getCollectionKey(&ck, &o, &m, 2);
             return QStringLiteral("%1 %2 %3 %4").arg(found).arg(show(ck), textOf(o), textOf(m));
         },
         "1 c/b B (null)", "1 c/b B (null)", 1, 0, 1, 1, 1},
        {"key and object by rowid caches both", [&](Read &t) { return keyAndObject(t, 2); }, "1 c/b B",
         "1 c/b B", 1, 0, 1, 0, 1},
        {"key and object by rowid: a cached object is not decoded again",
         [&](Read &t) {
             // Warming the object cache first means the combined look-up must reuse it: a single
             // decode across the whole first run.
             t.objectForKey(QStringLiteral("a"), c);
             return keyAndObject(t, 1);
         },
         "1 c/a A", "1 c/a A", 1, 0, 1, 0, 1},
        {"key and object by rowid: a cached key leaves the object to read",
         [&](Read &t) {
             // Warming only the key cache still leaves the object to be read and decoded once.
             t.collectionKeyForRowid(1);
             return keyAndObject(t, 1);
         },
         "1 c/a A", "1 c/a A", 1, 0, 1, 0, 1},
        {"key and object of a row that does not decode: the key, no object, nothing cached but the key",
         [&](Read &t) { return keyAndObject(t, 3); }, "1 c/u (null)", "1 c/u (null)", 1, 1, 0, 0, 1},
        {"key and object of a missing rowid: no", [&](Read &t) { return keyAndObject(t, 99); },
         "0 nil (null)", "0 nil (null)", 0, 0, 0, 0, 0},
        {"both by key with only the object asked for leaves the metadata cache alone",
         [&](Read &t) {
             platform::ObjectPtr o;
             const bool found = t.getObject(&o, nullptr, QStringLiteral("a"), c);
             return QStringLiteral("%1 %2").arg(found).arg(textOf(o));
         },
         "1 A", "1 A", 1, 0, 1, 0, 0},
        {"both by key caches both",
         [&](Read &t) {
             platform::ObjectPtr o, m;
             const bool found = t.getObject(&o, &m, QStringLiteral("a"), c);
             return QStringLiteral("%1 %2 %3").arg(found).arg(textOf(o), textOf(m));
         },
         "1 A MA", "1 A MA", 2, 0, 1, 1, 0},
        {"raw bytes: NULL column is empty",
         [&](Read &t) { return show(t.primitiveDataForKey(QStringLiteral("n"), c)); }, "empty", "empty", 0, 0,
         0, 0, 0},
        {"raw bytes: missing row is nil",
         [&](Read &t) { return show(t.primitiveMetadataForKey(QStringLiteral("zz"), c)); }, "nil", "nil", 0,
         0, 0, 0, 0},
        {"raw metadata of a row without metadata is empty",
         [&](Read &t) { return show(t.primitiveMetadataForKey(QStringLiteral("b"), c)); }, "empty", "empty",
         0, 0, 0, 0, 0},
        {"raw pair",
         [&](Read &t) {
             std::optional<QByteArray> d, m;
             const bool found = t.getPrimitiveData(&d, &m, QStringLiteral("a"), c);
             return QStringLiteral("%1 %2 %3").arg(found).arg(show(d), show(m));
         },
         "1 A MA", "1 A MA", 0, 0, 0, 0, 0},
        {"null key reads nothing",
         [&](Read &t) {
             platform::ObjectPtr o = text(QStringLiteral("x"));
             // A null key must neither find anything nor leave the preset object in place.
             const bool found = t.getObject(&o, nullptr, QString(), c);
             return QStringLiteral("%1 %2 %3").arg(found).arg(textOf(o)).arg(t.hasObjectForKey(QString(), c));
         },
         "0 (null) 0", "0 (null) 0", 0, 0, 0, 0, 0},
        {"counts",
         [&](Read &t) {
             // The raw row n counts as a key, so the collection has 4 keys while only three have
             // objects.
             return QStringLiteral("%1 %2 %3 %4")
                 .arg(t.numberOfCollections())
                 .arg(t.numberOfKeysInCollection(c))
                 .arg(t.numberOfKeysInAllCollections())
                 .arg(t.allCollections().join(QLatin1Char(',')));
         },
         "1 4 4 c", "1 4 4 c", 0, 0, 0, 0, 0},
    };

    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // A new connection per case keeps one case's cache entries out of the next case's counts.
        auto connection = m_store.database->newConnection();
        for (int run = 0; run < 2; ++run) {
            *m_store.decodes = 0;
            QString answer;
            // The second run uses the same connection, so it shows what the first run left cached.
            connection->readWithBlock([&](Read &t) { answer = k.read(t); });
            EXPECT_EQ(answer, run == 0 ? k.first : k.second) << "run " << run;
            EXPECT_EQ(m_store.decodes->load(), run == 0 ? k.firstDecodes : k.secondDecodes) << "run " << run;
        }
        const auto counts = connection->cacheCountsForTesting();
        EXPECT_EQ(counts.objects, k.objects);
        EXPECT_EQ(counts.metadata, k.metadata);
        EXPECT_EQ(counts.keys, k.keys);
    }
}

// A row's key and object by rowid in one look-up answer exactly what the key look-up followed by
// the object look-up answers, and leave the same things cached: for rows with and without an
// object that decodes, a missing row, with nothing, the key, the object or both cached before, in
// a read and in a read-write transaction that removed, changed or added the row (rolled back).
TEST_F(ReadTest, KeyAndObjectInOneLookUpAnswerAsTwoLookUps)
{
    const QString c = QStringLiteral("c");
    // Rowid 5 exists only in the Added runs, where it is created inside the transaction; rowid 99
    // never exists.
    const std::pair<qint64, QString> rows[] = {{1, QStringLiteral("a")}, {2, QStringLiteral("b")},
                                               {3, QStringLiteral("u")}, {4, QStringLiteral("n")},
                                               {5, QStringLiteral("e")}, {99, QStringLiteral("zz")}};
    enum Cached
    {
        Nothing,
        Key,
        Object,
        Both
    };
    enum Writes
    {
        None,
        Removed,
        Changed,
        Added
    };
    struct Answer
    {
        QString text;
        int decodes = 0;
    };
    // One read of `rowid` on a new connection, `combined` or as two look-ups, with what the caches
    // hold for it afterwards.
    const auto answer = [&](bool combined, qint64 rowid, const QString &key, Cached cached, Writes writes) {
        Answer out;
        const auto connection = m_store.database->newConnection();
        // Warms the key cache by rowid, the object cache by key, or both, before the measured
        // read.
        const auto cache = [&](Read &t, Cached what) {
            if (what == Key || what == Both)
                t.collectionKeyForRowid(rowid);
            if (what == Object || what == Both)
                t.objectForKey(key, c);
        };
        const auto readIt = [&](Read &t) {
            *m_store.decodes = 0;
            // The same non-null presets as in the table test make the two paths' handling of
            // misses comparable.
            std::optional<VeskCollectionKey> ck = VeskCollectionKey(c, QStringLiteral("x"));
            platform::ObjectPtr o = text(QStringLiteral("x"));
            bool found = false;
            if (combined) {
                found = t.getCollectionKeyObject(&ck, &o, rowid);
            } else {
                // The two-step path: key by rowid, then the object by that key and rowid, only
                // when a key came back.
                ck = t.collectionKeyForRowid(rowid);
                o = ck ? t.objectForCollectionKey(*ck, rowid) : nullptr;
                found = ck.has_value();
            }
            out.decodes = m_store.decodes->load();
            // An empty optional means nothing is cached, which is distinct from a cached null
            // object.
            const std::optional<platform::ObjectPtr> object =
                connection->cachedObjectForTesting(VeskCollectionKey(c, key));
            out.text = QStringLiteral("%1 %2 %3 | cached key %4, object %5")
                           .arg(found)
                           .arg(show(ck), textOf(o), show(connection->cachedKeyForTesting(rowid)),
                                object ? textOf(*object) : QStringLiteral("none"));
        };
        if (writes == None) {
            connection->readWithBlock([&](Read &t) {
                cache(t, cached);
                readIt(t);
            });
            return out;
        }
        // What is cached is cached before the row is removed or changed, after it is added.
        connection->readWriteWithBlock([&](VeskDatabaseReadWriteTransaction &t) {
            // With four rows present, the new row takes rowid 5, which the rows list expects for
            // key "e".
            if (writes == Added)
                t.setObject(text(QStringLiteral("E")), QStringLiteral("e"), c); // rowid 5
            cache(t, cached);
            if (writes == Removed)
                t.removeObjectForKey(key, c);
            else if (writes == Changed)
                t.replaceObject(text(QStringLiteral("changed")), key, c);
            readIt(t);
            // Rolling back keeps the fixture's rows unchanged for the next combination.
            t.rollback();
        });
        return out;
    };
    // 4 write states × 6 rows × 4 cache states give 96 combinations, each read once per path on
    // new connections.
    for (const Writes writes : {None, Removed, Changed, Added}) {
        for (const auto &[rowid, key] : rows) {
            for (const Cached cached : {Nothing, Key, Object, Both}) {
                SCOPED_TRACE(QStringLiteral("rowid %1, cached %2, writes %3")
                                 .arg(rowid)
                                 .arg(cached)
                                 .arg(writes)
                                 .toStdString());
                const Answer two = answer(false, rowid, key, cached, writes);
                const Answer one = answer(true, rowid, key, cached, writes);
                EXPECT_EQ(one.text.toStdString(), two.text.toStdString());
                // Equal decode counts show the combined look-up does not decode more or less than
                // the two-step path.
                EXPECT_EQ(one.decodes, two.decodes);
            }
        }
    }
}

// The cache answers without SQL: the row is deleted behind the store's back and the connection
// still answers from what it learned. Its SQL sees the file as it is once a commit of the store
// moved the connection's read to a new SQLite read.
TEST_F(ReadTest, NullMarkerAnswersWithoutSql)
{
    const QString c = QStringLiteral("c");
    auto connection = m_store.database->newConnection();
    // This first read caches b's absent metadata as the null marker.
    connection->readWithBlock([&](Read &t) { EXPECT_FALSE(t.metadataForKey(QStringLiteral("b"), c)); });
    // The row is removed outside the store, so no cache is told about it.
    storetest::RawDb(m_path).exec(QStringLiteral("DELETE FROM database2 WHERE key = 'b'"));
    // Committing through another connection makes this connection's next read start a new SQLite
    // read that sees the delete.
    m_store.database->newConnection()->readWriteWithBlock(
        [&](Write &t) { t.setObject(storetest::text("other"), QStringLiteral("z"), c); });
    connection->readWithBlock([&](Read &t) {
        // Both answers come from the cached marker, even though the row is gone.
        EXPECT_FALSE(t.metadataForKey(QStringLiteral("b"), c));
        EXPECT_TRUE(t.hasObjectForKey(QStringLiteral("b"), c));
        // The rowid look-up uses no cache, so it runs SQL and sees the row missing.
        EXPECT_FALSE(t.getRowid(nullptr, QStringLiteral("b"), c));
    });
}

// A rowid that was not found is looked up again later, so a row that takes it over is found.
TEST_F(ReadTest, MissingRowidIsNotRemembered)
{
    auto connection = m_store.database->newConnection();
    // Rowid 5 does not exist yet; this miss must not be cached.
    connection->readWithBlock([](Read &t) { EXPECT_FALSE(t.collectionKeyForRowid(5)); });
    connection->readWriteWithBlock([](VeskDatabaseReadWriteTransaction &t) {
        // With rowids 1 to 4 present, SQLite gives this row rowid 5, the one just missed.
        t.setObject(text(QStringLiteral("E")), QStringLiteral("e"), QStringLiteral("d"));
    });
    connection->readWithBlock(
        [](Read &t) { EXPECT_EQ(show(t.collectionKeyForRowid(5)), QStringLiteral("d/e")); });
}

// A read that meets a damaged table answers not-found and says why.
TEST_F(ReadTest, CorruptReadIsLogged)
{
    qint64 root = 0;
    qint64 pageSize = 0;
    {
        storetest::RawDb raw(m_path);
        // The table's root page number and the page size locate its first page in the file.
        root = raw.integer(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = 'database2'"));
        pageSize = raw.integer(QStringLiteral("PRAGMA page_size"));
    }
    m_store.database.reset(); // the last handle checkpoints the log into the file
    {
        QFile file(m_path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // SQLite numbers pages from 1, so page n starts at byte (n - 1) × page size.
        ASSERT_TRUE(file.seek((root - 1) * pageSize));
        // Overwrites the start of the table's root page so the next read of it fails.
        ASSERT_EQ(file.write(QByteArray(16, char(0x7f))), 16);
    }
    storetest::TextStore reopened(m_path);
    ASSERT_TRUE(reopened.database);
    const auto log = platform::Logging::setUpForTesting();
    auto connection = reopened.database->newConnection();
    connection->readWithBlock(
        [&](Read &t) { EXPECT_FALSE(t.primitiveDataForKey(QStringLiteral("a"), QStringLiteral("c"))); });
    platform::Logging::flush();
    EXPECT_TRUE(log->contains(
        QStringLiteral("VeskDatabaseTransaction: Error executing 'getDataForKeyStatement': 11")));
}

// Listing the collections fails like any other read: logged, and no partial list.
TEST_F(ReadTest, FailedCollectionListingIsLogged)
{
    auto connection = m_store.database->newConnection();
    const auto log = platform::Logging::setUpForTesting();
    connection->readWithBlock([&](Read &t) {
        // A progress handler that returns nonzero on every step interrupts the next statement, so
        // the listing fails with SQLITE_INTERRUPT (9).
        sqlite3_progress_handler(
            connection->db(), 1, [](void *) { return 1; }, nullptr);
        // The failed listing must come back empty, not partly filled.
        EXPECT_TRUE(t.allCollections().isEmpty());
        // With the handler removed, the same transaction lists the collection normally, so the
        // earlier failure did not spoil the statement.
        sqlite3_progress_handler(connection->db(), 0, nullptr, nullptr);
        EXPECT_EQ(t.allCollections(), QStringList{QStringLiteral("c")});
    });
    platform::Logging::flush();
    EXPECT_TRUE(log->contains(
        QStringLiteral("VeskDatabaseTransaction: Error executing 'enumerateCollectionsStatement': 9")));
}

} // namespace
