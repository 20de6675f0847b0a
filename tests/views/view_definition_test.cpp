// The view definition: defaults of the version tag and the options, the options as the view's own
// copy, the callbacks called with what their kind declares, the table names and the class-level
// answers of the extension contract.
#include "ViewTestSupport.h"

#include "VeskDatabase/VeskDatabaseManager.h"
#include "platform/Value.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

using namespace viewtest;

namespace {

// Wraps a string as a platform::Value object, giving the callbacks a non-null object whose text
// textOf can read back.
platform::ObjectPtr text(const QString &value)
{
    return platform::Value::make(value);
}

QString textOf(const platform::ObjectPtr &object)
{
    // static_pointer_cast assumes every non-null object here came from text(); a null pointer
    // reads as "nil", so callbacks given nullptr still produce a string to record.
    return object ? std::static_pointer_cast<platform::Value>(object)->value().toString()
                  : QStringLiteral("nil");
}

} // namespace

// A view built without tag or options is checked against its defaults, then a view given tag "2"
// is checked for that tag.
TEST(ViewDefinition, VersionTagAndOptionsDefaults)
{
    const auto untagged = keyView();
    // QString equality treats a null and an empty string as equal, so isNull is the only check
    // that the missing tag comes back as an empty, non-null string.
    EXPECT_FALSE(untagged->versionTag().isNull());
    EXPECT_EQ(untagged->versionTag(), QStringLiteral(""));
    EXPECT_TRUE(untagged->options().isPersistent());
    // The default is no set at all, as opposed to an empty set; below, that default allows every
    // collection.
    EXPECT_FALSE(untagged->options().allowedCollections().has_value());
    EXPECT_EQ(keyView(QStringLiteral("2"))->versionTag(), QStringLiteral("2"));
}

// The view copies the options in at construction and options() hands out a copy, so changes on
// either side stay out of the view.
TEST(ViewDefinition, OptionsAreTheViewsOwnCopy)
{
    VeskDatabaseViewOptions options;
    options.setIsPersistent(false);
    options.setAllowedCollections(QSet<QString>{QStringLiteral("sessions")});
    const auto view = keyView(QString(), options);

    // Reverting the caller's object after construction must not reach the view.
    options.setIsPersistent(true);
    options.setAllowedCollections(std::nullopt);
    VeskDatabaseViewOptions answered = view->options();
    // Editing the returned value must not reach the view either; the checks below still see
    // "sessions" only.
    answered.setAllowedCollections(QSet<QString>{QStringLiteral("clips")});

    EXPECT_FALSE(view->options().isPersistent());
    EXPECT_EQ(view->options().allowedCollections(), QSet<QString>{QStringLiteral("sessions")});
    EXPECT_TRUE(view->options().isAllowedCollection(QStringLiteral("sessions")));
    EXPECT_FALSE(view->options().isAllowedCollection(QStringLiteral("clips")));

    // An empty set allows nothing; no set allows everything.
    options.setAllowedCollections(QSet<QString>{});
    // options is still the caller's own object, usable after the view copied it.
    EXPECT_FALSE(options.isAllowedCollection(QStringLiteral("sessions")));
    EXPECT_TRUE(VeskDatabaseViewOptions().isAllowedCollection(QStringLiteral("sessions")));
}

