// The pages of one group in chain order (first page first), with the number of rows before each
// page, so that the page holding the row at an index is found by a binary search rather than a
// walk over every page. The page rows are counted on demand from the first page whose count
// changed. A page's position by its key is a walk comparing keys: a hash of them would have to be
// rebuilt whenever a page is inserted or dropped in the middle, which costs more than the walks a
// commit makes. A group's pages handed to other connections are counted in full first (see
// VeskDatabaseViewGroupIndex), so that readers on other threads never write, only look.
#pragma once

#include "VeskDatabase/Extensions/Views/VeskDatabaseViewPageMetadata.h"

#include <cassert>
#include <cstddef>
#include <optional>
#include <vector>

class VeskDatabaseViewGroupPages
{
public:
    using const_iterator = std::vector<VeskDatabaseViewPageMetadata>::const_iterator;

    VeskDatabaseViewGroupPages() = default;
    explicit VeskDatabaseViewGroupPages(std::vector<VeskDatabaseViewPageMetadata> pages)
        : m_pages(std::move(pages))
    {
    }

    size_t size() const { return m_pages.size(); }
    bool empty() const { return m_pages.empty(); }
    const VeskDatabaseViewPageMetadata &operator[](size_t position) const { return m_pages[position]; }
    const VeskDatabaseViewPageMetadata &front() const { return m_pages.front(); }
    const VeskDatabaseViewPageMetadata &back() const { return m_pages.back(); }
    const_iterator begin() const { return m_pages.begin(); }
    const_iterator end() const { return m_pages.end(); }

    // ---- changes
    void setCount(size_t position, quint32 count);
    void setPrevPageKey(size_t position, const QString &prevPageKey)
    {
        m_pages[position].prevPageKey = prevPageKey;
    }
    void insert(size_t position, VeskDatabaseViewPageMetadata page);
    void append(VeskDatabaseViewPageMetadata page);
    void erase(size_t position);

    // ---- searches
    // The rows of all pages together.
    quint32 rowCount() const;
    // The rows of the pages before `position`.
    quint32 rowsBefore(size_t position) const;
    // The page holding the row at `index` of the group (never an empty page) and the rows before
    // it; nothing when the group has no row there.
    std::optional<size_t> positionOfIndex(quint32 index, quint32 *rowsBeforeIt) const;
    // The first page whose rows end at or after `index` (the pages before it end before the
    // index); the last page when every page ends before it. The group must have pages.
    size_t firstPageEndingAtOrAfter(quint32 index) const;
    // The page's position; nothing when the group has no such page.
    std::optional<size_t> positionOfPageKey(const QString &pageKey) const;

    // Counts the rows before every page now: from here on the searches only read.
    void countAll() const { count(m_pages.size()); }

private:
    // Makes m_before valid up to and including `position` (clamped to the pages there are).
    void count(size_t position) const;

    std::vector<VeskDatabaseViewPageMetadata> m_pages;
    // m_before[i]: the rows of pages 0 to i - 1; valid for i < m_counted.
    mutable std::vector<quint32> m_before;
    mutable size_t m_counted = 0;
};
