// Filtered views: registration against the parent, following the parent's hooks, new filters and
// parent callbacks at run time, stacked filtered views, opening a stored filtered view, and a
// rollback taking a new filter back.
#include "FilteredViewTestSupport.h"

#include "VeskDatabase/Extensions/Relationships/VeskDatabaseRelationship.h"
#include "platform/CaptureSink.h"
#include "platform/Logging.h"

using namespace viewtest;

namespace {

// Sort filter used by most tests here: even sort values pass.
bool even(int sort)
{
    return sort % 2 == 0;
}

// Fixture with kFiltered registered on kView, keeping rows with an even sort value.
class FilteredViewHooksTest : public FilteredViewTest
{
protected:
    void SetUp() override
    {
        FilteredViewTest::SetUp();
        // Registered before any rows exist, so each test's rows reach the view through the hooks.
        ASSERT_TRUE(registerFiltered(kFiltered, kView, sortFilter(even)));
    }

    // k0..k(n-1) in group g, sort value i.
    void storeRun(int n)
    {
        write(m_a, [&](ViewTransaction &, Write &transaction) {
            for (int i = 0; i < n; ++i)
                setRow(transaction, QStringLiteral("k%1").arg(i), QStringLiteral("g"), i);
        });
    }
};

} // namespace

TEST_F(FilteredViewTest, RegistrationNeedsARegisteredViewAsParent)
{
    // Captures log lines so the two refusals can be checked by their text.
    const std::shared_ptr<platform::CaptureSink> log = platform::Logging::setUpForTesting();
    // No extension is registered under "missing", so registration fails.
    EXPECT_FALSE(registerFiltered(kFiltered, QStringLiteral("missing"), sortFilter(even)));
    // A registered extension that is not a view is refused as a parent too.
    ASSERT_TRUE(m_database->registerExtension(std::make_shared<VeskDatabaseRelationship>(),
                                              QStringLiteral("relationship")));
    EXPECT_FALSE(registerFiltered(kFiltered, QStringLiteral("relationship"), sortFilter(even)));
    // Flushing makes the captured lines visible before they are searched.
    platform::Logging::flush();
    EXPECT_TRUE(log->contains(
        QStringLiteral("VeskDatabaseFilteredView: The specified parentViewName (missing) isn't registered")));
    EXPECT_TRUE(log->contains(QStringLiteral(
        "VeskDatabaseFilteredView: The specified parentViewName (relationship) isn't a view")));

    // After the refusals, a valid registration still works and picks up a row already stored: sort
    // 2 passes the even filter.
    write(m_a, [&](ViewTransaction &, Write &transaction) {
        setRow(transaction, QStringLiteral("a"), QStringLiteral("g"), 2);
    });
    // A QString() tag is stored as "", as for plain views.
    ASSERT_TRUE(registerFiltered(kFiltered, kView, sortFilter(even), QString()));
    EXPECT_EQ(m_filtered[kFiltered]->versionTag(), QStringLiteral(""));
    // The filtered view depends only on its parent's name.
    EXPECT_EQ(m_filtered[kFiltered]->dependencies(), QSet<QString>{kView});
    // The parent's callbacks are the filtered view's.
    EXPECT_EQ(m_filtered[kFiltered]->groupingBlockType(), ViewBlockType::Object);
    // contents lists each group with its keys in order, as "group[key key]".
    EXPECT_EQ(contents(m_a, kFiltered), QStringLiteral("g[a]"));
}

