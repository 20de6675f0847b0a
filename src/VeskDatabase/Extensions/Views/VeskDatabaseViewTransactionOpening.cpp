// Opening a view: deciding at registration whether the stored view is kept, upgraded or built
// again, making its tables, loading a connection's group index from the stored pages with the
// check of every group's chain, and building the view from the store's rows.
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewTransactionPrivate.h"

#include "VeskDatabase/VeskMemoryTable.h"

#include <algorithm>
#include <numeric>

namespace {

// The stored class version. A value different from kClassVersion means the tables may be in an old
// layout.
const QString kClassVersionKey = QStringLiteral("classVersion");
// The stored choice between a view kept in tables and one kept in memory.
const QString kPersistentKey = QStringLiteral("persistent");
const QString kVersionTagKey = QStringLiteral("versionTag");
// Written by older releases instead of "versionTag".
const QString kLegacyVersionKey = QStringLiteral("version");

} // namespace

// What the stored settings say decides between keeping the stored view, building it in its tables
// again, and building it from nothing (new tables). What was read is not written again.
bool VeskDatabaseViewTransaction::createIfNeeded()
{
    const bool persistent = isPersistentView();
    const QString &tag = m_view->versionTag();

    // Each setting below is read only on the path that needs it. The flags record what was found
    // so build writes only settings that are missing or different.
    int classVersion = 0;
    const bool hasClassVersion = getIntValue(&classVersion, kClassVersionKey);
    bool storedPersistent = false;
    bool hasStoredPersistent = false;
    QString storedTag; // null: none known
    // Creates the tables, fills them from the store, then writes the class version, the persistent
    // flag and the tag only where the stored value is missing or differs. It fails only if the
    // tables cannot be made.
    const auto build = [&] {
        if (!createTables())
            return false;
        populateView();
        if (!hasClassVersion || classVersion != kClassVersion)
            setIntValue(kClassVersion, kClassVersionKey);
        if (!hasStoredPersistent || storedPersistent != persistent)
            setBoolValue(persistent, kPersistentKey);
        if (storedTag.isNull() || storedTag != tag)
            setStringValue(tag, kVersionTagKey);
        return true;
    };

    // No class version means nothing was stored before, so the view is built from nothing.
    if (!hasClassVersion)
        return build();
    // Tables left by class versions 1 and 2 are dropped before anything else is decided.
    if (classVersion != kClassVersion)
        dropTablesForOldClassVersion(classVersion);
    hasStoredPersistent = getBoolValue(&storedPersistent, kPersistentKey);
    if (!hasStoredPersistent)
        return build();
    // A view that was stored in tables but is now kept in memory has its stored tables dropped.
    if (storedPersistent && !persistent)
        VeskDatabaseView::dropTablesForRegisteredName(registeredName(), readWriteTransaction());
    // A change between persistent and in-memory always rebuilds.
    if (storedPersistent != persistent)
        return build();
    if (!persistent) {
        // A view kept in memory is built at every registration.
        storedTag = stringValueForExtensionKey(kVersionTagKey);
        return build();
    }
    // A persistent view whose class version changed is rebuilt even when its tag is unchanged.
    if (classVersion != kClassVersion)
        return build();

    storedTag = stringValueForExtensionKey(kVersionTagKey);
    bool legacy = false;
    // A view written with an integer "version" is read as that number in text. For example, stored
    // version 3 becomes "3", which matches the tag "3", so the view is kept; the old key is
    // removed and "3" is written under versionTag.
    if (storedTag.isNull()) {
        int version = 0;
        if (getIntValue(&version, kLegacyVersionKey)) {
            storedTag = QString::number(version);
            legacy = true;
        }
    }
    // An equal tag keeps the stored rows and only loads the group index. A different or missing
    // tag rebuilds the view in the existing tables.
    if (!storedTag.isNull() && storedTag == tag) {
        // Kept as stored, when every group's chain of pages holds together; a broken chain would
        // leave the view unusable on every connection, so it is built again.
        if (!loadGroupIndex()) {
            VESK_VIEW_LOG_WARN(QStringLiteral("createIfNeeded (%1): stored pages are inconsistent, "
                                              "rebuilding the view")
                                   .arg(registeredName()));
            populateView();
        }
    } else {
        populateView();
    }
    if (legacy)
        removeValueForExtensionKey(kLegacyVersionKey);
    // For a legacy view the tag is written under the new key even when it matched.
    if (legacy || storedTag != tag)
        setStringValue(tag, kVersionTagKey);
    return true;
}

