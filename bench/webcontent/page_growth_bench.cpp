// How the cost of pages that once grew faster than the page grows now: deep unclosed tags with quoted
// attribute values (repair, ENML conversion, cleaning), CSS queries with descendant combinators over
// nested chains, and pages of back-to-back documents. Each family is measured at 100 KB, 1 MB and
// 4 MB beside a bare libxml2 parse of the same page (which stops at libxml2's 256th nested element),
// beside the same parse without that limit (which reads the whole of a deep page; the nodes and text
// each parse read are printed under the table), and beside plain paragraphs of the same size.
// Each measurement runs in a child process, so that its CPU time (user + system) and its peak
// memory (the child's peak resident size less that of a child that does nothing) are its own.
//
// Without arguments the program prints the table of curves (`--curves=TEXT`: only the families whose
// name holds TEXT); with Google Benchmark's arguments it runs the same work as benchmark cases.
#include "webcontent/TWENMLConverter.h"
#include "webcontent/TWHTMLCleaner.h"
#include "webcontent/TWHTMLDocument.h"
#include "webcontent/TWRepairPieces.h"

#include "platform/MallocTuning.h"

#include "../../tests/webcontent/HostilePages.h"

#include "WebContentBenchSupport.h"

#include <QLoggingCategory>

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <vector>

