// The extension framework: registration and its checks, the class record in "vesk2", tables of an
// earlier class, dependants, extensions an earlier run left in the file, the look-up of extension
// objects, the typed settings and the registration connection.
#include "EngineTestSupport.h"
#include "StoreTestSupport.h"

#include "platform/CaptureSink.h"
#include "platform/DispatchQueue.h"
#include "platform/Logging.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using storetest::kC;
using storetest::text;
using Read = VeskDatabaseReadTransaction;
using Write = VeskDatabaseReadWriteTransaction;

// What the table extensions did, in order, across all of them: "create x", "drop x".
struct Journal
{
    // Every access to lines goes through this mutex, so entries can be added on whichever thread
    // runs an extension callback while the test thread takes them.
    std::mutex mutex;
    QStringList lines;
    void add(const QString &line)
    {
        std::lock_guard lock(mutex);
        lines << line;
    }
    // Hands back everything recorded so far and leaves the journal empty, so each check sees only
    // the calls made since the previous take; useFile and the tests also call it just to discard
    // earlier entries.
    QStringList take()
    {
        std::lock_guard lock(mutex);
        return std::exchange(lines, {});
    }
};

// One journal is shared by every TableExtension and every test in the process; the function-local
// static is built on first use.
Journal &journal()
{
    static Journal instance;
    return instance;
}

// Runs SQL on a raw sqlite handle with no row callback; a failure becomes a non-fatal test failure
// carrying sqlite's message and the statement, and the caller carries on.
void execute(sqlite3 *db, const QString &sql)
{
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
    EXPECT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(db) << " in " << sql.toStdString();
}

// Quotes the whole name so that any registered name forms a single identifier; for example, "x"
// gives "ext_x" in double quotes.
QString tableOf(const QString &name)
{
    return QStringLiteral("\"ext_%1\"").arg(name);
}

// Keeps a table "ext_<name>" with one row per row of the collection "c" at its creation, and the
// setting "version" = 1. Can be told to refuse its creation (after writing), to depend on other
// names, or to try a synchronous registration from inside its creation.
class TableExtension : public VeskDatabaseExtension
{
    VESK_EXTENSION_CLASS(TableExtension)
public:
    // Keeps the database only so that createIfNeeded can try a nested registration later; the map
    // of other extensions is ignored. The answer is the supported flag, and the registration test
    // expects false to be refused with the "doesn't database type" message.
    bool supportsDatabase(const std::shared_ptr<VeskDatabase> &database,
                          const QHash<QString, std::shared_ptr<VeskDatabaseExtension>> &) override
    {
        m_database = database;
        return supported;
    }
    // The names this extension needs; the unregistration test expects that unregistering any of
    // them also drops this one, depth first.
    QSet<QString> dependencies() const override { return dependsOn; }
    std::shared_ptr<VeskDatabaseExtensionConnection>
    newConnection(const std::shared_ptr<VeskDatabaseConnection> &connection) override;

    // Journals the drop before running it, so tests can check the order of drops against creates.
    // IF EXISTS makes the statement a no-op when the table was never made.
    static void dropTablesForRegisteredName(const QString &name, Write &transaction)
    {
        journal().add(QStringLiteral("drop ") + name);
        execute(transaction.connection()->db(),
                QStringLiteral("DROP TABLE IF EXISTS %1;").arg(tableOf(name)));
    }

    // Returned by supportsDatabase; false makes registration refuse this extension.
    bool supported = true;
    // When set, createIfNeeded still writes its table and setting and only then answers false.
    bool refuseCreation = false;
    bool throwInCreation = false; // after writing, like refuseCreation
    QSet<QString> dependsOn;
    // Registered synchronously from inside createIfNeeded, when set; the answer lands in nestedAnswer.
    std::shared_ptr<VeskDatabaseExtension> nested;
    // Stays empty unless nested was set and the database could still be locked when creation ran.
    std::optional<bool> nestedAnswer;
    // A weak reference, so the extension does not own the database; createIfNeeded skips the
    // nested registration when lock() yields null.
    std::weak_ptr<VeskDatabase> m_database;
};
// Makes TableExtension known under its class name. The tests expect a known recorded class to have
// its tables dropped when another class takes its name, and an unknown one such as GoneExtension
// to be logged only.
VESK_REGISTER_EXTENSION_CLASS(TableExtension)

// The same extension in a later version, which takes over the tables of the first.
class TableExtensionV2 : public TableExtension
{
    VESK_EXTENSION_CLASS(TableExtensionV2)
public:
    // Because TableExtension is listed here, the class-change test expects the old ext_x and its
    // version row to be kept: only "create x" is journaled, and the planted row makes 3.
    static QStringList previousClassNames() { return {QStringLiteral("TableExtension")}; }
};

// Another extension altogether.
class OtherExtension : public TableExtension
{
    // It inherits all of TableExtension's behaviour but records a different class name and lists
    // no previous classes, so taking over "x" journals "drop x" before "create x" and leaves the 2
    // freshly copied rows.
    VESK_EXTENSION_CLASS(OtherExtension)
};

