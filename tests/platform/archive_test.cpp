/*
 * Checks the keyed archive from several sides, using Qt gadget classes registered by qualified
 * name as fixtures. It round-trips objects through platform::archive and platform::unarchive. It
 * checks which entries archiveToCbor writes and how unknown classes and corrupt bytes are logged
 * and refused. It also checks that the streamed byte form matches, byte for byte, Qt's own CBOR
 * encoding of the archiveToCbor map, first for hand-picked boundary values and then for seeded
 * random objects. Every test runs under a capture sink, so it can assert on exactly what the
 * archive code logged.
 */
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
#include <chrono>
#include <cstring>
#include <iostream>
#include <limits>
#include <random>
#include <vector>

namespace archive_test {

// Stands in for a stored-model base: its constructor gives every new object a fresh key, which an
// unarchived object must not keep.
class Keyed : public platform::Archivable<Keyed>
{
    // key is a property, so the archive writes it and unarchive sets it back over the fresh key
    // the constructor made; EveryKindOfPropertyComesBackWithItsType checks that the stored key
    // wins.
    Q_GADGET
    Q_PROPERTY(QString key MEMBER key)

public:
    // Each construction draws a new UUID, written upper case and without braces.
    QString key = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
};

// Registered below, so unarchive can create it by class name when it appears as Sample's nested
// child object.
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
    // Has no Archivable base and no TW_REGISTER_CLASS entry, yet round-trips both as Sample's
    // property and inside a QVariantMap.
    Q_GADGET
    Q_PROPERTY(double latitude MEMBER latitude)
    Q_PROPERTY(double longitude MEMBER longitude)
    Q_PROPERTY(QDateTime timestamp MEMBER timestamp)

public:
    double latitude = 0;
    double longitude = 0;
    QDateTime timestamp;
    // Needed by the EXPECT_EQ checks on place. Timestamps compare as QDateTime values, so a value
    // read back in UTC still matches the original instant.
    friend bool operator==(const Place &a, const Place &b)
    {
        return a.latitude == b.latitude && a.longitude == b.longitude && a.timestamp == b.timestamp;
    }
};

// The second template argument makes Keyed the base, so the inherited key is archived with
// Sample's own properties.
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
    // Derived from text and declared STORED false, so no archive holds a "shout" entry.
    QString shout() const { return text.toUpper(); }

    // Non-empty on purpose: ArchiveHoldsClassNameAndOneEntryPerStoredNonNilProperty shows that a
    // missing entry reads back null, not as this default.
    QString text = QStringLiteral("made by the constructor");
    // The wrong-type case in CorruptArchivesAreRefusedWithALoggedError reads back 0, not this 7,
    // so a spoiled property does not keep the constructor's value.
    int count = 7;
    qint64 big = 0;
    double ratio = 0;
    bool flag = false;
    QDateTime date;
    QByteArray data;
    QStringList tags;
    QVariantList list;
    QVariantMap map;
    // Left null unless set, and then it gets no archive entry.
    std::shared_ptr<Child> child;
    Place place;
};

// One property of every plain kind the archive writes straight out, and one that takes anything.
class Kinds : public platform::Archivable<Kinds>
{
    // One member per integer width, float, double, bool, text, bytes, string list and date. The
    // head-size and random tests set each to edge values and compare both encodings.
    Q_GADGET
    Q_PROPERTY(char c MEMBER c)
    Q_PROPERTY(qint8 sc MEMBER sc)
    Q_PROPERTY(quint8 uc MEMBER uc)
    Q_PROPERTY(qint16 s MEMBER s)
    Q_PROPERTY(quint16 us MEMBER us)
    Q_PROPERTY(int i MEMBER i)
    Q_PROPERTY(uint u MEMBER u)
    Q_PROPERTY(long l MEMBER l)
    Q_PROPERTY(qint64 ll MEMBER ll)
    Q_PROPERTY(qulonglong ull MEMBER ull)
    Q_PROPERTY(float f MEMBER f)
    Q_PROPERTY(double d MEMBER d)
    Q_PROPERTY(bool b MEMBER b)
    Q_PROPERTY(QString text MEMBER text)
    Q_PROPERTY(QByteArray data MEMBER data)
    Q_PROPERTY(QStringList texts MEMBER texts)
    Q_PROPERTY(QDateTime date MEMBER date)
    Q_PROPERTY(QVariant any MEMBER any)

public:
    char c = 0;
    qint8 sc = 0;
    quint8 uc = 0;
    qint16 s = 0;
    quint16 us = 0;
    int i = 0;
    uint u = 0;
    long l = 0;
    qint64 ll = 0;
    qulonglong ull = 0;
    float f = 0;
    double d = 0;
    bool b = false;
    QString text;
    QByteArray data;
    QStringList texts;
    QDateTime date;
    QVariant any;
};

} // namespace archive_test

