// A differential fuzz run of the long-text way through tidy: random pages (text with every kind of
// white space, references, controls, no-break and private-use characters, tabs at every column, in
// and around elements whose text tidy treats apart) are converted to ENML and cleaned twice, once
// with every run of text set aside from tidy and once with none, and the two must be the same. The
// first page where they differ is written to long_text_fuzz_page.html and ends the run.
//
// TARNWICK_FUZZ_SECONDS sets the length of the run (10 s by default), TARNWICK_FUZZ_SEED the seed;
// TARNWICK_FUZZ_PAGE names a page to check alone instead.
#include "webcontent/TWENMLConverter.h"
#include "webcontent/TWHTMLCleaner.h"
#include "webcontent/TWHTMLNormaliser.h"

#include "WebContentBenchSupport.h"

#include <QFile>
#include <QLoggingCategory>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

const char *const kMarkup[] = {
    "<p>", "</p>", "<pre>", "</pre>", "<textarea>", "</textarea>", "<title>", "</title>", "<b>", "</b>",
    "<i>", "</i>", "<br>", "<table>", "</table>", "<tr>", "<td>", "</td>", "<li>", "<ul>", "</ul>",
    "<select><option>", "</select>", "<div>", "</div>", "<span>", "</span>", "<xmp>", "</xmp>",
    "<listing>", "</listing>", "<plaintext>", "<script>", "</script>", "<style>", "</style>",
    "<!-- c -->", "<![CDATA[ x ]]>", "<svg><text>", "</text></svg>", "<math><mi>", "</mi></math>",
    "<head>", "</head>", "<body>", "<html>", "<a href='x'>", "</a>", "<noscript>", "</noscript>",
    "<h1>", "</h1>", "<code>", "</code>", "<img src='a.png' alt='\t x'>", "<p title=' a\tb '>",
    "<dl><dt>", "<dd>", "</dl>", "<center>", "<font>", "</font>", "<blockquote>", "<iframe>", "</iframe>",
    "<td title='&amp;'>", "<o:p>", "</o:p>", "<nobr>", "<wbr>", "<hr>", "<address>", "<caption>",
};

const char *const kText[] = {
    " ", "  ", "\n", "\n\n", "\t", "\t\t", "\r\n", "\r", "&amp;", "&lt;", "&gt;", "&quot;", "&nbsp;",
    "&#9;", "&#10;", "&#13;", "&#160;", "&#x85;", "&#128;", "&#150;", "&#x7f;", "&#xe000;", "&#xfeff;",
    "&#x2028;", "&#x3000;", "&#xfffe;", "&#xffff;", "&#xd800;", "&#1;", "&#0;", "&copy;", "&amp",
    "&bogus;", "<", ">", "\"", "'", "=", "/", "</", "</ ", "</>", "\xc2\xa0", "\xc2\x85", "\xc2\x80",
    "\x7f", "\x01", "\x0b", "\x0c", "\xef\xbb\xbf", "\xee\x80\x80", "\xee\x80\x81", "\xf0\x9f\x98\x80",
    "e\xcc\x81", "\xe4\xb8\xad", "\xe2\x80\xa8", "\xe3\x80\x80", "\xff", "\xc3", "\xe2\x80",
    "word", "words and more words", "x", ":", "0", "9", "\xe2\x80\x8b", "\xe2\x80\x83",
};

QByteArray randomPage(QRandomGenerator &random)
{
    QByteArray page;
    const int pieces = 5 + int(random.bounded(60));
    for (int i = 0; i < pieces; ++i) {
        if (random.bounded(4) == 0) {
            page += kMarkup[random.bounded(int(std::size(kMarkup)))];
            continue;
        }
        // A run of text long enough to make stretches, sometimes very long.
        const int parts = random.bounded(8) == 0 ? 2000 + int(random.bounded(20000)) : 1 + int(random.bounded(120));
        const int alphabet = 1 + int(random.bounded(int(std::size(kText))));
        const int offset = int(random.bounded(int(std::size(kText))));
        for (int j = 0; j < parts; ++j) {
            const int pick = random.bounded(3) == 0 ? int(random.bounded(int(std::size(kText))))
                                                    : (offset + int(random.bounded(alphabet))) % int(std::size(kText));
            page += random.bounded(2) ? QByteArray("word") : QByteArray(kText[pick]);
            if (random.bounded(3) == 0)
                page += kText[pick];
        }
    }
    return page;
}

struct Conversions
{
    QString enml;
    QString xhtml;
    bool operator==(const Conversions &) const = default;
};

Conversions conversions(const QString &page, qsizetype minimumRun)
{
    TWSetAsideText::minimumRun.store(minimumRun);
    return {TWENMLConverter::enmlWithHtml(page, QStringLiteral("http://example.com/"), {}, false, false),
            TWHTMLCleaner::xhtmlWithHtml(page, QStringLiteral("http://example.com/"))};
}

void BM_LongTextFuzz(benchmark::State &state)
{
    QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
    const qsizetype before = TWSetAsideText::minimumRun.load();
    // A page given by TARNWICK_FUZZ_PAGE is checked alone, for cutting a differing page down.
    if (std::getenv("TARNWICK_FUZZ_PAGE")) {
        const QString page = webcontentbench::givenFuzzPage(state);
        if (page.isNull())
            return;
        const Conversions setAside = conversions(page, 1);
        const Conversions whole = conversions(page, std::numeric_limits<qsizetype>::max());
        const bool same = setAside == whole;
        if (!same)
            std::fprintf(stderr, "whole:\n%s\n%s\nset aside:\n%s\n%s\n", qPrintable(whole.enml),
                         qPrintable(whole.xhtml), qPrintable(setAside.enml), qPrintable(setAside.xhtml));
        TWSetAsideText::minimumRun.store(before);
        for (auto _ : state)
            state.counters["differed"] = same ? 0 : 1;
        return;
    }
    webcontentbench::fuzzUntilOneDiffers(
        state, "long_text_fuzz_page.html",
        [](QRandomGenerator &random) {
            const QByteArray bytes = randomPage(random);
            return random.bounded(2) ? QString::fromUtf8(bytes) : QString::fromLatin1(bytes);
        },
        [](const QString &page, QRandomGenerator &random) {
            return conversions(page, random.bounded(2) ? 1 : 64) ==
                   conversions(page, std::numeric_limits<qsizetype>::max());
        });
    TWSetAsideText::minimumRun.store(before);
}

} // namespace

BENCHMARK(BM_LongTextFuzz)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
