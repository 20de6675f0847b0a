// Opening a view at registration: built from the store's rows the first time, kept as stored when
// its settings match (without calling a callback), rebuilt for a new tag, upgraded from the older
// "version" setting and older table layouts, moved between the file and memory, and rebuilt when
// its stored chain of pages is broken. Building reads only what the callbacks need and places
// equal rows the same way every time.
#include "ViewTestSupport.h"

#include "platform/CaptureSink.h"
#include "platform/Logging.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

using namespace viewtest;

namespace {

class OpeningTest : public ViewTest
{
protected:
    std::shared_ptr<VeskDatabaseView> makeView() override
    {
        return rowView(QStringLiteral("1"), {}, m_counts);
    }

    void putRows()
    {
        m_a->readWriteWithBlock([&](Write &transaction) {
            for (int i = 0; i < 5; ++i)
                transaction.setObject(row(i % 2 ? kG : QStringLiteral("h"), 10 - i),
                                      QStringLiteral("k%1").arg(i), kC);
            transaction.setObject(row(QString()), QStringLiteral("none"), kC);
        });
    }

    // The view's settings as "classVersion/persistent/versionTag/version", "-" for a missing one.
    QString settings()
    {
        QString out;
        m_a->readWithBlock([&](Read &transaction) {
            int number = 0;
            bool flag = false;
            const QString classVersion =
                transaction.getIntValue(&number, QStringLiteral("classVersion"), kView)
                    ? QString::number(number)
                    : QStringLiteral("-");
            const QString persistent = transaction.getBoolValue(&flag, QStringLiteral("persistent"), kView)
                                           ? QString::number(flag)
                                           : QStringLiteral("-");
            QString tag = transaction.stringValueForKey(QStringLiteral("versionTag"), kView);
            if (tag.isNull())
                tag = QStringLiteral("-");
            const QString version = transaction.getIntValue(&number, QStringLiteral("version"), kView)
                                        ? QString::number(number)
                                        : QStringLiteral("-");
            out = QStringList{classVersion, persistent, tag, version}.join(QLatin1Char('/'));
        });
        return out;
    }

    bool hasTable(const QString &name)
    {
        bool found = false;
        m_a->readWithBlock([&](Read &transaction) {
            found = VeskDatabase::tableExists(name, transaction.connection()->db());
        });
        return found;
    }

    // Registers a new row view with the tag and options, after closing the store.
    void reopenWith(const QString &tag, const VeskDatabaseViewOptions &options = {})
    {
        m_counts = std::make_shared<CallbackCounts>();
        reopen(rowView(tag, options, m_counts));
    }

    std::shared_ptr<CallbackCounts> m_counts = std::make_shared<CallbackCounts>();
};

const QString kContents = QStringLiteral("g[k3 k1] h[k4 k2 k0]");

} // namespace

// The registration ladder: the first build stores the three settings; the same tag keeps the
// stored view without a callback call; a new tag rebuilds it in place and stores the tag.
TEST_F(OpeningTest, RegistrationKeepsOrRebuilds)
{
    EXPECT_EQ(settings(), QStringLiteral("3/1/1/-"));
    putRows();
    EXPECT_EQ(contents(m_b), kContents);

    reopenWith(QStringLiteral("1"));
    EXPECT_EQ(m_counts->grouping, 0);
    EXPECT_EQ(m_counts->sorting, 0);
    EXPECT_EQ(contents(m_b), kContents);

    reopenWith(QStringLiteral("2"));
    EXPECT_EQ(m_counts->grouping, 6); // every row offered once
    EXPECT_EQ(settings(), QStringLiteral("3/1/2/-"));
    EXPECT_EQ(contents(m_b), kContents);
    // The rebuild replaced the pages rather than adding to them.
    read(m_b, [&](ViewTransaction &view) { EXPECT_EQ(view.numberOfKeysInAllGroups(), 5u); });
}

// An older release's integer "version" counts as the tag: the same one keeps the view and is
// replaced by "versionTag".
TEST_F(OpeningTest, LegacyVersionSettingIsReplaced)
{
    putRows();
    m_a->readWriteWithBlock([&](Write &transaction) {
        transaction.removeValueForKey(QStringLiteral("versionTag"), kView);
        transaction.setIntValue(2, QStringLiteral("version"), kView);
    });
    reopenWith(QStringLiteral("2"));
    EXPECT_EQ(m_counts->grouping, 0);
    EXPECT_EQ(settings(), QStringLiteral("3/1/2/-"));
    EXPECT_EQ(contents(m_b), kContents);
}

// A persistent view registered as kept in memory drops its tables and is built in memory, at
// every registration; registered as persistent again it is built into new tables.
TEST_F(OpeningTest, MovesBetweenFileAndMemory)
{
    putRows();
    VeskDatabaseViewOptions memory;
    memory.setIsPersistent(false);
    reopenWith(QStringLiteral("1"), memory);
    EXPECT_FALSE(hasTable(QStringLiteral("view_v_map")));
    EXPECT_FALSE(hasTable(QStringLiteral("view_v_page")));
    EXPECT_EQ(settings(), QStringLiteral("3/0/1/-"));
    EXPECT_EQ(contents(m_b), kContents);

    reopenWith(QStringLiteral("1"), memory);
    EXPECT_EQ(m_counts->grouping, 6);
    EXPECT_EQ(contents(m_b), kContents);

    reopenWith(QStringLiteral("1"));
    EXPECT_TRUE(hasTable(QStringLiteral("view_v_page")));
    EXPECT_EQ(m_counts->grouping, 6);
    EXPECT_EQ(settings(), QStringLiteral("3/1/1/-"));
    EXPECT_EQ(contents(m_b), kContents);
    const auto fresh = m_database->newConnection();
    EXPECT_EQ(contents(fresh), kContents);
}

