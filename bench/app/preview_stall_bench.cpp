// The longest main-thread stall while the preview of a large session is used: a timer of 5 ms on the
// main thread, and the largest gap between two of its ticks in each step: opening the preview (until
// its page has loaded and can be saved), the second after the load, typing a tag into the tag field
// (one key every 30 ms, then Return), Back (which saves the page) until the screen has left, and, on
// the preview opened again, Send (which saves and reads the whole page for the note) until the screen
// has left. The note service is never signed in to: the note is made, its delivery fails.
// Cases: a session of one 5 MB text, of one 2 MB web page (HTML) and of one 20 MB image, a new
// session for each round, and a short text for what any session costs. Target: at most 50 ms for each step.
//
// Each line also gives how long the step took (open to loaded, Back to left), and the main thread's
// CPU time within each longest stall (a stall with little CPU in it waited for a core).
//
// The program needs an X display; without one it runs itself again under the tests' Xvfb script.
#include "Controllers/PreviewViewController.h"
#include "Controllers/TWNavigationController.h"
#include "Helpers/TWAnalytics.h"
#include "Models/TWEvernoteManager.h"
#include "Views/TWAnimation.h"
#include "evernote/Config.h"
#include "evernote/CredentialStore.h"
#include "evernote/Session.h"
#include "platform/Logging.h"

#include "../common/GeneratedPage.h"
#include "AppBenchSupport.h"
#include "StallBenchSupport.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace {

constexpr int kRounds = 3;

QString bookText(int round)
{
    QString text;
    text.reserve(5 * 1024 * 1024 + 100);
    for (int line = 0; text.size() < 5 * 1024 * 1024; ++line)
        text += QStringLiteral("round %1, line %2 of a long copied text with words that wrap, see "
                               "https://news.example/story?id=%2&x=1\n")
                    .arg(round)
                    .arg(line);
    return text;
}

// No sign-in is ever made: the bench sends nothing.
class NoCredentials : public evernote::CredentialStore
{
public:
    std::optional<QByteArray> load() override { return std::nullopt; }
    bool save(const QByteArray &) override { return false; }
    void remove() override {}
};

class PopDelegate : public PreviewViewControllerDelegate
{
public:
    void previewViewControllerSessionDidSend(PreviewViewController *controller,
                                             const TWClipSession::Ptr &) override
    {
        if (TWNavigationController *navigation = controller->navigationController())
            navigation->popViewController(controller, false);
    }
};

// The largest gap between two ticks of a 5 ms timer since the last reset.
class LagProbe
{
public:
    LagProbe()
    {
        m_clock.start();
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            const qint64 cpu = appbench::threadCpuNanoseconds();
            if (now - m_last > m_longest) {
                m_longest = now - m_last;
                m_longestCpu = cpu - m_lastCpu;
            }
            m_last = now;
            m_lastCpu = cpu;
        });
        m_timer.start();
    }
    void reset()
    {
        m_last = m_clock.nsecsElapsed();
        m_lastCpu = appbench::threadCpuNanoseconds();
        m_longest = 0;
        m_longestCpu = 0;
    }
    // The main thread's CPU time in the longest gap: on a loaded machine a gap can be a wait for a core.
    double longestCpuMs() const { return double(m_longestCpu) / 1e6; }
    double longestMs() const { return double(std::max(m_longest, m_clock.nsecsElapsed() - m_last)) / 1e6; }
    qint64 now() const { return m_clock.nsecsElapsed(); }

private:
    QElapsedTimer m_clock;
    QTimer m_timer;
    qint64 m_last = 0;
    qint64 m_lastCpu = 0;
    qint64 m_longest = 0;
    qint64 m_longestCpu = 0;
};

void spin(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

bool spinUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

void typeKey(QWidget *target, int key, const QString &text)
{
    QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, key, Qt::NoModifier, text));
    QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyRelease, key, Qt::NoModifier, text));
}

struct Case
{
    const char *name;
    std::function<TWClipSession::Ptr(TWDatabaseManager &, int round)> make;
};

} // namespace

