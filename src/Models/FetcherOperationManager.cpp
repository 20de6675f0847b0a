/*
 * Turns a web address into decoded page text. fetchPageAsyncWithURLString builds a GET with the
 * manager's limits and the public-peers rule, hands it to the HTTP client, and chains a
 * synchronous continuation that passes the response through stringWithResponse. That check refuses
 * every type but text/html, then stringWithData tries the declared charset, strict UTF-8 and
 * finally detection, in that order. A failure at any step becomes an exception in the returned
 * future, so a finished future holds non-null text or an error. fetchStringAsyncWithURLString only
 * drops the address from the page.
 */
#include "Models/FetcherOperationManager.h"

#include "platform/Logging.h"
#include "platform/Task.h"
#include "webcontent/TWAutoString.h"

#include <QCoreApplication>
#include <QStringDecoder>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("FetcherOperationManager", text);
}

platform::Error fetchError(const QString &description)
{
    return platform::Error(FetcherOperationManager::kErrorDomain, FetcherOperationManager::kErrorCode,
                           {{platform::kLocalizedDescriptionKey, description}});
}

// An empty name also counts, so a response with no declared charset goes straight to strict UTF-8;
// the match ignores case, so "UTF-8" and "Utf8" both pass.
bool isUTF8Name(const QString &name)
{
    return name.isEmpty() || name.compare(QLatin1String("utf-8"), Qt::CaseInsensitive) == 0 ||
           name.compare(QLatin1String("utf8"), Qt::CaseInsensitive) == 0;
}

} // namespace

FetcherOperationManager::FetcherOperationManager(platform::HttpClient &client)
    : FetcherOperationManager(client, Limits())
{
}

FetcherOperationManager::FetcherOperationManager(platform::HttpClient &client, Limits limits)
    : m_client(&client), m_limits(limits)
{
}

FetcherOperationManager &FetcherOperationManager::manager()
{
    static FetcherOperationManager shared;
    return shared;
}

QStringList FetcherOperationManager::acceptableContentTypes()
{
    return {QStringLiteral("text/html"), QStringLiteral("text/plain")};
}

QFuture<QString> FetcherOperationManager::fetchStringAsyncWithURLString(const QString &urlString)
{
    // An error stored in the page future skips this mapping and passes through to the string
    // future unchanged.
    return fetchPageAsyncWithURLString(urlString).then(QtFuture::Launch::Sync,
                                                       [](const TWFetchedPage &page) { return page.text; });
}

QFuture<TWFetchedPage> FetcherOperationManager::fetchPageAsyncWithURLString(const QString &urlString)
{
    platform::HttpRequest request = platform::HttpRequest::get(QUrl(urlString), acceptableContentTypes());
    request.connectTimeout = m_limits.connectTimeout;
    request.stallTimeout = m_limits.stallTimeout;
    request.totalTimeout = m_limits.totalTimeout;
    request.maxBodySize = m_limits.maxBodySize;
    // Set on every request here rather than taken from Limits, so no choice of limits can reach
    // local addresses.
    request.peers = platform::HttpPeers::PublicOnly;
    return m_client->start(std::move(request))
        .future.then(QtFuture::Launch::Sync, [](const platform::HttpResult &result) {
            // Throwing the client's own error makes the returned future fail with it.
            if (!result.isOk())
                throw platform::TaskError(result.error);
            platform::Error error;
            TWFetchedPage page{stringWithResponse(result.response, &error), result.response.url};
            // Null text means stringWithResponse refused the type or the bytes, and it filled
            // error in both cases.
            if (page.text.isNull())
                throw platform::TaskError(error);
            return page;
        });
}

QString FetcherOperationManager::stringWithResponse(const platform::HttpResponse &response,
                                                    platform::Error *error)
{
    // An exact, case-sensitive match: "text/plain", though accepted by the request, is refused
    // here.
    if (response.mimeType != QLatin1String("text/html")) {
        TW_LOG_WARN(QStringLiteral("Unsupported URL Type: %1").arg(response.mimeType));
        if (error)
            *error = fetchError(tr("Unsupported type."));
        return {};
    }
    QString text = stringWithData(response.body, response.textEncodingName);
    if (text.isNull() && error)
        *error = fetchError(tr("Failed convert encoding."));
    return text;
}

QString FetcherOperationManager::stringWithData(const QByteArray &data, const QString &encodingName)
{
    QString text;
    if (!isUTF8Name(encodingName))
        text = TWAutoString::stringWithData(data, encodingName); // null when iconv does not know the set
    if (text.isNull()) {
        // Decodes the whole buffer at once; hasError catches invalid sequences, so unlabelled
        // non-UTF-8 bytes fall through to detection instead of becoming replacement characters.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        text = utf8(data);
        if (utf8.hasError())
            text = QString();
        else if (text.isNull())
            text = QLatin1String(""); // an empty page is text, if not much of one
    }
    // Last resort is detection on the raw bytes; null only when that fails too, which
    // stringWithResponse reports as an encoding failure.
    if (text.isNull())
        text = TWAutoString::stringWithData(data);
    return text;
}
