// The secondary index: configuration, how each change hook reaches each block kind, binding of
// values and query parameters, the table's life across versions and runs, queries and counts,
// the guard against writes inside a query's block, and SQL built from caller-chosen names and
// clauses.
#include "IndexTestSupport.h"

#include "platform/Error.h"

#include <QDateTime>

namespace {

using indextest::boxed;
using indextest::kC;
using indextest::unboxed;
using Read = VeskDatabaseReadTransaction;
using Write = VeskDatabaseReadWriteTransaction;

// Absent metadata reads as "-", so expected strings such as "a/-" show which half was missing.
QString textOrDash(const platform::ObjectPtr &object)
{
    return object ? unboxed(object).toString() : QStringLiteral("-");
}

QDateTime utc(int year, int month, int day, int hour = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, 0), Qt::UTC);
}

// One Text column "v" holding the object's text; an object "empty" gets no values, and "other"
// only a name that is no column.
std::shared_ptr<VeskDatabaseSecondaryIndex> textIndex(int version = 0, const QStringList &extraColumns = {})
{
    VeskDatabaseSecondaryIndexSetup setup;
    setup.addColumn(QStringLiteral("v"), SecondaryIndexColumnType::Text);
    for (const QString &column : extraColumns)
        setup.addColumn(column, SecondaryIndexColumnType::Text);
    // An extra column gets the text with the column's name appended, so object "a" with extra
    // column "w" stores "aw".
    return VeskDatabaseSecondaryIndex::initWithSetup(
        setup,
        [extraColumns](VeskDatabaseBlockDictionary &dict, const QString &, const QString &,
                       const platform::ObjectPtr &object, const platform::ObjectPtr &) {
            const QString text = textOrDash(object);
            if (text == QLatin1String("empty"))
                return;
            if (text == QLatin1String("other")) {
                dict.insert(QStringLiteral("notAColumn"), 1);
                return;
            }
            dict.insert(QStringLiteral("v"), text);
            for (const QString &column : extraColumns)
                dict.insert(column, text + column);
        },
        SecondaryIndexBlockType::Object, version);
}

class SecondaryIndexTest : public indextest::IndexTest
{
protected:
    // Each call is its own committed transaction in collection kC, so a second store on the same
    // key is an update.
    void store(const QString &key, const QString &text)
    {
        write([&](Write &t) { t.setObject(boxed(text), key, kC); });
    }
    // Lists "key|v" pairs ordered by key, joining the index table to database2 by rowid; a NULL v
    // shows as "NULL".
    QStringList indexRows(const QString &name = QStringLiteral("i"))
    {
        return rows(QStringLiteral("SELECT d.key, s.v FROM \"secondaryIndex_%1\" s JOIN database2 d"
                                   " ON d.rowid = s.rowid ORDER BY d.key")
                        .arg(name));
    }
    static std::optional<VeskDatabaseQuery> equal(const QString &text)
    {
        return VeskDatabaseQuery::queryWithFormat(QStringLiteral("WHERE v = ?"), text);
    }
};

// ---- configuration

TEST_F(SecondaryIndexTest, SetupRefusesBadColumnsWithTheirMessages)
{
    // type is a raw integer so that values outside the enum, such as 3 and -1, can be cast and
    // tried.
    struct Case
    {
        QString name;
        qint32 type;
        const char *message;
    };
    // Every case runs against a setup that already holds "url", so the "URL" case shows that names
    // compare without regard to case.
    const Case cases[] = {
        {QString(), 2, "VeskDatabaseSecondaryIndexSetup: addColumn: Invalid columnName: nil"},
        {QStringLiteral("ROWID"), 2,
         "VeskDatabaseSecondaryIndexSetup: Invalid columnName: columnName is reserved"},
        {QStringLiteral("_rowid_"), 2,
         "VeskDatabaseSecondaryIndexSetup: Invalid columnName: columnName is reserved"},
        {QStringLiteral("Oid"), 2,
         "VeskDatabaseSecondaryIndexSetup: Invalid columnName: columnName is reserved"},
        {QStringLiteral("URL"), 2,
         "VeskDatabaseSecondaryIndexSetup: Invalid columnName: columnName already exists"},
        {QStringLiteral("other"), 3, "VeskDatabaseSecondaryIndexSetup: addColumn: Invalid type"},
        {QStringLiteral("other"), -1, "VeskDatabaseSecondaryIndexSetup: addColumn: Invalid type"},
    };
    for (const Case &c : cases) {
        VeskDatabaseSecondaryIndexSetup setup;
        ASSERT_TRUE(setup.addColumn(QStringLiteral("url"), SecondaryIndexColumnType::Text));
        // Clearing the log before each attempt makes the expected count exactly one per case.
        m_log->clear();
        EXPECT_FALSE(setup.addColumn(c.name, SecondaryIndexColumnType(c.type))) << c.message;
        // A refused column leaves the setup as it was.
        EXPECT_EQ(setup.columnNames(), QStringList{QStringLiteral("url")});
        EXPECT_EQ(logged(QString::fromLatin1(c.message)), 1) << c.message;
    }

    VeskDatabaseSecondaryIndexSetup setup;
    setup.addColumn(QStringLiteral("when"), SecondaryIndexColumnType::Real);
    EXPECT_EQ(setup.columnAtIndex(0)->description(),
              QStringLiteral("<VeskDatabaseSecondaryIndexColumn: name(when), type(Real)>"));
    EXPECT_FALSE(setup.columnAtIndex(1));
    // The affinity "real" matches the Real column whatever its case, and the extra rowid entry is
    // accepted beside the setup's columns. A TEXT affinity for the same column does not match.
    EXPECT_TRUE(
        setup.matchesExistingColumnNamesAndAffinity({{QStringLiteral("rowid"), QStringLiteral("INTEGER")},
                                                     {QStringLiteral("when"), QStringLiteral("real")}}));
    EXPECT_FALSE(
        setup.matchesExistingColumnNamesAndAffinity({{QStringLiteral("rowid"), QStringLiteral("INTEGER")},
                                                     {QStringLiteral("when"), QStringLiteral("TEXT")}}));
}

