// Walks over many rows: what each form passes, filters that keep rows from being decoded, the caches
// a walk fills, the multi-key forms in batches, changes inside a walk, and walks inside walks.
#include "EngineTestSupport.h"
#include "StoreTestSupport.h"
#include "common/SqliteTestSupport.h"

#include "VeskDatabase/VeskNull.h"
#include "platform/CaptureSink.h"
#include "platform/Logging.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <map>

namespace {

using storetest::text;
using storetest::textOf;
using Read = VeskDatabaseReadTransaction;
using Write = VeskDatabaseReadWriteTransaction;
using platform::ObjectPtr;

using storetest::kC;
const QString kD = QStringLiteral("d");

QString key(int i)
{
    return QStringLiteral("k%1").arg(i);
}

// "c" holds k0..k9 = "v0".."v9", the even ones with metadata "m0", "m2", ...; "d" holds x and y;
// the collection "" holds e. Caches start empty.
class EnumerationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_store.database);
        m_connection = m_store.database->newConnection();
        m_connection->readWriteWithBlock([](Write &t) {
            for (int i = 0; i < 10; ++i)
                t.setObject(text(QStringLiteral("v%1").arg(i)), key(i), kC,
                            i % 2 == 0 ? text(QStringLiteral("m%1").arg(i)) : nullptr);
            t.setObject(text("X"), QStringLiteral("x"), kD);
            t.setObject(text("Y"), QStringLiteral("y"), kD);
            t.setObject(text("E"), QStringLiteral("e"), QString());
        });
        m_connection->flushMemoryWithFlags(VeskDatabaseConnectionDefaults::FlushMemoryCaches);
        *m_store.decodes = 0;
    }

    int decodes() const { return *m_store.decodes; }

    testsupport::TempDir m_dir;
    storetest::TextStore m_store{m_dir.path(QStringLiteral("store.sqlite"))};
    std::shared_ptr<VeskDatabaseConnection> m_connection;
};

TEST_F(EnumerationTest, EachFormPassesItsRows)
{
    m_connection->readWithBlock([](Read &t) {
        QStringList seen;
        t.enumerateKeysAndObjectsInCollection(kC, [&](const QString &k, const ObjectPtr &o, bool &) {
            seen << k + QLatin1Char('=') + textOf(o);
        });
        seen.sort();
        EXPECT_EQ(seen.size(), 10);
        EXPECT_EQ(seen.first(), QStringLiteral("k0=v0"));

        // All collections come ordered by collection; a nil collection is "".
        QStringList rows;
        t.enumerateRowsInAllCollectionsUsingBlock(
            [&](const QString &c, const QString &k, const ObjectPtr &o, const ObjectPtr &m, bool &) {
                rows << QStringLiteral("%1/%2=%3,%4").arg(c, k, textOf(o), textOf(m));
            });
        ASSERT_EQ(rows.size(), 13);
        EXPECT_EQ(rows.first(), QStringLiteral("/e=E,(null)"));
        EXPECT_TRUE(rows.contains(QStringLiteral("c/k2=v2,m2")));
        EXPECT_TRUE(rows.contains(QStringLiteral("c/k3=v3,(null)")));
        EXPECT_EQ(rows.last().left(2), QStringLiteral("d/"));
        QStringList inEmpty;
        t.enumerateKeysInCollection(QString(), [&](const QString &k, bool &) { inEmpty << k; });
        EXPECT_EQ(inEmpty, QStringList{QStringLiteral("e")});

        // The list forms walk the collections in the list's order and pass each row's rowid.
        QStringList listed;
        t._enumerateKeysAndMetadataInCollections(
            {kD, kC}, [&](qint64 rowid, const QString &c, const QString &k, const ObjectPtr &m, bool &) {
                qint64 expected = 0;
                EXPECT_TRUE(t.getRowid(&expected, k, c));
                EXPECT_EQ(rowid, expected);
                listed << c + QLatin1Char('/') + k + QLatin1Char('=') + textOf(m);
            });
        ASSERT_EQ(listed.size(), 12);
        EXPECT_EQ(listed.mid(0, 2).join(QLatin1Char(' ')), QStringLiteral("d/x=(null) d/y=(null)"));
        EXPECT_TRUE(listed.contains(QStringLiteral("c/k4=m4")));

        QStringList collections;
        t.enumerateCollectionsUsingBlock([&](const QString &c, bool &) { collections << c; });
        collections.sort();
        EXPECT_EQ(collections, (QStringList{QString(""), kC, kD}));
        QStringList holdingX;
        t.enumerateCollectionsForKey(QStringLiteral("x"), [&](const QString &c, bool &) { holdingX << c; });
        EXPECT_EQ(holdingX, QStringList{kD});

        QStringList keys = t.allKeysInCollection(kD);
        keys.sort();
        EXPECT_EQ(keys, (QStringList{QStringLiteral("x"), QStringLiteral("y")}));
        EXPECT_TRUE(t.allKeysInCollection(QStringLiteral("missing")).isEmpty());
    });
}

