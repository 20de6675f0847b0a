// What a view knows of one page without loading its rowids: its key, the page before it in its
// group (the pages of a group form a chain from the page without a previous page), its group and
// the number of rowids it holds.
#pragma once

#include <QString>
#include <QtGlobal>

struct VeskDatabaseViewPageMetadata
{
    QString pageKey;
    // Null for the first page of its group.
    QString prevPageKey;
    QString group;
    quint32 count = 0;

    // "<VeskDatabaseViewPageMetadata[address]: group(g) count(n) pageKey(k) prevPageKey(p)>".
    QString description() const;
};
