// The end of a read-write transaction of a view: bringing the changed pages back to the stored
// form (at most 50 rows, none empty) before the change sets are taken, writing the pending pages,
// links and map entries at commit, and throwing everything pending away at rollback.
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewTransactionPrivate.h"

#include "VeskDatabase/VeskMemoryTable.h"

#include <algorithm>
#include <utility>

void VeskDatabaseViewTransaction::prepareChangeset()
{
    VeskDatabaseViewConnection &connection = *m_viewConnection;
    // The pages changed until now; pages the cuts make hold at most 50 rows and are never empty.
    const VeskViewDirtyPages changed = connection.dirtyPages();
    struct Oversized
    {
        QString group;
        size_t position;
        QString pageKey;
        VeskDatabaseViewPagePtr page;
    };
    std::vector<Oversized> oversized;
    for (auto it = changed.cbegin(); it != changed.cend(); ++it) {
        if (!it.value() || it.value()->count() <= kPageSize)
            continue;
        const QString group = groupForPageKey(it.key());
        const VeskDatabaseViewGroupPages *pages = groupIndex().pagesForGroup(group);
        const std::optional<size_t> position = pages ? pages->positionOfPageKey(it.key()) : std::nullopt;
        oversized.push_back({group, position.value_or(0), it.key(), it.value()});
    }
    // In chain order: the cuts fill a neighbour with room first, so their order shapes the pages.
    std::sort(oversized.begin(), oversized.end(), [](const Oversized &a, const Oversized &b) {
        return std::tie(a.group, a.position) < std::tie(b.group, b.position);
    });
    for (const Oversized &page : oversized)
        splitOversizedPage(page.page, page.pageKey, kPageSize);

    for (auto it = changed.cbegin(); it != changed.cend(); ++it) {
        if (it.value() && it.value()->count() == 0)
            dropEmptyPage(it.value(), it.key());
    }
}

void VeskDatabaseViewTransaction::dropEmptyPage(const VeskDatabaseViewPagePtr &page, const QString &pageKey)
{
    Q_UNUSED(page);
    VeskDatabaseViewConnection &connection = *m_viewConnection;
    VeskDatabaseViewGroupIndex &index = groupIndex();
    const QString group = index.groupForPageKey(pageKey);
    const VeskDatabaseViewGroupPages *found = index.pagesForGroup(group);
    const std::optional<size_t> position = found ? found->positionOfPageKey(pageKey) : std::nullopt;
    if (!position) {
        VESK_VIEW_LOG_ERROR(QStringLiteral("dropEmptyPage (%1): page(%2) expected to be in group(%3), but is "
                                           "missing")
                                .arg(registeredName(), pageKey, group));
        return;
    }
    VeskDatabaseViewGroupPages &pages = index.mutablePagesForGroup(group);
    if (*position + 1 < pages.size()) {
        pages.setPrevPageKey(*position + 1, pages[*position].prevPageKey);
        connection.setPendingLink(pages[*position + 1].pageKey);
    }
    pages.erase(*position);
    index.removePageKey(pageKey);
    connection.setPendingPageDropped(pageKey);
    if (pages.empty()) {
        connection.appendChange(VeskDatabaseViewSectionChange::deleteGroup(group));
        index.removeGroup(group);
    }
}

void VeskDatabaseViewTransaction::commitTransaction()
{
    const bool written = isPersistentView() ? writeStoredPages() : writeMemoryTables();
    if (!written)
        failWrite(); // the store's commit fails and rolls everything back, the view included
    // Lists what the memory tables' transactions changed, so a checkpoint can prune older versions.
    for (const auto &table : {m_mapTable, m_pageTable, m_pageMetadataTable}) {
        if (table)
            table->commit();
    }
    m_viewConnection->postCommitCleanup();
    m_databaseTransaction = nullptr;
}

namespace {

// One run of a kept statement, reset and cleared afterwards; false (logged) unless it is done.
bool stepStatement(sqlite3_stmt *stmt, int rc, const QString &registeredName, const char *statement)
{
    const VeskStatementUse use(stmt);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE)
        return true;
    VESK_VIEW_LOG_ERROR(QStringLiteral("commitTransaction (%1): Error executing statement[%2]: %3 %4")
                            .arg(registeredName, QLatin1String(statement), QString::number(rc),
                                 veskSqliteMessage(sqlite3_db_handle(stmt))));
    return false;
}

int bindText(sqlite3_stmt *stmt, int index, const QByteArray &utf8)
{
    if (utf8.isNull())
        return sqlite3_bind_null(stmt, index);
    return sqlite3_bind_text(stmt, index, utf8.constData(), int(utf8.size()), SQLITE_STATIC);
}

