// OAuth 1.0a request signing (HMAC-SHA1) and the form-encoded answers of the token endpoints.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

namespace evernote::oauth {

using Parameters = QList<QPair<QString, QString>>;

// Percent-encodes UTF-8 keeping only the unreserved characters (A-Z a-z 0-9 - . _ ~), hex in upper
// case, as signing needs it.
QByteArray percentEncode(const QString &text);

// The signature base string of a request: the method, the address without query and fragment (scheme
// and host in lower case, the default port left out), and every parameter (the query's, a form body's
// and the oauth_ ones, never oauth_signature) encoded and sorted by name, then value.
QByteArray signatureBaseString(const QByteArray &method, const QUrl &url, const Parameters &parameters);

// base64(HMAC-SHA1(encode(consumerSecret) & encode(tokenSecret), baseString)).
QString hmacSha1Signature(const QByteArray &baseString, const QString &consumerSecret,
                          const QString &tokenSecret);

struct Credentials
{
    QString consumerKey;
    QString consumerSecret;
    QString token;       // empty when asking for temporary credentials
    QString tokenSecret; // empty when there is none
};

// The oauth_ parameters of a request, oauth_signature included, signed over `url`'s own query and
// `extra` (the request's other oauth_ parameters such as oauth_callback or oauth_verifier). `timestamp`
// and `nonce` are fixed by tests; empty means now and a fresh random nonce.
Parameters signedParameters(const QByteArray &method, const QUrl &url, const Credentials &credentials,
                            const Parameters &extra, const QString &timestamp = {},
                            const QString &nonce = {});

// `url` with `parameters` added to its query, every name and value percent-encoded.
QUrl withQuery(const QUrl &url, const Parameters &parameters);

// The parameters of an application/x-www-form-urlencoded text or an address's query ("+" is a space).
Parameters parseForm(const QByteArray &form);
// The first value of `name`, or a null string.
QString value(const Parameters &parameters, const QString &name);

} // namespace evernote::oauth
