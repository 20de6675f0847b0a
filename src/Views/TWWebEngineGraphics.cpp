#include "Views/TWWebEngineGraphics.h"

#include "platform/Logging.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSurfaceFormat>

#include <optional>

namespace TWWebEngineGraphics {

bool isSoftwareRenderer(const QByteArray &renderer)
{
    const QByteArray name = renderer.toLower();
    for (const char *software : {"llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader"})
        if (name.contains(software))
            return true;
    return false;
}

namespace {

// The renderer's name; none when no OpenGL context can be made at all (no driver, an X server without
// GLX), empty when a context was made but its name could not be read.
std::optional<QByteArray> probeRenderer()
{
    QOpenGLContext context;
    context.setFormat(QSurfaceFormat::defaultFormat());
    if (!context.create())
        return std::nullopt;
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface))
        return QByteArray();
    const auto *name = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    QByteArray renderer(name ? name : "");
    context.doneCurrent();
    return renderer;
}

} // namespace

QByteArray openGLRenderer()
{
    return probeRenderer().value_or(QByteArray());
}

void prepare()
{
    static bool prepared = false;
    if (prepared)
        return;
    prepared = true;
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QMLSCENE_DEVICE") ||
        qEnvironmentVariableIsSet("QSG_RHI_BACKEND") || !QQuickWindow::sceneGraphBackend().isEmpty() ||
        QQuickWindow::graphicsApi() != QSGRendererInterface::OpenGL)
        return;
    // Without any OpenGL the default scene graph cannot draw at all (the window's first flush
    // crashes), so software is the only way there, not just the faster one.
    const std::optional<QByteArray> renderer = probeRenderer();
    if (renderer && !isSoftwareRenderer(*renderer))
        return;
    // The engine sees the software scene graph and composites its pages in software too.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    TW_LOG_INFO(QStringLiteral("web pages drawn in software: %1")
                    .arg(renderer ? QStringLiteral("OpenGL is %1").arg(QString::fromUtf8(*renderer))
                                  : QStringLiteral("no OpenGL")));
}

} // namespace TWWebEngineGraphics
