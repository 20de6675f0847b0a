/*
 * Puts a TWCollectionView over the list model: the view fills the screen and asks this controller
 * for cells, and gets the model only once the base load has made it.
 */
#include "Controllers/VeskDatabaseViewMappingsCollectionViewController.h"

#include "Controllers/TWSectionedListModel.h"
#include "Views/TWCollectionView.h"

VeskDatabaseViewMappingsCollectionViewController::VeskDatabaseViewMappingsCollectionViewController(
    std::unique_ptr<TWViewMappingsSource> source, QWidget *parent)
    : TWViewMappingsViewController(std::move(source), parent), m_collectionView(new TWCollectionView(this))
{
    setListView(m_collectionView);
    m_collectionView->setDataSource(this);
}

VeskDatabaseViewMappingsCollectionViewController::~VeskDatabaseViewMappingsCollectionViewController()
{
    // The view goes before the model it follows.
    delete m_collectionView;
}

void VeskDatabaseViewMappingsCollectionViewController::viewDidLoad()
{
    TWViewMappingsViewController::viewDidLoad();
    // listModel() is null before the base call above.
    m_collectionView->setModel(listModel());
}