// Nothing to walk, or nobody to tell: no call, no read.
TEST_F(EnumerationTest, EmptyRequestsDoNothing)
{
    m_connection->readWithBlock([](Read &t) {
        int calls = 0;
        t._enumerateKeysInCollections({}, [&](qint64, const QString &, const QString &, bool &) { ++calls; });
        t.enumerateObjectsForKeys({}, kC, [&](quint64, const ObjectPtr &, bool &) { ++calls; });
        t.enumerateRowsInCollection(kC, {});
        t.enumerateCollectionsForKey(QString(), [&](const QString &, bool &) { ++calls; });
        t.enumerateKeysInCollection(QStringLiteral("missing"), [&](const QString &, bool &) { ++calls; });
        EXPECT_EQ(calls, 0);
    });
    EXPECT_EQ(decodes(), 0);
}

// A filter sees every row before anything is decoded: refused rows are never decoded.
TEST_F(EnumerationTest, RefusedRowsAreNeverDecoded)
{
    m_connection->readWithBlock([&](Read &t) {
        int calls = 0;
        t.enumerateRowsInCollection(
            kC, [&](const QString &, const ObjectPtr &, const ObjectPtr &, bool &) { ++calls; },
            [](const QString &) { return false; });
        EXPECT_EQ(calls, 0);
        EXPECT_EQ(decodes(), 0);

        QStringList passed;
        t.enumerateKeysAndObjectsInAllCollectionsUsingBlock(
            [&](const QString &, const QString &k, const ObjectPtr &o, bool &) { passed << k + textOf(o); },
            [](const QString &c, const QString &k) { return c == kC && k.endsWith(QLatin1Char('1')); });
        EXPECT_EQ(passed, QStringList{QStringLiteral("k1v1")});
        EXPECT_EQ(decodes(), 1);
    });
}

// A walk fills a cache only while it has room and never evicts; a row without metadata is
// remembered as VeskNull.
TEST_F(EnumerationTest, WalksFillCachesOnlyWhileThereIsRoom)
{
    struct Case
    {
        quint32 limit;
        size_t cached;
    };
    for (const Case c : {Case{3, 3}, Case{0, 10}}) {
        auto connection = m_store.database->newConnection();
        connection->setObjectCacheLimit(c.limit);
        connection->setMetadataCacheLimit(c.limit);
        connection->readWithBlock([&](Read &t) {
            t.objectForKey(QStringLiteral("x"), kD); // recently read: must stay
            t.metadataForKey(QStringLiteral("x"), kD);
            t.enumerateRowsInCollection(kC,
                                        [](const QString &, const ObjectPtr &, const ObjectPtr &, bool &) {});
            const size_t expected = c.limit == 0 ? c.cached + 1 : c.cached;
            EXPECT_EQ(connection->cacheCountsForTesting().objects, expected) << c.limit;
            EXPECT_EQ(connection->cacheCountsForTesting().metadata, expected) << c.limit;
            EXPECT_TRUE(connection->cachedObjectForTesting(VeskCollectionKey(kD, QStringLiteral("x"))));
            if (c.limit == 0) {
                const auto none = connection->cachedMetadataForTesting(VeskCollectionKey(kC, key(1)));
                ASSERT_TRUE(none);
                EXPECT_TRUE(VeskNull::isNull(*none));
            }
        });
    }
}

