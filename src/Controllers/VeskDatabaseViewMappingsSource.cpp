/*
 * Keeps a screen's mappings in step with the store through its own connection. beginLongLivedRead
 * pins a snapshot and updates the mappings to it; moveToNewestSnapshot later moves the transaction
 * on and turns the view's section and row changes into one TWListBatch. If the view cannot report
 * them, it reloads the mappings and returns a batch that replaces everything. Counts are read from
 * the mappings and objects through the connection, so both describe the snapshot the connection
 * holds.
 */
#include "Controllers/VeskDatabaseViewMappingsSource.h"

#include "VeskDatabase/Extensions/Views/VeskDatabaseViewConnection.h"
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewTransaction.h"
#include "VeskDatabase/VeskDatabase.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"
#include "platform/Error.h"
#include "platform/Logging.h"

namespace {

// Update, and any value the switch does not list, maps to Update.
TWListChangeType listChangeType(ViewChangeType type)
{
    switch (type) {
    case ViewChangeType::Insert:
        return TWListChangeType::Insert;
    case ViewChangeType::Delete:
        return TWListChangeType::Delete;
    case ViewChangeType::Move:
        return TWListChangeType::Move;
    case ViewChangeType::Update:
        break;
    }
    return TWListChangeType::Update;
}

// Every section before goes and every section after comes with all its rows (a section comes in
// empty): a batch that always fits, for the times the view cannot say what changed.
TWListBatch reloadBatch(quint32 sectionsBefore, const VeskDatabaseViewMappings &after)
{
    // Example: 2 sections before and 1 after holding 3 rows give deletes of sections 0 and 1, an
    // insert of section 0 and row inserts at (0,0), (0,1) and (0,2).
    TWListBatch batch;
    for (quint32 s = 0; s < sectionsBefore; ++s)
        batch.sectionChanges.push_back(TWListSectionChange::deleteSection(int(s)));
    for (quint32 s = 0; s < after.numberOfSections(); ++s) {
        batch.sectionChanges.push_back(TWListSectionChange::insertSection(int(s)));
        for (quint32 row = 0, rows = after.numberOfItemsInSection(s); row < rows; ++row)
            batch.rowChanges.push_back(TWListRowChange::insertRow({s, row}));
    }
    return batch;
}

} // namespace

// m_connection is made from m_database in the initializer list, which works because m_database is
// declared first.
VeskDatabaseViewMappingsSource::VeskDatabaseViewMappingsSource(VeskDatabaseViewMappings mappings,
                                                               std::shared_ptr<VeskDatabase> database)
    : m_database(std::move(database)), m_connection(m_database->newConnection()),
      m_mappings(std::move(mappings))
{
}

VeskDatabaseViewMappingsSource::~VeskDatabaseViewMappingsSource() = default;

platform::ObjectIdentity VeskDatabaseViewMappingsSource::database() const
{
    return m_database.get();
}

void VeskDatabaseViewMappingsSource::beginLongLivedRead()
{
    m_connection->beginLongLivedReadTransaction();
    // Only after the transaction starts, so the mappings match the snapshot just pinned.
    updateMappings();
}

void VeskDatabaseViewMappingsSource::updateMappings()
{
    m_connection->readWithBlock(
        [this](VeskDatabaseReadTransaction &transaction) { m_mappings.updateWithTransaction(transaction); });
}

TWListBatch VeskDatabaseViewMappingsSource::moveToNewestSnapshot()
{
    const QList<platform::Notification> notifications = m_connection->beginLongLivedReadTransaction();
    // No notifications means no commit since the last snapshot, so an empty batch leaves the list
    // as it is.
    if (notifications.isEmpty())
        return {};
    const auto view =
        std::dynamic_pointer_cast<VeskDatabaseViewConnection>(m_connection->ext(m_mappings.view()));
    // Taken before getSectionChanges, which moves the mappings on, because a reload must delete
    // the sections the list still shows.
    const quint32 sectionsBefore = m_mappings.numberOfSections();
    std::vector<VeskDatabaseViewSectionChange> sectionChanges;
    std::vector<VeskDatabaseViewRowChange> rowChanges;
    try {
        if (!view)
            throw platform::Exception(
                QStringLiteral("VeskDatabaseException"),
                QStringLiteral("the view \"%1\" is not registered").arg(m_mappings.view()));
        view->getSectionChanges(&sectionChanges, &rowChanges, notifications, &m_mappings);
    } catch (const platform::Exception &e) {
        // The list must still end up at the snapshot it now reads: reload it whole from the mappings.
        TW_LOG_ERROR(QStringLiteral("the list of the view \"%1\" cannot follow the store's changes (%2); "
                                    "reloading it")
                         .arg(m_mappings.view(), e.reason()));
        updateMappings();
        return reloadBatch(sectionsBefore, m_mappings);
    }

    TWListBatch batch;
    batch.sectionChanges.reserve(sectionChanges.size());
    for (const VeskDatabaseViewSectionChange &change : sectionChanges)
        batch.sectionChanges.push_back({listChangeType(change.type()), int(change.index())});
    batch.rowChanges.reserve(rowChanges.size());
    for (const VeskDatabaseViewRowChange &change : rowChanges) {
        // Every type carries both positions: an update's place after the batch is its final one.
        batch.rowChanges.push_back({listChangeType(change.type()),
                                    platform::IndexPath{change.originalSection(), change.originalIndex()},
                                    platform::IndexPath{change.finalSection(), change.finalIndex()}});
    }
    return batch;
}

platform::ObjectPtr
VeskDatabaseViewMappingsSource::objectAtIndexPath(const std::optional<platform::IndexPath> &indexPath) const
{
    if (!indexPath)
        return nullptr;
    // A position of none, or a view the transaction does not know, gives a null object.
    platform::ObjectPtr object;
    m_connection->readWithBlock([&](VeskDatabaseReadTransaction &transaction) {
        if (const auto view =
                std::dynamic_pointer_cast<VeskDatabaseViewTransaction>(transaction.ext(m_mappings.view())))
            object = view->objectAtIndexPath(indexPath, &m_mappings);
    });
    return object;
}

int VeskDatabaseViewMappingsSource::numberOfSections() const
{
    return int(m_mappings.numberOfSections());
}

int VeskDatabaseViewMappingsSource::numberOfItemsInSection(int section) const
{
    // A negative section has no items rather than wrapping to a huge unsigned index.
    return section < 0 ? 0 : int(m_mappings.numberOfItemsInSection(quint32(section)));
}
