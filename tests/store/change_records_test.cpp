// A commit's change records: the dictionaries are built from the log at commit (a small one) or on
// first use, once, whichever thread asks first, and what they hold does not depend on when that is.
// The log keeps its entries in chunks.
#include "EngineTestSupport.h"

#include "VeskDatabase/VeskDatabaseChangeLog.h"
#include "VeskDatabase/VeskNull.h"
#include "VeskDatabase/VeskSet.h"
#include "VeskDatabase/VeskTouch.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

namespace {

using namespace storetest;

VeskCollectionKey key(const QString &k)
{
    return VeskCollectionKey(kC, k);
}

// "key=what" for each change, sorted: the value's text, "null" or "touch".
QStringList shown(const VeskChangeValues &changes)
{
    QStringList out;
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        const QString what = VeskTouch::isTouch(it.value()) ? QStringLiteral("touch")
                             : VeskNull::isNull(it.value()) ? QStringLiteral("null")
                                                            : textOf(it.value());
        out << it.key().key() + QLatin1Char('=') + what;
    }
    out.sort();
    return out;
}

// `count` rows "r0", "r1", ... set to their number's text; their changes as `shown` lists them.
void writeRows(VeskChangeLog &log, int count)
{
    for (int i = 0; i < count; ++i)
        log.record(key(QStringLiteral("r%1").arg(i)), text(QString::number(i)), nullptr);
}
QStringList rowsShown(int count)
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << QStringLiteral("r%1=%1").arg(i);
    out.sort();
    return out;
}

// Each log is read twice: through `peek`, which makes the records as a large log's take does (the
// emptiness from the ops, the dictionaries on first read), and after the take. Both answer the same.
// The take builds a small log (at most kBuildAtCommitEntries) and one that forgot rows or
// collections; a larger one is built on first use. The row counts cross that bound and a chunk's.
TEST(ChangeRecordsTest, BuiltAtCommitOrOnFirstUseWithTheSameResult)
{
    constexpr int kSmall = int(VeskChangeLog::kBuildAtCommitEntries);
    constexpr int kChunk = int(VeskChangeLogEntries::kChunkEntries);
    struct Case
    {
        const char *name;
        std::function<void(VeskChangeLog &)> write;
        bool builtByTake;
        QStringList objects;
        QStringList metadata;
    };
    const std::vector<Case> cases = {
        {"values only",
         [](VeskChangeLog &log) {
             log.record(key("a"), text("A"), text("MA"));
             log.record(key("b"), text("B"), nullptr);
             log.record(key("a"), text("A2"), nullptr);
         },
         true,
         {"a=A2", "b=B"},
         {"a=MA"}},
        {"touches only the metadata",
         [](VeskChangeLog &log) {
             log.record(key("a"), nullptr, text("MA"));
             log.touch(key("a"), false, true);
             log.touch(key("b"), false, true);
         },
         true,
         {},
         {"a=MA", "b=touch"}},
        {"a row set and forgotten",
         [](VeskChangeLog &log) {
             log.record(key("a"), text("A"), text("MA"));
             log.forgetRow(key("a"));
             log.removedKeys.insert(key("a"));
         },
         true,
         {},
         {}},
        {"as many rows as are built at commit",
         [](VeskChangeLog &log) { writeRows(log, kSmall); },
         true,
         rowsShown(kSmall),
         {}},
        {"one row more, built on first use",
         [](VeskChangeLog &log) { writeRows(log, kSmall + 1); },
         false,
         rowsShown(kSmall + 1),
         {}},
        {"exactly one chunk",
         [](VeskChangeLog &log) { writeRows(log, kChunk); },
         false,
         rowsShown(kChunk),
         {}},
        {"one chunk and one row, with touches of the metadata",
         [](VeskChangeLog &log) {
             writeRows(log, kChunk);
             log.touch(key("r0"), true, true);
         },
         false,
         rowsShown(kChunk),
         {"r0=touch"}},
        {"many rows, a collection forgotten, then one set again",
         [](VeskChangeLog &log) {
             writeRows(log, 3 * kChunk);
             log.forgetCollection(kC);
             log.removedCollections.insert(kC);
             log.record(key("b"), VeskNull::null(), nullptr);
         },
         true,
         {"b=null"},
         {}},
    };
    // One log for every case, as a connection keeps one: each take leaves it ready for the next.
    VeskChangeLog log;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.write(log);
        const VeskChangeRecords peeked = log.peek();
        EXPECT_EQ(peeked.hasObjectChanges(), !c.objects.isEmpty());
        EXPECT_EQ(peeked.hasMetadataChanges(), !c.metadata.isEmpty());
        EXPECT_EQ(shown(peeked.objectChanges()), c.objects);
        EXPECT_EQ(shown(peeked.metadataChanges()), c.metadata);

        const std::shared_ptr<const VeskChangeRecords> taken = log.take();
        ASSERT_TRUE(taken);
        EXPECT_EQ(taken->isBuilt(), c.builtByTake);
        EXPECT_EQ(taken->hasObjectChanges(), !c.objects.isEmpty());
        EXPECT_EQ(taken->hasMetadataChanges(), !c.metadata.isEmpty());
        EXPECT_EQ(shown(taken->objectChanges()), c.objects);
        EXPECT_EQ(shown(taken->metadataChanges()), c.metadata);
        EXPECT_TRUE(taken->isBuilt());
        // The log starts empty again.
        EXPECT_FALSE(log.take());
    }
}

