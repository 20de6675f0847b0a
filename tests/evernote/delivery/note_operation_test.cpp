// One session sent as one note: the note record the service receives, what success and failure leave
// in the store and the settings, the notebook the note goes to, and the texts of each failure.
#include "DeliveryTestSupport.h"

#include "Models/CleanupDatabaseInitializer.h"
#include "Models/EvernoteTemplate.h"
#include "Models/TWGripnelHelpers.h"
#include "evernote/EvernoteError.h"
#include "platform/OperationQueue.h"
#include "webcontent/TWENMLValidator.h"
#include "common/TestSupport.h"
#include "webcontent/TWTidyAllocator.h"

#include <QFile>

#include <mstch/mstch.hpp>

using namespace deliverytest;
using fakeevernote::notFoundException;
using fakeevernote::systemException;
using fakeevernote::userException;

namespace {

const QString kUsageExceeded =
    QStringLiteral("Evernote usage has been temporarily exceeded. Please try again later.");

} // namespace

class NoteOperation : public DeliveryTest
{
protected:
    struct Sent
    {
        TWClipSession::Ptr session;
        TWClip::List clips;
    };
    // Sends a session of one text clip while the store refuses every commit that touches a clip, as a
    // full disk refuses the removal of the sent clips, and waits until `reached` answers true of the
    // session, or the send has ended as if the removal had been stored. `prepare` brings the session
    // to the state it is sent from.
    Sent sendWhileTheClipsRemovalIsRefused(const std::function<bool(const TWClipSession &)> &reached,
                                           const std::function<void(TWClipSession &)> &prepare = {})
    {
        Sent sent{textSession(), {}};
        if (prepare)
            prepare(*sent.session);
        sent.clips = layer().itemsWithSession(*sent.session);
        failCommitsTouching(TWClip::staticCollectionName());
        EXPECT_TRUE(manager().createNoteWithSession(sent.session, pageOf(sent.clips)));
        EXPECT_TRUE(testsupport::waitFor(
            [&] {
                return reached(*sent.session) || (!m_service.calls(Store::Personal, "createNote").empty() &&
                                                  manager().queue().operationCount() == 0);
            },
            std::chrono::seconds(20)));
        return sent;
    }
};

// The whole note of a session with an address, text, two images and tags; its data files live in a
// folder whose path has a space and non-ASCII letters, as a user's home folder may.
TEST_F(NoteOperation, SendsTheSessionAsOneNoteAndDeletesIt)
{
    TWClip::setDataFileDirectoryForTesting(m_dir.path(QStringLiteral("Données du clip")));
    const QByteArray first(2048, 'a');
    const QByteArray second = QByteArray("\x89PNG second image");
    const TWClip::Ptr web = layer().createWebClip(
        QStringLiteral("https://example.com/article"), QStringLiteral("<p>Körper text</p>"),
        QStringLiteral("Körper text"), QStringLiteral("Article"), {}, std::nullopt, {});
    TWClipSession::Ptr session = TWClipSession::find(web->sessionId());
    const TWClip::Ptr image1 = layer().createImageClip(first, {}, "image/png", std::nullopt, session);
    const TWClip::Ptr image2 = layer().createImageClip(second, {}, "image/jpeg", std::nullopt, session);
    session = reload(*session);
    session->setTitle(QStringLiteral("My title"));
    session->setTags({QStringLiteral("work"), QStringLiteral("  "), QString(), QStringLiteral("a,b")});
    layer().updateSession(*session, TWClipSessionStateSending);
    const TWClip::List clips = layer().itemsWithSession(*session);
    ASSERT_EQ(clips.size(), 3);
    apptest::NotificationRecorder recorder;

    const qint64 before = QDateTime::currentSecsSinceEpoch();
    EXPECT_EQ(send(session), nullptr);

    const std::vector<edam::Note> notes = sentNotes();
    ASSERT_EQ(notes.size(), 1u);
    const edam::Note &note = notes.front();
    expectNote(note, {"My title", "https://example.com/article", {"work", "ab"}, {first, second}, before});
    const QString content = QString::fromStdString(note.content);
    // The converter writes the letter as the DTD's entity.
    EXPECT_TRUE(content.contains(QStringLiteral("<p>K&ouml;rper text</p>"))) << content.toStdString();
    EXPECT_FALSE(note.__isset.notebookGuid);
    ASSERT_EQ(note.resources.size(), 2u);
    EXPECT_EQ(QString::fromStdString(note.resources[1].mime), QStringLiteral("image/jpeg"));
    EXPECT_FALSE(content.contains(QStringLiteral("<img")));

    EXPECT_TRUE(recorder.names().contains(CreateNoteOperationWillBeginNotification));
    EXPECT_TRUE(recorder.names().contains(CreateNoteOperationDidCompletedNotification));
    EXPECT_FALSE(recorder.names().contains(CreateNoteOperationDidFailedNotification));
    expectDeleted(*session, clips);
    EXPECT_EQ(m_settings->numberOfSentClip(), 1u);
    TWClip::setDataFileDirectoryForTesting(m_dataFolder);
}

