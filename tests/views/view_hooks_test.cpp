// How views follow the store's changes: what each hook records for views whose callbacks read
// keys, objects or metadata, the group the last hook gave a row, the view's own touches, a failed
// batched look-up while many rows are removed, and new callbacks at run time (also rolled back).
#include "ViewTestSupport.h"

#include "platform/CaptureSink.h"
#include "platform/Logging.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <thread>

using namespace viewtest;

namespace {

const QString kOther = QStringLiteral("other");

int compareKeys(const QString &a, const QString &b)
{
    return a < b ? -1 : b < a ? 1 : 0;
}

// Views of every kind the hooks tell apart, all registered beside "v" (a row view over "c").
class HooksTest : public ViewTest
{
protected:
    std::shared_ptr<VeskDatabaseView> makeView() override
    {
        VeskDatabaseViewOptions options;
        options.setAllowedCollections(QSet<QString>{kC});
        return rowView(QStringLiteral("1"), options);
    }

    void SetUp() override
    {
        ViewTest::SetUp();
        // Grouped and sorted by key: objects and metadata never matter.
        ASSERT_TRUE(m_database->registerExtension(
            std::make_shared<VeskDatabaseView>(
                VeskDatabaseViewGrouping::withKeyBlock(
                    [](const QString &, const QString &) -> std::optional<QString> { return kG; }),
                VeskDatabaseViewSorting::withKeyBlock([](const QString &, const QString &, const QString &a,
                                                         const QString &,
                                                         const QString &b) { return compareKeys(a, b); })),
            QStringLiteral("keys")));
        // Grouped and sorted by metadata (a row object like the objects of "v").
        ASSERT_TRUE(m_database->registerExtension(
            std::make_shared<VeskDatabaseView>(
                VeskDatabaseViewGrouping::withMetadataBlock(
                    [](const QString &, const QString &,
                       const platform::ObjectPtr &metadata) -> std::optional<QString> {
                        const QString group = groupOf(metadata);
                        if (group.isNull())
                            return std::nullopt;
                        return group;
                    }),
                VeskDatabaseViewSorting::withMetadataBlock(
                    [](const QString &, const QString &, const QString &, const platform::ObjectPtr &a,
                       const QString &, const QString &, const platform::ObjectPtr &b) {
                        return sortOf(a) < sortOf(b) ? -1 : sortOf(b) < sortOf(a) ? 1 : 0;
                    })),
            QStringLiteral("meta")));
    }

    // Runs `block` in a read-write transaction of A and answers each view's records of it.
    QHash<QString, QStringList> recordsOf(const std::function<void(Write &)> &block)
    {
        QHash<QString, QStringList> records;
        m_a->readWriteWithBlock([&](Write &transaction) {
            block(transaction);
            for (const QString &name : {kView, QStringLiteral("keys"), QStringLiteral("meta")}) {
                auto view = std::dynamic_pointer_cast<ViewTransaction>(transaction.ext(name));
                records.insert(name, describe(view->viewConnection()->changes()));
                m_lastGroups.insert(name, view->lastHandledGroup());
            }
        });
        return records;
    }

    QHash<QString, QString> m_lastGroups;
};

} // namespace