// Each kind is called with exactly what it declares; the rest of the row never reaches it.
TEST(ViewDefinition, CallbacksGetWhatTheirKindDeclares)
{
    // The distinct texts "o" and "m" let the recorded string show which of object and metadata a
    // callback received.
    const auto object = text(QStringLiteral("o"));
    const auto metadata = text(QStringLiteral("m"));
    QString seen;
    // Stores what the callback built and answers group "g", so each case checks both the arguments
    // passed in and the result passed back.
    const auto record = [&](const QString &what) -> std::optional<QString> {
        seen = what;
        return QStringLiteral("g");
    };

    // Each entry pairs a grouping from one factory with the kind it reports and the text its
    // callback must build from "c", "k", "o" and "m"; the object kind, for example, builds
    // "c"+"k"+"o" = "cko", and metadata never reaches it.
    const struct
    {
        VeskDatabaseViewGrouping grouping;
        ViewBlockType type;
        QString seen;
    } groupings[] = {
        {VeskDatabaseViewGrouping::withKeyBlock(
             [&](const QString &c, const QString &k) { return record(c + k); }),
         ViewBlockType::Key, QStringLiteral("ck")},
        {VeskDatabaseViewGrouping::withObjectBlock(
             [&](const QString &c, const QString &k, const platform::ObjectPtr &o) {
                 return record(c + k + textOf(o));
             }),
         ViewBlockType::Object, QStringLiteral("cko")},
        {VeskDatabaseViewGrouping::withMetadataBlock(
             [&](const QString &c, const QString &k, const platform::ObjectPtr &m) {
                 return record(c + k + textOf(m));
             }),
         ViewBlockType::Metadata, QStringLiteral("ckm")},
        {VeskDatabaseViewGrouping::withRowBlock(
             [&](const QString &c, const QString &k, const platform::ObjectPtr &o,
                 const platform::ObjectPtr &m) { return record(c + k + textOf(o) + textOf(m)); }),
         ViewBlockType::Row, QStringLiteral("ckom")},
    };
    for (const auto &row : groupings) {
        EXPECT_EQ(row.grouping.type(), row.type);
        // groupFor always receives all four inputs; what the callback recorded shows which of them
        // its kind forwards.
        EXPECT_EQ(row.grouping.groupFor(QStringLiteral("c"), QStringLiteral("k"), object, metadata),
                  QStringLiteral("g"));
        // seen is overwritten by each call, and the expected texts all differ, so a callback that
        // was not called would leave the previous row's text and fail here.
        EXPECT_EQ(seen, row.seen);
    }

    // Records "first|second" and answers -1, so the test checks that compare returns the
    // callback's result unchanged.
    const auto compareTexts = [&](const QString &a, const QString &b) {
        seen = a + QLatin1Char('|') + b;
        return -1;
    };
    // The first row is lowercase and the second uppercase, so "gckom|CKOM" for the row kind shows
    // the group once, then each row's collection, key, object and metadata in that order.
    const struct
    {
        VeskDatabaseViewSorting sorting;
        ViewBlockType type;
        QString seen;
    } sortings[] = {
        {VeskDatabaseViewSorting::withKeyBlock(
             [&](const QString &g, const QString &c1, const QString &k1, const QString &c2,
                 const QString &k2) { return compareTexts(g + c1 + k1, c2 + k2); }),
         ViewBlockType::Key, QStringLiteral("gck|CK")},
        {VeskDatabaseViewSorting::withObjectBlock([&](const QString &g, const QString &c1, const QString &k1,
                                                      const platform::ObjectPtr &o1, const QString &c2,
                                                      const QString &k2, const platform::ObjectPtr &o2) {
             return compareTexts(g + c1 + k1 + textOf(o1), c2 + k2 + textOf(o2));
         }),
         ViewBlockType::Object, QStringLiteral("gcko|CKO")},
        {VeskDatabaseViewSorting::withMetadataBlock(
             [&](const QString &g, const QString &c1, const QString &k1, const platform::ObjectPtr &m1,
                 const QString &c2, const QString &k2, const platform::ObjectPtr &m2) {
                 return compareTexts(g + c1 + k1 + textOf(m1), c2 + k2 + textOf(m2));
             }),
         ViewBlockType::Metadata, QStringLiteral("gckm|CKM")},
        {VeskDatabaseViewSorting::withRowBlock(
             [&](const QString &g, const QString &c1, const QString &k1, const platform::ObjectPtr &o1,
                 const platform::ObjectPtr &m1, const QString &c2, const QString &k2,
                 const platform::ObjectPtr &o2, const platform::ObjectPtr &m2) {
                 return compareTexts(g + c1 + k1 + textOf(o1) + textOf(m1),
                                     c2 + k2 + textOf(o2) + textOf(m2));
             }),
         ViewBlockType::Row, QStringLiteral("gckom|CKOM")},
    };
    for (const auto &row : sortings) {
        EXPECT_EQ(row.sorting.type(), row.type);
        // The second row's object and metadata are fresh text objects "O" and "M", distinct from
        // the first row's.
        EXPECT_EQ(row.sorting.compare(QStringLiteral("g"), QStringLiteral("c"), QStringLiteral("k"), object,
                                      metadata, QStringLiteral("C"), QStringLiteral("K"),
                                      text(QStringLiteral("O")), text(QStringLiteral("M"))),
                  -1);
        EXPECT_EQ(seen, row.seen);
    }
}

// The group "" is a group like any other, whether the callback spells it "" or as a null string;
// no group is only the empty optional.
TEST(ViewDefinition, EmptyGroupIsAGroup)
{
    // Both callbacks use the key kind, so groupFor may be given nullptr for object and metadata.
    const auto null = VeskDatabaseViewGrouping::withKeyBlock(
        [](const QString &, const QString &) -> std::optional<QString> { return QString(); });
    const auto none = VeskDatabaseViewGrouping::withKeyBlock(
        [](const QString &, const QString &) -> std::optional<QString> { return std::nullopt; });
    const auto group = null.groupFor(QStringLiteral("c"), QStringLiteral("k"), nullptr, nullptr);
    ASSERT_TRUE(group.has_value());
    // The null string the callback answered comes back as the empty, non-null group "".
    EXPECT_FALSE(group->isNull());
    EXPECT_TRUE(group->isEmpty());
    // Only an empty optional means the row belongs to no group.
    EXPECT_FALSE(none.groupFor(QStringLiteral("c"), QStringLiteral("k"), nullptr, nullptr).has_value());
}