TEST_F(NoteOperation, AnUntitledSessionTakesItsFirstClipsTitle)
{
    const TWClipSession::Ptr session = textSession(QStringLiteral("First line of the clip"));
    session->setTitle(QStringLiteral(" \n "));
    layer().updateSession(*session, TWClipSessionStateSending);
    const QString expected = TWGripnelHelpers::titleWithClip(*layer().itemsWithSession(*session).first());
    send(session);
    ASSERT_EQ(sentNotes().size(), 1u);
    EXPECT_EQ(QString::fromStdString(sentNotes().front().title), expected);
}

// Every kind of failure the service or the transport gives, and what the session shows for it.
TEST_F(NoteOperation, WritesEachFailureOntoTheSession)
{
    struct Case
    {
        const char *name;
        Reply reply;
        QString kind;
        QString title;
        QString message; // empty: the error's description, checked non-empty
        QString logged;
    };
    const Case cases[] = {
        {"rate limit", Reply::throwing(systemException(edam::EDAMErrorCode::RATE_LIMIT_REACHED, 60)),
         TWClipSessionErrorKindRateLimit, "Usage Exceeded", kUsageExceeded, "Rate limit reached: "},
        {"a body that is no answer", Reply::garbage("not thrift"), TWClipSessionErrorKindNetwork,
         "Network Error", "There was a problem connecting to Evernote. Please try again later.", ""},
        {"service code 5", Reply::throwing(userException(edam::EDAMErrorCode::DATA_REQUIRED, "Note.title")),
         TWClipSessionErrorKindOther, "Evernote Error", "", "Evernote Error: "},
        {"service code 1", Reply::throwing(userException(edam::EDAMErrorCode::UNKNOWN)),
         TWClipSessionErrorKindOther, "Evernote Error", "", "Unknown evernote error: "},
        {"service code 20",
         Reply::throwing(userException(edam::EDAMErrorCode::BUSINESS_SECURITY_LOGIN_REQUIRED)),
         TWClipSessionErrorKindOther, "Evernote Error", "", "Unknown evernote error: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_manager.reset();
        m_settings->setRateLimitEndsAt({});
        m_service.script(Store::Personal, "createNote", c.reply);
        apptest::NotificationRecorder recorder(CreateNoteOperationDidFailedNotification);
        const int loggedBefore = c.logged.isEmpty() ? 0 : logged(c.logged);

        const TWClipSession::Ptr stored = send(textSession());

        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored->state(), TWClipSessionStateFailed);
        EXPECT_EQ(stored->errorKind(), c.kind);
        EXPECT_EQ(stored->errorTitle(), c.title);
        if (c.message.isEmpty()) {
            EXPECT_FALSE(stored->errorMessage().isEmpty());
        } else {
            EXPECT_EQ(stored->errorMessage(), c.message);
        }
        if (!c.logged.isEmpty()) {
            EXPECT_EQ(logged(c.logged), loggedBefore + 1);
        }
        EXPECT_EQ(recorder.names().size(), 1);
    }
    EXPECT_EQ(m_settings->numberOfSentClip(), 0u);
}

