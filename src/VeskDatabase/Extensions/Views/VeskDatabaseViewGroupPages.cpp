/*
 * Holds a group's page metadata in shared chunks and answers position, row and key searches on
 * them. Each Chunk keeps the rows before each of its pages, its row total and a hash-sorted key
 * table, and every change that goes through own() brings them up to date. The array keeps
 * m_pagesBefore and m_rowsBefore for the chunks below m_counted. Each change lowers m_counted
 * through changedFrom, and count or countAll extends these sums again before a search reads them.
 * A search finds the chunk by a binary search on those sums, then the page within the chunk.
 */
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewGroupPages.h"

#include <QHash>

#include <algorithm>
#include <atomic>

namespace {
// Null means page keys are hashed with qHash and seed 0.
std::atomic<size_t (*)(const QString &)> pageKeyHashForTesting{nullptr};
} // namespace

struct VeskDatabaseViewGroupPages::Chunk
{
    std::vector<VeskDatabaseViewPageMetadata> pages;
    // before[i]: the rows of pages 0 to i - 1 of this chunk.
    std::vector<quint32> before;
    quint32 rows = 0;
    // (hash of a page key, its page's offset), by hash: a page's position without a walk.
    std::vector<std::pair<size_t, quint32>> keys;

    static size_t hashOf(const QString &pageKey)
    {
        if (const auto hash = pageKeyHashForTesting.load(std::memory_order_relaxed))
            return hash(pageKey);
        return qHash(pageKey, 0);
    }

    void recount(size_t from)
    {
        before.resize(pages.size());
        // Starts from the total before `from`, so only the pages from there on are summed again:
        // counts 2, 5, 1 give before 0, 2, 7 and rows 8.
        quint32 n = from == 0 ? 0 : before[from - 1] + pages[from - 1].count;
        for (size_t i = from; i < pages.size(); ++i) {
            before[i] = n;
            n += pages[i].count;
        }
        rows = n;
    }
    void reindex()
    {
        keys.resize(pages.size());
        for (size_t i = 0; i < pages.size(); ++i)
            keys[i] = {hashOf(pages[i].pageKey), quint32(i)};
        // Sorted by hash, then by offset, so that find can binary search to the first entry of a
        // hash.
        std::sort(keys.begin(), keys.end());
    }
    // After a page went in at `offset`: the later pages move up by one, no key is hashed again.
    void indexInserted(size_t offset)
    {
        // Moving every later offset up by one keeps the table sorted, since entries with one hash
        // keep their order.
        for (auto &entry : keys) {
            if (entry.second >= offset)
                ++entry.second;
        }
        // Only the new key is hashed, and it goes in at its sorted place.
        const std::pair<size_t, quint32> entry{hashOf(pages[offset].pageKey), quint32(offset)};
        keys.insert(std::lower_bound(keys.begin(), keys.end(), entry), entry);
    }
    void indexErased(size_t offset)
    {
        // Drops the erased page's entry, then closes the gap in the offsets; the order stays
        // sorted, as in indexInserted.
        keys.erase(std::remove_if(keys.begin(), keys.end(),
                                  [&](const auto &entry) { return entry.second == offset; }),
                   keys.end());
        for (auto &entry : keys) {
            if (entry.second > offset)
                --entry.second;
        }
    }
    // The pages from `offset` on go to `second` (an empty chunk), with their keys.
    void cutInto(Chunk &second, size_t offset)
    {
        second.pages.assign(std::make_move_iterator(pages.begin() + std::ptrdiff_t(offset)),
                            std::make_move_iterator(pages.end()));
        pages.resize(offset);
        // The keys are split in table order, so both tables stay sorted without a new sort.
        std::vector<std::pair<size_t, quint32>> kept;
        kept.reserve(offset);
        for (const auto &entry : keys) {
            if (entry.second < offset)
                kept.push_back(entry);
            else
                second.keys.emplace_back(entry.first, quint32(entry.second - offset));
        }
        keys = std::move(kept);
        // The first part's before values are unchanged, so only its row total is summed again; the
        // second part is summed in full.
        recount(offset);
        second.recount(0);
    }
    std::optional<size_t> find(const QString &pageKey, size_t hash) const
    {
        // (hash, 0) sorts before every entry with that hash, so the scan starts at the first such
        // entry and compares the real keys to pass over collisions.
        auto it = std::lower_bound(keys.begin(), keys.end(), std::make_pair(hash, quint32(0)));
        for (; it != keys.end() && it->first == hash; ++it) {
            if (pages[it->second].pageKey == pageKey)
                return it->second;
        }
        return std::nullopt;
    }
};

