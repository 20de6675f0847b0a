// The columns of a secondary index: an ordered list of names, each with the kind of value it
// holds. Names are unique ignoring case (as SQLite compares them), and the names SQLite gives the
// row's own key are refused.
#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The SQL type of a column: "INTEGER", "REAL", "TEXT".
enum class SecondaryIndexColumnType : qint32
{
    Integer = 0,
    Real = 1,
    Text = 2,
};

class VeskDatabaseSecondaryIndexColumn
{
public:
    VeskDatabaseSecondaryIndexColumn(const QString &name, SecondaryIndexColumnType type)
        : m_name(name), m_type(type)
    {
    }

    const QString &name() const { return m_name; }
    SecondaryIndexColumnType type() const { return m_type; }
    // "<VeskDatabaseSecondaryIndexColumn: name(url), type(Text)>"
    QString description() const;

    // "INTEGER", "REAL" or "TEXT"; null for a value outside the three.
    static QString sqlType(SecondaryIndexColumnType type);

private:
    QString m_name;
    SecondaryIndexColumnType m_type;
};

class VeskDatabaseSecondaryIndexSetup
{
public:
    VeskDatabaseSecondaryIndexSetup() = default;
    explicit VeskDatabaseSecondaryIndexSetup(qsizetype capacity);

    // Appends a column; a refused one is logged and not added (the answer says which).
    bool addColumn(const QString &name, SecondaryIndexColumnType type);

    // "rowid", "oid" and "_rowid_", ignoring case.
    bool isReservedName(const QString &name) const;
    // Whether a column of this name, ignoring case, was added.
    bool isExistingName(const QString &name) const;

    qsizetype count() const { return m_setup.size(); }
    // Nothing when `index` is not below count().
    std::optional<VeskDatabaseSecondaryIndexColumn> columnAtIndex(qsizetype index) const;
    QStringList columnNames() const;

    using const_iterator = QList<VeskDatabaseSecondaryIndexColumn>::const_iterator;
    const_iterator begin() const { return m_setup.cbegin(); }
    const_iterator end() const { return m_setup.cend(); }

    // Whether a table's columns (name to declared type, as SQLite reports them) are those of this
    // setup plus "rowid".
    bool matchesExistingColumnNamesAndAffinity(const QHash<QString, QString> &columns) const;

private:
    QList<VeskDatabaseSecondaryIndexColumn> m_setup;
};
