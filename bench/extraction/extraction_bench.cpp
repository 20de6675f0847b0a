// Article extraction against a bare libxml2 parse of the same page: the realistic pages of the tests,
// a generated news page of 100 KB (the size of a typical clipped page) and one of 1 MB. Extraction
// runs the filters the clip pipeline runs (clean-up, title, scoring, merge, sanitize) from the page
// text. The summary prints median times and their ratio; the target is a median extraction of at
// most 30 ms for the 100 KB page.
#include "../common/BenchSupport.h"
#include "extraction/ExtractionSupport.h"

#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

// Deterministic filler text, so every run measures the same pages.
class Words
{
public:
    QString sentence()
    {
        static const char *const words[] = {
            "council", "harbour", "service", "passengers", "morning", "report", "said",
            "would",   "which",   "their",   "station",    "the",     "a",      "of",
            "to",      "and",     "in",      "was",        "for",     "on",     "with",
            "from",    "new",     "year",    "officials",  "agreed",  "route",  "plan",
            "cost",    "town",    "week",    "people",     "local",   "after",  "before"};
        const int count = 8 + int(next() % 14);
        QString text;
        for (int i = 0; i < count; ++i) {
            if (i)
                text += next() % 9 == 0 ? QStringLiteral(", ") : QStringLiteral(" ");
            text += QLatin1String(words[next() % std::size(words)]);
        }
        text[0] = text[0].toUpper();
        return text + QLatin1Char('.');
    }
    QString paragraph(int sentences)
    {
        QString text;
        for (int i = 0; i < sentences; ++i)
            text += (i ? QStringLiteral(" ") : QString()) + sentence();
        return text;
    }
    quint32 next() { return m_state = m_state * 1664525u + 1013904223u, m_state >> 8; }

private:
    quint32 m_state = 12345;
};

// A news page of about `size` bytes: head with styles and scripts, a large menu, the article, related
// cards, a long comment thread, sidebars and footer, in the proportions of real pages.
QString generatedPage(qsizetype size)
{
    Words words;
    QString menu = QStringLiteral("<nav class=\"mega-menu\"><ul>");
    for (int section = 0; section < 10; ++section) {
        menu += QStringLiteral("<li class=\"menu-section\"><a href=\"/s%1\">Section %1</a><ul>").arg(section);
        for (int link = 0; link < 15; ++link)
            menu += QStringLiteral("<li><a href=\"/s%1/t%2\">Topic %2 of section %1</a></li>")
                        .arg(section)
                        .arg(link);
        menu += QStringLiteral("</ul></li>");
    }
    menu += QStringLiteral("</ul></nav>");

    QString article =
        QStringLiteral("<article class=\"story\"><header><h1>%1</h1><p class=\"byline\">By A. Reporter"
                       "</p></header><figure><img src=\"/img/lead.jpg\" width=\"1200\" height=\"675\">"
                       "<figcaption>%2</figcaption></figure><div class=\"story-body\">")
            .arg(words.sentence(), words.sentence());
    for (int i = 0; i < 16; ++i) {
        if (i == 6 || i == 11)
            article += QStringLiteral("<h2>%1</h2>").arg(words.sentence());
        if (i == 8)
            article +=
                QStringLiteral("<aside class=\"related\"><h4>Related</h4><ul><li><a href=\"/r1\">%1</a></li>"
                               "<li><a href=\"/r2\">%2</a></li></ul></aside>")
                    .arg(words.sentence(), words.sentence());
        article += QStringLiteral("<p>%1 <a href=\"/link%2\">%3</a> %4</p>")
                       .arg(words.paragraph(2))
                       .arg(i)
                       .arg(words.sentence(), words.paragraph(1 + int(words.next() % 2)));
    }
    article += QStringLiteral("</div></article>");

    QString head = QStringLiteral("<head><meta charset=\"utf-8\"><title>%1 | The Bench Gazette</title>")
                       .arg(words.sentence());
    for (int i = 0; i < 20; ++i)
        head += QStringLiteral("<meta property=\"og:tag%1\" content=\"%2\">").arg(i).arg(words.sentence());
    head += QStringLiteral("<style>") +
            QStringLiteral(".c%1{margin:0 auto;padding:4px 8px;color:#333}").repeated(60) +
            QStringLiteral("</style>");

    QString rest;
    QString state = QStringLiteral("<script>window.__STATE__={\"items\":[");
    int comment = 0;
    while (head.size() + menu.size() + article.size() + rest.size() + state.size() < size) {
        rest += QStringLiteral("<div class=\"comment\" id=\"c%1\"><p class=\"author\">reader%1</p><p>%2</p>"
                               "<a href=\"#reply%1\">Reply</a></div>")
                    .arg(comment)
                    .arg(words.paragraph(1 + comment % 3));
        if (comment % 4 == 0)
            rest += QStringLiteral(
                        "<div class=\"card\"><a href=\"/story/%1\"><img src=\"/img/%1.jpg\" width=\"320\" "
                        "height=\"180\"><span>%2</span></a></div>")
                        .arg(comment)
                        .arg(words.sentence());
        if (comment % 2 == 0)
            state += QStringLiteral("{\"id\":%1,\"title\":\"%2\"},").arg(comment).arg(words.sentence());
        ++comment;
    }
    state += QStringLiteral("{}]};</script>");
    return QStringLiteral(
               "<!DOCTYPE html><html>%1<body><header class=\"site-header\">%2</header><main>%3"
               "<section id=\"comments\" class=\"comments\">%4</section></main><aside class=\"sidebar\">"
               "<h3>Most read</h3><ol><li><a href=\"/m1\">One</a></li><li><a href=\"/m2\">Two</a></li></ol>"
               "</aside><footer class=\"site-footer\"><p>Copyright</p></footer>%5</body></html>")
        .arg(head + QStringLiteral("</head>"), menu, article, rest, state);
}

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

} // namespace

int main(int argc, char **argv)
{
    return benchsupport::runBenchmarks(argc, argv, [] {
        printSummary();
        printHostilePages();
    });
}
