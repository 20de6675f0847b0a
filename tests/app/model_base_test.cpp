// The stored-model base: the transaction a model call joins or opens, the class operations, the
// archive entries a model writes, and the shared manager.
#include "ModelTestSupport.h"

#include "VeskDatabase/VeskDatabaseQuery.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"
#include "platform/Error.h"
#include "platform/KeyedArchive.h"

#include <QCborMap>
#include <QCborValue>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QUuid>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

namespace {

using modeltest::kGuidIndex;
using modeltest::ModelTest;

bool isCanonicalUuid(const QString &key)
{
    // The pattern is static, so it is compiled once for all calls. It is anchored at both ends, so
    // only upper-case 8-4-4-4-12 hex without braces matches, and a UUID inside longer text does
    // not.
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    return uuid.match(key).hasMatch();
}

// Builds an unsaved clip of the text kind; nothing is stored until save is called on it.
std::shared_ptr<TWClip> textClip(const QString &text)
{
    auto clip = std::make_shared<TWClip>();
    clip->setKind(TWClipKindText);
    clip->setText(text);
    return clip;
}

// Keeps the list's order, so comparing against the result checks ordering as well as membership.
QStringList keysOf(const TWClip::List &clips)
{
    QStringList keys;
    for (const auto &clip : clips)
        keys << clip->key();
    return keys;
}

// Fixture with no members of its own: the shared manager in m_manager and helpers such as
// storedElsewhere, storedBytes and logged come from ModelTest.
class ModelBaseTest : public ModelTest
{
};

// One named scenario; the name feeds SCOPED_TRACE so a failing expectation shows which scenario it
// came from.
struct BaseCase
{
    const char *name;
    std::function<void(ModelBaseTest &)> run;
};

// Every scenario runs in this one fixture instance, so the loop at the end clears the three
// collections between scenarios.
TEST_F(ModelBaseTest, EdgeCasesOfTheModelBase)
{
    const BaseCase cases[] = {
        {"a save inside a block is found inside it, and unseen by another connection until the commit",
         [](ModelBaseTest &test) {
             const auto clip = textClip(QStringLiteral("inside"));
             // The save inside joins this block's transaction instead of opening its own, so find
             // inside the block sees it, while storedElsewhere does not see it until the block
             // returns and commits.
             TWClip::transaction([&](VeskDatabaseReadWriteTransaction &) {
                 ASSERT_TRUE(clip->save());
                 const auto found = TWClip::find(clip->key());
                 ASSERT_TRUE(found);
                 EXPECT_EQ(found->text(), QStringLiteral("inside"));
                 EXPECT_FALSE(test.storedElsewhere(clip->key(), TWClip::staticCollectionName()));
             });
             // Once transaction has returned, the commit has happened, so the same check now finds
             // the row.
             EXPECT_TRUE(test.storedElsewhere(clip->key(), TWClip::staticCollectionName()));
         }},
        {"a call on another thread during a block waits for the shared connection and sees the commit",
         [](ModelBaseTest &) {
             const auto clip = textClip(QStringLiteral("waited for"));
             // Atomic because the other thread writes it while this thread reads it inside the
             // block.
             std::atomic<bool> returned = false;
             std::shared_ptr<TWClip> seen;
             std::thread other;
             // other is declared outside the block so it can be joined after the transaction ends;
             // joining inside the block would deadlock, since the other thread's find waits for
             // this transaction.
             TWClip::transaction([&](VeskDatabaseReadWriteTransaction &) {
                 ASSERT_TRUE(clip->save());
                 std::promise<void> calling;
                 other = std::thread([&] {
                     // The promise is set just before find, so the wait below returns once the
                     // thread is about to make that call.
                     calling.set_value();
                     seen = TWClip::find(clip->key());
                     returned = true;
                 });
                 calling.get_future().wait();
                 // The other thread's call cannot run before this transaction ends.
                 EXPECT_FALSE(returned.load());
             });
             // Join before reading seen: the join orders the other thread's writes before these
             // reads.
             other.join();
             ASSERT_TRUE(seen);
             EXPECT_EQ(seen->text(), QStringLiteral("waited for"));
         }},
        {"save with a nil key stores under a new UUID and keeps it on the object",
         [](ModelBaseTest &) {
             const auto clip = textClip(QStringLiteral("keyless"));
             // A null QString is the nil key that save must replace with a new one.
             clip->setKey(QString());
             ASSERT_TRUE(clip->save());
             // Streaming the key makes a failure print the text that did not match.
             EXPECT_TRUE(isCanonicalUuid(clip->key())) << clip->key().toStdString();
             ASSERT_TRUE(TWClip::find(clip->key()));
             // Lookups by an empty or an unknown key answer null rather than throwing.
             EXPECT_FALSE(TWClip::find(QString()));
             EXPECT_FALSE(TWClip::find(QStringLiteral("missing")));
         }},
        {"nil texts write no entry and read back nil; NO booleans read back NO",
         [](ModelBaseTest &test) {
             // name and shareOwner are never set on this notebook, so only key and evernoteGuid
             // hold text.
             TWNotebook notebook;
             notebook.setEvernoteGuid(QStringLiteral("g"));
             notebook.setDefaultNotebook(false);
             ASSERT_TRUE(notebook.save());
             // No setter is called on never, so its flags keep their initial values, and the last
             // check shows those read back as false.
             TWNotebook never; // the flags were never set
             ASSERT_TRUE(never.save());
             // Decodes the raw stored bytes as a CBOR map, so the test sees which entries were
             // written, not only what find returns.
             const QCborMap entries =
                 QCborValue::fromCbor(test.storedBytes(notebook.key(), TWNotebook::staticCollectionName()))
                     .toMap();
             EXPECT_TRUE(entries.contains(QStringLiteral("key")));
             // Null texts are left out of the archive entirely rather than written as empty or
             // null entries.
             EXPECT_FALSE(entries.contains(QStringLiteral("name")));
             EXPECT_FALSE(entries.contains(QStringLiteral("shareOwner")));
             const auto back = TWNotebook::find(notebook.key());
             ASSERT_TRUE(back);
             EXPECT_TRUE(back->name().isNull());
             EXPECT_TRUE(back->shareKey().isNull());
             EXPECT_FALSE(back->isDefaultNotebook());
             EXPECT_FALSE(back->isSharedNotebook());
             EXPECT_EQ(back->evernoteGuid(), QStringLiteral("g"));
             // The result of find is dereferenced without a check; the save assertion above is
             // what makes it present.
             EXPECT_FALSE(TWNotebook::find(never.key())->isDefaultNotebook());
         }},
        {"an index query keeps only the receiving class while the index count counts every class",
         [](ModelBaseTest &) {
             TWNotebook notebook;
             notebook.setEvernoteGuid(QStringLiteral("same"));
             // TWTag's constructor takes the name first and the guid second, as the later name
             // check shows.
             TWTag tag(QStringLiteral("tag"), QStringLiteral("same"));
             TWTag other(QStringLiteral("other"), QStringLiteral("different"));
             // && short-circuits, so if one save fails the later ones are skipped and the
             // assertion fails.
             ASSERT_TRUE(notebook.save() && tag.save() && other.save());
             const auto query =
                 VeskDatabaseQuery::queryWithFormat(QStringLiteral("WHERE guid = ?"), QStringLiteral("same"));
             // Both the notebook and the first tag match the index, but findWithIndex on
             // TWNotebook drops rows of other classes, leaving one.
             const TWNotebook::List notebooks = TWNotebook::findWithIndex(kGuidIndex, query);
             ASSERT_EQ(notebooks.size(), 1);
             EXPECT_EQ(notebooks[0]->key(), notebook.key());
             const auto tags = TWTag::findWithIndex(kGuidIndex, query);
             ASSERT_EQ(tags.size(), 1);
             EXPECT_EQ(tags[0]->name(), QStringLiteral("tag"));
             EXPECT_EQ(TWTag::findFirstWithIndex(kGuidIndex, query)->key(), tag.key());
             // countWithIndex does not filter by class: the notebook and the tag both count, so it
             // gives 2 where findWithIndex gave 1.
             EXPECT_EQ(TWNotebook::countWithIndex(kGuidIndex, query), 2u);
             // An unknown index name gives zero and an empty list rather than an exception.
             EXPECT_EQ(TWTag::countWithIndex(QStringLiteral("no-such-index"), query), 0u);
             EXPECT_TRUE(TWTag::findWithIndex(QStringLiteral("no-such-index"), query).isEmpty());
         }},
        {"findWithKeys answers in the collection's enumeration order, not the order asked",
         [](ModelBaseTest &) {
             // Six clips with new keys; their enumeration order is whatever the collection gives,
             // which is why the expected order is taken from all().
             for (int i = 0; i < 6; ++i)
                 ASSERT_TRUE(textClip(QString::number(i))->save());
             const QStringList enumerated = keysOf(TWClip::all());
             ASSERT_EQ(enumerated.size(), 6);
             // The keys are asked for in the order 4, 1, missing, 3. The expected answer is 1, 3,
             // 4: the result follows enumeration order and leaves out the unknown key.
             const QStringList asked{enumerated[4], enumerated[1], QStringLiteral("missing"), enumerated[3]};
             EXPECT_EQ(keysOf(TWClip::findWithKeys(asked)),
                       (QStringList{enumerated[1], enumerated[3], enumerated[4]}));
             // An empty key list answers an empty list.
             EXPECT_TRUE(TWClip::findWithKeys({}).isEmpty());
         }},
        {"two calls of sharedManager answer one manager; after setting nil the next is new",
         [](ModelBaseTest &test) {
             // The shared pointers are compared, so this checks that both calls return the same
             // manager object, not just equal settings.
             EXPECT_EQ(VeskModelManager::sharedManager(), VeskModelManager::sharedManager());
             EXPECT_EQ(VeskModelManager::sharedManager(), test.m_manager);
             // Clearing the shared manager makes the next sharedManager call build a new default
             // one, whose database name is the app name followed by .sqlite.
             VeskModelManager::setSharedManager(nullptr);
             const auto fresh = VeskModelManager::sharedManager();
             EXPECT_NE(fresh, test.m_manager);
             EXPECT_EQ(fresh, VeskModelManager::sharedManager());
             EXPECT_EQ(fresh->databaseName(), VeskModelManager::appName() + QStringLiteral(".sqlite"));
             // Restores the fixture's manager so the later scenarios and teardown use the store
             // the fixture set up.
             VeskModelManager::setSharedManager(test.m_manager);
         }},
    };
    // Deleting every row of the three classes after each case keeps one case's rows out of the
    // next case's counts and enumerations.
    for (const BaseCase &c : cases) {
        SCOPED_TRACE(c.name);
        c.run(*this);
        TWClip::deleteAll();
        TWNotebook::deleteAll();
        TWTag::deleteAll();
    }
}

// The key is the text of a random UUID, digit for digit, in the form its own text form gives.
TEST(ModelKeyTest, NewKeysAreRandomUuidsInUpperCaseText)
{
    // Counting distinct keys over 200 draws checks that newKey does not repeat, not only that each
    // key is well formed.
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString key = VeskModelObject::newKey();
        ASSERT_TRUE(isCanonicalUuid(key)) << key.toStdString();
        // The key is parsed back; the version check needs the version field in the text to be the
        // random-UUID version.
        const QUuid uuid = QUuid::fromString(key);
        EXPECT_EQ(uuid.version(), QUuid::Random) << key.toStdString();
        // Rebuilding the text from the parsed UUID and upper-casing it must give the key back
        // exactly, so the key has no braces and no lower-case digits.
        EXPECT_EQ(uuid.toString(QUuid::WithoutBraces).toUpper(), key);
        seen.insert(key);
    }
    EXPECT_EQ(seen.size(), 200);
}

