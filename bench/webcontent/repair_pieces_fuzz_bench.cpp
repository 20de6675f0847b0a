// A differential fuzz run of the repair in pieces: random pages of many blocks (the hostile families
// mixed with what tidy carries from one block into the next) are repaired twice, whole and with cuts
// proposed a few dozen to a few thousand bytes apart (long runs of text set aside or not), and the
// two outputs must be the same. The first page where they differ is written to
// repair_pieces_fuzz_page.html and ends the run. A page whose repair is abandoned as too complex
// (whole or in pieces: the guard on tidy's memory stopped it) is counted, not compared: the run goes
// on, and the first few are named on stderr, written to TARNWICK_FUZZ_SAVE_DIR (the current folder
// when unset) as abandoned-SEED-PAGE.html.
//
// TARNWICK_FUZZ_SECONDS sets the length of the run (10 s by default), TARNWICK_FUZZ_SEED the seed;
// TARNWICK_FUZZ_AWKWARD=1 draws the pages from the awkward units instead (elements left open that
// hold text as it stands, tables, lists and terms left open, comments and CDATA, repeated documents,
// anchors named twice, entities); TARNWICK_FUZZ_AWKWARD=2 pages mostly of empty elements, where the
// cuts fall before rules; TARNWICK_FUZZ_INLINES=1 from inline elements left open whose names
// repeat, among inline tags, anchors, forms, tables and lists;
// TARNWICK_FUZZ_PAGE names a page to check alone (at every spacing from 16 to 4096 bytes); with
// TARNWICK_FUZZ_SHOW_CUTS=N it also prints the normalised page with the cuts proposed N bytes apart
// marked "|" and their overlaps' ends "^".
#include "webcontent/TWHTMLNormaliser.h"
#include "webcontent/TWRepairPieces.h"
#include "webcontent/TWTidy.h"

#include "../../tests/webcontent/HostilePages.h"

#include "WebContentBenchSupport.h"

#include <QFile>
#include <QLoggingCategory>
#include <QRandomGenerator>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

QByteArray repaired(const QString &page, qsizetype spacing, qsizetype minimumRun, bool *abandoned)
{
    TWRepairPieces::spacing.store(spacing);
    TWSetAsideText::minimumRun.store(minimumRun);
    TWTidy tidy(TWTidy::TWTidyFormatHTML, TWTidy::TWTidyFormatXHTML, {{QStringLiteral("wrap"), QStringLiteral("0")}});
    platform::Error error;
    const QByteArray out = tidy.cleanHTMLToUTF8(page, &error);
    // The guard's failure: tidy went past its memory cap.
    if (out.isNull() && error.domain == TWTidy::TWTidyErrorDomain && error.code == -ENOMEM)
        *abandoned = true;
    return out;
}

constexpr qsizetype kNever = std::numeric_limits<qsizetype>::max() / 4;

// Whether the page repairs the same in pieces; the outputs go to stderr when not. `abandoned` is
// set, and the page counts as the same, when either repair was given up as too complex.
bool sameInPieces(const QString &page, qsizetype spacing, qsizetype minimumRun, bool *abandoned)
{
    const QByteArray whole = repaired(page, kNever, minimumRun, abandoned);
    const QByteArray pieces = repaired(page, spacing, minimumRun, abandoned);
    if (*abandoned || whole == pieces)
        return true;
    std::fprintf(stderr, "spacing %lld, shortest run set aside %lld\nwhole:\n%s\npieces:\n%s\n",
                 qlonglong(spacing), qlonglong(minimumRun), whole.constData(), pieces.constData());
    return false;
}

