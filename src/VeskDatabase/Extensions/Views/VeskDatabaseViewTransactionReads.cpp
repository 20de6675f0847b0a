// What a view answers: its groups and counts from the group index alone, the row at an index and
// the place of a row through the page look-ups, a range search over a sorted group, and ordered
// walks over a group that notice when their block changes the group.
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewTransactionPrivate.h"

#include "platform/Error.h"

#include <limits>

namespace {

// The recovery suggestion goes into the exception that mutationDuringEnumerationException builds,
// under the platform's localized-recovery-suggestion key.
const QString kRecoverySuggestion = QStringLiteral(
    "If you modify the database during enumeration you must either (A) ensure you don't mutate the group "
    "you're enumerating OR (B) set the 'stop' parameter of the enumeration block to YES (*stop = YES;). "
    "If you're enumerating in order to remove items from the database, and you're enumerating in order "
    "(forwards or backwards) then you may also consider looping and using firstKeyInGroup / "
    "lastKeyInGroup.");

} // namespace

// ---- groups and counts

quint32 VeskDatabaseViewTransaction::numberOfGroups() const
{
    // This is built on allGroups, so a group whose pages all hold zero rows is not counted.
    // removeAllRowidsInGroup leaves such a group in the index with its pages at count 0.
    return quint32(allGroups().size());
}

// Answers an empty list when the connection has no group index. Otherwise the groups come in the
// order index->groups() gives, keeping only those with at least one row.
QStringList VeskDatabaseViewTransaction::allGroups() const
{
    QStringList present;
    const VeskDatabaseViewGroupIndex *index = m_viewConnection->groupIndex();
    if (!index)
        return present;
    const QStringList groups = index->groups();
    for (const QString &group : groups) {
        // This filter keeps allGroups and numberOfGroups in agreement with hasGroup. All three
        // treat a group of empty pages as absent.
        if (index->pagesForGroup(group)->rowCount() > 0)
            present << group;
    }
    return present;
}

bool VeskDatabaseViewTransaction::hasGroup(const QString &group) const
{
    // Goes through the row count, so a null group, a missing index or an emptied group all answer
    // false.
    return numberOfKeysInGroup(group) > 0;
}

quint32 VeskDatabaseViewTransaction::numberOfKeysInGroup(const QString &group) const
{
    const VeskDatabaseViewGroupIndex *index = m_viewConnection->groupIndex();
    // A null group is never looked up. A missing index, or a group the index does not know, gives
    // null pages and a count of 0.
    const VeskDatabaseViewGroupPages *pages = index && !group.isNull() ? index->pagesForGroup(group) : nullptr;
    return pages ? pages->rowCount() : 0;
}

quint32 VeskDatabaseViewTransaction::numberOfKeysInAllGroups() const
{
    const VeskDatabaseViewGroupIndex *index = m_viewConnection->groupIndex();
    if (!index)
        return 0;
    // Sums the row counts of every group the index lists, including groups whose pages are all
    // empty, which add 0.
    quint32 total = 0;
    const QStringList groups = index->groups();
    for (const QString &group : groups)
        total += index->pagesForGroup(group)->rowCount();
    return total;
}

// ---- rows at an index

bool VeskDatabaseViewTransaction::getKeyForRowid(QString *key, QString *collection, bool found, qint64 rowid)
{
    // `found` says whether the earlier rowid look-up succeeded; when it is false the store is not
    // asked at all. Both outputs are written in every case, and they are null strings when nothing
    // resolved. The return value is true only when the rowid mapped to a collection key.
    const std::optional<VeskCollectionKey> collectionKey =
        found ? m_databaseTransaction->collectionKeyForRowid(rowid) : std::nullopt;
    if (key)
        *key = collectionKey ? collectionKey->key() : QString();
    if (collection)
        *collection = collectionKey ? collectionKey->collection() : QString();
    return collectionKey.has_value();
}

// The group index is resolved to a rowid through getRowid, and getKeyForRowid then turns the rowid
// into a collection and key.
bool VeskDatabaseViewTransaction::getKey(QString *key, QString *collection, quint32 index, const QString &group)
{
    qint64 rowid = 0;
    const bool found = getRowid(&rowid, index, group);
    return getKeyForRowid(key, collection, found, rowid);
}

bool VeskDatabaseViewTransaction::getFirstKey(QString *key, QString *collection, const QString &group)
{
    // The first key is the row at index 0 of the group.
    return getKey(key, collection, 0, group);
}

