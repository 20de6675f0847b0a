// A view kept in memory: its three memory tables are registered with the view and go with it, and
// the page store reads rows, pages and page metadata from them as it reads the SQLite tables of a
// persistent view.
#include "ViewTestSupport.h"

#include "VeskDatabase/VeskMemoryTable.h"
#include "platform/Value.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace viewtest;

namespace {

const QString kMemory = QStringLiteral("m");

// Its pages are written by hand: no stored row is ever offered to it.
std::shared_ptr<VeskDatabaseView> memoryView()
{
    VeskDatabaseViewOptions options;
    options.setIsPersistent(false);
    options.setAllowedCollections(QSet<QString>());
    return keyView(QString(), options);
}

VeskViewStoredPage storedPage(const std::vector<qint64> &rowids)
{
    auto page = std::make_shared<VeskDatabaseViewPage>();
    for (qint64 rowid : rowids)
        page->addRowid(rowid);
    return page;
}

class MemoryViewTest : public ViewTest
{
protected:
    void SetUp() override
    {
        ViewTest::SetUp();
        ASSERT_TRUE(m_database->registerExtension(memoryView(), kMemory));
    }

    // `block` with the memory view's transaction.
    void inView(const std::shared_ptr<VeskDatabaseConnection> &connection,
                const std::function<void(ViewTransaction &)> &block)
    {
        connection->readWithBlock([&](Read &transaction) {
            auto view = std::dynamic_pointer_cast<ViewTransaction>(transaction.ext(kMemory));
            ASSERT_TRUE(view);
            block(*view);
        });
    }

    // Pages of the group "all" in chain order, written into the memory tables by A in a commit that
    // also stores a row, so that the other connections move to its snapshot.
    void storePages(const QList<QPair<QString, std::vector<qint64>>> &pages)
    {
        m_a->readWriteWithBlock([&](Write &transaction) {
            const auto map = transaction.memoryTableTransaction(QStringLiteral("view_m_map"));
            const auto page = transaction.memoryTableTransaction(QStringLiteral("view_m_page"));
            const auto metadata = transaction.memoryTableTransaction(QStringLiteral("view_m_pageMetadata"));
            ASSERT_TRUE(map && page && metadata);
            QString previous;
            for (const auto &[pageKey, rowids] : pages) {
                for (qint64 rowid : rowids)
                    map->setObject(pageKey, rowid);
                page->setObject(QVariant::fromValue(storedPage(rowids)), pageKey);
                metadata->setObject(QVariant::fromValue(VeskDatabaseViewPageMetadata{pageKey, previous, kAll,
                                                                                     quint32(rowids.size())}),
                                    pageKey);
                previous = pageKey;
            }
            for (const auto &table : {map, page, metadata})
                table->commit();
            transaction.setObject(platform::Value::make(1), QStringLiteral("k"), QStringLiteral("c"));
        });
    }
};

} // namespace

TEST_F(MemoryViewTest, TablesComeAndGoWithTheView)
{
    const QStringList names{QStringLiteral("view_m_map"), QStringLiteral("view_m_page"),
                            QStringLiteral("view_m_pageMetadata")};
    for (const QString &name : names)
        EXPECT_TRUE(m_b->registeredTables().contains(name)) << name.toStdString();

    m_database->unregisterExtension(kMemory);
    m_a->readWithBlock([&](Read &) {
        for (const QString &name : names)
            EXPECT_FALSE(m_a->registeredTables().contains(name)) << name.toStdString();
    });
    // Made anew on the next registration.
    ASSERT_TRUE(m_database->registerExtension(memoryView(), kMemory));
    inView(m_b, [&](ViewTransaction &view) {
        EXPECT_TRUE(view.mapTableTransaction());
        EXPECT_EQ(view.viewConnection()->groupIndex()->groupCount(), 0);
    });
}

TEST_F(MemoryViewTest, LookUpsReadTheMemoryTables)
{
    storePages({{QStringLiteral("P1"), {1, 2}}, {QStringLiteral("P2"), {3}}});
    inView(m_b, [&](ViewTransaction &view) {
        EXPECT_EQ(view.pageKeyForRowid(3), QStringLiteral("P2"));
        EXPECT_TRUE(view.pageKeyForRowid(4).isNull());
        const auto keys = view.pageKeysForRowids({1, 3, 4}, {});
        ASSERT_TRUE(keys);
        EXPECT_EQ(keys->value(QStringLiteral("P1")).keys(), QList<qint64>{1});
        EXPECT_EQ(keys->value(QStringLiteral("P2")).keys(), QList<qint64>{3});
        EXPECT_EQ(keys->size(), 2);

        qint64 rowid = 0;
        EXPECT_TRUE(view.getRowid(&rowid, 2, kAll));
        EXPECT_EQ(rowid, 3);
        EXPECT_EQ(view.indexForRowid(2, kAll, QStringLiteral("P1")), 1u);

        // The connection's page is its own copy: changing it leaves the table alone.
        view.pageForPageKey(QStringLiteral("P1"))->removeAllRowids();
        view.viewConnection()->pageCache().removeAllObjects();
        EXPECT_EQ(view.pageForPageKey(QStringLiteral("P1"))->count(), 2u);
    });
}

