// A list screen's changes from the view connection: the checks of its mappings and notifications,
// and commits that reach it together as one batch.
#include "ListBatchSupport.h"
#include "ViewTestSupport.h"

using namespace viewtest;

namespace {

const QString kCollection = QStringLiteral("c");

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

} // namespace