TEST_F(ModelBaseTest, ClassOperationsActOnTheirOwnCollection)
{
    // create takes property names mapped to values, stores a new tag under a new key, and returns
    // it; the call with no map below also stores a tag.
    const auto made = TWTag::create({{QStringLiteral("name"), QStringLiteral("made")},
                                     {QStringLiteral("evernoteGuid"), QStringLiteral("g1")}});
    ASSERT_TRUE(made);
    EXPECT_TRUE(isCanonicalUuid(made->key()));
    ASSERT_TRUE(TWTag::create());
    TWNotebook notebook;
    ASSERT_TRUE(notebook.save());
    // Two tags and one notebook: counts are per collection, so the notebook is not counted among
    // the tags.
    EXPECT_EQ(TWTag::count(), 2u);
    EXPECT_EQ(TWNotebook::count(), 1u);

    // where runs the predicate on every stored tag and keeps the matching ones.
    const auto named = TWTag::where([](const TWTag &tag) { return tag.name() == QLatin1String("made"); });
    ASSERT_EQ(named.size(), 1);
    // The found copy is a separate object but still equal to made, as equality is by class and key
    // (see the equality test below).
    EXPECT_TRUE(named[0]->isEqual(*made));

    // A found object, and a saved one, stay the caller's own: changing them changes nothing
    // stored until they are saved.
    named[0]->setName(QStringLiteral("changed"));
    // This changes only the object in memory; the stored name stays "made" until save or update is
    // called.
    made->setName(QStringLiteral("changed"));
    EXPECT_EQ(TWTag::find(made->key())->name(), QStringLiteral("made"));
    // update sets the given properties and stores them, so the next find sees the new name.
    ASSERT_TRUE(made->update({{QStringLiteral("name"), QStringLiteral("updated")}}));
    EXPECT_EQ(TWTag::find(made->key())->name(), QStringLiteral("updated"));

    // A name that is no stored property, or a value that does not fit, changes nothing.
    for (const QVariantMap &bad : {QVariantMap{{QStringLiteral("name"), QStringLiteral("x")},
                                               {QStringLiteral("colour"), QStringLiteral("red")}},
                                   QVariantMap{{QStringLiteral("name"), QVariantMap{}}}}) {
        // Each bad map must throw before anything is set. The first has an unknown property next
        // to a valid name, and the second has a map where text is expected. In both cases the
        // in-memory name stays "updated".
        try {
            made->update(bad);
            ADD_FAILURE() << "no exception";
        } catch (const platform::Exception &e) {
            // The exception's name, not only its type, identifies it as an invalid argument.
            EXPECT_EQ(e.name(), platform::kInvalidArgumentException);
        }
        EXPECT_EQ(made->name(), QStringLiteral("updated"));
        // create with the same maps also throws, and the count below shows that no tag was stored.
        EXPECT_THROW(TWTag::create(bad), platform::Exception);
    }
    EXPECT_EQ(TWTag::count(), 2u);

    // The second delete finds no row and does nothing, so the count drops by only one.
    made->deleteObject();
    made->deleteObject(); // not stored any more: nothing happens
    EXPECT_EQ(TWTag::count(), 1u);
    // deleteAll clears only the tag collection; the notebook stays.
    TWTag::deleteAll();
    EXPECT_EQ(TWTag::count(), 0u);
    EXPECT_TRUE(TWTag::all().isEmpty());
    EXPECT_EQ(TWNotebook::count(), 1u);

    // codableProperties maps each archived property name to its type name; a tag archives exactly
    // these three.
    EXPECT_EQ(made->codableProperties(),
              (QHash<QString, QString>{{QStringLiteral("key"), QStringLiteral("QString")},
                                       {QStringLiteral("name"), QStringLiteral("QString")},
                                       {QStringLiteral("evernoteGuid"), QStringLiteral("QString")}}));
}