TEST_F(SecondaryIndexTest, AnIndexNeedsColumnsABlockAndAKnownBlockType)
{
    const auto block = [](VeskDatabaseBlockDictionary &, const QString &, const QString &,
                          const platform::ObjectPtr &, const platform::ObjectPtr &) {};
    VeskDatabaseSecondaryIndexSetup setup;
    // No columns, no block, and two raw block type values are each refused with a null index. The
    // log counts show one line per refusal.
    EXPECT_FALSE(VeskDatabaseSecondaryIndex::initWithSetup(setup, block, SecondaryIndexBlockType::Object));
    setup.addColumn(QStringLiteral("v"), SecondaryIndexColumnType::Text);
    EXPECT_FALSE(VeskDatabaseSecondaryIndex::initWithSetup(setup, {}, SecondaryIndexBlockType::Object));
    EXPECT_FALSE(VeskDatabaseSecondaryIndex::initWithSetup(setup, block, SecondaryIndexBlockType(1035)));
    EXPECT_FALSE(VeskDatabaseSecondaryIndex::initWithSetup(setup, block, SecondaryIndexBlockType(1030)));
    EXPECT_EQ(logged(QStringLiteral("VeskDatabaseSecondaryIndex: initWithSetup: Invalid setup: empty")), 1);
    EXPECT_EQ(logged(QStringLiteral("VeskDatabaseSecondaryIndex: initWithSetup: Invalid block: NULL")), 1);
    EXPECT_EQ(logged(QStringLiteral("VeskDatabaseSecondaryIndex: initWithSetup: Invalid blockType")), 2);

    // The version is kept as given. The extension class lists an older class name, which the
    // table-life test shows is still accepted from a file.
    const auto index =
        VeskDatabaseSecondaryIndex::initWithSetup(setup, block, SecondaryIndexBlockType::Row, 4);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->version(), 4);
    EXPECT_EQ(index->extensionClass().previousClassNames,
              QStringList{QStringLiteral("VeskCollectionsDatabaseSecondaryIndex")});
}

// ---- hooks

// Every kind against every hook: which ones run its block, with which parts of the row (a Row
// block gets the stored half that did not change), and that touches change nothing.
TEST_F(SecondaryIndexTest, EachHookReachesTheBlockKindsThatReadWhatChanged)
{
    struct Case
    {
        SecondaryIndexBlockType type;
        QString populated; // a row stored before registration
        QStringList afterEachStep;
        int calls; // of the steps, population excluded
    };
    // Key runs only on setObject, because the key never changes. Object runs on set and on
    // replaceObject, Metadata on set and on replaceMetadata, and Row on all three. Row shows the
    // stored other half: "b/m", then "b/n". No kind runs on touches.
    const Case cases[] = {
        {SecondaryIndexBlockType::Key, "key:p", {"key:k", "key:k", "key:k", "key:k"}, 1},
        {SecondaryIndexBlockType::Object, "p/-", {"a/-", "b/-", "b/-", "b/-"}, 2},
        {SecondaryIndexBlockType::Metadata, "-/q", {"-/m", "-/m", "-/n", "-/n"}, 2},
        {SecondaryIndexBlockType::Row, "p/q", {"a/m", "b/m", "b/n", "b/n"}, 3},
    };
    int round = 0;
    for (const Case &c : cases) {
        const QString name = QStringLiteral("kind%1").arg(round++);
        // Each case has its own collection and index name, and the block ignores other
        // collections, so rows left by earlier cases never reach it.
        const QString collection = name;
        write([&](Write &t) {
            t.setObject(boxed(QStringLiteral("p")), QStringLiteral("p"), collection,
                        boxed(QStringLiteral("q")));
        });

        // The block is copied into the index, so the count lives behind a shared pointer that the
        // test can still read.
        auto calls = std::make_shared<std::atomic<int>>(0);
        VeskDatabaseSecondaryIndexSetup setup;
        setup.addColumn(QStringLiteral("v"), SecondaryIndexColumnType::Text);
        const bool keyKind = c.type == SecondaryIndexBlockType::Key;
        const auto index = VeskDatabaseSecondaryIndex::initWithSetup(
            setup,
            [calls, keyKind, collection](VeskDatabaseBlockDictionary &dict, const QString &inCollection,
                                         const QString &key, const platform::ObjectPtr &object,
                                         const platform::ObjectPtr &metadata) {
                if (inCollection != collection)
                    return;
                ++*calls;
                dict.insert(QStringLiteral("v"), keyKind ? QStringLiteral("key:") + key
                                                         : textOrDash(object) + "/" + textOrDash(metadata));
            },
            c.type);
        ASSERT_TRUE(m_database->registerExtension(index, name));
        const QString table = QStringLiteral("secondaryIndex_") + name;
        // Population ran the block on the row stored before registration.
        EXPECT_EQ(rows(QStringLiteral("SELECT v FROM \"%1\"").arg(table)), QStringList{c.populated})
            << name.toStdString();
        *calls = 0;

        // calls was reset just before this, so only the steps' block runs are counted against
        // c.calls.
        const QString k = QStringLiteral("k");
        const std::function<void(Write &)> steps[] = {
            [&](Write &t) {
                t.setObject(boxed(QStringLiteral("a")), k, collection, boxed(QStringLiteral("m")));
            },
            [&](Write &t) { t.replaceObject(boxed(QStringLiteral("b")), k, collection); },
            [&](Write &t) { t.replaceMetadata(boxed(QStringLiteral("n")), k, collection); },
            [&](Write &t) {
                t.touchObjectForKey(k, collection);
                t.touchMetadataForKey(k, collection);
            },
        };
        QStringList seen;
        for (const auto &step : steps) {
            write(step);
            // The rows for key k after each step, comma-joined so a step that left more than one
            // row would show.
            seen << rows(QStringLiteral("SELECT s.v FROM \"%1\" s JOIN database2 d ON d.rowid = s.rowid"
                                        " WHERE d.key = 'k'")
                             .arg(table))
                        .join(QLatin1Char(','));
        }
        EXPECT_EQ(seen, c.afterEachStep) << name.toStdString();
        EXPECT_EQ(calls->load(), c.calls) << name.toStdString();
    }
}