TEST_F(FilteredViewHooksTest, RowsFollowTheParentAndTheFilter)
{
    write(m_a, [&](ViewTransaction &, Write &transaction) {
        setRow(transaction, QStringLiteral("a"), QStringLiteral("g"), 0);
        setRow(transaction, QStringLiteral("b"), QStringLiteral("g"), 2);
        setRow(transaction, QStringLiteral("c"), QStringLiteral("g"), 4);
        setRow(transaction, QStringLiteral("d"), QStringLiteral("g"), 1);
        // Accepted by the filter, but in no group of the parent.
        setRow(transaction, QStringLiteral("x"), QString(), 2);
    });
    // The parent sorts by sort value, giving a 0, d 1, b 2, c 4; the filtered view drops d, which
    // is odd, and x, which is in no group.
    EXPECT_EQ(contents(m_a), QStringLiteral("g[a d b c]"));
    EXPECT_EQ(contents(m_b, kFiltered), QStringLiteral("g[a b c]"));

    // The filter now rejects b: it leaves the filtered view only.
    write(m_a, [&](ViewTransaction &, Write &transaction) {
        setRow(transaction, QStringLiteral("b"), QStringLiteral("g"), 3);
    });
    EXPECT_EQ(committedChanges(m_a->snapshot()), QStringList{QStringLiteral("=b@g:2/3")});
    // Each change names the key, the group and a position; b was at index 1 of g[a b c].
    EXPECT_EQ(committedChanges(m_a->snapshot(), kFiltered), QStringList{QStringLiteral("-b@g:1")});

    // A new accepted row goes where the parent's sorting puts it; a rejected one nowhere.
    write(m_a, [&](ViewTransaction &, Write &transaction) {
        setRow(transaction, QStringLiteral("e"), QStringLiteral("g"), 2);
        setRow(transaction, QStringLiteral("f"), QStringLiteral("g"), 5);
    });
    // e, with sort 2, lands at index 1 between a (0) and c (4), as in the parent; f, with sort 5,
    // is rejected and gives no change.
    EXPECT_EQ(committedChanges(m_a->snapshot(), kFiltered), QStringList{QStringLiteral("+e@g:1")});
    // A row moved to another group of the parent moves here too; removals follow.
    write(m_a, [&](ViewTransaction &, Write &transaction) {
        setRow(transaction, QStringLiteral("c"), QStringLiteral("h"), 4);
        transaction.removeObjectForKey(QStringLiteral("a"), kRowCollection);
    });
    // c followed the parent into group h and a left with its removal, leaving g[e] h[c].
    EXPECT_EQ(contents(m_b, kFiltered), QStringLiteral("g[e] h[c]"));
    // The increments match a rebuild from the parent with the same filter.
    EXPECT_EQ(contents(m_b, kFiltered),
              rebuilt(m_b, kView, [](const QString &, int sort) { return even(sort); }));
    write(m_a,
          [&](ViewTransaction &, Write &transaction) { transaction.removeAllObjectsInAllCollections(); });
    // An empty text means no groups remain.
    EXPECT_EQ(contents(m_b, kFiltered), QString());
}

TEST_F(FilteredViewHooksTest, ParentRegroupingDeletesHighToLowThenInserts)
{
    // In the filtered view, g holds a (0) and b (2) and h holds c (4); d (1) is filtered out.
    write(m_a, [&](ViewTransaction &, Write &transaction) {
        setRow(transaction, QStringLiteral("a"), QStringLiteral("g"), 0);
        setRow(transaction, QStringLiteral("b"), QStringLiteral("g"), 2);
        setRow(transaction, QStringLiteral("c"), QStringLiteral("h"), 4);
        setRow(transaction, QStringLiteral("d"), QStringLiteral("h"), 1);
    });
    const std::shared_ptr<VeskDatabaseView> everythingInOne = rowView();
    // The parent gets a key grouping that puts every row in "all", under tag "2".
    write(m_a, [&](ViewTransaction &view, Write &) {
        view.setGroupingBlock(VeskDatabaseViewGrouping::withKeyBlock([](const QString &, const QString &) {
                                  return std::optional<QString>(QStringLiteral("all"));
                              }),
                              everythingInOne->sortingBlock(), QStringLiteral("2"));
    });
    // Within each group, deletes go from the highest index down, b at 1 before a at 0, then the
    // emptied group goes; inserts come after all deletes, in the new order by sort value.
    EXPECT_EQ(
        committedChanges(m_a->snapshot(), kFiltered),
        (QStringList{QStringLiteral("-b@g:1"), QStringLiteral("-a@g:0"), QStringLiteral("-g"),
                     QStringLiteral("-c@h:0"), QStringLiteral("-h"), QStringLiteral("+all"),
                     QStringLiteral("+a@all:0"), QStringLiteral("+b@all:1"), QStringLiteral("+c@all:2")}));
    // The new grouping is the filtered view's from now on.
    EXPECT_EQ(m_filtered[kFiltered]->groupingBlockType(), ViewBlockType::Key);
    write(m_a, [&](ViewTransaction &, Write &transaction) {
        // The key grouping ignores the group "x" in the row; e, with sort 6, goes last in "all".
        setRow(transaction, QStringLiteral("e"), QStringLiteral("x"), 6);
    });
    EXPECT_EQ(contents(m_b, kFiltered), QStringLiteral("all[a b c e]"));
}

