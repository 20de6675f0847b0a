// The preview screen over a real store, a real page and the fake note service: its bar items, saving
// (what a save keeps and drops, positions in page order, a save racing a send), leaving, sending with
// highlights, a failed send, and clips made while the screen is open.
#include "PreviewScreenSupport.h"

#include "Helpers/TWTextHelpers.h"
#include "Models/CreateClipOperation.h"
#include "Views/TWErrorMessageView.h"
#include "common/PeerRuleTestSupport.h"

#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

using namespace previewtest;

namespace {

using PreviewScreen = PreviewScreenTest;

TEST_F(PreviewScreen, SendAndArrangeFollowTheClipCountAndSendWaitsForTheRateLimit)
{
    const TWClipSession::Ptr session = sessionWithTexts({QStringLiteral("Only clip")});
    open(session);
    EXPECT_EQ(rightItems(), QStringList{QStringLiteral("Send")});
    EXPECT_TRUE(m_screen->sendButton()->isEnabled());

    // A second clip joins: arrange comes beside send, which stays outermost.
    layer().createWebClip(session->url(), QStringLiteral("<p>Second</p>"), QStringLiteral("Second"),
                          QStringLiteral("Page"), {}, std::nullopt, "second");
    m_screen->refreshSessionState();
    EXPECT_EQ(rightItems(), (QStringList{QStringLiteral("Arrange"), QStringLiteral("Send")}));

    // While the service's limit is in force, nothing can be sent; it comes back once the limit is over.
    manager().setRateLimitedEndsAt(QDateTime::currentDateTimeUtc().addSecs(3600));
    m_screen->refreshSessionState();
    EXPECT_FALSE(m_screen->sendButton()->isEnabled());
    m_screen->sendNote();
    EXPECT_TRUE(m_service.calls(Store::Personal, "createNote").empty());
    EXPECT_EQ(TWClipSession::find(session->key())->state(), TWClipSessionStatePreview);
    manager().setRateLimitedEndsAt(QDateTime::currentDateTimeUtc().addMSecs(300));
    m_screen->refreshSessionState();
    EXPECT_FALSE(m_screen->sendButton()->isEnabled());
    EXPECT_TRUE(testsupport::waitFor([&] { return m_screen->sendButton()->isEnabled(); }));

    // A session on its way shows no right-hand items.
    session->setState(TWClipSessionStateSending);
    m_screen->setSession(TWClipSession::find(session->key()));
    layer().updateSession(*m_screen->session(), TWClipSessionStateSending);
    EXPECT_TRUE(testsupport::waitFor([&] { return rightItems().isEmpty(); }));
}

TEST_F(PreviewScreen, ASaveStoresTitleTagsHighlightsAndPositionsInPageOrder)
{
    const TWClipSession::Ptr session = sessionWithTexts(
        {QStringLiteral("First words"), QStringLiteral("Second words"), QStringLiteral("Third words")});
    const QStringList keys = storedKeys(*session);
    open(session);
    m_screen->previewView()->setTitle(QStringLiteral("  My   reading "));
    m_screen->previewView()->setTags({QStringLiteral("coffee")});

    // Arrange: the last clip is dragged to the top.
    m_screen->arrangeClips();
    EXPECT_TRUE(m_screen->isArranging());
    EXPECT_EQ(rightItems(), QStringList{QStringLiteral("Done")});
    ASSERT_TRUE(run(QStringLiteral("var c = document.getElementById('clips');"
                                   "c.insertBefore(c.lastElementChild, c.firstElementChild); true"))
                    .toBool());
    QSignalSpy saved(m_screen.data(), &PreviewViewController::saveFinished);
    m_screen->doneArrangeClips();
    ASSERT_TRUE(testsupport::waitFor([&] { return !saved.isEmpty() && !m_screen->isSaving(); }));

    EXPECT_EQ(storedKeys(*session), (QStringList{keys[2], keys[0], keys[1]}));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(TWClip::find(storedKeys(*session)[i])->position(), i);
    const TWClipSession::Ptr stored = TWClipSession::find(session->key());
    EXPECT_EQ(stored->title(), QStringLiteral("  My   reading "));
    EXPECT_EQ(stored->tags(), QStringList{QStringLiteral("coffee")});
    EXPECT_EQ(TWClip::find(keys[0])->text(), QStringLiteral("First words"));

    // A highlight is kept with the session, for the next time it is shown.
    ASSERT_TRUE(run(selectWordScript(keys[1], QStringLiteral("Second"))).toBool());
    m_screen->previewView()->highlightSelectedText();
    ASSERT_TRUE(saveAndWait());
    EXPECT_TRUE(TWClipSession::find(session->key())->highlight().contains(keys[1]));
}

// A copied book of about `units` units: a page this large is read back in parts, and none of it may go
// missing on the way. Most of the text is characters outside the basic plane (two units each), after
// line numbers of varying length, so that some part ends in the middle of one unless the reading takes
// care.
QString copiedBook(qsizetype units)
{
    QString text = QStringLiteral("A copied book, see https://example.com/p?a=1&b=2\n");
    for (int line = 0; text.size() < units; ++line)
        text += QStringLiteral("L%1").arg(line) + QString(1 + line % 2, QLatin1Char('.')) +
                QString(QStringLiteral("\U0001F4D6")).repeated(40) + QLatin1Char('\n');
    text += QStringLiteral("The last line \U0001F600");
    return text;
}

TEST_F(PreviewScreen, ALargeTextIsShownWholeAndBackSavesItWhole)
{
    const QString text = copiedBook(600 * 1024);
    const TWClip::Ptr clip = layer().createTextClip(text, std::nullopt);
    ASSERT_NE(clip, nullptr);
    const TWClipSession::Ptr session = TWClipSession::find(clip->sessionId());
    open(session);
    ASSERT_TRUE(m_screen->isLoaded());
    EXPECT_EQ(m_screen->previewView()->titleField()->placeholderText(),
              QStringLiteral("A copied book, see https://example.com/p?a=1&b=2"));
    // Each line feed is shown as a paragraph break; the text itself is all there.
    const QString read =
        QStringLiteral("viewController.%1(%2)")
            .arg(QStringLiteral("%1"),
                 QString::fromUtf8(QJsonDocument(QJsonArray{clip->key()}).toJson(QJsonDocument::Compact))
                     .mid(1)
                     .chopped(1));
    const QString shown = run(read.arg(QStringLiteral("contentTextOfClip"))).toString();
    EXPECT_TRUE(TWTextHelpers::cleanupTextClip(shown) == text) << shown.size() << " units shown";
    const QString shownHtml = run(read.arg(QStringLiteral("contentOfClip"))).toString();

    QLineEdit *input = m_screen->previewView()->tagTextField();
    input->setFocus();
    QTest::keyClicks(input, QStringLiteral("books"));
    QTest::keyClick(input, Qt::Key_Return);
    m_screen->backButton()->click();
    ASSERT_TRUE(testsupport::waitFor(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return m_delegate.calls > 0 && !m_screen;
        },
        std::chrono::seconds(60)));

