/*
 * Stacks the sections top to bottom, each beginning at the previous one's bottom, and keeps one
 * geometry record per section rather than a frame per item. Every query derives frames from those
 * records by arithmetic. Because the records are sorted by y, a section is found by binary search.
 * The header queries take the visible area's top y so that they can place pinned headers.
 */
#include "Views/TWCollectionViewFlowLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>

using platform::IndexPath;

void TWCollectionViewFlowLayout::prepareLayout(qreal width, const std::vector<Section> &sections)
{
    m_width = width;
    m_sections.clear();
    m_sections.reserve(sections.size());
    qreal y = 0;
    for (const Section &section : sections) {
        Geometry g;
        g.top = y;
        // Negative header heights and item counts are clamped to zero, so they can neither shrink
        // the content nor give negative row counts.
        g.headerHeight = std::max<qreal>(0, section.headerHeight);
        g.itemsTop = y + g.headerHeight + section.inset.top();
        g.count = std::max(0, section.numberOfItems);
        g.itemSize = section.itemSize;
        const qreal available = std::max<qreal>(0, width - section.inset.left() - section.inset.right());
        const qreal itemWidth = std::max<qreal>(0, g.itemSize.width());
        // Adding one spacing to the available width lets n items need only n-1 gaps: 320 wide, no
        // insets and items 100 wide give floor((320+10)/110) = 3 columns.
        g.columns = itemWidth + kMinimumInteritemSpacing > 0
                        ? int(std::floor((available + kMinimumInteritemSpacing) /
                                         (itemWidth + kMinimumInteritemSpacing)))
                        : 1;
        // A section narrower than one item still gets a single column.
        g.columns = std::max(1, g.columns);
        if (g.columns == 1) {
            // The max keeps an item wider than the available width at the left inset instead of
            // starting left of it.
            g.firstX = section.inset.left() + std::max<qreal>(0, (available - itemWidth) / 2);
            g.columnPitch = 0;
        } else {
            g.firstX = section.inset.left();
            // The leftover width is shared among the gaps: (320 - 300) / 2 = 10, so the pitch is
            // 110 and the columns start at 0, 110 and 220, with the last one ending flush at the
            // right inset.
            g.columnPitch = itemWidth + (available - g.columns * itemWidth) / (g.columns - 1);
        }
        // Ceiling division: 7 items in 3 columns take 3 rows.
        g.rows = (g.count + g.columns - 1) / g.columns;
        const qreal itemsHeight =
            g.rows > 0 ? g.rows * g.itemSize.height() + (g.rows - 1) * kMinimumLineSpacing : 0;
        g.bottom = g.itemsTop + itemsHeight + section.inset.bottom();
        y = g.bottom;
        m_sections.push_back(g);
    }
}

QSizeF TWCollectionViewFlowLayout::collectionViewContentSize() const
{
    return {m_width, m_sections.empty() ? 0 : m_sections.back().bottom};
}

int TWCollectionViewFlowLayout::numberOfItemsInSection(int section) const
{
    return section >= 0 && section < int(m_sections.size()) ? m_sections[size_t(section)].count : 0;
}

int TWCollectionViewFlowLayout::numberOfColumnsInSection(int section) const
{
    return section >= 0 && section < int(m_sections.size()) ? m_sections[size_t(section)].columns : 0;
}

QRectF TWCollectionViewFlowLayout::itemFrame(const Geometry &g, int item) const
{
    // Columns come from the index modulo the column count, so a short last row keeps the full
    // rows' x positions.
    const int row = item / g.columns;
    const int column = item % g.columns;
    return {g.firstX + column * g.columnPitch, g.itemsTop + row * (g.itemSize.height() + kMinimumLineSpacing),
            g.itemSize.width(), g.itemSize.height()};
}

std::optional<TWCollectionViewLayoutAttributes>
TWCollectionViewFlowLayout::layoutAttributesForItem(const IndexPath &indexPath) const
{
    if (indexPath.section >= m_sections.size())
        return std::nullopt;
    const Geometry &g = m_sections[indexPath.section];
    if (indexPath.row >= quint32(g.count))
        return std::nullopt;
    return TWCollectionViewLayoutAttributes{TWCollectionViewLayoutAttributes::Category::Cell, indexPath,
                                            itemFrame(g, int(indexPath.row)), 0};
}