TEST_F(SecondaryIndexTest, AnEmptyDictionaryKeepsOrTakesTheRowOutOfTheIndex)
{
    ASSERT_TRUE(m_database->registerExtension(textIndex(), QStringLiteral("i")));

    store(QStringLiteral("k1"), QStringLiteral("empty"));
    EXPECT_TRUE(indexRows().isEmpty()) << "an insert with nothing to index writes nothing";

    store(QStringLiteral("k1"), QStringLiteral("x"));
    store(QStringLiteral("k2"), QStringLiteral("x"));
    EXPECT_EQ(indexRows(), (QStringList{"k1|x", "k2|x"}))
        << "an update that fills the dictionary adds the row";
    EXPECT_EQ(keysMatching(QStringLiteral("i"), equal(QStringLiteral("x"))), (QStringList{"c/k1", "c/k2"}));

    store(QStringLiteral("k2"), QStringLiteral("empty"));
    EXPECT_EQ(indexRows(), QStringList{"k1|x"}) << "an update that empties it removes the row";
    EXPECT_EQ(keysMatching(QStringLiteral("i"), equal(QStringLiteral("x"))), QStringList{"c/k1"});

    store(QStringLiteral("k3"), QStringLiteral("other"));
    EXPECT_EQ(indexRows(), (QStringList{"k1|x", "k3|NULL"})) << "a name that is no column still makes a row";

    // Followed by three removals: one key, then several keys (k3 among them), then a whole
    // collection.
    for (const char *key : {"k4", "k5", "k6", "k7"})
        store(QLatin1String(key), QStringLiteral("y"));
    write([](Write &t) { t.removeObjectForKey(QStringLiteral("k1"), kC); });
    write([](Write &t) { t.removeObjectsForKeys({"k3", "k4", "k5"}, kC); });
    EXPECT_EQ(indexRows(), (QStringList{"k6|y", "k7|y"}));
    // A row in another collection, "d", survives the removal of collection kC and is all that the
    // index keeps.
    write(
        [](Write &t) { t.setObject(boxed(QStringLiteral("z")), QStringLiteral("k8"), QStringLiteral("d")); });
    write([](Write &t) { t.removeAllObjectsInCollection(kC); });
    EXPECT_EQ(rows(QStringLiteral("SELECT v FROM secondaryIndex_i")), QStringList{"z"});
    write([](Write &t) { t.removeAllObjectsInAllCollections(); });
    EXPECT_TRUE(rows(QStringLiteral("SELECT v FROM secondaryIndex_i")).isEmpty());
}

// ---- values