class TableTransaction : public VeskDatabaseExtensionTransaction
{
public:
    // Keeps a reference to the database transaction, which is only valid while the block that owns
    // that transaction runs.
    TableTransaction(std::shared_ptr<VeskDatabaseExtensionConnection> connection, Read &transaction)
        : m_connection(std::move(connection)), m_transaction(transaction)
    {
    }
    bool createIfNeeded() override
    {
        // Every TableConnection is built from a TableExtension or a subclass in newConnection, so
        // this cast holds for every object that reaches here.
        auto *extension = static_cast<TableExtension *>(m_connection->extension().get());
        const QString name = extension->registeredName();
        // The entry is journaled before any SQL runs, so a refused or throwing creation still
        // shows "create x".
        journal().add(QStringLiteral("create ") + name);
        sqlite3 *db = m_transaction.connection()->db();
        // IF NOT EXISTS lets a later run, a V2 takeover, or an unknown recorded class keep the
        // existing table and its rows.
        execute(db, QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (key TEXT);").arg(tableOf(name)));
        // A version of 0 is taken to mean not yet filled. On the first run the two rows of "c" are
        // copied in (count 2). On a later run version is 1, so nothing is copied, and a row added
        // by hand makes the count 3.
        if (intValueForExtensionKey(QStringLiteral("version")) == 0) {
            // Copies the keys straight from the store's table database2, so the table mirrors
            // collection "c" as it stood when the extension was created.
            execute(db, QStringLiteral("INSERT INTO %1 SELECT key FROM database2 WHERE collection = 'c';")
                            .arg(tableOf(name)));
            setIntValue(1, QStringLiteral("version"));
        }
        // Tries a synchronous registration while this creation is still running; the
        // synchronous-registration test expects it to be refused, so nestedAnswer becomes false
        // while the outer registration succeeds.
        if (extension->nested) {
            if (const auto database = extension->m_database.lock())
                extension->nestedAnswer =
                    database->registerExtension(extension->nested, QStringLiteral("nested"));
        }
        // The throw comes after the table and the version setting are written, so the test checks
        // that the framework undoes those writes and lets the exception reach the
        // registerExtension caller.
        if (extension->throwInCreation)
            throw std::runtime_error("creation failed");
        // Refusing also happens after writing; the test expects no ext_ table, no settings row and
        // an unchanged snapshot afterwards.
        return !extension->refuseCreation;
    }
    bool prepareIfNeeded() override { return true; }
    Read *databaseTransaction() const override { return &m_transaction; }
    std::shared_ptr<VeskDatabaseExtensionConnection> extensionConnection() const override
    {
        return m_connection;
    }

private:
    const std::shared_ptr<VeskDatabaseExtensionConnection> m_connection;
    Read &m_transaction;
};

class TableConnection : public VeskDatabaseExtensionConnection
{
public:
    // The connection owns a reference to its extension, so the extension stays alive at least as
    // long as any connection made from it.
    explicit TableConnection(std::shared_ptr<VeskDatabaseExtension> extension)
        : m_extension(std::move(extension))
    {
    }
    std::shared_ptr<VeskDatabaseExtension> extension() const override { return m_extension; }
    // Each call builds a new object. The per-transaction test expects repeated ext() calls within
    // one database transaction to return the same object, and a later transaction to get a
    // different one.
    std::shared_ptr<VeskDatabaseExtensionTransaction> newReadTransaction(Read &transaction) override
    {
        // shared_from_this needs this connection to be held by a shared_ptr, which newConnection's
        // make_shared ensures.
        return std::make_shared<TableTransaction>(shared_from_this(), transaction);
    }
    std::shared_ptr<VeskDatabaseExtensionTransaction> newReadWriteTransaction(Write &transaction) override
    {
        return std::make_shared<TableTransaction>(shared_from_this(), transaction);
    }

private:
    const std::shared_ptr<VeskDatabaseExtension> m_extension;
};

std::shared_ptr<VeskDatabaseExtensionConnection>
TableExtension::newConnection(const std::shared_ptr<VeskDatabaseConnection> &)
{
    // Needs the extension itself to be held by a shared_ptr; every test creates extensions with
    // make_shared.
    return std::make_shared<TableConnection>(shared_from_this());
}

// A store file whose "c" holds two rows, reopened as each test needs.
class ExtensionTest : public ::testing::Test
{
protected:
    void SetUp() override { useFile(QStringLiteral("store.sqlite")); }

    // A new store file with the two rows.
    void useFile(const QString &name)
    {
        // The journal is cleared first, and the old store is destroyed before the new file is
        // opened, so nothing from a previous file leaks into this one.
        journal().take();
        m_store.reset();
        m_path = m_dir.path(name);
        m_store = std::make_unique<storetest::TextStore>(m_path);
        ASSERT_TRUE(m_store->database);
        // Puts "A" under "a" and "B" under "b" in collection "c"; these are the two rows that
        // createIfNeeded copies into each new ext_ table.
        m_store->database->newConnection()->readWriteWithBlock([](Write &t) {
            t.setObject(text("A"), QStringLiteral("a"), kC);
            t.setObject(text("B"), QStringLiteral("b"), kC);
        });
    }