    EXPECT_EQ(TWClipSession::find(session->key())->tags(), QStringList{QStringLiteral("books")});
    const TWClip::Ptr saved = TWClip::find(clip->key());
    ASSERT_NE(saved, nullptr);
    EXPECT_TRUE(saved->text() == text) << saved->text().size() << " units saved of " << text.size();
    EXPECT_TRUE(saved->contentHtml() == shownHtml)
        << saved->contentHtml().size() << " units saved of " << shownHtml.size();
    // The last line is a paragraph of its own.
    EXPECT_TRUE(shownHtml.endsWith(QStringLiteral("<div dir=\"auto\">The last line \U0001F600</div></div>")))
        << shownHtml.right(200).toStdString();
}

// Send reads the page as a save does: the note holds every line of a copied book.
TEST_F(PreviewScreen, ALargeTextIsSentWhole)
{
    const QString text = copiedBook(400 * 1024);
    const TWClip::Ptr clip = layer().createTextClip(text, std::nullopt);
    ASSERT_NE(clip, nullptr);
    open(TWClipSession::find(clip->sessionId()));
    ASSERT_TRUE(m_screen->isLoaded());

    apptest::NotificationRecorder completed(CreateNoteOperationDidCompletedNotification);
    m_screen->sendNote();
    ASSERT_TRUE(
        testsupport::waitFor([&] { return completed.names().size() == 1; }, std::chrono::seconds(60)));
    ASSERT_TRUE(waitLeft());
    const std::vector<edam::Note> notes = sentNotes();
    ASSERT_EQ(notes.size(), 1u);
    const QString content = QString::fromStdString(notes.front().content);
    // The note writes characters outside the basic plane as numeric references.
    EXPECT_EQ(content.count(QStringLiteral("&#128214;")), text.count(QStringLiteral("\U0001F4D6")));
    EXPECT_TRUE(content.contains(
        QStringLiteral("A copied book, see <a href=\"https://example.com/p?a=1&amp;b=2\">")));
    EXPECT_TRUE(content.contains(QStringLiteral("The last line &#128512;</div>")));
}

