// The image filter against a real HTTP server on 127.0.0.1 serving real PNG files of the size its
// address names ("/img/<width>x<height>/<anything>").
#include "ExtractionSupport.h"

#include "webcontent/Extraction/TWImageFilter.h"

#include "common/PeerRuleTestSupport.h"
#include "common/TestHttpServer.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QMutex>
#include <QThread>

#include <algorithm>
#include <thread>

using namespace extractiontest;
using testsupport::TestHttpServer;
using testsupport::waitFor;

namespace {

QByteArray pngOf(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class ImageServer
{
public:
    ImageServer()
        : m_server([this](TestHttpServer::Exchange &exchange) {
              const QList<QByteArray> parts = exchange.request().target.split('/');
              const QList<QByteArray> size = parts.size() > 2 ? parts.at(2).split('x') : QList<QByteArray>();
              {
                  QMutexLocker locker(&m_mutex);
                  m_targets << exchange.request().target;
              }
              if (size.size() != 2) {
                  exchange.respond(404, "text/html", "<!DOCTYPE html><p>not found</p>");
                  return;
              }
              exchange.respond(200, "image/png", pngOf(size.at(0).toInt(), size.at(1).toInt()));
          })
    {
    }

    QString url(const QString &path) const { return m_server.url(path).toString(); }
    QUrl base() const { return m_server.url(QStringLiteral("/articles/")); }
    QList<QByteArray> targets() const
    {
        QMutexLocker locker(&m_mutex);
        return m_targets;
    }

private:
    mutable QMutex m_mutex;
    QList<QByteArray> m_targets;
    TestHttpServer m_server;
    // A probe reaches public servers only: this one stands for one.
    testsupport::PublicPeerForTesting m_onTheWeb{m_server.port()};
};

TEST(ImageFilter, ImagesWhoseMarkupGivesTheirSizeAreJudgedWithoutARequest)
{
    ImageServer server;
    const auto document =
        articleOfBody(QStringLiteral("<img src=\"big.png\" width=\"300\" height=\"200\"><img "
                                     "src=\"narrow.png\" width=\"100\" height=\"200\">"
                                     "<img src=\"tiny.png\" width=\" 1px\" height=\"1\"><img "
                                     "src=\"exact.png\" width=\"130\" height=\"80\">"));
    TWImageFilter filter(server.base());
    platform::Error error;
    EXPECT_TRUE(filter.process(*document, &error));
    EXPECT_TRUE(error.isNull());
    EXPECT_EQ(document->images(), (QStringList{server.url(QStringLiteral("/articles/big.png")),
                                               server.url(QStringLiteral("/articles/exact.png"))}));
    EXPECT_TRUE(server.targets().isEmpty());
}

// A source is taken as written: one that is no address without repair names no image.
TEST(ImageFilter, SourcesThatAreNoAddressAsWrittenGiveNoImage)
{
    ImageServer server;
    const auto document =
        articleOfBody(QStringLiteral("<img src=\"a b.png\" width=\"300\" height=\"200\"><img "
                                     "src=\"a%zzb.png\" width=\"300\" height=\"200\">"
                                     "<img src=\"c%20d.png\" width=\"300\" height=\"200\">"));
    TWImageFilter filter(server.base());
    EXPECT_TRUE(filter.process(*document, nullptr));
    EXPECT_EQ(document->images(),
              QStringList{server.url(QStringLiteral("/articles/")) + QStringLiteral("c%20d.png")});
    EXPECT_TRUE(server.targets().isEmpty());
}

TEST(ImageFilter, OnlyUnsizedHttpImagesAreProbedAndEachSourceIsJudgedOnce)
{
    ImageServer server;
    const auto document = articleOfBody(
        QStringLiteral("<img src=\"%1\" width=\"300\">"              // only a width: probed, 300 x 200
                       "<img src=\"%2\">"                            // probed, too small
                       "<img src=\"%1\" width=\"10\" height=\"10\">" // the same source: judged once
                       "<img src=\"/img/640x480/relative.png\">"     // no base address: not probed
                       "<img src=\"data:image/png;base64,iVBORw0KGgo=\">"
                       "<img src=\"ftp://127.0.0.1/img/500x500/a.png\">"
                       "<img alt=\"no source\">")
            .arg(server.url(QStringLiteral("/img/300x200/a.png")),
                 server.url(QStringLiteral("/img/100x50/b.png"))));
    TWImageFilter filter;
    EXPECT_TRUE(filter.process(*document, nullptr));
    EXPECT_EQ(document->images(), QStringList{server.url(QStringLiteral("/img/300x200/a.png"))});
    QList<QByteArray> targets = server.targets();
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets, (QList<QByteArray>{"/img/100x50/b.png", "/img/300x200/a.png"}));
}

TEST(ImageFilter, AtMostThirtyProbesPerRun)
{
    ImageServer server;
    QString body;
    QStringList expected;
    for (int i = 0; i < 40; ++i) {
        const QString url = server.url(QStringLiteral("/img/200x100/%1.png").arg(i));
        body += QStringLiteral("<img src=\"%1\">").arg(url);
        if (i < 30)
            expected << url;
    }
    const auto document = articleOfBody(body);
    TWImageFilter().process(*document, nullptr);
    EXPECT_EQ(document->images(), expected); // in document order
    EXPECT_EQ(server.targets().size(), 30);
}

// A server that never finishes an answer: the filter gives up on it when its time budget is spent,
// not when the probe's own limits would, and the probe hangs up.
TEST(ImageFilter, ProbesEndWhenTheTimeBudgetIsSpent)
{
    std::atomic<bool> hungUp{false};
    TestHttpServer stalling([&](TestHttpServer::Exchange &exchange) {
        exchange.sendHead(200, "image/png", 100000);
        exchange.send(QByteArray("\x89PNG\r\n\x1a\n", 8));
        if (exchange.waitForClientClose())
            hungUp = true;
    });
    const testsupport::PublicPeerForTesting onTheWeb(stalling.port());
    const auto document = articleOfBody(QStringLiteral("<img src=\"%1\"><img src=\"%2\">")
                                            .arg(stalling.url(QStringLiteral("/a.png")).toString(),
                                                 stalling.url(QStringLiteral("/b.png")).toString()));
    TWImageFilter filter;
    TWFastImageLimits generous;
    generous.connectTimeout = std::chrono::seconds(60);
    generous.totalTimeout = std::chrono::seconds(60);
    filter.setProbeLimits(generous);
    filter.setProbeTimeBudget(std::chrono::milliseconds(300));
    EXPECT_FALSE(filter.process(*document, nullptr));
    EXPECT_EQ(document->images(), QStringList());
    EXPECT_TRUE(testsupport::waitFor([&] { return hungUp.load(); }));
}

// The probe queue is shared by every extraction of the process. When other probes fill it, a probe of
// this run still waiting for its turn when the budget is spent counts as of unknown size: the filter
// does not wait for a turn that may come only when those other probes end.
TEST(ImageFilter, TheTimeBudgetHoldsWhileOtherProbesFillTheQueue)
{
    testsupport::UnresponsivePort nowhere;
    const testsupport::PublicPeerForTesting onTheWeb(quint16(nowhere.url().port()));
    TWFastImageLimits slow;
    slow.connectTimeout = std::chrono::seconds(60);
    slow.totalTimeout = std::chrono::seconds(60);
    std::vector<std::unique_ptr<TWFastImage>> others;
    for (int i = 0; i < QThread::idealThreadCount(); ++i)
        others.push_back(
            std::make_unique<TWFastImage>(nowhere.url().resolved(QUrl(QStringLiteral("other.png"))), slow));
    ASSERT_TRUE(waitFor([&] {
        return std::all_of(others.begin(), others.end(),
                           [](const auto &probe) { return probe->operation()->isExecuting(); });
    }));

    const auto document =
        articleOfBody(QStringLiteral("<img src=\"%1\">")
                          .arg(nowhere.url().resolved(QUrl(QStringLiteral("late.png"))).toString()));
    TWImageFilter filter;
    filter.setProbeLimits(slow);
    filter.setProbeTimeBudget(std::chrono::milliseconds(300));
    std::atomic<bool> done{false};
    std::thread run([&] {
        filter.process(*document, nullptr);
        done = true;
    });
    const bool endedWithinBudget = waitFor([&] { return done.load(); });
    for (const auto &probe : others)
        probe->operation()->cancel();
    run.join();
    EXPECT_TRUE(endedWithinBudget);
    EXPECT_EQ(document->images(), QStringList());
}

} // namespace
