#include "HostilePages.h"
#include "enml_support.h"

#include "webcontent/TWTidy.h"
#include "webcontent/TWTidyAllocator.h"

#include <tidy/tidy.h>
#include <tidy/tidybuffio.h>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

const QVariantMap kNoWrap = {{QStringLiteral("wrap"), QStringLiteral("0")}};

// Raw inputs on which tidy reports the same problem over and over without end, allocating as it goes.
const char *const kLoopingInputs[] = {
    "<tr><dl></table>",
    "<tbody><dl></table>",
    "<tr><dl>x</table>",
    "<table><noframes><tr><dl></noframes></table>",
};

Bool TIDY_CALL countOnly(TidyDoc tdoc, TidyReportLevel, uint, uint, ctmbstr)
{
    static_cast<TWTidyAllocator *>(tidyGetAppData(tdoc))->countDiagnostic();
    return no;
}

// A tidy document on a TWTidyAllocator, driven step by step as TWTidy does.
struct GuardedDocument
{
    TWTidyAllocator memory;
    TidyBuffer errors;
    TidyDoc tdoc;
    bool gone = false;

    GuardedDocument()
    {
        tidyBufInit(&errors);
        tdoc = tidyCreateWithAllocator(&memory);
        tidySetErrorBuffer(tdoc, &errors);
        tidySetAppData(tdoc, &memory);
        tidySetReportFilter(tdoc, countOnly);
        tidyOptSetBool(tdoc, TidyXhtmlOut, yes);
        tidyOptSetBool(tdoc, TidyForceOutput, yes);
    }
    ~GuardedDocument()
    {
        if (!gone)
            tidyRelease(tdoc);
        tidyBufFree(&errors);
    }

    // Whether all of parsing, cleaning and saving `input` ran to their end.
    bool repairs(const QByteArray &input)
    {
        memory.beginRepair(size_t(input.size()));
        int rc = 0;
        TidyBuffer output;
        tidyBufInitWithAllocator(&output, &memory);
        gone = memory.run(tdoc, TWTidyAllocator::Parse, input.constData(), nullptr, &rc) ==
                   TWTidyAllocator::Abandoned ||
               memory.run(tdoc, TWTidyAllocator::CleanAndRepair, nullptr, nullptr, &rc) ==
                   TWTidyAllocator::Abandoned ||
               memory.run(tdoc, TWTidyAllocator::Save, nullptr, &output, &rc) == TWTidyAllocator::Abandoned;
        if (!gone)
            tidyBufFree(&output);
        return !gone;
    }
};

TEST(TWTidyGuardTest, ARepairThatNeverEndsFailsWithAnErrorAndTheObjectRepairsTheNextPage)
{
    const QString ordinary = QStringLiteral("<p>one <b>two</p>");
    const QString expected =
        TWTidy(TWTidy::TWTidyFormatHTML, TWTidy::TWTidyFormatXHTML, kNoWrap).cleanHTML(ordinary);
    ASSERT_TRUE(expected.contains(QStringLiteral("<p>one <b>two</b></p>"))) << expected.toStdString();
    for (const char *input : kLoopingInputs) {
        SCOPED_TRACE(input);
        TWTidy tidy(TWTidy::TWTidyFormatHTML, TWTidy::TWTidyFormatXHTML, kNoWrap);
        platform::Error error;
        EXPECT_TRUE(tidy.repairedAsGiven(QByteArray(input), &error).isNull());
        EXPECT_EQ(error.domain, TWTidy::TWTidyErrorDomain);
        EXPECT_EQ(error.code, -ENOMEM);
        EXPECT_EQ(error.localizedDescription(), QStringLiteral("The page is too complex to repair."));

        platform::Error after;
        EXPECT_EQ(tidy.cleanHTML(ordinary, &after), expected);
        EXPECT_TRUE(after.isNull()) << after.localizedDescription().toStdString();
        // And again after the fresh document was used once.
        EXPECT_TRUE(tidy.repairedAsGiven(QByteArray(input)).isNull());
        EXPECT_EQ(tidy.cleanHTML(ordinary), expected);
    }
}

// The document keeps the tree of its last page until it parses the next one: that tree is not the
// next repair's. A small page after a large one is repaired, under a cap far below the large tree.
TEST(TWTidyGuardTest, APageAfterALargerOneIsHeldOnlyToItsOwnCap)
{
    const enmltest::ScopedSetting<size_t> fixed(TWTidyAllocator::fixedBytes, size_t(1) << 20);
    const QByteArray large = QByteArray("<p>Words of a paragraph, <b>some</b> in bold.</p>\n").repeated(5000);
    const QByteArray small("<p>one <b>two</p>");

    TWTidy tidy(TWTidy::TWTidyFormatHTML, TWTidy::TWTidyFormatXHTML, kNoWrap);
    platform::Error error;
    EXPECT_FALSE(tidy.repairedAsGiven(large, &error).isNull()) << error.localizedDescription().toStdString();
    EXPECT_TRUE(tidy.repairedAsGiven(small, &error).contains("<p>one <b>two</b></p>"))
        << error.localizedDescription().toStdString();

    GuardedDocument document;
    ASSERT_TRUE(document.repairs(large));
    const size_t largeTree = document.memory.heldBytes();
    EXPECT_GT(largeTree,
              TWTidyAllocator::fixedBytes.load() + small.size() * TWTidyAllocator::bytesPerInputByte.load());
    EXPECT_TRUE(document.repairs(small));
    EXPECT_LT(document.memory.heldBytes(), largeTree / 10);
}

