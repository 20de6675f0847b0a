// The table of ENML elements and the attributes each may carry, generated at build time from the
// project's DTD and compiled in as the resource ":/enml_attributes.plist". Loaded once per process;
// read-only afterwards, so any thread may use it.
#pragma once

#include "webcontent/TWNameList.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

struct TWENMLAttributeTable
{
    QSet<QString> elements;
    QHash<QString, QSet<QString>> attributes;   // element name to its permitted attribute names
    QHash<QString, QStringList> attributeLists; // the same, as the ordered lists of the table

    // The permitted attributes of an element for per-element checks; null for an element the table
    // does not name.
    const TWNameList *permittedAttributes(QStringView element) const;

    // Empty when the resource is missing or unreadable.
    static const TWENMLAttributeTable &shared();
    static TWENMLAttributeTable fromPlistData(const QByteArray &data);

private:
    std::vector<std::pair<QString, TWNameList>> m_permitted; // sorted by element name
};
