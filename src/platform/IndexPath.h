// A position in a sectioned list: a row in a section, as list screens and the store's view
// mappings exchange them.
#pragma once

#include <QtGlobal>

namespace platform {

struct IndexPath
{
    quint32 section = 0;
    quint32 row = 0;

    static IndexPath forRow(quint32 row, quint32 section) { return IndexPath{section, row}; }

    friend bool operator==(const IndexPath &a, const IndexPath &b)
    {
        return a.section == b.section && a.row == b.row;
    }
    friend bool operator!=(const IndexPath &a, const IndexPath &b) { return !(a == b); }
    // Section first, then row.
    friend bool operator<(const IndexPath &a, const IndexPath &b)
    {
        return a.section != b.section ? a.section < b.section : a.row < b.row;
    }
};

} // namespace platform
