// The application's two views over a real store: sessions grouped by the local day they were made
// (day keys that sort by date across a new year) with the newest session first, notebooks in one
// group by a case-sensitive comparison of their names; rows of other collections in neither. Rows
// stored before the registration are placed by the build, later ones by the hooks.
//
// The stored classes here stand in for the application's models: the views read only the
// collection names and the archived properties "createdAt" and "name".
#include "Models/VeskDatabaseInitializer.h"
#include "VeskDatabase/Extensions/Views/VeskDatabaseView.h"
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewTransaction.h"
#include "VeskDatabase/VeskDatabase.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseManager.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"
#include "common/TestSupport.h"
#include "platform/ClassRegistry.h"
#include "platform/Object.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QStringList>

#include <ctime>

namespace {

class StoredSession : public platform::Archivable<StoredSession>
{
    Q_GADGET
    Q_PROPERTY(QDateTime createdAt MEMBER createdAt)
    Q_PROPERTY(QString name MEMBER name)
public:
    QDateTime createdAt;
    QString name;
};

class StoredNotebook : public platform::Archivable<StoredNotebook>
{
    Q_GADGET
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(QDateTime createdAt MEMBER createdAt)
public:
    QString name;
    QDateTime createdAt;
};

} // namespace

TW_REGISTER_CLASS(StoredSession)
TW_REGISTER_CLASS(StoredNotebook)

namespace {

using Write = VeskDatabaseReadWriteTransaction;
using Read = VeskDatabaseReadTransaction;
using Init = VeskDatabaseInitializer;

const QString kSessions = Init::sessionCollection();
const QString kNotebooks = Init::notebookCollection();

QDateTime local(int year, int month, int day, int hour, int minute)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::LocalTime);
}

platform::ObjectPtr session(const QDateTime &createdAt)
{
    auto object = std::make_shared<StoredSession>();
    object->createdAt = createdAt;
    return object;
}

platform::ObjectPtr notebook(const QString &name)
{
    auto object = std::make_shared<StoredNotebook>();
    object->name = name;
    object->createdAt = local(2025, 6, 1, 12, 0); // would be grouped if the collection were taken
    return object;
}

class AppViewsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_database = VeskDatabase::create(m_dir.path(QStringLiteral("Tarnwick")));
        ASSERT_TRUE(m_database);
        m_database->setRegistrationConnectionLifetime(0);
        m_connection = m_database->newConnection();
    }
    void TearDown() override
    {
        m_connection.reset();
        const QString path = m_database->databasePath();
        m_database.reset();
        EXPECT_TRUE(testsupport::waitFor([&] { return !VeskDatabaseManager::isRegisteredForTesting(path); }));
    }

    // Both views, in the order and under the names the start-up registers them.
    void registerViews()
    {
        ASSERT_TRUE(m_database->registerExtension(Init::sessionView(), Init::sessionViewName()));
        ASSERT_TRUE(m_database->registerExtension(Init::notebookView(), Init::notebookViewName()));
    }

    void write(const std::function<void(Write &)> &block) { m_connection->readWriteWithBlock(block); }

    // The view's groups in the order `descending` gives, each with its keys in view order:
    // "g1[k1 k2] g2[k3]".
    QString contents(const QString &name, bool descending = false)
    {
        QStringList groups;
        m_connection->readWithBlock([&](Read &transaction) {
            auto view = std::dynamic_pointer_cast<VeskDatabaseViewTransaction>(transaction.ext(name));
            ASSERT_TRUE(view);
            QStringList names = view->allGroups();
            names.sort();
            if (descending)
                std::reverse(names.begin(), names.end());
            for (const QString &group : std::as_const(names)) {
                QStringList keys;
                view->enumerateKeysInGroup(
                    group, [&](const QString &, const QString &key, quint32, bool &) { keys << key; });
                groups << QStringLiteral("%1[%2]").arg(group, keys.join(QLatin1Char(' ')));
            }
        });
        return groups.join(QLatin1Char(' '));
    }

    QString storedTag(const QString &name)
    {
        QString tag;
        m_connection->readWithBlock([&](Read &transaction) {
            tag = transaction.stringValueForKey(QStringLiteral("versionTag"), name);
        });
        return tag;
    }

    testsupport::TempDir m_dir;
    std::shared_ptr<VeskDatabase> m_database;
    std::shared_ptr<VeskDatabaseConnection> m_connection;
};

