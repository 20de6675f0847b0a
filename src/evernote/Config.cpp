/*
 * Turns the configured host into the note service's base address and vets service addresses: https
 * for any host, plain http only for a loopback one.
 */
#include "evernote/Config.h"

#include <QHostAddress>

namespace evernote {

namespace {

bool isLoopbackHost(const QString &host)
{
    // "localhost" in any case counts without a lookup; other names are never resolved, and a
    // non-literal host gives a null QHostAddress and is refused.
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

bool isAcceptableServiceUrl(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    return url.scheme() == QLatin1String("http") && isLoopbackHost(url.host());
}

QUrl Config::serviceUrl() const
{
    const QString trimmed = host.trimmed();
    if (trimmed.isEmpty())
        return {};
    QUrl url = trimmed.contains(QLatin1String("://"))
                   ? QUrl(trimmed, QUrl::StrictMode)
                   : QUrl(QStringLiteral("https://") + trimmed, QUrl::StrictMode);
    // A lone "/" path is allowed and dropped at the end.
    const bool hasPath = !url.path().isEmpty() && url.path() != QLatin1String("/");
    if (!isAcceptableServiceUrl(url) || hasPath || url.hasQuery() || url.hasFragment() ||
        !url.userInfo().isEmpty())
        return {};
    url.setPath(QString());
    return url;
}

bool Config::isComplete() const
{
    return !consumerKey.trimmed().isEmpty() && !consumerSecret.isEmpty() && serviceUrl().isValid();
}

QString Config::returnScheme() const
{
    // Lowercased from the trimmed key.
    return QStringLiteral("en-") + consumerKey.trimmed().toLower();
}

} // namespace evernote
