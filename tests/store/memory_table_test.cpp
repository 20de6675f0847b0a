// Memory tables: versions by snapshot, what a transaction's changes leave, rollback, pruning at
// checkpoints, and the tables' registration on connections.
#include "EngineTestSupport.h"

#include "VeskDatabase/VeskMemoryTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

namespace {

using storetest::kC;
using storetest::text;
using Read = VeskDatabaseReadTransaction;
using Write = VeskDatabaseReadWriteTransaction;
using Table = std::shared_ptr<VeskMemoryTable>;
using Transaction = std::shared_ptr<VeskMemoryTableTransaction>;

const QVariant kKey = QStringLiteral("key");

Table newTable()
{
    return std::make_shared<VeskMemoryTable>(QMetaType::fromType<QString>());
}

// A committed write of `value` under `key` at `snapshot`.
void commitAt(const Table &table, quint64 snapshot, const QVariant &value, const QVariant &key = kKey)
{
    const Transaction t = table->newReadWriteTransactionWithSnapshot(snapshot);
    t->setObject(value, key);
    t->commit();
}

QVariant readAt(const Table &table, quint64 snapshot, const QVariant &key = kKey)
{
    return table->newReadTransactionWithSnapshot(snapshot)->objectForKey(key);
}

QStringList keysAt(const Transaction &t)
{
    QStringList keys;
    t->enumerateKeysAndObjectsWithBlock([&](const QVariant &key, const QVariant &object, bool &) {
        keys << key.toString() + QLatin1Char('=') + object.toString();
    });
    keys.sort();
    return keys;
}

// A reader sees the newest version at or below its snapshot, before and after the writer commits.
TEST(MemoryTableTest, ReadersSeeTheirSnapshot)
{
    const Table table = newTable();
    commitAt(table, 5, QStringLiteral("five"));
    const Transaction writer = table->newReadWriteTransactionWithSnapshot(6);
    writer->setObject(QStringLiteral("six"), kKey);
    EXPECT_EQ(readAt(table, 5), QStringLiteral("five"));
    EXPECT_EQ(writer->objectForKey(kKey), QStringLiteral("six"));
    writer->commit();
    EXPECT_EQ(readAt(table, 5), QStringLiteral("five"));
    EXPECT_EQ(readAt(table, 6), QStringLiteral("six"));
    EXPECT_EQ(readAt(table, 4), QVariant());
    EXPECT_TRUE(writer->isReadWriteTransaction());
    EXPECT_EQ(writer->snapshot(), 6u);
}

// What one transaction's changes leave behind: one version per key however often it is set,
// nothing for a key set and removed again, a removal for a key that existed before.
TEST(MemoryTableTest, ChangesOfOneTransaction)
{
    const Table table = newTable();
    commitAt(table, 1, QStringLiteral("old"), QStringLiteral("kept"));
    const size_t pending = table->pendingCommitCountForTesting();

    const Transaction t = table->newReadWriteTransactionWithSnapshot(2);
    t->setObject(QStringLiteral("a"), QStringLiteral("twice"));
    t->setObject(QStringLiteral("b"), QStringLiteral("twice"));
    EXPECT_EQ(table->versionCountForTesting(QStringLiteral("twice")), 1);
    EXPECT_EQ(t->objectForKey(QStringLiteral("twice")), QStringLiteral("b"));
    t->removeObjectForKey(QStringLiteral("twice"));
    EXPECT_EQ(table->versionCountForTesting(QStringLiteral("twice")), 0);
    t->commit();
    EXPECT_EQ(table->pendingCommitCountForTesting(), pending);

    const Transaction remover = table->newReadWriteTransactionWithSnapshot(3);
    remover->removeObjectForKey(QStringLiteral("kept"));
    remover->removeObjectForKey(QStringLiteral("never"));
    EXPECT_EQ(table->versionCountForTesting(QStringLiteral("kept")), 2);
    EXPECT_EQ(remover->objectForKey(QStringLiteral("kept")), QVariant());
    EXPECT_EQ(keysAt(remover), QStringList());
    EXPECT_EQ(keysAt(table->newReadTransactionWithSnapshot(2)), QStringList{QStringLiteral("kept=old")});

    // A read transaction changes nothing.
    const Transaction reader = table->newReadTransactionWithSnapshot(2);
    reader->removeAllObjects();
    reader->setObject(QStringLiteral("x"), QStringLiteral("x"));
    EXPECT_EQ(keysAt(reader), QStringList{QStringLiteral("kept=old")});
    EXPECT_EQ(table->versionCountForTesting(QStringLiteral("x")), 0);
}

// Keys are taken in the table's key type; one that cannot be converted finds and changes nothing.
TEST(MemoryTableTest, KeysTakeTheTableKeyType)
{
    const Table table = std::make_shared<VeskMemoryTable>(QMetaType::fromType<qint64>());
    commitAt(table, 1, QStringLiteral("seven"), QVariant::fromValue(qint64(7)));
    EXPECT_EQ(readAt(table, 1, 7), QStringLiteral("seven"));
    EXPECT_EQ(readAt(table, 1, QStringLiteral("7")), QStringLiteral("seven"));
    EXPECT_EQ(readAt(table, 1, QStringLiteral("seven")), QVariant());
    commitAt(table, 2, QStringLiteral("junk"), QStringLiteral("not a number"));
    EXPECT_EQ(keysAt(table->newReadTransactionWithSnapshot(2)), QStringList{QStringLiteral("7=seven")});
}

// A rollback takes back every version of its transaction before it returns, so the next writer at
// the same snapshot keeps its own.
TEST(MemoryTableTest, RollbackRestoresAndSparesTheNextWriter)
{
    const Table table = newTable();
    commitAt(table, 1, QStringLiteral("old"), QStringLiteral("a"));
    commitAt(table, 1, QStringLiteral("old"), QStringLiteral("b"));

    const Transaction failed = table->newReadWriteTransactionWithSnapshot(2);
    failed->setObject(QStringLiteral("new"), QStringLiteral("a"));
    failed->removeObjectForKey(QStringLiteral("b"));
    failed->setObject(QStringLiteral("new"), QStringLiteral("c"));
    failed->rollback();

    const Transaction next = table->newReadWriteTransactionWithSnapshot(2);
    next->setObject(QStringLiteral("next"), QStringLiteral("c"));
    next->commit();
    failed->rollback(); // a second call has nothing left to take back
    EXPECT_EQ(keysAt(table->newReadTransactionWithSnapshot(2)),
              (QStringList{QStringLiteral("a=old"), QStringLiteral("b=old"), QStringLiteral("c=next")}));
    EXPECT_EQ(table->versionCountForTesting(QStringLiteral("a")), 1);
}

// The store runs the extensions' commit steps before its COMMIT and their rollback steps when that
// COMMIT fails: a rollback after the commit still takes the versions back and withdraws the commit,
// so the next writer at the same snapshot neither builds on them nor has them pruned for it.
TEST(MemoryTableTest, RollbackAfterCommitTakesTheCommitBack)
{
    const Table table = newTable();
    commitAt(table, 1, QStringLiteral("old"));
    const size_t pending = table->pendingCommitCountForTesting();

    const Transaction failed = table->newReadWriteTransactionWithSnapshot(2);
    failed->setObject(QStringLiteral("lost"), kKey);
    failed->setObject(QStringLiteral("lost"), QStringLiteral("new"));
    failed->commit();
    failed->rollback();
    EXPECT_EQ(readAt(table, 2), QStringLiteral("old"));
    EXPECT_EQ(readAt(table, 2, QStringLiteral("new")), QVariant());
    EXPECT_EQ(table->versionCountForTesting(kKey), 1);
    EXPECT_EQ(table->pendingCommitCountForTesting(), pending);

    const Transaction next = table->newReadWriteTransactionWithSnapshot(2);
    EXPECT_EQ(next->objectForKey(kKey), QStringLiteral("old"));
    next->setObject(QStringLiteral("next"), QStringLiteral("other"));
    next->commit();
    EXPECT_EQ(keysAt(table->newReadTransactionWithSnapshot(2)),
              (QStringList{QStringLiteral("key=old"), QStringLiteral("other=next")}));
}

// A checkpoint at S keeps what a transaction at S or later can see and drops the rest: the older
// versions of a key, and a key whose last version is a removal. Pending commits at S or later wait
// for a later checkpoint.
TEST(MemoryTableTest, CheckpointsPruneWhatNoReaderNeeds)
{
    const Table table = newTable();
    commitAt(table, 1, QStringLiteral("1"));
    {
        const Transaction t = table->newReadWriteTransactionWithSnapshot(2);
        t->setObject(QStringLiteral("2"), kKey);
        t->setObject(QStringLiteral("gone"), QStringLiteral("removed"));
        t->commit();
    }
    {
        const Transaction t = table->newReadWriteTransactionWithSnapshot(3);
        t->setObject(QStringLiteral("3"), kKey);
        t->removeObjectForKey(QStringLiteral("removed"));
        t->commit();
    }
    ASSERT_EQ(table->versionCountForTesting(kKey), 3);
    ASSERT_EQ(table->versionCountForTesting(QStringLiteral("removed")), 2);

    table->asyncCheckpoint(1); // the oldest pending commit is at 1: nothing goes
    EXPECT_EQ(table->versionCountForTesting(kKey), 3);
    EXPECT_EQ(table->pendingCommitCountForTesting(), 3u);

    table->asyncCheckpoint(3);
    EXPECT_EQ(table->versionCountForTesting(kKey), 1);
    EXPECT_EQ(readAt(table, 3), QStringLiteral("3"));
    EXPECT_EQ(table->versionCountForTesting(QStringLiteral("removed")), 0);
    EXPECT_EQ(table->pendingCommitCountForTesting(), 1u);
    table->asyncCheckpoint(4);
    EXPECT_EQ(table->pendingCommitCountForTesting(), 0u);
    EXPECT_EQ(readAt(table, 4), QStringLiteral("3"));
}

TEST(MemoryTableTest, EnumerationStops)
{
    const Table table = newTable();
    for (int i = 0; i < 5; ++i)
        commitAt(table, 1, i, QStringLiteral("k%1").arg(i));
    int calls = 0;
    table->newReadTransactionWithSnapshot(1)->enumerateKeysWithBlock([&](const QVariant &, bool &stop) {
        ++calls;
        stop = calls == 2;
    });
    EXPECT_EQ(calls, 2);
    const Transaction t = table->newReadWriteTransactionWithSnapshot(2);
    t->modifyWithBlock([&] {
        t->removeObjectsForKeys({QStringLiteral("k0"), QStringLiteral("k1")});
        t->setObject(QStringLiteral("x"), QStringLiteral("k2"));
    });
    QVariant seen;
    t->accessWithBlock([&] { seen = t->objectForKey(QStringLiteral("k2")); });
    EXPECT_EQ(seen, QStringLiteral("x"));
    EXPECT_EQ(keysAt(t).size(), 3);
}

// Tables registered by a transaction reach the other connections with its commit, and go with its
// rollback; a store transaction hands out table transactions at its snapshot, one ahead when it
// writes; versions are pruned once no reader needs them.
class MemoryTableStoreTest : public storetest::EngineTest
{
};

TEST_F(MemoryTableStoreTest, RegisteredOnConnectionsAndPrunedAtCheckpoints)
{
    open();
    const Table table = newTable();
    const Table other = newTable();
    m_a->readWriteWithBlock([&](Write &t) {
        EXPECT_TRUE(m_a->registerTable(table, QStringLiteral("t")));
        EXPECT_FALSE(m_a->registerTable(other, QStringLiteral("t")));
        EXPECT_TRUE(m_a->registerTable(other, QStringLiteral("rolled back")));
        m_a->unregisterTableWithName(QStringLiteral("rolled back"));
        t.setObject(text("v"), QStringLiteral("row"), kC);
    });
    m_a->readWriteWithBlock([&](Write &t) {
        EXPECT_TRUE(m_a->registerTable(other, QStringLiteral("rolled back")));
        t.rollback();
    });
    EXPECT_EQ(m_a->registeredTables().keys(), QStringList{QStringLiteral("t")});
    EXPECT_EQ(m_store.database->registeredTables().value(QStringLiteral("t")), table);

    // Each commit writes the table at its own snapshot, as an extension's commit step would.
    auto writeTable = [&](const QString &value) {
        m_a->readWriteWithBlock([&](Write &t) {
            const Transaction tt = t.memoryTableTransaction(QStringLiteral("t"));
            ASSERT_TRUE(tt);
            EXPECT_EQ(tt->snapshot(), m_a->snapshot() + 1);
            tt->setObject(value, kKey);
            t.setObject(text(value), QStringLiteral("row"), kC);
            tt->commit();
        });
    };
    writeTable(QStringLiteral("1"));
    m_b->readWithBlock([&](Read &t) {
        EXPECT_FALSE(t.memoryTableTransaction(QStringLiteral("nothing")));
        const Transaction tt = t.memoryTableTransaction(QStringLiteral("t"));
        ASSERT_TRUE(tt);
        EXPECT_FALSE(tt->isReadWriteTransaction());
        EXPECT_EQ(tt->snapshot(), m_b->snapshot());
        EXPECT_EQ(tt->objectForKey(kKey), QStringLiteral("1"));
    });

    // A long-lived reader holds its snapshot: the versions it can read stay until it moves on.
    m_b->beginLongLivedReadTransaction();
    writeTable(QStringLiteral("2"));
    writeTable(QStringLiteral("3"));
    m_b->readWithBlock([&](Read &t) {
        EXPECT_EQ(t.memoryTableTransaction(QStringLiteral("t"))->objectForKey(kKey), QStringLiteral("1"));
    });
    EXPECT_EQ(table->versionCountForTesting(kKey), 3);
    m_b->endLongLivedReadTransaction();
    EXPECT_TRUE(testsupport::waitFor([&] { return table->versionCountForTesting(kKey) == 1; }));
    m_b->readWithBlock([&](Read &t) {
        EXPECT_EQ(t.memoryTableTransaction(QStringLiteral("t"))->objectForKey(kKey), QStringLiteral("3"));
    });
}

// Readers at different snapshots (short reads and long-lived ones) run beside a writer that changes
// table and rows together, sometimes rolling both back, for a bounded time: every read finds in the
// table what it finds in the rows, although checkpoints prune the table all along; once nobody
// reads, a key keeps one version at most.
TEST_F(MemoryTableStoreTest, ConcurrentReadersSeeTheirSnapshotWhilePruned)
{
    open();
    const Table table = newTable();
    m_a->readWriteWithBlock([&](Write &) { EXPECT_TRUE(m_a->registerTable(table, QStringLiteral("t"))); });
    const QStringList keys{QStringLiteral("k0"), QStringLiteral("k1"), QStringLiteral("k2"),
                           QStringLiteral("k3")};

    // What the table holds and what the rows hold, at the reader's snapshot.
    auto agree = [&](Read &t) {
        const Transaction tt = t.memoryTableTransaction(QStringLiteral("t"));
        if (!tt) {
            ADD_FAILURE() << "no table";
            return;
        }
        for (const QString &key : keys) {
            const platform::ObjectPtr row = t.objectForKey(key, kC);
            const QVariant value = tt->objectForKey(key);
            EXPECT_EQ(value.isValid() ? value.toString() : QStringLiteral("(null)"), storetest::textOf(row))
                << key.toStdString() << " at " << tt->snapshot();
        }
    };

    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(1500);
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&, r, connection = m_store.database->newConnection()] {
            for (int round = 0; !stop; ++round) {
                const bool longLived = r == 0 && round % 3 != 2;
                if (longLived && !connection->isInLongLivedReadTransaction())
                    connection->beginLongLivedReadTransaction();
                else if (!longLived && connection->isInLongLivedReadTransaction())
                    connection->endLongLivedReadTransaction();
                connection->readWithBlock([&](Read &t) { agree(t); });
                ++reads;
            }
            if (connection->isInLongLivedReadTransaction())
                connection->endLongLivedReadTransaction();
        });
    }

    std::mt19937 random(7);
    int commits = 0;
    while (Clock::now() < end || commits < 50) {
        const bool rollBack = random() % 5 == 0;
        m_a->readWriteWithBlock([&](Write &t) {
            const Transaction tt = t.memoryTableTransaction(QStringLiteral("t"));
            for (const QString &key : keys) {
                switch (random() % 4) {
                case 0:
                    tt->removeObjectForKey(key);
                    t.removeObjectForKey(key, kC);
                    break;
                case 1:
                case 2: {
                    const QString value = QStringLiteral("%1-%2").arg(key).arg(commits);
                    tt->setObject(value, key);
                    t.setObject(text(value), key, kC);
                    break;
                }
                default:
                    break;
                }
            }
            // As an extension's commit and rollback steps would.
            if (rollBack) {
                tt->rollback();
                t.rollback();
            } else {
                tt->commit();
            }
        });
        ++commits;
    }
    stop = true;
    for (auto &reader : readers)
        reader.join();
    EXPECT_GT(reads, 0);
    m_b->readWithBlock([&](Read &t) { agree(t); });

    // While nobody reads, a commit's checkpoint prunes the keys of the table commits below it: the
    // versions the last table commit replaced go with the commit after it.
    m_a->readWriteWithBlock([&](Write &t) {
        const Transaction tt = t.memoryTableTransaction(QStringLiteral("t"));
        for (const QString &key : keys) {
            tt->setObject(QStringLiteral("last"), key);
            t.setObject(text("last"), key, kC);
        }
        tt->commit();
    });
    m_a->readWriteWithBlock([&](Write &t) { t.setObject(text("after"), QStringLiteral("other"), kC); });
    for (const QString &key : keys)
        EXPECT_TRUE(testsupport::waitFor([&] { return table->versionCountForTesting(key) == 1; }))
            << key.toStdString();
}

