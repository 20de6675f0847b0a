// What a view answers: groups and counts (groups of empty pages count as absent), rows at an index
// and the place of a row, the range search, and ordered walks over a group with reverse order,
// ranges and the guard against a block that changes the group it walks.
#include "ViewTestSupport.h"

#include "platform/CaptureSink.h"
#include "platform/Logging.h"

#include <gtest/gtest.h>

using namespace viewtest;

namespace {

class ReadsTest : public ViewTest
{
protected:
    std::shared_ptr<VeskDatabaseView> makeView() override { return rowView(); }

    void SetUp() override
    {
        ViewTest::SetUp();
        // g: k0 ... k4 sorted by value 0, 10, ..., 40; h: one row.
        m_a->readWriteWithBlock([&](Write &transaction) {
            for (int i = 4; i >= 0; --i)
                transaction.setObject(row(kG, i * 10), QStringLiteral("k%1").arg(i), kC);
            transaction.setObject(row(QStringLiteral("h"), 0), QStringLiteral("h0"), QString());
        });
    }

    // The indexes a walk passes, and the keys.
    QString walk(ViewTransaction &view, int options, std::optional<ViewRange> range = std::nullopt)
    {
        QStringList out;
        const auto block = [&](const QString &, const QString &key, quint32 index, bool &) {
            out << QStringLiteral("%1:%2").arg(index).arg(key);
        };
        if (range)
            view.enumerateKeysInGroup(kG, options, *range, block);
        else
            view.enumerateKeysInGroup(kG, options, block);
        return out.join(QLatin1Char(' '));
    }
};

} // namespace

TEST_F(ReadsTest, GroupsCountsAndRows)
{
    write(m_a, [&](ViewTransaction &view, Write &transaction) {
        // A group of empty pages, as a transaction may leave one until its commit.
        transaction.setObject(row(QStringLiteral("e"), 0), QStringLiteral("e0"), kC);
        view.removeAllRowidsInGroup(QStringLiteral("e"));
        EXPECT_EQ(view.numberOfGroups(), 2u);
        QStringList groups = view.allGroups();
        groups.sort();
        EXPECT_EQ(groups, (QStringList{kG, QStringLiteral("h")}));
        EXPECT_FALSE(view.hasGroup(QStringLiteral("e")));
        EXPECT_EQ(view.numberOfKeysInGroup(QStringLiteral("e")), 0u);
        EXPECT_EQ(view.numberOfKeysInGroup(QStringLiteral("unknown")), 0u);
        EXPECT_EQ(view.numberOfKeysInGroup(QString()), 0u);
        EXPECT_EQ(view.numberOfKeysInAllGroups(), 6u);
        bool called = false;
        view.enumerateRowidsInGroup(QStringLiteral("e"), [&](qint64, quint32, bool &) { called = true; });
        EXPECT_FALSE(called);
        transaction.rollback();
    });

    read(m_b, [&](ViewTransaction &view) {
        QString key;
        QString collection;
        EXPECT_TRUE(view.getKey(&key, &collection, 4, kG));
        EXPECT_EQ(key, QStringLiteral("k4"));
        EXPECT_EQ(collection, kC);
        EXPECT_FALSE(view.getKey(&key, &collection, 5, kG));
        EXPECT_TRUE(key.isNull() && collection.isNull());
        EXPECT_TRUE(view.getFirstKey(&key, nullptr, kG));
        EXPECT_EQ(key, QStringLiteral("k0"));
        EXPECT_TRUE(view.getLastKey(&key, nullptr, kG));
        EXPECT_EQ(key, QStringLiteral("k4"));
        EXPECT_FALSE(view.getLastKey(&key, nullptr, QStringLiteral("unknown")));
        EXPECT_EQ(view.keyAtIndex(2, kG), QStringLiteral("k2"));
        EXPECT_EQ(view.collectionAtIndex(0, QStringLiteral("h")), QStringLiteral(""));
        EXPECT_TRUE(view.keyAtIndex(1, QStringLiteral("h")).isNull());

        // Where rows stand; a null collection is "".
        EXPECT_EQ(view.groupForKey(QStringLiteral("h0"), QString()), QStringLiteral("h"));
        EXPECT_TRUE(view.groupForKey(QString(), kC).isNull());
        EXPECT_TRUE(view.groupForKey(QStringLiteral("absent"), kC).isNull());
        QString group;
        quint32 index = 99;
        EXPECT_TRUE(view.getGroup(&group, &index, QStringLiteral("k3"), kC));
        EXPECT_EQ(group, kG);
        EXPECT_EQ(index, 3u);
        EXPECT_FALSE(view.getGroup(&group, &index, QStringLiteral("absent"), kC));
        EXPECT_TRUE(group.isNull());
        EXPECT_EQ(index, 0u);
        qint64 rowid = 0;
        ASSERT_TRUE(view.getRowid(&rowid, 0, kG));
        EXPECT_TRUE(view.containsRowid(rowid));
        EXPECT_FALSE(view.containsRowid(123456));
    });
}

