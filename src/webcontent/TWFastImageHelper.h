// Readers of the leading bytes of BMP, GIF, JPEG and PNG files: the image type from the first two
// bytes and the pixel size from the header, from however many bytes have arrived so far. A header
// that is not complete yet gives a zero size, so callers simply try again with more bytes.
#pragma once

#include <QByteArray>
#include <QSizeF>

enum class TWFastImageType : int { None = 0, BMP = 1, GIF = 2, JPEG = 3, PNG = 4 };

class TWFastImageHelper
{
public:
    static TWFastImageType parseTypeWithData(const QByteArray &data);
    // The size by the parser of the detected type; zero for an unknown type.
    static QSizeF parseSizeWithData(const QByteArray &data);
    static QSizeF parseSizeForBmpWithData(const QByteArray &data);
    static QSizeF parseSizeForGifWithData(const QByteArray &data);
    static QSizeF parseSizeForJpegWithData(const QByteArray &data);
    static QSizeF parseSizeForPngWithData(const QByteArray &data);
};
