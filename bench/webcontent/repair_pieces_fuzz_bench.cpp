// A differential fuzz run of the repair in pieces: random pages of many blocks (the hostile families
// mixed with what tidy carries from one block into the next) are repaired twice, whole and with cuts
// proposed a few dozen to a few thousand bytes apart (long runs of text set aside or not), and the
// two outputs must be the same. The first page where they differ is written to
// repair_pieces_fuzz_page.html and ends the run.
//
// TARNWICK_FUZZ_SECONDS sets the length of the run (10 s by default), TARNWICK_FUZZ_SEED the seed;
// TARNWICK_FUZZ_AWKWARD=1 draws the pages from the awkward units instead (elements left open that
// hold text as it stands, tables, lists and terms left open, comments and CDATA, repeated documents,
// anchors named twice, entities);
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

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

QByteArray repaired(const QString &page, qsizetype spacing, qsizetype minimumRun)
{
    TWRepairPieces::spacing.store(spacing);
    TWSetAsideText::minimumRun.store(minimumRun);
    TWTidy tidy(TWTidy::TWTidyFormatHTML, TWTidy::TWTidyFormatXHTML, {{QStringLiteral("wrap"), QStringLiteral("0")}});
    return tidy.cleanHTMLToUTF8(page);
}

constexpr qsizetype kNever = std::numeric_limits<qsizetype>::max() / 4;

// Whether the page repairs the same in pieces; the outputs go to stderr when not.
bool sameInPieces(const QString &page, qsizetype spacing, qsizetype minimumRun)
{
    const QByteArray whole = repaired(page, kNever, minimumRun);
    const QByteArray pieces = repaired(page, spacing, minimumRun);
    if (whole == pieces)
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
        for (qsizetype spacing = 16; spacing <= 4096 && same; spacing *= 2) {
            TWRepairPieces::spacing.store(spacing);
            const qint64 proposed =
                qint64(TWRepairPieces::proposedCuts(TWHTMLNormaliser::normalisedHTML(page.toUtf8())).cuts.size());
            const qint64 takenBefore = TWRepairPieces::cutsTaken.load();
            same = sameInPieces(page, spacing, runBefore);
            std::fprintf(stderr, "spacing %lld: %lld cuts proposed, %lld taken\n", qlonglong(spacing), proposed,
                         TWRepairPieces::cutsTaken.load() - takenBefore);
            same = same && sameInPieces(page, spacing, 16);
        }
        restore();
        for (auto _ : state)
            state.counters["differed"] = same ? 0 : 1;
        return;
    }
    const qint64 cutsBefore = TWRepairPieces::cutsTaken.load();
    webcontentbench::fuzzUntilOneDiffers(
        state, "repair_pieces_fuzz_page.html",
        [awkward = qEnvironmentVariableIntValue("TARNWICK_FUZZ_AWKWARD") == 1](QRandomGenerator &random) {
            const int units = 20 + int(random.bounded(random.bounded(8) ? 400 : 4000));
            return awkward ? hostilepages::randomAwkwardBlocksPage(random, units)
                           : hostilepages::randomBlocksPage(random, units);
        },
        [runBefore](const QString &page, QRandomGenerator &random) {
            const qsizetype spacing = 16 + random.bounded(random.bounded(4) ? 512 : 4096);
            return sameInPieces(page, spacing, random.bounded(4) ? runBefore : 16 + random.bounded(64));
        });
    restore();
    state.counters["cuts_taken"] = double(TWRepairPieces::cutsTaken.load() - cutsBefore);
}

} // namespace

BENCHMARK(BM_RepairPiecesFuzz)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