    const std::shared_ptr<VeskDatabase> &database() const { return m_store->database; }
    // Destroys the store before opening the same path again, so the next registration or
    // transaction behaves as in a new run of the program on the same file.
    void reopen()
    {
        m_store.reset();
        m_store = std::make_unique<storetest::TextStore>(m_path);
        ASSERT_TRUE(m_store->database);
    }
    // A separate sqlite handle on the file, so it sees only what the store has committed.
    storetest::RawDb raw() const { return storetest::RawDb(m_path); }
    // "extension|key|data" of every settings row but the snapshot row, sorted.
    QStringList settingsRows()
    {
        // The store's own rows are written with an empty extension name (see TypedSettings), which
        // is why the filter drops them. Sorting makes the comparisons independent of row order.
        QStringList rows = storetest::RawDb(m_path).rows(
            QStringLiteral("SELECT extension, key, data FROM vesk2 WHERE extension != ''"));
        rows.sort();
        return rows;
    }
    QStringList tables()
    {
        return storetest::RawDb(m_path).rows(QStringLiteral(
            "SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'ext_%' ORDER BY name"));
    }

    testsupport::TempDir m_dir;
    QString m_path;
    // Declared after m_dir, so the store is destroyed before the temporary directory.
    std::unique_ptr<storetest::TextStore> m_store;
};

TEST_F(ExtensionTest, RegistrationChecksRefuseWithTheirMessages)
{
    // Registers "x" first, so the duplicate-object and taken-name cases have something to collide
    // with.
    auto registered = std::make_shared<TableExtension>();
    ASSERT_TRUE(database()->registerExtension(registered, QStringLiteral("x")));
    auto unsupported = std::make_shared<TableExtension>();
    unsupported->supported = false;

    struct Case
    {
        std::shared_ptr<VeskDatabaseExtension> extension;
        QString name;
        QString message;
    };
    // The object already registered under "x" triggers "already registered" when offered under
    // "y", while a fresh object under "x" triggers the name check instead.
    const Case cases[] = {
        {nullptr, QStringLiteral("y"), QStringLiteral("extension parameter is nil")},
        // The name is checked before the extension is looked at.
        {registered, QString(), QStringLiteral("extensionName parameter is nil or empty string")},
        {registered, QStringLiteral(""), QStringLiteral("extensionName parameter is nil or empty string")},
        {registered, QStringLiteral("y"), QStringLiteral("extension is already registered")},
        {std::make_shared<TableExtension>(), QStringLiteral("x"),
         QStringLiteral("extensionName(x) already registered")},
        {unsupported, QStringLiteral("y"),
         QStringLiteral("extension doesn't database type or configuration")},
    };
    for (const Case &c : cases) {
        // Each case gets a fresh log capture, so each message is checked on its own.
        const auto log = platform::Logging::setUpForTesting();
        EXPECT_FALSE(database()->registerExtension(c.extension, c.name)) << c.message.toStdString();
        // Flushes before looking, so buffered log lines have reached the capture.
        platform::Logging::flush();
        EXPECT_TRUE(log->contains(QStringLiteral("VeskDatabase: Error registering extension: ") + c.message))
            << c.message.toStdString();
    }
    // None of the failed attempts disturb the first registration, and the unsupported object never
    // gets a name.
    EXPECT_EQ(registered->registeredName(), QStringLiteral("x"));
    EXPECT_TRUE(unsupported->registeredName().isEmpty());
    EXPECT_EQ(database()->extensionsOrder(), QStringList{QStringLiteral("x")});
}

// The class row is written once and the extension's tables stay from run to run.
TEST_F(ExtensionTest, ClassRowIsWrittenAndTablesKeptAcrossRuns)
{
    // The first registration writes the class row and the version row and fills ext_x with the 2
    // rows of "c".
    ASSERT_TRUE(database()->registerExtension(std::make_shared<TableExtension>(), QStringLiteral("x")));
    EXPECT_EQ(settingsRows(),
              (QStringList{QStringLiteral("x|class|TableExtension"), QStringLiteral("x|version|1")}));
    EXPECT_EQ(raw().integer(QStringLiteral("SELECT count(*) FROM ext_x")), 2);
    // Adds a row behind the framework's back, to show that the table survives a reopen.
    raw().exec(QStringLiteral("INSERT INTO ext_x VALUES ('kept')"));

    reopen();
    // In the second run createIfNeeded runs again, so "create x" is journaled twice, but version
    // is already 1: 2 copied rows plus the hand-added one give 3.
    ASSERT_TRUE(database()->registerExtension(std::make_shared<TableExtension>(), QStringLiteral("x")));
    EXPECT_EQ(settingsRows(),
              (QStringList{QStringLiteral("x|class|TableExtension"), QStringLiteral("x|version|1")}));
    EXPECT_EQ(raw().integer(QStringLiteral("SELECT count(*) FROM ext_x")), 3);
    EXPECT_EQ(journal().take(), (QStringList{QStringLiteral("create x"), QStringLiteral("create x")}));
}

// Another class under the same name drops the old tables and settings first, unless it names the
// old class among its previous ones; the new class is recorded either way.
TEST_F(ExtensionTest, ClassChangeDropsOrKeepsTheOldTables)
{
    struct Case
    {
        std::shared_ptr<TableExtension> next;
        QString recorded;
        QStringList journal;
        qint64 rows;
    };
    const Case cases[] = {
        {std::make_shared<TableExtensionV2>(),
         QStringLiteral("TableExtensionV2"),
         {QStringLiteral("create x")},
         3},
        {std::make_shared<OtherExtension>(),
         QStringLiteral("OtherExtension"),
         {QStringLiteral("drop x"), QStringLiteral("create x")},
         2},
    };
    for (const Case &c : cases) {
        // Each case uses its own file, named after the class it records, so the two cases share no
        // state.
        useFile(c.recorded + QStringLiteral(".sqlite"));
        ASSERT_TRUE(database()->registerExtension(std::make_shared<TableExtension>(), QStringLiteral("x")));
        raw().exec(QStringLiteral("INSERT INTO ext_x VALUES ('kept')"));
        reopen();
        // Discards the entries from the first registration, so only the takeover's calls are
        // compared.
        journal().take();
        const auto log = platform::Logging::setUpForTesting();
        ASSERT_TRUE(database()->registerExtension(c.next, QStringLiteral("x")));
        EXPECT_EQ(journal().take(), c.journal) << c.recorded.toStdString();
        EXPECT_EQ(raw().integer(QStringLiteral("SELECT count(*) FROM ext_x")), c.rows);
        EXPECT_EQ(settingsRows(),
                  (QStringList{QStringLiteral("x|class|") + c.recorded, QStringLiteral("x|version|1")}));
        platform::Logging::flush();
        // The drop message is expected only in the OtherExtension case, the one whose journal has
        // two entries; the V2 case must not log it.
        EXPECT_EQ(
            log->contains(QStringLiteral("Dropping tables for previously registered extension with "
                                         "name(x), class(TableExtension) for new class(OtherExtension)")),
            c.journal.size() == 2);
    }
}

// A recorded class the program does not know leaves the old tables alone and is logged.
TEST_F(ExtensionTest, UnknownRecordedClassIsLoggedAndItsTablesStay)
{
    // A class row and a table are planted in the raw file before reopen, so the store finds them
    // as an earlier run's record.
    raw().exec(QStringLiteral("INSERT INTO vesk2 VALUES ('x', 'class', 'GoneExtension');"
                              "CREATE TABLE ext_x (key TEXT); INSERT INTO ext_x VALUES ('old');"));
    reopen();
    const auto log = platform::Logging::setUpForTesting();
    ASSERT_TRUE(database()->registerExtension(std::make_shared<TableExtension>(), QStringLiteral("x")));
    platform::Logging::flush();
    EXPECT_TRUE(log->contains(QStringLiteral("Unable to drop tables for previously registered extension with "
                                             "name(x), unknown class(GoneExtension)")));
    // The 'old' row is still there, showing no drop ran. Because CREATE IF NOT EXISTS kept the
    // table and no version was recorded, the 2 rows of "c" were copied in beside it.
    EXPECT_EQ(raw().integer(QStringLiteral("SELECT count(*) FROM ext_x WHERE key = 'old'")), 1);
    EXPECT_TRUE(settingsRows().contains(QStringLiteral("x|class|TableExtension")));
}

// A refused creation, or one that throws, leaves the file as it was and the extension unregistered,
// free to try again; the exception reaches the caller, and the other connections never see the
// extension.
TEST_F(ExtensionTest, RefusedCreationLeavesNothing)
{
    // This connection exists before either attempt, so the test can check that an already open
    // connection never sees the failed extension.
    auto reader = database()->newConnection();
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "throws" : "refuses");
        auto extension = std::make_shared<TableExtension>();
        extension->refuseCreation = !throws;
        extension->throwInCreation = throws;
        // The snapshot is taken so the test can show that a failed attempt commits nothing.
        const quint64 snapshot = database()->snapshotForTesting();
        if (throws)
            EXPECT_THROW(database()->registerExtension(extension, QStringLiteral("x")), std::runtime_error);
        else
            EXPECT_FALSE(database()->registerExtension(extension, QStringLiteral("x")));
        EXPECT_TRUE(extension->registeredName().isEmpty());
        EXPECT_FALSE(database()->registeredExtension(QStringLiteral("x")));
        EXPECT_EQ(settingsRows(), QStringList());
        EXPECT_EQ(tables(), QStringList());
        EXPECT_EQ(database()->snapshotForTesting(), snapshot);
        reader->readWithBlock([](Read &t) { EXPECT_FALSE(t.ext(QStringLiteral("x"))); });