TEST_F(ModelBaseTest, ModelsAreEqualBySameClassAndKey)
{
    TWClip clip;
    ASSERT_TRUE(clip.save());
    const auto first = TWClip::find(clip.key());
    const auto second = TWClip::find(clip.key());
    ASSERT_TRUE(first && second);
    // Each find builds a new object, so the pointers differ while isEqual and hash agree.
    EXPECT_NE(first.get(), second.get());
    EXPECT_TRUE(first->isEqual(*second));
    // The test requires objects that are equal to hash alike.
    EXPECT_EQ(first->hash(), second->hash());
    TWClipSession session;
    session.setKey(clip.key());
    // The same key with a different class is not equal.
    EXPECT_FALSE(clip.isEqual(session));
    TWNotebook a;
    TWNotebook b;
    a.setEvernoteGuid(QStringLiteral("g"));
    b.setEvernoteGuid(QStringLiteral("g"));
    // a and b share a guid, but the guid alone does not make them equal.
    EXPECT_FALSE(a == b);
    // With no name, the description shows the class and the key; once a name is set, it shows the
    // quoted name and the key in parentheses.
    EXPECT_EQ(clip.description(), QStringLiteral("<TWClip#%1>").arg(clip.key()));
    a.setName(QStringLiteral("Inbox"));
    EXPECT_EQ(a.description(), QStringLiteral("<TWNotebook \"Inbox\" (%1)>").arg(a.key()));
    // Only the first ten characters are compared, because the rest of the description holds the
    // tag's key.
    EXPECT_EQ(TWTag(QStringLiteral("t"), QStringLiteral("g")).description().left(10),
              QStringLiteral("<TWTag \"t\""));
}

