// A send whose end this run cannot know: the service made the note (or may have) while the disk
// refused every write, and the program ended before it could store that. The next start must not
// make a second note: the note carries a mark of its send, and before the session is sent again the
// service is asked for a note with that mark.
#include "DeliveryTestSupport.h"

#include "Helpers/TWAppAlerts.h"
#include "Models/CleanupDatabaseInitializer.h"

#include <sqlite3.h>

using namespace deliverytest;

namespace {

std::string applicationDataOf(const edam::Note &note, const std::string &key)
{
    const auto found = note.attributes.applicationData.fullMap.find(key);
    return found == note.attributes.applicationData.fullMap.end() ? std::string() : found->second;
}

} // namespace

class UnknownEndSend : public DeliveryTest
{
protected:
    void SetUp() override
    {
        DeliveryTest::SetUp();
        m_service.answerAsAccount();
        TWAppAlerts::setPresenter([this](const TWAppAlert &alert) { m_alerts.push_back(alert); });
    }
    void TearDown() override
    {
        TWAppAlerts::setPresenter({});
        DeliveryTest::TearDown();
    }

    // A full disk: every commit fails at its end, whatever it writes.
    void refuseEveryCommit() { failEveryCommit(); }

    // The session is on its way (its note held at the service) when the disk fills; the service then
    // answers `reply`'s way and the program ends ("Quit Anyway") with nothing of it stored. The next
    // start, with room again, cleans up as every start does and makes a new send queue.
    void sendThenQuitOnAFullDisk(const TWClipSession::Ptr &session, const std::function<void()> &send,
                                 Reply reply = Reply())
    {
        const auto gate = std::make_shared<ReplyGate>();
        m_service.script(Store::Personal, "createNote", reply.heldBy(gate));
        send();
        ASSERT_TRUE(testsupport::waitFor([&] { return gate->heldCount() == 1; }, std::chrono::seconds(20)));
        m_whileOnItsWay = reload(*session);
        const int refusedBefore = logged(QStringLiteral("the sent clips could not be removed"));
        refuseEveryCommit();
        gate->release();
        ASSERT_TRUE(testsupport::waitFor(
            [&] {
                return logged(QStringLiteral("the sent clips could not be removed")) > refusedBefore ||
                       manager().queue().operationCount() == 0;
            },
            std::chrono::seconds(20)));
        // Quit Anyway: this run's send queue goes with the program.
        m_manager.reset();
        letCommitsThrough();
        CleanupDatabaseInitializer::updateSendingState();
    }

    // The next start's send queue has done what it does at once.
    void nextStartSettles()
    {
        manager().start();
        EXPECT_TRUE(testsupport::waitFor([&] { return manager().queue().operationCount() == 0; },
                                         std::chrono::seconds(30)));
    }

    // The user sends the session again, as the preview does.
    void sendAgain(const TWClipSession::Ptr &session)
    {
        const TWClipSession::Ptr stored = reload(*session);
        ASSERT_TRUE(stored);
        ASSERT_TRUE(layer().updateSession(*stored, TWClipSessionStateSending));
        manager().createNoteWithSession(stored, pageOf(layer().itemsWithSession(*stored)));
        EXPECT_TRUE(testsupport::waitFor([&] { return manager().queue().operationCount() == 0; },
                                         std::chrono::seconds(30)));
    }

    TWClipSession::Ptr rateLimitedSession()
    {
        TWClipSession::Ptr session = textSession(QStringLiteral("Refused by the rate limit"));
        session->setErrorKind(TWClipSessionErrorKindRateLimit);
        session->setErrorTitle(QStringLiteral("Usage Exceeded"));
        layer().updateSession(*session, TWClipSessionStateFailed);
        return session;
    }

