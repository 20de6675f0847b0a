/*
 * Answers the view's look-ups inside one transaction: a rowid's page key, a page, a page's group,
 * a rowid's index and the rowid at an index. Each look-up tries the running transaction's pending
 * maps or pages first, then the connection's caches, then the store, and caches what it reads
 * there. The store is reached through prepared statements for a persistent view and through
 * memory-table transactions for a view kept in memory. Positions come from the connection's group
 * index, which orders each group's pages; a page itself is loaded only to find a place inside it.
 */
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewTransactionPrivate.h"

#include "VeskDatabase/Utilities/VeskDatabaseBinding.h"
#include "VeskDatabase/Utilities/VeskDatabaseStatement.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"
#include "VeskDatabase/VeskMemoryTable.h"
#include "platform/Logging.h"

#include <QUuid>

#include <sqlite3.h>


VeskDatabaseViewTransaction::VeskDatabaseViewTransaction(
    std::shared_ptr<VeskDatabaseViewConnection> viewConnection,
    VeskDatabaseReadTransaction &databaseTransaction)
    : m_viewConnection(std::move(viewConnection)), m_view(m_viewConnection->view()),
      m_databaseTransaction(&databaseTransaction)
{
    // A view kept in memory reads through the store transaction's memory-table transactions, taken
    // once here. A persistent view uses the connection's statements and leaves these null.
    if (!isPersistentView())
        takeMemoryTableTransactions();
}

void VeskDatabaseViewTransaction::takeMemoryTableTransactions()
{
    m_mapTable = m_databaseTransaction->memoryTableTransaction(mapTableName());
    m_pageTable = m_databaseTransaction->memoryTableTransaction(pageTableName());
    m_pageMetadataTable = m_databaseTransaction->memoryTableTransaction(pageMetadataTableName());
}

// ---- pages

VeskDatabaseViewPagePtr VeskDatabaseViewTransaction::deserializePage(const QByteArray &data)
{
    auto page = std::make_shared<VeskDatabaseViewPage>();
    page->deserialize(data);
    return page;
}

QString VeskDatabaseViewTransaction::generatePageKey()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// ---- look-ups

QString VeskDatabaseViewTransaction::pageKeyForRowid(qint64 rowid)
{
    VeskDatabaseViewConnection &connection = *m_viewConnection;
    // A rowid removed in this transaction maps to a null key here, which must hide any older key
    // still in the cache or the table.
    const auto pending = connection.dirtyMaps().constFind(rowid);
    if (pending != connection.dirtyMaps().cend())
        return pending.value(); // a null page key is the null marker
    if (const QString *cached = connection.mapCache().objectForKey(rowid))
        return *cached;

    bool failed = false;
    const QString pageKey = readPageKeyForRowid(rowid, &failed);
    // A failed read says nothing about the rowid: caching "absent" would hide it until evicted.
    if (!failed)
        connection.mapCache().setObject(rowid, pageKey);
    return pageKey;
}

QString VeskDatabaseViewTransaction::readPageKeyForRowid(qint64 rowid, bool *failed)
{
    if (!isPersistentView()) {
        // Without the memory-table transaction there is nothing to read; this counts as a failure,
        // so the null is not cached.
        if (!m_mapTable) {
            *failed = true;
            return QString();
        }
        // A rowid missing from the table gives an invalid variant, whose string is null.
        return m_mapTable->objectForKey(rowid).toString();
    }
    sqlite3_stmt *stmt = m_viewConnection->mapTable_getPageKeyForRowidStatement();
    if (!stmt) {
        *failed = true;
        return QString();
    }
    VeskRowidStep step(stmt, rowid);
    // SQLITE_DONE without a row means the rowid is not in the view; that is no failure, so the
    // caller caches the null.
    if (step.rc() == SQLITE_ROW)
        return veskViewTextColumn(stmt, 0);
    if (step.rc() != SQLITE_DONE) {
        *failed = true;
        VESK_VIEW_LOG_ERROR(QStringLiteral("pageKeyForRowid (%1): Error executing statement: %2 %3")
                           .arg(registeredName(), QString::number(step.rc()),
                                veskSqliteMessage(m_viewConnection->databaseConnection()->db())));
    }
    return QString();
}

