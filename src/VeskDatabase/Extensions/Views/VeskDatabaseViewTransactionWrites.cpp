// Placing and removing rows during a read-write transaction. Every operation changes the pages
// and the group index of the connection in place, leaves what the commit must write in the
// connection's pending changes (keeping its caches in step), appends its change records and marks
// its group as mutated for the enumerations.
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewTransactionPrivate.h"

#include "VeskDatabase/VeskMemoryTable.h"

VeskDatabaseReadWriteTransaction &VeskDatabaseViewTransaction::readWriteTransaction() const
{
    // Precondition: the transaction is read-write. The assert is compiled out under NDEBUG, and
    // the static_cast relies on the precondition.
    assert(m_databaseTransaction && m_databaseTransaction->isReadWriteTransaction());
    return static_cast<VeskDatabaseReadWriteTransaction &>(*m_databaseTransaction);
}

void VeskDatabaseViewTransaction::failWrite()
{
    // Rolls back only when the transaction can write; on a read-only transaction it does nothing.
    if (m_databaseTransaction && m_databaseTransaction->isReadWriteTransaction())
        readWriteTransaction().rollback();
}

// ---- inserting

namespace {

// How close to an end of its group an insert must land for the next search to start at that end.
constexpr quint32 kNearEndOfGroup = 16;

// Rows [low, high) of a group in order and `before(i)` "the new row sorts strictly before row i":
// false for a first run of rows, true for the rest. Answers the first row of `before`, or `high`.
template <class Before> quint32 firstSortingAfter(quint32 low, quint32 high, const Before &before)
{
    // An ordinary binary search; low + (high - low) / 2 keeps the sum from overflowing. Example on
    // [0, 5) where before is false for 0 to 2: middle 2 moves low to 3, middle 4 moves high to 4,
    // middle 3 moves high to 3, so the answer is 3.
    while (low < high) {
        const quint32 middle = low + (high - low) / 2;
        if (before(middle))
            high = middle;
        else
            low = middle + 1;
    }
    return low;
}

// The same over a whole group of `count` rows, probing from row 0 in steps that double, then
// searching between the last two probes.
template <class Before> quint32 firstSortingAfterFromStart(quint32 count, const Before &before)
{
    // Needs count of at least 1, because count - notBefore is unsigned. Example with count 100 and
    // answer 5: probes 0, 1 and 3 are false, probe 7 is true, and the search of [4, 7) answers 5.
    if (before(0))
        return 0;
    quint32 notBefore = 0; // the last row known to take the new one after it
    quint32 step = 1;
    // This bound keeps every probe below count, so no row past the group is compared.
    while (step < count - notBefore) {
        const quint32 probe = notBefore + step;
        if (before(probe))
            return firstSortingAfter(notBefore + 1, probe, before);
        notBefore = probe;
        step *= 2;
    }
    return firstSortingAfter(notBefore + 1, count, before);
}

// The same, probing from the last row backwards.
template <class Before> quint32 firstSortingAfterFromEnd(quint32 count, const Before &before)
{
    // Example with count 100 and answer 97: row 99 answers true, and probe 98 is true with step 1.
    // Probe 96 is false with step 2, so the search of [97, 98) answers 97.
    if (!before(count - 1))
        return count;
    quint32 isBefore = count - 1; // the first row known to take the new one before it
    quint32 step = 1;
    // step <= isBefore keeps the unsigned probe at 0 or above.
    while (step <= isBefore) {
        const quint32 probe = isBefore - step;
        if (!before(probe))
            return firstSortingAfter(probe + 1, isBefore, before);
        isBefore = probe;
        step *= 2;
    }
    return firstSortingAfter(0, isBefore, before);
}

} // namespace