TEST_F(HooksTest, EachHookRecordsWhatChanged)
{
    recordsOf([&](Write &t) {
        t.setObject(row(kG, 10), QStringLiteral("a"), kC, row(kG, 2));
        t.setObject(row(kG, 20), QStringLiteral("b"), kC, row(kG, 1));
    });
    const QStringList none;
    const struct
    {
        const char *what;
        std::function<void(Write &)> change;
        QStringList v, keys, meta;
        // After an insert, update or replace: the group "v" gave the row.
        std::optional<QString> lastGroupOfV;
    } cases[] = {
        // A collection outside the allowed ones never enters "v", whatever its grouping says.
        {"insert elsewhere",
         [](Write &t) { t.setObject(row(kG, 1), QStringLiteral("x"), kOther); },
         none,
         {QStringLiteral("+x@g:2")},
         none,
         QString()},
        // The object changes alone: the key view redraws the row; the metadata view does too.
        {"replace object",
         [](Write &t) { t.replaceObject(row(kG, 30), QStringLiteral("a"), kC); },
         {QStringLiteral("-a@g:0"), QStringLiteral("+a@g:1")},
         {QStringLiteral("=a@g:0/1")},
         {QStringLiteral("=a@g:1/1")},
         kG},
        // The metadata changes alone: only the metadata view can move the row.
        {"replace metadata",
         [](Write &t) { t.replaceMetadata(row(kG, 0), QStringLiteral("a"), kC); },
         {QStringLiteral("=a@g:1/2")},
         {QStringLiteral("=a@g:0/2")},
         {QStringLiteral("-a@g:1"), QStringLiteral("+a@g:0")},
         kG},
        // The store's touch of an object redraws the row in every view that holds it.
        {"touch object",
         [](Write &t) { t.touchObjectForKey(QStringLiteral("b"), kC); },
         {QStringLiteral("=b@g:0/3")},
         {QStringLiteral("=b@g:1/3")},
         {QStringLiteral("=b@g:1/3")},
         std::nullopt},
        // A touch of metadata only where a callback reads metadata.
        {"touch metadata",
         [](Write &t) { t.touchMetadataForKey(QStringLiteral("b"), kC); },
         none,
         none,
         {QStringLiteral("=b@g:1/2")},
         std::nullopt},
        // No group any more: out of the view.
        {"update out",
         [](Write &t) { t.setObject(row(QString()), QStringLiteral("b"), kC, row(QString())); },
         {QStringLiteral("-b@g:0")},
         {QStringLiteral("=b@g:1/3")},
         {QStringLiteral("-b@g:1")},
         QString()},
        // "b" is out of "v" and "meta" now: only the key view redraws it.
        {"replace object of a row out of view",
         [](Write &t) { t.replaceObject(row(QString()), QStringLiteral("b"), kC); },
         none,
         {QStringLiteral("=b@g:1/1")},
         none,
         QString()},
        {"remove",
         [](Write &t) { t.removeObjectForKey(QStringLiteral("a"), kC); },
         {QStringLiteral("-a@g:0")},
         {QStringLiteral("-a@g:0")},
         {QStringLiteral("-a@g:0")},
         std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        m_lastGroups.clear();
        const auto records = recordsOf(c.change);
        EXPECT_EQ(records.value(kView), c.v);
        EXPECT_EQ(records.value(QStringLiteral("keys")), c.keys);
        EXPECT_EQ(records.value(QStringLiteral("meta")), c.meta);
        if (c.lastGroupOfV) {
            EXPECT_EQ(m_lastGroups.value(kView), *c.lastGroupOfV);
        }
    }
}

// The view's own touches record an update only where its callbacks read what was touched; the
// store's touch of an object is wider. Outside a read-write transaction they only warn.
TEST_F(HooksTest, ViewTouchesFollowTheCallbackKinds)
{
    recordsOf([&](Write &t) { t.setObject(row(kG, 1), QStringLiteral("a"), kC, row(kG, 1)); });
    const auto records = recordsOf([&](Write &t) {
        for (const QString &name : {kView, QStringLiteral("keys"), QStringLiteral("meta")}) {
            auto view = std::dynamic_pointer_cast<ViewTransaction>(t.ext(name));
            view->touchObjectForKey(QStringLiteral("a"), kC);
            view->touchMetadataForKey(QStringLiteral("a"), kC);
            view->touchRowForKey(QStringLiteral("a"), kC);
            view->touchRowForKey(QStringLiteral("missing"), kC);
        }
    });
    EXPECT_EQ(records.value(kView), (QStringList{QStringLiteral("=a@g:0/1"), QStringLiteral("=a@g:0/3")}));
    EXPECT_EQ(records.value(QStringLiteral("keys")), QStringList{QStringLiteral("=a@g:0/3")});
    EXPECT_EQ(records.value(QStringLiteral("meta")),
              (QStringList{QStringLiteral("=a@g:0/2"), QStringLiteral("=a@g:0/3")}));

    const auto log = platform::Logging::setUpForTesting();
    read(m_b, [&](ViewTransaction &view) {
        view.touchRowForKey(QStringLiteral("a"), kC);
        EXPECT_TRUE(view.viewConnection()->changes().empty());
    });
    platform::Logging::flush();
    EXPECT_TRUE(
        log->contains(QStringLiteral("touchRowForKey - Method only allowed in readWrite transaction")));
}

// When the batched page look-up of a multi-row removal fails, the rows go one at a time: none of
// them stays in the view.
TEST_F(HooksTest, FailedBatchedLookUpRemovesRowsOneAtATime)
{
    recordsOf([&](Write &t) {
        for (int i = 0; i < 6; ++i)
            t.setObject(row(kG, i), QStringLiteral("k%1").arg(i), kC, row(kG, i));
    });
    // Reading page keys from the map table is refused to statements prepared from now on: the
    // connection's kept statement for one rowid exists already (a rowid it has not cached), the
    // batched one is prepared per call.
    read(m_a, [&](ViewTransaction &view) { view.pageKeyForRowid(9999); });
    sqlite3_set_authorizer(
        m_a->db(),
        [](void *, int action, const char *table, const char *column, const char *, const char *) {
            return action == SQLITE_READ && table && QLatin1String(table) == QLatin1String("view_v_map") &&
                           column && QLatin1String(column) == QLatin1String("pageKey")
                       ? SQLITE_DENY
                       : SQLITE_OK;
        },
        nullptr);
    const auto log = platform::Logging::setUpForTesting();
    const auto records = recordsOf([&](Write &t) {
        t.removeObjectsForKeys({QStringLiteral("k1"), QStringLiteral("k3"), QStringLiteral("k4")}, kC);
    });
    sqlite3_set_authorizer(m_a->db(), nullptr, nullptr);
    platform::Logging::flush();
    EXPECT_TRUE(log->contains(QStringLiteral("pageKeysForRowids (v): Error creating statement")));
    EXPECT_EQ(records.value(kView).size(), 3);
    EXPECT_EQ(contents(m_b), QStringLiteral("g[k0 k2 k5]"));
    EXPECT_EQ(contents(m_database->newConnection()), QStringLiteral("g[k0 k2 k5]"));
}

// New callbacks with a new tag rebuild the view: every row and group is recorded as deleted, then
// inserted again (no resets); the tag is stored for the next registration. The current tag
// changes nothing, even with other callbacks. A rollback brings the old callbacks back.
TEST_F(HooksTest, NewCallbacksRebuildTheView)
{
    recordsOf([&](Write &t) {
        t.setObject(row(kG, 1), QStringLiteral("a"), kC);
        t.setObject(row(QStringLiteral("h"), 2), QStringLiteral("b"), kC);
    });
    // Everything in one group, by key backwards.
    const auto backwards = [] {
        return std::make_pair(VeskDatabaseViewGrouping::withKeyBlock(
                                  [](const QString &, const QString &) -> std::optional<QString> {
                                      return QStringLiteral("all");
                                  }),
                              VeskDatabaseViewSorting::withKeyBlock(
                                  [](const QString &, const QString &, const QString &a, const QString &,
                                     const QString &b) { return compareKeys(b, a); }));
    };

    auto records = recordsOf([&](Write &t) {
        auto [grouping, sorting] = backwards();
        std::dynamic_pointer_cast<ViewTransaction>(t.ext(kView))
            ->setGroupingBlock(grouping, sorting, QStringLiteral("1"));
    });
    EXPECT_EQ(records.value(kView), QStringList());
    EXPECT_EQ(m_view->versionTag(), QStringLiteral("1"));

    records = recordsOf([&](Write &t) {
        auto [grouping, sorting] = backwards();
        std::dynamic_pointer_cast<ViewTransaction>(t.ext(kView))
            ->setGroupingBlock(grouping, sorting, QStringLiteral("2"));
        t.rollback();
    });
    EXPECT_EQ(m_view->versionTag(), QStringLiteral("1"));
    EXPECT_EQ(m_view->groupingBlockType(), ViewBlockType::Object);
    EXPECT_EQ(contents(m_a), QStringLiteral("g[a] h[b]"));
    // The old callbacks place new rows.
    recordsOf([&](Write &t) { t.setObject(row(kG, 0), QStringLiteral("c"), kC); });
    EXPECT_EQ(contents(m_b), QStringLiteral("g[c a] h[b]"));

    records = recordsOf([&](Write &t) {
        auto [grouping, sorting] = backwards();
        std::dynamic_pointer_cast<ViewTransaction>(t.ext(kView))
            ->setGroupingBlock(grouping, sorting, QStringLiteral("2"));
    });
    EXPECT_EQ(
        records.value(kView),
        (QStringList{QStringLiteral("-a@g:1"), QStringLiteral("-c@g:0"), QStringLiteral("-g"),
                     QStringLiteral("-b@h:0"), QStringLiteral("-h"), QStringLiteral("+all"),
                     QStringLiteral("+c@all:0"), QStringLiteral("+b@all:1"), QStringLiteral("+a@all:2")}));
    EXPECT_EQ(contents(m_b), QStringLiteral("all[c b a]"));
    m_a->readWithBlock([&](Read &t) {
        EXPECT_EQ(t.stringValueForKey(QStringLiteral("versionTag"), kView), QStringLiteral("2"));
    });
    // Registered with the same tag again, the rebuilt view is kept.
    auto [grouping, sorting] = backwards();
    reopen(std::make_shared<VeskDatabaseView>(grouping, sorting, QStringLiteral("2")));
    EXPECT_EQ(contents(m_b), QStringLiteral("all[c b a]"));
}

// New callbacks while another connection reads all along: every read sees the view whole under
// the old callbacks or whole under the new ones, never a half-built view, and the last rebuild
// is what it reads at the end.
TEST_F(HooksTest, RebuildsReachReadersWhole)
{
    recordsOf([&](Write &t) {
        for (int i = 0; i < 120; ++i)
            t.setObject(row(i % 3 ? kG : QStringLiteral("h"), i), QStringLiteral("r%1").arg(i), kC);
    });
    const VeskDatabaseViewGrouping grouping = m_view->groupingBlock();
    const VeskDatabaseViewSorting sorting = m_view->sortingBlock();
    const auto byKeyBackwards = VeskDatabaseViewSorting::withKeyBlock(
        [](const QString &, const QString &, const QString &a, const QString &, const QString &b) {
            return compareKeys(b, a);
        });
    const auto rebuild = [&](bool backwards, int round) {
        recordsOf([&](Write &t) {
            std::dynamic_pointer_cast<ViewTransaction>(t.ext(kView))
                ->setGroupingBlock(grouping, backwards ? byKeyBackwards : sorting,
                                   QStringLiteral("%1%2").arg(backwards ? "b" : "o").arg(round));
        });
    };
    const QString original = contents(m_b);
    rebuild(true, 0);
    const QString rebuilt = contents(m_b);
    ASSERT_NE(rebuilt, original);
    rebuild(false, 0);

    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!done.load()) {
            const QString seen = contents(m_b);
            EXPECT_TRUE(seen == original || seen == rebuilt) << seen.left(200).toStdString();
            ++reads;
        }
    });
    // The reader must be reading while the rebuilds run: on a loaded machine its thread can
    // start late.
    EXPECT_TRUE(testsupport::waitFor([&] { return reads.load() > 0; }));
    for (int round = 1; round <= 10; ++round) {
        rebuild(true, round);
        rebuild(false, round);
    }
    rebuild(true, 11);
    done = true;
    reader.join();
    EXPECT_EQ(contents(m_b), rebuilt);
    EXPECT_EQ(contents(m_database->newConnection()), rebuilt);
}