// The registered name is the qualified class name, which is what the class entry holds and what
// unarchive looks up; Place is not registered.
TW_REGISTER_CLASS(archive_test::Keyed)
TW_REGISTER_CLASS(archive_test::Child)
TW_REGISTER_CLASS(archive_test::Sample)
TW_REGISTER_CLASS(archive_test::Kinds)

using archive_test::Child;
using archive_test::Kinds;
using archive_test::Place;
using archive_test::Sample;

namespace {

// Shared fixture for the archive tests; each test reads what the archive code logged through
// m_log.
class ArchiveTest : public ::testing::Test
{
protected:
    // Keeps the sink that setUpForTesting returns, so a test can read and clear the logged lines.
    void SetUp() override { m_log = platform::Logging::setUpForTesting(); }

    // Archives to bytes and unarchives again. The cast yields null if unarchive failed or built
    // some other class, so callers assert the result first.
    std::shared_ptr<Sample> roundTrip(const Sample &sample)
    {
        return std::dynamic_pointer_cast<Sample>(platform::unarchive(platform::archive(sample)));
    }

    std::shared_ptr<platform::CaptureSink> m_log;
};

TEST_F(ArchiveTest, EveryKindOfPropertyComesBackWithItsType)
{
    // Carries a two-hour offset; the test expects the same instant back but in UTC, so the offset
    // is not kept.
    const QDateTime date(QDate(2026, 3, 4), QTime(5, 6, 7, 89), QTimeZone(2 * 3600));
    Sample sample;
    sample.key = QStringLiteral("K-1");
    // Mixes Latin-1, the U+2028 line separator and a symbol beyond Latin-1, so the UTF-8 form
    // differs from the UTF-16 one.
    sample.text = QStringLiteral("Grüße \u2028 ✂");
    sample.count = -42;
    // The largest qint64 needs the widest CBOR integer head.
    sample.big = std::numeric_limits<qint64>::max();
    sample.ratio = 2.0;
    sample.flag = true;
    sample.date = date;
    // Given an explicit length of 3 so the leading NUL and the 0xff byte are both kept.
    sample.data = QByteArray("\x00\xff\x10", 3);
    // Puts a null string among the tags.
    sample.tags = {QStringLiteral("a"), QString()};
    // Holds one entry of each kind; the integral 3.0 must come back as Double, not as an integer,
    // as listTypes requires. The eighth entry is a boxed object, checked on its own.
    sample.list = {QVariant(qint64(1)),
                   QVariant(1.5),
                   QVariant(3.0),
                   QVariant(false),
                   QVariant(date),
                   QVariant(QByteArray("raw")),
                   QVariantList{QStringLiteral("deep")},
                   QVariant::fromValue(platform::ObjectPtr(platform::Value::make(QStringLiteral("boxed"))))};
    // Nests a map inside the map and stores a qint64 whose type is checked after the round trip.
    sample.map = {{QStringLiteral("n"), QVariant(qint64(-5))},
                  {QStringLiteral("inner"), QVariantMap{{QStringLiteral("d"), QVariant(0.25)}}}};
    sample.child = std::make_shared<Child>();
    sample.child->name = QStringLiteral("child");
    sample.place = Place{48.1, -11.5, date};
    // A gadget held in a QVariant must survive inside the map too.
    sample.map.insert(QStringLiteral("where"), QVariant::fromValue(Place{1, 2, {}}));

    const auto back = roundTrip(sample);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->key, sample.key);
    EXPECT_EQ(back->text, sample.text);
    EXPECT_EQ(back->count, sample.count);
    EXPECT_EQ(back->big, sample.big);
    EXPECT_EQ(back->ratio, 2.0);
    EXPECT_TRUE(back->flag);
    // Compared as milliseconds since the epoch because the time spec changes to UTC (next check).
    EXPECT_EQ(back->date.toMSecsSinceEpoch(), date.toMSecsSinceEpoch());
    EXPECT_EQ(back->date.timeSpec(), Qt::UTC);
    EXPECT_EQ(back->data, sample.data);
    EXPECT_EQ(back->tags, sample.tags);