// A transport failure with an HTTP error under it shows that error's description; title and kind
// stay the network's. The request is not repeated: the service may have taken it.
TEST_F(NoteOperation, ADroppedRequestShowsTheUnderlyingErrorAndIsNotRetried)
{
    m_service.script(Store::Personal, "createNote", Reply::drop());
    const TWClipSession::Ptr stored = send(textSession());
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->errorKind(), TWClipSessionErrorKindNetwork);
    EXPECT_EQ(stored->errorTitle(), QStringLiteral("Network Error"));
    EXPECT_NE(stored->errorMessage(),
              QStringLiteral("There was a problem connecting to Evernote. Please try again later."));
    EXPECT_FALSE(stored->errorMessage().isEmpty());
    EXPECT_EQ(m_service.calls(Store::Personal, "createNote").size(), 1u);
}

TEST_F(NoteOperation, FallsBackToTheDefaultNotebookWhenTheServiceLostTheChosenOne)
{
    const TWNotebook::Ptr chosen = storedNotebook("guid-chosen", "Chosen");
    storedNotebook("guid-default", "Default");
    m_settings->setDefaultNotebookName(QStringLiteral("Default"));
    m_settings->setLastUpdateNotebooksAt(QDateTime::currentDateTimeUtc());

    struct Case
    {
        const char *name;
        QString defaultName;
        std::optional<std::string> expectedGuid;
    };
    const Case cases[] = {
        {"another default notebook", "Default", "guid-default"},
        {"the lost notebook is the default", "Chosen", std::nullopt},
        {"no default notebook", QString(), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_settings->setDefaultNotebookName(c.defaultName);
        m_service.script(Store::Personal, "getNotebook", Reply::throwing(notFoundException("Notebook.guid")));
        TWClipSession::Ptr session = textSession();
        session->setNotebookId(chosen->key());
        session->save();
        const size_t sent = sentNotes().size();

        EXPECT_EQ(send(session), nullptr);

        ASSERT_EQ(sentNotes().size(), sent + 1);
        const edam::Note note = sentNotes().back();
        EXPECT_EQ(note.__isset.notebookGuid, c.expectedGuid.has_value());
        if (c.expectedGuid) {
            EXPECT_EQ(note.notebookGuid, *c.expectedGuid);
        }
        // The next launch refreshes the notebooks.
        EXPECT_FALSE(m_settings->lastUpdateNotebooksAt().isValid());
        EXPECT_GE(logged(QStringLiteral("Cannot find the notebook(Chosen)")), 1);
    }
}

TEST_F(NoteOperation, ChoosesTheNotebookOfTheSessionOrTheOneMarkedDefault)
{
    storedNotebook("guid-marked", "Marked", true);
    const TWNotebook::Ptr chosen = storedNotebook("guid-chosen", "Chosen");

    TWClipSession::Ptr withChoice = textSession();
    withChoice->setNotebookId(chosen->key());
    withChoice->save();
    send(withChoice);
    send(textSession());
    // A chosen notebook whose row is gone: no notebook at all, not the one marked default.
    TWClipSession::Ptr gone = textSession();
    gone->setNotebookId(QStringLiteral("no-such-notebook"));
    gone->save();
    send(gone);

    const std::vector<edam::Note> notes = sentNotes();
    ASSERT_EQ(notes.size(), 3u);
    EXPECT_EQ(notes[0].notebookGuid, "guid-chosen");
    EXPECT_EQ(notes[1].notebookGuid, "guid-marked");
    EXPECT_FALSE(notes[2].__isset.notebookGuid);
    EXPECT_EQ(m_service.calls(Store::Personal, "getNotebook").size(), 2u);
    EXPECT_EQ(logged(QStringLiteral("notebook is nil")), 1);
}

// A shared notebook's note is looked up and created in the share's store, never the personal one.
TEST_F(NoteOperation, SendsToTheStoreOfASharedNotebook)
{
    const TWNotebook::Ptr shared = sharedNotebook();
    TWClipSession::Ptr session = textSession();
    session->setNotebookId(shared->key());
    session->save();

    EXPECT_EQ(send(session), nullptr);

    EXPECT_EQ(m_service.calls(Store::Share, "getNotebook").size(), 1u);
    ASSERT_EQ(sentNotes(Store::Share).size(), 1u);
    EXPECT_EQ(sentNotes(Store::Share).front().notebookGuid, "guid-inner");
    EXPECT_TRUE(sentNotes(Store::Personal).empty());
    EXPECT_TRUE(m_service.calls(Store::Personal, "getNotebook").empty());
}

// Nothing goes without an image the page shows: the send fails as "other" and keeps the session.
TEST_F(NoteOperation, AMissingImageFileFailsTheSendAndKeepsTheSession)
{
    const TWClip::Ptr image = layer().createImageClip("image bytes", {}, "image/png", std::nullopt);
    TWClipSession::Ptr session = TWClipSession::find(image->sessionId());
    layer().updateSession(*session, TWClipSessionStateSending);
    TWClip::fileQueue()->sync([] {});
    ASSERT_TRUE(QFile::remove(m_dataFolder + "/" + image->dataFilename()));

    const TWClipSession::Ptr stored = send(session);

    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->state(), TWClipSessionStateFailed);
    EXPECT_EQ(stored->errorKind(), TWClipSessionErrorKindOther);
    EXPECT_EQ(stored->errorTitle(), QStringLiteral("Unknown Error"));
    EXPECT_TRUE(m_service.calls(Store::Personal, "createNote").empty());
    EXPECT_TRUE(storedElsewhere(image->key(), QStringLiteral("TWClip")));
}

