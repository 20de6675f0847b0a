// The view connection between transactions: what a commit publishes, how another connection's
// caches and group index follow it, what a rollback throws away, and the group index's copy on
// write that lets commits share unchanged groups.
#include "ViewTestSupport.h"

#include "platform/NotificationCenter.h"
#include "platform/Value.h"

#include <gtest/gtest.h>

using namespace viewtest;

namespace {

std::vector<qint64> rowidsOfShared(const VeskDatabaseViewPagePtr &page)
{
    std::vector<qint64> rowids;
    if (page)
        page->enumerateRowids([&](qint64 rowid, quint32, bool &) { rowids.push_back(rowid); });
    return rowids;
}

QStringList counts(const VeskDatabaseViewGroupIndex &index, const QString &group)
{
    QStringList out;
    if (const auto *pages = index.pagesForGroup(group)) {
        for (const VeskDatabaseViewPageMetadata &page : *pages)
            out << QStringLiteral("%1:%2").arg(page.pageKey).arg(page.count);
    }
    return out;
}

} // namespace

// A connection that warmed its caches before another connection's commit reads the committed pages
// and rowids afterwards, from its caches, without asking the tables again (which the commit did not
// even write here: only the change set can have told it).
TEST_F(ViewTest, CommittedPagesReachAConnectionWithWarmCaches)
{
    store({{kAll, {{P1, {1, 2, 3}}, {P2, {4, 5}}}}});
    read(m_b, [&](ViewTransaction &view) {
        EXPECT_EQ(rowidsOfShared(view.pageForPageKey(P1)), (std::vector<qint64>{1, 2, 3}));
        EXPECT_EQ(rowidsOfShared(view.pageForPageKey(P2)), (std::vector<qint64>{4, 5}));
        EXPECT_TRUE(view.pageKeyForRowid(9).isNull());
        EXPECT_EQ(view.pageKeyForRowid(4), P2);
    });
    const int maps = mapReads(m_b);
    const int pages = pageReads(m_b);

    write(m_a, [&](ViewTransaction &view, Write &) {
        VeskDatabaseViewConnection &connection = *view.viewConnection();
        const VeskDatabaseViewPagePtr first = view.pageForPageKey(P1);
        first->addRowid(9);
        connection.setPendingPage(P1, first);
        connection.setPendingPageKeyForRowid(9, P1);
        const VeskDatabaseViewPagePtr second = view.pageForPageKey(P2);
        second->removeRowidAtIndex(0);
        connection.setPendingPage(P2, second);
        connection.setPendingRowidRemoved(4);
        VeskDatabaseViewGroupPages &metadata = connection.groupIndex()->mutablePagesForGroup(kAll);
        metadata.setCount(0, 4);
        metadata.setCount(1, 1);
    });

    read(m_b, [&](ViewTransaction &view) {
        EXPECT_EQ(rowidsOfShared(view.pageForPageKey(P1)), (std::vector<qint64>{1, 2, 3, 9}));
        EXPECT_EQ(rowidsOfShared(view.pageForPageKey(P2)), (std::vector<qint64>{5}));
        EXPECT_EQ(view.pageKeyForRowid(9), P1);
        // A rowid that left the view leaves the cache; the committed map table answers for it.
        EXPECT_FALSE(view.viewConnection()->mapCache().containsKey(4));
        qint64 rowid = 0;
        EXPECT_TRUE(view.getRowid(&rowid, 3, kAll));
        EXPECT_EQ(rowid, 9);
        EXPECT_TRUE(view.getRowid(&rowid, 4, kAll));
        EXPECT_EQ(rowid, 5);
        EXPECT_EQ(counts(*view.viewConnection()->groupIndex(), kAll), (QStringList{"P1:4", "P2:1"}));
    });
    EXPECT_EQ(mapReads(m_b), maps);
    EXPECT_EQ(pageReads(m_b), pages);

    // B's pages are its own copies: A changing its page in place later does not reach them.
    write(m_a, [&](ViewTransaction &view, Write &transaction) {
        view.pageForPageKey(P1)->removeAllRowids();
        transaction.rollback();
    });
    read(m_b, [&](ViewTransaction &view) { EXPECT_EQ(view.pageForPageKey(P1)->count(), 4u); });
}