bool VeskDatabaseViewTransaction::getLastKey(QString *key, QString *collection, const QString &group)
{
    // The last row comes from getLastRowid rather than from count - 1 through getRowid.
    qint64 rowid = 0;
    const bool found = getLastRowid(&rowid, group);
    return getKeyForRowid(key, collection, found, rowid);
}

// Answers the null string when the index or group has no row, because getKey writes QString() on
// failure.
QString VeskDatabaseViewTransaction::collectionAtIndex(quint32 index, const QString &group)
{
    QString collection;
    getKey(nullptr, &collection, index, group);
    return collection;
}

// Like collectionAtIndex, this answers the null string when there is no row at that index.
QString VeskDatabaseViewTransaction::keyAtIndex(quint32 index, const QString &group)
{
    QString key;
    getKey(&key, nullptr, index, group);
    return key;
}

// ---- where a row stands

QString VeskDatabaseViewTransaction::groupForKey(const QString &key, const QString &collection)
{
    // The look-up runs in three steps: key to rowid through the store, rowid to page key through
    // the view's map, then page key to group. A null result means the key is not in the store or
    // the row is in no group of this view.
    qint64 rowid = 0;
    if (key.isNull() || !m_databaseTransaction->getRowid(&rowid, key, collection))
        return QString();
    const QString pageKey = pageKeyForRowid(rowid);
    return pageKey.isNull() ? QString() : groupForPageKey(pageKey);
}

bool VeskDatabaseViewTransaction::getGroup(QString *group, quint32 *index, const QString &key,
                                           const QString &collection)
{
    // The outputs are cleared first, so every failing path leaves a null group and index 0.
    if (group)
        *group = QString();
    if (index)
        *index = 0;
    qint64 rowid = 0;
    if (key.isNull() || !m_databaseTransaction->getRowid(&rowid, key, collection))
        return false;
    const QString pageKey = pageKeyForRowid(rowid);
    if (pageKey.isNull())
        return false;
    const QString found = groupForPageKey(pageKey);
    // Turns the rowid into its position within the whole group. ViewNotFound means the page the
    // map names does not hold the rowid.
    const quint32 at = indexForRowid(rowid, found, pageKey);
    if (at == ViewNotFound)
        return false;
    if (group)
        *group = found;
    if (index)
        *index = at;
    return true;
}

bool VeskDatabaseViewTransaction::containsRowid(qint64 rowid)
{
    // Membership is decided by the rowid-to-page map alone; no page is read.
    return !pageKeyForRowid(rowid).isNull();
}

// ---- range search

void VeskDatabaseViewTransaction::readRow(qint64 rowid, ViewBlockType type,
                                          std::optional<VeskCollectionKey> *collectionKey,
                                          platform::ObjectPtr *object, platform::ObjectPtr *metadata)
{
    // Only the parts the find or sort block needs are read. For example, Key reads just the
    // collection key and leaves object and metadata untouched. Row reads both object and metadata.
    VeskDatabaseReadTransaction &store = *m_databaseTransaction;
    switch (type) {
    case ViewBlockType::Key:
        *collectionKey = store.collectionKeyForRowid(rowid);
        break;
    case ViewBlockType::Object:
        store.getCollectionKeyObject(collectionKey, object, rowid);
        break;
    case ViewBlockType::Metadata:
        store.getCollectionKeyMetadata(collectionKey, metadata, rowid);
        break;
    case ViewBlockType::Row:
        store.getCollectionKey(collectionKey, object, metadata, rowid);
        break;
    }
}

