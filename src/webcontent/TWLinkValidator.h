// Decides which link targets survive: only absolute web and file addresses.
#pragma once

#include <QString>
#include <QUrl>

class TWLinkValidator
{
public:
    // The absolute address of `urlString` (resolved against `baseUrlString` when one is given), or
    // a null text when either does not parse or the scheme, exactly as written, is not "https",
    // "http" or "file".
    static QString absoluteUrlWithUrlString(const QString &urlString, const QString &baseUrlString);

    // The address the text names, or an invalid one when the text is no address as written: nothing
    // is repaired (QUrl's tolerant mode would encode spaces and stray percent signs).
    static QUrl strictUrl(const QString &text);
};
