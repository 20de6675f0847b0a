// The notebook behind a shared notebook: looked up in the share's own store, or in the business store
// for a business share; and the share and business tokens the session keeps.
#include "EvernoteTestSupport.h"

#include "evernote/EvernoteError.h"

using namespace evernotetest;
using fakeevernote::systemException;

class LinkedNotebookLookup : public SignedInTest
{
protected:
    // Scripts the share store's next getSharedNotebookByAuth answer so that the share names
    // notebookGuid. A lookup through a linked notebook asks for the share first, then looks up the
    // notebook under the guid the share gives.
    void shareOpens(const std::string &notebookGuid)
    {
        edam::SharedNotebook share;
        share.__set_notebookGuid(notebookGuid);
        service.script(Store::Share, "getSharedNotebookByAuth", Reply::with(share));
    }
};

TEST_F(LinkedNotebookLookup, ChoosesTheShareOrTheBusinessStore)
{
    // Each case pairs a businessId on the linked notebook with the store where getNotebook is
    // expected to land.
    struct Case
    {
        const char *name;
        std::optional<int32_t> businessId;
        Store expected;
    };
    // Only a positive business id sends the lookup to the business store. An unset id, 0 and -1
    // all stay with the share's own store.
    const Case cases[] = {
        {"business id not set", std::nullopt, Store::Share},
        {"business id 0", 0, Store::Share},
        {"business id -1", -1, Store::Share},
        {"business id 1", 1, Store::Business},
        {"business id 42", 42, Store::Business},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh linked notebook each round, so a businessId set in an earlier case does not
        // carry over.
        edam::LinkedNotebook linked = service.linkedNotebook();
        if (c.businessId)
            linked.__set_businessId(*c.businessId);
        shareOpens("inner-guid");
        service.script(c.expected, "getNotebook", Reply::with(notebook("inner-guid", "Shared notes")));
        // The service's call log keeps growing across rounds, so the counts are taken before the
        // call. Each round then checks only the single lookup it adds.
        const size_t shareLookups = service.calls(Store::Share, "getNotebook").size();
        const size_t businessLookups = service.calls(Store::Business, "getNotebook").size();

        auto store = session->noteStoreForLinkedNotebook(linked);
        auto found = await(store->getNotebookAsyncWithLinkedNotebook(linked));

        ASSERT_EQ(platform::outcomeOf(found), platform::TaskOutcome::Result);
        EXPECT_EQ(found.result().name, "Shared notes");
        const auto calls = service.calls(c.expected, "getNotebook");
        // Exactly one more getNotebook reached the expected store. For example, in the business id
        // 42 case the business count goes from businessLookups to businessLookups + 1.
        ASSERT_EQ(calls.size(), (c.expected == Store::Share ? shareLookups : businessLookups) + 1);
        // The second argument is the guid taken from the share ("inner-guid"), not anything on the
        // linked notebook itself.
        EXPECT_EQ(std::get<1>(calls.back().argumentsAs<std::string, std::string>()), "inner-guid");
        // The other store saw no getNotebook at all during this round.
        EXPECT_EQ(
            service.calls(c.expected == Store::Share ? Store::Business : Store::Share, "getNotebook").size(),
            c.expected == Store::Share ? businessLookups : shareLookups);
    }
}

TEST_F(LinkedNotebookLookup, FailsWithTheErrorOfWhicheverStepFailed)
{
    const edam::LinkedNotebook linked = service.linkedNotebook();
    auto store = session->noteStoreForLinkedNotebook(linked);

    // The first step, fetching the share, fails. Its rate-limit duration of 60 has to reach the
    // error's userInfo.
    service.script(Store::Share, "getSharedNotebookByAuth",
                   Reply::throwing(systemException(edam::EDAMErrorCode::RATE_LIMIT_REACHED, 60)));
    platform::Error error = platform::errorOf(await(store->getNotebookAsyncWithLinkedNotebook(linked)));
    EXPECT_EQ(error.code, evernote::RateLimitReachedError);
    EXPECT_EQ(error.userInfo.value(evernote::kRateLimitDurationKey).toInt(), 60);
    // When the share cannot be fetched, the notebook lookup is never attempted.
    EXPECT_TRUE(service.calls(Store::Share, "getNotebook").empty());

    // The same store object is used again. This time the share step succeeds and the notebook
    // lookup itself is the step that fails.
    shareOpens("withdrawn");
    service.script(Store::Share, "getNotebook",
                   Reply::throwing(fakeevernote::notFoundException("Notebook.guid", "withdrawn")));
    error = platform::errorOf(await(store->getNotebookAsyncWithLinkedNotebook(linked)));
    EXPECT_EQ(error.code, evernote::NotFoundError);
}

TEST_F(LinkedNotebookLookup, ShareAndBusinessTokensAreFetchedOnceUntilSignOut)
{
    const edam::LinkedNotebook linked = service.linkedNotebook();
    // Two rounds over both stores. Only the first round should need a token exchange for each
    // store.
    for (int i = 0; i < 2; ++i) {
        await(session->noteStoreForLinkedNotebook(linked)->listTagsAsync());
        await(session->businessNoteStore()->listTagsAsync());
    }
    EXPECT_EQ(service.calls(Store::Share, "authenticateToSharedNotebook").size(), 1u);
    EXPECT_EQ(service.calls(Store::User, "authenticateToBusiness").size(), 1u);
    // Every listTags reaches the service, even though the tokens are reused.
    EXPECT_EQ(service.calls(Store::Share, "listTags").size(), 2u);
    EXPECT_EQ(service.calls(Store::Business, "listTags").size(), 2u);

    // Signing out drops the business token. The business store then fails locally, without asking
    // for a new token.
    session->logout();
    EXPECT_EQ(platform::errorOf(await(session->businessNoteStore()->listTagsAsync())).code,
              evernote::NotSignedInError);
    EXPECT_EQ(service.calls(Store::User, "authenticateToBusiness").size(), 1u);
}

TEST_F(LinkedNotebookLookup, AShareTokenThatExpiresSoonIsFetchedAgain)
{
    edam::AuthenticationResult shortLived;
    shortLived.currentTime = 1000;
    shortLived.expiration = 1001; // valid for one millisecond: never worth keeping
    shortLived.authenticationToken = service.token(Store::Share);
    // setDefault makes every exchange answer with this short-lived token, not just the next one.
    service.setDefault(Store::Share, "authenticateToSharedNotebook", Reply::with(shortLived));
    const edam::LinkedNotebook linked = service.linkedNotebook();
    await(session->noteStoreForLinkedNotebook(linked)->listTagsAsync());
    await(session->noteStoreForLinkedNotebook(linked)->listTagsAsync());
    // Each listTags needed its own exchange, because the short-lived token was not kept after the
    // first.
    EXPECT_EQ(service.calls(Store::Share, "authenticateToSharedNotebook").size(), 2u);
}
