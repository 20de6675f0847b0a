/*
 * Exercises swipe-to-reveal cells in a 320 × 524 collection view by dragging and tapping inside
 * its viewport. SetUp subscribes to the will-reveal and will-unreveal notifications from any
 * sender and keeps each note's name and cell. TearDown removes those observers before the fixture
 * goes, because their callbacks capture the fixture. The tests cover the opening threshold, which
 * drag directions open, close or scroll, keeping only one cell open, taps on open and closed
 * cells, and closing silently on reuse.
 */
#include "UiTestSupport.h"
#include "common/TestSupport.h"
#include "platform/NotificationCenter.h"

#include <QSignalSpy>

using platform::IndexPath;

namespace {

// The phone's list of sessions, with the swipe notifications recorded.
class SwipeCellTest : public uitest::UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // The fixture owns the collection, so every test starts with fresh cells and a scroll
        // offset of 0.
        collection = std::make_unique<uitest::TestCollection>(listtest::makeList(3, 6), QSize(320, 524));
        auto &center = platform::NotificationCenter::defaultCenter();
        for (const QString &name : {TWSwipeRevealCollectionViewCellWillRevealNotification,
                                    TWSwipeRevealCollectionViewCellWillUnrevealNotification}) {
            // Observing with a null object takes notes from every cell. Each entry keeps the
            // note's name and its sending cell.
            tokens.push_back(center.addObserver(name, nullptr, [this](const platform::Notification &note) {
                notes.push_back({note.name(), note.object().get<TWSwipeRevealCollectionViewCell>()});
            }));
        }
    }
    void TearDown() override
    {
        for (const platform::ObserverToken &token : tokens)
            platform::NotificationCenter::defaultCenter().removeObserver(token);
        UiTest::TearDown();
    }

    // Cells are addressed in section 0 by row.
    uitest::TestCell *cell(quint32 row) const { return collection->cellAt({0, row}); }
    // The middle of a cell, in the viewport.
    QPoint middle(uitest::TestCell *c) const { return c->geometry().center(); }
    // Drags from the cell's centre by dx and dy, all in viewport coordinates.
    void swipe(uitest::TestCell *c, int dx, int dy = 0)
    {
        uitest::drag(collection->view->viewport(), middle(c), middle(c) + QPoint(dx, dy));
    }

    std::unique_ptr<uitest::TestCollection> collection;
    std::vector<platform::ObserverToken> tokens;
    std::vector<std::pair<QString, TWSwipeRevealCollectionViewCell *>> notes;
};

TEST_F(SwipeCellTest, ADragOpensTheCellPastItsThresholdAndSnapsBackShortOfIt)
{
    uitest::TestCell *first = cell(0);
    ASSERT_TRUE(first);
    // The cell is 304 wide, the width the reveal offsets below are measured against.
    ASSERT_EQ(first->width(), 304);

    // 29 points left is short of the threshold, yet the snap back still posts one will-unreveal
    // note.
    swipe(first, -29);
    EXPECT_FALSE(first->isRevealed());
    EXPECT_EQ(first->contentView()->x(), 0);
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].first, TWSwipeRevealCollectionViewCellWillUnrevealNotification);

    // The spy is attached only now, so it counts just the opening drag.
    QSignalSpy revealed(first, &TWSwipeRevealCollectionViewCell::revealedChanged);
    // 31 points opens the cell, so the threshold lies between 29 and 31.
    swipe(first, -31);
    EXPECT_TRUE(first->isRevealed());
    // The content rests at -75 and uncovers exactly the 75-point action.
    EXPECT_EQ(first->contentView()->geometry(), QRect(-75, 0, 304, 100));
    // The action's left edge is at 304 − 75 = 229, flush with the uncovered strip at the cell's
    // right.
    EXPECT_EQ(first->deleteButton->mapTo(first, QPoint(0, 0)).x(), 304 - 75);
    EXPECT_TRUE(first->tapContentGesture()->isEnabled());
    EXPECT_EQ(revealed.count(), 1);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[1], std::make_pair(TWSwipeRevealCollectionViewCellWillRevealNotification,
                                       static_cast<TWSwipeRevealCollectionViewCell *>(first)));
    EXPECT_EQ(collection->view->contentOffsetY(), 0) << "a sideways drag does not scroll";

    // A drag on an open cell closes it, whichever way it goes.
    swipe(first, -40);
    EXPECT_FALSE(first->isRevealed());
    EXPECT_EQ(first->contentView()->x(), 0);
}

