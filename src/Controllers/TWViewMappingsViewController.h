// The part of a mappings-driven list screen that does not depend on how it shows its list: the store
// side and the list model (TWViewMappingsList), loaded on the first show, and the modified
// notification's handler. VeskDatabaseViewMappingsCollectionViewController and
// VeskDatabaseViewMappingsTableViewController put a collection view or a table over the model.
#pragma once

#include "Controllers/TWViewController.h"
#include "Controllers/TWViewMappingsList.h"

class TWSectionedListModel;

class TWViewMappingsViewController : public TWViewController
{
    Q_OBJECT
public:
    ~TWViewMappingsViewController() override;

    TWViewMappingsSource &mappingsSource() const { return m_list.source(); }
    // Null until the screen has loaded.
    TWSectionedListModel *listModel() const { return m_list.model(); }

    bool isViewLoaded() const { return m_list.isLoaded(); }
    void loadViewIfNeeded();

    int numberOfSections() const { return m_list.numberOfSections(); }
    int numberOfItemsInSection(int section) const { return m_list.numberOfItemsInSection(section); }
    // The stored object shown at `indexPath` (null for none, or a position outside the snapshot).
    platform::ObjectPtr objectAtIndexPath(const std::optional<platform::IndexPath> &indexPath) const;

protected:
    TWViewMappingsViewController(std::unique_ptr<TWViewMappingsSource> source, QWidget *parent);

    // Begins the long-lived read, brings the mappings to it, makes the list model and starts
    // listening to the store. Overrides call the base first (the model exists after it).
    virtual void viewDidLoad();
    // Moves to the newest commit and plays its changes. Overrides call the base first, then refresh
    // what depends on the whole list.
    virtual void veskDatabaseModified();

    TWViewMappingsList &mappingsList() { return m_list; }
    // The widget that shows the list, filling the screen.
    void setListView(QWidget *view);

    void showEvent(QShowEvent *event) override;

private:
    TWViewMappingsList m_list;
};