    ASSERT_EQ(back->list.size(), sample.list.size());
    const QMetaType::Type listTypes[] = {QMetaType::LongLong,    QMetaType::Double,    QMetaType::Double,
                                         QMetaType::Bool,        QMetaType::QDateTime, QMetaType::QByteArray,
                                         QMetaType::QVariantList};
    // std::size(listTypes) is 7, so only entries 0 to 6 are compared by type and value here; entry
    // 7 is compared after the loop.
    for (size_t i = 0; i < std::size(listTypes); ++i) {
        EXPECT_EQ(back->list[i].typeId(), listTypes[i]) << "list item " << i;
        EXPECT_EQ(back->list[i], sample.list[i]) << "list item " << i;
    }
    // The boxed entry comes back as an ObjectPtr inside the QVariant and must cast to
    // platform::Value holding the original string.
    const auto boxed = std::dynamic_pointer_cast<platform::Value>(back->list[7].value<platform::ObjectPtr>());
    ASSERT_TRUE(boxed);
    EXPECT_EQ(boxed->value(), QVariant(QStringLiteral("boxed")));

    EXPECT_EQ(back->map, sample.map);
    // The type of "n" is checked apart from the map comparison above.
    EXPECT_EQ(back->map.value(QStringLiteral("n")).typeId(), QMetaType::LongLong);
    ASSERT_TRUE(back->child);
    EXPECT_EQ(back->child->name, QStringLiteral("child"));
    EXPECT_EQ(back->place, sample.place);
    EXPECT_EQ(back->map.value(QStringLiteral("where")).value<Place>(), (Place{1, 2, {}}));
    // On failure, prints every captured log line.
    EXPECT_TRUE(m_log->lines().isEmpty()) << m_log->lines().join(QLatin1Char('\n')).toStdString();
}

TEST_F(ArchiveTest, ArchiveHoldsClassNameAndOneEntryPerStoredNonNilProperty)
{
    Sample sample;
    sample.key = QStringLiteral("K-2");
    // A null string counts as nil, so no "text" entry is written.
    sample.text = QString();
    const QCborMap map = platform::archiveToCbor(sample);
    QStringList keys;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        keys.append(it.key().toString());
    // Sorted so the check does not depend on the map's key order.
    keys.sort();
    // No "text" (nil), no "date"/"data"/"child" (nil), no "shout" (computed).
    EXPECT_EQ(keys, (QStringList{QStringLiteral("$class"), QStringLiteral("big"), QStringLiteral("count"),
                                 QStringLiteral("flag"), QStringLiteral("key"), QStringLiteral("list"),
                                 QStringLiteral("map"), QStringLiteral("place"), QStringLiteral("ratio"),
                                 QStringLiteral("tags")}));
    // The class entry holds the qualified name that TW_REGISTER_CLASS registered.
    EXPECT_EQ(map.value(platform::kArchiveClassKey).toString(), QStringLiteral("archive_test::Sample"));

    // A property without an entry reads back empty, not as the constructor's value.
    const auto back = roundTrip(sample);
    ASSERT_TRUE(back);
    // isNull, not merely isEmpty: the constructor's default text is gone.
    EXPECT_TRUE(back->text.isNull());
    EXPECT_EQ(back->key, QStringLiteral("K-2"));
}

// platform::Value wraps one QVariant; each kind below must return with the same type id and value.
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
    // copy() returns a new object of the same class; changing the original afterwards shows the
    // copy shares no state with it.
    const platform::ObjectPtr copy = sample.copy();
    ASSERT_EQ(copy->className(), QStringLiteral("archive_test::Sample"));
    sample.text = QStringLiteral("two");
    // The static cast relies on the className check above.
    EXPECT_EQ(std::static_pointer_cast<Sample>(copy)->text, QStringLiteral("one"));
}

TEST_F(ArchiveTest, RegistryKnowsRegisteredClassesOnly)
{
    EXPECT_TRUE(platform::ClassRegistry::contains(QStringLiteral("archive_test::Sample")));
    // platform::Value is registered as well, without any TW_REGISTER_CLASS line in this file.
    EXPECT_TRUE(platform::ClassRegistry::contains(QStringLiteral("platform::Value")));
    EXPECT_FALSE(platform::ClassRegistry::contains(QStringLiteral("NoSuchClass")));
    // create returns null for an unknown name instead of throwing.
    EXPECT_FALSE(platform::ClassRegistry::create(QStringLiteral("NoSuchClass")));
}

