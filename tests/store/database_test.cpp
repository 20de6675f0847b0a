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
#include <QSize>

#include <sqlite3.h>

namespace {

using storetest::RawDb;

class DatabaseTest : public ::testing::Test
{
protected:
    testsupport::TempDir m_dir;
    const QString m_path = m_dir.path(QStringLiteral("store.sqlite"));
};

TEST_F(DatabaseTest, OnePathOneDatabase)
{
    ASSERT_TRUE(QDir().mkpath(m_dir.path(QStringLiteral("a"))));
    const QString path = m_dir.path(QStringLiteral("a/db"));
    const QString sameFile = m_dir.path(QStringLiteral("a/../a/./db"));

    auto first = VeskDatabase::create(path);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->databasePath(), QDir::cleanPath(path));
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

TEST_F(DatabaseTest, FailedOpenGivesThePathBack)
{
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
    EXPECT_EQ(before.autoFlushMemoryFlags(), 3);

    for (int policy : {0, 1, 2, 3, -1}) {
        database->setDefaultObjectPolicy(policy);
        database->setDefaultMetadataPolicy(policy);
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
    EXPECT_EQ(RawDb(m_path).integer(QStringLiteral("PRAGMA user_version")), 3);

    auto second = database->newConnection();
    second->snapshotForTesting();
    EXPECT_EQ(database->connectionCountForTesting(), 2u);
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
    EXPECT_EQ(affinity.value(QStringLiteral("d")), QString(""));

    const QString hostile = QStringLiteral("database2'); DROP TABLE vesk2; --");
    EXPECT_FALSE(VeskDatabase::tableExists(hostile, raw.handle()));
    EXPECT_TRUE(VeskDatabase::columnNamesForTable(hostile, raw.handle()).isEmpty());
    EXPECT_TRUE(VeskDatabase::tableExists(QStringLiteral("vesk2"), raw.handle()));
}

// ---- serializers

platform::ObjectPtr box(const QVariant &value)
{
    return platform::Value::make(value);
}

QVariant unbox(const platform::ObjectPtr &object)
{
    const auto *value = dynamic_cast<const platform::Value *>(object.get());
    return value ? value->value() : QVariant();
}

TEST(VeskDatabaseSerializers, TimestampIsEightLittleEndianBytes)
{
    const auto serialize = VeskDatabase::timestampSerializer();
    const auto deserialize = VeskDatabase::timestampDeserializer();
    const QString c, k;

    // One and a half seconds after 2001-01-01 UTC is the double 1.5.
    const QDateTime date = QDateTime(QDate(2001, 1, 1), QTime(0, 0, 1, 500), Qt::UTC);
    const QByteArray bytes = serialize(c, k, box(date));
    EXPECT_EQ(bytes, QByteArray::fromHex("000000000000F83F"));
    EXPECT_EQ(unbox(deserialize(c, k, bytes)).toDateTime(), date);

    for (const QDateTime &d : {QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC),
                               QDateTime(QDate(2026, 12, 12), QTime(18, 8, 48, 123), Qt::UTC),
                               QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC)}) {
        const QByteArray data = serialize(c, k, box(d));
        EXPECT_EQ(data.size(), 8);
        EXPECT_EQ(unbox(deserialize(c, k, data)).toDateTime(), d);
    }

    // Anything else is a keyed archive, and comes back the same way.
    const QByteArray text = serialize(c, k, box(QStringLiteral("not a date")));
    EXPECT_NE(text.size(), 8);
    EXPECT_EQ(text, platform::archive(platform::Value(QStringLiteral("not a date"))));
    EXPECT_EQ(unbox(deserialize(c, k, text)), QVariant(QStringLiteral("not a date")));
}

TEST(VeskDatabaseSerializers, DefaultPairIsTheKeyedArchive)
{
    const auto serialize = VeskDatabase::defaultSerializer();
    const auto deserialize = VeskDatabase::defaultDeserializer();
    const QVariantMap value{{QStringLiteral("n"), 42},
                            {QStringLiteral("s"), QStringLiteral("text")},
                            {QStringLiteral("l"), QVariantList{1.5, true}}};
    const QByteArray data = serialize(QStringLiteral("c"), QStringLiteral("k"), box(value));
    EXPECT_EQ(data, platform::archive(platform::Value(value)));
    const QVariantMap back = unbox(deserialize(QStringLiteral("c"), QStringLiteral("k"), data)).toMap();
    EXPECT_EQ(back.value(QStringLiteral("n")).toLongLong(), 42);
    EXPECT_EQ(back.value(QStringLiteral("s")).toString(), QStringLiteral("text"));
    EXPECT_EQ(back.value(QStringLiteral("l")).toList().size(), 2);
    EXPECT_FALSE(deserialize(QString(), QString(), QByteArray()));
}

TEST(VeskDatabaseSerializers, PropertyListIsBinary)
{
    const auto serialize = VeskDatabase::propertyListSerializer();
    const auto deserialize = VeskDatabase::propertyListDeserializer();
    const QVariantMap value{
        {QStringLiteral("text"), QStringLiteral("grüße")},
        {QStringLiteral("int"), qint64(-7)},
        {QStringLiteral("real"), 2.25},
        {QStringLiteral("bool"), true},
        {QStringLiteral("data"), QByteArray("\x00\x01", 2)},
        {QStringLiteral("date"), QDateTime(QDate(2020, 2, 29), QTime(12, 0, 0, 250), Qt::UTC)},
        {QStringLiteral("list"), QVariantList{QStringLiteral("a"), qint64(1)}},
    };
    const QByteArray data = serialize(QString(), QString(), box(value));
    EXPECT_TRUE(data.startsWith("bplist00"));
    EXPECT_EQ(unbox(deserialize(QString(), QString(), data)).toMap(), value);

    // A value with no property-list form gives no bytes; bytes that are no property list give nil.
    EXPECT_TRUE(serialize(QString(), QString(), box(QVariant::fromValue(QSize(1, 2)))).isEmpty());
    EXPECT_FALSE(deserialize(QString(), QString(), QByteArray("garbage")));
}

TEST_F(DatabaseTest, MissingSerializersAreTheKeyedArchive)
{
    VeskDatabaseSerializer none;
    auto database = VeskDatabase::create(m_path, none, VeskDatabaseDeserializer());
    ASSERT_TRUE(database);
    const auto object = box(QStringLiteral("x"));
    const QByteArray expected = platform::archive(*object);
    EXPECT_EQ(database->objectSerializer()(QString(), QString(), object), expected);
    EXPECT_EQ(database->metadataSerializer()(QString(), QString(), object), expected);
    EXPECT_EQ(unbox(database->metadataDeserializer()(QString(), QString(), expected)),
              QVariant(QStringLiteral("x")));
    EXPECT_FALSE(database->objectSanitizer());
}

} // namespace
