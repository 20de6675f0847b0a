#include "Models/TWAppHelpers.h"

#include "Models/LoggerInitializer.h"
#include "platform/ClassRegistry.h"
#include "platform/Logging.h"
#include "platform/SecretScrubber.h"

#include <QFile>

bool TWAppHelpers::isTests()
{
    return platform::ClassRegistry::contains(QStringLiteral("SpecHelpers"));
}

TWMail TWAppHelpers::supportEmailWithSubject(const QString &subject, const QString &email, bool includeLog)
{
    TWMail mail;
    mail.subject = subject;
    mail.recipients = QStringList{email};
    mail.body = QStringLiteral("");
    if (!includeLog)
        return mail;
    // Lines still on their way to the file belong in the copy too.
    platform::Logging::flush();
    const QString path = LoggerInitializer::logFilePath();
    if (path.isEmpty())
        return mail;
    QFile log(path);
    if (!log.open(QIODevice::ReadOnly)) {
        TW_LOG_WARN(
            QStringLiteral("cannot read the log file for the support mail: %1").arg(log.errorString()));
        return mail;
    }
    // Lines are scrubbed as they are logged; a file written by an older version may still hold a token.
    mail.attachments.append(
        {platform::scrubSecrets(log.readAll()), QStringLiteral("text/plain"), QStringLiteral("app.log")});
    return mail;
}
