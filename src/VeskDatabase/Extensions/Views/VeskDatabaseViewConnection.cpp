/*
 * Carries one view's state on one store connection through read-write transactions, commits,
 * rollbacks and the commits of other connections. A read-write transaction's operations build up
 * pending maps, pages, links and change records through the setPending calls. At commit
 * getInternalChangeset copies them into the internal and external change sets, and
 * postCommitCleanup clears them. Other connections' internal change sets reach processChangeset,
 * which updates only what this connection already caches. getSectionChanges joins the external
 * logs of consecutive notifications and passes them to the change pipeline, and the SQL statements
 * are prepared lazily and kept until a flush or destruction.
 */
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewConnection.h"

#include "VeskDatabase/Extensions/Views/VeskDatabaseViewChange.h"
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewMappings.h"
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewTransaction.h"
#include "VeskDatabase/Utilities/VeskDatabaseLog.h"
#include "VeskDatabase/VeskDatabaseChangeset.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"
#include "platform/Logging.h"

#include <sqlite3.h>

#include <algorithm>
#include <vector>

// Only the raw pointer is kept; the shared pointer passed in is not retained, so this object
// relies on the store connection outliving it.
VeskDatabaseViewConnection::VeskDatabaseViewConnection(
    std::shared_ptr<VeskDatabaseView> view, const std::shared_ptr<VeskDatabaseConnection> &databaseConnection)
    : m_view(std::move(view)), m_databaseConnection(databaseConnection.get())
{
}

VeskDatabaseViewConnection::~VeskDatabaseViewConnection()
{
    // Finalizes every statement still prepared on the store connection's handle, so none outlives
    // this object.
    _flushStatements();
}

// ---- transactions

std::shared_ptr<VeskDatabaseExtensionTransaction>
VeskDatabaseViewConnection::newReadTransaction(VeskDatabaseReadTransaction &transaction)
{
    // shared_from_this requires this connection to be owned by a shared_ptr already; the
    // transaction then holds a shared pointer to it.
    return std::make_shared<VeskDatabaseViewTransaction>(
        std::static_pointer_cast<VeskDatabaseViewConnection>(shared_from_this()), transaction);
}

std::shared_ptr<VeskDatabaseExtensionTransaction>
VeskDatabaseViewConnection::newReadWriteTransaction(VeskDatabaseReadWriteTransaction &transaction)
{
    // The pending state is empty between read-write transactions: the last one's commit or
    // rollback cleaned it up.
    assert(m_dirtyMaps.isEmpty() && m_dirtyPages.isEmpty() && m_dirtyLinks.isEmpty() && m_changes.empty());
    // The assert runs before the transaction exists, so it checks the state left behind by the
    // previous read-write transaction.
    return std::make_shared<VeskDatabaseViewTransaction>(
        std::static_pointer_cast<VeskDatabaseViewConnection>(shared_from_this()), transaction);
}

// Clears only what a read-write transaction accumulated; the caches and the group index are left
// as they are.
void VeskDatabaseViewConnection::clearPending()
{
    m_dirtyMaps = {};
    m_dirtyPages = {};
    m_dirtyLinks.clear();
    m_newPages.clear();
    m_changes.clear();
    m_mutatedGroups.clear();
    m_reset = false;
}

void VeskDatabaseViewConnection::postCommitCleanup()
{
    // The caches are kept: setPendingPage and setPendingPageKeyForRowid already put the committed
    // values into them.
    clearPending();
    // A commit that published nothing (getInternalChangeset was not asked) leaves no half-tracked
    // round of index changes behind either.
    if (m_groupIndex)
        m_groupIndex->takeChanges();
}

void VeskDatabaseViewConnection::postRollbackCleanup()
{
    clearPending();
    // A null index makes the next transaction load the group index from the page table again, and
    // that table does not hold the rolled-back work.
    m_groupIndex.reset();
    // The caches are emptied because the pending setters wrote the rolled-back values into them.
    m_mapCache.removeAllObjects();
    m_pageCache.removeAllObjects();
}