// The clips are read for the page after the screen is made: the header shows the stored title and
// tags at once, and what the user types meanwhile stays.
TEST_F(PreviewScreen, WhatIsTypedBeforeTheClipsAreReadStays)
{
    const TWClipSession::Ptr session = sessionWithTexts({QStringLiteral("Beans from the hills")});
    session->setTitle(QStringLiteral("Reading"));
    session->setTags({QStringLiteral("coffee")});
    ASSERT_TRUE(layer().saveSession(*session, layer().itemsWithSession(*session), {}));
    open(session, {320, 568}, false);
    QLineEdit *title = m_screen->previewView()->titleField();
    EXPECT_EQ(title->text(), QStringLiteral("Reading"));
    EXPECT_EQ(m_screen->previewView()->tags(), QStringList{QStringLiteral("coffee")});

    title->setFocus();
    title->end(false);
    QTest::keyClicks(title, QStringLiteral(" list"));
    QLineEdit *input = m_screen->previewView()->tagTextField();
    input->setFocus();
    QTest::keyClicks(input, QStringLiteral("beans"));
    QTest::keyClick(input, Qt::Key_Return);
    ASSERT_TRUE(waitLoaded());
    EXPECT_EQ(title->text(), QStringLiteral("Reading list"));
    EXPECT_EQ(title->placeholderText(), QStringLiteral("Web Clip at example.com"));
    EXPECT_EQ(m_screen->previewView()->tags(),
              (QStringList{QStringLiteral("coffee"), QStringLiteral("beans")}));
}

TEST_F(PreviewScreen, EmptyingEveryClipAndLeavingDeletesTheSession)
{
    const TWClipSession::Ptr session = sessionWithTexts({QStringLiteral("One"), QStringLiteral("Two")});
    open(session);
    ASSERT_TRUE(run(QStringLiteral("document.querySelectorAll('div.clip').forEach(function (c) {"
                                   " c.innerHTML = '<br>'; }); true"))
                    .toBool());
    m_screen->back();
    // Back and Send wait for the save.
    EXPECT_FALSE(m_screen->backButton()->isEnabled());
    EXPECT_FALSE(m_screen->sendButton()->isEnabled());
    ASSERT_TRUE(waitLeft());
    EXPECT_EQ(m_delegate.lastSession, nullptr);
    EXPECT_EQ(TWClipSession::find(session->key()), nullptr);
    EXPECT_EQ(TWClip::count(), 0u);
    EXPECT_TRUE(dataFiles().isEmpty());
}

TEST_F(PreviewScreen, SendingAnEmptiedSessionQueuesNothing)
{
    const TWClipSession::Ptr session = sessionWithTexts({QStringLiteral("One")});
    open(session);
    ASSERT_TRUE(run(QStringLiteral("document.querySelector('div.clip').innerHTML = ''; true")).toBool());
    m_screen->sendNote();
    ASSERT_TRUE(waitLeft());
    EXPECT_EQ(TWClipSession::find(session->key()), nullptr);
    EXPECT_EQ(manager().queue().operationCount(), 0);
    EXPECT_TRUE(m_service.calls(Store::Personal, "createNote").empty());
}

TEST_F(PreviewScreen, LeavingBeforeThePageLoadedSavesNothing)
{
    const TWClipSession::Ptr session = sessionWithTexts({QStringLiteral("One")});
    makeStack();
    const auto snapshot = [&] { return modeltest::ModelTest::m_manager->connection()->snapshot(); };
    const quint64 before = snapshot();
    open(session, {320, 568}, false);
    ASSERT_FALSE(m_screen->isLoaded());
    m_screen->previewView()->setTitle(QStringLiteral("Typed too early"));
    m_screen->back();
    ASSERT_TRUE(waitLeft());
    EXPECT_EQ(m_delegate.lastSession->key(), session->key());
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(TWClipSession::find(session->key())->title(), session->title());
}

// Clips that joined after the page was rendered, clips of a kind the page does not show, and keys of
// another session's clips that the page names are all left as they are by a save.
TEST_F(PreviewScreen, ASaveKeepsWhatThePageDidNotShow)
{
    const TWClipSession::Ptr session = sessionWithTexts({QStringLiteral("Shown")});
    const TWClipSession::Ptr other =
        sessionWithTexts({QStringLiteral("Elsewhere")}, QStringLiteral("https://example.com/other"));
    const QString otherKey = storedKeys(*other).first();
    open(session);

    // Joins while the page is up; its notification has not been handled yet.
    const TWClip::Ptr late =
        layer().createWebClip(session->url(), QStringLiteral("<p>Late</p>"), QStringLiteral("Late"),
                              QStringLiteral("Page"), {}, std::nullopt, "late");
    // A stored clip of a kind the page leaves out.
    auto unknown = std::make_shared<TWClip>();
    unknown->setKind(QStringLiteral("video"));
    unknown->setSessionId(session->key());
    ASSERT_TRUE(unknown->save());
    // The page names another session's clip.
    ASSERT_TRUE(run(QStringLiteral("var d = document.createElement('div'); d.className = 'clip';"
                                   "d.setAttribute('data-uuid', '%1'); d.textContent = 'Taken';"
                                   "document.getElementById('clips').appendChild(d); true")
                        .arg(otherKey))
                    .toBool());
    ASSERT_TRUE(run(QStringLiteral("document.querySelector('div.clip').innerHTML = ''; true")).toBool());

    ASSERT_TRUE(saveAndWait());
    const QStringList keys = storedKeys(*session);
    EXPECT_EQ(keys.size(), 2) << "the emptied clip went, the late and the unknown one stay";
    EXPECT_TRUE(keys.contains(late->key()));
    EXPECT_TRUE(keys.contains(unknown->key()));
    const TWClip::Ptr taken = TWClip::find(otherKey);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->sessionId(), other->key());
    EXPECT_EQ(taken->contentHtml(), QString());
    const TWClipSession::Ptr stored = TWClipSession::find(session->key());
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->clipCount(), 2);

    // Its notification shows the late clip in the page.
    platform::NotificationCenter::defaultCenter().post(ClipCreatorDidCreateClipNotification,
                                                       platform::NotificationObject(late));
    ASSERT_TRUE(testsupport::waitFor([&] { return m_screen->isLoading(); }));
    ASSERT_TRUE(waitLoaded());
    EXPECT_EQ(run(QStringLiteral("document.querySelectorAll('div.clip').length")).toInt(), 1);
    EXPECT_TRUE(run(QStringLiteral("document.body.textContent.indexOf('Late') >= 0")).toBool());
}

