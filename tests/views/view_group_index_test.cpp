// The group index on its own: a group's pages with the rows before each page (searched, counted
// again after changes), and rounds of changes handed from one index to another.
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewGroupIndex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>

namespace {

VeskDatabaseViewPageMetadata page(const QString &key, const QString &group, quint32 count)
{
    return VeskDatabaseViewPageMetadata{key, QString(), group, count};
}

VeskDatabaseViewGroupPages pagesWithCounts(const std::vector<quint32> &counts)
{
    VeskDatabaseViewGroupPages pages;
    for (quint32 count : counts)
        pages.append(page(QStringLiteral("P%1").arg(pages.size()), QStringLiteral("g"), count));
    return pages;
}

// "position+before" for each index, "-" where the group has no row.
QString find(const VeskDatabaseViewGroupPages &pages, quint32 indexes)
{
    QStringList out;
    for (quint32 index = 0; index < indexes; ++index) {
        quint32 before = 99;
        const auto position = pages.positionOfIndex(index, &before);
        out << (position ? QStringLiteral("%1+%2").arg(*position).arg(before) : QStringLiteral("-"));
    }
    return out.join(QLatin1Char(' '));
}

} // namespace

// Empty pages are passed over (the row goes to the next page that has rows), at the front, in the
// middle and at the end.
TEST(ViewGroupPages, IndexesAcrossEmptyPages)
{
    const struct
    {
        std::vector<quint32> counts;
        quint32 indexes;
        QString found;
        quint32 rows;
    } cases[] = {
        {{}, 2, QStringLiteral("- -"), 0},
        {{2, 0, 3}, 6, QStringLiteral("0+0 0+0 2+2 2+2 2+2 -"), 5},
        {{0, 0, 1, 0}, 2, QStringLiteral("2+0 -"), 1},
        {{1, 1, 1}, 4, QStringLiteral("0+0 1+1 2+2 -"), 3},
    };
    for (const auto &c : cases) {
        const auto pages = pagesWithCounts(c.counts);
        EXPECT_EQ(find(pages, c.indexes), c.found);
        EXPECT_EQ(pages.rowCount(), c.rows);
    }
}

// Every change counts again from where it happened.
TEST(ViewGroupPages, ChangesAreCountedAgain)
{
    auto pages = pagesWithCounts({2, 3, 4});
    EXPECT_EQ(pages.rowsBefore(2), 5u);
    pages.setCount(0, 10);
    EXPECT_EQ(pages.rowsBefore(2), 13u);
    EXPECT_EQ(find(pages, 11), QStringLiteral("0+0 0+0 0+0 0+0 0+0 0+0 0+0 0+0 0+0 0+0 1+10"));
    pages.insert(1, page(QStringLiteral("N"), QStringLiteral("g"), 1));
    EXPECT_EQ(pages.rowsBefore(2), 11u);
    EXPECT_EQ(*pages.positionOfPageKey(QStringLiteral("N")), 1u);
    pages.erase(0);
    EXPECT_EQ(pages.rowsBefore(1), 1u);
    EXPECT_EQ(pages.rowCount(), 8u);
    EXPECT_FALSE(pages.positionOfPageKey(QStringLiteral("P0")));
    // Dropping the last page leaves no row behind it.
    pages.erase(pages.size() - 1);
    EXPECT_EQ(pages.rowCount(), 4u);
    EXPECT_EQ(find(pages, 5), QStringLiteral("0+0 1+1 1+1 1+1 -"));
    pages.setPrevPageKey(0, QStringLiteral("X"));
    EXPECT_EQ(pages.front().prevPageKey, QStringLiteral("X"));
    EXPECT_EQ(pages.rowsBefore(pages.size()), 4u);
}

