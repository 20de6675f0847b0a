// The refresh of the stored notebooks (own and shared) and tags from the account, when it is due,
// and the check of the default notebook.
#include "DeliveryTestSupport.h"

#include "evernote/EvernoteError.h"

using namespace deliverytest;
using evernotetest::notebook;
using evernotetest::tag;
using fakeevernote::notFoundException;
using fakeevernote::systemException;

// Fixture on top of DeliveryTest with helpers to read back the stored notebooks and to script how
// a shared notebook opens.
class AccountRefresh : public DeliveryTest
{
public:
    // Waits for the future through evernotetest::await and hands it back, so its outcome and error
    // can be read right after.
    template <class T> QFuture<T> await(QFuture<T> task) { return evernotetest::await(std::move(task)); }
    // Names of every stored notebook, sorted so the comparisons below do not depend on the order
    // the store returns rows in.
    QStringList storedNotebookNames()
    {
        QStringList names;
        for (const TWNotebook::Ptr &stored : TWNotebook::all())
            names.append(stored->name());
        names.sort();
        return names;
    }
    // Scripts the two answers of the share's store: the share found by its authentication points
    // at `guid`, and the notebook fetched for it carries `name`. A linked notebook thus resolves
    // to a notebook with that identifier.
    void shareOpens(const std::string &guid, const std::string &name)
    {
        edam::SharedNotebook share;
        share.__set_notebookGuid(guid);
        m_service.script(Store::Share, "getSharedNotebookByAuth", Reply::with(share));
        m_service.script(Store::Share, "getNotebook", Reply::with(notebook(guid, name)));
    }
};

TEST_F(AccountRefresh, StoresOwnAndSharedNotebooksAndRemovesTheOthers)
{
    // In neither listing below, so the refresh is expected to remove it.
    storedNotebook("guid-old", "Gone from the account");
    // Stored as an own notebook under the identifier the share below resolves to; the refresh must
    // turn this same row into the shared one rather than add a new row.
    const TWNotebook::Ptr moved = storedNotebook("guid-inner", "Was mine");
    // Alpha is the one listed with the true flag, and the settings' default name is expected to
    // become Alpha at the end.
    m_service.script(Store::Personal, "listNotebooks",
                     Reply::with(std::vector<edam::Notebook>{notebook("guid-a", "Alpha", true),
                                                             notebook("guid-b", "Beta")}));
    edam::LinkedNotebook linked = m_service.linkedNotebook();
    // The linked notebook's username becomes the stored row's share owner.
    linked.__set_username("colleague");
    m_service.script(Store::Personal, "listLinkedNotebooks",
                     Reply::with(std::vector<edam::LinkedNotebook>{linked}));
    shareOpens("guid-inner", "Team");

    // The refresh is asynchronous; await waits for its future before the outcome is read.
    QFuture<void> refresh = await(manager(true).updateNotebooks());

    // On failure, the error's localized description is printed to show why.
    ASSERT_EQ(platform::outcomeOf(refresh), platform::TaskOutcome::Result)
        << platform::errorOf(refresh).localizedDescription().toStdString();
    // Both own notebooks plus the share's notebook under its new name; "Gone from the account" and
    // "Was mine" no longer appear.
    EXPECT_EQ(storedNotebookNames(), (QStringList{"Alpha", "Beta", "Team"}));
    // Found by its identifier: the same row, now shared.
    const TWNotebook::Ptr team = TWNotebook::find(moved->key());
    ASSERT_NE(team, nullptr);
    EXPECT_TRUE(team->isSharedNotebook());
    EXPECT_EQ(team->shareOwner(), QStringLiteral("colleague"));
    EXPECT_EQ(team->shareKey(), QString::fromStdString(linked.shareKey));
    EXPECT_EQ(team->shareNoteStoreUrl(), QString::fromStdString(linked.noteStoreUrl));
    // The fixture's clock is m_now, so a finished refresh writes exactly that instant.
    EXPECT_EQ(m_settings->lastUpdateNotebooksAt(), m_now);
    EXPECT_EQ(m_settings->defaultNotebookName(), QStringLiteral("Alpha"));
}

