// Questions about edges: stored rows merged with what a read-write transaction has recorded, counts
// that equal their enumerations, stopping, nesting, and what other connections see.
#include "RelationshipTestSupport.h"
#include "common/SqliteTestSupport.h"

#include "VeskDatabase/Extensions/Relationships/VeskDatabaseRelationshipConnection.h"

#include <sqlite3.h>

#include <functional>

namespace reltest {
namespace {

// Name of the file edge that a declares in SetUp.
const QString kF = QStringLiteral("f");
// Name shared by all edges added by hand, so by-hand rows can be asked for apart from the declared
// e and f edges.
const QString kM = QStringLiteral("m");

using Block = VeskDatabaseRelationshipTransaction::EdgeBlock;

// Stored: a -e-> b, a -e-> c, a -f-> file; d -e-> b; z (in the collection "") -e-> b; by hand:
// a -m-> b, d -m-> b, a -m-> file.
class QueriesTest : public RelationshipTest
{
protected:
    // Runs two commits. The first stores the nodes, whose declared edges become rows. The second
    // adds the three by-hand edges. Every test therefore starts from both kinds of stored row.
    void SetUp() override
    {
        RelationshipTest::SetUp();
        // Only the path is taken here. describe() prints this exact path as "F", so expected
        // strings do not depend on the temporary directory.
        m_file = m_dir.path(QStringLiteral("F"));
        write([&](Write &t) {
            t.setObject(Node::with({Node::to(kE, "b", kNodes, 0), Node::to(kE, "c", kNodes, 0),
                                    Node::toFile(kF, m_file, 0)}),
                        QStringLiteral("a"), kNodes);
            t.setObject(Node::with(), QStringLiteral("b"), kNodes);
            t.setObject(Node::with(), QStringLiteral("c"), kNodes);
            t.setObject(Node::with({Node::to(kE, "b", kNodes, 0)}), QStringLiteral("d"), kNodes);
            // A null collection puts z in the collection "". describe() shows it as "/z", as in
            // "e|/z|nodes/b|0".
            t.setObject(Node::with({Node::to(kE, "b", kNodes, 0)}), QStringLiteral("z"), QString());
        });
        write([&](Write &t) {
            // Added in a later transaction than the nodes, so a and d are already stored when
            // these edges are recorded.
            rel(t)->addEdge(manual("a", "b", 0));
            rel(t)->addEdge(manual("d", "b", 0));
            rel(t)->addEdge(Edge::edgeWithName(kM, QStringLiteral("a"), kNodes, m_file, 0));
        });
    }

    // Builds a by-hand edge named m between two keys of kNodes. The int rules are narrowed to
    // quint16, the width edgeWithName takes.
    static EdgePtr manual(const QString &from, const QString &to, int rules)
    {
        return Edge::edgeWithName(kM, from, kNodes, to, kNodes, quint16(rules));
    }

    // The changes a read-write transaction records before the questions: a declares its edges
    // anew (b dropped, d added), a new node g points at b, d's edge by hand is removed, a's edge by
    // hand to b gets new rules and one to c is added.
    void change(Write &t)
    {
        t.setObject(Node::with({Node::to(kE, "c", kNodes, 0), Node::to(kE, "d", kNodes, 0),
                                Node::toFile(kF, m_file, 0)}),
                    QStringLiteral("a"), kNodes);
        t.setObject(Node::with({Node::to(kE, "b", kNodes, 0)}), QStringLiteral("g"), kNodes);
        rel(t)->removeEdge(manual("d", "b", 0));
        rel(t)->addEdge(manual("a", "b", NotifyIfSourceDeleted));
        rel(t)->addEdge(manual("a", "c", 0));
    }

