#include "UiTestSupport.h"
#include "Views/ClipCollectionViewLayoutDelegate.h"
#include "Views/TWCollectionViewFlowLayout.h"

#include <cmath>
#include <limits>

using platform::IndexPath;
using Attributes = TWCollectionViewLayoutAttributes;

namespace {

// The collection's sections with `counts` items each, laid out `width` points wide as the clip
// collection lays them out in `mode`.
TWCollectionViewFlowLayout clipLayout(qreal width, bool pad, uint mode, const std::vector<int> &counts)
{
    ClipCollectionViewLayoutDelegate delegate(pad);
    delegate.setMode(mode);
    std::vector<TWCollectionViewFlowLayout::Section> sections;
    for (int s = 0; s < int(counts.size()); ++s)
        sections.push_back({counts[size_t(s)], delegate.sizeForItemAtIndexPath(width, {quint32(s), 0}),
                            delegate.insetForSectionAtIndex(s),
                            delegate.referenceSizeForHeaderInSection(width, s).height()});
    TWCollectionViewFlowLayout layout;
    layout.prepareLayout(width, sections);
    return layout;
}

std::vector<qreal> columnsOfFirstRow(const TWCollectionViewFlowLayout &layout)
{
    std::vector<qreal> xs;
    for (quint32 item = 0; item < quint32(layout.numberOfColumnsInSection(0)); ++item)
        xs.push_back(layout.layoutAttributesForItem({0, item})->frame.x());
    return xs;
}

TEST(CollectionLayoutTest, TheClipLayoutDelegateAnswersPerModeAndIdiom)
{
    const struct
    {
        bool pad;
        uint mode;
        QSizeF item;
        QMarginsF inset; // left, top, right, bottom
    } cases[] = {
        {false, ClipCollectionViewLayoutDelegate::List, {304, 100}, {8, 8, 8, 8}},
        {true, ClipCollectionViewLayoutDelegate::List, {304, 100}, {8, 8, 8, 8}},
        {false, ClipCollectionViewLayoutDelegate::Tiles, {146, 146}, {8, 8, 8, 8}},
        {true, ClipCollectionViewLayoutDelegate::Tiles, {240, 240}, {12, 16, 12, 16}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "pad " << c.pad << " mode " << c.mode);
        ClipCollectionViewLayoutDelegate delegate(c.pad);
        delegate.setMode(c.mode);
        EXPECT_EQ(delegate.sizeForItemAtIndexPath(320, {0, 0}), c.item);
        EXPECT_EQ(delegate.insetForSectionAtIndex(0), c.inset);
        EXPECT_EQ(delegate.referenceSizeForHeaderInSection(320, 0), QSizeF(320, 20));
    }

    ClipCollectionViewLayoutDelegate delegate(false);
    std::vector<uint> changes;
    QObject::connect(&delegate, &ClipCollectionViewLayoutDelegate::modeChanged,
                     [&](uint mode) { changes.push_back(mode); });
    delegate.setMode(ClipCollectionViewLayoutDelegate::Tiles);
    delegate.setMode(ClipCollectionViewLayoutDelegate::Tiles);
    EXPECT_EQ(changes, std::vector<uint>{ClipCollectionViewLayoutDelegate::Tiles});
}

TEST(CollectionLayoutTest, ItemsPerRowOnPhoneAndPad)
{
    const auto phoneList = clipLayout(320, false, ClipCollectionViewLayoutDelegate::List, {3});
    EXPECT_EQ(phoneList.layoutAttributesForItem({0, 0})->frame, QRectF(8, 28, 304, 100));
    EXPECT_EQ(phoneList.layoutAttributesForItem({0, 1})->frame, QRectF(8, 138, 304, 100));
    EXPECT_EQ(phoneList.numberOfColumnsInSection(0), 1);

    // 146 + 10 + 146 fits in 304: two tiles a row, spread to the insets.
    const auto phoneTiles = clipLayout(320, false, ClipCollectionViewLayoutDelegate::Tiles, {5});
    EXPECT_EQ(columnsOfFirstRow(phoneTiles), (std::vector<qreal>{8, 166}));
    EXPECT_EQ(phoneTiles.layoutAttributesForItem({0, 4})->frame, QRectF(8, 28 + 2 * 156, 146, 146));

    // 3 x 240 + 2 x 10 fits in 744; 4 x 240 + 3 x 10 in 1000.
    const auto portrait = clipLayout(768, true, ClipCollectionViewLayoutDelegate::Tiles, {7});
    EXPECT_EQ(columnsOfFirstRow(portrait), (std::vector<qreal>{12, 264, 516}));
    const auto landscape = clipLayout(1024, true, ClipCollectionViewLayoutDelegate::Tiles, {7});
    EXPECT_EQ(landscape.numberOfColumnsInSection(0), 4);
    EXPECT_DOUBLE_EQ(landscape.layoutAttributesForItem({0, 3})->frame.right(), 1024 - 12);
    // A last short row keeps the columns of the full rows.
    EXPECT_EQ(landscape.layoutAttributesForItem({0, 5})->frame.x(),
              landscape.layoutAttributesForItem({0, 1})->frame.x());

    // A lone item a row is centred.
    TWCollectionViewFlowLayout narrow;
    narrow.prepareLayout(320, {{2, {200, 50}, {}, 0}});
    EXPECT_EQ(narrow.layoutAttributesForItem({0, 1})->frame, QRectF(60, 60, 200, 50));
    EXPECT_FALSE(narrow.layoutAttributesForItem({0, 2}));
    EXPECT_FALSE(narrow.layoutAttributesForItem({1, 0}));
}

// Three days of 3, 2 and 4 sessions in the phone's list: the days begin at 0, 356 and 602 and the
// content ends at 1068.
TEST(CollectionLayoutTest, PinnedHeadersFollowTheFormula)
{
    const auto layout = clipLayout(320, false, ClipCollectionViewLayoutDelegate::List, {3, 2, 4});
    const qreal natural[] = {0, 356, 602};
    ASSERT_EQ(layout.collectionViewContentSize(), QSizeF(320, 1068));
    for (int s = 0; s < 3; ++s)
        ASSERT_EQ(layout.layoutAttributesForSectionHeader(s, 0)->frame.y(), natural[s]);

    for (qreal offset = 0; offset <= 1068; offset += 7) {
        SCOPED_TRACE(offset);
        for (int s = 0; s < 3; ++s) {
            const qreal next = s < 2 ? natural[s + 1] : std::numeric_limits<qreal>::infinity();
            const auto header = layout.layoutAttributesForSectionHeader(s, offset);
            ASSERT_TRUE(header);
            EXPECT_EQ(header->frame, QRectF(0, std::min(std::max(offset, natural[s]), next - 20), 320, 20));
            EXPECT_EQ(header->zIndex, 1024);
            EXPECT_EQ(header->indexPath, (IndexPath{quint32(s), 0}));
        }
    }
    EXPECT_FALSE(layout.layoutAttributesForSectionHeader(3, 0));
}

// The headers in the answer for the visible area of a phone below its bar (524 points), as
// (section, y) pairs.
TEST(CollectionLayoutTest, ElementsInRectGiveHeadersOnlyForSectionsInView)
{
    const auto layout = clipLayout(320, false, ClipCollectionViewLayoutDelegate::List, {3, 2, 4});
    const struct
    {
        qreal offset;
        std::vector<std::pair<int, qreal>> headers;
        int firstCellSection;
    } cases[] = {
        {0, {{0, 0}, {1, 356}}, 0},
        {100, {{0, 100}, {1, 356}, {2, 602}}, 0}, // the third day's header shows above its first row
        {340, {{0, 336}, {1, 356}, {2, 602}}, 0}, // the first day's header is pushed up by the second's
        {500, {{1, 500}, {2, 602}}, 1},           // the first day is out of view: no header for it
        {900, {{2, 900}}, 2},                     // the last day's header stays pinned
        {5000, {}, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.offset);
        const QRectF visible(0, c.offset, 320, 524);
        const auto elements = layout.layoutAttributesForElementsInRect(visible, c.offset);
        std::vector<std::pair<int, qreal>> headers;
        bool headersStarted = false;
        for (const Attributes &element : elements) {
            if (element.category == Attributes::Category::SectionHeader) {
                headersStarted = true;
                headers.emplace_back(int(element.indexPath.section), element.frame.y());
            } else {
                EXPECT_FALSE(headersStarted) << "cells come before headers";
                EXPECT_TRUE(element.frame.intersects(visible));
            }
        }
        EXPECT_EQ(headers, c.headers);
        if (c.firstCellSection >= 0)
            EXPECT_EQ(int(elements.front().indexPath.section), c.firstCellSection);
        else
            EXPECT_TRUE(elements.empty());
    }

    // Every item that meets the rectangle is in the answer, and no other.
    const auto elements = layout.layoutAttributesForElementsInRect(QRectF(0, 130, 320, 240), 130);
    std::vector<IndexPath> cells;
    for (const Attributes &element : elements) {
        if (element.category == Attributes::Category::Cell)
            cells.push_back(element.indexPath);
    }
    EXPECT_EQ(cells, (std::vector<IndexPath>{{0, 1}, {0, 2}}));
}

TEST(CollectionLayoutTest, TheItemUnderAPoint)
{
    const auto layout = clipLayout(320, false, ClipCollectionViewLayoutDelegate::Tiles, {3, 2});
    EXPECT_EQ(layout.indexPathForItemAtPoint({10, 30}), (IndexPath{0, 0}));
    EXPECT_EQ(layout.indexPathForItemAtPoint({170, 30}), (IndexPath{0, 1}));
    EXPECT_EQ(layout.indexPathForItemAtPoint({10, 28 + 156}), (IndexPath{0, 2}));
    EXPECT_FALSE(layout.indexPathForItemAtPoint({160, 30}));       // between two tiles
    EXPECT_FALSE(layout.indexPathForItemAtPoint({170, 28 + 156})); // past the last tile of the row
    EXPECT_FALSE(layout.indexPathForItemAtPoint({10, 10}));        // on the header
    EXPECT_FALSE(layout.indexPathForItemAtPoint({10, 10000}));
}

} // namespace