TEST_F(AccountRefresh, WithoutADefaultNotebookTheDefaultNameIsRemoved)
{
    // A name that none of the listed notebooks carries, and none of them is flagged default.
    m_settings->setDefaultNotebookName(QStringLiteral("Vanished"));
    m_service.script(Store::Personal, "listNotebooks",
                     Reply::with(std::vector<edam::Notebook>{notebook("guid-a", "Alpha")}));
    ASSERT_EQ(platform::outcomeOf(await(manager(true).updateNotebooks())), platform::TaskOutcome::Result);
    EXPECT_EQ(storedNotebookNames(), QStringList{"Alpha"});
    // Null rather than just empty: the name is removed from the settings.
    EXPECT_TRUE(m_settings->defaultNotebookName().isNull());
}

// One failed look-up fails the whole refresh: nothing is removed and no date is written.
TEST_F(AccountRefresh, AFailedShareLookupFailsTheRefresh)
{
    // Must survive, as the failed refresh prunes nothing.
    storedNotebook("guid-old", "Old");
    m_service.script(Store::Personal, "listNotebooks",
                     Reply::with(std::vector<edam::Notebook>{notebook("guid-a", "Alpha")}));
    m_service.script(Store::Personal, "listLinkedNotebooks",
                     Reply::with(std::vector<edam::LinkedNotebook>{m_service.linkedNotebook()}));
    // The only linked notebook's look-up is answered with a not-found error.
    m_service.script(Store::Share, "getSharedNotebookByAuth",
                     Reply::throwing(notFoundException("SharedNotebook.id")));

    QFuture<void> refresh = await(manager(true).updateNotebooks());

    EXPECT_EQ(platform::outcomeOf(refresh), platform::TaskOutcome::Error);
    // The service's error keeps the Evernote error domain instead of taking the manager's.
    EXPECT_EQ(platform::errorOf(refresh).domain, evernote::kEvernoteErrorDomain);
    EXPECT_TRUE(storedNotebookNames().contains(QStringLiteral("Old")));
    // An invalid date leaves the notebooks refresh due again.
    EXPECT_FALSE(m_settings->lastUpdateNotebooksAt().isValid());
}

// A rate-limit answer met by a refresh (on a worker of the queue) is recorded like a send's, and
// while the limit is in force the refreshes are refused at once.
TEST_F(AccountRefresh, RecordsARateLimitAndThenRefusesToRefresh)
{
    // Only the tag listing is scripted, and it answers with the rate-limit error.
    m_service.script(Store::Personal, "listTags",
                     Reply::throwing(systemException(edam::EDAMErrorCode::RATE_LIMIT_REACHED, 600)));
    TWEvernoteManager &queue = manager();
    // This one failed refresh is enough to put the manager under the limit and store when the
    // limit ends.
    EXPECT_EQ(platform::outcomeOf(await(queue.updateTags())), platform::TaskOutcome::Error);
    EXPECT_TRUE(queue.isRateLimited());
    EXPECT_TRUE(m_settings->rateLimitEndsAt().isValid());
    // Calls made so far; the steps below must add none, which shows the refusals never reach the
    // service.
    const size_t calls = m_service.calls().size();

    // Both kinds of refresh fail at once, with the manager's own error domain and code 1.
    for (QFuture<void> refused : {queue.updateNotebooks(), queue.updateTags()}) {
        ASSERT_EQ(platform::outcomeOf(refused), platform::TaskOutcome::Error);
        EXPECT_EQ(platform::errorOf(refused).domain, TWEvernoteManagerErrorDomain);
        EXPECT_EQ(platform::errorOf(refused).code, 1);
    }
    // Returns nothing; its refusal shows only as no new call and one log line.
    queue.validateAndUpdateDefaultNotebook();
    EXPECT_EQ(m_service.calls().size(), calls);
    EXPECT_EQ(logged(QStringLiteral("Rate limit reached, abort update notebooks")), 1);
    EXPECT_EQ(logged(QStringLiteral("Rate limit reached, abort update tags")), 1);
    EXPECT_EQ(logged(QStringLiteral("Rate limit reached, abort update default notebook")), 1);
}

