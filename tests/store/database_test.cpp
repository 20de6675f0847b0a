/*
 * Tests VeskDatabase as a whole. Only one instance may be open per file, however the path is
 * spelled, and a failed or released open gives the path back. The tests also cover a helper
 * process that holds a database in a static at exit, the connection defaults and how later changes
 * leave earlier copies alone, and connection registration. The schema helpers take table names as
 * bound data, and serializers left empty fall back to the keyed archive.
 */
#include "StoreTestSupport.h"

#include "VeskDatabase/VeskDatabase.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "common/TestSupport.h"
#include "platform/CaptureSink.h"
#include "platform/KeyedArchive.h"
#include "platform/Logging.h"
#include "platform/Value.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QSize>

#include <sqlite3.h>

namespace {

using storetest::RawDb;

class DatabaseTest : public ::testing::Test
{
protected:
    testsupport::TempDir m_dir;
    // Declared after m_dir, so it is initialised once the temporary directory exists.
    const QString m_path = m_dir.path(QStringLiteral("store.sqlite"));
};

TEST_F(DatabaseTest, OnePathOneDatabase)
{
    ASSERT_TRUE(QDir().mkpath(m_dir.path(QStringLiteral("a"))));
    const QString path = m_dir.path(QStringLiteral("a/db"));
    // "a/../a/./db" cleans to the same file as path, so both spellings must be refused while first
    // is open.
    const QString sameFile = m_dir.path(QStringLiteral("a/../a/./db"));

    auto first = VeskDatabase::create(path);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->databasePath(), QDir::cleanPath(path));
    // Log output is captured from here on; the flush below makes the refusal message visible to
    // contains().
    const auto log = platform::Logging::setUpForTesting();
    EXPECT_FALSE(VeskDatabase::create(path));
    EXPECT_FALSE(VeskDatabase::create(sameFile));
    platform::Logging::flush();
    EXPECT_TRUE(
        log->contains(QStringLiteral("VeskDatabase: Only a single database instance is allowed per file.")));

    // The failed attempts did not take the path from the first, and it comes free with it.
    first.reset();
    auto again = VeskDatabase::create(sameFile);
    EXPECT_TRUE(again);
}

// The program's shared managers are statics that can still hold a database when the process ends;
// the registry its destructor deregisters from must still be there then.
TEST_F(DatabaseTest, ADatabaseHeldByAStaticClosesAtExit)
{
    QProcess probe;
    // Runs a separate helper program on the temporary directory; it must exit normally with code 0
    // and print only "opened".
    probe.start(QStringLiteral(TARNWICK_REGISTRY_EXIT_PROBE), {m_dir.path()});
    ASSERT_TRUE(probe.waitForFinished(30000));
    const QString err = QString::fromUtf8(probe.readAllStandardError());
    EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit) << err.toStdString();
    EXPECT_EQ(probe.exitCode(), 0) << err.toStdString();
    EXPECT_EQ(probe.readAllStandardOutput(), QByteArray("opened\n")) << err.toStdString();
}

TEST_F(DatabaseTest, FailedOpenGivesThePathBack)
{
    // A directory at the path makes create() fail; once it is removed the same path opens, so the
    // failure kept no claim on it.
    ASSERT_TRUE(QDir().mkpath(m_path)); // a folder cannot be opened
    EXPECT_FALSE(VeskDatabase::create(m_path));
    ASSERT_TRUE(QDir().rmdir(m_path));
    EXPECT_TRUE(VeskDatabase::create(m_path));
}

TEST_F(DatabaseTest, ConnectionDefaults)
{
    auto database = VeskDatabase::create(m_path);
    ASSERT_TRUE(database);
    const VeskDatabaseConnectionDefaults before = database->connectionDefaults();
    EXPECT_TRUE(before.objectCacheEnabled());
    EXPECT_EQ(before.objectCacheLimit(), 250u);
    EXPECT_TRUE(before.metadataCacheEnabled());
    EXPECT_EQ(before.metadataCacheLimit(), 500u);
    EXPECT_EQ(before.objectPolicy(), 0);
    // 3 is both flush flags, the same value connection_test uses to drop caches and statements.
    EXPECT_EQ(before.autoFlushMemoryFlags(), 3);

    for (int policy : {0, 1, 2, 3, -1}) {
        database->setDefaultObjectPolicy(policy);
        database->setDefaultMetadataPolicy(policy);
        // Database-level policies follow the connection rule: only 1 and 2 are kept.
        const int expected = policy == 1 || policy == 2 ? policy : 0;
        EXPECT_EQ(database->defaultObjectPolicy(), expected) << policy;
        EXPECT_EQ(database->defaultMetadataPolicy(), expected) << policy;
    }
    database->setDefaultObjectCacheLimit(7);
    database->setDefaultMetadataCacheEnabled(false);
    EXPECT_EQ(database->defaultObjectCacheLimit(), 7u);
    EXPECT_FALSE(database->defaultMetadataCacheEnabled());
    // A copy taken earlier keeps its values.
    EXPECT_EQ(before.objectCacheLimit(), 250u);
    EXPECT_TRUE(before.metadataCacheEnabled());
}

