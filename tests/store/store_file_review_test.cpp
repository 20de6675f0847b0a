#include "StoreTestSupport.h"

#include "VeskDatabase/Utilities/VeskDatabaseStatement.h"
#include "VeskDatabase/VeskDatabase.h"
#include "VeskDatabase/VeskDatabaseQuery.h"
#include "common/TestSupport.h"
#include "platform/CaptureSink.h"
#include "platform/Logging.h"
#include "platform/Value.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

using storetest::RawDb;

QVariant unbox(const platform::ObjectPtr &object)
{
    const auto *value = dynamic_cast<const platform::Value *>(object.get());
    return value ? value->value() : QVariant();
}

QByteArray littleEndianDouble(double x)
{
    QByteArray bytes(8, Qt::Uninitialized);
    std::memcpy(bytes.data(), &x, 8); // this machine is little-endian
    return bytes;
}

// Eight bytes are always read as a timestamp, but not every double is a moment: those that are not
// give nothing instead of some date hundreds of millions of years away.
TEST(VeskDatabaseSerializers, EightBytesThatAreNoMomentGiveNoDate)
{
    const auto deserialize = VeskDatabase::timestampDeserializer();
    const QByteArray noMoments[] = {
        littleEndianDouble(std::numeric_limits<double>::quiet_NaN()),
        littleEndianDouble(std::numeric_limits<double>::infinity()),
        littleEndianDouble(-std::numeric_limits<double>::infinity()),
        littleEndianDouble(1e40),
        QByteArray("ABCDEFGH"), // about 1.5e40 seconds
    };
    for (const QByteArray &bytes : noMoments) {
        SCOPED_TRACE(bytes.toHex().toStdString());
        EXPECT_FALSE(deserialize(QString(), QString(), bytes));
    }

    // Far, but still a moment.
    const QVariant far = unbox(deserialize(QString(), QString(), littleEndianDouble(-1e12)));
    ASSERT_TRUE(far.toDateTime().isValid());
    EXPECT_EQ(far.toDateTime().toMSecsSinceEpoch(), 978307200000 - qint64(1e15));

    // The earliest date there is still makes eight bytes.
    const QDateTime earliest =
        QDateTime::fromMSecsSinceEpoch(std::numeric_limits<qint64>::min() + 1, Qt::UTC);
    ASSERT_TRUE(earliest.isValid());
    EXPECT_EQ(
        VeskDatabase::timestampSerializer()(QString(), QString(), platform::Value::make(earliest)).size(), 8);
}

// Dates keep every millisecond through a property list, before the reference date as after it.
TEST(VeskDatabaseSerializers, PropertyListDatesKeepTheirMilliseconds)
{
    const auto serialize = VeskDatabase::propertyListSerializer();
    const auto deserialize = VeskDatabase::propertyListDeserializer();
    const qint64 reference = 978307200000; // 2001-01-01 UTC
    const qint64 distances[] = {0,     1,     7,     5007,      86400001,     600000000123,
                                -1000, -1001, -1750, -86400001, -300000000007};
    for (qint64 distance : distances) {
        const QDateTime date = QDateTime::fromMSecsSinceEpoch(reference + distance, Qt::UTC);
        const QByteArray data = serialize(QString(), QString(), platform::Value::make(QVariantList{date}));
        ASSERT_FALSE(data.isEmpty()) << distance;
        const QVariantList back = unbox(deserialize(QString(), QString(), data)).toList();
        ASSERT_EQ(back.size(), 1) << distance;
        EXPECT_EQ(back.first().toDateTime().toMSecsSinceEpoch(), reference + distance) << distance;
    }
}

