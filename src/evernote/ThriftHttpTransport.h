// The Thrift transport of the note service: a call's request is buffered, and flush() POSTs it as one
// HTTP request (content type "application/x-thrift") through the program's HTTP layer, which limits
// the schemes to http and https, applies the time-outs and caps the answer. The answer's body is then
// what the protocol reads. A failure throws a TTransportException; the HTTP error behind it stays
// readable through lastError(), so the caller can report it as the underlying error.
//
// One transport per call, used on one thread; flush() blocks that thread for the transfer, so it runs
// on the client's own queue, never on the Qt main thread.
#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QUrl>

#include <thrift/transport/TVirtualTransport.h>

#include <chrono>

namespace evernote {

struct TransportOptions
{
    std::chrono::milliseconds connectTimeout{15000};
    // The whole exchange may take this long, plus one second for every `bytesPerSecond` of request
    // (a note with large images needs longer on a slow line than a listing).
    std::chrono::milliseconds baseTimeout{60000};
    qint64 bytesPerSecond = 32 * 1024;
    // Answers beyond this size are refused.
    qint64 maxResponseSize = 256 * 1024 * 1024;
    QByteArray userAgent = QByteArrayLiteral("Tarnwick");
};

class ThriftHttpTransport : public apache::thrift::transport::TVirtualTransport<ThriftHttpTransport>
{
public:
    ThriftHttpTransport(QUrl url, TransportOptions options = {});
    ~ThriftHttpTransport() override;

    bool isOpen() const override { return true; }
    void open() override {}
    void close() override {}

    void write(const uint8_t *buffer, uint32_t length);
    uint32_t read(uint8_t *buffer, uint32_t length);
    void flush() override;

    const platform::Error &lastError() const { return m_lastError; }

private:
    const QUrl m_url;
    const TransportOptions m_options;
    QByteArray m_request;
    QByteArray m_response;
    qsizetype m_readPosition = 0;
    platform::Error m_lastError;
};

} // namespace evernote
