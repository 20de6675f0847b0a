// Which rule applies when an edge loses an end, cascades, edges by hand, rowids SQLite hands out
// again, and the table's set-up at registration.
#include "RelationshipTestSupport.h"

#include "VeskDatabase/VeskDatabaseChangeset.h"
#include "VeskDatabase/VeskDatabaseManager.h"
#include "VeskDatabase/VeskSet.h"
#include "platform/NotificationCenter.h"

#include <QFileInfo>

#include <sqlite3.h>

namespace reltest {
namespace {

QVariantMap to(const QString &key, int rules, const QString &name = kE)
{
    return Node::to(name, key, kNodes, rules);
}

std::shared_ptr<Node> node(Read &t, const QString &key)
{
    return std::dynamic_pointer_cast<Node>(t.objectForKey(key, kNodes));
}

// Runs `sql` on a handle of its own, as another program would, while the store is closed.
void execFile(const QString &path, const QString &sql)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    char *error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error), SQLITE_OK) << error;
    sqlite3_free(error);
    sqlite3_close(db);
}

class DeleteRulesTest : public RelationshipTest
{
protected:
    // Stores the nodes (key to declared edges) in one transaction.
    void store(const QList<std::pair<QString, QVariantList>> &nodes)
    {
        write([&](Write &t) {
            for (const auto &[key, edges] : nodes)
                t.setObject(Node::with(edges), key, kNodes);
        });
    }
    // Removes `removed` and stores `added` in one transaction; `sameRowid` is whether the test
    // needs SQLite to hand the removed row's rowid out again, or a new one.
    void removeThenStore(const QString &removed, const QString &added, const QVariantList &edges,
                         bool sameRowid)
    {
        write([&](Write &t) {
            qint64 before = 0, after = 0;
            ASSERT_TRUE(t.getRowid(&before, removed, kNodes));
            t.removeObjectForKey(removed, kNodes);
            t.setObject(Node::with(edges), added, kNodes);
            ASSERT_TRUE(t.getRowid(&after, added, kNodes));
            ASSERT_EQ(before == after, sameRowid) << "the test needs the rowid handed out as said";
        });
    }
    // The stored nodes as "key" or "key told(...)".
    QStringList nodes()
    {
        QStringList out;
        read([&](Read &t) {
            for (const QString &key : t.allKeysInCollection(kNodes)) {
                const auto found = node(t, key);
                out << (found->told.isEmpty()
                            ? key
                            : key + QStringLiteral(" told(") + found->told.join(QStringLiteral("; ")) +
                                  QLatin1Char(')'));
            }
        });
        out.sort();
        return out;
    }
};

struct RuleCase
{
    const char *what;
    QList<std::pair<QString, QVariantList>> nodes;
    QStringList removed;
    QStringList remaining;
};