// A model transaction started where it would wait for itself throws instead.
TEST_F(ModelBaseTest, NestedTransactionsThrowInsteadOfWaiting)
{
    // Returns the exception's name and reason, or an empty string if the nested transaction ran
    // without throwing, so each caller can check the text.
    const auto reasonOfNested = [] {
        try {
            TWClip::transaction([](VeskDatabaseReadWriteTransaction &) {});
        } catch (const platform::Exception &e) {
            return e.name() + QStringLiteral(": ") + e.reason();
        }
        return QString();
    };
    const auto outer = textClip(QStringLiteral("outer"));
    QString sameThread;
    // The inner call starts inside an open model transaction on the same thread. It must throw
    // rather than wait for a transaction that can only end after it returns.
    TWClip::transaction([&](VeskDatabaseReadWriteTransaction &) {
        ASSERT_TRUE(outer->save());
        sameThread = reasonOfNested();
    });
    // The exception was thrown and caught inside the outer block, so the outer block went on.
    EXPECT_TRUE(sameThread.startsWith(QStringLiteral("VeskDatabaseException: A model transaction may not")))
        << sameThread.toStdString();
    // The outer block went on and committed.
    EXPECT_TRUE(TWClip::find(outer->key()));

    QString insideRead;
    // A raw read transaction on the manager's connection also holds that connection, so a model
    // transaction inside it must throw too, with a reason naming the shared connection.
    m_manager->connection()->readWithBlock(
        [&](VeskDatabaseReadTransaction &) { insideRead = reasonOfNested(); });
    EXPECT_TRUE(insideRead.contains(QStringLiteral("shared model connection"))) << insideRead.toStdString();

    const auto asyncClip = textClip(QStringLiteral("async"));
    QString inAsync;
    std::atomic<bool> done = false;
    // Here the nested call runs on whatever thread runs the asynchronous block; the completion
    // sets done once the transaction has finished.
    TWClip::asyncTransaction(
        [&](VeskDatabaseReadWriteTransaction &) {
            ASSERT_TRUE(asyncClip->save());
            inAsync = reasonOfNested();
        },
        [&] { done = true; });
    // waitFor polls until done is set or its time limit passes; the assertion fails if the
    // completion never ran.
    ASSERT_TRUE(testsupport::waitFor([&] { return done.load(); }));
    EXPECT_TRUE(inAsync.startsWith(QStringLiteral("VeskDatabaseException: A model transaction may not")))
        << inAsync.toStdString();
    EXPECT_TRUE(TWClip::find(asyncClip->key()));
    // No registration is left behind on any thread that ran a block.
    EXPECT_EQ(VeskModelManager::transactionForCurrentThread(), nullptr);
    EXPECT_TRUE(TWClip::find(asyncClip->key())); // would throw if this thread still had one
}