// The range search finds the run of rows a find block places inside, by their sort values.
TEST_F(ReadsTest, FindRange)
{
    const auto between = [](int low, int high) {
        return VeskDatabaseViewFind::withObjectBlock(
            [low, high](const QString &, const QString &, const platform::ObjectPtr &object) {
                const int value = sortOf(object);
                return value < low ? -1 : value > high ? 1 : 0;
            });
    };
    const struct
    {
        int low, high;
        ViewRange range;
    } cases[] = {
        {10, 30, {1, 3}},
        {0, 0, {0, 1}},
        {40, 99, {4, 1}},
        {-5, 99, {0, 5}},
        {11, 19, {ViewNotFound, 0}},
        {50, 60, {ViewNotFound, 0}},
        {-9, -1, {ViewNotFound, 0}},
    };
    read(m_b, [&](ViewTransaction &view) {
        for (const auto &c : cases) {
            const ViewRange found = view.findRangeInGroup(kG, between(c.low, c.high));
            EXPECT_EQ(found.location, c.range.location) << c.low << ".." << c.high;
            EXPECT_EQ(found.length, c.range.length) << c.low << ".." << c.high;
        }
        EXPECT_EQ(view.findRangeInGroup(QStringLiteral("unknown"), between(0, 99)), ViewRange());
        EXPECT_EQ(view.findRangeInGroup(kG, VeskDatabaseViewFind::withKeyBlock({})), ViewRange());
        const auto byKey = VeskDatabaseViewFind::withKeyBlock(
            [](const QString &, const QString &key) { return key < QLatin1String("k2") ? -1 : 0; });
        EXPECT_EQ(view.findRangeInGroup(kG, byKey), (ViewRange{2, 3}));
    });
}

// Walks give each row its index in the whole group, backwards too; a range past the group's end
// gives the rows there are and logs; the concurrent option alone walks forwards.
TEST_F(ReadsTest, OrderedWalks)
{
    const auto log = platform::Logging::setUpForTesting();
    read(m_b, [&](ViewTransaction &view) {
        EXPECT_EQ(walk(view, 0), QStringLiteral("0:k0 1:k1 2:k2 3:k3 4:k4"));
        EXPECT_EQ(walk(view, ViewEnumerationOptions::Reverse), QStringLiteral("4:k4 3:k3 2:k2 1:k1 0:k0"));
        EXPECT_EQ(walk(view, ViewEnumerationOptions::Concurrent), QStringLiteral("0:k0 1:k1 2:k2 3:k3 4:k4"));
        EXPECT_EQ(walk(view, 0, ViewRange{1, 2}), QStringLiteral("1:k1 2:k2"));
        EXPECT_EQ(walk(view, ViewEnumerationOptions::Reverse, ViewRange{1, 3}),
                  QStringLiteral("3:k3 2:k2 1:k1"));
        EXPECT_TRUE(log->lines().isEmpty());
        EXPECT_EQ(walk(view, 0, ViewRange{2, 10}), QStringLiteral("2:k2 3:k3 4:k4"));
        int calls = 0;
        view.enumerateRowidsInGroup(kG, [&](qint64, quint32, bool &stop) { stop = ++calls == 2; });
        EXPECT_EQ(calls, 2);
        view.enumerateRowidsInGroup(kG, ViewEnumerationOptions::Reverse, nullptr);
    });
    platform::Logging::flush();
    EXPECT_TRUE(
        log->contains(QStringLiteral("Range out of bounds: range(2, 10) >= numberOfKeys(5) in group g")));
}

// A block that changes the group it walks without setting stop ends the walk after that row with
// the exception; with stop the walk ends quietly; changes to other groups go unnoticed. A walk
// inside the block does not hide a change made before it.
TEST_F(ReadsTest, MutationDuringWalk)
{
    write(m_a, [&](ViewTransaction &view, Write &transaction) {
        QStringList seen;
        try {
            view.enumerateKeysInGroup(kG,
                                      [&](const QString &collection, const QString &key, quint32, bool &) {
                                          seen << key;
                                          transaction.removeObjectForKey(key, collection);
                                      });
            ADD_FAILURE() << "no exception";
        } catch (const platform::Exception &e) {
            EXPECT_EQ(e.name(), QStringLiteral("VeskDatabaseException"));
            EXPECT_EQ(e.reason(),
                      QStringLiteral("View <RegisteredName=v, Group=g> was mutated while being enumerated."));
        }
        EXPECT_EQ(seen, QStringList{QStringLiteral("k0")});

        seen.clear();
        view.enumerateKeysInGroup(kG,
                                  [&](const QString &collection, const QString &key, quint32, bool &stop) {
                                      seen << key;
                                      transaction.removeObjectForKey(key, collection);
                                      stop = true;
                                  });
        EXPECT_EQ(seen, QStringList{QStringLiteral("k1")});

        seen.clear();
        view.enumerateKeysInGroup(kG, [&](const QString &, const QString &key, quint32, bool &) {
            seen << key;
            transaction.setObject(row(QStringLiteral("h"), 5), key + QStringLiteral("-copy"), kC);
        });
        EXPECT_EQ(seen, (QStringList{QStringLiteral("k2"), QStringLiteral("k3"), QStringLiteral("k4")}));

        EXPECT_THROW(view.enumerateRowidsInGroup(kG,
                                                 [&](qint64, quint32, bool &) {
                                                     transaction.removeObjectForKey(QStringLiteral("k4"), kC);
                                                     view.enumerateRowidsInGroup(
                                                         kG,
                                                         [](qint64, quint32, bool &stop) { stop = true; });
                                                 }),
                     platform::Exception);
        transaction.rollback();
    });
    // A read never throws, and the rolled-back removals are not seen.
    read(m_b, [&](ViewTransaction &view) {
        EXPECT_EQ(walk(view, 0), QStringLiteral("0:k0 1:k1 2:k2 3:k3 4:k4"));
    });
}
