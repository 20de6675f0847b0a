// A view's object for one store transaction: every read and write of the view goes through it,
// and it is valid only inside that transaction. It finds rows and pages through three levels (the
// pending changes of the running read-write transaction, the view connection's caches, the
// tables); see VeskDatabaseViewConnection.
//
// In a read-write transaction it follows the store through the change hooks: each row the store
// writes is grouped and placed (or moved, or taken out) with the view's callbacks, in pages that
// may grow or empty during the transaction; at commit every changed page is cut back to at most
// 50 rows, empty pages go, and the pending pages, links and map entries are written. A write of
// the view that fails rolls the whole store transaction back, so the store never commits rows its
// view disagrees with.
//
// The work is spread over several files: VeskDatabaseViewTransaction.cpp (look-ups),
// ...Opening.cpp (creating, loading, building), ...Writes.cpp (placing and removing rows),
// ...Commit.cpp, ...Hooks.cpp and ...Reads.cpp.
#pragma once

#include "VeskDatabase/Extensions/Views/VeskDatabaseViewConnection.h"
#include "VeskDatabase/Utilities/VeskCollectionKey.h"
#include "VeskDatabase/VeskDatabaseExtension.h"
#include "platform/Error.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class VeskMemoryTableTransaction;
class VeskDatabaseViewMappings;

class VeskDatabaseViewTransaction : public VeskDatabaseExtensionTransaction
{
public:
    // Page key to (rowid to collection key) of those rowids it holds.
    using PageKeyMappings = QHash<QString, QHash<qint64, VeskCollectionKey>>;
    using RowidBlock = std::function<void(qint64 rowid, quint32 index, bool &stop)>;
    using KeyBlock =
        std::function<void(const QString &collection, const QString &key, quint32 index, bool &stop)>;
    // `value` is the object or the metadata, as the enumeration says.
    using KeyValueBlock = std::function<void(const QString &collection, const QString &key,
                                             const platform::ObjectPtr &value, quint32 index, bool &stop)>;
    using RowBlock =
        std::function<void(const QString &collection, const QString &key, const platform::ObjectPtr &object,
                           const platform::ObjectPtr &metadata, quint32 index, bool &stop)>;

    // Rows a page holds after a commit, and the limits of a page inside a transaction: a page that
    // grows past kTransactionPageLimit is cut into pages of kTransactionPageSize at once.
    static constexpr quint32 kPageSize = 50;
    static constexpr quint32 kTransactionPageLimit = 1600;
    static constexpr quint32 kTransactionPageSize = 800;
    // The layout of the view's tables and settings this code writes.
    static constexpr int kClassVersion = 3;

    VeskDatabaseViewTransaction(std::shared_ptr<VeskDatabaseViewConnection> viewConnection,
                                VeskDatabaseReadTransaction &databaseTransaction);

    VeskDatabaseReadTransaction *databaseTransaction() const override { return m_databaseTransaction; }
    std::shared_ptr<VeskDatabaseExtensionConnection> extensionConnection() const override
    {
        return m_viewConnection;
    }
    const std::shared_ptr<VeskDatabaseViewConnection> &viewConnection() const { return m_viewConnection; }
    const VeskDatabaseView &view() const { return *m_view; }

    QString registeredName() const { return m_view->registeredName(); }
    QString mapTableName() const { return m_view->mapTableName(); }
    QString pageTableName() const { return m_view->pageTableName(); }
    QString pageMetadataTableName() const { return m_view->pageMetadataTableName(); }
    bool isPersistentView() const { return m_view->isPersistent(); }

    // ---- pages
    static QByteArray serializePage(const VeskDatabaseViewPage &page) { return page.serialize(); }
    static VeskDatabaseViewPagePtr deserializePage(const QByteArray &data);
    // A new random page key: 36 characters, upper-case hexadecimal in groups of 8-4-4-4-12.
    static QString generatePageKey();

