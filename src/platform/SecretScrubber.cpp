#include "platform/SecretScrubber.h"

#include <QRegularExpression>
#include <QStringList>

#include <mutex>

namespace platform {

namespace {

constexpr qsizetype kMinimumSecretLength = 8;

std::mutex g_secretsMutex;
QStringList g_secrets; // under g_secretsMutex

// "=" and ":" written plain or percent-encoded, once or more (an address inside another one's query),
// and a character of a value, which runs to the next separator of a query (an encoded "&" too), a
// form, a quoted text or a line.
constexpr char kEquals[] = R"((?:=|%(?:25)*3D))";
constexpr char kColon[] = R"((?::|%(?:25)*3A))";
constexpr char kValueChar[] = R"((?:(?!%(?:25)*26)[^&\s"'<>,;]))";

const QRegularExpression &oauthParameter()
{
    // The OAuth header quotes its values: oauth_token="...".
    static const QRegularExpression expression(
        QStringLiteral(R"((oauth_(?:token|token_secret|verifier|signature))(%1["']?)%2*)")
            .arg(QLatin1String(kEquals), QLatin1String(kValueChar)),
        QRegularExpression::CaseInsensitiveOption);
    return expression;
}

// The service's tokens: "S=<shard>:U=<user id in hex>:" and fields up to the next separator. A token
// wrapped onto the next line goes on there when that line carries on with its next field (":P=...").
const QRegularExpression &tokenShape()
{
    static const QRegularExpression expression(
        QStringLiteral(R"(S%1[A-Za-z]*\d+%2U%1[0-9A-Fa-f]+%2(?:%3|\r?\n[ \t]*(?=%2[A-Za-z]%1))*)")
            .arg(QLatin1String(kEquals), QLatin1String(kColon), QLatin1String(kValueChar)),
        QRegularExpression::CaseInsensitiveOption);
    return expression;
}

bool mayHoldShapedSecret(const QString &text)
{
    return text.contains(QLatin1String("oauth_"), Qt::CaseInsensitive) ||
           text.contains(QLatin1String("S="), Qt::CaseInsensitive) ||
           text.contains(QLatin1String("S%"), Qt::CaseInsensitive);
}

} // namespace

QString scrubSecrets(const QString &text)
{
    QString result = text;
    {
        std::lock_guard lock(g_secretsMutex);
        for (const QString &secret : g_secrets)
            result.replace(secret, QLatin1String(kScrubbedSecret));
    }
    if (!mayHoldShapedSecret(result))
        return result;
    result.replace(oauthParameter(), QStringLiteral("\\1\\2") + QLatin1String(kScrubbedSecret));
    result.replace(tokenShape(), QLatin1String(kScrubbedSecret));
    return result;
}

QByteArray scrubSecrets(const QByteArray &utf8)
{
    return scrubSecrets(QString::fromUtf8(utf8)).toUtf8();
}

void registerSecret(const QString &secret)
{
    if (secret.size() < kMinimumSecretLength)
        return;
    std::lock_guard lock(g_secretsMutex);
    if (!g_secrets.contains(secret))
        g_secrets.append(secret);
}

} // namespace platform
