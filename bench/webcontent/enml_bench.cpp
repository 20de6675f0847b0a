// ENML conversion and HTML cleaning against the natural baselines on the same page: a bare libxml2
// HTML parse, and bare tidy-html5 followed by that parse (what the conversion did before pages were
// bounded and rebuilt for tidy's sake). Counters report each driver's time as a ratio to both; the
// target is a conversion within twice tidy + parse. Times are the thread's CPU time, so that other
// work on a shared machine does not move the ratios. The input bounds and the rebuild for tidy are
// measured on their own, and the hostile pages kept as test fixtures are timed once each.
#include "webcontent/TWENMLConverter.h"
#include "webcontent/TWHTMLCleaner.h"
#include "webcontent/TWHTMLDocument.h"
#include "webcontent/TWHTMLNormaliser.h"
#include "webcontent/TWMarkupLimits.h"

#include "../common/BenchSupport.h"
#include "../../tests/webcontent/HostilePages.h"

#include "WebContentBenchSupport.h"

#include <QLoggingCategory>

#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>
#include <tidy/tidy.h>
#include <tidy/tidybuffio.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <vector>

namespace {

using benchsupport::resetPeakResident;
using benchsupport::statusKB;

using webcontentbench::bareParse;

QString generatedPage(qsizetype size)
{
    const QString block = QStringLiteral(
        "<article class=\"entry\" id=\"e%1\"><header><h2>Entry %1</h2><time>2026-01-01</time></header>"
        "<p style=\"margin:0\" data-id=\"%1\">Some text about item %1 with <a href=\"/items/%1\">a link</a>, "
        "<em>emphasis</em>, &eacute;&ntilde; &amp; &#x2014; and a <span class=\"tag\">tag</span>.</p>"
        "<img src=\"/images/%1.jpg\" width=\"320\" height=\"200\" alt=\"Item %1\">"
        "<ul><li>first</li><li>second</li></ul><table><tr><td>%1</td><td>cell</td></tr></table>"
        "<script>track(%1);</script><!-- block %1 --></article>\n");
    QString body;
    for (int i = 0; body.size() < size; ++i)
        body += block.arg(i);
    return QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Bench</title>"
                          "<style>body{font:12px}</style></head><body>%1</body></html>")
        .arg(body);
}

const QString &pageOfSize(qsizetype size)
{
    static std::map<qsizetype, QString> pages;
    auto it = pages.find(size);
    if (it == pages.end())
        it = pages.emplace(size, generatedPage(size)).first;
    return it->second;
}

// tidy-html5 itself with the options the repair stage sets.
QByteArray bareTidy(const QByteArray &utf8)
{
    TidyDoc doc = tidyCreate();
    TidyBuffer errors;
    tidyBufInit(&errors);
    tidySetErrorBuffer(doc, &errors);
    tidyOptSetBool(doc, TidyForceOutput, yes);
    tidyOptSetBool(doc, TidyXhtmlOut, yes);
    tidyOptParseValue(doc, "wrap", "0");
    tidySetInCharEncoding(doc, "utf8");
    tidySetOutCharEncoding(doc, "utf8");
    tidyParseString(doc, utf8.constData());
    tidyCleanAndRepair(doc);
    TidyBuffer output;
    tidyBufInit(&output);
    tidySaveBuffer(doc, &output);
    const QByteArray result(reinterpret_cast<const char *>(output.bp), qsizetype(output.size));
    tidyBufFree(&output);
    tidyBufFree(&errors);
    tidyRelease(doc);
    return result;
}

void tidyAndParse(const QString &html)
{
    bareParse(bareTidy(html.toUtf8()));
}

double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

