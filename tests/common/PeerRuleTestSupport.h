// For tests of the fetches content asks for, which must never reach this computer or its networks:
// a test's server that stands for a public web server, the written forms of a local address, and
// names the test binary resolves itself (to loopback, or to a multicast address, which is local to
// the public-only rule and which the kernel refuses to connect to before any packet leaves).
//
// A binary that uses the names defines getaddrinfo() once as `return testsupport::peerRuleGetaddrinfo(...)`.
#pragma once

#include "platform/NetworkAddress.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstring>

#include <dlfcn.h>
#include <netdb.h>

namespace testsupport {

// While it lives, a connection to 127.0.0.1 on `port` counts as one to a public web server for
// requests limited in their peers.
class PublicPeerForTesting
{
public:
    explicit PublicPeerForTesting(quint16 port) : m_port(port)
    {
        platform::registerPublicPeerPortForTesting(port);
    }
    ~PublicPeerForTesting() { platform::unregisterPublicPeerPortForTesting(m_port); }
    PublicPeerForTesting(const PublicPeerForTesting &) = delete;
    PublicPeerForTesting &operator=(const PublicPeerForTesting &) = delete;

private:
    quint16 m_port;
};

// Sets an environment variable for the scope (null: unsets it) and puts back what was there.
class ScopedEnvironmentVariable
{
public:
    ScopedEnvironmentVariable(const char *name, const QByteArray &value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~ScopedEnvironmentVariable()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable &) = delete;
    ScopedEnvironmentVariable &operator=(const ScopedEnvironmentVariable &) = delete;

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

// No proxy for the scope: a proxy on this computer is the user's choice and is reached whatever the
// rule, so a test of the rule connects directly.
class NoProxies
{
    ScopedEnvironmentVariable m_no{"no_proxy", "*"};
    ScopedEnvironmentVariable m_noUpper{"NO_PROXY", "*"};
};

// The names the binary resolves itself.
inline constexpr const char *kPublicStandInName = "public-web.test"; // 127.0.0.1: a PublicPeerForTesting port
inline constexpr const char *kLoopbackName = "loopback-name.test";   // 127.0.0.1
inline constexpr const char *kMulticastName = "multicast-name.test"; // 224.0.0.1

inline int peerRuleGetaddrinfo(const char *node, const char *service, const struct addrinfo *hints,
                               struct addrinfo **res)
{
    using Real = int (*)(const char *, const char *, const struct addrinfo *, struct addrinfo **);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "getaddrinfo"));
    // Names under "localhost" too: their look-up must not leave the machine either.
    const QByteArray name = QByteArray(node ? node : "").toLower();
    if (name == kPublicStandInName || name == kLoopbackName || name.endsWith(".localhost") ||
        name.endsWith(".localhost.") || name == "localhost.")
        node = "127.0.0.1";
    else if (node && std::strcmp(node, kMulticastName) == 0)
        node = "224.0.0.1";
    return real(node, service, hints, res);
}

// A way of writing the address of this computer, and what a copy of it as plain text becomes.
struct LocalAddressForm
{
    const char *name;
    QString url;         // http, with "%1" for the port and "%2" for the path (which starts with "/")
    bool literal = true; // a copy of it as text stays text; a name is left to the fetch's check
};

inline QList<LocalAddressForm> localAddressForms()
{
    return {
        {"loopback", QStringLiteral("http://127.0.0.1:%1%2")},
        {"decimal", QStringLiteral("http://2130706433:%1%2")},
        {"hexadecimal", QStringLiteral("http://0x7f000001:%1%2")},
        {"octal", QStringLiteral("http://0177.0.0.1:%1%2")},
        {"short", QStringLiteral("http://127.1:%1%2")},
        {"mapped", QStringLiteral("http://[::ffff:127.0.0.1]:%1%2")},
        {"IPv6 loopback", QStringLiteral("http://[::1]:%1%2")},
        {"unspecified", QStringLiteral("http://0.0.0.0:%1%2")},
        {"localhost", QStringLiteral("http://localhost:%1%2")},
        {"LocalHost with a dot", QStringLiteral("http://LocalHost.:%1%2")},
        {"under localhost", QStringLiteral("http://app.localhost:%1%2")},
        {"name resolving to loopback",
         QStringLiteral("http://%3:%1%2").replace(QStringLiteral("%3"), QLatin1String(kLoopbackName)), false},
    };
}

} // namespace testsupport
