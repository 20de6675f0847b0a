// The mappings-driven list controllers over the real store: a temporary store file with the
// application's sessions view (sessions by local day, newest first), a sessions screen on a
// connection of its own, and commits made through a second connection, as the clipboard watcher and
// the editing screens make them. What the list shows is compared with what was stored.
#include "Controllers/TWSectionedListModel.h"
#include "Controllers/VeskDatabaseViewMappingsSource.h"
#include "Models/TWClipSession.h"
#include "Models/TWNotebook.h"
#include "Models/VeskDatabaseInitializer.h"
#include "SessionsScreen.h"
#include "StoreListSupport.h"
#include "UiTestSupport.h"
#include "VeskDatabase/Extensions/Views/VeskDatabaseView.h"
#include "VeskDatabase/VeskDatabase.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseManager.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"
#include "common/TestSupport.h"
#include "platform/CaptureSink.h"
#include "platform/DispatchQueue.h"
#include "platform/Logging.h"

#include <QDateTime>
#include <QSignalSpy>

#include <algorithm>
#include <map>
#include <random>
#include <set>

namespace {

using Init = VeskDatabaseInitializer;
using platform::IndexPath;

QDateTime at(int day, int secondOfDay)
{
    return QDateTime(QDate(2026, 3, 1).addDays(day), QTime(0, 0).addSecs(secondOfDay), Qt::LocalTime);
}

QString titleOf(const platform::ObjectPtr &object)
{
    const auto session = std::dynamic_pointer_cast<TWClipSession>(object);
    return session ? QStringLiteral("Session %1").arg(session->title()) : QStringLiteral("(none)");
}

class StoreSessionsScreen : public uitest::SessionsScreen
{
public:
    explicit StoreSessionsScreen(const std::shared_ptr<VeskDatabase> &database)
        : uitest::SessionsScreen(
              std::make_unique<storelist::ObservedSource>(
                  std::make_unique<VeskDatabaseViewMappingsSource>(storelist::dayMappings(), database)),
              titleOf, [this](int section) { return dayTitle(section); })
    {
    }

    storelist::ObservedSource &recording() const
    {
        return static_cast<storelist::ObservedSource &>(mappingsSource());
    }

private:
    QString dayTitle(int section) const
    {
        const QString day = recording().store().mappings().groupForSection(quint32(section));
        return QDate::fromString(day, QStringLiteral("yyyyMMdd"))
            .toString(QStringLiteral("dddd d MMMM yyyy"));
    }
};

class ListStoreTest : public uitest::UiTest
{
protected:
    struct Stored
    {
        QDateTime createdAt;
        QString title;
    };

    void SetUp() override
    {
        UiTest::SetUp();
        m_database = VeskDatabase::create(m_dir.path(QStringLiteral("Tarnwick")));
        ASSERT_TRUE(m_database);
        m_database->setRegistrationConnectionLifetime(0);
        ASSERT_TRUE(m_database->registerExtension(Init::sessionView(), Init::sessionViewName()));
        m_writer = m_database->newConnection();
    }

    void TearDown() override
    {
        m_writer.reset();
        const QString path = m_database->databasePath();
        m_database.reset();
        EXPECT_TRUE(testsupport::waitFor([&] { return !VeskDatabaseManager::isRegisteredForTesting(path); }));
        UiTest::TearDown();
    }

    // One commit through the writer; what it stores or removes is mirrored in `stored`.
    void commit(const std::function<void(VeskDatabaseReadWriteTransaction &)> &block)
    {
        m_writer->readWriteWithBlock(block);
    }
    void put(VeskDatabaseReadWriteTransaction &transaction, const QString &key, const Stored &session)
    {
        auto object = std::make_shared<TWClipSession>();
        object->setKey(key);
        object->setCreatedAt(session.createdAt);
        object->setTitle(session.title);
        transaction.setObject(object, key, Init::sessionCollection());
        if (session.createdAt.isValid())
            stored[key] = session;
    }
    void remove(VeskDatabaseReadWriteTransaction &transaction, const QString &key)
    {
        transaction.removeObjectForKey(key, Init::sessionCollection());
        stored.erase(key);
    }
    void storeSessions(const std::vector<std::pair<QString, QDateTime>> &sessions)
    {
        commit([&](VeskDatabaseReadWriteTransaction &transaction) {
            for (const auto &[key, createdAt] : sessions)
                put(transaction, key, {createdAt, key});
        });
    }

