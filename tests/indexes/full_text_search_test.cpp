// Full-text search: its fts4 table and the options that may go into it, the rows its hooks keep,
// MATCH queries with and without snippets, and the guard against writes inside a query's block.
// The hook and block-kind rules it shares with the secondary index are tested there.
#include "IndexTestSupport.h"

#include "platform/Error.h"

namespace {

using indextest::boxed;
using indextest::kC;
using indextest::unboxed;
using Read = VeskDatabaseReadTransaction;
using Write = VeskDatabaseReadWriteTransaction;
using Options = VeskDatabaseFullTextSearchSnippetOptions;

// 28 words with "fox" at position 18, between "seventeen" and "nineteen", far enough from both
// ends that a short snippet needs ellipses on both sides.
const QString kBody =
    QStringLiteral("one two three four five six seven eight nine ten eleven twelve thirteen "
                   "fourteen fifteen sixteen seventeen fox nineteen twenty twentyone twentytwo "
                   "twentythree twentyfour twentyfive twentysix twentyseven twentyeight");

// Columns "title" and "body" from a boxed map; an object without them gets nothing.
void fillFromMap(VeskDatabaseBlockDictionary &dict, const QString &, const QString &,
                 const platform::ObjectPtr &object, const platform::ObjectPtr &)
{
    // Any object that does not unbox to a map gives an empty map and no row; every key of a map is
    // inserted as is, including columns the search may not have and values that are not text.
    const QVariantMap values = unboxed(object).toMap();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        dict.insert(it.key(), it.value());
}

// Searches over "title" and "body" with the given options and version; registered as "notes" it
// gets the table "fts_notes".
std::shared_ptr<VeskDatabaseFullTextSearch> notesSearch(int version = 0, const QVariantMap &options = {})
{
    return VeskDatabaseFullTextSearch::initWithColumnNames({QStringLiteral("title"), QStringLiteral("body")},
                                                           options, fillFromMap,
                                                           FullTextSearchBlockType::Object, version);
}

platform::ObjectPtr note(const QString &title, const QString &body)
{
    return boxed(QVariantMap{{QStringLiteral("title"), title}, {QStringLiteral("body"), body}});
}

class FullTextSearchTest : public indextest::IndexTest
{
protected:
    // A refused registration ends the test, since every later query needs the table.
    void registerNotes(int version = 0)
    {
        ASSERT_TRUE(m_database->registerExtension(notesSearch(version), QStringLiteral("notes")));
    }
    // One write transaction per call, always in collection kC.
    void store(const QString &key, const platform::ObjectPtr &object)
    {
        write([&](Write &t) { t.setObject(object, key, kC); });
    }
    // Keys come back as "collection/key", for example "c/k".
    QStringList found(const QString &expression)
    {
        return keysMatchingText(QStringLiteral("notes"), expression);
    }
    // The snippets of `expression` with `options`.
    QStringList snippets(const QString &expression, const std::optional<Options> &options)
    {
        // Only the snippet is collected; collection and key are ignored.
        QStringList out;
        read([&](Read &t) {
            search(t, QStringLiteral("notes"))
                ->enumerateKeysMatching(expression, options,
                                        [&](const QString &snippet, const QString &, const QString &,
                                            bool &) { out << snippet; });
        });
        return out;
    }
    // What fts4 itself answers for the same snippet arguments.
    QStringList rawSnippets(const QString &expression, const QString &arguments)
    {
        // Queries the fts table directly; the expression is spliced between single quotes, so it
        // is given only plain words here.
        return rows(QStringLiteral("SELECT snippet(fts_notes, %1) FROM fts_notes WHERE fts_notes MATCH '%2'")
                        .arg(arguments, expression));
    }
};

// ---- the table and its options

TEST_F(FullTextSearchTest, TheTableHasTheQuotedColumnsAndTheOptions)
{
    // "title" is given twice; the setup keeps it once, and the options are written after the
    // columns as key=value.
    const auto search = VeskDatabaseFullTextSearch::initWithColumnNames(
        {QStringLiteral("title"), QStringLiteral("body"), QStringLiteral("title")},
        {{QStringLiteral("tokenize"), QStringLiteral("porter")}}, fillFromMap,
        FullTextSearchBlockType::Object);
    ASSERT_TRUE(search);
    EXPECT_EQ(search->columnNames(), (QStringList{"title", "body"})) << "a repeated name counts once";
    ASSERT_TRUE(m_database->registerExtension(search, QStringLiteral("notes")));
    EXPECT_EQ(
        rows(QStringLiteral("SELECT sql FROM sqlite_master WHERE name = 'fts_notes'")),
        QStringList{"CREATE VIRTUAL TABLE \"fts_notes\" USING fts4(\"title\", \"body\", tokenize=porter)"});
    // The extension's own settings live in "vesk2": its class, class version and version, shown as
    // key|data.
    EXPECT_EQ(rows(QStringLiteral("SELECT key, data FROM vesk2 WHERE extension = 'notes' ORDER BY key")),
              (QStringList{"class|VeskDatabaseFullTextSearch", "classVersion|1", "version|0"}));

    // The porter stemmer is in use: "jumping" finds "jumps".
    store(QStringLiteral("k"), note(QStringLiteral("a"), QStringLiteral("the fox jumps")));
    // Stemming makes "jumping" and "jumps" the same token.
    EXPECT_EQ(found(QStringLiteral("jumping")), QStringList{"c/k"});

    // An integer "prefix" option is accepted, and so is the Key block type.
    EXPECT_TRUE(VeskDatabaseFullTextSearch::initWithColumnNames(
        {QStringLiteral("a")}, {{QStringLiteral("prefix"), 2}}, fillFromMap, FullTextSearchBlockType::Key));
}

// Every configuration below must be refused before anything is created, so the schema taken here
// must be unchanged at the end.
TEST_F(FullTextSearchTest, BadConfigurationsAreRefusedAndAnOptionCannotCarryAStatement)
{
    store(QStringLiteral("k"), note(QStringLiteral("a"), QStringLiteral("b")));
    const QStringList schema =
        rows(QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY name"));

    const QStringList columns{QStringLiteral("title")};
    // An empty column list is refused.
    EXPECT_FALSE(
        VeskDatabaseFullTextSearch::initWithColumnNames({}, fillFromMap, FullTextSearchBlockType::Object));
    // fts4 would read a name with "=" as an option and fail the registration.
    for (const char *name : {"ti\"tle", "ti=tle", "tokenize=porter"})
        EXPECT_FALSE(VeskDatabaseFullTextSearch::initWithColumnNames({QString::fromLatin1(name)}, fillFromMap,
                                                                     FullTextSearchBlockType::Object))
            << name;
    // A column list with no block is refused.
    EXPECT_FALSE(
        VeskDatabaseFullTextSearch::initWithColumnNames(columns, {}, FullTextSearchBlockType::Object));
    // 205 is not a value of the block type and is refused.
    EXPECT_FALSE(
        VeskDatabaseFullTextSearch::initWithColumnNames(columns, fillFromMap, FullTextSearchBlockType(205)));

    // Refused in turn: a statement inside an option's value, a statement inside an option's key,
    // an unknown key, a tokenizer with a second word, a null value, and a prefix that is not an
    // integer.
    const QVariantMap refused[] = {
        {{QStringLiteral("tokenize"), QStringLiteral("porter); DROP TABLE \"database2\"; --")}},
        {{QStringLiteral("tokenize=porter); DROP TABLE database2; --"), QStringLiteral("a")}},
        {{QStringLiteral("unknown"), QStringLiteral("a")}},
        {{QStringLiteral("tokenize"), QStringLiteral("porter unicode61")}},
        {{QStringLiteral("tokenize"), QString()}},
        {{QStringLiteral("prefix"), 2.5}},
    };
    for (const QVariantMap &options : refused)
        EXPECT_FALSE(notesSearch(0, options)) << options.firstKey().toStdString();
    // One "Invalid option" line for each of the six refused maps.
    EXPECT_EQ(logged(QStringLiteral("VeskDatabaseFullTextSearch: initWithColumnNames: Invalid option")), 6);

    // Neither the schema nor the stored row was touched by any refused configuration.
    EXPECT_EQ(rows(QStringLiteral("SELECT type, name, sql FROM sqlite_master ORDER BY name")), schema);
    EXPECT_EQ(rows(QStringLiteral("SELECT key FROM database2")), QStringList{"k"});
}

TEST_F(FullTextSearchTest, TheTableIsRebuiltForANewVersionOrChangedColumnsOnly)
{
    // The row stored before the first registration reaches the table when the search fills itself.
    store(QStringLiteral("k"), note(QStringLiteral("fox"), QStringLiteral("dog")));
    registerNotes(0);
    EXPECT_EQ(found(QStringLiteral("fox")), QStringList{"c/k"});

    close();
    // A row written straight into the closed file marks the existing table; it survives only if
    // the table is kept rather than rebuilt.
    indextest::fileExec(m_path,
                        QStringLiteral("INSERT INTO fts_notes (rowid, title) VALUES (999, 'marker');"));
    open();
    // Same version and same columns: the table is kept and the marker row is still there.
    registerNotes(0);
    EXPECT_EQ(rows(QStringLiteral("SELECT title FROM fts_notes WHERE rowid = 999")), QStringList{"marker"});

    close();
    open();
    // A new version rebuilds the table: the marker is gone and "k" is indexed again from the
    // store.
    registerNotes(1);
    EXPECT_TRUE(rows(QStringLiteral("SELECT title FROM fts_notes WHERE rowid = 999")).isEmpty());
    EXPECT_EQ(found(QStringLiteral("dog")), QStringList{"c/k"});

    // A column more under the same version: the old table could take none of its rows.
    close();
    open();
    // Same version 1 but a third column: the stored table lacks "tags", so it is rebuilt and logs
    // once; the old row gets NULL there.
    ASSERT_TRUE(m_database->registerExtension(
        VeskDatabaseFullTextSearch::initWithColumnNames(
            {QStringLiteral("title"), QStringLiteral("body"), QStringLiteral("tags")}, {}, fillFromMap,
            FullTextSearchBlockType::Object, 1),
        QStringLiteral("notes")));
    EXPECT_EQ(logged(QStringLiteral("does not have the columns of the setup; rebuilding it")), 1);
    EXPECT_EQ(rows(QStringLiteral("SELECT title, body, ifnull(tags, 'NULL') FROM fts_notes")),
              QStringList{"fox|dog|NULL"});
    store(QStringLiteral("k2"),
          boxed(QVariantMap{{QStringLiteral("title"), "hen"}, {QStringLiteral("tags"), "farm"}}));
    // A column prefix limits the match to that column.
    EXPECT_EQ(found(QStringLiteral("tags:farm")), QStringList{"c/k2"});

    // Unregistering drops the table and every table whose name starts with "fts_notes".
    m_database->unregisterExtension(QStringLiteral("notes"));
    EXPECT_TRUE(
        rows(QStringLiteral("SELECT name FROM sqlite_master WHERE name LIKE 'fts_notes%'")).isEmpty());
}

TEST_F(FullTextSearchTest, NamesWithQuotesStayInsideTheirIdentifiers)
{
    // The extension name and the second column carry quotes, a closing parenthesis and a whole
    // statement; they must end up as plain identifiers.
    const QString name = QStringLiteral("n\"o'tes\"; DROP TABLE database2; --");
    const QStringList columns{QStringLiteral("ti'tle"), QStringLiteral("bo dy); DROP TABLE vesk2; --")};
    const auto search = VeskDatabaseFullTextSearch::initWithColumnNames(
        columns,
        [columns](VeskDatabaseBlockDictionary &dict, const QString &, const QString &,
                  const platform::ObjectPtr &object, const platform::ObjectPtr &) {
            // Unlike fillFromMap, this block puts the boxed string into the first column and the
            // fixed word "zebra" into the second, so both columns can be searched.
            dict.insert(columns.at(0), unboxed(object).toString());
            dict.insert(columns.at(1), QStringLiteral("zebra"));
        },
        FullTextSearchBlockType::Object);
    ASSERT_TRUE(search);
    ASSERT_TRUE(m_database->registerExtension(search, name));
    store(QStringLiteral("k"), boxed(QStringLiteral("fox")));

    EXPECT_EQ(keysMatchingText(name, QStringLiteral("fox")), QStringList{"c/k"});
    EXPECT_EQ(keysMatchingText(name, QStringLiteral("zebra")), QStringList{"c/k"});
    QStringList snippets;
    Options fromTitle;
    // With the title column chosen, the snippet holds only the title's one word, marked.
    fromTitle.setColumnName(columns.at(0));
    read([&](Read &t) {
        this->search(t, name)->enumerateKeysMatching(
            QStringLiteral("fox"), fromTitle,
            [&](const QString &snippet, const QString &, const QString &, bool &) { snippets << snippet; });
    });
    EXPECT_EQ(snippets, QStringList{"<b>fox</b>"});
    // Removing the object must take its row out of the table.
    write([](Write &t) { t.removeObjectForKey(QStringLiteral("k"), kC); });
    EXPECT_EQ(keysMatchingText(name, QStringLiteral("fox")), QStringList{});

    // A second run with the same columns keeps the table.
    close();
    open();
    // The same columns under the same version keep the table, even though the block is now a
    // different one.
    ASSERT_TRUE(m_database->registerExtension(VeskDatabaseFullTextSearch::initWithColumnNames(
                                                  columns, fillFromMap, FullTextSearchBlockType::Object),
                                              name));
    EXPECT_EQ(logged(QStringLiteral("rebuilding")), 0);
    m_database->unregisterExtension(name);
    // After unregistering only the store's two tables remain, so no statement in the names was
    // run.
    EXPECT_EQ(rows(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")),
              (QStringList{"database2", "vesk2"}));
}

// ---- rows

TEST_F(FullTextSearchTest, UpdatesGiveAndTakeRowsByWhatTheBlockFills)
{
    registerNotes();
    // A boxed string is no map, so the block fills nothing and no row is made.
    store(QStringLiteral("k"), boxed(QStringLiteral("nothing to index")));
    EXPECT_EQ(rows(QStringLiteral("SELECT count(*) FROM fts_notes")), QStringList{"0"});

    // A null body still leaves the title to index.
    store(QStringLiteral("k"), note(QStringLiteral("fox"), QString()));
    EXPECT_EQ(found(QStringLiteral("fox")), QStringList{"c/k"})
        << "an update gives an unindexed object its row";
    // The update replaces the row: "fox" moves to the body, so "title:fox" no longer matches.
    store(QStringLiteral("k"), note(QStringLiteral("hen"), QStringLiteral("fox")));
    EXPECT_EQ(found(QStringLiteral("title:hen")), QStringList{"c/k"});
    EXPECT_EQ(found(QStringLiteral("title:fox")), QStringList{});

    // Going back to an object that fills nothing takes the row away again.
    store(QStringLiteral("k"), boxed(QStringLiteral("nothing to index")));
    EXPECT_EQ(found(QStringLiteral("hen")), QStringList{});
    EXPECT_EQ(rows(QStringLiteral("SELECT count(*) FROM fts_notes")), QStringList{"0"});

    // A value that is no text leaves its column empty, with a warning.
    store(QStringLiteral("k"),
          boxed(QVariantMap{{QStringLiteral("title"), 7}, {QStringLiteral("body"), "owl"}}));
    // The int title is bound as NULL while "owl" is still indexed in the body, and the warning
    // names the column, its type and the value's class.
    EXPECT_EQ(rows(QStringLiteral("SELECT ifnull(title, 'NULL'), body FROM fts_notes")),
              QStringList{"NULL|owl"});
    EXPECT_EQ(logged(QStringLiteral("VeskDatabaseFullTextSearchTransaction: Unable to bind value for "
                                    "column(name=title, type=text) with unsupported class: int")),
              1);
}

// ---- queries

TEST_F(FullTextSearchTest, EveryQueryFormHandsOutTheRowItNames)
{
    registerNotes();
    // Stored with metadata, so the forms that hand out metadata have something to return.
    write([](Write &t) {
        t.setObject(note(QStringLiteral("fox"), QStringLiteral("red")), QStringLiteral("k"), kC,
                    boxed(QStringLiteral("meta")));
    });
    QStringList seen;
    read([&](Read &t) {
        const auto s = search(t, QStringLiteral("notes"));
        const QString q = QStringLiteral("fox");
        const std::optional<Options> defaults;
        // Objects here unbox to a map, so their title is used; the metadata is a plain string.
        auto text = [](const platform::ObjectPtr &value) {
            const QVariant v = unboxed(value);
            return v.typeId() == QMetaType::QVariantMap ? v.toMap().value(QStringLiteral("title")).toString()
                                                        : v.toString();
        };
        // The eight forms run in a fixed order, four without snippets and then the same four with
        // default snippet options, and `seen` records them in that order.
        s->enumerateKeysMatching(q, [&](const QString &c, const QString &k, bool &) { seen << c + "/" + k; });
        s->enumerateKeysAndMetadataMatching(
            q,
            [&](const QString &, const QString &, const platform::ObjectPtr &m, bool &) { seen << text(m); });
        s->enumerateKeysAndObjectsMatching(q, [&](const QString &, const QString &,
                                                  const platform::ObjectPtr &o, bool &) { seen << text(o); });
        s->enumerateRowsMatching(q, [&](const QString &, const QString &, const platform::ObjectPtr &o,
                                        const platform::ObjectPtr &m,
                                        bool &) { seen << text(o) + "+" + text(m); });
        s->enumerateKeysMatching(q, defaults,
                                 [&](const QString &snippet, const QString &c, const QString &k, bool &) {
                                     seen << snippet + " " + c + "/" + k;
                                 });
        s->enumerateKeysAndMetadataMatching(q, defaults,
                                            [&](const QString &snippet, const QString &, const QString &,
                                                const platform::ObjectPtr &m,
                                                bool &) { seen << snippet + " " + text(m); });
        s->enumerateKeysAndObjectsMatching(q, defaults,
                                           [&](const QString &snippet, const QString &, const QString &,
                                               const platform::ObjectPtr &o,
                                               bool &) { seen << snippet + " " + text(o); });
        s->enumerateRowsMatching(q, defaults,
                                 [&](const QString &snippet, const QString &, const QString &,
                                     const platform::ObjectPtr &o, const platform::ObjectPtr &m,
                                     bool &) { seen << snippet + " " + text(o) + "+" + text(m); });
    });
    // The title holds only "fox", so the default snippet is the marked word alone.
    EXPECT_EQ(seen, (QStringList{"c/k", "meta", "fox", "fox+meta", "<b>fox</b> c/k", "<b>fox</b> meta",
                                 "<b>fox</b> fox", "<b>fox</b> fox+meta"}));
}

TEST_F(FullTextSearchTest, SnippetOptionsDefaultAndFallBack)
{
    registerNotes();
    store(QStringLiteral("k"), note(QStringLiteral("title words"), kBody));

    // Markers "<b>" and "</b>", ellipsis "...", column -1 for any column, and 15 tokens: the
    // arguments the defaults are checked against.
    const QStringList defaults =
        rawSnippets(QStringLiteral("fox"), QStringLiteral("'<b>', '</b>', '...', -1, 15"));
    ASSERT_EQ(defaults.size(), 1);
    EXPECT_TRUE(defaults.first().contains(QStringLiteral("<b>fox</b>")));
    EXPECT_TRUE(defaults.first().contains(QStringLiteral("...")));
    EXPECT_EQ(snippets(QStringLiteral("fox"), std::nullopt), defaults) << "no options: the defaults";

    // Zero tokens and null texts count as unset: the getters report the defaults and the query
    // runs with them.
    Options reset;
    reset.setNumberOfTokens(0);
    reset.setStartMatchText(QString());
    reset.setEndMatchText(QString());
    reset.setEllipsesText(QString());
    EXPECT_EQ(reset.numberOfTokens(), 15);
    EXPECT_EQ(reset.startMatchText(), QStringLiteral("<b>"));
    EXPECT_EQ(snippets(QStringLiteral("fox"), reset), defaults);

    Options missingColumn;
    // An unknown column name falls back to the default column and logs once.
    missingColumn.setColumnName(QStringLiteral("nope"));
    EXPECT_EQ(snippets(QStringLiteral("fox"), missingColumn), defaults);
    EXPECT_EQ(logged(QStringLiteral("VeskDatabaseFullTextSearchTransaction: Invalid snippet option: "
                                    "columnName(nope) not found")),
              1);

    Options custom;
    custom.setStartMatchText(QStringLiteral("["));
    custom.setEndMatchText(QStringLiteral("]"));
    custom.setEllipsesText(QStringLiteral("~"));
    custom.setNumberOfTokens(3);
    // "body" is the second column, index 1, so these options match the raw arguments '[', ']',
    // '~', 1, 3.
    custom.setColumnName(QStringLiteral("body"));
    EXPECT_EQ(snippets(QStringLiteral("fox"), custom),
              rawSnippets(QStringLiteral("fox"), QStringLiteral("'[', ']', '~', 1, 3")));
    // Three tokens around "fox" in the body, cut on both sides, so the ellipsis shows on each end.
    EXPECT_EQ(snippets(QStringLiteral("fox"), custom), QStringList{"~seventeen [fox] nineteen~"});
}

TEST_F(FullTextSearchTest, EmptyAndMalformedExpressions)
{
    registerNotes();
    store(QStringLiteral("k"), note(QStringLiteral("fox"), QStringLiteral("dog")));
    // The log is cleared so that only this test's queries are counted.
    m_log->clear();
    EXPECT_EQ(found(QString()), QStringList{});
    EXPECT_EQ(found(QStringLiteral("")), QStringList{});
    EXPECT_EQ(snippets(QString(), std::nullopt), QStringList{});
    EXPECT_EQ(logged(QString()), 0) << "an empty expression is no error";

    // "fox OR" is malformed, so it gives no keys and logs the sqlite error with its code and the
    // expression.
    EXPECT_EQ(found(QStringLiteral("fox OR")), QStringList{});
    EXPECT_EQ(
        logged(QStringLiteral("VeskDatabaseFullTextSearchTransaction: enumerateKeysMatching - sqlite_step "
                              "error: 1 malformed MATCH expression: [fox OR]")),
        1);
}

TEST_F(FullTextSearchTest, AQueryWhoseBlockChangesTheTableWithoutStoppingThrows)
{
    registerNotes();
    for (const char *key : {"k1", "k2", "k3"})
        store(QLatin1String(key), note(QStringLiteral("fox"), QString()));

    // Removing k3 changes the table the query is stepping over; storing "plain" adds no row to it,
    // since a boxed string fills nothing; only the first case, which keeps going after its change,
    // is expected to throw.
    const indextest::MutationCase cases[] = {
        {"remove, no stop", [](Write &t) { t.removeObjectForKey(QStringLiteral("k3"), kC); }, false, true},
        {"remove, then stop", [](Write &t) { t.removeObjectForKey(QStringLiteral("k3"), kC); }, true, false},
        {"store a new row the search leaves out",
         [](Write &t) { t.setObject(boxed(QStringLiteral("plain")), QStringLiteral("new"), kC); }, false,
         false},
    };
    for (const indextest::MutationCase &c : cases) {
        const indextest::MutationOutcome outcome =
            runMutationCase(c, [](Write &t, const std::function<void(bool &)> &row) {
                search(t, QStringLiteral("notes"))
                    ->enumerateKeysMatching(QStringLiteral("fox"),
                                            [&](const QString &, const QString &, bool &stop) { row(stop); });
                return true;
            });
        // When a case threw, the reason must be the store's own message about a database changed
        // while being enumerated.
        if (outcome.thrown) {
            // The store's own exception.
            EXPECT_TRUE(outcome.thrown->reason().startsWith(
                QStringLiteral("Database <VeskDatabaseReadWriteTransaction: ")));
            EXPECT_TRUE(
                outcome.thrown->reason().endsWith(QStringLiteral("> was mutated while being enumerated.")));
        }
    }
}

// Two rows, each found once by the outer query; for each, an inner query over the same search runs
// to the end.
TEST_F(FullTextSearchTest, AQueryInsideAnotherQuerysBlockLeavesTheOuterOneIntact)
{
    registerNotes();
    for (const char *key : {"k1", "k2"})
        store(QLatin1String(key), note(QStringLiteral("fox"), QString()));
    QStringList outer;
    int inner = 0;
    read([&](Read &t) {
        const auto s = search(t, QStringLiteral("notes"));
        s->enumerateKeysMatching(QStringLiteral("fox"), [&](const QString &, const QString &key, bool &) {
            outer << key;
            s->enumerateKeysMatching(QStringLiteral("fox"),
                                     [&](const QString &, const QString &, bool &) { ++inner; });
        });
    });
    EXPECT_EQ(outer, (QStringList{"k1", "k2"}));
    // 2 outer hits times 2 inner hits is 4, and the outer list still holds both keys in order, so
    // the inner query did not disturb the outer one.
    EXPECT_EQ(inner, 4);
}

} // namespace