        // The same object is tried again; a failed attempt must leave it free to register.
        extension->refuseCreation = false;
        extension->throwInCreation = false;
        EXPECT_TRUE(database()->registerExtension(extension, QStringLiteral("x")));
        EXPECT_EQ(tables(), QStringList{QStringLiteral("ext_x")});
        reader->readWithBlock([](Read &t) { EXPECT_TRUE(t.ext(QStringLiteral("x"))); });
        // Unregisters so the next pass of the loop starts without "x".
        database()->unregisterExtension(QStringLiteral("x"));
    }
}

// Unregistering X takes its dependants along, depth first, in one transaction; a cycle of
// dependencies ends.
TEST_F(ExtensionTest, UnregisteringTakesDependantsAlong)
{
    auto make = [](const QStringList &dependsOn) {
        auto extension = std::make_shared<TableExtension>();
        extension->dependsOn = QSet<QString>(dependsOn.begin(), dependsOn.end());
        return extension;
    };
    const auto x = make({});
    const auto y = make({QStringLiteral("x")});
    const auto z = make({QStringLiteral("y")});
    const auto other = make({});
    // p and q depend on each other, so unregistering either one has to stop instead of going round
    // the cycle.
    const auto p = make({QStringLiteral("q")});
    const auto q = make({QStringLiteral("p")});
    const std::pair<QString, std::shared_ptr<TableExtension>> all[] = {
        {QStringLiteral("x"), x},         {QStringLiteral("y"), y}, {QStringLiteral("z"), z},
        {QStringLiteral("other"), other}, {QStringLiteral("p"), p}, {QStringLiteral("q"), q}};
    for (const auto &[name, extension] : all)
        ASSERT_TRUE(database()->registerExtension(extension, name));
    journal().take();
    auto reader = database()->newConnection();
    // Together with the +1 check after unregistering "x", this shows that x, y and z went in one
    // transaction.
    const quint64 snapshot = database()->snapshotForTesting();

    database()->unregisterExtension(QStringLiteral("x"));
    EXPECT_EQ(journal().take(),
              (QStringList{QStringLiteral("drop x"), QStringLiteral("drop y"), QStringLiteral("drop z")}));
    EXPECT_EQ(database()->snapshotForTesting(), snapshot + 1);
    EXPECT_EQ(database()->extensionsOrder(),
              (QStringList{QStringLiteral("other"), QStringLiteral("p"), QStringLiteral("q")}));
    for (const auto &extension : {x, y, z})
        EXPECT_TRUE(extension->registeredName().isEmpty());
    EXPECT_EQ(tables(),
              (QStringList{QStringLiteral("ext_other"), QStringLiteral("ext_p"), QStringLiteral("ext_q")}));
    // This reader was opened before the unregistration and still sees y gone and "other" in place.
    reader->readWithBlock([](Read &t) {
        EXPECT_FALSE(t.ext(QStringLiteral("y")));
        EXPECT_TRUE(t.ext(QStringLiteral("other")));
    });

    // Each member of the cycle is dropped exactly once, p then q.
    database()->unregisterExtension(QStringLiteral("p"));
    EXPECT_EQ(journal().take(), (QStringList{QStringLiteral("drop p"), QStringLiteral("drop q")}));
    EXPECT_EQ(database()->extensionsOrder(), QStringList{QStringLiteral("other")});
    EXPECT_EQ(settingsRows(),
              (QStringList{QStringLiteral("other|class|TableExtension"), QStringLiteral("other|version|1")}));

    // A name nobody registered: a warning, nothing changes.
    const auto log = platform::Logging::setUpForTesting();
    database()->unregisterExtension(QStringLiteral("nobody"));
    platform::Logging::flush();
    EXPECT_TRUE(log->contains(
        QStringLiteral("Unable to unregister extension(nobody). Doesn't appear to be registered.")));
    EXPECT_EQ(database()->extensionsOrder(), QStringList{QStringLiteral("other")});
}

