// A view's object for one store connection. It keeps the view as that connection sees it: the
// group index (loaded once from the page table, then kept current), two small caches (rowid to
// page key, page key to page) and the changes of the running read-write transaction, which stay
// pending here until the commit writes them. At commit it publishes what changed as the view's two
// change sets, and it applies the change sets other connections commit to its own state.
//
// Three levels answer every look-up, in this order: the pending changes of the running
// read-write transaction, the caches, the view's tables. The pending maps and the map cache can
// say a rowid is known not to be in the view (the null marker, a null page key); the pending
// pages can say a page is gone (a null page). A map without an entry knows nothing, and the
// look-up asks the next level.
//
// Everything here runs on the store connection's queue, inside that connection's transactions
// (processChangeset between them); nothing is locked.
#pragma once

#include "VeskDatabase/Extensions/Views/VeskDatabaseView.h"
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewChangeRecords.h"
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewGroupIndex.h"
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewPage.h"
#include "VeskDatabase/Utilities/VeskCache.h"
#include "VeskDatabase/VeskDatabaseExtension.h"
#include "platform/Notification.h"

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QSet>
#include <QString>

#include <memory>

struct sqlite3_stmt;
class VeskDatabaseViewMappings;

// The statements of a persistent view: getter name, table ("map" or "page"), SQL with %1 for the
// quoted table name.
#define VESK_VIEW_STATEMENTS(X)                                                                              \
    X(mapTable_getPageKeyForRowidStatement, map, "SELECT \"pageKey\" FROM %1 WHERE \"rowid\" = ?;")          \
    X(mapTable_setPageKeyForRowidStatement, map,                                                             \
      "INSERT OR REPLACE INTO %1 (\"rowid\", \"pageKey\") VALUES (?, ?);")                                   \
    X(mapTable_removeForRowidStatement, map, "DELETE FROM %1 WHERE \"rowid\" = ?;")                          \
    X(mapTable_removeAllStatement, map, "DELETE FROM %1;")                                                   \
    X(pageTable_getDataForPageKeyStatement, page, "SELECT \"data\" FROM %1 WHERE \"pageKey\" = ?;")          \
    X(pageTable_insertForPageKeyStatement, page,                                                             \
      "INSERT INTO %1 (\"pageKey\", \"group\", \"prevPageKey\", \"count\", \"data\") VALUES (?, ?, ?, ?, "   \
      "?);")                                                                                                 \
    X(pageTable_updateAllForPageKeyStatement, page,                                                          \
      "UPDATE %1 SET \"prevPageKey\" = ?, \"count\" = ?, \"data\" = ? WHERE \"pageKey\" = ?;")               \
    X(pageTable_updatePageForPageKeyStatement, page,                                                         \
      "UPDATE %1 SET \"count\" = ?, \"data\" = ? WHERE \"pageKey\" = ?;")                                    \
    X(pageTable_updateLinkForPageKeyStatement, page,                                                         \
      "UPDATE %1 SET \"prevPageKey\" = ? WHERE \"pageKey\" = ?;")                                            \
    X(pageTable_removeForPageKeyStatement, page, "DELETE FROM %1 WHERE \"pageKey\" = ?;")                    \
    X(pageTable_removeAllStatement, page, "DELETE FROM %1;")

// Rowid to its page key, or to the null marker (a null page key).
using VeskViewDirtyMaps = QHash<qint64, QString>;
// Page key to the changed page, or to a null page: the page is gone.
using VeskViewDirtyPages = QHash<QString, VeskDatabaseViewPagePtr>;
// The pages of a commit as other connections receive them: copies nobody changes again.
using VeskViewCommittedPages = QHash<QString, std::shared_ptr<const VeskDatabaseViewPage>>;
using VeskViewGroupChanges = std::shared_ptr<const VeskDatabaseViewGroupIndex::Changes>;
using VeskViewChangeLogPtr = std::shared_ptr<const VeskDatabaseViewChangeLog>;
// A page as a view kept in memory stores it: shared by every connection, changed by none.
using VeskViewStoredPage = std::shared_ptr<const VeskDatabaseViewPage>;