namespace {

using List = std::vector<VeskDatabaseViewPageMetadata>;

// Every answer of `pages` against the plain list it must hold.
void expectSame(const VeskDatabaseViewGroupPages &pages, const List &list)
{
    ASSERT_EQ(pages.size(), list.size());
    quint32 before = 0;
    size_t position = 0;
    for (const VeskDatabaseViewPageMetadata &metadata : pages) {
        ASSERT_EQ(metadata.pageKey, list[position].pageKey) << position;
        EXPECT_EQ(metadata.prevPageKey, list[position].prevPageKey);
        EXPECT_EQ(metadata.count, list[position].count);
        EXPECT_EQ(pages[position].pageKey, metadata.pageKey);
        EXPECT_EQ(pages.rowsBefore(position), before);
        EXPECT_EQ(pages.positionOfPageKey(metadata.pageKey), position);
        for (quint32 i = 0; i < metadata.count; ++i) {
            quint32 rowsBefore = 0;
            EXPECT_EQ(pages.positionOfIndex(before + i, &rowsBefore), position);
            EXPECT_EQ(rowsBefore, before);
        }
        // The first page ending at or after its own end, unless an earlier one ends there too.
        const size_t ending = pages.firstPageEndingAtOrAfter(before + metadata.count);
        const quint32 end = before + metadata.count;
        EXPECT_TRUE(ending <= position && pages.rowsBefore(ending) + list[ending].count == end &&
                    (ending == 0 || pages.rowsBefore(ending) < end))
            << position;
        before += metadata.count;
        ++position;
    }
    EXPECT_EQ(pages.rowCount(), before);
    quint32 rowsBefore = 0;
    EXPECT_FALSE(pages.positionOfIndex(before, &rowsBefore));
    EXPECT_FALSE(pages.positionOfPageKey(QStringLiteral("missing")));
    // Backwards over the chunks too.
    size_t back = list.size();
    for (auto it = pages.end(); it != pages.begin();)
        EXPECT_EQ((--it)->pageKey, list[--back].pageKey);
}

// Random changes of one array and a plain list alike, across chunk cuts and removals, with copies
// taken along the way that must keep what they held while the original changes on (a copy shares
// its chunks until one of them changes).
void followPlainList(unsigned seed)
{
    std::mt19937 random(seed);
    const auto number = [&](size_t n) { return size_t(random() % n); };
    VeskDatabaseViewGroupPages pages;
    List list;
    int made = 0;
    std::vector<std::pair<VeskDatabaseViewGroupPages, List>> copies;
    for (int step = 0; step < 3000; ++step) {
        const size_t kind = list.empty() ? 0 : number(10);
        if (kind < 5) { // more inserts than removals: the group grows past several chunk cuts
            const size_t at = number(list.size() + 1);
            VeskDatabaseViewPageMetadata metadata{QStringLiteral("K%1").arg(made++), QString(),
                                                  QStringLiteral("g"), quint32(number(4))};
            pages.insert(at, metadata);
            list.insert(list.begin() + std::ptrdiff_t(at), metadata);
        } else if (kind < 7) {
            const size_t at = number(list.size());
            pages.erase(at);
            list.erase(list.begin() + std::ptrdiff_t(at));
        } else if (kind < 9) {
            const size_t at = number(list.size());
            const quint32 count = quint32(number(60));
            pages.setCount(at, count);
            list[at].count = count;
        } else {
            const size_t at = number(list.size());
            const QString key = QStringLiteral("prev%1").arg(step);
            pages.setPrevPageKey(at, key);
            list[at].prevPageKey = key;
        }
        if (step % 500 == 499) {
            expectSame(pages, list);
            pages.countAll();
            copies.emplace_back(pages, list);
        }
    }
    expectSame(pages, list);
    for (const auto &[copy, held] : copies)
        expectSame(copy, held);
}

// How many chunks `pages` has: a fresh copy shares every one of them.
size_t chunksOf(const VeskDatabaseViewGroupPages &pages)
{
    return VeskDatabaseViewGroupPages(pages).sharedChunksForTesting(pages);
}

List plainPages(size_t n, const QString &prefix = QStringLiteral("P"))
{
    List list;
    for (size_t i = 0; i < n; ++i)
        list.push_back(VeskDatabaseViewPageMetadata{prefix + QString::number(i), QString(),
                                                    QStringLiteral("g"), quint32(i % 3)});
    return list;
}

} // namespace

// A long group's pages in chunks, against a plain list.
TEST(ViewGroupPages, ChunkedPagesFollowAPlainList)
{
    followPlainList(25);

    // A copy of a long group shares every chunk but the one a change touched.
    const VeskDatabaseViewGroupPages shared(List(2000, VeskDatabaseViewPageMetadata{}));
    ASSERT_GT(shared.size() / VeskDatabaseViewGroupPages::kChunkPages, 10u);
    VeskDatabaseViewGroupPages changed(shared);
    EXPECT_EQ(changed.sharedChunksForTesting(shared), 2000 / VeskDatabaseViewGroupPages::kChunkPages + 1);
    changed.setCount(1000, 7);
    EXPECT_EQ(changed.sharedChunksForTesting(shared), 2000 / VeskDatabaseViewGroupPages::kChunkPages);
    EXPECT_EQ(shared[1000].count, 0u);
    EXPECT_EQ(changed.rowCount(), 7u);
}