// UTF-8 of a text, or a null array for a null text (bound as NULL).
QByteArray utf8(const QString &text)
{
    return text.isNull() ? QByteArray() : text.toUtf8();
}

} // namespace

// Three passes, each over one pending map: pages (deleted, inserted, rewritten with or without
// their link), links of pages whose rows did not change, map entries. Every failure is logged;
// the first one ends the writes, since the transaction no longer commits.
bool VeskDatabaseViewTransaction::writeStoredPages()
{
    VeskDatabaseViewConnection &connection = *m_viewConnection;
    const VeskDatabaseViewGroupIndex &index = groupIndex();
    const QString name = registeredName();
    const auto record = [&](const QString &pageKey) -> const VeskDatabaseViewPageMetadata * {
        const VeskDatabaseViewGroupPages *pages = index.pagesForGroup(index.groupForPageKey(pageKey));
        const std::optional<size_t> position = pages ? pages->positionOfPageKey(pageKey) : std::nullopt;
        if (position)
            return &(*pages)[*position];
        VESK_VIEW_LOG_ERROR(QStringLiteral("commitTransaction (%1): page(%2) is in no group").arg(name, pageKey));
        return nullptr;
    };

    const VeskViewDirtyPages &dirtyPages = connection.dirtyPages();
    for (auto it = dirtyPages.cbegin(); it != dirtyPages.cend(); ++it) {
        const QByteArray pageKey = it.key().toUtf8();
        if (!it.value()) {
            sqlite3_stmt *stmt = connection.pageTable_removeForPageKeyStatement();
            if (!stmt || !stepStatement(stmt, bindText(stmt, 1, pageKey), name, "1a"))
                return false;
            continue;
        }
        const VeskDatabaseViewPageMetadata *metadata = record(it.key());
        if (!metadata)
            return false;
        const QByteArray blob = it.value()->serialize();
        const QByteArray prevPageKey = utf8(metadata->prevPageKey);
        if (connection.newPages().contains(it.key())) {
            sqlite3_stmt *stmt = connection.pageTable_insertForPageKeyStatement();
            if (!stmt)
                return false;
            const QByteArray group = metadata->group.toUtf8();
            int rc = bindText(stmt, 1, pageKey);
            if (rc == SQLITE_OK)
                rc = bindText(stmt, 2, group);
            if (rc == SQLITE_OK)
                rc = bindText(stmt, 3, prevPageKey);
            if (rc == SQLITE_OK)
                rc = sqlite3_bind_int(stmt, 4, int(metadata->count));
            if (rc == SQLITE_OK)
                rc = veskBindBytes(stmt, 5, blob);
            if (!stepStatement(stmt, rc, name, "1b"))
                return false;
        } else if (connection.dirtyLinks().contains(it.key())) {
            sqlite3_stmt *stmt = connection.pageTable_updateAllForPageKeyStatement();
            if (!stmt)
                return false;
            int rc = bindText(stmt, 1, prevPageKey);
            if (rc == SQLITE_OK)
                rc = sqlite3_bind_int(stmt, 2, int(metadata->count));
            if (rc == SQLITE_OK)
                rc = veskBindBytes(stmt, 3, blob);
            if (rc == SQLITE_OK)
                rc = bindText(stmt, 4, pageKey);
            if (!stepStatement(stmt, rc, name, "1c"))
                return false;
        } else {
            sqlite3_stmt *stmt = connection.pageTable_updatePageForPageKeyStatement();
            if (!stmt)
                return false;
            int rc = sqlite3_bind_int(stmt, 1, int(it.value()->count()));
            if (rc == SQLITE_OK)
                rc = veskBindBytes(stmt, 2, blob);
            if (rc == SQLITE_OK)
                rc = bindText(stmt, 3, pageKey);
            if (!stepStatement(stmt, rc, name, "1d"))
                return false;
        }
    }

    for (const QString &link : connection.dirtyLinks()) {
        if (dirtyPages.contains(link))
            continue;
        const VeskDatabaseViewPageMetadata *metadata = record(link);
        sqlite3_stmt *stmt = metadata ? connection.pageTable_updateLinkForPageKeyStatement() : nullptr;
        if (!stmt)
            return false;
        const QByteArray prevPageKey = utf8(metadata->prevPageKey);
        const QByteArray pageKey = link.toUtf8();
        int rc = bindText(stmt, 1, prevPageKey);
        if (rc == SQLITE_OK)
            rc = bindText(stmt, 2, pageKey);
        if (!stepStatement(stmt, rc, name, "2"))
            return false;
    }

    const VeskViewDirtyMaps &dirtyMaps = connection.dirtyMaps();
    for (auto it = dirtyMaps.cbegin(); it != dirtyMaps.cend(); ++it) {
        if (it.value().isNull()) {
            sqlite3_stmt *stmt = connection.mapTable_removeForRowidStatement();
            if (!stmt || !stepStatement(stmt, sqlite3_bind_int64(stmt, 1, it.key()), name, "3a"))
                return false;
            continue;
        }
        sqlite3_stmt *stmt = connection.mapTable_setPageKeyForRowidStatement();
        if (!stmt)
            return false;
        const VeskUtf8Text pageKey(it.value());
        int rc = sqlite3_bind_int64(stmt, 1, it.key());
        if (rc == SQLITE_OK)
            rc = pageKey.bind(stmt, 2);
        if (!stepStatement(stmt, rc, name, "3b"))
            return false;
    }
    return true;
}

