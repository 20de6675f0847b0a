// The page store's look-ups: pending changes of the running transaction shadow the caches and the
// tables, misses are remembered, the null marker never reaches a caller, rows are found by index
// across pages, and the group index is loaded from the page table with its chains checked.
#include "ViewTestSupport.h"

#include "platform/CaptureSink.h"
#include "platform/Logging.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

using namespace viewtest;

namespace {

const QString P3 = QStringLiteral("P3");

using Mappings = VeskDatabaseViewTransaction::PageKeyMappings;

VeskCollectionKey ck(qint64 rowid)
{
    return VeskCollectionKey(QStringLiteral("c"), QString::number(rowid));
}

QHash<qint64, VeskCollectionKey> keysOf(const std::vector<qint64> &rowids)
{
    QHash<qint64, VeskCollectionKey> keys;
    for (qint64 rowid : rowids)
        keys.insert(rowid, ck(rowid));
    return keys;
}

// "P1:1,2 P2:4" in page key order.
QString mappingsText(const std::optional<Mappings> &mappings)
{
    if (!mappings)
        return QStringLiteral("failed");
    QStringList pageKeys = mappings->keys();
    pageKeys.sort();
    QStringList parts;
    for (const QString &pageKey : pageKeys) {
        QList<qint64> rowids = mappings->value(pageKey).keys();
        std::sort(rowids.begin(), rowids.end());
        QStringList numbers;
        for (qint64 rowid : rowids) {
            EXPECT_EQ(mappings->value(pageKey).value(rowid), ck(rowid));
            numbers << QString::number(rowid);
        }
        parts << pageKey + QLatin1Char(':') + numbers.join(QLatin1Char(','));
    }
    return parts.join(QLatin1Char(' '));
}

VeskDatabaseViewPagePtr sharedPageOf(const std::vector<qint64> &rowids)
{
    auto page = std::make_shared<VeskDatabaseViewPage>();
    for (qint64 rowid : rowids)
        page->addRowid(rowid);
    return page;
}

} // namespace

// Inside a read-write transaction the pending changes answer first: a rowid removed earlier is not
// in the view although the map table still holds it, a rowid placed in a new page is found although
// the table does not hold it yet, and a dropped page is gone although the page table has it.
TEST_F(ViewTest, PendingChangesShadowTheTables)
{
    store({{kAll, {{P1, {1, 2, 3}}, {P2, {4, 5}}}}});
    write(m_a, [&](ViewTransaction &view, Write &transaction) {
        VeskDatabaseViewConnection &connection = *view.viewConnection();
        EXPECT_EQ(view.pageKeyForRowid(2), P1);
        EXPECT_EQ(mappingsText(view.pageKeysForRowids({1, 2, 4, 9}, keysOf({1, 2, 4, 9}))),
                  QStringLiteral("P1:1,2 P2:4"));

        connection.setPendingRowidRemoved(2);
        connection.setPendingPage(P3, sharedPageOf({7}));
        connection.setPendingPageKeyForRowid(7, P3);
        connection.setPendingPageDropped(P2);

        EXPECT_TRUE(view.pageKeyForRowid(2).isNull());
        EXPECT_EQ(view.pageKeyForRowid(7), P3);
        EXPECT_EQ(mappingsText(view.pageKeysForRowids({1, 2, 4, 7, 9}, keysOf({1, 2, 4, 7, 9}))),
                  QStringLiteral("P1:1 P2:4 P3:7"));
        EXPECT_EQ(view.pageForPageKey(P3)->rowidAtIndex(0), 7);
        EXPECT_FALSE(view.pageForPageKey(P2));
        EXPECT_EQ(view.pageForPageKey(P1)->count(), 3u);
        transaction.rollback();
    });
    // The rollback threw it all away: the tables answer again.
    read(m_a, [&](ViewTransaction &view) {
        EXPECT_EQ(view.pageKeyForRowid(2), P1);
        EXPECT_TRUE(view.pageKeyForRowid(7).isNull());
        EXPECT_EQ(view.pageForPageKey(P2)->count(), 2u);
    });
}