TEST_F(DatabaseTest, ConnectionsRegisterAfterTheFileIsReady)
{
    auto database = VeskDatabase::create(m_path);
    ASSERT_TRUE(database);
    auto connection = database->newConnection();
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->database(), database);
    // The first block queued on the connection runs after its registration.
    EXPECT_EQ(connection->snapshotForTesting(), 0u);
    EXPECT_EQ(database->connectionCountForTesting(), 1u);
    // The file's schema version is already written once a connection has registered.
    EXPECT_EQ(RawDb(m_path).integer(QStringLiteral("PRAGMA user_version")), 3);

    auto second = database->newConnection();
    second->snapshotForTesting();
    EXPECT_EQ(database->connectionCountForTesting(), 2u);
    // Releasing a connection deregisters it at once.
    connection.reset();
    EXPECT_EQ(database->connectionCountForTesting(), 1u);
    second.reset();
    EXPECT_EQ(database->connectionCountForTesting(), 0u);
}

// The schema helpers bind the table name, so a name is only ever a name.
TEST_F(DatabaseTest, SchemaHelpersTakeTableNamesAsData)
{
    auto database = VeskDatabase::create(m_path);
    ASSERT_TRUE(database);
    database->previouslyRegisteredExtensionNamesForTesting();
    RawDb raw(m_path);
    // A table and column name with a quote and a space, which would break SQL built by pasting
    // strings.
    raw.exec(QStringLiteral("CREATE TABLE \"odd'name\" (\"a b\" INTEGER, c TEXT, d);"));

    EXPECT_TRUE(VeskDatabase::tableExists(QStringLiteral("database2"), raw.handle()));
    EXPECT_TRUE(VeskDatabase::tableExists(QStringLiteral("odd'name"), raw.handle()));
    EXPECT_FALSE(VeskDatabase::tableExists(QString(), raw.handle()));
    EXPECT_EQ(VeskDatabase::columnNamesForTable(QStringLiteral("odd'name"), raw.handle()),
              (QStringList{QStringLiteral("a b"), QStringLiteral("c"), QStringLiteral("d")}));
    const QHash<QString, QString> affinity =
        VeskDatabase::columnNamesAndAffinityForTable(QStringLiteral("odd'name"), raw.handle());
    EXPECT_EQ(affinity.value(QStringLiteral("a b")), QStringLiteral("INTEGER"));
    EXPECT_EQ(affinity.value(QStringLiteral("c")), QStringLiteral("TEXT"));
    // Column d has no declared type, so its affinity is the empty string.
    EXPECT_EQ(affinity.value(QStringLiteral("d")), QString(""));

    // The hostile name is looked up as a plain name: no such table exists, and vesk2 still exists
    // afterwards, so nothing was executed.
    const QString hostile = QStringLiteral("database2'); DROP TABLE vesk2; --");
    EXPECT_FALSE(VeskDatabase::tableExists(hostile, raw.handle()));
    EXPECT_TRUE(VeskDatabase::columnNamesForTable(hostile, raw.handle()).isEmpty());
    EXPECT_TRUE(VeskDatabase::tableExists(QStringLiteral("vesk2"), raw.handle()));
}

// ---- serializers

using storetest::box;
using storetest::unbox;

TEST_F(DatabaseTest, MissingSerializersAreTheKeyedArchive)
{
    // A default-constructed serializer and deserializer count as missing, so the keyed archive is
    // used for both.
    VeskDatabaseSerializer none;
    auto database = VeskDatabase::create(m_path, none, VeskDatabaseDeserializer());
    ASSERT_TRUE(database);
    const auto object = box(QStringLiteral("x"));
    const QByteArray expected = platform::archive(*object);
    // The serializers ignore the empty collection and key and produce exactly platform::archive of
    // the object.
    EXPECT_EQ(database->objectSerializer()(QString(), QString(), object), expected);
    EXPECT_EQ(database->metadataSerializer()(QString(), QString(), object), expected);
    EXPECT_EQ(unbox(database->metadataDeserializer()(QString(), QString(), expected)),
              QVariant(QStringLiteral("x")));
    // No sanitizer is set when none was given.
    EXPECT_FALSE(database->objectSanitizer());
}

} // namespace
