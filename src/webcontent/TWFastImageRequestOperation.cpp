/*
 * Runs the transfer for one image probe and decides after each chunk whether to stop it.
 * didReceiveData lets the base class store the chunk before checkType runs, so the check sees it.
 * checkType reads everything received so far, examines it, and then records how many bytes it
 * looked at. The results and that count are shared with waiting threads under one mutex.
 */
#include "TWFastImageRequestOperation.h"

TWFastImageRequestOperation::TWFastImageRequestOperation(platform::HttpRequest request)
    : HttpRequestOperation(std::move(request))
{
}

TWFastImageType TWFastImageRequestOperation::type() const
{
    std::lock_guard lock(m_mutex);
    return m_type;
}

QSizeF TWFastImageRequestOperation::size() const
{
    std::lock_guard lock(m_mutex);
    return m_size;
}

void TWFastImageRequestOperation::didReceiveData(QByteArrayView chunk)
{
    HttpRequestOperation::didReceiveData(chunk);
    checkType();
}

void TWFastImageRequestOperation::checkType()
{
    // Every call reads from the first byte: headers are tiny and the transfer stops at 64 KiB, so
    // there is nothing worth keeping between chunks.
    const QByteArray data = receivedData();
    examine(data);
    std::lock_guard lock(m_mutex);
    // This is set only after examine(), so a matching count means any cancel for these bytes has
    // already happened.
    m_checkedBytes = data.size();
}

qsizetype TWFastImageRequestOperation::checkedBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_checkedBytes;
}

void TWFastImageRequestOperation::examine(const QByteArray &data)
{
    if (data.size() < 2)
        return;
    const TWFastImageType type = TWFastImageHelper::parseTypeWithData(data);
    if (type == TWFastImageType::None) {
        cancel();
        return;
    }
    const QSizeF size = TWFastImageHelper::parseSizeWithData(data);
    // A zero width or height means the header is not complete yet, so the transfer goes on.
    if (size.width() > 0 && size.height() > 0) {
        {
            std::lock_guard lock(m_mutex);
            m_type = type;
            m_size = size;
        }
        cancel();
    }
}