namespace {

using webcontentbench::bareParse;
using webcontentbench::kBareParseOptions;
using webcontentbench::kWholePageParseOptions;
using webcontentbench::ParsedAmount;
using webcontentbench::parsedAmount;
using webcontentbench::wholePageParse;

constexpr qsizetype kSizes[] = {100 * 1024, 1024 * 1024, 4 * 1024 * 1024};

QString repeatedTo(const QString &unit, qsizetype size)
{
    return unit.repeated(std::max<qsizetype>(1, size / unit.size()));
}

QString nestedChains(qsizetype size)
{
    const QString chain = QStringLiteral("<div>").repeated(20) + QStringLiteral("<p>x</p>") +
                          QStringLiteral("</div>").repeated(20);
    return QStringLiteral("<html><body>") + repeatedTo(chain, size) + QStringLiteral("</body></html>");
}

// `count` inline elements left open whose names repeat (b, i, u, em, strong, s, b, i, u), then
// `block` repeated to the size.
std::function<QString(qsizetype)> repeatingInlinesBefore(int count, const char *block)
{
    return [count, block](qsizetype size) {
        static const char *const names[] = {"b", "i", "u", "em", "strong", "s"};
        QString page = QStringLiteral("<html><body>");
        for (int i = 0; i < count; ++i)
            page += QStringLiteral("<%1>").arg(QLatin1String(names[i % 6]));
        return page + repeatedTo(QString::fromUtf8(block), size - page.size());
    };
}

// Text of one paragraph made of a word and a no-break space as a reference, over and over.
QString nbspParagraph(qsizetype size)
{
    return QStringLiteral("<html><body><p>") + repeatedTo(QStringLiteral("a&nbsp;"), size) +
           QStringLiteral("</p></body></html>");
}

// One picture whose address is the whole page: a "data:" address of base64 text.
QString dataAddressImage(qsizetype size)
{
    return QStringLiteral("<html><body><p>x</p><img src=\"data:image/png;base64,") +
           QString(std::max<qsizetype>(1, size - 64), QLatin1Char('A')) + QStringLiteral("\"></body></html>");
}

QString backToBack(qsizetype size)
{
    QString page;
    for (int i = 0; page.size() < size; ++i)
        page += QStringLiteral("<html><body><p>document %1</p></body></html>").arg(i);
    return page;
}

void enml(const QString &page)
{
    benchmark::DoNotOptimize(TWENMLConverter::enmlWithHtml(page, QString(), {}, false, false));
}

void clean(const QString &page)
{
    benchmark::DoNotOptimize(TWHTMLCleaner::xhtmlWithHtml(page, QString()));
}

void parseOnly(const QString &page)
{
    benchmark::DoNotOptimize(TWHTMLDocument::initWithHTMLString(page));
}

void query(const QString &page, const QString &selector)
{
    const auto document = TWHTMLDocument::initWithHTMLString(page);
    benchmark::DoNotOptimize(document->queryWithCSS(selector).count());
}

struct Cost
{
    double cpu = 0;
    double peakMB = 0;
};

long emptyChildPeakKB = 0;

double cpuSecondsOfThisProcess()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// The work's CPU time is taken in the child around the work alone (forking and leaving cost a
// child tens of milliseconds; `prepare`, run before, is not timed either), and handed back through
// a pipe.
Cost inChild(const std::function<void()> &work, const std::function<void()> &prepare = {})
{
    int channel[2];
    if (pipe(channel) != 0)
        return {};
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(channel[0]);
        if (prepare)
            prepare();
        const double start = cpuSecondsOfThisProcess();
        work();
        const double seconds = cpuSecondsOfThisProcess() - start;
        (void)!write(channel[1], &seconds, sizeof seconds);
        _exit(0);
    }
    close(channel[1]);
    Cost cost;
    if (read(channel[0], &cost.cpu, sizeof cost.cpu) != sizeof cost.cpu)
        cost.cpu = -1;
    close(channel[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    cost.peakMB = double(usage.ru_maxrss - emptyChildPeakKB) / 1024.0;
    return cost;
}

// What a parse with `options` reads of the page, found in a child too: a child's peak resident size
// starts at its parent's, so a parse in this process would raise every later measurement's start.
ParsedAmount parsedAmountInChild(const QByteArray &utf8, int options)
{
    ParsedAmount amount;
    int channel[2];
    if (pipe(channel) != 0)
        return amount;
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(channel[0]);
        const ParsedAmount found = parsedAmount(utf8, options);
        (void)!write(channel[1], &found, sizeof found);
        _exit(0);
    }
    close(channel[1]);
    if (read(channel[0], &amount, sizeof amount) != sizeof amount)
        amount = {-1, -1};
    close(channel[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return amount;
}

struct Family
{
    const char *name;
    std::function<QString(qsizetype)> page;
    std::vector<qsizetype> sizes;
    std::vector<std::pair<const char *, std::function<void(const QString &)>>> stages;
};

std::vector<Family> families()
{
    const std::vector<std::pair<const char *, std::function<void(const QString &)>>> drivers = {
        {"ENML conversion", enml}, {"cleaning", clean}};
    auto unit = [](const char *u) {
        return [u](qsizetype size) { return repeatedTo(QString::fromUtf8(u), size); };
    };
    auto selector = [](const char *s) {
        return [s](const QString &page) { query(page, QString::fromUtf8(s)); };
    };
    const std::vector<qsizetype> sizes(std::begin(kSizes), std::end(kSizes));
    return {
        {"plain paragraphs <p>x</p>", unit("<p>x</p>"), sizes, drivers},
        {"<div id='a'>x", unit("<div id='a'>x"), sizes, drivers},
        {"<font color=\"red\">x", unit("<font color=\"red\">x"), sizes, drivers},
        {"<a href=\"#\">x", unit("<a href=\"#\">x"), sizes, drivers},
        {"back-to-back documents", backToBack, sizes, drivers},
        {"many empty elements <br><hr><img>", unit("<br><hr><img>"), sizes, drivers},
        {"a&nbsp; in one paragraph", nbspParagraph, sizes, drivers},
        {"one img with a data: address", dataAddressImage, sizes, drivers},
        {"400 inline elements left open, then small blocks", hostilepages::unclosedInlineBeforeBlocks, sizes,
         drivers},
        // Small blocks where tidy joins the text around empty blocks: every cut proposed is refused.
        {"every cut refused <div>a</div>s<div></div><div></div>x", unit("<div>a</div>s<div></div><div></div>x"),
         sizes, drivers},
        // Inline elements whose names repeat, left open before small blocks.
        {"8 repeating inlines open, <p>x</p>", repeatingInlinesBefore(8, "<p>x</p>"), sizes, drivers},
        {"7 repeating inlines open, <p>x</p>", repeatingInlinesBefore(7, "<p>x</p>"), sizes, drivers},
        {"9 repeating inlines open, <p>x</p>", repeatingInlinesBefore(9, "<p>x</p>"), sizes, drivers},
        {"8 repeating inlines open, <p>some text here</p>", repeatingInlinesBefore(8, "<p>some text here</p>"),
         sizes, drivers},
        {"20-deep chains of divs",
         nestedChains,
         sizes,
         {{"parse alone", parseOnly},
          {"parse + div div div div p", selector("div div div div p")},
          {"parse + div p", selector("div p")}}},
    };
}

// Only the families whose name holds `only` (all when it is empty), at one size when `onlySize` is
// set, so that each case can run in a process of its own.
void printCurves(const QString &only, qsizetype onlySize = 0)
{
    emptyChildPeakKB = 0;
    for (Family family : families()) {
        if (onlySize > 0)
            family.sizes = {onlySize};
        if (!QString::fromUtf8(family.name).contains(only))
            continue;
        std::printf("\n%s\n", family.name);
        std::printf("%-34s", "");
        for (qsizetype size : family.sizes)
            std::printf(" %25lld KB", static_cast<long long>(size / 1024));
        std::printf("\n");
        // Rows: the bare parse, the parse without libxml2's nesting limit, then the stages.
        constexpr size_t kParseRows = 2;
        std::vector<std::vector<Cost>> rows(family.stages.size() + kParseRows);
        std::vector<std::pair<ParsedAmount, ParsedAmount>> read;
        for (qsizetype size : family.sizes) {
            const QString page = family.page(size);
            const QByteArray utf8 = page.toUtf8();
            emptyChildPeakKB = 0;
            emptyChildPeakKB = long(inChild([] {}).peakMB * 1024.0);
            rows[0].push_back(inChild([&utf8] { bareParse(utf8); }));
            rows[1].push_back(inChild([&utf8] { wholePageParse(utf8); }));
            for (size_t s = 0; s < family.stages.size(); ++s)
                rows[s + kParseRows].push_back(inChild([&] { family.stages[s].second(page); }));
            read.emplace_back(parsedAmountInChild(utf8, kBareParseOptions),
                              parsedAmountInChild(utf8, kWholePageParseOptions));
        }
        // Growth from the smallest page to the largest, and that growth against each parse's.
        const auto growthOf = [](const std::vector<Cost> &row) {
            return row.back().cpu / std::max(row.front().cpu, 1e-3);
        };
        const double bareGrowth = growthOf(rows[0]);
        const double wholeGrowth = growthOf(rows[1]);
        for (size_t r = 0; r < rows.size(); ++r) {
            std::printf("%-34s", r == 0   ? "bare libxml2 parse"
                                 : r == 1 ? "parse reading the whole page"
                                          : family.stages[r - kParseRows].first);
            for (const Cost &cost : rows[r])
                std::printf(" %14.3f s %9.1f MB", cost.cpu, cost.peakMB);
            const double growth = growthOf(rows[r]);
            std::printf("   x%.0f (%.2f of bare, %.2f of whole)\n", growth, growth / bareGrowth,
                        growth / wholeGrowth);
        }
        // What each parse read of the page: the bare one stops at libxml2's 256th nested element.
        std::printf("%-34s", "nodes, text bytes read: bare");
        for (const auto &amount : read)
            std::printf(" %11lld, %11lld B", static_cast<long long>(amount.first.nodes),
                        static_cast<long long>(amount.first.textBytes));
        std::printf("\n%-34s", "                        whole");
        for (const auto &amount : read)
            std::printf(" %11lld, %11lld B", static_cast<long long>(amount.second.nodes),
                        static_cast<long long>(amount.second.textBytes));
        std::printf("\n");
    }
    // The queries of the chains alone, the page parsed before the timing.
    if (QStringLiteral("20-deep chains of divs").contains(only)) {
        std::printf("\n20-deep chains of divs, the query alone (CPU time)\n");
        for (const char *selector : {"div div div div p", "div p"}) {
            std::printf("%-34s", selector);
            std::vector<double> seconds;
            for (qsizetype size : kSizes) {
                const QString page = nestedChains(size);
                std::unique_ptr<TWHTMLDocument> document;
                const Cost cost = inChild(
                    [&] {
                        benchmark::DoNotOptimize(document->queryWithCSS(QString::fromUtf8(selector)).count());
                    },
                    [&] { document = TWHTMLDocument::initWithHTMLString(page); });
                seconds.push_back(cost.cpu);
                std::printf(" %14.3f s", cost.cpu);
            }
            std::printf("   x%.0f\n", seconds.back() / std::max(seconds.front(), 1e-3));
        }
    }
    // One chain of nested divs, the page the query's cost once grew with a power of, beside the same
    // query written with descendant steps.
    std::printf("\none chain of nested divs, div div div div: CSS query, descendant:: form\n");
    for (int depth : {100, 200, 450}) {
        const QString page = QStringLiteral("<html><body>") + QStringLiteral("<div>").repeated(depth) +
                             QStringLiteral("x") + QStringLiteral("</div>").repeated(depth) +
                             QStringLiteral("</body></html>");
        const Cost css = inChild([&page] { query(page, QStringLiteral("div div div div")); });
        const Cost steps = inChild([&page] {
            const auto document = TWHTMLDocument::initWithHTMLString(page);
            benchmark::DoNotOptimize(
                document
                    ->queryWithXPath(
                        QStringLiteral("descendant::div/descendant::div/descendant::div/descendant::div"))
                    .count());
        });
        std::printf("%4d deep: %.3f s, %.3f s\n", depth, css.cpu, steps.cpu);
    }
}

void registerCases()
{
    for (const Family &family : families()) {
        for (const auto &stage : family.stages) {
            for (qsizetype size : family.sizes) {
                const std::string name = std::string(family.name) + " / " + stage.first + " / " +
                                         std::to_string(size / 1024) + " KB";
                benchmark::RegisterBenchmark(
                    name.c_str(),
                    [page = family.page(size), run = stage.second](benchmark::State &state) {
                        for (auto _ : state)
                            run(page);
                    })
                    ->Unit(benchmark::kMillisecond)
                    ->Iterations(1);
            }
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    // As the program does, so that what the children measure is what it would hold.
    platform::holdMallocThresholds();
    QLoggingCategory::setFilterRules(QStringLiteral("tarnwick.webcontent.info=false"));
    // TARNWICK_REPAIR_WHOLE=1: every page goes to tidy whole, as before pages were repaired in pieces.
    if (qEnvironmentVariableIntValue("TARNWICK_REPAIR_WHOLE") == 1)
        TWRepairPieces::spacing.store(std::numeric_limits<qsizetype>::max() / 4);
    if (argc == 1) {
        printCurves(QString());
        return 0;
    }
    if (argc == 2 && QByteArray(argv[1]).startsWith("--curves=")) {
        printCurves(QString::fromUtf8(argv[1] + 9));
        return 0;
    }
    // --curves=TEXT --size=KB: one size only.
    if (argc == 3 && QByteArray(argv[1]).startsWith("--curves=") &&
        QByteArray(argv[2]).startsWith("--size=")) {
        printCurves(QString::fromUtf8(argv[1] + 9), QByteArray(argv[2] + 7).toLongLong() * 1024);
        return 0;
    }
    registerCases();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
