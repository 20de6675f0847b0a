// Pages and their stored form: the blob round trip, the exact bytes, the page operations and the
// descriptions of pages and page metadata.
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewPage.h"
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewPageMetadata.h"
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewTransaction.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Appends the rowids in the given order to a new page.
VeskDatabaseViewPage pageOf(const std::vector<qint64> &rowids)
{
    VeskDatabaseViewPage page;
    for (qint64 rowid : rowids)
        page.addRowid(rowid);
    return page;
}

// Collects the rowids in the page's enumeration order, ignoring index and stop.
std::vector<qint64> rowidsOf(const VeskDatabaseViewPage &page)
{
    std::vector<qint64> rowids;
    page.enumerateRowids([&](qint64 rowid, quint32, bool &) { rowids.push_back(rowid); });
    return rowids;
}

} // namespace

TEST(ViewPage, BlobRoundTrips)
{
    std::vector<qint64> fifty;
    // The values run from -7 upward in steps of 1,000,003, so the blob holds large, uneven values.
    for (qint64 i = 0; i < 50; ++i)
        fifty.push_back(i * 1'000'003 - 7);
    const std::vector<std::vector<qint64>> cases = {
        {},
        {42},
        {std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()},
        fifty,
    };
    for (const auto &rowids : cases) {
        const QByteArray blob = VeskDatabaseViewTransaction::serializePage(pageOf(rowids));
        // Eight bytes per rowid and nothing else: the two extreme values give 16 bytes, and fifty
        // rowids give 400.
        EXPECT_EQ(blob.size(), qsizetype(rowids.size() * 8));
        EXPECT_FALSE(blob.isNull()); // an empty page is a zero-length blob, never NULL
        EXPECT_EQ(rowidsOf(*VeskDatabaseViewTransaction::deserializePage(blob)), rowids);
    }
}

TEST(ViewPage, BlobBytesAreLittleEndianWithNothingElse)
{
    const QByteArray blob = pageOf({1, 2, 3}).serialize();
    // Each rowid is eight bytes, low byte first: 1 is 01 then seven zero bytes, and -2 in two's
    // complement is fe then seven ff bytes.
    EXPECT_EQ(blob.toHex(), QByteArray("010000000000000002000000000000000300000000000000"));
    EXPECT_EQ(pageOf({-2}).serialize().toHex(), QByteArray("feffffffffffffff"));

    // A reader takes whole rowids and ignores what is left over.
    VeskDatabaseViewPage page = pageOf({9, 9, 9, 9});
    // Deserializing replaces the four 9s: 24 bytes make three rowids and the one extra byte is
    // dropped.
    page.deserialize(blob + QByteArray(1, '\x7f'));
    EXPECT_EQ(rowidsOf(page), (std::vector<qint64>{1, 2, 3}));
    // Seven bytes are short of one rowid, so the page ends up empty.
    page.deserialize(QByteArray(7, '\x01'));
    EXPECT_EQ(page.count(), 0u);
}

TEST(ViewPage, Operations)
{
    VeskDatabaseViewPage page = pageOf({10, 20, 30});
    // insertRowid puts the rowid at the given index: 5 at 0 gives 5 10 20 30, 25 at 3 gives 5 10
    // 20 25 30, and at count() it appends 40.
    page.insertRowid(5, 0);
    page.insertRowid(25, 3);
    page.insertRowid(40, page.count());
    EXPECT_EQ(rowidsOf(page), (std::vector<qint64>{5, 10, 20, 25, 30, 40}));
    page.removeRowidAtIndex(1);
    // After removing index 1 (10), removeRange(2, 2) drops 25 and 30.
    page.removeRange(2, 2);
    EXPECT_EQ(rowidsOf(page), (std::vector<qint64>{5, 20, 40}));

    const VeskDatabaseViewPage other = pageOf({1, 2, 3, 4});
    // Appends other's indexes 2 and 3, that is 3 and 4, then puts other's index 0, the rowid 1, in
    // front.
    page.appendRange(2, 2, other);
    page.prependRange(0, 1, other);
    EXPECT_EQ(rowidsOf(page), (std::vector<qint64>{1, 5, 20, 40, 3, 4}));

    quint32 index = 99;
    EXPECT_TRUE(page.getIndex(&index, 40));
    EXPECT_EQ(index, 3u);
    // On a miss getIndex returns false and sets the index to 0.
    EXPECT_FALSE(page.getIndex(&index, 7));
    EXPECT_EQ(index, 0u);

    // Copies are independent.
    VeskDatabaseViewPage copy = page;
    copy.removeAllRowids();
    EXPECT_EQ(page.count(), 6u);
    EXPECT_EQ(copy.count(), 0u);
}

