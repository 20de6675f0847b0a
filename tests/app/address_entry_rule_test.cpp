// One rule for every way an address reaches the program: copied as plain text, as an address list
// (file managers, some browsers), as Mozilla's address format, handed over through the URL scheme,
// taken again after the store refused it, and found by the next start. None of them may make the
// program fetch from this computer (also by an address of its own interfaces on a public network),
// its local networks, link-local or carrier-NAT addresses or unique-local IPv6 ranges.
//
// Traps on 127.0.0.1 stand for every one of those servers: one is the proxy the environment names (so
// a request for a literal LAN address that got past the rule would arrive there, never on the LAN),
// the other the port the loopback forms name (a port of its own: the proxy's address and port are let
// through whatever the rule), and any connection either accepts fails the test. Only names the test
// binary resolves to loopback go direct.
#include "AppTestSupport.h"
#include "ClipboardTestSupport.h"

#include "Models/ClipCreator.h"
#include "Models/OpenURLHandler.h"
#include "Models/TWClipSession.h"
#include "Models/TWGripnel.h"
#include "common/PeerRuleTestSupport.h"
#include "common/TestHttpServer.h"
#include "common/TestSupport.h"

#include <QNetworkInterface>
#include <QUrlQuery>

#include <atomic>
#include <thread>

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace addressentryruletest {

// Accepts connections on 127.0.0.1 and counts them; what they would have asked stays unread.
class ConnectionTrap
{
public:
    ConnectionTrap()
    {
        m_fd = testsupport::detail::listeningSocket(64, &m_port);
        m_thread = std::thread([this] {
            while (!m_stopping.load()) {
                pollfd item{m_fd, POLLIN, 0};
                if (::poll(&item, 1, 50) <= 0)
                    continue;
                const int connection = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection >= 0) {
                    ++m_connections;
                    ::close(connection);
                }
            }
        });
    }
    ~ConnectionTrap()
    {
        m_stopping.store(true);
        m_thread.join();
        ::close(m_fd);
    }
    ConnectionTrap(const ConnectionTrap &) = delete;
    ConnectionTrap &operator=(const ConnectionTrap &) = delete;

    quint16 port() const { return m_port; }
    int connections() const { return m_connections.load(); }

private:
    int m_fd = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};

// A local range, as an address naming it ("%1" a trap's port where the form reaches this computer).
struct LocalRange
{
    QString name;
    QString address;
};

const LocalRange kFixedLocalRanges[] = {
    {"loopback", "http://127.0.0.1:%1"},
    {"loopback-elsewhere-in-127", "http://127.3.2.1:%1"},
    {"loopback-ipv6", "http://[::1]:%1"},
    {"unspecified", "http://0.0.0.0:%1"},
    {"private-10", "http://10.1.2.3"},
    {"private-172-16", "http://172.16.5.4"},
    {"private-192-168", "http://192.168.1.1"},
    {"carrier-nat", "http://100.64.0.1"},
    {"link-local-metadata", "http://169.254.169.254"},
    {"unique-local-ipv6", "http://[fd12:3456::1]"},
    {"link-local-ipv6", "http://[fe80::1]"},
    {"ipv4-mapped-private", "http://[::ffff:10.0.0.1]"},
    {"localhost", "http://localhost:%1"},
    {"under-localhost", "http://app.localhost:%1"},
    {"name-resolving-to-loopback", "http://loopback-name.test:%1"},
};

// The ranges above, and every address of this computer's own interfaces, whatever network it is on
// (the trap proxy stands for it: the address is not in the no-proxy list).
QList<LocalRange> localRanges()
{
    QList<LocalRange> ranges(std::begin(kFixedLocalRanges), std::end(kFixedLocalRanges));
    int count = 0;
    for (QHostAddress own : QNetworkInterface::allAddresses()) {
        if (own.isLoopback())
            continue;
        own.setScopeId(QString());
        QUrl address(QStringLiteral("http://host"));
        address.setHost(own.toString());
        ranges.append({QStringLiteral("own-address-%1").arg(++count), address.toString()});
    }
    return ranges;
}

