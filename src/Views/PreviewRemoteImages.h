// The preview page's network: what a note will show, the preview shows. A clip's pictures that stay on
// the web (an <img> with an http or https address, which the note keeps as it is) load in the preview
// too, and nothing else of the network does.
//
// The page's profile keeps nothing on disk and takes no cookies. Its request interceptor lets the
// program's resources and inline data through, and of local files only the session's own (the page's
// folder, its image clips' data files, the picture copies of its local web clips), sends an http/https
// request for an image to the program's own "tarnwick-remote-image" scheme, and blocks everything else. That
// scheme's handler fetches the picture with the program's HTTP client (http and https only, public servers
// only, no cookies, no referrer, a size cap and time-outs) and hands it to the page only when it is an image.
#pragma once

#include <QByteArray>
#include <QMutex>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlSchemeHandler>

#include <chrono>

class QWebEngineProfile;

namespace PreviewRemoteImages {

// The scheme a remote picture's request is sent to; registered with the web engine at program start.
inline constexpr char kScheme[] = "tarnwick-remote-image";

// The largest picture taken, and how long one may take.
inline constexpr qint64 kMaxImageBytes = 16 * 1024 * 1024;
inline constexpr std::chrono::milliseconds kConnectTimeout{10000};
inline constexpr std::chrono::milliseconds kTotalTimeout{30000};

// The content types a remote picture may have.
QStringList imageContentTypes();

class RequestInterceptor;

// Sets `profile` up as the preview's: no cookies, the interceptor and the scheme's handler. Answers the
// interceptor (owned by the profile), which lets no local file through until it is told which.
RequestInterceptor *setUpProfile(QWebEngineProfile *profile);

// The address on the program's scheme for the remote picture at `url`, and back (an empty URL when
// `url` is no such address).
QUrl schemeUrlFor(const QUrl &url);
QUrl remoteUrlOf(const QUrl &schemeUrl);

// The local files a page may read: those under `folders`, the `files` themselves, and files whose path
// starts with one of `prefixes` (a clip's picture copies share its key).
struct LocalFiles
{
    QStringList folders;
    QSet<QString> files;
    QStringList prefixes;

    bool contains(const QString &path) const;
};

class RequestInterceptor : public QWebEngineUrlRequestInterceptor
{
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo &info) override;
    // Any thread.
    void setLocalFiles(LocalFiles files);

private:
    QMutex m_mutex;
    LocalFiles m_localFiles;
};

class SchemeHandler : public QWebEngineUrlSchemeHandler
{
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob *job) override;
};

} // namespace PreviewRemoteImages