// A block may switch the connection's caches off and on again (its setters run at once on the
// connection's queue): the walk goes on with the caches as they are now.
TEST_F(EnumerationTest, CachesSwitchedInsideAWalk)
{
    m_connection->readWithBlock([&](Read &t) {
        QStringList seen;
        t.enumerateRowsInCollection(kC, [&](const QString &k, const ObjectPtr &o, const ObjectPtr &, bool &) {
            seen << k + textOf(o);
            m_connection->setObjectCacheEnabled(seen.size() % 2 == 0);
            m_connection->setMetadataCacheEnabled(seen.size() % 2 == 0);
        });
        EXPECT_EQ(seen.size(), 10);
        std::map<quint64, QString> rows;
        t.enumerateRowsForKeys({key(1), key(2), key(3)}, kC,
                               [&](quint64 index, const ObjectPtr &o, const ObjectPtr &, bool &) {
                                   rows[index] = textOf(o);
                                   m_connection->setObjectCacheEnabled(index % 2 == 0);
                                   m_connection->setMetadataCacheEnabled(index % 2 == 0);
                               });
        EXPECT_EQ(rows.size(), 3u);
    });
}

// The multi-key forms: every position once, also for a key given twice, absent keys as null, the
// cached ones first; the rest in batches of the host-parameter limit less one.
TEST_F(EnumerationTest, MultiKeyReadsReportEveryPositionOnce)
{
    m_connection->readWriteWithBlock([](Write &t) {
        for (int i = 10; i < 1500; ++i)
            t.setObject(text(QStringLiteral("v%1").arg(i)), key(i), kC);
    });
    m_connection->flushMemoryWithFlags(VeskDatabaseConnectionDefaults::FlushMemoryCaches);
    QStringList keys;
    for (int i = 0; i < 2000; ++i)
        keys << key(i); // k1500.. have no row

    int batches = 0;
    auto countBatches = [](unsigned, void *context, void *statement, void *) {
        if (QByteArray(sqlite3_sql(static_cast<sqlite3_stmt *>(statement))).contains("IN ("))
            ++*static_cast<int *>(context);
        return 0;
    };
    m_connection->readWithBlock([&](Read &t) {
        sqlite3 *db = t.connection()->db();
        const int limit = sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, 999);
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, countBatches, &batches);
        std::map<quint64, QString> seen;
        int calls = 0;
        t.enumerateMetadataForKeys(keys, kC, [&](quint64 index, const ObjectPtr &m, bool &) {
            ++calls;
            seen[index] = textOf(m);
        });
        EXPECT_EQ(calls, 2000);
        ASSERT_EQ(seen.size(), 2000u);
        EXPECT_EQ(seen[4], QStringLiteral("m4"));
        EXPECT_EQ(seen[5], QStringLiteral("(null)"));
        EXPECT_EQ(seen[1999], QStringLiteral("(null)"));
        EXPECT_EQ(batches, 3); // 998, 998 and 4 keys

        // A key given twice is reported at both positions, read or cached.
        for (int round = 0; round < 2; ++round) {
            std::map<quint64, QString> rows;
            t.enumerateRowsForKeys({key(2), QStringLiteral("none"), key(2), key(3)}, kC,
                                   [&](quint64 index, const ObjectPtr &o, const ObjectPtr &m, bool &) {
                                       EXPECT_FALSE(rows.count(index));
                                       rows[index] = textOf(o) + QLatin1Char('/') + textOf(m);
                                   });
            EXPECT_EQ(rows, (std::map<quint64, QString>{{0, QStringLiteral("v2/m2")},
                                                        {1, QStringLiteral("(null)/(null)")},
                                                        {2, QStringLiteral("v2/m2")},
                                                        {3, QStringLiteral("v3/(null)")}}))
                << round;
        }
        sqlite3_trace_v2(db, 0, nullptr, nullptr);
        sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, limit);
    });
    // The second round came from the caches: only the absent key went to SQLite.
    EXPECT_EQ(batches, 3 + 2);
}

// A block that removes a whole collection and stops: with an extension registered the removal lists
// the collection's keys with the statement the walk is stepping, and must not fail for it.
TEST_F(EnumerationTest, RemovingACollectionInsideAWalk)
{
    ASSERT_TRUE(m_store.database->registerExtension(std::make_shared<storetest::SpyExtension>(),
                                                    QStringLiteral("spy")));
    m_connection->readWriteWithBlock([](Write &t) {
        int calls = 0;
        t.enumerateKeysInCollection(kD, [&](const QString &, bool &stop) {
            ++calls;
            t.removeAllObjectsInCollection(kC);
            stop = true;
        });
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(t.numberOfKeysInCollection(kC), 0u);
    });
    m_connection->readWithBlock([](Read &t) { EXPECT_EQ(t.numberOfKeysInCollection(kC), 0u); });
}

