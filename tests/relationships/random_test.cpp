// Random transactions over a small world of clips, sessions and notebooks whose edges, rules, edges
// by hand and file edges are drawn at random, with a secondary index over every row. After every
// commit the store must show:
// - edge rows that are exactly the declared edges of stored nodes whose destination exists, and the
//   edges added by hand whose ends exist;
// - no rule left unapplied by an edge that went, or by a declared edge whose destination is missing;
// - no row or file gone without an edge whose rule could take it;
// - index rows for exactly the stored rows;
// and a rolled-back transaction must leave everything as it was.
//
// Each edge name carries one set of rules for a whole run (drawn per seed), as the application's
// names do; the "all" rules count the edges of a name whatever their rules, which the precedence
// tests cover.
#include "RelationshipTestSupport.h"

#include "VeskDatabase/Extensions/SecondaryIndex/VeskDatabaseSecondaryIndex.h"
#include "VeskDatabase/Extensions/SecondaryIndex/VeskDatabaseSecondaryIndexTransaction.h"

#include <QFileInfo>
#include <QMap>
#include <QSet>

#include <algorithm>
#include <chrono>
#include <random>

namespace reltest {
namespace {

const QStringList kWorldCollections = {kClips, kSessions, kNotebooks};
const QString kData = QStringLiteral("data");
const QStringList kDeclaredNames = {kCollection, kSessionNotebook, QStringLiteral("r1"), QStringLiteral("r2"), kData};
const QStringList kManualNames = {QStringLiteral("m1"), QStringLiteral("m2"), QStringLiteral("mdata")};
constexpr int kFiles = 6;

// An edge as the checks see it: ends as "collection/key" or "file:path".
struct EdgeView
{
    QString source;
    QString name;
    QString destination;
    int rules = 0;
    bool manual = false;

    bool isFile() const { return destination.startsWith(QStringLiteral("file:")); }
    QString text() const { return QStringLiteral("%1|%2|%3|%4").arg(source, name, destination).arg(rules); }
};

struct NodeState
{
    QVariantList edges;
    QStringList told;
};

struct State
{
    QMap<QString, NodeState> nodes; // by "collection/key"
    QMap<qint64, EdgeView> edges;   // by edge rowid
    QSet<QString> files;            // the world's files that exist
    QStringList indexed;            // "collection/key" the index finds, sorted

    bool has(const QString &node) const { return nodes.contains(node); }
};

QString nodeId(const QString &collection, const QString &key)
{
    return collection + QLatin1Char('/') + key;
}

QList<EdgeView> declared(const QString &node, const NodeState &state)
{
    QList<EdgeView> out;
    for (const QVariant &entry : state.edges) {
        const QVariantMap map = entry.toMap();
        EdgeView edge;
        edge.source = node;
        edge.name = map.value(QStringLiteral("name")).toString();
        edge.rules = map.value(QStringLiteral("rules")).toInt();
        edge.destination = map.contains(QStringLiteral("path"))
                               ? QStringLiteral("file:") + map.value(QStringLiteral("path")).toString()
                               : nodeId(map.value(QStringLiteral("collection")).toString(),
                                        map.value(QStringLiteral("key")).toString());
        out << edge;
    }
    return out;
}

// What one transaction did, as far as the checks need it.
struct Done
{
    QSet<QString> removed;     // rows removed by the test itself
    QSet<QString> written;     // rows the test stored
    QList<EdgeView> declared;  // edges the stored rows declared
    QList<std::pair<EdgeView, bool>> byHand; // edges added (true) or removed (false) by hand, in order
    bool removedAll = false;
};

class RandomTest : public RelationshipTest
{
protected:
    void SetUp() override
    {
        RelationshipTest::SetUp();
        VeskDatabaseSecondaryIndexSetup setup;
        setup.addColumn(QStringLiteral("id"), SecondaryIndexColumnType::Text);
        ASSERT_TRUE(m_database->registerExtension(
            VeskDatabaseSecondaryIndex::initWithSetup(
                setup,
                [](VeskDatabaseBlockDictionary &dict, const QString &collection, const QString &key,
                   const platform::ObjectPtr &, const platform::ObjectPtr &) {
                    dict.insert(QStringLiteral("id"), nodeId(collection, key));
                },
                SecondaryIndexBlockType::Key),
            QStringLiteral("id-index")));
        for (int i = 0; i < kFiles; ++i) {
            m_files << m_dir.path(QStringLiteral("f%1").arg(i));
            touchFile(m_files.last());
        }
    }

    int draw(int bound) { return std::uniform_int_distribution<int>(0, bound - 1)(m_random); }
    bool chance(int percent) { return draw(100) < percent; }

