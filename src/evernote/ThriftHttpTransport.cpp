#include "evernote/ThriftHttpTransport.h"

#include "platform/HttpTransfer.h"

#include <thrift/transport/TTransportException.h>

#include <cstring>

namespace evernote {

using apache::thrift::transport::TTransportException;

namespace {

const QByteArray kThriftContentType = QByteArrayLiteral("application/x-thrift");

// Requests are written into a buffer kept per thread: a note with large resources then neither grows
// a fresh buffer step by step nor faults in new pages on every call. Buffers beyond this size are
// not kept.
constexpr qsizetype kMaxKeptRequestBuffer = 8 * 1024 * 1024;
thread_local QByteArray t_requestBuffer;

} // namespace

ThriftHttpTransport::ThriftHttpTransport(QUrl url, TransportOptions options)
    : m_url(std::move(url)), m_options(std::move(options)), m_request(std::exchange(t_requestBuffer, {}))
{
    m_request.resize(0);
}

ThriftHttpTransport::~ThriftHttpTransport()
{
    // Handed back for the thread's next call (a token exchange before a call has a transport of its own).
    if (m_request.isDetached() && m_request.capacity() <= kMaxKeptRequestBuffer &&
        m_request.capacity() > t_requestBuffer.capacity())
        t_requestBuffer = std::move(m_request);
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
    // No "Expect: 100-continue" round trip before a large body: the call goes out whole, as Thrift
    // clients send it, and a server that never answers 100 does not cost a second of waiting.
    request.headers.append({QByteArrayLiteral("Expect"), QByteArray()});
    // The body carries the token: it goes to the checked store address and nowhere a redirect names.
    request.followRedirects = false;
    request.connectTimeout = m_options.connectTimeout;
    request.totalTimeout =
        m_options.baseTimeout +
        std::chrono::seconds(m_request.size() / std::max<qint64>(1, m_options.bytesPerSecond));
    request.maxBodySize = m_options.maxResponseSize;

    platform::HttpResult result = platform::HttpTransfer(std::move(request)).perform();
    // The transfer is gone, so the buffer is ours alone again: emptied, it keeps its capacity.
    m_request.resize(0);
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
