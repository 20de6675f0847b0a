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

// Each log is taken twice, from two logs fed alike: once built at once (by `peek`, whose copy is
// read at once) and once read after the take. Both answer the same. The take builds a small log
// (at most kBuildAtCommitEntries) and one that forgot rows or collections; a larger one is built on
// first use. The row counts cross that bound and a chunk's.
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

} // namespace
