// Several connections at once: writers store, change and remove rows (some found through the index
// inside their own transactions) while readers query the secondary index and the full-text search.
// Inside every read transaction the index answers must be exactly what the rows of that same
// snapshot give; at the end each writer's collection must be what that writer made of it.
#include "IndexTestSupport.h"

#include <QMap>

#include <mutex>
#include <random>
#include <thread>

namespace {

using indextest::boxed;
using indextest::textOf;
using indextest::unboxed;
using Read = VeskDatabaseReadTransaction;
using Write = VeskDatabaseReadWriteTransaction;

// Eight keys per writer keep the collections small, so removals, index-driven changes and plain
// stores keep landing on the same keys.
const QStringList kConcurrentKeys{"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7"};
// "e" is left out of both indexes.
const QStringList kConcurrentObjects{"v0", "v1", "v2", "e"};
// These are the only values readers check; "e" rows exist in the collections but give no row to
// either extension.
const QStringList kConcurrentIndexed{"v0", "v1", "v2"};

// Shared by both extensions: "e" leaves the dictionary empty, so changing a row to "e" must remove
// its index and text rows.
void fillValue(VeskDatabaseBlockDictionary &dict, const QString &column, const platform::ObjectPtr &object)
{
    const QString text = textOf(object);
    if (text != QLatin1String("e"))
        dict.insert(column, text);
}

class IndexConcurrencyTest : public indextest::IndexTest
{
protected:
    // Both extensions are registered before any thread starts, under the names "values" (secondary
    // index, column "v") and "text" (full-text search, column "body"); a refused registration ends
    // the test.
    void SetUp() override
    {
        IndexTest::SetUp();
        VeskDatabaseSecondaryIndexSetup setup;
        setup.addColumn(QStringLiteral("v"), SecondaryIndexColumnType::Text);
        ASSERT_TRUE(m_database->registerExtension(
            VeskDatabaseSecondaryIndex::initWithSetup(
                setup,
                [](VeskDatabaseBlockDictionary &dict, const QString &, const QString &,
                   const platform::ObjectPtr &object,
                   const platform::ObjectPtr &) { fillValue(dict, QStringLiteral("v"), object); },
                SecondaryIndexBlockType::Object),
            QStringLiteral("values")));
        ASSERT_TRUE(m_database->registerExtension(
            VeskDatabaseFullTextSearch::initWithColumnNames(
                {QStringLiteral("body")},
                [](VeskDatabaseBlockDictionary &dict, const QString &, const QString &,
                   const platform::ObjectPtr &object,
                   const platform::ObjectPtr &) { fillValue(dict, QStringLiteral("body"), object); },
                FullTextSearchBlockType::Object),
            QStringLiteral("text")));
    }

