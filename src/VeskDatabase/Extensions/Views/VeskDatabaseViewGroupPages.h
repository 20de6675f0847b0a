// The pages of one group in chain order (first page first), with the number of rows before each
// page, so that the page holding the row at an index is found by a binary search rather than a
// walk over every page.
//
// The pages are held in chunks of up to 128 pages, and a copy of the array shares every chunk with
// the original: the first change of a chunk copies that chunk alone. A read-write transaction
// changes a copy of a group's committed array (other connections may be reading that one), so its
// first change of a long group copies one chunk instead of every page's metadata.
//
// Each chunk keeps its rows before each of its pages and a table of its page keys' hashes, always
// up to date (a chunk other connections share is never written again). The array counts the pages
// and rows before each chunk on demand from the first chunk that changed; a group's pages handed
// to other connections are counted in full first (see VeskDatabaseViewGroupIndex), so that
// readers on other threads never write, only look.
#pragma once

#include "VeskDatabase/Extensions/Views/VeskDatabaseViewPageMetadata.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class VeskDatabaseViewGroupPages
{
    struct Chunk;
    using ChunkPtr = std::shared_ptr<Chunk>;

public:
    // Chunks are cut in two past twice this many pages.
    static constexpr size_t kChunkPages = 64;

    class const_iterator
    {
    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = VeskDatabaseViewPageMetadata;
        using difference_type = std::ptrdiff_t;
        using pointer = const VeskDatabaseViewPageMetadata *;
        using reference = const VeskDatabaseViewPageMetadata &;

        const_iterator() = default;
        reference operator*() const;
        pointer operator->() const { return &**this; }
        const_iterator &operator++();
        const_iterator &operator--();
        const_iterator operator++(int)
        {
            const_iterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const const_iterator &other) const
        {
            return m_chunk == other.m_chunk && m_offset == other.m_offset;
        }
        bool operator!=(const const_iterator &other) const { return !(*this == other); }

    private:
        friend class VeskDatabaseViewGroupPages;
        const_iterator(const std::vector<ChunkPtr> *chunks, size_t chunk) : m_chunks(chunks), m_chunk(chunk)
        {
        }

        const std::vector<ChunkPtr> *m_chunks = nullptr;
        size_t m_chunk = 0;
        size_t m_offset = 0;
    };

    VeskDatabaseViewGroupPages() = default;
    explicit VeskDatabaseViewGroupPages(std::vector<VeskDatabaseViewPageMetadata> pages);
    // A copy shares every chunk; neither array changes a shared chunk in place.
    VeskDatabaseViewGroupPages(const VeskDatabaseViewGroupPages &) = default;
    VeskDatabaseViewGroupPages &operator=(const VeskDatabaseViewGroupPages &) = default;
    VeskDatabaseViewGroupPages(VeskDatabaseViewGroupPages &&) noexcept = default;
    VeskDatabaseViewGroupPages &operator=(VeskDatabaseViewGroupPages &&) noexcept = default;
    ~VeskDatabaseViewGroupPages();

    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const VeskDatabaseViewPageMetadata &operator[](size_t position) const;
    const VeskDatabaseViewPageMetadata &front() const;
    const VeskDatabaseViewPageMetadata &back() const;
    const_iterator begin() const { return const_iterator(&m_chunks, 0); }
    const_iterator end() const { return const_iterator(&m_chunks, m_chunks.size()); }

    // ---- changes
    void setCount(size_t position, quint32 count);
    // By value: callers pass links read from this array (a dropped page's link to its next page),
    // and the chunk they were read from may be copied and freed by the change.
    void setPrevPageKey(size_t position, QString prevPageKey);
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

    // Counts the pages and rows before every chunk now: from here on the searches only read.
    void countAll() const { count(m_chunks.size()); }

    // Test-only: how many chunks this array shares with `other`.
    size_t sharedChunksForTesting(const VeskDatabaseViewGroupPages &other) const;
    // Test-only: page keys are hashed with `hash` (null: the real hash) in arrays made from now on,
    // so that tests can make every key collide.
    static void setPageKeyHashForTesting(size_t (*hash)(const QString &));

private:
    // The chunk holding `position` and the position within it.
    std::pair<size_t, size_t> locate(size_t position) const;
    // The chunk to change in place, copied first when another array holds it too. An array other
    // connections can see is never changed, so a chunk only this array holds is this thread's.
    Chunk &own(size_t chunk);
    // Makes the counts before chunks valid up to and including `chunk` (clamped).
    void count(size_t chunk) const;
    void changedFrom(size_t chunk) { m_counted = std::min(m_counted, chunk); }

    std::vector<ChunkPtr> m_chunks; // never an empty chunk
    size_t m_size = 0;
    // For chunk i: the pages and rows of chunks 0 to i - 1; valid for i < m_counted.
    mutable std::vector<size_t> m_pagesBefore;
    mutable std::vector<quint32> m_rowsBefore;
    mutable size_t m_counted = 0;
};
