// The mappings-driven list controllers over a scripted store side: loading, one move of the snapshot
// per modified notification of the screen's own database, batches played on the list (and nothing
// for a commit that leaves the view alone), the reset when a batch does not fit, and a table screen
// whose section rows stay open.
#include "Controllers/TWSectionedListModel.h"
#include "Controllers/VeskDatabaseViewMappingsCollectionViewController.h"
#include "Controllers/VeskDatabaseViewMappingsTableViewController.h"
#include "ListTestSupport.h"
#include "SessionsScreen.h"
#include "UiTestSupport.h"
#include "VeskDatabase/VeskDatabaseChangeset.h"
#include "Views/TWCollectionView.h"
#include "common/TestSupport.h"
#include "platform/CaptureSink.h"
#include "platform/Logging.h"
#include "platform/Value.h"

#include <QBrush>
#include <QSignalSpy>
#include <QTreeView>

using listtest::SectionedList;
using platform::IndexPath;

namespace {

// A store side in memory: `committed` is the newest commit, the snapshot shown moves to it on
// moveToNewestSnapshot(), with the batch the change pipeline would report. Objects are the items' ids.
class ScriptedSource : public TWViewMappingsSource
{
public:
    // Shared through a shared_ptr, so the test can still read the counts after the screen has
    // taken ownership of the source.
    struct Record
    {
        int longLivedReads = 0;
        // commit() waits on this count, so each moveToNewestSnapshot call must raise it by exactly
        // one.
        int moves = 0;
        // Holds every batch handed out, empty ones included, in call order.
        std::vector<TWListBatch> batches;
    };

    // The shown snapshot and the newest commit start equal, so nothing is pending until a test
    // edits committed.
    explicit ScriptedSource(SectionedList list, std::shared_ptr<Record> record)
        : committed(list), m_shown(std::move(list)), m_record(std::move(record))
    {
    }

    // The identity is the address of m_database, not its value, so only postModified() matches;
    // another int posted from elsewhere has a different address.
    platform::ObjectIdentity database() const override { return &m_database; }
    void beginLongLivedRead() override { ++m_record->longLivedReads; }
    TWListBatch moveToNewestSnapshot() override
    {
        ++m_record->moves;
        // The diff runs from what the screen last saw to the newest commit, with the ids in
        // updated reported as updates.
        TWListBatch batch = listtest::diff(m_shown, committed, updated).batch;
        // Removes one row change so the batch no longer matches the counts it claims to reach; the
        // reset test relies on this.
        if (dropLastRowChange && !batch.rowChanges.empty())
            batch.rowChanges.pop_back();
        // Once moved, shown equals committed and updated is emptied. A second move without a new
        // commit therefore returns an empty batch, which the busy-commits test counts on.
        m_shown = committed;
        updated.clear();
        m_record->batches.push_back(batch);
        return batch;
    }
    platform::ObjectPtr objectAtIndexPath(const std::optional<IndexPath> &path) const override
    {
        // A missing path, or one past either count, answers nullptr instead of indexing out of
        // range. For example, row 2 of a two-row section gives nullptr.
        if (!path || path->section >= m_shown.items.size() ||
            path->row >= m_shown.items[path->section].size())
            return nullptr;
        // The id is wrapped as a Value, which idOf unwraps again.
        return platform::Value::make(m_shown.items[path->section][path->row]);
    }
    int numberOfSections() const override { return int(m_shown.sectionIds.size()); }
    int numberOfItemsInSection(int section) const override
    {
        // Unlike objectAtIndexPath this has no bounds check, so section must be below
        // numberOfSections().
        return int(m_shown.items[size_t(section)].size());
    }

    // A commit made by the test: the same database's notification follows it.
    void postModified() const
    {
        // Uses this source's database address as the notification object, which is what the screen
        // filters on.
        platform::NotificationCenter::defaultCenter().post(VeskDatabaseModifiedNotification,
                                                           platform::NotificationObject(&m_database));
    }

