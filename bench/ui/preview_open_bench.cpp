// Opening a session of 20 clips (14 texts, 6 images) in the preview screen, to the page shown: from
// making the screen and pushing it on a shown navigation stack to the page loaded (the screen knows
// which clips it shows) and the first frame of the web view painted after the page's load finished.
//
// Baseline in the same run: the bare load of the same page file (copied beside it) in a plain web view
// of the same size, to its load finished and the next painted frame. The first round of each runs with
// a cold web engine: the screen's in this process (it goes first), the bare view's in new processes
// of this bench (`--bare-cold <file> [program]`): once with the engine's default graphics, once after
// the program's own choice (TWWebEngineGraphics: software compositing where OpenGL is a software
// rasterizer). Drawn offscreen unless QT_QPA_PLATFORM names a platform.
#include "Controllers/PreviewViewController.h"
#include "Controllers/TWNavigationController.h"
#include "Models/TWClip.h"
#include "Models/TWClipSession.h"
#include "Models/VeskDatabaseInitializer.h"
#include "Models/model/VeskModelManager.h"
#include "UiBenchSupport.h"
#include "VeskDatabase/VeskDatabase.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"
#include "Views/TWWebEngineGraphics.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QWebEngineView>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kClips = 20;
constexpr int kRounds = 9;
const QSize kSize(320, 568);

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Records the paints of the widgets inside one web view.
class PaintWatch : public QObject
{
public:
    QPointer<QWidget> view;
    std::vector<Clock::time_point> paints;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && view && watched->isWidgetType()) {
            auto *widget = static_cast<QWidget *>(watched);
            if (widget == view || view->isAncestorOf(widget))
                paints.push_back(Clock::now());
        }
        return false;
    }
    // The first paint at or after `from`, waiting for it up to 10 s; null when none came.
    std::optional<Clock::time_point> paintAfter(Clock::time_point from)
    {
        QElapsedTimer waited;
        waited.start();
        for (;;) {
            for (const Clock::time_point &paint : paints)
                if (paint >= from)
                    return paint;
            if (waited.elapsed() > 10000)
                return std::nullopt;
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        }
    }
};

template <class Done> bool waitUntil(Done done)
{
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > 30000)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