    // Renders an edge as "name|source|destination|rules", with "|manual" added for a by-hand edge.
    // For example, a's by-hand edge to the test file gives "m|nodes/a|file:F|0|manual", and z's
    // stored edge gives "e|/z|nodes/b|0".
    QString describe(const EdgePtr &edge) const
    {
        // A null file path marks a node destination, printed "collection/key". Otherwise the file
        // is printed, with m_file shortened to "F".
        const QString destination =
            edge->destinationFilePath().isNull()
                ? edge->destinationCollection() + QLatin1Char('/') + edge->destinationKey()
                : QStringLiteral("file:") + (edge->destinationFilePath() == m_file
                                                 ? QStringLiteral("F")
                                                 : edge->destinationFilePath());
        // The first arg() fills %1 to %4 with the strings. The second arg() fills the lowest
        // placeholder left, %5, with the rules number.
        QString text = QStringLiteral("%1|%2/%3|%4|%5")
                           .arg(edge->name(), edge->sourceCollection(), edge->sourceKey(), destination)
                           .arg(edge->nodeDeleteRules());
        // Without this suffix, a declared e edge and a by-hand m edge with the same ends could
        // still be told apart by name, but not a declared and a by-hand edge sharing a name.
        if (edge->isManualEdge())
            text += QStringLiteral("|manual");
        return text;
    }

