// A view's object for one store transaction: every read and write of the view goes through it,
// and it is valid only inside that transaction. It finds rows and pages through three levels (the
// pending changes of the running read-write transaction, the view connection's caches, the
// tables); see VeskDatabaseViewConnection.
#pragma once

#include "VeskDatabase/Extensions/Views/VeskDatabaseViewConnection.h"
#include "VeskDatabase/Utilities/VeskCollectionKey.h"
#include "VeskDatabase/VeskDatabaseExtension.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class VeskMemoryTableTransaction;

class VeskDatabaseViewTransaction : public VeskDatabaseExtensionTransaction
{
public:
    // Page key to (rowid to collection key) of those rowids it holds.
    using PageKeyMappings = QHash<QString, QHash<qint64, VeskCollectionKey>>;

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

    // ---- opening
    // At registration: the view's tables exist afterwards.
    bool createIfNeeded() override;
    // Before first use on the connection: loads the group index from the page table and checks
    // every group's chain of pages. False leaves the connection without an index.
    bool prepareIfNeeded() override;
    bool createTables();

    // ---- end of the transaction
    void commitTransaction() override;
    void rollbackTransaction() override;

    // A view kept in memory: its map (rowid to page key), page (page key to page) and page-metadata
    // (page key to VeskDatabaseViewPageMetadata) tables, as this transaction sees them; null for a
    // persistent view, or before the tables exist.
    VeskMemoryTableTransaction *mapTableTransaction() const { return m_mapTable.get(); }
    VeskMemoryTableTransaction *pageTableTransaction() const { return m_pageTable.get(); }
    VeskMemoryTableTransaction *pageMetadataTableTransaction() const { return m_pageMetadataTable.get(); }

private:
    bool loadGroupIndex();
    bool loadGroupIndexFromMemory(QList<VeskDatabaseViewPageMetadata> *pages);
    bool loadGroupIndexFromTable(QList<VeskDatabaseViewPageMetadata> *pages);
    bool createMemoryTables();
    void takeMemoryTableTransactions();
    VeskDatabaseViewPagePtr readPage(const QString &pageKey);
    QString readPageKeyForRowid(qint64 rowid, bool *failed);

    std::shared_ptr<VeskDatabaseViewConnection> m_viewConnection;
    std::shared_ptr<VeskDatabaseView> m_view;
    VeskDatabaseReadTransaction *m_databaseTransaction;
    std::shared_ptr<VeskMemoryTableTransaction> m_mapTable;
    std::shared_ptr<VeskMemoryTableTransaction> m_pageTable;
    std::shared_ptr<VeskMemoryTableTransaction> m_pageMetadataTable;
};