// The chunks keep the order of appending across their bounds, and clearing keeps one chunk.
TEST(ChangeRecordsTest, LogChunksKeepOrderAndClearingKeepsOne)
{
    constexpr size_t kChunk = VeskChangeLogEntries::kChunkEntries;
    VeskChangeLogEntries entries;
    EXPECT_TRUE(entries.empty());
    const auto append = [&](size_t count) {
        const size_t from = entries.size();
        for (size_t i = from; i < from + count; ++i)
            entries.push_back(VeskChangeLogEntry{VeskChangeLogEntry::ObjectValue, key(QString::number(i)),
                                                 text(QString::number(i)), nullptr});
    };
    const auto inOrder = [&] {
        size_t i = 0;
        bool ordered = true;
        entries.forEach([&](const VeskChangeLogEntry &entry) {
            ordered = ordered && entry.key.key() == QString::number(i) &&
                      textOf(entry.object) == QString::number(i);
            ++i;
        });
        return ordered && i == entries.size();
    };
    append(kChunk);
    EXPECT_EQ(entries.size(), kChunk);
    EXPECT_EQ(entries.chunkCount(), 1u);
    append(1);
    EXPECT_EQ(entries.size(), kChunk + 1);
    EXPECT_EQ(entries.chunkCount(), 2u);
    EXPECT_TRUE(inOrder());

    const VeskChangeLogEntries copy(entries);
    EXPECT_EQ(copy.size(), kChunk + 1);

    entries.clear();
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(entries.chunkCount(), 1u);
    append(2 * kChunk + 3);
    EXPECT_EQ(entries.chunkCount(), 3u);
    EXPECT_TRUE(inOrder());
    entries.release();
    EXPECT_EQ(entries.chunkCount(), 0u);
    EXPECT_EQ(entries.size(), 0u);
}

// The notification's views and the receiving connections read on their own threads: the first
// reads race, and every one of them sees the whole dictionary.
TEST(ChangeRecordsTest, ConcurrentFirstReadsSeeOneBuild)
{
    constexpr int kRows = 2000;
    constexpr int kThreads = 6;
    VeskChangeLog log;
    for (int i = 0; i < kRows; ++i)
        log.record(key(QString::number(i)), text(QString::number(i)), nullptr);
    const std::shared_ptr<const VeskChangeRecords> records = log.take();
    ASSERT_TRUE(records);
    ASSERT_FALSE(records->isBuilt());
    const VeskSet<VeskCollectionKey> view(records, &VeskChangeRecords::objectChangesOf);

    std::vector<size_t> counts(kThreads);
    std::vector<char> found(kThreads); // not vector<bool>: its elements share words
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            counts[t] = t % 2 ? view.count() : size_t(records->objectChanges().size());
            found[t] = view.containsObject(key(QString::number(kRows - 1 - t)));
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(counts[t], size_t(kRows));
        EXPECT_TRUE(found[t]);
    }
    EXPECT_TRUE(records->metadataChanges().empty());
}