// Each of the two caps is tested with the other far out of its way, but not gone: a loop the cap
// under test fails to stop ends at the other within seconds, and the test fails saying so, instead of
// taking the machine's memory.
TEST(TWTidyGuardTest, TheCapHoldsTidysMemoryAndAnAbandonedDocumentLeavesNothingHeld)
{
    // These loops keep about 170 bytes a diagnostic: the default count of diagnostics would stop them
    // first. This one lets them reach about 90 MB, over five times the memory cap.
    const enmltest::ScopedSetting<std::uint64_t> many(TWTidyAllocator::minimumDiagnostics, std::uint64_t(1)
                                                                                               << 19);
    const enmltest::ScopedSetting<size_t> fixed(TWTidyAllocator::fixedBytes, size_t(16) << 20);
    for (const char *input : kLoopingInputs) {
        SCOPED_TRACE(input);
        GuardedDocument document;
        const size_t before = document.memory.heldBytes();
        EXPECT_FALSE(document.repairs(QByteArray(input)));
        EXPECT_FALSE(document.memory.abandonedForDiagnostics())
            << "the memory cap did not stop the loop: the count of diagnostics did, at "
            << document.memory.peakBytes() << " bytes";
        EXPECT_LE(document.memory.peakBytes(),
                  before + TWTidyAllocator::fixedBytes.load() +
                      TWTidyAllocator::bytesPerInputByte.load() * qstrlen(input));
        EXPECT_GT(document.memory.peakBytes(), TWTidyAllocator::fixedBytes.load() / 2);
        EXPECT_EQ(document.memory.heldBytes(), 0u);
    }
    // An ordinary repair gives back every block, the document's own with its release.
    GuardedDocument document;
    EXPECT_TRUE(document.repairs("<table><tr><td>x</table><p>one <b>two</p>"));
    EXPECT_GT(document.memory.heldBytes(), 0u);
    tidyRelease(document.tdoc);
    document.gone = true;
    EXPECT_EQ(document.memory.heldBytes(), 0u);
}

TEST(TWTidyGuardTest, TooManyDiagnosticsAbandonARepairThatStaysWithinItsMemory)
{
    // 2,000 diagnostics keep about 340 KB: a memory cap of 128 MB is far out of the way.
    const enmltest::ScopedSetting<size_t> fixed(TWTidyAllocator::fixedBytes, size_t(128) << 20);
    const enmltest::ScopedSetting<std::uint64_t> few(TWTidyAllocator::minimumDiagnostics, 2000);
    GuardedDocument document;
    EXPECT_FALSE(document.repairs(QByteArray(kLoopingInputs[0])));
    EXPECT_TRUE(document.memory.abandonedForDiagnostics())
        << "the count of diagnostics did not stop the loop: the memory cap did, after "
        << document.memory.diagnostics() << " diagnostics";
    EXPECT_LT(document.memory.peakBytes(), size_t(64) << 20);

    // A page with a diagnostic every few bytes, but fewer than the cap allows per byte, is repaired.
    GuardedDocument warned;
    EXPECT_TRUE(warned.repairs(QByteArray("<img src=x><blink>y</blink><p>").repeated(1000)));
}

// Real pages, large and deep, take far less than the cap: tidy keeps about 18 bytes per byte of a
// large page of paragraphs. They pass with a third of the allowance per byte, and without the fixed
// allowance that small pages get.
TEST(TWTidyGuardTest, LargeAndDeepPagesAreRepairedWithinAThirdOfTheCap)
{
    const enmltest::ScopedSetting<size_t> fixed(TWTidyAllocator::fixedBytes, size_t(2) << 20);
    const enmltest::ScopedSetting<size_t> perByte(TWTidyAllocator::bytesPerInputByte,
                                                  TWTidyAllocator::bytesPerInputByte.load() / 3);
    const QString paragraphs =
        QStringLiteral(
            "<p>Plain words in a paragraph of text, with <b>some</b> markup <a href=\"x\">here</a>.</p>\n")
            .repeated((4 << 20) / 80);
    const QString pages[] = {
        QStringLiteral("<html><body>") + paragraphs + QStringLiteral("</body></html>"),
        hostilepages::deeplyNested(),
        hostilepages::deeplyNested("span", false),
    };
    for (const QString &page : pages) {
        SCOPED_TRACE(page.size());
        TWTidy tidy(TWTidy::TWTidyFormatHTML, TWTidy::TWTidyFormatXHTML, kNoWrap);
        platform::Error error;
        EXPECT_FALSE(tidy.cleanHTMLToUTF8(page, &error).isNull());
        EXPECT_TRUE(error.isNull()) << error.localizedDescription().toStdString();
    }
}

} // namespace