enum class Way
{
    PlainText,
    UriList,
    MozillaUrl,
    UrlScheme,
    RetryAfterTheStoreRefused,
    NextStart,
};

const char *nameOf(Way way)
{
    switch (way) {
    case Way::PlainText:
        return "plain-text";
    case Way::UriList:
        return "uri-list";
    case Way::MozillaUrl:
        return "x-moz-url";
    case Way::UrlScheme:
        return "url-scheme";
    case Way::RetryAfterTheStoreRefused:
        return "retry";
    case Way::NextStart:
        return "next-start";
    }
    return "";
}

const QString kLeadsHere = QStringLiteral(
    "An error occurred while extracting the page: The address leads to this computer or its local network.");

class AddressEntryRuleTest : public cliptest::URLSchemeWatcherTest
{
public:
    AddressEntryRuleTest()
        : m_proxy("http_proxy", proxyAddress()), m_secureProxy("https_proxy", proxyAddress()),
          m_secureProxyUpper("HTTPS_PROXY", proxyAddress()),
          m_noProxyForNames("no_proxy", testsupport::kLoopbackName),
          m_noProxyForNamesUpper("NO_PROXY", testsupport::kLoopbackName)
    {
    }

    // The handler looks the address's host up as the program does.
    void adjust(OpenURLHandler::Services &services) override
    {
        services.resolveHost = &platform::resolveHostAddresses;
    }

    QByteArray proxyAddress() const { return "http://127.0.0.1:" + QByteArray::number(m_proxyTrap.port()); }
    int connections() const { return m_proxyTrap.connections() + m_hostTrap.connections(); }

    // Puts `address` on the clipboard as another program offers it in `type` and waits until the
    // clipboard layer has read it.
    void offer(const QByteArray &bytes, const QString &type, const QString &marker)
    {
        ASSERT_TRUE(cliptest::xclipCopy(bytes, type));
        ASSERT_TRUE(testsupport::waitFor([&] {
            if (m_pasteboard->isReading())
                return false;
            const TWPasteboardSnapshot snapshot = m_pasteboard->snapshot();
            return snapshot.url().toString().contains(marker) || snapshot.string().contains(marker);
        })) << type.toStdString();
    }
    void offerAsLink(const QString &address, const QString &marker)
    {
        offer(address.toUtf8() + "\r\n", QStringLiteral("text/uri-list"), marker);
    }

    // The clip the address of `marker` became, or null.
    TWClip::Ptr clipOf(const QString &marker)
    {
        for (const TWClip::Ptr &clip : clips()) {
            if (clip->text().contains(marker) || clip->url().contains(marker))
                return clip;
        }
        return nullptr;
    }
    QString failureMessageOf(const TWClip::Ptr &clip)
    {
        const TWClipSession::Ptr session = TWClipSession::find(clip->sessionId());
        return session ? session->errorMessage() : QString();
    }

