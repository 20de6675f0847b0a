/*
 * Builds a query only from non-null text whose parameters are all valid and non-null, and checks
 * that a statement prepared from its text has exactly as many placeholders as the query has
 * parameters, after those the caller binds itself.
 */
#include "VeskDatabase/VeskDatabaseQuery.h"

#include "platform/Logging.h"

#include <sqlite3.h>

std::optional<VeskDatabaseQuery> VeskDatabaseQuery::queryWithParameters(const QString &format,
                                                                        const QVariantList &parameters)
{
    if (format.isNull())
        return std::nullopt;
    for (const QVariant &parameter : parameters) {
        // One invalid or null value refuses the whole query; a list with no values at all passes.
        if (!parameter.isValid() || parameter.isNull()) {
            VESK_LOG_ERROR(QStringLiteral("Error processing query. Expected %1 parameters. All parameters "
                                          "must be objects. %2")

                               .arg(parameters.size())
                               .arg(QStringLiteral("missing parameter")));
            return std::nullopt;
        }
    }
    return VeskDatabaseQuery(format, parameters);
}

bool VeskDatabaseQuery::matchesStatement(sqlite3_stmt *stmt, int firstParameter) const
{
    // Placeholders count from 1. Two parameters starting at 3 (the caller binds 1 and 2) need 2 +
    // 3 - 1 = 4 in all. A null statement counts 0, so it matches only an empty list starting at 1.
    const int expected = int(m_queryParameters.size()) + firstParameter - 1;
    const int actual = stmt ? sqlite3_bind_parameter_count(stmt) : 0;
    if (actual == expected)
        return true;
    // One arg() call: the query's own text may hold "%2" (a LIKE pattern) and must stay as it is.
    VESK_LOG_ERROR(QStringLiteral("Query '%1' has %2 placeholders for %3 parameters")
                       .arg(m_queryString, QString::number(actual - firstParameter + 1),
                            QString::number(m_queryParameters.size())));
    return false;
}
