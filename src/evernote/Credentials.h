// What a sign-in yields and what the client keeps of it between runs. The token is a secret: it is
// kept only through a CredentialStore (the keyring, or a file only the user can read), never in the
// settings file or the log.
#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>
#include <string>

namespace evernote {

struct Credentials
{
    QUrl serviceUrl; // the service the sign-in was made with
    std::string authenticationToken;
    QUrl noteStoreUrl;
    QUrl webApiUrlPrefix;
    qint32 userId = 0;
    QString shardId;
    qint64 expiration = 0; // service timestamp (milliseconds since 1970); 0 when not told

    QByteArray toJson() const;
    // Null for anything that is not a complete record with a usable note-store address.
    static std::optional<Credentials> fromJson(const QByteArray &json);
};

} // namespace evernote