// A block that throws ends its transaction with nothing stored, the exception reaches the caller, and
// the thread is no longer in a model transaction (its next calls open their own).
TEST_F(ModelBaseTest, ABlockThatThrowsRollsBackAndLeavesNoRegistration)
{
    const auto clip = textClip(QStringLiteral("thrown away"));
    // The save joins the block's transaction. The throw then makes transaction roll back and pass
    // the same exception on to this caller.
    EXPECT_THROW(TWClip::transaction([&](VeskDatabaseReadWriteTransaction &) {
                     ASSERT_TRUE(clip->save());
                     throw std::runtime_error("the block fails");
                 }),
                 std::runtime_error);
    // The thread's registration is removed even though the block was left by an exception.
    EXPECT_EQ(VeskModelManager::transactionForCurrentThread(), nullptr);
    EXPECT_FALSE(TWClip::find(clip->key()));
    EXPECT_FALSE(storedElsewhere(clip->key(), TWClip::staticCollectionName()));
    // With no transaction registered, this save opens and commits its own, which storedElsewhere
    // then sees.
    ASSERT_TRUE(clip->save());
    EXPECT_TRUE(storedElsewhere(clip->key(), TWClip::staticCollectionName()));

    // An asynchronous block that throws stores nothing either, and the next one commits.
    const auto lost = textClip(QStringLiteral("lost"));
    const auto later = textClip(QStringLiteral("later"));
    std::atomic<bool> done = false;
    // This call has no completion, so the checks below rely on the block having ended by the time
    // the next block's completion runs.
    TWClip::asyncTransaction([&](VeskDatabaseReadWriteTransaction &) {
        lost->save();
        throw std::runtime_error("the asynchronous block fails");
    });
    TWClip::asyncTransaction([&](VeskDatabaseReadWriteTransaction &) { later->save(); },
                             [&] { done = true; });
    ASSERT_TRUE(testsupport::waitFor([&] { return done.load(); }));
    EXPECT_FALSE(TWClip::find(lost->key()));
    EXPECT_TRUE(TWClip::find(later->key()));
}

// A save or create that opens its own transaction answers "stored" only when that transaction
// commits: a failed COMMIT stores nothing, so the answer is false (null), as for a refused object.
TEST_F(ModelBaseTest, ASaveOrCreateWhoseCommitFailsAnswersNotStored)
{
    const auto clip = textClip(QStringLiteral("kept out"));
    // From here until letCommitsThrough, commits that touch the clip collection fail.
    failCommitsTouching(TWClip::staticCollectionName());
    // save opens its own transaction here, so the failed commit makes it answer false; create
    // likewise answers null.
    EXPECT_FALSE(clip->save());
    EXPECT_FALSE(TWClip::create());
    letCommitsThrough();
    // Neither call reached the store: the clip row is absent and the count is zero.
    EXPECT_FALSE(storedElsewhere(clip->key(), TWClip::staticCollectionName()));
    EXPECT_EQ(TWClip::count(), 0u);

    // Once commits go through again, the same object saves, so the earlier refusal left it usable.
    EXPECT_TRUE(clip->save());
    EXPECT_TRUE(storedElsewhere(clip->key(), TWClip::staticCollectionName()));
    EXPECT_TRUE(TWClip::create());
}