    // Tests edit committed directly to stage a commit; the screen sees it only after the next
    // move.
    SectionedList committed;
    QSet<int> updated;
    bool dropLastRowChange = false;

private:
    // Only the address of this member is used; its value plays no part.
    const int m_database = 0;
    SectionedList m_shown;
    std::shared_ptr<Record> m_record;
};

// Answers -1 for null or for objects that are not Values, so an out-of-range lookup shows up as -1
// in comparisons.
int idOf(const platform::ObjectPtr &object)
{
    const auto value = std::dynamic_pointer_cast<platform::Value>(object);
    return value ? value->value().toInt() : -1;
}

QString sessionTitle(int id)
{
    return QStringLiteral("Session %1").arg(id);
}

// The collection screen over the scripted store: cells titled with their session's id.
class SessionsScreen : public uitest::SessionsScreen
{
public:
    // Section headers count from one, so section 0 reads "Day 1".
    SessionsScreen(const SectionedList &list, std::shared_ptr<ScriptedSource::Record> record)
        : uitest::SessionsScreen(
              std::make_unique<ScriptedSource>(list, record),
              [](const platform::ObjectPtr &object) { return sessionTitle(idOf(object)); },
              [](int section) { return QStringLiteral("Day %1").arg(section + 1); })
    {
    }

    // The cast holds because the constructor always hands the base a ScriptedSource.
    ScriptedSource &source() const { return static_cast<ScriptedSource &>(mappingsSource()); }

    // What each visible cell shows, against what the snapshot holds at its position.
    void expectCellsMatch(const SectionedList &list) const
    {
        expectCellsShow(
            [&list](const IndexPath &path) { return sessionTitle(list.items[path.section][path.row]); });
    }
};

// Counts come from the model and ids from the source, so a model whose counts drift from the
// snapshot yields -1 entries or a wrong shape, and the comparison fails.
std::vector<std::vector<int>> shownItems(const TWSectionedListModel &model,
                                         const TWViewMappingsSource &source)
{
    std::vector<std::vector<int>> items(size_t(model.numberOfSections()));
    for (int s = 0; s < model.numberOfSections(); ++s)
        for (int r = 0; r < model.numberOfItemsInSection(s); ++r)
            items[size_t(s)].push_back(idOf(source.objectAtIndexPath(IndexPath{quint32(s), quint32(r)})));
    return items;
}

class ListControllerTest : public uitest::UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // A fresh Record for each test keeps move and read counts from leaking between tests.
        record = std::make_shared<ScriptedSource::Record>();
    }

    std::unique_ptr<SessionsScreen> shownScreen(const SectionedList &list)
    {
        auto screen = std::make_unique<SessionsScreen>(list, record);
        screen->showOnPhone();
        return screen;
    }

    // Posts `count` modified notifications and turns the event loop until the screen has handled them.
    void commit(const SessionsScreen &screen, int count = 1)
    {
        // The target is taken before posting, so the wait needs exactly count new moves, one per
        // notification.
        const int target = record->moves + count;
        for (int i = 0; i < count; ++i)
            screen.source().postModified();
        // layoutIfNeeded then places the cells, so visibleCells reflects the batch.
        ASSERT_TRUE(testsupport::waitFor([&] { return record->moves == target; }));
        screen.collectionView()->layoutIfNeeded();
    }

    std::shared_ptr<ScriptedSource::Record> record;
};