// A view kept in memory: each of its tables is changed in one turn, and only when something of it
// changed. Pages go in as copies nobody changes again.
bool VeskDatabaseViewTransaction::writeMemoryTables()
{
    if (!m_mapTable || !m_pageTable || !m_pageMetadataTable)
        return false;
    VeskDatabaseViewConnection &connection = *m_viewConnection;
    const VeskDatabaseViewGroupIndex &index = groupIndex();
    const auto record = [&](const QString &pageKey) -> std::optional<VeskDatabaseViewPageMetadata> {
        const VeskDatabaseViewGroupPages *pages = index.pagesForGroup(index.groupForPageKey(pageKey));
        const std::optional<size_t> position = pages ? pages->positionOfPageKey(pageKey) : std::nullopt;
        if (position)
            return (*pages)[*position];
        VESK_VIEW_LOG_ERROR(QStringLiteral("commitTransaction (%1): page(%2) is in no group")
                                .arg(registeredName(), pageKey));
        return std::nullopt;
    };

    const VeskViewDirtyPages &dirtyPages = connection.dirtyPages();
    const QSet<QString> &dirtyLinks = connection.dirtyLinks();
    bool written = true;
    if (!dirtyPages.isEmpty()) {
        m_pageTable->modifyWithBlock([&] {
            for (auto it = dirtyPages.cbegin(); it != dirtyPages.cend(); ++it) {
                if (it.value())
                    m_pageTable->setObject(
                        QVariant::fromValue(VeskViewStoredPage(std::make_shared<const VeskDatabaseViewPage>(
                            *it.value()))),
                        it.key());
                else
                    m_pageTable->removeObjectForKey(it.key());
            }
        });
    }
    if (!dirtyPages.isEmpty() || !dirtyLinks.isEmpty()) {
        m_pageMetadataTable->modifyWithBlock([&] {
            for (auto it = dirtyPages.cbegin(); it != dirtyPages.cend(); ++it) {
                if (!it.value()) {
                    m_pageMetadataTable->removeObjectForKey(it.key());
                } else if (const auto metadata = record(it.key())) {
                    m_pageMetadataTable->setObject(QVariant::fromValue(*metadata), it.key());
                } else {
                    written = false;
                }
            }
            for (const QString &link : dirtyLinks) {
                if (dirtyPages.contains(link))
                    continue;
                if (const auto metadata = record(link))
                    m_pageMetadataTable->setObject(QVariant::fromValue(*metadata), link);
                else
                    written = false;
            }
        });
    }
    const VeskViewDirtyMaps &dirtyMaps = connection.dirtyMaps();
    if (!dirtyMaps.isEmpty()) {
        m_mapTable->modifyWithBlock([&] {
            for (auto it = dirtyMaps.cbegin(); it != dirtyMaps.cend(); ++it) {
                if (it.value().isNull())
                    m_mapTable->removeObjectForKey(it.key());
                else
                    m_mapTable->setObject(it.value(), it.key());
            }
        });
    }
    return written;
}

void VeskDatabaseViewTransaction::rollbackTransaction()
{
    // The definition is shared: callbacks this transaction set go with it, like its pages.
    if (m_replacedCallbacks) {
        m_view->setCallbacks(std::move(m_replacedCallbacks->grouping), std::move(m_replacedCallbacks->sorting),
                             m_replacedCallbacks->versionTag);
        m_replacedCallbacks.reset();
    }
    // A memory table holds a read-write transaction's versions from the moment they are written;
    // only the table transaction can take them back. This runs after commitTransaction too, when
    // the store's COMMIT failed.
    for (const auto &table : {m_mapTable, m_pageTable, m_pageMetadataTable}) {
        if (table)
            table->rollback();
    }
    m_viewConnection->postRollbackCleanup();
    m_databaseTransaction = nullptr;
}
