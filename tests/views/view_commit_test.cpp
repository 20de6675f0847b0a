// Committing and rolling back a view: the cuts that bring pages back to at most 50 rows, the drops
// of empty pages and groups, what reaches the tables (a fresh connection loads and checks them),
// a rollback that leaves everything as it was, a view write that fails and takes the store's
// transaction with it, and a view kept in memory.
#include "ViewTestSupport.h"

#include "platform/CaptureSink.h"
#include "platform/Logging.h"

#include <gtest/gtest.h>

#include <random>

using namespace viewtest;

namespace {

class CommitTest : public ViewTest
{
protected:
    std::shared_ptr<VeskDatabaseView> makeView() override { return rowView(); }

    // Rows "<prefix>0" ... with the sort values given, in one transaction of A.
    quint64 putRows(const QString &prefix, const std::vector<int> &sorts, const QString &group = kG)
    {
        m_a->readWriteWithBlock([&](Write &transaction) {
            for (size_t i = 0; i < sorts.size(); ++i)
                transaction.setObject(row(group, sorts[i]), prefix + QString::number(i), kC);
        });
        return m_a->snapshot();
    }

    // The view as a connection that loads it from the tables sees it.
    QString freshContents()
    {
        const auto fresh = m_database->newConnection();
        return contents(fresh);
    }
    QString freshPageCounts(const QString &group)
    {
        const auto fresh = m_database->newConnection();
        return pageCounts(fresh, group);
    }
};

std::vector<int> ascending(int n)
{
    std::vector<int> sorts(size_t(n), 0);
    for (int i = 0; i < n; ++i)
        sorts[size_t(i)] = i;
    return sorts;
}

} // namespace

// One page of 120 rows is cut into 50, 20 and 50: the first cut moves the last 50 rows to a new
// page, the second the last 20 of the remaining 70 to a page between the two.
TEST_F(CommitTest, PageOf120IsCutInto50_20_50)
{
    putRows(QStringLiteral("a"), ascending(120));
    EXPECT_EQ(freshPageCounts(kG), QStringLiteral("50 20 50"));
    EXPECT_EQ(contents(m_b), freshContents());
}

// A last page of 70 after one of 40 fills the one before, then makes a page after it: 50, 50, 10.
TEST_F(ViewTest, PageOf70After40IsCutInto50_50_10)
{
    const QString all = QStringLiteral("all");
    StoredGroup group{all, {{QStringLiteral("P1"), {}}, {QStringLiteral("P2"), {}}}};
    for (qint64 rowid = 1; rowid <= 109; ++rowid)
        group.pages[rowid <= 40 ? 0 : 1].rowids.push_back(rowid);
    store({group});
    write(m_a, [&](ViewTransaction &view, Write &) {
        view.insertRowid(110, VeskCollectionKey(kC, QStringLiteral("new")), all, 109, QString());
    });
    const auto fresh = m_database->newConnection();
    EXPECT_EQ(pageCounts(fresh, all), QStringLiteral("50 50 10"));
    read(fresh, [&](ViewTransaction &view) {
        for (quint32 i = 0; i < 110; ++i) {
            qint64 rowid = 0;
            EXPECT_TRUE(view.getRowid(&rowid, i, all));
            EXPECT_EQ(rowid, qint64(i + 1));
            EXPECT_FALSE(view.pageKeyForRowid(rowid).isNull());
        }
    });
}

// 1,601 rows in one transaction, in random order: pages of at most 50, rows in sorted order, and
// the same view on every connection and in the tables.
TEST_F(CommitTest, LargeTransactionCommitsPagesOfAtMost50)
{
    std::vector<int> sorts = ascending(1601);
    std::shuffle(sorts.begin(), sorts.end(), std::mt19937(7));
    putRows(QStringLiteral("r"), sorts);
    read(m_b, [&](ViewTransaction &view) {
        const VeskDatabaseViewGroupPages &pages = *view.viewConnection()->groupIndex()->pagesForGroup(kG);
        EXPECT_EQ(pages.rowCount(), 1601u);
        for (const auto &page : pages) {
            EXPECT_GE(page.count, 1u);
            EXPECT_LE(page.count, 50u);
        }
        int previous = -1;
        view.enumerateKeysInGroup(kG, [&](const QString &, const QString &key, quint32, bool &) {
            const int sort = sorts[size_t(key.mid(1).toInt())];
            EXPECT_EQ(sort, previous + 1);
            previous = sort;
        });
    });
    EXPECT_EQ(contents(m_b), freshContents());
}

