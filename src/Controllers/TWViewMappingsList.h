// What the two mappings-driven list controllers share: loading the store side, the list model over
// it, and following the store's commits. Each VeskDatabaseModifiedNotification of the source's
// database (observed on the main queue) moves the snapshot once and plays the changes between the two
// snapshots on the model as one batch; an empty batch touches nothing. The model checks each batch
// against the counts shown and the counts after it against the mappings; a batch that does not fit
// resets the list with a logged error (TWSectionedListModel).
//
// As the model's data source it answers the counts from the store side and the data of items and
// sections from the screen (`itemData`, `sectionData`; nothing when unset).
//
// Main thread only.
#pragma once

#include "Controllers/TWViewMappingsSource.h"
#include "platform/NotificationCenter.h"

#include <functional>
#include <memory>

class TWSectionedListModel;

class TWViewMappingsList final : public TWListDataSource
{
public:
    explicit TWViewMappingsList(std::unique_ptr<TWViewMappingsSource> source);
    ~TWViewMappingsList() override;
    TWViewMappingsList(const TWViewMappingsList &) = delete;
    TWViewMappingsList &operator=(const TWViewMappingsList &) = delete;

    TWViewMappingsSource &source() const { return *m_source; }
    // Null until loaded.
    TWSectionedListModel *model() const { return m_model.get(); }
    bool isLoaded() const { return m_model != nullptr; }

    // Begins the long-lived read, makes the model from the snapshot and starts listening: `modified`
    // runs on the main thread for each modified notification of the source's database. Once only.
    void load(std::function<void()> modified);
    // Moves the snapshot to the newest commit and plays the changes. Answers whether a batch was
    // played (false for no change, and for a batch that had to reset the list).
    bool followNewestCommit();

    std::function<QVariant(const platform::IndexPath &, int role)> itemData;
    std::function<QVariant(int section, int role)> sectionData;

    int numberOfSections() const override;
    int numberOfItemsInSection(int section) const override;
    QVariant dataForItem(const platform::IndexPath &indexPath, int role) const override;
    QVariant dataForSection(int section, int role) const override;

private:
    std::unique_ptr<TWViewMappingsSource> m_source;
    std::unique_ptr<TWSectionedListModel> m_model;
    platform::ObserverToken m_observer;
};
