/*
 * Checks the digest and HMAC helpers against published test vectors and against each other. Each
 * vector is digested three ways for each algorithm that has an expected value: from bytes as hex,
 * from text as hex, and as raw bytes, with the raw bytes compared to the expected hex decoded.
 * Further tests pin the hex format, show that the text encoding decides which bytes are digested,
 * and show when a call returns null. The HMAC tests also show that key and message end at their
 * first NUL, and which output lengths and algorithms are refused.
 */
#include "webcontent/TWDigest.h"
#include "webcontent/TWHMAC.h"

#include <gtest/gtest.h>

namespace {

// One input with its expected lower-case hex per algorithm; a null pointer makes the loop below
// skip that algorithm for this input.
struct DigestVector
{
    const char *name;
    QByteArray input;
    const char *md5;
    const char *sha1;
    const char *sha256;
};

// Builds the "digits x8" input: the ten digits repeated eight times, 80 bytes in all.
QByteArray repeated(const char *text, int times)
{
    return QByteArray(text).repeated(times);
}

// MD5 from RFC 1321's test suite, SHA-1 and SHA-256 from FIPS 180's examples; a null entry means the
// publication gives no value for that input.
const DigestVector kVectors[] = {
    {"empty", QByteArray(""), "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"a", QByteArray("a"), "0cc175b9c0f1b6a831c399e269772661", nullptr, nullptr},
    {"abc", QByteArray("abc"), "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"message digest", QByteArray("message digest"), "f96b697d7cb7938d525a2f31aaf161d0", nullptr, nullptr},
    {"alphabet", QByteArray("abcdefghijklmnopqrstuvwxyz"), "c3fcd3d76192e4007dfb496cca67e13b", nullptr, nullptr},
    {"alphanumeric", QByteArray("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
     "d174ab98d277d9f5a5611c2c9f419d9f", nullptr, nullptr},
    {"digits x8", repeated("1234567890", 8), "57edf4a22be3c955ac49da2e2107b67a", nullptr, nullptr},
    {"two blocks", QByteArray("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"), nullptr,
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
};

TEST(Digest, PublishedVectorsAsBytesTextAndHex)
{
    for (const DigestVector &v : kVectors) {
        SCOPED_TRACE(v.name);
        // fromLatin1 maps each byte to the code point of the same value, and every input here is
        // ASCII, so encoding this text as UTF-8 gives back the same bytes and the text overload
        // must give the same digest.
        const QString text = QString::fromLatin1(v.input);
        // The overloads share one name; the pointer types in this table pick the bytes, text and
        // raw forms apart.
        const struct
        {
            const char *expected;
            QString (*hexOfBytes)(const QByteArray &);
            QString (*hexOfText)(const QString &, TWStringEncoding);
            QByteArray (*rawOfBytes)(const QByteArray &);
        } kinds[] = {{v.md5, MD5HexDigest, MD5HexDigest, MD5Digest},
                     {v.sha1, SHA1HexDigest, SHA1HexDigest, SHA1Digest},
                     {v.sha256, SHA256HexDigest, SHA256HexDigest, SHA256Digest}};
        for (const auto &kind : kinds) {
            if (!kind.expected)
                continue;
            const QString expected = QString::fromLatin1(kind.expected);
            EXPECT_EQ(kind.hexOfBytes(v.input), expected);
            EXPECT_EQ(kind.hexOfText(text, QStringConverter::Utf8), expected);
            // Decoding the expected hex ties the raw digest to the hex form byte for byte.
            EXPECT_EQ(kind.rawOfBytes(v.input), QByteArray::fromHex(kind.expected));
        }
    }
}

TEST(Digest, HexIsLowerCaseFixedLengthWithLeadingZeros)
{
    // Inputs whose digests start with a zero byte or nibble, so a formatter that drops leading zeros
    // or pads wrongly shows up in the length.
    const struct
    {
        QByteArray input;
        QString (*hex)(const QByteArray &);
        int length;
        const char *expected;
    } cases[] = {
        {QByteArray("abc"), SHA1HexDigest, 40, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {QByteArray("363"), MD5HexDigest, 32, "00411460f7c92d2124a67ea0f4cb5f85"},
        {QByteArray("xyz"), SHA256HexDigest, 64, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input.constData());
        const QString hex = c.hex(c.input);
        // Two hex digits per digest byte: 16 MD5 bytes give 32, 20 SHA-1 bytes give 40 and 32
        // SHA-256 bytes give 64, so any dropped leading zero shortens the string.
        EXPECT_EQ(hex.size(), c.length);
        EXPECT_EQ(hex, hex.toLower());
        // The "xyz" case has no expected value, so only its length and case are checked.
        if (c.expected) {
            EXPECT_EQ(hex, QString::fromLatin1(c.expected));
        }
    }
}

TEST(Digest, TextIsDigestedInItsEncoding)
{
    const QString cafe = QStringLiteral("caf\u00e9");
    // With no encoding given, text is digested as UTF-8, where the é becomes the two bytes C3 A9.
    EXPECT_EQ(MD5HexDigest(cafe), MD5HexDigest(QByteArray("caf\xc3\xa9")));
    EXPECT_EQ(MD5HexDigest(cafe, QStringConverter::Latin1), MD5HexDigest(QByteArray("caf\xe9")));
    // The same text gives different digests in the two encodings, so the encoding argument really
    // changes the bytes digested.
    EXPECT_NE(MD5HexDigest(cafe), MD5HexDigest(cafe, QStringConverter::Latin1));

    // Text the encoding cannot hold has no digest; no text has none either; empty text has one.
    EXPECT_TRUE(MD5HexDigest(QStringLiteral("\u20ac"), QStringConverter::Latin1).isNull());
    // The raw overload refuses unencodable text in the same way as the hex overload.
    EXPECT_TRUE(SHA256Digest(QStringLiteral("\u20ac"), QStringConverter::Latin1).isNull());
    // A null string gives a null digest, while empty text and empty bytes both give the digest of
    // empty input.
    EXPECT_TRUE(MD5HexDigest(QString()).isNull());
    EXPECT_EQ(MD5HexDigest(QStringLiteral("")), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    EXPECT_EQ(MD5HexDigest(QByteArray()), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
}

TEST(Digest, HmacPublishedVectors)
{
    // Keys and data are built from code points up to 0xdd; the cases using them pass Latin-1 so
    // that each character becomes a single byte, as the published vectors require.
    const QString key0b20 = QString(20, QChar(0x0b));
    const QString keyAa20 = QString(20, QChar(0xaa));
    const QString keyAa131 = QString(131, QChar(0xaa));
    const QString data0xdd = QString(50, QChar(0xdd));
    const auto latin1 = QStringConverter::Latin1;
    const struct
    {
        const char *name;
        // The pointer's parameters are the message, then the key, then the encoding.
        QString (*hmac)(const QString &, const QString &, TWStringEncoding);
        QString message;
        QString key;
        TWStringEncoding encoding;
        const char *expected;
    } cases[] = {
        // RFC 4231 test cases 1, 2, 3 and 6 (HMAC-SHA-256).
        {"4231-1", SHA256HMACWithKey, QStringLiteral("Hi There"), key0b20, QStringConverter::Utf8,
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"4231-2", SHA256HMACWithKey, QStringLiteral("what do ya want for nothing?"), QStringLiteral("Jefe"),
         QStringConverter::Utf8, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"4231-3", SHA256HMACWithKey, data0xdd, keyAa20, latin1,
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"4231-6", SHA256HMACWithKey, QStringLiteral("Test Using Larger Than Block-Size Key - Hash Key First"),
         keyAa131, latin1, "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        // RFC 2104 and RFC 2202 for the other two algorithms.
        {"md5", MD5HMACWithKey, QStringLiteral("Hi There"), QString(16, QChar(0x0b)), QStringConverter::Utf8,
         "9294727a3638bb1c13f48ef8158bfc9d"},
        {"sha1", SHA1HMACWithKey, QStringLiteral("what do ya want for nothing?"), QStringLiteral("Jefe"),
         QStringConverter::Utf8, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each algorithm is checked against its published hex result.
        EXPECT_EQ(c.hmac(c.message, c.key, c.encoding), QString::fromLatin1(c.expected));
    }
}

TEST(Digest, HmacTakesKeyAndMessageAsCStringsAndRefusesBadArguments)
{
    const QString key = QStringLiteral("Jefe");
    const QString message = QStringLiteral("what do ya want for nothing?");
    const QString reference = SHA256HMACWithKey(message, key);
    // Adding a NUL and more text to both the message and the key leaves the result unchanged: both
    // are read only up to their first NUL.
    EXPECT_EQ(SHA256HMACWithKey(message + QChar(0) + QStringLiteral("tail"), key + QChar(0) + QStringLiteral("x")),
              reference);

    // The last argument is an output length in bytes: 16 bytes give the first 32 hex digits of the
    // 64-digit SHA-256 result.
    EXPECT_EQ(TWHMAC::HMACWithMessage(message, key, QStringConverter::Utf8, TWHMAC::SHA256, 16),
              reference.left(32));
    // A length of 33 is longer than the 32 bytes SHA-256 yields, and gives null.
    EXPECT_TRUE(TWHMAC::HMACWithMessage(message, key, QStringConverter::Utf8, TWHMAC::SHA256, 33).isNull());
    // Passing 7 as the algorithm gives null.
    EXPECT_TRUE(TWHMAC::HMACWithMessage(message, key, QStringConverter::Utf8, 7, 16).isNull());
    // A key that Latin-1 cannot encode makes the HMAC null, as unencodable text does for the
    // digests.
    EXPECT_TRUE(SHA1HMACWithKey(message, QStringLiteral("\u20ac"), QStringConverter::Latin1).isNull());
}

} // namespace