TEST_F(DeleteRulesTest, TheRuleThatAppliesWhenAnEdgeLosesAnEnd)
{
    const int notifySource = NotifyIfSourceDeleted, notifyDestination = NotifyIfDestinationDeleted;
    const int deleteSource = DeleteSourceIfDestinationDeleted,
              deleteDestination = DeleteDestinationIfSourceDeleted;
    const int allDestinations = DeleteSourceIfAllDestinationsDeleted,
              allSources = DeleteDestinationIfAllSourcesDeleted;
    const RuleCase cases[] = {
        {"no rule: the edge goes, the other end stays", {{"a", {to("b", 0)}}, {"b", {}}}, {"b"}, {"a"}},
        {"delete beats notify (destination gone)",
         {{"a", {to("b", deleteSource | notifyDestination)}}, {"b", {}}},
         {"b"},
         {}},
        {"delete beats notify (source gone)",
         {{"a", {to("b", deleteDestination | notifySource)}}, {"b", {}}},
         {"a"},
         {}},
        {"notify: the source is told and drops the edge",
         {{"a", {to("b", notifyDestination)}}, {"b", {}}},
         {"b"},
         {"a told(2 e nodes/b)"}},
        {"notify: the destination is told",
         {{"a", {to("b", notifySource)}}, {"b", {}}},
         {"a"},
         {"b told(1 e nodes/a)"}},
        {"a destination-side rule does nothing when the source goes",
         {{"a", {to("b", deleteSource | notifyDestination)}}, {"b", {}}},
         {"a"},
         {"b"}},
        {"all sources beats the single rule: another source keeps it",
         {{"a1", {to("b", allSources | deleteDestination)}}, {"a2", {to("b", allSources)}}, {"b", {}}},
         {"a1"},
         {"a2", "b"}},
        {"all sources: the last source takes it",
         {{"a1", {to("b", allSources | deleteDestination)}}, {"a2", {to("b", allSources)}}, {"b", {}}},
         {"a1", "a2"},
         {}},
        {"all sources counts edges of its own name only",
         {{"a1", {to("b", allSources)}}, {"a2", {to("b", 0, QStringLiteral("other"))}}, {"b", {}}},
         {"a1"},
         {"a2"}},
        {"all destinations beats the single rule: another destination keeps it",
         {{"a", {to("b1", allDestinations | deleteSource), to("b2", allDestinations)}},
          {"b1", {}},
          {"b2", {}}},
         {"b1"},
         {"a", "b2"}},
        {"all destinations: the last destination takes it",
         {{"a", {to("b1", allDestinations | deleteSource), to("b2", allDestinations)}},
          {"b1", {}},
          {"b2", {}}},
         {"b1", "b2"},
         {}},
        {"both all rules: the side that went decides",
         {{"a", {to("b", allDestinations | allSources)}}, {"b", {}}},
         {"b"},
         {}},
        {"three levels up: each source goes with its destination",
         {{"a", {}},
          {"b", {to("a", deleteSource)}},
          {"c", {to("b", deleteSource)}},
          {"d", {to("c", deleteSource)}},
          {"x", {}}},
         {"a"},
         {"x"}},
        {"three levels down, mixing the rules of both sides",
         {{"a", {to("b", deleteDestination)}},
          {"b", {to("c", allSources)}},
          {"c", {to("d", deleteDestination)}},
          {"d", {}},
          {"x", {}}},
         {"a"},
         {"x"}},
        {"a destination never stored: delete beats notify",
         {{"a", {to("missing", deleteSource | notifyDestination)}}},
         {},
         {}},
        {"a destination never stored: notify",
         {{"a", {to("missing", notifyDestination)}}},
         {},
         {"a told(2 e nodes/missing)"}},
        {"a destination never stored: all destinations beats the single rule while another is stored",
         {{"a", {to("missing", allDestinations | deleteSource), to("b", allDestinations)}}, {"b", {}}},
         {},
         {"a", "b"}},
        {"a cycle: each destination goes with its source, once",
         {{"a", {to("b", deleteDestination)}},
          {"b", {to("c", deleteDestination)}},
          {"c", {to("a", deleteDestination)}},
          {"x", {}}},
         {"a"},
         {"x"}},
        {"a cycle: each source goes with its destination, all rules too",
         {{"a", {to("b", deleteSource)}}, {"b", {to("a", allDestinations)}}, {"x", {}}},
         {"a"},
         {"x"}},
        {"an edge to itself: the node's removal takes nothing else and tells nobody",
         {{"a", {to("a", deleteDestination | deleteSource | allSources | notifySource | notifyDestination)}},
          {"b", {to("a", 0)}}},
         {"a"},
         {"b"}},
        {"a cascade that reaches a node told on the way",
         {{"a", {to("b", deleteDestination)}}, {"b", {to("c", notifySource)}}, {"c", {}}},
         {"a"},
         {"c told(1 e nodes/b)"}},
    };
    for (const RuleCase &rule : cases) {
        SCOPED_TRACE(rule.what);
        write([](Write &t) { t.removeAllObjectsInAllCollections(); });
        store(rule.nodes);
        write([&](Write &t) {
            for (const QString &key : rule.removed)
                t.removeObjectForKey(key, kNodes);
        });
        EXPECT_EQ(nodes(), rule.remaining);
        // No edge row is left with an end that is gone.
        for (const QString &row : edgeRows())
            EXPECT_FALSE(row.contains(QStringLiteral("rowid:"))) << row.toStdString();
    }
}

// The clip pipeline's session edge: a clip re-pointed away from its session makes the session go
// even though the clip itself stays.
TEST_F(DeleteRulesTest, AnEdgeNoLongerDeclaredCountsAsItsSourceGone)
{
    store({{"a", {to("b", DeleteDestinationIfSourceDeleted)}}, {"b", {}}, {"c", {}}});
    store({{"a", {to("c", DeleteDestinationIfSourceDeleted)}}});
    EXPECT_EQ(nodes(), QStringList({"a", "c"}));
    EXPECT_EQ(edgeRows(), QStringList({"e|nodes/a|nodes/c|8"}));

    // Changed rules keep the row, which is updated in place.
    store({{"a", {to("c", NotifyIfSourceDeleted)}}});
    EXPECT_EQ(edgeRows(), QStringList({"e|nodes/a|nodes/c|1"}));
}