// A miss is remembered as "known absent": asking twice reads the map table once, also across
// transactions. Hits are cached the same way; pages too.
TEST_F(ViewTest, RepeatedLookUpsReadTheTablesOnce)
{
    store({{kAll, {{P1, {1, 2, 3}}}}});
    const int maps = mapReads(m_b);
    const int pages = pageReads(m_b);
    read(m_b, [&](ViewTransaction &view) {
        EXPECT_TRUE(view.pageKeyForRowid(99).isNull());
        EXPECT_TRUE(view.pageKeyForRowid(99).isNull());
        EXPECT_EQ(view.pageKeyForRowid(2), P1);
        EXPECT_EQ(view.pageKeyForRowid(2), P1);
        EXPECT_EQ(view.pageForPageKey(P1)->count(), 3u);
    });
    read(m_b, [&](ViewTransaction &view) {
        EXPECT_TRUE(view.pageKeyForRowid(99).isNull());
        EXPECT_EQ(view.pageForPageKey(P1)->count(), 3u);
    });
    EXPECT_EQ(mapReads(m_b) - maps, 2);
    EXPECT_EQ(pageReads(m_b) - pages, 1);

    // The caches hold 40 entries each; a memory warning empties them.
    m_b->flushMemoryWithFlags(1);
    read(m_b, [&](ViewTransaction &view) { EXPECT_TRUE(view.pageKeyForRowid(99).isNull()); });
    EXPECT_EQ(mapReads(m_b) - maps, 3);
}

// A failed read of the map table says nothing about the rowid: it is logged and answered as "not in
// the view" this once, but not remembered, so the next look-up reads the table again. The batched
// look-up answers nothing at all.
TEST_F(ViewTest, FailedReadsAreNotRemembered)
{
    store({{kAll, {{P1, {1, 2}}}}});
    read(m_b, [&](ViewTransaction &view) { EXPECT_EQ(view.pageKeyForRowid(2), P1); });
    executeOnA(QStringLiteral("ALTER TABLE view_v_map RENAME TO elsewhere;"));
    const auto log = platform::Logging::setUpForTesting();
    read(m_b, [&](ViewTransaction &view) {
        EXPECT_TRUE(view.pageKeyForRowid(1).isNull());
        EXPECT_EQ(mappingsText(view.pageKeysForRowids({1}, keysOf({1}))), QStringLiteral("failed"));
    });
    platform::Logging::flush();
    EXPECT_TRUE(log->contains(QStringLiteral("pageKeyForRowid (v): Error executing statement: 1")));
    EXPECT_TRUE(log->contains(QStringLiteral("pageKeysForRowids (v): Error creating statement")));

    executeOnA(QStringLiteral("ALTER TABLE elsewhere RENAME TO view_v_map;"));
    read(m_b, [&](ViewTransaction &view) { EXPECT_EQ(view.pageKeyForRowid(1), P1); });
}

// Rows by index walk the page metadata, skipping empty pages; the last row skips trailing ones.
TEST_F(ViewTest, RowsByIndexAcrossPages)
{
    store({{kAll, {{P1, {1, 2}}, {P2, {}}, {P3, {3, 4, 5}}, {QStringLiteral("P4"), {}}}},
           {QStringLiteral("other"), {{QStringLiteral("Q1"), {8}}}}});
    read(m_a, [&](ViewTransaction &view) {
        const struct
        {
            quint32 index;
            bool found;
            qint64 rowid;
        } cases[] = {{0, true, 1}, {1, true, 2}, {2, true, 3}, {4, true, 5}, {5, false, 0}, {100, false, 0}};
        for (const auto &c : cases) {
            qint64 rowid = -1;
            EXPECT_EQ(view.getRowid(&rowid, c.index, kAll), c.found) << c.index;
            EXPECT_EQ(rowid, c.rowid) << c.index;
        }
        qint64 rowid = -1;
        EXPECT_FALSE(view.getRowid(&rowid, 0, QStringLiteral("missing")));
        EXPECT_TRUE(view.getLastRowid(&rowid, kAll));
        EXPECT_EQ(rowid, 5);
        EXPECT_FALSE(view.getLastRowid(&rowid, QStringLiteral("missing")));

        EXPECT_EQ(view.indexForRowid(1, kAll, P1), 0u);
        EXPECT_EQ(view.indexForRowid(4, kAll, P3), 3u);
        EXPECT_EQ(view.indexForRowid(8, QStringLiteral("other"), QStringLiteral("Q1")), 0u);
        EXPECT_EQ(view.groupForPageKey(P3), kAll);
        EXPECT_EQ(view.groupForPageKey(QStringLiteral("Q1")), QStringLiteral("other"));
        EXPECT_TRUE(view.groupForPageKey(QStringLiteral("nope")).isNull());
    });
}