std::optional<TWCollectionViewLayoutAttributes>
TWCollectionViewFlowLayout::layoutAttributesForSectionHeader(int section, qreal contentOffsetY) const
{
    if (section < 0 || section >= int(m_sections.size()))
        return std::nullopt;
    const Geometry &g = m_sections[size_t(section)];
    if (g.headerHeight <= 0)
        return std::nullopt;
    const qreal nextHeaderY = section + 1 < int(m_sections.size()) ? m_sections[size_t(section) + 1].top
                                                                   : std::numeric_limits<qreal>::infinity();
    // Worked case: top 100, header 40, next section's top 500. An offset of 300 pins it at 300,
    // 480 pushes it up to 460, and 50 leaves it at its natural 100.
    const qreal y = std::min(std::max(contentOffsetY, g.top), nextHeaderY - g.headerHeight);
    return TWCollectionViewLayoutAttributes{TWCollectionViewLayoutAttributes::Category::SectionHeader,
                                            IndexPath{quint32(section), 0},
                                            QRectF(0, y, m_width, g.headerHeight), kHeaderZIndex};
}

int TWCollectionViewFlowLayout::firstSectionReaching(qreal y) const
{
    // Finds the first section whose bottom lies below y; a y exactly on a boundary belongs to the
    // next section, and a y below everything gives the section count.
    const auto it = std::upper_bound(m_sections.begin(), m_sections.end(), y,
                                     [](qreal value, const Geometry &g) { return value < g.bottom; });
    return int(it - m_sections.begin());
}

std::vector<TWCollectionViewLayoutAttributes>
TWCollectionViewFlowLayout::layoutAttributesForElementsInRect(const QRectF &rect, qreal contentOffsetY) const
{
    std::vector<TWCollectionViewLayoutAttributes> cells;
    std::vector<int> headerSections;
    if (rect.isEmpty())
        return cells;
    for (int s = firstSectionReaching(rect.top()); s < int(m_sections.size()); ++s) {
        const Geometry &g = m_sections[size_t(s)];
        // The sections are sorted, so the first one starting below the rect ends the scan.
        if (g.top >= rect.bottom())
            break;
        bool hasCell = false;
        if (g.rows > 0 && g.itemSize.height() > 0) {
            const qreal rowPitch = g.itemSize.height() + kMinimumLineSpacing;
            // Only the rows that division says may meet the rect are visited; the intersects test
            // below drops items that lie beside the rect or only touch it across a spacing gap.
            const int firstRow = std::max(0, int(std::floor((rect.top() - g.itemsTop) / rowPitch)));
            const int lastRow =
                std::min(g.rows - 1, int(std::floor((rect.bottom() - g.itemsTop) / rowPitch)));
            for (int row = firstRow; row <= lastRow; ++row) {
                for (int item = row * g.columns; item < std::min(g.count, (row + 1) * g.columns); ++item) {
                    const QRectF frame = itemFrame(g, item);
                    if (!frame.intersects(rect))
                        continue;
                    hasCell = true;
                    cells.push_back({TWCollectionViewLayoutAttributes::Category::Cell,
                                     IndexPath{quint32(s), quint32(item)}, frame, 0});
                }
            }
        }
        // Headers are gathered separately so that they follow every cell, in section order.
        if (hasCell)
            headerSections.push_back(s);
        else if (const auto header = layoutAttributesForSectionHeader(s, contentOffsetY);
                 header && header->frame.intersects(rect))
            headerSections.push_back(s);
    }
    for (const int s : headerSections) {
        if (const auto header = layoutAttributesForSectionHeader(s, contentOffsetY))
            cells.push_back(*header);
    }
    return cells;
}

std::optional<IndexPath> TWCollectionViewFlowLayout::indexPathForItemAtPoint(const QPointF &point) const
{
    const int s = firstSectionReaching(point.y());
    if (s >= int(m_sections.size()))
        return std::nullopt;
    const Geometry &g = m_sections[size_t(s)];
    // Points in a header, in the top inset or in an empty section hit no item.
    if (g.rows == 0 || point.y() < g.itemsTop)
        return std::nullopt;
    const int row = int(std::floor((point.y() - g.itemsTop) / (g.itemSize.height() + kMinimumLineSpacing)));
    // With a single column the pitch is zero, so column 0 is taken and the contains test below
    // rejects points beside the centred item.
    const int column = g.columnPitch > 0 ? int(std::floor((point.x() - g.firstX) / g.columnPitch)) : 0;
    if (row < 0 || row >= g.rows || column < 0 || column >= g.columns)
        return std::nullopt;
    const int item = row * g.columns + column;
    // Rejects points in the gaps between items and in the empty end of a short last row.
    if (item >= g.count || !itemFrame(g, item).contains(point))
        return std::nullopt;
    return IndexPath{quint32(s), quint32(item)};
}
