// The clip pipeline's two costs a user feels:
//
// - The image clip operation for a copied 4 MB PNG (decode, digest, thumbnail, the data file and the
//   store's commit), against the natural baseline of storing the same bytes through the access layer
//   without decoding or a thumbnail. Target: at most 150 ms including the thumbnail.
// - The time from a copy made by another program (xclip) to the committed clip, through the real X
//   clipboard, the watcher (which checks when the clipboard reports the change) and the creator's
//   queue, for texts, addresses served on 127.0.0.1 and 1 MB PNGs. Copies land at random moments of
//   the fallback check's period. Target: p99 at most 100 ms.
//
// The program needs an X display; without one it runs itself again under the tests' Xvfb script.
// `--rounds=image:N` runs only the image operation N times (for callgrind).
#include "Helpers/TWPasteboard.h"
#include "Models/ClipCreator.h"
#include "Models/CreateImageClipOperation.h"
#include "Models/ImageHelpers.h"
#include "Models/TWDatabaseManager.h"
#include "Models/TWGripnel.h"
#include "Models/TWSettings.h"
#include "Models/VeskDatabaseInitializer.h"
#include "Models/model/VeskModelManager.h"
#include "VeskDatabase/VeskDatabase.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseManager.h"
#include "platform/Logging.h"
#include "platform/NotificationCenter.h"
#include "webcontent/TWDigest.h"

#include "../common/BenchSupport.h"
#include "../common/GeneratedPage.h"
#include "AppBenchSupport.h"
#include "ClipboardBenchSupport.h"
#include "common/PeerRuleTestSupport.h"
#include "common/TestHttpServer.h"

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QTemporaryFile>
#include <QTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {

using appbench::Store;