// What a commit publishes, by what its transaction changed.
TEST_F(ViewTest, PublishedChangeSets)
{
    store({{kAll, {{P1, {1, 2}}, {P2, {3}}}}});
    const auto publish = [&](const std::function<void(ViewTransaction &)> &change) {
        QVariantMap internal;
        QVariantMap external;
        bool disk = false;
        write(m_a, [&](ViewTransaction &view, Write &transaction) {
            change(view);
            view.viewConnection()->getInternalChangeset(&internal, &external, &disk);
            transaction.rollback();
        });
        QStringList keys = internal.keys() + external.keys();
        keys.sort();
        return keys.join(QLatin1Char(' ')) + (disk ? QStringLiteral(" +disk") : QString());
    };

    EXPECT_EQ(publish([](ViewTransaction &view) { view.pageKeyForRowid(1); }), QString());
    // Only a link changed: the pages' metadata travels, no map or page entry.
    EXPECT_EQ(publish([](ViewTransaction &view) {
                  VeskDatabaseViewConnection &connection = *view.viewConnection();
                  connection.groupIndex()->mutablePagesForGroup(kAll).setPrevPageKey(1, QStringLiteral("X"));
                  connection.setPendingLink(P2);
              }),
              QStringLiteral("groupChanges +disk"));
    EXPECT_EQ(publish([](ViewTransaction &view) {
                  view.viewConnection()->setPendingRowidRemoved(1);
                  view.viewConnection()->appendChange(VeskDatabaseViewRowChange::deleteKey(
                      VeskCollectionKey(QStringLiteral("c"), QStringLiteral("1")), kAll, 0));
              }),
              QStringLiteral("changes dirtyMaps +disk"));
    EXPECT_EQ(publish([](ViewTransaction &view) { view.viewConnection()->setPendingPageDropped(P2); }),
              QStringLiteral("dirtyPages +disk"));
    EXPECT_EQ(publish([](ViewTransaction &view) { view.viewConnection()->setPendingReset(); }),
              QStringLiteral("groupChanges reset +disk"));
}

// A link-only commit still reaches the other connections' page metadata.
TEST_F(ViewTest, LinkOnlyCommitMovesOtherConnectionsMetadata)
{
    store({{kAll, {{P1, {1}}, {P2, {2}}}}});
    read(m_b, [&](ViewTransaction &) {});
    write(m_a, [&](ViewTransaction &view, Write &) {
        VeskDatabaseViewConnection &connection = *view.viewConnection();
        connection.groupIndex()->mutablePagesForGroup(kAll).setPrevPageKey(1, QStringLiteral("X"));
        connection.setPendingLink(P2);
    });
    read(m_b, [&](ViewTransaction &view) {
        EXPECT_EQ(view.viewConnection()->groupIndex()->pagesForGroup(kAll)->operator[](1).prevPageKey,
                  QStringLiteral("X"));
    });
}

// Emptying the whole view reaches the others: their index holds only what the commit made, and
// their caches keep no entry the commit did not name.
TEST_F(ViewTest, ResetEmptiesOtherConnections)
{
    store({{kAll, {{P1, {1, 2}}}}, {QStringLiteral("old"), {{P2, {3}}}}});
    read(m_b, [&](ViewTransaction &view) {
        view.pageForPageKey(P1);
        view.pageForPageKey(P2);
        view.pageKeyForRowid(1);
        view.pageKeyForRowid(3);
        view.pageKeyForRowid(7);
    });
    write(m_a, [&](ViewTransaction &view, Write &) {
        VeskDatabaseViewConnection &connection = *view.viewConnection();
        connection.setPendingReset();
        const QString fresh = QStringLiteral("N");
        connection.setPendingPage(fresh, std::make_shared<VeskDatabaseViewPage>());
        connection.pageCache().objectForKey(fresh)->get()->addRowid(7);
        connection.setPendingPageKeyForRowid(7, fresh);
        VeskDatabaseViewGroupIndex &index = *connection.groupIndex();
        index.mutablePagesForGroup(QStringLiteral("fresh"))
            .append({fresh, QString(), QStringLiteral("fresh"), 1});
        index.setGroupForPageKey(fresh, QStringLiteral("fresh"));
    });
    read(m_b, [&](ViewTransaction &view) {
        VeskDatabaseViewConnection &connection = *view.viewConnection();
        EXPECT_EQ(connection.groupIndex()->groups(), QStringList{QStringLiteral("fresh")});
        EXPECT_TRUE(view.groupForPageKey(P1).isNull());
        EXPECT_EQ(view.groupForPageKey(QStringLiteral("N")), QStringLiteral("fresh"));
        EXPECT_EQ(connection.pageCache().count(), 0u);
        ASSERT_EQ(connection.mapCache().count(), 1u);
        EXPECT_EQ(*connection.mapCache().peekObjectForKey(7), QStringLiteral("N"));
    });
}

