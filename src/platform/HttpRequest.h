// What one HTTP transfer asks for and what it brings back, shared by HttpTransfer and HttpClient.
#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>

namespace platform {

inline const QString kHttpClientErrorDomain = QStringLiteral("HttpClientErrorDomain");

// User-info keys of an HTTP error besides the description.
inline const QString kHttpErrorUrlKey = QStringLiteral("url");
inline const QString kHttpErrorStatusCodeKey = QStringLiteral("statusCode");
inline const QString kHttpErrorMimeTypeKey = QStringLiteral("mimeType");

enum class HttpError : int
{
    InvalidUrl = 1,
    UnsupportedScheme, // the address, or a redirect, is neither http nor https
    Cancelled,
    CannotConnect,
    ConnectTimedOut,
    TimedOut, // the whole transfer took longer than allowed
    TooManyRedirects,
    BodyTooLarge,
    BadStatus, // the final response's status is not 2xx
    UnacceptableContentType,
    Transport, // any other failure on the way
    Stalled,   // no byte arrived for longer than the request's stall time-out
    LocalPeer, // the address leads to a peer the request's HttpPeers rule refuses
};

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// The peers a request may connect to, checked on the address each socket is opened for (a redirect's
// too), so neither a name that resolves differently by the time of the fetch nor any written form of
// an address can lead it elsewhere. The proxies the environment names are still reached (a connection
// to one is the user's choice); what a proxy then connects to is the proxy's to decide.
enum class HttpPeers
{
    Any,
    // Not this computer (loopback, unspecified, its own interfaces' addresses) nor its link
    // (link-local, the cloud metadata service among them): see isThisComputerOrLinkAddress. For
    // addresses the user copied, which may name a server of their local network.
    NotThisComputer,
    // Public addresses only (see isLocalNetworkAddress): for what others chose the address of.
    PublicOnly,
};

// Redirects are followed (unless the request says not), to http and https addresses only, at most this
// many times.
inline constexpr int kHttpMaxRedirects = 3;

struct HttpRequest
{
    enum class Method
    {
        Get,
        Post
    };

    QUrl url;
    Method method = Method::Get;
    QByteArray body; // sent with Post
    HttpHeaders headers;
    // MIME types (lower case, no parameters) the caller accepts; empty accepts any. Also sent as the
    // Accept header.
    QStringList acceptedContentTypes;
    std::chrono::milliseconds connectTimeout{15000};
    std::chrono::milliseconds totalTimeout{60000};
    // Zero: none. Otherwise the transfer fails once this long has passed without a byte of the
    // response (headers or body) arriving, counted from the start, so a server that goes silent is
    // given up long before the total time-out.
    std::chrono::milliseconds stallTimeout{0};
    // The transfer fails once the body would grow beyond this many bytes (after content decoding).
    qint64 maxBodySize = 64 * 1024 * 1024;
    // False: a redirect is not followed; its status ends the transfer as a failure (for requests whose
    // body carries a secret that must reach only the address it was meant for).
    bool followRedirects = true;
    HttpPeers peers = HttpPeers::Any;

    static HttpRequest get(const QUrl &url, const QStringList &acceptedContentTypes = {});
    static HttpRequest post(const QUrl &url, const QByteArray &body, const QByteArray &contentType);
};

struct HttpResponse
{
    int statusCode = 0;
    QUrl url;                 // where the response came from, after redirects
    QString mimeType;         // lower case, without parameters
    QString textEncodingName; // the charset parameter of the content type, as sent
    HttpHeaders headers;      // of the final response, in the order received
    QByteArray body;

    // The value of the first header called `name` (case-insensitive); null when there is none.
    QByteArray header(const QByteArray &name) const;
};

struct HttpResult
{
    HttpResponse response; // as far as it got, also on failure
    Error error;           // null on success

    bool isOk() const { return error.isNull(); }
};

} // namespace platform
