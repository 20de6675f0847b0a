#include "platform/SecretScrubber.h"

#include <QRegularExpression>
#include <QStringList>

#include <mutex>

namespace platform {

namespace {

constexpr qsizetype kMinimumSecretLength = 8;

std::mutex g_secretsMutex;
QStringList g_secrets; // under g_secretsMutex

// A parameter's value runs to the next separator of a query, a form, a quoted text or a line.
const QRegularExpression &oauthParameter()
{
    static const QRegularExpression expression(
        QStringLiteral(R"((oauth_(?:token|token_secret|verifier|signature))(=|%3D)[^&\s"'<>,;]*)"),
        QRegularExpression::CaseInsensitiveOption);
    return expression;
}

// The service's tokens: "S=<shard>:U=<user id in hex>:" and fields up to the next separator, written
// plain or percent-encoded.
const QRegularExpression &tokenShape()
{
    static const QRegularExpression expression(
        QStringLiteral(R"(S(?:=|%3D)[A-Za-z]*\d+(?::|%3A)U(?:=|%3D)[0-9A-Fa-f]+(?::|%3A)[^&\s"'<>,;]*)"),
        QRegularExpression::CaseInsensitiveOption);
    return expression;
}

bool mayHoldShapedSecret(const QString &text)
{
    return text.contains(QLatin1String("oauth_"), Qt::CaseInsensitive) ||
           text.contains(QLatin1String("S="), Qt::CaseInsensitive) ||
           text.contains(QLatin1String("S%3D"), Qt::CaseInsensitive);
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