TEST_F(ArchiveTest, UnknownClassUnarchivesToNull)
{
    Sample sample;
    QCborMap map = platform::archiveToCbor(sample);
    // Overwrites the class entry of a valid archive, so only the name is wrong.
    map.insert(platform::kArchiveClassKey, QStringLiteral("NoSuchClass"));
    // At the top level an unknown class makes the whole unarchive return null and logs the name.
    EXPECT_FALSE(platform::unarchive(map.toCborValue().toCbor()));
    EXPECT_TRUE(m_log->contains(QStringLiteral("unknown class NoSuchClass")));

    // Inside a list, the unknown object becomes a null entry and the rest survives.
    Sample outer;
    outer.list = {QVariant(qint64(1))};
    QCborMap outerMap = platform::archiveToCbor(outer);
    // Swaps the list for a CBOR array holding the integer 1 and the bad object.
    outerMap.insert(QStringLiteral("list"), QCborArray{1, map});
    const auto back = std::dynamic_pointer_cast<Sample>(platform::unarchive(outerMap.toCborValue().toCbor()));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->list.size(), 2);
    EXPECT_EQ(back->list[0], QVariant(qint64(1)));
    // The bad object becomes a null ObjectPtr in the list, not a missing entry.
    EXPECT_FALSE(back->list[1].value<platform::ObjectPtr>());
}

TEST_F(ArchiveTest, CorruptArchivesAreRefusedWithALoggedError)
{
    Sample sample;
    // A valid archive; the truncated case keeps its first half and the trailing-bytes case appends
    // one byte.
    const QByteArray good = platform::archive(sample);
    QCborMap noClass = platform::archiveToCbor(sample);
    noClass.remove(platform::kArchiveClassKey);
    QCborMap wrongType = platform::archiveToCbor(sample);
    // A text where count expects an integer.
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
    // The log is cleared before each case, so exactly one ERROR line must come from that case
    // alone.
    for (const auto &c : cases) {
        m_log->clear();
        EXPECT_FALSE(platform::unarchive(c.bytes)) << c.name;
        const QStringList lines = m_log->lines();
        ASSERT_EQ(lines.size(), 1) << c.name;
        // Lines start with the level and a tab.
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("ERROR\t"))) << c.name;
        EXPECT_TRUE(lines[0].contains(QLatin1String(c.logged))) << c.name << ": " << lines[0].toStdString();
    }

    // A value of the wrong kind spoils only its own property.
    m_log->clear();
    // The object is still built; count falls back to 0 and the log names the class and property.
    const auto back =
        std::dynamic_pointer_cast<Sample>(platform::unarchive(wrongType.toCborValue().toCbor()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->count, 0);
    EXPECT_TRUE(m_log->contains(QStringLiteral("archive_test::Sample.count")));
}