    // Index answers in `t` for `value` in `collection`, as "key" lists, sorted.
    static QStringList indexed(Read &t, const QString &collection, const QString &value)
    {
        // One index covers every writer's collection, so hits from other collections are dropped;
        // the result is sorted so it compares equal to a sorted key list.
        QStringList keys;
        index(t, QStringLiteral("values"))
            ->enumerateKeysMatchingQuery(
                VeskDatabaseQuery::queryWithFormat(QStringLiteral("WHERE v = ?"), value),
                [&](const QString &c, const QString &key, bool &) {
                    if (c == collection)
                        keys << key;
                });
        keys.sort();
        return keys;
    }
    // The same check through the full-text search: a MATCH on the value, for instance "v1", keeps
    // only keys of `collection`, sorted.
    static QStringList matched(Read &t, const QString &collection, const QString &value)
    {
        QStringList keys;
        search(t, QStringLiteral("text"))
            ->enumerateKeysMatching(value, [&](const QString &c, const QString &key, bool &) {
                if (c == collection)
                    keys << key;
            });
        keys.sort();
        return keys;
    }
};

TEST_F(IndexConcurrencyTest, ReadersSeeIndexesThatAgreeWithTheRowsOfTheirSnapshot)
{
    // Three writers each run 80 transactions while two readers check snapshots until the writers
    // are done.
    constexpr int kWriters = 3;
    constexpr int kReaders = 2;
    constexpr int kTransactions = 80;
    // Readers keep checking while this is above zero; each writer decrements it once, after its
    // last transaction has returned.
    std::atomic<int> writersLeft{kWriters};
    std::atomic<int> checks{0};
    std::mutex failuresMutex;
    QStringList failures;
    // Readers can fail at the same moment, so appends to `failures` are serialized by the mutex.
    auto fail = [&](const QString &what) {
        const std::lock_guard lock(failuresMutex);
        failures << what;
    };
    // Each writer changes only its own model; they are read only after every thread is joined, so
    // no lock guards them.
    std::vector<QMap<QString, QString>> models(kWriters);

    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            const QString collection = QStringLiteral("w%1").arg(w);
            QMap<QString, QString> &model = models[size_t(w)];
            // A different fixed seed per writer makes each writer's choices repeat from run to
            // run, though the interleaving of threads does not.
            std::mt19937 random(1000 + w);
            // Uniform in 0 to n - 1, for n >= 1.
            auto below = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
            // Every thread works through its own connection.
            const auto connection = m_database->newConnection();
            for (int n = 0; n < kTransactions; ++n) {
                connection->readWriteWithBlock([&](Write &t) {
                    // Each transaction makes 1 to 3 changes.
                    for (int i = 1 + below(3); i > 0; --i) {
                        const QString key = kConcurrentKeys.at(below(int(kConcurrentKeys.size())));
                        const QString object = kConcurrentObjects.at(below(int(kConcurrentObjects.size())));
                        // below(5) gives 0 for a removal, 1 for an index-driven change, and 2 to
                        // 4, three chances in five, for a plain store.
                        switch (below(5)) {
                        case 0:
                            t.removeObjectForKey(key, collection);
                            model.remove(key);
                            break;
                        case 1: {
                            // Changes one row the index finds, then stops, as a query's block may.
                            const QString value =
                                kConcurrentIndexed.at(below(int(kConcurrentIndexed.size())));
                            // The query runs inside the write transaction, so it sees this
                            // transaction's earlier changes; if no row of this collection has
                            // `value`, nothing is changed and the model stays as it is.
                            index(t, QStringLiteral("values"))
                                ->enumerateKeysMatchingQuery(
                                    VeskDatabaseQuery::queryWithFormat(QStringLiteral("WHERE v = ?"), value),
                                    [&](const QString &c, const QString &k, bool &stop) {
                                        // Rows of other writers' collections are passed over; only
                                        // this writer's rows are changed.
                                        if (c != collection)
                                            return;
                                        t.setObject(boxed(object), k, collection);
                                        model[k] = object;
                                        // Stopping right after the change matters: the full-text
                                        // test shows that changing a row and going on with the
                                        // enumeration throws.
                                        stop = true;
                                    });
                            break;
                        }
                        default:
                            t.setObject(boxed(object), key, collection);
                            model[key] = object;
                            break;
                        }
                    }
                });
            }
            // Reached only after all 80 transactions have returned.
            --writersLeft;
        });
    }
    for (int r = 0; r < kReaders; ++r) {
        threads.emplace_back([&] {
            const auto connection = m_database->newConnection();
            // At least one round after the writers are done.
            for (bool last = false; !last;) {
                // `last` is sampled before the transaction opens, so once it is true the snapshot
                // of that round starts after every writer has finished, and the loop ends after
                // that round.
                last = writersLeft.load() == 0;
                connection->readWithBlock([&](Read &t) {
                    for (int w = 0; w < kWriters; ++w) {
                        const QString collection = QStringLiteral("w%1").arg(w);
                        // The snapshot's own rows grouped by value; this is the truth the two
                        // extensions must match inside the same transaction.
                        QMap<QString, QStringList> rows;
                        t.enumerateKeysAndObjectsInCollection(
                            collection, [&](const QString &key, const platform::ObjectPtr &object, bool &) {
                                rows[textOf(object)] << key;
                            });
                        for (const QString &value : kConcurrentIndexed) {
                            // A value no row holds gives an empty list, so the extensions must
                            // then return nothing as well.
                            QStringList expected = rows.value(value);
                            expected.sort();
                            if (indexed(t, collection, value) != expected)
                                fail(QStringLiteral("index %1 %2").arg(collection, value));
                            if (matched(t, collection, value) != expected)
                                fail(QStringLiteral("text %1 %2").arg(collection, value));
                        }
                    }
                });
                // Counts completed rounds of both readers together.
                ++checks;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();

    // Comparing with an empty list prints every failure message when any exist.
    EXPECT_EQ(failures, QStringList{});
    // Each reader runs at least its final round, so there are at least kReaders checks.
    EXPECT_GE(checks.load(), kReaders);
    read([&](Read &t) {
        for (int w = 0; w < kWriters; ++w) {
            const QString collection = QStringLiteral("w%1").arg(w);
            for (const QString &value : kConcurrentIndexed) {
                QStringList expected;
                // QMap iterates in key order, so `expected` is already sorted like the lists that
                // indexed() and matched() return.
                for (auto it = models[size_t(w)].cbegin(); it != models[size_t(w)].cend(); ++it) {
                    if (it.value() == value)
                        expected << it.key();
                }
                EXPECT_EQ(indexed(t, collection, value), expected) << collection.toStdString();
                EXPECT_EQ(matched(t, collection, value), expected) << collection.toStdString();
            }
        }
    });
}

} // namespace
