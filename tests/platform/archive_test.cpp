#include "platform/CaptureSink.h"
#include "platform/ClassRegistry.h"
#include "platform/KeyedArchive.h"
#include "platform/Logging.h"
#include "platform/Value.h"

#include <gtest/gtest.h>

#include <QCborArray>
#include <QTimeZone>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <limits>
#include <vector>

namespace archive_test {

// Stands in for a stored-model base: its constructor gives every new object a fresh key, which an
// unarchived object must not keep.
class Keyed : public platform::Archivable<Keyed>
{
    Q_GADGET
    Q_PROPERTY(QString key MEMBER key)

public:
    QString key = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
};

class Child : public platform::Archivable<Child>
{
    Q_GADGET
    Q_PROPERTY(QString name MEMBER name)

public:
    QString name;
};

// A plain value struct, archived inside its owner.
struct Place
{
    Q_GADGET
    Q_PROPERTY(double latitude MEMBER latitude)
    Q_PROPERTY(double longitude MEMBER longitude)
    Q_PROPERTY(QDateTime timestamp MEMBER timestamp)

public:
    double latitude = 0;
    double longitude = 0;
    QDateTime timestamp;
    friend bool operator==(const Place &a, const Place &b)
    {
        return a.latitude == b.latitude && a.longitude == b.longitude && a.timestamp == b.timestamp;
    }
};

class Sample : public platform::Archivable<Sample, Keyed>
{
    Q_GADGET
    Q_PROPERTY(QString text MEMBER text)
    Q_PROPERTY(int count MEMBER count)
    Q_PROPERTY(qint64 big MEMBER big)
    Q_PROPERTY(double ratio MEMBER ratio)
    Q_PROPERTY(bool flag MEMBER flag)
    Q_PROPERTY(QDateTime date MEMBER date)
    Q_PROPERTY(QByteArray data MEMBER data)
    Q_PROPERTY(QStringList tags MEMBER tags)
    Q_PROPERTY(QVariantList list MEMBER list)
    Q_PROPERTY(QVariantMap map MEMBER map)
    Q_PROPERTY(std::shared_ptr<archive_test::Child> child MEMBER child)
    Q_PROPERTY(archive_test::Place place MEMBER place)
    Q_PROPERTY(QString shout READ shout STORED false)

public:
    QString shout() const { return text.toUpper(); }

    QString text = QStringLiteral("made by the constructor");
    int count = 7;
    qint64 big = 0;
    double ratio = 0;
    bool flag = false;
    QDateTime date;
    QByteArray data;
    QStringList tags;
    QVariantList list;
    QVariantMap map;
    std::shared_ptr<Child> child;
    Place place;
};

} // namespace archive_test

TW_REGISTER_CLASS(archive_test::Keyed)
TW_REGISTER_CLASS(archive_test::Child)
TW_REGISTER_CLASS(archive_test::Sample)

using archive_test::Child;
using archive_test::Place;
using archive_test::Sample;

namespace {

class ArchiveTest : public ::testing::Test
{
protected:
    void SetUp() override { m_log = platform::Logging::setUpForTesting(); }

    std::shared_ptr<Sample> roundTrip(const Sample &sample)
    {
        return std::dynamic_pointer_cast<Sample>(platform::unarchive(platform::archive(sample)));
    }