    // One set of rules per name for the whole run; the application's two names keep theirs.
    void drawRules()
    {
        m_rules.clear();
        m_rules[kCollection] = DeleteSourceIfDestinationDeleted | DeleteDestinationIfAllSourcesDeleted;
        m_rules[kSessionNotebook] = NotifyIfDestinationDeleted;
        for (const QString &name : {QStringLiteral("r1"), QStringLiteral("r2"), QStringLiteral("m1"), QStringLiteral("m2")})
            m_rules[name] = draw(64);
        const int fileRules[] = {0, DeleteDestinationIfSourceDeleted, DeleteDestinationIfAllSourcesDeleted,
                                 DeleteDestinationIfSourceDeleted | DeleteDestinationIfAllSourcesDeleted,
                                 NotifyIfSourceDeleted};
        m_rules[kData] = fileRules[draw(5)];
        m_rules[QStringLiteral("mdata")] = fileRules[draw(5)];
    }

    State snapshot()
    {
        State state;
        read([&](Read &t) {
            t.enumerateKeysAndObjectsInAllCollectionsUsingBlock(
                [&](const QString &collection, const QString &key, const platform::ObjectPtr &object, bool &) {
                    const auto node = std::dynamic_pointer_cast<Node>(object);
                    ASSERT_TRUE(node);
                    state.nodes.insert(nodeId(collection, key), {node->edges, node->told});
                });
            const QStringList rows = sqlRows(
                t, QStringLiteral("SELECT r.rowid, r.name, ifnull(s.collection || '/' || s.key, 'rowid:' || r.src),"
                                  " CASE WHEN typeof(r.dst) = 'integer' THEN ifnull(d.collection || '/' || d.key,"
                                  " 'rowid:' || r.dst) ELSE 'file:' || r.dst END, r.rules, r.manual"
                                  " FROM relationship_relationship r LEFT JOIN database2 s ON s.rowid = r.src"
                                  " LEFT JOIN database2 d ON d.rowid = r.dst AND typeof(r.dst) = 'integer'"));
            for (const QString &row : rows) {
                const QStringList c = row.split(QLatin1Char('|'));
                state.edges.insert(c[0].toLongLong(), {c[2], c[1], c[3], c[4].toInt(), c[5] == QStringLiteral("1")});
            }
            auto index = std::dynamic_pointer_cast<VeskDatabaseSecondaryIndexTransaction>(t.ext(QStringLiteral("id-index")));
            ASSERT_TRUE(index);
            index->enumerateKeysMatchingQuery(VeskDatabaseQuery(QStringLiteral("WHERE id IS NOT NULL"), {}),
                                              [&](const QString &collection, const QString &key, bool &) {
                                                  state.indexed << nodeId(collection, key);
                                              });
        });
        state.indexed.sort();
        waitForFileQueue();
        for (const QString &file : m_files) {
            if (QFileInfo::exists(file))
                state.files.insert(file);
        }
        return state;
    }

    // Edges for a new or rewritten node: names drawn, destinations among the present rows, now and
    // then a key that never exists, or a file.
    QVariantList randomEdges(const QStringList &present)
    {
        QVariantList edges;
        QSet<QString> seen;
        const int count = draw(4);
        for (int i = 0; i < count; ++i) {
            const QString name = kDeclaredNames[draw(kDeclaredNames.size())];
            QVariantMap edge;
            if (name == kData) {
                edge = Node::toFile(name, m_files[draw(kFiles)], m_rules[name]);
            } else if (present.isEmpty() || chance(10)) {
                edge = Node::to(name, QStringLiteral("missing%1").arg(draw(5)),
                                kWorldCollections[draw(kWorldCollections.size())], m_rules[name]);
            } else {
                const QStringList parts = present[draw(present.size())].split(QLatin1Char('/'));
                edge = Node::to(name, parts[1], parts[0], m_rules[name]);
            }
            const QString identity = declared(QString(), {QVariantList{edge}, {}}).first().text();
            if (!seen.contains(identity)) {
                seen.insert(identity);
                edges << edge;
            }
        }
        return edges;
    }