VeskDatabaseViewGroupPages::VeskDatabaseViewGroupPages(std::vector<VeskDatabaseViewPageMetadata> pages)
    : m_size(pages.size())
{
    // A loaded array is cut into chunks of kChunkPages: 150 pages give 64, 64 and 22, which leaves
    // each chunk room to grow to twice that before a split.
    for (size_t start = 0; start < pages.size(); start += kChunkPages) {
        auto chunk = std::make_shared<Chunk>();
        const size_t end = std::min(start + kChunkPages, pages.size());
        chunk->pages.assign(std::make_move_iterator(pages.begin() + std::ptrdiff_t(start)),
                            std::make_move_iterator(pages.begin() + std::ptrdiff_t(end)));
        chunk->recount(0);
        chunk->reindex();
        m_chunks.push_back(std::move(chunk));
    }
}

VeskDatabaseViewGroupPages::~VeskDatabaseViewGroupPages() = default;

const VeskDatabaseViewPageMetadata &VeskDatabaseViewGroupPages::const_iterator::operator*() const
{
    return (*m_chunks)[m_chunk]->pages[m_offset];
}

VeskDatabaseViewGroupPages::const_iterator &VeskDatabaseViewGroupPages::const_iterator::operator++()
{
    // After a chunk's last page the iterator moves to offset 0 of the next chunk; after the last
    // chunk that is (size, 0), which equals end(). This relies on no chunk being empty.
    if (++m_offset == (*m_chunks)[m_chunk]->pages.size()) {
        ++m_chunk;
        m_offset = 0;
    }
    return *this;
}

VeskDatabaseViewGroupPages::const_iterator &VeskDatabaseViewGroupPages::const_iterator::operator--()
{
    // From end() or from a chunk's first page, it steps back into the previous chunk and then to
    // that chunk's last page.
    if (m_offset == 0) {
        --m_chunk;
        m_offset = (*m_chunks)[m_chunk]->pages.size();
    }
    --m_offset;
    return *this;
}

void VeskDatabaseViewGroupPages::count(size_t chunk) const
{
    // Clamped, so that countAll, which passes the chunk count, counts every chunk.
    const size_t wanted = std::min(chunk + 1, m_chunks.size());
    // A change in the number of chunks leaves the entries below m_counted valid, because
    // changedFrom has already lowered it to the first chunk that moved.
    if (m_pagesBefore.size() != m_chunks.size()) {
        m_pagesBefore.resize(m_chunks.size());
        m_rowsBefore.resize(m_chunks.size());
    }
    if (m_counted >= wanted)
        return;
    size_t pages = 0;
    quint32 rows = 0;
    // Resumes from the sums of the last valid chunk rather than from chunk 0.
    if (m_counted > 0) {
        pages = m_pagesBefore[m_counted - 1] + m_chunks[m_counted - 1]->pages.size();
        rows = m_rowsBefore[m_counted - 1] + m_chunks[m_counted - 1]->rows;
    }
    for (size_t i = m_counted; i < wanted; ++i) {
        m_pagesBefore[i] = pages;
        m_rowsBefore[i] = rows;
        pages += m_chunks[i]->pages.size();
        rows += m_chunks[i]->rows;
    }
    m_counted = wanted;
}

std::pair<size_t, size_t> VeskDatabaseViewGroupPages::locate(size_t position) const
{
    assert(position < m_size);
    // A single chunk needs no counts: the position is the offset.
    if (m_chunks.size() == 1)
        return {0, position};
    countAll();
    // m_pagesBefore starts at 0 and grows with each chunk: for chunks of 64, 70 and 10 pages it is
    // 0, 64, 134, so position 100 falls in chunk 1 at offset 36.
    const auto after = std::upper_bound(m_pagesBefore.begin(), m_pagesBefore.end(), position);
    const size_t chunk = size_t(after - m_pagesBefore.begin()) - 1;
    return {chunk, position - m_pagesBefore[chunk]};
}

