// The longest main-thread stall while a large copy becomes a clip, with the collection screen shown:
// a timer of 5 ms on the main thread, and the largest gap between two of its ticks from the copy
// (made by another program, xclip) until the clip is committed and the screen has shown it. Cases: a
// 5 MB text, a 2 MB HTML page and a 20 MB PNG, each copied a few times (new content each time).
// Target: at most 50 ms each.
//
// The watcher's check (the clipboard read through Qt, on the main thread) is timed on its own: from
// the start of the event that ran it to its report that it queued the clip. Each round prints the
// longest stall, the longest check, and the longest stall with no check in it (the rest of the
// program's main-thread work) with the main thread's CPU time in that stall.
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
#include "ClipboardBenchSupport.h"
#include "StallBenchSupport.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <unistd.h>
#include <vector>

namespace {

using appbench::hugePng;
using appbench::joined;
using appbench::threadCpuNanoseconds;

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

QElapsedTimer &benchClock()
{
    static QElapsedTimer clock;
    return clock;
}

// Knows when the event being handled at the outermost level began.
class TimedApplication : public QApplication
{
public:
    using QApplication::QApplication;
    bool notify(QObject *receiver, QEvent *event) override
    {
        if (m_depth == 0)
            m_outerStart = benchClock().nsecsElapsed();
        ++m_depth;
        struct Leave
        {
            int &depth;
            ~Leave() { --depth; }
        } leave{m_depth};
        return QApplication::notify(receiver, event);
    }
    qint64 outerStart() const { return m_outerStart; }

private:
    int m_depth = 0;
    qint64 m_outerStart = 0;
};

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
    benchClock().start();
    TimedApplication application(argc, argv);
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

    appbench::WatchedClipboard watched(store);
    const auto &queue = watched.queue;
    TWPasteboard &pasteboard = watched.pasteboard;
    TWGripnel &gripnel = watched.gripnel;

    std::atomic<int> created{0};
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(
        ClipCreatorDidCreateClipNotification, nullptr, [&](const platform::Notification &) { ++created; });

    // The watcher's checks: [start, end] of each.
    std::vector<std::pair<qint64, qint64>> checks;
    QObject::connect(&gripnel, &TWGripnel::pasteboardChecked, [&] {
        checks.emplace_back(application.outerStart(), benchClock().nsecsElapsed());
    });

    // The lag probe.
    QElapsedTimer &clock = benchClock();
    qint64 lastTick = 0;
    qint64 longestGap = 0;
    qint64 longestGapWithoutCheck = 0;
    // The main thread's CPU time in that gap: on a loaded machine a gap can be a wait for a core.
    qint64 lastTickCpu = threadCpuNanoseconds();
    qint64 longestGapWithoutCheckCpu = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(5);
    // When the clipboard layer first says it is reading the copy (seen by the probe, to 5 ms).
    qint64 readingSince = 0;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (readingSince == 0 && pasteboard.isReading())
            readingSince = now;
        const qint64 cpu = threadCpuNanoseconds();
        longestGap = std::max(longestGap, now - lastTick);
        const bool checked = std::any_of(checks.cbegin(), checks.cend(),
                                         [&](const auto &check) { return check.second > lastTick; });
        if (!checked && now - lastTick > longestGapWithoutCheck) {
            longestGapWithoutCheck = now - lastTick;
            longestGapWithoutCheckCpu = cpu - lastTickCpu;
        }
        lastTick = now;
        lastTickCpu = cpu;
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
        std::vector<double> gapsWithoutCheck;
        std::vector<double> gapsWithoutCheckCpu;
        std::vector<double> checkTimes;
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
            longestGapWithoutCheck = 0;
            longestGapWithoutCheckCpu = 0;
            checks.clear();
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
            gapsWithoutCheck.push_back(double(longestGapWithoutCheck) / 1e6);
            gapsWithoutCheckCpu.push_back(double(longestGapWithoutCheckCpu) / 1e6);
            qint64 longestCheck = 0;
            for (const auto &check : checks)
                longestCheck = std::max(longestCheck, check.second - check.first);
            checkTimes.push_back(double(longestCheck) / 1e6);
            toClip.push_back(double(committed - start) / 1e6);
        }
        std::printf("  %-15s (%.1f MB), %d rounds: longest stall %s ms; of it until the copy was handed to the "
                    "creator %s ms; the watcher's check %s ms; longest stall without a check %s ms (main-thread "
                    "CPU in it %s ms); copy to handed over %s ms (of it the read, off the main thread, %s ms), "
                    "to committed clip %s ms\n",
                    c.name, size / 1e6, kRounds, qPrintable(joined(gaps)), qPrintable(joined(untilCheck)),
                    qPrintable(joined(checkTimes)), qPrintable(joined(gapsWithoutCheck)),
                    qPrintable(joined(gapsWithoutCheckCpu)), qPrintable(joined(toCheck)), qPrintable(joined(reads)),
                    qPrintable(joined(toClip)));
    }
    probe.stop();
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    gripnel.stop();
    while (queue->operationCount() > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return 0;
}
