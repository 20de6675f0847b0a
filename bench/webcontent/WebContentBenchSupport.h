// What the web content benchmarks measure against.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QString>

#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace webcontentbench {

constexpr int kBareParseOptions = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET;
// libxml2 stops a parse at its 256th nested element ("Excessive depth in document") unless told to
// lift its limits; its HTML parser takes the XML parser's option for that (later libxml2 names it
// HTML_PARSE_HUGE, with the same value).
constexpr int kWholePageParseOptions = kBareParseOptions | XML_PARSE_HUGE;

// A bare libxml2 HTML parse of the bytes into a tree, freed at once: the natural baseline of every
// stage that reads a page. On a page nested deeper than 256 elements it stops there and reads
// nothing after.
inline void bareParse(const QByteArray &utf8)
{
    xmlFreeDoc(htmlReadMemory(utf8.constData(), int(utf8.size()), nullptr, "utf8", kBareParseOptions));
}

// The same parse without libxml2's nesting limit: it reads the whole of a deep page.
inline void wholePageParse(const QByteArray &utf8)
{
    xmlFreeDoc(htmlReadMemory(utf8.constData(), int(utf8.size()), nullptr, "utf8", kWholePageParseOptions));
}

// What a parse with `options` read of the page: the nodes of its tree and the bytes of its text.
struct ParsedAmount
{
    qint64 nodes = 0;
    qint64 textBytes = 0;
};

inline ParsedAmount parsedAmount(const QByteArray &utf8, int options)
{
    ParsedAmount amount;
    htmlDocPtr doc = htmlReadMemory(utf8.constData(), int(utf8.size()), nullptr, "utf8", options);
    if (!doc)
        return amount;
    // Walked without recursion: the tree can be hundreds of thousands of elements deep.
    const xmlNode *top = reinterpret_cast<const xmlNode *>(doc);
    for (const xmlNode *node = top->children; node;) {
        ++amount.nodes;
        if (node->type == XML_TEXT_NODE && node->content)
            amount.textBytes += qint64(std::strlen(reinterpret_cast<const char *>(node->content)));
        if (node->children) {
            node = node->children;
            continue;
        }
        while (node && node != top && !node->next)
            node = node->parent;
        node = node && node != top ? node->next : nullptr;
    }
    xmlFreeDoc(doc);
    return amount;
}

// The page TARNWICK_FUZZ_PAGE names, for checking one page alone (cutting a differing page down);
// null when none is named, or when it cannot be read (the run then fails).
inline QString givenFuzzPage(benchmark::State &state)
{
    const char *given = std::getenv("TARNWICK_FUZZ_PAGE");
    if (!given)
        return {};
    QFile in(QString::fromLocal8Bit(given));
    if (!in.open(QIODevice::ReadOnly)) {
        state.SkipWithError("the page cannot be read");
        return {};
    }
    const QString page = QString::fromUtf8(in.readAll());
    return page.isNull() ? QStringLiteral("") : page;
}

// A differential fuzz run: pages from `page` are checked by `same` for TARNWICK_FUZZ_SECONDS (10 s
// by default) from TARNWICK_FUZZ_SEED (drawn when not set), until one is not; that one is written to
// `pageFile` and named on stderr. Counts the pages and whether one differed.
inline void fuzzUntilOneDiffers(benchmark::State &state, const char *pageFile,
                                const std::function<QString(QRandomGenerator &)> &page,
                                const std::function<bool(const QString &, QRandomGenerator &)> &same)
{
    const char *secondsText = std::getenv("TARNWICK_FUZZ_SECONDS");
    const std::chrono::seconds length(secondsText ? std::atoi(secondsText) : 10);
    const char *seedText = std::getenv("TARNWICK_FUZZ_SEED");
    const quint32 seed = seedText ? quint32(std::strtoul(seedText, nullptr, 10)) : QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    qint64 pages = 0;
    bool differed = false;
    for (auto _ : state) {
        const auto end = std::chrono::steady_clock::now() + length;
        while (!differed && std::chrono::steady_clock::now() < end) {
            const QString html = page(random);
            ++pages;
            // TARNWICK_FUZZ_CURRENT names a file each page is written to before it is checked: the
            // page a run hangs or grows on is left there.
            if (const char *current = std::getenv("TARNWICK_FUZZ_CURRENT")) {
                QFile out(QString::fromLocal8Bit(current));
                if (out.open(QIODevice::WriteOnly))
                    out.write(html.toUtf8());
            }
            if (same(html, random))
                continue;
            differed = true;
            QFile out(QString::fromUtf8(pageFile));
            if (out.open(QIODevice::WriteOnly))
                out.write(html.toUtf8());
            std::fprintf(stderr, "seed %u: page %lld differs (written to %s)\n", seed, pages, pageFile);
        }
    }
    state.counters["pages"] = double(pages);
    state.counters["differed"] = differed ? 1 : 0;
    if (differed)
        state.SkipWithError("the outputs differ");
}

} // namespace webcontentbench