// ---- pending changes

void VeskDatabaseViewConnection::setPendingPage(const QString &pageKey, const VeskDatabaseViewPagePtr &page)
{
    assert(page);
    // The same page object goes into both maps, so later in-place edits are seen through the
    // pending pages and through the cache alike.
    m_dirtyPages.insert(pageKey, page);
    m_pageCache.setObject(pageKey, page);
}

void VeskDatabaseViewConnection::setPendingPageDropped(const QString &pageKey)
{
    // A null value marks the page for deletion, which differs from having no entry; the page is
    // also dropped from the pending links, so no link update is written for it.
    m_dirtyPages.insert(pageKey, nullptr);
    m_pageCache.removeObjectForKey(pageKey);
    m_dirtyLinks.remove(pageKey);
}

void VeskDatabaseViewConnection::setPendingPageKeyForRowid(qint64 rowid, const QString &pageKey)
{
    // A null page key is reserved as the removal marker, so it can't be stored as a real location.
    assert(!pageKey.isNull());
    m_dirtyMaps.insert(rowid, pageKey);
    m_mapCache.setObject(rowid, pageKey);
}

void VeskDatabaseViewConnection::setPendingRowidRemoved(qint64 rowid)
{
    // A null QString is the marker for "known not to be in the view"; the cache entry goes, so the
    // look-up falls to the pending map.
    m_dirtyMaps.insert(rowid, QString());
    m_mapCache.removeObjectForKey(rowid);
}

void VeskDatabaseViewConnection::setPendingReset()
{
    // After a reset the index is never null: it is an empty loaded index, not an unloaded one.
    if (m_groupIndex)
        m_groupIndex->removeAll();
    else
        m_groupIndex = std::make_unique<VeskDatabaseViewGroupIndex>();
    m_mapCache.removeAllObjects();
    m_pageCache.removeAllObjects();
    m_dirtyMaps = {};
    m_dirtyPages = {};
    m_dirtyLinks.clear();
    m_newPages.clear();
    // The change log and the mutated groups are not touched here; only the pending table writes
    // and cached values are dropped.
    m_reset = true;
}

// ---- change sets

void VeskDatabaseViewConnection::getInternalChangeset(QVariantMap *internal, QVariantMap *external,
                                                      bool *hasDiskChanges)
{
    // The index changes are taken even when nothing else changed, so group changes alone are
    // enough to publish an internal change set.
    const VeskViewGroupChanges groupChanges = m_groupIndex ? m_groupIndex->takeChanges() : nullptr;
    if (!m_dirtyMaps.isEmpty() || !m_dirtyPages.isEmpty() || !m_dirtyLinks.isEmpty() || m_reset ||
        groupChanges) {
        if (!m_dirtyMaps.isEmpty())
            internal->insert(kDirtyMapsKey, QVariant::fromValue(m_dirtyMaps));
        if (!m_dirtyPages.isEmpty()) {
            // Copies: this connection goes on changing its own pages in place.
            VeskViewCommittedPages pages;
            // Each page is copied into a const page; a null value stays null and keeps its meaning
            // of a deleted page.
            pages.reserve(m_dirtyPages.size());
            for (auto it = m_dirtyPages.cbegin(); it != m_dirtyPages.cend(); ++it)
                pages.insert(it.key(), it.value() ? std::make_shared<const VeskDatabaseViewPage>(*it.value())
                                                  : nullptr);
            internal->insert(kDirtyPagesKey, QVariant::fromValue(pages));
        }
        // hasDiskChanges is written only inside this branch, and only persistent views report
        // true; otherwise the caller's value stays as it was.
        if (m_reset)
            internal->insert(kResetKey, true);
        if (groupChanges)
            internal->insert(kGroupChangesKey, QVariant::fromValue(groupChanges));
        *hasDiskChanges = m_view->isPersistent();
    }
    // The log is copied into a shared const vector, so clearing m_changes afterwards leaves the
    // notification's log unchanged.
    if (!m_changes.empty())
        external->insert(kChangesKey,
                         QVariant::fromValue(std::make_shared<const VeskDatabaseViewChangeLog>(m_changes)));
}

