// The geometry of a collection: items flowing in rows, section after section, each section under its
// header, with the header of a section pinned to the top of the visible area while the section
// scrolls past. Pure geometry: it is given the width and, per section, the item count, item size,
// insets and header height, and answers frames; the collection view (TWCollectionView) places widgets
// where it says.
//
// Rows: a section fits as many items in a row as its width less its left and right insets holds,
// with at least 10 points between them, and at least one. Full rows are spread to the insets with
// the space shared evenly; a lone item per row is centred; a last short row keeps the columns of
// the full rows. Rows are 10 points apart. Every item of a section has the section's item size: the
// lists here are uniform, and a layout pass then costs one step per section, not per item, and a
// position is found by arithmetic.
//
// Headers span the width. A header's place while scrolling, for the visible area's top y (the
// content offset; a scroll area has no content inset):
//
//     y = min(max(top, natural y), next header's natural y - header height)
//
// so it sticks under the top edge while its section scrolls, is pushed up by the next section's
// header, and rests at its natural place when its section lies lower. The last section has no next
// header and keeps its header pinned while any of it is in view. Headers are above every cell
// (z-index 1024).
//
// Vertical scrolling only.
#pragma once

#include "platform/IndexPath.h"

#include <QMarginsF>
#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>
#include <vector>

struct TWCollectionViewLayoutAttributes
{
    enum class Category
    {
        Cell,
        SectionHeader,
    };

    Category category = Category::Cell;
    // For a header, item 0 of its section.
    platform::IndexPath indexPath;
    QRectF frame;
    int zIndex = 0;
};

class TWCollectionViewFlowLayout
{
public:
    static constexpr qreal kMinimumLineSpacing = 10;
    static constexpr qreal kMinimumInteritemSpacing = 10;
    static constexpr int kHeaderZIndex = 1024;

    // What the layout is told about one section.
    struct Section
    {
        int numberOfItems = 0;
        QSizeF itemSize;
        QMarginsF inset;
        qreal headerHeight = 0;
    };

    // Computes the geometry for a collection `width` points wide.
    void prepareLayout(qreal width, const std::vector<Section> &sections);

    qreal width() const { return m_width; }
    QSizeF collectionViewContentSize() const;
    int numberOfSections() const { return int(m_sections.size()); }
    int numberOfItemsInSection(int section) const;
    int numberOfColumnsInSection(int section) const;

    // The frame of an item; nothing outside the counts.
    std::optional<TWCollectionViewLayoutAttributes>
    layoutAttributesForItem(const platform::IndexPath &indexPath) const;

    // The header of `section` where it stands while the visible area begins at `contentOffsetY`;
    // nothing for a section at or beyond the count, or one without a header.
    std::optional<TWCollectionViewLayoutAttributes>
    layoutAttributesForSectionHeader(int section, qreal contentOffsetY) const;

    // Every item whose frame meets `rect`, in order, then the pinned header of each section that has
    // an item in `rect` or whose header itself lies in `rect` (so a header that rests above a row
    // just below the edge, or is being pushed out at the top, shows), sections ascending. A section
    // scrolled wholly out of `rect` has no header in the answer.
    std::vector<TWCollectionViewLayoutAttributes>
    layoutAttributesForElementsInRect(const QRectF &rect, qreal contentOffsetY) const;

    // The item under `point`, if any.
    std::optional<platform::IndexPath> indexPathForItemAtPoint(const QPointF &point) const;

private:
    struct Geometry
    {
        qreal top = 0; // the header's natural y, where the section begins
        qreal headerHeight = 0;
        qreal itemsTop = 0; // the first row's y
        qreal bottom = 0;   // where the next section begins
        int count = 0;
        int columns = 1;
        int rows = 0;
        QSizeF itemSize;
        qreal firstX = 0;
        qreal columnPitch = 0; // item width plus the space between columns
    };

    QRectF itemFrame(const Geometry &geometry, int item) const;
    // The first section whose extent reaches below `y`.
    int firstSectionReaching(qreal y) const;

    qreal m_width = 0;
    std::vector<Geometry> m_sections;
};