void VeskDatabaseViewTransaction::insertRowid(qint64 rowid, const VeskCollectionKey &collectionKey,
                                              const QString &inNewGroup)
{
    // Used when the group has no pages yet, as the assert requires. One page holding the single
    // rowid becomes the group's only page.
    const QString &group = inNewGroup;
    VeskDatabaseViewConnection &connection = *m_viewConnection;
    VeskDatabaseViewGroupIndex &index = groupIndex();
    const QString pageKey = generatePageKey();
    auto page = std::make_shared<VeskDatabaseViewPage>(kPageSize);
    page->addRowid(rowid);

    VeskDatabaseViewGroupPages &pages = index.mutablePagesForGroup(group);
    assert(pages.empty());
    // The prev page key is the null string because this page has no page before it; the count is
    // 1.
    pages.append(VeskDatabaseViewPageMetadata{pageKey, QString(), group, 1});
    index.setGroupForPageKey(pageKey, group);
    // The page is registered as new, stored as pending and mapped from the rowid, so the commit
    // writes the page, its metadata and the map entry.
    connection.addNewPage(pageKey);
    connection.setPendingPage(pageKey, page);
    connection.setPendingPageKeyForRowid(rowid, pageKey);

    // The section insert is recorded before the row insert at index 0, so a listener learns of the
    // group before the row in it.
    connection.appendChange(VeskDatabaseViewSectionChange::insertGroup(group));
    connection.appendChange(VeskDatabaseViewRowChange::insertKey(collectionKey, group, 0));
    connection.mutatedGroups().insert(group);
}

void VeskDatabaseViewTransaction::insertRowid(qint64 rowid, const VeskCollectionKey &collectionKey,
                                              const QString &group, quint32 index,
                                              const QString &existingPageKey)
{
    VeskDatabaseViewConnection &connection = *m_viewConnection;
    const VeskDatabaseViewGroupPages *pages = groupIndex().pagesForGroup(group);
    // A missing or empty page list falls back to creating the group with a fresh page.
    if (!pages || pages->empty()) {
        insertRowid(rowid, collectionKey, group);
        return;
    }
    // The pages before the first one ending at or after the index end before it. At a boundary
    // the row starts the later page, unless the earlier page has room and the later one has none;
    // an empty page at the boundary takes the row too (it ends where it starts).
    size_t position = pages->firstPageEndingAtOrAfter(index);
    // before is the number of group rows ahead of the page at position; it advances with position
    // in the loop.
    quint32 before = pages->rowsBefore(position);
    while (position + 1 < pages->size()) {
        const quint32 count = (*pages)[position].count;
        if (index < before + count)
            break;
        if (index == before + count && count < kPageSize && (*pages)[position + 1].count >= kPageSize)
            break;
        before += count;
        ++position;
    }
    const QString pageKey = (*pages)[position].pageKey;
    const VeskDatabaseViewPagePtr page = pageForPageKey(pageKey);
    // index - before may equal the page's count, which appends; anything beyond it is refused with
    // nothing changed.
    if (!page || index - before > page->count()) {
        VESK_VIEW_LOG_ERROR(QStringLiteral("insertRowid (%1): Unable to insert rowid at groupIndex(%2) in "
                                           "group(%3)")
                                .arg(registeredName(), QString::number(index), group));
        return;
    }
    page->insertRowid(rowid, index - before);
    // The page metadata count in the group index must follow the page, because rowsBefore and the
    // walks read those counts.
    groupIndex().mutablePagesForGroup(group).setCount(position, page->count());
    connection.setPendingPage(pageKey, page);
    // The map entry is written only when its page differs from existingPageKey. The one caller
    // here passes QString(), so that caller always writes it.
    if (pageKey != existingPageKey)
        connection.setPendingPageKeyForRowid(rowid, pageKey);

    connection.appendChange(VeskDatabaseViewRowChange::insertKey(collectionKey, group, index));
    connection.mutatedGroups().insert(group);
    // Only a page past kTransactionPageLimit is split, and then down to kTransactionPageSize.
    if (page->count() > kTransactionPageLimit)
        splitOversizedPage(page, pageKey, kTransactionPageSize);
}

int VeskDatabaseViewTransaction::compareWithRowAtIndex(qint64 rowid, const VeskCollectionKey &collectionKey,
                                                       const platform::ObjectPtr &object,
                                                       const platform::ObjectPtr &metadata,
                                                       const QString &group, quint32 index)
{
    // The sort block receives the group and both rows. As used here, -1 means the new row sorts
    // before the row at index and 1 means after. The other row is read according to the sorting's
    // block type.
    Q_UNUSED(rowid);
    qint64 otherRowid = 0;
    getRowid(&otherRowid, index, group);
    const VeskDatabaseViewSorting &sorting = m_view->sortingBlock();
    std::optional<VeskCollectionKey> other;
    platform::ObjectPtr otherObject;
    platform::ObjectPtr otherMetadata;
    readRow(otherRowid, sorting.type(), &other, &otherObject, &otherMetadata);
    // A rowid without a collection key compares with empty collection and key.
    static const QString empty = QStringLiteral("");
    return sorting.compare(group, collectionKey.collection(), collectionKey.key(), object, metadata,
                           other ? other->collection() : empty, other ? other->key() : empty, otherObject,
                           otherMetadata);
}