// A page the repair gives up on (here: any page, under a cap nothing fits) fails the send with the
// repair's reason, and the session stays.
TEST_F(NoteOperation, APageTooComplexToRepairFailsTheSendWithTheReason)
{
    const testsupport::ScopedSetting<size_t> noFixedRoom(TWTidyAllocator::fixedBytes, 0);
    const testsupport::ScopedSetting<size_t> noRoomPerByte(TWTidyAllocator::bytesPerInputByte, 0);
    const TWClipSession::Ptr session = textSession();

    const TWClipSession::Ptr stored = send(session);

    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->state(), TWClipSessionStateFailed);
    EXPECT_EQ(stored->errorMessage(), QStringLiteral("The page is too complex to repair."));
    EXPECT_TRUE(m_service.calls(Store::Personal, "createNote").empty());
    EXPECT_EQ(layer().itemsWithSession(*stored).size(), 1u);
}

// Sends queued behind one on its way when the account is signed out: each session leaves "sending"
// and says why it was not sent; one the rate limit refused keeps its kind, so the resend after the
// next sign-in sends it.
TEST_F(NoteOperation, SendsCancelledBySigningOutSayWhy)
{
    manager().queue().setMaxConcurrentOperationCount(1);
    const auto firstNote = std::make_shared<ReplyGate>();
    m_service.script(Store::Personal, "createNote", Reply::with(edam::Note()).heldBy(firstNote));
    const TWClipSession::Ptr onItsWay = textSession(QStringLiteral("on its way"));
    const TWClipSession::Ptr fresh = textSession(QStringLiteral("fresh"));
    TWClipSession::Ptr refused = textSession(QStringLiteral("refused"));
    refused->setErrorKind(TWClipSessionErrorKindRateLimit);
    refused->setErrorTitle(QStringLiteral("Usage Exceeded"));
    refused->setErrorMessage(kUsageExceeded);
    layer().updateSession(*refused, TWClipSessionStateFailed);
    for (const TWClipSession::Ptr &session : {onItsWay, fresh, refused})
        ASSERT_TRUE(manager().createNoteWithSession(session, pageOf(layer().itemsWithSession(*session))));
    ASSERT_TRUE(testsupport::waitFor([&] { return firstNote->heldCount() == 1; }));

    manager().logout();
    firstNote->release();
    ASSERT_TRUE(testsupport::waitFor([&] { return manager().queue().operationCount() == 0; },
                                     std::chrono::seconds(20)));

    EXPECT_EQ(reload(*onItsWay), nullptr);
    EXPECT_EQ(m_service.calls(Store::Personal, "createNote").size(), 1u);
    const struct
    {
        TWClipSession::Ptr session;
        QString kind;
    } cases[] = {{fresh, TWClipSessionErrorKindOther}, {refused, TWClipSessionErrorKindRateLimit}};
    for (const auto &c : cases) {
        const TWClipSession::Ptr stored = reload(*c.session);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored->state(), TWClipSessionStateFailed);
        EXPECT_EQ(stored->errorKind(), c.kind);
        EXPECT_EQ(stored->errorTitle(), QStringLiteral("Signed Out"));
        EXPECT_EQ(stored->errorMessage(),
                  QStringLiteral("The account was signed out before the note was sent."));
    }
}

