#include "VeskDatabase/Extensions/Views/VeskDatabaseViewTransaction.h"

#include "VeskDatabase/Utilities/VeskDatabaseBinding.h"
#include "VeskDatabase/Utilities/VeskDatabaseStatement.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"
#include "VeskDatabase/VeskMemoryTable.h"
#include "platform/Logging.h"

#include <QUuid>

#include <sqlite3.h>

namespace {

QString sqliteMessage(sqlite3 *db)
{
    return QString::fromUtf8(sqlite3_errmsg(db));
}

// A text column; the empty text for NULL or bytes that are not UTF-8. Group names and page keys
// are never null strings, so the null string stays free to mean "none".
QString textColumn(sqlite3_stmt *stmt, int column)
{
    QString text = veskColumnText(stmt, column).value_or(QString());
    return text.isNull() ? QStringLiteral("") : text;
}

} // namespace

VeskDatabaseViewTransaction::VeskDatabaseViewTransaction(
    std::shared_ptr<VeskDatabaseViewConnection> viewConnection,
    VeskDatabaseReadTransaction &databaseTransaction)
    : m_viewConnection(std::move(viewConnection)), m_view(m_viewConnection->view()),
      m_databaseTransaction(&databaseTransaction)
{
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
        if (!m_mapTable) {
            *failed = true;
            return QString();
        }
        return m_mapTable->objectForKey(rowid).toString();
    }
    sqlite3_stmt *stmt = m_viewConnection->mapTable_getPageKeyForRowidStatement();
    if (!stmt) {
        *failed = true;
        return QString();
    }
    VeskRowidStep step(stmt, rowid);
    if (step.rc() == SQLITE_ROW)
        return textColumn(stmt, 0);
    if (step.rc() != SQLITE_DONE) {
        *failed = true;
        VESK_LOG_ERROR(QStringLiteral("pageKeyForRowid (%1): Error executing statement: %2 %3")
                           .arg(registeredName(), QString::number(step.rc()),
                                sqliteMessage(m_viewConnection->databaseConnection()->db())));
    }
    return QString();
}

std::optional<VeskDatabaseViewTransaction::PageKeyMappings>
VeskDatabaseViewTransaction::pageKeysForRowids(const std::vector<qint64> &rowids,
                                               const QHash<qint64, VeskCollectionKey> &keyMappings)
{
    PageKeyMappings result;
    const auto add = [&](qint64 rowid, const QString &pageKey) {
        result[pageKey].insert(rowid, keyMappings.value(rowid));
    };

    std::vector<qint64> remaining;
    remaining.reserve(rowids.size());
    const VeskViewDirtyMaps &dirtyMaps = m_viewConnection->dirtyMaps();
    for (qint64 rowid : rowids) {
        const auto pending = dirtyMaps.constFind(rowid);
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
            VESK_LOG_ERROR(QStringLiteral("pageKeysForRowids (%1): Error creating statement\n - status(%2), "
                                          "errmsg: %3\n - query: %4")
                               .arg(registeredName(), QString::number(rc), sqliteMessage(db), query));
            return std::nullopt;
        }
        sqlite3_stmt *stmt = statement.stmt();
        for (size_t i = 0; i < count; ++i)
            sqlite3_bind_int64(stmt, int(i + 1), remaining[start + i]);
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW)
            add(sqlite3_column_int64(stmt, 0), textColumn(stmt, 1));
        if (rc != SQLITE_DONE) {
            VESK_LOG_ERROR(QStringLiteral("pageKeysForRowids (%1): Error executing statement: %2 %3")
                               .arg(registeredName(), QString::number(rc), sqliteMessage(db)));
            return std::nullopt;
        }
    }
    return result;
}

VeskDatabaseViewPagePtr VeskDatabaseViewTransaction::pageForPageKey(const QString &pageKey)
{
    VeskDatabaseViewConnection &connection = *m_viewConnection;
    const auto pending = connection.dirtyPages().constFind(pageKey);
    if (pending != connection.dirtyPages().cend())
        return pending.value(); // a null page: dropped in this transaction
    if (const VeskDatabaseViewPagePtr *cached = connection.pageCache().objectForKey(pageKey))
        return *cached;
    VeskDatabaseViewPagePtr page = readPage(pageKey);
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
    if (rc != SQLITE_DONE)
        VESK_LOG_ERROR(QStringLiteral("pageForPageKey (%1): Error executing statement: %2 %3")
                           .arg(registeredName(), QString::number(rc),
                                sqliteMessage(m_viewConnection->databaseConnection()->db())));
    return nullptr;
}

QString VeskDatabaseViewTransaction::groupForPageKey(const QString &pageKey) const
{
    const VeskDatabaseViewGroupIndex *index = m_viewConnection->groupIndex();
    return index ? index->groupForPageKey(pageKey) : QString();
}

