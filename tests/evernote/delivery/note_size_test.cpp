// A session too large for one note: the content over the service's limit is refused before anything
// is sent, and the service's own size refusals (the whole note, a resource, the month's uploads) are
// told in words with the sizes. Either way the session and its clips stay, and nothing is sent
// again on its own.
#include "DeliveryTestSupport.h"

#include "evernote/Limits.h"

using namespace deliverytest;
using fakeevernote::userException;

namespace {

class NoteSizeTest : public DeliveryTest
{
protected:
    // Text as a user copies a long document: lines of about 80 characters, `bytes` in all.
    static QString longText(qsizetype bytes)
    {
        const QString line = QStringLiteral("A line of the long report that was copied whole, number ");
        QString text;
        text.reserve(bytes + 100);
        for (int n = 0; text.size() < bytes; ++n)
            text += line + QString::number(n).rightJustified(8, QLatin1Char('0')) + QStringLiteral(".\n");
        text.truncate(bytes);
        return text;
    }

    // The session failed for its size: stored "failed" with the words, its clips still there, and
    // the service asked `calls` times in all.
    void expectKept(const TWClipSession::Ptr &session, const TWClip::List &clips, const QString &title,
                    const QString &message, size_t calls)
    {
        const TWClipSession::Ptr stored = reload(*session);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored->state(), TWClipSessionStateFailed);
        EXPECT_EQ(stored->errorKind(), TWClipSessionErrorKindOther);
        EXPECT_EQ(stored->errorTitle(), title);
        EXPECT_EQ(stored->errorMessage(), message);
        EXPECT_EQ(layer().itemsWithSession(*stored).size(), clips.size());
        for (const TWClip::Ptr &clip : clips)
            EXPECT_TRUE(storedElsewhere(clip->key(), QStringLiteral("TWClip")));
        EXPECT_EQ(m_service.calls(Store::Personal, "createNote").size(), calls);

        // The launch resend and a rate limit's end do not send it again.
        manager().resendNotesWithRateLimit();
        EXPECT_TRUE(testsupport::waitFor([&] { return manager().queue().operationCount() == 0; }));
        EXPECT_EQ(m_service.calls(Store::Personal, "createNote").size(), calls);
        EXPECT_EQ(m_settings->numberOfSentClip(), 0u);
    }
};

TEST_F(NoteSizeTest, ContentOverTheServiceLimitIsNotSent)
{
    // A 5 MB text session: its note's content is over 5 MB once made markup.
    m_service.answerAsAccount();
    // The service would refuse such a note in the same words: a note that went out is held there
    // unanswered, so that only the program's own refusal fails the send.
    const auto held = std::make_shared<ReplyGate>();
    m_service.script(Store::Personal, "createNote", Reply().heldBy(held));
    const TWClipSession::Ptr session = textSession(longText(5 * 1024 * 1024));
    const TWClip::List clips = layer().itemsWithSession(*session);
    apptest::NotificationRecorder failed(CreateNoteOperationDidFailedNotification);

    manager().createNoteWithSession(session, pageOf(clips));

    // Posted from the operation's thread just after it finished; a session of megabytes takes a while
    // to become a note under the sanitizers on a starved machine.
    EXPECT_TRUE(testsupport::waitFor([&] { return failed.names().size() == 1 || held->heldCount() > 0; },
                                     std::chrono::minutes(2)));
    if (held->heldCount() > 0) {
        // The send ends as the service has it before the test does.
        held->release();
        EXPECT_TRUE(testsupport::waitFor([&] { return manager().queue().operationCount() == 0; },
                                         std::chrono::minutes(2)));
        FAIL() << "the note was sent";
    }
    ASSERT_EQ(failed.names().size(), 1) << "the send did not fail";
    EXPECT_TRUE(testsupport::waitFor([&] { return manager().queue().operationCount() == 0; }));
    const TWClipSession::Ptr stored = reload(*session);
    ASSERT_NE(stored, nullptr) << "the session was sent";
    const QString message = stored->errorMessage();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^This session is too large for one note: 5\\.[1-9] MB of "
                                                  "text; a note takes at most 5 MB\\.$"))
                    .match(message)
                    .hasMatch())
        << message.toStdString();
    expectKept(session, clips, QStringLiteral("Session Too Large"), message, 0);
}

TEST_F(NoteSizeTest, TheServiceRefusalsForSizeAreToldInWords)
{
    struct Case
    {
        const char *name;
        std::function<void(fakeevernote::Account &)> account;
        std::optional<Reply> scripted;
        QString title;
        QString message; // a pattern
    };
    // One session of a text clip of 3,000 characters and a picture of 2,100 bytes: a note of some
    // 5.5 KB with its content.
    const Case cases[] = {
        {"the whole note", [](fakeevernote::Account &a) { a.noteSizeMax = 4000; }, std::nullopt,
         "Session Too Large",
         "^This session is too large for one note: [4-7](\\.[0-9])? KB with its pictures, more than this "
         "account "
         "takes in one note\\.$"},
        {"a picture", [](fakeevernote::Account &a) { a.resourceSizeMax = 2000; }, std::nullopt,
         "Picture Too Large",
         "^A picture or file in this session is too large for a note: 2\\.1 KB, more than this account takes "
         "for one\\.$"},
        {"the month's uploads", [](fakeevernote::Account &a) { a.uploadLimit = 5000; }, std::nullopt,
         "Upload Limit Reached",
         "^This session \\([4-7](\\.[0-9])? KB\\) is more than this account can still upload this month\\.$"},
        {"the content, as the service counts it", [](fakeevernote::Account &) {},
         Reply::throwing(userException(edam::EDAMErrorCode::BAD_DATA_FORMAT, "Note.content")),
         "Session Too Large",
         "^This session is too large for one note: 3(\\.[0-9])? KB of text; a note takes at most 5 MB\\.$"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fakeevernote::Account account = fakeevernote::Account::sample();
        c.account(account);
        m_service.answerAsAccount(account);
        if (c.scripted)
            m_service.script(Store::Personal, "createNote", *c.scripted);
        const size_t callsBefore = m_service.calls(Store::Personal, "createNote").size();
        const TWClipSession::Ptr session = textSession(longText(3000));
        layer().createImageClip(QByteArray(2100, 'p'), {}, "image/png", std::nullopt, session);
        const TWClip::List clips = layer().itemsWithSession(*session);
        ASSERT_EQ(clips.size(), 2);

        send(session);

        const TWClipSession::Ptr stored = reload(*session);
        ASSERT_NE(stored, nullptr);
        const QString message = stored->errorMessage();
        EXPECT_TRUE(QRegularExpression(c.message).match(message).hasMatch()) << message.toStdString();
        expectKept(session, clips, c.title, message, callsBefore + 1);
    }
}

} // namespace