    // One transaction of a few random changes; answers what it did.
    Done randomTransaction(const State &before, bool rollback)
    {
        Done done;
        QStringList present = before.nodes.keys();
        write([&](Write &t) {
            const int changes = 1 + draw(5);
            for (int i = 0; i < changes; ++i) {
                const int what = draw(100);
                if (what < 30 || present.isEmpty()) {
                    const QString collection = kWorldCollections[draw(kWorldCollections.size())];
                    const QString id = nodeId(collection, QStringLiteral("k%1").arg(++m_nextKey));
                    store(t, id, randomEdges(present), done);
                    present << id;
                } else if (what < 50) {
                    store(t, present[draw(present.size())], randomEdges(present), done);
                } else if (what < 65) {
                    const QString id = present.takeAt(draw(present.size()));
                    t.removeObjectForKey(id.section(QLatin1Char('/'), 1), id.section(QLatin1Char('/'), 0, 0));
                    done.removed.insert(id);
                } else if (what < 70) {
                    const QString collection = kWorldCollections[draw(kWorldCollections.size())];
                    QStringList keys;
                    for (const QString &id : present) {
                        if (id.startsWith(collection + QLatin1Char('/')) && chance(50))
                            keys << id.section(QLatin1Char('/'), 1);
                    }
                    t.removeObjectsForKeys(keys, collection);
                    for (const QString &key : keys) {
                        present.removeOne(nodeId(collection, key));
                        done.removed.insert(nodeId(collection, key));
                    }
                } else if (what < 82) {
                    byHand(t, present, true, done);
                } else if (what < 90) {
                    byHand(t, present, false, done);
                } else if (what < 92) {
                    const QString collection = kWorldCollections[draw(kWorldCollections.size())];
                    t.removeAllObjectsInCollection(collection);
                    for (const QString &id : QStringList(present)) {
                        if (id.startsWith(collection + QLatin1Char('/'))) {
                            present.removeOne(id);
                            done.removed.insert(id);
                        }
                    }
                } else if (what < 93) {
                    t.removeAllObjectsInAllCollections();
                    for (const QString &id : std::as_const(present))
                        done.removed.insert(id);
                    present.clear();
                    done.removedAll = true;
                } else {
                    // A query in the middle, whose answers the flush must not disturb.
                    if (!present.isEmpty()) {
                        const QString id = present[draw(present.size())];
                        rel(t)->edgeCountWithNameDestinationKey(QString(), id.section(QLatin1Char('/'), 1),
                                                                id.section(QLatin1Char('/'), 0, 0));
                    }
                }
            }
            if (rollback)
                t.rollback();
        });
        return done;
    }

    void store(Write &t, const QString &id, const QVariantList &edges, Done &done)
    {
        t.setObject(Node::with(edges), id.section(QLatin1Char('/'), 1), id.section(QLatin1Char('/'), 0, 0));
        done.written.insert(id);
        done.declared << declared(id, {edges, {}});
    }

    void byHand(Write &t, const QStringList &present, bool add, Done &done)
    {
        EdgeView edge;
        edge.manual = true;
        edge.name = kManualNames[draw(kManualNames.size())];
        edge.rules = m_rules[edge.name];
        // Sometimes one of the edges stored by hand, sometimes any pair.
        if (!add && !m_byHand.isEmpty() && chance(70)) {
            edge = m_byHand.values()[draw(int(m_byHand.size()))];
        } else {
            if (present.isEmpty())
                return;
            edge.source = present[draw(present.size())];
            edge.destination = edge.name == QStringLiteral("mdata")
                                   ? QStringLiteral("file:") + m_files[draw(kFiles)]
                                   : present[draw(present.size())];
        }
        const QString sourceCollection = edge.source.section(QLatin1Char('/'), 0, 0);
        const QString sourceKey = edge.source.section(QLatin1Char('/'), 1);
        const EdgePtr made = edge.isFile()
                                 ? Edge::edgeWithName(edge.name, sourceKey, sourceCollection, edge.destination.mid(5),
                                                      quint16(edge.rules))
                                 : Edge::edgeWithName(edge.name, sourceKey, sourceCollection,
                                                      edge.destination.section(QLatin1Char('/'), 1),
                                                      edge.destination.section(QLatin1Char('/'), 0, 0),
                                                      quint16(edge.rules));
        if (add)
            rel(t)->addEdge(made);
        else
            rel(t)->removeEdge(made);
        done.byHand << std::make_pair(edge, add);
    }