TEST_F(AccountRefresh, StoresTagsRenamedInPlaceAndRemovesTheOthers)
{
    // Kept so its key can be looked up after the refresh.
    const TWTag::Ptr renamed = layer().findOrCreateTag(QStringLiteral("guid-t1"), QStringLiteral("old name"));
    // Absent from the listing below, so the refresh removes it.
    layer().findOrCreateTag(QStringLiteral("guid-gone"), QStringLiteral("gone"));
    m_service.script(
        Store::Personal, "listTags",
        Reply::with(std::vector<edam::Tag>{tag("guid-t1", "new name"), tag("guid-t2", "second")}));

    ASSERT_EQ(platform::outcomeOf(await(manager(true).updateTags())), platform::TaskOutcome::Result);

    QStringList names;
    for (const TWTag::Ptr &stored : TWTag::all())
        names.append(stored->name());
    names.sort();
    EXPECT_EQ(names, (QStringList{"new name", "second"}));
    // The same key now carries the new name: the row was renamed, not replaced by a new one.
    EXPECT_EQ(TWTag::find(renamed->key())->name(), QStringLiteral("new name"));
    EXPECT_EQ(m_settings->lastUpdateTagsAt(), m_now);
}

// A notebook or tag the store did not take fails the refresh before its pruning: nothing is removed
// for it and no date is written, so the next refresh tries again.
TEST_F(AccountRefresh, ARowTheStoreRefusesFailsTheRefresh)
{
    const TWNotebook::Ptr alpha = storedNotebook("guid-a", "Alpha");
    const TWTag::Ptr work = layer().findOrCreateTag(QStringLiteral("guid-t1"), QStringLiteral("work"));
    m_service.script(Store::Personal, "listNotebooks",
                     Reply::with(std::vector<edam::Notebook>{notebook("guid-a", "Alpha renamed")}));
    m_service.script(Store::Personal, "listTags", Reply::with(std::vector<edam::Tag>{tag("guid-t1", "job")}));

    // Every commit touching notebooks fails; the refresh then ends with an Exception outcome,
    // unlike the Error outcome of the service failures above.
    failCommitsTouching(TWNotebook::staticCollectionName());
    EXPECT_EQ(platform::outcomeOf(await(manager(true).updateNotebooks())), platform::TaskOutcome::Exception);
    // Commits are let through again before the tag step, so that step fails only because of its
    // own collection.
    letCommitsThrough();
    failCommitsTouching(TWTag::staticCollectionName());
    EXPECT_EQ(platform::outcomeOf(await(manager().updateTags())), platform::TaskOutcome::Exception);
    letCommitsThrough();

    // Neither rename reached the store, and neither row was pruned.
    EXPECT_EQ(TWNotebook::find(alpha->key())->name(), QStringLiteral("Alpha"));
    EXPECT_EQ(TWTag::find(work->key())->name(), QStringLiteral("work"));
    EXPECT_FALSE(m_settings->lastUpdateNotebooksAt().isValid());
    EXPECT_FALSE(m_settings->lastUpdateTagsAt().isValid());
}

TEST_F(AccountRefresh, IsDueOnlyAfterItsIntervalHasPassed)
{
    TWEvernoteManager &queue = manager(true);
    // No date is stored yet, so both refreshes count as due.
    EXPECT_TRUE(queue.shouldUpdateNotebooks());
    EXPECT_TRUE(queue.shouldUpdateTags());
    struct Case
    {
        qint64 secondsAgo;
        bool notebooksDue;
        bool tagsDue;
    };
    // Tags are due once more than 86,400 seconds (a day) have passed and notebooks once more than
    // 604,800 (a week): at exactly 86,400 neither is due, at 86,401 only tags, at 604,801 both.
    const Case cases[] = {
        {0, false, false},      {86'400, false, false}, {86'401, false, true},
        {604'800, false, true}, {604'801, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.secondsAgo);
        // Both dates are moved back by the same amount, so one case checks both intervals.
        m_settings->setLastUpdateNotebooksAt(m_now.addSecs(-c.secondsAgo));
        m_settings->setLastUpdateTagsAt(m_now.addSecs(-c.secondsAgo));
        EXPECT_EQ(queue.shouldUpdateNotebooks(), c.notebooksDue);
        EXPECT_EQ(queue.shouldUpdateTags(), c.tagsDue);
    }
}

