#include "evernote/ThriftHttpTransport.h"

#include "platform/HttpTransfer.h"

#include <thrift/transport/TTransportException.h>

#include <cstring>

namespace evernote {

using apache::thrift::transport::TTransportException;

namespace {
const QByteArray kThriftContentType = QByteArrayLiteral("application/x-thrift");
}

ThriftHttpTransport::ThriftHttpTransport(QUrl url, TransportOptions options)
    : m_url(std::move(url)), m_options(std::move(options))
{
}

void ThriftHttpTransport::write(const uint8_t *buffer, uint32_t length)
{
    m_request.append(reinterpret_cast<const char *>(buffer), qsizetype(length));
}

uint32_t ThriftHttpTransport::read(uint8_t *buffer, uint32_t length)
{
    const qsizetype available = m_response.size() - m_readPosition;
    const uint32_t count = uint32_t(std::min<qsizetype>(available, qsizetype(length)));
    if (count > 0) {
        std::memcpy(buffer, m_response.constData() + m_readPosition, count);
        m_readPosition += count;
    }
    return count;
}

void ThriftHttpTransport::flush()
{
    platform::HttpRequest request = platform::HttpRequest::post(m_url, m_request, kThriftContentType);
    request.acceptedContentTypes = {QString::fromLatin1(kThriftContentType)};
    request.headers.append({QByteArrayLiteral("User-Agent"), m_options.userAgent});
    request.connectTimeout = m_options.connectTimeout;
    request.totalTimeout = m_options.baseTimeout +
                           std::chrono::seconds(m_request.size() / std::max<qint64>(1, m_options.bytesPerSecond));
    request.maxBodySize = m_options.maxResponseSize;
    m_request.clear();

    platform::HttpTransfer transfer(std::move(request));
    platform::HttpResult result = transfer.perform();
    m_response = std::move(result.response.body);
    m_readPosition = 0;
    if (!result.isOk()) {
        m_lastError = result.error;
        m_response.clear();
        throw TTransportException(TTransportException::UNKNOWN,
                                  result.error.localizedDescription().toStdString());
    }
    m_lastError = {};
    // Lets the protocol refuse a string or list that claims more bytes than the answer holds.
    updateKnownMessageSize(long(m_response.size()));
}

} // namespace evernote
