// Two thousand random commits against a reference: rows are inserted (one at a time and in bulk),
// moved between groups, re-sorted, taken out of the view, removed one by one and many at once;
// some transactions roll back. After every commit the writer and a second connection with warm
// caches read exactly the reference's groups and rows; every few hundred commits the store is
// closed and opened again, and the view, opened from its pages without a callback call, holds the
// same rows with every rowid mapped to the page that holds it.
#include "ViewTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

using namespace viewtest;

namespace {

constexpr int kCommits = 2000;
constexpr int kReopenEvery = 400;
constexpr int kGroups = 6;

struct Row
{
    qint64 rowid = 0;
    QString group; // null: not in the view
    int sort = 0;
};

class RandomStorageTest : public ViewTest
{
protected:
    std::shared_ptr<VeskDatabaseView> makeView() override
    {
        return rowView(QStringLiteral("1"), {}, m_counts);
    }

    // The reference's groups: rowids by sort value.
    std::map<QString, std::vector<qint64>> expected() const
    {
        std::map<QString, std::vector<std::pair<int, qint64>>> sorted;
        for (const auto &[key, row] : m_rows) {
            if (!row.group.isNull())
                sorted[row.group].push_back({row.sort, row.rowid});
        }
        std::map<QString, std::vector<qint64>> groups;
        for (auto &[group, rows] : sorted) {
            std::sort(rows.begin(), rows.end());
            for (const auto &[sort, rowid] : rows)
                groups[group].push_back(rowid);
        }
        return groups;
    }

    // The view's groups as `view` reads them, checking the page invariants on the way; with
    // `checkMap`, every rowid's map entry too.
    std::map<QString, std::vector<qint64>> actual(ViewTransaction &view, bool checkMap)
    {
        std::map<QString, std::vector<qint64>> groups;
        const QStringList names = view.allGroups();
        for (const QString &group : names) {
            std::vector<qint64> &rowids = groups[group];
            view.enumerateRowidsInGroup(group, [&](qint64 rowid, quint32 index, bool &) {
                EXPECT_EQ(index, rowids.size());
                rowids.push_back(rowid);
            });
            const VeskDatabaseViewGroupPages &pages =
                *view.viewConnection()->groupIndex()->pagesForGroup(group);
            EXPECT_EQ(pages.rowCount(), rowids.size());
            for (const VeskDatabaseViewPageMetadata &metadata : pages) {
                EXPECT_GE(metadata.count, 1u);
                EXPECT_LE(metadata.count, 50u);
                if (!checkMap)
                    continue;
                view.pageForPageKey(metadata.pageKey)->enumerateRowids([&](qint64 rowid, quint32, bool &) {
                    EXPECT_EQ(view.pageKeyForRowid(rowid), metadata.pageKey) << rowid;
                });
            }
        }
        return groups;
    }

    void check(const char *when, int commit, bool checkMap = false)
    {
        const auto want = expected();
        for (const auto &connection : {m_a, m_b}) {
            read(connection, [&](ViewTransaction &view) {
                ASSERT_TRUE(actual(view, checkMap) == want) << when << " at commit " << commit;
            });
        }
    }

