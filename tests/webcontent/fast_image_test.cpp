/*
 * Tests TWFastImage, which fetches an image address over HTTP only until the type and size are
 * known and then cancels. PiecewiseServer stands in for a public server: it sends a file in pieces
 * and waits between pieces until the test opens its gate. This lets feed() check that the probe
 * stops before asking for more. Further tests cover bodies that never show a size, the default
 * byte and time limits, time-outs against stalled and silent servers, and refused schemes.
 */
#include "FastImageFixtures.h"

#include "webcontent/TWFastImage.h"

#include "common/PeerRuleTestSupport.h"
#include "common/TestHttpServer.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

using namespace fastimage;
using platform::HttpError;
using testsupport::Gate;
using testsupport::TestHttpServer;
using testsupport::waitFor;

namespace {

// Serves one file in the given pieces, pausing after each until the test opens the gate, then
// notes whether the client hung up before the file was complete.
class PiecewiseServer
{
public:
    // The head carries the total of all pieces as its length, even when fewer pieces end up sent.
    PiecewiseServer(QList<QByteArray> pieces, QByteArray contentType = "application/octet-stream", int status = 200)
        : m_pieces(std::move(pieces)),
          m_server([this, contentType, status](TestHttpServer::Exchange &exchange) {
              qint64 total = 0;
              for (const QByteArray &piece : m_pieces)
                  total += piece.size();
              exchange.sendHead(status, contentType, total);
              for (const QByteArray &piece : m_pieces) {
                  if (!exchange.send(piece))
                      break;
                  ++m_sent;
                  // After every piece but the last, the handler waits on the gate, and a failed
                  // wait or the stop flag ends sending. Either way, it then records whether the
                  // client closed the connection.
                  if (m_sent < m_pieces.size() && (!m_gate.wait() || m_stop.load()))
                      break;
              }
              m_hungUp = exchange.waitForClientClose();
          })
    {
    }

    // Raises the stop flag and opens the gate with the number of pieces. A handler still waiting
    // on the test is released and sends nothing more before the members are destroyed.
    ~PiecewiseServer()
    {
        m_stop = true;
        m_gate.open(int(m_pieces.size()));
    }

    QUrl url() const { return m_server.url(QStringLiteral("/image")); }
    int requests() const { return m_server.requestCount(); }
    int piecesSent() const { return m_sent.load(); }
    bool clientHungUp() const { return m_hungUp.load(); }

