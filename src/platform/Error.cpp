/*
 * Error looks for its text in two user-info keys before building a generic one; Exception builds
 * its what() string once, in the constructor.
 */
#include "platform/Error.h"

namespace platform {

QString Error::localizedDescription() const
{
    for (const QString &key : {kLocalizedDescriptionKey, QStringLiteral("description")}) {
        const QString text = userInfo.value(key).toString();
        if (!text.isEmpty())
            return text;
    }
    // For example, domain "X" with code 4 gives "(X error 4.)".
    return QStringLiteral("The operation couldn't be completed. (%1 error %2.)").arg(domain).arg(code);
}

Exception::Exception(QString name, QString reason, QVariantMap userInfo)
    : m_name(std::move(name)), m_reason(std::move(reason)), m_userInfo(std::move(userInfo)),
      m_what((m_name + QStringLiteral(": ") + m_reason).toStdString())
{
}

} // namespace platform