// A rollback throws the loaded index and both caches away; the next transaction loads the index
// from the tables again.
TEST_F(ViewTest, RollbackStartsOverFromTheTables)
{
    store({{kAll, {{P1, {1, 2}}}}});
    const int pages = pageReads(m_a);
    write(m_a, [&](ViewTransaction &view, Write &transaction) {
        VeskDatabaseViewConnection &connection = *view.viewConnection();
        const VeskDatabaseViewPagePtr page = view.pageForPageKey(P1);
        page->addRowid(3);
        connection.setPendingPage(P1, page);
        connection.groupIndex()->mutablePagesForGroup(kAll).setCount(0, 3);
        transaction.rollback();
    });
    const auto connection = viewConnection(m_a);
    m_a->readWithBlock([&](Read &) {
        EXPECT_FALSE(connection->groupIndex());
        EXPECT_EQ(connection->pageCache().count(), 0u);
        EXPECT_EQ(connection->mapCache().count(), 0u);
        EXPECT_TRUE(connection->dirtyPages().isEmpty());
    });
    read(m_a, [&](ViewTransaction &view) {
        EXPECT_EQ(counts(*view.viewConnection()->groupIndex(), kAll), QStringList{"P1:2"});
        EXPECT_EQ(rowidsOfShared(view.pageForPageKey(P1)), (std::vector<qint64>{1, 2}));
    });
    EXPECT_EQ(pageReads(m_a) - pages, 2);
}

// A COMMIT that fails after the view's commit step is a rollback: the writer starts over from the
// tables, and the other connections never hear of it.
TEST_F(ViewTest, FailedCommitStartsOverFromTheTables)
{
    store({{kAll, {{P1, {1, 2}}}}});
    read(m_b, [&](ViewTransaction &view) {
        view.pageForPageKey(P1);
        view.pageKeyForRowid(3);
    });
    failCommitsWithPoisonOn(m_a);
    write(m_a, [&](ViewTransaction &view, Write &transaction) {
        VeskDatabaseViewConnection &connection = *view.viewConnection();
        const VeskDatabaseViewPagePtr page = view.pageForPageKey(P1);
        page->addRowid(3);
        connection.setPendingPage(P1, page);
        connection.setPendingPageKeyForRowid(3, P1);
        connection.groupIndex()->mutablePagesForGroup(kAll).setCount(0, 3);
        transaction.setObject(platform::Value::make(1), kPoisonKey, QStringLiteral("c"));
    });
    for (const auto &connection : {m_a, m_b}) {
        read(connection, [&](ViewTransaction &view) {
            EXPECT_EQ(counts(*view.viewConnection()->groupIndex(), kAll), QStringList{"P1:2"});
            EXPECT_EQ(rowidsOfShared(view.pageForPageKey(P1)), (std::vector<qint64>{1, 2}));
            EXPECT_TRUE(view.pageKeyForRowid(3).isNull());
        });
    }
}