    // Lets the pieces through one by one, each only once the probe has received everything sent
    // before it, until the probe finishes. Answers how many pieces the probe asked for.
    int feed(const TWFastImage &probe)
    {
        // Take pieces of 24, 100 and the rest. The first round waits for 24 checked bytes and
        // opens the gate. The second round waits for 124, sees the probe finished by its cancel,
        // stops the server and answers 2, so the third piece is never sent.
        qsizetype expected = 0;
        for (int i = 0; i < m_pieces.size(); ++i) {
            expected += m_pieces.at(i).size();
            const auto &operation = probe.operation();
            EXPECT_TRUE(
                waitFor([&] { return operation->isFinished() || operation->checkedBytes() == expected; }));
            if (operation->isCancelled() || operation->isFinished()) {
                // Release the server without letting it send anything more.
                m_stop = true;
                m_gate.open();
                return i + 1;
            }
            m_gate.open();
        }
        return int(m_pieces.size());
    }

private:
    const QList<QByteArray> m_pieces;
    Gate m_gate;
    // The handler thread writes these while the test thread reads them, so they are atomic.
    std::atomic<int> m_sent{0};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_hungUp{false};
    // Declared after the gate and flags, so those exist before the handler can run and are still
    // alive when the server is destroyed. The peer rule below needs the server's port, so it comes
    // after.
    TestHttpServer m_server;
    // A probe reaches public servers only: this one stands for one.
    testsupport::PublicPeerForTesting m_onTheWeb{m_server.port()};
};

// Turns the operation's numeric error code back into an HttpError for comparison.
HttpError errorOf(const TWFastImage &probe)
{
    return HttpError(probe.operation()->result().error.code);
}

TEST(FastImage, PngSizeCompletedByTheSecondChunkCancelsTheTransfer)
{
    const QByteArray file = png(1920, 1080) + QByteArray(100000, '\x7f');
    PiecewiseServer server({file.left(24), file.mid(24, 100), file.mid(124)}, "image/png");
    TWFastImage probe(server.url());

    const auto &operation = probe.operation();
    // With 24 bytes the size is still unknown, since the parser needs 25, so the probe keeps
    // reading.
    ASSERT_TRUE(waitFor([&] { return operation->checkedBytes() == 24; }));
    EXPECT_FALSE(operation->isCancelled());
    EXPECT_EQ(operation->size(), QSizeF(0, 0));

    EXPECT_EQ(server.feed(probe), 2);
    EXPECT_EQ(probe.type(), TWFastImageType::PNG);
    EXPECT_EQ(probe.size(), QSizeF(1920, 1080));
    EXPECT_EQ(errorOf(probe), HttpError::Cancelled);
    EXPECT_TRUE(waitFor([&] { return server.requests() == 1; }));
    EXPECT_EQ(server.piecesSent(), 2);
    EXPECT_TRUE(server.clientHungUp());
}

TEST(FastImage, GifSizeFromOneResponse)
{
    PiecewiseServer server({gif(640, 480)}, "image/gif");
    // The probe also takes the address as a string.
    TWFastImage probe(server.url().toString());
    EXPECT_EQ(probe.type(), TWFastImageType::GIF);
    EXPECT_EQ(probe.size(), QSizeF(640, 480));
}

TEST(FastImage, JpegFrameAfterALongApplicationSegment)
{
    const QByteArray file = jpeg(1024, 768, 30000) + QByteArray(150000, '\x55');
    // All bytes up to 19 past the frame's start are cut into pieces of at most 8192 bytes,
    // followed by one large tail.
    const qsizetype frameEnd = file.indexOf(jpegFrame(1024, 768)) + 19;
    QList<QByteArray> pieces;
    for (qsizetype at = 0; at < frameEnd; at += 8192)
        pieces.append(file.mid(at, qMin<qsizetype>(8192, frameEnd - at)));
    pieces.append(file.mid(frameEnd));
    PiecewiseServer server(pieces, "image/jpeg");
    TWFastImage probe(server.url());

    // The probe must finish on the piece that completes the frame and never ask for the tail.
    EXPECT_EQ(server.feed(probe), pieces.size() - 1);
    EXPECT_EQ(probe.type(), TWFastImageType::JPEG);
    EXPECT_EQ(probe.size(), QSizeF(1024, 768));
    EXPECT_EQ(errorOf(probe), HttpError::Cancelled);
    EXPECT_TRUE(waitFor([&] { return server.requests() == 1; }));
    EXPECT_TRUE(server.clientHungUp());
}

TEST(FastImage, ResponsesThatNeverShowASize)
{
    const struct
    {
        const char *name;
        QByteArray body;
        int status;
        qint64 received; // bytes the probe takes before it stops
        HttpError error; // InvalidUrl stands for "completed without error"
    } cases[] = {
        {"jpeg ending before its frame", kJpegStart + jpegSegment(0xE0, 5000), 200, 5006, HttpError::InvalidUrl},
        {"truncated png", png(10, 10).left(20), 200, 20, HttpError::InvalidUrl},
        {"html page", QByteArray("<!DOCTYPE html><html>") + QByteArray(5000, ' '), 200, 5021, HttpError::Cancelled},
        {"error page", QByteArray("<!DOCTYPE html><p>missing</p>"), 404, 0, HttpError::BadStatus},
        {"frame beyond 64 KiB",
         kJpegStart + jpegSegment(0xE1, 40000) + jpegSegment(0xE2, 40000) + jpegFrame(10, 10) + kJpegEnd, 200,
         65536, HttpError::BodyTooLarge},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PiecewiseServer server({c.body}, "image/jpeg", c.status);
        TWFastImage probe(server.url());
        EXPECT_EQ(probe.size(), QSizeF(0, 0));
        EXPECT_EQ(probe.type(), TWFastImageType::None);
        if (c.error == HttpError::InvalidUrl) {
            EXPECT_TRUE(probe.operation()->result().isOk());
        } else {
            EXPECT_EQ(errorOf(probe), c.error);
        }
        // A cancelled row took only a first chunk, whose size the network decides, so only a lower
        // bound holds. The 404 row keeps no body bytes, and the oversized JPEG stops at exactly
        // the 65536-byte default limit.
        if (c.error != HttpError::Cancelled) {
            EXPECT_EQ(probe.operation()->receivedData().size(), c.received);
        } else {
            // Cancelled after the first chunk, whose size is up to the network.
            EXPECT_GE(probe.operation()->receivedData().size(), 2);
        }
    }
}

TEST(FastImage, StalledAndSilentServersCannotHoldTheCaller)
{
    const TWFastImageLimits defaults;
    EXPECT_EQ(defaults.connectTimeout, std::chrono::seconds(5));
    EXPECT_EQ(defaults.totalTimeout, std::chrono::seconds(10));
    EXPECT_EQ(defaults.maxBytes, 64 * 1024);

    TWFastImageLimits shortLimits;
    shortLimits.connectTimeout = std::chrono::milliseconds(200);
    shortLimits.totalTimeout = std::chrono::milliseconds(300);

    // Headers and the first bytes, then nothing until the test is over.
    const QByteArray file = png(50, 50);
    PiecewiseServer stalled({file.left(10), file.mid(10)}, "image/png");
    // The server sends 10 bytes and then waits at its gate, which only its destructor opens. So
    // the 300 ms total time-out must end the probe with exactly those bytes received.
    TWFastImage slow(stalled.url(), shortLimits);
    EXPECT_EQ(slow.size(), QSizeF(0, 0)); // waits on this thread for the probe's own time-out
    EXPECT_EQ(errorOf(slow), HttpError::TimedOut);
    EXPECT_EQ(slow.operation()->receivedData(), file.left(10));

    testsupport::UnresponsivePort silent;
    // The silent port is marked as a public peer, since the probe reaches public servers only. The
    // connection must then fail by the 200 ms connect time-out.
    const testsupport::PublicPeerForTesting onTheWeb(quint16(silent.url().port()));
    TWFastImage unanswered(silent.url(), shortLimits);
    EXPECT_EQ(unanswered.size(), QSizeF(0, 0));
    EXPECT_EQ(errorOf(unanswered), HttpError::ConnectTimedOut);
}

TEST(FastImage, OnlyHttpAndHttpsAreProbed)
{
    PiecewiseServer server({gif(1, 1)});
    // The server's address without its scheme, so the ftp row points at a live server. The zero
    // request count at the end shows that the scheme alone stopped it.
    const QString onServer = server.url().toString(QUrl::RemoveScheme);
    const struct
    {
        QString address;
        HttpError error;
    } cases[] = {
        {QStringLiteral("file:///etc/hosts"), HttpError::UnsupportedScheme},
        {QStringLiteral("ftp:") + onServer, HttpError::UnsupportedScheme},
        {QStringLiteral("data:image/gif;base64,R0lGODlhAQABAAAAACw="), HttpError::UnsupportedScheme},
        {QStringLiteral("not an address"), HttpError::InvalidUrl},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.address.toStdString());
        TWFastImage probe(c.address);
        EXPECT_EQ(probe.type(), TWFastImageType::None);
        EXPECT_EQ(probe.size(), QSizeF(0, 0));
        EXPECT_EQ(errorOf(probe), c.error);
    }
    EXPECT_EQ(server.requests(), 0);
}

} // namespace