TEST_F(SwipeCellTest, ADragToTheRightLeavesAClosedCellWhereItIs)
{
    uitest::TestCell *first = cell(0);
    QPoint contentDuringDrag;
    QWindow *window = collection->view->window()->windowHandle();
    // Raw press, move and release events are sent through the window, so the content's position
    // can be read mid-drag and not only after release.
    const QPoint start = collection->view->viewport()->mapTo(collection->view.get(), middle(first));
    QTest::mousePress(window, Qt::LeftButton, {}, start);
    QTest::mouseMove(window, start + QPoint(20, 0));
    QTest::mouseMove(window, start + QPoint(60, 0));
    contentDuringDrag = first->contentView()->pos();
    QTest::mouseRelease(window, Qt::LeftButton, {}, start + QPoint(60, 0));
    // The content never moved during a 60-point drag to the right.
    EXPECT_EQ(contentDuringDrag, QPoint(0, 0));
    EXPECT_FALSE(first->isRevealed());
}

TEST_F(SwipeCellTest, AVerticalDragScrollsTheListInstead)
{
    uitest::TestCell *second = cell(1);
    // A mostly vertical drag (3 sideways, 120 up) scrolls by exactly 120. It reveals nothing,
    // posts nothing and selects nothing.
    swipe(second, 3, -120);
    EXPECT_EQ(collection->view->contentOffsetY(), 120);
    EXPECT_FALSE(second->isRevealed());
    EXPECT_EQ(second->contentView()->x(), 0);
    EXPECT_TRUE(notes.empty());
    EXPECT_TRUE(collection->selected.empty());
}

TEST_F(SwipeCellTest, OpeningASecondCellClosesTheFirst)
{
    uitest::TestCell *first = cell(0);
    uitest::TestCell *second = cell(1);
    swipe(first, -60);
    ASSERT_TRUE(first->isRevealed());
    swipe(second, -60);
    EXPECT_TRUE(second->isRevealed());
    // Opening the second cell closes the first and puts its content back at 0.
    EXPECT_FALSE(first->isRevealed());
    EXPECT_EQ(first->contentView()->x(), 0);
    uitest::saveScreenshot(collection->view.get(), QStringLiteral("swipe_open_cell_phone"));
}

TEST_F(SwipeCellTest, TapsCloseAnOpenCellAndSelectAClosedOne)
{
    uitest::TestCell *first = cell(0);
    swipe(first, -60);
    ASSERT_TRUE(first->isRevealed());

    // A tap on the open cell's content closes it and opens nothing.
    uitest::tap(collection->view->viewport(), first->geometry().topLeft() + QPoint(40, 50));
    EXPECT_FALSE(first->isRevealed());
    EXPECT_TRUE(collection->selected.empty());

    // A tap on a closed cell selects it, here row 2 of section 0.
    uitest::tap(collection->view->viewport(), middle(cell(2)));
    EXPECT_EQ(collection->selected, (std::vector<IndexPath>{IndexPath{0, 2}}));

    // The action under an open cell gets its press.
    swipe(first, -60);
    QSignalSpy clicked(first->deleteButton, &QPushButton::clicked);
    // x = 304 − 30 = 274 falls inside the action's span from 229 to 304, so the press reaches the
    // button.
    uitest::tap(collection->view->viewport(), first->geometry().topLeft() + QPoint(304 - 30, 50));
    EXPECT_EQ(clicked.count(), 1);
}

TEST_F(SwipeCellTest, WhileItSlidesTheCellLetsThePointerThroughAndReuseClosesItSilently)
{
    TWAnimation::setEnabled(true);
    uitest::TestCell *first = cell(0);
    // An animated reveal. While it runs the cell lets mouse events pass through it, and it takes
    // them again once the content rests at −75.
    first->setRevealed(true, true);
    EXPECT_TRUE(first->testAttribute(Qt::WA_TransparentForMouseEvents));
    ASSERT_TRUE(
        testsupport::waitFor([&] { return !first->testAttribute(Qt::WA_TransparentForMouseEvents); }));
    EXPECT_EQ(first->contentView()->x(), -75);
    // Animations are switched off again for the rest of the test.
    TWAnimation::setEnabled(false);

    notes.clear();
    // Reuse closes the cell at once, restores the content to the full cell, turns the tap gesture
    // off and posts no note.
    first->prepareForReuse();
    EXPECT_FALSE(first->isRevealed());
    EXPECT_EQ(first->contentView()->geometry(), first->rect());
    EXPECT_FALSE(first->tapContentGesture()->isEnabled());
    EXPECT_TRUE(notes.empty());
}

} // namespace