TEST_F(SecondaryIndexTest, ValuesBindByColumnTypeAndAWrongClassBindsNullWithOneWarning)
{
    VeskDatabaseSecondaryIndexSetup setup;
    setup.addColumn(QStringLiteral("i"), SecondaryIndexColumnType::Integer);
    setup.addColumn(QStringLiteral("r"), SecondaryIndexColumnType::Real);
    setup.addColumn(QStringLiteral("t"), SecondaryIndexColumnType::Text);
    const auto index = VeskDatabaseSecondaryIndex::initWithSetup(
        setup,
        [](VeskDatabaseBlockDictionary &dict, const QString &, const QString &,
           const platform::ObjectPtr &object, const platform::ObjectPtr &) {
            // The object is a map from column name to value, put into the dictionary unchanged, so
            // a case can give any column any class.
            const QVariantMap values = unboxed(object).toMap();
            for (auto it = values.cbegin(); it != values.cend(); ++it)
                dict.insert(it.key(), it.value());
        },
        SecondaryIndexBlockType::Object);
    ASSERT_TRUE(m_database->registerExtension(index, QStringLiteral("typed")));

    struct Case
    {
        const char *key;
        QVariantMap values;
        const char *stored; // typeof and value of i, r, t
    };
    // A double in the integer column stores 2 and a bool stores 1 or 0. A date in the real column
    // stores seconds: utc(2001, 1, 2) gives 86400.0, one day after 2001-01-01 UTC. Values of the
    // wrong class store NULL.
    const Case cases[] = {
        {"int", {{"i", 5}, {"r", 5}, {"t", "five"}}, "integer:5|real:5.0|text:five"},
        {"double", {{"i", 2.75}, {"r", 2.75}}, "integer:2|real:2.75|null:NULL"},
        {"bool", {{"i", true}, {"r", false}}, "integer:1|real:0.0|null:NULL"},
        {"date", {{"r", utc(2001, 1, 2)}}, "null:NULL|real:86400.0|null:NULL"},
        {"wrong", {{"i", "x"}, {"r", "y"}, {"t", 7}}, "null:NULL|null:NULL|null:NULL"},
        {"bytes", {{"t", QByteArray("b")}}, "null:NULL|null:NULL|null:NULL"},
    };
    // Each case is stored under its own key in a separate transaction.
    for (const Case &c : cases)
        write([&](Write &t) { t.setObject(boxed(c.values), QLatin1String(c.key), kC); });

    for (const Case &c : cases) {
        EXPECT_EQ(rows(QStringLiteral(
                           "SELECT typeof(i) || ':' || ifnull(i, 'NULL'), typeof(r) || ':' || "
                           "ifnull(r, 'NULL'), typeof(t) || ':' || ifnull(t, 'NULL') FROM "
                           "secondaryIndex_typed s JOIN database2 d ON d.rowid = s.rowid WHERE d.key = '%1'")
                           .arg(QLatin1String(c.key))),
                  QStringList{QLatin1String(c.stored)})
            << c.key;
    }
    // Four values have a wrong class: "x", "y" and 7 in the "wrong" case and the bytes in "bytes".
    // Each logs one warning.
    EXPECT_EQ(logged(QStringLiteral("Unable to bind value for column")), 4);
    EXPECT_EQ(
        logged(QStringLiteral("VeskDatabaseSecondaryIndexTransaction: Unable to bind value for "
                              "column(name=i, type=integer) with unsupported class: QString. Column requires "
                              "NSNumber.")),
        1);
    EXPECT_EQ(
        logged(QStringLiteral("Unable to bind value for column(name=r, type=real) with unsupported class: "
                              "QString. Column requires NSNumber or NSDate.")),
        1);

    // Parameters bind by their own kind: a date compares with stored dates, a double binds as a
    // double, a boolean as an integer; another class binds NULL and matches nothing.
    struct Query
    {
        const char *clause;
        QVariant parameter;
        QStringList found;
    };
    // The noon parameter binds as 43200 seconds, so only the date row (86400) exceeds it; the
    // others hold 5, 2.75 and 0. true binds as 1 and finds bool's i but not int's 5. The bytes
    // parameter binds NULL.
    const Query queries[] = {
        {"WHERE r > ?", utc(2001, 1, 1, 12), {"c/date"}},
        {"WHERE r = ?", 2.75, {"c/double"}},
        {"WHERE i = ?", true, {"c/bool"}},
        {"WHERE i = ?", qint64(5), {"c/int"}},
        {"WHERE t = ?", QByteArray("b"), {}},
    };
    for (const Query &q : queries) {
        EXPECT_EQ(keysMatching(QStringLiteral("typed"), VeskDatabaseQuery::queryWithParameters(
                                                            QLatin1String(q.clause), {q.parameter})),
                  q.found)
            << q.clause;
    }
    // The bytes parameter logs its own warning once.
    EXPECT_EQ(logged(QStringLiteral("VeskDatabaseSecondaryIndexTransaction: Unable to bind value for with "
                                    "unsupported class: QByteArray")),
              1);
}

// A text value is no key: an unpaired surrogate in it is stored as U+FFFD, so the row's entry is
// written on insert, replaced on update (the old text no longer finds the row) and found by a query
// for the same text.
TEST_F(SecondaryIndexTest, TextWithAnUnpairedSurrogateIsIndexedWithTheReplacementCharacter)
{
    ASSERT_TRUE(m_database->registerExtension(textIndex(), QStringLiteral("i")));
    // 0xd800 is a high surrogate with no low one after it, and 0xdc00 is a low surrogate with
    // nothing before it.
    const QString high = QStringLiteral("title ") + QChar(0xd800) + QStringLiteral(" one");
    const QString low = QStringLiteral("title ") + QChar(0xdc00);
    store(QStringLiteral("inserted"), high);
    // Stored with plain text first, so the next store on the same key takes the update path.
    store(QStringLiteral("updated"), QStringLiteral("old title"));
    store(QStringLiteral("updated"), low);

    EXPECT_EQ(indexRows(), (QStringList{QStringLiteral("inserted|title \uFFFD one"),
                                        QStringLiteral("updated|title \uFFFD")}));
    EXPECT_EQ(keysMatching(QStringLiteral("i"), equal(QStringLiteral("old title"))), QStringList());
    EXPECT_EQ(keysMatching(QStringLiteral("i"), equal(high)), QStringList{QStringLiteral("c/inserted")});
    EXPECT_EQ(keysMatching(QStringLiteral("i"), equal(low)), QStringList{QStringLiteral("c/updated")});
    // Neither value logs a warning about invalid UTF-16.
    EXPECT_EQ(logged(QStringLiteral("not valid UTF-16")), 0);
}

// ---- the table's life

