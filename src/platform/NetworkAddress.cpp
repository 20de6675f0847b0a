#include "platform/NetworkAddress.h"

#include <QHash>
#include <QHostInfo>
#include <QNetworkInterface>

#include <algorithm>
#include <mutex>
#include <vector>

namespace platform {

namespace {

using Subnets = std::vector<QPair<QHostAddress, int>>;

Subnets subnets(std::initializer_list<const char *> ranges)
{
    Subnets parsed;
    for (const char *range : ranges)
        parsed.push_back(QHostAddress::parseSubnet(QString::fromLatin1(range)));
    return parsed;
}

bool isInAny(const QHostAddress &address, const Subnets &ranges)
{
    return std::any_of(ranges.begin(), ranges.end(),
                       [&](const QPair<QHostAddress, int> &range) { return address.isInSubnet(range); });
}

// The address as IPv4 when it is one or an IPv4 address mapped into IPv6, else without its scope.
QHostAddress comparable(const QHostAddress &address)
{
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    if (isIPv4)
        return QHostAddress(ipv4);
    QHostAddress unscoped(address);
    unscoped.setScopeId(QString());
    return unscoped;
}

// The IPv4 address an IPv6 address leads to through a tunnel or a translator (IPv4-compatible
// ::a.b.c.d, the NAT64 prefix 64:ff9b::/96, 6to4's 2002:aabb:ccdd::/48), or null: such a peer is
// as near as that IPv4 address.
QHostAddress embeddedIPv4(const QHostAddress &address)
{
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return {};
    QHostAddress unscoped(address);
    unscoped.setScopeId(QString());
    const Q_IPV6ADDR bytes = unscoped.toIPv6Address();
    const auto ipv4At = [&](int at) {
        return QHostAddress(quint32(bytes[at]) << 24 | quint32(bytes[at + 1]) << 16 |
                            quint32(bytes[at + 2]) << 8 | quint32(bytes[at + 3]));
    };
    static const Subnets carryLast = subnets({"::/96", "64:ff9b::/96"});
    static const Subnets sixToFour = subnets({"2002::/16"});
    if (isInAny(unscoped, carryLast))
        return ipv4At(12);
    if (isInAny(unscoped, sixToFour))
        return ipv4At(2);
    return {};
}

struct TestingPublicPorts
{
    std::mutex mutex;
    QHash<quint16, int> ports; // how often each is registered
};

TestingPublicPorts &testingPublicPorts()
{
    static TestingPublicPorts registered;
    return registered;
}

} // namespace

bool isLocalNetworkAddress(const QHostAddress &address)
{
    if (address.isNull())
        return true;
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
    if (const QHostAddress embedded = embeddedIPv4(address); !embedded.isNull())
        return isLocalNetworkAddress(embedded);
    if (isIPv4) {
        // 224/3: multicast, reserved and broadcast.
        static const Subnets ranges =
            subnets({"0.0.0.0/8", "10.0.0.0/8", "100.64.0.0/10", "127.0.0.0/8", "169.254.0.0/16",
                     "172.16.0.0/12", "192.168.0.0/16", "224.0.0.0/3"});
        return isInAny(QHostAddress(ipv4), ranges);
    }
    static const Subnets ranges =
        subnets({"::/128", "::1/128", "fc00::/7", "fe80::/10", "fec0::/10", "ff00::/8"});
    QHostAddress unscoped(address);
    unscoped.setScopeId(QString());
    return isInAny(unscoped, ranges);
}

bool isThisComputerOrLinkAddress(const QHostAddress &address)
{
    if (address.isNull())
        return true;
    if (const QHostAddress embedded = embeddedIPv4(address); !embedded.isNull())
        return isThisComputerOrLinkAddress(embedded);
    const QHostAddress peer = comparable(address);
    static const Subnets ranges =
        subnets({"0.0.0.0/8", "127.0.0.0/8", "169.254.0.0/16", "::/128", "::1/128", "fe80::/10"});
    if (isInAny(peer, ranges))
        return true;
    const QList<QHostAddress> own = QNetworkInterface::allAddresses();
    return std::any_of(own.begin(), own.end(),
                       [&](const QHostAddress &mine) { return comparable(mine) == peer; });
}

bool isLocalHostName(const QString &host)
{
    QString name = host.toLower();
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    return name == QLatin1String("localhost") || name.endsWith(QLatin1String(".localhost"));
}

QHostAddress hostAddressLiteral(const QString &host)
{
    QString literal = host;
    if (literal.endsWith(QLatin1Char('.')))
        literal.chop(1);
    if (literal.startsWith(QLatin1Char('[')) && literal.endsWith(QLatin1Char(']')))
        literal = literal.mid(1, literal.size() - 2);
    QHostAddress address;
    return address.setAddress(literal) ? address : QHostAddress();
}

void registerPublicPeerPortForTesting(quint16 port)
{
    TestingPublicPorts &registered = testingPublicPorts();
    std::lock_guard lock(registered.mutex);
    ++registered.ports[port];
}

void unregisterPublicPeerPortForTesting(quint16 port)
{
    TestingPublicPorts &registered = testingPublicPorts();
    std::lock_guard lock(registered.mutex);
    if (--registered.ports[port] <= 0)
        registered.ports.remove(port);
}

bool isPublicPeerForTesting(const QHostAddress &address, quint16 port)
{
    TestingPublicPorts &registered = testingPublicPorts();
    std::lock_guard lock(registered.mutex);
    return registered.ports.contains(port) && address == QHostAddress(QHostAddress::LocalHost);
}

QList<QHostAddress> resolveHostAddresses(const QString &host)
{
    const QHostInfo info = QHostInfo::fromName(host);
    return info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>();
}

} // namespace platform