// An extension an earlier run recorded and nobody registered again goes with the first changing
// write of a run, tables and settings; a run that only reads, or whose writes change nothing,
// leaves it; one registered again before that write keeps everything.
TEST_F(ExtensionTest, ExtensionsLeftByAnEarlierRunGoWithTheFirstChangingWrite)
{
    // The first run records and builds both "old" and "kept".
    ASSERT_TRUE(database()->registerExtension(std::make_shared<TableExtension>(), QStringLiteral("old")));
    ASSERT_TRUE(database()->registerExtension(std::make_shared<TableExtension>(), QStringLiteral("kept")));
    const QStringList bothTables{QStringLiteral("ext_kept"), QStringLiteral("ext_old")};

    // In the second run neither extension is registered. A read and a read-write block that only
    // reads change nothing, so both tables must survive.
    reopen();
    {
        auto connection = database()->newConnection();
        connection->readWithBlock([](Read &t) { EXPECT_EQ(t.numberOfKeysInCollection(kC), 2u); });
        connection->readWriteWithBlock([](Write &t) { t.objectForKey(QStringLiteral("a"), kC); });
    }
    EXPECT_EQ(tables(), bothTables);

    reopen();
    // In the third run only "kept" is registered again.
    ASSERT_TRUE(database()->registerExtension(std::make_shared<TableExtension>(), QStringLiteral("kept")));
    EXPECT_EQ(tables(), bothTables); // a registration is no write of the kind
    journal().take();
    // Writing the new key "c" is a changing write; it drops the unregistered "old" and leaves
    // "kept".
    database()->newConnection()->readWriteWithBlock(
        [](Write &t) { t.setObject(text("C"), QStringLiteral("c"), kC); });
    EXPECT_EQ(journal().take(), QStringList{QStringLiteral("drop old")});
    EXPECT_EQ(tables(), QStringList{QStringLiteral("ext_kept")});
    EXPECT_EQ(settingsRows(),
              (QStringList{QStringLiteral("kept|class|TableExtension"), QStringLiteral("kept|version|1")}));

    // Once per run: registered after that write, it builds its tables anew.
    ASSERT_TRUE(database()->registerExtension(std::make_shared<TableExtension>(), QStringLiteral("old")));
    // Registering "old" again recreates ext_old with no version setting, so createIfNeeded copies
    // a, b and the new c: 3 rows.
    EXPECT_EQ(raw().integer(QStringLiteral("SELECT count(*) FROM ext_old")), 3);
}