template <typename Work> double medianSeconds(Work work)
{
    std::vector<double> times;
    for (int i = 0; i < 7; ++i) {
        const double start = threadSeconds();
        work();
        times.push_back(threadSeconds() - start);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

struct Baselines
{
    double parse;
    double tidyParse;
};

const Baselines &baselinesFor(qsizetype size)
{
    static std::map<qsizetype, Baselines> baselines;
    auto it = baselines.find(size);
    if (it == baselines.end()) {
        const QString &html = pageOfSize(size);
        const QByteArray utf8 = html.toUtf8();
        it = baselines
                 .emplace(size, Baselines{medianSeconds([&] { bareParse(utf8); }),
                                          medianSeconds([&] { tidyAndParse(html); })})
                 .first;
    }
    return it->second;
}

template <typename Work> void measureAgainstBaselines(benchmark::State &state, Work work)
{
    QLoggingCategory::setFilterRules(QStringLiteral("tarnwick.webcontent.info=false"));
    const qsizetype size = state.range(0);
    const QString &html = pageOfSize(size);
    const Baselines &base = baselinesFor(size);
    std::vector<double> times;
    for (auto _ : state) {
        const double start = threadSeconds();
        benchmark::DoNotOptimize(work(html));
        times.push_back(threadSeconds() - start);
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    state.counters["x_bare_parse"] = median / base.parse;
    state.counters["x_tidy_parse"] = median / base.tidyParse;
    state.SetBytesProcessed(int64_t(state.iterations()) * html.toUtf8().size());
}

void BM_BareParse(benchmark::State &state)
{
    const QByteArray utf8 = pageOfSize(state.range(0)).toUtf8();
    for (auto _ : state)
        bareParse(utf8);
    state.SetBytesProcessed(int64_t(state.iterations()) * utf8.size());
}

void BM_TidyAndParse(benchmark::State &state)
{
    measureAgainstBaselines(state, [](const QString &html) {
        tidyAndParse(html);
        return 0;
    });
}

void BM_ENMLConversion(benchmark::State &state)
{
    measureAgainstBaselines(state, [](const QString &html) {
        return TWENMLConverter::enmlWithHtml(html, QStringLiteral("http://example.com/"), {}, false, false);
    });
}

void BM_HTMLCleaning(benchmark::State &state)
{
    measureAgainstBaselines(state, [](const QString &html) {
        return TWHTMLCleaner::xhtmlWithHtml(html, QStringLiteral("http://example.com/"));
    });
}

void BM_InputBounds(benchmark::State &state)
{
    measureAgainstBaselines(state,
                            [](const QString &html) { return TWMarkupLimits::boundedHTML(html.toUtf8()); });
}

void BM_RebuildForTidy(benchmark::State &state)
{
    measureAgainstBaselines(
        state, [](const QString &html) { return TWHTMLNormaliser::normalisedHTML(html.toUtf8()); });
}

// The pages that made tidy crash, crawl or loop, and those that hurt libxml2, converted once each:
// the time is what a user waits for a page built to hurt.
void BM_HostilePage(benchmark::State &state)
{
    using namespace hostilepages;
    QLoggingCategory::setFilterRules(QStringLiteral("tarnwick.webcontent.info=false"));
    static const struct
    {
        const char *name;
        QString html;
    } pages[] = {
        {"100k nested div", deeplyNested("div")},
        {"200 KB attribute name", longAttributeName()},
        {"tidy loop", tidyLoop()},
        {"table row around an object", tableRowAroundAnObject()},
        {"deep + 100k unmatched ends", deepWithUnmatchedEnds()},
        {"150k attributes", manyAttributes()},
        {"120k broken <?", brokenProcessingInstructions()},
        {"500 fonts around 5k <p>", fontsAroundParagraphs()},
        {"120k nameless end tags", namelessEndTags()},
    };
    const auto &page = pages[state.range(0)];
    state.SetLabel(page.name);
    for (auto _ : state) {
        const double start = threadSeconds();
        benchmark::DoNotOptimize(TWENMLConverter::enmlWithHtml(page.html, {}, {}));
        state.counters["cpu_ms"] = (threadSeconds() - start) * 1000;
    }
}

// A page that is one long run of text without markup (what a mutated page or a pasted log can be):
// words and spaces inside one paragraph.
QString oneTextRun(qsizetype size)
{
    const QString words = QStringLiteral("lorem ipsum dolor sit amet, consectetur adipiscing elit; ");
    QString text;
    text.reserve(size + words.size());
    while (text.size() < size)
        text += words;
    text.truncate(size);
    return QStringLiteral("<html><body><p>") + text + QStringLiteral("</p></body></html>");
}

// The same text given as its UTF-16 bytes without a byte-order mark, read as UTF-8 (how raw bytes
// of unknown set reach the cleaner): every other character is a NUL.
QString asUnmarkedUTF16(const QString &text)
{
    return QString::fromUtf8(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}


// One conversion or cleaning of a page of one text run: its CPU time and how far the process's
// resident memory rose above what it held before (the page itself included), as a multiple of the
// page's UTF-8 size. Target: a 5 MB page within 2 s and 10x its size.
void BM_OneTextRun(benchmark::State &state)
{
    QLoggingCategory::setFilterRules(QStringLiteral("tarnwick.webcontent.info=false"));
    const qsizetype size = state.range(0);
    const bool cleaning = state.range(1) & 1;
    const bool unmarkedUTF16 = state.range(1) & 2;
    state.SetLabel(QStringLiteral("%1%2")
                       .arg(cleaning ? QStringLiteral("cleaning") : QStringLiteral("ENML"),
                            unmarkedUTF16 ? QStringLiteral(", UTF-16 bytes without BOM") : QString())
                       .toStdString());
    for (auto _ : state) {
        state.PauseTiming();
        QString html = oneTextRun(size);
        if (unmarkedUTF16)
            html = asUnmarkedUTF16(html);
        resetPeakResident();
        const long before = statusKB("VmRSS");
        state.ResumeTiming();
        const double start = threadSeconds();
        const QString result =
            cleaning ? TWHTMLCleaner::xhtmlWithHtml(html, QStringLiteral("http://example.com/"))
                     : TWENMLConverter::enmlWithHtml(html, QStringLiteral("http://example.com/"), {}, false,
                                                     false);
        state.counters["cpu_s"] = threadSeconds() - start;
        state.counters["peak_x_size"] = double(statusKB("VmHWM") - before) * 1024 / double(size);
        state.counters["output_MB"] = double(result.size()) / 1e6;
    }
}

// How the ENML conversion grows with the number of "</" that no name follows (5 bytes each).
void BM_NamelessEndTags(benchmark::State &state)
{
    QLoggingCategory::setFilterRules(QStringLiteral("tarnwick.webcontent.info=false"));
    const QString html = hostilepages::namelessEndTags(int(state.range(0)));
    for (auto _ : state) {
        const double start = threadSeconds();
        benchmark::DoNotOptimize(TWENMLConverter::enmlWithHtml(html, {}, {}));
        state.counters["cpu_ms"] = (threadSeconds() - start) * 1000;
    }
}

// One run over one of the large hostile pages, or the bare libxml2 parse of it: CPU time, the rise of
// resident memory as a multiple of the page (UTF-8) and the output against the page. Targets: within
// 2 s for 5 MB, memory at most 10x the page, output a few times the page at most.
enum class LargeRun
{
    BareParse,
    ENML,
    Cleaning,
    HTMLDocument
};

const char *largeRunName(LargeRun run)
{
    switch (run) {
    case LargeRun::BareParse:
        return "bare parse";
    case LargeRun::ENML:
        return "ENML";
    case LargeRun::Cleaning:
        return "cleaning";
    case LargeRun::HTMLDocument:
        return "HTML document";
    }
    return "";
}

void measureLargeRun(benchmark::State &state, const QString &html, LargeRun run, const std::string &label)
{
    QLoggingCategory::setFilterRules(QStringLiteral("tarnwick.webcontent.info=false"));
    state.SetLabel(label + ", " + largeRunName(run));
    const QByteArray utf8 = html.toUtf8();
    for (auto _ : state) {
        resetPeakResident();
        const long before = statusKB("VmRSS");
        const double start = threadSeconds();
        qsizetype output = 0;
        switch (run) {
        case LargeRun::BareParse:
            bareParse(utf8);
            break;
        case LargeRun::ENML:
            output = TWENMLConverter::enmlWithHtml(html, {}, {}, true, true).toUtf8().size();
            break;
        case LargeRun::Cleaning:
            output =
                TWHTMLCleaner::xhtmlWithHtml(html, QStringLiteral("http://example.com/")).toUtf8().size();
            break;
        case LargeRun::HTMLDocument:
            benchmark::DoNotOptimize(TWHTMLDocument::initWithHTMLData(utf8, QStringLiteral("utf8")));
            break;
        }
        state.counters["cpu_s"] = threadSeconds() - start;
        state.counters["peak_x_page"] = double(statusKB("VmHWM") - before) * 1024 / double(utf8.size());
        state.counters["page_MB"] = double(utf8.size()) / 1e6;
        state.counters["output_x_page"] = double(output) / double(utf8.size());
    }
}

void BM_LargeHostilePage(benchmark::State &state)
{
    using namespace hostilepages;
    static const struct
    {
        const char *name;
        QString html;
    } pages[] = {
        {"3.7 MB value on an open <b>, blocks to 4.5 MB", inlineWithLongValueBeforeBlocks()},
        {"the same, value never closed", inlineWithLongValueBeforeBlocks(false)},
        {"title of 4.5 million &", longAttributeValue()},
        {"60,000 attributes", numberedAttributes(60000)},
        {"120,000 attributes", numberedAttributes(120000)},
        {"unclosed inline elements, blocks to 2 MB", unclosedInlineBeforeBlocks()},
    };
    const auto &page = pages[state.range(0)];
    measureLargeRun(state, page.html, LargeRun(state.range(1)), page.name);
}

// How the conversions grow with the page when many inline elements are left open before many blocks.
void BM_UnclosedInlineCurve(benchmark::State &state)
{
    const qsizetype size = state.range(0);
    measureLargeRun(state, hostilepages::unclosedInlineBeforeBlocks(size), LargeRun(state.range(1)),
                    "unclosed inline before blocks");
}

// An XML document whose one value is 1.68 million "&": every "&" is a parse error.
void BM_XMLDocumentWithErrors(benchmark::State &state)
{
    const QByteArray xml = "<r a=\"" + QByteArray(1680000, '&') + "\">x</r>";
    for (auto _ : state) {
        const double start = threadSeconds();
        benchmark::DoNotOptimize(TWXMLDocument::initWithXMLData(xml, QStringLiteral("utf8")));
        state.counters["cpu_s"] = threadSeconds() - start;
    }
}

constexpr int64_t k100KB = 100 * 1024;
constexpr int64_t k1MB = 1024 * 1024;

BENCHMARK(BM_BareParse)->Arg(k100KB)->Arg(k1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TidyAndParse)->Arg(k100KB)->Arg(k1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ENMLConversion)->Arg(k100KB)->Arg(k1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HTMLCleaning)->Arg(k100KB)->Arg(k1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InputBounds)->Arg(k100KB)->Arg(k1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RebuildForTidy)->Arg(k100KB)->Arg(k1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneTextRun)
    ->ArgsProduct({{1024 * 1024, 5 * 1024 * 1024}, {0, 1, 2, 3}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NamelessEndTags)->Arg(16000)->Arg(32000)->Arg(64000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostilePage)->DenseRange(0, 8)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LargeHostilePage)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {0, 1, 2, 3}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnclosedInlineCurve)
    ->ArgsProduct({{100 * 1000, 1000 * 1000, 4000 * 1000}, {0, 1, 2}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XMLDocumentWithErrors)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