TEST_F(FilteredViewHooksTest, NewFilterChangesOnlyRowsWhoseMembershipChanged)
{
    // Stores k0..k9 with sort values 0..9; the even filter keeps five of them.
    storeRun(10);
    EXPECT_EQ(contents(m_a, kFiltered), QStringLiteral("g[k0 k2 k4 k6 k8]"));
    // A shared counter lets the number of filter calls be read after the transaction.
    const auto calls = std::make_shared<std::atomic<int>>(0);
    const auto third = [](int sort) { return sort % 3 == 0; };
    write(m_a, [&](ViewTransaction &, Write &transaction) {
        filtered(transaction).setFilteringBlock(sortFilter(third, calls), QStringLiteral("2"));
    });
    EXPECT_EQ(*calls, 10); // once per row of the parent
    // Only rows whose membership changed appear; k0 and k6 pass both filters and produce nothing.
    // Positions apply in sequence: from [k0 k2 k4 k6 k8], -k2 at 1 gives [k0 k4 k6 k8], +k3 at 1
    // gives [k0 k3 k4 k6 k8], then -k4 at 2, -k8 at 3 and +k9 at 3 end at [k0 k3 k6 k9].
    EXPECT_EQ(committedChanges(m_a->snapshot(), kFiltered),
              (QStringList{QStringLiteral("-k2@g:1"), QStringLiteral("+k3@g:1"), QStringLiteral("-k4@g:2"),
                           QStringLiteral("-k8@g:3"), QStringLiteral("+k9@g:3")}));
    EXPECT_EQ(contents(m_b, kFiltered), QStringLiteral("g[k0 k3 k6 k9]"));
    EXPECT_EQ(m_filtered[kFiltered]->versionTag(), QStringLiteral("2"));

    // The same tag again changes nothing.
    const std::shared_ptr<platform::CaptureSink> log = platform::Logging::setUpForTesting();
    // A different filter under the tag already in place is ignored, so the view keeps sort % 3.
    write(m_a, [&](ViewTransaction &, Write &transaction) {
        filtered(transaction).setFilteringBlock(sortFilter(even, calls), QStringLiteral("2"));
    });
    platform::Logging::flush();
    EXPECT_TRUE(log->contains(QStringLiteral("VeskDatabaseFilteredViewTransaction: setFilteringBlock - "
                                             "versionTag didn't change, so not updating view")));
    // The filter was not called again.
    EXPECT_EQ(*calls, 10);
    EXPECT_EQ(contents(m_b, kFiltered), QStringLiteral("g[k0 k3 k6 k9]"));

    // New rows meet the new filter.
    write(m_a, [&](ViewTransaction &, Write &transaction) {
        // k10 has sort 12, a multiple of 3, and enters; k11 has sort 10 and stays out.
        setRow(transaction, QStringLiteral("k10"), QStringLiteral("g"), 12);
        setRow(transaction, QStringLiteral("k11"), QStringLiteral("g"), 10);
    });
    EXPECT_EQ(contents(m_b, kFiltered), QStringLiteral("g[k0 k3 k6 k9 k10]"));
}

