// The store side of a mappings-driven list screen over a registered store view: the screen's own
// connection (made here and used for nothing else), holding a long-lived read transaction, and the
// mappings that turn the view into the screen's sections and rows at that transaction's snapshot.
// Each move to the newest commit asks the view connection for the changes between the two snapshots
// (which brings the mappings along) and hands them over as one list batch.
//
// Main thread only, like the list controllers that drive it.
#pragma once

#include "Controllers/TWViewMappingsSource.h"
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewMappings.h"

#include <memory>

class VeskDatabase;
class VeskDatabaseConnection;

class VeskDatabaseViewMappingsSource final : public TWViewMappingsSource
{
public:
    // `mappings` name the registered view the screen shows; they are updated by beginLongLivedRead().
    VeskDatabaseViewMappingsSource(VeskDatabaseViewMappings mappings, std::shared_ptr<VeskDatabase> database);
    ~VeskDatabaseViewMappingsSource() override;
    VeskDatabaseViewMappingsSource(const VeskDatabaseViewMappingsSource &) = delete;
    VeskDatabaseViewMappingsSource &operator=(const VeskDatabaseViewMappingsSource &) = delete;

    // At the snapshot the screen shows.
    const VeskDatabaseViewMappings &mappings() const { return m_mappings; }
    // The screen's connection: for reads of what the screen shows (at its snapshot), never for writes.
    VeskDatabaseConnection &connection() const { return *m_connection; }

    platform::ObjectIdentity database() const override;
    void beginLongLivedRead() override;
    TWListBatch moveToNewestSnapshot() override;
    platform::ObjectPtr objectAtIndexPath(const std::optional<platform::IndexPath> &indexPath) const override;

    int numberOfSections() const override;
    int numberOfItemsInSection(int section) const override;

private:
    void updateMappings();

    std::shared_ptr<VeskDatabase> m_database;
    std::shared_ptr<VeskDatabaseConnection> m_connection;
    VeskDatabaseViewMappings m_mappings;
};
