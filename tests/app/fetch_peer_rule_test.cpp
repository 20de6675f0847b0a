// What copied addresses may make the program fetch: never this computer or its networks, whatever way
// the address is written, wherever the page redirects and whatever a name resolves to. (Every way an
// address enters against every local range is in address_entry_rule_test.cpp.) Against servers on
// 127.0.0.1 that record every request, one of them standing for a public web server. (The URL scheme's
// "article", public servers only also after a restart, is tried in url_scheme_test.cpp.)
#include "AppTestSupport.h"
#include "ClipboardTestSupport.h"

#include "Models/CreateURLClipOperation.h"
#include "Models/TWClipSession.h"
#include "common/PeerRuleTestSupport.h"
#include "common/TestHttpServer.h"
#include "webcontent/TWDigest.h"

#include <QMutex>

#include <gtest/gtest.h>

// The test names of PeerRuleTestSupport.h resolve here; every other name as ever.
extern "C" int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints,
                           struct addrinfo **res)
{
    return testsupport::peerRuleGetaddrinfo(node, service, hints, res);
}

namespace fetchpeerruletest {

using testsupport::TestHttpServer;

const QByteArray kPeerRuleArticle = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Harbour Lights</title></head>
<body><div id="story"><h1>Harbour Lights</h1>
<p>Every evening the harbour lights come on one after another along the quay, from the ferry ramp to the
lighthouse, and the fishing boats coming home steer between the green light and the red one.</p>
<p>The harbour master checks each lamp once a week, and a lamp that fails is mended before nightfall,
since a boat that misses the channel in the dark ends on the sand bar outside the wall.</p>
<p>Visitors walk the length of the quay to watch them, and the cafe by the slipway keeps its tables out
until the last boat is in, whatever the weather, from the first of May until the end of September.</p>
</div></body></html>)";

const QString kLeadsHere = QStringLiteral(
    "An error occurred while extracting the page: The address leads to this computer or its local network.");

// The clip pipeline with two servers: a local service, which answers every request with a page worth
// clipping and records it, and a public web server's stand-in, whose "/away" redirects to the local one.
class FetchPeerRuleTest : public cliptest::PipelineTest
{
public:
    FetchPeerRuleTest()
        : m_local(
              [this](TestHttpServer::Exchange &exchange) {
                  {
                      QMutexLocker lock(&m_mutex);
                      m_localTargets.append(exchange.request().target);
                  }
                  exchange.respond(200, "text/html; charset=utf-8", kPeerRuleArticle);
              },
              TestHttpServer::Serving::Concurrently),
          m_web(
              [this](TestHttpServer::Exchange &exchange) {
                  if (exchange.request().target.startsWith("/away"))
                      exchange.redirect(localAddress("/redirected?action=delete").toLatin1());
                  else
                      exchange.respond(200, "text/html; charset=utf-8", kPeerRuleArticle);
              },
              TestHttpServer::Serving::Concurrently),
          m_onTheWeb(m_web.port())
    {
    }

    QString localAddress(const QString &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(m_local.port()).arg(path);
    }
    QString webAddress(const QString &path) const
    {
        return QStringLiteral("http://%1:%2%3")
            .arg(QLatin1String(testsupport::kPublicStandInName))
            .arg(m_web.port())
            .arg(path);
    }

    // Copies `address` as plain text, or as an address (a browser's copy of a link), and runs what the
    // creator makes of it to its end. Answers the text its clip is known by (a link's address is
    // stored as parsed: a host written as a number reads as the address it is).
    QString copy(const QString &address, bool asText)
    {
        const QString type =
            asText ? QStringLiteral("text/plain;charset=utf-8") : QStringLiteral("text/uri-list");
        const TWPasteboardSnapshot snapshot = TWPasteboardSnapshot::withData(
            {{type, address.toUtf8() + (asText ? "" : "\r\n")}}, ++m_changeCount);
        clip(snapshot);
        return asText ? address : CreateURLClipOperation::urlStringWithPasteboard(snapshot);
    }

