// The send queue: the rate limit (kept across launches, refusing sends while in force, one resend of
// the refused sessions when it ends), the launch resend, sign-out, and the sending state.
#include "DeliveryTestSupport.h"

#include "evernote/EvernoteError.h"
#include "webcontent/TWDigest.h"

#include <cmath>
#include <limits>

using namespace deliverytest;
using fakeevernote::systemException;

class SendQueue : public DeliveryTest
{
public:
    // A stored session the rate limit refused.
    TWClipSession::Ptr rateLimitedSession()
    {
        TWClipSession::Ptr session = textSession();
        session->setErrorKind(TWClipSessionErrorKindRateLimit);
        session->setErrorTitle(QStringLiteral("Usage Exceeded"));
        layer().updateSession(*session, TWClipSessionStateFailed);
        return session;
    }
    static platform::Error rateLimitAnswer(double seconds)
    {
        return platform::Error(evernote::kEvernoteErrorDomain, evernote::RateLimitReachedError,
                               {{evernote::kRateLimitDurationKey, seconds}});
    }
    bool gone(const TWClipSession &session) { return reload(session) == nullptr; }
};

TEST_F(SendQueue, RateLimitRefusesSendsUntilItEndsThenResendsOnce)
{
    m_service.script(Store::Personal, "createNote",
                     Reply::throwing(systemException(edam::EDAMErrorCode::RATE_LIMIT_REACHED, 2)));
    TWEvernoteManager &queue = manager();
    // An earlier, longer limit is replaced by the newest answer.
    queue.handleEvernoteRequestError(rateLimitAnswer(3600));
    queue.setRateLimitedEndsAt({});

    const QDateTime sentAt = QDateTime::currentDateTimeUtc();
    const TWClipSession::Ptr first = send(textSession());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->state(), TWClipSessionStateFailed);
    EXPECT_EQ(first->errorKind(), TWClipSessionErrorKindRateLimit);
    EXPECT_EQ(first->errorTitle(), QStringLiteral("Usage Exceeded"));
    EXPECT_TRUE(queue.isRateLimited());
    const QDateTime end = m_settings->rateLimitEndsAt();
    EXPECT_NEAR(double(sentAt.msecsTo(end)), 2000.0, 1500.0);
    EXPECT_EQ(queue.rateLimitedEndsAt(), end);
    EXPECT_EQ(logged(QStringLiteral("  Expected rate limit ends at: ")), 2);

    // Refused at once, without a call.
    const TWClipSession::Ptr second = send(textSession());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->errorKind(), TWClipSessionErrorKindRateLimit);
    EXPECT_EQ(second->errorMessage(),
              QStringLiteral("Evernote usage has been temporarily exceeded. Please try again later."));
    EXPECT_EQ(m_service.calls(Store::Personal, "createNote").size(), 1u);
    EXPECT_EQ(m_rendered.load(), 0);

    // At the end both refused sessions are sent again, once, and delivered.
    ASSERT_TRUE(
        testsupport::waitFor([&] { return gone(*first) && gone(*second); }, std::chrono::seconds(20)));
    EXPECT_FALSE(queue.isRateLimited());
    EXPECT_EQ(m_service.calls(Store::Personal, "createNote").size(), 3u);
    EXPECT_EQ(m_rendered.load(), 2);
    EXPECT_EQ(m_settings->numberOfSentClip(), 2u);
}

TEST_F(SendQueue, ARateLimitAnswerWithoutDurationChangesNothing)
{
    manager().handleEvernoteRequestError(
        evernote::makeError(evernote::RateLimitReachedError, QStringLiteral("no duration")));
    manager().handleEvernoteRequestError(
        platform::Error(QStringLiteral("OtherDomain"), 19, {{evernote::kRateLimitDurationKey, 60}}));
    EXPECT_FALSE(manager().isRateLimited());
    EXPECT_FALSE(m_settings->rateLimitEndsAt().isValid());
}