    size_t notesMade() { return m_service.storedNotes().size(); }
    // The notes the program asked the service to make, as it sent them (a call answered by an HTTP
    // status never reached the handler: it has no record).
    std::vector<edam::Note> notesAsked()
    {
        std::vector<edam::Note> notes;
        for (const fakeevernote::Call &call : m_service.calls(Store::Personal, "createNote")) {
            if (call.arguments.has_value())
                notes.push_back(std::get<1>(call.argumentsAs<std::string, edam::Note>()));
        }
        return notes;
    }
    bool toldAlreadySent() const
    {
        return std::any_of(m_alerts.begin(), m_alerts.end(),
                           [](const TWAppAlert &alert) { return alert.title == QLatin1String("Already Sent"); });
    }

    TWClipSession::Ptr m_whileOnItsWay;
    std::vector<TWAppAlert> m_alerts;
};

// A rate-limited session sent again by itself while the disk was full: the service made the note, its
// clips could not be removed, the user chose "Quit Anyway". At the next start, with room, the same
// note was sent again at once.
TEST_F(UnknownEndSend, ARateLimitedResendOverAFullDiskMakesOneNote)
{
    const TWClipSession::Ptr session = rateLimitedSession();
    const TWClip::List clips = layer().itemsWithSession(*session);
    sendThenQuitOnAFullDisk(session, [&] { manager().resendNotesWithRateLimit(); });
    ASSERT_TRUE(m_whileOnItsWay);
    EXPECT_EQ(m_whileOnItsWay->state(), TWClipSessionStateSending)
        << "a resend is stored as being sent before its note goes";
    ASSERT_EQ(notesMade(), 1u);

    nextStartSettles();
    EXPECT_EQ(notesMade(), 1u) << "the next start sent the note again";
    EXPECT_EQ(m_service.calls(Store::Personal, "createNote").size(), 1u);
    expectDeleted(*session, clips);
    EXPECT_TRUE(toldAlreadySent());
    EXPECT_EQ(m_settings->numberOfSentClip(), 1u);
}

// After "Quit Anyway" on an ordinary send the next start shows "Unknown Error" with Send; one click
// must not make a second note when the service has it, and must make the one note when it has not.
// The note may be in the trash by then, or among many made since.
TEST_F(UnknownEndSend, SendAgainAfterQuitAnywayMakesExactlyOneNote)
{
    struct Case
    {
        const char *name;
        Reply firstAnswer;
        bool madeAtFirst;
        size_t madeMeanwhile = 0; // by other programs, after the program ended
        bool trashed = false;     // the user moved the note to the trash meanwhile
    };
    const Case cases[] = {
        {"the service made the note", Reply(), true},
        {"the service never answered", Reply::httpStatus(503), false},
        {"the note is in the trash since", Reply(), true, 0, true},
        {"300 notes were made since", Reply(), true, 300},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_alerts.clear();
        const size_t before = notesAsked().size();
        const size_t notesBefore = notesMade();
        const size_t callsBefore = m_service.calls(Store::Personal, "createNote").size();
        const TWClipSession::Ptr session = textSession(QStringLiteral("Sent once: ") + QLatin1String(c.name));
        const TWClip::List clips = layer().itemsWithSession(*session);
        sendThenQuitOnAFullDisk(
            session, [&] { manager().createNoteWithSession(session, pageOf(clips)); }, c.firstAnswer);
        ASSERT_EQ(notesMade() - notesBefore, c.madeAtFirst ? 1u : 0u);
        if (c.trashed)
            m_service.moveToTrash(m_service.storedNotes().back().guid);
        edam::Note later;
        later.__set_title("Made on another computer");
        later.__set_created(QDateTime::currentMSecsSinceEpoch() + 60000);
        for (size_t i = 0; i < c.madeMeanwhile; ++i)
            m_service.storeNote(later);

        const TWClipSession::Ptr shown = reload(*session);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->state(), TWClipSessionStateFailed);
        EXPECT_EQ(shown->errorTitle(), TWClipSessionErrorTitleUnknown);

        sendAgain(session);
        expectDeleted(*session, clips);
        EXPECT_EQ(notesMade() - notesBefore - c.madeMeanwhile, 1u) << "one note made, whatever the first answer";
        EXPECT_EQ(m_service.calls(Store::Personal, "createNote").size() - callsBefore, c.madeAtFirst ? 1u : 2u);
        const std::vector<edam::Note> sent = notesAsked();
        ASSERT_GE(sent.size(), before + 1);
        // The note carries the mark the session kept from the send whose end was not known, also when
        // it is made by the send asked again.
        const std::string key = m_service.config().consumerKey.toStdString();
        const std::string mark = shown->sendMark().toStdString();
        EXPECT_FALSE(mark.empty());
        EXPECT_EQ(applicationDataOf(sent.back(), key), mark);
        EXPECT_EQ(toldAlreadySent(), c.madeAtFirst);
        m_manager.reset();
    }
}

