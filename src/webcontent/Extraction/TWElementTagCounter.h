// Counts element types in markup the quick way the scoring rules want: for each name N, the matches
// of a case-insensitive search for "<N" (N taken as a pattern, unescaped). That counts start tags
// only, and every start tag whose name begins with N: "p" also counts pre and param, "a" also abbr,
// article and aside.
#pragma once

#include "webcontent/TWXMLNode.h"

#include <QHash>
#include <QString>
#include <QStringList>

class TWElementTagCounter
{
public:
    TWElementTagCounter(const QString &xml, const QStringList &tags);
    // The same over the element's XML.
    TWElementTagCounter(const TWXMLNode &element, const QStringList &tags);

    const QHash<QString, quint64> &counter() const { return m_counter; }
    // 0 for a name that was not counted.
    quint64 countWithTag(const QString &name) const { return m_counter.value(name, 0); }

private:
    QHash<QString, quint64> m_counter;
};