    // ---- look-ups
    // The key of the page holding the rowid, or null when the rowid is not in the view.
    QString pageKeyForRowid(qint64 rowid);
    // For the given rowids that are in the view, their page keys, with each rowid's collection key
    // from `keyMappings`; nothing on an SQLite failure (logged). Neither reads nor fills the map cache.
    std::optional<PageKeyMappings> pageKeysForRowids(const std::vector<qint64> &rowids,
                                                     const QHash<qint64, VeskCollectionKey> &keyMappings);
    // The page, or null when there is none.
    VeskDatabaseViewPagePtr pageForPageKey(const QString &pageKey);
    // Null when the page is unknown.
    QString groupForPageKey(const QString &pageKey) const;
    // The rowid's index in its group; ViewNotFound (logged) when the page is not in the group or
    // does not hold the rowid.
    quint32 indexForRowid(qint64 rowid, const QString &group, const QString &pageKey);
    // The rowid at `index` of the group; false and 0 when the group has no row there.
    bool getRowid(qint64 *rowid, quint32 index, const QString &group);
    bool getLastRowid(qint64 *rowid, const QString &group);

    // ---- opening (VeskDatabaseViewTransactionOpening.cpp)
    // At registration: keeps, upgrades or builds the stored view by its settings ("classVersion",
    // "persistent", "versionTag"). False only when the tables cannot be made.
    bool createIfNeeded() override;
    // Before first use on the connection: loads the group index from the page table and checks
    // every group's chain of pages. False leaves the connection without an index.
    bool prepareIfNeeded() override;
    void dropTablesForOldClassVersion(int classVersion);
    bool createTables();
    // Empties the view and places every row of the allowed collections again.
    bool populateView();
    // Records every row and group as deleted, then populates.
    void repopulateView();

    // ---- placing and removing rows (VeskDatabaseViewTransactionWrites.cpp); read-write only
    // The first row of a group that has no pages.
    void insertRowid(qint64 rowid, const VeskCollectionKey &collectionKey, const QString &inNewGroup);
    // At `index` (at most the group's row count) of a group with pages; `existingPageKey` is the
    // page the map names for the rowid already (its map entry is then left alone), or null.
    void insertRowid(qint64 rowid, const VeskCollectionKey &collectionKey, const QString &group,
                     quint32 index, const QString &existingPageKey);
    // Where the sorting callback puts it (or where it is, when it still fits there: then an update
    // with `changes` is recorded). `object` and `metadata` as far as the sorting kind needs them;
    // `isNew` when the row is known not to be in the view.
    void insertRowid(qint64 rowid, const VeskCollectionKey &collectionKey, const platform::ObjectPtr &object,
                     const platform::ObjectPtr &metadata, const QString &group, qint32 changes, bool isNew);
    void removeRowid(qint64 rowid, const VeskCollectionKey &collectionKey, const QString &pageKey,
                     const QString &group);
    // Only when the rowid is in the view.
    void removeRowid(qint64 rowid, const VeskCollectionKey &collectionKey);
    void removeRowid(qint64 rowid, const VeskCollectionKey &collectionKey, quint32 index,
                     const QString &group);
    // Rows of one page.
    void removeRowidsWithKeyMappings(const QHash<qint64, VeskCollectionKey> &keyMappings,
                                     const QString &pageKey, const QString &group);
    void removeAllRowidsInGroup(const QString &group);
    void removeAllRowids();
    // Moves rows to the neighbours (previous first) as far as they have room, then into new pages
    // after it, until the page holds at most `size` rows. No row changes its index.
    void splitOversizedPage(const VeskDatabaseViewPagePtr &page, const QString &pageKey, quint32 size);