// The connection drops before the answer comes, the disk fine throughout: the service may have made
// the note or not, so the session keeps its send's mark, and the send the user asks for next asks
// the service first. The search reads the account newest first and stops at the first note older
// than the send: the many older notes are not read.
TEST_F(UnknownEndSend, ASendWhoseAnswerWasLostIsAskedForBeforeItIsSentAgain)
{
    edam::Note older;
    older.__set_title("Made long before");
    older.__set_created(QDateTime::currentMSecsSinceEpoch() - 86'400'000);
    for (int i = 0; i < 600; ++i)
        m_service.storeNote(older);
    struct Case
    {
        const char *name;
        bool madeBeforeTheDrop;
    };
    for (const Case &c : {Case{"the service made the note", true}, Case{"the service made nothing", false}}) {
        SCOPED_TRACE(c.name);
        m_alerts.clear();
        const size_t notesBefore = notesMade();
        const size_t callsBefore = m_service.calls(Store::Personal, "createNote").size();
        const size_t searchesBefore = m_service.calls(Store::Personal, "findNotesMetadata").size();
        const TWClipSession::Ptr session = textSession(QStringLiteral("Answer lost: ") + QLatin1String(c.name));
        const TWClip::List clips = layer().itemsWithSession(*session);
        m_service.script(Store::Personal, "createNote", Reply::drop());
        const TWClipSession::Ptr failed = send(session);
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->state(), TWClipSessionStateFailed);
        EXPECT_EQ(failed->errorKind(), TWClipSessionErrorKindNetwork);
        const QString mark = failed->sendMark();
        ASSERT_FALSE(mark.isEmpty()) << "the service may have the note: the mark is kept";
        const std::string key = m_service.config().consumerKey.toStdString();
        if (c.madeBeforeTheDrop) {
            edam::Note made;
            made.__set_title("Answer lost");
            made.__set_created(failed->sendMarkCreatedAt().toMSecsSinceEpoch());
            edam::LazyMap data;
            data.__set_fullMap({{key, mark.toStdString()}});
            made.attributes.__set_applicationData(data);
            m_service.storeNote(made);
        }

        sendAgain(session);
        expectDeleted(*session, clips);
        EXPECT_EQ(notesMade() - notesBefore, 1u) << "one note, whatever the service did";
        EXPECT_EQ(m_service.calls(Store::Personal, "createNote").size() - callsBefore,
                  c.madeBeforeTheDrop ? 1u : 2u);
        EXPECT_EQ(toldAlreadySent(), c.madeBeforeTheDrop);
        // Found on the first page, or one page of the active notes and one of the trash.
        EXPECT_EQ(m_service.calls(Store::Personal, "findNotesMetadata").size() - searchesBefore,
                  c.madeBeforeTheDrop ? 1u : 2u);
        if (!c.madeBeforeTheDrop) {
            const std::vector<edam::Note> sent = notesAsked();
            ASSERT_FALSE(sent.empty());
            EXPECT_EQ(applicationDataOf(sent.back(), key), mark.toStdString())
                << "sent again with the mark the service was asked for";
        }
        m_manager.reset();
    }
}