// Rows are written with the streamed byte form and were written before with the general form
// (archiveToCbor's map, encoded by Qt): both must give the same bytes for every kind of value.
TEST_F(ArchiveTest, TheStreamedFormIsTheGeneralFormToTheByte)
{
    // Builds the second-to-last second of a year in UTC, with a chosen millisecond.
    const auto utc = [](int year, int msec) {
        return QDateTime(QDate(year, 12, 31), QTime(23, 59, 58, msec), Qt::UTC);
    };
    // Includes years of one, four and five digits, a year before year one, a negative offset with
    // half an hour, local time and the epoch.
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
    // Signed zeros, a subnormal, both infinities and two NaNs; the double's bytes must come out
    // identical in both forms.
    const double ratios[] = {0.0,
                             -0.0,
                             2.0,
                             1e300,
                             -1.5e-310,
                             std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN(),
                             -std::numeric_limits<double>::signaling_NaN()};
    // A null and an empty string, a character outside the BMP (a surrogate pair), and a lone high
    // surrogate.
    const QString texts[] = {QString(), QStringLiteral(""), QStringLiteral("ascii"),
                             QStringLiteral("Grüße \u2028 ✂ 🙂"),
                             QString(QChar(0xd800)) + QStringLiteral("lone")};
    // On each side of CBOR's head limits: 23 fits in the head byte and 24 does not. For negatives,
    // -1 is written with argument 0 and -25 with argument 24, which needs a second byte.
    const qint64 bigs[] = {
        0, 23, 24, 255, 256, -1, -25, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()};

    // Takes the longest table (9 entries); shorter tables such as texts (5) repeat through the
    // modulo below.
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
        // Every third sample (i % 3 == 0) has empty data; the others have i * 10 bytes.
        sample.data = i % 3 ? QByteArray(int(i) * 10, 'x') : QByteArray();
        sample.tags = {QStringLiteral("a"), QString()};
        // Dates, a QUrl with a non-ASCII path and the same double as ratio also go through list
        // encoding.
        sample.list = {QVariant(qint64(i)), QVariant(sample.date),
                       QVariant(QUrl(QStringLiteral("https://a.example/ü"))),
                       QVariant(ratios[i % std::size(ratios)])};
        sample.map = {{QStringLiteral("d"), QVariant(sample.date)}};
        // Only odd samples get a child, so archives both with and without the nested object are
        // compared.
        if (i % 2) {
            sample.child = std::make_shared<Child>();
            sample.child->name = texts[(i + 2) % std::size(texts)];
        }
        sample.place = Place{double(i), -0.5, sample.date};
    }
    // Compared as hex strings, so a failure prints readable bytes.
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
    // Read back from bytes taken from the store.
    const auto back = std::dynamic_pointer_cast<Sample>(platform::unarchive(stored));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->key, QStringLiteral("K-stored"));
    // The date comes back in UTC with its milliseconds.
    EXPECT_EQ(back->date, QDateTime(QDate(2026, 12, 13), QTime(6, 43, 51, 123), Qt::UTC));
    EXPECT_EQ(back->text, QStringLiteral("Grüße"));
    // Rewriting must reproduce the stored bytes exactly.
    EXPECT_EQ(platform::archive(*back).toHex(), stored.toHex());
}

namespace {

// Empty when the byte form and the general form agree, else where they part.
std::string differenceFromTheGeneralForm(const platform::Object &object)
{
    // Streamed form, written directly by archive.
    const QByteArray streamed = platform::archive(object);
    // General form: the archiveToCbor map encoded by Qt.
    const QByteArray general = platform::archiveToCbor(object).toCborValue().toCbor();
    if (streamed == general)
        return {};
    // Counts the common prefix; at ends on the first differing byte, or on the shorter length if
    // one is a prefix of the other.
    qsizetype at = 0;
    while (at < streamed.size() && at < general.size() && streamed[at] == general[at])
        ++at;
    // Shows 24 bytes starting 8 before the difference, clamped at 0. For example, a difference at
    // byte 100 shows bytes 92 to 115, and one at byte 5 shows from byte 0.
    const qsizetype from = std::max<qsizetype>(0, at - 8);
    return QStringLiteral(
               "%1 bytes streamed, %2 general, first difference at byte %3: streamed …%4, general …%5")
        .arg(streamed.size())
        .arg(general.size())
        .arg(at)
        .arg(QString::fromLatin1(streamed.mid(from, 24).toHex(' ')),
             QString::fromLatin1(general.mid(from, 24).toHex(' ')))
        .toStdString();
}

// Text whose UTF-8 form is `bytes` long, in two-byte characters where it can be.
QString nonAsciiOfUtf8Length(int bytes)
{
    // U+00FC takes two UTF-8 bytes, and an odd count adds one 'a'. For example, 25 gives "a" plus
    // twelve ü, which is 25 bytes and 13 UTF-16 units.
    return QString(bytes % 2, QLatin1Char('a')) + QString(bytes / 2, QChar(0xfc));
}

} // namespace

