// Sessions, notebooks and tags with the real relationship extension: a session's clips go with it,
// the last clip takes its session along, and a removed notebook is forgotten by the sessions that
// named it, each in the commit that removed the row.
#include "ModelTestSupport.h"

#include "VeskDatabase/VeskDatabaseTransaction.h"

#include <QStringList>

namespace {

using modeltest::ModelTest;

class SessionModelTest : public ModelTest
{
protected:
    // Makes a text clip that points at the session by key and saves it. EXPECT_TRUE is used rather
    // than ASSERT_TRUE because gtest's ASSERT macros can only sit in functions returning void. The
    // clip is returned so the caller can keep its key.
    std::shared_ptr<TWClip> clipIn(const TWClipSession &session, const QString &text)
    {
        auto clip = std::make_shared<TWClip>();
        clip->setKind(TWClipKindText);
        clip->setText(text);
        clip->setSessionId(session.key());
        EXPECT_TRUE(clip->save());
        return clip;
    }
    // The connection's snapshot counter. The tests read it before an action and expect it to be
    // one higher afterwards, which shows that every cascaded removal or update landed in a single
    // commit.
    quint64 snapshot() { return m_manager->connection()->snapshot(); }
};

// A fresh session reports every field's default before any edge is declared; createdAt is set at
// construction, so it is no earlier than `before`.
TEST_F(SessionModelTest, ANewSessionIsAPreviewOfOneClipWithNothingChosen)
{
    const QDateTime before = QDateTime::currentDateTimeUtc();
    TWClipSession session;
    EXPECT_EQ(session.state(), QStringLiteral("preview"));
    EXPECT_EQ(session.clipCount(), 1);
    EXPECT_GE(session.createdAt(), before);
    EXPECT_TRUE(session.title().isNull() && session.notebookId().isNull() && session.errorKind().isNull() &&
                session.errorTitle().isNull() && session.errorMessage().isNull() && session.url().isNull());
    EXPECT_TRUE(session.tags().isEmpty());
    EXPECT_TRUE(session.veskDatabaseRelationshipEdges().empty());

    // Setting a notebook id is what makes the session declare its single notebook edge; with no
    // notebook the edge list above is empty.
    session.setNotebookId(QStringLiteral("N"));
    const VeskDatabaseRelationshipEdges edges = session.veskDatabaseRelationshipEdges();
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_EQ(edges[0]->name(), QStringLiteral("session-notebook"));
    EXPECT_EQ(edges[0]->destinationKey(), QStringLiteral("N"));
    EXPECT_EQ(edges[0]->destinationCollection(), QStringLiteral("TWNotebook"));
    EXPECT_EQ(edges[0]->nodeDeleteRules(), 2);

    // An edge to anything but a notebook changes nothing and still answers the session.
    const auto other = VeskDatabaseRelationshipEdge::edgeWithName(QStringLiteral("x"), QStringLiteral("K"),
                                                                  QStringLiteral("TWTag"), 2);
    // The edge named "x" is not the notebook edge, so the session comes back with its notebook id
    // untouched and equal to the original.
    const auto answer = std::dynamic_pointer_cast<TWClipSession>(
        session.veskDatabaseRelationshipEdgeDeleted(other, DestinationNodeDeleted));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->notebookId(), QStringLiteral("N"));
    EXPECT_TRUE(answer->isEqual(session));
}

TEST_F(SessionModelTest, RemovingASessionRemovesItsClipsInTheSameCommit)
{
    TWClipSession session;
    ASSERT_TRUE(session.save());
    const auto a = clipIn(session, QStringLiteral("a"));
    const auto b = clipIn(session, QStringLiteral("b"));
    TWClipSession other;
    ASSERT_TRUE(other.save());
    // A clip in a second session shows that the cascade follows only the removed session's own
    // clips.
    const auto kept = clipIn(other, QStringLiteral("kept"));

    const quint64 before = snapshot();
    session.deleteObject();
    // One commit covers the session row and both of its clips.
    EXPECT_EQ(snapshot(), before + 1);
    EXPECT_EQ(TWClip::count(), 1u);
    EXPECT_TRUE(TWClip::find(kept->key()));
    EXPECT_FALSE(TWClipSession::find(session.key()));
    EXPECT_TRUE(TWClipSession::find(other.key()));
}