TEST_F(ModelBaseTest, AsyncTransactionsCommitBeforeTheirCompletionOnTheGivenQueue)
{
    // A serial queue of the test's own, so the completion can compare the current queue against
    // it.
    const auto queue = platform::DispatchQueue::createSerial(QStringLiteral("model-test-completion"));
    const auto clip = textClip(QStringLiteral("later"));
    std::atomic<bool> done = false;
    std::atomic<bool> sawIt = false;
    TWClip::asyncTransaction([&](VeskDatabaseReadWriteTransaction &) { clip->save(); },
                             [&] {
                                 // Records both that the completion runs on the given queue and
                                 // that the save is already visible, and stores the result for the
                                 // test thread.
                                 sawIt = platform::DispatchQueue::current() == queue &&
                                         TWClip::find(clip->key()) != nullptr;
                                 done = true;
                             },
                             queue);
    // The completion runs on another queue, so the test thread waits for it before reading sawIt.
    ASSERT_TRUE(testsupport::waitFor([&] { return done.load(); }));
    EXPECT_TRUE(sawIt.load());
}

// A row whose entries have the wrong kind, or that is no archive at all, never stops a walk.
TEST_F(ModelBaseTest, DamagedRowsAreReadWithEmptyPropertiesOrSkipped)
{
    const auto good = textClip(QStringLiteral("good"));
    ASSERT_TRUE(good->save());
    // A hand-built archive in the TWClip shape whose entries hold values of the wrong kinds. It is
    // written as raw bytes, so no model code checks it.
    QCborMap damaged;
    damaged.insert(QStringLiteral("$class"), QStringLiteral("TWClip"));
    damaged.insert(QStringLiteral("key"), QStringLiteral("damaged"));
    damaged.insert(QStringLiteral("text"), QCborMap{{QStringLiteral("not"), QStringLiteral("text")}});
    damaged.insert(QStringLiteral("createdAt"), 12);
    // Kinds QVariant would happily turn into text or bytes.
    damaged.insert(QStringLiteral("kind"), 5);
    damaged.insert(QStringLiteral("thumbnail"), QStringLiteral("not bytes"));
    damaged.insert(QStringLiteral("url"), QStringLiteral("https://example.org/"));
    damaged.insert(QStringLiteral("position"), QStringLiteral("first"));
    damaged.insert(QStringLiteral("location"), QStringLiteral("here"));
    // One transaction on another connection writes five rows: the damaged archive, bytes that are
    // no archive, an archive of another class, and two archives whose key entry disagrees with
    // their row.
    otherConnection()->readWriteWithBlock([&](VeskDatabaseReadWriteTransaction &t) {
        t.setPrimitiveData(damaged.toCborValue().toCbor(), QStringLiteral("damaged"),
                           TWClip::staticCollectionName());
        t.setPrimitiveData(QByteArray("not an archive"), QStringLiteral("garbage"),
                           TWClip::staticCollectionName());
        // A tag stored in the clip collection: it is a readable archive but not of the class that
        // find expects.
        t.setObject(std::make_shared<TWTag>(), QStringLiteral("foreign"), TWClip::staticCollectionName());
        // Archives whose key entry is another row's, or missing.
        QCborMap misfiled;
        misfiled.insert(QStringLiteral("$class"), QStringLiteral("TWClip"));
        misfiled.insert(QStringLiteral("key"), good->key());
        misfiled.insert(QStringLiteral("text"), QStringLiteral("misfiled"));
        t.setPrimitiveData(misfiled.toCborValue().toCbor(), QStringLiteral("misfiled"),
                           TWClip::staticCollectionName());
        // The same map again without its key entry, stored under a third row key.
        misfiled.remove(QStringLiteral("key"));
        t.setPrimitiveData(misfiled.toCborValue().toCbor(), QStringLiteral("keyless"),
                           TWClip::staticCollectionName());
    });

    const TWClip::List all = TWClip::all();
    // Four rows read as clips (good, damaged, misfiled and keyless); garbage and foreign are
    // skipped.
    ASSERT_EQ(all.size(), 4);
    // A read object carries the key of its row: saving or deleting it acts on that row, never on
    // the row its archive names.
    for (const QString &key : {QStringLiteral("misfiled"), QStringLiteral("keyless")}) {
        // Each object takes its row's key, so deleting it removes that row, and good's row
        // survives, as the check after the loop shows.
        const auto misread = TWClip::find(key);
        ASSERT_TRUE(misread);
        EXPECT_EQ(misread->key(), key);
        // findWithKeys also gives the object its row's key, not the key its archive names.
        EXPECT_EQ(TWClip::findWithKeys({key}).value(0)->key(), key);
        misread->deleteObject();
        EXPECT_FALSE(TWClip::find(key));
    }
    EXPECT_EQ(TWClip::find(good->key())->text(), QStringLiteral("good"));
    const auto read = TWClip::find(QStringLiteral("damaged"));
    ASSERT_TRUE(read);
    // Entries of the wrong kind read back empty: null text, an invalid date, null kind and
    // thumbnail, no position and no location. The well-formed url still reads back.
    EXPECT_TRUE(read->text().isNull());
    EXPECT_FALSE(read->createdAt().isValid());
    EXPECT_TRUE(read->kind().isNull());
    EXPECT_TRUE(read->thumbnail().isNull());
    EXPECT_EQ(read->url(), QStringLiteral("https://example.org/"));
    EXPECT_FALSE(read->position());
    EXPECT_FALSE(read->location());
    EXPECT_FALSE(TWClip::find(QStringLiteral("garbage")));
    EXPECT_FALSE(TWClip::find(QStringLiteral("foreign")));
    // where sees only the two rows left after the loop's deletes: good and damaged.
    EXPECT_EQ(TWClip::where([](const TWClip &) { return true; }).size(), 2);
    // Each problem is logged: at least two key mismatches, the bad entries, and the row of the
    // wrong class.
    EXPECT_GE(logged(QStringLiteral("holds the key")), 2);
    EXPECT_GE(logged(QStringLiteral("cannot unarchive TWClip.text")), 1);
    EXPECT_GE(logged(QStringLiteral("cannot unarchive TWClip.createdAt")), 1);
    EXPECT_GE(logged(QStringLiteral("the stored position is not a number")), 1);
    EXPECT_GE(logged(QStringLiteral("does not hold a TWClip")), 1);
}