TEST_F(FilteredViewHooksTest, MisuseChangesNothing)
{
    // Stores k0, k1 and k2 with sort values 0, 1 and 2.
    storeRun(3);
    write(m_a, [&](ViewTransaction &, Write &transaction) {
        try {
            // Even inside a read-write transaction, a filtered view refuses a new grouping by
            // throwing.
            filtered(transaction)
                .setGroupingBlock(rowView()->groupingBlock(), rowView()->sortingBlock(), QStringLiteral("9"));
            ADD_FAILURE() << "no exception";
        } catch (const platform::Exception &exception) {
            EXPECT_EQ(exception.name(), QStringLiteral("VeskDatabaseException"));
            EXPECT_EQ(exception.reason(),
                      QStringLiteral("This method is not available for VeskDatabaseFilteredView."));
            EXPECT_EQ(exception.userInfo().value(platform::kLocalizedRecoverySuggestionKey).toString(),
                      QStringLiteral(
                          "VeskDatabaseFilteredView is designed to filter an existing VeskDatabaseView "
                          "instance. You may update the filteringBlock, or you may invoke this method on "
                          "the parent VeskDatabaseView."));
        }
    });
    const std::shared_ptr<platform::CaptureSink> log = platform::Logging::setUpForTesting();
    // In a read transaction, neither call may change the view.
    m_a->readWithBlock([&](Read &transaction) {
        auto view =
            std::dynamic_pointer_cast<VeskDatabaseFilteredViewTransaction>(transaction.ext(kFiltered));
        ASSERT_TRUE(view);
        view->setFilteringBlock(sortFilter([](int) { return true; }), QStringLiteral("2"));
        // No log text is checked for this call; only the unchanged contents below show its effect.
        view->viewDidRepopulate(kView, 3);
    });
    write(m_a, [&](ViewTransaction &, Write &transaction) {
        // In a read-write transaction, a parent name other than kView is refused and logged.
        filtered(transaction).viewDidRepopulate(QStringLiteral("other"), 3);
    });
    platform::Logging::flush();
    EXPECT_TRUE(log->contains(QStringLiteral("VeskDatabaseFilteredViewTransaction: setFilteringBlock - "
                                             "Method only allowed in readWrite transaction")));
    EXPECT_TRUE(
        log->contains(QStringLiteral("VeskDatabaseFilteredViewTransaction: viewDidRepopulate - Method "
                                     "inappropriately invoked. Doesn't match parentViewName.")));
    // Tag "1" and the even filter remain: of sort values 0, 1 and 2, only k0 and k2 pass.
    EXPECT_EQ(m_filtered[kFiltered]->versionTag(), QStringLiteral("1"));
    EXPECT_EQ(contents(m_b, kFiltered), QStringLiteral("g[k0 k2]"));
}

