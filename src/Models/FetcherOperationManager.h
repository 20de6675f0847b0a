// Fetches the page of a copied web address as text, through the program's HTTP client: a GET that
// accepts "text/html" and "text/plain", a 2xx answer only, http and https only (also where a redirect
// points, so nothing from file:, data: or any other scheme is ever read), at most 10 MiB, and given
// up when the server does not connect, goes silent or takes too long. However the address came (a
// copy as text or as a link, another program's request, a change taken again or at the next start),
// the page comes from public servers only (platform::HttpPeers::PublicOnly), checked on every
// connection and redirect: never this computer, its local networks, link-local, carrier-NAT or
// unique-local addresses. An address that names one in its own text fails before anything is opened.
// A proxy the environment names is the user's own choice and is reached whatever it is.
//
// Only an HTML answer gives text: it is decoded with the charset the response declares (UTF-8 when
// it declares none, or one iconv does not know), and by detection when that gives no text. A plain
// text answer is refused as an unsupported type.
#pragma once

#include "platform/Error.h"
#include "platform/HttpClient.h"

#include <QFuture>
#include <QString>
#include <QUrl>

#include <chrono>

// A fetched page: its text and the address it finally came from (after redirects).
struct TWFetchedPage
{
    QString text;
    QUrl url;
};

class FetcherOperationManager
{
public:
    static inline const QString kErrorDomain = QStringLiteral("FetchOperationManagerDomain");
    // Both failures of this domain share the code; their descriptions tell them apart.
    static constexpr qint64 kErrorCode = 1;

    struct Limits
    {
        std::chrono::milliseconds connectTimeout{15000};
        // Silence (no byte of the answer) that ends the fetch long before the total time-out.
        std::chrono::milliseconds stallTimeout{15000};
        std::chrono::milliseconds totalTimeout{60000};
        qint64 maxBodySize = 10 * 1024 * 1024;
    };

    // `client` must outlive the manager.
    explicit FetcherOperationManager(platform::HttpClient &client = platform::HttpClient::shared());
    FetcherOperationManager(platform::HttpClient &client, Limits limits);

    // The shared instance, on the shared HTTP client, made once (thread-safe).
    static FetcherOperationManager &manager();

    static QStringList acceptableContentTypes();
    const Limits &limits() const { return m_limits; }

    // A task that ends with the page's text, or with the HTTP client's error (transport, status,
    // refused type, scheme, size, time-outs) or this domain's ("Unsupported type.", "Failed convert
    // encoding."). Any thread; the decoding runs on the client's thread.
    QFuture<QString> fetchStringAsyncWithURLString(const QString &urlString);
    // The same with the address the page came from.
    QFuture<TWFetchedPage> fetchPageAsyncWithURLString(const QString &urlString);

    // The text of an answer: HTML decoded as described above; null with this domain's error for an
    // answer of another type or bytes that no decoding turns into text.
    static QString stringWithResponse(const platform::HttpResponse &response, platform::Error *error);
    // `data` decoded with `encodingName` (strictly, for UTF-8; empty or unknown names mean UTF-8),
    // else by detection; null when neither gives text.
    static QString stringWithData(const QByteArray &data, const QString &encodingName);

private:
    platform::HttpClient *m_client;
    const Limits m_limits;
};