TEST(ModelManagerTest, StorePathIsInTheDataFolderAndAnUnopenableFileThrows)
{
    // A manager built directly rather than the shared one, so changing its database name leaves
    // the fixture's store alone.
    VeskModelManager manager;
    EXPECT_EQ(manager.databaseName(), VeskModelManager::appName() + QStringLiteral(".sqlite"));
    manager.setDatabaseName(QStringLiteral("Tarnwick"));
    // The store path is the app data folder joined with the database name.
    EXPECT_EQ(manager.sqliteStorePath(), QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                                             QStringLiteral("/Tarnwick"));
    EXPECT_TRUE(QFileInfo(VeskModelManager::applicationDocumentsDirectory()).isDir());

    // A folder where the file should be cannot be opened as a store.
    const QString folderName = QStringLiteral("blocked");
    // mkpath makes a folder where the store file should be, so opening it as a store must fail.
    QDir(VeskModelManager::applicationDocumentsDirectory()).mkpath(folderName);
    manager.setDatabaseName(folderName);
    try {
        // database() is where the store gets opened. With a folder in the way it throws an
        // internal-inconsistency exception whose reason ends with the store path.
        manager.database();
        ADD_FAILURE() << "no exception";
    } catch (const platform::Exception &e) {
        EXPECT_EQ(e.name(), kVeskModelInternalInconsistencyException);
        EXPECT_EQ(e.reason(), QStringLiteral("cannot load database: ") + manager.sqliteStorePath());
    }
}

// ---- rows written by one process and read by the next

const QString kRestartStoreVariable = QStringLiteral("TARNWICK_MODEL_RESTART_STORE");

// Sets a fixed key and a value for each property, including non-ASCII text, a line separator,
// binary bytes and a time with milliseconds. Each process builds the same clip, so the child can
// compare a fresh copy with the one it reads.
std::shared_ptr<TWClip> restartClip()
{
    auto clip = std::make_shared<TWClip>();
    clip->setKey(QStringLiteral("C1"));
    // Milliseconds and UTC are set so that the time read back must keep both.
    clip->setCreatedAt(QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 123), Qt::UTC));
    clip->setKind(TWClipKindWeb);
    clip->setHtml(QStringLiteral("<p>x</p>"));
    clip->setText(QStringLiteral("ünïcode \u2028 text"));
    // The explicit length of 7 keeps the bytes after the embedded zero byte, which the
    // char-pointer constructor without a length would cut off.
    clip->setThumbnail(QByteArray("\xff\xd8\x00jpeg", 7));
    clip->setUrl(QStringLiteral("https://example.org/a?b=c"));
    // Matches the session key S1 below, and the session's notebook id matches N1.
    clip->setSessionId(QStringLiteral("S1"));
    clip->setDigest(QStringLiteral("0123456789abcdef0123456789abcdef"));
    clip->setPosition(3);
    clip->setImageType(QStringLiteral("image/png"));
    TWLocation location;
    location.latitude = 52.5;
    location.longitude = -13.25;
    location.horizontalAccuracy = 1000;
    location.timestamp = QDateTime(QDate(2024, 5, 6), QTime(7, 0), Qt::UTC);
    clip->setLocation(location);
    return clip;
}