// Relies on find.find answering -1 for a row before the wanted range, 1 for a row after it and 0
// for a row inside. Three binary searches follow: one for any inside row, one for the first inside
// row and one for the end. Example with 4 rows answering [-1,0,0,1]: middle 2 answers 0; the lower
// search gives start 1; the upper search gives high 3; the result is {1, 2}.
ViewRange VeskDatabaseViewTransaction::findRangeInGroup(const QString &group, const VeskDatabaseViewFind &find)
{
    const quint32 count = numberOfKeysInGroup(group);
    // A null group, an invalid find or an empty group gives the default range.
    if (group.isNull() || !find.isValid() || count == 0)
        return {};
    // A row whose rowid no longer maps to a collection key is offered to find with empty
    // collection and key.
    static const QString empty = QStringLiteral("");
    const auto probe = [&](quint32 index) {
        qint64 rowid = 0;
        getRowid(&rowid, index, group);
        std::optional<VeskCollectionKey> collectionKey;
        platform::ObjectPtr object;
        platform::ObjectPtr metadata;
        readRow(rowid, find.type(), &collectionKey, &object, &metadata);
        return find.find(collectionKey ? collectionKey->collection() : empty,
                         collectionKey ? collectionKey->key() : empty, object, metadata);
    };

    // Any row inside, then the first row inside (below it) and the end (above it).
    quint32 min = 0;
    // max is exclusive throughout, so the probes stay within rows 0 to count - 1.
    quint32 max = count;
    quint32 middle = 0;
    for (;;) {
        middle = (min + max) / 2;
        const int answer = probe(middle);
        if (answer == 1) {
            // When the row at min already lies after the range, no earlier row is left to try, so
            // the range is empty.
            if (min >= middle)
                return {};
            max = middle;
        } else if (answer == -1) {
            // Every row up to middle lies before the range. Once min reaches max, no row is
            // inside.
            min = middle + 1;
            if (min >= max)
                return {};
        } else {
            break;
        }
    }
    // Searches [min, middle] for the first row not answering -1. That row exists, because middle
    // answers 0.
    quint32 low = min;
    quint32 high = middle;
    while (low < high) {
        const quint32 m = (low + high) / 2;
        if (probe(m) == -1)
            low = m + 1;
        else
            high = m;
    }
    const quint32 start = low;
    // Searches [middle, max) for the first row answering 1, or max when none does. That position
    // is the exclusive end of the range.
    low = middle;
    high = max;
    while (low < high) {
        const quint32 m = (low + high) / 2;
        if (probe(m) == 1)
            high = m;
        else
            low = m + 1;
    }
    return {start, high - start};
}

// ---- enumeration

platform::Exception VeskDatabaseViewTransaction::mutationDuringEnumerationException(const QString &group) const
{
    return platform::Exception(
        QStringLiteral("VeskDatabaseException"),
        QStringLiteral("View <RegisteredName=%1, Group=%2> was mutated while being enumerated.")
            .arg(registeredName(), group),
        {{platform::kLocalizedRecoverySuggestionKey, kRecoverySuggestion}});
}

namespace {

// The rows of [first, first + count) of a page that fall into the range.
struct Overlap
{
    // location is an offset inside the page, and length is the number of rows.
    quint32 location = 0;
    quint32 length = 0;
};

// Example: a page whose first row is group row 100 and which holds 50 rows, against the range
// [120, 200). This gives start 120 and end 150, so the answer is {20, 30}. A page outside the
// range gives {0, 0}.
Overlap overlap(quint32 first, quint32 count, quint64 rangeStart, quint64 rangeEnd)
{
    const quint64 start = std::max<quint64>(first, rangeStart);
    const quint64 end = std::min<quint64>(quint64(first) + count, rangeEnd);
    if (start >= end)
        return {};
    return {quint32(start - first), quint32(end - start)};
}

} // namespace