TEST(ViewDefinition, TableNamesAndClassAnswers)
{
    // Each table name is "view_", then the registered name, then "_map", "_page" or
    // "_pageMetadata"; "notebooks" gives "view_notebooks_map".
    EXPECT_EQ(VeskDatabaseView::mapTableNameForRegisteredName(QStringLiteral("notebooks")),
              QStringLiteral("view_notebooks_map"));
    EXPECT_EQ(VeskDatabaseView::pageTableNameForRegisteredName(QStringLiteral("notebooks")),
              QStringLiteral("view_notebooks_page"));
    EXPECT_EQ(VeskDatabaseView::pageMetadataTableNameForRegisteredName(QStringLiteral("notebooks")),
              QStringLiteral("view_notebooks_pageMetadata"));
    EXPECT_EQ(VeskDatabaseView::previousClassNames(),
              QStringList{QStringLiteral("VeskCollectionsDatabaseView")});
    EXPECT_EQ(keyView()->className(), QStringLiteral("VeskDatabaseView"));
    // Quoting wraps the name in double quotes and doubles each embedded quote, as SQLite
    // identifiers need, so view_a"b_map becomes "view_a""b_map" and stays one identifier.
    EXPECT_EQ(vsk_quotedViewTableName(QStringLiteral("view_a\"b_map")),
              QStringLiteral("\"view_a\"\"b_map\""));

    const auto view = keyView();
    // Once registered under a name, the instance's table names match what the class-level
    // functions give for that name.
    view->setRegisteredName(QStringLiteral("notebooks"));
    EXPECT_EQ(view->mapTableName(), QStringLiteral("view_notebooks_map"));
    EXPECT_EQ(view->pageTableName(), QStringLiteral("view_notebooks_page"));
    EXPECT_EQ(view->pageMetadataTableName(), QStringLiteral("view_notebooks_pageMetadata"));
}

namespace {

// Returns the names of all tables matching 'view_%', sorted by name so the result compares
// directly with a QStringList in that order.
QStringList viewTables(sqlite3 *db)
{
    QStringList names;
    sqlite3_stmt *stmt = nullptr;
    sqlite3_prepare_v2(
        db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'view_%' ORDER BY name;", -1,
        &stmt, nullptr);
    // Column 0 is the table name, read as UTF-8 text.
    while (sqlite3_step(stmt) == SQLITE_ROW)
        names << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
    // Finalizing releases the prepared statement before the transaction goes on.
    sqlite3_finalize(stmt);
    return names;
}

} // namespace

// Registration makes the two tables; dropping them works also when they are gone already, and a
// name with a quote in it stays one table name.
TEST_F(ViewTest, RegistrationMakesTablesAndDropRemovesThem)
{
    const auto quoted = keyView();
    // The name with a quote is kept as given; its tables are made alongside those the fixture
    // registered.
    ASSERT_TRUE(m_database->registerExtension(quoted, QStringLiteral("a\"b")));
    m_a->readWriteWithBlock([&](Write &transaction) {
        sqlite3 *db = transaction.connection()->db();
        // Sorted by byte value, the quote (0x22) comes before "v", so the a"b tables list first;
        // each view has only a map and a page table here, with no pageMetadata table.
        EXPECT_EQ(viewTables(db),
                  (QStringList{QStringLiteral("view_a\"b_map"), QStringLiteral("view_a\"b_page"),
                               QStringLiteral("view_v_map"), QStringLiteral("view_v_page")}));
        VeskDatabaseView::dropTablesForRegisteredName(QStringLiteral("a\"b"), transaction);
        // The second drop finds the tables already gone, and the third a name that never had
        // tables; neither may fail or touch the other view's tables.
        VeskDatabaseView::dropTablesForRegisteredName(QStringLiteral("a\"b"), transaction);
        VeskDatabaseView::dropTablesForRegisteredName(QStringLiteral("never-registered"), transaction);
        EXPECT_EQ(viewTables(db), (QStringList{QStringLiteral("view_v_map"), QStringLiteral("view_v_page")}));
    });
}

// Unregistering drops the tables through the class the file recorded.
TEST_F(ViewTest, UnregisteringDropsTheTables)
{
    // After the fixture's view is unregistered, no table with the view prefix is left.
    m_database->unregisterExtension(kView);
    m_a->readWithBlock([&](Read &transaction) {
        EXPECT_TRUE(viewTables(transaction.connection()->db()).isEmpty());
        // The read transaction no longer hands out an extension under the removed name.
        EXPECT_FALSE(transaction.ext(kView));
    });
}
