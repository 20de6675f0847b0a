// The effects the clip pipeline relies on, with stand-ins for its clips, sessions and notebooks and
// the digest index registered after the relationship extension, as the application's set-up does.
#include "RelationshipTestSupport.h"

#include "VeskDatabase/Extensions/SecondaryIndex/VeskDatabaseSecondaryIndex.h"
#include "VeskDatabase/Extensions/SecondaryIndex/VeskDatabaseSecondaryIndexTransaction.h"

#include <functional>

namespace reltest {
namespace {

// Every test starts from the seeded store with the digest index registered after the relationship
// extension, so the index sees the same removals the relationship rules make within each commit.
class AppEffectsTest : public RelationshipTest
{
protected:
    void SetUp() override
    {
        // The base set-up comes first because it provides the m_database and m_connection that the
        // index registration and the seed use.
        RelationshipTest::SetUp();
        registerDigestIndex();
        seed();
    }

    // The scenario test calls this again after each reopen, because open() registers only the
    // relationship extension.
    void registerDigestIndex()
    {
        VeskDatabaseSecondaryIndexSetup setup;
        setup.addColumn(QStringLiteral("digest"), SecondaryIndexColumnType::Text);
        auto index = VeskDatabaseSecondaryIndex::initWithSetup(
            setup,
            [](VeskDatabaseBlockDictionary &dict, const QString &, const QString &,
               const platform::ObjectPtr &object, const platform::ObjectPtr &) {
                // Only clips give a digest; for sessions and notebooks the dictionary stays empty,
                // so their rows hold NULL and indexedDigests skips them.
                if (const auto clip = std::dynamic_pointer_cast<Clip>(object))
                    dict.insert(QStringLiteral("digest"), clip->digest);
            },
            SecondaryIndexBlockType::Object);
        // An ASSERT in this void helper ends only the helper, not the test, which then goes on
        // without the index.
        ASSERT_TRUE(m_database->registerExtension(index, QStringLiteral("digest-index")));
    }

    // Notebook n1; session s1 (in n1) with clips c1 and c2; session s2 with clip c3.
    void seed()
    {
        // Clearing every collection first lets seed also reset the store between scenarios,
        // whatever the previous one left.
        write([](Write &t) {
            t.removeAllObjectsInAllCollections();
            t.setObject(std::make_shared<Notebook>(), QStringLiteral("n1"), kNotebooks);
            t.setObject(Session::with(QStringLiteral("n1")), QStringLiteral("s1"), kSessions);
            t.setObject(Session::with(), QStringLiteral("s2"), kSessions);
            t.setObject(Clip::in(QStringLiteral("s1"), QStringLiteral("d1")), QStringLiteral("c1"), kClips);
            t.setObject(Clip::in(QStringLiteral("s1"), QStringLiteral("d2")), QStringLiteral("c2"), kClips);
            t.setObject(Clip::in(QStringLiteral("s2"), QStringLiteral("d3")), QStringLiteral("c3"), kClips);
        });
    }