// A limit stored by an earlier run: still in force, the resend waits for its end; over, the refused
// sessions are queued before start() returns.
TEST_F(SendQueue, TheLaunchResendFollowsTheStoredEnd)
{
    const TWClipSession::Ptr refused = rateLimitedSession();
    m_settings->setRateLimitEndsAt(QDateTime::currentDateTimeUtc().addMSecs(1500));

    TWEvernoteManager &queue = manager();
    EXPECT_TRUE(queue.isRateLimited());
    queue.start();
    EXPECT_EQ(queue.numberOfNotesInQueue(), 0u);
    EXPECT_EQ(m_rendered.load(), 0);
    ASSERT_TRUE(testsupport::waitFor([&] { return gone(*refused); }, std::chrono::seconds(20)));
    EXPECT_EQ(m_rendered.load(), 1);

    // A restart after the end.
    m_manager.reset();
    const TWClipSession::Ptr later = rateLimitedSession();
    manager().start();
    EXPECT_EQ(m_rendered.load(), 2);
    EXPECT_EQ(manager().numberOfNotesInQueue(), 1u);
    ASSERT_TRUE(testsupport::waitFor([&] { return gone(*later); }, std::chrono::seconds(20)));
    EXPECT_EQ(m_service.calls(Store::Personal, "createNote").size(), 2u);
}

// Signed out, a resend would fail every session as "other" and they would never come back: the
// launch resend waits for the next sign-in.
TEST_F(SendQueue, SignedOutTheLaunchResendWaitsForTheNextSignIn)
{
    const TWClipSession::Ptr refused = rateLimitedSession();
    m_session->logout();
    manager().start();
    EXPECT_EQ(m_rendered.load(), 0);
    EXPECT_EQ(reload(*refused)->errorKind(), TWClipSessionErrorKindRateLimit);

    evernotetest::PageVisitor page;
    bool signedIn = false;
    m_session->authenticateWithViewController(&page, [&](const platform::Error &error) {
        EXPECT_TRUE(error.isNull());
        signedIn = true;
    });
    ASSERT_TRUE(testsupport::waitFor([&] { return signedIn; }));
    ASSERT_TRUE(testsupport::waitFor([&] { return gone(*refused); }, std::chrono::seconds(20)));
    EXPECT_EQ(m_rendered.load(), 1);
}

TEST_F(SendQueue, SignOutKeepsTheCountersAndTheRateLimit)
{
    const QDateTime end = QDateTime::currentDateTimeUtc().addSecs(600);
    m_settings->setNumberOfSentClip(7);
    m_settings->setDefaultNotebookName(QStringLiteral("Work"));
    m_settings->setLastUpdateNotebooksAt(QDateTime::currentDateTimeUtc());
    m_settings->setLastUpdateTagsAt(QDateTime::currentDateTimeUtc());
    TWEvernoteManager &queue = manager();
    queue.setRateLimitedEndsAt(end);
    apptest::NotificationRecorder recorder(TWEvernoteManagerUserLoggedOutNotification);

    queue.logout();

    EXPECT_EQ(recorder.names().size(), 1);
    EXPECT_FALSE(m_session->isAuthenticated());
    EXPECT_FALSE(m_stored->has_value());
    EXPECT_TRUE(queue.isRateLimited());
    EXPECT_EQ(queue.rateLimitedEndsAt(), end);
    EXPECT_EQ(m_settings->rateLimitEndsAt(), end);
    EXPECT_EQ(m_settings->numberOfSentClip(), 7u);
    EXPECT_TRUE(m_settings->defaultNotebookName().isNull());
    EXPECT_FALSE(m_settings->lastUpdateNotebooksAt().isValid());
    EXPECT_FALSE(m_settings->lastUpdateTagsAt().isValid());
}

