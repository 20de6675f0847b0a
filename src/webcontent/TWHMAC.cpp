/*
 * Computes a truncated hexadecimal HMAC with Qt's message authentication code. The program's
 * algorithm numbers are mapped to Qt hashes, and key and message are encoded with the given string
 * encoding.
 */
#include "TWHMAC.h"

#include <QMessageAuthenticationCode>

namespace {

// Key and message are used as C strings: everything from the first NUL on is not part of them.
QByteArray untilFirstNul(const QByteArray &bytes)
{
    // For "ab\0cd" the NUL is at index 2, which leaves "ab"; text without a NUL is kept whole.
    const qsizetype nul = bytes.indexOf('\0');
    return nul < 0 ? bytes : bytes.left(nul);
}

} // namespace

QString TWHMAC::HMACWithMessage(const QString &message, const QString &key, TWStringEncoding encoding,
                                int algorithm, int digestLength)
{
    QCryptographicHash::Algorithm hash;
    switch (algorithm) {
    case SHA1:
        hash = QCryptographicHash::Sha1;
        break;
    case MD5:
        hash = QCryptographicHash::Md5;
        break;
    case SHA256:
        hash = QCryptographicHash::Sha256;
        break;
    default:
        return {};
    }
    // The limit is in bytes: SHA-1 allows up to 20, and a length of 10 gives 20 hex characters.
    if (digestLength < 1 || digestLength > QCryptographicHash::hashLength(hash))
        return {};

    const QByteArray keyBytes = TWEncodedBytes(key, encoding);
    const QByteArray messageBytes = TWEncodedBytes(message, encoding);
    if (keyBytes.isNull() || messageBytes.isNull())
        return {};

    const QByteArray mac =
        QMessageAuthenticationCode::hash(untilFirstNul(messageBytes), untilFirstNul(keyBytes), hash);
    return QString::fromLatin1(mac.left(digestLength).toHex());
}
