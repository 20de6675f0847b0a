// Placing and removing rows: where an insert at an index lands at page boundaries, where the sorted
// insert puts a row (after every equal row; with a single comparison while rows arrive in order),
// what an update records when the row stays and when it moves, splits inside a transaction, and
// removals of one row, of many rows of a page and of rows that are not where they should be.
#include "ViewTestSupport.h"

#include "platform/CaptureSink.h"
#include "platform/Logging.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>

using namespace viewtest;

namespace {

// Rows of the row view, all in collection "c".
class RowViewTest : public ViewTest
{
protected:
    std::shared_ptr<VeskDatabaseView> makeView() override
    {
        return rowView(QStringLiteral("1"), {}, m_counts);
    }

    // Stores the rows (key, object) in one transaction of A and answers the commit's snapshot.
    quint64 put(const QList<QPair<QString, platform::ObjectPtr>> &rows)
    {
        m_a->readWriteWithBlock([&](Write &transaction) {
            for (const auto &[key, object] : rows)
                transaction.setObject(object, key, kC);
        });
        return m_a->snapshot();
    }

    std::shared_ptr<CallbackCounts> m_counts = std::make_shared<CallbackCounts>();
};

// Rowids of the pages P1, P2, ... with these counts, numbered on from 1.
QList<StoredGroup> storedGroupsWithCounts(const std::vector<int> &counts)
{
    StoredGroup group{kAll, {}};
    qint64 rowid = 0;
    for (int count : counts) {
        StoredPage page{QStringLiteral("P%1").arg(group.pages.size() + 1), {}};
        for (int i = 0; i < count; ++i)
            page.rowids.push_back(++rowid);
        group.pages << page;
    }
    return {group};
}

} // namespace

// At a boundary the row starts the later page, unless the earlier one has room and the later one
// has none; a group of empty pages takes it in its last page.
TEST_F(ViewTest, InsertAtIndexAtPageBoundaries)
{
    const struct
    {
        std::vector<int> counts;
        quint32 index;
        QString after;
        QString page;
        quint32 inPage;
    } cases[] = {
        {{50, 20}, 50, QStringLiteral("50 21"), QStringLiteral("P2"), 0},
        {{49, 50}, 49, QStringLiteral("50 50"), QStringLiteral("P1"), 49},
        {{20, 30}, 20, QStringLiteral("20 31"), QStringLiteral("P2"), 0},
        {{50, 50}, 50, QStringLiteral("50 51"), QStringLiteral("P2"), 0},
        {{10, 0, 50}, 10, QStringLiteral("10 1 50"), QStringLiteral("P2"), 0},
        {{0, 0}, 0, QStringLiteral("0 1"), QStringLiteral("P2"), 0},
        {{3, 4}, 7, QStringLiteral("3 5"), QStringLiteral("P2"), 4},
        {{3, 4}, 1, QStringLiteral("4 4"), QStringLiteral("P1"), 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.after.toStdString());
        executeOnA(QStringLiteral("DELETE FROM \"view_v_map\"; DELETE FROM \"view_v_page\";"));
        store(storedGroupsWithCounts(c.counts));
        write(m_a, [&](ViewTransaction &view, Write &transaction) {
            view.viewConnection()->setGroupIndex(nullptr);
            ASSERT_TRUE(view.prepareIfNeeded());
            view.insertRowid(1000, VeskCollectionKey(kC, QStringLiteral("new")), kAll, c.index, QString());
            QStringList counts;
            for (const auto &page : *view.viewConnection()->groupIndex()->pagesForGroup(kAll))
                counts << QString::number(page.count);
            EXPECT_EQ(counts.join(QLatin1Char(' ')), c.after);
            EXPECT_EQ(view.pageKeyForRowid(1000), c.page);
            qint64 rowid = 0;
            EXPECT_TRUE(view.getRowid(&rowid, c.index, kAll));
            EXPECT_EQ(rowid, 1000);
            quint32 inPage = 99;
            EXPECT_TRUE(view.pageForPageKey(c.page)->getIndex(&inPage, 1000));
            EXPECT_EQ(inPage, c.inPage);
            EXPECT_EQ(describe(view.viewConnection()->changes()),
                      QStringList{QStringLiteral("+new@all:%1").arg(c.index)});
            transaction.rollback();
        });
    }
}