    void check(const State &before, const State &after, const Done &done)
    {
        // Edge rows: the declared edges of stored nodes whose destination exists...
        QStringList expected, actual;
        for (auto it = after.nodes.cbegin(); it != after.nodes.cend(); ++it) {
            for (const EdgeView &edge : declared(it.key(), it.value())) {
                if (edge.isFile() || after.has(edge.destination))
                    expected << edge.text();
            }
        }
        // ...and the edges by hand whose ends exist, the latest call for each counting.
        for (const auto &[edge, add] : done.byHand) {
            const QString identity = edge.source + edge.name + edge.destination;
            if (add)
                m_byHand.insert(identity, edge);
            else
                m_byHand.remove(identity);
        }
        for (auto it = m_byHand.begin(); it != m_byHand.end();) {
            if (after.has(it->source) && (it->isFile() || after.has(it->destination))) {
                expected << it->text() + QStringLiteral("|manual");
                ++it;
            } else {
                it = m_byHand.erase(it);
            }
        }
        for (const EdgeView &edge : after.edges)
            actual << edge.text() + (edge.manual ? QStringLiteral("|manual") : QString());
        expected.sort();
        actual.sort();
        EXPECT_EQ(actual, expected);

        const auto edgesNamed = [&](const QString &node, const QString &name, bool asSource) {
            int count = 0;
            for (const EdgeView &edge : after.edges) {
                if (edge.name == name && (asSource ? edge.source : edge.destination) == node)
                    ++count;
            }
            return count;
        };
        const auto told = [&](const QString &node, const QString &entry) {
            return after.nodes.value(node).told.contains(entry);
        };

        // Edges that went: the rules of the side that went were applied. An edge removed by hand
        // is gone as such; whether its rules still apply depends on whether its end went before the
        // removal was written, which the checks cannot see.
        QSet<QString> removedByHand;
        for (const auto &[edge, add] : done.byHand) {
            const QString identity = edge.source + edge.name + edge.destination;
            if (add)
                removedByHand.remove(identity);
            else
                removedByHand.insert(identity);
        }
        for (auto it = before.edges.cbegin(); it != before.edges.cend(); ++it) {
            if (after.edges.contains(it.key()))
                continue;
            const EdgeView &edge = it.value();
            if (edge.manual && removedByHand.contains(edge.source + edge.name + edge.destination))
                continue;
            const std::string what = (edge.text() + (edge.manual ? QStringLiteral(" by hand") : QString())).toStdString();
            const bool sourceGone = !after.has(edge.source);
            const bool destinationGone = !edge.isFile() && !after.has(edge.destination);
            bool stillDeclared = false;
            if (!sourceGone && !edge.manual) {
                for (const EdgeView &now : declared(edge.source, after.nodes.value(edge.source)))
                    stillDeclared = stillDeclared || (now.name == edge.name && now.destination == edge.destination);
            }
            // A source that stopped declaring an edge has left it, whatever happened to the
            // destination; an edge removed by hand has not lost its source.
            const bool sourceCountsGone = sourceGone || (!edge.manual && !stillDeclared);
            if (destinationGone) {
                if (sourceCountsGone)
                    continue;
                if (edge.rules & DeleteSourceIfAllDestinationsDeleted) {
                    EXPECT_GT(edgesNamed(edge.source, edge.name, true), 0) << what << ": its source has no other";
                } else if (edge.rules & DeleteSourceIfDestinationDeleted) {
                    ADD_FAILURE() << what << ": its source stays";
                } else if (edge.rules & NotifyIfDestinationDeleted) {
                    EXPECT_TRUE(told(edge.source, QStringLiteral("2 %1 %2").arg(edge.name, edge.destination))) << what;
                }
                continue;
            }
            if (!sourceCountsGone) {
                EXPECT_TRUE(edge.manual) << what << ": went though both ends stayed";
                continue;
            }
            if (edge.isFile()) {
                const QString file = edge.destination.mid(5);
                const bool required = (edge.rules & DeleteDestinationIfAllSourcesDeleted)
                                          ? edgesNamed(edge.destination, edge.name, false) == 0
                                          : (edge.rules & DeleteDestinationIfSourceDeleted) != 0;
                if (required) {
                    EXPECT_FALSE(after.files.contains(file)) << what << ": the file stays";
                }
            } else if (edge.rules & DeleteDestinationIfAllSourcesDeleted) {
                EXPECT_GT(edgesNamed(edge.destination, edge.name, false), 0) << what << ": its destination has no other";
            } else if (edge.rules & DeleteDestinationIfSourceDeleted) {
                ADD_FAILURE() << what << ": its destination stays";
            } else if (edge.rules & NotifyIfSourceDeleted) {
                EXPECT_TRUE(told(edge.destination, QStringLiteral("1 %1 %2").arg(edge.name, edge.source))) << what;
            }
        }

        // Declared edges whose destination is missing.
        for (auto it = after.nodes.cbegin(); it != after.nodes.cend(); ++it) {
            for (const EdgeView &edge : declared(it.key(), it.value())) {
                if (edge.isFile() || after.has(edge.destination))
                    continue;
                if (edge.rules & DeleteSourceIfAllDestinationsDeleted) {
                    EXPECT_GT(edgesNamed(edge.source, edge.name, true), 0) << edge.text().toStdString()
                                                                           << ": missing destination";
                } else if (edge.rules & (DeleteSourceIfDestinationDeleted | NotifyIfDestinationDeleted)) {
                    ADD_FAILURE() << edge.text().toStdString() << ": missing destination, rule unapplied";
                }
            }
        }

        // Nothing went without an edge whose rule could take it; "all sources" cannot while a
        // stored node still declares an edge of that name to it.
        QList<EdgeView> candidates = before.edges.values();
        candidates << done.declared;
        for (const auto &[edge, add] : done.byHand)
            candidates << edge;
        const auto stillHeld = [&](const QString &end, const QString &name) {
            for (auto it = after.nodes.cbegin(); it != after.nodes.cend(); ++it) {
                for (const EdgeView &edge : declared(it.key(), it.value())) {
                    if (edge.destination == end && edge.name == name)
                        return true;
                }
            }
            return false;
        };
        const auto couldTake = [&](const QString &end) {
            for (const EdgeView &edge : candidates) {
                if (edge.destination == end && (edge.rules & DeleteDestinationIfAllSourcesDeleted)) {
                    if (!stillHeld(end, edge.name))
                        return true;
                } else if (edge.destination == end && (edge.rules & DeleteDestinationIfSourceDeleted)) {
                    return true;
                }
                if (edge.source == end &&
                    (edge.rules & (DeleteSourceIfDestinationDeleted | DeleteSourceIfAllDestinationsDeleted)))
                    return true;
            }
            return false;
        };
        QSet<QString> lost(before.nodes.keyBegin(), before.nodes.keyEnd());
        lost.unite(done.written);
        for (const QString &node : std::as_const(lost)) {
            if (!after.has(node) && !done.removed.contains(node)) {
                EXPECT_TRUE(couldTake(node)) << node.toStdString() << " went for no rule";
            }
        }
        for (const QString &file : before.files) {
            if (!after.files.contains(file)) {
                EXPECT_TRUE(couldTake(QStringLiteral("file:") + file)) << file.toStdString() << " went for no rule";
            }
        }

        QStringList stored = after.nodes.keys();
        stored.sort();
        EXPECT_EQ(after.indexed, stored);
    }