// Extension objects: none for a name nobody registered; one per transaction, the same on every
// call; connections made before a registration find the extension after it.
TEST_F(ExtensionTest, ExtensionObjectsPerTransaction)
{
    // This connection is opened before the registration, to show that it finds the extension
    // afterwards.
    auto before = database()->newConnection();
    before->readWithBlock([](Read &t) { EXPECT_FALSE(t.ext(QStringLiteral("x"))); });
    ASSERT_TRUE(database()->registerExtension(std::make_shared<TableExtension>(), QStringLiteral("x")));

    // Kept outside the block so the next transaction's object can be compared with it.
    std::shared_ptr<VeskDatabaseExtensionTransaction> first;
    before->readWithBlock([&](Read &t) {
        first = t.ext(QStringLiteral("x"));
        ASSERT_TRUE(first);
        EXPECT_EQ(t.ext(QStringLiteral("x")), first);
        EXPECT_EQ(t.extensions().size(), 1);
        EXPECT_FALSE(t.ext(QStringLiteral("y")));
    });
    before->readWriteWithBlock([&](Write &t) {
        ASSERT_TRUE(t.ext(QStringLiteral("x")));
        EXPECT_NE(t.ext(QStringLiteral("x")), first);
        EXPECT_EQ(t.orderedExtensions().size(), 1u);
    });
    // Besides the per-transaction objects, the connection answers for the extension between
    // transactions, and stops answering after the unregistration.
    EXPECT_TRUE(before->extension(QStringLiteral("x")));
    database()->unregisterExtension(QStringLiteral("x"));
    before->readWithBlock([](Read &t) { EXPECT_FALSE(t.ext(QStringLiteral("x"))); });
    EXPECT_FALSE(before->extension(QStringLiteral("x")));
}

// Settings rows: each type round-trips; a read transaction changes nothing; absent rows answer
// not found; a null extension name is the store's own name for reading and writing, never for
// removing; an extension's own forms use its registered name.
TEST_F(ExtensionTest, TypedSettings)
{
    auto connection = database()->newConnection();
    connection->readWriteWithBlock([](Write &t) {
        const QString e = QStringLiteral("e");
        t.setBoolValue(true, QStringLiteral("bool"), e);
        t.setIntValue(-7, QStringLiteral("int"), e);
        t.setDoubleValue(2.5, QStringLiteral("double"), e);
        t.setStringValue(QStringLiteral("tëxt"), QStringLiteral("string"), e);
        t.setDataValue(QByteArray("\0\1", 2), QStringLiteral("data"), e);
        // A null string is stored and read back as null (not as empty), as the check below shows.
        t.setStringValue(QString(), QStringLiteral("nullString"), e);
        // A null extension name writes the store's own row, which is kept under the empty name
        // that settingsRows filters out.
        t.setIntValue(5, QStringLiteral("own"), QString());
    });
    connection->readWithBlock([](Read &t) {
        const QString e = QStringLiteral("e");
        bool b = false;
        int i = 0;
        double d = 0;
        EXPECT_TRUE(t.getBoolValue(&b, QStringLiteral("bool"), e));
        EXPECT_TRUE(b);
        EXPECT_TRUE(t.getIntValue(&i, QStringLiteral("int"), e));
        EXPECT_EQ(i, -7);
        EXPECT_TRUE(t.getDoubleValue(&d, QStringLiteral("double"), e));
        EXPECT_EQ(d, 2.5);
        EXPECT_EQ(t.stringValueForKey(QStringLiteral("string"), e), QStringLiteral("tëxt"));
        EXPECT_EQ(t.dataValueForKey(QStringLiteral("data"), e), QByteArray("\0\1", 2));
        EXPECT_TRUE(t.stringValueForKey(QStringLiteral("nullString"), e).isNull());
        EXPECT_TRUE(t.getIntValue(&i, QStringLiteral("own"), QString()));
        EXPECT_EQ(i, 5);
        // An empty name reads the same row as a null name.
        EXPECT_TRUE(t.getIntValue(&i, QStringLiteral("own"), QStringLiteral("")));

        // i is set to 3 first, to show that a miss resets the output to 0 rather than leaving it
        // alone.
        i = 3;
        EXPECT_FALSE(t.getIntValue(&i, QStringLiteral("absent"), e));
        EXPECT_EQ(i, 0);
        // A null key is also answered as not found.
        EXPECT_FALSE(t.getIntValue(&i, QString(), e));
        EXPECT_TRUE(t.dataValueForKey(QStringLiteral("absent"), e).isNull());

        const auto log = platform::Logging::setUpForTesting();
        // Both changes are refused inside a read transaction, each with one logged line, so 2
        // lines are counted and "int" still reads -7.
        t.setIntValue(9, QStringLiteral("int"), e);
        t.removeAllValuesForExtension(e);
        platform::Logging::flush();
        EXPECT_EQ(log->lines()
                      .filter(QStringLiteral("VeskDatabaseTransaction: Cannot modify database outside "
                                             "readwrite transaction."))
                      .size(),
                  2);
        EXPECT_TRUE(t.getIntValue(&i, QStringLiteral("int"), e));
        EXPECT_EQ(i, -7);
    });
    connection->readWriteWithBlock([](Write &t) {
        t.removeValueForKey(QStringLiteral("bool"), QStringLiteral("e"));
        // A null extension name is never used for removing: neither this call nor the next removes
        // "own", which the raw check still reads as 5.
        t.removeAllValuesForExtension(QString());
        t.removeValueForKey(QStringLiteral("own"), QString());
    });
    // Six rows were written under "e"; removing "bool" leaves 5.
    EXPECT_EQ(settingsRows().size(), 5);
    EXPECT_EQ(raw().integer(QStringLiteral("SELECT data FROM vesk2 WHERE extension = '' AND key = 'own'")),
              5);
    connection->readWriteWithBlock([](Write &t) { t.removeAllValuesForExtension(QStringLiteral("e")); });
    EXPECT_EQ(settingsRows(), QStringList());

    ASSERT_TRUE(database()->registerExtension(std::make_shared<TableExtension>(), QStringLiteral("x")));
    connection->readWriteWithBlock([](Write &t) {
        auto extension = t.ext(QStringLiteral("x"));
        ASSERT_TRUE(extension);
        // Reads 1, the version that createIfNeeded wrote at registration.
        EXPECT_EQ(extension->intValueForExtensionKey(QStringLiteral("version")), 1);
        // The extension's own form writes under its registered name, so the transaction finds the
        // value under "x".
        extension->setStringValue(QStringLiteral("v"), QStringLiteral("note"));
        EXPECT_EQ(t.stringValueForKey(QStringLiteral("note"), QStringLiteral("x")), QStringLiteral("v"));
        extension->removeValueForExtensionKey(QStringLiteral("note"));
        EXPECT_TRUE(extension->stringValueForExtensionKey(QStringLiteral("note")).isNull());
    });
}

