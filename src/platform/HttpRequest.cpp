/*
 * Builds GET and POST requests with their defaults, and finds a response header by name.
 */
#include "HttpRequest.h"

namespace platform {

HttpRequest HttpRequest::get(const QUrl &url, const QStringList &acceptedContentTypes)
{
    HttpRequest request;
    request.url = url;
    request.acceptedContentTypes = acceptedContentTypes;
    return request;
}

HttpRequest HttpRequest::post(const QUrl &url, const QByteArray &body, const QByteArray &contentType)
{
    HttpRequest request;
    request.url = url;
    request.method = Method::Post;
    request.body = body;
    // An empty content type adds no Content-Type header at all, rather than one with an empty
    // value.
    if (!contentType.isEmpty())
        request.headers.append({QByteArrayLiteral("Content-Type"), contentType});
    return request;
}

QByteArray HttpResponse::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        // The first match in received order wins, so of two Content-Type headers the earlier is
        // returned.
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    // A default-constructed QByteArray is null, which tells "no such header" apart from a header
    // sent empty.
    return {};
}

} // namespace platform
