// The access layer's session operations: reading a session's clips, saving the editor's result,
// deleting a session with its data files, state changes and the resend enumeration.
#include "DatabaseTestSupport.h"

#include "Models/CleanupDatabaseInitializer.h"

#include <sqlite3.h>

#include <atomic>
#include <thread>

namespace {

using databasetest::DatabaseTest;
using SessionAccessTest = DatabaseTest;

// Three image clips of one session, stored with the positions 2, 0 and 1 in this order.
struct ThreeClips
{
    TWClipSession::Ptr session;
    TWClip::List clips;
};

ThreeClips threeClips(TWDatabaseManager &layer)
{
    ThreeClips result;
    const qint64 positions[] = {2, 0, 1};
    for (const qint64 position : positions) {
        TWClip::Ptr clip = layer.createImageClip(QByteArray::number(position), {}, "image/png", std::nullopt,
                                                 result.session);
        if (!result.session)
            result.session = TWClipSession::find(clip->sessionId());
        clip->setPosition(position);
        clip->save();
        result.clips.append(clip);
    }
    return result;
}

QStringList keys(const TWClip::List &clips)
{
    QStringList result;
    for (const TWClip::Ptr &clip : clips)
        result.append(clip->key());
    return result;
}

TEST_F(SessionAccessTest, ClipsAreReadByPositionOrInEdgeOrder)
{
    const ThreeClips s = threeClips(layer());
    const TWClip::List byPosition = layer().itemsWithSession(*s.session);
    EXPECT_EQ(keys(byPosition), (QStringList{s.clips[1]->key(), s.clips[2]->key(), s.clips[0]->key()}));

    TWClip::List byEdge;
    otherConnection()->readWithBlock(
        [&](VeskDatabaseReadTransaction &t) { byEdge = TWDatabaseManager::itemsWithSession(*s.session, t); });
    EXPECT_EQ(keys(byEdge), keys(s.clips)) << "edges in the order the clips were stored";
    EXPECT_EQ(layer().firstItemWithSession(*s.session)->key(), s.clips[0]->key());
    EXPECT_EQ(layer().countItemsWithSession(*s.session), 3u);

    // A session without clips: nothing, null, 0.
    TWClipSession empty;
    EXPECT_TRUE(layer().itemsWithSession(empty).isEmpty());
    EXPECT_FALSE(layer().firstItemWithSession(empty));
    EXPECT_EQ(layer().countItemsWithSession(empty), 0u);
}

TEST_F(SessionAccessTest, SavingFewerClipsRemovesTheDroppedOnesWithTheirFiles)
{
    ThreeClips s = threeClips(layer());
    // The editor reorders and changes the two it keeps.
    s.clips[1]->setPosition(5);
    s.clips[2]->setText(QStringLiteral("edited"));
    layer().saveSession(*s.session, {s.clips[1], s.clips[2]});

    EXPECT_FALSE(TWClip::find(s.clips[0]->key()));
    EXPECT_FALSE(dataFileExists(*s.clips[0]));
    EXPECT_TRUE(dataFileExists(*s.clips[1]));
    EXPECT_EQ(TWClipSession::find(s.session->key())->clipCount(), 2);
    EXPECT_EQ(s.session->clipCount(), 2);
    EXPECT_EQ(TWClip::find(s.clips[1]->key())->position(), 5);
    EXPECT_EQ(TWClip::find(s.clips[2]->key())->text(), QStringLiteral("edited"));
    EXPECT_EQ(keys(layer().itemsWithSession(*s.session)),
              (QStringList{s.clips[2]->key(), s.clips[1]->key()}));

    // Keeping none removes the session with its clips at the commit.
    layer().saveSession(*s.session, {});
    EXPECT_EQ(TWClip::count(), 0u);
    EXPECT_EQ(TWClipSession::count(), 0u);
    EXPECT_FALSE(dataFileExists(*s.clips[1]));
    EXPECT_FALSE(dataFileExists(*s.clips[2]));
}

// The editor drops only what it showed: a clip it never showed (joined later, or of a kind it leaves
// out) stays as it is; and a session whose row went meanwhile (sent) is not brought back.
TEST_F(SessionAccessTest, SavingDropsOnlyShownClipsAndNeverBringsAGoneSessionBack)
{
    ThreeClips s = threeClips(layer());
    const QSet<QString> shown{s.clips[0]->key(), s.clips[1]->key()};
    s.clips[1]->setPosition(0);
    EXPECT_TRUE(layer().saveSession(*s.session, {s.clips[1]}, shown));
    EXPECT_FALSE(TWClip::find(s.clips[0]->key()));
    const TWClip::Ptr unshown = TWClip::find(s.clips[2]->key());
    ASSERT_NE(unshown, nullptr) << "not shown: left as it was";
    EXPECT_EQ(unshown->position(), 1);
    const TWClipSession::Ptr stored = TWClipSession::find(s.session->key());
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->clipCount(), 2);