std::optional<VeskDatabaseViewTransaction::PageKeyMappings>
VeskDatabaseViewTransaction::pageKeysForRowids(const std::vector<qint64> &rowids,
                                               const QHash<qint64, VeskCollectionKey> &keyMappings)
{
    PageKeyMappings result;
    // Each rowid lands under its page key with the collection key given for it, or a default key
    // when keyMappings has none.
    const auto add = [&](qint64 rowid, const QString &pageKey) {
        result[pageKey].insert(rowid, keyMappings.value(rowid));
    };

    std::vector<qint64> remaining;
    remaining.reserve(rowids.size());
    const VeskViewDirtyMaps &dirtyMaps = m_viewConnection->dirtyMaps();
    for (qint64 rowid : rowids) {
        const auto pending = dirtyMaps.constFind(rowid);
        // Only rowids without a pending entry go to the tables. A pending null key, meaning the
        // rowid was removed in this transaction, drops the rowid.
        if (pending == dirtyMaps.cend())
            remaining.push_back(rowid);
        else if (!pending.value().isNull())
            add(rowid, pending.value());
    }
    if (remaining.empty())
        return result;
    if (!isPersistentView()) {
        if (!m_mapTable)
            return std::nullopt;
        m_mapTable->accessWithBlock([&] {
            for (qint64 rowid : remaining) {
                const QVariant pageKey = m_mapTable->objectForKey(rowid);
                if (pageKey.isValid())
                    add(rowid, pageKey.toString());
            }
        });
        return result;
    }

    sqlite3 *db = m_viewConnection->databaseConnection()->db();
    // Each query binds at most the connection's variable limit; passing -1 reads the limit without
    // changing it, and the floor of 1 keeps the loop advancing. With a limit of 999 and 2500
    // rowids, three queries bind 999, 999 and 502.
    const size_t limit = size_t(std::max(1, sqlite3_limit(db, SQLITE_LIMIT_VARIABLE_NUMBER, -1)));
    const QString table = vsk_quotedViewTableName(mapTableName());
    for (size_t start = 0; start < remaining.size(); start += limit) {
        const size_t count = std::min(limit, remaining.size() - start);
        QString query;
        query.reserve(qsizetype(count * 3 + 50));
        query += QStringLiteral("SELECT \"rowid\", \"pageKey\" FROM %1 WHERE \"rowid\" IN (").arg(table);
        query += veskPlaceholders(count);
        query += QStringLiteral(");");

        int rc = SQLITE_OK;
        const VeskDatabaseStatement statement =
            VeskDatabaseStatement::prepare(db, query.toUtf8().constData(), &rc);
        if (!statement) {
            VESK_VIEW_LOG_ERROR(QStringLiteral("pageKeysForRowids (%1): Error creating statement\n - status(%2), "
                                          "errmsg: %3\n - query: %4")
                               .arg(registeredName(), QString::number(rc), veskSqliteMessage(db), query));
            return std::nullopt;
        }
        sqlite3_stmt *stmt = statement.stmt();
        // Binding stops at the first failure, and that code then reaches the check below as an
        // error.
        for (size_t i = 0; i < count && rc == SQLITE_OK; ++i)
            rc = sqlite3_bind_int64(stmt, int(i + 1), remaining[start + i]);
        if (rc == SQLITE_OK) {
            while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
                add(sqlite3_column_int64(stmt, 0), veskViewTextColumn(stmt, 1));
        }
        // Any code other than SQLITE_DONE, from binding or stepping, abandons the whole look-up,
        // so callers never get a partial answer. Rowids without a map row simply get no entry.
        if (rc != SQLITE_DONE) {
            VESK_VIEW_LOG_ERROR(QStringLiteral("pageKeysForRowids (%1): Error executing statement: %2 %3")
                               .arg(registeredName(), QString::number(rc), veskSqliteMessage(db)));
            return std::nullopt;
        }
    }
    return result;
}

VeskDatabaseViewPagePtr VeskDatabaseViewTransaction::pageForPageKey(const QString &pageKey)
{
    VeskDatabaseViewConnection &connection = *m_viewConnection;
    // The pending page and the cached one are the very objects the connection holds, not copies.
    const auto pending = connection.dirtyPages().constFind(pageKey);
    if (pending != connection.dirtyPages().cend())
        return pending.value(); // a null page: dropped in this transaction
    if (const VeskDatabaseViewPagePtr *cached = connection.pageCache().objectForKey(pageKey))
        return *cached;
    VeskDatabaseViewPagePtr page = readPage(pageKey);
    // Only found pages are cached, so an absent page is read from the store again next time.
    if (page)
        connection.pageCache().setObject(pageKey, page);
    return page;
}