// Every length and integer head size CBOR has (1, 2, 3, 5 and 9 bytes), on each side of its limit,
// in every plain kind. Lengths of 2^32 and more share the integers' head code; they are not built.
TEST_F(ArchiveTest, TheStreamedFormIsTheGeneralFormOnEachSideOfEveryHeadSize)
{
    // Each limit is tried as is and as -1 - limit, the negative with the same CBOR argument. For
    // example, 23 and -24 both fit in the head byte, while 24 and -25 need one more byte.
    const qint64 limits[] = {0,     23,    24,           255,           256,
                             65535, 65536, 0xffffffffLL, 0x100000000LL, std::numeric_limits<qint64>::max()};
    for (const qint64 limit : limits) {
        for (const qint64 value : {limit, -1 - limit}) {
            Kinds kinds;
            kinds.ll = value;
            kinds.l = long(value);
            // Each narrower member is clamped to its own range, so it takes the nearest value it
            // can hold instead of a wrapped one.
            kinds.i = int(qBound(qint64(std::numeric_limits<int>::min()), value,
                                 qint64(std::numeric_limits<int>::max())));
            kinds.u = uint(qBound(qint64(0), value, qint64(std::numeric_limits<uint>::max())));
            kinds.us = quint16(qBound(qint64(0), value, qint64(0xffff)));
            kinds.s = qint16(qBound(qint64(-32768), value, qint64(32767)));
            kinds.uc = quint8(qBound(qint64(0), value, qint64(0xff)));
            kinds.sc = qint8(qBound(qint64(-128), value, qint64(127)));
            // char takes the clamped signed byte.
            kinds.c = char(kinds.sc);
            // Negative values clamp to 0 for the unsigned 64-bit member.
            kinds.ull = quint64(qBound(qint64(0), value, std::numeric_limits<qint64>::max()));
            kinds.d = double(value);
            kinds.f = float(value);
            // The QVariant member carries the qint64 unchanged.
            kinds.any = QVariant(value);
            EXPECT_EQ(differenceFromTheGeneralForm(kinds), "") << "integer " << value;
        }
    }
    // Each length and the next one cross a length-head limit (23/24, 255/256, 65535/65536).
    const int lengths[] = {0, 1, 23, 24, 25, 255, 256, 65535, 65536};
    for (const int length : lengths) {
        Kinds ascii;
        ascii.text = QString(length, QLatin1Char('a'));
        ascii.data = QByteArray(length, '\xff');
        // Here the length is the number of list items, not characters.
        ascii.texts = QStringList(length, QStringLiteral("t"));
        // Since ü takes two UTF-8 bytes, the encoded length is double this: 24 characters become
        // 48 bytes.
        ascii.any = QVariant(QString(length, QChar(0xfc))); // UTF-16 length, not the UTF-8 one
        EXPECT_EQ(differenceFromTheGeneralForm(ascii), "") << "length " << length;

        // Same lengths measured in UTF-8 bytes, with a null string and an ASCII string of that
        // length in the list.
        Kinds wide;
        wide.text = nonAsciiOfUtf8Length(length);
        wide.texts = {QString(), nonAsciiOfUtf8Length(length), QString(length, QLatin1Char('b'))};
        // The QVariant member holds that many zero bytes.
        wide.any = QVariant(QByteArray(length, '\0'));
        EXPECT_EQ(differenceFromTheGeneralForm(wide), "") << "UTF-8 length " << length;
    }
    EXPECT_TRUE(m_log->lines().isEmpty()) << m_log->lines().join(QLatin1Char('\n')).toStdString();
}

namespace {

// Random plain values, drawn mostly where the byte form changes: head sizes, text outside ASCII,
// NaN payloads, dates in every time form and at the ends of four-digit years.
class RandomValues
{
public:
    // Every value comes from this one generator in call order, so a seed reproduces the whole
    // sequence.
    explicit RandomValues(quint64 seed) : m_random(seed) {}

    quint64 bits() { return m_random(); }
    // Reduces a 64-bit draw modulo bound, giving 0 to bound - 1; bound must be positive.
    int below(int bound) { return int(m_random() % quint64(bound)); }
    bool oneIn(int chance) { return below(chance) == 0; }

    // A quarter of draws are full 64-bit values, a quarter lie in -25 to 24, and half sit within
    // one of a head limit. For example, limit 256 with offset -1 gives 255, or -256 after the
    // negation.
    qint64 integer()
    {
        static constexpr qint64 limits[] = {0, 23, 24, 255, 256, 65535, 65536, 0xffffffffLL, 0x100000000LL};
        switch (below(4)) {
        case 0:
            return qint64(bits());
        case 1:
            return below(50) - 25;
        default: {
            const qint64 near = limits[below(int(std::size(limits)))] + below(3) - 1;
            return oneIn(2) ? near : -1 - near;
        }
        }
    }