quint32 VeskDatabaseViewTransaction::indexForRowid(qint64 rowid, const QString &group, const QString &pageKey)
{
    const VeskDatabaseViewGroupIndex *index = m_viewConnection->groupIndex();
    const VeskDatabaseViewGroupPages *pages = index ? index->pagesForGroup(group) : nullptr;
    const std::optional<size_t> position = pages ? pages->positionOfPageKey(pageKey) : std::nullopt;
    if (!position) {
        VESK_LOG_ERROR(
            QStringLiteral("indexForRowid (%1): page(%2) expected to be in group(%3), but is missing")
                .arg(registeredName(), pageKey, group));
        return ViewNotFound;
    }
    quint32 inPage = 0;
    const VeskDatabaseViewPagePtr page = pageForPageKey(pageKey);
    if (!page || !page->getIndex(&inPage, rowid)) {
        // An index made up from a missing row would point callers at another row.
        VESK_LOG_ERROR(
            QStringLiteral("indexForRowid (%1): rowid(%2) expected to be in page(%3), but is missing")
                .arg(registeredName(), QString::number(rowid), pageKey));
        return ViewNotFound;
    }
    return pages->rowsBefore(*position) + inPage;
}

bool VeskDatabaseViewTransaction::getRowid(qint64 *rowid, quint32 index, const QString &group)
{
    *rowid = 0;
    const VeskDatabaseViewGroupIndex *groupIndex = m_viewConnection->groupIndex();
    const VeskDatabaseViewGroupPages *pages = groupIndex ? groupIndex->pagesForGroup(group) : nullptr;
    quint32 before = 0;
    const std::optional<size_t> position = pages ? pages->positionOfIndex(index, &before) : std::nullopt;
    if (!position)
        return false;
    const VeskDatabaseViewPageMetadata &metadata = (*pages)[*position];
    const VeskDatabaseViewPagePtr page = pageForPageKey(metadata.pageKey);
    if (!page)
        return false;
    const quint32 inPage = index - before;
    if (inPage >= page->count()) {
        VESK_LOG_ERROR(QStringLiteral("getRowid (%1): page(%2) holds %3 rowids, its metadata says %4")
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
    for (auto it = pages->end(); it != pages->begin();) {
        --it;
        if (it->count == 0)
            continue;
        const VeskDatabaseViewPagePtr page = pageForPageKey(it->pageKey);
        if (!page || page->count() == 0)
            return false;
        *rowid = page->rowidAtIndex(page->count() - 1);
        return true;
    }
    return false;
}

// ---- opening

bool VeskDatabaseViewTransaction::createIfNeeded()
{
    return createTables();
}

bool VeskDatabaseViewTransaction::createTables()
{
    if (!isPersistentView())
        return createMemoryTables();
    sqlite3 *db = m_viewConnection->databaseConnection()->db();
    const auto create = [&](const QString &table, const QString &columns, const char *failure) {
        const QByteArray sql = QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2);")
                                   .arg(vsk_quotedViewTableName(table), columns)
                                   .toUtf8();
        const int rc = sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK)
            return true;
        VESK_LOG_ERROR(QStringLiteral("createTables - %1 (%2): %3 %4")
                           .arg(QLatin1String(failure), table, QString::number(rc), sqliteMessage(db)));
        return false;
    };
    return create(mapTableName(),
                  QStringLiteral("\"rowid\" INTEGER PRIMARY KEY,  \"pageKey\" CHAR NOT NULL "),
                  "Failed creating map table") &&
           create(pageTableName(),
                  QStringLiteral("\"pageKey\" CHAR NOT NULL PRIMARY KEY,  \"group\" CHAR NOT NULL,  "
                                 "\"prevPageKey\" CHAR,  \"count\" INTEGER,  \"data\" BLOB "),
                  "Failed creating page table");
}

bool VeskDatabaseViewTransaction::createMemoryTables()
{
    VeskDatabaseConnection &connection = *m_databaseTransaction->connection();
    const struct
    {
        QString name;
        QMetaType keyType;
        const char *failure;
    } tables[] = {
        {mapTableName(), QMetaType::fromType<qint64>(), "Failed registering map table"},
        {pageTableName(), QMetaType::fromType<QString>(), "Failed registering page table"},
        {pageMetadataTableName(), QMetaType::fromType<QString>(), "Failed registering pageMetadata table"},
    };
    for (const auto &table : tables) {
        if (!connection.registerTable(std::make_shared<VeskMemoryTable>(table.keyType), table.name)) {
            VESK_LOG_ERROR(QStringLiteral("createTables - %1").arg(QLatin1String(table.failure)));
            return false;
        }
    }
    takeMemoryTableTransactions();
    return true;
}

bool VeskDatabaseViewTransaction::prepareIfNeeded()
{
    if (m_viewConnection->groupIndex())
        return true;
    return loadGroupIndex();
}