    std::shared_ptr<platform::CaptureSink> m_log;
};

TEST_F(ArchiveTest, EveryKindOfPropertyComesBackWithItsType)
{
    const QDateTime date(QDate(2026, 3, 4), QTime(5, 6, 7, 89), QTimeZone(2 * 3600));
    Sample sample;
    sample.key = QStringLiteral("K-1");
    sample.text = QStringLiteral("Grüße \u2028 ✂");
    sample.count = -42;
    sample.big = std::numeric_limits<qint64>::max();
    sample.ratio = 2.0;
    sample.flag = true;
    sample.date = date;
    sample.data = QByteArray("\x00\xff\x10", 3);
    sample.tags = {QStringLiteral("a"), QString()};
    sample.list = {QVariant(qint64(1)),
                   QVariant(1.5),
                   QVariant(3.0),
                   QVariant(false),
                   QVariant(date),
                   QVariant(QByteArray("raw")),
                   QVariantList{QStringLiteral("deep")},
                   QVariant::fromValue(platform::ObjectPtr(platform::Value::make(QStringLiteral("boxed"))))};
    sample.map = {{QStringLiteral("n"), QVariant(qint64(-5))},
                  {QStringLiteral("inner"), QVariantMap{{QStringLiteral("d"), QVariant(0.25)}}}};
    sample.child = std::make_shared<Child>();
    sample.child->name = QStringLiteral("child");
    sample.place = Place{48.1, -11.5, date};
    sample.map.insert(QStringLiteral("where"), QVariant::fromValue(Place{1, 2, {}}));

    const auto back = roundTrip(sample);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->key, sample.key);
    EXPECT_EQ(back->text, sample.text);
    EXPECT_EQ(back->count, sample.count);
    EXPECT_EQ(back->big, sample.big);
    EXPECT_EQ(back->ratio, 2.0);
    EXPECT_TRUE(back->flag);
    EXPECT_EQ(back->date.toMSecsSinceEpoch(), date.toMSecsSinceEpoch());
    EXPECT_EQ(back->date.timeSpec(), Qt::UTC);
    EXPECT_EQ(back->data, sample.data);
    EXPECT_EQ(back->tags, sample.tags);

    ASSERT_EQ(back->list.size(), sample.list.size());
    const QMetaType::Type listTypes[] = {QMetaType::LongLong,    QMetaType::Double,    QMetaType::Double,
                                         QMetaType::Bool,        QMetaType::QDateTime, QMetaType::QByteArray,
                                         QMetaType::QVariantList};
    for (size_t i = 0; i < std::size(listTypes); ++i) {
        EXPECT_EQ(back->list[i].typeId(), listTypes[i]) << "list item " << i;
        EXPECT_EQ(back->list[i], sample.list[i]) << "list item " << i;
    }
    const auto boxed = std::dynamic_pointer_cast<platform::Value>(back->list[7].value<platform::ObjectPtr>());
    ASSERT_TRUE(boxed);
    EXPECT_EQ(boxed->value(), QVariant(QStringLiteral("boxed")));

    EXPECT_EQ(back->map, sample.map);
    EXPECT_EQ(back->map.value(QStringLiteral("n")).typeId(), QMetaType::LongLong);
    ASSERT_TRUE(back->child);
    EXPECT_EQ(back->child->name, QStringLiteral("child"));
    EXPECT_EQ(back->place, sample.place);
    EXPECT_EQ(back->map.value(QStringLiteral("where")).value<Place>(), (Place{1, 2, {}}));
    EXPECT_TRUE(m_log->lines().isEmpty()) << m_log->lines().join(QLatin1Char('\n')).toStdString();
}

TEST_F(ArchiveTest, ArchiveHoldsClassNameAndOneEntryPerStoredNonNilProperty)
{
    Sample sample;
    sample.key = QStringLiteral("K-2");
    sample.text = QString();
    const QCborMap map = platform::archiveToCbor(sample);
    QStringList keys;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        keys.append(it.key().toString());
    keys.sort();
    // No "text" (nil), no "date"/"data"/"child" (nil), no "shout" (computed).
    EXPECT_EQ(keys, (QStringList{QStringLiteral("$class"), QStringLiteral("big"), QStringLiteral("count"),
                                 QStringLiteral("flag"), QStringLiteral("key"), QStringLiteral("list"),
                                 QStringLiteral("map"), QStringLiteral("place"), QStringLiteral("ratio"),
                                 QStringLiteral("tags")}));
    EXPECT_EQ(map.value(platform::kArchiveClassKey).toString(), QStringLiteral("archive_test::Sample"));

    // A property without an entry reads back empty, not as the constructor's value.
    const auto back = roundTrip(sample);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->text.isNull());
    EXPECT_EQ(back->key, QStringLiteral("K-2"));
}

TEST_F(ArchiveTest, BoxedValuesRoundTrip)
{
    const QVariant values[] = {
        QVariant(QStringLiteral("text")),
        QVariant(qint64(1) << 40),
        QVariant(-0.5),
        QVariant(true),
        QVariant(QDateTime::fromMSecsSinceEpoch(1'700'000'000'123, Qt::UTC)),
        QVariant(QByteArray("bytes")),
        QVariant(QVariantList{QVariant(qint64(1)), QVariant(QStringLiteral("two")), QVariant()}),
        QVariant(QVariantMap{{QStringLiteral("k"), QVariant(QVariantList{})}}),
    };
    for (const QVariant &value : values) {
        const auto back = std::dynamic_pointer_cast<platform::Value>(
            platform::unarchive(platform::archive(platform::Value(value))));
        ASSERT_TRUE(back) << value.typeName();
        EXPECT_EQ(back->value().typeId(), value.typeId()) << value.typeName();
        EXPECT_EQ(back->value(), value) << value.typeName();
    }
}