// A group loses its last row: the row's deletion during the transaction, the group's at commit.
// Emptied and refilled within one transaction: a reset and no deletion. A page made and emptied in
// one transaction goes without a trace.
TEST_F(CommitTest, EmptiedGroupsAreDeletedAtCommit)
{
    putRows(QStringLiteral("a"), {1});
    m_a->readWriteWithBlock(
        [&](Write &transaction) { transaction.removeObjectForKey(QStringLiteral("a0"), kC); });
    EXPECT_EQ(committedChanges(m_a->snapshot()),
              (QStringList{QStringLiteral("-a0@g:0"), QStringLiteral("-g")}));
    EXPECT_EQ(freshContents(), QString());

    putRows(QStringLiteral("b"), {1, 2});
    write(m_a, [&](ViewTransaction &view, Write &transaction) {
        view.removeAllRowidsInGroup(kG);
        transaction.setObject(row(kG, 5), QStringLiteral("c"), kC);
    });
    EXPECT_EQ(committedChanges(m_a->snapshot()),
              (QStringList{QStringLiteral("~g"), QStringLiteral("+c@g:0")}));
    EXPECT_EQ(freshContents(), QStringLiteral("g[c]"));

    const auto log = platform::Logging::setUpForTesting();
    m_a->readWriteWithBlock([&](Write &transaction) {
        transaction.setObject(row(QStringLiteral("h"), 1), QStringLiteral("d"), kC);
        transaction.removeObjectForKey(QStringLiteral("d"), kC);
    });
    EXPECT_EQ(committedChanges(m_a->snapshot()),
              (QStringList{QStringLiteral("+h"), QStringLiteral("+d@h:0"), QStringLiteral("-d@h:0"),
                           QStringLiteral("-h")}));
    platform::Logging::flush();
    EXPECT_FALSE(log->contains(QStringLiteral("Error executing")));
    EXPECT_EQ(freshContents(), QStringLiteral("g[c]"));
    EXPECT_EQ(contents(m_b), QStringLiteral("g[c]"));
}

// A rolled-back transaction leaves the tables and the other connections as they were, and the
// writer loads its group index again for its next transaction.
TEST_F(CommitTest, RollbackLeavesEverythingAsItWas)
{
    putRows(QStringLiteral("a"), ascending(60));
    const QString before = contents(m_b);
    const quint64 snapshot = m_a->snapshot();
    write(m_a, [&](ViewTransaction &view, Write &transaction) {
        for (int i = 0; i < 10; ++i)
            transaction.removeObjectForKey(QStringLiteral("a%1").arg(i * 3), kC);
        transaction.setObject(row(QStringLiteral("h"), 1), QStringLiteral("new"), kC);
        view.removeAllRowidsInGroup(kG);
        transaction.rollback();
    });
    EXPECT_EQ(m_a->snapshot(), snapshot);
    m_a->readWithBlock([&](Read &) { EXPECT_FALSE(viewConnection(m_a)->groupIndex()); });
    EXPECT_EQ(contents(m_a), before);
    EXPECT_EQ(contents(m_b), before);
    EXPECT_EQ(freshContents(), before);
}

