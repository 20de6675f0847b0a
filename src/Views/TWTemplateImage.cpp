/*
 * Loads bundle images into a process-wide cache and recolours their alpha shape with a tint.
 * TWTemplateButton uses both: its icon is tinted with the palette's Highlight at construction and
 * again on every palette change.
 */
#include "Views/TWTemplateImage.h"

#include "platform/Logging.h"

#include <QEvent>
#include <QHash>
#include <QPainter>
#include <QWidget>

#include <mutex>

namespace TWTemplateImage {

QImage imageNamed(const QString &name)
{
    // Decoded once per process: every new cell asks for the same few pictures, and a copy of a
    // QImage shares its pixels.
    static std::mutex mutex;
    static QHash<QString, QImage> decoded;
    {
        // The lock is held only for the lookup and the insert, and decoding happens outside it.
        // Two threads may therefore decode the same name, and the later insert replaces the
        // earlier entry.
        const std::lock_guard lock(mutex);
        const auto found = decoded.constFind(name);
        if (found != decoded.cend())
            return *found;
    }
    QImage image(QStringLiteral(":/images/") + name);
    // A missing image is not cached, so each later request decodes and logs again.
    if (image.isNull()) {
        TW_LOG_WARN(QStringLiteral("no bundle image \"%1\"").arg(name));
        return image;
    }
    const std::lock_guard lock(mutex);
    return *decoded.insert(name, image);
}

QPixmap tinted(const QImage &image, const QColor &tint)
{
    if (image.isNull())
        return {};
    QImage result = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&result);
    // SourceIn keeps each pixel's alpha and takes its colour from the tint. A pixel at half
    // opacity becomes the tint at half opacity, and a fully transparent one stays transparent.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(result.rect(), tint);
    painter.end();
    return QPixmap::fromImage(result);
}

QColor tintColor(const QWidget *widget)
{
    return widget->palette().color(QPalette::Highlight);
}

} // namespace TWTemplateImage

TWTemplateButton::TWTemplateButton(const QImage &image, QWidget *parent) : QToolButton(parent), m_image(image)
{
    setAutoRaise(true);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    // The icon size comes from the device-independent size, so an image with a pixel ratio above 1
    // shows at its logical size. A null image leaves the default icon size.
    if (!m_image.isNull())
        setIconSize(m_image.deviceIndependentSize().toSize());
    updateIcon();
}

void TWTemplateButton::changeEvent(QEvent *event)
{
    QToolButton::changeEvent(event);
    // The base handler runs first. The icon is then tinted again so a new Highlight reaches it.
    if (event->type() == QEvent::PaletteChange)
        updateIcon();
}

void TWTemplateButton::updateIcon()
{
    setIcon(QIcon(TWTemplateImage::tinted(m_image, TWTemplateImage::tintColor(this))));
}