TEST_F(ArchiveTest, CopyIsIndependentAndOfTheSameClass)
{
    Sample sample;
    sample.text = QStringLiteral("one");
    const platform::ObjectPtr copy = sample.copy();
    ASSERT_EQ(copy->className(), QStringLiteral("archive_test::Sample"));
    sample.text = QStringLiteral("two");
    EXPECT_EQ(std::static_pointer_cast<Sample>(copy)->text, QStringLiteral("one"));
}

TEST_F(ArchiveTest, RegistryKnowsRegisteredClassesOnly)
{
    EXPECT_TRUE(platform::ClassRegistry::contains(QStringLiteral("archive_test::Sample")));
    EXPECT_TRUE(platform::ClassRegistry::contains(QStringLiteral("platform::Value")));
    EXPECT_FALSE(platform::ClassRegistry::contains(QStringLiteral("NoSuchClass")));
    EXPECT_FALSE(platform::ClassRegistry::create(QStringLiteral("NoSuchClass")));
}

TEST_F(ArchiveTest, UnknownClassUnarchivesToNull)
{
    Sample sample;
    QCborMap map = platform::archiveToCbor(sample);
    map.insert(platform::kArchiveClassKey, QStringLiteral("NoSuchClass"));
    EXPECT_FALSE(platform::unarchive(map.toCborValue().toCbor()));
    EXPECT_TRUE(m_log->contains(QStringLiteral("unknown class NoSuchClass")));

    // Inside a list, the unknown object becomes a null entry and the rest survives.
    Sample outer;
    outer.list = {QVariant(qint64(1))};
    QCborMap outerMap = platform::archiveToCbor(outer);
    outerMap.insert(QStringLiteral("list"), QCborArray{1, map});
    const auto back = std::dynamic_pointer_cast<Sample>(platform::unarchive(outerMap.toCborValue().toCbor()));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->list.size(), 2);
    EXPECT_EQ(back->list[0], QVariant(qint64(1)));
    EXPECT_FALSE(back->list[1].value<platform::ObjectPtr>());
}

TEST_F(ArchiveTest, CorruptArchivesAreRefusedWithALoggedError)
{
    Sample sample;
    const QByteArray good = platform::archive(sample);
    QCborMap noClass = platform::archiveToCbor(sample);
    noClass.remove(platform::kArchiveClassKey);
    QCborMap wrongType = platform::archiveToCbor(sample);
    wrongType.insert(QStringLiteral("count"), QStringLiteral("many"));

    const struct
    {
        const char *name;
        QByteArray bytes;
        const char *logged;
    } cases[] = {
        {"empty", QByteArray(), "cannot unarchive"},
        {"garbage", QByteArray("\xff\xfe\x00garbage", 10), "cannot unarchive"},
        {"truncated", good.left(good.size() / 2), "cannot unarchive"},
        {"trailing bytes", good + QByteArray("x"), "unexpected bytes after the archive"},
        {"not a map", QCborValue(QStringLiteral("text")).toCbor(), "not an archived object"},
        {"no class name", noClass.toCborValue().toCbor(), "no class name"},
    };
    for (const auto &c : cases) {
        m_log->clear();
        EXPECT_FALSE(platform::unarchive(c.bytes)) << c.name;
        const QStringList lines = m_log->lines();
        ASSERT_EQ(lines.size(), 1) << c.name;
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("ERROR\t"))) << c.name;
        EXPECT_TRUE(lines[0].contains(QLatin1String(c.logged))) << c.name << ": " << lines[0].toStdString();
    }

    // A value of the wrong kind spoils only its own property.
    m_log->clear();
    const auto back =
        std::dynamic_pointer_cast<Sample>(platform::unarchive(wrongType.toCborValue().toCbor()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->count, 0);
    EXPECT_TRUE(m_log->contains(QStringLiteral("archive_test::Sample.count")));
}

} // namespace

#include "archive_test.moc"