    // ---- the store's hooks (VeskDatabaseViewTransactionHooks.cpp)
    void handleInsertObject(const platform::ObjectPtr &object, const VeskCollectionKey &collectionKey,
                            const platform::ObjectPtr &metadata, qint64 rowid) override;
    void handleUpdateObject(const platform::ObjectPtr &object, const VeskCollectionKey &collectionKey,
                            const platform::ObjectPtr &metadata, qint64 rowid) override;
    void handleReplaceObject(const platform::ObjectPtr &object, const VeskCollectionKey &collectionKey,
                             qint64 rowid) override;
    void handleReplaceMetadata(const platform::ObjectPtr &metadata, const VeskCollectionKey &collectionKey,
                               qint64 rowid) override;
    void handleTouchObjectForCollectionKey(const VeskCollectionKey &collectionKey, qint64 rowid) override;
    void handleTouchMetadataForCollectionKey(const VeskCollectionKey &collectionKey, qint64 rowid) override;
    void handleRemoveObjectForCollectionKey(const VeskCollectionKey &collectionKey, qint64 rowid) override;
    void handleRemoveObjectsForKeys(const QStringList &keys, const QString &collection,
                                    const std::vector<qint64> &rowids) override;
    void handleRemoveAllObjectsInAllCollections() override;

    // After an insert, update or replace hook: the row's group in this view, or null when it is
    // not in the view. A view built on top of this one reads it in its own hooks.
    const QString &lastHandledGroup() const { return m_lastHandledGroup; }

    // Make list screens redraw a row without changing it; read-write transactions only.
    void touchRowForKey(const QString &key, const QString &collection);
    void touchObjectForKey(const QString &key, const QString &collection);
    void touchMetadataForKey(const QString &key, const QString &collection);

    // Replaces the view's callbacks and rebuilds it, when the tag differs from the view's; the
    // next registration with the same tag keeps the rebuilt view. A rollback of the transaction
    // brings the old callbacks back.
    void setGroupingBlock(VeskDatabaseViewGrouping grouping, VeskDatabaseViewSorting sorting,
                          const QString &versionTag);
    // Told by a view this one depends on that it was rebuilt (flags: 1 groups, 2 rows).
    virtual void viewDidRepopulate(const QString &registeredName, int flags);

    // ---- reads (VeskDatabaseViewTransactionReads.cpp). A group is present while one of its pages
    // holds a row; a null collection is "".
    quint32 numberOfGroups() const;
    // In no particular order.
    QStringList allGroups() const;
    bool hasGroup(const QString &group) const;
    quint32 numberOfKeysInGroup(const QString &group) const;
    quint32 numberOfKeysInAllGroups() const;

    // False (and null outs) when the group has no row there.
    bool getKey(QString *key, QString *collection, quint32 index, const QString &group);
    bool getFirstKey(QString *key, QString *collection, const QString &group);
    bool getLastKey(QString *key, QString *collection, const QString &group);
    QString collectionAtIndex(quint32 index, const QString &group);
    QString keyAtIndex(quint32 index, const QString &group);

    // Null when the row is not in the view.
    QString groupForKey(const QString &key, const QString &collection);
    bool getGroup(QString *group, quint32 *index, const QString &key, const QString &collection);
    bool containsRowid(qint64 rowid);

    // The run of the group's rows that `find` places inside (the group must be sorted the way
    // `find` reads it); {ViewNotFound, 0} when there is none.
    ViewRange findRangeInGroup(const QString &group, const VeskDatabaseViewFind &find);

    // Rows of a group in order, or backwards with ViewEnumerationOptions::Reverse, each with its
    // index in the whole group. A block that changes the group it walks must set `stop`; else the
    // walk ends after that row and throws mutationDuringEnumerationException(group).
    void enumerateRowidsInGroup(const QString &group, const RowidBlock &block);
    void enumerateRowidsInGroup(const QString &group, int options, const RowidBlock &block);
    // Only the rows of `range`; a range that reaches past the group's end is logged.
    void enumerateRowidsInGroup(const QString &group, int options, ViewRange range, const RowidBlock &block);
    void enumerateKeysInGroup(const QString &group, const KeyBlock &block);
    void enumerateKeysInGroup(const QString &group, int options, const KeyBlock &block);
    void enumerateKeysInGroup(const QString &group, int options, ViewRange range, const KeyBlock &block);
    // Made, not thrown.
    platform::Exception mutationDuringEnumerationException(const QString &group) const;

