// The base of list screens that show one store view as a plain table (the notebook picker): the same
// store side and batches as the collection base (TWViewMappingsViewController), shown in a tree view whose
// top-level rows are the sections' header rows, always expanded, with the items under them.
//
// Subclasses answer what a row shows (dataForRowAtIndexPath, pure) and may give the header rows a text
// (dataForSection; none by default). Header rows cannot be selected and take the theme's section-header
// colours and font for the roles the screen leaves unanswered.
#pragma once

#include "Controllers/TWViewMappingsViewController.h"

class QTreeView;

class VeskDatabaseViewMappingsTableViewController : public TWViewMappingsViewController
{
    Q_OBJECT
public:
    explicit VeskDatabaseViewMappingsTableViewController(std::unique_ptr<TWViewMappingsSource> source,
                                                         QWidget *parent = nullptr);
    ~VeskDatabaseViewMappingsTableViewController() override;

    QTreeView *tableView() const { return m_tableView; }

protected:
    // What the row at `indexPath` shows for a Qt item role (DisplayRole for its text).
    virtual QVariant dataForRowAtIndexPath(const platform::IndexPath &indexPath, int role) const = 0;
    virtual QVariant dataForSection(int section, int role) const;

    void viewDidLoad() override;

private:
    void expandSections(int first, int last);

    QTreeView *m_tableView;
};