    const quint64 before = m_manager->connection()->snapshot();
    layer().deleteSession(*s.session);
    s.session->setTitle(QStringLiteral("edited meanwhile"));
    EXPECT_FALSE(layer().saveSession(*s.session, {s.clips[1], s.clips[2]}, shown));
    EXPECT_FALSE(TWClipSession::find(s.session->key()));
    EXPECT_EQ(TWClip::count(), 0u);
    EXPECT_EQ(m_manager->connection()->snapshot(), before + 1) << "only the delete committed a change";
}

TEST_F(SessionAccessTest, DeletingASessionRemovesItsClipsRowsAndFilesTogether)
{
    const TWClip::Ptr web = layer().createWebClip(QStringLiteral("https://example.com"), "<p/>", "", "T", {},
                                                  std::nullopt, "archive");
    TWClipSession::Ptr session = TWClipSession::find(web->sessionId());
    const TWClip::Ptr image = layer().createImageClip("image", {}, "image/png", std::nullopt, session);
    const TWClip::Ptr other = layer().createImageClip("other", {}, "image/png", std::nullopt);
    ASSERT_TRUE(dataFileExists(*web));
    ASSERT_TRUE(dataFileExists(*image));

    // One commit: the snapshot moves by one.
    const quint64 before = m_manager->connection()->snapshot();
    layer().deleteSession(*session);
    EXPECT_EQ(m_manager->connection()->snapshot(), before + 1);
    EXPECT_FALSE(TWClipSession::find(session->key()));
    EXPECT_FALSE(TWClip::find(web->key()));
    EXPECT_FALSE(TWClip::find(image->key()));
    EXPECT_FALSE(dataFileExists(*web));
    EXPECT_FALSE(dataFileExists(*image));
    EXPECT_TRUE(dataFileExists(*other)) << "another session's clip stays";
    EXPECT_EQ(TWClip::count(), 1u);
}

