// Recoverable failures travel as an Error value (domain, code, user info); misuse by a caller and
// unrecoverable states are thrown as an Exception carrying a name and a reason text.
#pragma once

#include <QString>
#include <QVariantMap>

#include <exception>
#include <string>

namespace platform {

// User-info keys that carry the human-readable parts of an error.
inline const QString kLocalizedDescriptionKey = QStringLiteral("NSLocalizedDescription");
inline const QString kLocalizedFailureReasonKey = QStringLiteral("NSLocalizedFailureReason");
inline const QString kLocalizedRecoverySuggestionKey = QStringLiteral("NSLocalizedRecoverySuggestion");
inline const QString kUnderlyingErrorKey = QStringLiteral("NSUnderlyingError");

struct Error
{
    QString domain;
    qint64 code = 0;
    QVariantMap userInfo;

    Error() = default;
    Error(QString domain, qint64 code, QVariantMap userInfo = {})
        : domain(std::move(domain)), code(code), userInfo(std::move(userInfo))
    {
    }

    bool isNull() const { return domain.isEmpty(); }

    // The description under the standard key, else "description", else a text made of domain and code.
    QString localizedDescription() const;

    friend bool operator==(const Error &a, const Error &b)
    {
        return a.domain == b.domain && a.code == b.code && a.userInfo == b.userInfo;
    }
};

class Exception : public std::exception
{
public:
    Exception(QString name, QString reason, QVariantMap userInfo = {});

    const QString &name() const noexcept { return m_name; }
    const QString &reason() const noexcept { return m_reason; }
    const QVariantMap &userInfo() const noexcept { return m_userInfo; }

    // "name: reason", UTF-8.
    const char *what() const noexcept override { return m_what.c_str(); }

private:
    QString m_name;
    QString m_reason;
    QVariantMap m_userInfo;
    std::string m_what;
};

// The standard exception name for an argument a caller should never have passed.
inline const QString kInvalidArgumentException = QStringLiteral("NSInvalidArgumentException");

} // namespace platform

Q_DECLARE_METATYPE(platform::Error)