// A synchronous registration where it would wait for itself is refused with a message, from a
// transaction block and from an extension's own callback; the asynchronous form is fine there.
TEST_F(ExtensionTest, SynchronousRegistrationInsideTransactionsIsRefused)
{
    auto connection = database()->newConnection();
    const auto log = platform::Logging::setUpForTesting();
    auto inRead = std::make_shared<TableExtension>();
    // The read runs before the attempt, so the block really is inside an open transaction.
    connection->readWithBlock([&](Read &t) {
        EXPECT_EQ(t.numberOfKeysInCollection(kC), 2u);
        EXPECT_FALSE(database()->registerExtension(inRead, QStringLiteral("r")));
    });
    connection->readWriteWithBlock([&](Write &) {
        EXPECT_FALSE(database()->registerExtension(inRead, QStringLiteral("r")));
        // Unregistering from inside the block is refused too, giving the third "inside a
        // transaction block" line.
        database()->unregisterExtension(QStringLiteral("r"));
    });
    platform::Logging::flush();
    EXPECT_EQ(log->lines().filter(QStringLiteral("called from inside a transaction block")).size(), 3);

    auto outer = std::make_shared<TableExtension>();
    outer->nested = std::make_shared<TableExtension>();
    // outer's createIfNeeded tries to register its nested extension synchronously; that attempt is
    // refused, while outer itself registers.
    ASSERT_TRUE(database()->registerExtension(outer, QStringLiteral("outer")));
    EXPECT_EQ(outer->nestedAnswer, std::optional<bool>(false));

    std::atomic<int> answers{0};
    bool ready = false;
    const auto queue = platform::DispatchQueue::createSerial(QStringLiteral("completion"));
    // The asynchronous form is called from inside a read block, returns without waiting, and
    // answers on the given queue.
    connection->readWithBlock([&](Read &) {
        database()->asyncRegisterExtension(
            inRead, QStringLiteral("r"),
            [&](bool answer) {
                // ready is written on the queue's thread; the test reads it only after waitFor has
                // seen the atomic counter reach 1.
                ready = answer;
                ++answers;
            },
            queue);
    });
    ASSERT_TRUE(testsupport::waitFor([&] { return answers == 1; }));
    EXPECT_TRUE(ready);
    bool unregistered = false;
    // No queue is passed here, unlike asyncRegisterExtension above.
    database()->asyncUnregisterExtension(QStringLiteral("r"), [&] { unregistered = true; });
    ASSERT_TRUE(testsupport::waitFor([&] { return unregistered; }));
    EXPECT_FALSE(database()->registeredExtension(QStringLiteral("r")));
}