// A row equal to others under the sorting callback goes after all of them, wherever the binary
// search first meets one.
TEST_F(RowViewTest, EqualRowsGoAfterEveryEqualRow)
{
    put({{QStringLiteral("a"), row(kG, 1)},
         {QStringLiteral("b"), row(kG, 2)},
         {QStringLiteral("c"), row(kG, 2)},
         {QStringLiteral("d"), row(kG, 2)},
         {QStringLiteral("e"), row(kG, 3)}});
    put({{QStringLiteral("x"), row(kG, 2)}});
    put({{QStringLiteral("y"), row(kG, 1)}, {QStringLiteral("z"), row(kG, 3)}});
    EXPECT_EQ(contents(m_b), QStringLiteral("g[a y b c d x e z]"));
}

// Rows that keep arriving at one end are placed with one comparison each.
TEST_F(RowViewTest, RowsArrivingInOrderTakeOneComparisonEach)
{
    for (const int direction : {1, -1}) {
        const QString group = direction > 0 ? QStringLiteral("up") : QStringLiteral("down");
        for (int i = 0; i < 30; ++i) {
            const int before = m_counts->sorting;
            put({{group + QString::number(i), row(group, direction * i)}});
            // The first rows set the hint; from then on one comparison per row.
            if (i >= 3) {
                EXPECT_EQ(m_counts->sorting - before, 1) << group.toStdString() << " row " << i;
            }
        }
    }
    read(m_b, [&](ViewTransaction &view) {
        EXPECT_EQ(view.keyAtIndex(0, QStringLiteral("up")), QStringLiteral("up0"));
        EXPECT_EQ(view.keyAtIndex(0, QStringLiteral("down")), QStringLiteral("down29"));
        EXPECT_EQ(view.numberOfKeysInGroup(QStringLiteral("down")), 30u);
    });
}

