/*
 * Keeps one row's values by name: a name given at construction lives in a fixed slot at its
 * position in m_values, and any other name goes into m_others. m_columnCount tracks how many slots
 * hold a valid value, so isEmpty() and size() never scan the slots. insert() with an invalid
 * QVariant acts as remove().
 */
#include "VeskDatabase/Extensions/SecondaryIndex/VeskDatabaseBlockDictionary.h"

VeskDatabaseBlockDictionary::VeskDatabaseBlockDictionary(const QStringList &columnNames)
    : m_columnNames(columnNames), m_values(size_t(columnNames.size()))
{
}

qsizetype VeskDatabaseBlockDictionary::columnIndex(const QString &name) const
{
    // An index has a handful of columns at most: a scan beats hashing the name.
    for (qsizetype i = 0; i < m_columnNames.size(); ++i) {
        if (m_columnNames.at(i) == name)
            return i;
    }
    return -1;
}

void VeskDatabaseBlockDictionary::insert(const QString &name, const QVariant &value)
{
    if (!value.isValid()) {
        remove(name);
        return;
    }
    const qsizetype index = columnIndex(name);
    if (index < 0) {
        m_others.insert(name, value);
        return;
    }
    QVariant &slot = m_values[size_t(index)];
    // The count grows only when an empty slot fills. Replacing a value already there leaves it as
    // it is, so inserting twice under one column still counts 1.
    if (!slot.isValid())
        ++m_columnCount;
    slot = value;
}

void VeskDatabaseBlockDictionary::remove(const QString &name)
{
    const qsizetype index = columnIndex(name);
    if (index < 0) {
        m_others.remove(name);
        return;
    }
    QVariant &slot = m_values[size_t(index)];
    // Only a filled slot lowers the count, so removing a name twice, or one never set, keeps
    // m_columnCount from going below zero.
    if (slot.isValid()) {
        slot = QVariant();
        --m_columnCount;
    }
}

bool VeskDatabaseBlockDictionary::contains(const QString &name) const
{
    const qsizetype index = columnIndex(name);
    return index < 0 ? m_others.contains(name) : m_values[size_t(index)].isValid();
}

QVariant VeskDatabaseBlockDictionary::value(const QString &name) const
{
    const qsizetype index = columnIndex(name);
    return index < 0 ? m_others.value(name) : m_values[size_t(index)];
}

void VeskDatabaseBlockDictionary::clear()
{
    // The slots are walked only when one is filled. Clearing an already empty dictionary after
    // every row then costs no loop.
    if (m_columnCount > 0) {
        for (QVariant &slot : m_values)
            slot = QVariant();
        m_columnCount = 0;
    }
    if (!m_others.isEmpty())
        m_others.clear();
}
