// A list screen's store side over the real store, for the list tests and the store-backed list
// bench: mappings of every day of the sessions view, newest first, and a store side that hands every
// call to the real one and keeps what each move gave and how long it took.
#pragma once

#include "Controllers/ClipCollectionViewController.h"
#include "Controllers/VeskDatabaseViewMappingsSource.h"
#include "Models/VeskDatabaseInitializer.h"

#include <chrono>
#include <memory>
#include <vector>

namespace storelist {

// Every day of the application's sessions view, newest first, as the collection screen shows them.
inline VeskDatabaseViewMappings dayMappings()
{
    return ClipCollectionViewController::sessionMappings();
}

class ObservedSource : public TWViewMappingsSource
{
public:
    explicit ObservedSource(std::unique_ptr<VeskDatabaseViewMappingsSource> source)
        : m_source(std::move(source))
    {
    }

    VeskDatabaseViewMappingsSource &store() const { return *m_source; }
    // Every batch a move gave, and how long the last move took.
    std::vector<TWListBatch> batches;
    double lastMoveMilliseconds = 0;

    platform::ObjectIdentity database() const override { return m_source->database(); }
    void beginLongLivedRead() override { m_source->beginLongLivedRead(); }
    TWListBatch moveToNewestSnapshot() override
    {
        const auto start = std::chrono::steady_clock::now();
        batches.push_back(m_source->moveToNewestSnapshot());
        lastMoveMilliseconds =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        return batches.back();
    }
    platform::ObjectPtr objectAtIndexPath(const std::optional<platform::IndexPath> &indexPath) const override
    {
        return m_source->objectAtIndexPath(indexPath);
    }
    int numberOfSections() const override { return m_source->numberOfSections(); }
    int numberOfItemsInSection(int section) const override
    {
        return m_source->numberOfItemsInSection(section);
    }

private:
    std::unique_ptr<VeskDatabaseViewMappingsSource> m_source;
};

} // namespace storelist