class VeskDatabaseViewConnection : public VeskDatabaseExtensionConnection
{
public:
    using MapCache = VeskCache<qint64, QString>;
    using PageCache = VeskCache<QString, VeskDatabaseViewPagePtr>;

    // Keys of the internal change set (between connections of the store) and the external one (in
    // the modified notification, under "extensions" and the view's registered name).
    static inline const QString kDirtyMapsKey = QStringLiteral("dirtyMaps");
    static inline const QString kDirtyPagesKey = QStringLiteral("dirtyPages");
    static inline const QString kResetKey = QStringLiteral("reset");
    static inline const QString kGroupChangesKey = QStringLiteral("groupChanges");
    static inline const QString kChangesKey = QStringLiteral("changes");

    VeskDatabaseViewConnection(std::shared_ptr<VeskDatabaseView> view,
                               const std::shared_ptr<VeskDatabaseConnection> &databaseConnection);
    ~VeskDatabaseViewConnection() override;

    const std::shared_ptr<VeskDatabaseView> &view() const { return m_view; }
    std::shared_ptr<VeskDatabaseExtension> extension() const override { return m_view; }
    // The store connection that owns this object (and outlives it).
    VeskDatabaseConnection *databaseConnection() const { return m_databaseConnection; }

    // ---- transactions
    std::shared_ptr<VeskDatabaseExtensionTransaction>
    newReadTransaction(VeskDatabaseReadTransaction &) override;
    std::shared_ptr<VeskDatabaseExtensionTransaction>
    newReadWriteTransaction(VeskDatabaseReadWriteTransaction &) override;
    // Called by the view transaction after its commit steps: the pending changes belong to the
    // published change sets now.
    void postCommitCleanup();
    // Called by the view transaction on rollback: everything loaded or cached may hold what the
    // transaction did, so the next transaction starts from the tables again.
    void postRollbackCleanup();

    // ---- change sets and memory
    void getInternalChangeset(QVariantMap *internal, QVariantMap *external, bool *hasDiskChanges) override;
    void processChangeset(const QVariantMap &internal) override;
    // 1: empties both caches; 2: finalizes the statements.
    void _flushMemoryWithFlags(int flags) override;

    // Whether any of the modified notifications carries a change record of this view.
    bool hasChangesForNotifications(const QList<platform::Notification> &notifications) const;
    // For a list screen, on its own thread and outside any transaction of this connection: the
    // section and row changes between `mappings` (at the snapshot before the first notification)
    // and the connection's long-lived read transaction, to which `mappings` is moved in place.
    // `notifications` are what beginLongLivedReadTransaction answered. No mappings: a warning and no
    // changes. Throws VeskDatabaseException for mappings never updated, or mappings and
    // notifications that do not follow each other (the mappings may already be updated then).
    void getSectionChanges(std::vector<VeskDatabaseViewSectionChange> *sectionChanges,
                           std::vector<VeskDatabaseViewRowChange> *rowChanges,
                           const QList<platform::Notification> &notifications,
                           VeskDatabaseViewMappings *mappings);
    // This view's change records in one modified notification; null when it has none.
    static VeskViewChangeLogPtr changesInNotification(const platform::Notification &notification,
                                                      const QString &registeredName);

