// Realistic pages written for the tests, each with the article text a reader would mark by hand: the
// extraction must give the page's title and an article holding the body text and none of the
// furniture around it.
#include "ExtractionSupport.h"

#include <gtest/gtest.h>

using namespace extractiontest;

namespace {

struct Page
{
    const char *name;
    const char *title;
    double minimumF1;
    QStringList furniture; // texts that must not be in the article
};

void PrintTo(const Page &page, std::ostream *os)
{
    *os << page.name;
}

class ArticlePages : public ::testing::TestWithParam<Page>
{
};

TEST_P(ArticlePages, GiveTitleAndBodyWithoutFurniture)
{
    const Page &page = GetParam();
    const QString html = readPage(QString::fromLatin1(page.name) + QStringLiteral(".html"));
    const QString expected = readPage(QString::fromLatin1(page.name) + QStringLiteral(".txt"));
    ASSERT_FALSE(html.isEmpty());
    ASSERT_FALSE(expected.isEmpty());

    const Extracted result = extract(html);
    ASSERT_TRUE(result.error.isNull()) << qPrintable(result.error.localizedDescription());
    EXPECT_EQ(result.title, QString::fromUtf8(page.title));
    const double f1 = shingleF1(result.articleText, expected);
    RecordProperty("f1", QString::number(f1, 'f', 3).toStdString());
    std::printf("%s: F1 %.3f\n", page.name, f1);
    if (qEnvironmentVariableIsSet("TARNWICK_PRINT_ARTICLE"))
        std::printf("%s\n", qPrintable(result.articleText));
    EXPECT_GE(f1, page.minimumF1);
    for (const QString &paragraph : expected.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        EXPECT_TRUE(result.articleText.contains(paragraph.simplified())) << qPrintable(paragraph);
    for (const QString &text : page.furniture)
        EXPECT_FALSE(result.articleText.contains(text)) << qPrintable(text);
}

INSTANTIATE_TEST_SUITE_P(
    Extraction, ArticlePages,
    ::testing::Values(
        Page{"news-article",
             "Harbour towns vote to share one ferry service",
             0.92,
             {QStringLiteral("Most read"), QStringLiteral("Related stories"), QStringLiteral("Storm warning"),
              QStringLiteral("harbourwatcher"), QStringLiteral("About time"),
              QStringLiteral("Morning briefing"), QStringLiteral("Copyright"), QStringLiteral("Subscribe"),
              QStringLiteral("gtag"), QStringLiteral("Obituaries")}},
        Page{"blog-post",
             "Rebuilding a dry-stone wall in a weekend",
             0.92,
             {QStringLiteral("Recent Posts"), QStringLiteral("Archives"), QStringLiteral("Gareth"),
              QStringLiteral("Leave a Reply"), QStringLiteral("Share this"), QStringLiteral("Tupping"),
              QStringLiteral("Proudly powered"), QStringLiteral("Walls, sheep")}},
        Page{"br-runs",
             "Restoring Engine No. 7",
             0.92,
             {QStringLiteral("guestbook"), QStringLiteral("Timetable"), QStringLiteral("Registered charity"),
              QStringLiteral("MM_swapImage")}},
        Page{"split-body",
             "Night trains return to the northern line after 30 years",
             0.92,
             // The ad slots' "Advertisement" labels and the related box's heading stay: small
             // divs become paragraphs before the blocks are judged, and headings go only when
             // they are link text or carry a furniture class.
             {QStringLiteral("Trending"), QStringLiteral("Island hopping"),
              QStringLiteral("Rail fares to rise"), QStringLiteral("Sign in"), QStringLiteral("Copy link")}},
        Page{"feature",
             "The quiet science of keeping bread fresh",
             0.92,
             {QStringLiteral("Listen to this article"), QStringLiteral("Sign me up"),
              QStringLiteral("You might also like"), QStringLiteral("Techniques"),
              QStringLiteral("published four times")}},
        Page{"round-up",
             "The best head torches for winter walking, tested",
             0.92,
             {QStringLiteral("Popular"), QStringLiteral("Get our gear reviews"),
              QStringLiteral("How we make money"), QStringLiteral("affiliate")}},
        Page{"comment-thread",
             "Library opening hours to be cut at four branches",
             0.92,
             {QStringLiteral("millbrookmum"), QStringLiteral("Monday rhyme time is the one thing"),
              QStringLiteral("community rules"), QStringLiteral("Load more comments"),
              QStringLiteral("Trending"), QStringLiteral("Sign up"),
              QStringLiteral("Riverside Regional Media")}},
        Page{"listicle",
             "Nine easy houseplants for a dark flat",
             0.92,
             {QStringLiteral("Share this"), QStringLiteral("Leave a Reply"), QStringLiteral("unkillable"),
              QStringLiteral("Recent Posts"), QStringLiteral("Previous:"),
              QStringLiteral("coffee and compost")}},
        Page{"data-table",
             "Wettest spring on record for the western uplands",
             0.92,
             {QStringLiteral("More from Environment"), QStringLiteral("Peat restoration"),
              QStringLiteral("Weather this week"), QStringLiteral("Registered in England")}},
        // A short teaser: its header block (kicker, standfirst, author line) comes along and weighs
        // more against three paragraphs; the paywall box and the long footer stay out.
        Page{"paywall-teaser",
             "Inside the race to build the first electric ferry across the strait",
             0.88,
             {QStringLiteral("Subscribe to continue reading"), QStringLiteral("Start your trial"),
              QStringLiteral("Recommended for you"), QStringLiteral("editorial independence"),
              QStringLiteral("Markets")}}),
    [](const ::testing::TestParamInfo<Page> &info) {
        return QString::fromLatin1(info.param.name).replace(QLatin1Char('-'), QLatin1Char('_')).toStdString();
    });

} // namespace