// Clips that join the session after its page was made (before the send starts, or while the note is
// on its way: the same address copied again) are not in the note and stay, in the session, which is
// one to edit and send again. The clips the note was made from go, with their files.
TEST_F(NoteOperation, ClipsThatJoinTheSessionDuringItsSendStay)
{
    const auto noteMade = std::make_shared<ReplyGate>();
    m_service.script(Store::Personal, "createNote", Reply::with(edam::Note()).heldBy(noteMade));
    const QString address = QStringLiteral("https://example.com/article");
    const QByteArray sentImage(1024, 's');
    const TWClip::Ptr web =
        layer().createWebClip(address, QStringLiteral("<p>first</p>"), QStringLiteral("first"),
                              QStringLiteral("Article"), {}, std::nullopt, {});
    TWClipSession::Ptr session = TWClipSession::find(web->sessionId());
    layer().createImageClip(sentImage, {}, QStringLiteral("image/png"), std::nullopt, reload(*session));
    session = reload(*session);
    session->setErrorKind(TWClipSessionErrorKindNetwork);
    session->setErrorTitle(QStringLiteral("Network Error"));
    layer().updateSession(*session, TWClipSessionStateSending);
    const TWClip::List sent = layer().itemsWithSession(*session);
    ASSERT_EQ(sent.size(), 2);
    const QString page = pageOf(sent);
    QSet<QString> shown;
    for (const TWClip::Ptr &clip : sent)
        shown.insert(clip->key());

    const TWClip::Ptr beforeStart = layer().createImageClip(
        QByteArray(512, 'b'), {}, QStringLiteral("image/png"), std::nullopt, reload(*session));
    ASSERT_TRUE(manager().createNoteWithSession(session, page, shown));
    ASSERT_TRUE(testsupport::waitFor([&] { return noteMade->heldCount() == 1; }));
    const TWClip::Ptr meanwhile =
        layer().createWebClip(address, QStringLiteral("<p>second</p>"), QStringLiteral("second"),
                              QStringLiteral("Article"), {}, std::nullopt, {});
    ASSERT_EQ(meanwhile->sessionId(), session->key());
    noteMade->release();
    ASSERT_TRUE(testsupport::waitFor([&] { return manager().queue().operationCount() == 0; },
                                     std::chrono::seconds(20)));

    ASSERT_EQ(sentNotes().size(), 1u);
    expectNote(sentNotes().front(), {"Article", address.toStdString(), {}, {sentImage}, 0});
    const TWClipSession::Ptr stored = reload(*session);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->state(), TWClipSessionStatePreview);
    EXPECT_TRUE(stored->errorKind().isEmpty());
    EXPECT_TRUE(stored->errorTitle().isEmpty());
    EXPECT_EQ(stored->clipCount(), 2);
    QStringList left;
    for (const TWClip::Ptr &clip : layer().itemsWithSession(*stored))
        left.append(clip->key());
    EXPECT_EQ(QSet<QString>(left.cbegin(), left.cend()),
              (QSet<QString>{beforeStart->key(), meanwhile->key()}));
    for (const TWClip::Ptr &clip : sent) {
        EXPECT_FALSE(storedElsewhere(clip->key(), QStringLiteral("TWClip")));
        EXPECT_FALSE(dataFileExists(*clip));
    }
    EXPECT_TRUE(dataFileExists(*beforeStart));
    EXPECT_EQ(m_settings->numberOfSentClip(), 1u);
}

TEST(EvernoteTemplateTest, WrapsTheBodyIntoAWholeDocument)
{
    const QString content =
        EvernoteTemplate::renderWithContent(QStringLiteral("<div>a &amp; <b>b</b></div>"));
    EXPECT_TRUE(content.contains(QStringLiteral("<en-note><div>a &amp; <b>b</b></div></en-note>")));
    EXPECT_TRUE(TWENMLValidator::validate(content)) << content.toStdString();
    try {
        EvernoteTemplate::renderWithContent(QString());
        ADD_FAILURE() << "no exception";
    } catch (const platform::Exception &exception) {
        EXPECT_EQ(exception.name(), platform::kInvalidArgumentException);
        EXPECT_EQ(exception.reason(), QStringLiteral("content cannot be nil!"));
    }
}