    // Cases 0 and 1 shape the raw bits, 2 and 3 return at once, and 4 and 5 leave all 64 bits
    // random.
    double number()
    {
        quint64 raw = bits();
        switch (below(6)) {
        case 0: // NaN with any payload and sign
            // Setting every exponent bit gives a NaN or an infinity, keeping the random sign and
            // mantissa.
            raw |= 0x7ff0000000000000ULL;
            // A zero mantissa would mean infinity, so the lowest bit is set to keep a NaN.
            if ((raw & 0xfffffffffffffULL) == 0)
                raw |= 1;
            break;
        case 1: // zeros, infinities and denormals
            // Clearing the exponent leaves a signed zero or a subnormal. A third of the time only
            // the sign is kept (±0); of the rest, half become ±infinity.
            raw &= 0x800fffffffffffffULL;
            if (oneIn(3))
                raw &= 0x8000000000000000ULL;
            else if (oneIn(2))
                raw = (raw & 0x8000000000000000ULL) | 0x7ff0000000000000ULL;
            break;
        case 2:
            return double(integer());
        case 3:
            // Gives -1000 to 999 divided by 8, so -125 to 124.875 in steps of 0.125, which are
            // exact in binary.
            return double(below(2000) - 1000) / 8;
        default:
            break;
        }
        double value = 0;
        // Reinterprets the 64 bits as a double.
        std::memcpy(&value, &raw, sizeof value);
        return value;
    }

    // One in 200 gives 65535 or 65536. A third of the rest lie within one of a small limit, and 0
    // - 1 can give -1, which callers clamp with std::max. The remainder fall in 0 to 39.
    int length()
    {
        static constexpr int limits[] = {0, 23, 24, 255, 256};
        if (oneIn(200))
            return 65535 + below(2);
        return oneIn(3) ? limits[below(int(std::size(limits)))] + below(3) - 1 : below(40);
    }

    QString text()
    {
        // One in twenty texts is null rather than empty.
        if (oneIn(20))
            return QString();
        const int size = std::max(0, length());
        QString text;
        text.reserve(size);
        // Kind 0 draws case 0 only, kind 1 cases 0 to 1, kind 2 cases 0 to 2, and kind 3 any of
        // the six.
        const int kind = below(4); // ASCII only, Latin-1, anything, surrogates too
        while (text.size() < size) {
            // A supplementary character adds two units, so a text may end one unit past size.
            switch (kind == 3 ? below(6) : below(kind + 1)) {
            case 0:
                text.append(QChar(char16_t(below(0x80))));
                break;
            case 1:
                text.append(QChar(char16_t(0x80 + below(0x80))));
                break;
            case 2:
                text.append(QChar(char16_t(0x100 + below(0xd800 - 0x100))));
                break;
            case 3:
                text.append(QChar(char16_t(0xd800 + below(0x800)))); // a lone or paired surrogate
                break;
            case 4:
                // U+E000 to U+FFFF, the BMP above the surrogates.
                text.append(QChar(char16_t(0xe000 + below(0x2000))));
                break;
            default: {
                // U+10000 to U+10FFFF, appended as a surrogate pair.
                const char32_t wide = char32_t(0x10000 + below(0x100000));
                text.append(QString::fromUcs4(&wide, 1));
            } break;
            }
        }
        return text;
    }

    QByteArray bytes()
    {
        // Splits the empty case between a null QByteArray and an empty non-null one.
        if (oneIn(10))
            return oneIn(2) ? QByteArray() : QByteArray("");
        QByteArray bytes(std::max(0, length()), Qt::Uninitialized);
        for (char &byte : bytes)
            byte = char(bits());
        return bytes;
    }

    QStringList texts()
    {
        QStringList texts;
        // One in thirty lists has 24 items, the first count that needs an extra head byte; others
        // have 0 to 4.
        const int size = oneIn(30) ? 24 : below(5);
        for (int i = 0; i < size; ++i)
            texts.append(text());
        return texts;
    }

    QDateTime date()
    {
        // One in twenty dates is invalid.
        if (oneIn(20))
            return QDateTime();
        // The mean Gregorian year, 365.2425 days, in milliseconds.
        static constexpr qint64 kYear = 31556952000LL;
        // The first instant of year one, the first instant of the first five-digit year, and the
        // epoch.
        static const qint64 edges[] = {
            QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch(),
            QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch(), 0};
        // A quarter land within ±100 seconds of an edge. The rest spread over 12000 years,
        // starting 1000 years before the epoch.
        qint64 msecs = oneIn(4) ? edges[below(int(std::size(edges)))] + qint64(below(200001)) - 100000
                                : qint64(bits() % quint64(12000 * kYear)) - 1000 * kYear;
        // A third are cut to whole seconds; % truncates toward zero, so negative values are cut to
        // a whole second too.
        if (oneIn(3))
            msecs -= msecs % 1000;
        static const QByteArray zones[] = {"Europe/Berlin", "America/St_Johns", "Asia/Kolkata",
                                           "Australia/Lord_Howe", "Pacific/Kiritimati"};
        switch (below(4)) {
        case 0:
            return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
        case 1:
            return QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime);
        case 2:
            // A fixed offset of -28 to 28 half hours, so -14 to +14 hours in 30-minute steps.
            return QDateTime::fromMSecsSinceEpoch(msecs, QTimeZone((below(57) - 28) * 1800));
        default:
            return QDateTime::fromMSecsSinceEpoch(msecs, QTimeZone(zones[below(int(std::size(zones)))]));
        }
    }