// A write of the view that fails at commit rolls the whole store transaction back: the row the
// view could not take is not stored either, and nothing else changes.
// One transaction that splits a page inside the transaction (1,601 rows), moves rows between
// groups and empties and refills a group, rolled back and then committed: the rollback leaves every
// connection, the tables and the page layout as they were; the commit reaches all of them alike.
TEST_F(CommitTest, RollbackAfterSplitsMovesAndRefillsLeavesEverythingAsItWas)
{
    const QString h = QStringLiteral("h");
    putRows(QStringLiteral("a"), ascending(120));
    putRows(QStringLiteral("b"), {1, 2, 3}, h);
    const QString before = contents(m_b);
    const QString pagesBefore = freshPageCounts(kG);
    const auto change = [&](bool rollback) {
        write(m_a, [&](ViewTransaction &view, Write &transaction) {
            for (int i = 0; i < 1601; ++i)
                transaction.setObject(row(kG, 1000 + i), QStringLiteral("n%1").arg(i), kC);
            EXPECT_LE(view.viewConnection()->groupIndex()->pagesForGroup(kG)->size(), 6u);
            for (int i = 0; i < 10; ++i)
                transaction.setObject(row(h, 10 + i), QStringLiteral("a%1").arg(i * 7), kC);
            view.removeAllRowidsInGroup(h);
            transaction.setObject(row(h, 5), QStringLiteral("c"), kC);
            if (rollback)
                transaction.rollback();
        });
    };
    change(true);
    EXPECT_EQ(contents(m_a), before);
    EXPECT_EQ(contents(m_b), before);
    EXPECT_EQ(freshContents(), before);
    EXPECT_EQ(freshPageCounts(kG), pagesBefore);

    change(false);
    const QString after = freshContents();
    EXPECT_TRUE(after.startsWith(QStringLiteral("g[a1 a2 a3 a4 a5 a6 a8 ")));
    EXPECT_TRUE(after.endsWith(QStringLiteral(" n1600] h[c]")));
    EXPECT_EQ(contents(m_a), after);
    EXPECT_EQ(contents(m_b), after);
    for (const QString &count : freshPageCounts(kG).split(QLatin1Char(' ')))
        EXPECT_LE(count.toInt(), 50);
}

TEST_F(CommitTest, FailedViewWriteRollsTheTransactionBack)
{
    putRows(QStringLiteral("a"), {1, 2});
    const QString before = contents(m_b);
    executeOnA(QStringLiteral("CREATE TRIGGER refuse BEFORE UPDATE ON \"view_v_page\" "
                              "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    const quint64 snapshot = m_a->snapshot();
    const auto log = platform::Logging::setUpForTesting();
    m_a->readWriteWithBlock(
        [&](Write &transaction) { transaction.setObject(row(kG, 3), QStringLiteral("x"), kC); });
    platform::Logging::flush();
    EXPECT_TRUE(log->contains(QStringLiteral("Error executing statement[1d]")));
    EXPECT_EQ(m_a->snapshot(), snapshot);
    for (const auto &connection : {m_a, m_b}) {
        connection->readWithBlock(
            [&](Read &transaction) { EXPECT_FALSE(transaction.hasObjectForKey(QStringLiteral("x"), kC)); });
        EXPECT_EQ(contents(connection), before);
    }
    EXPECT_EQ(freshContents(), before);

    executeOnA(QStringLiteral("DROP TRIGGER refuse;"));
    m_a->readWriteWithBlock(
        [&](Write &transaction) { transaction.setObject(row(kG, 3), QStringLiteral("x"), kC); });
    EXPECT_GT(m_a->snapshot(), snapshot);
    EXPECT_EQ(contents(m_b), QStringLiteral("g[a0 a1 x]"));
    EXPECT_EQ(freshContents(), QStringLiteral("g[a0 a1 x]"));
}

// A view kept in memory writes its three memory tables at commit: other connections with cold
// caches and new connections read the same view from them.
TEST_F(CommitTest, MemoryViewCommitsToItsTables)
{
    VeskDatabaseViewOptions options;
    options.setIsPersistent(false);
    const QString memory = QStringLiteral("m");
    ASSERT_TRUE(m_database->registerExtension(rowView(QStringLiteral("1"), options), memory));
    std::vector<int> sorts = ascending(130);
    std::shuffle(sorts.begin(), sorts.end(), std::mt19937(3));
    putRows(QStringLiteral("r"), sorts);
    m_a->readWriteWithBlock([&](Write &transaction) {
        for (int i = 0; i < 130; i += 4)
            transaction.removeObjectForKey(QStringLiteral("r%1").arg(i), kC);
    });

    const auto memoryContents = [&](const std::shared_ptr<VeskDatabaseConnection> &connection) {
        QStringList keys;
        connection->readWithBlock([&](Read &transaction) {
            auto view = std::dynamic_pointer_cast<ViewTransaction>(transaction.ext(memory));
            ASSERT_TRUE(view);
            view->enumerateKeysInGroup(
                kG, [&](const QString &, const QString &key, quint32, bool &) { keys << key; });
        });
        return keys.join(QLatin1Char(' '));
    };
    const QString expected = contents(m_b).mid(2).chopped(1); // the persistent view holds the same rows
    m_b->flushMemoryWithFlags(1);
    EXPECT_EQ(memoryContents(m_b), expected);
    EXPECT_EQ(memoryContents(m_database->newConnection()), expected);
}