// A row that is not where the caller says has no index: "not found" and a log line, never the
// index of whatever row is there.
TEST_F(ViewTest, IndexOfAMissingRowIsNotFound)
{
    store(
        {{kAll, {{P1, {1, 2}}, {P2, {3}}}}, {QStringLiteral("short"), {{QStringLiteral("S1"), {6, 7}, 5}}}});
    const auto log = platform::Logging::setUpForTesting();
    read(m_a, [&](ViewTransaction &view) {
        EXPECT_EQ(view.indexForRowid(3, kAll, P1), ViewNotFound);
        EXPECT_EQ(view.indexForRowid(3, kAll, QStringLiteral("elsewhere")), ViewNotFound);
        EXPECT_EQ(view.indexForRowid(3, QStringLiteral("missing"), P2), ViewNotFound);
        // A page row whose count claims more rows than its blob holds gives no row past the blob.
        qint64 rowid = -1;
        EXPECT_TRUE(view.getRowid(&rowid, 1, QStringLiteral("short")));
        EXPECT_EQ(rowid, 7);
        EXPECT_FALSE(view.getRowid(&rowid, 3, QStringLiteral("short")));
    });
    platform::Logging::flush();
    EXPECT_TRUE(log->contains(
        QStringLiteral("indexForRowid (v): rowid(3) expected to be in page(P1), but is missing")));
    EXPECT_TRUE(
        log->contains(QStringLiteral("indexForRowid (v): page(elsewhere) expected to be in group(all)")));
    EXPECT_TRUE(log->contains(QStringLiteral("getRowid (v): page(S1) holds 2 rowids, its metadata says 5")));
}

// The batched look-up goes in chunks of the handle's host-parameter limit.
TEST_F(ViewTest, BatchedLookUpInChunks)
{
    store({{kAll, {{P1, {1, 2, 3}}, {P2, {4, 5}}}}});
    m_a->readWithBlock([&](Read &transaction) {
        sqlite3 *db = transaction.connection()->db();
        const int limit = sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, 2);
        auto view = std::dynamic_pointer_cast<ViewTransaction>(transaction.ext(kView));
        ASSERT_TRUE(view);
        const std::vector<qint64> rowids{5, 1, 9, 3, 4, 2, 10};
        EXPECT_EQ(mappingsText(view->pageKeysForRowids(rowids, keysOf(rowids))),
                  QStringLiteral("P1:1,2,3 P2:4,5"));
        EXPECT_EQ(mappingsText(view->pageKeysForRowids({}, {})), QString());
        sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, limit);
    });
}