// Commits hand other connections the changed groups' arrays themselves; unchanged groups stay as
// each connection had them, and a connection copies a shared array before it changes it.
TEST_F(ViewTest, CommitsShareGroupsAndCopyOnWrite)
{
    store({{QStringLiteral("g1"), {{P1, {1}}}}, {QStringLiteral("g2"), {{P2, {2}}}}});
    const auto identity = [&](const std::shared_ptr<VeskDatabaseConnection> &c, const QString &group) {
        const void *id = nullptr;
        read(c, [&](ViewTransaction &view) {
            id = view.viewConnection()->groupIndex()->pagesIdentityForTesting(group);
        });
        return id;
    };
    const void *bG2 = identity(m_b, QStringLiteral("g2"));
    identity(m_a, QStringLiteral("g1"));

    write(m_a, [&](ViewTransaction &view, Write &) {
        view.viewConnection()->groupIndex()->mutablePagesForGroup(QStringLiteral("g1")).setCount(0, 7);
        view.viewConnection()->setPendingLink(P1);
    });
    const void *aG1 = identity(m_a, QStringLiteral("g1"));
    EXPECT_EQ(identity(m_b, QStringLiteral("g1")), aG1);
    EXPECT_EQ(identity(m_b, QStringLiteral("g2")), bG2);

    // A's next change copies the array it now shares with B; B keeps what was committed.
    write(m_a, [&](ViewTransaction &view, Write &transaction) {
        view.viewConnection()->groupIndex()->mutablePagesForGroup(QStringLiteral("g1")).setCount(0, 8);
        EXPECT_NE(view.viewConnection()->groupIndex()->pagesIdentityForTesting(QStringLiteral("g1")), aG1);
        transaction.rollback();
    });
    read(m_b, [&](ViewTransaction &view) {
        EXPECT_EQ(counts(*view.viewConnection()->groupIndex(), QStringLiteral("g1")), QStringList{"P1:7"});
    });
}

// The change log of a commit reaches the modified notification under "extensions", the view's
// name and "changes"; a commit that changed the view's pages only, or nothing of it, carries none.
TEST_F(ViewTest, ChangeLogTravelsInTheModifiedNotification)
{
    store({{kAll, {{P1, {1}}}}});
    // Only this test's commits: the registration's notice may still be on its way.
    const quint64 before = m_a->snapshot();
    QList<platform::Notification> notes;
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("VeskDatabaseModifiedNotification"), m_database,
        [&](const platform::Notification &note) {
            if (note.userInfo().value(QStringLiteral("snapshot")).toULongLong() > before)
                notes << note;
        });

    const VeskCollectionKey key(QStringLiteral("c"), QStringLiteral("k"));
    write(m_a, [&](ViewTransaction &view, Write &) {
        view.viewConnection()->appendChange(
            VeskDatabaseViewSectionChange::insertGroup(QStringLiteral("new")));
        view.viewConnection()->appendChange(
            VeskDatabaseViewRowChange::insertKey(key, QStringLiteral("new"), 0));
        view.viewConnection()->setPendingLink(P1);
    });
    write(m_a, [&](ViewTransaction &view, Write &) { view.viewConnection()->setPendingLink(P1); });
    ASSERT_TRUE(testsupport::waitFor([&] { return notes.size() == 2; }));
    platform::NotificationCenter::defaultCenter().removeObserver(token);

    const auto changes = VeskDatabaseViewConnection::changesInNotification(notes[0], kView);
    ASSERT_TRUE(changes);
    ASSERT_EQ(changes->size(), 2u);
    EXPECT_EQ(vsk_description((*changes)[0]),
              QStringLiteral("<VeskDatabaseViewSectionChange: Insert group(new)"));
    EXPECT_EQ(std::get<VeskDatabaseViewRowChange>((*changes)[1]).collectionKey(), key);
    EXPECT_FALSE(VeskDatabaseViewConnection::changesInNotification(notes[1], kView));

    const auto b = viewConnection(m_b);
    EXPECT_TRUE(b->hasChangesForNotifications(notes));
    EXPECT_FALSE(b->hasChangesForNotifications({notes[1]}));
    EXPECT_FALSE(b->hasChangesForNotifications({}));
    // The writer's log is empty again for its next transaction.
    m_a->readWithBlock([&](Read &) { EXPECT_TRUE(viewConnection(m_a)->changes().empty()); });
}
