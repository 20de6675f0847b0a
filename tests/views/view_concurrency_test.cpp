// Several connections commit row moves while others read with warm caches, cold caches and in a
// long-lived read transaction. Each commit moves one rowid to another place (often of another
// group, which may empty a group or make a new one) with the view's own operations, and the commit
// writes the tables; some transactions roll back instead. At every snapshot every connection must
// see one consistent view: each rowid exactly once, in the page its map names, page counts equal
// to the group index's, rows by index in page order. A connection that shared a group with a
// writer must never see the writer's uncommitted or rolled-back changes.
#include "ViewTestSupport.h"

#include "VeskDatabase/VeskMemoryTable.h"
#include "platform/Value.h"

#include <gtest/gtest.h>

#include <QMutex>
#include <QStringList>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

using namespace viewtest;

namespace {

const QStringList kConcurrentGroups{QStringLiteral("g0"), QStringLiteral("g1"), QStringLiteral("g2")};
constexpr int kPagesPerGroup = 3;
constexpr int kRowidsPerPage = 4;
constexpr int kRowids = 3 * kPagesPerGroup * kRowidsPerPage; // fits the caches of 40 entries
// Each thread runs at least this many rounds, and goes on until the time is spent.
constexpr int kMinimumRounds = 25;
constexpr auto kDuration = std::chrono::milliseconds(1500);

// The first few problems any thread finds.
class Problems
{
public:
    void add(const QString &problem)
    {
        QMutexLocker lock(&m_mutex);
        if (m_list.size() < 10)
            m_list << problem;
        m_any = true;
    }
    bool any() const { return m_any; }
    QString text() const
    {
        QMutexLocker lock(&m_mutex);
        return m_list.join(QLatin1Char('\n'));
    }

private:
    mutable QMutex m_mutex;
    QStringList m_list;
    std::atomic<bool> m_any{false};
};

// Checks the view as `view` sees it and answers its contents ("g0[P:1,2 P:3] g1[...]"), or a null
// string after reporting a problem.
QString checkedContents(ViewTransaction &view, Problems &problems, const char *who)
{
    const auto fail = [&](const QString &what) {
        problems.add(QStringLiteral("%1: %2").arg(QLatin1String(who), what));
        return QString();
    };
    const VeskDatabaseViewGroupIndex *index = view.viewConnection()->groupIndex();
    if (!index)
        return fail(QStringLiteral("no group index"));
    QSet<qint64> seen;
    QStringList groups;
    QStringList names = index->groups();
    names.sort();
    for (const QString &group : std::as_const(names)) {
        const VeskDatabaseViewGroupPages *pages = index->pagesForGroup(group);
        if (pages->empty())
            return fail(QStringLiteral("group %1 without pages").arg(group));
        std::vector<qint64> inOrder;
        QStringList pageTexts;
        for (const VeskDatabaseViewPageMetadata &metadata : *pages) {
            const VeskDatabaseViewPagePtr page = view.pageForPageKey(metadata.pageKey);
            if (!page)
                return fail(QStringLiteral("no page %1").arg(metadata.pageKey));
            if (page->count() != metadata.count)
                return fail(QStringLiteral("page %1 holds %2 rowids, the index says %3")
                                .arg(metadata.pageKey)
                                .arg(page->count())
                                .arg(metadata.count));
            QStringList rowids;
            for (quint32 i = 0; i < page->count(); ++i) {
                const qint64 rowid = page->rowidAtIndex(i);
                if (view.pageKeyForRowid(rowid) != metadata.pageKey)
                    return fail(QStringLiteral("rowid %1 maps to %2, not %3")
                                    .arg(rowid)
                                    .arg(view.pageKeyForRowid(rowid), metadata.pageKey));
                if (seen.contains(rowid))
                    return fail(QStringLiteral("rowid %1 twice").arg(rowid));
                seen.insert(rowid);
                inOrder.push_back(rowid);
                rowids << QString::number(rowid);
            }
            pageTexts << metadata.pageKey + QLatin1Char(':') + rowids.join(QLatin1Char(','));
        }
        for (quint32 i = 0; i <= inOrder.size(); ++i) {
            qint64 rowid = 0;
            const bool found = view.getRowid(&rowid, i, group);
            if (found != (i < inOrder.size()) || (found && rowid != inOrder[i]))
                return fail(QStringLiteral("row %1 of %2 is %3").arg(i).arg(group).arg(found ? rowid : -1));
        }
        groups << group + QLatin1Char('[') + pageTexts.join(QLatin1Char(' ')) + QLatin1Char(']');
    }
    if (seen.size() != kRowids)
        return fail(QStringLiteral("%1 rowids in the view").arg(seen.size()));
    return groups.join(QLatin1Char(' '));
}

void step(sqlite3_stmt *stmt, Problems &problems)
{
    if (!stmt) {
        problems.add(QStringLiteral("no statement"));
        return;
    }
    if (sqlite3_step(stmt) != SQLITE_DONE)
        problems.add(QStringLiteral("write failed: %1").arg(sqlite3_errmsg(sqlite3_db_handle(stmt))));
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
}

// A page and a rowid's map entry as a commit writes them: into the SQLite tables of a persistent
// view, into the memory tables of a view kept in memory.
void writePage(ViewTransaction &view, const VeskDatabaseViewPageMetadata &metadata,
               const VeskDatabaseViewPage &page, Problems &problems)
{
    if (!view.isPersistentView()) {
        view.pageTableTransaction()->setObject(
            QVariant::fromValue(VeskViewStoredPage(std::make_shared<VeskDatabaseViewPage>(page))),
            metadata.pageKey);
        view.pageMetadataTableTransaction()->setObject(QVariant::fromValue(metadata), metadata.pageKey);
        return;
    }
    sqlite3_stmt *stmt = view.viewConnection()->pageTable_updatePageForPageKeyStatement();
    const QByteArray blob = page.serialize();
    const QByteArray key = metadata.pageKey.toUtf8();
    if (stmt) {
        sqlite3_bind_int(stmt, 1, int(page.count()));
        sqlite3_bind_blob(stmt, 2, blob.constData(), int(blob.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 3, key.constData(), int(key.size()), SQLITE_TRANSIENT);
    }
    step(stmt, problems);
}

void writeMap(ViewTransaction &view, qint64 rowid, const QString &pageKey, Problems &problems)
{
    if (!view.isPersistentView()) {
        view.mapTableTransaction()->setObject(pageKey, rowid);
        return;
    }
    sqlite3_stmt *stmt = view.viewConnection()->mapTable_setPageKeyForRowidStatement();
    const QByteArray key = pageKey.toUtf8();
    if (stmt) {
        sqlite3_bind_int64(stmt, 1, rowid);
        sqlite3_bind_text(stmt, 2, key.constData(), int(key.size()), SQLITE_TRANSIENT);
    }
    step(stmt, problems);
}

// The parameter: whether the view is persistent (the fixture's view "v") or kept in memory ("m").
class ViewConcurrencyTest : public ViewTest, public ::testing::WithParamInterface<bool>
{
protected:
    void SetUp() override
    {
        ViewTest::SetUp();
        QList<StoredGroup> groups;
        qint64 rowid = 0;
        for (const QString &group : kConcurrentGroups) {
            StoredGroup stored{group, {}};
            for (int p = 0; p < kPagesPerGroup; ++p) {
                StoredPage page{QStringLiteral("%1p%2").arg(group).arg(p), {}};
                for (int i = 0; i < kRowidsPerPage; ++i)
                    page.rowids.push_back(++rowid);
                stored.pages << page;
            }
            groups << stored;
        }
        if (GetParam()) {
            store(groups);
            return;
        }
        VeskDatabaseViewOptions options;
        options.setIsPersistent(false);
        options.setAllowedCollections(QSet<QString>{QStringLiteral("c")});
        ASSERT_TRUE(m_database->registerExtension(keyView(QString(), options), m_name));
        // The pages go in through the view's own table transactions, which its commit commits; the
        // row (in a collection the view does not take) makes the commit one the other connections
        // move to.
        m_a->readWriteWithBlock([&](Write &transaction) {
            auto view = std::dynamic_pointer_cast<ViewTransaction>(transaction.ext(m_name));
            ASSERT_TRUE(view);
            for (const StoredGroup &group : std::as_const(groups)) {
                QString previous;
                for (const StoredPage &stored : group.pages) {
                    VeskDatabaseViewPage page;
                    for (qint64 rowid : stored.rowids) {
                        page.addRowid(rowid);
                        writeMap(*view, rowid, stored.pageKey, m_problems);
                    }
                    writePage(*view, {stored.pageKey, previous, group.group, page.count()}, page, m_problems);
                    previous = stored.pageKey;
                }
            }
            transaction.setObject(platform::Value::make(1), QStringLiteral("k"), QStringLiteral("other"));
        });
        // The index the registration left is empty; the pages are in the tables now.
        m_a->readWithBlock([&](Read &) {
            std::dynamic_pointer_cast<VeskDatabaseViewConnection>(m_a->extension(m_name))
                ->setGroupIndex(nullptr);
        });
    }

    void inView(const std::shared_ptr<VeskDatabaseConnection> &connection,
                const std::function<void(ViewTransaction &)> &block)
    {
        connection->readWithBlock([&](Read &transaction) {
            auto view = std::dynamic_pointer_cast<ViewTransaction>(transaction.ext(m_name));
            if (view)
                block(*view);
            else
                m_problems.add(QStringLiteral("no view transaction"));
        });
    }

    // One read-write transaction of `connection`: checks what it sees, then moves a random rowid to
    // a random index of a random group (a new group when that group has no rows), as the hooks
    // do; rolls back one time in five.
    void moveOneRowid(const std::shared_ptr<VeskDatabaseConnection> &connection, std::mt19937 &random)
    {
        connection->readWriteWithBlock([&](Write &transaction) {
            auto found = std::dynamic_pointer_cast<ViewTransaction>(transaction.ext(m_name));
            if (!found) {
                m_problems.add(QStringLiteral("writer: no view transaction"));
                return;
            }
            ViewTransaction &view = *found;
            if (checkedContents(view, m_problems, "writer").isNull())
                return;
            const QStringList present = view.allGroups();
            const QString from = present[int(random() % present.size())];
            const quint32 at = quint32(random() % view.numberOfKeysInGroup(from));
            qint64 rowid = 0;
            if (!view.getRowid(&rowid, at, from)) {
                m_problems.add(QStringLiteral("writer: no row %1 in %2").arg(at).arg(from));
                return;
            }
            const VeskCollectionKey key(QStringLiteral("c"), QString::number(rowid));
            view.removeRowid(rowid, key, at, from);

            const QString to = kConcurrentGroups[int(random() % kConcurrentGroups.size())];
            const quint32 rows = view.numberOfKeysInGroup(to);
            if (view.viewConnection()->groupIndex()->pagesForGroup(to))
                view.insertRowid(rowid, key, to, quint32(random() % (rows + 1)), QString());
            else
                view.insertRowid(rowid, key, to);
            if (random() % 5 == 0)
                transaction.rollback();
        });
    }

    // Runs `round` on its own thread until the time is spent and it ran its minimum of rounds, or
    // a problem was found.
    std::thread loop(std::function<void(std::mt19937 &)> round, unsigned seed)
    {
        return std::thread([this, round = std::move(round), seed] {
            std::mt19937 random(seed);
            const auto end = std::chrono::steady_clock::now() + kDuration;
            for (int rounds = 0;
                 !m_problems.any() && (rounds < kMinimumRounds || std::chrono::steady_clock::now() < end);
                 ++rounds)
                round(random);
        });
    }

    const QString m_name = GetParam() ? kView : QStringLiteral("m");
    Problems m_problems;
    std::atomic<int> m_resets{0};
};

} // namespace

TEST_P(ViewConcurrencyTest, WritersAndReadersSeeOneConsistentViewAtEverySnapshot)
{
    std::vector<std::shared_ptr<VeskDatabaseConnection>> writers{m_a, m_database->newConnection(),
                                                                 m_database->newConnection()};
    const auto coldReader = m_database->newConnection();
    const auto longLivedReader = m_database->newConnection();

    m_database->setLongLivedResetProbeForTesting([this] { ++m_resets; });
    std::vector<std::thread> threads;
    for (size_t i = 0; i < writers.size(); ++i)
        threads.push_back(
            loop([&, writer = writers[i]](std::mt19937 &random) { moveOneRowid(writer, random); },
                 unsigned(i + 1)));
    // Warm caches: everything fits, so after the first round only change sets keep them right.
    threads.push_back(loop(
        [&](std::mt19937 &) {
            inView(m_b, [&](ViewTransaction &view) { checkedContents(view, m_problems, "warm"); });
        },
        11));
    // Cold caches: the tables answer, at the reader's snapshot.
    threads.push_back(loop(
        [&](std::mt19937 &) {
            coldReader->flushMemoryWithFlags(1);
            inView(coldReader, [&](ViewTransaction &view) { checkedContents(view, m_problems, "cold"); });
        },
        12));
    // A long-lived read transaction sees the same view until it moves on, whatever commits meanwhile.
    threads.push_back(loop(
        [&](std::mt19937 &) {
            longLivedReader->beginLongLivedReadTransaction();
            const int resetsBefore = m_resets.load();
            QString first;
            inView(longLivedReader,
                   [&](ViewTransaction &view) { first = checkedContents(view, m_problems, "long"); });
            std::this_thread::yield();
            inView(longLivedReader, [&](ViewTransaction &view) {
                const QString second = checkedContents(view, m_problems, "long");
                if (!first.isNull() && !second.isNull() && first != second)
                    m_problems.add(
                        QStringLiteral(
                            "long: the view changed inside one snapshot (silent resets in between: %1)")
                            .arg(m_resets.load() - resetsBefore));
            });
        },
        13));
    for (std::thread &thread : threads)
        thread.join();
    longLivedReader->endLongLivedReadTransaction();
    EXPECT_FALSE(m_problems.any()) << m_problems.text().toStdString();

    // What the change sets made of every connection's view is what the tables hold.
    const auto fresh = m_database->newConnection();
    QString fromTables;
    inView(fresh, [&](ViewTransaction &view) { fromTables = checkedContents(view, m_problems, "fresh"); });
    ASSERT_FALSE(fromTables.isNull()) << m_problems.text().toStdString();
    for (const auto &connection : {m_a, writers[1], writers[2], m_b, longLivedReader}) {
        inView(connection, [&](ViewTransaction &view) {
            EXPECT_EQ(checkedContents(view, m_problems, "after").toStdString(), fromTables.toStdString())
                << m_problems.text().toStdString();
        });
    }
}

INSTANTIATE_TEST_SUITE_P(PersistentAndInMemory, ViewConcurrencyTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? "Persistent" : "InMemory";
                         });