// On every write path the commit's change set tells whether each dictionary is empty without
// building it: that decides whether the commit publishes anything and which keys the notification
// carries, so it must agree with the dictionaries once built. Each path runs on a fresh row set; the
// removal of a collection also as the batched removal an extension sees.
class WritePathEmptinessTest : public EngineTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(WritePathEmptinessTest, KnownEmptinessMatchesTheBuiltDictionaries)
{
    const bool withExtension = GetParam();
    open(withExtension ? std::make_shared<SpyExtension>() : nullptr);
    const QString d = QStringLiteral("d");
    const QString n = QStringLiteral("n");
    const QString k2 = QStringLiteral("k2");
    struct Case
    {
        const char *name;
        std::function<void(Write &)> write;
        bool objects;  // the built object dictionary holds something
        bool metadata; // the built metadata dictionary holds something
        bool published;
    };
    const std::vector<Case> cases = {
        {"nothing written", [](Write &) {}, false, false, false},
        {"set a new row", [&](Write &t) { t.setObject(text("N"), n, kC); }, true, true, true},
        {"set with metadata", [&](Write &t) { t.setObject(text("N"), n, kC, text("NM")); }, true, true, true},
        {"replace the object", [&](Write &t) { t.replaceObject(text("new"), kK, kC); }, true, false, true},
        {"replace the metadata", [&](Write &t) { t.replaceMetadata(text("m2"), kK, kC); }, false, true, true},
        {"replace with an equal value", [&](Write &t) { t.replaceObject(text("old"), kK, kC); }, true, false,
         true},
        {"touch the object", [&](Write &t) { t.touchObjectForKey(kK, kC); }, true, true, true},
        {"touch the metadata", [&](Write &t) { t.touchMetadataForKey(kK, kC); }, false, true, true},
        {"touch a missing row", [&](Write &t) { t.touchObjectForKey(n, kC); }, false, false, false},
        {"remove a row", [&](Write &t) { t.removeObjectForKey(kK, kC); }, false, false, true},
        {"remove a missing row", [&](Write &t) { t.removeObjectForKey(n, kC); }, false, false, false},
        {"set, then remove the row",
         [&](Write &t) {
             t.setObject(text("N"), n, kC, text("NM"));
             t.removeObjectForKey(n, kC);
         },
         false, false, true},
        {"touch, then remove the row",
         [&](Write &t) {
             t.touchObjectForKey(kK, kC);
             t.removeObjectsForKeys({kK}, kC);
         },
         false, false, true},
        {"set two, remove one",
         [&](Write &t) {
             t.setObject(text("N"), n, kC);
             t.replaceMetadata(text("m2"), k2, kC);
             t.removeObjectForKey(n, kC);
         },
         false, true, true},
        {"remove, then set again",
         [&](Write &t) {
             t.removeObjectForKey(kK, kC);
             t.setObject(text("again"), kK, kC);
         },
         true, true, true},
        {"remove the collection", [&](Write &t) { t.removeAllObjectsInCollection(kC); }, false, false, true},
        {"set in the collection, then remove it",
         [&](Write &t) {
             t.setObject(text("N"), n, kC);
             t.touchMetadataForKey(k2, kC);
             t.removeAllObjectsInCollection(kC);
         },
         false, false, true},
        {"remove the collection, then set in it",
         [&](Write &t) {
             t.removeAllObjectsInCollection(kC);
             t.setObject(text("N"), n, kC);
         },
         true, true, true},
        {"set elsewhere, then remove a collection",
         [&](Write &t) {
             t.setObject(text("N"), n, d);
             t.removeAllObjectsInCollection(kC);
         },
         true, true, true},
        {"remove everything", [&](Write &t) { t.removeAllObjectsInAllCollections(); }, false, false, true},
        {"set, then remove everything",
         [&](Write &t) {
             t.setObject(text("N"), n, kC);
             t.removeAllObjectsInAllCollections();
         },
         false, false, true},
        {"remove everything, then touch and set",
         [&](Write &t) {
             t.removeAllObjectsInAllCollections();
             t.touchObjectForKey(kK, kC); // gone: nothing to touch
             t.setObject(text("N"), n, kC);
         },
         true, true, true},
        {"raw bytes over a row", [&](Write &t) { t.setPrimitiveData("raw", kK, kC); }, true, true, true},
        {"raw metadata bytes", [&](Write &t) { t.replacePrimitiveMetadata("pm", kK, kC); }, false, true,
         true},
    };