TEST_F(SecondaryIndexTest, TheTableIsRebuiltForANewVersionOrChangedColumnsAndKeptOtherwise)
{
    store(QStringLiteral("k1"), QStringLiteral("a"));
    store(QStringLiteral("k2"), QStringLiteral("b"));
    ASSERT_TRUE(m_database->registerExtension(textIndex(0), QStringLiteral("i")));
    EXPECT_EQ(indexRows(), (QStringList{"k1|a", "k2|b"}));
    // The extension records its class, class version and version in vesk2 under its registered
    // name.
    EXPECT_EQ(rows(QStringLiteral("SELECT key, data FROM vesk2 WHERE extension = 'i' ORDER BY key")),
              (QStringList{"class|VeskDatabaseSecondaryIndex", "classVersion|1", "version|0"}));

    // A marker row that only a rebuild removes, and the class name older files recorded.
    close();
    // Written while no database is open. The marker row exists only in the file, so it disappears
    // only if the table is dropped.
    indextest::fileExec(m_path,
                        QStringLiteral("INSERT INTO secondaryIndex_i (rowid, v) VALUES (999, 'marker');"
                                       "UPDATE vesk2 SET data = 'VeskCollectionsDatabaseSecondaryIndex'"
                                       " WHERE extension = 'i' AND key = 'class';"));
    open();
    ASSERT_TRUE(m_database->registerExtension(textIndex(0), QStringLiteral("i")));
    EXPECT_EQ(rows(QStringLiteral("SELECT v FROM secondaryIndex_i WHERE rowid = 999")), QStringList{"marker"})
        << "the same version keeps the table";

    close();
    open();
    // Version 1 drops the table, marker included, repopulates it from the stored rows and records
    // the new version.
    ASSERT_TRUE(m_database->registerExtension(textIndex(1), QStringLiteral("i")));
    EXPECT_TRUE(rows(QStringLiteral("SELECT v FROM secondaryIndex_i WHERE rowid = 999")).isEmpty());
    EXPECT_EQ(indexRows(), (QStringList{"k1|a", "k2|b"}));
    EXPECT_EQ(rows(QStringLiteral("SELECT data FROM vesk2 WHERE extension = 'i' AND key = 'version'")),
              QStringList{"1"});

    // A setup that gained a column under the same version would fail every write on the old table.
    close();
    open();
    // The version is unchanged at 1, but the setup adds column w, which the old table lacks. The
    // table is rebuilt and repopulated, so "a" now has "aw", and later writes fill w too.
    ASSERT_TRUE(m_database->registerExtension(textIndex(1, {QStringLiteral("w")}), QStringLiteral("i")));
    EXPECT_EQ(logged(QStringLiteral("does not have the columns of the setup; rebuilding it")), 1);
    EXPECT_EQ(rows(QStringLiteral("SELECT v, w FROM secondaryIndex_i ORDER BY v")),
              (QStringList{"a|aw", "b|bw"}));
    store(QStringLiteral("k3"), QStringLiteral("c"));
    EXPECT_EQ(rows(QStringLiteral("SELECT v, w FROM secondaryIndex_i ORDER BY v")),
              (QStringList{"a|aw", "b|bw", "c|cw"}));

    // Unregistering drops the table with its column indexes and deletes the extension's vesk2
    // records.
    m_database->unregisterExtension(QStringLiteral("i"));
    EXPECT_TRUE(
        rows(QStringLiteral("SELECT name FROM sqlite_master WHERE name LIKE 'secondaryIndex_i%'")).isEmpty());
    EXPECT_TRUE(rows(QStringLiteral("SELECT key FROM vesk2 WHERE extension = 'i'")).isEmpty());
}

TEST_F(SecondaryIndexTest, ColumnIndexesAreNamedAfterTableAndColumnAndOldNamesKeepWorking)
{
    ASSERT_TRUE(m_database->registerExtension(textIndex(), QStringLiteral("a")));
    ASSERT_TRUE(m_database->registerExtension(textIndex(), QStringLiteral("b")));
    // Each column index is named secondaryIndex_<registered name>_<column>.
    EXPECT_EQ(rows(QStringLiteral("SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND tbl_name"
                                  " LIKE 'secondaryIndex_%' ORDER BY name")),
              (QStringList{"secondaryIndex_a_v|secondaryIndex_a", "secondaryIndex_b_v|secondaryIndex_b"}));

    // A file from before names the index after its column alone.
    store(QStringLiteral("k"), QStringLiteral("x"));
    close();
    // Renames the index to the older form, the column's name alone.
    indextest::fileExec(
        m_path, QStringLiteral("DROP INDEX secondaryIndex_a_v; CREATE INDEX v ON secondaryIndex_a (v);"));
    open();
    ASSERT_TRUE(m_database->registerExtension(textIndex(), QStringLiteral("a")));
    // Registration keeps the old index without adding a second one for the same column, and
    // queries still work.
    EXPECT_EQ(
        rows(QStringLiteral("SELECT name FROM sqlite_master WHERE tbl_name = 'secondaryIndex_a' AND type = "
                            "'index'")),
        QStringList{"v"});
    EXPECT_EQ(keysMatching(QStringLiteral("a"), equal(QStringLiteral("x"))), QStringList{"c/k"});
}