VeskDatabaseViewPagePtr VeskDatabaseViewTransaction::readPage(const QString &pageKey)
{
    if (!isPersistentView()) {
        // The table's page is shared by every connection: this connection changes its own copy.
        const auto stored =
            m_pageTable ? m_pageTable->objectForKey(pageKey).value<VeskViewStoredPage>() : nullptr;
        return stored ? std::make_shared<VeskDatabaseViewPage>(*stored) : nullptr;
    }
    sqlite3_stmt *stmt = m_viewConnection->pageTable_getDataForPageKeyStatement();
    if (!stmt)
        return nullptr;
    const VeskUtf8Text key(pageKey);
    const VeskStatementUse use(stmt);
    int rc = key.bind(stmt, 1);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW)
        return deserializePage(veskColumnBytes(stmt, 0)); // decoded into the page's own array
    // A missing page (SQLITE_DONE) gives null without a log; other codes are logged.
    if (rc != SQLITE_DONE)
        VESK_VIEW_LOG_ERROR(QStringLiteral("pageForPageKey (%1): Error executing statement: %2 %3")
                           .arg(registeredName(), QString::number(rc),
                                veskSqliteMessage(m_viewConnection->databaseConnection()->db())));
    return nullptr;
}

QString VeskDatabaseViewTransaction::groupForPageKey(const QString &pageKey) const
{
    // Without a loaded group index, every page is unknown.
    const VeskDatabaseViewGroupIndex *index = m_viewConnection->groupIndex();
    return index ? index->groupForPageKey(pageKey) : QString();
}

quint32 VeskDatabaseViewTransaction::indexForRowid(qint64 rowid, const QString &group, const QString &pageKey)
{
    const VeskDatabaseViewGroupIndex *index = m_viewConnection->groupIndex();
    const VeskDatabaseViewGroupPages *pages = index ? index->pagesForGroup(group) : nullptr;
    const std::optional<size_t> position = pages ? pages->positionOfPageKey(pageKey) : std::nullopt;
    if (!position) {
        VESK_VIEW_LOG_ERROR(
            QStringLiteral("indexForRowid (%1): page(%2) expected to be in group(%3), but is missing")
                .arg(registeredName(), pageKey, group));
        return ViewNotFound;
    }
    quint32 inPage = 0;
    const VeskDatabaseViewPagePtr page = pageForPageKey(pageKey);
    if (!page || !page->getIndex(&inPage, rowid)) {
        // An index made up from a missing row would point callers at another row.
        VESK_VIEW_LOG_ERROR(
            QStringLiteral("indexForRowid (%1): rowid(%2) expected to be in page(%3), but is missing")
                .arg(registeredName(), QString::number(rowid), pageKey));
        return ViewNotFound;
    }
    // The rows of the pages ahead of it plus the place inside it. With 50 and 50 rows in the pages
    // ahead, a rowid at place 7 of the third page has index 107.
    return pages->rowsBefore(*position) + inPage;
}

bool VeskDatabaseViewTransaction::getRowid(qint64 *rowid, quint32 index, const QString &group)
{
    *rowid = 0;
    const VeskDatabaseViewGroupIndex *groupIndex = m_viewConnection->groupIndex();
    const VeskDatabaseViewGroupPages *pages = groupIndex ? groupIndex->pagesForGroup(group) : nullptr;
    quint32 before = 0;
    // For index 120 over pages of 50, 50 and 30 rows, this gives the third page with before 100,
    // so the rowid is at place 20.
    const std::optional<size_t> position = pages ? pages->positionOfIndex(index, &before) : std::nullopt;
    if (!position)
        return false;
    const VeskDatabaseViewPageMetadata &metadata = (*pages)[*position];
    const VeskDatabaseViewPagePtr page = pageForPageKey(metadata.pageKey);
    if (!page)
        return false;
    const quint32 inPage = index - before;
    // The metadata count used to pick the page can disagree with the page as loaded; this check
    // keeps rowidAtIndex's assertion from firing.
    if (inPage >= page->count()) {
        VESK_VIEW_LOG_ERROR(QStringLiteral("getRowid (%1): page(%2) holds %3 rowids, its metadata says %4")
                           .arg(registeredName(), metadata.pageKey, QString::number(page->count()),
                                QString::number(metadata.count)));
        return false;
    }
    *rowid = page->rowidAtIndex(inPage);
    return true;
}

bool VeskDatabaseViewTransaction::getLastRowid(qint64 *rowid, const QString &group)
{
    *rowid = 0;
    const VeskDatabaseViewGroupIndex *groupIndex = m_viewConnection->groupIndex();
    const VeskDatabaseViewGroupPages *pages = groupIndex ? groupIndex->pagesForGroup(group) : nullptr;
    if (!pages)
        return false;
    // Walks back from the last page and skips pages whose metadata says they are empty, since
    // empty pages stay in the chain until the commit drops them.
    for (auto it = pages->end(); it != pages->begin();) {
        --it;
        if (it->count == 0)
            continue;
        const VeskDatabaseViewPagePtr page = pageForPageKey(it->pageKey);
        // The last non-empty page by metadata decides: a missing or empty page here gives false
        // instead of a search further back.
        if (!page || page->count() == 0)
            return false;
        *rowid = page->rowidAtIndex(page->count() - 1);
        return true;
    }
    return false;
}

