// The base of list screens that show one store view as a plain table (the notebook picker): the same
// store side and batches as the collection base (TWViewMappingsList), shown in a tree view whose
// top-level rows are the sections' header rows, always expanded, with the items under them.
//
// Subclasses answer what a row shows (dataForRowAtIndexPath, pure) and may give the header rows a text
// (dataForSection; none by default). Header rows cannot be selected and take the theme's section-header
// colours and font for the roles the screen leaves unanswered.
#pragma once

#include "Controllers/TWViewController.h"
#include "Controllers/TWViewMappingsList.h"

class QTreeView;
class TWSectionedListModel;

class VeskDatabaseViewMappingsTableViewController : public TWViewController
{
    Q_OBJECT
public:
    explicit VeskDatabaseViewMappingsTableViewController(std::unique_ptr<TWViewMappingsSource> source,
                                                         QWidget *parent = nullptr);
    ~VeskDatabaseViewMappingsTableViewController() override;

    TWViewMappingsSource &mappingsSource() const { return m_list.source(); }
    QTreeView *tableView() const { return m_tableView; }
    // Null until the screen has loaded.
    TWSectionedListModel *listModel() const { return m_list.model(); }

    bool isViewLoaded() const { return m_list.isLoaded(); }
    void loadViewIfNeeded();

    int numberOfSections() const { return m_list.numberOfSections(); }
    int numberOfItemsInSection(int section) const { return m_list.numberOfItemsInSection(section); }
    platform::ObjectPtr objectAtIndexPath(const std::optional<platform::IndexPath> &indexPath) const;

protected:
    // What the row at `indexPath` shows for a Qt item role (DisplayRole for its text).
    virtual QVariant dataForRowAtIndexPath(const platform::IndexPath &indexPath, int role) const = 0;
    virtual QVariant dataForSection(int section, int role) const;

    virtual void viewDidLoad();
    virtual void veskDatabaseModified();

    void showEvent(QShowEvent *event) override;

private:
    void expandSections(int first, int last);

    TWViewMappingsList m_list;
    QTreeView *m_tableView;
};
