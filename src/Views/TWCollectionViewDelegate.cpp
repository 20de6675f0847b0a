/*
 * Default answers for the questions a screen may leave unasked: no section header, every item
 * selectable, selection, scrolling and Delete ignored, and 50 by 50 items with no insets.
 */
#include "Views/TWCollectionViewDelegate.h"

TWCollectionViewDataSource::~TWCollectionViewDataSource() = default;

TWCollectionReusableView *
TWCollectionViewDataSource::viewForSectionHeaderAtIndexPath(TWCollectionView &, const platform::IndexPath &)
{
    return nullptr;
}

TWCollectionViewDelegate::~TWCollectionViewDelegate() = default;

bool TWCollectionViewDelegate::shouldSelectItemAtIndexPath(TWCollectionView &, const platform::IndexPath &)
{
    return true;
}

void TWCollectionViewDelegate::didSelectItemAtIndexPath(TWCollectionView &, const platform::IndexPath &) {}

void TWCollectionViewDelegate::scrollViewDidScroll(TWCollectionView &) {}

void TWCollectionViewDelegate::deleteItemAtIndexPath(TWCollectionView &, const platform::IndexPath &) {}

QSizeF TWCollectionViewDelegateFlowLayout::sizeForItemAtIndexPath(qreal, const platform::IndexPath &)
{
    return {50, 50};
}

QMarginsF TWCollectionViewDelegateFlowLayout::insetForSectionAtIndex(int)
{
    return {};
}

// A zero height makes layoutAttributesForSectionHeader answer nothing, so a section has no header
// unless this is overridden.
QSizeF TWCollectionViewDelegateFlowLayout::referenceSizeForHeaderInSection(qreal, int)
{
    return {};
}
