// Decides which link targets survive: only absolute web and file addresses.
#pragma once

#include <QString>

class TWLinkValidator
{
public:
    // The absolute address of `urlString` (resolved against `baseUrlString` when one is given), or
    // a null text when either does not parse or the scheme, exactly as written, is not "https",
    // "http" or "file".
    static QString absoluteUrlWithUrlString(const QString &urlString, const QString &baseUrlString);
};