    // A value of any kind the property typed QVariant may hold, including ones only the general
    // encoder writes and one it cannot.
    QVariant anything(int depth = 0)
    {
        // Below depth 2 all fourteen cases are possible. At depth 2 only the nine plain ones (0 to
        // 8) can come up, so lists and maps nest at most two levels.
        switch (below(depth < 2 ? 14 : 9)) {
        case 0:
            return QVariant();
        case 1:
            return QVariant(integer());
        case 2:
            return QVariant(int(integer()));
        case 3:
            return QVariant(number());
        case 4:
            return QVariant(oneIn(2));
        case 5:
            return QVariant(text());
        case 6:
            return QVariant(bytes());
        case 7:
            return QVariant(date());
        case 8:
            return QVariant(std::numeric_limits<qulonglong>::max() - quint64(below(3))); // cannot be archived
        case 9:
            return QVariant(texts());
        case 10: {
            QVariantList list;
            for (int i = below(4); i > 0; --i)
                list.append(anything(depth + 1));
            return list;
        }
        case 11: {
            QVariantMap map;
            // Random keys can repeat, and insert replaces the earlier entry, so the map may hold
            // fewer entries than draws.
            for (int i = below(4); i > 0; --i)
                map.insert(text(), anything(depth + 1));
            return map;
        }
        case 12:
            return QVariant(QUrl(QStringLiteral("https://a.example/") + text()));
        default:
            return QVariant::fromValue(Place{number(), number(), date()});
        }
    }

    Kinds kinds()
    {
        Kinds kinds;
        // Each member takes a fresh integer() draw, narrowed by the cast to its own type.
        kinds.c = char(integer());
        kinds.sc = qint8(integer());
        kinds.uc = quint8(integer());
        kinds.s = qint16(integer());
        kinds.us = quint16(integer());
        kinds.i = int(integer());
        kinds.u = uint(integer());
        kinds.l = long(integer());
        kinds.ll = integer();
        kinds.ull = quint64(integer()); // half of them too large to archive
        kinds.f = float(number());
        kinds.d = number();
        kinds.b = oneIn(2);
        kinds.text = text();
        kinds.data = bytes();
        kinds.texts = texts();
        kinds.date = date();
        kinds.any = anything();
        return kinds;
    }

private:
    // Seeded once in the constructor and advanced by every draw.
    std::mt19937_64 m_random;
};

} // namespace

// Random objects, for a bounded time, from a fixed seed (TW_ARCHIVE_SEED picks another one).
TEST_F(ArchiveTest, RandomObjectsStreamToTheGeneralFormsBytes)
{
    // TW_ARCHIVE_SEED is parsed with toULongLong, which yields 0 for text that is not a number;
    // without the variable the seed is 19.
    const quint64 seed = qEnvironmentVariableIsSet("TW_ARCHIVE_SEED")
                             ? qEnvironmentVariable("TW_ARCHIVE_SEED").toULongLong()
                             : 19;
    RandomValues values(seed);
    // Time budget of two seconds from the start of the loop.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int round = 0;
    // Runs at least 300 objects even when the budget is spent, keeps going while time remains, and
    // never runs more than 20000.
    for (; round < 20000 && (round < 300 || std::chrono::steady_clock::now() < end); ++round) {
        const Kinds kinds = values.kinds();
        const std::string difference = differenceFromTheGeneralForm(kinds);
        // Stops at the first mismatch and reports the seed and object index, so the case can be
        // reproduced.
        ASSERT_EQ(difference, "") << "seed " << seed << ", object " << round;
        // The streamed bytes must also unarchive into an object.
        ASSERT_TRUE(platform::unarchive(platform::archive(kinds))) << "seed " << seed << ", object " << round;
    }
    // Reports how many objects ran and with which seed, in gtest's output style.
    std::cout << "[          ] " << round << " random objects, seed " << seed << std::endl;
}

} // namespace

#include "archive_test.moc"
