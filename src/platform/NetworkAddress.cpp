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

QHostAddress ipv4Of(const Q_IPV6ADDR &bytes, int first, int second, int third, int fourth)
{
    return QHostAddress(quint32(bytes[first]) << 24 | quint32(bytes[second]) << 16 |
                        quint32(bytes[third]) << 8 | quint32(bytes[fourth]));
}

// The IPv4 address an IPv6 address leads to through a tunnel or a translator (IPv4-compatible
// ::a.b.c.d, the NAT64 prefix 64:ff9b::/96, 6to4's 2002:aabb:ccdd::/48, Teredo's 2001:0::/32 whose
// client address is the last 32 bits inverted), or null: such a peer is as near as that IPv4 address.
QHostAddress embeddedIPv4(const QHostAddress &address)
{
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return {};
    QHostAddress unscoped(address);
    unscoped.setScopeId(QString());
    const Q_IPV6ADDR bytes = unscoped.toIPv6Address();
    static const Subnets carryLast = subnets({"::/96", "64:ff9b::/96"});
    static const Subnets sixToFour = subnets({"2002::/16"});
    static const Subnets teredo = subnets({"2001::/32"});
    if (isInAny(unscoped, carryLast))
        return ipv4Of(bytes, 12, 13, 14, 15);
    if (isInAny(unscoped, sixToFour))
        return ipv4Of(bytes, 2, 3, 4, 5);
    if (isInAny(unscoped, teredo))
        return QHostAddress(~ipv4Of(bytes, 12, 13, 14, 15).toIPv4Address());
    return {};
}

// The local-use translator prefix 64:ff9b:1::/48 is only routed inside its operator's network, and
// where it carries the IPv4 address depends on the prefix length the operator chose (/48, /56, /64
// or /96, the bits 64-71 left out): the address at every place that may hold it, none outside the
// prefix. The zeros a longer prefix leaves read as 0.x.x.x at the places of the shorter ones, an
// address no translator forwards, so 0.x.x.x counts only at the /96 place.
QList<QHostAddress> localUseTranslatedIPv4s(const QHostAddress &address)
{
    static const Subnets localUse = subnets({"64:ff9b:1::/48"});
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return {};
    QHostAddress unscoped(address);
    unscoped.setScopeId(QString());
    if (!isInAny(unscoped, localUse))
        return {};
    const Q_IPV6ADDR bytes = unscoped.toIPv6Address();
    QList<QHostAddress> places{ipv4Of(bytes, 12, 13, 14, 15)};
    static const Subnets zeroFill = subnets({"0.0.0.0/8"});
    for (const QHostAddress &shorter :
         {ipv4Of(bytes, 6, 7, 9, 10), ipv4Of(bytes, 7, 9, 10, 11), ipv4Of(bytes, 9, 10, 11, 12)}) {
        if (!isInAny(shorter, zeroFill))
            places.append(shorter);
    }
    return places;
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

// One of the addresses of this computer's own interfaces, whatever network it is on.
bool isOwnInterfaceAddress(const QHostAddress &address)
{
    const QHostAddress peer = comparable(address);
    const QList<QHostAddress> own = QNetworkInterface::allAddresses();
    return std::any_of(own.begin(), own.end(),
                       [&](const QHostAddress &mine) { return comparable(mine) == peer; });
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
        return isInAny(QHostAddress(ipv4), ranges) || isOwnInterfaceAddress(address);
    }
    static const Subnets ranges =
        subnets({"::/128", "::1/128", "64:ff9b:1::/48", "fc00::/7", "fe80::/10", "fec0::/10", "ff00::/8"});
    QHostAddress unscoped(address);
    unscoped.setScopeId(QString());
    return isInAny(unscoped, ranges) || isOwnInterfaceAddress(address);
}

bool isThisComputerOrLinkAddress(const QHostAddress &address)
{
    if (address.isNull())
        return true;
    if (const QHostAddress embedded = embeddedIPv4(address); !embedded.isNull())
        return isThisComputerOrLinkAddress(embedded);
    if (const QList<QHostAddress> places = localUseTranslatedIPv4s(address); !places.isEmpty())
        return std::any_of(places.begin(), places.end(), isThisComputerOrLinkAddress);
    const QHostAddress peer = comparable(address);
    static const Subnets ranges =
        subnets({"0.0.0.0/8", "127.0.0.0/8", "169.254.0.0/16", "::/128", "::1/128", "fe80::/10"});
    return isInAny(peer, ranges) || isOwnInterfaceAddress(address);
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