// Builds the session that the clip's session id names, the same way in both processes.
std::shared_ptr<TWClipSession> restartSession()
{
    auto session = std::make_shared<TWClipSession>();
    session->setKey(QStringLiteral("S1"));
    session->setCreatedAt(QDateTime(QDate(2024, 5, 6), QTime(7, 8, 0), Qt::UTC));
    session->setState(TWClipSessionStateFailed);
    session->setTitle(QStringLiteral("A title"));
    session->setNotebookId(QStringLiteral("N1"));
    session->setClipCount(1);
    session->setTags({QStringLiteral("one"), QStringLiteral("two")});
    session->setErrorKind(TWClipSessionErrorKindNetwork);
    session->setErrorTitle(TWClipSessionErrorTitleNetwork);
    return session;
}

std::shared_ptr<TWNotebook> restartNotebook()
{
    // A shared notebook with a share key, so the true flag and that text must both survive the
    // restart.
    auto notebook = std::make_shared<TWNotebook>();
    notebook->setKey(QStringLiteral("N1"));
    notebook->setName(QStringLiteral("Shared"));
    notebook->setEvernoteGuid(QStringLiteral("guid-n1"));
    notebook->setSharedNotebook(true);
    notebook->setShareKey(QStringLiteral("share"));
    return notebook;
}

// Every archived property equal.
void expectSameArchive(const platform::Object &expected, const platform::Object &read)
{
    // Compares the archive encodings, so every archived property and its kind must match;
    // className labels a failure.
    EXPECT_EQ(platform::archiveToCbor(read), platform::archiveToCbor(expected))
        << expected.className().toStdString();
}

TEST_F(ModelBaseTest, RowsWrittenByTheModelBaseReadBackAfterARestart)
{
    // Saves the three rows, then close releases the store so the child process can open the same
    // file.
    ASSERT_TRUE(restartNotebook()->save());
    ASSERT_TRUE(restartSession()->save());
    ASSERT_TRUE(restartClip()->save());
    close();

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child finds the store through this variable; m_path is the fixture's store file.
    environment.insert(kRestartStoreVariable, m_path);
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Runs this same binary with only the disabled child test selected;
    // --gtest_also_run_disabled_tests keeps it from being skipped.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"),
                 QStringLiteral("--gtest_filter=ModelRestartChild.DISABLED_ReadsTheRowsOfAnEarlierProcess")});
    // Waits up to 120000 ms; the merged channels make a failure show everything the child printed.
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    // An exit code of zero could also mean the filter matched no test, so the passed line is
    // checked as well.
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
    // Reopens the fixture's store, which was closed above.
    open();
}

// Runs only as the child process of the test above (disabled in the test binary's own runs).
TEST(ModelRestartChild, DISABLED_ReadsTheRowsOfAnEarlierProcess)
{
    // The path is empty when the binary runs on its own, and the test then stops with a message
    // naming the parent test.
    const QString path = qEnvironmentVariable(kRestartStoreVariable.toLatin1().constData());
    ASSERT_FALSE(path.isEmpty()) << "the child of RowsWrittenByTheModelBaseReadBackAfterARestart";
    const auto database = VeskDatabase::create(path);
    ASSERT_TRUE(database);
    // The extensions are registered on the new database before any model call uses it.
    modeltest::registerExtensions(*database);
    auto manager = std::make_shared<VeskModelManager>();
    manager->setDatabase(database);
    // Model class calls go through the shared manager, so setting it makes the finds below read
    // the store at this path.
    VeskModelManager::setSharedManager(manager);

    const auto clip = TWClip::find(QStringLiteral("C1"));
    const auto session = TWClipSession::find(QStringLiteral("S1"));
    const auto notebook = TWNotebook::find(QStringLiteral("N1"));
    ASSERT_TRUE(clip && session && notebook);
    expectSameArchive(*restartClip(), *clip);
    expectSameArchive(*restartSession(), *session);
    expectSameArchive(*restartNotebook(), *notebook);
    // location, position and createdAt are compared directly as well as through the archive.
    EXPECT_EQ(clip->location(), restartClip()->location());
    EXPECT_EQ(clip->position(), 3);
    EXPECT_EQ(clip->createdAt(), restartClip()->createdAt());
    // Clears the shared manager so it no longer holds the store after the child test.
    VeskModelManager::setSharedManager(nullptr);
}

} // namespace
