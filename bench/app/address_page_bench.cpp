// The page of a copied address, from request to what the web clip stores: a generated 150 KB news
// page served on 127.0.0.1, fetched through the HTTP client, decoded, its article extracted and its
// markup cleaned (TWURLClipPageLoader). Timed against the natural floors measured in the same run:
// the bare fetch of the same page, and a bare libxml2 parse of it; the steps are also timed alone.
//
// The 150 ms target covers the whole address clip, copy to committed web clip: the address clip
// operation on the clip creator's kind of queue, from the copied address to the commit that replaces
// the placeholder with the web clip, on a store of the program's shape. The load alone (the part
// before the store) is its floor. `--rounds=load:N` (or `clip:N`) runs that alone N times, for
// instruction counts (callgrind).
#include "AppBenchSupport.h"
#include "Helpers/TWExtractionHelper.h"
#include "Models/CreateURLClipOperation.h"
#include "Models/FetcherOperationManager.h"
#include "Models/TWURLClipPageLoader.h"
#include "common/PeerRuleTestSupport.h"
#include "common/TestHttpServer.h"
#include "platform/OperationQueue.h"
#include "webcontent/TWHTMLCleaner.h"

#include "../common/BenchSupport.h"
#include "../common/GeneratedPage.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <libxml/HTMLparser.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

struct Served
{
    QByteArray page = benchsupport::generatedPage(150 * 1024).toUtf8();
    testsupport::TestHttpServer server{[this](testsupport::TestHttpServer::Exchange &exchange) {
                                           exchange.respond(200, "text/html; charset=utf-8", page);
                                       },
                                       testsupport::TestHttpServer::Serving::Concurrently};
    // A copied address's page never comes from this computer: the server stands for a web server.
    testsupport::PublicPeerForTesting onTheWeb{server.port()};
    QString url = server.url(QStringLiteral("/story.html")).toString();
};

Served &served()
{
    static Served shared;
    return shared;
}

TWURLClipPage load()
{
    QFuture<TWURLClipPage> task = TWURLClipPageLoader().pageAsyncWithURLString(served().url);
    task.waitForFinished();
    return task.result();
}

QByteArray bareFetch()
{
    platform::HttpTask task = platform::HttpClient::shared().get(QUrl(served().url));
    task.future.waitForFinished();
    return task.future.result().response.body;
}

void bareParse()
{
    const QByteArray &page = served().page;
    htmlDocPtr document =
        htmlReadMemory(page.constData(), int(page.size()), nullptr, "utf-8",
                       HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    xmlFreeDoc(document);
}

// One copied address to its committed web clip. Each round copies another address (a repeat would
// be skipped by its digest); the server answers every path with the page.
void addressClip(appbench::Store &store, platform::OperationQueue &queue)
{
    static int round = 0;
    const QString address = served().url + QStringLiteral("?copy=%1").arg(++round);
    auto operation = std::make_shared<CreateURLClipOperation>(
        TWPasteboardSnapshot::withData({{QStringLiteral("text/uri-list"), address.toUtf8()}}), store.layer,
        nullptr);
    queue.addOperation(operation);
    while (!operation->isFinished())
        std::this_thread::yield();
}

struct ClipRig
{
    appbench::Store store;
    platform::OperationQueue queue;
};

// Kept to the end of the process: the store must not be closed by static destruction.
ClipRig &clipRig()
{
    static ClipRig *rig = new ClipRig;
    return *rig;
}

double percentile(std::vector<double> times, double p)
{
    std::sort(times.begin(), times.end());
    return times[size_t(double(times.size() - 1) * p)] * 1e3;
}

void printSummary()
{
    const QString text = FetcherOperationManager::stringWithData(served().page, QStringLiteral("utf-8"));
    std::vector<double> clips, loads, fetches, parses, decodes, extractions, cleans;
    for (int round = 0; round < 41; ++round) {
        clips.push_back(benchsupport::secondsOf([] { addressClip(clipRig().store, clipRig().queue); }));
        loads.push_back(benchsupport::secondsOf([] { benchmark::DoNotOptimize(load()); }));
        fetches.push_back(benchsupport::secondsOf([] { benchmark::DoNotOptimize(bareFetch()); }));
        parses.push_back(benchsupport::secondsOf(bareParse));
        decodes.push_back(benchsupport::secondsOf([] {
            benchmark::DoNotOptimize(FetcherOperationManager::stringWithData(served().page, QString()));
        }));
        TWExtractionHelper::ExtractionPtr extraction;
        extractions.push_back(
            benchsupport::secondsOf([&] { extraction = TWExtractionHelper::extractionWithHTML(text); }));
        cleans.push_back(benchsupport::secondsOf([&] {
            benchmark::DoNotOptimize(TWHTMLCleaner::xhtmlWithHtml(extraction->article(), served().url));
        }));
    }
    const TWURLClipPage page = load();
    const double load50 = percentile(loads, 0.5);
    std::printf("\nAddress page of %lld KB (article %lld KB of XHTML, title \"%s\"):\n",
                qlonglong(served().page.size() / 1024), qlonglong(page.html.toUtf8().size() / 1024),
                qPrintable(page.title.left(40)));
    std::printf(
        "  fetch+decode+extract+clean p50 %.1f ms, p90 %.1f ms (the whole copy-to-clip target is 150 ms)\n",
        load50, percentile(loads, 0.9));
    std::printf(
        "  steps alone (p50): bare fetch %.2f ms, decode %.2f ms, extraction %.1f ms, cleaning %.1f ms\n",
        percentile(fetches, 0.5), percentile(decodes, 0.5), percentile(extractions, 0.5),
        percentile(cleans, 0.5));
    std::printf("  address clip, copy to committed web clip: p50 %.1f ms, p90 %.1f ms (target <= 150 ms); "
                "clip / load %.2fx\n",
                percentile(clips, 0.5), percentile(clips, 0.9), percentile(clips, 0.5) / load50);
    std::printf("  load / bare fetch %.1fx, load / bare libxml2 parse (%.2f ms) %.1fx\n",
                load50 / percentile(fetches, 0.5), percentile(parses, 0.5), load50 / percentile(parses, 0.5));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchsupport::registerRepeated("load", [] { benchmark::DoNotOptimize(load()); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchsupport::registerRepeated("address_clip", [] { addressClip(clipRig().store, clipRig().queue); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchsupport::registerRepeated("bare_fetch", [] { benchmark::DoNotOptimize(bareFetch()); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchsupport::registerRepeated("bare_parse", bareParse)->Unit(benchmark::kMillisecond);
    return benchsupport::benchMain(
        argc, argv,
        [](const char *argument) {
            std::string name;
            int rounds = 0;
            if (!benchsupport::parseRounds(argument, {"load", "clip"}, &name, &rounds))
                return 2;
            for (int r = 0; r < rounds; ++r) {
                if (name == "clip")
                    addressClip(clipRig().store, clipRig().queue);
                else
                    benchmark::DoNotOptimize(load());
            }
            return 0;
        },
        printSummary);
}