    // Hands `address` to the program the way `way` does and waits until it has done all it does.
    void enter(Way way, const QString &address, const QString &marker)
    {
        switch (way) {
        case Way::PlainText:
            offer(address.toUtf8(), QStringLiteral("UTF8_STRING"), marker);
            ASSERT_TRUE(m_gripnel->checkPasteboard());
            break;
        case Way::UriList:
            offerAsLink(address, marker);
            ASSERT_TRUE(m_gripnel->checkPasteboard());
            break;
        case Way::MozillaUrl: {
            // Firefox's format: UTF-16, the address, a line break and the link's text.
            const QString mozilla = address + QStringLiteral("\nThe router");
            offer(QByteArray(reinterpret_cast<const char *>(mozilla.utf16()), mozilla.size() * 2),
                  QStringLiteral("text/x-moz-url"), marker);
            ASSERT_TRUE(m_gripnel->checkPasteboard());
            break;
        }
        case Way::UrlScheme: {
            const qsizetype before = m_opened.size();
            ASSERT_TRUE(m_handler->handleOpenURL(
                QUrl(QStringLiteral("tarnwick://x-callback-url/article?url=%1&x-error=caller%3A%2F%2Ffailed")
                         .arg(QString::fromLatin1(QUrl::toPercentEncoding(address))))));
            ASSERT_TRUE(testsupport::waitFor([&] { return m_opened.size() > before; }))
                << "the caller is told the address was refused";
            EXPECT_EQ(QUrlQuery(m_opened.last()).queryItemValue(QStringLiteral("error-Code")),
                      QStringLiteral("1"));
            break;
        }
        case Way::RetryAfterTheStoreRefused:
            offerAsLink(address, marker);
            failCommitsTouching(TWClip::staticCollectionName());
            ASSERT_TRUE(m_gripnel->checkPasteboard());
            waitForClips();
            // The refused copy is kept and clipped again once the store takes writes.
            ASSERT_TRUE(testsupport::waitFor([&] { return m_gripnel->keptCopyCount() == 1; })) << "kept for a retry";
            letCommitsThrough();
            ASSERT_TRUE(testsupport::waitFor([&] { return m_gripnel->keptCopyCount() == 0; }, std::chrono::seconds(30)))
                << "taken again";
            break;
        case Way::NextStart: {
            offerAsLink(address, marker);
            // The change was never handled: the next start finds it.
            TWGripnel next(m_pasteboard.get(), *m_creator, nullptr, m_settings.settings(), m_player);
            ASSERT_TRUE(next.hasNewClip());
            ASSERT_TRUE(next.checkPasteboard());
            EXPECT_TRUE(next.waitForClipOperations(std::chrono::seconds(20)));
            m_gripnel->ignorePasteboardChange();
            break;
        }
        }
        waitForClips();
    }

    ConnectionTrap m_proxyTrap;
    ConnectionTrap m_hostTrap;
    const testsupport::ScopedEnvironmentVariable m_proxy;
    const testsupport::ScopedEnvironmentVariable m_secureProxy;
    const testsupport::ScopedEnvironmentVariable m_secureProxyUpper;
    const testsupport::ScopedEnvironmentVariable m_noProxyForNames;
    const testsupport::ScopedEnvironmentVariable m_noProxyForNamesUpper;
};

// Every way against every range: the address is kept as an address clip whose session says why its
// page was not fetched (the URL scheme refuses it to its caller instead and puts nothing on the
// clipboard), and not one connection reaches the trap.
TEST_F(AddressEntryRuleTest, NoWayAnAddressEntersFetchesFromThisComputerOrItsNetworks)
{
    for (const Way way : {Way::PlainText, Way::UriList, Way::MozillaUrl, Way::UrlScheme,
                          Way::RetryAfterTheStoreRefused, Way::NextStart}) {
        for (const LocalRange &range : localRanges()) {
            const QString marker = QStringLiteral("entry-%1-%2").arg(QLatin1String(nameOf(way)), range.name);
            QString address = range.address;
            if (address.contains(QLatin1String("%1")))
                address = address.arg(m_hostTrap.port());
            address += QStringLiteral("/apply.cgi?reboot=1&") + marker;
            SCOPED_TRACE(address.toStdString());
            ASSERT_NO_FATAL_FAILURE(enter(way, address, marker));
            const TWClip::Ptr clip = clipOf(marker);
            if (way == Way::UrlScheme) {
                EXPECT_FALSE(clip);
                EXPECT_FALSE(m_pasteboard->snapshot().string().contains(marker));
            } else {
                ASSERT_TRUE(clip);
                EXPECT_EQ(clip->kind(), TWClipKindURL);
                EXPECT_EQ(failureMessageOf(clip).toStdString(), kLeadsHere.toStdString());
            }
            EXPECT_EQ(connections(), 0);
        }
    }
    EXPECT_EQ(connections(), 0);
}

} // namespace addressentryruletest