// A view of class version 1 had a key table and an older page table: both go before the build.
TEST_F(OpeningTest, OlderLayoutIsDroppedAndBuilt)
{
    putRows();
    executeOnA(QStringLiteral("CREATE TABLE \"view_v_key\" (x); DROP TABLE \"view_v_page\";"
                              "CREATE TABLE \"view_v_page\" (\"old\" BLOB);"));
    m_a->readWriteWithBlock(
        [&](Write &transaction) { transaction.setIntValue(1, QStringLiteral("classVersion"), kView); });
    reopenWith(QStringLiteral("1"));
    EXPECT_FALSE(hasTable(QStringLiteral("view_v_key")));
    EXPECT_EQ(settings(), QStringLiteral("3/1/1/-"));
    EXPECT_EQ(contents(m_b), kContents);
}

// A stored view whose chain of pages does not hold together is built again at registration
// instead of being unusable on every connection.
TEST_F(OpeningTest, BrokenChainIsRebuiltAtOpen)
{
    putRows();
    executeOnA(QStringLiteral("UPDATE \"view_v_page\" SET \"prevPageKey\" = 'nowhere';"));
    const auto log = platform::Logging::setUpForTesting();
    reopenWith(QStringLiteral("1"));
    platform::Logging::flush();
    EXPECT_TRUE(log->contains(QStringLiteral("Missing key page(s)")) ||
                log->contains(QStringLiteral("Invalid key ordering")));
    EXPECT_TRUE(log->contains(QStringLiteral("stored pages are inconsistent, rebuilding the view")));
    EXPECT_EQ(m_counts->grouping, 6);
    EXPECT_EQ(contents(m_b), kContents);
    const auto fresh = m_database->newConnection();
    EXPECT_EQ(contents(fresh), kContents);
}

// A grouping of keys decides before the row's object is read: rows outside the view are never
// decoded (here their bytes could not be).
TEST_F(ViewTest, KeyGroupingReadsObjectsOfGroupedRowsOnly)
{
    m_a->readWriteWithBlock([&](Write &transaction) {
        transaction.setObject(row(kG, 2), QStringLiteral("in1"), kC);
        transaction.setObject(row(kG, 1), QStringLiteral("in2"), kC);
        transaction.setPrimitiveData(QByteArray("not an archive"), QStringLiteral("out"), kC);
    });
    int sorted = 0;
    auto view = std::make_shared<VeskDatabaseView>(
        VeskDatabaseViewGrouping::withKeyBlock(
            [](const QString &, const QString &key) -> std::optional<QString> {
                if (key.startsWith(QLatin1String("in")))
                    return kG;
                return std::nullopt;
            }),
        VeskDatabaseViewSorting::withObjectBlock([&](const QString &, const QString &, const QString &,
                                                     const platform::ObjectPtr &a, const QString &,
                                                     const QString &, const platform::ObjectPtr &b) {
            ++sorted;
            return sortOf(a) < sortOf(b) ? -1 : sortOf(b) < sortOf(a) ? 1 : 0;
        }),
        QStringLiteral("1"));
    const auto log = platform::Logging::setUpForTesting();
    ASSERT_TRUE(m_database->registerExtension(view, QStringLiteral("keyed")));
    platform::Logging::flush();
    EXPECT_TRUE(log->lines().isEmpty()) << log->lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_GT(sorted, 0);
    m_b->readWithBlock([&](Read &transaction) {
        auto keyed = std::dynamic_pointer_cast<ViewTransaction>(transaction.ext(QStringLiteral("keyed")));
        ASSERT_TRUE(keyed);
        EXPECT_EQ(keyed->keyAtIndex(0, kG), QStringLiteral("in2"));
        EXPECT_EQ(keyed->numberOfKeysInGroup(kG), 2u);
    });
}

// Rows the sorting callback finds equal come out in one order on every build: the allowed
// collections are walked by name, each in the store's order.
TEST_F(ViewTest, RebuildsPlaceEqualRowsTheSameWay)
{
    const QStringList collections{QStringLiteral("c3"), QStringLiteral("c1"), QStringLiteral("c2"),
                                  QStringLiteral("c0")};
    m_a->readWriteWithBlock([&](Write &transaction) {
        for (int i = 0; i < 3; ++i) {
            for (const QString &collection : collections)
                transaction.setObject(row(kG, 1), QStringLiteral("%1-%2").arg(collection).arg(i), collection);
        }
    });
    VeskDatabaseViewOptions options;
    options.setAllowedCollections(QSet<QString>(collections.cbegin(), collections.cend()));
    const QString expected = QStringLiteral("g[c0-0 c0-1 c0-2 c1-0 c1-1 c1-2 c2-0 c2-1 c2-2 c3-0 c3-1 c3-2]");
    for (const QString &tag : {QStringLiteral("1"), QStringLiteral("2")}) {
        reopen(rowView(tag, options));
        EXPECT_EQ(contents(m_b), expected);
    }
}