// Covered by another screen and shown again, the screen still follows the clips made for its session;
// once it is gone, the notifications reach nothing of it.
TEST_F(PreviewScreen, ClipsMadeAfterAnotherScreenCoveredItStillReachThePage)
{
    const TWClipSession::Ptr session = sessionWithTexts({QStringLiteral("Shown")});
    open(session);
    auto *cover = new TWViewController;
    m_navigation->pushViewController(cover, true);
    ASSERT_TRUE(testsupport::waitFor([&] { return !m_screen->isSaving(); }));
    m_navigation->popViewControllerAnimated(true);
    ASSERT_TRUE(testsupport::waitFor([&] { return m_navigation->topViewController() == m_screen.data(); }));

    const TWClip::Ptr late =
        layer().createWebClip(session->url(), QStringLiteral("<p>Late</p>"), QStringLiteral("Late"),
                              QStringLiteral("Page"), {}, std::nullopt, "late");
    platform::NotificationCenter::defaultCenter().post(ClipCreatorDidCreateClipNotification,
                                                       platform::NotificationObject(late));
    ASSERT_TRUE(testsupport::waitFor([&] { return m_screen->isLoading(); }));
    ASSERT_TRUE(waitLoaded());
    EXPECT_TRUE(run(QStringLiteral("document.body.textContent.indexOf('Late') >= 0")).toBool());

    m_navigation.reset();
    ASSERT_TRUE(m_screen.isNull());
    platform::NotificationCenter::defaultCenter().post(ClipCreatorDidCreateClipNotification,
                                                       platform::NotificationObject(late));
    QCoreApplication::processEvents();
    EXPECT_EQ(TWClipSession::find(session->key())->clipCount(), 2);
}

TEST_F(PreviewScreen, ASendCompletingWhileASaveIsPendingDoesNotBringTheSessionBack)
{
    const TWClipSession::Ptr session = sessionWithTexts({QStringLiteral("One"), QStringLiteral("Two")});
    const TWClip::List clips = layer().itemsWithSession(*session);
    open(session);
    QSignalSpy saved(m_screen.data(), &PreviewViewController::saveFinished);
    m_screen->save();
    ASSERT_TRUE(m_screen->isSaving());
    // The note was created meanwhile: delivery deletes the session with its clips.
    layer().deleteSession(*session);
    ASSERT_TRUE(testsupport::waitFor([&] { return !saved.isEmpty(); }));
    EXPECT_FALSE(saved.last().at(0).toBool());
    expectDeleted(*session, clips);
    EXPECT_EQ(TWClipSession::count(), 0u);
}

// The screen shows a session on its way; the send fails while a save reads the page. The save writes
// the page's edits and keeps the failure, so the session shows as failed and can be resent.
TEST_F(PreviewScreen, ASaveKeepsAFailureStoredWhileItReadThePage)
{
    const TWClipSession::Ptr session = sessionWithTexts({QStringLiteral("One")});
    layer().updateSession(*session, TWClipSessionStateSending);
    open(TWClipSession::find(session->key()));
    m_screen->previewView()->setTitle(QStringLiteral("Kept title"));
    QSignalSpy saved(m_screen.data(), &PreviewViewController::saveFinished);
    m_screen->save();
    ASSERT_TRUE(m_screen->isSaving());
    const TWClipSession::Ptr sender = TWClipSession::find(session->key());
    sender->setErrorKind(TWClipSessionErrorKindRateLimit);
    layer().updateSession(*sender, TWClipSessionStateFailed);
    ASSERT_TRUE(testsupport::waitFor([&] { return !saved.isEmpty(); }));
    EXPECT_TRUE(saved.last().at(0).toBool());
    const TWClipSession::Ptr stored = TWClipSession::find(session->key());
    EXPECT_EQ(stored->state(), TWClipSessionStateFailed);
    EXPECT_EQ(stored->errorKind(), TWClipSessionErrorKindRateLimit);
    EXPECT_EQ(stored->title(), QStringLiteral("Kept title"));
}

