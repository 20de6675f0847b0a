#include "Views/PreviewRemoteImages.h"

#include "platform/HttpClient.h"
#include "platform/Logging.h"

#include <QBuffer>
#include <QDir>
#include <QFutureWatcher>
#include <QPointer>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include <algorithm>

namespace PreviewRemoteImages {

namespace {

// A scheme must be known to the web engine before the application object exists.
void registerScheme()
{
    QWebEngineUrlScheme scheme(kScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    // Reachable from the preview's local page, never a place pages may navigate to or read from.
    scheme.setFlags(QWebEngineUrlScheme::LocalAccessAllowed | QWebEngineUrlScheme::NoAccessAllowed);
    QWebEngineUrlScheme::registerScheme(scheme);
}
Q_CONSTRUCTOR_FUNCTION(registerScheme)

bool isWebScheme(const QString &scheme)
{
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

} // namespace

QStringList imageContentTypes()
{
    return {QStringLiteral("image/png"),  QStringLiteral("image/jpeg"),    QStringLiteral("image/gif"),
            QStringLiteral("image/webp"), QStringLiteral("image/svg+xml"), QStringLiteral("image/bmp"),
            QStringLiteral("image/avif"), QStringLiteral("image/x-icon"),  QStringLiteral("image/vnd.microsoft.icon")};
}

// The remote address travels as the hex of its encoded form: nothing in it can be read as part of
// the program's own address.
QUrl schemeUrlFor(const QUrl &url)
{
    QUrl schemeUrl;
    schemeUrl.setScheme(QString::fromLatin1(kScheme));
    schemeUrl.setPath(QString::fromLatin1(url.toEncoded().toHex()));
    return schemeUrl;
}

QUrl remoteUrlOf(const QUrl &schemeUrl)
{
    if (schemeUrl.scheme() != QLatin1String(kScheme))
        return {};
    const QUrl url = QUrl::fromEncoded(QByteArray::fromHex(schemeUrl.path().toLatin1()), QUrl::StrictMode);
    if (!url.isValid() || !isWebScheme(url.scheme()) || url.host().isEmpty())
        return {};
    return url;
}

RequestInterceptor *setUpProfile(QWebEngineProfile *profile)
{
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    // No page of the preview ever sets or sends a cookie.
    profile->cookieStore()->setCookieFilter(
        [](const QWebEngineCookieStore::FilterRequest &) { return false; });
    auto *interceptor = new RequestInterceptor(profile);
    profile->setUrlRequestInterceptor(interceptor);
    profile->installUrlSchemeHandler(kScheme, new SchemeHandler(profile));
    return interceptor;
}

bool LocalFiles::contains(const QString &path) const
{
    if (files.contains(path))
        return true;
    const auto under = [&path](const QString &start) { return !start.isEmpty() && path.startsWith(start); };
    return std::any_of(prefixes.begin(), prefixes.end(), under) ||
           std::any_of(folders.begin(), folders.end(),
                       [&](const QString &folder) { return under(folder + QLatin1Char('/')); });
}

void RequestInterceptor::setLocalFiles(LocalFiles files)
{
    QMutexLocker lock(&m_mutex);
    m_localFiles = std::move(files);
}

void RequestInterceptor::interceptRequest(QWebEngineUrlRequestInfo &info)
{
    const QUrl url = info.requestUrl();
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("qrc") || scheme == QLatin1String("data") || scheme == QLatin1String(kScheme))
        return;
    if (scheme == QLatin1String("file")) {
        // A clip's markup may name any file: the page has no reason to read one the session does not
        // hold, even though nothing of it leaves the machine. ".." is resolved before the comparison.
        const QString path = url.host().isEmpty() ? QDir::cleanPath(url.toLocalFile()) : QString();
        QMutexLocker lock(&m_mutex);
        if (!path.isEmpty() && m_localFiles.contains(path))
            return;
        lock.unlock();
        TW_LOG_WARN(QStringLiteral("preview page: refused to read a file the session does not hold"));
        info.block(true);
        return;
    }
    if (isWebScheme(scheme) && info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeImage &&
        !url.host().isEmpty()) {
        info.redirect(schemeUrlFor(url));
        return;
    }
    info.block(true);
}

void SchemeHandler::requestStarted(QWebEngineUrlRequestJob *job)
{
    const QUrl url = remoteUrlOf(job->requestUrl());
    if (url.isEmpty() || job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::UrlInvalid);
        return;
    }
    platform::HttpRequest request = platform::HttpRequest::get(url, imageContentTypes());
    request.maxBodySize = kMaxImageBytes;
    request.connectTimeout = kConnectTimeout;
    request.totalTimeout = kTotalTimeout;
    // The clip's markup chose the address: a picture never makes this computer or its networks
    // answer, however the address is written or wherever it redirects.
    request.peers = platform::HttpPeers::PublicOnly;
    const platform::HttpTask task = platform::HttpClient::shared().start(request);

    // The job goes when the page no longer wants the picture (another page loads, the view closes):
    // the transfer goes with it.
    QPointer<QWebEngineUrlRequestJob> alive(job);
    auto *watcher = new QFutureWatcher<platform::HttpResult>(job);
    QObject::connect(job, &QObject::destroyed, [transfer = task.transfer] { transfer->cancel(); });
    QObject::connect(watcher, &QFutureWatcher<platform::HttpResult>::finished, job, [alive, watcher] {
        if (!alive)
            return;
        const platform::HttpResult result = watcher->result();
        if (!result.isOk()) {
            TW_LOG_WARN(QStringLiteral("preview page: picture not loaded: %1")
                            .arg(result.error.localizedDescription()));
            alive->fail(QWebEngineUrlRequestJob::RequestFailed);
            return;
        }
        auto *body = new QBuffer(alive);
        body->setData(result.response.body);
        body->open(QIODevice::ReadOnly);
        alive->reply(result.response.mimeType.toLatin1(), body);
    });
    watcher->setFuture(task.future);
}

} // namespace PreviewRemoteImages