// SQLite gives the rowid of the newest row, removed, to the next new one: the removed row's edges
// must still be followed, and must not become the new row's.
TEST_F(DeleteRulesTest, ARowidHandedOutAgainInTheSameTransactionKeepsTheRowsApart)
{
    const auto removeNewestThenAdd = [this](const QString &removed, const QString &added,
                                            const QVariantList &edges) {
        removeThenStore(removed, added, edges, true);
    };

    // The removed row was a destination: its sources are told, the new row is not theirs.
    store({{"s", {to("t", NotifyIfDestinationDeleted)}}, {"a", {}}, {"t", {}}});
    removeNewestThenAdd(QStringLiteral("t"), QStringLiteral("u"), {to("a", 0)});
    EXPECT_EQ(nodes(), QStringList({"a", "s told(2 e nodes/t)", "u"}));
    EXPECT_EQ(edgeRows(), QStringList({"e|nodes/u|nodes/a|0"}));

    // The same with sources that go with their destination.
    store({{"y", {to("z", DeleteSourceIfDestinationDeleted)}}, {"z", {}}});
    removeNewestThenAdd(QStringLiteral("z"), QStringLiteral("v"), {});
    EXPECT_EQ(nodes(), QStringList({"a", "s told(2 e nodes/t)", "u", "v"}));

    // The removed row was a source: its rules apply, and the new row's edges are its own.
    store({{"w", {to("a", DeleteDestinationIfSourceDeleted)}}});
    removeNewestThenAdd(QStringLiteral("w"), QStringLiteral("x"), {to("s", 0)});
    EXPECT_EQ(nodes(), QStringList({"s told(2 e nodes/t)", "u", "v", "x"}));
    EXPECT_EQ(edgeRows(), QStringList({"e|nodes/x|nodes/s|0"}));
}

// A row removed and stored again under its key in one transaction gets a new rowid when it was not
// the newest: it is the same row for its edges, both ways, and for the files they name.
TEST_F(DeleteRulesTest, ARowStoredAgainUnderItsKeyWithANewRowidIsNotRemoved)
{
    const QString path = m_dir.path(QStringLiteral("data.bin"));
    touchFile(path);
    const QVariantList sEdges{to("x", DeleteDestinationIfSourceDeleted),
                              Node::toFile(QStringLiteral("file"), path, DeleteDestinationIfSourceDeleted)};
    store({{"s", sEdges}, {"x", {}}, {"c", {to("s", DeleteSourceIfDestinationDeleted)}}});
    const QStringList rows = edgeRows();
    ASSERT_EQ(rows.size(), 3);

    const auto storeAgain = [this](const QString &key, const QVariantList &edges) {
        removeThenStore(key, key, edges, false);
    };
    storeAgain(QStringLiteral("s"), sEdges);
    waitForFileQueue();
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(nodes(), QStringList({"c", "s", "x"}));
    EXPECT_EQ(edgeRows(), rows);

    // Stored again declaring nothing: its edges count as no longer declared.
    store({{"y", {}}});
    storeAgain(QStringLiteral("s"), {});
    waitForFileQueue();
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(nodes(), QStringList({"c", "s", "y"}));
    EXPECT_EQ(edgeRows(), QStringList({"e|nodes/c|nodes/s|4"}));
}

// The edges the new rowid took over go back with a rollback, and the next commit that removes the
// row runs its rules on them.
TEST_F(DeleteRulesTest, ARollbackGivesTheEdgesOfARowStoredAgainBack)
{
    const QString path = m_dir.path(QStringLiteral("data.bin"));
    touchFile(path);
    store({{"s", {to("x", DeleteDestinationIfSourceDeleted),
                  Node::toFile(QStringLiteral("file"), path, DeleteDestinationIfSourceDeleted)}},
           {"x", {}},
           {"c", {to("s", DeleteSourceIfDestinationDeleted)}}});
    const QStringList rows = edgeRows();
    ASSERT_EQ(rows.size(), 3);

    write([&](Write &t) {
        qint64 before = 0, after = 0;
        ASSERT_TRUE(t.getRowid(&before, QStringLiteral("s"), kNodes));
        t.removeObjectForKey(QStringLiteral("s"), kNodes);
        t.setObject(Node::with(), QStringLiteral("s"), kNodes);
        ASSERT_TRUE(t.getRowid(&after, QStringLiteral("s"), kNodes));
        ASSERT_NE(before, after) << "the test needs a new rowid";
        t.rollback();
    });
    waitForFileQueue();
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(nodes(), QStringList({"c", "s", "x"}));
    EXPECT_EQ(edgeRows(), rows);

    write([&](Write &t) { t.removeObjectForKey(QStringLiteral("s"), kNodes); });
    waitForFileQueue();
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_EQ(nodes(), QStringList());
    EXPECT_EQ(edgeRows(), QStringList());
}