// A new filter set in a transaction that rolls back goes with the view's pages: the old filter and
// tag are back on the shared definition.
TEST_F(FilteredViewHooksTest, RolledBackFilterIsTakenBack)
{
    // Stores k0..k5 with sort values 0..5; the even filter keeps k0, k2 and k4.
    storeRun(6);
    write(m_a, [&](ViewTransaction &, Write &transaction) {
        filtered(transaction)
            .setFilteringBlock(sortFilter([](int sort) { return !even(sort); }), QStringLiteral("2"));
        // Inside the transaction, the shared definition already carries the new tag.
        EXPECT_EQ(m_filtered[kFiltered]->versionTag(), QStringLiteral("2"));
        transaction.rollback();
    });
    EXPECT_EQ(m_filtered[kFiltered]->versionTag(), QStringLiteral("1"));
    EXPECT_EQ(contents(m_a, kFiltered), QStringLiteral("g[k0 k2 k4]"));
    write(m_a, [&](ViewTransaction &, Write &transaction) {
        setRow(transaction, QStringLiteral("k6"), QStringLiteral("g"), 6);
        setRow(transaction, QStringLiteral("k7"), QStringLiteral("g"), 7);
    });
    // k6 enters and k7 does not, so the even filter itself is back, not only its tag.
    EXPECT_EQ(contents(m_b, kFiltered), QStringLiteral("g[k0 k2 k4 k6]"));

    // The parent's new callbacks go back with the parent's rollback, the copies here with ours.
    write(m_a, [&](ViewTransaction &view, Write &transaction) {
        filtered(transaction)
            .setFilteringBlock(sortFilter([](int sort) { return sort > 3; }), QStringLiteral("3"));
        view.setGroupingBlock(VeskDatabaseViewGrouping::withKeyBlock([](const QString &, const QString &) {
                                  return std::optional<QString>(QStringLiteral("all"));
                              }),
                              rowView()->sortingBlock(), QStringLiteral("2"));
        transaction.rollback();
    });
    EXPECT_EQ(m_filtered[kFiltered]->versionTag(), QStringLiteral("1"));
    // The object grouping came back with the parent's rollback.
    EXPECT_EQ(m_filtered[kFiltered]->groupingBlockType(), ViewBlockType::Object);
    write(m_a, [&](ViewTransaction &, Write &transaction) {
        // k8 lands in group h, the group its object names, which only the object grouping gives.
        setRow(transaction, QStringLiteral("k8"), QStringLiteral("h"), 2);
    });
    EXPECT_EQ(contents(m_b, kFiltered), QStringLiteral("g[k0 k2 k4 k6] h[k8]"));
}

// f2 filters f by key; f filters the row view by sort value.
TEST_F(FilteredViewHooksTest, StackedViewFollowsBothFilters)
{
    const QString stacked = QStringLiteral("f2");
    const auto lowKey = [](const QString &key) { return key.mid(1).toInt() < 5; };
    // f2 keeps keys numbered below 5.
    ASSERT_TRUE(registerFiltered(stacked, kFiltered, keyFilter(lowKey)));
    storeRun(10);
    // f holds the even rows k0 k2 k4 k6 k8, and f2 keeps those below k5.
    EXPECT_EQ(contents(m_b, stacked), QStringLiteral("g[k0 k2 k4]"));

    // f's new filter reaches f2 (flags 4): only the differences.
    write(m_a, [&](ViewTransaction &, Write &transaction) {
        filtered(transaction)
            .setFilteringBlock(sortFilter([](int sort) { return sort % 3 == 0; }), QStringLiteral("2"));
    });
    EXPECT_EQ(contents(m_b, kFiltered), QStringLiteral("g[k0 k3 k6 k9]"));
    EXPECT_EQ(contents(m_b, stacked), QStringLiteral("g[k0 k3]"));
    // From [k0 k2 k4], -k2 at 1 gives [k0 k4], -k4 at 1 gives [k0], and +k3 at 1 gives [k0 k3].
    EXPECT_EQ(committedChanges(m_a->snapshot(), stacked),
              (QStringList{QStringLiteral("-k2@g:1"), QStringLiteral("-k4@g:1"), QStringLiteral("+k3@g:1")}));

    // A row f now rejects leaves f2 as well.
    write(m_a, [&](ViewTransaction &, Write &transaction) {
        // k3 now has sort 4, which sort % 3 rejects, so f drops it and f2 drops it too.
        transaction.replaceObject(row(QStringLiteral("g"), 4), QStringLiteral("k3"), kRowCollection);
    });
    EXPECT_EQ(contents(m_b, stacked), QStringLiteral("g[k0]"));

    // The root's regrouping (flags 3) rebuilds both.
    write(m_a, [&](ViewTransaction &view, Write &) {
        // Rows with an even sort value go to "e", the others to "o".
        view.setGroupingBlock(VeskDatabaseViewGrouping::withObjectBlock(
                                  [](const QString &, const QString &, const platform::ObjectPtr &object) {
                                      return std::optional<QString>(
                                          even(sortOf(object)) ? QStringLiteral("e") : QStringLiteral("o"));
                                  }),
                              rowView()->sortingBlock(), QStringLiteral("2"));
    });
    // f still filters by sort % 3: k0 (0) and k6 (6) are even and k9 (9) is odd; k3, now 4, stays
    // out.
    EXPECT_EQ(contents(m_b, kFiltered), QStringLiteral("e[k0 k6] o[k9]"));
    EXPECT_EQ(contents(m_b, stacked), QStringLiteral("e[k0]"));
    // The stacked view now reports the root's object grouping too.
    EXPECT_EQ(m_filtered[stacked]->groupingBlockType(), ViewBlockType::Object);
}