VeskDatabaseViewGroupPages::Chunk &VeskDatabaseViewGroupPages::own(size_t chunk)
{
    // A use count of 1 means no other array holds the chunk, so it is written in place; otherwise
    // this array puts in its own copy and leaves the shared chunk as it was.
    if (m_chunks[chunk].use_count() != 1)
        m_chunks[chunk] = std::make_shared<Chunk>(*m_chunks[chunk]);
    else
        std::atomic_thread_fence(std::memory_order_acquire); // after the last other holder let go
    return *m_chunks[chunk];
}

const VeskDatabaseViewPageMetadata &VeskDatabaseViewGroupPages::operator[](size_t position) const
{
    const auto [chunk, offset] = locate(position);
    return m_chunks[chunk]->pages[offset];
}

const VeskDatabaseViewPageMetadata &VeskDatabaseViewGroupPages::front() const
{
    return m_chunks.front()->pages.front();
}

const VeskDatabaseViewPageMetadata &VeskDatabaseViewGroupPages::back() const
{
    return m_chunks.back()->pages.back();
}

void VeskDatabaseViewGroupPages::setCount(size_t position, quint32 count)
{
    const auto [chunk, offset] = locate(position);
    Chunk &owned = own(chunk);
    owned.pages[offset].count = count;
    // The chunk's before values change only from this page on; the sums before later chunks are
    // redone on demand.
    owned.recount(offset);
    changedFrom(chunk + 1);
}

void VeskDatabaseViewGroupPages::setPrevPageKey(size_t position, QString prevPageKey)
{
    const auto [chunk, offset] = locate(position);
    // A prev page key changes no count, so no sums are marked stale.
    own(chunk).pages[offset].prevPageKey = std::move(prevPageKey);
}

void VeskDatabaseViewGroupPages::insert(size_t position, VeskDatabaseViewPageMetadata page)
{
    assert(position <= m_size);
    // An empty array has no chunk, so one is made for the first page; the end is named directly
    // because locate needs a position below m_size.
    if (m_chunks.empty()) {
        m_chunks.push_back(std::make_shared<Chunk>());
    }
    // At the end: after the last page of the last chunk.
    const auto [chunk, offset] = position == m_size
                                     ? std::make_pair(m_chunks.size() - 1, m_chunks.back()->pages.size())
                                     : locate(position);
    Chunk &owned = own(chunk);
    owned.pages.insert(owned.pages.begin() + std::ptrdiff_t(offset), std::move(page));
    owned.indexInserted(offset);
    owned.recount(offset);
    ++m_size;
    // A chunk of more than 128 pages is cut after its first 64, so 129 pages become 64 and 65.
    if (owned.pages.size() > 2 * kChunkPages) {
        auto second = std::make_shared<Chunk>();
        owned.cutInto(*second, kChunkPages);
        m_chunks.insert(m_chunks.begin() + std::ptrdiff_t(chunk + 1), std::move(second));
    }
    // The sums before this chunk and the ones before it stay valid; later chunks' sums shift, and
    // after a cut the new chunk has none yet.
    changedFrom(chunk + 1);
}

void VeskDatabaseViewGroupPages::append(VeskDatabaseViewPageMetadata page)
{
    insert(m_size, std::move(page));
}

void VeskDatabaseViewGroupPages::erase(size_t position)
{
    const auto [chunk, offset] = locate(position);
    --m_size;
    // Erasing a chunk's only page drops the whole chunk without copying it, which keeps every
    // chunk non-empty; the later chunks move down, so the sums from `chunk` on are stale.
    if (m_chunks[chunk]->pages.size() == 1) {
        m_chunks.erase(m_chunks.begin() + std::ptrdiff_t(chunk));
        changedFrom(chunk);
        return;
    }
    Chunk &owned = own(chunk);
    owned.pages.erase(owned.pages.begin() + std::ptrdiff_t(offset));
    owned.indexErased(offset);
    // When the last page of the chunk went, offset equals the new size, and recount only redoes
    // the row total.
    owned.recount(std::min(offset, owned.pages.size()));
    changedFrom(chunk + 1);
}

