/*
 * Owns the source and, once loaded, the model and the observer of the database's modified
 * notifications; load must come before followNewestCommit, which asserts it. Counts are forwarded
 * to the source; item and section data go to the screen's callbacks.
 */
#include "Controllers/TWViewMappingsList.h"

#include "Controllers/TWSectionedListModel.h"
#include "VeskDatabase/VeskDatabaseChangeset.h"
#include "platform/DispatchQueue.h"

TWViewMappingsList::TWViewMappingsList(std::unique_ptr<TWViewMappingsSource> source)
    : m_source(std::move(source))
{
    // A null source is only caught in debug builds.
    Q_ASSERT(m_source);
}

TWViewMappingsList::~TWViewMappingsList()
{
    // Also drops deliveries already queued on the main queue, which would reach a dead screen.
    platform::NotificationCenter::defaultCenter().removeObserver(m_observer);
}

void TWViewMappingsList::load(std::function<void()> modified)
{
    Q_ASSERT(!isLoaded());
    // The read begins before the model is made, so the snapshot exists before any count is asked.
    m_source->beginLongLivedRead();
    m_model = std::make_unique<TWSectionedListModel>(this);
    // Observing starts only once the model exists, so a delivery never finds it null.
    m_observer = platform::NotificationCenter::defaultCenter().addObserver(
        VeskDatabaseModifiedNotification, m_source->database(), platform::DispatchQueue::main(),
        [modified = std::move(modified)](const platform::Notification &) { modified(); });
}

bool TWViewMappingsList::followNewestCommit()
{
    Q_ASSERT(isLoaded());
    const TWListBatch batch = m_source->moveToNewestSnapshot();
    // An empty batch answers false without touching the model.
    if (batch.isEmpty())
        return false;
    return m_model->performBatchUpdates(batch);
}

int TWViewMappingsList::numberOfSections() const
{
    return m_source->numberOfSections();
}

int TWViewMappingsList::numberOfItemsInSection(int section) const
{
    return m_source->numberOfItemsInSection(section);
}

QVariant TWViewMappingsList::dataForItem(const platform::IndexPath &indexPath, int role) const
{
    return itemData ? itemData(indexPath, role) : QVariant();
}

QVariant TWViewMappingsList::dataForSection(int section, int role) const
{
    return sectionData ? sectionData(section, role) : QVariant();
}