namespace {

// Brings a cache up to a commit of another connection: cached entries the commit changed take the
// new value (or go, for the null marker), and with `reset` every entry the commit did not name goes.
// No entry is added.
template <class Cache, class Changes, class Update>
void followCommit(Cache &cache, const Changes &changes, bool reset, const Update &update)
{
    // With no changes there is nothing to update, and a reset then simply empties the cache.
    if (changes.isEmpty()) {
        if (reset)
            cache.removeAllObjects();
        return;
    }
    using Key = typename Changes::key_type;
    // The keys are gathered first because update and removeObjectForKey change the cache, which
    // must not happen while it is being enumerated.
    std::vector<Key> cached;
    cached.reserve(cache.count());
    cache.enumerateKeys([&](const Key &key, bool &) { cached.push_back(key); });
    // Example: cached rowids 1, 2 and 3 and commit maps {2: "p9", 3: null} leave 1, set 2 to "p9"
    // and drop 3; with reset 1 goes too. A rowid 4 that is only in the commit is not added.
    for (const Key &key : cached) {
        const auto it = changes.constFind(key);
        if (it != changes.cend())
            update(key, it.value());
        else if (reset)
            cache.removeObjectForKey(key);
    }
}

} // namespace

void VeskDatabaseViewConnection::processChangeset(const QVariantMap &internal)
{
    const bool reset = internal.value(kResetKey).toBool();
    // Only an index already loaded is updated; a null index stays null until a transaction loads
    // it.
    if (m_groupIndex) {
        if (const auto groupChanges = internal.value(kGroupChangesKey).value<VeskViewGroupChanges>())
            m_groupIndex->apply(*groupChanges);
    }

    const auto maps = internal.value(kDirtyMapsKey).value<VeskViewDirtyMaps>();
    followCommit(m_mapCache, maps, reset, [this](qint64 rowid, const QString &pageKey) {
        // The null marker from the commit removes the cached entry instead of caching the marker.
        if (pageKey.isNull())
            m_mapCache.removeObjectForKey(rowid);
        else
            m_mapCache.setObject(rowid, pageKey);
    });

    const auto pages = internal.value(kDirtyPagesKey).value<VeskViewCommittedPages>();
    followCommit(m_pageCache, pages, reset,
                 [this](const QString &pageKey, const std::shared_ptr<const VeskDatabaseViewPage> &page) {
                     // The committed page is shared and const, so a private mutable copy is
                     // cached, because this connection edits cached pages in place.
                     if (page)
                         m_pageCache.setObject(pageKey, std::make_shared<VeskDatabaseViewPage>(*page));
                     else
                         m_pageCache.removeObjectForKey(pageKey);
                 });
}

VeskViewChangeLogPtr
VeskDatabaseViewConnection::changesInNotification(const platform::Notification &notification,
                                                  const QString &registeredName)
{
    // If any level is missing, the chain yields an empty variant, and value<> then gives a null
    // pointer.
    return notification.userInfo()
        .value(VeskChangesetKey::extensions)
        .toMap()
        .value(registeredName)
        .toMap()
        .value(kChangesKey)
        .value<VeskViewChangeLogPtr>();
}