    std::mt19937 m_random;
    QHash<QString, int> m_rules;
    QStringList m_files;
    QMap<QString, EdgeView> m_byHand; // the edges by hand the store should hold, by identity
    int m_nextKey = 0;
};

TEST_F(RandomTest, EveryCommitLeavesTheEdgesAndRulesConsistent)
{
    // TARNWICK_RELATIONSHIP_SEEDS=<n> runs n seeds without the time limit, for longer searches.
    using Clock = std::chrono::steady_clock;
    const int searched = qEnvironmentVariableIntValue("TARNWICK_RELATIONSHIP_SEEDS");
    const auto deadline = searched > 0 ? Clock::time_point::max() : Clock::now() + std::chrono::seconds(8);
    int transactions = 0;
    // TARNWICK_RELATIONSHIP_FIRST_SEED=<s> starts there, to replay one seed of a search.
    const unsigned first = unsigned(std::max(1, qEnvironmentVariableIntValue("TARNWICK_RELATIONSHIP_FIRST_SEED")));
    for (unsigned seed = first; seed < first + unsigned(searched > 0 ? searched : 8); ++seed) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed);
        m_random.seed(seed);
        drawRules();
        write([](Write &t) { t.removeAllObjectsInAllCollections(); });
        m_byHand.clear();
        for (const QString &file : m_files)
            touchFile(file);
        State before = snapshot();
        for (int i = 0; i < 120 && Clock::now() < deadline; ++i) {
            SCOPED_TRACE(::testing::Message() << "transaction " << i);
            const bool rollback = chance(8);
            const Done done = randomTransaction(before, rollback);
            ++transactions;
            State after = snapshot();
            if (rollback) {
                EXPECT_EQ(after.nodes.keys(), before.nodes.keys());
                EXPECT_EQ(after.edges.keys(), before.edges.keys());
                EXPECT_EQ(after.files, before.files);
                EXPECT_EQ(after.indexed, before.indexed);
            } else {
                check(before, after, done);
            }
            if (::testing::Test::HasFailure())
                return;
            // Files the rules removed come back, so later transactions have some to remove.
            for (const QString &file : m_files) {
                if (!after.files.contains(file)) {
                    touchFile(file);
                    after.files.insert(file);
                }
            }
            before = std::move(after);
        }
    }
    EXPECT_GT(transactions, 100);
}

} // namespace
} // namespace reltest