// A cached value handed to a multi-key block stays that key's value while the block reads other rows
// (which evict it from a small cache) or removes the row it was given.
TEST_F(EnumerationTest, CachedValuesOutliveTheCacheEntryInMultiKeyBlocks)
{
    auto connection = m_store.database->newConnection();
    connection->setObjectCacheLimit(2);
    connection->setMetadataCacheLimit(2);
    connection->readWriteWithBlock([](Write &t) {
        EXPECT_EQ(textOf(t.objectForKey(key(0), kC)), QStringLiteral("v0")); // now cached, with "m0"
        EXPECT_EQ(textOf(t.metadataForKey(key(0), kC)), QStringLiteral("m0"));
        int calls = 0;
        t.enumerateRowsForKeys({key(0)}, kC,
                               [&](quint64, const ObjectPtr &o, const ObjectPtr &m, bool &stop) {
                                   ++calls;
                                   for (int i = 1; i < 6; ++i) {
                                       t.objectForKey(key(i), kC);
                                       t.metadataForKey(key(i), kC);
                                   }
                                   EXPECT_EQ(textOf(o), QStringLiteral("v0"));
                                   EXPECT_EQ(textOf(m), QStringLiteral("m0"));
                                   t.removeObjectForKey(key(0), kC);
                                   stop = true;
                                   EXPECT_EQ(textOf(o), QStringLiteral("v0"));
                                   EXPECT_EQ(textOf(m), QStringLiteral("m0"));
                               });
        EXPECT_EQ(calls, 1);
        t.rollback();
    });
}

// A change inside a walk must stop it: then the walk ends quietly; otherwise it throws the
// exception right after that block, with the statement reset, so the connection goes on working.
TEST_F(EnumerationTest, ChangeWithoutStopThrowsAndConnectionStaysUsable)
{
    using Walk = std::function<void(Write &, bool stopAfterChange, int &calls)>;
    auto change = [](Write &t, bool stopAfterChange, bool &stop) {
        t.setObject(text("changed"), QStringLiteral("z"), kD);
        stop = stopAfterChange;
    };
    const std::pair<const char *, Walk> walks[] = {
        {"keys in collection",
         [&](Write &t, bool s, int &calls) {
             t.enumerateKeysInCollection(kC, [&](const QString &, bool &stop) {
                 ++calls;
                 change(t, s, stop);
             });
         }},
        {"objects in all collections",
         [&](Write &t, bool s, int &calls) {
             t.enumerateKeysAndObjectsInAllCollectionsUsingBlock(
                 [&](const QString &, const QString &, const ObjectPtr &, bool &stop) {
                     ++calls;
                     change(t, s, stop);
                 });
         }},
        {"collections",
         [&](Write &t, bool s, int &calls) {
             t.enumerateCollectionsUsingBlock([&](const QString &, bool &stop) {
                 ++calls;
                 change(t, s, stop);
             });
         }},
        {"rows for keys",
         [&](Write &t, bool s, int &calls) {
             t.enumerateRowsForKeys({key(1), key(2)}, kC,
                                    [&](quint64, const ObjectPtr &, const ObjectPtr &, bool &stop) {
                                        ++calls;
                                        change(t, s, stop);
                                    });
         }},
    };
    for (const auto &[name, walk] : walks) {
        SCOPED_TRACE(name);
        m_connection->readWriteWithBlock([&](Write &t) {
            int calls = 0;
            walk(t, true, calls);
            EXPECT_EQ(calls, 1);

            calls = 0;
            try {
                walk(t, false, calls);
                ADD_FAILURE() << "no exception";
            } catch (const platform::Exception &e) {
                EXPECT_EQ(e.name(), QStringLiteral("VeskDatabaseException"));
                EXPECT_EQ(e.reason(), t.mutationDuringEnumerationException().reason());
                EXPECT_EQ(e.reason(), QStringLiteral("Database <VeskDatabaseReadWriteTransaction: %1> was "
                                                     "mutated while being enumerated.")
                                          .arg(QString::asprintf("%p", static_cast<void *>(&t))));
                EXPECT_EQ(
                    e.userInfo().value(platform::kLocalizedRecoverySuggestionKey).toString(),
                    QStringLiteral("If you modify the database during enumeration you MUST set the 'stop' "
                                   "parameter of the enumeration block to YES (*stop = YES;)."));
            }
            EXPECT_EQ(calls, 1);
            // The same walk again, in the same transaction, reads from the start.
            int rows = 0;
            t.enumerateKeysInCollection(kC, [&](const QString &, bool &) { ++rows; });
            EXPECT_EQ(rows, 10);
        });
    }
    // An exception that leaves the block rolls the transaction back; the connection goes on.
    EXPECT_THROW(m_connection->readWriteWithBlock([](Write &t) {
        t.enumerateKeysInCollection(kC, [&](const QString &k, bool &) { t.removeObjectForKey(k, kC); });
    }),
                 platform::Exception);
    m_connection->readWithBlock([](Read &t) { EXPECT_EQ(t.numberOfKeysInCollection(kC), 10u); });
}