void VeskDatabaseViewTransaction::insertRowid(qint64 rowid, const VeskCollectionKey &collectionKey,
                                              const platform::ObjectPtr &object,
                                              const platform::ObjectPtr &metadata, const QString &group,
                                              qint32 changes, bool isNew)
{
    VeskDatabaseViewConnection &connection = *m_viewConnection;
    const auto cmp = [&](quint32 index) {
        return compareWithRowAtIndex(rowid, collectionKey, object, metadata, group, index);
    };

    // Where the row is now; the stay test applies when it is in the group already.
    std::optional<quint32> current;
    QString currentPageKey;
    // A new rowid cannot be in the view yet, so the map look-up is skipped.
    if (!isNew) {
        currentPageKey = pageKeyForRowid(rowid);
        if (!currentPageKey.isNull()) {
            const QString currentGroup = groupForPageKey(currentPageKey);
            if (currentGroup == group) {
                const quint32 index = indexForRowid(rowid, group, currentPageKey);
                if (index != ViewNotFound) {
                    // When the sorting reads only the collection key, a row already in this group
                    // keeps its place. Only an update change is recorded, and the group is not
                    // marked as mutated.
                    if (m_view->sortingBlockType() == ViewBlockType::Key) {
                        connection.appendChange(
                            VeskDatabaseViewRowChange::updateKey(collectionKey, changes, group, index));
                        return;
                    }
                    current = index;
                }
            } else {
                // The row moves to another group: it leaves its old group first, which records a
                // delete there.
                removeRowid(rowid, collectionKey, currentPageKey, currentGroup);
            }
        }
    }

    const VeskDatabaseViewGroupPages *pages = groupIndex().pagesForGroup(group);
    // A group the index does not know gets a new page through the single-row insert.
    if (!pages) {
        insertRowid(rowid, collectionKey, group);
        return;
    }
    quint32 count = pages->rowCount();

    if (current) {
        const quint32 at = *current;
        // It stays when nothing before it sorts after it and nothing after it sorts before it.
        if ((at == 0 || cmp(at - 1) != -1) && (at + 1 >= count || cmp(at + 1) != 1)) {
            connection.appendChange(VeskDatabaseViewRowChange::updateKey(collectionKey, changes, group, at));
            return;
        }
        // The row leaves its old place, so the group is one row shorter for the search below.
        removeRowid(rowid, collectionKey, currentPageKey, group);
        --count;
    }

    // The place is the first row the new one sorts strictly before (equal rows stay in front of it),
    // or the end. Rows tend to arrive at one end of their group (newest first, or in order), often
    // equal to the last few (made within one clock tick): after an insert near an end the search
    // starts there and widens its steps, so such a row costs a few comparisons, not a search of the
    // whole group.
    const auto sortsBefore = [&](quint32 index) { return cmp(index) == -1; };
    quint32 index = 0;
    // The end searches need at least one row because of unsigned arithmetic. Smaller groups use
    // the plain search.
    if (connection.lastInsertWasNearFirstIndex() && count >= 2)
        index = firstSortingAfterFromStart(count, sortsBefore);
    else if (connection.lastInsertWasNearLastIndex() && count >= 2)
        index = firstSortingAfterFromEnd(count, sortsBefore);
    else
        index = firstSortingAfter(0, count, sortsBefore);
    // The nearer end, when near enough: the next search starts there.
    const quint32 fromEnd = count - index;
    // Example with count 100: index 3 gives fromEnd 97, so the near-first hint is set. Index 98
    // gives fromEnd 2, so the near-last hint is set. A tie, such as index 5 of 10, favours the
    // start.
    connection.setLastInsertHints(index < kNearEndOfGroup && index <= fromEnd,
                                  fromEnd < kNearEndOfGroup && fromEnd < index);
    insertRowid(rowid, collectionKey, group, index, QString());
}

// ---- removing

