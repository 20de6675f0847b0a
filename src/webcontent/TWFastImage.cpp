#include "TWFastImage.h"

#include <QCoreApplication>

TWFastImage::TWFastImage(const QUrl &url, const Limits &limits)
{
    platform::HttpRequest request = platform::HttpRequest::get(url);
    request.connectTimeout = limits.connectTimeout;
    request.totalTimeout = limits.totalTimeout;
    request.maxBodySize = limits.maxBytes;
    // The page being clipped chose the address.
    request.peers = platform::HttpPeers::PublicOnly;
    m_operation = std::make_shared<TWFastImageRequestOperation>(std::move(request));
    sharedQueue().addOperation(m_operation);
}

TWFastImage::TWFastImage(const QString &urlString, const Limits &limits)
    : TWFastImage(QUrl(urlString, QUrl::StrictMode), limits)
{
}

platform::OperationQueue &TWFastImage::sharedQueue()
{
    // Made on first use by whichever thread probes first, and kept for the life of the process.
    static platform::OperationQueue *queue = [] {
        auto *made = new platform::OperationQueue;
        if (QCoreApplication *app = QCoreApplication::instance())
            made->moveToThread(app->thread());
        return made;
    }();
    return *queue;
}

TWFastImageType TWFastImage::type() const
{
    m_operation->waitUntilFinished();
    return m_operation->type();
}

QSizeF TWFastImage::size() const
{
    m_operation->waitUntilFinished();
    return m_operation->size();
}