    QString m_file;
};

// One question in its two forms.
struct Question
{
    // Label given to SCOPED_TRACE, so a failure names the question.
    const char *what;
    // Receives the file path as an argument because questions() is a free function and cannot
    // reach the fixture's m_file.
    std::function<void(VeskDatabaseRelationshipTransaction &, const QString &file, const Block &)> enumerate;
    // Must report the number that enumerate yields for the same transaction state.
    std::function<quint64(VeskDatabaseRelationshipTransaction &, const QString &file)> count;
    QStringList stored;   // answered by a read transaction, and by a read-write one before any change
    QStringList recorded; // answered inside the read-write transaction after change()
};

// Each question's two expected lists differ exactly by what change() records. For example, "by
// destination, every name" loses a's e edge to b (a no longer declares it) and d's m edge (removed
// by hand). It shows a's m edge with rules 1 and gains g's new e edge.
QList<Question> questions()
{
    using T = VeskDatabaseRelationshipTransaction;
    // Captured by value in the lambdas, since the returned list outlives this function's locals.
    const QString a = QStringLiteral("a"), b = QStringLiteral("b"), c = QStringLiteral("c"),
                  d = QStringLiteral("d");
    return {
        {"by name",
         [](T &r, const QString &, const Block &block) { r.enumerateEdgesWithName(kE, block); },
         [](T &r, const QString &) { return r.edgeCountWithName(kE); },
         {"e|nodes/a|nodes/b|0", "e|nodes/a|nodes/c|0", "e|nodes/d|nodes/b|0", "e|/z|nodes/b|0"},
         {"e|nodes/a|nodes/c|0", "e|nodes/a|nodes/d|0", "e|nodes/d|nodes/b|0", "e|/z|nodes/b|0",
          "e|nodes/g|nodes/b|0"}},
        {"by name, edges by hand",
         [](T &r, const QString &, const Block &block) { r.enumerateEdgesWithName(kM, block); },
         [](T &r, const QString &) { return r.edgeCountWithName(kM); },
         {"m|nodes/a|nodes/b|0|manual", "m|nodes/d|nodes/b|0|manual", "m|nodes/a|file:F|0|manual"},
         {"m|nodes/a|nodes/b|1|manual", "m|nodes/a|file:F|0|manual", "m|nodes/a|nodes/c|0|manual"}},
        {"by source, every name",
         [a](T &r, const QString &, const Block &block) {
             // A null name asks across every name. All five of a's outgoing rows are expected,
             // both declared and by hand.
             r.enumerateEdgesWithNameSourceKey(QString(), a, kNodes, block);
         },
         [a](T &r, const QString &) { return r.edgeCountWithNameSourceKey(QString(), a, kNodes); },
         {"e|nodes/a|nodes/b|0", "e|nodes/a|nodes/c|0", "f|nodes/a|file:F|0", "m|nodes/a|nodes/b|0|manual",
          "m|nodes/a|file:F|0|manual"},
         {"e|nodes/a|nodes/c|0", "e|nodes/a|nodes/d|0", "f|nodes/a|file:F|0", "m|nodes/a|nodes/b|1|manual",
          "m|nodes/a|file:F|0|manual", "m|nodes/a|nodes/c|0|manual"}},
        {"by source and name",
         [a](T &r, const QString &, const Block &block) {
             // Fixing the name to f leaves only a's file edge. change() redeclares that edge
             // unchanged, so both lists match.
             r.enumerateEdgesWithNameSourceKey(kF, a, kNodes, block);
         },
         [a](T &r, const QString &) { return r.edgeCountWithNameSourceKey(kF, a, kNodes); },
         {"f|nodes/a|file:F|0"},
         {"f|nodes/a|file:F|0"}},
        {"by source in the collection \"\", given as null",
         [](T &r, const QString &, const Block &block) {
             // The collection is passed as a null QString and must still match z, stored under the
             // null collection in SetUp.
             r.enumerateEdgesWithNameSourceKey(kE, QStringLiteral("z"), QString(), block);
         },
         [](T &r, const QString &) {
             return r.edgeCountWithNameSourceKey(kE, QStringLiteral("z"), QString());
         },
         {"e|/z|nodes/b|0"},
         {"e|/z|nodes/b|0"}},
        {"by destination, every name",
         [b](T &r, const QString &, const Block &block) {
             // Expects b's incoming edges of every name and every source collection, including
             // z's.
             r.enumerateEdgesWithNameDestinationKey(QString(), b, kNodes, block);
         },
         [b](T &r, const QString &) { return r.edgeCountWithNameDestinationKey(QString(), b, kNodes); },
         {"e|nodes/a|nodes/b|0", "e|nodes/d|nodes/b|0", "e|/z|nodes/b|0", "m|nodes/a|nodes/b|0|manual",
          "m|nodes/d|nodes/b|0|manual"},
         {"e|nodes/d|nodes/b|0", "e|/z|nodes/b|0", "e|nodes/g|nodes/b|0", "m|nodes/a|nodes/b|1|manual"}},
        {"by destination and name",
         [b](T &r, const QString &, const Block &block) {
             // After change() only a's by-hand edge to b is left, now with its new rules. d's was
             // removed by hand.
             r.enumerateEdgesWithNameDestinationKey(kM, b, kNodes, block);
         },
         [b](T &r, const QString &) { return r.edgeCountWithNameDestinationKey(kM, b, kNodes); },
         {"m|nodes/a|nodes/b|0|manual", "m|nodes/d|nodes/b|0|manual"},
         {"m|nodes/a|nodes/b|1|manual"}},
        {"by a destination that is not stored",
         [](T &r, const QString &, const Block &block) {
             // A key never stored gives an empty answer and a zero count, both before and after
             // change().
             r.enumerateEdgesWithNameDestinationKey(kE, QStringLiteral("nope"), kNodes, block);
         },
         [](T &r, const QString &) {
             return r.edgeCountWithNameDestinationKey(kE, QStringLiteral("nope"), kNodes);
         },
         {},
         {}},
        {"by file, every name",
         [](T &r, const QString &file, const Block &block) {
             // Asks by the file path alone. Both the declared f edge and the by-hand m edge lead
             // to the same file.
             r.enumerateEdgesWithNameDestinationFilePath(QString(), file, block);
         },
         [](T &r, const QString &file) { return r.edgeCountWithNameDestinationFilePath(QString(), file); },
         {"f|nodes/a|file:F|0", "m|nodes/a|file:F|0|manual"},
         {"f|nodes/a|file:F|0", "m|nodes/a|file:F|0|manual"}},
        {"by file and name",
         [](T &r, const QString &file, const Block &block) {
             r.enumerateEdgesWithNameDestinationFilePath(kF, file, block);
         },
         [](T &r, const QString &file) { return r.edgeCountWithNameDestinationFilePath(kF, file); },
         {"f|nodes/a|file:F|0"},
         {"f|nodes/a|file:F|0"}},
        {"by source and destination, every name",
         [a, b](T &r, const QString &, const Block &block) {
             // a has two edges to b, a declared e and a by-hand m. After change() a stops
             // declaring e to b, so only the m edge, with rules 1, remains.
             r.enumerateEdgesWithNameSourceKeyDestinationKey(QString(), a, kNodes, b, kNodes, block);
         },
         [a, b](T &r, const QString &) {
             return r.edgeCountWithNameSourceKeyDestinationKey(QString(), a, kNodes, b, kNodes);
         },
         {"e|nodes/a|nodes/b|0", "m|nodes/a|nodes/b|0|manual"},
         {"m|nodes/a|nodes/b|1|manual"}},
        {"by source and destination and name",
         [a, c](T &r, const QString &, const Block &block) {
             // a keeps declaring e to c across change(), so this row answers the same in every
             // state.
             r.enumerateEdgesWithNameSourceKeyDestinationKey(kE, a, kNodes, c, kNodes, block);
         },
         [a, c](T &r, const QString &) {
             return r.edgeCountWithNameSourceKeyDestinationKey(kE, a, kNodes, c, kNodes);
         },
         {"e|nodes/a|nodes/c|0"},
         {"e|nodes/a|nodes/c|0"}},
        {"by source and file",
         [a](T &r, const QString &file, const Block &block) {
             // The source and the file together match both of a's edges to the file, of either
             // kind.
             r.enumerateEdgesWithNameSourceKeyDestinationFilePath(QString(), a, kNodes, file, block);
         },
         [a](T &r, const QString &file) {
             return r.edgeCountWithNameSourceKeyDestinationFilePath(QString(), a, kNodes, file);
         },
         {"f|nodes/a|file:F|0", "m|nodes/a|file:F|0|manual"},
         {"f|nodes/a|file:F|0", "m|nodes/a|file:F|0|manual"}},
        {"by another source and the file",
         [d](T &r, const QString &file, const Block &block) {
             // d has no edge to the file, so both lists are empty.
             r.enumerateEdgesWithNameSourceKeyDestinationFilePath(QString(), d, kNodes, file, block);
         },
         [d](T &r, const QString &file) {
             return r.edgeCountWithNameSourceKeyDestinationFilePath(QString(), d, kNodes, file);
         },
         {},
         {}},
        {"a null source key asks by destination",
         [c](T &r, const QString &, const Block &block) {
             // Passing a null source key drops the source from the question. c's only e edge, from
             // a, is reported.
             r.enumerateEdgesWithNameSourceKeyDestinationKey(kE, QString(), kNodes, c, kNodes, block);
         },
         [c](T &r, const QString &) {
             return r.edgeCountWithNameSourceKeyDestinationKey(kE, QString(), kNodes, c, kNodes);
         },
         {"e|nodes/a|nodes/c|0"},
         {"e|nodes/a|nodes/c|0"}},
        {"no name and no end answers nothing",
         [](T &r, const QString &, const Block &block) {
             // With a null name and a null source key, enumeration reports nothing. The count by a
             // null name is expected to be zero too.
             r.enumerateEdgesWithNameSourceKey(QString(), QString(), kNodes, block);
         },
         [](T &r, const QString &) { return r.edgeCountWithName(QString()); },
         {},
         {}},
    };
}

// Each question is asked four times: in a read transaction, in a read-write transaction before and
// after change(), and in a read transaction after change() is committed.
TEST_F(QueriesTest, StoredAndRecordedEdgesAnsweredAndCountedAlike)
{
    // Compares the enumeration with the expected strings after sorting both, since no order of
    // reporting is assumed. It then checks that the count equals the number of edges enumerated.
    const auto ask = [this](VeskDatabaseRelationshipTransaction &r, const Question &question,
                            const QStringList &expected) {
        QStringList reported;
        // The stop flag is left untouched, so enumeration runs over every matching edge.
        question.enumerate(r, m_file, [&](const EdgePtr &edge, bool &) { reported << describe(edge); });
        const quint64 counted = question.count(r, m_file);
        reported.sort();
        QStringList sorted = expected;
        sorted.sort();
        EXPECT_EQ(reported, sorted);
        EXPECT_EQ(counted, quint64(reported.size()));
    };
    for (const Question &question : questions()) {
        SCOPED_TRACE(question.what);
        read([&](Read &t) { ask(*rel(t), question, question.stored); });
        write([&](Write &t) {
            ask(*rel(t), question, question.stored);
            change(t);
            ask(*rel(t), question, question.recorded);
            // Rolled back so the next question again starts from the stored rows of SetUp. A
            // commit here would make the later stored expectations wrong.
            t.rollback();
        });
    }
    // The flush writes what the questions reported.
    write([&](Write &t) { change(t); });
    for (const Question &question : questions()) {
        SCOPED_TRACE(question.what);
        read([&](Read &t) { ask(*rel(t), question, question.recorded); });
    }
}

TEST_F(QueriesTest, ARecordedEdgeIsInvisibleToOtherConnectionsUntilTheCommit)
{
    // A second connection to the same database. Its read sees only committed rows.
    const auto other = m_database->newConnection();
    const auto countsElsewhere = [&] {
        quint64 counted = 0;
        QStringList reported;
        other->readWithBlock([&](Read &t) {
            counted = rel(t)->edgeCountWithNameDestinationKey(kE, QStringLiteral("b"), kNodes);
            rel(t)->enumerateEdgesWithNameDestinationKey(
                kE, QStringLiteral("b"), kNodes,
                [&](const EdgePtr &edge, bool &) { reported << edge->sourceKey(); });
        });
        reported.sort();
        return std::make_pair(counted, reported);
    };
    write([&](Write &t) {
        t.setObject(Node::with({Node::to(kE, "b", kNodes, 0)}), QStringLiteral("g"), kNodes);
        // The writer counts 4 edges named e into b: stored edges from a, d and z, plus g's edge
        // recorded in this transaction.
        EXPECT_EQ(rel(t)->edgeCountWithNameDestinationKey(kE, QStringLiteral("b"), kNodes), 4u);
        // The same question on the other connection still gives the three stored sources. Count
        // and enumeration must agree there too.
        EXPECT_EQ(countsElsewhere(), std::make_pair(quint64(3), QStringList({"a", "d", "z"})));
    });
    // Once the write block has committed, the other connection sees g as well.
    EXPECT_EQ(countsElsewhere(), std::make_pair(quint64(4), QStringList({"a", "d", "g", "z"})));
}

TEST_F(QueriesTest, RemovedRowsAreLeftOut)
{
    write([&](Write &t) {
        // Removing a hides its stored rows as a source: its e and m edges to b are missing from
        // the expected list.
        t.removeObjectForKey(QStringLiteral("a"), kNodes);
        t.setObject(Node::with({Node::to(kE, "b", kNodes, 0)}), QStringLiteral("g"), kNodes);
        // g's edge was only recorded, never stored. Removing g in the same transaction must drop
        // that recorded edge too.
        t.removeObjectForKey(QStringLiteral("g"), kNodes);
        QStringList reported;
        rel(t)->enumerateEdgesWithNameDestinationKey(
            QString(), QStringLiteral("b"), kNodes,
            [&](const EdgePtr &edge, bool &) { reported << describe(edge); });
        reported.sort();
        EXPECT_EQ(reported,
                  QStringList({"e|/z|nodes/b|0", "e|nodes/d|nodes/b|0", "m|nodes/d|nodes/b|0|manual"}));
        // A removed node answers nothing, not even for what was recorded about it.
        EXPECT_EQ(rel(t)->edgeCountWithNameSourceKey(QString(), QStringLiteral("a"), kNodes), 0u);
        // Rolled back so a and g stay as SetUp left them for no other test; nothing here is meant
        // to be committed.
        t.rollback();
    });
}

// A name with an unpaired surrogate is stored with U+FFFD in its place; the edge recorded again
// under the name as given still stands for that row, so the row is answered once.
TEST_F(QueriesTest, ARecordedEdgeStandsForTheRowStoredUnderItsName)
{
    // The name is "o" followed by a lone low surrogate.
    const QString odd = QStringLiteral("o") + QChar(0xdc00);
    const auto edge = [&](int rules) {
        return Edge::edgeWithName(odd, QStringLiteral("d"), kNodes, QStringLiteral("c"), kNodes,
                                  quint16(rules));
    };
    // Committed first with rules 0, so a row for this name is stored before the second
    // transaction.
    write([&](Write &t) { rel(t)->addEdge(edge(0)); });
    write([&](Write &t) {
        // Recording the edge again with new rules must replace the stored row in answers. d then
        // has three edges, not four, and the odd edge shows the new rules.
        rel(t)->addEdge(edge(NotifyIfSourceDeleted));
        QStringList reported;
        rel(t)->enumerateEdgesWithNameSourceKey(
            QString(), QStringLiteral("d"), kNodes,
            [&](const EdgePtr &found, bool &) { reported << describe(found); });
        reported.sort();
        EXPECT_EQ(
            reported,
            (QStringList{QStringLiteral("e|nodes/d|nodes/b|0"), QStringLiteral("m|nodes/d|nodes/b|0|manual"),
                         odd + QStringLiteral("|nodes/d|nodes/c|%1|manual").arg(NotifyIfSourceDeleted)}));
        EXPECT_EQ(rel(t)->edgeCountWithNameSourceKey(QString(), QStringLiteral("d"), kNodes), 3u);
        t.rollback();
    });
}

TEST_F(QueriesTest, StoppingInTheFirstCallMakesOneCall)
{
    // Sets stop on the first callback, so any further call would raise the count above 1.
    const auto stopAtOnce = [this](VeskDatabaseRelationshipTransaction &r) {
        int calls = 0;
        r.enumerateEdgesWithNameSourceKey(QString(), QStringLiteral("a"), kNodes,
                                          [&](const EdgePtr &, bool &stop) {
                                              ++calls;
                                              stop = true;
                                          });
        return calls;
    };
    // Stored rows only: a has five, so stopping must cut the rest.
    read([&](Read &t) { EXPECT_EQ(stopAtOnce(*rel(t)), 1); });
    write([&](Write &t) {
        change(t);
        // After change(), a's answer mixes stored and recorded edges. Stopping must still end it
        // after the first.
        EXPECT_EQ(stopAtOnce(*rel(t)), 1);
        t.rollback();
    });
    // Only recorded edges to report: the first still ends it.
    write([&](Write &t) {
        // g is new in this transaction, so both of its e edges exist only as recorded changes.
        t.setObject(Node::with({Node::to(kE, "b", kNodes, 0), Node::to(kE, "c", kNodes, 0)}),
                    QStringLiteral("g"), kNodes);
        int calls = 0;
        rel(t)->enumerateEdgesWithNameSourceKey(kE, QStringLiteral("g"), kNodes,
                                                [&](const EdgePtr &, bool &stop) {
                                                    ++calls;
                                                    stop = true;
                                                });
        EXPECT_EQ(calls, 1);
        t.rollback();
    });
    // Stopping early is expected not to produce any message logged under the relationship tag.
    EXPECT_EQ(logged(QStringLiteral("VeskDatabaseRelationship")), 0);
}

// A question asked from inside the block of the same question gets a statement of its own.
TEST_F(QueriesTest, AQuestionInsideTheSameQuestionsBlock)
{
    // For each outer edge, runs the same enumeration again in full, while the outer one is still
    // stepping. The inner count must match edgeCountWithName each time.
    const auto nested = [](VeskDatabaseRelationshipTransaction &r) {
        QStringList outer;
        r.enumerateEdgesWithName(kE, [&](const EdgePtr &edge, bool &) {
            outer << edge->sourceKey() + QLatin1Char('>') + edge->destinationKey();
            int inner = 0;
            r.enumerateEdgesWithName(kE, [&](const EdgePtr &, bool &) { ++inner; });
            EXPECT_EQ(quint64(inner), r.edgeCountWithName(kE));
        });
        outer.sort();
        return outer;
    };
    // Stored e edges: from a to b and c, from d to b, and from z to b.
    read([&](Read &t) { EXPECT_EQ(nested(*rel(t)), QStringList({"a>b", "a>c", "d>b", "z>b"})); });
    write([&](Write &t) {
        change(t);
        // After change(), a's edges go to c and d, and g's edge to b appears.
        EXPECT_EQ(nested(*rel(t)), QStringList({"a>c", "a>d", "d>b", "g>b", "z>b"}));
        t.rollback();
    });
}

// A flush of the connection's statements asked for inside a question's block leaves the statement
// the question is stepping alone (and the one a question further out is stepping): each edge is
// answered once, and the flush finishes when the questions end.
TEST_F(QueriesTest, AStatementFlushInsideAQuestionWaitsForIt)
{
    // Asks the connection to flush its prepared statements. The test expects this to wait while a
    // question is stepping.
    const auto flush = [&] {
        m_connection->flushMemoryWithFlags(VeskDatabaseConnectionDefaults::FlushMemoryStatements);
    };
    read([&](Read &t) {
        QStringList outer;
        int inner = 0;
        rel(t)->enumerateEdgesWithName(kE, [&](const EdgePtr &edge, bool &) {
            outer << edge->sourceKey() + QLatin1Char('>') + edge->destinationKey();
            // Flushes while the outer enumeration over e edges is stepping. The next outer edges
            // must still arrive, each once.
            flush();
            rel(t)->enumerateEdgesWithName(kM, [&](const EdgePtr &, bool &) {
                ++inner;
                // Flushes from two levels deep, while both the outer and the inner statement are
                // being stepped.
                flush();
            });
        });
        outer.sort();
        EXPECT_EQ(outer, QStringList({"a>b", "a>c", "d>b", "z>b"}));
        // There are 4 stored e edges and 3 stored m edges, so each outer edge runs the inner block
        // 3 times: 4 × 3 = 12.
        EXPECT_EQ(inner, 12);
    });
    // After the read transaction ends, the flush asked for inside it has finished, and no prepared
    // statement is left on the connection.
    EXPECT_EQ(testsupport::preparedStatementCount(m_connection->db()), 0);
}

TEST_F(QueriesTest, TheEdgesReportedLeadToTheirNodes)
{
    read([&](Read &t) {
        int files = 0;
        rel(t)->enumerateEdgesWithNameSourceKey(
            kF, QStringLiteral("a"), kNodes, [&](const EdgePtr &edge, bool &) {
                ++files;
                // A file edge has the file path as its destination and a null destination key.
                EXPECT_EQ(edge->destinationFilePath(), m_file);
                EXPECT_TRUE(edge->destinationKey().isNull());
                // A file destination has no node to load, so destinationNodeForEdge gives an empty
                // pointer.
                EXPECT_FALSE(rel(t)->destinationNodeForEdge(edge));
                const auto source = std::dynamic_pointer_cast<Node>(rel(t)->sourceNodeForEdge(edge));
                ASSERT_TRUE(source);
                // The source node comes back as the stored Node, with the three edges declared in
                // SetUp: to b, to c and to the file.
                EXPECT_EQ(source->edges.size(), 3);
            });
        EXPECT_EQ(files, 1);
        rel(t)->enumerateEdgesWithNameSourceKey(
            kE, QStringLiteral("d"), kNodes, [&](const EdgePtr &edge, bool &) {
                // d's declared edge to b leads to a stored Node.
                EXPECT_TRUE(std::dynamic_pointer_cast<Node>(rel(t)->destinationNodeForEdge(edge)));
            });
    });
}

// A question by one end reads only that end's rows: every statement that fixes "src" or "dst" is
// answered through that column's index, not through the index of the name, which holds every
// edge of the name (all clips of all sessions for "collection").
TEST_F(QueriesTest, AQuestionByAnEndSearchesThatEndsIndex)
{
    using Connection = VeskDatabaseRelationshipConnection;
    read([&](Read &t) {
        // Reaches the extension's connection through the transaction, to read the SQL of each
        // prepared statement.
        const auto connection = std::dynamic_pointer_cast<Connection>(rel(t)->extensionConnection());
        ASSERT_TRUE(connection);
        for (int which = 0; which < Connection::StatementCount; ++which) {
            // Each statement index below StatementCount is expected to yield a statement.
            sqlite3_stmt *stmt = connection->statement(Connection::Statement(which));
            ASSERT_TRUE(stmt);
            const QString sql = QString::fromUtf8(sqlite3_sql(stmt));
            QString index;
            // "src" is checked first, so a statement that fixes both ends is expected to use the
            // src index.
            if (sql.contains(QStringLiteral("\"src\" = ?")))
                index = QStringLiteral("src");
            else if (sql.contains(QStringLiteral("\"dst\" = ?")))
                index = QStringLiteral("dst");
            else
                continue;
            // Prefixes the statement's own SQL with EXPLAIN QUERY PLAN. SQLite then returns the
            // plan rows instead of running the statement.
            const QStringList plan = sqlRows(t, QStringLiteral("EXPLAIN QUERY PLAN ") + sql);
            ASSERT_FALSE(plan.isEmpty()) << sql.toStdString();
            const QString detail = plan.join(QLatin1Char(' '));
            // SQLite's plan text names an index as "USING INDEX <name> (...)". Searching for
            // "INDEX src (" or "INDEX dst (" confirms which index answers the statement.
            EXPECT_TRUE(detail.contains(QStringLiteral("INDEX ") + index + QStringLiteral(" (")))
                << sql.toStdString() << " -> " << detail.toStdString();
        }
    });
}

} // namespace
} // namespace reltest
