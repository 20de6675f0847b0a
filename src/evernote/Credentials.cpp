/*
 * Turns a Credentials record into one compact JSON object and back, so the whole sign-in can be
 * handed to a CredentialStore as one byte string. fromJson reads each field leniently, with absent
 * or mistyped values becoming empty or zero, then keeps the record only if it has a token and a
 * note-store URL that isAcceptableServiceUrl allows.
 */
#include "evernote/Credentials.h"

#include "evernote/Config.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace evernote {

QByteArray Credentials::toJson() const
{
    // expiration is written as a decimal string, not a JSON number, and fromJson reads it back
    // with toLongLong, so the 64-bit value returns digit for digit.
    QJsonObject object{
        {QStringLiteral("service"), serviceUrl.toString()},
        {QStringLiteral("token"), QString::fromStdString(authenticationToken)},
        {QStringLiteral("noteStoreUrl"), noteStoreUrl.toString()},
        {QStringLiteral("webApiUrlPrefix"), webApiUrlPrefix.toString()},
        {QStringLiteral("userId"), userId},
        {QStringLiteral("shardId"), shardId},
        {QStringLiteral("expiration"), QString::number(expiration)},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<Credentials> Credentials::fromJson(const QByteArray &json)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    Credentials credentials;
    credentials.serviceUrl = QUrl(object.value(QStringLiteral("service")).toString());
    credentials.authenticationToken = object.value(QStringLiteral("token")).toString().toStdString();
    credentials.noteStoreUrl = QUrl(object.value(QStringLiteral("noteStoreUrl")).toString());
    credentials.webApiUrlPrefix = QUrl(object.value(QStringLiteral("webApiUrlPrefix")).toString());
    credentials.userId = object.value(QStringLiteral("userId")).toInt();
    credentials.shardId = object.value(QStringLiteral("shardId")).toString();
    // A missing or non-numeric value gives an empty string, and toLongLong of that is 0, the
    // record's value for an expiry it was not told.
    credentials.expiration = object.value(QStringLiteral("expiration")).toString().toLongLong();
    if (credentials.authenticationToken.empty() || !isAcceptableServiceUrl(credentials.noteStoreUrl))
        return std::nullopt;
    return credentials;
}

} // namespace evernote
