// How the web views draw: with a software OpenGL (every X display without a GPU, Xvfb here) they use
// the engine's software compositor and leave their window a plain raster window; with a real GPU the
// engine's default stands.
#include "Controllers/TWSignInPageViewController.h"
#include "Controllers/TWWebViewController.h"
#include "PreviewTestSupport.h"
#include "Views/PreviewContentView.h"
#include "Views/TWWebEngineGraphics.h"
#include "common/TestHttpServer.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

TEST(WebGraphicsTest, TellsSoftwareRasterizersFromGpuDrivers)
{
    const struct
    {
        const char *renderer;
        bool software;
    } cases[] = {
        {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
        {"softpipe", true},
        {"Software Rasterizer", true},
        {"Mesa DRI swrast", true},
        {"Google SwiftShader", true},
        {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
        {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
        {"NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TWWebEngineGraphics::isSoftwareRenderer(c.renderer), c.software) << c.renderer;
}

// The first page view shown in a window: on a software OpenGL the window must stay a raster window
// (no native window made again, no emulated GL frames) and the page must still load and draw.
TEST(WebGraphicsTest, PageViewOnSoftwareOpenGLKeepsItsWindowRaster)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X display";
    const bool software = TWWebEngineGraphics::isSoftwareRenderer(TWWebEngineGraphics::openGLRenderer());

    QWidget window;
    window.resize(320, 480);
    auto *layout = new QVBoxLayout(&window);
    window.show();
    ASSERT_TRUE(
        testsupport::waitFor([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));
    auto *view = new PreviewContentView;
    QSignalSpy loaded(view, &PreviewContentView::pageLoaded);
    layout->addWidget(view);
    ASSERT_TRUE(testsupport::waitFor([&] { return !loaded.isEmpty(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(loaded.last().at(0).toBool());

    EXPECT_EQ(QQuickWindow::sceneGraphBackend() == QLatin1String("software"), software);
    if (software) {
        EXPECT_EQ(window.windowHandle()->surfaceType(), QSurface::RasterSurface);
    }
}

// What the engine reports of its graphics set-up when it starts (GL type, scene graph backend).
QString g_engineReport;
QtMessageHandler g_previousHandler = nullptr;

void recordEngineReport(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && std::strcmp(context.category, "qt.webenginecontext") == 0)
        g_engineReport += message;
    g_previousHandler(type, context, message);
}

// The screens that make a web view; each must make the choice before its first profile.
enum class WebScreen
{
    PageView,
    WebPageScreen,
    SignInPage
};

// The web screen `kind` made first in a process, in a window on an X display: on a software OpenGL
// (or none) the engine must start with its GL path off, and the page must reach the screen. Body of
// the tests below, run in a process of its own.
bool firstWebScreenDrawsItsPage(WebScreen kind)
{
    g_previousHandler = qInstallMessageHandler(recordEngineReport);
    const QByteArray renderer = TWWebEngineGraphics::openGLRenderer();
    testsupport::TestHttpServer server([](testsupport::TestHttpServer::Exchange &exchange) {
        exchange.respond(200, "text/html; charset=utf-8", "<html><body><p>A page</p></body></html>");
    });
    QWidget window;
    window.resize(320, 480);
    auto *layout = new QVBoxLayout(&window);
    window.show();
    if (!testsupport::waitFor([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }))
        return false;
    QWidget *screen = nullptr;
    QWebEngineView *web = nullptr;
    std::unique_ptr<QSignalSpy> loaded;
    switch (kind) {
    case WebScreen::PageView: {
        auto *view = new PreviewContentView;
        // The page view loads its own page; its signal comes once the page can take scripts.
        loaded = std::make_unique<QSignalSpy>(view, &PreviewContentView::pageLoaded);
        screen = view;
        web = view->webView();
        break;
    }
    case WebScreen::WebPageScreen: {
        auto *page = new TWWebViewController;
        page->setURL(server.url());
        screen = page;
        web = page->webView();
        break;
    }
    case WebScreen::SignInPage: {
        auto *page = new TWSignInPageViewController(server.url(), QStringLiteral("en-tarnwick-0000"));
        screen = page;
        web = page->webView();
        break;
    }
    }
    if (!loaded)
        loaded = std::make_unique<QSignalSpy>(web, &QWebEngineView::loadFinished);
    layout->addWidget(screen);
    if (!testsupport::waitFor([&] { return !loaded->isEmpty(); }, std::chrono::seconds(60)) ||
        !loaded->last().at(0).toBool()) {
        std::fprintf(stderr, "the page did not load\n");
        return false;
    }
    if ((renderer.isEmpty() || TWWebEngineGraphics::isSoftwareRenderer(renderer)) &&
        !g_engineReport.contains(QLatin1String("GL Type: disabled"))) {
        std::fprintf(stderr, "the engine started on a software OpenGL (or none) with its GL path on:\n%s\n",
                     qPrintable(g_engineReport));
        return false;
    }
    const QColor paint(200, 40, 40);
    previewtest::runInPage(web, QStringLiteral("document.documentElement.style.background = '%1'; "
                                               "document.body.style.background = '%1'; true")
                                    .arg(paint.name()));
    QColor seen;
    const bool drawn = testsupport::waitFor(
        [&] {
            const QImage picture = web->grab().toImage();
            seen = picture.pixelColor(picture.width() / 2, picture.height() - 10);
            return seen == paint;
        },
        std::chrono::seconds(20));
    if (!drawn)
        std::fprintf(stderr, "the page was not drawn: %s where %s was painted (%s scene graph)\n",
                     qPrintable(seen.name()), qPrintable(paint.name()),
                     qPrintable(QQuickWindow::sceneGraphBackend()));
    return drawn;
}

// The choice must come before the engine starts, and the other tests here have started it: the
// first web screen of a process is checked in a new process of this test program, once for each
// screen that makes a web view (any of them can be the first: the sign-in page at a signed-out
// launch, the preview otherwise).
void expectFirstWebScreensDraw()
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const WebScreen kind : {WebScreen::PageView, WebScreen::WebPageScreen, WebScreen::SignInPage})
        EXPECT_EXIT(std::_Exit(firstWebScreenDrawsItsPage(kind) ? 0 : 1), ::testing::ExitedWithCode(0), "")
            << "screen " << int(kind);
}

TEST(WebGraphicsTest, FirstWebScreenOfAProcessDrawsItsPage)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X display";
    expectFirstWebScreensDraw();
}

// An X display where no OpenGL context can be made (a server without GLX, no driver): the views
// must still draw, and the engine's GPU path cannot.
TEST(WebGraphicsTest, FirstWebScreenOnAnXDisplayWithoutOpenGLDrawsItsPage)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X display";
    const QByteArray previous = qgetenv("QT_XCB_GL_INTEGRATION");
    qputenv("QT_XCB_GL_INTEGRATION", "none");
    expectFirstWebScreensDraw();
    if (previous.isNull())
        qunsetenv("QT_XCB_GL_INTEGRATION");
    else
        qputenv("QT_XCB_GL_INTEGRATION", previous);
}

} // namespace