bool VeskDatabaseViewTransaction::loadGroupIndexFromTable(QList<VeskDatabaseViewPageMetadata> *pages)
{
    sqlite3 *db = m_viewConnection->databaseConnection()->db();
    const QByteArray sql =
        QStringLiteral("SELECT \"pageKey\", \"group\", \"prevPageKey\", \"count\" FROM %1;")
            .arg(vsk_quotedViewTableName(pageTableName()))
            .toUtf8();
    int rc = SQLITE_OK;
    const VeskDatabaseStatement statement = VeskDatabaseStatement::prepare(db, sql.constData(), &rc);
    if (!statement) {
        VESK_LOG_ERROR(QStringLiteral("prepareIfNeeded (%1): Cannot create 'enumerate_stmt': %2 %3")
                           .arg(registeredName(), QString::number(rc), sqliteMessage(db)));
        return false;
    }
    sqlite3_stmt *stmt = statement.stmt();
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        VeskDatabaseViewPageMetadata metadata;
        metadata.pageKey = textColumn(stmt, 0);
        metadata.group = textColumn(stmt, 1);
        if (sqlite3_column_bytes(stmt, 2) > 0)
            metadata.prevPageKey = textColumn(stmt, 2);
        const int count = sqlite3_column_int(stmt, 3);
        if (count < 0) {
            VESK_LOG_WARN(QStringLiteral("prepareIfNeeded (%1): Encountered invalid count: %2")
                              .arg(registeredName(), QString::number(count)));
            continue;
        }
        metadata.count = quint32(count);
        pages->append(metadata);
    }
    if (rc != SQLITE_DONE) {
        VESK_LOG_ERROR(QStringLiteral("prepareIfNeeded (%1): Error executing 'enumerate_stmt': %2 %3")
                           .arg(registeredName(), QString::number(rc), sqliteMessage(db)));
        return false;
    }
    return true;
}

bool VeskDatabaseViewTransaction::loadGroupIndexFromMemory(QList<VeskDatabaseViewPageMetadata> *pages)
{
    if (!m_pageMetadataTable)
        return false;
    m_pageMetadataTable->enumerateKeysAndObjectsWithBlock(
        [&](const QVariant &, const QVariant &object, bool &) {
            pages->append(object.value<VeskDatabaseViewPageMetadata>());
        });
    return true;
}

bool VeskDatabaseViewTransaction::loadGroupIndex()
{
    QList<VeskDatabaseViewPageMetadata> stored;
    if (!(isPersistentView() ? loadGroupIndexFromTable(&stored) : loadGroupIndexFromMemory(&stored)))
        return false;

    // Per group: its pages by key, and each page key by the key of the page before it (the null
    // string standing for "first page").
    QHash<QString, QHash<QString, VeskDatabaseViewPageMetadata>> pagesByGroup;
    QHash<QString, QHash<QString, QString>> nextByGroup;
    for (const VeskDatabaseViewPageMetadata &metadata : std::as_const(stored)) {
        nextByGroup[metadata.group].insert(metadata.prevPageKey, metadata.pageKey);
        pagesByGroup[metadata.group].insert(metadata.pageKey, metadata);
    }

    auto index = std::make_unique<VeskDatabaseViewGroupIndex>();
    bool failed = false;
    for (auto group = pagesByGroup.cbegin(); group != pagesByGroup.cend(); ++group) {
        const QHash<QString, VeskDatabaseViewPageMetadata> &pages = group.value();
        const QHash<QString, QString> &next = nextByGroup[group.key()];
        std::vector<VeskDatabaseViewPageMetadata> chain;
        chain.reserve(size_t(pages.size()));
        bool broken = false;
        for (QString pageKey = next.value(QString()); !pageKey.isNull(); pageKey = next.value(pageKey)) {
            const auto page = pages.constFind(pageKey);
            if (page == pages.cend()) {
                VESK_LOG_ERROR(
                    QStringLiteral("prepareIfNeeded (%1): Invalid key ordering detected in group(%2)")
                        .arg(registeredName(), group.key()));
                broken = true;
                break;
            }
            chain.push_back(page.value());
            if (chain.size() > size_t(pages.size())) {
                VESK_LOG_ERROR(
                    QStringLiteral("prepareIfNeeded (%1): Circular key ordering detected in group(%2)")
                        .arg(registeredName(), group.key()));
                broken = true;
                break;
            }
        }
        if (!broken && chain.size() != size_t(pages.size())) {
            VESK_LOG_ERROR(QStringLiteral("prepareIfNeeded (%1): Missing key page(s) in group(%2)")
                               .arg(registeredName(), group.key()));
            broken = true;
        }
        if (broken)
            failed = true;
        else
            index->addLoadedGroup(group.key(), VeskDatabaseViewGroupPages(std::move(chain)));
    }
    if (failed)
        return false;
    m_viewConnection->setGroupIndex(std::move(index));
    return true;
}

// ---- end of the transaction

void VeskDatabaseViewTransaction::commitTransaction()
{
    // Lists what the memory tables' transactions changed, so a checkpoint can prune older versions.
    for (const auto &table : {m_mapTable, m_pageTable, m_pageMetadataTable}) {
        if (table)
            table->commit();
    }
    m_viewConnection->postCommitCleanup();
    m_databaseTransaction = nullptr;
}

void VeskDatabaseViewTransaction::rollbackTransaction()
{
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