void VeskDatabaseViewTransaction::dropTablesForOldClassVersion(int classVersion)
{
    // Only class versions 1 and 2 have tables to drop. Other old versions keep their tables.
    if (classVersion != 1 && classVersion != 2)
        return;
    sqlite3 *db = m_viewConnection->databaseConnection()->db();
    const auto drop = [&](const QString &table, const char *failure) {
        const QByteArray sql =
            QStringLiteral("DROP TABLE IF EXISTS %1;").arg(vsk_quotedViewTableName(table)).toUtf8();
        // A failed drop is logged but does not stop registration.
        const int rc = sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            VESK_VIEW_LOG_ERROR(QStringLiteral("dropTablesForOldClassVersion - %1 (%2): %3 %4")
                                    .arg(QLatin1String(failure), table, QString::number(rc),
                                         veskSqliteMessage(db)));
    };
    if (classVersion == 1)
        drop(QStringLiteral("view_%1_key").arg(registeredName()), "Failed dropping key table");
    drop(pageTableName(), "Failed dropping old page table");
}

bool VeskDatabaseViewTransaction::createTables()
{
    // A view kept in memory gets registered memory tables instead of SQL tables.
    if (!isPersistentView())
        return createMemoryTables();
    sqlite3 *db = m_viewConnection->databaseConnection()->db();
    // IF NOT EXISTS makes creating tables a no-op when they are already there, as on a rebuild in
    // existing tables.
    const auto create = [&](const QString &table, const QString &columns, const char *failure) {
        const QByteArray sql = QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2);")
                                   .arg(vsk_quotedViewTableName(table), columns)
                                   .toUtf8();
        const int rc = sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK)
            return true;
        VESK_VIEW_LOG_ERROR(QStringLiteral("createTables - %1 (%2): %3 %4")
                           .arg(QLatin1String(failure), table, QString::number(rc), veskSqliteMessage(db)));
        return false;
    };
    // The map table links each rowid to its page key. The page table holds each page's group, the
    // key of the page before it, its row count and its data. The && stops at the first table that
    // fails.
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
    // The map table is keyed by rowid, and the page and page-metadata tables by page key. Any
    // failed registration fails the whole call.
    for (const auto &table : tables) {
        if (!connection.registerTable(std::make_shared<VeskMemoryTable>(table.keyType), table.name)) {
            VESK_VIEW_LOG_ERROR(QStringLiteral("createTables - %1").arg(QLatin1String(table.failure)));
            return false;
        }
    }
    takeMemoryTableTransactions();
    return true;
}

bool VeskDatabaseViewTransaction::prepareIfNeeded()
{
    // A connection that already holds a group index keeps it, so the pages are read once per
    // connection.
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
        VESK_VIEW_LOG_ERROR(QStringLiteral("prepareIfNeeded (%1): Cannot create 'enumerate_stmt': %2 %3")
                           .arg(registeredName(), QString::number(rc), veskSqliteMessage(db)));
        return false;
    }
    sqlite3_stmt *stmt = statement.stmt();
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        VeskDatabaseViewPageMetadata metadata;
        metadata.pageKey = veskViewTextColumn(stmt, 0);
        metadata.group = veskViewTextColumn(stmt, 1);
        // An empty or NULL previous key leaves prevPageKey null, which marks the first page of its
        // group.
        if (sqlite3_column_bytes(stmt, 2) > 0)
            metadata.prevPageKey = veskViewTextColumn(stmt, 2);
        const int count = sqlite3_column_int(stmt, 3);
        // A page with a negative count is left out of the list with a warning.
        if (count < 0) {
            VESK_VIEW_LOG_WARN(QStringLiteral("prepareIfNeeded (%1): Encountered invalid count: %2")
                              .arg(registeredName(), QString::number(count)));
            continue;
        }
        metadata.count = quint32(count);
        pages->append(metadata);
    }
    // Any end other than SQLITE_DONE fails the load, even if some pages were read.
    if (rc != SQLITE_DONE) {
        VESK_VIEW_LOG_ERROR(QStringLiteral("prepareIfNeeded (%1): Error executing 'enumerate_stmt': %2 %3")
                           .arg(registeredName(), QString::number(rc), veskSqliteMessage(db)));
        return false;
    }
    return true;
}