// Page keys whose hashes collide are told apart by the keys themselves, through every change.
TEST(ViewGroupPages, CollidingPageKeysAreToldApart)
{
    struct Colliding
    {
        Colliding()
        {
            VeskDatabaseViewGroupPages::setPageKeyHashForTesting(
                [](const QString &key) { return size_t(key.size() % 3); });
        }
        ~Colliding() { VeskDatabaseViewGroupPages::setPageKeyHashForTesting(nullptr); }
    } colliding;
    followPlainList(26);
}

// A chunk holds up to 128 pages and is cut in two at the 129th; a chunk that loses its last page
// goes. Copies taken at each step keep their pages while the original goes on.
TEST(ViewGroupPages, ChunksAreCutPast128PagesAndDroppedWhenEmpty)
{
    ASSERT_EQ(2 * VeskDatabaseViewGroupPages::kChunkPages, 128u);
    VeskDatabaseViewGroupPages pages;
    List list;
    for (const VeskDatabaseViewPageMetadata &metadata : plainPages(128)) {
        pages.append(metadata);
        list.push_back(metadata);
    }
    EXPECT_EQ(chunksOf(pages), 1u);
    expectSame(pages, list);
    std::vector<std::pair<VeskDatabaseViewGroupPages, List>> copies;
    copies.emplace_back(pages, list);

    // The 129th page, in the middle: the chunk is copied, then cut; the copy keeps its 128 pages.
    const VeskDatabaseViewPageMetadata middle{QStringLiteral("M"), QStringLiteral("P63"), QStringLiteral("g"),
                                              5};
    pages.insert(64, middle);
    list.insert(list.begin() + 64, middle);
    EXPECT_EQ(chunksOf(pages), 2u);
    EXPECT_EQ(pages.sharedChunksForTesting(copies.back().first), 0u);
    expectSame(pages, list);
    copies.emplace_back(pages, list);
    // A new link and a new count, each in a chunk the copy shares.
    pages.setPrevPageKey(100, QStringLiteral("relinked"));
    list[100].prevPageKey = QStringLiteral("relinked");
    EXPECT_EQ(pages.sharedChunksForTesting(copies.back().first), 1u);
    pages.setCount(10, 40);
    list[10].count = 40;
    EXPECT_EQ(pages.sharedChunksForTesting(copies.back().first), 0u);
    expectSame(pages, list);
    copies.emplace_back(pages, list);

    // Back to 128 pages: two chunks stay; then the second chunk loses all its pages but one, and
    // that one too.
    pages.erase(0);
    list.erase(list.begin());
    EXPECT_EQ(chunksOf(pages), 2u);
    expectSame(pages, list);
    copies.emplace_back(pages, list);
    while (list.size() > 64) {
        pages.erase(list.size() - 1);
        list.pop_back();
    }
    EXPECT_EQ(chunksOf(pages), 2u);
    expectSame(pages, list);
    copies.emplace_back(pages, list);
    pages.erase(list.size() - 1);
    list.pop_back();
    EXPECT_EQ(chunksOf(pages), 1u);
    expectSame(pages, list);

    // Every page of the last chunk, one by one from the front, down to an empty array; then pages
    // again.
    while (!list.empty()) {
        pages.erase(0);
        list.erase(list.begin());
        if (!list.empty()) {
            pages.setPrevPageKey(0, QString());
            list.front().prevPageKey = QString();
        }
    }
    EXPECT_TRUE(pages.empty());
    EXPECT_EQ(chunksOf(pages), 0u);
    expectSame(pages, list);
    pages.append(middle);
    list.push_back(middle);
    expectSame(pages, list);

    // Loaded arrays come in chunks of 64: 128 pages in two, 129 in three.
    const VeskDatabaseViewGroupPages loaded128(plainPages(128, QStringLiteral("L")));
    const VeskDatabaseViewGroupPages loaded129(plainPages(129, QStringLiteral("L")));
    EXPECT_EQ(chunksOf(loaded128), 2u);
    EXPECT_EQ(chunksOf(loaded129), 3u);
    expectSame(loaded128, plainPages(128, QStringLiteral("L")));
    expectSame(loaded129, plainPages(129, QStringLiteral("L")));

    for (const auto &[copy, held] : copies)
        expectSame(copy, held);
}

