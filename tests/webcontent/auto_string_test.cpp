#include "webcontent/TWAutoString.h"

#include <QStringEncoder>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

TEST(AutoString, DetectsAndDecodesWindows1252CurlyQuotes)
{
    const QByteArray bytes("He said \x93hello\x94 and \x93goodbye\x94 to the people of the town.");
    TWAutoString decoder;
    ASSERT_EQ(decoder.detectedEncoding(bytes).toLower(), QStringLiteral("windows-1252"));
    EXPECT_EQ(TWAutoString::stringWithData(bytes),
              QStringLiteral("He said \u201chello\u201d and \u201cgoodbye\u201d to the people of the town."));
}

TEST(AutoString, UnconfidentDetectionDecodesAsUtf8)
{
    const QByteArray emoji("\xf0\x9f\x98\x80");
    TWAutoString decoder;
    ASSERT_EQ(decoder.detectedEncoding(emoji), QString());
    EXPECT_EQ(decoder.stringFromData(emoji), QStringLiteral("\U0001F600"));
    EXPECT_EQ(TWAutoString::stringWithData(emoji, QString()), QStringLiteral("\U0001F600"));
    EXPECT_EQ(TWAutoString::stringWithData(QByteArray()), QStringLiteral(""));
    EXPECT_FALSE(TWAutoString::stringWithData(QByteArray()).isNull());
}

// UTF-16 without a byte-order mark and without a charset: the detector names a single-byte set, whose
// text ended at the first NUL.
TEST(AutoString, PlainUtf16WithoutAByteOrderMarkIsUtf16)
{
    const QString page = QStringLiteral("<html><head><title>Caf\u00e9</title></head><body><p>Cr\u00e8me "
                                        "br\u00fbl\u00e9e, \u20ac 5 \u2014 ask inside.</p></body></html>\n")
                             .repeated(20);
    QByteArray littleEndian;
    QByteArray bigEndian;
    for (QChar c : page) {
        const char16_t unit = c.unicode();
        littleEndian += char(unit & 0xFF);
        littleEndian += char(unit >> 8);
        bigEndian += char(unit >> 8);
        bigEndian += char(unit & 0xFF);
    }
    EXPECT_EQ(TWAutoString::stringWithData(littleEndian), page);
    EXPECT_EQ(TWAutoString::stringWithData(bigEndian), page);
    // Text that is mostly Chinese has NULs only in its markup (and one in a character whose low byte
    // is 0, U+6700).
    const QString chinese =
        QStringLiteral("<p>\u6d77\u6e2f\u7684\u6f6e\u6c50\u8868\u5df2\u7ecf\u53d1\u5e03\uff0c\u8239\u4e3b"
                       "\u4eec\u5e94\u5f53\u4ed4\u7ec6\u9605\u8bfb\u3002</p><p>\u6700\u9ad8\u7684\u6f6e"
                       "\u6c34\u5c06\u5728\u5468\u672b\u5230\u6765\u3002</p>");
    QStringEncoder toLittleEndian(QStringConverter::Utf16LE);
    QStringEncoder toBigEndian(QStringConverter::Utf16BE);
    EXPECT_EQ(TWAutoString::stringWithData(toLittleEndian(chinese)), chinese);
    EXPECT_EQ(TWAutoString::stringWithData(toBigEndian(chinese)), chinese);
    // A short one too.
    EXPECT_EQ(TWAutoString::stringWithData(QByteArray("<\0p\0>\0a\0", 8)), QStringLiteral("<p>a"));
    // Bytes that only hold a NUL here and there are not UTF-16, and the NUL goes.
    EXPECT_EQ(TWAutoString::stringWithData(QByteArray("<p>plain\0text</p>", 18)),
              QStringLiteral("<p>plaintext</p>"));
    EXPECT_EQ(TWAutoString::stringWithData(QByteArray("<p>one</p>\0<p>two</p>", 21)),
              QStringLiteral("<p>one</p><p>two</p>"));
}