bool VeskDatabaseViewTransaction::loadGroupIndexFromMemory(QList<VeskDatabaseViewPageMetadata> *pages)
{
    // With no page-metadata table there is nothing to load from, which counts as failure.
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
    // Maps each page's previous key to that page. If two pages of a group share a previous key,
    // the later one replaces the earlier, and the chain then comes up short.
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
        // Walks from the page whose previous key is null, following the next map. For example, A
        // (previous null), B (previous A) and C (previous B) give the chain A, B, C; next.value(C)
        // is null, which ends the walk.
        for (QString pageKey = next.value(QString()); !pageKey.isNull(); pageKey = next.value(pageKey)) {
            const auto page = pages.constFind(pageKey);
            if (page == pages.cend()) {
                VESK_VIEW_LOG_ERROR(
                    QStringLiteral("prepareIfNeeded (%1): Invalid key ordering detected in group(%2)")
                        .arg(registeredName(), group.key()));
                broken = true;
                break;
            }
            chain.push_back(page.value());
            // Bounds the walk, so a chain that loops back on itself stops once it holds more pages
            // than the group has.
            if (chain.size() > size_t(pages.size())) {
                VESK_VIEW_LOG_ERROR(
                    QStringLiteral("prepareIfNeeded (%1): Circular key ordering detected in group(%2)")
                        .arg(registeredName(), group.key()));
                broken = true;
                break;
            }
        }
        // Pages the walk never reached make the chain short. Two first pages, or a page whose
        // previous page is absent, both end up here.
        if (!broken && chain.size() != size_t(pages.size())) {
            VESK_VIEW_LOG_ERROR(QStringLiteral("prepareIfNeeded (%1): Missing key page(s) in group(%2)")
                               .arg(registeredName(), group.key()));
            broken = true;
        }
        // Every group is still checked so each broken one is logged. One broken group fails the
        // whole load, and no index is set.
        if (broken)
            failed = true;
        else
            index->addLoadedGroup(group.key(), VeskDatabaseViewGroupPages(std::move(chain)));
    }
    if (failed)
        return false;
    // The connection takes the index only when every group's chain is whole.
    m_viewConnection->setGroupIndex(std::move(index));
    return true;
}


// ---- building

struct VeskDatabaseViewTransaction::PopulatedRow
{
    // The row's place in the store, used for the view's pages and for the row changes that are
    // recorded.
    qint64 rowid;
    VeskCollectionKey collectionKey;
    // Only what the sorting callback reads.
    platform::ObjectPtr object;
    platform::ObjectPtr metadata;
};