    TWClip::Ptr stored(const QString &address) { return m_layer->clipWithDigest(MD5HexDigest(address)); }

    // The failure message on the session of the placeholder of `address`; empty when there is none.
    QString failureMessageOf(const QString &address)
    {
        const TWClip::Ptr placeholder = stored(address);
        if (!placeholder || placeholder->kind() != TWClipKindURL)
            return {};
        const TWClipSession::Ptr session = TWClipSession::find(placeholder->sessionId());
        return session ? session->errorMessage() : QString();
    }

    QList<QByteArray> localTargets()
    {
        QMutexLocker lock(&m_mutex);
        return m_localTargets;
    }

    const testsupport::NoProxies m_direct;
    QMutex m_mutex;
    QList<QByteArray> m_localTargets;
    TestHttpServer m_local;
    TestHttpServer m_web;
    const testsupport::PublicPeerForTesting m_onTheWeb;
    quint64 m_changeCount = 0;
};

// Each written form of this computer's address, copied as text and as a link, leaves an address clip
// with the usual failure, whether the address names this computer itself or through a name that
// resolves here. A public server's redirect here fails the same way. Not one request reaches the local
// service, while the public server's page, on a port of its own, becomes a web clip.
TEST_F(FetchPeerRuleTest, CopiedAddressesNeverFetchFromThisComputer)
{
    for (const testsupport::LocalAddressForm &form : testsupport::localAddressForms()) {
        for (const bool asText : {true, false}) {
            const QString address = form.url.arg(
                QString::number(m_local.port()),
                QStringLiteral("/%1/%2?token=abc123")
                    .arg(asText ? QStringLiteral("text") : QStringLiteral("link"),
                         QString::fromLatin1(form.name).replace(QLatin1Char(' '), QLatin1Char('-'))));
            SCOPED_TRACE(address.toStdString());
            const QString known = copy(address, asText);
            const TWClip::Ptr clip = stored(known);
            ASSERT_TRUE(clip);
            EXPECT_EQ(failureMessageOf(known), kLeadsHere);
        }
    }
    for (const bool asText : {true, false}) {
        const QString away =
            copy(webAddress(asText ? QStringLiteral("/away?text") : QStringLiteral("/away?link")), asText);
        EXPECT_EQ(failureMessageOf(away), kLeadsHere) << away.toStdString();
    }
    EXPECT_TRUE(localTargets().isEmpty()) << localTargets().join(' ').toStdString();

    const QString page = webAddress(QStringLiteral("/harbour-lights"));
    copy(page, true);
    const TWClip::Ptr clip = stored(page);
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->kind(), TWClipKindWeb);
    EXPECT_TRUE(clip->text().contains(QStringLiteral("the harbour lights come on one after another")));
}

// A local address copied as plain text says why its page was not fetched, in the words of any address
// whose page leads here; copied again as a link it is the same address: still one clip, which says so.
TEST_F(FetchPeerRuleTest, ALocalAddressSaysOnceWhyItsPageWasNotFetched)
{
    const QString address = QStringLiteral("http://192.168.1.1/apply.cgi?reboot=1");
    copy(address, true);
    ASSERT_EQ(clips().size(), 1);
    EXPECT_EQ(clips().first()->kind(), TWClipKindURL);
    EXPECT_EQ(clips().first()->text(), address);
    EXPECT_EQ(failureMessageOf(address), kLeadsHere);
    const TWClipSession::Ptr session = TWClipSession::find(clips().first()->sessionId());
    ASSERT_TRUE(session);
    EXPECT_EQ(session->errorTitle(), QStringLiteral("Cannot extract page"));

    EXPECT_EQ(copy(address, false), address);
    ASSERT_EQ(clips().size(), 1);
    EXPECT_EQ(failureMessageOf(address), kLeadsHere);
}

} // namespace fetchpeerruletest