// An edge whose destination key was never stored has no destination row: the rules of its lost
// side apply, and nothing is removed by a rowid it never had.
TEST_F(DeleteRulesTest, ADestinationNeverStoredIsGoneWithoutARowid)
{
    QStringList removed;
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        VeskDatabaseModifiedNotification, m_database, [&](const platform::Notification &note) {
            const auto keys =
                note.userInfo().value(VeskChangesetKey::removedKeys).value<VeskSet<VeskCollectionKey>>();
            for (const VeskCollectionKey &key : keys)
                removed << key.collection() + QLatin1Char('/') + key.key();
        });
    store({{"keep", {to("missing", DeleteDestinationIfAllSourcesDeleted | NotifyIfDestinationDeleted)}},
           {"goes",
            {to("missing", DeleteSourceIfAllDestinationsDeleted | DeleteDestinationIfAllSourcesDeleted)}}});
    EXPECT_TRUE(testsupport::waitFor([&] { return !removed.isEmpty(); }));
    platform::NotificationCenter::defaultCenter().removeObserver(token);

    EXPECT_EQ(nodes(), QStringList({"keep told(2 e nodes/missing)"}));
    EXPECT_EQ(removed, QStringList({"nodes/goes"}));
    EXPECT_EQ(edgeRows(), QStringList());
}

// ---- edges by hand

EdgePtr manual(const QString &from, const QString &to, int rules, const QString &name = kE)
{
    return Edge::edgeWithName(name, from, kNodes, to, kNodes, quint16(rules));
}

TEST_F(DeleteRulesTest, EdgesByHand)
{
    store({{"a", {}}, {"b", {}}, {"c", {}}});
    const auto rowids = [this] {
        QStringList out;
        read([&](Read &t) {
            out = sqlRows(
                t, QStringLiteral("SELECT rowid, rules FROM relationship_relationship ORDER BY rowid"));
        });
        return out;
    };

    // Added twice in one transaction: the later one counts.
    write([](Write &t) {
        rel(t)->addEdge(manual("a", "b", 0));
        rel(t)->addEdge(manual("a", "b", DeleteDestinationIfSourceDeleted));
        rel(t)->addEdge(manual("a", "c", 0, QStringLiteral("other")));
    });
    EXPECT_EQ(edgeRows(), QStringList({"e|nodes/a|nodes/b|8|manual", "other|nodes/a|nodes/c|0|manual"}));
    const QStringList stored = rowids();

    // Added again with the same rules: nothing is written. New rules update the row in place.
    write([](Write &t) { rel(t)->addEdge(manual("a", "b", DeleteDestinationIfSourceDeleted)); });
    EXPECT_EQ(rowids(), stored);
    write([](Write &t) { rel(t)->addEdge(manual("a", "b", NotifyIfSourceDeleted)); });
    EXPECT_EQ(rowids().first().section(QLatin1Char('|'), 0, 0),
              stored.first().section(QLatin1Char('|'), 0, 0));
    EXPECT_EQ(edgeRows(), QStringList({"e|nodes/a|nodes/b|1|manual", "other|nodes/a|nodes/c|0|manual"}));

    // A change of rules then a removal in one transaction removes the stored row; removing an edge
    // that is not stored, or adding one without a stored source, writes nothing.
    write([](Write &t) {
        rel(t)->addEdge(manual("a", "b", DeleteDestinationIfSourceDeleted));
        rel(t)->removeEdge(manual("a", "b", 0));
        rel(t)->removeEdge(manual("b", "c", 0));
        rel(t)->addEdge(manual("nobody", "c", 0));
    });
    EXPECT_EQ(edgeRows(), QStringList({"other|nodes/a|nodes/c|0|manual"}));
    EXPECT_EQ(nodes(), QStringList({"a", "b", "c"}));

    // An edge without a source key, or outside a read-write transaction, is refused.
    write([](Write &t) { rel(t)->addEdge(Edge::edgeWithName(kE, QStringLiteral("b"), kNodes, 0)); });
    read([](Read &t) { rel(t)->addEdge(manual("a", "b", 0)); });
    EXPECT_EQ(logged(QStringLiteral("Cannot add edge. You must pass a fully specified edge")), 1);
    EXPECT_EQ(logged(QStringLiteral("Edges can only change in a read-write transaction")), 1);

    // Their rules apply like any edge's when an end goes.
    write([](Write &t) { rel(t)->addEdge(manual("b", "c", DeleteSourceIfDestinationDeleted)); });
    write([](Write &t) { t.removeObjectForKey(QStringLiteral("c"), kNodes); });
    EXPECT_EQ(nodes(), QStringList({"a"}));
    EXPECT_EQ(edgeRows(), QStringList());
}