TEST_F(SessionModelTest, RemovingTheLastClipRemovesItsSession)
{
    TWClipSession session;
    ASSERT_TRUE(session.save());
    const auto a = clipIn(session, QStringLiteral("a"));
    const auto b = clipIn(session, QStringLiteral("b"));
    a->deleteObject();
    // While one clip remains, its session stays.
    EXPECT_TRUE(TWClipSession::find(session.key()));
    const quint64 before = snapshot();
    b->deleteObject();
    // Removing the last clip and removing the session it leaves empty happen in the same commit.
    EXPECT_EQ(snapshot(), before + 1);
    EXPECT_FALSE(TWClipSession::find(session.key()));
    EXPECT_EQ(TWClip::count(), 0u);
}

TEST_F(SessionModelTest, RemovingANotebookClearsTheSessionsNotebookInThatCommit)
{
    TWNotebook notebook;
    notebook.setName(QStringLiteral("Travel"));
    TWNotebook other;
    ASSERT_TRUE(notebook.save() && other.save());
    // The observer is attached to this in-memory object, so the commit's rewrite of the stored row
    // can be checked for not calling it.
    auto session = std::make_shared<TWClipSession>();
    session->setTitle(QStringLiteral("Trip"));
    session->setTags({QStringLiteral("a"), QStringLiteral("b")});
    session->setHighlight(QStringLiteral("[1,2]"));
    session->setNotebookId(notebook.key());
    ASSERT_TRUE(session->save());
    TWClipSession elsewhere;
    elsewhere.setNotebookId(other.key());
    ASSERT_TRUE(elsewhere.save());
    QStringList told;
    session->addStateObserver([&](const TWClipSession &, const QString &state) { told << state; });

    const quint64 before = snapshot();
    QString notebookInsideTheBlock;
    // Inside the block the session row still names the notebook, because the notebook rule only
    // runs when the block commits.
    TWClipSession::transaction([&](VeskDatabaseReadWriteTransaction &) {
        notebook.deleteObject();
        // The rule runs at the commit.
        notebookInsideTheBlock = TWClipSession::find(session->key())->notebookId();
    });
    // The notebook's removal and the clearing of the session's notebook id share one commit.
    EXPECT_EQ(snapshot(), before + 1);
    EXPECT_EQ(notebookInsideTheBlock, notebook.key());
    // Only the notebook id is cleared; title, tags, highlight, state and createdAt read back
    // exactly as saved.
    const auto read = TWClipSession::find(session->key());
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->notebookId().isNull());
    EXPECT_EQ(read->title(), QStringLiteral("Trip"));
    EXPECT_EQ(read->tags(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(read->highlight(), QStringLiteral("[1,2]"));
    EXPECT_EQ(read->state(), TWClipSessionStatePreview);
    EXPECT_EQ(read->createdAt(), session->createdAt());
    // A session naming a different notebook is not touched.
    EXPECT_EQ(TWClipSession::find(elsewhere.key())->notebookId(), other.key());
    // Its state did not change, so its observers heard nothing.
    EXPECT_TRUE(told.isEmpty());
    // The cleared session declares no edge any more: removing another notebook leaves it alone.
    other.deleteObject();
    EXPECT_TRUE(TWClipSession::find(elsewhere.key())->notebookId().isNull());
}

TEST_F(SessionModelTest, EverySetOfStateIsReportedToTheObjectsObservers)
{
    TWClipSession session;
    QStringList told;
    // The returned token is needed later to remove the observer. The callback checks that the
    // session already holds the new state when it is told.
    const int token = session.addStateObserver([&](const TWClipSession &s, const QString &state) {
        EXPECT_EQ(s.state(), state);
        told << state;
    });
    session.setState(TWClipSessionStateSending);
    // Setting the same state again is still reported, so each call notifies, not only each change.
    session.setState(TWClipSessionStateSending);
    // A copy, and a session read back from the store, have no observers of their own.
    TWClipSession copy(session);
    copy.setState(TWClipSessionStateFailed);
    ASSERT_TRUE(session.save());
    // A session found in the store is a separate object with no observers, so this set is not
    // heard.
    TWClipSession::find(session.key())->setState(TWClipSessionStateFailed);
    EXPECT_EQ(told, (QStringList{TWClipSessionStateSending, TWClipSessionStateSending}));
    // After removal the token's observer hears nothing, so told stays at two entries.
    session.removeStateObserver(token);
    session.setState(TWClipSessionStateFailed);
    EXPECT_EQ(told.size(), 2);
}

} // namespace
