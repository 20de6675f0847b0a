#include "Helpers/TWDateHelpers.h"
#include "Helpers/TWTextHelpers.h"
#include "Models/TWGripnelHelpers.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <thread>

namespace {

QDateTime local(int year, int month, int day, int hour = 12, int minute = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::LocalTime);
}

// Runs a block with the process in another time zone, then puts the old one back.
template <class F> void inTimeZone(const char *zone, F &&block)
{
    const QByteArray saved = qgetenv("TZ");
    const bool wasSet = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", zone);
    tzset();
    block();
    if (wasSet)
        qputenv("TZ", saved);
    else
        qunsetenv("TZ");
    tzset();
}

} // namespace

TEST(TWDateHelpersTest, DayKeysAroundTheNewYearSortInDateOrder)
{
    const TWDateFormatter &keys = TWDateHelpers::cachedNumericDateFormatter();
    const QList<QDateTime> dates = {local(2024, 12, 29, 23, 59), local(2024, 12, 30, 0, 1),
                                    local(2024, 12, 31),         local(2025, 1, 1, 0, 0),
                                    local(2025, 1, 2),           local(2025, 1, 10)};
    QStringList dayKeys;
    for (const QDateTime &date : dates)
        dayKeys.append(keys.stringFromDate(date));
    // 30 Dec 2024 lies in the first week of 2025: the key must still carry the calendar year 2024.
    EXPECT_EQ(dayKeys, (QStringList{QStringLiteral("20241229"), QStringLiteral("20241230"),
                                    QStringLiteral("20241231"), QStringLiteral("20250101"),
                                    QStringLiteral("20250102"), QStringLiteral("20250110")}));
    QStringList sorted = dayKeys;
    sorted.sort();
    EXPECT_EQ(sorted, dayKeys);
    EXPECT_EQ(keys.stringFromDate(local(987, 3, 4)), QStringLiteral("09870304"));
    // The edges of the four-digit years, and past them.
    EXPECT_EQ(keys.stringFromDate(local(1, 1, 1)), QStringLiteral("00010101"));
    EXPECT_EQ(keys.stringFromDate(local(9999, 12, 31)), QStringLiteral("99991231"));
    EXPECT_EQ(keys.stringFromDate(local(10000, 1, 1)), QStringLiteral("100000101"));
    EXPECT_TRUE(keys.stringFromDate(QDateTime()).isEmpty());
}

TEST(TWDateHelpersTest, DayKeyIsTheLocalCalendarDay)
{
    // Noon of 31 Dec in UTC is already New Year's Day thirteen hours east.
    const QDateTime noonUtc(QDate(2024, 12, 31), QTime(12, 0), Qt::UTC);
    inTimeZone("<+13>-13", [&] {
        EXPECT_EQ(TWDateHelpers::cachedNumericDateFormatter().stringFromDate(noonUtc),
                  QStringLiteral("20250101"));
    });
    inTimeZone("<-05>5", [&] {
        EXPECT_EQ(TWDateHelpers::cachedNumericDateFormatter().stringFromDate(noonUtc),
                  QStringLiteral("20241231"));
    });
}

TEST(TWDateHelpersTest, ShortDateSaysTodayAndYesterdayAndFormattersArePerThread)
{
    const TWDateFormatter &dates = TWDateHelpers::cachedShortDateFormatter();
    const QDateTime now = QDateTime::currentDateTime();
    EXPECT_EQ(dates.stringFromDate(now), QStringLiteral("Today"));
    EXPECT_EQ(dates.stringFromDate(now.addDays(-1)), QStringLiteral("Yesterday"));
    const QDateTime older = now.addDays(-3);
    EXPECT_EQ(dates.stringFromDate(older), dates.locale().toString(older.date(), QLocale::ShortFormat));
    EXPECT_EQ(TWDateHelpers::cachedShortTimeFormatter().stringFromDate(now),
              dates.locale().toString(now.time(), QLocale::ShortFormat));

    // The same call answers the same formatter on one thread and another one on a second thread.
    EXPECT_EQ(&TWDateHelpers::cachedShortDateFormatter(), &dates);
    const TWDateFormatter *other = nullptr;
    std::thread([&] { other = &TWDateHelpers::cachedShortDateFormatter(); }).join();
    EXPECT_NE(other, &dates);
}

TEST(TWTextHelpersTest, CleanupTextClip)
{
    const struct
    {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("one\n\n\ntwo"), QStringLiteral("one\ntwo")},
        {QStringLiteral("one \t two"), QStringLiteral("one two")},
        {QStringLiteral("  \n\n a  b\t\n\n\nc \n "), QStringLiteral("a b \nc")},
        {QStringLiteral("\t\n "), QStringLiteral("")},
        {QStringLiteral("keep\r\n\r\nreturns"), QStringLiteral("keep\r\n\r\nreturns")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TWTextHelpers::cleanupTextClip(c.in), c.out) << c.in.toStdString();
    EXPECT_TRUE(TWTextHelpers::cleanupTextClip(QString()).isNull());
}

TEST(TWGripnelHelpersTest, TitleWithClip)
{
    const QString longHost = QString(300, QLatin1Char('h')) + QStringLiteral(".com");
    const struct
    {
        QString kind;
        QString url;
        QString text;
        QString title;
    } cases[] = {
        {QStringLiteral("web"),
         QStringLiteral("https://www.example.com/a/b"),
         {},
         QStringLiteral("Web Clip at example.com")},
        {QStringLiteral("web"),
         QStringLiteral("http://news.example.org"),
         {},
         QStringLiteral("Web Clip at news.example.org")},
        {QStringLiteral("web"),
         QStringLiteral("http://example.org:8080?q=1"),
         {},
         QStringLiteral("Web Clip at example.org:8080")},
        {QStringLiteral("web"),
         QStringLiteral("https://me:secret@www.example.com/"),
         {},
         QStringLiteral("Web Clip at example.com")},
        {QStringLiteral("web"), QStringLiteral("file:///home/me/page.html"), {}, QStringLiteral("Web Clip")},
        {QStringLiteral("web"), QString(), {}, QStringLiteral("Web Clip")},
        {QStringLiteral("web"),
         QStringLiteral("https://") + longHost,
         {},
         (QStringLiteral("Web Clip at ") + longHost).left(255)},
        {QStringLiteral("text"),
         {},
         QStringLiteral("\n\n  First line \nsecond"),
         QStringLiteral("First line")},
        {QStringLiteral("text"), {}, QStringLiteral("one\u2028two"), QStringLiteral("one")},
        // Only a title's length of the first line counts, whatever follows it.
        {QStringLiteral("text"),
         {},
         QString(300, QLatin1Char('x')) + QStringLiteral("\nsecond"),
         QString(255, QLatin1Char('x'))},
        {QStringLiteral("text"),
         {},
         QString(254, QLatin1Char('x')) + QStringLiteral("\U0001F600 and on"),
         QString(254, QLatin1Char('x'))},
        {QStringLiteral("text"), {}, QStringLiteral("a\tb\u0007c"), QStringLiteral("abc")},
        {QStringLiteral("text"), {}, QStringLiteral(" \n\t "), QStringLiteral("Clip")},
        {QStringLiteral("text"), {}, QString(), QStringLiteral("Clip")},
        {QStringLiteral("image"), {}, {}, QStringLiteral("Image Clip")},
        {QStringLiteral("url"), QStringLiteral("https://example.com"), {}, QStringLiteral("Clip")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(TWGripnelHelpers::titleWithClip(c.kind, c.url, c.text), c.title)
            << c.kind.toStdString() << " " << c.url.toStdString() << " " << c.text.toStdString();
    }
}