void VeskDatabaseViewConnection::getSectionChanges(std::vector<VeskDatabaseViewSectionChange> *sectionChanges,
                                                   std::vector<VeskDatabaseViewRowChange> *rowChanges,
                                                   const QList<platform::Notification> &notifications,
                                                   VeskDatabaseViewMappings *mappings)
{
    // The outputs are cleared first, so every early return and every throw leaves them empty.
    if (sectionChanges)
        sectionChanges->clear();
    if (rowChanges)
        rowChanges->clear();
    const QString name = m_view->registeredName();
    const QString self =
        QStringLiteral("ViewConnection[0x%1, RegisteredName=%2]").arg(quintptr(this), 0, 16).arg(name);
    if (!mappings) {
        VESK_UNIT_LOG_WARN("VeskDatabaseViewConnection",
                           QStringLiteral("getSectionChanges - mappings parameter is nil"));
        return;
    }
    // This is checked before the empty-notifications return, so mappings that were never updated
    // throw even when there are no notifications.
    if (mappings->snapshotOfLastUpdate() == VeskDatabaseViewMappings::kNeverUpdated) {
        throw platform::Exception(
            QStringLiteral("VeskDatabaseException"),
            self + QStringLiteral(" was asked for changes, but given bad mappings."),
            QVariantMap{
                {platform::kLocalizedRecoverySuggestionKey,
                 QStringLiteral("The given mappings have not been properly initialized. You need to invoke "
                                "[mappings updateWithTransaction:transaction] once in order to initialize "
                                "the mappings object. You should do this after invoking "
                                "[databaseConnection beginLongLivedReadTransaction]. The section \"Store "
                                "views\" of docs/architecture.md shows how a list screen drives its "
                                "mappings.")}});
    }
    // With no notifications the mappings are not moved.
    if (notifications.isEmpty())
        return;

    VeskDatabaseViewChangeLog changes;
    for (const platform::Notification &notification : notifications) {
        // The logs are concatenated in notification order, which keeps the operations in commit
        // order across snapshots.
        if (const VeskViewChangeLogPtr log = changesInNotification(notification, name))
            changes.insert(changes.end(), log->cbegin(), log->cend());
    }

    // This copy keeps the pre-update state that the pipeline compares against after
    // updateWithTransaction moves *mappings.
    VeskDatabaseViewMappings original = *mappings;
    bool isLongLived = false;
    m_databaseConnection->readWithBlock([&](VeskDatabaseReadTransaction &transaction) {
        // isLongLived is used only in the failure message below.
        isLongLived = transaction.connection()->isInLongLivedReadTransaction();
        mappings->updateWithTransaction(transaction);
    });

    auto snapshotOf = [](const platform::Notification &notification) {
        return notification.userInfo().value(VeskChangesetKey::snapshot).toULongLong();
    };
    const quint64 first = snapshotOf(notifications.first());
    const quint64 last = snapshotOf(notifications.last());
    // Example: mappings at snapshot 5 and notifications for 6, 7 and 8 pass only if the first is 6
    // and the updated mappings are at 8. Snapshots in between are not checked.
    if (first != original.snapshotOfLastUpdate() + 1 || last != mappings->snapshotOfLastUpdate()) {
        throw platform::Exception(
            QStringLiteral("VeskDatabaseException"),
            self + QStringLiteral(" was asked for changes, but given mismatched mappings & notifications."),
            QVariantMap{
                {platform::kLocalizedFailureReasonKey,
                 QStringLiteral("preMappings.snapshotOfLastUpdate: expected(%1) != found(%2), "
                                "postMappings.snapshotOfLastUpdate: expected(%3) != found(%4), "
                                "isLongLivedReadTransaction = %5")
                     .arg(original.snapshotOfLastUpdate())
                     .arg(first - 1)
                     .arg(mappings->snapshotOfLastUpdate())
                     .arg(last)
                     .arg(isLongLived ? QStringLiteral("YES") : QStringLiteral("NO"))},
                {platform::kLocalizedRecoverySuggestionKey,
                 QStringLiteral(
                     "When you initialize the database, the snapshot (uint64) is set to zero. Every "
                     "read-write "
                     "transaction (that makes modifications) increments the snapshot. Now, when you ask the "
                     "viewConnection for a changeset,  you need to pass matching mappings & notifications. "
                     "That "
                     "is, the mappings need to represent the database at snapshot X, and the notifications "
                     "need "
                     "to represent the database at snapshots @[ X+1, X+2, ...]. This does not appear to be "
                     "the "
                     "case. This most often happens when the databaseConnection isn't using a "
                     "longLivedReadTransaction. And this happens by accident most often when you use a "
                     "databaseConnection, which is in a longLivedReadTransaction, to perform a read-write "
                     "transaction. Doing so implicitly forces the connection out of the "
                     "longLivedReadTransaction, "
                     "and moves it to the most recent snapshot. If this is the case, be sure to use a "
                     "separate "
                     "connection for your read-write transaction.")}});
    }
    VeskDatabaseViewChange::getSectionChanges(sectionChanges, rowChanges, original, *mappings, changes);
}