TEST(ViewPage, Enumeration)
{
    const VeskDatabaseViewPage page = pageOf({10, 11, 12, 13, 14});
    // Arguments are options, location, length and the rowid to stop at; -1 never stops because no
    // rowid is -1.
    const auto walk = [&](int options, quint32 location, quint32 length, qint64 stopAt) {
        QStringList seen;
        page.enumerateRowids(options, location, length, [&](qint64 rowid, quint32 index, bool &stop) {
            seen << QStringLiteral("%1@%2").arg(rowid).arg(index);
            stop = rowid == stopAt;
        });
        return seen.join(QLatin1Char(' '));
    };
    const int reverse = VeskDatabaseViewPage::EnumerationReverse;
    EXPECT_EQ(walk(0, 0, 5, -1), QStringLiteral("10@0 11@1 12@2 13@3 14@4"));
    // Reverse keeps each row's own index and counts down from the end.
    EXPECT_EQ(walk(reverse, 0, 5, -1), QStringLiteral("14@4 13@3 12@2 11@1 10@0"));
    EXPECT_EQ(walk(0, 1, 3, -1), QStringLiteral("11@1 12@2 13@3"));
    EXPECT_EQ(walk(reverse, 1, 3, -1), QStringLiteral("13@3 12@2 11@1"));
    // Stop takes effect after the matching row is recorded, so that row is still listed.
    EXPECT_EQ(walk(0, 0, 5, 11), QStringLiteral("10@0 11@1"));
    EXPECT_EQ(walk(reverse, 0, 5, 13), QStringLiteral("14@4 13@3"));
    EXPECT_EQ(walk(0, 2, 0, -1), QString());
}

TEST(ViewPage, Descriptions)
{
    const VeskDatabaseViewPage page = pageOf({7, -1});
    // The description holds the page's address, so the expected text is printed with the same
    // object's address.
    EXPECT_EQ(page.debugDescription(),
              QString::asprintf("<VeskDatabaseViewPage[%p] count=2 {\n  0: 7\n  1: -1\n}>",
                                static_cast<const void *>(&page)));

    VeskDatabaseViewPageMetadata metadata;
    metadata.pageKey = QStringLiteral("K");
    metadata.group = QStringLiteral("g");
    metadata.count = 3;
    // An unset prevPageKey is shown as (null).
    EXPECT_EQ(metadata.description(),
              QString::asprintf(
                  "<VeskDatabaseViewPageMetadata[%p]: group(g) count(3) pageKey(K) prevPageKey((null))>",
                  static_cast<const void *>(&metadata)));
    metadata.prevPageKey = QStringLiteral("P");
    EXPECT_TRUE(metadata.description().endsWith(QStringLiteral("prevPageKey(P)>")));
}

TEST(ViewPage, PageKeysAreUpperCaseUuids)
{
    // Each key is 36 characters with four dashes, in upper case, and two calls give different
    // keys.
    const QString first = VeskDatabaseViewTransaction::generatePageKey();
    EXPECT_EQ(first.size(), 36);
    EXPECT_EQ(first, first.toUpper());
    EXPECT_EQ(first.count(QLatin1Char('-')), 4);
    EXPECT_NE(first, VeskDatabaseViewTransaction::generatePageKey());
}