TEST(AutoString, ConversionTable)
{
    const struct
    {
        const char *name;
        QByteArray bytes;
        const char *charset;
        QString expected; // null: the conversion gives no text
    } cases[] = {
        {"a nul is dropped", QByteArray("before\0after", 12), "UTF-8", QStringLiteral("beforeafter")},
        {"nul from a two-byte set", QByteArray("a\0b\0\0\0c\0", 8), "UTF-16LE", QStringLiteral("abc")},
        {"invalid byte dropped",
         QByteArray("Gr\xc3\xbc\xff\xc3\x9f"
                    "e"),
         "UTF-8", QStringLiteral("Gr\u00fc\u00dfe")},
        {"invalid bytes at both ends", QByteArray("\x80x\xfe"), "UTF-8", QStringLiteral("x")},
        {"cut sequence at the end", QByteArray("caf\xc3\xa9 \xe2\x80"), "UTF-8",
         QStringLiteral("caf\u00e9 ")},
        {"cut shift_jis character", QByteArray("\x93\xfa\x96"), "SHIFT_JIS", QStringLiteral("\u65e5")},
        {"unknown set", QByteArray("abc"), "X-NO-SUCH-SET", QString()},
        {"set glibc cannot open", QByteArray("abc"), "X-ISO-10646-UCS-4-3412", QString()},
        {"shift_jis grows the output", QByteArray("\x93\xfa\x96\x7b\x8c\xea"), "SHIFT_JIS",
         QStringLiteral("\u65e5\u672c\u8a9e")},
        {"empty input", QByteArray(""), "windows-1252", QStringLiteral("")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString text = TWAutoString::stringWithData(c.bytes, QString::fromLatin1(c.charset));
        EXPECT_EQ(text.isNull(), c.expected.isNull());
        EXPECT_EQ(text, c.expected);
    }
}

TEST(AutoString, ACutLastCharacterLosesOnlyItself)
{
    // A download cut inside its last character: only that character goes.
    const QByteArray valid("Gr\xc3\xbc\xc3\x9f"
                           "e aus M\xc3\xbcnchen, sch\xc3\xb6ne Gr\xc3\xbc\xc3\x9f"
                           "e");
    const QByteArray cut = valid + QByteArray("\xe2\x80");
    TWAutoString decoder;
    ASSERT_EQ(decoder.detectedEncoding(cut), QStringLiteral("UTF-8"));
    EXPECT_EQ(decoder.stringFromData(cut), QString::fromUtf8(valid));

    // A NUL does not end the text.
    const QByteArray withNul = valid + QByteArray("\0tail \xe2\x80", 8);
    EXPECT_EQ(decoder.stringFromData(withNul), QString::fromUtf8(valid) + QStringLiteral("tail "));
}

TEST(AutoString, ValidUtf8BeyondAsciiIsUtf8WhateverTheGuess)
{
    // An English page with one non-ASCII character reads as Thai or Greek to the detector.
    const QByteArray page =
        QByteArray("<html><body><p>The quick brown fox jumps over the lazy dog.</p>").repeated(20);
    const struct
    {
        QByteArray bytes;
        QString expected;
    } cases[] = {
        {page + "<p>Home \xc2\xb7 News</p>",
         QString::fromUtf8(page) + QStringLiteral("<p>Home \u00b7 News</p>")},
        {page + "<p>M\xc3\xbcnchen</p>", QString::fromUtf8(page) + QStringLiteral("<p>M\u00fcnchen</p>")},
    };
    TWAutoString decoder;
    for (const auto &c : cases) {
        EXPECT_NE(decoder.detectedEncoding(c.bytes), QStringLiteral("UTF-8"))
            << "no longer a misdetected page";
        EXPECT_EQ(decoder.stringFromData(c.bytes), c.expected);
    }
    // Plain ASCII keeps the detected set: ISO-2022-JP is written in ASCII bytes.
    const QByteArray iso2022("\x1b$B$3$s$K$A$O\x1b(B");
    EXPECT_EQ(decoder.stringFromData(iso2022), QStringLiteral("\u3053\u3093\u306b\u3061\u306f"));
}

TEST(AutoString, FallbackNeverReadsPastTheBuffer)
{
    // Exactly sized heap buffers with no NUL behind them, so AddressSanitizer catches any read beyond
    // their end on the detection, conversion and fallback paths.
    const QByteArray valid("Gr\xc3\xbc\xc3\x9f"
                           "e aus M\xc3\xbcnchen, sch\xc3\xb6ne Gr\xc3\xbc\xc3\x9f"
                           "e");
    const QByteArray cut = valid + QByteArray("\xe2\x80");
    TWAutoString decoder;
    for (const QByteArray &source : {valid, cut}) {
        std::unique_ptr<char[]> heap(new char[size_t(source.size())]);
        memcpy(heap.get(), source.constData(), size_t(source.size()));
        const QString text = decoder.stringFromData(QByteArray::fromRawData(heap.get(), source.size()));
        EXPECT_EQ(text, QString::fromUtf8(valid));
    }
}

} // namespace
