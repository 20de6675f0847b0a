// The access layer's notebooks and tags: find-or-create that writes only on a change, pruning to
// what the account still has, and the look-ups by key, name and default flag.
#include "DatabaseTestSupport.h"

namespace {

using databasetest::DatabaseTest;
using NotebookAccessTest = DatabaseTest;

// Default values of a notebook's find-or-create arguments; the empty share strings are null
// QStrings, like the {} the other tests pass.
struct Fields
{
    QString name = QStringLiteral("Inbox");
    bool isDefault = false;
    bool isShared = false;
    QString owner;
    QString shareKey;
    QString storeUrl;
};

// stored is written by a first call and given by a second with the same guid; written says whether
// that second call must move the snapshot, and expected is what is read back afterwards.
struct FindOrCreateCase
{
    const char *name;
    Fields stored;
    Fields given;
    bool written;
    Fields expected;
};

// A captureless lambda converts to this function pointer, so each change sets literal values on a
// copy of the defaults.
Fields with(void (*change)(Fields &))
{
    Fields fields;
    change(fields);
    return fields;
}

// A change that is written is stored as it was given.
FindOrCreateCase writtenAsGiven(const char *name, const Fields &stored, const Fields &given)
{
    // expected equals given.
    return {name, stored, given, true, given};
}

TEST_F(NotebookAccessTest, FindOrCreateWritesANotebookOnlyWhenItChanged)
{
    const Fields plain;
    const Fields owned = with([](Fields &f) {
        f.owner = "ann";
        f.shareKey = "k1";
        f.storeUrl = "https://s/1";
    });
    // A lone owner that appears or disappears with every other field equal is not written and
    // leaves the stored fields as they were; an owner arriving with a new name is written, as is a
    // different non-empty owner, share key or store address.
    const FindOrCreateCase cases[] = {
        {"same values", plain, plain, false, plain},
        writtenAsGiven("new name", plain, with([](Fields &f) { f.name = "Work"; })),
        writtenAsGiven("default flag", plain, with([](Fields &f) { f.isDefault = true; })),
        writtenAsGiven("shared flag", plain, with([](Fields &f) { f.isShared = true; })),
        {"owner arrives alone", plain, with([](Fields &f) { f.owner = "ann"; }), false, plain},
        writtenAsGiven("owner arrives with a new name", plain, with([](Fields &f) {
                           f.owner = "ann";
                           f.name = "Work";
                       })),
        {"owner goes alone", owned, with([](Fields &f) {
             f.shareKey = "k1";
             f.storeUrl = "https://s/1";
         }),
         false, owned},
        writtenAsGiven("owner differs", owned, with([](Fields &f) {
                           f.owner = "bob";
                           f.shareKey = "k1";
                           f.storeUrl = "https://s/1";
                       })),
        writtenAsGiven("share key differs", owned, with([](Fields &f) {
                           f.owner = "ann";
                           f.shareKey = "k2";
                           f.storeUrl = "https://s/1";
                       })),
        writtenAsGiven("store address differs", owned, with([](Fields &f) {
                           f.owner = "ann";
                           f.shareKey = "k1";
                           f.storeUrl = "https://s/2";
                       })),
    };
    int n = 0;
    for (const FindOrCreateCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own guid (guid-0, guid-1 and so on), so its first call always creates
        // one notebook; after the case where n becomes 3, three notebooks exist.
        const QString guid = QStringLiteral("guid-%1").arg(n++);
        const Fields &s = c.stored;
        const TWNotebook::Ptr first = layer().findOrCreateNotebook(guid, s.name, s.isDefault, s.isShared,
                                                                   s.owner, s.shareKey, s.storeUrl);
        ASSERT_TRUE(first);
        // The test takes a moved snapshot as proof of a write and an unchanged one as proof of
        // none.
        const quint64 before = m_manager->connection()->snapshot();
        const Fields &g = c.given;
        const TWNotebook::Ptr second = layer().findOrCreateNotebook(guid, g.name, g.isDefault, g.isShared,
                                                                    g.owner, g.shareKey, g.storeUrl);
        EXPECT_EQ(m_manager->connection()->snapshot() != before, c.written);
        EXPECT_EQ(second->key(), first->key()) << "the notebook keeps its key";
        // Read back by key so the check sees the stored fields, not just the returned object.
        const TWNotebook::Ptr stored = TWNotebook::find(first->key());
        const Fields &e = c.expected;
        EXPECT_EQ(stored->name(), e.name);
        EXPECT_EQ(stored->evernoteGuid(), guid);
        EXPECT_EQ(stored->isDefaultNotebook(), e.isDefault);
        EXPECT_EQ(stored->isSharedNotebook(), e.isShared);
        EXPECT_EQ(stored->shareOwner(), e.owner);
        EXPECT_EQ(stored->shareKey(), e.shareKey);
        EXPECT_EQ(stored->shareNoteStoreUrl(), e.storeUrl);
        // The second call never adds a notebook, so the count equals the number of cases run so
        // far.
        EXPECT_EQ(TWNotebook::count(), quint64(n));
    }
}

TEST_F(NotebookAccessTest, TagsAreMadeOnceAndRenamed)
{
    const TWTag::Ptr tag = layer().findOrCreateTag("t1", "work");
    const quint64 before = m_manager->connection()->snapshot();
    // Same guid and name give the same key, and the snapshot check below shows nothing was
    // written.
    EXPECT_EQ(layer().findOrCreateTag("t1", "work")->key(), tag->key());
    EXPECT_EQ(m_manager->connection()->snapshot(), before) << "nothing written for the same name";
    // A new name for the same guid keeps the key and is stored.
    EXPECT_EQ(layer().findOrCreateTag("t1", "job")->key(), tag->key());
    EXPECT_EQ(TWTag::find(tag->key())->name(), QStringLiteral("job"));
    // A notebook with the same service identifier is another object.
    const TWNotebook::Ptr notebook = layer().findOrCreateNotebook("t1", "Inbox", false, false, {}, {}, {});
    EXPECT_NE(notebook->key(), tag->key());
    // Still one tag, so the notebook with guid t1 was not made among the tags, and the look-up
    // below still finds the tag rather than the notebook.
    EXPECT_EQ(TWTag::count(), 1u);
    EXPECT_EQ(layer().findOrCreateTag("t1", "job")->key(), tag->key());
}

TEST_F(NotebookAccessTest, PruningRemovesWhatTheAccountNoLongerHas)
{
    const TWNotebook::Ptr keep = layer().findOrCreateNotebook("a", "A", true, false, {}, {}, {});
    const TWNotebook::Ptr gone = layer().findOrCreateNotebook("b", "B", false, false, {}, {}, {});
    const TWTag::Ptr keptTag = layer().findOrCreateTag("ta", "x");
    const TWTag::Ptr goneTag = layer().findOrCreateTag("tb", "y");
    // A session that chose the notebook that goes.
    const TWClip::Ptr clip = layer().createTextClip("t", std::nullopt);
    // The text clip comes with a session, found by sessionId, which is then pointed at the
    // notebook about to be pruned.
    TWClipSession::Ptr session = TWClipSession::find(clip->sessionId());
    session->setNotebookId(gone->key());
    session->save();

    // Each prune answers the keys it removed: those not in the kept list.
    EXPECT_EQ(layer().removeAllNotebooksExcludingNotebooks({keep}), QStringList{gone->key()});
    EXPECT_EQ(layer().removeAllTagsExcludingTags({keptTag}), QStringList{goneTag->key()});
    EXPECT_FALSE(TWNotebook::find(gone->key()));
    EXPECT_TRUE(TWNotebook::find(keep->key()));
    EXPECT_EQ(TWTag::count(), 1u);
    // Removing the notebook sets the session's notebookId to null rather than leaving the removed
    // key.
    EXPECT_TRUE(TWClipSession::find(session->key())->notebookId().isNull());
    // Pruning again with the same list removes nothing and answers an empty list.
    EXPECT_EQ(layer().removeAllNotebooksExcludingNotebooks({keep}), QStringList{});

    // An empty kept list removes every notebook, the default one included, so no default notebook
    // is left.
    QStringList all = layer().removeAllNotebooksExcludingNotebooks({});
    EXPECT_EQ(all, QStringList{keep->key()});
    EXPECT_EQ(TWNotebook::count(), 0u);
    EXPECT_FALSE(layer().defaultNotebook());
}

// A prune whose COMMIT fails removed nothing, and says so.
TEST_F(NotebookAccessTest, APruneThatDoesNotCommitAnswersNoRemovedKeys)
{
    const TWNotebook::Ptr notebook = layer().findOrCreateNotebook("a", "A", true, false, {}, {}, {});
    const TWTag::Ptr tag = layer().findOrCreateTag("ta", "x");

    // From here until letCommitsThrough, only writes touching the notebooks' collection fail.
    failCommitsTouching(TWNotebook::staticCollectionName());
    // The failed prune answers no keys, and the notebook is still found.
    EXPECT_EQ(layer().removeAllNotebooksExcludingNotebooks({}), QStringList{});
    EXPECT_TRUE(TWNotebook::find(notebook->key()));
    // Another collection's prune is not touched by the failure.
    EXPECT_EQ(layer().removeAllTagsExcludingTags({}), QStringList{tag->key()});
    letCommitsThrough();

    // With the triggers dropped, the same prune goes through.
    EXPECT_EQ(layer().removeAllNotebooksExcludingNotebooks({}), QStringList{notebook->key()});
    EXPECT_FALSE(TWNotebook::find(notebook->key()));
}

// A find-or-create whose COMMIT fails answers null (logged): the new or changed row is not stored.
// Nothing to write is no failure.
TEST_F(NotebookAccessTest, AFindOrCreateThatDoesNotCommitAnswersNull)
{
    const TWNotebook::Ptr notebook = layer().findOrCreateNotebook("a", "A", false, false, {}, {}, {});
    const TWTag::Ptr tag = layer().findOrCreateTag("ta", "x");

    failCommitsTouching(TWNotebook::staticCollectionName());
    // Both a new guid and a rename need a commit, so both answer null while the triggers stand.
    EXPECT_FALSE(layer().findOrCreateNotebook("b", "B", false, false, {}, {}, {})) << "new";
    EXPECT_FALSE(layer().findOrCreateNotebook("a", "Renamed", false, false, {}, {}, {})) << "changed";
    // Same guid and fields leave nothing to write, so the existing notebook comes back.
    const TWNotebook::Ptr unchanged = layer().findOrCreateNotebook("a", "A", false, false, {}, {}, {});
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(unchanged->key(), notebook->key());
    letCommitsThrough();
    // The message for guid b appears exactly once in the log.
    EXPECT_EQ(logged(QStringLiteral("notebook not stored (guid b)")), 1);
    EXPECT_EQ(TWNotebook::count(), 1u);
    // The rename never reached storage.
    EXPECT_EQ(TWNotebook::find(notebook->key())->name(), QStringLiteral("A"));

    // letCommitsThrough ran first because the trigger names don't depend on the collection, so
    // they must be dropped before being made again.
    failCommitsTouching(TWTag::staticCollectionName());
    EXPECT_FALSE(layer().findOrCreateTag("tb", "y"));
    EXPECT_FALSE(layer().findOrCreateTag("ta", "renamed"));
    EXPECT_EQ(layer().findOrCreateTag("ta", "x")->key(), tag->key());
    letCommitsThrough();
    EXPECT_EQ(logged(QStringLiteral("tag not stored (guid tb)")), 1);
    EXPECT_EQ(TWTag::count(), 1u);
    EXPECT_EQ(TWTag::find(tag->key())->name(), QStringLiteral("x"));

    // The store goes on.
    EXPECT_TRUE(layer().findOrCreateNotebook("b", "B", false, false, {}, {}, {}));
    // Guid b and tag tb can be created once commits go through, as the failed attempts left
    // nothing behind.
    EXPECT_TRUE(layer().findOrCreateTag("tb", "y"));
}

TEST_F(NotebookAccessTest, LookUpsByKeyNameAndDefaultFlag)
{
    EXPECT_FALSE(layer().defaultNotebook());
    const TWNotebook::Ptr first = layer().findOrCreateNotebook("a", "Same", false, false, {}, {}, {});
    const TWNotebook::Ptr second = layer().findOrCreateNotebook("b", "Same", false, false, {}, {}, {});
    // Differs from "Same" only in case.
    layer().findOrCreateNotebook("c", "same", false, false, {}, {}, {});
    EXPECT_FALSE(layer().defaultNotebook()) << "no notebook is flagged default";

    // Two of one name: the first met in the collection's order.
    QString firstMet;
    // The enumeration order decides which "Same" notebook is expected, since it need not follow
    // creation order.
    otherConnection()->readWithBlock([&](VeskDatabaseReadTransaction &t) {
        t.enumerateKeysInCollection(TWNotebook::staticCollectionName(), [&](const QString &key, bool &stop) {
            if (key == first->key() || key == second->key()) {
                firstMet = key;
                stop = true;
            }
        });
    });
    EXPECT_EQ(layer().notebookWithName("Same")->key(), firstMet);
    // Neither "Same" nor "same" matches "SAME".
    EXPECT_FALSE(layer().notebookWithName("SAME")) << "names compare case-sensitively";
    EXPECT_FALSE(layer().notebookWithName(QString()));
    // notebookWithUUID looks up by the notebook's key.
    EXPECT_EQ(layer().notebookWithUUID(second->key())->evernoteGuid(), QStringLiteral("b"));
    EXPECT_FALSE(layer().notebookWithUUID(QString()));

    // Flipping the default flag on guid b is a change, so it is written and b becomes the default.
    layer().findOrCreateNotebook("b", "Same", true, false, {}, {}, {});
    EXPECT_EQ(layer().defaultNotebook()->key(), second->key());
}

} // namespace
