// A commit's change records: the dictionaries are built from the log on first use, once, whichever
// thread asks first, and what they hold does not depend on when that is.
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

// Each log is taken twice, from two logs fed alike: once built at once (by `peek`, whose copy is
// read at once) and once read after the take. Both answer the same; a log without forgotten rows
// or collections is not built by the take.
TEST(ChangeRecordsTest, BuiltOnFirstUseWithTheSameResult)
{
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
         false,
         {"a=A2", "b=B"},
         {"a=MA"}},
        {"touches only the metadata",
         [](VeskChangeLog &log) {
             log.record(key("a"), nullptr, text("MA"));
             log.touch(key("a"), false, true);
             log.touch(key("b"), false, true);
         },
         false,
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
        {"a collection forgotten, then set again",
         [](VeskChangeLog &log) {
             log.record(key("a"), text("A"), nullptr);
             log.forgetCollection(kC);
             log.removedCollections.insert(kC);
             log.record(key("b"), VeskNull::null(), nullptr);
         },
         true,
         {"b=null"},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VeskChangeLog log;
        c.write(log);
        const VeskChangeRecords peeked = log.peek();
        EXPECT_EQ(shown(peeked.objectChanges()), c.objects);
        EXPECT_EQ(shown(peeked.metadataChanges()), c.metadata);

        const std::shared_ptr<const VeskChangeRecords> taken = log.take();
        ASSERT_TRUE(taken);
        EXPECT_EQ(taken->isBuiltForTesting(), c.builtByTake);
        EXPECT_EQ(taken->hasObjectChanges(), !c.objects.isEmpty());
        EXPECT_EQ(taken->hasMetadataChanges(), !c.metadata.isEmpty());
        EXPECT_EQ(shown(taken->objectChanges()), c.objects);
        EXPECT_EQ(shown(taken->metadataChanges()), c.metadata);
        EXPECT_TRUE(taken->isBuiltForTesting());
        // The log starts empty again.
        EXPECT_FALSE(log.take());
    }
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
    ASSERT_FALSE(records->isBuiltForTesting());
    const VeskSet<VeskCollectionKey> view(records, [](const void *owner) -> const VeskChangeValues & {
        return static_cast<const VeskChangeRecords *>(owner)->objectChanges();
    });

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