// "<table>_<column>" alone is ambiguous: "a" with a column "b_v" and "a_b" with a column "v" would
// both name their index "secondaryIndex_a_b_v", leaving the second without one.
TEST_F(SecondaryIndexTest, ColumnIndexNamesThatWouldCollideAreMadeDistinct)
{
    ASSERT_TRUE(m_database->registerExtension(textIndex(0, {QStringLiteral("b_v")}), QStringLiteral("a")));
    ASSERT_TRUE(m_database->registerExtension(textIndex(), QStringLiteral("a_b")));
    // Extension a takes secondaryIndex_a_b_v for its column b_v. When a_b registers column v, that
    // name is taken, so it gets "_2".
    EXPECT_EQ(rows(QStringLiteral("SELECT tbl_name, name FROM sqlite_master WHERE type = 'index' AND tbl_name"
                                  " LIKE 'secondaryIndex_%' ORDER BY tbl_name, name")),
              (QStringList{"secondaryIndex_a|secondaryIndex_a_b_v", "secondaryIndex_a|secondaryIndex_a_v",
                           "secondaryIndex_a_b|secondaryIndex_a_b_v_2"}));
    store(QStringLiteral("k"), QStringLiteral("x"));
    EXPECT_EQ(keysMatching(QStringLiteral("a_b"), equal(QStringLiteral("x"))), QStringList{"c/k"});
}

TEST_F(SecondaryIndexTest, NamesWithQuotesStayInsideTheirIdentifiers)
{
    VeskDatabaseSecondaryIndexSetup setup;
    // A column name containing a double quote.
    setup.addColumn(QStringLiteral("co\"l"), SecondaryIndexColumnType::Text);
    const auto index = VeskDatabaseSecondaryIndex::initWithSetup(
        setup,
        [](VeskDatabaseBlockDictionary &dict, const QString &, const QString &,
           const platform::ObjectPtr &object,
           const platform::ObjectPtr &) { dict.insert(QStringLiteral("co\"l"), textOrDash(object)); },
        SecondaryIndexBlockType::Object);
    // The registered name has quotes, a semicolon and a comment marker. It must end up whole
    // inside quoted identifiers, and database2 must stay untouched.
    const QString name = QStringLiteral("we\"ird\"; DROP TABLE database2; --");
    ASSERT_TRUE(m_database->registerExtension(index, name));
    store(QStringLiteral("k"), QStringLiteral("x"));

    // The caller quotes the column in the clause itself, doubling the inner quote as SQL requires.
    EXPECT_EQ(keysMatching(name, VeskDatabaseQuery::queryWithFormat(QStringLiteral("WHERE \"co\"\"l\" = ?"),
                                                                    QStringLiteral("x"))),
              QStringList{"c/k"});
    // A count of 2 means database2 and the table named from the odd name both exist.
    EXPECT_EQ(rows(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name IN ('database2', "
                                  "'secondaryIndex_we\"ird\"; DROP TABLE database2; --')")),
              QStringList{"2"});
    m_database->unregisterExtension(name);
    EXPECT_EQ(rows(QStringLiteral("SELECT name FROM sqlite_master WHERE name LIKE 'secondaryIndex%'")),
              QStringList{});
}

// ---- queries

TEST_F(SecondaryIndexTest, QueriesAnswerWhetherEveryRowWasHandedOut)
{
    ASSERT_TRUE(m_database->registerExtension(textIndex(), QStringLiteral("i")));
    for (const char *key : {"k1", "k2", "k3"})
        store(QLatin1String(key), QStringLiteral("x"));

    read([&](Read &t) {
        const auto i = index(t, QStringLiteral("i"));
        int calls = 0;
        // true means every match was handed out, including the case of no match at all.
        EXPECT_TRUE(i->enumerateKeysMatchingQuery(
            equal(QStringLiteral("none")), [&](const QString &, const QString &, bool &) { ++calls; }));
        EXPECT_EQ(calls, 0);
        // Stopping after the first row makes the answer false after one call.
        EXPECT_FALSE(i->enumerateKeysMatchingQuery(equal(QStringLiteral("x")),
                                                   [&](const QString &, const QString &, bool &stop) {
                                                       ++calls;
                                                       stop = true;
                                                   }));
        EXPECT_EQ(calls, 1);
        // A missing query and a missing block each give false.
        EXPECT_FALSE(
            i->enumerateKeysMatchingQuery(std::nullopt, [&](const QString &, const QString &, bool &) {}));
        EXPECT_FALSE(i->enumerateKeysMatchingQuery(equal(QStringLiteral("x")), {}));

        QStringList objects;
        // The clause may carry ORDER BY and LIMIT: the newest rowids come first, so k3 and then
        // k2.
        EXPECT_TRUE(i->enumerateKeysAndObjectsMatchingQuery(
            VeskDatabaseQuery::queryWithFormat(QStringLiteral("WHERE v = ? ORDER BY rowid DESC LIMIT 2"),
                                               QStringLiteral("x")),
            [&](const QString &, const QString &key, const platform::ObjectPtr &object, bool &) {
                objects << key + "=" + textOrDash(object);
            }));
        EXPECT_EQ(objects, (QStringList{"k3=x", "k2=x"}));
        int rowsSeen = 0;
        // The objects were stored without metadata, so every row comes with an object and null
        // metadata.
        EXPECT_TRUE(i->enumerateRowsMatchingQuery(
            equal(QStringLiteral("x")),
            [&](const QString &, const QString &, const platform::ObjectPtr &o, const platform::ObjectPtr &m,
                bool &) { rowsSeen += o && !m ? 1 : 0; }));
        EXPECT_EQ(rowsSeen, 3);
        int metadataSeen = 0;
        EXPECT_TRUE(i->enumerateKeysAndMetadataMatchingQuery(
            equal(QStringLiteral("x")), [&](const QString &, const QString &, const platform::ObjectPtr &m,
                                            bool &) { metadataSeen += !m; }));
        EXPECT_EQ(metadataSeen, 3);

        // Seeded with 77 so that the results show the count is written, 0 included.
        quint32 count = 77;
        EXPECT_TRUE(i->getNumberOfRows(&count, equal(QStringLiteral("x"))));
        EXPECT_EQ(count, 3u);
        EXPECT_TRUE(i->getNumberOfRows(&count, equal(QStringLiteral("none"))));
        EXPECT_EQ(count, 0u);
        // LIMIT 0 leaves the count statement no row to return; the call still succeeds and reports
        // 0.
        EXPECT_TRUE(
            i->getNumberOfRows(&count, VeskDatabaseQuery::queryWithFormat(QStringLiteral("LIMIT 0"))));
        EXPECT_EQ(count, 0u);
    });

    // The same without the query cache, and after the statements were flushed.
    const auto connection = std::dynamic_pointer_cast<VeskDatabaseSecondaryIndexConnection>(
        m_connection->ext(QStringLiteral("i")));
    ASSERT_TRUE(connection);
    // The cache belongs to the connection-side extension, with a default limit of 10 statements.
    EXPECT_TRUE(connection->queryCacheEnabled());
    EXPECT_EQ(connection->queryCacheLimit(), 10u);
    connection->setQueryCacheLimit(3);
    EXPECT_EQ(connection->queryCacheLimit(), 3u);
    connection->setQueryCacheEnabled(false);
    EXPECT_FALSE(connection->queryCacheEnabled());
    EXPECT_EQ(keysMatching(QStringLiteral("i"), equal(QStringLiteral("x"))),
              (QStringList{"c/k1", "c/k2", "c/k3"}));
    connection->setQueryCacheEnabled(true);
    // After the connection flushes its memory, statements must be prepared again when next needed.
    m_connection->flushMemoryWithFlags(3);
    EXPECT_EQ(keysMatching(QStringLiteral("i"), equal(QStringLiteral("x"))),
              (QStringList{"c/k1", "c/k2", "c/k3"}));
    // A row added after the cached statements were used must show in the next query.
    store(QStringLiteral("k4"), QStringLiteral("x"));
    EXPECT_EQ(keysMatching(QStringLiteral("i"), equal(QStringLiteral("x"))).size(), 4);
}