// The content is put into the rendered template rather than rendered with it: the note must come out
// exactly as the whole template rendered with the content would, for any content and for templates
// that escape it, use it twice, test it in sections or hold the text the content is put in for.
TEST(EvernoteTemplateTest, RendersAsTheWholeTemplateWithTheContentWould)
{
    const auto wholeRender = [](const QString &text, const QString &content) {
        return QString::fromStdString(
            mstch::render(text.toStdString(), mstch::map{{"content", content.toStdString()}}));
    };
    const QString templates[] = {
        EvernoteTemplate::sharedTemplate(),
        QStringLiteral("<en-note>{{content}}</en-note>"),
        QStringLiteral("<en-note>{{&content}}</en-note>"),
        QStringLiteral("<a>{{{content}}}</a><b>{{{content}}}</b>"),
        QStringLiteral("<a>{{{content}}}</a><b>{{content}}</b>"),
        QStringLiteral("<b>{{content}}</b><a>{{{content}}}</a>"),
        QStringLiteral("{{#content}}[{{{content}}}]{{/content}}{{^content}}none{{/content}}"),
        QStringLiteral("<&tarnwick-note-content-a&>{{{content}}}<&tarnwick-note-content-b&>"),
        QStringLiteral("no content here"),
    };
    const QString bodies[] = {
        QStringLiteral(""),
        QStringLiteral("<div>a &amp; <b>b</b></div>"),
        QStringLiteral("{{content}} {{{content}}} }}{{ {{#content}}"),
        QStringLiteral("& < > \" ' &amp;"),
        QStringLiteral("caf\u00e9 \u2013 \u65e5\u672c \U0001F600"),
        QStringLiteral("<&tarnwick-note-content-a&>"),
        QString::fromUtf8("a\0b", 3),
    };
    ASSERT_FALSE(templates[0].isEmpty());
    for (const QString &text : templates) {
        for (const QString &body : bodies) {
            EXPECT_EQ(EvernoteTemplate::render(text, body), wholeRender(text, body))
                << "template: " << text.toStdString() << "\nbody: " << body.toStdString();
        }
    }
    for (const QString &body : bodies) {
        QString moved = body;
        moved.detach();
        EXPECT_EQ(EvernoteTemplate::renderWithContent(std::move(moved)), wholeRender(templates[0], body))
            << body.toStdString();
    }
    // A lone surrogate stays in the text; the request carries the same UTF-8 either way.
    const QString loneSurrogate = QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b");
    EXPECT_EQ(EvernoteTemplate::renderWithContent(loneSurrogate).toUtf8(),
              wholeRender(templates[0], loneSurrogate).toUtf8());
}

// The user deleted the session while its note was on its way and the service refused the note:
// storing the failure would bring the session back, empty.
TEST_F(NoteOperation, ASessionDeletedWhileItsNoteIsOnItsWayStaysDeleted)
{
    const auto refusal = std::make_shared<ReplyGate>();
    m_service.script(Store::Personal, "createNote",
                     Reply::throwing(userException(edam::EDAMErrorCode::DATA_REQUIRED)).heldBy(refusal));
    const TWClipSession::Ptr session = textSession();
    manager().createNoteWithSession(session, pageOf(layer().itemsWithSession(*session)));
    ASSERT_TRUE(testsupport::waitFor([&] { return refusal->heldCount() == 1; }));
    layer().deleteSession(*session);
    refusal->release();

    ASSERT_TRUE(testsupport::waitFor([&] { return manager().queue().operationCount() == 0; },
                                     std::chrono::seconds(20)));
    EXPECT_EQ(reload(*session), nullptr);
    EXPECT_EQ(TWClipSession::count(), 0u);
}