// Rows are collected per group and each group is sorted once in memory, rather than placed one by
// one with a sorted insert, which would read other rows back from the store for every comparison.
// The result is the same: a stable merge keeps rows the sorting callback finds equal in the
// store's order, as placing each after all equal rows does.
bool VeskDatabaseViewTransaction::populateView()
{
    // Starts from an empty view, so a rebuild never keeps rows from before.
    removeAllRowids();
    // An empty index is set up when none exists, as on a first build.
    if (!m_viewConnection->groupIndex())
        m_viewConnection->setGroupIndex(std::make_unique<VeskDatabaseViewGroupIndex>());

    const VeskDatabaseViewGrouping &grouping = m_view->groupingBlock();
    const ViewBlockType sortingType = m_view->sortingBlockType();
    const bool sortingNeedsObject = viewBlockTypeNeedsObject(sortingType);
    const bool sortingNeedsMetadata = viewBlockTypeNeedsMetadata(sortingType);
    const bool needsObject = viewBlockTypeNeedsObject(grouping.type()) || sortingNeedsObject;
    const bool needsMetadata = viewBlockTypeNeedsMetadata(grouping.type()) || sortingNeedsMetadata;
    // A grouping of keys alone decides before the store reads anything else of the row.
    const bool filtered = grouping.type() == ViewBlockType::Key && (needsObject || needsMetadata);

    QHash<QString, std::vector<PopulatedRow>> rowsByGroup;
    QStringList groupOrder;
    std::optional<QString> filteredGroup;
    const auto filter = [&](qint64, const QString &collection, const QString &key) {
        // The group decided here is kept for place, which reuses it for the row just accepted
        // instead of calling the grouping again.
        filteredGroup = grouping.groupFor(collection, key, nullptr, nullptr);
        return filteredGroup.has_value();
    };
    const auto place = [&](qint64 rowid, const QString &collection, const QString &key,
                           const platform::ObjectPtr &object, const platform::ObjectPtr &metadata) {
        const std::optional<QString> group =
            filtered ? filteredGroup : grouping.groupFor(collection, key, object, metadata);
        if (!group)
            return;
        auto it = rowsByGroup.find(*group);
        // groupOrder keeps groups in the order their first row appears, so groups are placed in a
        // stable order.
        if (it == rowsByGroup.end()) {
            it = rowsByGroup.insert(*group, {});
            groupOrder << *group;
        }
        // Only the parts the sorting callback reads are kept, so memory holds no values that are
        // never compared.
        it->push_back(PopulatedRow{rowid, VeskCollectionKey(collection, key),
                                   sortingNeedsObject ? object : nullptr,
                                   sortingNeedsMetadata ? metadata : nullptr});
    };

    // A fixed order of the allowed collections, so that equal rows come out the same way every time.
    std::optional<QStringList> collections;
    const VeskDatabaseViewOptions options = m_view->options();
    // Without allowed collections, every collection is read.
    if (const auto &allowed = options.allowedCollections()) {
        collections = QStringList(allowed->cbegin(), allowed->cend());
        collections->sort();
    }
    VeskDatabaseReadTransaction &store = *m_databaseTransaction;
    using Filter = VeskDatabaseReadTransaction::RowidCollectionKeyFilter;
    const Filter rowFilter = filtered ? Filter(filter) : Filter();
    // Picks the narrowest enumeration: both parts, one part, or keys alone.
    if (needsObject && needsMetadata) {
        const auto block = [&](qint64 rowid, const QString &collection, const QString &key,
                               const platform::ObjectPtr &object, const platform::ObjectPtr &metadata,
                               bool &) { place(rowid, collection, key, object, metadata); };
        if (collections)
            store._enumerateRowsInCollections(*collections, block, rowFilter);
        else
            store._enumerateRowsInAllCollectionsUsingBlock(block, rowFilter);
    } else if (needsObject || needsMetadata) {
        const auto block = [&](qint64 rowid, const QString &collection, const QString &key,
                               const platform::ObjectPtr &value, bool &) {
            place(rowid, collection, key, needsObject ? value : nullptr, needsMetadata ? value : nullptr);
        };
        if (needsObject) {
            if (collections)
                store._enumerateKeysAndObjectsInCollections(*collections, block, rowFilter);
            else
                store._enumerateKeysAndObjectsInAllCollectionsUsingBlock(block, rowFilter);
        } else if (collections) {
            store._enumerateKeysAndMetadataInCollections(*collections, block, rowFilter);
        } else {
            store._enumerateKeysAndMetadataInAllCollectionsUsingBlock(block, rowFilter);
        }
    } else {
        // Nothing beyond keys is read here, so no filter is needed: place calls the grouping
        // itself.
        const auto block = [&](qint64 rowid, const QString &collection, const QString &key, bool &) {
            place(rowid, collection, key, nullptr, nullptr);
        };
        if (collections)
            store._enumerateKeysInCollections(*collections, block);
        else
            store._enumerateKeysInAllCollectionsUsingBlock(block);
    }

    // A group only appears in groupOrder when a row was added to it, so no empty group is placed.
    for (const QString &group : std::as_const(groupOrder))
        placePopulatedGroup(group, rowsByGroup[group]);
    return true;
}