    // The digests the index still finds, sorted.
    QStringList indexedDigests()
    {
        QStringList digests;
        // The ASSERT inside the read block ends only the block, so a missing index gives an empty
        // list rather than a crash.
        read([&](Read &t) {
            auto index = std::dynamic_pointer_cast<VeskDatabaseSecondaryIndexTransaction>(
                t.ext(QStringLiteral("digest-index")));
            ASSERT_TRUE(index);
            index->enumerateRowsMatchingQuery(
                VeskDatabaseQuery(QStringLiteral("WHERE digest IS NOT NULL"), {}),
                [&](const QString &, const QString &, const platform::ObjectPtr &object,
                    const platform::ObjectPtr &,
                    bool &) { digests << std::dynamic_pointer_cast<Clip>(object)->digest; });
        });
        // Sorting makes the result independent of the order in which the index enumerates its
        // rows.
        digests.sort();
        return digests;
    }
};

// Rows in the form edgeRows produces: name, source, destination and rules, with both ends written
// as "collection/key".
const QString kC1Edge = QStringLiteral("collection|clips/c1|sessions/s1|36");
const QString kC2Edge = QStringLiteral("collection|clips/c2|sessions/s1|36");
const QString kC3Edge = QStringLiteral("collection|clips/c3|sessions/s2|36");
const QString kS1Edge = QStringLiteral("session-notebook|sessions/s1|notebooks/n1|2");

TEST_F(AppEffectsTest, StartsWithTheDeclaredEdges)
{
    // s2 was stored without a notebook key, so only s1 has a session-notebook row, which gives
    // four rows in all.
    EXPECT_EQ(edgeRows(), QStringList({kC1Edge, kC2Edge, kC3Edge, kS1Edge}));
    EXPECT_EQ(indexedDigests(), QStringList({"d1", "d2", "d3"}));
}

// One change, plus the sorted clip keys, session keys, edge rows and indexed digests expected once
// it is committed.
struct Scenario
{
    const char *what;
    std::function<void(Write &)> change;
    QStringList clips;
    QStringList sessions;
    QStringList edges;
    QStringList digests;
};

TEST_F(AppEffectsTest, EachEffectHappensInTheSameCommit)
{
    const Scenario scenarios[] = {
        {"a clip whose session key is not stored is removed",
         [](Write &t) {
             // Session "nowhere" is not stored, so c4 is removed in the same commit, and neither
             // its edge nor its digest d4 appears.
             t.setObject(Clip::in(QStringLiteral("nowhere"), QStringLiteral("d4")), QStringLiteral("c4"),
                         kClips);
         },
         {"c1", "c2", "c3"},
         {"s1", "s2"},
         {kC1Edge, kC2Edge, kC3Edge, kS1Edge},
         {"d1", "d2", "d3"}},
        {"a session whose last clip is removed is removed",
         [](Write &t) { t.removeObjectForKey(QStringLiteral("c3"), kClips); },
         {"c1", "c2"},
         {"s1"},
         {kC1Edge, kC2Edge, kS1Edge},
         {"d1", "d2"}},
        {"a session whose last clip moves to another session is removed",
         [](Write &t) {
             // c3 leaves s2, which then has no clip, so s2 goes even though c3 stays.
             t.setObject(Clip::in(QStringLiteral("s1"), QStringLiteral("d3")), QStringLiteral("c3"), kClips);
         },
         {"c1", "c2", "c3"},
         {"s1"},
         {kC1Edge, kC2Edge, QStringLiteral("collection|clips/c3|sessions/s1|36"), kS1Edge},
         {"d1", "d2", "d3"}},
        {"a session that keeps a clip stays",
         [](Write &t) {
             t.setObject(Clip::in(QStringLiteral("s2"), QStringLiteral("d1")), QStringLiteral("c1"), kClips);
         },
         {"c1", "c2", "c3"},
         {"s1", "s2"},
         {QStringLiteral("collection|clips/c1|sessions/s2|36"), kC2Edge, kC3Edge, kS1Edge},
         {"d1", "d2", "d3"}},
        {"removing a session removes its clips, from the index too",
         [](Write &t) { t.removeObjectForKey(QStringLiteral("s1"), kSessions); },
         {"c3"},
         {"s2"},
         {kC3Edge},
         {"d3"}},
        {"removing all clips of a collection removes their sessions",
         [](Write &t) { t.removeAllObjectsInCollection(kClips); },
         {},
         {},
         {},
         {}},
        {"a clip moved twice in one transaction: the session it left goes, the one it passed stays",
         [](Write &t) {
             // c3 goes from s2 to s1 and then to a session s3 created in between; s1 keeps c1 and
             // c2, and only s2, the session it started in, is removed.
             t.setObject(Clip::in(QStringLiteral("s1"), QStringLiteral("d3")), QStringLiteral("c3"), kClips);
             t.setObject(Session::with(), QStringLiteral("s3"), kSessions);
             t.setObject(Clip::in(QStringLiteral("s3"), QStringLiteral("d3")), QStringLiteral("c3"), kClips);
         },
         {"c1", "c2", "c3"},
         {"s1", "s3"},
         {kC1Edge, kC2Edge, QStringLiteral("collection|clips/c3|sessions/s3|36"), kS1Edge},
         {"d1", "d2", "d3"}},
        {"a clip moved away and back in one transaction changes nothing",
         [](Write &t) {
             // s2 is empty only for a moment within the transaction and still has c3 at commit, so
             // nothing changes.
             t.setObject(Clip::in(QStringLiteral("s1"), QStringLiteral("d3")), QStringLiteral("c3"), kClips);
             t.setObject(Clip::in(QStringLiteral("s2"), QStringLiteral("d3")), QStringLiteral("c3"), kClips);
         },
         {"c1", "c2", "c3"},
         {"s1", "s2"},
         {kC1Edge, kC2Edge, kC3Edge, kS1Edge},
         {"d1", "d2", "d3"}},
        {"removing everything drops the edges recorded before it; what is stored after keeps its own",
         [](Write &t) {
             // removeAllObjectsInAllCollections also takes n1, so s4 names a notebook that is no
             // longer stored and ends up with no session-notebook row.
             t.setObject(Clip::in(QStringLiteral("s2"), QStringLiteral("d4")), QStringLiteral("c4"), kClips);
             t.removeAllObjectsInAllCollections();
             t.setObject(Session::with(QStringLiteral("n1")), QStringLiteral("s4"), kSessions);
             t.setObject(Clip::in(QStringLiteral("s4"), QStringLiteral("d5")), QStringLiteral("c5"), kClips);
         },
         {"c5"},
         {"s4"},
         {QStringLiteral("collection|clips/c5|sessions/s4|36")},
         {"d5"}},
        {"a new clip in a new session, both in one transaction",
         [](Write &t) {
             // The clip is stored before its session, yet it stays, so the check for an unstored
             // session is made at commit and not at setObject.
             t.setObject(Clip::in(QStringLiteral("s3"), QStringLiteral("d4")), QStringLiteral("c4"), kClips);
             t.setObject(Session::with(), QStringLiteral("s3"), kSessions);
         },
         {"c1", "c2", "c3", "c4"},
         {"s1", "s2", "s3"},
         {kC1Edge, kC2Edge, kC3Edge, QStringLiteral("collection|clips/c4|sessions/s3|36"), kS1Edge},
         {"d1", "d2", "d3", "d4"}},
    };
    // Each scenario is applied twice: first rolled back, then committed and checked before and
    // after a reopen.
    for (const Scenario &scenario : scenarios) {
        SCOPED_TRACE(scenario.what);
        write([&](Write &t) {
            scenario.change(t);
            // The rollback comes after the change, so any edge rows or removals already made by
            // the change must be undone with it.
            t.rollback(); // first: nothing of it may stay
        });
        // After the rollback the store must again hold exactly the seeded rows.
        EXPECT_EQ(edgeRows(), QStringList({kC1Edge, kC2Edge, kC3Edge, kS1Edge}));

        const auto checkpoint = [&] {
            EXPECT_EQ(keys(kClips), scenario.clips);
            EXPECT_EQ(keys(kSessions), scenario.sessions);
            EXPECT_EQ(edgeRows(), scenario.edges);
            EXPECT_EQ(indexedDigests(), scenario.digests);
        };
        write([&](Write &t) { scenario.change(t); });
        checkpoint();

        // Closing and reopening shows that the expected state was written to the file and does not
        // only live in the connection's caches.
        close();
        ASSERT_TRUE(open());
        registerDigestIndex();
        checkpoint(); // the same after a reopen: it is all in the file

        // The seed clears every collection, so each scenario starts from the same four edges
        // whatever the last one removed.
        seed(); // the next scenario starts from the same state
    }
}

// A notebook edge with notify rules: the session is told (reason 2) and the object it returns is
// stored in the same transaction; its edges are not read again then.
TEST_F(AppEffectsTest, RemovingTheNotebookTellsTheSessionWhichIsStoredAgain)
{
    write([](Write &t) { t.removeObjectForKey(QStringLiteral("n1"), kNotebooks); });
    read([](Read &t) {
        const auto s1 = std::dynamic_pointer_cast<Session>(t.objectForKey(QStringLiteral("s1"), kSessions));
        ASSERT_TRUE(s1);
        EXPECT_TRUE(s1->notebookKey.isNull());
        EXPECT_EQ(s1->notebookLostReason, int(DestinationNodeDeleted));
    });
    // Only the session-notebook row goes; s1 is kept because the object the session returned when
    // told was stored in its place.
    EXPECT_EQ(edgeRows(), QStringList({kC1Edge, kC2Edge, kC3Edge}));
    EXPECT_EQ(keys(kSessions), QStringList({"s1", "s2"}));
}

TEST_F(AppEffectsTest, ASessionWhoseNotebookIsNotStoredIsToldAndStoredWithoutIt)
{
    write([](Write &t) {
        // s3 names notebook "missing", which is never stored, so the session is told at commit
        // just as if its notebook had been removed.
        t.setObject(Session::with(QStringLiteral("missing")), QStringLiteral("s3"), kSessions);
        t.setObject(Clip::in(QStringLiteral("s3")), QStringLiteral("c4"), kClips);
    });
    read([](Read &t) {
        const auto s3 = std::dynamic_pointer_cast<Session>(t.objectForKey(QStringLiteral("s3"), kSessions));
        ASSERT_TRUE(s3);
        EXPECT_TRUE(s3->notebookKey.isNull());
        EXPECT_EQ(s3->notebookLostReason, int(DestinationNodeDeleted));
    });
    // c4 gets its clip edge, but s3 gets no session-notebook row because its returned copy has no
    // notebook key.
    EXPECT_EQ(edgeRows(), QStringList({kC1Edge, kC2Edge, kC3Edge,
                                       QStringLiteral("collection|clips/c4|sessions/s3|36"), kS1Edge}));
}

// The pipeline deletes a session's clips from inside the enumeration of its "collection" edges.
TEST_F(AppEffectsTest, RemovingEachClipFromInsideTheEnumerationRemovesTheSession)
{
    QStringList seen;
    write([&](Write &t) {
        // Each visited clip is removed while the enumeration over these same edges is still
        // running.
        rel(t)->enumerateEdgesWithNameDestinationKey(
            kCollection, QStringLiteral("s1"), kSessions, [&](const EdgePtr &edge, bool &) {
                seen << edge->sourceKey();
                t.removeObjectForKey(edge->sourceKey(), edge->sourceCollection());
            });
        // Inside the same transaction the removed clips' edges are already gone, so the count is
        // zero.
        EXPECT_EQ(rel(t)->edgeCountWithNameDestinationKey(kCollection, QStringLiteral("s1"), kSessions), 0u);
    });
    seen.sort();
    // Each clip is visited exactly once even though rows go away during the enumeration.
    EXPECT_EQ(seen, QStringList({"c1", "c2"}));
    // Losing its last clip removes s1 in the same commit, and its notebook row goes with it.
    EXPECT_EQ(keys(kSessions), QStringList({"s2"}));
    EXPECT_EQ(edgeRows(), QStringList({kC3Edge}));
}

} // namespace
} // namespace reltest