// A binary property list on this system keeps dates as 32-bit seconds from 2001, cannot tell the
// last second before 2001 from the first one after it, and reads every integer back as signed: a
// value it cannot hold is refused, never stored as a different value.
TEST(VeskDatabaseSerializers, PropertyListRefusesWhatItCannotKeep)
{
    const auto serialize = VeskDatabase::propertyListSerializer();
    const auto deserialize = VeskDatabase::propertyListDeserializer();
    auto roundTrip = [&](const QVariant &value) -> std::optional<QVariant> {
        const QByteArray data = serialize(QString(), QString(), platform::Value::make(value));
        if (data.isEmpty())
            return std::nullopt;
        return unbox(deserialize(QString(), QString(), data));
    };

    const QDateTime firstKept(QDate(1933, 12, 14), QTime(0, 0), Qt::UTC);
    const QDateTime lastKept(QDate(2069, 1, 18), QTime(23, 59, 59, 999), Qt::UTC);
    for (const QDateTime &kept : {firstKept, lastKept}) {
        EXPECT_EQ(roundTrip(kept), QVariant(kept)) << kept.toString(Qt::ISODate).toStdString();
    }
    // The last second before the reference date would read back as the first one after it.
    for (const QDateTime &refused : {QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::UTC),
                                     QDateTime(QDate(2100, 1, 1), QTime(0, 0), Qt::UTC),
                                     QDateTime(QDate(2000, 12, 31), QTime(23, 59, 59, 750), Qt::UTC)}) {
        EXPECT_FALSE(roundTrip(refused)) << refused.toString(Qt::ISODate).toStdString();
        EXPECT_FALSE(roundTrip(QVariantList{QStringLiteral("a"), refused}));
    }

    EXPECT_FALSE(roundTrip(QDateTime::fromMSecsSinceEpoch(std::numeric_limits<qint64>::min() + 1, Qt::UTC)));

    EXPECT_EQ(roundTrip(QVariant(quint64(std::numeric_limits<qint64>::max()))),
              QVariant(std::numeric_limits<qint64>::max()));
    EXPECT_EQ(roundTrip(QVariant(std::numeric_limits<qint64>::min())),
              QVariant(std::numeric_limits<qint64>::min()));
    EXPECT_FALSE(roundTrip(QVariant(quint64(std::numeric_limits<qint64>::max()) + 1)));
}

// SQLite says "corrupt" (not only "not a database") for a file whose header is fine but whose
// schema page is damaged; that file is moved aside like any other corrupt one.
TEST(StoreFile, DamagedSchemaPageCountsAsCorrupt)
{
    testsupport::TempDir dir;
    const QString path = dir.path(QStringLiteral("store"));
    {
        RawDb raw(path);
        raw.exec(QStringLiteral("CREATE TABLE t (x); INSERT INTO t VALUES (1);"));
    }
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek(100)); // just past the file header: the schema table's page
        file.write(QByteArray(200, '\xff'));
    }

    VeskDatabaseOptions keep;
    keep.setCorruptAction(VeskDatabaseOptions::CorruptActionFail);
    EXPECT_FALSE(VeskDatabase::create(path, {}, {}, {}, {}, {}, {}, keep));
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".0.corrupt")));

    {
        const auto database = VeskDatabase::create(path, {}, {}, {}, {}, {}, {}, VeskDatabaseOptions());
        ASSERT_TRUE(database);
        database->previouslyRegisteredExtensionNamesForTesting();
    }
    EXPECT_TRUE(QFileInfo::exists(path + QStringLiteral(".0.corrupt")));
    EXPECT_EQ(RawDb(path).integer(QStringLiteral("PRAGMA user_version")), 3);
}

// A mismatch names the query as it was written, "%" signs and all.
TEST(VeskDatabaseQuery, MismatchIsLoggedWithTheQueryAsWritten)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t (url TEXT, state TEXT)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    const QString tail = QStringLiteral("WHERE url LIKE '%2%' AND state = ?");
    const auto query = VeskDatabaseQuery::queryWithParameters(tail, {});
    ASSERT_TRUE(query);
    {
        const VeskDatabaseStatement statement =
            VeskDatabaseStatement::prepare(db, ("SELECT rowid FROM t " + tail.toUtf8()).constData());
        ASSERT_TRUE(statement);
        const auto log = platform::Logging::setUpForTesting();
        EXPECT_FALSE(query->matchesStatement(statement.stmt()));
        platform::Logging::flush();
        EXPECT_TRUE(
            log->contains(QStringLiteral("Query '%1' has 1 placeholders for 0 parameters").arg(tail)));
    }
    EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
}

} // namespace
