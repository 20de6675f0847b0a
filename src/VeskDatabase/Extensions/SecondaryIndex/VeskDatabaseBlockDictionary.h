// The dictionary an index's block fills for one row: the values it wants indexed, under the names
// of the index's columns. The index keeps one per connection and empties it after every row, so a
// write allocates nothing for it: the columns have fixed slots, and only a name that is no column
// (which the index ignores, though it makes the dictionary non-empty) goes into a map.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <vector>

class VeskDatabaseBlockDictionary
{
public:
    explicit VeskDatabaseBlockDictionary(const QStringList &columnNames = {});

    // Puts `value` under `name`, replacing what was there. An invalid QVariant removes the name.
    void insert(const QString &name, const QVariant &value);
    void remove(const QString &name);
    bool contains(const QString &name) const;
    // Invalid when nothing is under `name`.
    QVariant value(const QString &name) const;
    bool isEmpty() const { return m_columnCount == 0 && m_others.isEmpty(); }
    qsizetype size() const { return m_columnCount + m_others.size(); }
    void clear();

    // The value under column `index` of the names given at construction; invalid when none.
    const QVariant &columnValue(qsizetype index) const { return m_values[size_t(index)]; }

private:
    qsizetype columnIndex(const QString &name) const;

    QStringList m_columnNames;
    std::vector<QVariant> m_values;
    qsizetype m_columnCount = 0;
    QVariantMap m_others;
};