void VeskDatabaseViewTransaction::placePopulatedGroup(const QString &group, std::vector<PopulatedRow> &rows)
{
    // A bottom-up merge sort of positions: std::merge never reads past its ranges, whatever the
    // callback answers, and a merge whose halves are in order already costs one comparison.
    const VeskDatabaseViewSorting &sorting = m_view->sortingBlock();
    // Only a compare result of -1 counts as strictly before. Equal rows therefore keep the store's
    // order.
    const auto before = [&](quint32 a, quint32 b) {
        const PopulatedRow &row = rows[a];
        const PopulatedRow &other = rows[b];
        return sorting.compare(group, row.collectionKey.collection(), row.collectionKey.key(), row.object,
                               row.metadata, other.collectionKey.collection(), other.collectionKey.key(),
                               other.object, other.metadata) == -1;
    };
    const size_t n = rows.size();
    std::vector<quint32> order(n);
    // Sorts positions into rows rather than the rows themselves, so no row is copied while
    // sorting.
    std::iota(order.begin(), order.end(), 0u);
    std::vector<quint32> merged(n);
    // Runs merge passes of width 1, 2, 4 and so on. For n = 5, the first pass merges (0,1) and
    // (2,3) and copies (4), the second merges 0–3 with nothing, and the third merges 0–3 with 4.
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t low = 0; low < n; low += 2 * width) {
            // Clamped to n, so the last run of a pass may be short or have an empty right half.
            const size_t middle = std::min(low + width, n);
            const size_t high = std::min(low + 2 * width, n);
            const auto first = order.begin();
            // A later row goes before an earlier one only when it sorts strictly before it.
            if (middle == high || !before(order[middle], order[middle - 1]))
                std::copy(first + std::ptrdiff_t(low), first + std::ptrdiff_t(high),
                          merged.begin() + std::ptrdiff_t(low));
            else
                std::merge(first + std::ptrdiff_t(low), first + std::ptrdiff_t(middle),
                           first + std::ptrdiff_t(middle), first + std::ptrdiff_t(high),
                           merged.begin() + std::ptrdiff_t(low), before);
        }
        // Each pass writes every position from 0 to n into merged, so after the swap order holds
        // the complete result of the pass.
        order.swap(merged);
    }

    VeskDatabaseViewConnection &connection = *m_viewConnection;
    VeskDatabaseViewGroupIndex &index = groupIndex();
    VeskDatabaseViewGroupPages &pages = index.mutablePagesForGroup(group);
    // The group insertion is recorded before any of its row insertions.
    connection.appendChange(VeskDatabaseViewSectionChange::insertGroup(group));
    QString previous;
    // Rows fill pages of kPageSize in sorted order. The last page holds whatever remains.
    for (size_t start = 0; start < n; start += kPageSize) {
        const quint32 count = quint32(std::min<size_t>(kPageSize, n - start));
        const QString pageKey = generatePageKey();
        auto page = std::make_shared<VeskDatabaseViewPage>(count);
        for (size_t i = start; i < start + count; ++i) {
            const PopulatedRow &row = rows[order[i]];
            page->addRowid(row.rowid);
            connection.setPendingPageKeyForRowid(row.rowid, pageKey);
            // i is the row's index across the whole group, not within its page.
            connection.appendChange(VeskDatabaseViewRowChange::insertKey(row.collectionKey, group, quint32(i)));
        }
        // The first page gets a null previous key, which is the chain start that loadGroupIndex
        // looks for.
        pages.append(VeskDatabaseViewPageMetadata{pageKey, previous, group, count});
        index.setGroupForPageKey(pageKey, group);
        connection.addNewPage(pageKey);
        connection.setPendingPage(pageKey, page);
        previous = pageKey;
    }
    // Marks the group as changed in this transaction.
    connection.mutatedGroups().insert(group);
}

void VeskDatabaseViewTransaction::repopulateView()
{
    // Groups in a fixed order, so the records of a rebuild come out the same way every time.
    QStringList groups = groupIndex().groups();
    // Groups are sorted so the records of a rebuild come out the same way every time.
    groups.sort();
    VeskDatabaseViewConnection &connection = *m_viewConnection;
    for (const QString &group : std::as_const(groups)) {
        // Deleting from the last index down keeps each recorded index valid, because removing a
        // later row never shifts an earlier one.
        enumerateRowidsInGroup(group, ViewEnumerationOptions::Reverse, [&](qint64 rowid, quint32 index, bool &) {
            const std::optional<VeskCollectionKey> collectionKey =
                m_databaseTransaction->collectionKeyForRowid(rowid);
            connection.appendChange(
                VeskDatabaseViewRowChange::deleteKey(collectionKey.value_or(VeskCollectionKey()), group, index));
        });
        connection.appendChange(VeskDatabaseViewSectionChange::deleteGroup(group));
    }
    // The flag is set only while populateView rebuilds the view after the callbacks were replaced.
    m_isRepopulate = true;
    populateView();
    m_isRepopulate = false;
}
