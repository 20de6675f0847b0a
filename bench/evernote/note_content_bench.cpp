// The content of a sent note, built as the note operation builds it: the page converted into a
// headerless ENML body, then the body wrapped by the note template, the content then turned into
// UTF-8 as the request carries it. The page is the inline family of the ENML bench (400 inline
// elements left open, then `<div>word </div>` blocks). Counters: thread CPU time and the rise of
// resident memory (peak) over the page's UTF-8 size; the page itself stays alive, as the session's
// page does while its note is built. Target: at most 10 times the page. One case a process
// (`--benchmark_filter='BM_SentNoteContent/1000000/1/'`; the second argument 0 runs the
// body alone), so that no case inherits another's heap.
#include "../common/BenchSupport.h"
#include "Models/EvernoteTemplate.h"
#include "webcontent/TWENMLConverter.h"

#include "../../tests/webcontent/HostilePages.h"

#include <QLoggingCategory>

#include <benchmark/benchmark.h>

namespace {

using benchsupport::resetPeakResident;
using benchsupport::statusKB;
using benchsupport::threadSeconds;


void BM_SentNoteContent(benchmark::State &state)
{
    QLoggingCategory::setFilterRules(QStringLiteral("tarnwick.webcontent.info=false"));
    const QString page = hostilepages::unclosedInlineBeforeBlocks(state.range(0));
    const qsizetype pageBytes = page.toUtf8().size();
    const QString url = QStringLiteral("http://example.com/");
    const bool wrapped = state.range(1) != 0;
    state.SetLabel(wrapped ? "body and template" : "body alone");
    for (auto _ : state) {
        resetPeakResident();
        const long before = statusKB("VmRSS");
        const double start = threadSeconds();
        qsizetype output = 0;
        {
            // As the note operation does it, line for line; the body alone for comparison.
            QString body = TWENMLConverter::enmlWithHtml(page, url, {}, false, false);
            if (wrapped) {
                platform::Error error;
                QString content = EvernoteTemplate::renderWithContent(std::move(body), &error);
                output = content.toUtf8().size();
            } else {
                output = body.toUtf8().size();
            }
        }
        state.counters["cpu_s"] = threadSeconds() - start;
        state.counters["peak_x_page"] = double(statusKB("VmHWM") - before) * 1024 / double(pageBytes);
        state.counters["page_MB"] = double(pageBytes) / 1e6;
        state.counters["output_x_page"] = double(output) / double(pageBytes);
    }
}

BENCHMARK(BM_SentNoteContent)
    ->ArgsProduct({{100 * 1000, 1000 * 1000, 4000 * 1000}, {1, 0}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