// Wherever the search starts (an end after inserts near it, or the middle), a row lands after every
// row it does not sort before: the group reads as the stable sort of the rows in arrival order.
TEST_F(RowViewTest, SortedInsertsMatchAStableSortForEveryArrivalPattern)
{
    const struct
    {
        const char *name;
        std::function<int(int)> sortValue; // of the i-th row to arrive
        int rows;
        int perTransaction;
    } cases[] = {
        {"newest first, ties within a tick", [](int i) { return -(i / 3); }, 120, 1},
        {"oldest first, ties within a tick", [](int i) { return i / 4; }, 120, 1},
        {"a run of ties longer than the hint's reach", [](int i) { return i < 40 ? 0 : -i; }, 90, 1},
        {"ends alternating", [](int i) { return i % 2 ? i : -i; }, 100, 1},
        {"front, then back, then middle", [](int i) { return i < 40 ? -i : i < 80 ? i : 20 - i % 40; }, 120, 3},
        {"scattered", [](int i) { return (i * 37) % 101 - 50; }, 150, 2},
        {"all equal", [](int) { return 7; }, 60, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString group = QStringLiteral("g%1").arg(&c - cases);
        QList<QPair<int, QString>> expected;
        QList<QPair<QString, platform::ObjectPtr>> batch;
        for (int i = 0; i < c.rows; ++i) {
            const QString key = QStringLiteral("%1-%2").arg(group).arg(i, 3, 10, QLatin1Char('0'));
            expected.append({c.sortValue(i), key});
            batch.append({key, row(group, c.sortValue(i))});
            if (batch.size() == c.perTransaction || i == c.rows - 1) {
                put(batch);
                batch.clear();
            }
        }
        std::stable_sort(expected.begin(), expected.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        QStringList keys;
        for (const auto &entry : std::as_const(expected))
            keys << entry.second;
        read(m_b, [&](ViewTransaction &view) {
            QStringList read;
            view.enumerateKeysInGroup(group,
                                      [&](const QString &, const QString &key, quint32, bool &) { read << key; });
            EXPECT_EQ(read, keys);
        });
    }
}

// Rows that arrive at one end equal to the few rows placed last (made within one clock tick) cost a
// few comparisons each, not a search of the group.
TEST_F(RowViewTest, TiesAtAnEndTakeAFewComparisons)
{
    for (const int direction : {-1, 1}) {
        const QString group = direction < 0 ? QStringLiteral("newest-first") : QStringLiteral("oldest-first");
        int most = 0;
        for (int i = 0; i < 300; ++i) {
            const int before = m_counts->sorting;
            put({{group + QString::number(i), row(group, direction * (i / 3))}});
            if (i >= 10)
                most = std::max(most, m_counts->sorting - before);
        }
        // A search of 300 rows from the middle takes 9; from the end over two equal rows, at most 4.
        EXPECT_LE(most, 4) << group.toStdString();
    }
}

// Random commits that mostly add rows at one end of a group, many of them equal to the rows there,
// among rows added in the middle, rows moved and removed, across groups (the search hint carries
// from one group to the next): after every commit each group reads as a reference list kept by the
// same rules (a new or moved row goes after every row it does not sort before; an updated row that
// still fits between its neighbours stays). Other seeds: VIEWS_PLACING_SEED.
TEST_F(RowViewTest, RandomArrivalsAtTheEndsMatchAReferenceList)
{
    using Entry = std::pair<int, QString>; // sort value, key
    std::map<QString, std::vector<Entry>> groups;
    std::map<QString, QString> groupOfKey;
    const quint32 seed = qEnvironmentVariableIsSet("VIEWS_PLACING_SEED")
                             ? quint32(qEnvironmentVariableIntValue("VIEWS_PLACING_SEED"))
                             : 20261213u;
    std::mt19937 random(seed);
    const QStringList names{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    const auto place = [&](const QString &group, const Entry &entry) {
        std::vector<Entry> &rows = groups[group];
        rows.insert(std::upper_bound(rows.begin(), rows.end(), entry,
                                     [](const Entry &x, const Entry &y) { return x.first < y.first; }),
                    entry);
        groupOfKey[entry.second] = group;
    };
    const auto take = [&](const QString &key) {
        std::vector<Entry> &rows = groups[groupOfKey[key]];
        const auto it = std::find_if(rows.begin(), rows.end(), [&](const Entry &e) { return e.second == key; });
        const size_t at = size_t(it - rows.begin());
        rows.erase(it);
        groupOfKey.erase(key);
        return at;
    };
    // A sort value at the front or back of the group (equal to the end row two times in three), or
    // anywhere between.
    const auto sortValue = [&](const QString &group) {
        const std::vector<Entry> &rows = groups[group];
        if (rows.empty())
            return int(random() % 20);
        const int tie = random() % 3 ? 0 : 1 + int(random() % 2);
        switch (random() % 5) {
        case 0:
        case 1:
            return rows.front().first - tie;
        case 2:
        case 3:
            return rows.back().first + tie;
        default:
            return rows.front().first + int(random() % quint32(rows.back().first - rows.front().first + 1));
        }
    };
    int nextKey = 0;
    for (int commit = 0; commit < 300 && !HasFailure(); ++commit) {
        m_a->readWriteWithBlock([&](Write &transaction) {
            for (int n = 1 + int(random() % 4); n > 0; --n) {
                const int what = int(random() % 100);
                if (groupOfKey.empty() || what < 70 || (what < 80 && groupOfKey.size() < 30)) {
                    const QString group = names[int(random() % names.size())];
                    const QString key = QStringLiteral("k%1").arg(nextKey++);
                    const int sort = sortValue(group);
                    transaction.setObject(row(group, sort), key, kC);
                    place(group, {sort, key});
                    continue;
                }
                auto it = groupOfKey.begin();
                std::advance(it, random() % groupOfKey.size());
                const QString key = it->first;
                const QString from = it->second;
                if (what < 90) {
                    transaction.removeObjectForKey(key, kC);
                    take(key);
                    continue;
                }
                // A new sort value, sometimes in another group.
                const QString group = random() % 3 ? from : names[int(random() % names.size())];
                const int sort = sortValue(group);
                transaction.setObject(row(group, sort), key, kC);
                const size_t at = take(key);
                std::vector<Entry> &rows = groups[group];
                if (group == from && (at == 0 || rows[at - 1].first <= sort) &&
                    (at == rows.size() || sort <= rows[at].first)) {
                    rows.insert(rows.begin() + qptrdiff(at), Entry{sort, key});
                    groupOfKey[key] = group;
                } else {
                    place(group, {sort, key});
                }
            }
        });
        read(m_b, [&](ViewTransaction &view) {
            for (const QString &group : names) {
                QStringList want;
                for (const Entry &entry : groups[group])
                    want << entry.second;
                QStringList got;
                view.enumerateKeysInGroup(group,
                                          [&](const QString &, const QString &key, quint32, bool &) { got << key; });
                ASSERT_EQ(got.join(QLatin1Char(' ')).toStdString(), want.join(QLatin1Char(' ')).toStdString())
                    << "group " << group.toStdString() << " after commit " << commit
                                     << " (seed " << seed << ")";
            }
        });
    }
    EXPECT_GT(groupOfKey.size(), 150u);
}

// A sorting callback that contradicts itself (one answer in four made up) while rows arrive at the
// ends of a group, equal to the rows there: wherever the searches land, every row is in the group
// once and the log has no error.
TEST_F(ViewTest, ContradictorySortingKeepsEveryRow)
{
    auto random = std::make_shared<std::mt19937>(20261213u);
    auto view = std::make_shared<VeskDatabaseView>(
        VeskDatabaseViewGrouping::withKeyBlock(
            [](const QString &, const QString &) -> std::optional<QString> { return kG; }),
        VeskDatabaseViewSorting::withObjectBlock([random](const QString &, const QString &, const QString &,
                                                          const platform::ObjectPtr &a, const QString &,
                                                          const QString &, const platform::ObjectPtr &b) {
            if ((*random)() % 4 == 0)
                return int((*random)() % 3) - 1;
            return sortOf(a) < sortOf(b) ? -1 : sortOf(b) < sortOf(a) ? 1 : 0;
        }),
        QStringLiteral("1"));
    const auto log = platform::Logging::setUpForTesting();
    ASSERT_TRUE(m_database->registerExtension(view, QStringLiteral("contradictory")));
    QStringList keys;
    for (int i = 0; i < 240;) {
        m_a->readWriteWithBlock([&](Write &transaction) {
            for (int n = 0; n < 2; ++n, ++i) {
                keys << QStringLiteral("k%1").arg(i, 3, 10, QLatin1Char('0'));
                const int sort = i % 40 < 20 ? -(i / 6) : i / 6;
                transaction.setObject(row(kG, sort), keys.last(), kC);
            }
        });
    }
    platform::Logging::flush();
    EXPECT_TRUE(log->lines().isEmpty()) << log->lines().join(QLatin1Char('\n')).toStdString();
    read(
        m_b,
        [&](ViewTransaction &contradictory) {
            QStringList read;
            contradictory.enumerateKeysInGroup(
                kG, [&](const QString &, const QString &key, quint32, bool &) { read << key; });
            read.sort();
            EXPECT_EQ(read, keys);
        },
        QStringLiteral("contradictory"));
}

// An update that still fits between its neighbours records one update and moves nothing; one that
// does not records a delete and an insert; one that changes the group moves it there (making the
// group first); one that loses its group leaves the view.
TEST_F(RowViewTest, UpdatesStayOrMove)
{
    put({{QStringLiteral("a"), row(kG, 10)},
         {QStringLiteral("b"), row(kG, 20)},
         {QStringLiteral("c"), row(kG, 30)}});
    const struct
    {
        QString key;
        platform::ObjectPtr object;
        QStringList records;
        QString contents;
    } cases[] = {
        {QStringLiteral("b"), row(kG, 25), {QStringLiteral("=b@g:1/3")}, QStringLiteral("g[a b c]")},
        {QStringLiteral("b"), row(kG, 10), {QStringLiteral("=b@g:1/3")}, QStringLiteral("g[a b c]")},
        {QStringLiteral("b"), row(kG, 30), {QStringLiteral("=b@g:1/3")}, QStringLiteral("g[a b c]")},
        {QStringLiteral("b"),
         row(kG, 35),
         {QStringLiteral("-b@g:1"), QStringLiteral("+b@g:2")},
         QStringLiteral("g[a c b]")},
        {QStringLiteral("a"),
         row(kG, 40),
         {QStringLiteral("-a@g:0"), QStringLiteral("+a@g:2")},
         QStringLiteral("g[c b a]")},
        {QStringLiteral("b"),
         row(QStringLiteral("h"), 0),
         {QStringLiteral("-b@g:1"), QStringLiteral("+h"), QStringLiteral("+b@h:0")},
         QStringLiteral("g[c a] h[b]")},
        {QStringLiteral("c"), row(QString(), 0), {QStringLiteral("-c@g:0")}, QStringLiteral("g[a] h[b]")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.contents.toStdString());
        const quint64 snapshot = put({{c.key, c.object}});
        EXPECT_EQ(committedChanges(snapshot), c.records);
        EXPECT_EQ(contents(m_b), c.contents);
    }
}

// With a sorting of keys an update in the same group never compares: rows cannot move.
TEST_F(ViewTest, KeySortingUpdatesWithoutComparing)
{
    int comparisons = 0;
    auto view = std::make_shared<VeskDatabaseView>(
        VeskDatabaseViewGrouping::withKeyBlock(
            [](const QString &, const QString &) -> std::optional<QString> { return kAll; }),
        VeskDatabaseViewSorting::withKeyBlock(
            [&](const QString &, const QString &, const QString &key1, const QString &, const QString &key2) {
                ++comparisons;
                return key1 < key2 ? -1 : key2 < key1 ? 1 : 0;
            }),
        QStringLiteral("1"));
    ASSERT_TRUE(m_database->registerExtension(view, QStringLiteral("keys")));
    m_a->readWriteWithBlock([&](Write &transaction) {
        for (const char *key : {"a", "b", "c"})
            transaction.setObject(row(kG, 1), QLatin1String(key), kC);
    });
    const int before = comparisons;
    m_a->readWriteWithBlock([&](Write &transaction) {
        transaction.setObject(row(kG, 2), QStringLiteral("b"), kC);
        auto keys = std::dynamic_pointer_cast<ViewTransaction>(transaction.ext(QStringLiteral("keys")));
        ASSERT_TRUE(keys);
        EXPECT_EQ(describe(keys->viewConnection()->changes()), QStringList{QStringLiteral("=b@all:1/3")});
    });
    EXPECT_EQ(comparisons, before);
}

// A page that grows past 1,600 rows in a transaction is cut to 800 at once, filling a neighbour
// with room before making a page; rows keep their order and their map entries follow them. The
// commit then cuts every page to 50.
TEST_F(ViewTest, OversizedPageIsSplitAtOnce)
{
    store(storedGroupsWithCounts({1600, 100}));
    std::vector<qint64> order;
    write(m_a, [&](ViewTransaction &view, Write &) {
        view.insertRowid(5000, VeskCollectionKey(kC, QStringLiteral("new")), kAll, 3, QString());
        QStringList counts;
        for (const auto &page : *view.viewConnection()->groupIndex()->pagesForGroup(kAll))
            counts << QString::number(page.count);
        EXPECT_EQ(counts.join(QLatin1Char(' ')), QStringLiteral("800 101 800"));
        for (quint32 i = 0; i < 1701; ++i) {
            qint64 rowid = 0;
            ASSERT_TRUE(view.getRowid(&rowid, i, kAll));
            order.push_back(rowid);
            const QString pageKey = view.pageKeyForRowid(rowid);
            quint32 inPage = 0;
            ASSERT_TRUE(view.pageForPageKey(pageKey)->getIndex(&inPage, rowid)) << rowid;
        }
        EXPECT_EQ(order[3], 5000);
        EXPECT_EQ(order[4], 4);
        EXPECT_EQ(order[1700], 1700);
    });
    read(m_b, [&](ViewTransaction &view) {
        const VeskDatabaseViewGroupPages &pages = *view.viewConnection()->groupIndex()->pagesForGroup(kAll);
        EXPECT_EQ(pages.rowCount(), 1701u);
        for (const auto &page : pages)
            EXPECT_LE(page.count, 50u);
        for (quint32 i = 0; i < 1701; i += 97) {
            qint64 rowid = 0;
            ASSERT_TRUE(view.getRowid(&rowid, i, kAll));
            EXPECT_EQ(rowid, order[i]);
        }
    });
}

// Removing several rows of a store's collection at once looks their pages up together and takes
// each page's rows out from the last to the first.
TEST_F(RowViewTest, ManyRowsLeaveEachPageFromTheLast)
{
    QList<QPair<QString, platform::ObjectPtr>> rows;
    for (int i = 0; i < 60; ++i)
        rows << qMakePair(QStringLiteral("k%1").arg(i, 2, 10, QLatin1Char('0')), row(kG, i));
    put(rows);
    EXPECT_EQ(pageCounts(m_b, kG), QStringLiteral("50 10"));
    m_a->readWriteWithBlock([&](Write &transaction) {
        transaction.removeObjectsForKeys(
            {QStringLiteral("k05"), QStringLiteral("k55"), QStringLiteral("k07")}, kC);
    });
    // The pages go in no fixed order; a row's index counts the rows removed before it.
    const QStringList records = committedChanges(m_a->snapshot());
    ASSERT_EQ(records.size(), 3);
    const auto k07 = records.indexOf(QStringLiteral("-k07@g:7"));
    EXPECT_GE(k07, 0);
    EXPECT_EQ(records.indexOf(QStringLiteral("-k05@g:5")), k07 + 1);
    EXPECT_EQ(records[k07 == 0 ? 2 : 0],
              k07 == 0 ? QStringLiteral("-k55@g:53") : QStringLiteral("-k55@g:55"));
    EXPECT_EQ(pageCounts(m_b, kG), QStringLiteral("48 9"));
}

// Rows that are not where the caller says are logged and left alone.
TEST_F(ViewTest, RemovalsOfMissingRowsChangeNothing)
{
    store(storedGroupsWithCounts({3}));
    const auto log = platform::Logging::setUpForTesting();
    write(m_a, [&](ViewTransaction &view, Write &) {
        view.removeRowid(99, VeskCollectionKey(kC, QStringLiteral("x")), QStringLiteral("P1"), kAll);
        view.removeRowid(2, VeskCollectionKey(kC, QStringLiteral("x")), 3, kAll);
        view.removeRowid(77, VeskCollectionKey(kC, QStringLiteral("x")));
        EXPECT_TRUE(view.viewConnection()->changes().empty());
        EXPECT_TRUE(view.viewConnection()->dirtyPages().isEmpty());
    });
    platform::Logging::flush();
    EXPECT_TRUE(
        log->contains(QStringLiteral("collection(c) key(x) expected to be in page(P1), but is missing")));
    EXPECT_TRUE(log->contains(QStringLiteral("Unable to remove rowid at groupIndex(3) in group(all)")));
    EXPECT_EQ(pageCounts(m_b, kAll), QStringLiteral("3"));
}
