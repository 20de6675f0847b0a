// Addresses that stay on this computer or its local networks. A request an outside caller chose the
// address of must reach neither: it would let whoever can open the program's URL scheme make it send
// requests to services that trust the local side.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

namespace platform {

// Loopback (127.0.0.0/8, ::1), link-local (169.254.0.0/16, fe80::/10), private (10.0.0.0/8,
// 172.16.0.0/12, 192.168.0.0/16, the shared 100.64.0.0/10, unique local fc00::/7), site-local
// (fec0::/10), unspecified or "this network" (0.0.0.0/8, ::), multicast and broadcast; an IPv4
// address mapped into IPv6 counts as the IPv4 address. A null address counts too.
bool isLocalNetworkAddress(const QHostAddress &address);

// The addresses `host` (a name or an address literal) resolves to by the system's resolver; blocks,
// so never on the main thread. Empty when it does not resolve.
QList<QHostAddress> resolveHostAddresses(const QString &host);

} // namespace platform