// Named anchors of a web clip reach the note as anchors, so the note's own links to them lead
// somewhere; a script target on one of them still goes. The resend renders the session page the
// preview shows, so the page template's markup is converted as it is at Send.
TEST_F(NoteOperation, NamedAnchorsOfAClipArriveAsAnchors)
{
    const TWClip::Ptr web = layer().createWebClip(
        QStringLiteral("https://example.com/book"),
        QStringLiteral(
            "<h2><a name=\"chapter-2\">Chapter 2</a></h2><p><a href=\"#chapter-2\">Back to the chapter</a> "
            "<a name=\"run\" href=\"javascript:run()\">Run</a></p>"),
        QStringLiteral("Chapter 2"), QStringLiteral("Book"), {}, std::nullopt, {});
    TWClipSession::Ptr session = TWClipSession::find(web->sessionId());
    session->setErrorKind(TWClipSessionErrorKindRateLimit);
    layer().updateSession(*session, TWClipSessionStateFailed);

    manager(false, true).start();
    ASSERT_TRUE(testsupport::waitFor([&] { return reload(*session) == nullptr; }, std::chrono::seconds(20)));

    ASSERT_EQ(sentNotes().size(), 1u);
    const QString content = QString::fromStdString(sentNotes().front().content);
    EXPECT_TRUE(TWENMLValidator::validate(content)) << content.toStdString();
    EXPECT_TRUE(content.contains(QStringLiteral("<a name=\"chapter-2\">Chapter 2</a>")))
        << content.toStdString();
    EXPECT_TRUE(content.contains(
        QStringLiteral("<a href=\"https://example.com/book#chapter-2\">Back to the chapter</a>")))
        << content.toStdString();
    EXPECT_TRUE(content.contains(QStringLiteral("<a name=\"run\">Run</a>"))) << content.toStdString();
    EXPECT_FALSE(content.contains(QStringLiteral("javascript"))) << content.toStdString();
}

// The service made the note but the store refuses to remove its clips (a full disk): the removal is
// tried again until the store takes it, and meanwhile the session cannot be sent a second time.
TEST_F(NoteOperation, ASentNoteWhoseClipsCannotBeRemovedYetIsNeverSentTwice)
{
    const auto [session, clips] = sendWhileTheClipsRemovalIsRefused(
        [&](const TWClipSession &) { return logged(QStringLiteral("sent clips could not be removed")) > 0; });
    EXPECT_EQ(sentNotes().size(), 1u);
    EXPECT_EQ(manager().queue().operationCount(), 1) << "the send is not over while its clips stay";
    EXPECT_FALSE(manager().createNoteWithSession(reload(*session), pageOf(clips)));
    ASSERT_TRUE(reload(*session));
    EXPECT_EQ(reload(*session)->state(), TWClipSessionStateSending);

    letCommitsThrough();
    EXPECT_TRUE(testsupport::waitFor([&] { return manager().queue().operationCount() == 0; },
                                     std::chrono::seconds(20)));
    expectDeleted(*session, clips);
    EXPECT_EQ(sentNotes().size(), 1u);
    EXPECT_EQ(m_settings->numberOfSentClip(), 1u);
}

// The program ends while the store still refuses the removal: what it took of the retry, that the
// service has the note, makes the next start remove the sent clips, not offer the session to send
// again as a failed one (a second note). So too for a session the rate limit refused, which its
// resend sends while it stays "failed" in the store, and which the next start would resend.
TEST_F(NoteOperation, ASentNoteWhoseClipRemovalOutlivesTheProgramIsRemovedAtTheNextStart)
{
    for (const bool resent : {false, true}) {
        SCOPED_TRACE(resent ? "resent after the rate limit" : "sent from the preview");
        const size_t notesBefore = sentNotes().size();
        const auto [session, clips] = sendWhileTheClipsRemovalIsRefused(
            [&](const TWClipSession &sent) {
                const TWClipSession::Ptr stored = reload(sent);
                return stored && !stored->sentClipKeys().isEmpty();
            },
            [&](TWClipSession &unsent) {
                if (!resent)
                    return;
                unsent.setErrorKind(TWClipSessionErrorKindRateLimit);
                ASSERT_TRUE(layer().updateSession(unsent, TWClipSessionStateFailed));
            });
        ASSERT_EQ(sentNotes().size(), notesBefore + 1);
        ASSERT_EQ(reload(*session)->state(), TWClipSessionStateSending);

        // The next start, with room on the disk again, before this run's retry comes.
        letCommitsThrough();
        CleanupDatabaseInitializer::updateSendingState();
        expectDeleted(*session, clips);
        manager().resendNotesWithRateLimit();
        EXPECT_TRUE(testsupport::waitFor([&] { return manager().queue().operationCount() == 0; },
                                         std::chrono::seconds(20)));
        EXPECT_EQ(sentNotes().size(), notesBefore + 1);
    }
}