    // ---- statements, prepared on first use on the store connection's handle and kept; null when
    // preparing failed (logged; the next call tries again).
#define VESK_DECLARE_VIEW_STATEMENT(getter, table, sql)                                                      \
    sqlite3_stmt *getter()                                                                                   \
    {                                                                                                        \
        return statement(getter##Index);                                                                     \
    }
    VESK_VIEW_STATEMENTS(VESK_DECLARE_VIEW_STATEMENT)
#undef VESK_DECLARE_VIEW_STATEMENT

    // ---- for the view's transactions
    // The group index, null until a transaction loaded it (and again after a rollback).
    VeskDatabaseViewGroupIndex *groupIndex() const
    {
        return m_groupIndex.get();
    }
    void setGroupIndex(std::unique_ptr<VeskDatabaseViewGroupIndex> index)
    {
        m_groupIndex = std::move(index);
    }
    MapCache &mapCache()
    {
        return m_mapCache;
    }
    PageCache &pageCache()
    {
        return m_pageCache;
    }
    const VeskViewDirtyMaps &dirtyMaps() const
    {
        return m_dirtyMaps;
    }
    const VeskViewDirtyPages &dirtyPages() const
    {
        return m_dirtyPages;
    }
    // Pages whose previous page changed.
    const QSet<QString> &dirtyLinks() const
    {
        return m_dirtyLinks;
    }
    // Pages made in the running transaction, which the page table does not hold yet.
    const QSet<QString> &newPages() const
    {
        return m_newPages;
    }
    bool isReset() const
    {
        return m_reset;
    }

    // The changed page becomes pending and cached (one object, changed in place from now on).
    void setPendingPage(const QString &pageKey, const VeskDatabaseViewPagePtr &page);
    // The page is pending deletion; it leaves the cache and the links to write.
    void setPendingPageDropped(const QString &pageKey);
    void setPendingLink(const QString &pageKey)
    {
        m_dirtyLinks.insert(pageKey);
    }
    void addNewPage(const QString &pageKey)
    {
        m_newPages.insert(pageKey);
    }
    // The rowid now lives in that page.
    void setPendingPageKeyForRowid(qint64 rowid, const QString &pageKey);
    // The rowid left the view.
    void setPendingRowidRemoved(qint64 rowid);
    // The whole view was emptied: pending changes and caches go, the index is empty.
    void setPendingReset();

    // The change log of the running read-write transaction, in order of the operations.
    const VeskDatabaseViewChangeLog &changes() const
    {
        return m_changes;
    }
    void appendChange(VeskDatabaseViewChangeRecord change)
    {
        m_changes.push_back(std::move(change));
    }
    // Groups changed since an enumeration of them began.
    QSet<QString> &mutatedGroups()
    {
        return m_mutatedGroups;
    }

    // Hints of the sorted insert: whether the last insert went near the start or the end of its
    // group, where the next search then starts. They survive commits.
    bool lastInsertWasNearFirstIndex() const
    {
        return m_lastInsertWasNearFirstIndex;
    }
    bool lastInsertWasNearLastIndex() const
    {
        return m_lastInsertWasNearLastIndex;
    }
    void setLastInsertHints(bool nearFirstIndex, bool nearLastIndex)
    {
        m_lastInsertWasNearFirstIndex = nearFirstIndex;
        m_lastInsertWasNearLastIndex = nearLastIndex;
    }

private:
    enum StatementIndex
    {
#define VESK_VIEW_STATEMENT_INDEX(getter, table, sql) getter##Index,
        VESK_VIEW_STATEMENTS(VESK_VIEW_STATEMENT_INDEX)
#undef VESK_VIEW_STATEMENT_INDEX
            StatementCount
    };

    sqlite3_stmt *statement(StatementIndex index)
    {
        if (sqlite3_stmt *stmt = m_statements[index])
            return stmt;
        return prepareStatement(index);
    }
    sqlite3_stmt *prepareStatement(StatementIndex index);
    void _flushStatements();
    void clearPending();

    // Constant after construction.
    const std::shared_ptr<VeskDatabaseView> m_view;
    VeskDatabaseConnection *const m_databaseConnection;

    // Only on the store connection's queue.
    std::unique_ptr<VeskDatabaseViewGroupIndex> m_groupIndex;
    MapCache m_mapCache;
    PageCache m_pageCache;
    sqlite3_stmt *m_statements[StatementCount] = {};
    bool m_lastInsertWasNearFirstIndex = false;
    bool m_lastInsertWasNearLastIndex = false;

    // Only during a read-write transaction of the store connection.
    VeskViewDirtyMaps m_dirtyMaps;
    VeskViewDirtyPages m_dirtyPages;
    QSet<QString> m_dirtyLinks;
    QSet<QString> m_newPages;
    bool m_reset = false;
    VeskDatabaseViewChangeLog m_changes;
    QSet<QString> m_mutatedGroups;
};

Q_DECLARE_METATYPE(VeskViewCommittedPages)
Q_DECLARE_METATYPE(VeskViewGroupChanges)
Q_DECLARE_METATYPE(VeskViewChangeLogPtr)
Q_DECLARE_METATYPE(VeskDatabaseViewPageMetadata)