void BM_RepairPiecesFuzz(benchmark::State &state)
{
    QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
    const qsizetype spacingBefore = TWRepairPieces::spacing.load();
    const qsizetype runBefore = TWSetAsideText::minimumRun.load();
    const auto restore = [&] {
        TWRepairPieces::spacing.store(spacingBefore);
        TWSetAsideText::minimumRun.store(runBefore);
    };
    if (std::getenv("TARNWICK_FUZZ_PAGE")) {
        const QString page = webcontentbench::givenFuzzPage(state);
        if (page.isNull())
            return;
        if (const qsizetype shown = qEnvironmentVariableIntValue("TARNWICK_FUZZ_SHOW_CUTS"); shown > 0) {
            TWRepairPieces::spacing.store(shown);
            const QByteArray normalised = TWHTMLNormaliser::normalisedHTML(page.toUtf8());
            QByteArray marked = normalised;
            const auto cuts = TWRepairPieces::proposedCuts(normalised).cuts;
            for (auto it = cuts.rbegin(); it != cuts.rend(); ++it) {
                marked.insert(it->overlapEnd, '^');
                marked.insert(it->at, '|');
            }
            std::fprintf(stderr, "normalised, cuts %lld bytes apart:\n%s\n", qlonglong(shown), marked.constData());
        }
        bool same = true;
        bool abandoned = false;
        for (qsizetype spacing = 16; spacing <= 4096 && same; spacing *= 2) {
            TWRepairPieces::spacing.store(spacing);
            const qint64 proposed =
                qint64(TWRepairPieces::proposedCuts(TWHTMLNormaliser::normalisedHTML(page.toUtf8())).cuts.size());
            const qint64 takenBefore = TWRepairPieces::cutsTaken.load();
            same = sameInPieces(page, spacing, runBefore, &abandoned);
            std::fprintf(stderr, "spacing %lld: %lld cuts proposed, %lld taken\n", qlonglong(spacing), proposed,
                         TWRepairPieces::cutsTaken.load() - takenBefore);
            same = same && sameInPieces(page, spacing, 16, &abandoned);
        }
        restore();
        if (abandoned)
            std::fprintf(stderr, "the repair was abandoned as too complex\n");
        for (auto _ : state) {
            state.counters["differed"] = same ? 0 : 1;
            state.counters["abandoned"] = abandoned ? 1 : 0;
        }
        return;
    }
    const qint64 cutsBefore = TWRepairPieces::cutsTaken.load();
    const char *seedText = std::getenv("TARNWICK_FUZZ_SEED");
    const QString seed = seedText ? QString::fromLocal8Bit(seedText) : QStringLiteral("random");
    const char *saveDir = std::getenv("TARNWICK_FUZZ_SAVE_DIR");
    const QString folder = saveDir ? QString::fromLocal8Bit(saveDir) : QStringLiteral(".");
    qint64 checked = 0;
    qint64 abandonedPages = 0;
    webcontentbench::fuzzUntilOneDiffers(
        state, "repair_pieces_fuzz_page.html",
        [family = qEnvironmentVariableIntValue("TARNWICK_FUZZ_AWKWARD"),
         inlines = qEnvironmentVariableIntValue("TARNWICK_FUZZ_INLINES") == 1](QRandomGenerator &random) {
            const int units = 20 + int(random.bounded(random.bounded(8) ? 400 : 4000));
            if (inlines)
                return hostilepages::randomRepeatingInlinesPage(random, units);
            if (family == 2)
                return hostilepages::randomEmptyElementsPage(random, units, random.bounded(2) == 0);
            return family == 1 ? hostilepages::randomAwkwardBlocksPage(random, units)
                               : hostilepages::randomBlocksPage(random, units);
        },
        [&](const QString &page, QRandomGenerator &random) {
            ++checked;
            const qsizetype spacing = 16 + random.bounded(random.bounded(4) ? 512 : 4096);
            bool abandoned = false;
            const bool same =
                sameInPieces(page, spacing, random.bounded(4) ? runBefore : 16 + random.bounded(64), &abandoned);
            if (abandoned && ++abandonedPages <= 20) {
                const QString path = folder + QStringLiteral("/abandoned-%1-%2.html").arg(seed).arg(checked);
                QFile out(path);
                if (out.open(QIODevice::WriteOnly))
                    out.write(page.toUtf8());
                std::fprintf(stderr, "page %lld: the repair was abandoned as too complex (written to %s)\n",
                             checked, qPrintable(path));
            }
            return same;
        });
    restore();
    state.counters["cuts_taken"] = double(TWRepairPieces::cutsTaken.load() - cutsBefore);
    state.counters["abandoned"] = double(abandonedPages);
}

} // namespace

BENCHMARK(BM_RepairPiecesFuzz)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