// A block that starts a walk of the same kind gets a statement of its own: the outer walk goes on
// where it was. The inner walk clears the mutation flag for itself only: a change the outer block
// made before still ends the outer walk.
TEST_F(EnumerationTest, WalksInsideWalks)
{
    m_connection->readWithBlock([](Read &t) {
        int outer = 0;
        int inner = 0;
        t.enumerateKeysInCollection(kC, [&](const QString &, bool &) {
            ++outer;
            t.enumerateKeysInCollection(kC, [&](const QString &, bool &) { ++inner; });
        });
        EXPECT_EQ(outer, 10);
        EXPECT_EQ(inner, 100);

        int collections = 0;
        t.enumerateCollectionsUsingBlock([&](const QString &, bool &) {
            ++collections;
            EXPECT_EQ(t.allCollections().size(), 3);
        });
        EXPECT_EQ(collections, 3);
    });

    m_connection->readWriteWithBlock([](Write &t) {
        int outer = 0;
        EXPECT_THROW(t.enumerateKeysInCollection(kC,
                                                 [&](const QString &k, bool &) {
                                                     ++outer;
                                                     t.touchObjectForKey(k, kC);
                                                     t.setObject(text("new"), QStringLiteral("z"), kD);
                                                     t.enumerateKeysInCollection(
                                                         kD, [](const QString &, bool &) {});
                                                 }),
                     platform::Exception);
        EXPECT_EQ(outer, 1);
        t.rollback();
    });
}

// A flush of the connection's statements asked for inside a walk leaves the statement the walk is
// stepping (and one a walk further out is stepping) alone: every walk passes each row once, and
// the flush finishes when the walks end.
TEST_F(EnumerationTest, StatementFlushInsideAWalkWaitsForIt)
{
    const auto flush = [&] { m_connection->flushMemoryWithFlags(VeskDatabaseConnectionDefaults::FlushMemoryStatements); };
    m_connection->readWithBlock([&](Read &t) {
        QStringList rows;
        int inner = 0;
        t.enumerateRowsInCollection(kC, [&](const QString &k, const ObjectPtr &o, const ObjectPtr &, bool &) {
            rows << k + QLatin1Char('=') + textOf(o);
            flush();
            t.enumerateKeysInCollection(kD, [&](const QString &, bool &) {
                ++inner;
                flush();
            });
        });
        EXPECT_EQ(rows.size(), 10);
        EXPECT_EQ(rows.first(), QStringLiteral("k0=v0"));
        EXPECT_EQ(rows.removeDuplicates(), 0);
        EXPECT_EQ(inner, 20);

        QStringList collections;
        t.enumerateCollectionsUsingBlock([&](const QString &collection, bool &) {
            collections << collection;
            flush();
        });
        collections.sort();
        EXPECT_EQ(collections, (QStringList{QString(""), kC, kD}));

        int all = 0;
        t.enumerateKeysAndObjectsInAllCollectionsUsingBlock(
            [&](const QString &, const QString &, const ObjectPtr &, bool &) {
                ++all;
                flush();
            });
        EXPECT_EQ(all, 13);
        EXPECT_EQ(testsupport::preparedStatementCount(m_connection->db()), 0);
    });
}

} // namespace
