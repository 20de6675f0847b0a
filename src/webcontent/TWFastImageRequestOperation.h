// The transfer behind one image probe: after every chunk it reads the bytes received so far and
// cancels itself as soon as they show the image's type and size, or that it is no image it knows.
#pragma once

#include "webcontent/TWFastImageHelper.h"

#include "platform/HttpRequestOperation.h"

#include <mutex>

class TWFastImageRequestOperation : public platform::HttpRequestOperation
{
public:
    explicit TWFastImageRequestOperation(platform::HttpRequest request);

    // Both stay None and zero until the header is complete; a transfer that ends earlier (a truncated
    // file, a failure, the byte limit) leaves them so.
    TWFastImageType type() const;
    QSizeF size() const;

    void checkType();
    // How many bytes the last checkType() looked at; once it equals what has arrived, the probe has
    // decided about those bytes (and cancelled itself if they were enough).
    qsizetype checkedBytes() const;

protected:
    void didReceiveData(QByteArrayView chunk) override;

private:
    void examine(const QByteArray &data);

    mutable std::mutex m_mutex;
    TWFastImageType m_type = TWFastImageType::None; // guarded by m_mutex
    QSizeF m_size{0, 0};                            // guarded by m_mutex
    qsizetype m_checkedBytes = 0;                   // guarded by m_mutex
};