TEST_F(SecondaryIndexTest, FailedQueriesAndCountsAnswerNoAndLog)
{
    ASSERT_TRUE(m_database->registerExtension(textIndex(), QStringLiteral("i")));
    store(QStringLiteral("k"), QStringLiteral("x"));

    read([&](Read &t) {
        const auto i = index(t, QStringLiteral("i"));
        const auto noop = [](const QString &, const QString &, bool &) {};
        quint32 count = 77;

        // With no query the SQL carries "(null)" where the clause would go and fails to prepare.
        // count keeps 77.
        EXPECT_FALSE(i->getNumberOfRows(&count, std::nullopt));
        EXPECT_EQ(logged(QStringLiteral("getNumberOfRows: Error creating query:\n query: 'SELECT COUNT(*) AS "
                                        "NumberOfRows FROM \"secondaryIndex_i\" (null);'")),
                  1);

        // Fails while stepping: SQLite reports the overflow at run time.
        const auto overflow =
            VeskDatabaseQuery::queryWithFormat(QStringLiteral("WHERE abs(-9223372036854775807 - 1) > 0"));
        // -9223372036854775807 - 1 is the smallest 64-bit integer and its abs has no 64-bit
        // result. Prepare succeeds, and the error comes from sqlite_step in both calls.
        EXPECT_FALSE(i->getNumberOfRows(&count, overflow));
        EXPECT_FALSE(i->enumerateKeysMatchingQuery(overflow, noop));
        EXPECT_EQ(logged(QStringLiteral("getNumberOfRows - sqlite_step error: 1 integer overflow")), 1);
        EXPECT_EQ(
            logged(QStringLiteral("enumerateKeysMatchingQuery - sqlite_step error: 1 integer overflow")), 1);

        // Placeholders and parameters must agree.
        EXPECT_FALSE(i->enumerateKeysMatchingQuery(
            VeskDatabaseQuery::queryWithFormat(QStringLiteral("WHERE v = ?")), noop));

        // A second statement is refused, not run and not ignored; so is text behind a NUL, which
        // SQLite would never read (a condition cut short there would match too much).
        const auto twoStatements = VeskDatabaseQuery::queryWithFormat(
            QStringLiteral("WHERE v = ?; DROP TABLE \"database2\""), QStringLiteral("x"));
        // The QChar(0) ends the text as SQLite reads it, leaving " AND v = 'y'" beyond the end.
        const auto cutShort = VeskDatabaseQuery::queryWithFormat(
            QStringLiteral("WHERE v = ?") + QChar(0) + QStringLiteral(" AND v = 'y'"), QStringLiteral("x"));
        EXPECT_FALSE(i->enumerateKeysMatchingQuery(twoStatements, noop));
        EXPECT_FALSE(i->getNumberOfRows(&count, twoStatements));
        EXPECT_FALSE(i->enumerateKeysMatchingQuery(cutShort, noop));
        EXPECT_FALSE(i->getNumberOfRows(&count, cutShort));
        // Four refusals: the two kinds of query, each through the enumeration and the count.
        EXPECT_EQ(
            logged(QStringLiteral("VeskDatabaseSecondaryIndexTransaction: Refusing SQL with text after its "
                                  "statement")),
            4);
        // The four refused counts and the earlier failures never wrote count.
        EXPECT_EQ(count, 77u) << "a failed count leaves the count alone";

        // Trailing blanks and comments are no second statement.
        EXPECT_TRUE(
            i->enumerateKeysMatchingQuery(VeskDatabaseQuery::queryWithFormat(
                                              QStringLiteral("WHERE v = ?; -- the end"), QStringLiteral("x")),
                                          noop));
    });
    // database2 still holds its single row, so the DROP in the refused query never ran.
    EXPECT_EQ(rows(QStringLiteral("SELECT key FROM database2")), QStringList{"k"});
}

