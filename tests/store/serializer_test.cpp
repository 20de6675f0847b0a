// The serializer pairs the store offers: the keyed archive, binary property lists and the eight-byte
// timestamp.
#include "StoreTestSupport.h"

#include "VeskDatabase/VeskDatabase.h"
#include "platform/KeyedArchive.h"
#include "platform/Value.h"

#include <gtest/gtest.h>

#include <QSize>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace {

using storetest::box;
using storetest::unbox;

QByteArray littleEndianDouble(double x)
{
    QByteArray bytes(8, Qt::Uninitialized);
    std::memcpy(bytes.data(), &x, 8); // this machine is little-endian
    return bytes;
}

TEST(VeskDatabaseSerializers, TimestampIsEightLittleEndianBytes)
{
    const auto serialize = VeskDatabase::timestampSerializer();
    const auto deserialize = VeskDatabase::timestampDeserializer();
    const QString c, k;

    // One and a half seconds after 2001-01-01 UTC is the double 1.5.
    const QDateTime date = QDateTime(QDate(2001, 1, 1), QTime(0, 0, 1, 500), Qt::UTC);
    const QByteArray bytes = serialize(c, k, box(date)).value();
    EXPECT_EQ(bytes, QByteArray::fromHex("000000000000F83F"));
    EXPECT_EQ(unbox(deserialize(c, k, bytes)).toDateTime(), date);

    for (const QDateTime &d : {QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC),
                               QDateTime(QDate(2026, 12, 12), QTime(18, 8, 48, 123), Qt::UTC),
                               QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC)}) {
        const QByteArray data = serialize(c, k, box(d)).value();
        EXPECT_EQ(data.size(), 8);
        EXPECT_EQ(unbox(deserialize(c, k, data)).toDateTime(), d);
    }

    // Anything else is a keyed archive, and comes back the same way.
    const QByteArray text = serialize(c, k, box(QStringLiteral("not a date"))).value();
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
    const QByteArray data = serialize(QStringLiteral("c"), QStringLiteral("k"), box(value)).value();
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
    const QByteArray data = serialize(QString(), QString(), box(value)).value();
    EXPECT_TRUE(data.startsWith("bplist00"));
    EXPECT_EQ(unbox(deserialize(QString(), QString(), data)).toMap(), value);

    // A value with no property-list form gives no bytes at all; bytes that are no property list give
    // nil.
    EXPECT_FALSE(serialize(QString(), QString(), box(QVariant::fromValue(QSize(1, 2)))));
    EXPECT_FALSE(deserialize(QString(), QString(), QByteArray("garbage")));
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
        VeskDatabase::timestampSerializer()(QString(), QString(), platform::Value::make(earliest))->size(), 8);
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
        const QByteArray data =
            serialize(QString(), QString(), platform::Value::make(QVariantList{date})).value_or(QByteArray());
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
        const std::optional<QByteArray> data = serialize(QString(), QString(), platform::Value::make(value));
        if (!data)
            return std::nullopt;
        return unbox(deserialize(QString(), QString(), *data));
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

// Strings keep their length through a property list, NULs included, alone, in lists and as map
// values; a map key with a NUL has no property-list form (it would be cut short).
TEST(VeskDatabaseSerializers, PropertyListStringsKeepTheirNuls)
{
    const auto serialize = VeskDatabase::propertyListSerializer();
    const auto deserialize = VeskDatabase::propertyListDeserializer();
    const QString nul(QChar(0));
    const QString texts[] = {QStringLiteral("a") + nul + QStringLiteral("b"), nul,
                             nul + QStringLiteral("grüße") + nul + nul, QStringLiteral("x").repeated(20) + nul};
    for (const QString &text : texts) {
        SCOPED_TRACE(text.toUtf8().toHex().toStdString());
        for (const QVariant &value : {QVariant(text), QVariant(QVariantList{text, QStringLiteral("a"), text}),
                                      QVariant(QVariantMap{{QStringLiteral("k"), text}})}) {
            const std::optional<QByteArray> data = serialize(QString(), QString(), box(value));
            ASSERT_TRUE(data);
            EXPECT_EQ(unbox(deserialize(QString(), QString(), *data)), value);
        }
    }
    EXPECT_FALSE(serialize(QString(), QString(), box(QVariantMap{{QStringLiteral("a") + nul, 1}})));

    // Texts that agree up to their first NUL stay apart, however many there are, and none is taken
    // for another text of the value.
    QVariantList many;
    for (int i = 0; i < 2000; ++i)
        many << QStringLiteral("a") + nul + QString::number(i);
    const QVariantMap mixed{{QStringLiteral("vesk.nul.0"), QStringLiteral("x") + nul},
                            {QStringLiteral("k"), QStringLiteral("vesk.nul.1")},
                            {QStringLiteral("many"), many}};
    const std::optional<QByteArray> data = serialize(QString(), QString(), box(mixed));
    ASSERT_TRUE(data);
    EXPECT_EQ(unbox(deserialize(QString(), QString(), *data)), QVariant(mixed));
}

} // namespace