TEST_F(AccountRefresh, TheDefaultNotebookCheckRenamesOrForgets)
{
    const TWNotebook::Ptr stored = storedNotebook("guid-d", "Default");
    m_settings->setDefaultNotebookName(QStringLiteral("Default"));
    // The service now names the stored default notebook's identifier "Renamed".
    m_service.script(Store::Personal, "getNotebook", Reply::with(notebook("guid-d", "Renamed")));
    TWEvernoteManager &queue = manager(true);

    // The check runs in the background; the wait ends once the stored row carries the service's
    // name.
    queue.validateAndUpdateDefaultNotebook();
    ASSERT_TRUE(testsupport::waitFor([&] { return TWNotebook::find(stored->key())->name() == "Renamed"; }));
    // The name kept in the settings is the old one, so the next check forgets it.
    EXPECT_EQ(m_settings->defaultNotebookName(), QStringLiteral("Default"));
    // No stored notebook is named "Default" any more, so this check removes the name and logs that
    // the default notebook does not exist.
    queue.validateAndUpdateDefaultNotebook();
    EXPECT_TRUE(m_settings->defaultNotebookName().isNull());
    EXPECT_EQ(logged(QStringLiteral("Default notebook not exists.")), 1);

    // The service does not know it: the name is forgotten and the notebooks are refreshed.
    m_settings->setDefaultNotebookName(QStringLiteral("Renamed"));
    // The service does not know the identifier: the wait ends once a notebooks refresh has written
    // its date.
    m_service.script(Store::Personal, "getNotebook", Reply::throwing(notFoundException("Notebook.guid")));
    queue.validateAndUpdateDefaultNotebook();
    ASSERT_TRUE(testsupport::waitFor([&] { return !m_settings->lastUpdateNotebooksAt().isNull(); }));
    EXPECT_TRUE(m_settings->defaultNotebookName().isNull());
    // Exactly one listing, from the refresh the check started.
    EXPECT_EQ(m_service.calls(Store::Personal, "listNotebooks").size(), 1u);
}

// A refresh removes the default notebook while its check waits for the service: the check's answer
// does not bring the notebook back.
TEST_F(AccountRefresh, TheDefaultNotebookCheckKeepsANotebookRemovedMeanwhileGone)
{
    const TWNotebook::Ptr stored = storedNotebook("guid-d", "Default");
    m_settings->setDefaultNotebookName(QStringLiteral("Default"));
    // The gate holds the getNotebook answer until released, so the removal below happens while the
    // check is still waiting.
    const auto renamed = std::make_shared<ReplyGate>();
    m_service.script(Store::Personal, "getNotebook",
                     Reply::with(notebook("guid-d", "Renamed")).heldBy(renamed));

    manager(true).validateAndUpdateDefaultNotebook();
    // One held reply means the check's request is waiting at the gate.
    ASSERT_TRUE(testsupport::waitFor([&] { return renamed->heldCount() == 1; }));
    // An empty exclusion list removes every notebook; the returned keys show that the default one
    // went.
    EXPECT_EQ(layer().removeAllNotebooksExcludingNotebooks({}), QStringList{stored->key()});
    renamed->release();
    ASSERT_TRUE(
        testsupport::waitFor([&] { return logged(QStringLiteral("Default notebook not exists.")) == 1; }));
    // Nothing was written back for the renamed answer.
    EXPECT_EQ(TWNotebook::count(), 0u);
}