void VeskDatabaseViewTransaction::removeRowid(qint64 rowid, const VeskCollectionKey &collectionKey,
                                              const QString &pageKey, const QString &group)
{
    // Removes a rowid from a page the caller names. If the page is not in the group or lacks the
    // rowid, the error is logged and nothing changes.
    VeskDatabaseViewConnection &connection = *m_viewConnection;
    const VeskDatabaseViewGroupPages *pages = groupIndex().pagesForGroup(group);
    const std::optional<size_t> position = pages ? pages->positionOfPageKey(pageKey) : std::nullopt;
    const VeskDatabaseViewPagePtr page = position ? pageForPageKey(pageKey) : nullptr;
    quint32 inPage = 0;
    if (!page || !page->getIndex(&inPage, rowid)) {
        VESK_VIEW_LOG_ERROR(QStringLiteral("removeRowid (%1): collection(%2) key(%3) expected to be in "
                                           "page(%4), but is missing")
                                .arg(registeredName(), collectionKey.collection(), collectionKey.key(), pageKey));
        return;
    }
    connection.appendChange(
        VeskDatabaseViewRowChange::deleteKey(collectionKey, group, pages->rowsBefore(*position) + inPage));
    connection.mutatedGroups().insert(group);
    page->removeRowidAtIndex(inPage);
    groupIndex().mutablePagesForGroup(group).setCount(*position, page->count());
    connection.setPendingPage(pageKey, page);
    // The rowid's map entry is marked for removal so the commit drops it.
    connection.setPendingRowidRemoved(rowid);
}

void VeskDatabaseViewTransaction::removeRowid(qint64 rowid, const VeskCollectionKey &collectionKey)
{
    // A rowid with no page in the view is ignored; the group comes from the page key.
    const QString pageKey = pageKeyForRowid(rowid);
    if (pageKey.isNull())
        return;
    removeRowid(rowid, collectionKey, pageKey, groupForPageKey(pageKey));
}

void VeskDatabaseViewTransaction::removeRowid(qint64 rowid, const VeskCollectionKey &collectionKey,
                                              quint32 index, const QString &group)
{
    Q_UNUSED(rowid);
    VeskDatabaseViewConnection &connection = *m_viewConnection;
    const VeskDatabaseViewGroupPages *pages = groupIndex().pagesForGroup(group);
    quint32 before = 0;
    // positionOfIndex fills in before, the rows ahead of the page found, so index - before is the
    // place inside that page.
    const std::optional<size_t> position = pages ? pages->positionOfIndex(index, &before) : std::nullopt;
    const QString pageKey = position ? (*pages)[*position].pageKey : QString();
    const VeskDatabaseViewPagePtr page = position ? pageForPageKey(pageKey) : nullptr;
    // The place must be an existing row of the page, unlike an insert, which may append.
    if (!page || index - before >= page->count()) {
        VESK_VIEW_LOG_ERROR(QStringLiteral("removeRowid (%1): Unable to remove rowid at groupIndex(%2) in "
                                           "group(%3)")
                                .arg(registeredName(), QString::number(index), group));
        return;
    }
    connection.appendChange(VeskDatabaseViewRowChange::deleteKey(collectionKey, group, index));
    connection.mutatedGroups().insert(group);
    // The map entry of the rowid the page really held goes, whatever the caller named.
    const qint64 removed = page->rowidAtIndex(index - before);
    page->removeRowidAtIndex(index - before);
    groupIndex().mutablePagesForGroup(group).setCount(*position, page->count());
    connection.setPendingPage(pageKey, page);
    connection.setPendingRowidRemoved(removed);
}