int main(int argc, char **argv)
{
    if (!appbench::prepareWebEngineBench(argc, argv, TARNWICK_XVFB_SCRIPT))
        return 1;
    QApplication application(argc, argv);
    platform::Logging::setUpForTesting();
    TWAnimation::setEnabled(false);

    appbench::Store store;
    // Never started and never signed in: nothing leaves the machine.
    auto session = std::make_shared<evernote::Session>(evernote::Config{QStringLiteral("http://127.0.0.1:9"),
                                                                        QStringLiteral("bench"),
                                                                        QStringLiteral("bench")},
                                                       std::make_unique<NoCredentials>());
    TWAnalytics analytics;
    const std::shared_ptr<TWEvernoteManager> manager =
        TWEvernoteManager::create(session, store.layer, *store.settings);
    manager->setAnalytics(analytics);

    auto *root = new TWViewController;
    root->setTitle(QStringLiteral("Clips"));
    TWNavigationController navigation(root);
    navigation.resize(320, 568);
    navigation.show();
    PopDelegate delegate;
    LagProbe probe;

    const QString page = benchsupport::generatedPage(2 * 1024 * 1024);
    static const QRegularExpression tags(QStringLiteral("<[^>]*>"));
    const QString pageText = QString(page).replace(tags, QStringLiteral(" "));
    const Case cases[] = {
        // The floor: what opening, typing and leaving cost whatever the session holds.
        {"short text",
         [](TWDatabaseManager &layer, int round) {
             const TWClip::Ptr clip =
                 layer.createTextClip(QStringLiteral("A short note, round %1").arg(round), std::nullopt);
             return clip ? TWClipSession::find(clip->sessionId()) : nullptr;
         }},
        {"5 MB text",
         [](TWDatabaseManager &layer, int round) {
             const TWClip::Ptr clip = layer.createTextClip(bookText(round), std::nullopt);
             return clip ? TWClipSession::find(clip->sessionId()) : nullptr;
         }},
        {"2 MB web page",
         [&](TWDatabaseManager &layer, int round) {
             const QString address = QStringLiteral("https://news.example/story/%1").arg(round);
             const TWClip::Ptr clip =
                 layer.createWebClip(address, page, pageText, QStringLiteral("Story"), {}, std::nullopt, {});
             return clip ? TWClipSession::find(clip->sessionId()) : nullptr;
         }},
        {"20 MB image",
         [](TWDatabaseManager &layer, int round) {
             const QByteArray png = appbench::hugePng(round);
             const TWClip::Ptr clip =
                 layer.createImageClip(png, {}, QStringLiteral("image/png"), std::nullopt);
             return clip ? TWClipSession::find(clip->sessionId()) : nullptr;
         }},
    };

    std::printf("Longest main-thread stall (5 ms timer) while the preview of a large session is used "
                "(target <= 50 ms each step):\n");
    // `--case=<start of a name>` runs the cases whose names start so (for a profiler).
    QString only;
    for (const QString &argument : application.arguments())
        if (argument.startsWith(QLatin1String("--case=")))
            only = argument.mid(7);
    for (const Case &c : cases) {
        if (!only.isEmpty() && !QString::fromLatin1(c.name).startsWith(only))
            continue;
        std::vector<double> open, loaded, typing, back, send, openTime, backTime, sendTime;
        // "stall (CPU of it)" per round
        QStringList openCpu, loadedCpu, typingCpu, backCpu, sendCpu;
        for (int round = 0; round < kRounds; ++round) {
            const TWClipSession::Ptr shown = c.make(*store.layer, round);
            TWClip::fileQueue()->sync([] {});
            appbench::drainMainQueue();
            if (!shown) {
                std::printf("  %s round %d: no session stored\n", c.name, round);
                continue;
            }
            spin(300);

            probe.reset();
            const qint64 openStart = probe.now();
            QPointer<PreviewViewController> screen(
                new PreviewViewController(manager, store.database, shown, *store.settings));
            screen->setPreviewDelegate(&delegate);
            navigation.pushViewController(screen, false);
            if (!spinUntil([&] { return screen && screen->isLoaded(); }, 120'000)) {
                std::printf("  %s round %d: the page never loaded\n", c.name, round);
                return 1;
            }
            openTime.push_back(double(probe.now() - openStart) / 1e6);
            open.push_back(probe.longestMs());
            openCpu << QString::number(probe.longestCpuMs(), 'f', 0);

            probe.reset();
            spin(1000);
            loaded.push_back(probe.longestMs());
            loadedCpu << QString::number(probe.longestCpuMs(), 'f', 0);

            probe.reset();
            QLineEdit *input = screen->previewView()->tagTextField();
            input->setFocus();
            for (const QChar letter : QStringLiteral("harbour")) {
                typeKey(input, Qt::Key_A + (letter.unicode() - 'a'), QString(letter));
                spin(30);
            }
            typeKey(input, Qt::Key_Return, QStringLiteral("\r"));
            spin(300);
            typing.push_back(probe.longestMs());
            typingCpu << QString::number(probe.longestCpuMs(), 'f', 0);
            if (!screen->previewView()->tags().contains(QStringLiteral("harbour")))
                std::printf("  %s round %d: the typed tag did not arrive\n", c.name, round);

            // Clicks `button` and times it until the screen has left, and 300 ms more.
            auto leaveBy = [&](QToolButton *button, std::vector<double> &stalls, std::vector<double> &times,
                               QStringList &cpu) {
                probe.reset();
                const qint64 start = probe.now();
                button->click();
                if (!spinUntil([&] { return !screen || screen->isHidden(); }, 120'000))
                    return false;
                times.push_back(double(probe.now() - start) / 1e6);
                spin(300);
                stalls.push_back(probe.longestMs());
                cpu << QString::number(probe.longestCpuMs(), 'f', 0);
                return true;
            };
            if (!leaveBy(screen->backButton(), back, backTime, backCpu)) {
                std::printf("  %s round %d: Back never left\n", c.name, round);
                return 1;
            }
            const TWClipSession::Ptr saved = TWClipSession::find(shown->key());
            if (!saved || !saved->tags().contains(QStringLiteral("harbour")))
                std::printf("  %s round %d: Back did not save the tag\n", c.name, round);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

            screen = new PreviewViewController(manager, store.database, saved, *store.settings);
            screen->setPreviewDelegate(&delegate);
            navigation.pushViewController(screen, false);
            if (!spinUntil([&] { return screen && screen->isLoaded(); }, 120'000)) {
                std::printf("  %s round %d: the page never loaded again\n", c.name, round);
                return 1;
            }
            spin(300);
            if (!screen->sendButton()->isEnabled()) {
                std::printf("  %s round %d: Send is not offered\n", c.name, round);
                return 1;
            }
            if (!leaveBy(screen->sendButton(), send, sendTime, sendCpu)) {
                std::printf("  %s round %d: Send never left\n", c.name, round);
                return 1;
            }
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // The failed delivery finishes before the next round is measured.
            spinUntil([&] { return manager->queue().operationCount() == 0; }, 120'000);
        }
        std::printf(
            "  %-13s %d rounds: open %s ms (open to loaded %s ms); after the load %s ms; typing a tag "
            "%s ms; Back %s ms (Back to left %s ms); Send %s ms (Send to left %s ms)\n",
            c.name, kRounds, qPrintable(appbench::joined(open)), qPrintable(appbench::joined(openTime)),
            qPrintable(appbench::joined(loaded)), qPrintable(appbench::joined(typing)),
            qPrintable(appbench::joined(back)), qPrintable(appbench::joined(backTime)),
            qPrintable(appbench::joined(send)), qPrintable(appbench::joined(sendTime)));
        std::printf(
            "  %-13s main-thread CPU in those stalls: open %s ms; after the load %s ms; typing %s ms; "
            "Back %s ms; Send %s ms\n",
            "", qPrintable(openCpu.join(QStringLiteral(", "))),
            qPrintable(loadedCpu.join(QStringLiteral(", "))),
            qPrintable(typingCpu.join(QStringLiteral(", "))), qPrintable(backCpu.join(QStringLiteral(", "))),
            qPrintable(sendCpu.join(QStringLiteral(", "))));
        std::fflush(stdout);
    }
    return 0;
}
