#include "Controllers/VeskDatabaseViewMappingsCollectionViewController.h"

#include "Controllers/TWSectionedListModel.h"
#include "Views/TWCollectionView.h"

#include <QVBoxLayout>

VeskDatabaseViewMappingsCollectionViewController::VeskDatabaseViewMappingsCollectionViewController(
    std::unique_ptr<TWViewMappingsSource> source, QWidget *parent)
    : TWViewController(parent), m_list(std::move(source)), m_collectionView(new TWCollectionView(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_collectionView);
    m_collectionView->setDataSource(this);
}

VeskDatabaseViewMappingsCollectionViewController::~VeskDatabaseViewMappingsCollectionViewController()
{
    // The view goes before the model it follows.
    delete m_collectionView;
}

void VeskDatabaseViewMappingsCollectionViewController::loadViewIfNeeded()
{
    if (!isViewLoaded())
        viewDidLoad();
}

void VeskDatabaseViewMappingsCollectionViewController::viewDidLoad()
{
    m_list.load([this] { veskDatabaseModified(); });
    m_collectionView->setModel(m_list.model());
}

void VeskDatabaseViewMappingsCollectionViewController::veskDatabaseModified()
{
    m_list.followNewestCommit();
}

platform::ObjectPtr VeskDatabaseViewMappingsCollectionViewController::objectAtIndexPath(
    const std::optional<platform::IndexPath> &indexPath) const
{
    return mappingsSource().objectAtIndexPath(indexPath);
}

void VeskDatabaseViewMappingsCollectionViewController::showEvent(QShowEvent *event)
{
    loadViewIfNeeded();
    TWViewController::showEvent(event);
}