// A photo-like PNG of about 4 MB: smooth gradients with noise, which PNG cannot squeeze much.
QByteArray photoPng(quint32 seed)
{
    QImage image(1800, 1350, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int noise = int(random.bounded(40u));
            line[x] = qRgb((x / 7 + noise) & 0xff, (y / 5 + noise) & 0xff, ((x + y) / 11 + noise) & 0xff);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", 50);
    return bytes;
}

std::vector<QByteArray> &images()
{
    static std::vector<QByteArray> list = [] {
        std::vector<QByteArray> made;
        for (quint32 i = 0; i < 4; ++i)
            made.push_back(photoPng(i + 1));
        return made;
    }();
    return list;
}

// One image clip operation run to its end on this thread.
void runImageOperation(Store &store, const QByteArray &png)
{
    auto operation = ClipCreator::operationWithPasteboard(
        TWPasteboardSnapshot::withData({{QStringLiteral("image/png"), png}}), store.layer, nullptr);
    operation->start();
}

// A new image each time (the digest would skip a repeat); once every image is stored, the next
// round starts on a fresh store.
template <class Store_, class Body> void overImages(benchmark::State &state, Body body)
{
    images(); // made before the clock runs
    auto store = std::make_unique<Store_>();
    size_t i = 0;
    for (auto _ : state) {
        body(*store, images()[i % images().size()]);
        if (++i % images().size() == 0) {
            state.PauseTiming();
            store.reset();
            store = std::make_unique<Store_>();
            state.ResumeTiming();
        }
    }
    state.counters["bytes"] = double(images().front().size());
}

void BM_ImageClipOperation4MB(benchmark::State &state)
{
    overImages<Store>(state, [](Store &store, const QByteArray &png) { runImageOperation(store, png); });
}
BENCHMARK(BM_ImageClipOperation4MB)->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_StoreSameBytesWithoutDecoding(benchmark::State &state)
{
    overImages<Store>(state, [](Store &store, const QByteArray &png) {
        if (!store.layer->clipWithDigest(MD5HexDigest(png)))
            store.layer->createImageClip(png, {}, QStringLiteral("image/png"), std::nullopt);
    });
}
BENCHMARK(BM_StoreSameBytesWithoutDecoding)->Unit(benchmark::kMillisecond)->Iterations(8);

// A noisy PNG of about 1 MB, different for each seed.
QByteArray noisePng(quint32 seed)
{
    QImage image(740, 600, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb(int(random.bounded(256u)), (x + y) & 0xff, int(random.bounded(64u)));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The parts of the operation on the first of `pngs`, each alone, best of five; the operation and
// the plain store over all of them, best of rounds.
void printImageBreakdown(const std::vector<QByteArray> &pngs, const char *target)
{
    const QByteArray &png = pngs.front();
    auto best = [](const std::function<void()> &f) {
        double b = 1e300;
        for (int i = 0; i < 5; ++i)
            b = std::min(b, benchsupport::secondsOf(f));
        return b * 1000;
    };
    QImage image;
    const double decode =
        best([&] { image = CreateImageClipOperation::imageWithData(png, TWPasteboardTypePNG); });
    const double digest = best([&] { benchmark::DoNotOptimize(MD5HexDigest(png)); });
    const double thumbnail =
        best([&] { benchmark::DoNotOptimize(ImageHelpers::thumbnailDataWithImage(image)); });
    double operation = 1e300;
    double baseline = 1e300;
    for (int round = 0; round < 3; ++round) {
        Store store;
        for (const QByteArray &bytes : pngs)
            operation =
                std::min(operation, benchsupport::secondsOf([&] { runImageOperation(store, bytes); }));
        Store plain;
        for (const QByteArray &bytes : pngs) {
            baseline = std::min(baseline, benchsupport::secondsOf([&] {
                                    if (!plain.layer->clipWithDigest(MD5HexDigest(bytes)))
                                        plain.layer->createImageClip(bytes, {}, QStringLiteral("image/png"),
                                                                     std::nullopt);
                                }));
        }
    }
    std::printf("\nImage clip of a %.1f MB PNG (%dx%d), best of rounds:\n", png.size() / 1e6, image.width(),
                image.height());
    std::printf("  operation %.1f ms (%s): decode %.1f, digest %.1f, thumbnail %.1f ms\n", operation * 1000,
                target, decode, digest, thumbnail);
    std::printf("  same bytes stored without decoding: %.1f ms; operation / baseline = %.2f\n",
                baseline * 1000, operation / baseline);
}

struct CopyKind
{
    const char *name;
    QString xclipType;
    std::function<QByteArray(int)> content;
};

// Copies made by xclip while the watcher runs; the time to each committed clip (for an address, its
// placeholder, posted before the page is fetched from 127.0.0.1).
void printCopyToClipLatency()
{
    Store store;
    appbench::WatchedClipboard watched(store);
    const auto &queue = watched.queue;
    TWPasteboard &pasteboard = watched.pasteboard;
    TWGripnel &gripnel = watched.gripnel;

    std::atomic<int> created{0};
    QElapsedTimer clock;
    clock.start();
    std::atomic<qint64> createdAt{0};
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        ClipCreatorDidCreateClipNotification, nullptr, [&](const platform::Notification &) {
            createdAt = clock.nsecsElapsed();
            ++created;
            // Wakes the event loop waiting below.
            QMetaObject::invokeMethod(QCoreApplication::instance(), [] {}, Qt::QueuedConnection);
        });

    // The floor: until the clipboard reports the copy (xclip started, the selection taken, Qt told).
    qint64 reportedAt = 0;
    QObject::connect(&pasteboard, &TWPasteboard::changed, [&] {
        if (reportedAt == 0)
            reportedAt = clock.nsecsElapsed();
    });

    const QByteArray page = benchsupport::generatedPage(20 * 1024).toUtf8();
    testsupport::TestHttpServer server{[&page](testsupport::TestHttpServer::Exchange &exchange) {
                                           exchange.respond(200, "text/html; charset=utf-8", page);
                                       },
                                       testsupport::TestHttpServer::Serving::Concurrently};
    // A copied address's page never comes from this computer: the server stands for a web server.
    const testsupport::PublicPeerForTesting onTheWeb(server.port());
    const int copies = 40;
    std::vector<QByteArray> pngs;
    for (int i = 0; i < copies; ++i)
        pngs.push_back(noisePng(quint32(1000 + i)));
    const CopyKind kinds[] = {
        {"text", QStringLiteral("UTF8_STRING"),
         [](int i) { return QStringLiteral("copy number %1 made by another program").arg(i).toUtf8(); }},
        {"address on 127.0.0.1", QStringLiteral("text/uri-list"),
         [&](int i) { return server.url(QStringLiteral("/page-%1.html").arg(i)).toEncoded() + "\r\n"; }},
        {"PNG", QStringLiteral("image/png"), [&](int i) { return pngs[size_t(i)]; }},
    };

    std::printf("\nCopy by another program to committed clip (%d copies of each, fallback check every %lld "
                "ms; target p99 <= 100 ms):\n",
                copies, qint64(TWGripnel::kCheckInterval.count()));
    // Bounds each wait below when nothing else wakes the event loop.
    QTimer waitLimit;
    waitLimit.start(100);
    QRandomGenerator random(7);
    for (const CopyKind &kind : kinds) {
        std::vector<double> latencies;
        std::vector<double> reports;
        std::vector<double> afterReports; // the clip's own operation and the hops around it
        for (int i = 0; i < copies; ++i) {
            // A random moment of the fallback check's period. The event loop sleeps here too: the
            // previous copy's work may still be running.
            QTimer pause;
            pause.setSingleShot(true);
            pause.start(int(random.bounded(1000u)));
            while (pause.isActive())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

            // The copying program has its content at hand when it copies, as an editor or a browser
            // does: xclip reads it from a file. (Written into xclip's input by this event loop, the
            // megabyte of a PNG took 16 ms in the median and up to 60 ms of the measured time.)
            const QByteArray bytes = kind.content(i);
            QTemporaryFile input;
            if (!input.open() || input.write(bytes) != bytes.size() || !input.flush()) {
                std::printf("  %s copy %d: cannot write its content to a temporary file\n", kind.name, i);
                continue;
            }
            const int before = created;
            const qint64 start = clock.nsecsElapsed();
            reportedAt = 0;
            QProcess xclip;
            xclip.start(QStringLiteral("xclip"),
                        {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                         kind.xclipType, QStringLiteral("-i"), input.fileName()});
            xclip.waitForStarted();
            // The event loop sleeps until something happens, as the program's does, and the watcher
            // hears the change as the program would (polling here took a core from the processes
            // measured).
            while (xclip.state() != QProcess::NotRunning && clock.nsecsElapsed() - start < 5'000'000'000)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            while (created == before && clock.nsecsElapsed() - start < 5'000'000'000)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            if (created == before) {
                std::printf("  %s copy %d never became a clip\n", kind.name, i);
                continue;
            }
            latencies.push_back(double(createdAt - start) / 1e6);
            if (reportedAt != 0) {
                reports.push_back(double(reportedAt - start) / 1e6);
                afterReports.push_back(double(createdAt - reportedAt) / 1e6);
            }
        }
        auto percentile = [](std::vector<double> values, double p) {
            std::sort(values.begin(), values.end());
            return values.empty() ? 0.0 : values[std::min(values.size() - 1, size_t(p * values.size()))];
        };
        std::printf("  %-22s (%zu clips, %.0f kB): p50 %.0f ms, p99 %.0f ms, max %.0f ms; the copy "
                    "reported p50 %.0f ms, p99 %.0f ms; from the report to the clip p50 %.0f ms, "
                    "p99 %.0f ms\n",
                    kind.name, latencies.size(), kind.content(0).size() / 1e3, percentile(latencies, 0.5),
                    percentile(latencies, 0.99), percentile(latencies, 1.0), percentile(reports, 0.5),
                    percentile(reports, 0.99), percentile(afterReports, 0.5), percentile(afterReports, 0.99));
    }
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    gripnel.stop();
    while (queue->operationCount() > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

} // namespace

int main(int argc, char **argv)
{
    if (!appbench::hasXDisplayOrRunUnderXvfb(argc, argv, TARNWICK_XVFB_SCRIPT))
        return 1;
    qputenv("QT_QPA_PLATFORM", "xcb");
    QGuiApplication application(argc, argv);
    platform::Logging::setUpForTesting();
    return benchsupport::benchMain(
        argc, argv,
        [](const char *rounds) {
            const QByteArray request(rounds);
            if (!request.startsWith("image:"))
                return 1;
            const int n = request.mid(6).toInt();
            Store store;
            for (int i = 0; i < n; ++i)
                runImageOperation(store, photoPng(quint32(100 + i)));
            return 0;
        },
        [] {
            printImageBreakdown(images(), "target <= 150 ms");
            // The image of the copies below, whose copy to clip has a target of its own.
            printImageBreakdown({noisePng(1), noisePng(2), noisePng(3), noisePng(4)}, "no target of its own");
            printCopyToClipLatency();
        });
}
