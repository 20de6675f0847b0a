/*
 * Computes MD5, SHA-1 and SHA-256 digests with QCryptographicHash, raw or as hexadecimal, and
 * HMACs through TWHMAC. The text overloads turn text into bytes with TWEncodedBytes first. A null
 * array from there passes through textDigest and hexOf as a null result, so a null or unencodable
 * text never yields the digest of some other bytes.
 */
#include "TWDigest.h"

#include "TWHMAC.h"

#include <QCryptographicHash>
#include <QStringEncoder>

namespace {

QByteArray digestOf(const QByteArray &data, QCryptographicHash::Algorithm algorithm)
{
    return QCryptographicHash::hash(data, algorithm);
}

QString hexOf(const QByteArray &digest)
{
    // A null digest, which only the text path produces, stays a null text instead of becoming an
    // empty string.
    if (digest.isNull())
        return {};
    return QString::fromLatin1(digest.toHex());
}

QByteArray textDigest(const QString &text, TWStringEncoding encoding, QCryptographicHash::Algorithm algorithm)
{
    const QByteArray bytes = TWEncodedBytes(text, encoding);
    if (bytes.isNull())
        return {};
    return digestOf(bytes, algorithm);
}

} // namespace

QByteArray TWEncodedBytes(const QString &text, TWStringEncoding encoding)
{
    if (text.isNull())
        return {};
    // A non-null empty array, so the caller digests zero bytes; a null array here would read as a
    // failed encoding.
    if (text.isEmpty())
        return QByteArray("");
    QStringEncoder encoder(encoding);
    QByteArray bytes = encoder.encode(text);
    // Text the encoder reports an error for gives a null array, which the digest functions pass on
    // as a null result.
    if (encoder.hasError())
        return {};
    return bytes;
}

QByteArray MD5Digest(const QByteArray &data) { return digestOf(data, QCryptographicHash::Md5); }
QByteArray SHA1Digest(const QByteArray &data) { return digestOf(data, QCryptographicHash::Sha1); }
QByteArray SHA256Digest(const QByteArray &data) { return digestOf(data, QCryptographicHash::Sha256); }

QString MD5HexDigest(const QByteArray &data) { return hexOf(MD5Digest(data)); }
QString SHA1HexDigest(const QByteArray &data) { return hexOf(SHA1Digest(data)); }
QString SHA256HexDigest(const QByteArray &data) { return hexOf(SHA256Digest(data)); }

QByteArray MD5Digest(const QString &text, TWStringEncoding encoding)
{
    return textDigest(text, encoding, QCryptographicHash::Md5);
}
QByteArray SHA1Digest(const QString &text, TWStringEncoding encoding)
{
    return textDigest(text, encoding, QCryptographicHash::Sha1);
}
QByteArray SHA256Digest(const QString &text, TWStringEncoding encoding)
{
    return textDigest(text, encoding, QCryptographicHash::Sha256);
}

QString MD5HexDigest(const QString &text, TWStringEncoding encoding) { return hexOf(MD5Digest(text, encoding)); }
QString SHA1HexDigest(const QString &text, TWStringEncoding encoding) { return hexOf(SHA1Digest(text, encoding)); }
QString SHA256HexDigest(const QString &text, TWStringEncoding encoding)
{
    return hexOf(SHA256Digest(text, encoding));
}

QString MD5HMACWithKey(const QString &message, const QString &key, TWStringEncoding encoding)
{
    // 16, 20 and 32 are the output sizes in bytes of MD5, SHA-1 and SHA-256; in hexadecimal they
    // become 32, 40 and 64 digits.
    return TWHMAC::HMACWithMessage(message, key, encoding, TWHMAC::MD5, 16);
}
QString SHA1HMACWithKey(const QString &message, const QString &key, TWStringEncoding encoding)
{
    return TWHMAC::HMACWithMessage(message, key, encoding, TWHMAC::SHA1, 20);
}
QString SHA256HMACWithKey(const QString &message, const QString &key, TWStringEncoding encoding)
{
    return TWHMAC::HMACWithMessage(message, key, encoding, TWHMAC::SHA256, 32);
}
