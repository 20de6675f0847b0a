// The tail of a SELECT over an extension's table (a condition, ordering, limits) and the values of
// its placeholders. The values are an explicit list: they are matched against the placeholders
// SQLite itself finds when the statement is prepared, so a "?" inside a quoted literal cannot shift
// them.
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>

#include <optional>

struct sqlite3_stmt;

class VeskDatabaseQuery
{
public:
    VeskDatabaseQuery(const QString &queryString, const QVariantList &queryParameters)
        : m_queryString(queryString), m_queryParameters(queryParameters)
    {
    }

    // queryWithFormat("WHERE url = ? AND state = ?", url, state). No query for a null text, nor
    // when a parameter is missing (an invalid QVariant or nullptr).
    template <class... Args>
    static std::optional<VeskDatabaseQuery> queryWithFormat(const QString &format, Args &&...args)
    {
        return queryWithParameters(format, QVariantList{toVariant(std::forward<Args>(args))...});
    }
    static std::optional<VeskDatabaseQuery> queryWithParameters(const QString &format,
                                                                const QVariantList &parameters);

    const QString &queryString() const { return m_queryString; }
    const QVariantList &queryParameters() const { return m_queryParameters; }

    // Whether a statement prepared from this query's text takes exactly its parameters, starting at
    // `firstParameter` (the placeholders before it belong to the caller). Logs the mismatch.
    bool matchesStatement(sqlite3_stmt *stmt, int firstParameter = 1) const;

private:
    static QVariant toVariant(std::nullptr_t) { return {}; }
    static QVariant toVariant(const char *text) { return QString::fromUtf8(text); }
    template <class T> static QVariant toVariant(T &&value)
    {
        return QVariant::fromValue(std::forward<T>(value));
    }

    QString m_queryString;
    QVariantList m_queryParameters;
};