void VeskDatabaseViewTransaction::removeRowidsWithKeyMappings(const QHash<qint64, VeskCollectionKey> &keyMappings,
                                                              const QString &pageKey, const QString &group)
{
    // Removes the rowids of one page that appear in keyMappings. An empty map does nothing, and a
    // single mapping takes the one-row path.
    if (keyMappings.isEmpty())
        return;
    if (keyMappings.size() == 1) {
        removeRowid(keyMappings.cbegin().key(), keyMappings.cbegin().value(), pageKey, group);
        return;
    }
    VeskDatabaseViewConnection &connection = *m_viewConnection;
    const VeskDatabaseViewGroupPages *pages = groupIndex().pagesForGroup(group);
    const std::optional<size_t> position = pages ? pages->positionOfPageKey(pageKey) : std::nullopt;
    const VeskDatabaseViewPagePtr page = position ? pageForPageKey(pageKey) : nullptr;
    if (!page) {
        VESK_VIEW_LOG_ERROR(QStringLiteral("removeRowidsWithKeyMappings (%1): page(%2) expected to be in "
                                           "group(%3), but is missing")
                                .arg(registeredName(), pageKey, group));
        return;
    }
    const quint32 before = pages->rowsBefore(*position);
    // From the last position to the first: each recorded index is valid when it is recorded.
    quint32 removed = 0;
    // Example: a page whose first row is group row 10 holds the rowids to remove at places 2 and
    // 5. Row 15 goes first, then row 12; forward order would shift the second one to 14.
    for (quint32 i = page->count(); i > 0; --i) {
        const auto mapping = keyMappings.constFind(page->rowidAtIndex(i - 1));
        if (mapping == keyMappings.cend())
            continue;
        page->removeRowidAtIndex(i - 1);
        connection.appendChange(VeskDatabaseViewRowChange::deleteKey(mapping.value(), group, before + i - 1));
        ++removed;
    }
    connection.mutatedGroups().insert(group);
    // Rowids of the map not found in the page only cause a warning; what was found is still
    // removed.
    if (removed != quint32(keyMappings.size()))
        VESK_VIEW_LOG_WARN(QStringLiteral("removeRowidsWithKeyMappings (%1): Expected to remove %2, but only "
                                          "found %3 in page(%4)")
                               .arg(registeredName(), QString::number(keyMappings.size()),
                                    QString::number(removed), pageKey));
    groupIndex().mutablePagesForGroup(group).setCount(*position, page->count());
    connection.setPendingPage(pageKey, page);
    // Every rowid of the map is marked removed, including those the page did not hold.
    for (auto it = keyMappings.cbegin(); it != keyMappings.cend(); ++it)
        connection.setPendingRowidRemoved(it.key());
}

void VeskDatabaseViewTransaction::removeAllRowidsInGroup(const QString &group)
{
    VeskDatabaseViewConnection &connection = *m_viewConnection;
    if (!groupIndex().pagesForGroup(group))
        return;
    VeskDatabaseViewGroupPages &pages = groupIndex().mutablePagesForGroup(group);
    // The pages stay in the group with count 0 and are stored back empty, so the group remains in
    // the index while allGroups and hasGroup treat it as absent.
    for (size_t position = 0; position < pages.size(); ++position) {
        const QString pageKey = pages[position].pageKey;
        const VeskDatabaseViewPagePtr page = pageForPageKey(pageKey);
        if (!page)
            continue;
        // Each rowid is marked removed before the page is emptied, because afterwards the page no
        // longer lists them.
        page->enumerateRowids([&](qint64 rowid, quint32, bool &) { connection.setPendingRowidRemoved(rowid); });
        page->removeAllRowids();
        pages.setCount(position, 0);
        connection.setPendingPage(pageKey, page);
    }
    // One reset of the section stands for all the rows, instead of a delete per row.
    connection.appendChange(VeskDatabaseViewSectionChange::resetGroup(group));
    connection.mutatedGroups().insert(group);
}

void VeskDatabaseViewTransaction::removeAllRowids()
{
    VeskDatabaseViewConnection &connection = *m_viewConnection;
    // A persistent view deletes its map and page tables through two prepared statements. The
    // statements run in order, the second even when the first fails, and either failure rolls back
    // the transaction.
    if (isPersistentView()) {
        sqlite3_stmt *mapStatement = connection.mapTable_removeAllStatement();
        sqlite3_stmt *pageStatement = connection.pageTable_removeAllStatement();
        if (!mapStatement || !pageStatement) {
            failWrite();
            return;
        }
        sqlite3 *db = connection.databaseConnection()->db();
        const auto run = [&](sqlite3_stmt *stmt, const char *failure) {
            const VeskStatementUse use(stmt);
            const int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE)
                return true;
            VESK_VIEW_LOG_ERROR(QStringLiteral("removeAllRowids (%1): %2: %3 %4")
                                    .arg(registeredName(), QLatin1String(failure), QString::number(rc),
                                         veskSqliteMessage(db)));
            return false;
        };
        const bool mapOk = run(mapStatement, "Error in mapStatement");
        const bool pageOk = run(pageStatement, "Error in pageStatement");
        if (!mapOk || !pageOk)
            failWrite();
    } else {
        // A view kept in memory clears its map, page and page metadata tables instead; a null
        // table is skipped.
        for (const auto &table : {m_mapTable, m_pageTable, m_pageMetadataTable}) {
            if (table)
                table->removeAllObjects();
        }
    }

    if (const VeskDatabaseViewGroupIndex *index = connection.groupIndex()) {
        const QStringList groups = index->groups();
        for (const QString &group : groups) {
            // While the view is being repopulated, no reset change is recorded, but every group is
            // still marked as mutated for the enumerations.
            if (!m_isRepopulate)
                connection.appendChange(VeskDatabaseViewSectionChange::resetGroup(group));
            connection.mutatedGroups().insert(group);
        }
    }
    // The reset is left as a pending change for the commit to apply.
    connection.setPendingReset();
}