// A page takes the link of the page before it, read from the array being changed, while another
// thread lets go of the only other array that shares the chunk: the change copies the chunk, and
// the link read from the old one must not be read after the old one is gone. The other thread's
// release is moved across the change round by round. Freed memory is filled for this binary (see
// CMakeLists.txt), so such a read through Qt's own (not instrumented) code fails too.
TEST(ViewGroupPages, LinkReadFromASharedChunkOutlivesItsOtherHolder)
{
    constexpr int kRounds = 20000;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    List list = plainPages(3);
    list[1].prevPageKey = QStringLiteral("first page of the chain");
    std::unique_ptr<VeskDatabaseViewGroupPages> other;
    std::atomic<int> started{-1};
    std::atomic<int> released{-1};
    std::atomic<bool> over{false};
    const auto spin = [](int n) {
        // Each read and store of the volatile counts, so the loop is not optimised away.
        volatile int sink = 0;
        for (int i = 0; i < n; ++i)
            sink = sink + 1;
    };
    std::thread releaser([&] {
        for (int round = 0; round < kRounds; ++round) {
            int seen = -1;
            while ((seen = started.load(std::memory_order_acquire)) != round && !over.load()) {
            }
            if (seen != round)
                return;
            spin(round % 400);
            other.reset();
            released.store(round, std::memory_order_release);
        }
    });
    for (int round = 0; round < kRounds && std::chrono::steady_clock::now() < end; ++round) {
        VeskDatabaseViewGroupPages pages(list);
        other = std::make_unique<VeskDatabaseViewGroupPages>(pages);
        started.store(round, std::memory_order_release);
        pages.setPrevPageKey(2, pages[1].prevPageKey);
        while (released.load(std::memory_order_acquire) != round) {
        }
        EXPECT_EQ(pages[2].prevPageKey, list[1].prevPageKey) << round;
    }
    over = true;
    releaser.join();
}

// The group index's rounds of changes, applied to a second index holding the same state.
TEST(ViewGroupIndex, ChangesApplyInOrder)
{
    using Pages = VeskDatabaseViewGroupIndex::Pages;
    VeskDatabaseViewGroupIndex writer;
    VeskDatabaseViewGroupIndex reader;
    for (VeskDatabaseViewGroupIndex *index : {&writer, &reader}) {
        index->addLoadedGroup(QStringLiteral("a"),
                              Pages({page(QStringLiteral("A"), QStringLiteral("a"), 1)}));
        index->addLoadedGroup(QStringLiteral("b"),
                              Pages({page(QStringLiteral("B"), QStringLiteral("b"), 1)}));
    }
    EXPECT_FALSE(writer.hasChanges());
    EXPECT_FALSE(writer.takeChanges());

    // Remove "a", make it again with a new page, drop "b"'s page key and the group.
    writer.removeGroup(QStringLiteral("a"));
    writer.removePageKey(QStringLiteral("A"));
    writer.mutablePagesForGroup(QStringLiteral("a"))
        .append(page(QStringLiteral("A2"), QStringLiteral("a"), 2));
    writer.setGroupForPageKey(QStringLiteral("A2"), QStringLiteral("a"));
    writer.removeGroup(QStringLiteral("b"));
    writer.removePageKey(QStringLiteral("B"));
    const auto changes = writer.takeChanges();
    ASSERT_TRUE(changes);
    EXPECT_FALSE(writer.hasChanges());
    reader.apply(*changes);

    EXPECT_EQ(reader.groups(), QStringList{QStringLiteral("a")});
    EXPECT_EQ(reader.pagesForGroup(QStringLiteral("a"))->front().pageKey, QStringLiteral("A2"));
    EXPECT_EQ(reader.pagesIdentityForTesting(QStringLiteral("a")),
              writer.pagesIdentityForTesting(QStringLiteral("a")));
    EXPECT_TRUE(reader.groupForPageKey(QStringLiteral("A")).isNull());
    EXPECT_TRUE(reader.groupForPageKey(QStringLiteral("B")).isNull());
    EXPECT_EQ(reader.groupForPageKey(QStringLiteral("A2")), QStringLiteral("a"));

    // Cleared, then a new group: the reader holds only that.
    writer.removeAll();
    writer.mutablePagesForGroup(QStringLiteral("c"))
        .append(page(QStringLiteral("C"), QStringLiteral("c"), 1));
    writer.setGroupForPageKey(QStringLiteral("C"), QStringLiteral("c"));
    reader.apply(*writer.takeChanges());
    EXPECT_EQ(reader.groups(), QStringList{QStringLiteral("c")});
    EXPECT_TRUE(reader.groupForPageKey(QStringLiteral("A2")).isNull());
    EXPECT_EQ(reader.groupForPageKey(QStringLiteral("C")), QStringLiteral("c"));
}