QByteArray picture(int i)
{
    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(QColor::fromHsv((i * 47) % 360, 160, 220));
    QPainter painter(&image);
    painter.drawText(image.rect(), Qt::AlignCenter, QStringLiteral("Picture %1").arg(i));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

TWClipSession::Ptr storeSession(VeskDatabase &database)
{
    auto session = std::make_shared<TWClipSession>();
    session->setKey(VeskModelObject::newKey());
    session->setTitle(QStringLiteral("A week of harbour news"));
    session->setClipCount(kClips);
    const QDateTime start(QDate(2026, 3, 2), QTime(9, 0));
    session->setCreatedAt(start);
    auto connection = database.newConnection();
    connection->readWriteWithBlock([&](VeskDatabaseReadWriteTransaction &transaction) {
        for (int i = 0; i < kClips; ++i) {
            auto clip = std::make_shared<TWClip>();
            clip->setKey(VeskModelObject::newKey());
            clip->setSessionId(session->key());
            clip->setPosition(i);
            clip->setCreatedAt(start.addSecs(60 * i));
            if (i % 10 < 7) {
                clip->setKind(TWClipKindText);
                QString text;
                for (int s = 0; s < 6; ++s)
                    text += QStringLiteral("Sentence %1 of clip %2, copied from another program and kept as "
                                           "it was. ")
                                .arg(s)
                                .arg(i);
                clip->setText(text + QStringLiteral("\nSee https://news.example/story?id=%1.").arg(i));
            } else {
                clip->setKind(TWClipKindImage);
                clip->setDataFilename(clip->key() + QStringLiteral(".data"));
                clip->setData(picture(i));
            }
            clip->saveWithTransaction(transaction);
        }
        session->saveWithTransaction(transaction);
    });
    TWClip::fileQueue()->sync([] {});
    return session;
}

struct Opened
{
    double shownMs = -1;
    QUrl page;
};

// One opening of the screen over a shown stack; the screen is taken away afterwards.
Opened openScreen(TWNavigationController &navigation, PaintWatch &watch, const TWClipSession::Ptr &session,
                  QString *copyTo)
{
    Opened opened;
    std::optional<Clock::time_point> loadFinished;
    const Clock::time_point start = Clock::now();
    auto *screen = new PreviewViewController(session);
    QWebEngineView *web = screen->previewView()->webView();
    watch.view = web;
    watch.paints.clear();
    QObject::connect(web, &QWebEngineView::loadFinished, web, [&](bool) {
        if (!loadFinished)
            loadFinished = Clock::now();
    });
    navigation.pushViewController(screen, false);
    if (!waitUntil([&] { return screen->isLoaded() && loadFinished; }))
        return opened;
    const Clock::time_point loaded = Clock::now();
    const std::optional<Clock::time_point> painted = watch.paintAfter(*loadFinished);
    if (!painted)
        return opened;
    opened.shownMs = msBetween(start, std::max(loaded, *painted));
    opened.page = web->url();
    if (copyTo) {
        // The page file beside the screen's, so that what it names stays where it was; the screen
        // removes its own when it goes.
        *copyTo = QFileInfo(opened.page.toLocalFile()).dir().filePath(QStringLiteral("bare-page.html"));
        QFile::remove(*copyTo);
        if (!QFile::copy(opened.page.toLocalFile(), *copyTo))
            copyTo->clear();
    }
    navigation.popViewControllerAnimated(false);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return opened;
}

// The bare load of `page` in a plain web view of the screen's size, to the next frame painted.
double openBare(const QUrl &page, PaintWatch &watch)
{
    std::optional<Clock::time_point> loadFinished;
    const Clock::time_point start = Clock::now();
    auto view = std::make_unique<QWebEngineView>();
    watch.view = view.get();
    watch.paints.clear();
    QObject::connect(view.get(), &QWebEngineView::loadFinished, view.get(), [&](bool) {
        if (!loadFinished)
            loadFinished = Clock::now();
    });
    view->resize(kSize);
    view->show();
    view->load(page);
    if (!waitUntil([&] { return bool(loadFinished); }))
        return -1;
    const std::optional<Clock::time_point> painted = watch.paintAfter(*loadFinished);
    return painted ? msBetween(start, *painted) : -1;
}

void prepareApplication()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
}

double loadAverage()
{
    double load[1] = {0};
    return ::getloadavg(load, 1) == 1 ? load[0] : -1;
}

} // namespace