TEST_F(ListControllerTest, LoadsOnFirstShowAndHearsOnlyItsOwnDatabase)
{
    SessionsScreen screen(listtest::makeList(3, 2), record);
    EXPECT_FALSE(screen.isViewLoaded());
    EXPECT_EQ(screen.listModel(), nullptr);
    EXPECT_EQ(record->longLivedReads, 0);

    screen.resize(320, 568);
    screen.show();
    // The second show must not load the view again or open a second long-lived read, as the count
    // of 1 below checks.
    screen.show();
    EXPECT_TRUE(screen.isViewLoaded());
    EXPECT_EQ(record->longLivedReads, 1);
    ASSERT_NE(screen.listModel(), nullptr);
    EXPECT_EQ(screen.listModel()->numberOfSections(), 3);
    EXPECT_EQ(screen.numberOfItemsInSection(2), 2);
    EXPECT_EQ(idOf(screen.objectAtIndexPath(IndexPath{1, 1})), 4);
    // Section 1 has two rows, so row 2 is past the end and the source answers null.
    EXPECT_EQ(screen.objectAtIndexPath(IndexPath{1, 2}), nullptr);
    EXPECT_EQ(screen.objectAtIndexPath(std::nullopt), nullptr);

    // Another database's commit, then this one's: only the second moves the snapshot.
    const int otherDatabase = 0;
    // Posted with the address of a local int, so it is a different database and the screen must
    // not move for it.
    platform::NotificationCenter::defaultCenter().post(VeskDatabaseModifiedNotification,
                                                       platform::NotificationObject(&otherDatabase));
    screen.source().committed.items[0].push_back(99);
    screen.source().postModified();
    ASSERT_TRUE(testsupport::waitFor([&] { return record->moves == 1; }));
    // One more pass of the event loop gives any extra move a chance to happen, so the count of 1
    // proves the first notification was ignored.
    QCoreApplication::processEvents();
    EXPECT_EQ(record->moves, 1);
    // Section 0 grows from 2 to 3 with id 99 appended.
    EXPECT_EQ(screen.listModel()->numberOfItemsInSection(0), 3);
}

