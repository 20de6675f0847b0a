// Many calls at once, and calls that are still under way when the user signs out or the session goes:
// every call answers exactly once, on the main thread, and nothing fetched for the old sign-in is kept.
#include "EvernoteTestSupport.h"

#include "evernote/EvernoteError.h"

#include <QCoreApplication>
#include <QThread>

using namespace evernotetest;

namespace {

// Counts the answers of calls started through it, and where they ran.
struct Answers
{
    std::vector<int> count;
    std::vector<qint64> errorCode; // 0 for a success
    int offMainThread = 0;

    explicit Answers(size_t calls) : count(calls, 0), errorCode(calls, 0) {}

    template <class T> evernote::Success<T> success(size_t index)
    {
        return [this, index](T) { note(index, 0); };
    }
    evernote::Failure failure(size_t index)
    {
        return [this, index](const platform::Error &error) { note(index, error.code); };
    }
    bool allAnswered() const
    {
        return std::all_of(count.begin(), count.end(), [](int n) { return n > 0; });
    }

private:
    void note(size_t index, qint64 code)
    {
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            ++offMainThread;
        ++count[index];
        errorCode[index] = code;
    }
};

} // namespace

class ParallelCalls : public SignedInTest
{
protected:
    ParallelCalls()
    {
        const std::vector<edam::Tag> tags(3);
        for (Store store : {Store::Personal, Store::Share, Store::Business})
            service.setDefault(store, "listTags", Reply::with(tags).after(std::chrono::milliseconds(20)));
    }

    // Starts call `index` on one of the three stores, in turn.
    void start(Answers &answers, size_t index)
    {
        std::shared_ptr<evernote::NoteStore> store;
        switch (index % 3) {
        case 0:
            store = session->noteStore();
            break;
        case 1:
            store = session->noteStoreForLinkedNotebook(service.linkedNotebook());
            break;
        default:
            store = session->businessNoteStore();
            break;
        }
        store->listTagsWithSuccess(answers.success<std::vector<edam::Tag>>(index), answers.failure(index));
    }
};

TEST_F(ParallelCalls, EveryCallAnswersOnceOnTheMainThread)
{
    Answers answers(60);
    for (size_t i = 0; i < answers.count.size(); ++i)
        start(answers, i);
    ASSERT_TRUE(testsupport::waitFor([&] { return answers.allAnswered(); }, std::chrono::seconds(60)));
    QCoreApplication::processEvents();
    for (size_t i = 0; i < answers.count.size(); ++i) {
        EXPECT_EQ(answers.count[i], 1) << i;
        EXPECT_EQ(answers.errorCode[i], 0) << i;
    }
    EXPECT_EQ(answers.offMainThread, 0);
    EXPECT_EQ(service.calls(Store::Personal, "listTags").size() +
                  service.calls(Store::Share, "listTags").size() +
                  service.calls(Store::Business, "listTags").size(),
              answers.count.size());
}

TEST_F(ParallelCalls, SignOutOrTheSessionGoingLeavesNoCallUnanswered)
{
    for (bool destroySession : {false, true}) {
        SCOPED_TRACE(destroySession ? "the session goes" : "sign-out");
        *stored = service.credentials().toJson();
        session = std::make_unique<evernote::Session>(service.config(),
                                                      std::make_unique<MemoryCredentialStore>(stored));
        Answers answers(30);
        const size_t before = service.calls().size();
        for (size_t i = 0; i < answers.count.size(); ++i)
            start(answers, i);
        ASSERT_TRUE(testsupport::waitFor([&] { return service.calls().size() > before; }));
        if (destroySession)
            session.reset();
        else
            session->logout();
        ASSERT_TRUE(testsupport::waitFor([&] { return answers.allAnswered(); }, std::chrono::seconds(60)));
        QCoreApplication::processEvents();
        for (size_t i = 0; i < answers.count.size(); ++i) {
            EXPECT_EQ(answers.count[i], 1) << i;
            // Calls that had set out end with the service's answer, the others find nobody signed in.
            if (!destroySession && answers.errorCode[i] != 0) {
                EXPECT_EQ(answers.errorCode[i], evernote::NotSignedInError) << i;
            }
        }
        EXPECT_EQ(answers.offMainThread, 0);
    }
}

// A share token that arrives after a sign-out belongs to the old sign-in: the next sign-in fetches
// its own.
TEST_F(ParallelCalls, AShareTokenFetchedAcrossASignOutIsNotKept)
{
    const auto oldToken = std::make_shared<ReplyGate>();
    service.script(Store::Share, "authenticateToSharedNotebook", Reply().heldBy(oldToken));
    const edam::LinkedNotebook linked = service.linkedNotebook();
    auto underWay = session->noteStoreForLinkedNotebook(linked)->listTagsAsync();
    ASSERT_TRUE(testsupport::waitFor([&] { return oldToken->heldCount() == 1; }));

    session->logout();
    PageVisitor page;
    ASSERT_TRUE(await(session->authenticateAsyncWithViewController(&page)).isFinished());
    ASSERT_TRUE(session->isAuthenticated());
    oldToken->release();
    await(underWay);

    EXPECT_EQ(platform::outcomeOf(await(session->noteStoreForLinkedNotebook(linked)->listTagsAsync())),
              platform::TaskOutcome::Result);
    EXPECT_EQ(service.calls(Store::Share, "authenticateToSharedNotebook").size(), 2u);
}