// The engine answers the page reads still on their way when the page goes, while the screen is being
// destroyed: that answer is no failed save to tell the user about.
TEST_F(PreviewScreen, ClosingTheScreenWhileASaveReadsThePageShowsNothing)
{
    const TWClipSession::Ptr session = sessionWithTexts({QStringLiteral("One")});
    open(session);
    m_screen->previewView()->setTitle(QStringLiteral("Not yet stored"));
    m_screen->save();
    ASSERT_TRUE(m_screen->isSaving());
    m_navigation.reset();
    ASSERT_TRUE(m_screen.isNull());
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_alerts.alerts.isEmpty()) << m_alerts.alerts.first().title.toStdString();
    EXPECT_EQ(TWClipSession::find(session->key())->title(), QStringLiteral("Page")) << "nothing was written";
}

// The note was created (its session deleted) before the screen heard of it: Send must not make a
// second note of a session that is no longer there.
TEST_F(PreviewScreen, SendingASessionSentMeanwhileQueuesNothing)
{
    const TWClipSession::Ptr session = sessionWithTexts({QStringLiteral("One")});
    open(session);
    layer().deleteSession(*session);
    m_screen->sendNote();
    ASSERT_TRUE(waitLeft());
    EXPECT_EQ(m_delegate.lastSession, nullptr);
    EXPECT_EQ(manager().queue().operationCount(), 0);
    EXPECT_TRUE(m_service.calls(Store::Personal, "createNote").empty());
    EXPECT_EQ(TWClipSession::count(), 0u);
}

// The same, one step later: Send's save found the session and wrote it, and the delivery made the
// note and deleted the session before the page's content came back to be queued. The screen hears of
// that completion only afterwards; its queued copy must not make a second note.
TEST_F(PreviewScreen, SendingASessionSentJustAfterItsSaveQueuesNothing)
{
    const TWClipSession::Ptr session = sessionWithTexts({QStringLiteral("One")});
    open(session);
    QSignalSpy saved(m_screen.data(), &PreviewViewController::saveFinished);
    const QMetaObject::Connection delivered = QObject::connect(
        m_screen.data(), &PreviewViewController::saveFinished, m_screen.data(), [&](bool stored) {
            if (stored)
                layer().deleteSession(*session); // what the delivery does once its note is made
        });
    m_screen->sendNote();
    ASSERT_TRUE(waitLeft());
    QObject::disconnect(delivered);
    ASSERT_EQ(saved.size(), 1);
    EXPECT_TRUE(saved.first().at(0).toBool()) << "the save itself found the session";
    EXPECT_EQ(m_delegate.lastSession, nullptr);
    ASSERT_TRUE(testsupport::waitFor([&] { return manager().queue().operationCount() == 0; },
                                     std::chrono::seconds(20)));
    EXPECT_TRUE(m_service.calls(Store::Personal, "createNote").empty());
    EXPECT_EQ(TWClipSession::count(), 0u);
}

// The user opens a session whose resend is on its way and sends it: the screen queues no second note
// and leaves with its session, which the resend then delivers.
TEST_F(PreviewScreen, SendingASessionWhoseResendIsOnItsWayMakesOneNote)
{
    const auto resend = std::make_shared<fakeevernote::ReplyGate>();
    m_service.script(Store::Personal, "createNote", Reply().heldBy(resend));
    const TWClipSession::Ptr session = sessionWithTexts({QStringLiteral("One")});
    ASSERT_TRUE(manager().createNoteWithSession(std::make_shared<TWClipSession>(*session),
                                                QStringLiteral("<p>One</p>")));
    ASSERT_TRUE(testsupport::waitFor([&] { return resend->heldCount() == 1; }));
    open(session);
    apptest::NotificationRecorder completed(CreateNoteOperationDidCompletedNotification);
    m_screen->sendNote();
    ASSERT_TRUE(waitLeft());
    EXPECT_NE(m_delegate.lastSession, nullptr) << "left as after any send, with its session";
    resend->release();
    ASSERT_TRUE(testsupport::waitFor([&] { return manager().queue().operationCount() == 0; },
                                     std::chrono::seconds(20)));
    EXPECT_EQ(m_service.calls(Store::Personal, "createNote").size(), 1u);
    EXPECT_EQ(TWClipSession::count(), 0u);
}

