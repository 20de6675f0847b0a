#include "Views/TWWebEngineGraphics.h"

#include "platform/Logging.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSurfaceFormat>

namespace TWWebEngineGraphics {

bool isSoftwareRenderer(const QByteArray &renderer)
{
    const QByteArray name = renderer.toLower();
    for (const char *software : {"llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader"})
        if (name.contains(software))
            return true;
    return false;
}

QByteArray openGLRenderer()
{
    QOpenGLContext context;
    context.setFormat(QSurfaceFormat::defaultFormat());
    if (!context.create())
        return {};
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface))
        return {};
    const auto *name = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    QByteArray renderer(name ? name : "");
    context.doneCurrent();
    return renderer;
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
    const QByteArray renderer = openGLRenderer();
    if (!isSoftwareRenderer(renderer))
        return;
    // The engine sees the software scene graph and composites its pages in software too.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    TW_LOG_INFO(QStringLiteral("web pages drawn in software: OpenGL is %1").arg(QString::fromUtf8(renderer)));
}

} // namespace TWWebEngineGraphics
