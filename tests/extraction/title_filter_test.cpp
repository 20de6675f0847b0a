#include "ExtractionSupport.h"

#include "webcontent/Extraction/TWTitleFilter.h"

#include <gtest/gtest.h>

using namespace extractiontest;

namespace {

TEST(TitleFilter, TakesTheHeadingWhenItIsTheArticlesPartOfTheTitle)
{
    struct Case
    {
        const char *head;
        const char *body;
        const char *title; // null: none found
    };
    const Case cases[] = {
        // A 21-unit heading anywhere inside a 50-unit title.
        {"<title>Site name | Twenty-one units here | Section</title>", "<h1>Twenty-one units here</h1>",
         "Twenty-one units here"},
        // A 12-unit heading only in the middle: the title stays.
        {"<title>Front page - Twelve units - The Daily</title>", "<h2>Twelve units</h2>",
         "Front page - Twelve units - The Daily"},
        // A 12-unit heading that ends the title, or starts it.
        {"<title>The Daily: Twelve units</title>", "<h2>Twelve units</h2>", "Twelve units"},
        {"<title>Twelve units | The Daily</title>", "<h2>Twelve units</h2>", "Twelve units"},
        // Headings below 5 units are skipped; the next one is examined.
        {"", "<h1>Four</h1><h2>A real heading</h2>", "A real heading"},
        // Only the first heading of usable length counts, used or not.
        {"<title>Page title</title>", "<h1>Unrelated words</h1><h2>Page title</h2>", "Page title"},
        {"<title>First</title><title>Last one wins</title>", "", "Last one wins"},
        // An empty title element names nothing.
        {"<title></title>", "<h1>Heading instead</h1>", "Heading instead"},
        {"", "<p>No title and no heading.</p>", nullptr},
    };
    for (const Case &c : cases) {
        const auto document = TWExtractionDocument::initFromHTMLString(
            QStringLiteral("<html><head>%1</head><body>%2</body></html>").arg(c.head, c.body));
        platform::Error error;
        EXPECT_EQ(TWTitleFilter().process(*document, &error), c.title != nullptr) << c.body;
        EXPECT_TRUE(error.isNull());
        EXPECT_EQ(document->title(), c.title ? QString::fromUtf8(c.title) : QString()) << c.head << c.body;
    }
}

TEST(TitleFilter, HeadingsLongerThan195UnitsAreParagraphs)
{
    const QString longHeading(196, QLatin1Char('x'));
    const auto document = TWExtractionDocument::initFromHTMLString(
        QStringLiteral("<html><body><h1>%1</h1><h2>Short heading</h2></body></html>").arg(longHeading));
    TWTitleFilter().process(*document, nullptr);
    EXPECT_EQ(document->title(), QStringLiteral("Short heading"));
}

} // namespace