// One walk serves every form. The group leaves the set of mutated groups while it is walked, so
// that only changes the block makes count; a walk inside the block that cleared it gives it back,
// so the walk around it still notices a change made before.
void VeskDatabaseViewTransaction::walkGroup(const QString &group, int options, std::optional<ViewRange> range,
                                            const RowidBlock &block)
{
    // An empty block returns before any bookkeeping, so the mutated set is left untouched.
    if (!block)
        return;
    const VeskDatabaseViewGroupIndex *index = m_viewConnection->groupIndex();
    if (!index || group.isNull())
        return;
    QSet<QString> &mutatedGroups = m_viewConnection->mutatedGroups();
    // remove tells whether a change was already recorded before the walk, so that mark can be put
    // back at the end.
    const bool wasMutated = mutatedGroups.remove(group);
    const bool reverse = options & ViewEnumerationOptions::Reverse;
    // The whole group is a range no group reaches the end of.
    const quint64 rangeStart = range ? range->location : 0;
    const quint64 rangeEnd = range ? rangeStart + range->length : std::numeric_limits<quint64>::max();
    // wanted counts the rows of the range not yet covered. Anything left after the walk means the
    // range ran past the end of the group; a whole-group walk starts at 0 and never warns.
    quint64 wanted = range ? range->length : 0;
    bool stop = false;
    bool mutated = false;
    bool reached = false;

    const VeskDatabaseViewGroupPages *pages = index->pagesForGroup(group);
    const size_t pageCount = pages ? pages->size() : 0;
    for (size_t step = 0; step < pageCount && !stop && !mutated; ++step) {
        // The block runs between steps, so the pages are read again each time. A page count that
        // differs from the one at the start ends the walk.
        pages = index->pagesForGroup(group);
        if (!pages || pages->size() != pageCount)
            break;
        const size_t position = reverse ? pageCount - 1 - step : step;
        const VeskDatabaseViewPageMetadata &metadata = (*pages)[position];
        // first is the group index of the page's first row, from the counts of the pages before
        // it.
        const quint32 first = pages->rowsBefore(position);
        const Overlap rows = overlap(first, metadata.count, rangeStart, rangeEnd);
        if (rows.length == 0) {
            // Pages are in group order, so once the range has been met, a page outside it means
            // every later page in walk direction is outside too. This holds in reverse as well.
            if (reached)
                break; // the rest of the range lies behind
            continue;
        }
        reached = true;
        const VeskDatabaseViewPagePtr page = pageForPageKey(metadata.pageKey);
        if (!page)
            break;
        for (quint32 i = 0; i < rows.length && !stop && !mutated; ++i) {
            // Example for a reverse walk over rows {20, 30}: i = 0 gives row 49 of the page, and
            // the last step gives row 20.
            const quint32 inPage = reverse ? rows.location + rows.length - 1 - i : rows.location + i;
            if (inPage >= page->count())
                break;
            block(page->rowidAtIndex(inPage), first + inPage, stop);
            // Checked after every call. Any insert or remove in this group during the block adds
            // the group back to the set, which ends both loops.
            mutated = mutatedGroups.contains(group);
        }
        wanted -= std::min<quint64>(wanted, rows.length);
    }
    // A block that changed the group but also set stop ends the walk without an exception.
    if (mutated && !stop)
        throw mutationDuringEnumerationException(group);
    // Puts back the mark cleared at the start, so an enclosing walk of the same group still sees a
    // change made before this walk began.
    if (wasMutated)
        mutatedGroups.insert(group);
    if (range && !stop && !mutated && wanted > 0)
        VESK_VIEW_LOG_WARN(QStringLiteral("enumerateRowidsInGroup: Range out of bounds: range(%1, %2) >= "
                                          "numberOfKeys(%3) in group %4")
                               .arg(QString::number(range->location), QString::number(range->length),
                                    QString::number(numberOfKeysInGroup(group)), group));
}

void VeskDatabaseViewTransaction::enumerateRowidsInGroup(const QString &group, int options, ViewRange range,
                                                         const RowidBlock &block)
{
    walkGroup(group, options, range, block);
}

void VeskDatabaseViewTransaction::enumerateRowidsInGroup(const QString &group, int options,
                                                         const RowidBlock &block)
{
    walkGroup(group, options, std::nullopt, block);
}

void VeskDatabaseViewTransaction::enumerateRowidsInGroup(const QString &group, const RowidBlock &block)
{
    // Options 0 means a forward walk over the whole group.
    walkGroup(group, 0, std::nullopt, block);
}

void VeskDatabaseViewTransaction::walkKeys(const QString &group, int options, std::optional<ViewRange> range,
                                           const KeyBlock &block)
{
    if (!block)
        return;
    // A rowid that no longer resolves to a collection key is skipped. The indexes the block
    // receives are still group positions, so they can jump.
    walkGroup(group, options, range, [&](qint64 rowid, quint32 index, bool &stop) {
        if (const std::optional<VeskCollectionKey> key = m_databaseTransaction->collectionKeyForRowid(rowid))
            block(key->collection(), key->key(), index, stop);
    });
}

void VeskDatabaseViewTransaction::enumerateKeysInGroup(const QString &group, int options, ViewRange range,
                                                       const KeyBlock &block)
{
    walkKeys(group, options, range, block);
}

void VeskDatabaseViewTransaction::enumerateKeysInGroup(const QString &group, int options, const KeyBlock &block)
{
    walkKeys(group, options, std::nullopt, block);
}

void VeskDatabaseViewTransaction::enumerateKeysInGroup(const QString &group, const KeyBlock &block)
{
    walkKeys(group, 0, std::nullopt, block);
}
