// The pages of one group in chain order (first page first), with the number of rows before each
// page, so that the page holding the row at an index is found by a binary search rather than a
// walk over every page. The page rows are counted on demand from the first page whose count
// changed; a long group also finds a page's position by its key in a hash built on demand. A
// group's pages handed to other connections are counted and hashed in full first (see
// VeskDatabaseViewGroupIndex), so that readers on other threads never build anything, only look.
#pragma once

#include "VeskDatabase/Extensions/Views/VeskDatabaseViewPageMetadata.h"

#include <QHash>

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

    // Counts the rows before every page (and hashes the page keys of a long group) now: from here
    // on the searches only read.
    void countAll() const
    {
        count(m_pages.size());
        if (m_pages.size() > kWalkLimit)
            hashPositions();
    }

private:
    // Up to this many pages a walk comparing keys finds a page as fast as a hash would.
    static constexpr size_t kWalkLimit = 16;

    // Makes m_before valid up to and including `position` (clamped to the pages there are).
    void count(size_t position) const;
    void hashPositions() const;

    std::vector<VeskDatabaseViewPageMetadata> m_pages;
    // m_before[i]: the rows of pages 0 to i - 1; valid for i < m_counted.
    mutable std::vector<quint32> m_before;
    mutable size_t m_counted = 0;
    // Page key to position, for groups of more than kWalkLimit pages; valid while m_hashed.
    mutable QHash<QString, size_t> m_positions;
    mutable bool m_hashed = false;
};
