// Typing into the session page of a large text: a session of one text clip of 1 MB and one of 5 MB in
// the page view (template, page script and native page object as the preview uses them), the caret in
// the middle of the text, and keys sent one after another as the window system sends them. Each key is
// timed from its press to the first frame the page draws after the key's input: the time until the
// character shows. Targets: 100 ms a key for 1 MB, 300 ms for 5 MB.
//
// The program needs an X display; without one it runs itself again under the tests' Xvfb script.
#include "Models/TWClip.h"
#include "Models/TWClipSession.h"
#include "Views/PreviewContentView.h"
#include "platform/Logging.h"

#include "AppBenchSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

constexpr int kKeys = 20;

QString copiedText(qsizetype size)
{
    QString text;
    text.reserve(size + 200);
    for (int line = 0; text.size() < size; ++line)
        text += QStringLiteral("Line %1 of a long copied text with words that wrap across the page, see "
                               "https://news.example/story?id=%1&x=1\n")
                    .arg(line);
    return text;
}

template <class Done> bool waitUntil(Done done, int ms)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

// Bench-only script in the page (the view itself never runs free text).
QVariant run(QWebEnginePage *page, const QString &script)
{
    std::optional<QVariant> answer;
    page->runJavaScript(script, [&](const QVariant &value) { answer = value; });
    waitUntil([&] { return answer.has_value(); }, 600000);
    return answer.value_or(QVariant());
}

// Counts the page's inputs, and the last input after which a frame was drawn; puts the caret into the
// middle line of the clip and gives the focus to what it is edited in.
const char kSetUp[] = R"JS((function () {
    window.benchInputs = 0;
    window.benchShown = 0;
    document.addEventListener('input', function () {
        var input = ++window.benchInputs;
        requestAnimationFrame(function () { setTimeout(function () { window.benchShown = input; }, 0); });
    });
    var clip = document.querySelector('div.clip');
    var walker = document.createTreeWalker(clip, NodeFilter.SHOW_TEXT, null);
    var nodes = [];
    for (var node = walker.nextNode(); node; node = walker.nextNode())
        nodes.push(node);
    var middle = nodes[Math.floor(nodes.length / 2)];
    var host = middle.parentElement.closest('[contenteditable="true"]');
    if (!host)
        return false;
    host.focus();
    var range = document.createRange();
    range.setStart(middle, Math.min(5, middle.data.length));
    range.collapse(true);
    getSelection().removeAllRanges();
    getSelection().addRange(range);
    middle.parentElement.scrollIntoView();
    return true;
})())JS";

struct Figures
{
    double loadMs = -1;
    std::vector<double> keyMs;
};

Figures typeInto(qsizetype size)
{
    Figures figures;
    PreviewContentView view;
    view.resize(600, 800);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view))
        return figures;
    view.activateWindow();
    QSignalSpy loaded(&view, &PreviewContentView::pageLoaded);
    // The empty page made with the view first.
    waitUntil([&] { return !loaded.isEmpty(); }, 60000);
    loaded.clear();
    auto clip = std::make_shared<TWClip>();
    clip->setKind(TWClipKindText);
    clip->setText(copiedText(size));
    QElapsedTimer timer;
    timer.start();
    view.setSession(std::make_shared<TWClipSession>(), {clip});
    if (!waitUntil([&] { return !loaded.isEmpty(); }, 600000))
        return figures;
    figures.loadMs = double(timer.elapsed());
    QWebEnginePage *page = view.webView()->page();
    if (!run(page, QString::fromUtf8(kSetUp)).toBool())
        return figures;
    view.webView()->setFocus();
    QWidget *input = view.webView()->focusProxy();
    QTest::qWait(300);
    for (int key = 1; key <= kKeys; ++key) {
        timer.restart();
        QTest::keyClick(input, Qt::Key_X);
        if (!waitUntil([&] { return run(page, QStringLiteral("window.benchShown")).toInt() >= key; }, 600000))
            break;
        figures.keyMs.push_back(double(timer.nsecsElapsed()) / 1e6);
        QTest::qWait(50);
    }
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    if (!appbench::prepareWebEngineBench(argc, argv, TARNWICK_XVFB_SCRIPT))
        return 1;
    QApplication application(argc, argv);
    platform::Logging::setUpForTesting();

    struct Case
    {
        const char *name;
        qsizetype size;
        double targetMs;
    };
    const Case cases[] = {{"1 MB text", 1024 * 1024, 100}, {"5 MB text", 5 * 1024 * 1024, 300}};
    std::printf("Typing into the page of a large text clip: %d keys, press to the next frame drawn\n", kKeys);
    bool allMet = true;
    for (const Case &c : cases) {
        Figures figures = typeInto(c.size);
        if (figures.keyMs.size() != size_t(kKeys)) {
            std::printf("  %-10s failed: %zu keys shown\n", c.name, figures.keyMs.size());
            allMet = false;
            continue;
        }
        std::vector<double> sorted = figures.keyMs;
        std::sort(sorted.begin(), sorted.end());
        const double median = sorted[sorted.size() / 2];
        const double p90 = sorted[(sorted.size() * 9 + 9) / 10 - 1];
        const double worst = sorted.back();
        const bool met = median <= c.targetMs;
        allMet = allMet && met;
        std::printf(
            "  %-10s page loaded in %.0f ms; a key shows in: median %.0f ms, p90 %.0f ms, first %.0f ms, "
            "worst %.0f ms (target %.0f ms: %s)\n",
            c.name, figures.loadMs, median, p90, figures.keyMs.front(), worst, c.targetMs,
            met ? "met" : "NOT met");
    }
    return allMet ? 0 : 2;
}