TEST_F(ListControllerTest, ACommitThatLeavesTheViewAloneTouchesNothing)
{
    auto screen = shownScreen(listtest::makeList(4, 3));
    const QList<TWCollectionViewCell *> cellsBefore = screen->collectionView()->visibleCells();
    QSignalSpy inserted(screen->listModel(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(screen->listModel(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy changed(screen->listModel(), &QAbstractItemModel::dataChanged);
    QSignalSpy reset(screen->listModel(), &QAbstractItemModel::modelReset);
    QSignalSpy layout(screen->listModel(), &QAbstractItemModel::layoutChanged);

    // Nothing in committed changed, so the move yields an empty batch.
    commit(*screen);
    EXPECT_TRUE(record->batches.back().isEmpty());
    // An empty batch must reach the model as no signal at all, not even a reset or a layout
    // change.
    EXPECT_EQ(inserted.count() + removed.count() + changed.count() + reset.count() + layout.count(), 0);
    // The same cell widgets stay on screen, none recreated.
    EXPECT_EQ(screen->collectionView()->visibleCells(), cellsBefore);
}

// Three commits while the main thread was busy: the first notification's move covers them all and
// plays one batch; the two after it find nothing.
TEST_F(ListControllerTest, CommitsMadeWhileBusyPlayAsOneBatch)
{
    auto screen = shownScreen(listtest::makeList(3, 3));
    QSignalSpy reset(screen->listModel(), &QAbstractItemModel::modelReset);
    ScriptedSource &source = screen->source();
    // Together these make four row changes: the delete, the insert, the other delete and the
    // update of id 5.
    source.committed.items[0].erase(source.committed.items[0].begin());      // a session deleted
    source.committed.items[1].insert(source.committed.items[1].begin(), 50); // one added
    source.committed.items[2].pop_back();                                    // and another gone
    source.updated.insert(5);

    // Three notifications give three moves; only the first finds a difference.
    commit(*screen, 3);
    ASSERT_EQ(record->batches.size(), 3u);
    EXPECT_EQ(record->batches[0].rowChanges.size(), 4u);
    EXPECT_TRUE(record->batches[1].isEmpty());
    EXPECT_TRUE(record->batches[2].isEmpty());
    EXPECT_EQ(reset.count(), 0);
    EXPECT_EQ(shownItems(*screen->listModel(), source), source.committed.items);
    screen->expectCellsMatch(source.committed);
}

// The last session of a day goes: its section goes with it, in the same batch.
TEST_F(ListControllerTest, TheLastSessionOfADayTakesItsSectionWithIt)
{
    auto screen = shownScreen(listtest::makeList(3, 2));
    ScriptedSource &source = screen->source();
    // Section ids and items are kept as parallel vectors, so both must lose index 1 together.
    source.committed.sectionIds.erase(source.committed.sectionIds.begin() + 1);
    source.committed.items.erase(source.committed.items.begin() + 1);
    QSignalSpy removedRows(screen->listModel(), &QAbstractItemModel::rowsRemoved);

    commit(*screen);
    ASSERT_EQ(record->batches.size(), 1u);
    ASSERT_EQ(record->batches[0].sectionChanges.size(), 1u);
    EXPECT_EQ(record->batches[0].sectionChanges[0].type, TWListChangeType::Delete);
    EXPECT_EQ(screen->listModel()->numberOfSections(), 2);
    // One removal: the section with its rows (they are not removed one by one first).
    ASSERT_EQ(removedRows.count(), 1);
    // An invalid parent means the removal was of a top-level section row, not of rows inside it.
    EXPECT_FALSE(removedRows[0][0].value<QModelIndex>().isValid());
    screen->expectCellsMatch(source.committed);
}

TEST_F(ListControllerTest, RandomCommitsKeepTheShownRowsEqualToTheMappings)
{
    // A fixed seed makes a failing round reproducible.
    std::mt19937 random(28);
    int nextId = 1000;
    int nextSectionId = 5000;
    auto screen = shownScreen(listtest::makeList(6, 3));
    QSignalSpy reset(screen->listModel(), &QAbstractItemModel::modelReset);
    ScriptedSource &source = screen->source();
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        // One to three commits before the screen gets to run.
        const int commits = std::uniform_int_distribution<int>(1, 3)(random);
        for (int i = 0; i < commits; ++i)
            source.updated +=
                listtest::mutate(source.committed, random, std::uniform_int_distribution<int>(1, 6)(random),
                                 nextId, nextSectionId);
        commit(*screen, commits);
        ASSERT_EQ(shownItems(*screen->listModel(), source), source.committed.items);
        // Skipped when the list has emptied or no cell is on screen.
        if (!source.committed.items.empty() && screen->collectionView()->visibleCells().size() > 0)
            screen->expectCellsMatch(source.committed);
    }
    // Across all 40 rounds every batch must fit, so no reset may occur.
    EXPECT_EQ(reset.count(), 0);
}

TEST_F(ListControllerTest, ABatchThatDoesNotMatchTheMappingsResetsTheListAndLogs)
{
    const std::shared_ptr<platform::CaptureSink> capture = platform::Logging::setUpForTesting();
    auto screen = shownScreen(listtest::makeList(2, 3));
    QSignalSpy reset(screen->listModel(), &QAbstractItemModel::modelReset);
    ScriptedSource &source = screen->source();
    // Two rows are added but the batch will carry only one insert, so it cannot lead to the
    // source's counts.
    source.dropLastRowChange = true;
    source.committed.items[1].push_back(77);
    source.committed.items[1].push_back(78);

    commit(*screen);
    // Exactly one reset, after which the model and cells match the commit again.
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(shownItems(*screen->listModel(), source), source.committed.items);
    screen->expectCellsMatch(source.committed);
    platform::Logging::flush();
    // The mismatch must also be logged; flush makes the captured text readable.
    EXPECT_TRUE(capture->contains(QStringLiteral("reloading the list")));
}

// A notebook-picker-like table: section rows are headers that stay open (new ones too) and cannot be
// chosen; items follow the batches.
class NotebookTable : public VeskDatabaseViewMappingsTableViewController
{
public:
    NotebookTable(const SectionedList &list, std::shared_ptr<ScriptedSource::Record> record)
        : VeskDatabaseViewMappingsTableViewController(std::make_unique<ScriptedSource>(list, record))
    {
    }
    ScriptedSource &source() const { return static_cast<ScriptedSource &>(mappingsSource()); }

protected:
    // Only the display role has text. Other roles get an empty QVariant, so the model's defaults,
    // such as the section background, apply.
    QVariant dataForRowAtIndexPath(const IndexPath &indexPath, int role) const override
    {
        if (role != Qt::DisplayRole)
            return {};
        return QStringLiteral("Notebook %1").arg(idOf(objectAtIndexPath(indexPath)));
    }
    QVariant dataForSection(int section, int role) const override
    {
        if (role != Qt::DisplayRole)
            return {};
        // Section 0 reads "Personal"; any other section reads "Shared <b>N</b>" with its index.
        return section == 0 ? QStringLiteral("Personal") : QStringLiteral("Shared <b>%1</b>").arg(section);
    }
};

TEST_F(ListControllerTest, ATableKeepsItsSectionsOpenAndFollowsBatches)
{
    NotebookTable table(listtest::makeList(2, 2), record);
    table.resize(320, 568);
    table.show();
    QTreeView *view = table.tableView();
    TWSectionedListModel *model = table.listModel();
    ASSERT_NE(model, nullptr);
    // Both section rows start expanded without the test asking.
    EXPECT_TRUE(view->isExpanded(model->indexForSection(0)));
    EXPECT_TRUE(view->isExpanded(model->indexForSection(1)));
    // Section rows cannot be selected, while item rows can.
    EXPECT_FALSE(model->flags(model->indexForSection(0)).testFlag(Qt::ItemIsSelectable));
    EXPECT_TRUE(model->flags(model->indexForItem({0, 0})).testFlag(Qt::ItemIsSelectable));
    EXPECT_EQ(model->data(model->indexForSection(1), Qt::BackgroundRole).value<QBrush>().color(),
              TWTheme::sharedTheme().sectionHeaderBackgroundColor());

    ScriptedSource &source = table.source();
    // A new section 9000 with ids 30 and 31 is added, and the first two rows of section 0 are
    // swapped, so row 0 then shows "Notebook 2".
    source.committed.sectionIds.push_back(9000);
    source.committed.items.push_back({30, 31});
    std::swap(source.committed.items[0][0], source.committed.items[0][1]);
    source.postModified();
    // This waits on the move directly because commit() lays out a collection view, which this
    // table screen does not use.
    ASSERT_TRUE(testsupport::waitFor([&] { return record->moves == 1; }));
    ASSERT_EQ(model->numberOfSections(), 3);
    // The section that arrives in the batch is expanded as well.
    EXPECT_TRUE(view->isExpanded(model->indexForSection(2)));
    EXPECT_EQ(model->data(model->indexForItem({0, 0})).toString(), QStringLiteral("Notebook 2"));
    EXPECT_EQ(model->data(model->indexForItem({2, 1})).toString(), QStringLiteral("Notebook 31"));
    // Every row is on screen: the new section's rows are laid out under their header.
    EXPECT_TRUE(view->visualRect(model->indexForItem({2, 1})).isValid());
    uitest::saveScreenshot(&table, QStringLiteral("list_table_sections_phone"));
}

TEST_F(ListControllerTest, ScreenshotOfTheSessionsAfterABatch)
{
    auto screen = shownScreen(listtest::makeList(3, 3));
    ScriptedSource &source = screen->source();
    // Id 42 goes in first and the second day is removed with its rows, giving a mixed batch of
    // section and row changes for the screenshot.
    source.committed.items[0].insert(source.committed.items[0].begin(), 42);
    source.committed.items[1].clear();
    source.committed.items.erase(source.committed.items.begin() + 1);
    source.committed.sectionIds.erase(source.committed.sectionIds.begin() + 1);
    commit(*screen);
    screen->expectCellsMatch(source.committed);
    uitest::saveScreenshot(screen.get(), QStringLiteral("list_collection_after_batch_phone"));
}

} // namespace
