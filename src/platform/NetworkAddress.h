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
// (fec0::/10), unspecified or "this network" (0.0.0.0/8, ::), multicast and broadcast, the local-use
// translator prefix 64:ff9b:1::/48; an IPv4 address mapped into IPv6, and one an IPv6 address carries
// through a tunnel or a translator (::a.b.c.d, 64:ff9b::/96, 6to4's 2002::/16, Teredo's 2001::/32),
// counts as the IPv4 address. So do the addresses of this computer's own interfaces, whatever network
// they are on. A null address counts too.
bool isLocalNetworkAddress(const QHostAddress &address);

// Addresses that reach this computer itself (loopback, unspecified, any address of its own network
// interfaces) or whatever answers on its link (link-local, the cloud metadata service 169.254.169.254
// among them); an IPv4 address mapped into IPv6 or carried by one (as above, and at any place the
// local-use translator prefix may carry it) counts as the IPv4 address. A null address counts too.
bool isThisComputerOrLinkAddress(const QHostAddress &address);

// A host of an address that names this computer whatever resolves it: "localhost" and names under it,
// in any case, with or without the trailing dot.
bool isLocalHostName(const QString &host);

// The address `host` writes literally (as QUrl::host() gives it: IPv4 in any of its written forms is
// normalised there), with a trailing dot ignored; null when it is a name.
QHostAddress hostAddressLiteral(const QString &host);

// Test-only: while a port is registered, a connection to 127.0.0.1 on it counts as one to a public
// peer, so a test's server can stand in for a web server. Only code registers a port: nothing an
// address, a page, a setting or the environment holds can.
void registerPublicPeerPortForTesting(quint16 port);
void unregisterPublicPeerPortForTesting(quint16 port);
bool isPublicPeerForTesting(const QHostAddress &address, quint16 port);

// The addresses `host` (a name or an address literal) resolves to by the system's resolver; blocks,
// so never on the main thread. Empty when it does not resolve.
QList<QHostAddress> resolveHostAddresses(const QString &host);

} // namespace platform
