/*
 * Tests the offline part of the fast image probe. TWFastImageHelper names the image type from the
 * first bytes. It reads width and height from whatever prefix of a PNG, GIF, BMP or JPEG file has
 * arrived, answering zero by zero until the bytes suffice. The fixture builders png, gif, bmp,
 * jpeg, jpegSegment and jpegFrame make the files.
 */
#include "FastImageFixtures.h"

#include "webcontent/TWFastImageHelper.h"

#include <gtest/gtest.h>

using namespace fastimage;

namespace {

TEST(FastImageHelper, TypeFromTheFirstTwoBytes)
{
    const struct
    {
        QByteArray bytes;
        TWFastImageType type;
    } cases[] = {
        {QByteArray("BM"), TWFastImageType::BMP},
        {QByteArray("GIF87a"), TWFastImageType::GIF},
        {QByteArray("\xff\xd8\xff", 3), TWFastImageType::JPEG},
        {QByteArray("\x89P", 2), TWFastImageType::PNG},
        {QByteArray("<!DOCTYPE html>"), TWFastImageType::None},
        {QByteArray("\x89"), TWFastImageType::None},
        {QByteArray(), TWFastImageType::None},
    };
    // A lone 0x89 and an empty array both give None, because two bytes are needed to tell a type.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes.toHex().constData());
        EXPECT_EQ(TWFastImageHelper::parseTypeWithData(c.bytes), c.type);
    }
}

TEST(FastImageHelper, SizesAndTheBytesTheyNeed)
{
    // The frame loses its first byte, so the three 0xFF bytes placed before it lead straight into
    // its marker, which the parser must read past.
    const QByteArray fillBytes = kJpegStart + jpegSegment(0xE0, 14) + QByteArray(3, '\xff') +
                                 jpegFrame(800, 600).mid(1) + kJpegEnd;
    const QByteArray longApp = jpeg(1024, 768, 40000);
    // This is the frame's offset in the file. It is used to cut the file one byte before, and
    // exactly at, the point the parser needs.
    const qsizetype frameAt = longApp.indexOf(jpegFrame(1024, 768));
    const struct
    {
        const char *name;
        QByteArray bytes;
        QSizeF size;
    } cases[] = {
        {"png", png(1920, 1080), QSizeF(1920, 1080)},
        {"png, 24 bytes", png(1920, 1080).left(24), QSizeF(0, 0)},
        {"png, 25 bytes", png(1920, 1080).left(25), QSizeF(1920, 1080)},
        {"png beyond 2^31", png(0xFFFFFFFF, 1), QSizeF(4294967295.0, 1)},
        {"gif 640x480", gif(640, 480), QSizeF(640, 480)},
        {"gif, 10 bytes", gif(640, 480).left(10), QSizeF(0, 0)},
        {"bmp", bmp(300, 200), QSizeF(300, 200)},
        {"bmp, bottom-up", bmp(300, -200), QSizeF(300, 200)},
        {"bmp, most negative height", bmp(1, INT32_MIN), QSizeF(1, 2147483648.0)},
        {"bmp, 28 bytes", bmp(300, 200).left(28), QSizeF(0, 0)},
        {"jpeg", jpeg(320, 240), QSizeF(320, 240)},
        {"jpeg, progressive frame", kJpegStart + jpegFrame(10, 20, 0xC2), QSizeF(10, 20)},
        {"jpeg, fill bytes before the frame marker", fillBytes, QSizeF(800, 600)},
        {"jpeg, frame after a long segment", longApp, QSizeF(1024, 768)},
        {"jpeg, frame header one byte short", longApp.left(frameAt + 2 + 7), QSizeF(0, 0)},
        {"jpeg, frame header complete", longApp.left(frameAt + 2 + 8), QSizeF(1024, 768)},
        {"jpeg, cut inside the long segment", longApp.left(20000), QSizeF(0, 0)},
        {"jpeg, end of image first", kJpegStart + jpegSegment(0xE0, 14) + kJpegEnd + jpegFrame(5, 5),
         QSizeF(0, 0)},
        {"jpeg, Huffman table is no frame", kJpegStart + jpegSegment(0xC4, 30) + jpegFrame(7, 9), QSizeF(7, 9)},
        {"jpeg, zero segment length", kJpegStart + QByteArray("\xff\xe0\x00\x00", 4) + jpegFrame(3, 4),
         QSizeF(3, 4)},
        {"html", QByteArray("<!DOCTYPE html><html></html>"), QSizeF(0, 0)},
    };
    // The table shows several limits. A PNG needs 25 bytes and a GIF more than 10. A BMP height of
    // INT32_MIN comes out as 2147483648 instead of overflowing. A JPEG frame needs 8 bytes past
    // its marker, and an end-of-image marker stops the search. Neither a Huffman table nor a zero
    // segment length is taken for the frame.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TWFastImageHelper::parseSizeWithData(c.bytes), c.size);
    }
}

TEST(FastImageHelper, EveryPrefixIsReadSafely)
{
    // Each parser sees every cut of its file; AddressSanitizer checks that none reads past the end,
    // and a size, once known, stays the same as more bytes arrive.
    for (const QByteArray &file : {png(33, 44), gif(33, 44), bmp(33, -44), jpeg(33, 44, 300)}) {
        // Zero by zero is the null size, so a size counts as known from the first prefix that
        // yields anything else.
        QSizeF known(0, 0);
        for (qsizetype length = 0; length <= file.size(); ++length) {
            const QByteArray prefix(file.constData(), length);
            const QSizeF size = TWFastImageHelper::parseSizeWithData(QByteArray::fromRawData(prefix.constData(), length));
            if (!known.isNull()) {
                EXPECT_EQ(size, known);
            }
            known = size;
        }
        EXPECT_EQ(known, QSizeF(33, 44));
    }
}

} // namespace