bool VeskDatabaseViewConnection::hasChangesForNotifications(
    const QList<platform::Notification> &notifications) const
{
    const QString name = m_view->registeredName();
    // any_of stops at the first notification that has a non-empty log; a present but empty log
    // counts as no changes.
    return std::any_of(notifications.cbegin(), notifications.cend(),
                       [&](const platform::Notification &notification) {
                           const VeskViewChangeLogPtr changes = changesInNotification(notification, name);
                           return changes && !changes->empty();
                       });
}

void VeskDatabaseViewConnection::_flushMemoryWithFlags(int flags)
{
    // The flags are bits and combine: 3 empties the caches and finalizes the statements.
    if (flags & 1) {
        m_mapCache.removeAllObjects();
        m_pageCache.removeAllObjects();
    }
    if (flags & 2)
        _flushStatements();
}

// ---- statements

sqlite3_stmt *VeskDatabaseViewConnection::prepareStatement(StatementIndex index)
{
    struct KeptStatement
    {
        const char *getter;
        bool mapTable;
        const char *sql;
    };
    // This table and StatementIndex both expand VESK_VIEW_STATEMENTS, so entry n matches index n.
    static const KeptStatement keptStatements[] = {
#define VESK_VIEW_KEPT_STATEMENT(getter, table, sql)                                                         \
    {#getter, QLatin1String(#table) == QLatin1String("map"), sql},
        VESK_VIEW_STATEMENTS(VESK_VIEW_KEPT_STATEMENT)
#undef VESK_VIEW_KEPT_STATEMENT
    };
    const KeptStatement &kept = keptStatements[index];
    const QString table = kept.mapTable ? m_view->mapTableName() : m_view->pageTableName();
    // %1 in the SQL text is filled with the quoted name of the map table or the page table.
    const QByteArray sql = QString::fromLatin1(kept.sql).arg(vsk_quotedViewTableName(table)).toUtf8();
    sqlite3 *db = m_databaseConnection->db();
    sqlite3_stmt *stmt = nullptr;
    // The length passed counts the terminating NUL, which QByteArray::constData provides.
    const int rc = sqlite3_prepare_v2(db, sql.constData(), int(sql.size()) + 1, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        VESK_LOG_ERROR(
            QStringLiteral("%1: Error creating prepared statement: %2 %3")
                .arg(QLatin1String(kept.getter), QString::number(rc), QString::fromUtf8(sqlite3_errmsg(db))));
        sqlite3_finalize(stmt);
        return nullptr;
    }
    // Only a successful statement is stored, so after a failure the next statement() call prepares
    // it again.
    m_statements[index] = stmt;
    return stmt;
}

// A flush can come from code a walk calls (a block, a deserializer), but none of these statements is
// in the middle of its rows then: each is stepped once, to its one row or to its end, and reset,
// with no caller code in between (pages are decoded by the view itself), and the walks over a
// view's rows go over pages held in memory. So finalizing every one is safe here.
void VeskDatabaseViewConnection::_flushStatements()
{
    // The loop takes each slot by reference so it can be reset to null, and the next getter then
    // prepares that statement again.
    for (sqlite3_stmt *&stmt : m_statements) {
        if (stmt) {
            sqlite3_finalize(stmt);
            stmt = nullptr;
        }
    }
}
