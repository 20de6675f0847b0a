#include "webcontent/TWTidy.h"

#include <gtest/gtest.h>

namespace {

QString repair(const QString &html, platform::Error *error = nullptr)
{
    TWTidy tidy(TWTidy::TWTidyFormatHTML, TWTidy::TWTidyFormatXHTML, {{QStringLiteral("wrap"), QStringLiteral("0")}});
    return tidy.cleanHTML(html, error);
}

TEST(TWTidyTest, ClosesAnUnclosedElementBeforeItsParagraphEnds)
{
    platform::Error error;
    const QString out = repair(QStringLiteral("<p>one <b>two</p>"), &error);
    EXPECT_TRUE(error.isNull());
    EXPECT_TRUE(out.contains(QStringLiteral("<p>one <b>two</b></p>"))) << out.toStdString();
}

TEST(TWTidyTest, BrokenInputStillGivesOutputWithoutError)
{
    platform::Error error;
    const QString out = repair(QStringLiteral("<p>a <nosuchtag>b</nosuchtag></div> c"), &error);
    EXPECT_TRUE(error.isNull());
    EXPECT_FALSE(out.isEmpty());
    EXPECT_TRUE(out.contains(QStringLiteral("b"))) << out.toStdString();
}

TEST(TWTidyTest, KeepsNonAsciiTextAndLongLines)
{
    const QString word = QStringLiteral("z\u00fc\u20ac\U0001F600 ");
    const QString text = word.repeated(300);
    const QString out = repair(QStringLiteral("<p>%1</p>").arg(text));
    EXPECT_TRUE(out.contains(QStringLiteral("<p>") + text.trimmed() + QStringLiteral("</p>"))) << out.left(300).toStdString();
}

TEST(TWTidyTest, ANulByteDoesNotCutOffTheRestOfThePage)
{
    QString html = QStringLiteral("<p>before</p>");
    html.append(QChar(0));
    html.append(QStringLiteral("<p>after</p>"));
    const QString out = repair(html);
    EXPECT_TRUE(out.contains(QStringLiteral("before")));
    EXPECT_TRUE(out.contains(QStringLiteral("after"))) << out.toStdString();
}

TEST(TWTidyTest, RejectedOptionThrowsWithKeyAndValue)
{
    try {
        TWTidy tidy(TWTidy::TWTidyFormatHTML, TWTidy::TWTidyFormatXHTML,
                    {{QStringLiteral("no-such-option"), QStringLiteral("7")}});
        FAIL() << "no exception";
    } catch (const platform::Exception &e) {
        EXPECT_EQ(e.name(), platform::kInvalidArgumentException);
        EXPECT_EQ(e.reason(), QStringLiteral("tidyOptParseValue(no-such-option, 7) should return YES, now return NO"));
    }
}

TEST(TWTidyTest, FailuresGiveNullAndATidyError)
{
    platform::Error error;
    EXPECT_TRUE(repair(QString(), &error).isNull());
    EXPECT_EQ(error.domain, TWTidy::TWTidyErrorDomain);
    EXPECT_EQ(error.code, -22);

    // The bare object has no tidy document and must never use one.
    error = {};
    EXPECT_TRUE(TWTidy::tidy()->cleanHTML(QStringLiteral("<p>x</p>"), &error).isNull());
    EXPECT_EQ(error.code, -22);
}

} // namespace