// ---- splitting

void VeskDatabaseViewTransaction::splitOversizedPage(const VeskDatabaseViewPagePtr &page, const QString &pageKey,
                                                     quint32 size)
{
    VeskDatabaseViewConnection &connection = *m_viewConnection;
    VeskDatabaseViewGroupIndex &index = groupIndex();
    // The group is looked up once, because every page produced by the split stays in it.
    const QString group = index.groupForPageKey(pageKey);
    // The `n` rowids from `location` of `to` moved there: their map entries follow.
    const auto moved = [&](const VeskDatabaseViewPage &to, quint32 location, quint32 n, const QString &toKey) {
        to.enumerateRowids(0, location, n, [&](qint64 rowid, quint32, bool &) {
            connection.setPendingPageKeyForRowid(rowid, toKey);
        });
    };
    // Each round moves rows out of the page until it holds at most size. Rows go to the previous
    // page if it has room, otherwise to the next one, otherwise to a new page after it, so row
    // order is kept.
    while (page->count() > size) {
        VeskDatabaseViewGroupPages &pages = index.mutablePagesForGroup(group);
        const std::optional<size_t> found = pages.positionOfPageKey(pageKey);
        if (!found) {
            VESK_VIEW_LOG_ERROR(QStringLiteral("splitOversizedPage (%1): page(%2) expected to be in group(%3), "
                                               "but is missing")
                                    .arg(registeredName(), pageKey, group));
            return;
        }
        const size_t position = *found;
        const quint32 count = page->count();
        // Rows leave the front of the page for the end of the previous page. Example with size 50:
        // a page of 60 and a previous page of 45 give n = min(10, 5) = 5.
        if (position > 0 && pages[position - 1].count < size) {
            const QString previousKey = pages[position - 1].pageKey;
            const VeskDatabaseViewPagePtr previous = pageForPageKey(previousKey);
            if (!previous)
                return; // logged by the look-up
            const quint32 n = std::min(count - size, size - previous->count());
            previous->appendRange(0, n, *page);
            page->removeRange(0, n);
            pages.setCount(position - 1, previous->count());
            pages.setCount(position, page->count());
            connection.setPendingPage(previousKey, previous);
            // The moved rowids are now the last n of the previous page, so their map entries point
            // there.
            moved(*previous, previous->count() - n, n, previousKey);
        } else if (position + 1 < pages.size() && pages[position + 1].count < size) {
            const QString nextKey = pages[position + 1].pageKey;
            const VeskDatabaseViewPagePtr next = pageForPageKey(nextKey);
            if (!next)
                return; // logged by the look-up
            const quint32 n = std::min(count - size, size - next->count());
            // Rows leave the back of the page for the front of the next page, as many as both the
            // excess and the room allow.
            next->prependRange(count - n, n, *page);
            page->removeRange(count - n, n);
            pages.setCount(position + 1, next->count());
            pages.setCount(position, page->count());
            connection.setPendingPage(nextKey, next);
            moved(*next, 0, n, nextKey);
        } else {
            // With both neighbours full, a new page after this one takes up to size rows from the
            // back. Example with size 50: a page of 120 sheds 50, then 20 in a second round.
            const quint32 n = std::min(count - size, size);
            const QString newKey = generatePageKey();
            auto newPage = std::make_shared<VeskDatabaseViewPage>(n);
            newPage->appendRange(count - n, n, *page);
            page->removeRange(count - n, n);
            // The new page's prev key is this page, and the page after it is relinked to the new
            // page with a pending link write.
            pages.insert(position + 1, VeskDatabaseViewPageMetadata{newKey, pageKey, group, n});
            pages.setCount(position, page->count());
            if (position + 2 < pages.size()) {
                pages.setPrevPageKey(position + 2, newKey);
                connection.setPendingLink(pages[position + 2].pageKey);
            }
            index.setGroupForPageKey(newKey, group);
            connection.addNewPage(newKey);
            connection.setPendingPage(newKey, newPage);
            moved(*newPage, 0, n, newKey);
        }
        // The shrunk page is stored as pending after every round.
        connection.setPendingPage(pageKey, page);
    }
}
