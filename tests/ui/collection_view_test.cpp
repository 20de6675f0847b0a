#include "UiTestSupport.h"

#include <QScrollBar>

using platform::IndexPath;

namespace {

class CollectionViewTest : public uitest::UiTest
{
};

// What each visible cell shows must be its own item.
void expectCellsShowTheirItems(const uitest::TestCollection &collection)
{
    for (TWCollectionViewCell *cell : collection.view->visibleCells()) {
        const std::optional<IndexPath> path = collection.view->indexPathForCell(cell);
        ASSERT_TRUE(path);
        const int id = collection.source.list.items[path->section][path->row];
        EXPECT_EQ(static_cast<uitest::TestCell *>(cell)->title->text(), QStringLiteral("Session %1").arg(id));
        EXPECT_EQ(QRectF(cell->geometry()).translated(0, collection.view->contentOffsetY()),
                  collection.view->collectionViewLayout().layoutAttributesForItem(*path)->frame);
    }
}

// 10,200 sessions in 300 days, scrolled from top to bottom in steps shorter than a screen: the view
// never holds more cell widgets than fit on the screen plus one row.
TEST_F(CollectionViewTest, ScrollingThroughTenThousandSessionsReusesTheCellsOfOneScreen)
{
    const struct
    {
        const char *name;
        uint mode;
        int onScreenPlusOneRow; // rows of 110 (list) or 156 (tiles) points in 524, plus one; x columns
    } cases[] = {
        {"list", ClipCollectionViewLayoutDelegate::List, 5 + 1},
        {"tiles", ClipCollectionViewLayoutDelegate::Tiles, (4 + 1) * 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        uitest::TestCollection collection(listtest::makeList(300, 34), QSize(320, 524));
        collection.setMode(c.mode);
        collection.view->invalidateLayout();
        collection.view->layoutIfNeeded();
        const int end = collection.view->verticalScrollBar()->maximum();
        ASSERT_GT(end, 300 * 34 * 50);
        int steps = 0;
        for (int y = 0; y <= end; y += 263, ++steps) {
            collection.view->setContentOffsetY(y);
            if (steps % 97 == 0)
                expectCellsShowTheirItems(collection);
        }
        collection.view->setContentOffsetY(end);
        expectCellsShowTheirItems(collection);
        EXPECT_LE(collection.view->numberOfCellsCreated(), c.onScreenPlusOneRow);
        EXPECT_GT(collection.cellRequests, 10000) << "every item was shown on the way";
    }
}

TEST_F(CollectionViewTest, CellsStayWithTheirItemsAcrossABatchAndChangedItemsAreAskedAgain)
{
    uitest::TestCollection collection(listtest::makeList(2, 3), QSize(320, 524));
    uitest::TestCell *third = collection.cellAt({0, 2});
    uitest::TestCell *second = collection.cellAt({0, 1});
    ASSERT_TRUE(third && second);
    third->setRevealed(true);

    // The first session of the first day goes; the second is changed.
    const listtest::SectionedList before = collection.source.list;
    collection.source.list.items[0].erase(collection.source.list.items[0].begin());
    const int requests = collection.cellRequests;
    ASSERT_TRUE(collection.model->performBatchUpdates(
        listtest::diff(before, collection.source.list, {before.items[0][1]}).batch));
    collection.view->layoutIfNeeded();

    EXPECT_EQ(collection.cellAt({0, 1}), third) << "the moved-up cell keeps its widget";
    EXPECT_TRUE(third->isRevealed()) << "and its state";
    EXPECT_EQ(third->geometry().y(), 28 + 110);
    // Asked for: the changed item, and the third session of the second day, which moved into view.
    EXPECT_EQ(collection.cellRequests, requests + 2);
    expectCellsShowTheirItems(collection);
    EXPECT_EQ(collection.view->visibleCells().size(), 5);

    // A reset gives every item a fresh cell.
    collection.model->reloadData();
    collection.view->layoutIfNeeded();
    EXPECT_FALSE(collection.cellAt({0, 1})->isRevealed());
    expectCellsShowTheirItems(collection);
}

TEST_F(CollectionViewTest, TheDayHeaderIsPinnedAboveTheCellsWhileItsDayScrolls)
{
    uitest::TestCollection collection(listtest::makeList(3, 3), QSize(320, 524));
    uitest::saveScreenshot(collection.view.get(), QStringLiteral("collection_list_phone_top"));
    collection.view->setContentOffsetY(120);
    TWCollectionReusableView *header = collection.view->sectionHeaderForSection(0);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->geometry(), QRect(0, 0, 320, 20));
    // The header lies over the cell that scrolls under it.
    QWidget *top = collection.view->viewport()->childAt(QPoint(150, 10));
    EXPECT_TRUE(top == header || header->isAncestorOf(top));
    EXPECT_EQ(static_cast<ClipSessionHeaderView *>(header)->dateLabel()->text(), QStringLiteral("Day 1"));
    uitest::saveScreenshot(collection.view.get(), QStringLiteral("collection_list_phone_scrolled"));

    // Pushed up by the second day's header, then gone with its day.
    collection.view->setContentOffsetY(350);
    EXPECT_EQ(collection.view->sectionHeaderForSection(0)->geometry().y(), 356 - 20 - 350);
    collection.view->setContentOffsetY(400);
    EXPECT_FALSE(collection.view->sectionHeaderForSection(0));
    EXPECT_EQ(collection.view->sectionHeaderForSection(1)->geometry().y(), 0);
}

TEST_F(CollectionViewTest, TilesOnAPadAndTheWheelScrolls)
{
    uitest::TestCollection collection(listtest::makeList(4, 5), QSize(768, 1024 - 44), true);
    collection.setMode(ClipCollectionViewLayoutDelegate::Tiles);
    collection.view->invalidateLayout();
    collection.view->layoutIfNeeded();
    EXPECT_EQ(collection.cellAt({0, 2})->geometry(), QRect(516, 20 + 16, 240, 240));
    uitest::saveScreenshot(collection.view.get(), QStringLiteral("collection_tiles_pad"));

    QWheelEvent wheel(QPointF(100, 100), collection.view->mapToGlobal(QPointF(100, 100)), QPoint(),
                      QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(collection.view->viewport(), &wheel);
    EXPECT_GT(collection.view->contentOffsetY(), 0);

    const qreal offset = collection.view->contentOffsetY();
    collection.view->setScrollEnabled(false);
    QApplication::sendEvent(collection.view->viewport(), &wheel);
    uitest::drag(collection.view->viewport(), QPoint(384, 600), QPoint(384, 300));
    EXPECT_EQ(collection.view->contentOffsetY(), offset);
}

} // namespace
