#include "platform/NetworkAddress.h"

#include <QHostInfo>

#include <algorithm>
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

} // namespace

bool isLocalNetworkAddress(const QHostAddress &address)
{
    if (address.isNull())
        return true;
    bool isIPv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIPv4);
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

QList<QHostAddress> resolveHostAddresses(const QString &host)
{
    const QHostInfo info = QHostInfo::fromName(host);
    return info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>();
}

} // namespace platform
