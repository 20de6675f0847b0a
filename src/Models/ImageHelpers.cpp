/*
 * Settings-dependent sizes, and a JPEG thumbnail made by scaling, centre-cropping onto a white
 * square and encoding.
 */
#include "Models/ImageHelpers.h"

#include "Models/TWSettings.h"

#include <QBuffer>
#include <QPainter>

int ClipThumbnailHalfSide()
{
    return TWSettings::deviceIsPad() ? 240 : 200;
}

int ClipSessionThumbnailSide()
{
    return TWSettings::deviceIsPad() ? 120 : 100;
}

QByteArray ImageHelpers::thumbnailDataWithImage(const QImage &image)
{
    if (image.isNull())
        return {};
    const int side = 2 * ClipThumbnailHalfSide();
    const QImage scaled = image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    // Example on a phone (side 400): an 800×600 image scales to 533×400, so x = qRound(66.5) = 67
    // and y = 0.
    const int x = qRound((scaled.width() - side) / 2.0);
    const int y = qRound((scaled.height() - side) / 2.0);
    QImage square(side, side, QImage::Format_RGB32);
    square.fill(Qt::white);
    {
        // The painter is scoped so it finishes before the square is saved.
        QPainter painter(&square);
        painter.drawImage(QPoint(0, 0), scaled, QRect(x, y, side, side));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    square.save(&buffer, "JPEG", 90);
    return bytes;
}
