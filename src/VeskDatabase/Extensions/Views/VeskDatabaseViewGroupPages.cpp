#include "VeskDatabase/Extensions/Views/VeskDatabaseViewGroupPages.h"

#include <algorithm>

void VeskDatabaseViewGroupPages::setCount(size_t position, quint32 count)
{
    assert(position < m_pages.size());
    m_pages[position].count = count;
    m_counted = std::min(m_counted, position + 1);
}

void VeskDatabaseViewGroupPages::insert(size_t position, VeskDatabaseViewPageMetadata page)
{
    assert(position <= m_pages.size());
    m_pages.insert(m_pages.begin() + std::ptrdiff_t(position), std::move(page));
    m_counted = std::min(m_counted, position + 1);
}

void VeskDatabaseViewGroupPages::append(VeskDatabaseViewPageMetadata page)
{
    insert(m_pages.size(), std::move(page));
}

void VeskDatabaseViewGroupPages::erase(size_t position)
{
    assert(position < m_pages.size());
    m_pages.erase(m_pages.begin() + std::ptrdiff_t(position));
    m_counted = std::min({m_counted, position + 1, m_pages.size()});
}

void VeskDatabaseViewGroupPages::count(size_t position) const
{
    const size_t wanted = std::min(position + 1, m_pages.size());
    if (m_before.size() != m_pages.size())
        m_before.resize(m_pages.size());
    if (m_counted >= wanted)
        return;
    quint32 before = m_counted == 0 ? 0 : m_before[m_counted - 1] + m_pages[m_counted - 1].count;
    for (size_t i = m_counted; i < wanted; ++i) {
        m_before[i] = before;
        before += m_pages[i].count;
    }
    m_counted = wanted;
}

quint32 VeskDatabaseViewGroupPages::rowCount() const
{
    if (m_pages.empty())
        return 0;
    count(m_pages.size() - 1);
    return m_before.back() + m_pages.back().count;
}

quint32 VeskDatabaseViewGroupPages::rowsBefore(size_t position) const
{
    assert(position <= m_pages.size());
    if (position == m_pages.size())
        return rowCount();
    count(position);
    return m_before[position];
}

std::optional<size_t> VeskDatabaseViewGroupPages::positionOfIndex(quint32 index, quint32 *rowsBeforeIt) const
{
    if (m_pages.empty())
        return std::nullopt;
    count(m_pages.size() - 1);
    // The last page whose rows start at or before the index: empty pages start where the next
    // page starts, so this passes over them to the page that holds rows.
    const auto after = std::upper_bound(m_before.begin(), m_before.end(), index);
    const size_t position = size_t(after - m_before.begin()) - 1;
    if (index - m_before[position] >= m_pages[position].count)
        return std::nullopt; // past the last row
    *rowsBeforeIt = m_before[position];
    return position;
}

size_t VeskDatabaseViewGroupPages::firstPageEndingAtOrAfter(quint32 index) const
{
    assert(!m_pages.empty());
    count(m_pages.size() - 1);
    // Page i ends where page i + 1 starts: the first start at or after the index, one page back.
    const auto start = std::lower_bound(m_before.begin() + 1, m_before.end(), index);
    return size_t(start - m_before.begin()) - 1;
}

std::optional<size_t> VeskDatabaseViewGroupPages::positionOfPageKey(const QString &pageKey) const
{
    // Page keys are random and all of one length: the first character turns away nearly every
    // other page before a full comparison (a commit walks a long group a few times).
    const qsizetype length = pageKey.size();
    const QChar first = length > 0 ? pageKey.front() : QChar();
    for (size_t i = 0; i < m_pages.size(); ++i) {
        const QString &key = m_pages[i].pageKey;
        if (key.size() == length && (length == 0 || key.front() == first) && key == pageKey)
            return i;
    }
    return std::nullopt;
}
