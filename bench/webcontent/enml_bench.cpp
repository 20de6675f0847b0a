// ENML conversion and HTML cleaning against the natural baselines on the same page: a bare libxml2
// HTML parse, and tidy followed by that parse (the conversion's own floor, since it tidies every
// page first). Counters report each driver's time as a ratio to both; the target is a conversion
// within twice tidy + parse.
#include "webcontent/TWENMLConverter.h"
#include "webcontent/TWHTMLCleaner.h"
#include "webcontent/TWTidy.h"

#include <QLoggingCategory>

#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <vector>

namespace {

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

void bareParse(const QByteArray &utf8)
{
    htmlDocPtr doc = htmlReadMemory(utf8.constData(), int(utf8.size()), nullptr, "utf8",
                                    HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    xmlFreeDoc(doc);
}

void tidyAndParse(const QString &html)
{
    TWTidy tidy(TWTidy::TWTidyFormatHTML, TWTidy::TWTidyFormatXHTML, {{QStringLiteral("wrap"), QStringLiteral("0")}});
    bareParse(tidy.cleanHTML(html).toUtf8());
}

template<typename Work>
double medianSeconds(Work work)
{
    std::vector<double> times;
    for (int i = 0; i < 7; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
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
        it = baselines.emplace(size, Baselines{medianSeconds([&] { bareParse(utf8); }),
                                               medianSeconds([&] { tidyAndParse(html); })})
                 .first;
    }
    return it->second;
}

template<typename Work>
void measureAgainstBaselines(benchmark::State &state, Work work)
{
    QLoggingCategory::setFilterRules(QStringLiteral("tarnwick.webcontent.info=false"));
    const qsizetype size = state.range(0);
    const QString &html = pageOfSize(size);
    const Baselines &base = baselinesFor(size);
    std::vector<double> times;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(work(html));
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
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

constexpr int64_t k100KB = 100 * 1024;
constexpr int64_t k1MB = 1024 * 1024;

BENCHMARK(BM_BareParse)->Arg(k100KB)->Arg(k1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TidyAndParse)->Arg(k100KB)->Arg(k1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ENMLConversion)->Arg(k100KB)->Arg(k1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HTMLCleaning)->Arg(k100KB)->Arg(k1MB)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