TEST_F(SessionAccessTest, ASessionDeleteThatDoesNotCommitKeepsTheDataFiles)
{
    const TWClip::Ptr image = layer().createImageClip("image", {}, "image/png", std::nullopt);
    const TWClipSession::Ptr session = TWClipSession::find(image->sessionId());

    // Another program holds the file's write lock, so the store cannot write.
    sqlite3 *other = nullptr;
    ASSERT_EQ(sqlite3_open(m_path.toUtf8().constData(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    try {
        layer().deleteSession(*session);
    } catch (const std::exception &) {
        // The store may also refuse loudly; either way nothing may be lost.
    }
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);

    EXPECT_TRUE(TWClip::find(image->key()));
    EXPECT_TRUE(TWClipSession::find(session->key()));
    EXPECT_TRUE(dataFileExists(*image));
    EXPECT_EQ(TWClip::find(image->key())->data(), QByteArray("image"));

    // Once the file is free the delete goes through.
    layer().deleteSession(*session);
    EXPECT_FALSE(TWClip::find(image->key()));
    EXPECT_FALSE(dataFileExists(*image));
}

TEST_F(SessionAccessTest, AStateChangeIsHeardBeforeTheSessionIsStored)
{
    const TWClip::Ptr text = layer().createTextClip(QStringLiteral("t"), std::nullopt);
    TWClipSession::Ptr session = TWClipSession::find(text->sessionId());
    QStringList heard;
    session->addStateObserver([&](const TWClipSession &, const QString &state) {
        heard << state + "/" + TWClipSession::find(session->key())->state();
    });
    layer().updateSession(*session, TWClipSessionStateSending);
    EXPECT_EQ(heard, QStringList{"sending/preview"});
    EXPECT_EQ(TWClipSession::find(session->key())->state(), TWClipSessionStateSending);
    EXPECT_EQ(layer().firstItemWithSession(*session)->key(), text->key());
}

// A session whose note was sent meanwhile (row and clips deleted) is not brought back, without its
// clips, by a state change from a copy read earlier; the copy's observers still hear the state.
TEST_F(SessionAccessTest, AStateChangeDoesNotBringBackADeletedSession)
{
    const TWClip::Ptr text = layer().createTextClip(QStringLiteral("t"), std::nullopt);
    const TWClipSession::Ptr session = TWClipSession::find(text->sessionId());
    layer().deleteSession(*TWClipSession::find(text->sessionId()));
    QStringList heard;
    session->addStateObserver([&](const TWClipSession &, const QString &state) { heard << state; });

    layer().updateSession(*session, TWClipSessionStateSending);
    TWClipSession::transaction([&](VeskDatabaseReadWriteTransaction &) {
        layer().updateSession(*session, TWClipSessionStateFailed);
    });

    EXPECT_EQ(heard, (QStringList{TWClipSessionStateSending, TWClipSessionStateFailed}));
    EXPECT_EQ(TWClipSession::count(), 0u);
}

// The editor and note delivery each hold a copy of the session read earlier. Each write keeps what
// the other stored meanwhile: the editor owns title, tags, highlights, notebook and clips; delivery
// owns the state and the error texts.
TEST_F(SessionAccessTest, TheEditorAndTheSenderKeepWhatTheOtherStoredMeanwhile)
{
    const TWClip::Ptr text = layer().createTextClip(QStringLiteral("t"), std::nullopt);
    const QString key = text->sessionId();
    layer().updateSession(*TWClipSession::find(key), TWClipSessionStateSending);

    // The preview opened the session while its note was on its way; the send then failed.
    const TWClipSession::Ptr editor = TWClipSession::find(key);
    const TWClipSession::Ptr sender = TWClipSession::find(key);
    sender->setErrorKind(TWClipSessionErrorKindRateLimit);
    sender->setErrorTitle(TWClipSessionErrorTitleUsageExceeded);
    sender->setErrorMessage(QStringLiteral("try later"));
    layer().updateSession(*sender, TWClipSessionStateFailed);

    editor->setTitle(QStringLiteral("Edited"));
    editor->setTags({QStringLiteral("work")});
    editor->setHighlight(QStringLiteral("[1]"));
    const TWNotebook::Ptr work = layer().findOrCreateNotebook("g", "Work", false, false, {}, {}, {});
    editor->setNotebookId(work->key());
    ASSERT_TRUE(layer().saveSession(*editor, {text}));

    TWClipSession::Ptr stored = TWClipSession::find(key);
    EXPECT_EQ(stored->state(), TWClipSessionStateFailed) << "the failure outlives the editor's save";
    EXPECT_EQ(stored->errorKind(), TWClipSessionErrorKindRateLimit);
    EXPECT_EQ(stored->errorTitle(), TWClipSessionErrorTitleUsageExceeded);
    EXPECT_EQ(stored->errorMessage(), QStringLiteral("try later"));
    EXPECT_EQ(stored->title(), QStringLiteral("Edited"));
    EXPECT_EQ(stored->tags(), QStringList{QStringLiteral("work")});
    EXPECT_EQ(stored->highlight(), QStringLiteral("[1]"));
    EXPECT_EQ(stored->notebookId(), work->key());
    int resent = 0;
    layer().enumerateSessionWithState(TWClipSessionStateFailed, TWClipSessionErrorKindRateLimit,
                                      [&](const TWClipSession::Ptr &, const TWClip::List &) { ++resent; });
    EXPECT_EQ(resent, 1) << "the resend still finds it";

    // The other way round: the resend's copy fails again after the editor saved and an image joined
    // through the session its operation read before that save.
    const TWClipSession::Ptr resend = TWClipSession::find(key);
    const TWClipSession::Ptr imageSession = TWClipSession::find(key);
    editor->setTitle(QStringLiteral("Edited again"));
    ASSERT_TRUE(layer().saveSession(*editor, {text}));
    ASSERT_TRUE(layer().createImageClip("joined", {}, "image/png", std::nullopt, imageSession));
    EXPECT_EQ(imageSession->clipCount(), 2);
    resend->setErrorKind(TWClipSessionErrorKindNetwork);
    layer().updateSession(*resend, TWClipSessionStateFailed);

    stored = TWClipSession::find(key);
    EXPECT_EQ(stored->errorKind(), TWClipSessionErrorKindNetwork);
    EXPECT_EQ(stored->title(), QStringLiteral("Edited again")) << "the editor's save outlives both";
    EXPECT_EQ(stored->clipCount(), 2) << "the joined image's count outlives the failure";
}

// A sent note takes the clips it was made of; one that joined meanwhile keeps the session as one to
// edit and send. Copies read before the note went bring nothing back: the editor's save of the clips
// it showed, and an image of a change that had found the session (its next image joins it).
TEST_F(SessionAccessTest, WhatASentNoteTookDoesNotComeBack)
{
    const ThreeClips s = threeClips(layer());
    layer().updateSession(*s.session, TWClipSessionStateSending);
    const TWClip::List shownClips = layer().itemsWithSession(*s.session);
    const QStringList shownKeys = keys(shownClips);
    EXPECT_EQ(layer().deleteSentClips(*s.session, {s.clips[0]->key(), s.clips[1]->key()}), false);
    EXPECT_TRUE(
        layer().saveSession(*s.session, shownClips, QSet<QString>(shownKeys.cbegin(), shownKeys.cend())));
    EXPECT_EQ(keys(layer().itemsWithSession(*s.session)), QStringList{s.clips[2]->key()});
    EXPECT_FALSE(TWClip::find(s.clips[0]->key()));
    EXPECT_FALSE(TWClip::find(s.clips[1]->key()));
    TWClipSession::Ptr stored = TWClipSession::find(s.session->key());
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->clipCount(), 1);
    EXPECT_EQ(stored->state(), TWClipSessionStatePreview);

    // The next note takes the last clip, and with it the session, while an image change holds it.
    stored->setErrorKind(TWClipSessionErrorKindNetwork);
    stored->setErrorTitle(TWClipSessionErrorTitleNetwork);
    layer().updateSession(*stored, TWClipSessionStateSending);
    const TWClipSession::Ptr imageSession = TWClipSession::find(s.session->key());
    EXPECT_EQ(layer().deleteSentClips(*s.session, {s.clips[2]->key()}), true);
    const TWClip::Ptr image = layer().createImageClip("after", {}, "image/png", std::nullopt, imageSession);
    ASSERT_TRUE(image);
    stored = TWClipSession::find(image->sessionId());
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(keys(layer().itemsWithSession(*stored)), QStringList{image->key()});
    EXPECT_EQ(stored->clipCount(), 1);
    EXPECT_EQ(stored->state(), TWClipSessionStatePreview);
    EXPECT_TRUE(stored->errorKind().isEmpty());
    EXPECT_TRUE(stored->errorTitle().isEmpty());
}

// Sessions in each state and error kind, each with one text clip.
TWClipSession::Ptr storedSession(TWDatabaseManager &layer, const QString &state, const QString &errorKind)
{
    const TWClip::Ptr clip = layer.createTextClip(state + "/" + errorKind, std::nullopt);
    TWClipSession::Ptr session = TWClipSession::find(clip->sessionId());
    session->setErrorKind(errorKind);
    layer.updateSession(*session, state);
    return session;
}

TEST_F(SessionAccessTest, TheResendEnumerationPassesOverFailuresOfAnotherKind)
{
    storedSession(layer(), TWClipSessionStateFailed, TWClipSessionErrorKindRateLimit);
    storedSession(layer(), TWClipSessionStateFailed, TWClipSessionErrorKindNetwork);
    storedSession(layer(), TWClipSessionStateFailed, QString());
    storedSession(layer(), TWClipSessionStateSending, TWClipSessionErrorKindNetwork);
    storedSession(layer(), TWClipSessionStateSending, QString());
    storedSession(layer(), TWClipSessionStatePreview, TWClipSessionErrorKindRateLimit);

    auto visited = [&](const QString &state, const QString &kind) {
        QStringList texts;
        layer().enumerateSessionWithState(state, kind,
                                          [&](const TWClipSession::Ptr &, const TWClip::List &clips) {
                                              for (const TWClip::Ptr &clip : clips)
                                                  texts << clip->text();
                                          });
        texts.sort();
        return texts;
    };
    EXPECT_EQ(visited(TWClipSessionStateFailed, TWClipSessionErrorKindRateLimit),
              QStringList{"failed/rate-limit"});
    EXPECT_EQ(visited(TWClipSessionStateSending, TWClipSessionErrorKindRateLimit),
              (QStringList{"sending/", "sending/network"}));
    EXPECT_EQ(visited(TWClipSessionStateFailed, TWClipSessionErrorKindOther), QStringList{});
}

TEST_F(SessionAccessTest, TheResendPathReadsTheDefaultNotebookWithoutWaitingOnItself)
{
    const TWNotebook::Ptr notebook =
        layer().findOrCreateNotebook("g1", "Inbox", true, false, QString(), QString(), QString());
    storedSession(layer(), TWClipSessionStateFailed, TWClipSessionErrorKindRateLimit);
    storedSession(layer(), TWClipSessionStateFailed, TWClipSessionErrorKindRateLimit);

    // What note delivery does for each session: look up its notebook, then mark it sending. A
    // look-up through the enumeration's own connection would wait for itself forever, so the
    // enumeration runs on a thread of its own and the test waits for it with a bound.
    // Shared with the thread, which a failing run leaves waiting.
    struct Outcome
    {
        std::atomic<int> resent = 0;
        std::atomic<bool> done = false;
    };
    const auto outcome = std::make_shared<Outcome>();
    std::thread([outcome, layer = m_layer, defaultKey = notebook->key()] {
        layer->enumerateSessionWithState(
            TWClipSessionStateFailed, TWClipSessionErrorKindRateLimit,
            [&](const TWClipSession::Ptr &session, const TWClip::List &) {
                const TWNotebook::Ptr chosen = layer->notebookWithUUID(session->notebookId());
                const TWNotebook::Ptr target = chosen ? chosen : layer->defaultNotebook();
                if (target && target->key() == defaultKey && layer->notebookWithName("Inbox"))
                    ++outcome->resent;
                layer->updateSession(*session, TWClipSessionStateSending);
            });
        outcome->done = true;
    }).detach();
    ASSERT_TRUE(testsupport::waitFor([&] { return outcome->done.load(); }, std::chrono::seconds(30)))
        << "the resend path waits for itself";
    EXPECT_EQ(outcome->resent, 2);
    EXPECT_EQ(TWClipSession::countWithIndex(
                  VeskDatabaseInitializer::sessionStateIndexName(),
                  VeskDatabaseQuery::queryWithFormat("WHERE state = ?", TWClipSessionStateSending)),
              2u);
}

TEST_F(SessionAccessTest, DeletingAPlaceholderLeavesItsSessionToTheEdgeRule)
{
    const TWClip::Ptr placeholder =
        layer().createURLClip(QStringLiteral("https://example.com/p"), std::nullopt);
    layer().deleteClip(*placeholder);
    EXPECT_EQ(TWClip::count(), 0u);
    EXPECT_EQ(TWClipSession::count(), 0u) << "the session went with its last clip";
}

// Every write of the layer answers whether the store took it (here a full disk refuses each), and
// nothing of a refused one is kept.
TEST_F(SessionAccessTest, EveryWriteTheStoreRefusesAnswersSo)
{
    const ThreeClips s = threeClips(layer());
    const TWClip::Ptr placeholder =
        layer().createURLClip(QStringLiteral("https://example.com/p"), std::nullopt);
    failCommitsTouching(TWClip::staticCollectionName());
    EXPECT_FALSE(layer().deleteClip(*placeholder));
    EXPECT_FALSE(layer().deleteSession(*s.session));
    EXPECT_EQ(layer().deleteSentClips(*s.session, {s.clips[0]->key()}), std::nullopt);
    letCommitsThrough();
    failCommitsTouching(TWClipSession::staticCollectionName());
    EXPECT_FALSE(layer().updateSession(*s.session, TWClipSessionStateSending));
    letCommitsThrough();
    EXPECT_EQ(TWClip::count(), 4u);
    EXPECT_EQ(TWClipSession::find(s.session->key())->state(), TWClipSessionStatePreview);

    EXPECT_TRUE(layer().updateSession(*s.session, TWClipSessionStateSending));
    EXPECT_EQ(layer().deleteSentClips(*s.session, {s.clips[0]->key()}), false);
    EXPECT_TRUE(layer().deleteClip(*placeholder));
    EXPECT_TRUE(layer().deleteSession(*s.session));
    EXPECT_EQ(TWClip::count(), 0u);
    EXPECT_FALSE(layer().updateSession(*s.session, TWClipSessionStateFailed)) << "no row to write";
}

// The service has the note and the store refuses the removal of its clips: the rows stay for the
// next try (this run's, or the next start's), and so must the files they name, or a note sent again
// after a restart would lose its pictures.
TEST_F(SessionAccessTest, ARefusedRemovalOfSentClipsKeepsTheirDataFiles)
{
    const ThreeClips s = threeClips(layer());
    layer().updateSession(*s.session, TWClipSessionStateSending);
    const QSet<QString> sent{s.clips[0]->key(), s.clips[1]->key(), s.clips[2]->key()};
    ASSERT_TRUE(layer().recordSentClips(*s.session, sent));
    failCommitsTouching(TWClip::staticCollectionName());
    const struct
    {
        const char *name;
        std::function<void()> remove;
    } removals[] = {
        {"the send's removal", [&] { EXPECT_EQ(layer().deleteSentClips(*s.session, sent), std::nullopt); }},
        {"the next start's removal", [] { CleanupDatabaseInitializer::updateSendingState(); }},
    };
    for (const auto &removal : removals) {
        SCOPED_TRACE(removal.name);
        removal.remove();
        for (const TWClip::Ptr &clip : s.clips) {
            EXPECT_TRUE(TWClip::find(clip->key()));
            EXPECT_TRUE(dataFileExists(*clip));
        }
    }
    letCommitsThrough();
    EXPECT_EQ(layer().deleteSentClips(*s.session, sent), true);
    for (const TWClip::Ptr &clip : s.clips)
        EXPECT_FALSE(dataFileExists(*clip));
}

} // namespace