// An edge's name is no key: an unpaired surrogate in it is stored as U+FFFD. The edge is found by
// the same name, stays as it is when its source is stored again with it, and its rule applies.
TEST_F(DeleteRulesTest, AnEdgeWhoseNameHasAnUnpairedSurrogateIsStoredAndKept)
{
    const QString declared = QStringLiteral("e") + QChar(0xd800);
    const QString byHand = QStringLiteral("m") + QChar(0xdc00);
    store({{"a", {to("b", DeleteDestinationIfSourceDeleted, declared)}}, {"b", {}}, {"c", {}}});
    write([&](Write &t) { rel(t)->addEdge(manual("a", "c", DeleteDestinationIfSourceDeleted, byHand)); });
    const QStringList stored{QStringLiteral("e\uFFFD|nodes/a|nodes/b|8"),
                             QStringLiteral("m\uFFFD|nodes/a|nodes/c|8|manual")};
    EXPECT_EQ(edgeRows(), stored);
    read([&](Read &t) {
        EXPECT_EQ(rel(t)->edgeCountWithName(declared), 1u);
        EXPECT_EQ(rel(t)->edgeCountWithNameSourceKey(byHand, QStringLiteral("a"), kNodes), 1u);
    });

    store({{"a", {to("b", DeleteDestinationIfSourceDeleted, declared)}}});
    write([&](Write &t) { rel(t)->addEdge(manual("a", "c", DeleteDestinationIfSourceDeleted, byHand)); });
    EXPECT_EQ(nodes(), (QStringList{"a", "b", "c"}));
    EXPECT_EQ(edgeRows(), stored);

    write([](Write &t) { t.removeObjectForKey(QStringLiteral("a"), kNodes); });
    EXPECT_EQ(nodes(), QStringList());
    EXPECT_EQ(logged(QStringLiteral("Error executing")), 0);
    EXPECT_EQ(logged(QStringLiteral("not valid UTF-16")), 0);
}

// An edge by hand whose source key is stored nowhere names no row that went away: it is dropped
// with a warning, and neither its destination row nor its file goes.
TEST_F(DeleteRulesTest, AnEdgeByHandWhoseSourceWasNeverStoredRunsNoRule)
{
    const QString path = m_dir.path(QStringLiteral("kept.bin"));
    touchFile(path);
    store({{"b", {}}});
    write([&](Write &t) {
        rel(t)->addEdge(manual("nobody", "b", DeleteDestinationIfSourceDeleted | NotifyIfSourceDeleted));
        rel(t)->addEdge(
            Edge::edgeWithName(kE, QStringLiteral("nobody"), kNodes, path, DeleteDestinationIfSourceDeleted));
    });
    waitForFileQueue();
    EXPECT_TRUE(QFileInfo::exists(path));
    EXPECT_EQ(nodes(), QStringList({"b"}));
    EXPECT_EQ(edgeRows(), QStringList());
    EXPECT_EQ(logged(QStringLiteral("Dropping edge by hand whose source is not stored")), 2);

    // A source stored later in the same transaction is found at the flush.
    write([&](Write &t) {
        rel(t)->addEdge(manual("late", "b", DeleteDestinationIfSourceDeleted));
        t.setObject(Node::with(), QStringLiteral("late"), kNodes);
    });
    EXPECT_EQ(edgeRows(), QStringList({"e|nodes/late|nodes/b|8|manual"}));
}

// ---- registration