// The same for a shared notebook's session: its note is looked for in the share's store, within that
// notebook, and found there.
TEST_F(UnknownEndSend, AShareSendWhoseAnswerWasLostIsFoundInTheShare)
{
    const TWNotebook::Ptr shared = sharedNotebook();
    const TWClipSession::Ptr session = textSession(QStringLiteral("For the team"));
    session->setNotebookId(shared->key());
    session->save();
    const TWClip::List clips = layer().itemsWithSession(*session);
    m_service.script(Store::Share, "createNote", Reply::drop());
    const TWClipSession::Ptr failed = send(session);
    ASSERT_TRUE(failed);
    ASSERT_FALSE(failed->sendMark().isEmpty());
    edam::Note made;
    made.__set_title("For the team");
    made.__set_notebookGuid("guid-inner");
    made.__set_created(failed->sendMarkCreatedAt().toMSecsSinceEpoch());
    edam::LazyMap data;
    data.__set_fullMap({{m_service.config().consumerKey.toStdString(), failed->sendMark().toStdString()}});
    made.attributes.__set_applicationData(data);
    m_service.storeNote(made, Store::Share);

    sendAgain(session);
    expectDeleted(*session, clips);
    EXPECT_EQ(m_service.storedNotes(Store::Share).size(), 1u);
    EXPECT_EQ(m_service.calls(Store::Share, "createNote").size(), 1u);
    EXPECT_TRUE(toldAlreadySent());
    EXPECT_TRUE(m_service.calls(Store::Personal, "findNotesMetadata").empty());
    const std::vector<fakeevernote::Call> searches = m_service.calls(Store::Share, "findNotesMetadata");
    ASSERT_EQ(searches.size(), 1u);
    ASSERT_TRUE(searches.front().arguments.has_value());
    const edam::NoteFilter filter = std::get<1>(
        searches.front().argumentsAs<std::string, edam::NoteFilter, int32_t, int32_t, edam::NotesMetadataResultSpec>());
    EXPECT_EQ(filter.notebookGuid, "guid-inner");
}

// A session whose send ended as the service said (a refusal) is sent again without asking first, and
// two sessions' notes never share a mark.
TEST_F(UnknownEndSend, EachSendHasItsOwnMarkAndAKnownEndIsNotAsked)
{
    const TWClipSession::Ptr first = textSession(QStringLiteral("first"));
    const TWClipSession::Ptr second = textSession(QStringLiteral("second"));
    m_service.script(Store::Personal, "createNote",
                     Reply::throwing(fakeevernote::userException(edam::EDAMErrorCode::DATA_REQUIRED)));
    EXPECT_TRUE(send(first));
    EXPECT_FALSE(send(reload(*first)));
    EXPECT_FALSE(send(second));
    EXPECT_TRUE(m_service.calls(Store::Personal, "findNotesMetadata").empty());
    const std::vector<edam::Note> sent = sentNotes();
    ASSERT_EQ(sent.size(), 3u);
    const std::string key = m_service.config().consumerKey.toStdString();
    EXPECT_NE(applicationDataOf(sent[1], key), applicationDataOf(sent[2], key));
    EXPECT_FALSE(applicationDataOf(sent[2], key).empty());
}

// The limit ends while the disk refuses every write: the resend cannot store that the note is about
// to go, so nothing goes (a note the next start could not know of); with room, the next resend
// sends it once.
TEST_F(UnknownEndSend, AResendTheStoreCannotMarkSendsNothingUntilThereIsRoom)
{
    const TWClipSession::Ptr session = rateLimitedSession();
    const TWClip::List clips = layer().itemsWithSession(*session);
    refuseEveryCommit();
    manager().resendNotesWithRateLimit();
    EXPECT_TRUE(testsupport::waitFor([&] { return manager().queue().operationCount() == 0; },
                                     std::chrono::seconds(20)));
    EXPECT_TRUE(m_service.calls(Store::Personal, "createNote").empty());
    EXPECT_EQ(logged(QStringLiteral("could not be marked as being sent")), 1);
    letCommitsThrough();
    const TWClipSession::Ptr stored = reload(*session);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->state(), TWClipSessionStateFailed);
    EXPECT_EQ(stored->errorKind(), TWClipSessionErrorKindRateLimit);

    manager().resendNotesWithRateLimit();
    EXPECT_TRUE(testsupport::waitFor([&] { return manager().queue().operationCount() == 0; },
                                     std::chrono::seconds(20)));
    EXPECT_EQ(notesMade(), 1u);
    expectDeleted(*session, clips);
}