TEST_F(SendQueue, IsSendingWhileANoteOperationIsQueued)
{
    TWEvernoteManager &queue = manager();
    QList<bool> changes;
    QObject::connect(&queue, &TWEvernoteManager::isSendingChanged, &queue,
                     [&](bool sending) { changes.append(sending); });
    // A refresh continuation alone is no send.
    QFuture<void> refresh = queue.updateTags();
    EXPECT_FALSE(queue.isSending());

    queue.createNoteWithSession(textSession(), QStringLiteral("<div>one</div>"));
    EXPECT_TRUE(queue.isSending());
    EXPECT_EQ(queue.numberOfNotesInQueue(), 1u);
    ASSERT_TRUE(testsupport::waitFor([&] { return !queue.isSending() && refresh.isFinished(); }));
    EXPECT_EQ(queue.numberOfNotesInQueue(), 0u);
    ASSERT_TRUE(testsupport::waitFor([&] { return changes.size() == 2; }));
    EXPECT_EQ(changes, (QList<bool>{true, false}));
}

// The resend renders the session page the preview shows; its images reach the note as resources,
// found by the addresses the page gives them.
TEST_F(SendQueue, TheResendSendsTheSessionPage)
{
    TWClip::setDataFileDirectoryForTesting(m_dir.path(QStringLiteral("Clip données")));
    const QByteArray png("image bytes of the resend");
    const TWClip::Ptr image = layer().createImageClip(png, {}, "image/png", std::nullopt);
    TWClipSession::Ptr session = TWClipSession::find(image->sessionId());
    session->setErrorKind(TWClipSessionErrorKindRateLimit);
    layer().updateSession(*session, TWClipSessionStateFailed);

    manager(false, true).start();
    ASSERT_TRUE(testsupport::waitFor([&] { return gone(*session); }, std::chrono::seconds(20)));

    ASSERT_EQ(sentNotes().size(), 1u);
    const edam::Note note = sentNotes().front();
    ASSERT_EQ(note.resources.size(), 1u);
    EXPECT_TRUE(QString::fromStdString(note.content)
                    .contains(QStringLiteral("<en-media hash=\"%1\"").arg(MD5HexDigest(png))))
        << note.content;
    TWClip::setDataFileDirectoryForTesting(m_dataFolder);
}

// A resend while an earlier send of the same session is still on its way would make a second note:
// the session is stored as being sent until its send ends, and the queue takes no second send of it.
TEST_F(SendQueue, ASessionAlreadyOnItsWayIsNotSentTwice)
{
    const TWClipSession::Ptr refused = rateLimitedSession();
    const auto firstNote = std::make_shared<ReplyGate>();
    m_service.script(Store::Personal, "createNote", Reply().heldBy(firstNote));
    TWEvernoteManager &queue = manager();
    queue.start();
    ASSERT_TRUE(testsupport::waitFor([&] { return firstNote->heldCount() == 1; }));

    // Another send meets a short limit: its resend comes while the first note is still on its way,
    // and finds nothing to send; a second send of the session is turned away.
    queue.handleEvernoteRequestError(rateLimitAnswer(0.05));
    ASSERT_TRUE(testsupport::waitFor([&] { return !queue.isRateLimited(); }));
    queue.resendNotesWithRateLimit();
    EXPECT_EQ(m_rendered.load(), 1);
    EXPECT_EQ(reload(*refused)->state(), TWClipSessionStateSending);
    EXPECT_FALSE(queue.createNoteWithSession(reload(*refused), pageOf(layer().itemsWithSession(*refused))));
    EXPECT_EQ(logged(QStringLiteral("is already on its way")), 1);
    firstNote->release();
    ASSERT_TRUE(
        testsupport::waitFor([&] { return queue.queue().operationCount() == 0; }, std::chrono::seconds(20)));

    EXPECT_TRUE(gone(*refused));
    EXPECT_EQ(m_service.calls(Store::Personal, "createNote").size(), 1u);
    EXPECT_EQ(m_settings->numberOfSentClip(), 1u);
}