TEST_F(PreviewScreen, SendingDeliversThePageWithItsHighlightsAndLeaves)
{
    const TWClipSession::Ptr session =
        sessionWithTexts({QStringLiteral("Coffee grows on trees"), QStringLiteral("Tea grows on bushes")});
    const TWClip::List clips = layer().itemsWithSession(*session);
    open(session);
    m_screen->previewView()->setTitle(QStringLiteral("Plants"));
    m_screen->previewView()->tagTextField()->setText(QStringLiteral("botany"));
    ASSERT_TRUE(run(selectWordScript(clips[1]->key(), QStringLiteral("bushes"))).toBool());
    m_screen->previewView()->highlightSelectedText();

    apptest::NotificationRecorder completed(CreateNoteOperationDidCompletedNotification);
    const qint64 sentAfter = QDateTime::currentSecsSinceEpoch();
    m_screen->sendNote();
    EXPECT_FALSE(m_screen->sendButton()->isEnabled());
    ASSERT_TRUE(
        testsupport::waitFor([&] { return completed.names().size() == 1; }, std::chrono::seconds(20)));
    ASSERT_TRUE(waitLeft());

    const std::vector<edam::Note> notes = sentNotes();
    ASSERT_EQ(notes.size(), 1u);
    expectNote(notes.front(), {"Plants", session->url().toStdString(), {"botany"}, {}, sentAfter});
    const QString content = QString::fromStdString(notes.front().content);
    EXPECT_TRUE(content.contains(QStringLiteral("Coffee grows on trees")));
    // The highlight reaches the note as a coloured span around its words.
    const QRegularExpression highlighted(QStringLiteral("<span[^>]*background-color[^>]*>bushes</span>"));
    EXPECT_TRUE(highlighted.match(content).hasMatch()) << content.toStdString();
    ASSERT_TRUE(testsupport::waitFor([&] { return manager().queue().operationCount() == 0; }));
    expectDeleted(*session, clips);
}

// Send stores "sending" (the list shows it; a restart turns it into a failure) until the service has
// answered.
TEST_F(PreviewScreen, SendingStoresItsStateUntilTheServiceAnswers)
{
    const auto answer = std::make_shared<fakeevernote::ReplyGate>();
    m_service.script(
        Store::Personal, "createNote",
        Reply::throwing(fakeevernote::userException(edam::EDAMErrorCode::BAD_DATA_FORMAT, "Note.title"))
            .heldBy(answer));
    const TWClipSession::Ptr session = sessionWithTexts({QStringLiteral("One")});
    open(session);
    apptest::NotificationRecorder failed(CreateNoteOperationDidFailedNotification);
    const auto stateStored = [&] { return TWClipSession::find(session->key())->state(); };
    m_screen->sendNote();
    ASSERT_TRUE(testsupport::waitFor([&] { return answer->heldCount() == 1; }, std::chrono::seconds(20)));
    EXPECT_TRUE(testsupport::waitFor([&] { return stateStored() == TWClipSessionStateSending; }));
    answer->release();
    ASSERT_TRUE(testsupport::waitFor([&] { return failed.names().size() == 1; }, std::chrono::seconds(20)));
    EXPECT_EQ(stateStored(), TWClipSessionStateFailed);
}

TEST_F(PreviewScreen, AFailedSendShowsItsErrorInAnAlertAndTheBanner)
{
    m_service.script(
        Store::Personal, "createNote",
        Reply::throwing(fakeevernote::userException(edam::EDAMErrorCode::BAD_DATA_FORMAT, "Note.title")));
    const TWClipSession::Ptr session = sessionWithTexts({QStringLiteral("One")});
    open(session);
    const int plainInset = m_screen->previewView()->topInset();
    apptest::NotificationRecorder failed(CreateNoteOperationDidFailedNotification);
    // Sent from the list, while the screen is shown (the screen only watches).
    layer().updateSession(*session, TWClipSessionStateSending);
    manager().createNoteWithSession(session, QStringLiteral("<p>One</p>"));
    ASSERT_TRUE(testsupport::waitFor([&] { return failed.names().size() == 1; }, std::chrono::seconds(20)));
    ASSERT_TRUE(testsupport::waitFor([&] { return !m_alerts.alerts.isEmpty(); }));

    const TWClipSession::Ptr stored = TWClipSession::find(session->key());
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->state(), TWClipSessionStateFailed);
    EXPECT_EQ(m_alerts.alerts.last().title, stored->errorTitle());
    EXPECT_EQ(m_alerts.alerts.last().message, stored->errorMessage());
    EXPECT_EQ(m_alerts.alerts.last().cancelButtonTitle, QStringLiteral("Cancel"));
    // The screen shows the failed session again, with its banner.
    ASSERT_TRUE(testsupport::waitFor([&] {
        return m_screen->previewView()->messageView()->title() == stored->errorTitle() &&
               m_screen->isLoaded();
    }));
    EXPECT_TRUE(m_screen->previewView()->messageView()->isVisible());
    EXPECT_EQ(m_screen->previewView()->topInset(), plainInset + PreviewView::kMessageHeight);
    EXPECT_EQ(m_delegate.calls, 0) << "a failed send leaves the screen up";
    EXPECT_EQ(rightItems(), QStringList{QStringLiteral("Send")});

    // The user sends it again: the failed session is still stored, so it is queued and delivered.
    m_screen->sendNote();
    ASSERT_TRUE(waitLeft());
    ASSERT_TRUE(testsupport::waitFor([&] { return TWClipSession::find(session->key()) == nullptr; },
                                     std::chrono::seconds(20)));
    EXPECT_EQ(m_service.calls(Store::Personal, "createNote").size(), 2u);
}

