#include "VeskDatabase/VeskDatabaseQuery.h"

#include "VeskDatabase/VeskDatabaseLogging.h"

#include <sqlite3.h>

namespace {
const QString kUnit = QStringLiteral("VeskDatabaseQuery");
}

std::optional<VeskDatabaseQuery> VeskDatabaseQuery::queryWithParameters(const QString &format,
                                                                        const QVariantList &parameters)
{
    if (format.isNull())
        return std::nullopt;
    for (const QVariant &parameter : parameters) {
        if (!parameter.isValid() || parameter.isNull()) {
            veskLogError(QStringLiteral("%1: Error processing query. Expected %2 parameters. All parameters "
                                        "must be objects. %3")
                             .arg(kUnit)
                             .arg(parameters.size())
                             .arg(QStringLiteral("missing parameter")));
            return std::nullopt;
        }
    }
    return VeskDatabaseQuery(format, parameters);
}

bool VeskDatabaseQuery::matchesStatement(sqlite3_stmt *stmt, int firstParameter) const
{
    const int expected = int(m_queryParameters.size()) + firstParameter - 1;
    const int actual = stmt ? sqlite3_bind_parameter_count(stmt) : 0;
    if (actual == expected)
        return true;
    veskLogError(QStringLiteral("%1: Query '%2' has %3 placeholders for %4 parameters")
                     .arg(kUnit, m_queryString)
                     .arg(actual - firstParameter + 1)
                     .arg(m_queryParameters.size()));
    return false;
}
