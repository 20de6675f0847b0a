#include "TWFastImageHelper.h"

#include <cstdlib>

namespace {

const QSizeF kZeroSize(0, 0);

quint32 byteAt(const QByteArray &data, qsizetype offset)
{
    return quint8(data.at(offset));
}

quint32 littleEndian16(const QByteArray &data, qsizetype offset)
{
    return byteAt(data, offset) | byteAt(data, offset + 1) << 8;
}

quint32 bigEndian16(const QByteArray &data, qsizetype offset)
{
    return byteAt(data, offset) << 8 | byteAt(data, offset + 1);
}

quint32 littleEndian32(const QByteArray &data, qsizetype offset)
{
    return littleEndian16(data, offset) | littleEndian16(data, offset + 2) << 16;
}

quint32 bigEndian32(const QByteArray &data, qsizetype offset)
{
    return bigEndian16(data, offset) << 16 | bigEndian16(data, offset + 2);
}

bool isStartOfFrame(quint32 marker)
{
    // 0xC4 (Huffman tables), 0xC8 (reserved) and 0xCC (arithmetic coding) share the range but carry
    // no frame header.
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

} // namespace

TWFastImageType TWFastImageHelper::parseTypeWithData(const QByteArray &data)
{
    if (data.size() < 2)
        return TWFastImageType::None;
    const quint32 first = byteAt(data, 0);
    const quint32 second = byteAt(data, 1);
    if (first == 'B' && second == 'M')
        return TWFastImageType::BMP;
    if (first == 'G' && second == 'I')
        return TWFastImageType::GIF;
    if (first == 0xFF && second == 0xD8)
        return TWFastImageType::JPEG;
    if (first == 0x89 && second == 'P')
        return TWFastImageType::PNG;
    return TWFastImageType::None;
}

QSizeF TWFastImageHelper::parseSizeWithData(const QByteArray &data)
{
    switch (parseTypeWithData(data)) {
    case TWFastImageType::BMP:
        return parseSizeForBmpWithData(data);
    case TWFastImageType::GIF:
        return parseSizeForGifWithData(data);
    case TWFastImageType::JPEG:
        return parseSizeForJpegWithData(data);
    case TWFastImageType::PNG:
        return parseSizeForPngWithData(data);
    case TWFastImageType::None:
        break;
    }
    return kZeroSize;
}

QSizeF TWFastImageHelper::parseSizeForBmpWithData(const QByteArray &data)
{
    if (data.size() < 29)
        return kZeroSize;
    // A negative height marks a top-down bitmap; the image is just as tall.
    const qint64 height = qint32(littleEndian32(data, 22));
    return QSizeF(littleEndian32(data, 18), std::llabs(height));
}

QSizeF TWFastImageHelper::parseSizeForGifWithData(const QByteArray &data)
{
    if (data.size() < 11)
        return kZeroSize;
    return QSizeF(littleEndian16(data, 6), littleEndian16(data, 8));
}

QSizeF TWFastImageHelper::parseSizeForPngWithData(const QByteArray &data)
{
    if (data.size() < 25)
        return kZeroSize;
    return QSizeF(bigEndian32(data, 16), bigEndian32(data, 20));
}

QSizeF TWFastImageHelper::parseSizeForJpegWithData(const QByteArray &data)
{
    // Walks the marker segments, skipping each by its length without looking inside, until a frame
    // header. Every step needs its bytes to have arrived; otherwise the size is not known yet.
    const qsizetype length = data.size();
    if (length < 2)
        return kZeroSize;
    enum class State { Seek, Marker, Skip, Frame };
    State state = State::Seek;
    qsizetype p = 2;
    for (;;) {
        switch (state) {
        case State::Seek:
            if (!(p + 1 < length))
                return kZeroSize;
            if (byteAt(data, p++) == 0xFF)
                state = State::Marker;
            break;
        case State::Marker: {
            if (!(p + 1 < length))
                return kZeroSize;
            const quint32 marker = byteAt(data, p++);
            if (isStartOfFrame(marker))
                state = State::Frame;
            else if (marker == 0xD9)
                return kZeroSize; // end of image before any frame
            else if (marker != 0xFF)
                state = State::Skip;
            break;
        }
        case State::Skip:
            if (!(p + 2 < length))
                return kZeroSize;
            // The length counts its own two bytes; landing on the segment's last byte is harmless,
            // since Seek only stops at 0xFF.
            p = p + qsizetype(bigEndian16(data, p)) - 1;
            state = State::Seek;
            break;
        case State::Frame:
            if (!(p + 7 < length))
                return kZeroSize;
            return QSizeF(bigEndian16(data, p + 5), bigEndian16(data, p + 3));
        }
    }
}