TEST_F(PreviewScreen, ScreenshotsOfAPhoneAndAPad)
{
    const TWClipSession::Ptr session = sessionWithTexts(
        {QStringLiteral("The best coffee in town is brewed slowly, by hand, one cup at a time."),
         QStringLiteral("Tea is steeped for four minutes in water just off the boil.")});
    session->setTags({QStringLiteral("coffee"), QStringLiteral("reading")});
    session->setTitle(QStringLiteral("Coffee and tea"));
    session->setErrorTitle(QStringLiteral("Network Error"));
    session->setErrorMessage(
        QStringLiteral("There was a problem connecting to Evernote. Please try again later."));
    session->setState(TWClipSessionStateFailed);
    ASSERT_TRUE(session->save());
    const TWNotebook::Ptr notebook =
        storedNotebook(QStringLiteral("guid-1"), QStringLiteral("Reading list"), true);

    for (const auto &[name, size] : {std::pair{QStringLiteral("preview-phone"), QSize(320, 568)},
                                     std::pair{QStringLiteral("preview-pad"), QSize(768, 1024)}}) {
        m_navigation.reset();
        open(TWClipSession::find(session->key()), size);
        EXPECT_EQ(m_screen->previewView()->notebook(), notebook->name());
        // The page starts below the header.
        const auto padding = [&] {
            return run(QStringLiteral("parseInt(document.body.style.paddingTop || '0')")).toInt();
        };
        EXPECT_TRUE(testsupport::waitFor([&] { return padding() == m_screen->previewView()->topInset(); }))
            << padding() << " " << m_screen->previewView()->topInset();
        ASSERT_TRUE(
            waitForPaintedText(m_screen->previewView()->webView(), m_screen->previewView()->topInset()));
        const QString path = saveScreenshot(m_navigation.get(), name);
        EXPECT_TRUE(QFile::exists(path));
        // The picture shows the page as laid out: its clips below the header, not under it.
        EXPECT_TRUE(showsTextFrom(m_screen->previewView()->webView()->grab().toImage(),
                                  m_screen->previewView()->topInset()))
            << "the page was drawn under the header in " << qPrintable(path);
    }
}

} // namespace

