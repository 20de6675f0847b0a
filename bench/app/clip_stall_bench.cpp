// The longest main-thread stall while a large copy becomes a clip, with the collection screen shown:
// a timer of 5 ms on the main thread, and the largest gap between two of its ticks from the copy
// (made by another program, xclip) until the clip is committed and the screen has shown it. Cases: a
// 5 MB text, a 2 MB HTML page and a 20 MB PNG, each copied a few times (new content each time).
// Target: at most 50 ms each.
//
// The program needs an X display; without one it runs itself again under the tests' Xvfb script.
#include "Controllers/ClipCollectionViewController.h"
#include "Controllers/TWNavigationController.h"
#include "Helpers/TWPasteboard.h"
#include "Models/ClipCreator.h"
#include "Models/TWGripnel.h"
#include "Models/TWLocationManager.h"
#include "Views/TWAnimation.h"
#include "Views/TWCollectionView.h"
#include "platform/Logging.h"
#include "platform/NotificationCenter.h"

#include "../common/GeneratedPage.h"
#include "AppBenchSupport.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRounds = 3;

QByteArray bookText(int round)
{
    QByteArray text;
    text.reserve(5 * 1024 * 1024 + 100);
    for (int line = 0; text.size() < 5 * 1024 * 1024; ++line)
        text += "round " + QByteArray::number(round) + ", line " + QByteArray::number(line) +
                " of a long copied text with words that wrap\n";
    return text;
}

QByteArray htmlPage(int round)
{
    return benchsupport::generatedPage(2 * 1024 * 1024)
        .replace(QStringLiteral("<body>"), QStringLiteral("<body><h1>Page %1</h1>").arg(round))
        .toUtf8();
}

// About 20 MB: noise that PNG cannot squeeze.
QByteArray hugePng(int round)
{
    QImage image(2900, 2300, QImage::Format_RGB32);
    QRandomGenerator random(quint32(round + 1));
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = random.generate() | 0xff000000u;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", 0);
    return bytes;
}

struct Case
{
    const char *name;
    QString xclipType;
    std::function<QByteArray(int)> content;
};

} // namespace

int main(int argc, char **argv)
{
    if (!appbench::hasXDisplayOrRunUnderXvfb(argc, argv, TARNWICK_XVFB_SCRIPT))
        return 1;
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication application(argc, argv);
    platform::Logging::setUpForTesting();
    TWAnimation::setEnabled(false);

    appbench::Store store;
    TWLocationManager location(*store.settings, [](QObject *) { return nullptr; });
    auto *screen = new ClipCollectionViewController(store.database, nullptr, *store.settings);
    screen->setLocationManager(&location);
    TWNavigationController navigation(screen);
    navigation.resize(320, 568);
    navigation.show();
    screen->loadViewIfNeeded();

    auto queue = std::make_shared<platform::OperationQueue>();
    ClipCreator creator(queue, store.layer, nullptr);
    TWPasteboard pasteboard;
    TWGripnel gripnel(&pasteboard, creator, nullptr, *store.settings, nullptr);
    gripnel.ignorePasteboardChange();
    gripnel.start();

    std::atomic<int> created{0};
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        ClipCreatorDidCreateClipNotification, nullptr, [&](const platform::Notification &) { ++created; });

    // The lag probe.
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = 0;
    qint64 longestGap = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(5);
    // When the clipboard layer first says it is reading the copy (seen by the probe, to 5 ms).
    qint64 readingSince = 0;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (readingSince == 0 && pasteboard.isReading())
            readingSince = now;
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
    });
    probe.start();
    // The clipboard's share: the longest stall until the watcher handed the copy to the creator
    // (reading the clipboard is all that happened until then).
    qint64 longestGapUntilCheck = -1;
    qint64 checkedAt = 0;
    QObject::connect(&gripnel, &TWGripnel::pasteboardChecked, [&] {
        if (longestGapUntilCheck < 0) {
            longestGapUntilCheck = std::max(longestGap, clock.nsecsElapsed() - lastTick);
            checkedAt = clock.nsecsElapsed();
            if (readingSince == 0)
                readingSince = checkedAt;
        }
    });

    const Case cases[] = {
        {"5 MB text", QStringLiteral("UTF8_STRING"), bookText},
        {"2 MB HTML page", QStringLiteral("text/html"), htmlPage},
        {"20 MB PNG", QStringLiteral("image/png"), hugePng},
    };
    std::printf("Longest main-thread stall (5 ms timer) from a copy to its clip shown, collection screen "
                "shown (target <= 50 ms):\n");
    for (const Case &c : cases) {
        std::vector<double> gaps;
        std::vector<double> toClip;
        std::vector<double> untilCheck;
        std::vector<double> toCheck;
        std::vector<double> reads;
        qint64 size = 0;
        for (int round = 0; round < kRounds; ++round) {
            const QByteArray bytes = c.content(round);
            size = bytes.size();
            // Settle: the previous round's work is done.
            while (queue->operationCount() > 0)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QElapsedTimer settle;
            settle.start();
            while (settle.elapsed() < 300)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

            const int before = created;
            lastTick = clock.nsecsElapsed();
            longestGap = 0;
            longestGapUntilCheck = -1;
            readingSince = 0;
            const qint64 start = clock.nsecsElapsed();
            QProcess xclip;
            xclip.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                                  QStringLiteral("-t"), c.xclipType, QStringLiteral("-i")});
            xclip.waitForStarted();
            xclip.write(bytes);
            xclip.closeWriteChannel();
            while (created == before && clock.nsecsElapsed() - start < 120'000'000'000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const qint64 committed = clock.nsecsElapsed();
            // The screen takes the commit in and paints it; the operation finishes (a web page writes
            // its temporary files).
            QElapsedTimer after;
            after.start();
            while (after.elapsed() < 500 || queue->operationCount() > 0)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            xclip.waitForFinished(100);
            if (created == before) {
                std::printf("  %s round %d never became a clip\n", c.name, round);
                continue;
            }
            gaps.push_back(double(longestGap) / 1e6);
            untilCheck.push_back(double(longestGapUntilCheck) / 1e6);
            toCheck.push_back(double(checkedAt - start) / 1e6);
            reads.push_back(double(checkedAt - readingSince) / 1e6);
            toClip.push_back(double(committed - start) / 1e6);
        }
        std::sort(gaps.begin(), gaps.end());
        const auto joined = [](const std::vector<double> &values) {
            QStringList parts;
            for (double value : values)
                parts << QString::number(value, 'f', 0);
            return parts.join(QStringLiteral(", ")).toStdString();
        };
        std::printf("  %-15s (%.1f MB): longest stall %s ms (each of %d rounds), worst %.0f ms; of it until "
                    "the copy was handed to the creator (reading the clipboard) %s ms; copy to handed over "
                    "%s ms (of it the read, off the main thread, %s ms), to committed clip %s ms\n",
                    c.name, size / 1e6, joined(gaps).c_str(), kRounds, gaps.empty() ? 0.0 : gaps.back(),
                    joined(untilCheck).c_str(), joined(toCheck).c_str(), joined(reads).c_str(),
                    joined(toClip).c_str());
    }
    probe.stop();
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    gripnel.stop();
    while (queue->operationCount() > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return 0;
}
