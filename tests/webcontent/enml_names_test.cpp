/*
 * Checks the title, tag and notebook name cleaners of TWENMLHelper against one table of inputs and
 * expected outputs. It then checks that cutting a name at its limit of 255 or 100 UTF-16 units
 * never leaves half a surrogate pair.
 */
#include "webcontent/TWENMLHelper.h"

#include <gtest/gtest.h>

namespace {

enum Kind { Title, Tag, Notebook };

QString clean(Kind kind, const QString &text)
{
    switch (kind) {
    case Title: return TWENMLHelper::titleStringWithString(text);
    case Tag: return TWENMLHelper::tagNameWithString(text);
    case Notebook: return TWENMLHelper::notebookNameWithString(text);
    }
    return {};
}

TEST(TWENMLHelperTest, NameRules)
{
    const QString a300(300, QLatin1Char('a'));
    const QString b150(150, QLatin1Char('b'));
    struct Case
    {
        Kind kind;
        QString in;
        QString out;
    } cases[] = {
        {Title, a300, a300.left(255)},
        {Title, QStringLiteral("\n  Hello\nWorld again\t"), QStringLiteral("HelloWorld again")},
        {Title, QStringLiteral(" \t\r\n\u2028 "), QString()},
        {Title, QStringLiteral("\u00a0a\u00a0b\u200bc\u00a0"), QStringLiteral("a\u00a0bc")},
        {Title, QStringLiteral("a,b"), QStringLiteral("a,b")},
        {Notebook, b150, b150.left(100)},
        {Notebook, QStringLiteral("x, y"), QStringLiteral("x, y")},
        {Tag, QStringLiteral(",, red, green,"), QStringLiteral("red green")},
        {Tag, QStringLiteral("\u00a0t\u200bag\u00a0"), QStringLiteral("tag")},
        // Cut to 100 first, then the commas go: the result is shorter than the limit.
        {Tag, QStringLiteral("a,").repeated(60), QString(50, QLatin1Char('a'))},
        {Tag, QString(), QString()},
    };
    for (const Case &c : cases) {
        const QString got = clean(c.kind, c.in);
        EXPECT_EQ(got, c.out) << "kind " << c.kind << " in " << c.in.toStdString();
        // Null-ness must carry over. The all-white-space title must come back empty but not null,
        // and the null tag input must stay null. The comparison above treats null and empty as
        // equal, so it cannot tell these apart.
        EXPECT_EQ(got.isNull(), c.in.isNull());
    }
}

TEST(TWENMLHelperTest, CuttingNeverSplitsASurrogatePair)
{
    const QString emoji = QStringLiteral("\U0001F600");
    // The pair straddles unit 255 of a title and unit 100 of a tag.
    const QString title = QString(254, QLatin1Char('x')) + emoji + QStringLiteral("yyy");
    // The emoji takes units 254 and 255, so a plain cut at 255 would keep its high surrogate
    // alone. The whole pair goes instead, leaving 254 units.
    const QString cutTitle = TWENMLHelper::titleStringWithString(title);
    EXPECT_EQ(cutTitle, QString(254, QLatin1Char('x')));

    const QString tag = QString(98, QLatin1Char('t')) + emoji + emoji;
    // The first emoji fills units 98 and 99 and fits. The second would start at unit 100, so it is
    // dropped whole, leaving exactly 100 units.
    EXPECT_EQ(TWENMLHelper::tagNameWithString(tag), QString(98, QLatin1Char('t')) + emoji);

    // A lone surrogate half would turn into a replacement character on the way through UTF-8, so
    // an exact round trip shows both cuts kept whole pairs.
    for (const QString &name : {cutTitle, TWENMLHelper::tagNameWithString(tag)})
        EXPECT_TRUE(name.toUtf8() == name.toUtf8().constData() && QString::fromUtf8(name.toUtf8()) == name);
}

} // namespace