// The parent groups and sorts by key, so only a filter reading objects can change a row's
// membership when its object is replaced; a filtered view of that one must follow what its parent
// decided, though its own callbacks read no objects.
TEST_F(FilteredViewTest, StackedViewFollowsItsParentsObjectFilterOnReplacedObjects)
{
    const QString root = QStringLiteral("kv");
    const QString middle = QStringLiteral("fo");
    const QString top = QStringLiteral("fk");
    // The key view puts all rows in one group, "all", as the contents below show.
    ASSERT_TRUE(m_database->registerExtension(keyView(), root));
    ASSERT_TRUE(registerFiltered(middle, root, sortFilter(even)));
    ASSERT_TRUE(registerFiltered(top, middle,
                                 keyFilter([](const QString &key) { return key != QStringLiteral("c"); })));
    write(m_a, [&](ViewTransaction &, Write &transaction) {
        setRow(transaction, QStringLiteral("a"), QStringLiteral("g"), 0);
        setRow(transaction, QStringLiteral("b"), QStringLiteral("g"), 1);
        setRow(transaction, QStringLiteral("c"), QStringLiteral("g"), 2);
        setRow(transaction, QStringLiteral("d"), QStringLiteral("g"), 4);
    });
    // middle keeps the even rows a, c and d; top drops c.
    EXPECT_EQ(contents(m_b, top), QStringLiteral("all[a d]"));

    write(m_a, [&](ViewTransaction &, Write &transaction) {
        // a becomes odd and leaves middle; b becomes even and enters it.
        transaction.replaceObject(row(QStringLiteral("g"), 1), QStringLiteral("a"), kRowCollection);
        transaction.replaceObject(row(QStringLiteral("g"), 2), QStringLiteral("b"), kRowCollection);
    });
    EXPECT_EQ(contents(m_b, middle), QStringLiteral("all[b c d]"));
    EXPECT_EQ(contents(m_b, top), QStringLiteral("all[b d]"));
    // top gets the same two membership changes, both at index 0: a leaves the first place and b
    // takes it.
    EXPECT_EQ(committedChanges(m_a->snapshot(), top),
              (QStringList{QStringLiteral("-a@all:0"), QStringLiteral("+b@all:0")}));

    // Nothing reads objects at the top: a held row is redrawn in place, another gets nothing.
    write(m_a, [&](ViewTransaction &, Write &transaction) {
        // d stays even and stays in both views; c stays even, but top's key filter still rejects
        // it.
        transaction.replaceObject(row(QStringLiteral("g"), 6), QStringLiteral("d"), kRowCollection);
        transaction.replaceObject(row(QStringLiteral("g"), 8), QStringLiteral("c"), kRowCollection);
    });
    // Only d, which top holds, gets a change in place; c, absent from top, gives none.
    EXPECT_EQ(committedChanges(m_a->snapshot(), top), QStringList{QStringLiteral("=d@all:1/1")});
}

