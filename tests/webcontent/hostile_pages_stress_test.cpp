// The pages that made tidy crash, crawl or loop, and those that make libxml2 quadratic: each must
// convert to valid ENML and clean to XHTML, with its text, within a generous limit (under the
// sanitizers too). A page that hangs ends this test binary with a failure rather than holding up
// the whole suite.
#include "webcontent/TWENMLConverter.h"
#include "webcontent/TWENMLValidator.h"
#include "webcontent/TWHTMLCleaner.h"
#include "webcontent/TWHTMLDocument.h"
#include "webcontent/TWMarkupLimits.h"
#include "webcontent/TWXMLNodeSet.h"

#include "HostilePages.h"
#include "enml_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

namespace {

constexpr std::chrono::seconds kLimit(120);
// A page of several MB, converted, validated and cleaned under the sanitizers on a loaded machine.
constexpr std::chrono::seconds kLargePageLimit(600);

// Runs `work` on a thread of its own and waits for it at most `limit`.
template <typename Work> void finishesInTime(const char *what, Work work, std::chrono::seconds limit = kLimit)
{
    std::packaged_task<void()> task(work);
    std::future<void> done = task.get_future();
    std::thread worker(std::move(task));
    if (done.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << what << " did not finish within " << limit.count() << " s";
        // Nothing can stop the work; leave before the stuck thread holds up the suite.
        std::fflush(nullptr);
        std::_Exit(EXIT_FAILURE);
    }
    worker.join();
    done.get();
}

TEST(HostilePagesStress, ConvertAndCleanInBoundedTime)
{
    enmltest::quietWebContentLog();
    using namespace hostilepages;
    const struct
    {
        const char *what;
        QString html;
        bool keepsMarker; // in the ENML (a marker inside vanishing elements goes with them)
        bool alsoClean;   // the cleaning shares the repair; the pages the check found run through both
    } cases[] = {
        {"100k nested div", deeplyNested("div"), true, true},
        {"200 KB attribute name", longAttributeName(), true, true},
        {"the page tidy looped on", tidyLoop(), false, true},
        {"100k nested span, never closed", deeplyNested("span", false), true, false},
        {"20k nested ul", deeplyNested("ul", true, 20000), true, false},
        {"10k nested table cells", deeplyNested("table><tr><td", false, 10000), true, false},
        {"20k nested form", deeplyNested("form", true, 20000), false, false},
        {"deep, with 100k unmatched end tags", deepWithUnmatchedEnds(), true, false},
        {"150k attributes", manyAttributes(), true, false},
        {"120k broken processing instructions", brokenProcessingInstructions(), true, false},
        {"120k end tags without a name", namelessEndTags(), true, false},
        {"a table row around an object", tableRowAroundAnObject(), false, true},
        {"a table row in a noframes in its table", tableRowInANoframes(), true, true},
        {"500 nested font around 5k paragraphs", fontsAroundParagraphs(), true, true},
        {"50k stray end tags before the page", strayEndTagsFirst(), true, true},
        {"20k paragraphs each opening a div", repeated("<p><div></p>", 20000) + QLatin1String(kMarker), true,
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        finishesInTime(c.what, [&c] {
            platform::Error error;
            const QString enml = TWENMLConverter::enmlWithHtml(c.html, {}, {}, true, true, &error);
            ASSERT_FALSE(enml.isNull()) << error.localizedDescription().toStdString();
            TWENMLValidator validator;
            EXPECT_TRUE(validator.validateENML(enml))
                << validator.error().localizedDescription().toStdString() << "\n"
                << enml.left(500).toStdString();
            EXPECT_EQ(enml.contains(QLatin1String(kMarker)), c.keepsMarker);
            if (!c.alsoClean)
                return;
            const QString xhtml = TWHTMLCleaner::xhtmlWithHtml(c.html, QStringLiteral("http://example.com/"));
            ASSERT_FALSE(xhtml.isNull());
            EXPECT_EQ(xhtml.contains(QLatin1String(kMarker)), c.html.contains(QLatin1String(kMarker)));
        });
    }
}

// Pages a few MB long: each conversion ends with a result at most a few times the page that the
// note service's parsers take, or with a clear error; what a parser would refuse is dropped, and
// attributes beyond the limit never show as text.
TEST(HostilePagesStress, LargePagesGiveBoundedResults)
{
    enmltest::quietWebContentLog();
    using namespace hostilepages;
    const struct
    {
        const char *what;
        QString html;
        bool keepsMarker; // false where it is part of a value
        QString absent;   // in neither output
    } cases[] = {
        {"a 3.7 MB value on an open inline element before blocks to 4.5 MB",
         inlineWithLongValueBeforeBlocks(), true, QStringLiteral("&amp;&amp;&amp;&amp;")},
        {"the same with the value never closed", inlineWithLongValueBeforeBlocks(false), false,
         QStringLiteral("&amp;&amp;&amp;&amp;")},
        {"a value of 4.5 million &", longAttributeValue(), true, QStringLiteral("&amp;&amp;&amp;&amp;")},
        {"60,000 attributes on one tag", numberedAttributes(60000), true, QStringLiteral("a100=x")},
        {"120,000 attributes on one tag", numberedAttributes(120000), true, QStringLiteral("a100=x")},
        {"eight inline elements left open before 2 MB of blocks", unclosedInlineBeforeBlocks(), true,
         QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        finishesInTime(
            c.what,
            [&c] {
                const qsizetype pageBytes = c.html.toUtf8().size();
                platform::Error error;
                const QString enml = TWENMLConverter::enmlWithHtml(c.html, {}, {}, true, true, &error);
                ASSERT_FALSE(enml.isNull()) << error.localizedDescription().toStdString();
                TWENMLValidator validator;
                EXPECT_TRUE(validator.validateENML(enml))
                    << validator.error().localizedDescription().toStdString();
                const QString xhtml =
                    TWHTMLCleaner::xhtmlWithHtml(c.html, QStringLiteral("http://example.com/"));
                ASSERT_FALSE(xhtml.isNull());
                for (const QString &output : {enml, xhtml}) {
                    EXPECT_LE(output.toUtf8().size(), 3 * pageBytes);
                    EXPECT_EQ(output.contains(QLatin1String(kMarker)), c.keepsMarker);
                    if (!c.absent.isEmpty()) {
                        EXPECT_FALSE(output.contains(c.absent)) << output.left(300).toStdString();
                    }
                }
            },
            kLargePageLimit);
    }
}

// The document classes take the bounds of the conversions, and XML errors are kept, not printed.
TEST(HostilePagesStress, DocumentsParseLargeHostilePages)
{
    using namespace hostilepages;
    for (const int count : {60000, 120000}) {
        SCOPED_TRACE(count);
        finishesInTime("many attributes in a document", [count] {
            const auto document = TWHTMLDocument::initWithHTMLString(numberedAttributes(count));
            ASSERT_TRUE(document);
            const TWXMLNodeSet paragraphs = document->query(QStringLiteral("//p"));
            ASSERT_EQ(paragraphs.count(), 1);
            EXPECT_EQ(paragraphs.firstObject().attributeNames().size(), TWMarkupLimits::kMaxAttributesPerTag);
            EXPECT_EQ(paragraphs.firstObject().text(), QLatin1String(kMarker));
        });
    }
    finishesInTime("many attributes in an XML document", [] {
        platform::Error error;
        EXPECT_FALSE(TWXMLDocument::initWithXMLString(numberedAttributes(120000), &error));
        EXPECT_EQ(error.userInfo.value(QStringLiteral("reason")).toString(),
                  QStringLiteral("a tag has more than 100 attributes"));
    });
    finishesInTime("1.68 million & in an XML value", [] {
        const QByteArray xml = "<r a=\"" + QByteArray(1680000, '&') + "\">" + kMarker + "</r>";
        testing::internal::CaptureStderr();
        const auto document = TWXMLDocument::initWithXMLData(xml, QStringLiteral("utf8"));
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_EQ(printed.size(), 0u) << printed.substr(0, 300);
        ASSERT_TRUE(document);
        EXPECT_EQ(document->text(), QLatin1String(kMarker));
        const platform::Error &parseError = document->parseError();
        ASSERT_FALSE(parseError.isNull());
        EXPECT_GE(parseError.userInfo.value(QStringLiteral("count")).toString().toLongLong(), 1);
        EXPECT_LE(parseError.userInfo.value(QStringLiteral("messages")).toString().count(QLatin1Char('\n')),
                  TWXMLDocument::kMaxParseErrors - 1);
    });
}

} // namespace
