// Finds the type and pixel size of a remote image from its first bytes, without downloading the
// rest. The probe starts when it is made and runs on a queue shared by all probes; type() and size()
// wait for it. A probe never takes long: it stops once the header is read, after 64 KiB, after 5 s
// without a connection or 10 s in all, so a stalled server cannot hold up whoever waits for it. It
// reaches public servers only: the page being clipped chose the address.
#pragma once

#include "webcontent/TWFastImageRequestOperation.h"

#include "platform/OperationQueue.h"

#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>

struct TWFastImageLimits
{
    std::chrono::milliseconds connectTimeout{5000};
    std::chrono::milliseconds totalTimeout{10000};
    qint64 maxBytes = 64 * 1024;
};

class TWFastImage
{
public:
    using Limits = TWFastImageLimits;

    // `limits` other than the defaults are for tests.
    explicit TWFastImage(const QUrl &url, const Limits &limits = Limits());
    explicit TWFastImage(const QString &urlString, const Limits &limits = Limits());

    static platform::OperationQueue &sharedQueue();

    // Wait until the probe has finished; None and a zero size when it found nothing.
    TWFastImageType type() const;
    QSizeF size() const;

    const std::shared_ptr<TWFastImageRequestOperation> &operation() const { return m_operation; }

private:
    std::shared_ptr<TWFastImageRequestOperation> m_operation;
};