// Rows are written with the streamed byte form and were written before with the general form
// (archiveToCbor's map, encoded by Qt): both must give the same bytes for every kind of value.
TEST_F(ArchiveTest, TheStreamedFormIsTheGeneralFormToTheByte)
{
    const auto utc = [](int year, int msec) {
        return QDateTime(QDate(year, 12, 31), QTime(23, 59, 58, msec), Qt::UTC);
    };
    const QDateTime dates[] = {
        utc(2026, 0),
        utc(2026, 7),
        utc(1, 999),
        utc(9999, 120),
        utc(10000, 1),
        QDateTime(QDate(-44, 3, 15), QTime(12, 0), Qt::UTC),
        QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7, 89), QTimeZone(-(9 * 3600 + 30 * 60))),
        QDateTime(QDate(2026, 7, 1), QTime(0, 30), Qt::LocalTime),
        QDateTime::fromMSecsSinceEpoch(0, Qt::UTC),
    };
    const double ratios[] = {0.0,
                             -0.0,
                             2.0,
                             1e300,
                             -1.5e-310,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN(),
                             -std::numeric_limits<double>::signaling_NaN()};
    const QString texts[] = {QString(), QStringLiteral(""), QStringLiteral("ascii"),
                             QStringLiteral("Grüße \u2028 ✂ 🙂"),
                             QString(QChar(0xd800)) + QStringLiteral("lone")};
    const qint64 bigs[] = {
        0, 23, 24, 255, 256, -1, -25, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()};

    std::vector<Sample> samples(
        std::max({std::size(dates), std::size(ratios), std::size(texts), std::size(bigs)}));
    for (size_t i = 0; i < samples.size(); ++i) {
        Sample &sample = samples[i];
        sample.key = QStringLiteral("K-%1").arg(i);
        sample.date = dates[i % std::size(dates)];
        sample.ratio = ratios[i % std::size(ratios)];
        sample.text = texts[i % std::size(texts)];
        sample.big = bigs[i % std::size(bigs)];
        sample.count = int(i) * -1000;
        sample.flag = i % 2;
        sample.data = i % 3 ? QByteArray(int(i) * 10, 'x') : QByteArray();
        sample.tags = {QStringLiteral("a"), QString()};
        sample.list = {QVariant(qint64(i)), QVariant(sample.date),
                       QVariant(QUrl(QStringLiteral("https://a.example/ü"))),
                       QVariant(ratios[i % std::size(ratios)])};
        sample.map = {{QStringLiteral("d"), QVariant(sample.date)}};
        if (i % 2) {
            sample.child = std::make_shared<Child>();
            sample.child->name = texts[(i + 2) % std::size(texts)];
        }
        sample.place = Place{double(i), -0.5, sample.date};
    }
    for (const Sample &sample : samples)
        EXPECT_EQ(platform::archive(sample).toHex().toStdString(),
                  platform::archiveToCbor(sample).toCborValue().toCbor().toHex().toStdString())
            << "sample " << sample.key.toStdString();
    EXPECT_TRUE(m_log->lines().isEmpty()) << m_log->lines().join(QLatin1Char('\n')).toStdString();
}

// An archive as the store holds it reads back and is written again to the same bytes.
TEST_F(ArchiveTest, AStoredArchiveIsWrittenAgainByteForByte)
{
    // Written by the general form: the class, then the stored non-nil properties in declaration
    // order (a date as tag 0 with its text, doubles as 8 bytes, a struct under "$struct").
    const QByteArray stored = QByteArray::fromHex(
        "ac6624636c61737374617263686976655f746573743a3a53616d706c65636b6579684b2d73746f726564647465787467"
        "4772c3bcc39f6565636f756e7407636269670065726174696ffb000000000000000064666c6167f46464617465c07818"
        "323032362d31322d31335430363a34333a35312e3132335a647461677380646c69737480636d6170a065706c616365a3"
        "672473747275637473617263686976655f746573743a3a506c616365686c61746974756465fb0000000000000000696c"
        "6f6e676974756465fb0000000000000000");
    const auto back = std::dynamic_pointer_cast<Sample>(platform::unarchive(stored));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->key, QStringLiteral("K-stored"));
    EXPECT_EQ(back->date, QDateTime(QDate(2026, 12, 13), QTime(6, 43, 51, 123), Qt::UTC));
    EXPECT_EQ(back->text, QStringLiteral("Grüße"));
    EXPECT_EQ(platform::archive(*back).toHex(), stored.toHex());
}
