#include "Controllers/VeskDatabaseViewMappingsTableViewController.h"

#include "Controllers/TWSectionedListModel.h"

#include "Views/TWTheme.h"

#include <QBrush>
#include <QTreeView>
#include <QVBoxLayout>

VeskDatabaseViewMappingsTableViewController::VeskDatabaseViewMappingsTableViewController(
    std::unique_ptr<TWViewMappingsSource> source, QWidget *parent)
    : TWViewController(parent), m_list(std::move(source)), m_tableView(new QTreeView(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tableView);
    m_tableView->setHeaderHidden(true);
    m_tableView->setRootIsDecorated(false);
    m_tableView->setItemsExpandable(false);
    m_tableView->setIndentation(0);
    m_tableView->setUniformRowHeights(true);
    m_tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);

    m_list.itemData = [this](const platform::IndexPath &indexPath, int role) {
        return dataForRowAtIndexPath(indexPath, role);
    };
    m_list.sectionData = [this](int section, int role) {
        if (QVariant answer = dataForSection(section, role); answer.isValid())
            return answer;
        // Header rows look like the collection's day bands unless the screen says otherwise.
        const TWTheme &theme = TWTheme::sharedTheme();
        switch (role) {
        case Qt::BackgroundRole:
            return QVariant::fromValue(QBrush(theme.sectionHeaderBackgroundColor()));
        case Qt::ForegroundRole:
            return QVariant::fromValue(QBrush(theme.sectionHeaderTextColor()));
        case Qt::FontRole:
            return QVariant::fromValue(theme.sectionHeaderFont());
        default:
            return QVariant();
        }
    };
}

VeskDatabaseViewMappingsTableViewController::~VeskDatabaseViewMappingsTableViewController()
{
    delete m_tableView;
}

void VeskDatabaseViewMappingsTableViewController::loadViewIfNeeded()
{
    if (!isViewLoaded())
        viewDidLoad();
}

void VeskDatabaseViewMappingsTableViewController::viewDidLoad()
{
    m_list.load([this] { veskDatabaseModified(); });
    TWSectionedListModel *model = m_list.model();
    m_tableView->setModel(model);
    // A table has no collapsed sections: every header row stays open, new ones included.
    connect(model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &parent, int first, int last) {
                if (!parent.isValid())
                    expandSections(first, last);
            });
    connect(model, &QAbstractItemModel::modelReset, m_tableView, &QTreeView::expandAll);
    m_tableView->expandAll();
}

void VeskDatabaseViewMappingsTableViewController::veskDatabaseModified()
{
    m_list.followNewestCommit();
}

QVariant VeskDatabaseViewMappingsTableViewController::dataForSection(int, int) const
{
    return {};
}

platform::ObjectPtr VeskDatabaseViewMappingsTableViewController::objectAtIndexPath(
    const std::optional<platform::IndexPath> &indexPath) const
{
    return mappingsSource().objectAtIndexPath(indexPath);
}

void VeskDatabaseViewMappingsTableViewController::showEvent(QShowEvent *event)
{
    loadViewIfNeeded();
    TWViewController::showEvent(event);
}

void VeskDatabaseViewMappingsTableViewController::expandSections(int first, int last)
{
    for (int section = first; section <= last; ++section)
        m_tableView->expand(m_list.model()->indexForSection(section));
}
