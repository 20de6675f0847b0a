// How the web views draw: with a software OpenGL (every X display without a GPU, Xvfb here) they use
// the engine's software compositor and leave their window a plain raster window; with a real GPU the
// engine's default stands.
#include "Views/PreviewContentView.h"
#include "Views/TWWebEngineGraphics.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QWebEngineView>
#include <QWindow>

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
    if (software)
        EXPECT_EQ(window.windowHandle()->surfaceType(), QSurface::RasterSurface);
}

} // namespace