// Registrations and unregistrations, with a dependant, race with readers and writers on other
// connections for a bounded time: nobody waits for ever, and every transaction sees an extension
// exactly when its snapshot of the file holds the extension's class row and table.
TEST_F(ExtensionTest, RegistrationRacesWithReadersAndWriters)
{
    using Clock = std::chrono::steady_clock;
    // The registration loop runs for 1.5 seconds, and at least 5 rounds.
    const auto end = Clock::now() + std::chrono::milliseconds(1500);
    std::atomic<bool> stop{false};
    std::atomic<int> running{0};
    std::atomic<int> transactions{0};
    std::atomic<int> sawExtension{0};

    // Whether the transaction's view of the file agrees with its registration records.
    auto consistent = [](Read &t) {
        const bool registered = t.ext(QStringLiteral("x")) != nullptr;
        const bool recorded = !t.stringValueForKey(QStringLiteral("class"), QStringLiteral("x")).isNull();
        sqlite3_stmt *stmt = nullptr;
        // The count is asked through the transaction's own handle, so it comes from the same view
        // of the file that the ext() calls use.
        sqlite3_prepare_v2(t.connection()->db(),
                           "SELECT count(*) FROM sqlite_master WHERE name IN ('ext_x', 'ext_y')", -1, &stmt,
                           nullptr);
        const int tables = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
        sqlite3_finalize(stmt);
        const bool dependant = t.ext(QStringLiteral("y")) != nullptr;
        EXPECT_EQ(registered, recorded);
        EXPECT_EQ(tables, int(registered) + int(dependant));
        EXPECT_TRUE(registered || !dependant);
        return registered;
    };

    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w) {
        ++running;
        // Each worker gets its own connection, captured by value. Even-numbered workers write and
        // odd-numbered ones read.
        workers.emplace_back([&, w, connection = database()->newConnection()] {
            for (int round = 0; !stop; ++round) {
                bool seen = false;
                if (w % 2 == 0) {
                    connection->readWriteWithBlock([&](Write &t) {
                        // Keys cycle through 20 per worker, so the collection stays small however
                        // many rounds run.
                        t.setObject(text(QString::number(round)),
                                    QStringLiteral("w%1-%2").arg(w).arg(round % 20), kC);
                        seen = consistent(t);
                    });
                } else {
                    connection->readWithBlock([&](Read &t) {
                        int keys = 0;
                        t.enumerateKeysInCollection(kC, [&](const QString &, bool &) { ++keys; });
                        // The two rows written by useFile are never removed, so every reader sees
                        // at least 2 keys.
                        EXPECT_GE(keys, 2);
                        seen = consistent(t);
                    });
                }
                ++transactions;
                if (seen)
                    ++sawExtension;
            }
            // Counted down only when the loop ends, so running reaching 0 means every worker has
            // left its transactions.
            --running;
        });
    }

    int registrations = 0;
    // Keeps going after the deadline until 5 rounds are done, so each unregistration form runs at
    // least twice.
    while (Clock::now() < end || registrations < 5) {
        auto x = std::make_shared<TableExtension>();
        auto y = std::make_shared<TableExtension>();
        y->dependsOn = {QStringLiteral("x")};
        ASSERT_TRUE(database()->registerExtension(x, QStringLiteral("x")));
        ASSERT_TRUE(database()->registerExtension(y, QStringLiteral("y")));
        // Even rounds unregister synchronously and odd rounds asynchronously.
        if (registrations % 2 == 0) {
            database()->unregisterExtension(QStringLiteral("x"));
        } else {
            std::atomic<bool> done{false};
            database()->asyncUnregisterExtension(
                QStringLiteral("x"), [&] { done = true; },
                platform::DispatchQueue::createSerial(QStringLiteral("done")));
            ASSERT_TRUE(testsupport::waitFor([&] { return done.load(); }));
        }
        // Unregistering x must also take y, its dependant, so both objects lose their names.
        EXPECT_TRUE(x->registeredName().isEmpty());
        EXPECT_TRUE(y->registeredName().isEmpty());
        ++registrations;
    }
    stop = true;
    // A deadlock shows as a failed wait, not as a hang of the suite.
    if (!testsupport::waitFor([&] { return running == 0; }, std::chrono::seconds(30))) {
        ADD_FAILURE() << "readers and writers did not finish";
        // Aborts rather than joining, because joining threads that are stuck in a transaction
        // would hang the suite.
        std::abort();
    }
    for (auto &worker : workers)
        worker.join();
    EXPECT_GT(transactions, 0);
    // Every round ended by unregistering x and its dependant y, so nothing may remain registered,
    // recorded or built.
    EXPECT_EQ(database()->extensionsOrder(), QStringList());
    EXPECT_EQ(settingsRows(), QStringList());
    EXPECT_EQ(tables(), QStringList());
    RecordProperty("registrations", registrations);
    RecordProperty("transactions", transactions.load());
    RecordProperty("sawExtension", sawExtension.load());
}

// The registration connection keeps the database open until it goes, a fixed time after it was
// made; the next registration makes a new one.
TEST_F(ExtensionTest, RegistrationConnectionGoesAfterItsLifetime)
{
    // Sets the registration connection's lifetime to 0.3 seconds.
    database()->setRegistrationConnectionLifetime(0.3);
    EXPECT_EQ(database()->registrationConnectionLifetime(), 0.3);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(database()->registerExtension(std::make_shared<TableExtension>(), QStringLiteral("x")));
    // The test expects close to return only once the registration connection has gone, at least
    // 300 ms after it was made.
    m_store->close();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));

    reopen();
    ASSERT_TRUE(database()->registerExtension(std::make_shared<TableExtension>(), QStringLiteral("x")));
    // Waits for the lifetime to pass and the connection count to fall to 0.
    ASSERT_TRUE(testsupport::waitFor([&] { return database()->connectionCountForTesting() == 0; }));
    // The next registration has to make a new registration connection, and it succeeds.
    EXPECT_TRUE(database()->registerExtension(std::make_shared<TableExtension>(), QStringLiteral("y")));
}

} // namespace