quint32 VeskDatabaseViewGroupPages::rowCount() const
{
    if (m_chunks.empty())
        return 0;
    countAll();
    return m_rowsBefore.back() + m_chunks.back()->rows;
}

quint32 VeskDatabaseViewGroupPages::rowsBefore(size_t position) const
{
    assert(position <= m_size);
    // The end has no page for locate, so the total answers it.
    if (position == m_size)
        return rowCount();
    const auto [chunk, offset] = locate(position);
    count(chunk);
    return m_rowsBefore[chunk] + m_chunks[chunk]->before[offset];
}

std::optional<size_t> VeskDatabaseViewGroupPages::positionOfIndex(quint32 index, quint32 *rowsBeforeIt) const
{
    if (m_chunks.empty())
        return std::nullopt;
    countAll();
    // The last page whose rows start at or before the index: empty pages start where the next
    // page starts, so this passes over them to the page that holds rows. The pages of later chunks
    // all start after the index.
    const auto chunkAfter = std::upper_bound(m_rowsBefore.begin(), m_rowsBefore.end(), index);
    const size_t chunk = size_t(chunkAfter - m_rowsBefore.begin()) - 1;
    const Chunk &found = *m_chunks[chunk];
    const quint32 inChunk = index - m_rowsBefore[chunk];
    // Within the chunk the same search runs: counts 3, 0, 2 give before 0, 3, 3, so index 3 lands
    // on the third page and skips the empty one, while index 5 is past its 2 rows and finds
    // nothing.
    const auto after = std::upper_bound(found.before.begin(), found.before.end(), inChunk);
    const size_t offset = size_t(after - found.before.begin()) - 1;
    if (inChunk - found.before[offset] >= found.pages[offset].count)
        return std::nullopt; // past the last row
    *rowsBeforeIt = m_rowsBefore[chunk] + found.before[offset];
    return m_pagesBefore[chunk] + offset;
}

size_t VeskDatabaseViewGroupPages::firstPageEndingAtOrAfter(quint32 index) const
{
    assert(!m_chunks.empty());
    countAll();
    // Page ends only grow along the chain: the first chunk whose last page ends at or after the
    // index, then the first of its pages that does.
    for (size_t chunk = 0; chunk < m_chunks.size(); ++chunk) {
        const Chunk &found = *m_chunks[chunk];
        // A chunk that ends before the index holds no such page, so it is skipped whole.
        if (m_rowsBefore[chunk] + found.rows < index)
            continue;
        const quint32 inChunk = index - m_rowsBefore[chunk];
        for (size_t offset = 0; offset < found.pages.size(); ++offset) {
            // A page ending exactly at the index counts: for counts 2, 5, index 2 gives the first
            // page.
            if (found.before[offset] + found.pages[offset].count >= inChunk)
                return m_pagesBefore[chunk] + offset;
        }
    }
    // Reached only when every page ends before the index.
    return m_size - 1;
}

std::optional<size_t> VeskDatabaseViewGroupPages::positionOfPageKey(const QString &pageKey) const
{
    const size_t hash = Chunk::hashOf(pageKey);
    // Chunks are tried in order, each with its own key table; only the chunks up to the one found
    // are counted.
    for (size_t chunk = 0; chunk < m_chunks.size(); ++chunk) {
        if (const std::optional<size_t> offset = m_chunks[chunk]->find(pageKey, hash)) {
            count(chunk);
            return m_pagesBefore[chunk] + *offset;
        }
    }
    return std::nullopt;
}

size_t VeskDatabaseViewGroupPages::sharedChunksForTesting(const VeskDatabaseViewGroupPages &other) const
{
    size_t shared = 0;
    for (const ChunkPtr &chunk : m_chunks)
        shared += size_t(std::count(other.m_chunks.begin(), other.m_chunks.end(), chunk));
    return shared;
}

void VeskDatabaseViewGroupPages::setPageKeyHashForTesting(size_t (*hash)(const QString &))
{
    pageKeyHashForTesting.store(hash, std::memory_order_relaxed);
}
