// Leading bytes of image files, built field by field, for the image probe's tests.
#pragma once

#include <QByteArray>

#include <initializer_list>

namespace fastimage {

inline QByteArray bytes(std::initializer_list<quint32> values)
{
    QByteArray result;
    for (quint32 value : values)
        result.append(char(value & 0xFF));
    return result;
}
inline QByteArray be16(quint32 v)
{
    return bytes({v >> 8, v});
}
inline QByteArray le16(quint32 v)
{
    return bytes({v, v >> 8});
}
inline QByteArray be32(quint32 v)
{
    return be16(v >> 16) + be16(v);
}
inline QByteArray le32(quint32 v)
{
    return le16(v) + le16(v >> 16);
}

// Signature, IHDR length and type, width, height, then the rest of the chunk and file.
inline QByteArray png(quint32 width, quint32 height)
{
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(width) + be32(height) +
           QByteArray("\x08\x06\x00\x00\x00", 5) + QByteArray(4, '\x11') + QByteArray(200, '\x22');
}

inline QByteArray gif(quint32 width, quint32 height)
{
    return QByteArray("GIF89a") + le16(width) + le16(height) + QByteArray("\xf7\x00\x00", 3) + QByteArray(100, '\x33');
}

inline QByteArray bmp(quint32 width, qint32 height)
{
    return QByteArray("BM") + le32(1000) + le32(0) + le32(54) + le32(40) + le32(width) + le32(quint32(height)) +
           le16(1) + le16(24) + QByteArray(100, '\0');
}

inline QByteArray jpegSegment(quint8 marker, qsizetype payloadLength, char fill = '\x44')
{
    return bytes({0xFF, marker}) + be16(quint32(payloadLength + 2)) + QByteArray(payloadLength, fill);
}

inline QByteArray jpegFrame(quint32 width, quint32 height, quint8 marker = 0xC0)
{
    return bytes({0xFF, marker}) + be16(17) + QByteArray(1, '\x08') + be16(height) + be16(width) +
           QByteArray(1, '\x03') + QByteArray(9, '\x01');
}

inline const QByteArray kJpegStart("\xff\xd8", 2);
inline const QByteArray kJpegEnd("\xff\xd9", 2);

// Start of image, an application segment of `appLength` payload bytes, a frame header and some scan.
inline QByteArray jpeg(quint32 width, quint32 height, qsizetype appLength = 14)
{
    return kJpegStart + jpegSegment(0xE1, appLength) + jpegSegment(0xDB, 67) + jpegFrame(width, height) +
           jpegSegment(0xDA, 12) + QByteArray(500, '\x55') + kJpegEnd;
}

} // namespace fastimage
