/*
 * Validates a link target by parsing it strictly, refusing any text with a space, then resolving
 * it against the page's address and checking the scheme as written: the link's own, or the base's
 * when the link has none.
 */
#include "webcontent/TWLinkValidator.h"

#include <QRegularExpression>
#include <QUrl>

namespace {

// The scheme as the text writes it; QUrl would lower-case it, and "HTTP" must not pass.
QString writtenScheme(const QString &text)
{
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*):"));
    const QRegularExpressionMatch match = scheme.match(text);
    return match.hasMatch() ? match.captured(1) : QString();
}

} // namespace

QUrl TWLinkValidator::strictUrl(const QString &text)
{
    // Refused before parsing, so a space is never encoded into an address.
    if (text.contains(QLatin1Char(' ')))
        return {};
    return QUrl(text, QUrl::StrictMode);
}

QString TWLinkValidator::absoluteUrlWithUrlString(const QString &urlString, const QString &baseUrlString)
{
    const QUrl url = strictUrl(urlString);
    if (!url.isValid())
        return {};
    QString scheme = writtenScheme(urlString);
    QUrl absolute = url;
    if (!baseUrlString.isNull()) {
        const QUrl base = strictUrl(baseUrlString);
        if (!base.isValid())
            return {};
        if (scheme.isEmpty())
            scheme = writtenScheme(baseUrlString);
        absolute = base.resolved(url);
    }
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http") && scheme != QLatin1String("file"))
        return {};
    return absolute.toString(QUrl::FullyEncoded);
}