// A read-write transaction's versions in the memory tables go with its rollback.
TEST_F(MemoryViewTest, RollbackTakesTheTablesVersionsBack)
{
    storePages({{QStringLiteral("P1"), {1}}});
    m_a->readWriteWithBlock([&](Write &transaction) {
        auto view = std::dynamic_pointer_cast<ViewTransaction>(transaction.ext(kMemory));
        ASSERT_TRUE(view);
        view->mapTableTransaction()->removeAllObjects();
        view->pageTableTransaction()->removeAllObjects();
        EXPECT_TRUE(view->pageKeyForRowid(1).isNull());
        EXPECT_FALSE(view->pageForPageKey(QStringLiteral("P1")));
        transaction.rollback();
    });
    for (const auto &connection : {m_a, m_b}) {
        inView(connection, [&](ViewTransaction &view) {
            EXPECT_EQ(view.pageKeyForRowid(1), QStringLiteral("P1"));
            EXPECT_EQ(view.pageForPageKey(QStringLiteral("P1"))->count(), 1u);
        });
    }
}

// A COMMIT that fails after the view's commit step takes the memory tables' versions back too, so
// the next commit, which lands on the same snapshot, does not publish them.
TEST_F(MemoryViewTest, FailedCommitTakesTheTablesVersionsBack)
{
    storePages({{QStringLiteral("P1"), {1}}});
    failCommitsWithPoisonOn(m_a);
    const quint64 snapshot = m_a->snapshot();
    m_a->readWriteWithBlock([&](Write &transaction) {
        auto view = std::dynamic_pointer_cast<ViewTransaction>(transaction.ext(kMemory));
        ASSERT_TRUE(view);
        view->mapTableTransaction()->setObject(QStringLiteral("P1"), qint64(5));
        view->pageTableTransaction()->removeAllObjects();
        transaction.setObject(platform::Value::make(1), kPoisonKey, QStringLiteral("c"));
    });
    EXPECT_EQ(m_a->snapshot(), snapshot);
    m_a->readWriteWithBlock([&](Write &transaction) {
        transaction.setObject(platform::Value::make(2), QStringLiteral("next"), QStringLiteral("c"));
    });
    EXPECT_EQ(m_a->snapshot(), snapshot + 1);
    for (const auto &connection : {m_a, m_b}) {
        inView(connection, [&](ViewTransaction &view) {
            EXPECT_TRUE(view.pageKeyForRowid(5).isNull());
            const VeskDatabaseViewPagePtr page = view.pageForPageKey(QStringLiteral("P1"));
            ASSERT_TRUE(page);
            EXPECT_EQ(page->count(), 1u);
        });
    }
}

// A commit that changes only a view kept in memory leaves the store file as it was; once no reader
// needs them, the memory tables let go of the versions before it. A read that starts behind such a
// commit while another connection writes (so that it fixes its snapshot from the file) still reads
// the view as the commit left it.
TEST_F(MemoryViewTest, ReadBehindAMemoryOnlyCommitSeesIt)
{
    const QString P1 = QStringLiteral("P1");
    storePages({{P1, {1}}});

    // B's first read holds B's queue; a second read of B is queued behind it, ahead of the delivery
    // of the commit that follows.
    std::promise<void> firstRunning;
    std::promise<void> releaseFirst;
    std::promise<void> secondDone;
    QString seen;
    std::thread first([&] {
        m_b->readWithBlock([&](Read &transaction) {
            transaction.objectForKey(QStringLiteral("k"), QStringLiteral("c")); // fixes its snapshot
            m_b->asyncReadWithBlock([&](Read &second) {
                auto view = std::dynamic_pointer_cast<ViewTransaction>(second.ext(kMemory));
                const VeskDatabaseViewGroupPages *pages =
                    view ? view->viewConnection()->groupIndex()->pagesForGroup(kAll) : nullptr;
                const VeskDatabaseViewPagePtr page = view ? view->pageForPageKey(P1) : nullptr;
                seen = QStringLiteral("index %1, page %2")
                           .arg(pages ? pages->rowCount() : 0)
                           .arg(page ? page->count() : 0);
                secondDone.set_value();
            });
            firstRunning.set_value();
            releaseFirst.get_future().wait();
        });
    });
    firstRunning.get_future().wait();

    // The memory-only commit: P1 gets a second rowid.
    m_a->readWriteWithBlock([&](Write &transaction) {
        auto view = std::dynamic_pointer_cast<ViewTransaction>(transaction.ext(kMemory));
        ASSERT_TRUE(view);
        VeskDatabaseViewConnection &connection = *view->viewConnection();
        const VeskDatabaseViewPagePtr page = view->pageForPageKey(P1);
        page->addRowid(2);
        connection.setPendingPage(P1, page);
        connection.setPendingPageKeyForRowid(2, P1);
        connection.groupIndex()->mutablePagesForGroup(kAll).setCount(0, 2);
        view->pageTableTransaction()->setObject(QVariant::fromValue(storedPage({1, 2})), P1);
        view->pageMetadataTableTransaction()->setObject(
            QVariant::fromValue(VeskDatabaseViewPageMetadata{P1, QString(), kAll, 2}), P1);
        view->mapTableTransaction()->setObject(P1, qint64(2));
    });

    // Another connection writes while B's first read ends and its second one starts.
    const auto writer = m_database->newConnection();
    std::promise<void> writing;
    std::thread write([&] {
        writer->readWriteWithBlock([&](Write &) {
            writing.set_value();
            EXPECT_EQ(secondDone.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
        });
    });
    writing.get_future().wait();
    releaseFirst.set_value();
    first.join();
    write.join();
    EXPECT_EQ(seen.toStdString(), "index 2, page 2");
}
