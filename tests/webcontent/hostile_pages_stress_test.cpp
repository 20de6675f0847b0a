// The pages that made tidy crash, crawl or loop, and those that make libxml2 quadratic: each must
// convert to valid ENML and clean to XHTML, with its text, within a generous limit (under the
// sanitizers too). A page that hangs ends this test binary with a failure rather than holding up
// the whole suite.
#include "webcontent/TWENMLConverter.h"
#include "webcontent/TWENMLValidator.h"
#include "webcontent/TWHTMLCleaner.h"

#include "HostilePages.h"
#include "enml_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

namespace {

constexpr std::chrono::seconds kLimit(120);

// Runs `work` on a thread of its own and waits for it at most `kLimit`.
template <typename Work> void finishesInTime(const char *what, Work work)
{
    std::packaged_task<void()> task(work);
    std::future<void> done = task.get_future();
    std::thread worker(std::move(task));
    if (done.wait_for(kLimit) != std::future_status::ready) {
        ADD_FAILURE() << what << " did not finish within " << kLimit.count() << " s";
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

} // namespace