    static void drainMainQueue() { uitest::drainMainQueue(); }

    std::unique_ptr<StoreSessionsScreen> shownScreen()
    {
        // The notifications of the commits so far are still queued for the main thread; a screen
        // must not count them as its own.
        drainMainQueue();
        auto screen = std::make_unique<StoreSessionsScreen>(m_database);
        screen->showOnPhone();
        return screen;
    }

    // Turns the event loop until the screen has heard `count` more modified notifications.
    void waitForMoves(const StoreSessionsScreen &screen, size_t count)
    {
        ASSERT_TRUE(testsupport::waitFor([&] { return screen.recording().batches.size() == count; }));
        QCoreApplication::processEvents();
        ASSERT_EQ(screen.recording().batches.size(), count);
        screen.collectionView()->layoutIfNeeded();
    }

    // The sessions as the screen must show them: days newest first, sessions newest first.
    std::vector<std::vector<QString>> expectedNames() const
    {
        std::map<QString, std::vector<std::pair<QDateTime, QString>>, std::greater<>> days;
        for (const auto &[key, session] : stored)
            days[session.createdAt.date().toString(QStringLiteral("yyyyMMdd"))].emplace_back(
                session.createdAt, session.title);
        std::vector<std::vector<QString>> names;
        for (auto &[day, sessions] : days) {
            std::sort(sessions.begin(), sessions.end(), std::greater<>());
            names.emplace_back();
            for (const auto &session : sessions)
                names.back().push_back(session.second);
        }
        return names;
    }

    // What the list model shows, each row read through the screen's mappings; the model's counts
    // must be the mappings' too.
    static std::vector<std::vector<QString>> shownNames(const StoreSessionsScreen &screen)
    {
        const TWSectionedListModel &model = *screen.listModel();
        const VeskDatabaseViewMappings &mappings = screen.recording().store().mappings();
        EXPECT_EQ(quint32(model.numberOfSections()), mappings.numberOfSections());
        std::vector<std::vector<QString>> names(size_t(model.numberOfSections()));
        for (int s = 0; s < model.numberOfSections(); ++s) {
            EXPECT_EQ(quint32(model.numberOfItemsInSection(s)), mappings.numberOfItemsInSection(quint32(s)));
            for (int r = 0; r < model.numberOfItemsInSection(s); ++r) {
                const auto session = std::dynamic_pointer_cast<TWClipSession>(
                    screen.objectAtIndexPath(IndexPath{quint32(s), quint32(r)}));
                names[size_t(s)].push_back(session ? session->title() : QStringLiteral("(none)"));
            }
        }
        return names;
    }

    void expectShownAsStored(const StoreSessionsScreen &screen) const
    {
        const std::vector<std::vector<QString>> expected = expectedNames();
        ASSERT_EQ(shownNames(screen), expected);
        if (!expected.empty())
            screen.expectCellsShow([&](const IndexPath &path) {
                return QStringLiteral("Session %1").arg(expected[path.section][path.row]);
            });
    }