namespace {

using PreviewScreenEdits = PreviewScreenTest;

// A web clip whose markup names an anchor, a picture (its host on this machine, never answering) and a
// map, as a note may.
QString namedMarkup(const testsupport::UnresponsivePort &host)
{
    return QStringLiteral("<p><a name=\"chapter-2\">Chapter 2</a> begins here.</p>"
                          "<p><img name=\"fig1\" src=\"%1fig1.png\" alt=\"Figure 1\" /></p>"
                          "<map name=\"places\"><area shape=\"rect\" coords=\"0,0,10,10\" "
                          "href=\"https://example.com/\" /></map>")
        .arg(host.url().toString());
}

// A web clip of that markup, in a session of its own.
TWClip::Ptr namedClip(TWDatabaseManager &layer, const testsupport::UnresponsivePort &host)
{
    const TWClip::Ptr clip = layer.createWebClip(QStringLiteral("https://example.com/book"),
                                                 namedMarkup(host), QStringLiteral("Chapter 2 begins here."),
                                                 QStringLiteral("Book"), {}, std::nullopt, "book");
    EXPECT_NE(clip, nullptr);
    return clip;
}

TEST_F(PreviewScreenEdits, BackWithoutAnEditWritesNothing)
{
    testsupport::UnresponsivePort host;
    TWClip::Ptr clip;
    ASSERT_NO_FATAL_FAILURE(clip = namedClip(layer(), host));
    const TWClipSession::Ptr session = TWClipSession::find(clip->sessionId());
    const auto snapshot = [&] { return modeltest::ModelTest::m_manager->connection()->snapshot(); };
    open(session);
    const quint64 before = snapshot();
    m_screen->back();
    ASSERT_TRUE(waitLeft());
    QTest::qWait(200);
    EXPECT_EQ(snapshot(), before);
    EXPECT_TRUE(TWClip::find(clip->key())->contentHtml().isEmpty());
}

// Every save keeps the names a note allows (anchors, pictures, maps), and so does the note.
TEST_F(PreviewScreenEdits, NamesOfAnchorsPicturesAndMapsAreKeptBySavesAndTheNote)
{
    testsupport::UnresponsivePort host;
    TWClip::Ptr clip;
    ASSERT_NO_FATAL_FAILURE(clip = namedClip(layer(), host));
    const TWClipSession::Ptr session = TWClipSession::find(clip->sessionId());
    const std::pair<QString, QString> edits[] = {{QStringLiteral("begins"), QStringLiteral("starts")},
                                                 {QStringLiteral("here"), QStringLiteral("there")}};
    for (const auto &[word, typed] : edits) {
        open(session);
        ASSERT_TRUE(run(selectWordScript(clip->key(), word)).toBool());
        QTest::keyClicks(m_screen->previewView()->webView()->focusProxy(), typed);
        const QString read = QStringLiteral("viewController.contentTextOfClip(\"%1\")").arg(clip->key());
        ASSERT_TRUE(testsupport::waitFor([&] { return run(read).toString().contains(typed); }));
        m_screen->back();
        ASSERT_TRUE(waitLeft());
        const QString saved = TWClip::find(clip->key())->contentHtml();
        EXPECT_TRUE(saved.contains(QStringLiteral("<a name=\"chapter-2\">"))) << saved.toStdString();
        EXPECT_TRUE(saved.contains(QStringLiteral("name=\"fig1\""))) << saved.toStdString();
        EXPECT_TRUE(saved.contains(QStringLiteral("<map name=\"places\">"))) << saved.toStdString();
        m_delegate.calls = 0;
    }

    open(session);
    apptest::NotificationRecorder completed(CreateNoteOperationDidCompletedNotification);
    m_screen->sendNote();
    ASSERT_TRUE(
        testsupport::waitFor([&] { return completed.names().size() == 1; }, std::chrono::seconds(30)));
    ASSERT_TRUE(waitLeft());
    const QString content = QString::fromStdString(sentNotes().front().content);
    EXPECT_TRUE(content.contains(QStringLiteral("name=\"fig1\""))) << content.toStdString();
    EXPECT_TRUE(content.contains(QStringLiteral("<map name=\"places\">"))) << content.toStdString();
    EXPECT_TRUE(content.contains(QStringLiteral("<a name=\"chapter-2\">Chapter 2</a> starts there.")))
        << content.toStdString();
}

// A picture whose host never answers: Send, Arrange and Back can be used and the header's spacing is
// right as soon as the text is in; a send then keeps the picture as the note has it.
TEST_F(PreviewScreenEdits, APictureWhoseHostNeverAnswersHoldsNothingBack)
{
    const previewtest::UnansweringPictureHost host;
    const QString picture = host.pictureAddress();
    const TWClip::Ptr first = layer().createWebClip(
        QStringLiteral("https://example.com/slow"),
        QStringLiteral("<h1>Chapter one</h1><p><img src=\"%1\" /> under the heading</p>").arg(picture),
        QStringLiteral("Chapter one"), QStringLiteral("Slow"), {}, std::nullopt, "slow");
    ASSERT_NE(first, nullptr);
    layer().createWebClip(QStringLiteral("https://example.com/slow"), QStringLiteral("<p>Second</p>"),
                          QStringLiteral("Second"), QStringLiteral("Slow"), {}, std::nullopt, "second");
    const TWClipSession::Ptr session = TWClipSession::find(first->sessionId());
    open(session);
    EXPECT_FALSE(run(QStringLiteral("document.querySelector('div.clip img').complete")).toBool())
        << "the page was ready only once its picture had ended";
    EXPECT_TRUE(m_screen->sendButton()->isEnabled());
    EXPECT_TRUE(m_screen->arrangeButton()->isEnabled());
    EXPECT_TRUE(m_screen->backButton()->isEnabled());
    PreviewView *view = m_screen->previewView();
    ASSERT_TRUE(testsupport::waitFor([&] {
        return view->topInset() > 0 && run(QStringLiteral("document.body.style.paddingTop")).toString() ==
                                           QStringLiteral("%1px").arg(view->topInset());
    }));
    EXPECT_FALSE(run(QStringLiteral("document.querySelector('div.clip img').complete")).toBool());
    // The heading starts below the header.
    EXPECT_GE(
        run(QStringLiteral("document.querySelector('div.clip h1').getBoundingClientRect().top")).toDouble(),
        view->topInset());

    apptest::NotificationRecorder completed(CreateNoteOperationDidCompletedNotification);
    m_screen->sendNote();
    ASSERT_TRUE(
        testsupport::waitFor([&] { return completed.names().size() == 1; }, std::chrono::seconds(30)));
    ASSERT_TRUE(waitLeft());
    const QString content = QString::fromStdString(sentNotes().front().content);
    EXPECT_TRUE(content.contains(picture)) << content.toStdString();
}

} // namespace