// A query's block may write only if it stops right after; writes the index never sees do not
// count, a removal always does.
TEST_F(SecondaryIndexTest, AQueryWhoseBlockChangesTheIndexWithoutStoppingThrows)
{
    ASSERT_TRUE(m_database->registerExtension(textIndex(), QStringLiteral("url-index")));
    for (const char *key : {"k1", "k2", "k3"})
        store(QLatin1String(key), QStringLiteral("x"));
    // An "empty" object gets no index row, so this key is stored but never indexed.
    store(QStringLiteral("unindexed"), QStringLiteral("empty"));

    // Each case gives a label, the change, whether the block stops after it and whether a throw is
    // expected. Storing a new unindexed row and touching a key are the non-stopping changes
    // expected not to throw.
    const indextest::MutationCase cases[] = {
        {"remove, no stop", [](Write &t) { t.removeObjectForKey(QStringLiteral("k3"), kC); }, false, true},
        {"remove a row the index never held",
         [](Write &t) { t.removeObjectForKey(QStringLiteral("unindexed"), kC); }, false, true},
        {"update the index, no stop",
         [](Write &t) { t.setObject(boxed(QStringLiteral("y")), QStringLiteral("k3"), kC); }, false, true},
        {"remove, then stop", [](Write &t) { t.removeObjectForKey(QStringLiteral("k3"), kC); }, true, false},
        {"store a new row the index leaves out",
         [](Write &t) { t.setObject(boxed(QStringLiteral("empty")), QStringLiteral("new"), kC); }, false,
         false},
        {"touch", [](Write &t) { t.touchObjectForKey(QStringLiteral("k1"), kC); }, false, false},
    };
    for (const indextest::MutationCase &c : cases) {
        // The query matches k1, k2 and k3, so a case that neither stops nor throws sees the three
        // calls that runMutationCase expects.
        const indextest::MutationOutcome outcome =
            runMutationCase(c, [](Write &t, const std::function<void(bool &)> &row) {
                return index(t, QStringLiteral("url-index"))
                    ->enumerateKeysMatchingQuery(
                        equal(QStringLiteral("x")),
                        [&](const QString &, const QString &, bool &stop) { row(stop); });
            });
        if (outcome.thrown) {
            EXPECT_EQ(outcome.thrown->reason(),
                      QStringLiteral(
                          "SecondaryIndex <RegisteredName=url-index> was mutated while being enumerated."));
            EXPECT_TRUE(outcome.thrown->userInfo()
                            .value(platform::kLocalizedRecoverySuggestionKey)
                            .toString()
                            .contains(QStringLiteral("you MUST set the 'stop' parameter")));
        } else {
            // A query that was stopped did not hand out every row.
            EXPECT_EQ(outcome.answer, !c.stop) << c.what;
        }
    }
}

TEST_F(SecondaryIndexTest, AQueryInsideAnotherQuerysBlockLeavesTheOuterOneIntact)
{
    ASSERT_TRUE(m_database->registerExtension(textIndex(), QStringLiteral("i")));
    for (const char *key : {"k1", "k2", "k3"})
        store(QLatin1String(key), QStringLiteral("x"));
    const auto connection = std::dynamic_pointer_cast<VeskDatabaseSecondaryIndexConnection>(
        m_connection->ext(QStringLiteral("i")));
    // Room for one statement: the inner query's other text evicts the outer one's.
    connection->setQueryCacheLimit(1);

    QStringList outer;
    QStringList inner;
    read([&](Read &t) {
        const auto i = index(t, QStringLiteral("i"));
        // The inner query with the same text runs while the outer statement is still stepping. The
        // count that follows uses different SQL, so with a cache limit of 1 it evicts the outer
        // statement from the cache.
        EXPECT_TRUE(i->enumerateKeysMatchingQuery(
            equal(QStringLiteral("x")), [&](const QString &, const QString &key, bool &) {
                outer << key;
                // The same text while the outer statement is stepping, then another text.
                EXPECT_TRUE(i->enumerateKeysMatchingQuery(
                    equal(QStringLiteral("x")),
                    [&](const QString &, const QString &k, bool &) { inner << k; }));
                quint32 count = 0;
                EXPECT_TRUE(i->getNumberOfRows(&count, equal(QStringLiteral("x"))));
                EXPECT_EQ(count, 3u);
            }));
    });
    EXPECT_EQ(outer, (QStringList{"k1", "k2", "k3"}));
    // Three outer rows times three inner rows each gives 9. The outer query still sees all three
    // keys in order, so neither the reused text nor the eviction disturbed its statement.
    EXPECT_EQ(inner.size(), 9);
}

} // namespace
