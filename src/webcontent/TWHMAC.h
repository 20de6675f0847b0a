#pragma once

#include "TWDigest.h"

class TWHMAC
{
public:
    // Algorithm numbers, as the rest of the program passes them.
    enum Algorithm { SHA1 = 0, MD5 = 1, SHA256 = 2 };

    // The HMAC of `message` under `key` as hexadecimal text of `digestLength` bytes. Key and message
    // end at their first NUL character, as C strings would. Null for an unknown algorithm, a length
    // outside 1..the algorithm's digest size, or text the encoding cannot represent.
    static QString HMACWithMessage(const QString &message, const QString &key, TWStringEncoding encoding,
                                   int algorithm, int digestLength);
};
