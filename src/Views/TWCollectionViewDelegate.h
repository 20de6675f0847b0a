// What a collection view asks of the screen that shows it: cells and headers (the data source) and
// selection, scrolling and geometry (the delegate). Every question has a default but the cell.
#pragma once

#include "platform/IndexPath.h"

#include <QMarginsF>
#include <QSizeF>

class TWCollectionReusableView;
class TWCollectionView;
class TWCollectionViewCell;

class TWCollectionViewDataSource
{
public:
    virtual ~TWCollectionViewDataSource();

    // The cell for an item, taken from TWCollectionView::dequeueReusableCell and filled.
    virtual TWCollectionViewCell *cellForItemAtIndexPath(TWCollectionView &collectionView,
                                                         const platform::IndexPath &indexPath) = 0;
    // The header of a section (`indexPath` is item 0 of it), from dequeueReusableSupplementaryView;
    // none by default.
    virtual TWCollectionReusableView *viewForSectionHeaderAtIndexPath(TWCollectionView &collectionView,
                                                                      const platform::IndexPath &indexPath);
};

class TWCollectionViewDelegate
{
public:
    virtual ~TWCollectionViewDelegate();

    virtual bool shouldSelectItemAtIndexPath(TWCollectionView &collectionView,
                                             const platform::IndexPath &indexPath);
    virtual void didSelectItemAtIndexPath(TWCollectionView &collectionView,
                                          const platform::IndexPath &indexPath);
    // After every change of the scroll position.
    virtual void scrollViewDidScroll(TWCollectionView &collectionView);
    // The user asked from the keyboard (Delete) to delete the current item; nothing by default.
    virtual void deleteItemAtIndexPath(TWCollectionView &collectionView,
                                       const platform::IndexPath &indexPath);
};

// The flow layout's questions (TWCollectionViewFlowLayout). The layout asks for the size of item 0 of
// each section and gives it to every item of that section.
class TWCollectionViewDelegateFlowLayout : public TWCollectionViewDelegate
{
public:
    // `width` is the collection view's width.
    virtual QSizeF sizeForItemAtIndexPath(qreal width, const platform::IndexPath &indexPath);
    virtual QMarginsF insetForSectionAtIndex(int section);
    // Only the height counts: headers span the width.
    virtual QSizeF referenceSizeForHeaderInSection(qreal width, int section);
};
