/*
 * Signs OAuth 1.0a requests with HMAC-SHA1 and reads the token endpoints' form answers.
 * signedParameters builds the oauth_ set and feeds the address's own query, read back through
 * parseForm, together with that set to signatureBaseString. It then signs the result with
 * hmacSha1Signature and appends oauth_signature last. withQuery puts the signed set on the
 * address, and parseForm and value read the form answers. No state is shared; only the clock and
 * the random nonce make output vary.
 */
#include "evernote/OAuth.h"

#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

#include <algorithm>

namespace evernote::oauth {

QByteArray percentEncode(const QString &text)
{
    // Empty exclude and include lists leave only unreserved characters bare; "a b/é" becomes
    // "a%20b%2F%C3%A9".
    return text.toUtf8().toPercentEncoding(QByteArray(), QByteArray(), '%');
}

namespace {

QByteArray baseStringUri(const QUrl &url)
{
    // The query is dropped here because its pairs are signed as parameters instead; user info
    // never enters the base string.
    QUrl base = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
    base.setScheme(base.scheme().toLower());
    base.setHost(base.host().toLower());
    if ((base.scheme() == QLatin1String("http") && base.port() == 80) ||
        (base.scheme() == QLatin1String("https") && base.port() == 443))
        base.setPort(-1);
    // An address with no path signs as "/", matching how it is requested.
    if (base.path().isEmpty())
        base.setPath(QStringLiteral("/"));
    return base.toEncoded();
}

Parameters queryParameters(const QUrl &url)
{
    // Encoded query text is decoded by parseForm, so query pairs are compared in decoded form like
    // every other parameter; no query gives an empty list.
    return url.hasQuery() ? parseForm(url.query(QUrl::FullyEncoded).toLatin1()) : Parameters{};
}

} // namespace

QByteArray signatureBaseString(const QByteArray &method, const QUrl &url, const Parameters &parameters)
{
    QList<QPair<QByteArray, QByteArray>> encoded;
    // oauth_signature is skipped so that a set already carrying its signature can be given again
    // without signing it.
    for (const auto &[name, value] : parameters) {
        if (name != QLatin1String("oauth_signature"))
            encoded.append({percentEncode(name), percentEncode(value)});
    }
    // Pairs sort by encoded name, then encoded value, byte by byte; duplicate names are both kept,
    // e.g. b=2, a=1, a=0 gives a=0&a=1&b=2.
    std::sort(encoded.begin(), encoded.end());
    QByteArray normalized;
    for (const auto &[name, value] : encoded) {
        if (!normalized.isEmpty())
            normalized += '&';
        normalized += name + '=' + value;
    }
    // The joined parameter string is encoded a second time, so "a=1&b=2" appears as
    // "a%3D1%26b%3D2" and only the two separator '&'s stay bare.
    return method.toUpper() + '&' + percentEncode(QString::fromLatin1(baseStringUri(url))) + '&' +
           percentEncode(QString::fromLatin1(normalized));
}

QString hmacSha1Signature(const QByteArray &baseString, const QString &consumerSecret,
                          const QString &tokenSecret)
{
    // An empty token secret still keeps the '&': "cs" alone gives key "cs&".
    const QByteArray key = percentEncode(consumerSecret) + '&' + percentEncode(tokenSecret);
    return QString::fromLatin1(
        QMessageAuthenticationCode::hash(baseString, key, QCryptographicHash::Sha1).toBase64());
}

Parameters signedParameters(const QByteArray &method, const QUrl &url, const Credentials &credentials,
                            const Parameters &extra, const QString &timestamp, const QString &nonce)
{
    Parameters oauthParameters{
        {QStringLiteral("oauth_consumer_key"), credentials.consumerKey},
        {QStringLiteral("oauth_nonce"),
         nonce.isEmpty() ? QString::number(QRandomGenerator::system()->generate64(), 36) : nonce},
        {QStringLiteral("oauth_signature_method"), QStringLiteral("HMAC-SHA1")},
        {QStringLiteral("oauth_timestamp"),
         timestamp.isEmpty() ? QString::number(QDateTime::currentSecsSinceEpoch()) : timestamp},
    };
    if (!credentials.token.isEmpty())
        oauthParameters.append({QStringLiteral("oauth_token"), credentials.token});
    oauthParameters.append(extra);
    // The address's query pairs, the oauth_ pairs and extra are signed together; the signature is
    // appended only after the base string is made, so it never covers itself.
    const QByteArray base = signatureBaseString(method, url, queryParameters(url) + oauthParameters);
    oauthParameters.append({QStringLiteral("oauth_signature"),
                            hmacSha1Signature(base, credentials.consumerSecret, credentials.tokenSecret)});
    return oauthParameters;
}

QUrl withQuery(const QUrl &url, const Parameters &parameters)
{
    // An existing query is kept as it is and the new pairs follow it, each encoded once.
    QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    for (const auto &[name, value] : parameters) {
        if (!query.isEmpty())
            query += '&';
        query += percentEncode(name) + '=' + percentEncode(value);
    }
    QUrl result = url;
    result.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return result;
}

Parameters parseForm(const QByteArray &form)
{
    Parameters parameters;
    // Empty pieces from "&&" or a trailing '&' are skipped; a piece without '=' becomes a name
    // with an empty value.
    for (const QByteArray &pair : form.split('&')) {
        if (pair.isEmpty())
            continue;
        const qsizetype equals = pair.indexOf('=');
        QByteArray name = equals < 0 ? pair : pair.left(equals);
        QByteArray value = equals < 0 ? QByteArray() : pair.mid(equals + 1);
        // '+' is turned into a space before percent-decoding, so "%2B" still decodes to a literal
        // plus.
        name.replace('+', ' ');
        value.replace('+', ' ');
        parameters.append({QString::fromUtf8(QByteArray::fromPercentEncoding(name)),
                           QString::fromUtf8(QByteArray::fromPercentEncoding(value))});
    }
    return parameters;
}

QString value(const Parameters &parameters, const QString &name)
{
    for (const auto &[key, found] : parameters) {
        if (key == name)
            return found.isNull() ? QStringLiteral("") : found;
    }
    return {};
}

} // namespace evernote::oauth