    // ---- objects, and rows through a list screen's mappings (VeskDatabaseViewTransactionObjects.cpp).
    // Null when the group has no row there.
    platform::ObjectPtr objectAtIndex(quint32 index, const QString &group);
    platform::ObjectPtr firstObjectInGroup(const QString &group) { return objectAtIndex(0, group); }
    platform::ObjectPtr lastObjectInGroup(const QString &group);
    // As enumerateKeysInGroup, with each row's metadata, object, or both.
    void enumerateKeysAndMetadataInGroup(const QString &group, const KeyValueBlock &block);
    void enumerateKeysAndMetadataInGroup(const QString &group, int options, const KeyValueBlock &block);
    void enumerateKeysAndMetadataInGroup(const QString &group, int options, ViewRange range,
                                         const KeyValueBlock &block);
    void enumerateKeysAndObjectsInGroup(const QString &group, const KeyValueBlock &block);
    void enumerateKeysAndObjectsInGroup(const QString &group, int options, const KeyValueBlock &block);
    void enumerateKeysAndObjectsInGroup(const QString &group, int options, ViewRange range,
                                        const KeyValueBlock &block);
    void enumerateRowsInGroup(const QString &group, const RowBlock &block);
    void enumerateRowsInGroup(const QString &group, int options, const RowBlock &block);
    void enumerateRowsInGroup(const QString &group, int options, ViewRange range, const RowBlock &block);

    // The mappings must describe the view at this transaction's snapshot (not checked). False (rowid
    // 0, no collection key) for no mappings, no such row in them, or no row at the group's index. The
    // collection key is read only when asked for.
    bool getRowid(qint64 *rowid, std::optional<VeskCollectionKey> *collectionKey, quint32 row,
                  quint32 section, const VeskDatabaseViewMappings *mappings);
    bool getKey(QString *key, QString *collection, quint32 row, quint32 section,
                const VeskDatabaseViewMappings *mappings);
    bool getKey(QString *key, QString *collection, const std::optional<platform::IndexPath> &indexPath,
                const VeskDatabaseViewMappings *mappings);
    platform::ObjectPtr objectAtRow(quint32 row, quint32 section, const VeskDatabaseViewMappings *mappings);
    platform::ObjectPtr objectAtIndexPath(const std::optional<platform::IndexPath> &indexPath,
                                          const VeskDatabaseViewMappings *mappings);
    // None when the row is not in the view or the mappings do not show it.
    std::optional<platform::IndexPath> indexPathForKey(const QString &key, const QString &collection,
                                                       const VeskDatabaseViewMappings *mappings);
    // False (0, 0) when the row is not in the view; else the mappings' answer.
    bool getRow(quint32 *row, quint32 *section, const QString &key, const QString &collection,
                const VeskDatabaseViewMappings *mappings);

    // ---- end of the transaction (VeskDatabaseViewTransactionCommit.cpp)
    // Cuts every changed page to at most 50 rows, then drops the changed pages that are empty.
    void prepareChangeset() override;
    void dropEmptyPage(const VeskDatabaseViewPagePtr &page, const QString &pageKey);
    void commitTransaction() override;
    void rollbackTransaction() override;

    // A view kept in memory: its map (rowid to page key), page (page key to page) and page-metadata
    // (page key to VeskDatabaseViewPageMetadata) tables, as this transaction sees them; null for a
    // persistent view, or before the tables exist.
    VeskMemoryTableTransaction *mapTableTransaction() const { return m_mapTable.get(); }
    VeskMemoryTableTransaction *pageTableTransaction() const { return m_pageTable.get(); }
    VeskMemoryTableTransaction *pageMetadataTableTransaction() const { return m_pageMetadataTable.get(); }

private:
    // ---- opening
    bool loadGroupIndex();
    bool loadGroupIndexFromMemory(QList<VeskDatabaseViewPageMetadata> *pages);
    bool loadGroupIndexFromTable(QList<VeskDatabaseViewPageMetadata> *pages);
    bool createMemoryTables();
    void takeMemoryTableTransactions();
    VeskDatabaseViewPagePtr readPage(const QString &pageKey);
    QString readPageKeyForRowid(qint64 rowid, bool *failed);
    // The rows of one group of a population, in the order the store walked them.
    struct PopulatedRow;
    void placePopulatedGroup(const QString &group, std::vector<PopulatedRow> &rows);

