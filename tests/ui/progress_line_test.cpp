/*
 * Tests a progress line that grows toward a cap and fades out when it is stopped. Its animations
 * are found as named children and driven by hand. Each helper pauses the animation it finds so
 * that the clock no longer moves it. The tests then set a time and read progress, opacity and
 * isAnimating. The cases cover the growth curve and its hold at 0.9, starts from a later progress,
 * stopping with a fade, and the pixels the line paints over its parent.
 */
#include "UiTestSupport.h"
#include "controls/TWPlaceboActivityIndicatorView.h"

#include <QAbstractAnimation>
#include <QPropertyAnimation>

namespace {

// The view's animations are moved by hand: paused, then set to a time.
QPropertyAnimation *growth(TWPlaceboActivityIndicatorView &line)
{
    // findChild returns the first child with this object name. Pausing it leaves setCurrentTime as
    // the only thing that moves the line.
    auto *animation = line.findChild<QPropertyAnimation *>(TWPlaceboProgressViewStrokeEndAnimation);
    if (animation)
        animation->pause();
    return animation;
}

// Sets the growth to `ms`; a line without one fails the test.
void moveGrowthTo(TWPlaceboActivityIndicatorView &line, int ms)
{
    QPropertyAnimation *animation = growth(line);
    // A failed ASSERT here returns only from this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test.
    ASSERT_NE(animation, nullptr) << "the line is not growing";
    animation->setCurrentTime(ms);
}

QAbstractAnimation *fade(TWPlaceboActivityIndicatorView &line)
{
    auto *animation = line.findChild<QAbstractAnimation *>(TWPlaceboProgressViewFadeAnimation);
    if (animation)
        animation->pause();
    return animation;
}

TEST(ProgressLineTest, GrowsFastThenSlowlyToNinetyPercentAndHolds)
{
    const QColor green = TWTheme::sharedTheme().mainColor();
    TWPlaceboActivityIndicatorView line(QRect(0, 99, 304, 1), green, 3.0);
    line.setDirection(TWPlaceboActivityIndicatorView::Horizontal);
    EXPECT_EQ(line.progress(), 0);
    EXPECT_FALSE(line.isAnimating());

    line.startAnimating(0, green);
    EXPECT_TRUE(line.isAnimating());
    QPropertyAnimation *animation = growth(line);
    ASSERT_TRUE(animation);
    // A start from 0 with 3.0 passed to the constructor gives a 3000 ms growth.
    EXPECT_EQ(animation->duration(), 3000);
    const struct
    {
        int ms;
        double low;
        double high;
    } samples[] = {{0, 0, 0}, {750, 0.50, 0.54}, {1500, 0.74, 0.77}, {3000, 0.9, 0.9}};
    for (const auto &sample : samples) {
        SCOPED_TRACE(sample.ms);
        animation->setCurrentTime(sample.ms);
        // The 1e-9 slack absorbs floating-point rounding at the exact bounds 0 and 0.9.
        EXPECT_GE(line.progress(), sample.low - 1e-9);
        EXPECT_LE(line.progress(), sample.high + 1e-9);
    }
    // The loop left the time at 3000, the end of the growth.
    EXPECT_EQ(line.progress(), 0.9) << "it holds at 90 % until it is stopped";
    EXPECT_TRUE(line.isAnimating());
}

TEST(ProgressLineTest, StartedLateItTakesTheShareOfTimeLeft)
{
    TWPlaceboActivityIndicatorView line(QRect(0, 0, 304, 1), Qt::green, 3.0);
    line.startAnimating(0.5);
    QPropertyAnimation *rest = growth(line);
    ASSERT_NE(rest, nullptr);
    // Only the time left is used: 3000 × (1 − 0.5) = 1500 ms.
    EXPECT_EQ(rest->duration(), 1500);

    // At 0.95 the line does not move: from 0.95 to 0.95 in 0.15 s.
    line.startAnimating(0.95);
    QPropertyAnimation *animation = growth(line);
    ASSERT_NE(animation, nullptr);
    // 3000 × (1 − 0.95) = 150 ms, although 0.95 is already above the 0.9 cap.
    EXPECT_EQ(animation->duration(), 150);
    animation->setCurrentTime(75);
    EXPECT_DOUBLE_EQ(line.progress(), 0.95);
    animation->setCurrentTime(150);
    EXPECT_DOUBLE_EQ(line.progress(), 0.95);
    // A count of one shows that the earlier growth was removed rather than kept next to the new
    // one.
    EXPECT_EQ(line.findChildren<QPropertyAnimation *>(TWPlaceboProgressViewStrokeEndAnimation).size(), 1)
        << "a new start replaces the growth";

    // A failed send: full at once, in the error colour.
    const QColor red = TWTheme::sharedTheme().errorColor();
    line.startAnimating(1.0, red);
    EXPECT_EQ(line.progress(), 1.0);
    EXPECT_EQ(line.color(), red);
}

TEST(ProgressLineTest, StoppingRunsToFullLengthWhileFadingOut)
{
    TWPlaceboActivityIndicatorView idle;
    // A default-made line is 4 by 44 and has no animation.
    EXPECT_EQ(idle.geometry(), QRect(0, 0, 4, 44));
    idle.stopAnimating();
    EXPECT_FALSE(fade(idle)) << "a line never started has nothing to stop";
    EXPECT_FALSE(idle.isAnimating());

    TWPlaceboActivityIndicatorView line(QRect(0, 0, 200, 2), Qt::green, 3.0);
    line.setDirection(TWPlaceboActivityIndicatorView::Horizontal);
    line.startAnimating(0);
    ASSERT_NO_FATAL_FAILURE(moveGrowthTo(line, 750));
    const double before = line.progress();
    line.stopAnimating();
    // Stopping removes the growth, so from here only the fade moves progress and opacity.
    EXPECT_FALSE(line.findChild<QPropertyAnimation *>(TWPlaceboProgressViewStrokeEndAnimation));
    QAbstractAnimation *animation = fade(line);
    ASSERT_TRUE(animation);
    // totalDuration also covers a group of animations: 500 ms from stop to gone.
    EXPECT_EQ(animation->totalDuration(), 500);
    animation->setCurrentTime(250);
    EXPECT_GT(line.progress(), before);
    EXPECT_LT(line.progress(), 1.0);
    EXPECT_GT(line.lineOpacity(), 0);
    EXPECT_LT(line.lineOpacity(), 1);
    EXPECT_TRUE(line.isAnimating());
    animation->setCurrentTime(500);
    EXPECT_FALSE(line.isAnimating());
    // At the end of the fade the line resets to progress 0 and opacity 0.
    EXPECT_EQ(line.progress(), 0);
    EXPECT_EQ(line.lineOpacity(), 0);
}

TEST(ProgressLineTest, DrawsTheGrownShareAlongTheMiddleOverWhatLiesBelow)
{
    // The line has no background of its own: on a white cell only the grown share is red.
    QWidget cell;
    cell.resize(100, 100);
    QPalette white = cell.palette();
    white.setColor(QPalette::Window, Qt::white);
    cell.setPalette(white);
    cell.setAutoFillBackground(true);

    // The cell parents both lines and deletes them with itself.
    auto *horizontal = new TWPlaceboActivityIndicatorView(QRect(0, 0, 100, 4), Qt::red, 3.0, &cell);
    horizontal->setDirection(TWPlaceboActivityIndicatorView::Horizontal);
    horizontal->startAnimating(0);
    // At 3000 ms the line holds at 0.9, so 90 of its 100 pixels are drawn: x 85 is red and x 95 is
    // white.
    ASSERT_NO_FATAL_FAILURE(moveGrowthTo(*horizontal, 3000));
    auto *vertical = new TWPlaceboActivityIndicatorView(QRect(48, 0, 4, 100), Qt::red, 3.0, &cell);
    vertical->startAnimating(0.5);
    // Started at 0.5 with the time at 0, it covers the lower half, y 50 to 100.
    ASSERT_NO_FATAL_FAILURE(moveGrowthTo(*vertical, 0));

    const QImage drawn = cell.grab().toImage();
    EXPECT_EQ(drawn.pixelColor(85, 2), QColor(Qt::red));
    EXPECT_EQ(drawn.pixelColor(95, 2), QColor(Qt::white));
    EXPECT_EQ(drawn.pixelColor(50, 60), QColor(Qt::red)) << "a vertical line grows from the bottom";
    EXPECT_EQ(drawn.pixelColor(50, 40), QColor(Qt::white));
}

} // namespace