TEST_F(FilteredViewTest, StoredViewIsKeptForItsTagAndParent)
{
    write(m_a, [&](ViewTransaction &, Write &transaction) {
        for (int i = 0; i < 6; ++i)
            setRow(transaction, QStringLiteral("k%1").arg(i), QStringLiteral("g"), i);
    });
    // Registered with rows present, so the filter runs over them now.
    ASSERT_TRUE(registerFiltered(kFiltered, kView, sortFilter(even)));
    EXPECT_EQ(contents(m_a, kFiltered), QStringLiteral("g[k0 k2 k4]"));

    struct Case
    {
        QString tag;
        VeskDatabaseViewOptions options;
        int calls;
        QString contents;
    };
    // Options that keep the view in memory only, not in the file.
    VeskDatabaseViewOptions inMemory;
    inMemory.setIsPersistent(false);
    const auto odd = [](int sort) { return !even(sort); };
    const Case cases[] = {
        {QStringLiteral("1"), {}, 0, QStringLiteral("g[k0 k2 k4]")},       // kept: the filter never runs
        {QStringLiteral("2"), {}, 6, QStringLiteral("g[k1 k3 k5]")},       // new tag: built again
        {QStringLiteral("2"), inMemory, 6, QStringLiteral("g[k1 k3 k5]")}, // in memory: built every time
        {QStringLiteral("2"), {}, 6, QStringLiteral("g[k1 k3 k5]")},       // back to the file: built
        {QStringLiteral("2"), {}, 0, QStringLiteral("g[k1 k3 k5]")},
    };
    int step = 0;
    // Each case reopens the database and registers again; calls counts filter runs, so 0 means the
    // stored rows were used and 6 means one run per stored row.
    for (const Case &c : cases) {
        SCOPED_TRACE(step++);
        reopen();
        const auto calls = std::make_shared<std::atomic<int>>(0);
        // Tag "1" goes with the even filter and every other tag with the odd one, so a view kept
        // under "2" shows the odd rows.
        ASSERT_TRUE(registerFiltered(
            kFiltered, kView,
            sortFilter(c.tag == QStringLiteral("1") ? std::function<bool(int)>(even) : odd, calls), c.tag,
            c.options));
        EXPECT_EQ(*calls, c.calls);
        EXPECT_EQ(contents(m_a, kFiltered), c.contents);
    }
}