int main(int argc, char **argv)
{
    prepareApplication();
    if (argc > 2 && std::strcmp(argv[1], "--bare-cold") == 0) {
        QApplication application(argc, argv);
        // The program's look at OpenGL, timed on its own: in the screen it is part of the first opening.
        const Clock::time_point probeStart = Clock::now();
        if (argc > 3 && std::strcmp(argv[3], "program") == 0)
            TWWebEngineGraphics::prepare();
        const double probeMs = msBetween(probeStart, Clock::now());
        PaintWatch watch;
        application.installEventFilter(&watch);
        const double loadMs = openBare(QUrl::fromLocalFile(QString::fromLocal8Bit(argv[2])), watch);
        std::printf("%.3f %.3f\n", loadMs, probeMs);
        return 0;
    }

    // Every place the program keeps things, private to this run; not signed in, so nothing is sent.
    QTemporaryDir folder;
    for (const char *name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
        const QString path = folder.filePath(QString::fromLatin1(name));
        QDir().mkpath(path);
        qputenv(name, path.toUtf8());
    }
    uibench::BenchApplication application(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Tarnwick"));
    QCoreApplication::setApplicationName(QStringLiteral("Tarnwick"));
    TWClip::setDataFileDirectoryForTesting(folder.filePath(QStringLiteral("Clip")));
    auto manager = std::make_shared<VeskModelManager>();
    manager->setDatabaseName(VeskDatabaseInitializer::databaseName());
    VeskModelManager::setSharedManager(manager);
    VeskDatabaseInitializer::initializeDatabase(*manager->database());
    const TWClipSession::Ptr session = storeSession(*manager->database());

    PaintWatch watch;
    application.installEventFilter(&watch);
    auto *root = new TWViewController;
    root->setTitle(QStringLiteral("Clips"));
    TWNavigationController navigation(root);
    navigation.resize(kSize);
    navigation.show();

    std::vector<double> screen;
    std::vector<double> bare;
    QString barePage;
    for (int round = 0; round <= kRounds; ++round) {
        const Opened opened = openScreen(navigation, watch, session, round == 0 ? &barePage : nullptr);
        if (opened.shownMs < 0) {
            std::fprintf(stderr, "the screen's page was not shown\n");
            return 1;
        }
        screen.push_back(opened.shownMs);
        if (barePage.isEmpty()) {
            std::fprintf(stderr, "cannot copy the page %s\n", qPrintable(opened.page.toLocalFile()));
            return 1;
        }
        bare.push_back(openBare(QUrl::fromLocalFile(barePage), watch));
        if (bare.back() < 0) {
            std::fprintf(stderr, "the bare page was not shown\n");
            return 1;
        }
    }
    auto bareCold = [&barePage](const QStringList &extra) {
        QProcess cold;
        cold.start(QCoreApplication::applicationFilePath(),
                   QStringList{QStringLiteral("--bare-cold"), barePage} + extra);
        cold.waitForFinished(60000);
        const QStringList figures = QString::fromUtf8(cold.readAllStandardOutput()).split(QLatin1Char(' '));
        return std::make_pair(figures.value(0).toDouble(), figures.value(1).toDouble());
    };
    const double bareColdMs = bareCold({}).first;
    const auto [bareColdProgramMs, probeMs] = bareCold({QStringLiteral("program")});
    const bool software = QQuickWindow::sceneGraphBackend() == QLatin1String("software");
    const QByteArray renderer = TWWebEngineGraphics::openGLRenderer();

    const double screenCold = screen.front();
    screen.erase(screen.begin());
    bare.erase(bare.begin()); // its engine was warmed by the screen's first round
    const double screenMs = uibench::median(screen);
    const double bareMs = uibench::median(bare);
    std::printf("20-clip session (14 texts, 6 images of 640x480) opened in the preview, to the page "
                "shown; load average %.2f\n",
                loadAverage());
    std::printf("platform %s, OpenGL renderer \"%s\" (the program's look at it: %.1f ms in a new process): "
                "web views drawn %s\n",
                qPrintable(QGuiApplication::platformName()),
                renderer.isEmpty() ? "none" : renderer.constData(), probeMs,
                !software                                           ? "with the engine's default graphics"
                : TWWebEngineGraphics::isSoftwareRenderer(renderer) ? "in software (the program's choice)"
                                                                    : "in software (no OpenGL)");
    std::printf("cold engine (first round): screen %.1f ms (target <= 400 ms); bare page load in a new "
                "process %.1f ms with the engine's default graphics (ratio %.2f), %.1f ms with the "
                "program's choice (ratio %.2f)\n",
                screenCold, bareColdMs, bareColdMs > 0 ? screenCold / bareColdMs : 0.0, bareColdProgramMs,
                bareColdProgramMs > 0 ? screenCold / bareColdProgramMs : 0.0);
    std::printf("warm engine: screen %.1f ms median of %d (target <= 400 ms), bare page load %.1f ms, "
                "ratio %.2f\n",
                screenMs, kRounds, bareMs, screenMs / bareMs);

    VeskModelManager::setSharedManager(nullptr);
    manager.reset();
    TWClip::setDataFileDirectoryForTesting(QString());
    return 0;
}