    // ---- writing
    VeskDatabaseViewGroupIndex &groupIndex() const { return *m_viewConnection->groupIndex(); }
    VeskDatabaseReadWriteTransaction &readWriteTransaction() const;
    // The sorting callback with the row being placed as row 1 and the row at `index` of the group
    // (read from the store) as row 2.
    int compareWithRowAtIndex(qint64 rowid, const VeskCollectionKey &collectionKey,
                              const platform::ObjectPtr &object, const platform::ObjectPtr &metadata,
                              const QString &group, quint32 index);
    // A write of the view failed: nothing of the transaction may be committed.
    void failWrite();
    bool writeStoredPages();
    bool writeMemoryTables();

    // ---- hooks
    bool isInReadWriteTransaction(const char *method) const;
    // The group of a row by the grouping callback, reading the object or the metadata from the
    // store only when its kind needs what is not given (`object`/`metadata` null: not read yet;
    // `*objectRead`/`*metadataRead` say what was read or given).
    std::optional<QString> groupForRow(const VeskCollectionKey &collectionKey, qint64 rowid,
                                       platform::ObjectPtr *object, bool *objectRead,
                                       platform::ObjectPtr *metadata, bool *metadataRead);
    // A row written whole (object and metadata): placed where its group and sort order put it; a row
    // that was not new and has no group any more leaves the view.
    void handleWrittenRow(const platform::ObjectPtr &object, const VeskCollectionKey &collectionKey,
                          const platform::ObjectPtr &metadata, qint64 rowid, bool isNew);
    void handleReplace(const platform::ObjectPtr &value, const VeskCollectionKey &collectionKey, qint64 rowid,
                       bool isObject);
    // An update record for the row at its place, when it is in the view.
    void recordUpdate(const VeskCollectionKey &collectionKey, qint64 rowid, qint32 changes);
    void touchKey(const QString &key, const QString &collection, qint32 changes, const char *method);

    // ---- reads
    // Every enumeration of a group; no range is the whole group.
    void walkGroup(const QString &group, int options, std::optional<ViewRange> range,
                   const RowidBlock &block);
    void walkKeys(const QString &group, int options, std::optional<ViewRange> range, const KeyBlock &block);
    void walkRows(const QString &group, int options, std::optional<ViewRange> range, ViewBlockType type,
                  const RowBlock &block);
    // The row's collection key, object and metadata as `type` needs them.
    void readRow(qint64 rowid, ViewBlockType type, std::optional<VeskCollectionKey> *collectionKey,
                 platform::ObjectPtr *object, platform::ObjectPtr *metadata);
    bool getKeyForRowid(QString *key, QString *collection, bool found, qint64 rowid);

    std::shared_ptr<VeskDatabaseViewConnection> m_viewConnection;
    std::shared_ptr<VeskDatabaseView> m_view;
    VeskDatabaseReadTransaction *m_databaseTransaction;
    std::shared_ptr<VeskMemoryTableTransaction> m_mapTable;
    std::shared_ptr<VeskMemoryTableTransaction> m_pageTable;
    std::shared_ptr<VeskMemoryTableTransaction> m_pageMetadataTable;
    QString m_lastHandledGroup;
    bool m_isRepopulate = false;
    // The callbacks and tag before setGroupingBlock replaced them in this transaction, for a
    // rollback to bring back.
    struct Callbacks
    {
        VeskDatabaseViewGrouping grouping;
        VeskDatabaseViewSorting sorting;
        QString versionTag;
    };
    std::optional<Callbacks> m_replacedCallbacks;
};
