// A fixed set of element or attribute names for the per-element checks of the conversions. Lookups
// are a binary search over names ordered by length, with no hashing and no allocation: Qt's string
// hash costs about 400 ns a lookup on this project's machines (their AES instructions are slow), and
// a page makes several such checks for every element it holds.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <vector>

class TWNameList
{
public:
    TWNameList() = default;
    TWNameList(std::initializer_list<const char *> names);
    explicit TWNameList(const QStringList &names);

    bool contains(QStringView name) const;
    QSet<QString> toSet() const;
    qsizetype size() const { return qsizetype(m_names.size()); }

private:
    void sort();

    std::vector<QString> m_names; // by length, then by character codes
};
