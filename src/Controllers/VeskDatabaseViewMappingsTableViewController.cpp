/*
 * Shows the mappings list in a QTreeView set up as a flat table: no header, no decoration or
 * indentation, and sections that the user cannot collapse. Row data comes from the pure
 * dataForRowAtIndexPath, header data from dataForSection with the theme's colours and font as
 * fallback, and every section row is expanded as it appears.
 */
#include "Controllers/VeskDatabaseViewMappingsTableViewController.h"

#include "Controllers/TWSectionedListModel.h"
#include "Views/TWTheme.h"

#include <QBrush>
#include <QTreeView>

VeskDatabaseViewMappingsTableViewController::VeskDatabaseViewMappingsTableViewController(
    std::unique_ptr<TWViewMappingsSource> source, QWidget *parent)
    : TWViewMappingsViewController(std::move(source), parent), m_tableView(new QTreeView(this))
{
    setListView(m_tableView);
    m_tableView->setHeaderHidden(true);
    m_tableView->setRootIsDecorated(false);
    m_tableView->setItemsExpandable(false);
    m_tableView->setIndentation(0);
    m_tableView->setUniformRowHeights(true);
    m_tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);

    // These hooks route the list model's data requests to the virtual functions, so subclasses
    // answer rows and headers without touching the model.
    mappingsList().itemData = [this](const platform::IndexPath &indexPath, int role) {
        return dataForRowAtIndexPath(indexPath, role);
    };
    mappingsList().sectionData = [this](int section, int role) {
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

void VeskDatabaseViewMappingsTableViewController::viewDidLoad()
{
    TWViewMappingsViewController::viewDidLoad();
    TWSectionedListModel *model = listModel();
    m_tableView->setModel(model);
    // A table has no collapsed sections: every header row stays open, new ones included.
    connect(model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &parent, int first, int last) {
                // An invalid parent means top-level rows, which are sections; rows inserted under
                // a section need no expanding.
                if (!parent.isValid())
                    expandSections(first, last);
            });
    // A reset leaves no expanded rows, so all are opened again.
    connect(model, &QAbstractItemModel::modelReset, m_tableView, &QTreeView::expandAll);
    // Opens the sections already present when the model is set.
    m_tableView->expandAll();
}

QVariant VeskDatabaseViewMappingsTableViewController::dataForSection(int, int) const
{
    return {};
}

void VeskDatabaseViewMappingsTableViewController::expandSections(int first, int last)
{
    // Inclusive range: rows 2 to 3 inserted at the top level expand sections 2 and 3.
    for (int section = first; section <= last; ++section)
        m_tableView->expand(listModel()->indexForSection(section));
}