TEST_F(AppViewsTest, SessionsByDayNewestFirst)
{
    // Before the registration: built from the store.
    write([&](Write &t) {
        t.setObject(session(local(2025, 12, 30, 10, 0)), QStringLiteral("dec30"), kSessions);
        t.setObject(session(local(2025, 12, 31, 23, 59)), QStringLiteral("dec31-2359"), kSessions);
        t.setObject(session(QDateTime()), QStringLiteral("undated"), kSessions);
    });
    registerViews();
    EXPECT_EQ(storedTag(Init::sessionViewName()), QStringLiteral("2"));
    // After it: placed by the hooks. Two sessions made at the same moment stand in the order they
    // were stored.
    write([&](Write &t) {
        t.setObject(session(local(2026, 1, 1, 0, 1)), QStringLiteral("jan1-0001"), kSessions);
        t.setObject(session(local(2026, 1, 2, 8, 0)), QStringLiteral("jan2-0800"), kSessions);
        t.setObject(session(local(2026, 1, 2, 9, 30)), QStringLiteral("jan2-0930a"), kSessions);
        t.setObject(session(local(2026, 1, 2, 9, 30)), QStringLiteral("jan2-0930b"), kSessions);
        t.setObject(session(local(2026, 1, 2, 12, 0)), QStringLiteral("jan2-1200"), kSessions);
        // Another collection, with a creation date: in neither view.
        t.setObject(session(local(2026, 1, 2, 13, 0)), QStringLiteral("clip"), QStringLiteral("TWClip"));
    });
    // Groups listed newest day first, as the collection screen sorts them.
    EXPECT_EQ(contents(Init::sessionViewName(), true),
              QStringLiteral("20260102[jan2-1200 jan2-0930a jan2-0930b jan2-0800] 20260101[jan1-0001] "
                             "20251231[dec31-2359] 20251230[dec30]"));

    // A new creation date moves the session to its new day, in its place there.
    write([&](Write &t) {
        t.replaceObject(session(local(2026, 1, 2, 9, 0)), QStringLiteral("dec30"), kSessions);
        t.replaceObject(session(QDateTime()), QStringLiteral("jan1-0001"), kSessions);
    });
    EXPECT_EQ(
        contents(Init::sessionViewName(), true),
        QStringLiteral("20260102[jan2-1200 jan2-0930a jan2-0930b dec30 jan2-0800] 20251231[dec31-2359]"));
    EXPECT_EQ(contents(Init::notebookViewName()), QString());
}

TEST_F(AppViewsTest, NotebooksByNameInOneGroup)
{
    write([&](Write &t) {
        t.setObject(notebook(QStringLiteral("beta")), QStringLiteral("n1"), kNotebooks);
        t.setObject(notebook(QStringLiteral("Alpha")), QStringLiteral("n2"), kNotebooks);
    });
    registerViews();
    EXPECT_EQ(storedTag(Init::notebookViewName()), QStringLiteral("1"));
    write([&](Write &t) {
        t.setObject(notebook(QStringLiteral("alpha")), QStringLiteral("n3"), kNotebooks);
        t.setObject(notebook(QStringLiteral("Zeta")), QStringLiteral("n4"), kNotebooks);
        t.setObject(notebook(QStringLiteral("Beta")), QStringLiteral("tag"), QStringLiteral("TWTag"));
    });
    // Upper case before lower case: a plain comparison, not the locale's.
    EXPECT_EQ(contents(Init::notebookViewName()), QStringLiteral("all[n2 n4 n3 n1]"));
    // Equal names stand in the order they were stored.
    write([&](Write &t) {
        t.setObject(notebook(QStringLiteral("Alpha")), QStringLiteral("n0"), kNotebooks);
        t.setObject(notebook(QStringLiteral("alpha")), QStringLiteral("n5"), kNotebooks);
    });
    EXPECT_EQ(contents(Init::notebookViewName()), QStringLiteral("all[n2 n0 n4 n3 n5 n1]"));
    write([&](Write &t) {
        t.removeObjectsForKeys({QStringLiteral("n0"), QStringLiteral("n5")}, kNotebooks);
    });

    // A renamed notebook moves within the group.
    write([&](Write &t) {
        t.replaceObject(notebook(QStringLiteral("Aardvark")), QStringLiteral("n1"), kNotebooks);
    });
    EXPECT_EQ(contents(Init::notebookViewName()), QStringLiteral("all[n1 n2 n4 n3]"));
    EXPECT_EQ(contents(Init::sessionViewName()), QString());
}

// A session's day is the day of its creation on the device's clock, whatever time zone the stored
// date carries; the same instant is another day under another zone.
TEST_F(AppViewsTest, SessionDaysFollowTheDeviceTimeZone)
{
    const QByteArray zone = qgetenv("TZ");
    const auto setZone = [](const QByteArray &value) {
        if (value.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", value);
        tzset();
    };
    setZone("TST-13");                                                // thirteen hours ahead of UTC
    const QDateTime utc(QDate(2025, 12, 31), QTime(10, 30), Qt::UTC); // 23:30 on the device
    registerViews();
    write([&](Write &t) {
        t.setObject(session(utc), QStringLiteral("late"), kSessions);
        t.setObject(session(utc.addSecs(3600)), QStringLiteral("next-year"), kSessions);
        t.setObject(session(utc.addSecs(1800).toOffsetFromUtc(-5 * 3600)), QStringLiteral("midnight"),
                    kSessions);
    });
    const QString contents13 = contents(Init::sessionViewName(), true);
    setZone(zone);
    EXPECT_EQ(contents13, QStringLiteral("20260101[next-year midnight] 20251231[late]"));
}

} // namespace

#include "app_views_test.moc"
