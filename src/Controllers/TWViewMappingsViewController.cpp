/*
 * Ties a list screen to its TWViewMappingsList: the list view is laid in to fill the screen, the
 * first show loads the list, and each store-modified callback from the list goes through the
 * virtual veskDatabaseModified so subclasses can add to it.
 */
#include "Controllers/TWViewMappingsViewController.h"

#include <QVBoxLayout>

TWViewMappingsViewController::TWViewMappingsViewController(std::unique_ptr<TWViewMappingsSource> source,
                                                           QWidget *parent)
    : TWViewController(parent), m_list(std::move(source))
{
}

TWViewMappingsViewController::~TWViewMappingsViewController() = default;

void TWViewMappingsViewController::setListView(QWidget *view)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
}

void TWViewMappingsViewController::loadViewIfNeeded()
{
    if (!isViewLoaded())
        viewDidLoad();
}

void TWViewMappingsViewController::viewDidLoad()
{
    // The callback calls the virtual handler, so a subclass override runs on each notification.
    m_list.load([this] { veskDatabaseModified(); });
}

void TWViewMappingsViewController::veskDatabaseModified()
{
    m_list.followNewestCommit();
}

platform::ObjectPtr
TWViewMappingsViewController::objectAtIndexPath(const std::optional<platform::IndexPath> &indexPath) const
{
    return mappingsSource().objectAtIndexPath(indexPath);
}

void TWViewMappingsViewController::showEvent(QShowEvent *event)
{
    loadViewIfNeeded();
    TWViewController::showEvent(event);
}
