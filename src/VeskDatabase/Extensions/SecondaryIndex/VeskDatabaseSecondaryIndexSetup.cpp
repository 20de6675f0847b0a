/*
 * Describes a secondary index's columns and validates each one as it is added. addColumn refuses a
 * null name, one of SQLite's rowid aliases, a name already present (compared case-insensitively)
 * and an unknown type, logging each refusal. A built setup therefore holds distinct, typed columns
 * in insertion order. sqlType maps each column type to its SQLite declared type; this both
 * validates types and supplies the text compared against an existing table's column affinities.
 */
#include "VeskDatabase/Extensions/SecondaryIndex/VeskDatabaseSecondaryIndexSetup.h"

#include "VeskDatabase/Extensions/SecondaryIndex/VeskDatabaseIndexSql.h"

namespace {
const char *const kUnit = "VeskDatabaseSecondaryIndexSetup";
}

QString VeskDatabaseSecondaryIndexColumn::sqlType(SecondaryIndexColumnType type)
{
    switch (type) {
    case SecondaryIndexColumnType::Integer:
        return QStringLiteral("INTEGER");
    case SecondaryIndexColumnType::Real:
        return QStringLiteral("REAL");
    case SecondaryIndexColumnType::Text:
        return QStringLiteral("TEXT");
    }
    // A null result marks a value outside the three types; addColumn relies on that null to refuse
    // the column.
    return QString();
}

QString VeskDatabaseSecondaryIndexColumn::description() const
{
    // "Unknown" remains for any value the switch does not match.
    QString type = QStringLiteral("Unknown");
    switch (m_type) {
    case SecondaryIndexColumnType::Integer:
        type = QStringLiteral("Integer");
        break;
    case SecondaryIndexColumnType::Real:
        type = QStringLiteral("Real");
        break;
    case SecondaryIndexColumnType::Text:
        type = QStringLiteral("Text");
        break;
    }
    return QStringLiteral("<VeskDatabaseSecondaryIndexColumn: name(%1), type(%2)>").arg(m_name, type);
}

VeskDatabaseSecondaryIndexSetup::VeskDatabaseSecondaryIndexSetup(qsizetype capacity)
{
    // A zero or negative capacity just skips the reservation.
    if (capacity > 0)
        m_setup.reserve(capacity);
}

bool VeskDatabaseSecondaryIndexSetup::isReservedName(const QString &name) const
{
    // Each of these names refers to SQLite's rowid, which the index's statements select and update
    // by. The comparison is case-insensitive, so "ROWID" is refused too.
    return name.compare(QLatin1String("rowid"), Qt::CaseInsensitive) == 0 ||
           name.compare(QLatin1String("oid"), Qt::CaseInsensitive) == 0 ||
           name.compare(QLatin1String("_rowid_"), Qt::CaseInsensitive) == 0;
}

bool VeskDatabaseSecondaryIndexSetup::isExistingName(const QString &name) const
{
    for (const VeskDatabaseSecondaryIndexColumn &column : m_setup) {
        // Because the comparison is case-insensitive, "URL" is refused after "url".
        if (column.name().compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool VeskDatabaseSecondaryIndexSetup::addColumn(const QString &name, SecondaryIndexColumnType type)
{
    // This check refuses only a null name.
    if (name.isNull()) {
        VESK_INDEX_LOG_ERROR(kUnit, QStringLiteral("addColumn: Invalid columnName: nil"));
        return false;
    }
    if (isReservedName(name)) {
        VESK_INDEX_LOG_ERROR(kUnit, QStringLiteral("Invalid columnName: columnName is reserved"));
        return false;
    }
    if (isExistingName(name)) {
        VESK_INDEX_LOG_ERROR(kUnit, QStringLiteral("Invalid columnName: columnName already exists"));
        return false;
    }
    if (VeskDatabaseSecondaryIndexColumn::sqlType(type).isNull()) {
        VESK_INDEX_LOG_ERROR(kUnit, QStringLiteral("addColumn: Invalid type"));
        return false;
    }
    m_setup.append(VeskDatabaseSecondaryIndexColumn(name, type));
    return true;
}

std::optional<VeskDatabaseSecondaryIndexColumn>
VeskDatabaseSecondaryIndexSetup::columnAtIndex(qsizetype index) const
{
    // An index out of range answers nullopt rather than touching the list.
    if (index < 0 || index >= m_setup.size())
        return std::nullopt;
    return m_setup.at(index);
}

QStringList VeskDatabaseSecondaryIndexSetup::columnNames() const
{
    QStringList names;
    names.reserve(m_setup.size());
    for (const VeskDatabaseSecondaryIndexColumn &column : m_setup)
        names << column.name();
    return names;
}

bool VeskDatabaseSecondaryIndexSetup::matchesExistingColumnNamesAndAffinity(
    const QHash<QString, QString> &columns) const
{
    // The table must have exactly one column more than the setup, for example two entries for a
    // one-column setup. The extra column is checked neither by name nor by type.
    if (columns.size() != m_setup.size() + 1)
        return false;
    for (const VeskDatabaseSecondaryIndexColumn &column : m_setup) {
        // The name lookup is exact, while the affinity text is compared case-insensitively, so
        // "text" matches TEXT.
        const auto it = columns.constFind(column.name());
        if (it == columns.cend() ||
            it->compare(VeskDatabaseSecondaryIndexColumn::sqlType(column.type()), Qt::CaseInsensitive) != 0)
            return false;
    }
    return true;
}
