// Article extraction against a bare libxml2 parse of the same page: the realistic pages of the tests,
// a generated news page of 100 KB (the size of a typical clipped page) and one of 1 MB. Extraction
// runs the filters the clip pipeline runs (clean-up, title, scoring, merge, sanitize) from the page
// text. The summary prints median times and their ratio; the target is a median extraction of at
// most 30 ms for the 100 KB page.
//
// `--memory[=TEXT]` prints instead the memory table of pages made of one piece repeated and of the
// long attribute pages (only the cases whose name holds TEXT): each parse and each extraction runs in
// a child process of its own, with its CPU time and the rise of its peak resident size over what it
// held before the work, beside a bare libxml2 parse of the same bytes. Target: extraction within
// twice that parse.
#include "../common/BenchSupport.h"
#include "../common/ChildProcess.h"
#include "../common/GeneratedPage.h"
#include "extraction/ExtractionSupport.h"
#include "platform/MallocTuning.h"
#include "webcontent/HostilePages.h"

#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

namespace {

using benchsupport::generatedPage;

struct Page
{
    QString name;
    QString html;
    QByteArray utf8;
};

const std::vector<Page> &pages()
{
    static const std::vector<Page> all = [] {
        std::vector<Page> result;
        const QDir folder(QStringLiteral(TARNWICK_TEST_SOURCE_DIR "/pages"));
        for (const QString &name : folder.entryList({QStringLiteral("*.html")}, QDir::Files, QDir::Name)) {
            QFile file(folder.filePath(name));
            if (file.open(QIODevice::ReadOnly)) {
                const QByteArray bytes = file.readAll();
                result.push_back({name, QString::fromUtf8(bytes), bytes});
            }
        }
        for (const auto &[name, size] : {std::pair{QStringLiteral("generated 100 KB"), 100 * 1024},
                                         std::pair{QStringLiteral("generated 1 MB"), 1024 * 1024}}) {
            const QString html = generatedPage(size);
            result.push_back({name, html, html.toUtf8()});
        }
        return result;
    }();
    return all;
}

QString extract(const QString &html)
{
    TWExtraction extraction(TWExtractionDocument::initFromHTMLString(html),
                            extractiontest::pipelineFilters());
    return extraction.article();
}

void bareParse(const QByteArray &utf8)
{
    htmlDocPtr doc =
        htmlReadMemory(utf8.constData(), int(utf8.size()), nullptr, "utf8",
                       HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    xmlFreeDoc(doc);
}

void BM_Extraction(benchmark::State &state)
{
    const Page &page = pages().at(size_t(state.range(0)));
    state.SetLabel(page.name.toStdString());
    for (auto _ : state)
        benchmark::DoNotOptimize(extract(page.html));
    state.SetBytesProcessed(int64_t(state.iterations()) * page.utf8.size());
}

void BM_BareParse(benchmark::State &state)
{
    const Page &page = pages().at(size_t(state.range(0)));
    state.SetLabel(page.name.toStdString());
    for (auto _ : state)
        bareParse(page.utf8);
    state.SetBytesProcessed(int64_t(state.iterations()) * page.utf8.size());
}

void allPages(benchmark::internal::Benchmark *benchmark)
{
    for (size_t i = 0; i < pages().size(); ++i)
        benchmark->Arg(int64_t(i));
}

BENCHMARK(BM_BareParse)->Apply(allPages)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Extraction)->Apply(allPages)->Unit(benchmark::kMillisecond);

double medianMilliseconds(std::vector<double> &times)
{
    std::sort(times.begin(), times.end());
    return times[times.size() / 2] * 1000;
}

// Medians of interleaved rounds, so that both sides see the same load on a shared machine.
void printSummary()
{
    std::printf("\n%-24s %9s %12s %15s %7s\n", "page", "size", "parse (ms)", "extraction (ms)", "ratio");
    for (const Page &page : pages()) {
        const int rounds = page.utf8.size() > 500 * 1024 ? 11 : 31;
        std::vector<double> parse, extraction;
        for (int i = 0; i < rounds; ++i) {
            auto start = std::chrono::steady_clock::now();
            bareParse(page.utf8);
            parse.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(extract(page.html));
            extraction.push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
        const double parseMs = medianMilliseconds(parse);
        const double extractionMs = medianMilliseconds(extraction);
        std::printf("%-24s %6lld KB %12.2f %15.2f %6.1fx\n", qPrintable(page.name),
                    static_cast<long long>(page.utf8.size() / 1024), parseMs, extractionMs,
                    extractionMs / parseMs);
    }
    std::printf("target: median extraction of the 100 KB page at most 30 ms\n");
}

long peakResidentMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// Pages built to exhaust an extraction, run once each after everything else: the time they take and
// the process's peak memory after each (the peak only grows, so the pages go from small to large).
void printHostilePages()
{
    const QString paragraph =
        QStringLiteral("<p>A paragraph of plain text, with a comma or two, long enough.</p>");
    QString nested = QStringLiteral("<html><body>") + QStringLiteral("<div>").repeated(100000) + paragraph;
    QString images = QStringLiteral("<html><body><div>") + paragraph;
    for (int i = 0; i < 10000; ++i)
        images += QStringLiteral("<img src=\"http://127.0.0.1:9/%1.png\">").arg(i);
    QString wide = QStringLiteral("<html><body>");
    for (int i = 0; i < 20000; ++i)
        wide += QStringLiteral("<div class=\"c%1\">").arg(i % 7) + paragraph + QStringLiteral("</div>");
    const QString text = QStringLiteral("<html><body><p>") + QString(50 * 1024 * 1024, QLatin1Char('x'));
    std::printf("\n%-32s %10s %12s %15s\n", "hostile page", "size", "time (ms)", "peak RSS (MB)");
    const std::pair<const char *, const QString *> cases[] = {{"100,000 nested divs", &nested},
                                                              {"20,000 sibling divs", &wide},
                                                              {"10,000 images", &images},
                                                              {"one 50 MB text node", &text}};
    for (const auto &[name, html] : cases) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(extract(*html));
        const double ms =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() * 1000;
        std::printf("%-32s %7lld KB %12.1f %15ld\n", name, static_cast<long long>(html->size() / 1024), ms,
                    peakResidentMegabytes());
    }
}

struct ChildCost
{
    double cpuSeconds = -1;
    double peakRiseMB = -1;
};

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// `work` in a forked child: its CPU time, and how far its peak resident size rose above the resident
// size it started from. The peak is reset in the child first: a child inherits its parent's peak, so
// the pages built before would otherwise hide the rise of the smaller cases. With
// TARNWICK_BENCH_IN_PROCESS=1 the work runs in this process instead (no figures), for heaptrack.
ChildCost inChild(const std::function<void()> &work)
{
    if (qEnvironmentVariableIntValue("TARNWICK_BENCH_IN_PROCESS") == 1) {
        work();
        return {};
    }
    return benchsupport::resultInChild<ChildCost>(
        [&work] {
            // What the parent freed but kept would otherwise take the child's first allocations
            // without raising its resident size.
            malloc_trim(0);
            benchsupport::resetPeakResident();
            const long startKB = benchsupport::statusKB("VmRSS");
            const double start = processCpuSeconds();
            work();
            ChildCost cost;
            cost.cpuSeconds = processCpuSeconds() - start;
            cost.peakRiseMB = double(benchsupport::statusKB("VmHWM") - startKB) / 1024.0;
            return cost;
        },
        ChildCost{});
}

struct MemoryCase
{
    const char *name;
    std::function<QString(qsizetype)> page;
    std::vector<qsizetype> sizes;
};

QString repeatedTo(const char *unit, qsizetype size)
{
    const QString piece = QString::fromUtf8(unit);
    return QStringLiteral("<html><body>") + piece.repeated(std::max<qsizetype>(1, size / piece.size()));
}

std::vector<MemoryCase> memoryCases()
{
    const std::vector<qsizetype> sizes = {512 * 1024, 1024 * 1024, 4 * 1024 * 1024};
    auto unit = [](const char *u) { return [u](qsizetype size) { return repeatedTo(u, size); }; };
    const std::vector<qsizetype> once = {0};
    return {
        {"plain paragraphs <p>x</p>", unit("<p>x</p>"), sizes},
        {"unclosed <p>x", unit("<p>x"), sizes},
        {"unclosed <p>some text here", unit("<p>some text here"), sizes},
        {"x<br>", unit("x<br>"), sizes},
        {"unclosed <li>x", unit("<li>x"), sizes},
        {"4.5 MB: one value of 4.5 million \"&\"",
         [](qsizetype) { return hostilepages::longAttributeValue(); }, once},
        {"4.5 MB: inline element with a 3.7 MB value, then blocks",
         [](qsizetype) { return hostilepages::inlineWithLongValueBeforeBlocks(); }, once},
        {"4.5 MB: the same, the value left open",
         [](qsizetype) { return hostilepages::inlineWithLongValueBeforeBlocks(false); }, once},
    };
}

void printMemory(const QString &only)
{
    std::printf("\n%-56s %8s %20s %28s %10s\n", "page", "size", "bare parse", "extraction", "of bare");
    for (const MemoryCase &memoryCase : memoryCases()) {
        if (!QString::fromUtf8(memoryCase.name).contains(only))
            continue;
        for (qsizetype size : memoryCase.sizes) {
            const QString page = memoryCase.page(size);
            const QByteArray utf8 = page.toUtf8();
            const double pageMB = double(utf8.size()) / (1024.0 * 1024.0);
            const ChildCost parse = inChild([&utf8] { bareParse(utf8); });
            const ChildCost extraction = inChild([&page] { benchmark::DoNotOptimize(extract(page)); });
            std::printf("%-56s %5.2f MB %6.2f s %6.1f MB %3.0fx %6.2f s %6.1f MB %4.0fx %9.2f\n",
                        memoryCase.name, pageMB, parse.cpuSeconds, parse.peakRiseMB,
                        parse.peakRiseMB / pageMB, extraction.cpuSeconds, extraction.peakRiseMB,
                        extraction.peakRiseMB / pageMB,
                        extraction.peakRiseMB / std::max(parse.peakRiseMB, 0.1));
        }
    }
    std::printf("target: extraction within 2 times the bare parse's peak\n");
}

} // namespace

int main(int argc, char **argv)
{
    // As the program does, so that what is measured is what it would hold.
    platform::holdMallocThresholds();
    if (argc == 2 && std::strncmp(argv[1], "--memory", 8) == 0) {
        printMemory(argv[1][8] == '=' ? QString::fromUtf8(argv[1] + 9) : QString());
        return 0;
    }
    return benchsupport::runBenchmarks(argc, argv, [] {
        printSummary();
        printHostilePages();
    });
}
