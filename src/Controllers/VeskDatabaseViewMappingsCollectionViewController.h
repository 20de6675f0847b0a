// The base of list screens that show one store view in a collection view (the clip collection):
// sections and items come from the view's mappings at the snapshot the screen holds, and each commit
// of the store that touches the view arrives as one batch of changes (TWViewMappingsList).
//
// The screen loads on its first show (or loadViewIfNeeded()): from then on it holds the long-lived
// read on its own connection and follows the modified notifications. Subclasses answer the cells
// (cellForItemAtIndexPath, pure: a screen without cells does not compile) and give the collection
// view its geometry through a TWCollectionViewDelegateFlowLayout.
#pragma once

#include "Controllers/TWViewController.h"
#include "Controllers/TWViewMappingsList.h"
#include "Views/TWCollectionViewDelegate.h"

class TWCollectionView;
class TWSectionedListModel;

class VeskDatabaseViewMappingsCollectionViewController : public TWViewController,
                                                         public TWCollectionViewDataSource
{
    Q_OBJECT
public:
    explicit VeskDatabaseViewMappingsCollectionViewController(std::unique_ptr<TWViewMappingsSource> source,
                                                              QWidget *parent = nullptr);
    ~VeskDatabaseViewMappingsCollectionViewController() override;

    TWViewMappingsSource &mappingsSource() const { return m_list.source(); }
    TWCollectionView *collectionView() const { return m_collectionView; }
    // Null until the screen has loaded.
    TWSectionedListModel *listModel() const { return m_list.model(); }

    bool isViewLoaded() const { return m_list.isLoaded(); }
    void loadViewIfNeeded();

    int numberOfSections() const { return m_list.numberOfSections(); }
    int numberOfItemsInSection(int section) const { return m_list.numberOfItemsInSection(section); }
    // The stored object shown at `indexPath` (null for none, or a position outside the snapshot).
    platform::ObjectPtr objectAtIndexPath(const std::optional<platform::IndexPath> &indexPath) const;

protected:
    // Begins the long-lived read, brings the mappings to it, hands the model to the collection view
    // and starts listening to the store. Overrides call the base first.
    virtual void viewDidLoad();
    // Moves to the newest commit and plays its changes. Overrides call the base first, then refresh
    // what depends on the whole list.
    virtual void veskDatabaseModified();

    void showEvent(QShowEvent *event) override;

private:
    TWViewMappingsList m_list;
    TWCollectionView *m_collectionView;
};