TEST_F(DeleteRulesTest, OnlyOneRelationshipExtensionAtATime)
{
    EXPECT_FALSE(m_database->registerExtension(std::make_shared<VeskDatabaseRelationship>(),
                                               QStringLiteral("second")));
    EXPECT_EQ(logged(QStringLiteral("Only 1 VeskDatabaseRelationship instance is supported at a time")), 1);
}

TEST_F(DeleteRulesTest, ANewVersionRebuildsTheDeclaredEdgesAndKeepsTheManualOnes)
{
    store({{"a", {to("b", 0)}}, {"b", {}}});
    write([](Write &t) { rel(t)->addEdge(manual("b", "a", 0)); });
    const QStringList all = {"e|nodes/a|nodes/b|0", "e|nodes/b|nodes/a|0|manual"};
    ASSERT_EQ(edgeRows(), all);
    close();
    execFile(m_path, QStringLiteral("DELETE FROM relationship_relationship WHERE manual = 0;"));

    ASSERT_TRUE(open(std::make_shared<VeskDatabaseRelationship>(0)));
    EXPECT_EQ(edgeRows(), QStringList({"e|nodes/b|nodes/a|0|manual"})) << "the same version touches nothing";
    close();
    ASSERT_TRUE(open(std::make_shared<VeskDatabaseRelationship>(1)));
    EXPECT_EQ(edgeRows(), all);
    close();

    // Another table layout: the table goes, manual edges with it.
    execFile(m_path,
             QStringLiteral(
                 "UPDATE vesk2 SET data = 2 WHERE extension = 'relationship' AND key = 'classVersion';"));
    ASSERT_TRUE(open(std::make_shared<VeskDatabaseRelationship>(1)));
    EXPECT_EQ(edgeRows(), QStringList({"e|nodes/a|nodes/b|0"}));
}

// Objects stored while no relationship extension was registered get their rules when it is.
TEST_F(DeleteRulesTest, RegistrationAppliesTheRulesOfTheStoredObjects)
{
    close();
    m_database = VeskDatabase::create(m_path);
    ASSERT_TRUE(m_database);
    m_connection = m_database->newConnection();
    write([](Write &t) { t.removeAllObjectsInAllCollections(); });
    store({{"a", {to("missing", DeleteSourceIfDestinationDeleted)}},
           {"b", {to("a", DeleteSourceIfDestinationDeleted)}},
           {"c", {to("b", 0)}}});
    m_connection.reset();
    m_database.reset();
    ASSERT_TRUE(testsupport::waitFor([&] { return !VeskDatabaseManager::isRegisteredForTesting(m_path); }));

    ASSERT_TRUE(open(std::make_shared<VeskDatabaseRelationship>(1)));
    EXPECT_EQ(nodes(), QStringList({"c"}));
    EXPECT_EQ(edgeRows(), QStringList());
}

TEST_F(DeleteRulesTest, OptionsLimitWhichObjectsAreAsked)
{
    close();
    VeskDatabaseRelationshipOptions allowed;
    allowed.setAllowedCollections(QSet<QString>{kNodes});
    ASSERT_TRUE(open(std::make_shared<VeskDatabaseRelationship>(0, allowed)));
    write([](Write &t) {
        t.setObject(Node::with({to("missing", DeleteSourceIfDestinationDeleted)}), QStringLiteral("x"),
                    QStringLiteral("elsewhere"));
        t.setObject(Node::with({to("x", 0)}), QStringLiteral("a"), kNodes);
    });
    EXPECT_TRUE(exists(QStringLiteral("x"), QStringLiteral("elsewhere")));
    EXPECT_EQ(edgeRows(), QStringList())
        << "nodes/a points at a key of its own collection that is not stored";

    close();
    VeskDatabaseRelationshipOptions disabled;
    disabled.setDisableVeskDatabaseRelationshipNodeProtocol(true);
    ASSERT_TRUE(open(std::make_shared<VeskDatabaseRelationship>(1, disabled)));
    store({{"b", {to("c", DeleteSourceIfDestinationDeleted)}}, {"c", {}}});
    write([](Write &t) { rel(t)->addEdge(manual("c", "b", 0)); });
    write([](Write &t) { t.removeObjectForKey(QStringLiteral("c"), kNodes); });
    EXPECT_EQ(nodes(), QStringList({"a", "b"}));
    EXPECT_EQ(edgeRows(), QStringList());
}

} // namespace
} // namespace reltest