    QString newKey() { return QStringLiteral("k%1").arg(m_nextKey++); }
    QString groupName(std::mt19937 &random) { return QStringLiteral("g%1").arg(random() % kGroups); }
    // A sort value no other row has, so that the reference's order is unique.
    int newSort(std::mt19937 &random)
    {
        for (;;) {
            const int sort = int(random() % 1000000);
            if (m_sorts.insert(sort).second)
                return sort;
        }
    }
    // One random change inside `transaction`, applied to `rows` (a copy of the reference).
    void change(Write &transaction, std::map<QString, Row> &rows, std::mt19937 &random)
    {
        const int what = int(random() % 100);
        if (rows.empty() || what < 35) {
            const QString key = newKey();
            Row row{0, random() % 10 ? groupName(random) : QString(), newSort(random)};
            transaction.setObject(viewtest::row(row.group, row.sort), key, kC);
            transaction.getRowid(&row.rowid, key, kC);
            rows[key] = row;
        } else if (what < 38) {
            // Many rows into one group at once: pages grow far past 50 before the commit.
            const QString group = groupName(random);
            for (int i = 0, n = 30 + int(random() % 70); i < n; ++i) {
                const QString key = newKey();
                Row row{0, group, newSort(random)};
                transaction.setObject(viewtest::row(group, row.sort), key, kC);
                transaction.getRowid(&row.rowid, key, kC);
                rows[key] = row;
            }
        } else if (what < 65) {
            // A new group, sort value or no group at all.
            auto it = rows.begin();
            std::advance(it, random() % rows.size());
            Row &row = it->second;
            if (random() % 2)
                row.group = random() % 8 ? groupName(random) : QString();
            if (random() % 2)
                row.sort = newSort(random);
            if (random() % 2)
                transaction.setObject(viewtest::row(row.group, row.sort), it->first, kC);
            else
                transaction.replaceObject(viewtest::row(row.group, row.sort), it->first, kC);
        } else if (what < 70) {
            auto it = rows.begin();
            std::advance(it, random() % rows.size());
            transaction.touchObjectForKey(it->first, kC);
        } else if (what < 88) {
            auto it = rows.begin();
            std::advance(it, random() % rows.size());
            transaction.removeObjectForKey(it->first, kC);
            rows.erase(it);
        } else {
            QStringList keys;
            for (int i = 0, n = 2 + int(random() % 30); i < n && !rows.empty(); ++i) {
                auto it = rows.begin();
                std::advance(it, random() % rows.size());
                keys << it->first;
                rows.erase(it);
            }
            transaction.removeObjectsForKeys(keys, kC);
        }
    }

    std::shared_ptr<CallbackCounts> m_counts = std::make_shared<CallbackCounts>();
    std::map<QString, Row> m_rows;
    std::set<int> m_sorts;
    int m_nextKey = 0;
};

} // namespace

TEST_F(RandomStorageTest, ViewFollowsRandomCommits)
{
    // Small caches: the debug build checks a cache's every entry on each change.
    const auto smallCaches = [&] {
        for (const auto &connection : {m_a, m_b}) {
            connection->setObjectCacheLimit(40);
            connection->setMetadataCacheLimit(40);
        }
    };
    smallCaches();
    // Longer runs and other seeds outside the suite: VIEWS_RANDOM_COMMITS, VIEWS_RANDOM_SEED.
    const int commits = qEnvironmentVariableIsSet("VIEWS_RANDOM_COMMITS")
                            ? qEnvironmentVariableIntValue("VIEWS_RANDOM_COMMITS")
                            : kCommits;
    const quint32 seed = qEnvironmentVariableIsSet("VIEWS_RANDOM_SEED")
                             ? quint32(qEnvironmentVariableIntValue("VIEWS_RANDOM_SEED"))
                             : 20261213u;
    std::mt19937 random(seed);
    for (int commit = 1; commit <= commits && !HasFatalFailure(); ++commit) {
        std::map<QString, Row> rows = m_rows;
        const bool rollback = random() % 10 == 0;
        m_a->readWriteWithBlock([&](Write &transaction) {
            for (int i = 0, n = 1 + int(random() % 4); i < n; ++i)
                change(transaction, rows, random);
            // Removals shrink the rows to the reference's size at most, which keeps groups small
            // enough to check after every commit.
            while (rows.size() > 400) {
                const QString key = rows.begin()->first;
                transaction.removeObjectForKey(key, kC);
                rows.erase(rows.begin());
            }
            if (rollback)
                transaction.rollback();
        });
        if (!rollback)
            m_rows = std::move(rows);
        check(rollback ? "rollback" : "commit", commit);

        if (commit % kReopenEvery == 0) {
            m_counts = std::make_shared<CallbackCounts>();
            reopen(rowView(QStringLiteral("1"), {}, m_counts));
            smallCaches();
            check("reopen", commit, true);
            EXPECT_EQ(m_counts->grouping, 0);
            EXPECT_EQ(m_counts->sorting, 0);
        }
    }
    EXPECT_GT(m_rows.size(), 100u);
}