// Each broken chain leaves the connection without an index (and without the view's transaction
// object), with its log line; a later transaction loads the repaired table.
TEST_F(ViewTest, LoadingChecksEveryChain)
{
    const struct
    {
        QString sql;
        QString logged;
    } cases[] = {
        // Two first pages.
        {QStringLiteral("INSERT INTO view_v_page VALUES ('A', 'g', NULL, 1, x'0100000000000000');"
                        "INSERT INTO view_v_page VALUES ('B', 'g', NULL, 1, x'0200000000000000');"),
         QStringLiteral("prepareIfNeeded (v): Missing key page(s) in group(g)")},
        // No first page.
        {QStringLiteral("INSERT INTO view_v_page VALUES ('A', 'g', 'B', 1, x'0100000000000000');"
                        "INSERT INTO view_v_page VALUES ('B', 'g', 'A', 1, x'0200000000000000');"),
         QStringLiteral("prepareIfNeeded (v): Missing key page(s) in group(g)")},
        // A page that names a page of another group.
        {QStringLiteral("INSERT INTO view_v_page VALUES ('A', 'g', NULL, 1, x'0100000000000000');"
                        "INSERT INTO view_v_page VALUES ('B', 'h', NULL, 1, x'0200000000000000');"
                        "INSERT INTO view_v_page VALUES ('C', 'g', 'B', 1, x'0300000000000000');"),
         QStringLiteral("prepareIfNeeded (v): Missing key page(s) in group(g)")},
        // A negative count skips its page, which breaks the chain of the page after it.
        {QStringLiteral("INSERT INTO view_v_page VALUES ('A', 'g', NULL, -1, x'0100000000000000');"
                        "INSERT INTO view_v_page VALUES ('B', 'g', 'A', 1, x'0200000000000000');"),
         QStringLiteral("prepareIfNeeded (v): Encountered invalid count: -1")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.logged.toStdString());
        executeOnA(QStringLiteral("DELETE FROM view_v_page;") + c.sql);
        const auto log = platform::Logging::setUpForTesting();
        const auto fresh = m_database->newConnection();
        fresh->readWithBlock([&](Read &transaction) { EXPECT_FALSE(transaction.ext(kView)); });
        platform::Logging::flush();
        EXPECT_TRUE(log->contains(c.logged));
        EXPECT_FALSE(viewConnection(fresh)->groupIndex());

        executeOnA(QStringLiteral("DELETE FROM view_v_page;"));
        read(fresh,
             [&](ViewTransaction &view) { EXPECT_EQ(view.viewConnection()->groupIndex()->groupCount(), 0); });
    }
}

TEST_F(ViewTest, LoadedIndexHoldsChainsInOrder)
{
    // Rows in the table in another order than the chain.
    executeOnA(QStringLiteral(
        "INSERT INTO view_v_page VALUES ('C', 'g', 'B', 1, x'0300000000000000');"
        "INSERT INTO view_v_page VALUES ('A', 'g', NULL, 2, x'01000000000000000400000000000000');"
        "INSERT INTO view_v_page VALUES ('B', 'g', 'A', 1, x'0200000000000000');"
        "INSERT INTO view_v_page VALUES ('E', '', NULL, 1, x'0500000000000000');"));
    read(m_b, [&](ViewTransaction &view) {
        const VeskDatabaseViewGroupIndex *index = view.viewConnection()->groupIndex();
        ASSERT_TRUE(index);
        EXPECT_EQ(index->groupCount(), 2);
        QStringList chain;
        for (const VeskDatabaseViewPageMetadata &page : *index->pagesForGroup(QStringLiteral("g")))
            chain << QStringLiteral("%1<%2:%3")
                         .arg(page.pageKey,
                              page.prevPageKey.isNull() ? QStringLiteral("-") : page.prevPageKey)
                         .arg(page.count);
        EXPECT_EQ(chain,
                  (QStringList{QStringLiteral("A<-:2"), QStringLiteral("B<A:1"), QStringLiteral("C<B:1")}));
        // The group "" is a group.
        ASSERT_TRUE(index->pagesForGroup(QStringLiteral("")));
        EXPECT_EQ(view.groupForPageKey(QStringLiteral("E")), QStringLiteral(""));
        qint64 rowid = 0;
        EXPECT_TRUE(view.getRowid(&rowid, 1, QStringLiteral("g")));
        EXPECT_EQ(rowid, 4);
    });
}
