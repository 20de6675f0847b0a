// Digests of bytes and of text: MD5 (the clip de-duplication digest and the note service's resource
// hash), SHA-1 and SHA-256, raw or as lower-case hexadecimal, and HMAC of text.
//
// Text is turned into bytes in the given encoding first (UTF-8 unless named). A null QString stands
// for "no text" and gives a null result, and so does text the encoding cannot represent; an empty
// text is the digest of zero bytes. A byte array is always digested (null and empty are zero bytes).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringConverter>

using TWStringEncoding = QStringConverter::Encoding;

// Raw digests: 16, 20 and 32 bytes.
QByteArray MD5Digest(const QByteArray &data);
QByteArray SHA1Digest(const QByteArray &data);
QByteArray SHA256Digest(const QByteArray &data);

// Hexadecimal digests: 32, 40 and 64 lower-case digits, leading zeros kept.
QString MD5HexDigest(const QByteArray &data);
QString SHA1HexDigest(const QByteArray &data);
QString SHA256HexDigest(const QByteArray &data);

QByteArray MD5Digest(const QString &text, TWStringEncoding encoding = QStringConverter::Utf8);
QByteArray SHA1Digest(const QString &text, TWStringEncoding encoding = QStringConverter::Utf8);
QByteArray SHA256Digest(const QString &text, TWStringEncoding encoding = QStringConverter::Utf8);

QString MD5HexDigest(const QString &text, TWStringEncoding encoding = QStringConverter::Utf8);
QString SHA1HexDigest(const QString &text, TWStringEncoding encoding = QStringConverter::Utf8);
QString SHA256HexDigest(const QString &text, TWStringEncoding encoding = QStringConverter::Utf8);

// HMAC of `message` under `key`, as 32, 40 and 64 hexadecimal digits.
QString MD5HMACWithKey(const QString &message, const QString &key,
                       TWStringEncoding encoding = QStringConverter::Utf8);
QString SHA1HMACWithKey(const QString &message, const QString &key,
                        TWStringEncoding encoding = QStringConverter::Utf8);
QString SHA256HMACWithKey(const QString &message, const QString &key,
                          TWStringEncoding encoding = QStringConverter::Utf8);

// The bytes of `text` in `encoding`, or a null array for a null text or one the encoding cannot
// represent.
QByteArray TWEncodedBytes(const QString &text, TWStringEncoding encoding);
