// The base of list screens that show one store view in a collection view (the clip collection):
// sections and items come from the view's mappings at the snapshot the screen holds, and each commit
// of the store that touches the view arrives as one batch of changes (TWViewMappingsViewController).
//
// Subclasses answer the cells (cellForItemAtIndexPath, pure: a screen without cells does not
// compile) and give the collection view its geometry through a TWCollectionViewDelegateFlowLayout.
#pragma once

#include "Controllers/TWViewMappingsViewController.h"
#include "Views/TWCollectionViewDelegate.h"

class TWCollectionView;

class VeskDatabaseViewMappingsCollectionViewController : public TWViewMappingsViewController,
                                                         public TWCollectionViewDataSource
{
    Q_OBJECT
public:
    explicit VeskDatabaseViewMappingsCollectionViewController(std::unique_ptr<TWViewMappingsSource> source,
                                                              QWidget *parent = nullptr);
    ~VeskDatabaseViewMappingsCollectionViewController() override;

    TWCollectionView *collectionView() const { return m_collectionView; }

protected:
    void viewDidLoad() override;

private:
    TWCollectionView *m_collectionView;
};