// The parent rebuilt under a new tag in the same start-up: a kept filtered view (same tag, same
// parent name) would hold rows from the parent's old grouping. Also reaches a view stacked on it.
TEST_F(FilteredViewTest, StoredViewIsRebuiltWhenItsParentWasRebuilt)
{
    write(m_a, [&](ViewTransaction &, Write &transaction) {
        for (int i = 0; i < 6; ++i)
            setRow(transaction, QStringLiteral("k%1").arg(i), QStringLiteral("g"), i);
    });
    const QString stacked = QStringLiteral("f2");
    const auto lowKey = [](const QString &key) { return key.mid(1).toInt() < 3; };
    // f holds k0 k2 k4, and f2 keeps those numbered below 3.
    ASSERT_TRUE(registerFiltered(kFiltered, kView, sortFilter(even)));
    ASSERT_TRUE(registerFiltered(stacked, kFiltered, keyFilter(lowKey)));
    EXPECT_EQ(contents(m_a, stacked), QStringLiteral("g[k0 k2]"));

    // A parent grouping every row into "all", sorted as before, under tag "2".
    const auto everythingInOne = [] {
        const std::shared_ptr<VeskDatabaseView> sorted = rowView();
        return std::make_shared<VeskDatabaseView>(
            VeskDatabaseViewGrouping::withKeyBlock([](const QString &, const QString &) {
                return std::optional<QString>(QStringLiteral("all"));
            }),
            sorted->sortingBlock(), QStringLiteral("2"));
    };
    struct Case
    {
        std::function<std::shared_ptr<VeskDatabaseView>()> parent;
        int calls;
        QString filtered;
        QString stacked;
    };
    // The new parent tag rebuilds the parent, so f is rebuilt although its own tag and parent name
    // are unchanged; the next start-up keeps everything, and going back to rowView rebuilds again.
    const Case cases[] = {
        {everythingInOne, 6, QStringLiteral("all[k0 k2 k4]"), QStringLiteral("all[k0 k2]")}, // rebuilt
        {everythingInOne, 0, QStringLiteral("all[k0 k2 k4]"), QStringLiteral("all[k0 k2]")}, // kept
        {[] { return rowView(); }, 6, QStringLiteral("g[k0 k2 k4]"), QStringLiteral("g[k0 k2]")},
    };
    int step = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(step++);
        reopen(c.parent());
        const auto calls = std::make_shared<std::atomic<int>>(0);
        ASSERT_TRUE(registerFiltered(kFiltered, kView, sortFilter(even, calls)));
        ASSERT_TRUE(registerFiltered(stacked, kFiltered, keyFilter(lowKey)));
        // calls counts only f's filter runs; f2 is checked by its contents, which follow f's
        // groups.
        EXPECT_EQ(*calls, c.calls);
        EXPECT_EQ(contents(m_a, kFiltered), c.filtered);
        EXPECT_EQ(contents(m_a, stacked), c.stacked);
    }

    // A parent regrouped at run time: the next start-up with the same definitions keeps both.
    write(m_a, [&](ViewTransaction &view, Write &) {
        const std::shared_ptr<VeskDatabaseView> next = everythingInOne();
        view.setGroupingBlock(next->groupingBlock(), next->sortingBlock(), QStringLiteral("2"));
    });
    EXPECT_EQ(contents(m_a, stacked), QStringLiteral("all[k0 k2]"));
    // The reopened parent's tag matches the stored one, so nothing is rebuilt and the filter never
    // runs.
    reopen(everythingInOne());
    const auto calls = std::make_shared<std::atomic<int>>(0);
    ASSERT_TRUE(registerFiltered(kFiltered, kView, sortFilter(even, calls)));
    ASSERT_TRUE(registerFiltered(stacked, kFiltered, keyFilter(lowKey)));
    EXPECT_EQ(*calls, 0);
    EXPECT_EQ(contents(m_a, stacked), QStringLiteral("all[k0 k2]"));
}

// x stays first in the parent when its new sort value equals its neighbours'; entering the
// filtered view, it takes the same place there as a rebuild from the parent gives it.
TEST_F(FilteredViewHooksTest, EqualRowsKeepTheParentsOrder)
{
    // x, with sort 3, is odd and stays outside the filtered view; a and b share sort 4.
    write(m_a, [&](ViewTransaction &, Write &transaction) {
        setRow(transaction, QStringLiteral("x"), QStringLiteral("g"), 3);
        setRow(transaction, QStringLiteral("a"), QStringLiteral("g"), 4);
        setRow(transaction, QStringLiteral("b"), QStringLiteral("g"), 4);
    });
    write(m_a, [&](ViewTransaction &, Write &transaction) {
        // x's new sort 4 ties with a and b, and the parent keeps x before them.
        setRow(transaction, QStringLiteral("x"), QStringLiteral("g"), 4);
    });
    EXPECT_EQ(contents(m_b), QStringLiteral("g[x a b]"));
    EXPECT_EQ(contents(m_b, kFiltered), QStringLiteral("g[x a b]"));
    // x enters at index 0, matching the parent's order rather than landing after its equals.
    EXPECT_EQ(committedChanges(m_a->snapshot(), kFiltered), QStringList{QStringLiteral("+x@g:0")});
}