// The preview's Send reads its page while a resend of the same session may finish: once that note
// is made and its session deleted, the copy the screen queues afterwards must not make a second one.
TEST_F(SendQueue, ASessionWhoseNoteWasMadeMeanwhileIsNotSentAgain)
{
    const TWClipSession::Ptr session = rateLimitedSession();
    const TWClipSession::Ptr screensCopy = std::make_shared<TWClipSession>(*session);
    const QString page = pageOf(layer().itemsWithSession(*session));
    TWEvernoteManager &queue = manager();
    queue.start();
    ASSERT_TRUE(testsupport::waitFor([&] { return gone(*session) && queue.queue().operationCount() == 0; },
                                     std::chrono::seconds(20)));
    ASSERT_EQ(m_service.calls(Store::Personal, "createNote").size(), 1u);

    EXPECT_FALSE(queue.createNoteWithSession(screensCopy, page));
    EXPECT_EQ(queue.numberOfNotesInQueue(), 0u);
    ASSERT_TRUE(
        testsupport::waitFor([&] { return queue.queue().operationCount() == 0; }, std::chrono::seconds(20)));
    EXPECT_EQ(m_service.calls(Store::Personal, "createNote").size(), 1u);
    EXPECT_EQ(m_settings->numberOfSentClip(), 1u);
    EXPECT_EQ(TWClipSession::count(), 0u);
}

// The resend timer counts on the machine's steady clock, the limit on its calendar clock. When the
// calendar clock was set back during the limit, the resend comes before the limit is over by that
// clock: it waits for the time left instead of sending into the limit, where every session would be
// refused and never come back.
TEST_F(SendQueue, AClockSetBackDuringTheLimitStillResendsAtItsEnd)
{
    const TWClipSession::Ptr refused = rateLimitedSession();
    auto offset = std::make_shared<std::atomic<qint64>>(0);
    m_manager = TWEvernoteManager::create(
        m_session, m_layer, m_settings.settings(),
        [this](const TWClipSession &, const TWClip::List &clips, platform::Error *) {
            ++m_rendered;
            return pageOf(clips);
        },
        [offset] { return QDateTime::currentDateTimeUtc().addMSecs(offset->load()); });
    m_manager->setAnalytics(m_analytics);

    m_manager->handleEvernoteRequestError(rateLimitAnswer(0.3));
    offset->store(-600);

    ASSERT_TRUE(testsupport::waitFor([&] { return gone(*refused); }, std::chrono::seconds(10)));
    EXPECT_EQ(m_service.calls(Store::Personal, "createNote").size(), 1u);
}

// A rate limit ends within its answer's duration and at most a day ahead. An end further ahead (one
// stored before the clock was set back) is over, and stays over as the clock moves on again; at a
// launch the sessions it refused are sent at once.
TEST_F(SendQueue, TheRateLimitEndsWithinADay)
{
    TWEvernoteManager &queue = manager(true);
    const qint64 day = qint64(86400) * 1000;
    const struct
    {
        double seconds;
        qint64 milliseconds;
    } answers[] = {
        {60, 60'000}, {1e12, day},       {std::numeric_limits<double>::infinity(), day},
        {-5, 0},      {std::nan(""), 0}, {3600, 3'600'000},
    };
    for (const auto &answer : answers) {
        SCOPED_TRACE(answer.seconds);
        queue.handleEvernoteRequestError(rateLimitAnswer(answer.seconds));
        EXPECT_EQ(queue.rateLimitedEndsAt(), m_now.addMSecs(answer.milliseconds));
        EXPECT_EQ(m_settings->rateLimitEndsAt(), m_now.addMSecs(answer.milliseconds));
        EXPECT_EQ(queue.isRateLimited(), answer.milliseconds > 0);
    }

    // The clock set back two days: the end would lie more than two days ahead.
    m_now = m_now.addDays(-2);
    EXPECT_FALSE(queue.isRateLimited());
    EXPECT_FALSE(m_settings->rateLimitEndsAt().isValid());
    m_now = m_now.addDays(2);
    EXPECT_FALSE(queue.isRateLimited());

    // An end stored more than a day ahead by an earlier run.
    m_manager.reset();
    const TWClipSession::Ptr refused = rateLimitedSession();
    m_settings->setRateLimitEndsAt(m_now.addSecs(25 * 3600));
    manager(true).start();
    EXPECT_FALSE(manager().isRateLimited());
    EXPECT_FALSE(m_settings->rateLimitEndsAt().isValid());
    EXPECT_EQ(m_rendered.load(), 1);
    ASSERT_TRUE(testsupport::waitFor([&] { return gone(*refused); }, std::chrono::seconds(20)));
}