// A commit that changes nothing but a memory table still takes a snapshot of its own (in memory):
// readers after it see the change, and a later writer that takes its own change of the key back
// leaves the committed version alone.
TEST_F(MemoryTableStoreTest, TableOnlyCommitTakesASnapshot)
{
    open();
    const Table table = newTable();
    m_a->readWriteWithBlock([&](Write &) { EXPECT_TRUE(m_a->registerTable(table, QStringLiteral("t"))); });
    const quint64 before = m_store.database->snapshotForTesting();
    m_a->readWriteWithBlock([&](Write &t) {
        const Transaction tt = t.memoryTableTransaction(QStringLiteral("t"));
        tt->setObject(QStringLiteral("committed"), kKey);
        tt->commit();
    });
    EXPECT_EQ(m_store.database->snapshotForTesting(), before + 1);
    m_b->readWithBlock([&](Read &t) {
        EXPECT_EQ(t.memoryTableTransaction(QStringLiteral("t"))->objectForKey(kKey), QStringLiteral("committed"));
    });

    m_b->readWriteWithBlock([&](Write &t) {
        const Transaction tt = t.memoryTableTransaction(QStringLiteral("t"));
        tt->setObject(QStringLiteral("taken back"), kKey);
        tt->rollback();
        t.rollback();
    });
    for (const auto &connection : {m_a, m_b}) {
        connection->readWithBlock([&](Read &t) {
            EXPECT_EQ(t.memoryTableTransaction(QStringLiteral("t"))->objectForKey(kKey),
                      QStringLiteral("committed"));
        });
    }
    // A writer that reads the table and writes nothing takes no snapshot.
    const quint64 after = m_store.database->snapshotForTesting();
    m_a->readWriteWithBlock([&](Write &t) { t.memoryTableTransaction(QStringLiteral("t"))->objectForKey(kKey); });
    EXPECT_EQ(m_store.database->snapshotForTesting(), after);
}

} // namespace
