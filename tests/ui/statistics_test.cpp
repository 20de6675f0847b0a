/*
 * Checks the statistics screen against a settings file in a temporary directory, using a phone
 * theme. The screen reads the sent-clip count and the review page address once, at construction:
 * later changes to the settings do not show. The layout test hosts the screen in a navigation
 * controller and resizes the window to switch between the portrait and landscape circle sizes. It
 * also calls layoutCircleWithOrientation directly. The review test checks that the button is
 * hidden without a page and named after the page's host when one is set.
 */
#include "Controllers/TWNavigationController.h"
#include "Controllers/TWStatisticViewController.h"
#include "PageCatcher.h"
#include "UiTestSupport.h"
#include "Views/TWCircleView.h"
#include "common/TestSupport.h"

namespace {

// m_dir comes before m_settings because members are built in declaration order and the settings
// path needs the directory.
class StatisticsTest : public uitest::UiTest
{
protected:
    testsupport::TempDir m_dir;
    TWSettings m_settings{m_dir.path(QStringLiteral("settings.conf")), QStringLiteral("1.0")};
    TWTheme m_theme{TWDeviceIdiom::Phone};
};

TEST_F(StatisticsTest, ShowsZeroBeforeAnySendAndTheStoredCountAfter)
{
    TWStatisticViewController fresh(m_theme, m_settings);
    EXPECT_EQ(fresh.usageCountLabel()->text(), QStringLiteral("0"));
    EXPECT_EQ(fresh.title(), QStringLiteral("Statistics"));
    EXPECT_EQ(fresh.topCaptionLabel()->text(), QStringLiteral("You saved"));
    EXPECT_EQ(fresh.bottomCaptionLabel()->text(), QStringLiteral("clips with Tarnwick"));
    // No review page is set by default: no button that could only fail.
    EXPECT_TRUE(fresh.reviewButton()->isHidden());
    // The circle takes its color from the theme handed to the screen.
    EXPECT_EQ(fresh.circleView()->color(), m_theme.mainColor());

    // The count of every version, read when the screen is made and not followed afterwards.
    m_settings.setNumberOfSentClip(1234);
    // The count for the current version is set too, but the label shows the total over every
    // version, 1234.
    m_settings.setNumberOfSentClipWithCurrentVersion(7);
    TWStatisticViewController counted(m_theme, m_settings);
    EXPECT_EQ(counted.usageCountLabel()->text(), QStringLiteral("1234"));
    // Raising the stored count to 1235 leaves the label at 1234.
    m_settings.setNumberOfSentClip(1235);
    EXPECT_EQ(counted.usageCountLabel()->text(), QStringLiteral("1234"));
}

TEST_F(StatisticsTest, CircleIs180TallAnd120WhenTheWindowIsWiderThanHigh)
{
    m_settings.setNumberOfSentClip(42);
    auto *screen = new TWStatisticViewController(m_theme, m_settings);
    TWNavigationController window(screen);
    window.resize(320, 568);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // A 320 × 568 window is taller than wide, which gives the 180 circle.
    EXPECT_EQ(screen->circleView()->size(), QSize(180, 180));

    // Everything sits around the circle: captions above and below, the count in its middle, the
    // button at the bottom.
    const QRect circle = screen->circleView()->geometry();
    EXPECT_LE(std::abs(circle.center().x() - screen->width() / 2), 1);
    // QRect::bottom() is top + height − 1, so bottom() + 1 is the first row below the label.
    // Adding the 10-point gap gives the circle's top.
    EXPECT_EQ(screen->topCaptionLabel()->geometry().bottom() + 1 + 10, circle.top());
    EXPECT_EQ(screen->bottomCaptionLabel()->geometry().top(), circle.bottom() + 1 + 10);
    EXPECT_EQ(screen->usageCountLabel()->geometry().center(), circle.center());
    // The button's lower edge sits 10 points above the bottom of the screen.
    EXPECT_EQ(screen->reviewButton()->geometry().bottom() + 1, screen->height() - 10);
    EXPECT_EQ(screen->reviewButton()->height(), 40);
    uitest::saveScreenshot(&window, QStringLiteral("statistics_portrait"));

    window.resize(568, 320);
    // The test waits for the relayout after the resize instead of checking at once. 568 × 320 is
    // wider than high, which gives 120.
    EXPECT_TRUE(testsupport::waitFor([&] { return screen->circleView()->width() == 120; }));
    EXPECT_EQ(screen->circleView()->size(), QSize(120, 120));
    EXPECT_EQ(screen->usageCountLabel()->geometry().center(), screen->circleView()->geometry().center());
    uitest::saveScreenshot(&window, QStringLiteral("statistics_landscape"));

    window.resize(320, 568);
    EXPECT_TRUE(testsupport::waitFor([&] { return screen->circleView()->width() == 180; }));

    // The orientation decides here, not the window, which is still portrait: the inverted
    // landscape orientation gives 120 and inverted portrait gives 180.
    screen->layoutCircleWithOrientation(Qt::InvertedLandscapeOrientation);
    EXPECT_EQ(screen->circleView()->width(), 120);
    screen->layoutCircleWithOrientation(Qt::InvertedPortraitOrientation);
    EXPECT_EQ(screen->circleView()->width(), 180);
}

TEST_F(StatisticsTest, TheReviewButtonNamesTheReviewPageAndOpensIt)
{
    uitest::PageCatcher pages;
    uitest::RecordingAlertPresenter alerts;
    m_settings.setStorePageAddress(QStringLiteral("https://example.org/tarnwick"));
    TWStatisticViewController screen(m_theme, m_settings);
    screen.setAlertPresenter(&alerts);
    EXPECT_FALSE(screen.reviewButton()->isHidden());
    // The caption names the host of the stored address, "example.org", and not the full path.
    EXPECT_EQ(screen.reviewButton()->text(), QStringLiteral("Review on example.org"));

    // A click opens the stored address as-is and shows no alert.
    screen.reviewButton()->click();
    EXPECT_EQ(pages.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.org/tarnwick"))});
    EXPECT_TRUE(alerts.presented.empty());
}

} // namespace