    testsupport::TempDir m_dir;
    std::shared_ptr<VeskDatabase> m_database;
    std::shared_ptr<VeskDatabaseConnection> m_writer;
    std::map<QString, Stored> stored;
};

TEST_F(ListStoreTest, ACommitOutsideTheViewGivesNoBatch)
{
    storeSessions({{"a", at(0, 3600)}, {"b", at(0, 7200)}, {"c", at(1, 3600)}});
    auto screen = shownScreen();
    expectShownAsStored(*screen);
    const QList<TWCollectionViewCell *> cellsBefore = screen->collectionView()->visibleCells();
    QSignalSpy inserted(screen->listModel(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(screen->listModel(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(screen->listModel(), &QAbstractItemModel::dataChanged);
    QSignalSpy reset(screen->listModel(), &QAbstractItemModel::modelReset);

    // A row of a collection the view does not take, then a session without a date (in no day).
    commit([&](VeskDatabaseReadWriteTransaction &transaction) {
        auto notebook = std::make_shared<TWNotebook>();
        notebook->setKey(QStringLiteral("n"));
        notebook->setName(QStringLiteral("n"));
        transaction.setObject(notebook, notebook->key(), Init::notebookCollection());
    });
    commit([&](VeskDatabaseReadWriteTransaction &transaction) {
        put(transaction, QStringLiteral("undated"), {QDateTime(), QStringLiteral("undated")});
    });
    waitForMoves(*screen, 2);
    EXPECT_TRUE(screen->recording().batches[0].isEmpty());
    EXPECT_TRUE(screen->recording().batches[1].isEmpty());
    EXPECT_EQ(inserted.count() + removed.count() + changed.count() + reset.count(), 0);
    EXPECT_EQ(screen->collectionView()->visibleCells(), cellsBefore);
    expectShownAsStored(*screen);
}

TEST_F(ListStoreTest, TheLastSessionOfADayTakesItsSectionWithIt)
{
    storeSessions({{"a1", at(0, 3600)},
                   {"a2", at(0, 7200)},
                   {"b1", at(1, 3600)},
                   {"c1", at(2, 3600)},
                   {"c2", at(2, 7200)}});
    auto screen = shownScreen();
    ASSERT_EQ(screen->listModel()->numberOfSections(), 3);
    QSignalSpy removedRows(screen->listModel(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(screen->listModel(), &QAbstractItemModel::modelReset);

    commit([&](VeskDatabaseReadWriteTransaction &transaction) { remove(transaction, QStringLiteral("b1")); });
    waitForMoves(*screen, 1);
    const TWListBatch &batch = screen->recording().batches[0];
    ASSERT_EQ(batch.sectionChanges.size(), 1u);
    EXPECT_EQ(batch.sectionChanges[0].type, TWListChangeType::Delete);
    EXPECT_EQ(batch.sectionChanges[0].index, 1);
    // One removal: the day with its session.
    ASSERT_EQ(removedRows.count(), 1);
    EXPECT_FALSE(removedRows[0][0].value<QModelIndex>().isValid());
    EXPECT_EQ(reset.count(), 0);
    expectShownAsStored(*screen);
    uitest::saveScreenshot(screen.get(), QStringLiteral("list_store_sessions_phone"));
}

// Three commits before the main thread gets to run: the first notification moves the screen past
// all three and plays them as one batch; the other two find nothing left.
TEST_F(ListStoreTest, ThreeCommitsWhileBusyPlayAsOneBatch)
{
    storeSessions({{"a1", at(0, 3600)}, {"a2", at(0, 7200)}, {"b1", at(1, 3600)}, {"b2", at(1, 7200)}});
    auto screen = shownScreen();
    QSignalSpy reset(screen->listModel(), &QAbstractItemModel::modelReset);

    commit([&](VeskDatabaseReadWriteTransaction &transaction) {
        put(transaction, QStringLiteral("c1"), {at(2, 60), QStringLiteral("c1")}); // a new day, on top
    });
    commit([&](VeskDatabaseReadWriteTransaction &transaction) { remove(transaction, QStringLiteral("a2")); });
    commit([&](VeskDatabaseReadWriteTransaction &transaction) {
        put(transaction, QStringLiteral("b1"), {at(0, 60), QStringLiteral("b1 renamed")}); // to the older day
    });
    waitForMoves(*screen, 3);
    const std::vector<TWListBatch> &batches = screen->recording().batches;
    ASSERT_FALSE(batches[0].isEmpty());
    ASSERT_EQ(batches[0].sectionChanges.size(), 1u);
    EXPECT_EQ(batches[0].sectionChanges[0].type, TWListChangeType::Insert);
    EXPECT_EQ(batches[0].rowChanges.size(), 3u);
    EXPECT_TRUE(batches[1].isEmpty());
    EXPECT_TRUE(batches[2].isEmpty());
    EXPECT_EQ(reset.count(), 0);
    expectShownAsStored(*screen);
}

// Until the screen moves, it reads the snapshot it shows, whatever has been committed since: the
// rows it has told its views about are still there to be drawn.
TEST_F(ListStoreTest, TheScreenReadsTheSnapshotItShowsUntilItMoves)
{
    storeSessions({{"a1", at(0, 3600)}, {"a2", at(0, 7200)}});
    auto screen = shownScreen();
    const std::vector<std::vector<QString>> before{{QStringLiteral("a2"), QStringLiteral("a1")}};
    ASSERT_EQ(shownNames(*screen), before);

    commit([&](VeskDatabaseReadWriteTransaction &transaction) {
        put(transaction, QStringLiteral("a3"), {at(0, 10800), QStringLiteral("a3")}); // on top
        put(transaction, QStringLiteral("a2"), {at(0, 7200), QStringLiteral("a2 renamed")});
        remove(transaction, QStringLiteral("a1"));
        put(transaction, QStringLiteral("b1"), {at(1, 60), QStringLiteral("b1")}); // a newer day
    });
    // The commit's notification has not reached the main thread yet.
    EXPECT_TRUE(screen->recording().batches.empty());
    EXPECT_EQ(shownNames(*screen), before);
    // The newest commit has a second day; the snapshot shown has none, nor a position "none".
    EXPECT_EQ(screen->objectAtIndexPath(IndexPath{1, 0}), nullptr);
    EXPECT_EQ(screen->objectAtIndexPath(std::nullopt), nullptr);
    // Cells made now (a reload draws every cell afresh) still show the snapshot.
    screen->listModel()->reloadData();
    screen->collectionView()->layoutIfNeeded();
    screen->expectCellsShow(
        [&](const IndexPath &path) { return QStringLiteral("Session %1").arg(before[0][path.row]); });

    waitForMoves(*screen, 1);
    expectShownAsStored(*screen);
}

// Commits of another store (another file, another database object) are not heard.
TEST_F(ListStoreTest, OnlyItsOwnDatabaseIsHeard)
{
    storeSessions({{"a1", at(0, 3600)}});
    std::shared_ptr<VeskDatabase> other = VeskDatabase::create(m_dir.path(QStringLiteral("Other")));
    ASSERT_TRUE(other);
    other->setRegistrationConnectionLifetime(0);
    ASSERT_TRUE(other->registerExtension(Init::sessionView(), Init::sessionViewName()));
    auto screen = shownScreen();

    other->newConnection()->readWriteWithBlock([](VeskDatabaseReadWriteTransaction &transaction) {
        auto session = std::make_shared<TWClipSession>();
        session->setKey(QStringLiteral("elsewhere"));
        session->setCreatedAt(at(1, 60));
        transaction.setObject(session, session->key(), Init::sessionCollection());
    });
    commit([&](VeskDatabaseReadWriteTransaction &transaction) {
        put(transaction, QStringLiteral("a2"), {at(0, 7200), QStringLiteral("a2")});
    });
    waitForMoves(*screen, 1);
    EXPECT_FALSE(screen->recording().batches[0].isEmpty());
    expectShownAsStored(*screen);

    const QString otherPath = other->databasePath();
    other.reset();
    EXPECT_TRUE(
        testsupport::waitFor([&] { return !VeskDatabaseManager::isRegisteredForTesting(otherPath); }));
}

// A screen that goes away takes its connection, and with it the long-lived read, along; a
// notification already queued for it reaches nothing.
TEST_F(ListStoreTest, AScreenThatGoesAwayLetsGoOfItsConnection)
{
    storeSessions({{"a1", at(0, 3600)}});
    auto screen = shownScreen();
    const std::weak_ptr<VeskDatabaseConnection> connection =
        screen->recording().store().connection().weak_from_this();
    commit([&](VeskDatabaseReadWriteTransaction &transaction) {
        put(transaction, QStringLiteral("a2"), {at(0, 7200), QStringLiteral("a2")});
    });
    screen.reset();
    drainMainQueue();
    EXPECT_TRUE(testsupport::waitFor([&] { return connection.expired(); }));
}

// The screen's connection moved on behind the list's back: its mappings no longer follow the
// notifications it gets, so the view cannot say what changed. The list reloads from the mappings at
// the newest commit, with a logged error, instead of staying behind: a batch that takes every shown
// day away and brings every day there is with all its sessions, which the list plays as it stands.
TEST_F(ListStoreTest, ChangesTheMappingsCannotFollowReloadTheListAndLog)
{
    const std::shared_ptr<platform::CaptureSink> capture = platform::Logging::setUpForTesting();
    storeSessions({{"a1", at(0, 3600)}, {"b1", at(1, 3600)}});
    auto screen = shownScreen();
    QSignalSpy reset(screen->listModel(), &QAbstractItemModel::modelReset);
    commit([&](VeskDatabaseReadWriteTransaction &transaction) {
        put(transaction, QStringLiteral("b2"), {at(1, 7200), QStringLiteral("b2")});
    });
    screen->recording().store().connection().beginLongLivedReadTransaction();
    commit([&](VeskDatabaseReadWriteTransaction &transaction) {
        put(transaction, QStringLiteral("c1"), {at(2, 3600), QStringLiteral("c1")});
    });
    waitForMoves(*screen, 2);
    const TWListBatch &batch = screen->recording().batches[0];
    ASSERT_EQ(batch.sectionChanges.size(), 5u); // the two days shown go, the three there are come
    EXPECT_EQ(batch.rowChanges.size(), 4u);     // with their four sessions
    for (const TWListRowChange &change : batch.rowChanges)
        EXPECT_EQ(change.type, TWListChangeType::Insert);
    EXPECT_TRUE(screen->recording().batches[1].isEmpty());
    EXPECT_EQ(reset.count(), 0);
    expectShownAsStored(*screen);
    platform::Logging::flush();
    EXPECT_TRUE(capture->contains(QStringLiteral("cannot follow the store's changes")));
    EXPECT_FALSE(capture->contains(QStringLiteral("other counts than its data source")));
}

// Rounds of one to three commits of one to four changes each (new sessions on eight days, sessions
// removed, moved to another day or time, renamed in place); after each round the list equals what was
// stored, read through the mappings, without a reset.
TEST_F(ListStoreTest, RandomCommitsKeepTheShownRowsEqualToTheMappings)
{
    std::mt19937 random(28);
    auto pick = [&random](int from, int to) { return std::uniform_int_distribution<int>(from, to)(random); };
    std::set<QDateTime> usedTimes; // equal dates would sort either way
    auto freshTime = [&] {
        QDateTime time;
        do
            time = at(pick(0, 7), pick(0, 86399));
        while (!usedTimes.insert(time).second);
        return time;
    };
    int nextKey = 0;
    std::vector<std::pair<QString, QDateTime>> first;
    for (; nextKey < 12; ++nextKey)
        first.emplace_back(QStringLiteral("s%1").arg(nextKey), freshTime());
    storeSessions(first);
    auto screen = shownScreen();
    QSignalSpy reset(screen->listModel(), &QAbstractItemModel::modelReset);
    expectShownAsStored(*screen);

    size_t moves = 0;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        const int commits = pick(1, 3);
        for (int c = 0; c < commits; ++c) {
            commit([&](VeskDatabaseReadWriteTransaction &transaction) {
                std::vector<QString> keys; // each stored session changes at most once a commit
                for (const auto &entry : stored)
                    keys.push_back(entry.first);
                std::shuffle(keys.begin(), keys.end(), random);
                for (int change = pick(1, 4); change > 0; --change) {
                    const int kind = keys.empty() ? 0 : pick(0, 3);
                    if (kind == 0) {
                        const QString key = QStringLiteral("s%1").arg(nextKey++);
                        put(transaction, key, {freshTime(), key});
                        continue;
                    }
                    const QString key = keys.back();
                    keys.pop_back();
                    if (kind == 1)
                        remove(transaction, key);
                    else if (kind == 2)
                        put(transaction, key, {freshTime(), stored[key].title});
                    else
                        put(transaction, key,
                            {stored[key].createdAt, stored[key].title + QStringLiteral("'")});
                }
            });
        }
        moves += size_t(commits);
        waitForMoves(*screen, moves);
        expectShownAsStored(*screen);
        if (HasFatalFailure())
            return;
    }
    EXPECT_EQ(reset.count(), 0);
}

} // namespace
