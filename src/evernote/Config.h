// What the client needs to know before it can talk to the note service. The client never reads
// settings itself: the application hands it this value (the host from its settings, the consumer
// key and secret from the environment or the settings), so no secret is ever part of the code.
#pragma once

#include <QString>
#include <QUrl>

namespace evernote {

struct Config
{
    // The service's host ("www.evernote.com"). A full address ("https://host:port") is accepted too;
    // plain http only for a loopback host (a local test service), never across a network.
    QString host;
    QString consumerKey;
    QString consumerSecret;

    // True when key, secret and a usable service address are all there.
    bool isComplete() const;

    // The service's base address ("https://www.evernote.com"); empty when `host` cannot be used.
    QUrl serviceUrl() const;

    // The scheme of the sign-in's return address, "en-" followed by the consumer key.
    QString returnScheme() const;
};

// True for http and https addresses, http only when the host is a loopback address. Addresses the
// service hands out (note stores) are checked with it before any token is sent there.
bool isAcceptableServiceUrl(const QUrl &url);

} // namespace evernote