    const auto everything = [&](const std::shared_ptr<VeskDatabaseConnection> &connection) {
        QStringList seen;
        connection->readWithBlock([&](Read &t) {
            for (const QString &collection : {kC, d}) {
                for (const QString &key : {kK, k2, n}) {
                    platform::ObjectPtr object, metadata;
                    t.getObject(&object, &metadata, key, collection);
                    seen << collection + '/' + key + '=' + textOf(object) + '|' + textOf(metadata);
                }
            }
        });
        return seen;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_a->readWriteWithBlock([&](Write &t) {
            t.removeAllObjectsInAllCollections();
            t.setObject(text("old"), kK, kC, text("meta"));
            t.setObject(text("two"), k2, kC, text("meta2"));
            t.setObject(text("dx"), kK, d);
        });
        EXPECT_EQ(everything(m_b), everything(m_a)); // B caches every row and its metadata
        const qsizetype notesBefore = notesPosted().size();

        bool knownObjects = false, knownMetadata = false, builtObjects = false, builtMetadata = false;
        m_a->readWriteWithBlock([&](Write &t) {
            c.write(t);
            const VeskChangeRecords records = m_a->changeRecordsForTesting();
            knownObjects = records.hasObjectChanges();
            knownMetadata = records.hasMetadataChanges();
            builtObjects = !records.objectChanges().empty();
            builtMetadata = !records.metadataChanges().empty();
        });
        EXPECT_EQ(knownObjects, builtObjects);
        EXPECT_EQ(knownMetadata, builtMetadata);
        EXPECT_EQ(builtObjects, c.objects);
        EXPECT_EQ(builtMetadata, c.metadata);

        const QList<platform::Notification> notes = notesPosted().mid(notesBefore);
        ASSERT_EQ(notes.size(), c.published ? 1 : 0);
        if (c.published) {
            const QVariantMap &u = notes.front().userInfo();
            EXPECT_EQ(u.contains(QStringLiteral("objectChanges")), builtObjects);
            EXPECT_EQ(u.contains(QStringLiteral("metadataChanges")), builtMetadata);
            for (const char *name : {"objectChanges", "metadataChanges"}) {
                if (u.contains(QLatin1String(name))) {
                    EXPECT_GT(u.value(QLatin1String(name)).value<VeskSet<VeskCollectionKey>>().count(), 0u)
                        << name;
                }
            }
        }
        EXPECT_EQ(everything(m_b), everything(m_a));
    }
}

INSTANTIATE_TEST_SUITE_P(ChangeRecords, WritePathEmptinessTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? std::string("RowsRemovedInBatches")
                                               : std::string("CollectionRemovedAtOnce");
                         });

// The records outlive the connection that committed them: a change set still listed when its writer
// is gone, and the notifications a long-lived read holds across many commits, build their
// dictionaries from what the records own. The commits are large enough not to be built at commit.
class ChangeRecordsLifetimeTest : public EngineTest
{
};

TEST_F(ChangeRecordsLifetimeTest, RecordsOutliveTheirWriter)
{
    open();
    constexpr int kRows = 200;
    constexpr int kCommits = 20;
    static_assert(kRows + 1 > int(VeskChangeLog::kBuildAtCommitEntries), "each commit is built on first use");
    auto screen = m_store.database->newConnection();
    screen->setObjectPolicy(1);
    EXPECT_EQ(read(screen), QStringLiteral("old"));
    screen->beginLongLivedReadTransaction();
    EXPECT_EQ(read(m_b), QStringLiteral("old")); // cached: B's catch-up must ask for the changes
    holdDeliveries(m_b.get());

    auto writer = m_store.database->newConnection();
    writer->setObjectPolicy(1);
    for (int i = 0; i < kCommits; ++i) {
        writer->readWriteWithBlock([&](Write &t) {
            for (int r = 0; r < kRows; ++r)
                t.setObject(text(QStringLiteral("v%1").arg(i)), QStringLiteral("r%1").arg(r), kC);
            t.setObject(text(QStringLiteral("k%1").arg(i)), kK, kC);
        });
    }
    const std::weak_ptr<VeskDatabaseConnection> gone = writer;
    writer.reset();
    ASSERT_TRUE(gone.expired());

    // B was handed nothing: its read takes the listed change sets in.
    EXPECT_GE(m_store.database->changesetCountForTesting(), size_t(kCommits));
    const QString newest = QStringLiteral("k%1").arg(kCommits - 1);
    EXPECT_EQ(read(m_b), newest);
    EXPECT_EQ(read(m_b, QStringLiteral("r7")), QStringLiteral("v%1").arg(kCommits - 1));

    // The screen still reads its old snapshot, then moves over every commit.
    EXPECT_EQ(read(screen), QStringLiteral("old"));
    const QList<platform::Notification> passed = screen->beginLongLivedReadTransaction();
    ASSERT_EQ(passed.size(), kCommits);
    EXPECT_EQ(read(screen), newest);
    EXPECT_TRUE(screen->hasObjectChangeForKey(kK, kC, passed));
    EXPECT_TRUE(screen->hasChangeForKey(QStringLiteral("r199"), kC, {passed.front()}));
    EXPECT_FALSE(screen->hasChangeForKey(QStringLiteral("r200"), kC, passed));
    for (const platform::Notification &note : passed) {
        const auto changed =
            note.userInfo().value(QStringLiteral("objectChanges")).value<VeskSet<VeskCollectionKey>>();
        EXPECT_EQ(changed.count(), size_t(kRows + 1));
    }
    screen->endLongLivedReadTransaction();
    EXPECT_EQ(releaseDeliveries(), size_t(kCommits));
    EXPECT_TRUE(testsupport::waitFor([&] { return m_store.database->changesetCountForTesting() == 0; }));
}

} // namespace
