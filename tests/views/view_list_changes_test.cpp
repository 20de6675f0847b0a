// A list screen's changes from the view connection: the checks of its mappings and notifications,
// and commits that reach it together as one batch.
#include "ListBatchSupport.h"
#include "ViewTestSupport.h"

#include <QRandomGenerator>

using namespace viewtest;

namespace {

class ListChangesTest : public ViewTest
{
protected:
    std::shared_ptr<VeskDatabaseView> makeView() override { return rowView(); }

    void add(const QString &key, int sort)
    {
        write(m_a, [&](ViewTransaction &, Write &transaction) {
            transaction.setObject(row(QStringLiteral("g"), sort), key, kCollection);
        });
    }
    VeskDatabaseViewMappings updatedMappings()
    {
        VeskDatabaseViewMappings mappings(QStringList{QStringLiteral("g")}, kView);
        m_b->readWithBlock([&](Read &transaction) { mappings.updateWithTransaction(transaction); });
        return mappings;
    }
    ListState list(const VeskDatabaseViewMappings &mappings)
    {
        ListState state;
        read(m_b, [&](ViewTransaction &view) { state = readList(view, mappings); });
        return state;
    }
};

TEST_F(ListChangesTest, MissingOrUnpreparedMappingsAndNoNotifications)
{
    add(QStringLiteral("k1"), 1);
    std::vector<VeskDatabaseViewSectionChange> sections;
    std::vector<VeskDatabaseViewRowChange> rows;
    const auto connection = viewConnection(m_b);
    connection->getSectionChanges(&sections, &rows, m_notifications, nullptr);
    EXPECT_TRUE(sections.empty() && rows.empty());

    VeskDatabaseViewMappings unprepared(QStringList{QStringLiteral("g")}, kView);
    try {
        connection->getSectionChanges(&sections, &rows, m_notifications, &unprepared);
        FAIL() << "no exception";
    } catch (const platform::Exception &e) {
        EXPECT_EQ(e.name(), QStringLiteral("VeskDatabaseException"));
        EXPECT_EQ(e.reason(),
                  QStringLiteral("ViewConnection[0x%1, RegisteredName=v] was asked for changes, but "
                                 "given bad mappings.")
                      .arg(quintptr(connection.get()), 0, 16));
    }

    m_b->beginLongLivedReadTransaction();
    VeskDatabaseViewMappings mappings = updatedMappings();
    const quint64 snapshot = mappings.snapshotOfLastUpdate();
    add(QStringLiteral("k2"), 2); // not moved over yet: the mappings stay where they are
    connection->getSectionChanges(&sections, &rows, {}, &mappings);
    EXPECT_TRUE(sections.empty() && rows.empty());
    EXPECT_EQ(mappings.snapshotOfLastUpdate(), snapshot);
    EXPECT_EQ(mappings.numberOfItemsInSection(0), 1u);
}

// Mappings at X and the notifications of X+1 and X+2 give one batch; mappings a commit behind the
// first notification are refused with what was expected and found.
TEST_F(ListChangesTest, NotificationsMustFollowTheMappings)
{
    add(QStringLiteral("k1"), 1);
    m_b->beginLongLivedReadTransaction();
    VeskDatabaseViewMappings mappings = updatedMappings();
    const quint64 x = mappings.snapshotOfLastUpdate();
    const ListState before = list(mappings);
    add(QStringLiteral("k0"), 0);
    add(QStringLiteral("k2"), 2);
    QList<platform::Notification> notifications = m_b->beginLongLivedReadTransaction();
    ASSERT_EQ(notifications.size(), 2);
    std::vector<VeskDatabaseViewSectionChange> sections;
    std::vector<VeskDatabaseViewRowChange> rows;
    const auto connection = viewConnection(m_b);
    connection->getSectionChanges(&sections, &rows, notifications, &mappings);
    EXPECT_EQ(mappings.snapshotOfLastUpdate(), x + 2);
    EXPECT_EQ(rows.size(), 2u);
    EXPECT_EQ(list(mappings).description(), QStringLiteral("g[k0 k1 k2]"));
    EXPECT_EQ(applyBatch(before, sections, rows, list(mappings)), QString());

    // The mappings are at X+2; the next notifications start at X+4.
    add(QStringLiteral("k3"), 3);
    add(QStringLiteral("k4"), 4);
    add(QStringLiteral("k5"), 5);
    notifications = m_b->beginLongLivedReadTransaction();
    ASSERT_EQ(notifications.size(), 3);
    notifications.removeFirst();
    try {
        connection->getSectionChanges(&sections, &rows, notifications, &mappings);
        FAIL() << "no exception";
    } catch (const platform::Exception &e) {
        EXPECT_EQ(e.reason(),
                  QStringLiteral("ViewConnection[0x%1, RegisteredName=v] was asked for changes, but "
                                 "given mismatched mappings & notifications.")
                      .arg(quintptr(connection.get()), 0, 16));
        EXPECT_EQ(e.userInfo().value(platform::kLocalizedFailureReasonKey).toString(),
                  QStringLiteral("preMappings.snapshotOfLastUpdate: expected(%1) != found(%2), "
                                 "postMappings.snapshotOfLastUpdate: expected(%3) != found(%3), "
                                 "isLongLivedReadTransaction = YES")
                      .arg(x + 2)
                      .arg(x + 3)
                      .arg(x + 5));
        EXPECT_TRUE(e.userInfo()
                        .value(platform::kLocalizedRecoverySuggestionKey)
                        .toString()
                        .contains(QStringLiteral("for a changeset,  you need to pass matching mappings")));
    }
}

// A list connection that left its long-lived read is refused before its mappings change, and goes on
// once it holds a long-lived read again.
TEST_F(ListChangesTest, AConnectionOutsideALongLivedReadIsRefusedAndGoesOn)
{
    add(QStringLiteral("k1"), 1);
    m_b->beginLongLivedReadTransaction();
    VeskDatabaseViewMappings mappings = updatedMappings();
    const quint64 x = mappings.snapshotOfLastUpdate();
    const ListState before = list(mappings);
    add(QStringLiteral("k2"), 2);
    const QList<platform::Notification> notifications = m_b->beginLongLivedReadTransaction();
    ASSERT_EQ(notifications.size(), 1);
    m_b->endLongLivedReadTransaction();
    const auto connection = viewConnection(m_b);
    std::vector<VeskDatabaseViewSectionChange> sections;
    std::vector<VeskDatabaseViewRowChange> rows;
    try {
        connection->getSectionChanges(&sections, &rows, notifications, &mappings);
        FAIL() << "no exception";
    } catch (const platform::Exception &e) {
        EXPECT_EQ(e.reason(), QStringLiteral("VeskDatabaseViewMappings requires the connection to be in a "
                                             "longLivedReadTransaction."));
    }
    EXPECT_EQ(mappings.snapshotOfLastUpdate(), x);
    EXPECT_EQ(mappings.numberOfItemsInSection(0), 1u);

    // Back in a long-lived read at the same commit, the same notifications give the batch.
    EXPECT_TRUE(m_b->beginLongLivedReadTransaction().isEmpty());
    connection->getSectionChanges(&sections, &rows, notifications, &mappings);
    EXPECT_EQ(mappings.snapshotOfLastUpdate(), x + 1);
    EXPECT_EQ(applyBatch(before, sections, rows, list(mappings)), QString());
    EXPECT_EQ(list(mappings).description(), QStringLiteral("g[k1 k2]"));
}

// Commits the list moves over together, with checkpoints of the log between them (which may
// restart the long-lived read underneath), still give one batch.
TEST_F(ListChangesTest, NotificationsAcrossCheckpointsGiveOneBatch)
{
    add(QStringLiteral("k1"), 1);
    m_b->beginLongLivedReadTransaction();
    VeskDatabaseViewMappings mappings = updatedMappings();
    const ListState before = list(mappings);
    std::atomic<int> restarts{0};
    m_database->setLongLivedResetProbeForTesting([&] { ++restarts; });
    m_database->checkpointForTesting(); // the list's read is up to date: restarted in place
    ASSERT_TRUE(testsupport::waitFor([&] { return restarts > 0; }));
    add(QStringLiteral("k0"), 0);
    m_database->checkpointForTesting();
    add(QStringLiteral("k2"), 2);
    m_database->checkpointForTesting();
    add(QStringLiteral("k3"), 3);
    const QList<platform::Notification> notifications = m_b->beginLongLivedReadTransaction();
    m_database->setLongLivedResetProbeForTesting({});
    ASSERT_EQ(notifications.size(), 3);
    std::vector<VeskDatabaseViewSectionChange> sections;
    std::vector<VeskDatabaseViewRowChange> rows;
    viewConnection(m_b)->getSectionChanges(&sections, &rows, notifications, &mappings);
    EXPECT_EQ(list(mappings).description(), QStringLiteral("g[k0 k1 k2 k3]"));
    EXPECT_EQ(applyBatch(before, sections, rows, list(mappings)), QString());
    EXPECT_EQ(rows.size(), 3u);
}

// Commits that change nothing the list shows, and a group that comes and goes within the batch,
// give an empty batch; the mappings still move to the last commit.
TEST_F(ListChangesTest, NothingShownChangedGivesAnEmptyBatch)
{
    add(QStringLiteral("k1"), 1);
    VeskDatabaseViewMappings mappings(
        [](const QString &, VeskDatabaseReadTransaction &) { return true; },
        [](const QString &a, const QString &b, VeskDatabaseReadTransaction &) { return a.compare(b); },
        kView);
    mappings.setIsDynamicSectionForAllGroups(true);
    m_b->beginLongLivedReadTransaction();
    m_b->readWithBlock([&](Read &transaction) { mappings.updateWithTransaction(transaction); });
    const quint64 x = mappings.snapshotOfLastUpdate();
    write(m_a, [&](ViewTransaction &, Write &transaction) {
        transaction.setObject(row(QString()), QStringLiteral("outside"), kCollection);
        transaction.setObject(row(QStringLiteral("h")), QStringLiteral("brief"), kCollection);
    });
    write(m_a, [&](ViewTransaction &, Write &transaction) {
        transaction.removeObjectForKey(QStringLiteral("brief"), kCollection);
        transaction.setObject(row(QStringLiteral("i")), QStringLiteral("brief2"), kCollection);
    });
    write(m_a, [&](ViewTransaction &, Write &transaction) {
        transaction.setObject(row(QStringLiteral("i")), QStringLiteral("brief2"), kCollection);
        transaction.removeObjectForKey(QStringLiteral("brief2"), kCollection);
        transaction.setObject(row(QString(), 3), QStringLiteral("outside"), kCollection);
    });
    const QList<platform::Notification> notifications = m_b->beginLongLivedReadTransaction();
    ASSERT_EQ(notifications.size(), 3);
    std::vector<VeskDatabaseViewSectionChange> sections;
    std::vector<VeskDatabaseViewRowChange> rows;
    viewConnection(m_b)->getSectionChanges(&sections, &rows, notifications, &mappings);
    EXPECT_EQ(mappings.snapshotOfLastUpdate(), x + 3);
    EXPECT_TRUE(sections.empty()) << qPrintable(describeBatch(sections, rows));
    EXPECT_TRUE(rows.empty()) << qPrintable(describeBatch(sections, rows));
    EXPECT_EQ(list(mappings).description(), QStringLiteral("g[k1]"));
}

// A group emptied and filled again in one commit, then partly rewritten in a second: the reset's
// deletes (which carry no keys) and hundreds of inserts and updates of the same keys merge into one
// record per row, and the batch gives the list exactly.
TEST_F(ListChangesTest, AGroupEmptiedAndRefilledGivesTheListExactly)
{
    constexpr int kRows = 300;
    QRandomGenerator random(5);
    write(m_a, [&](ViewTransaction &, Write &transaction) {
        for (int i = 0; i < kRows; ++i)
            transaction.setObject(row(QStringLiteral("g"), i), QStringLiteral("k%1").arg(i), kCollection);
    });
    m_b->beginLongLivedReadTransaction();
    VeskDatabaseViewMappings mappings = updatedMappings();
    const ListState before = list(mappings);

    QSet<QString> changed;
    write(m_a, [&](ViewTransaction &, Write &transaction) {
        transaction.removeAllObjectsInAllCollections();
        for (int i = 0; i < kRows + 20; ++i) {
            const QString key = QStringLiteral("k%1").arg(random.bounded(kRows + 40));
            transaction.setObject(row(QStringLiteral("g"), random.bounded(1000)), key, kCollection);
            changed.insert(key);
        }
    });
    write(m_a, [&](ViewTransaction &, Write &transaction) {
        for (int i = 0; i < 60; ++i) {
            const QString key = QStringLiteral("k%1").arg(random.bounded(kRows + 40));
            if (!transaction.objectForKey(key, kCollection))
                continue;
            if (i % 2)
                transaction.touchObjectForKey(key, kCollection);
            else
                transaction.setObject(row(QStringLiteral("g"), random.bounded(1000)), key, kCollection);
        }
    });
    const QList<platform::Notification> notifications = m_b->beginLongLivedReadTransaction();
    std::vector<VeskDatabaseViewSectionChange> sections;
    std::vector<VeskDatabaseViewRowChange> rows;
    viewConnection(m_b)->getSectionChanges(&sections, &rows, notifications, &mappings);
    const ListState after = list(mappings);
    EXPECT_EQ(applyBatch(before, sections, rows, after, changed), QString()) << qPrintable(describeBatch(sections, rows));
    // Every row shown before goes, every row shown after comes: one record each.
    EXPECT_TRUE(sections.empty());
    EXPECT_EQ(rows.size(), size_t(before.rows.at(0).size() + after.rows.at(0).size()));
}

} // namespace
