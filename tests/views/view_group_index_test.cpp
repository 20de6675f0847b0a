// The group index on its own: a group's pages with the rows before each page (searched, counted
// again after changes), and rounds of changes handed from one index to another.
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewGroupIndex.h"

#include <gtest/gtest.h>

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
