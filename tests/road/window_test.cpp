// The program's window destroyed by another program (a tool, a desktop gone wrong) instead of being
// closed: the program, still running and clipping, makes its window again, pages and all, and a second
// start brings that window to the front.
#include "RoadTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using roadtest::Road;
using roadtest::Widget;
using roadtest::withText;

bool isSignInPage(const Widget &widget)
{
    return widget.className == QLatin1String("QWebEngineView");
}

class LostWindow : public ::testing::Test
{
protected:
    // The window's sign-in page shown and drawn.
    void expectSignInPageDrawn(const QString &when)
    {
        const std::optional<Widget> page =
            m_road.waitForSettled(isSignInPage, QStringLiteral("the sign-in page"));
        ASSERT_TRUE(page) << when.toStdString();
        EXPECT_TRUE(m_road.waitUntil([&] { return roadtest::darkPixels(m_road.capture(page->rect)) > 100; }))
            << "the sign-in page stays blank " << when.toStdString();
    }

    // Another start while the program runs (another program's window active) hands over to it and
    // ends; the program's window comes to the front.
    void expectSecondStartShowsTheWindow()
    {
        QByteArray said;
        const std::optional<int> status = m_road.startProgramAgain(&said);
        EXPECT_EQ(status, std::optional<int>(0)) << said.right(3000).toStdString();
        EXPECT_TRUE(m_road.programRunning());
        EXPECT_TRUE(m_road.findProgramWindow(5s)) << "no window of the program is shown";
        EXPECT_TRUE(m_road.waitUntil([&] { return m_road.programIsActive(); }, 20s))
            << "the second start did not bring the window to the front";
    }

    Road m_road;
};

TEST_F(LostWindow, AWindowDestroyedFromOutsideIsMadeAgainAndASecondStartShowsIt)
{
    m_road.startProgram();
    const std::optional<Widget> signIn = m_road.waitForSettled(
        withText(QStringLiteral("Sign in with Evernote")), QStringLiteral("the sign-in button"));
    ASSERT_TRUE(signIn);
    m_road.click(signIn->center());
    ASSERT_NO_FATAL_FAILURE(expectSignInPageDrawn(QStringLiteral("at first")));
    m_road.screenshot(QStringLiteral("window-1-shown"));

    const QString destroyed = m_road.programWindowId();
    m_road.destroyProgramWindowFromOutside();
    ASSERT_TRUE(m_road.findProgramWindow(30s)) << "no window came back:\n"
                                               << m_road.programOutput().toStdString();
    EXPECT_NE(m_road.programWindowId(), destroyed);
    EXPECT_TRUE(m_road.programRunning());
    ASSERT_NO_FATAL_FAILURE(expectSignInPageDrawn(QStringLiteral("once the window was made again")));
    m_road.screenshot(QStringLiteral("window-2-made-again"));

    m_road.activateOtherWindow();
    expectSecondStartShowsTheWindow();
    m_road.screenshot(QStringLiteral("window-3-second-start"));

    // Destroyed again and started again at once: whichever comes first, a window is shown. The other
    // window is made active before the loss: made active after it, it can be so before the program
    // has made its window again, which the window manager then makes active as it maps it.
    m_road.activateOtherWindow();
    m_road.destroyProgramWindowFromOutside();
    expectSecondStartShowsTheWindow();
    ASSERT_NO_FATAL_FAILURE(expectSignInPageDrawn(QStringLiteral("after the second loss")));
    m_road.screenshot(QStringLiteral("window-4-destroyed-and-started-again"));

    // Closed as the user closes it, the program still ends cleanly.
    m_road.activateProgram();
    m_road.key(QStringLiteral("alt+F4"));
    const std::optional<int> status = m_road.waitForProgramExit(120s);
    const QByteArray output = m_road.programAllOutput();
    EXPECT_EQ(status, std::optional<int>(0)) << output.right(6000).toStdString();
    for (const char *report : {"AddressSanitizer", "runtime error:", "UndefinedBehaviorSanitizer"})
        EXPECT_FALSE(output.contains(report)) << output.right(20000).toStdString();
}

// The window system tells no one that a destroyed window has lost the focus: the program, whose
// window was active, must not go on believing it is once another program's window is.
TEST_F(LostWindow, AnActiveWindowDestroyedFromOutsideLeavesTheProgramInactiveOnceAnotherIsActive)
{
    m_road.startProgram();
    ASSERT_TRUE(m_road.waitForSettled(withText(QStringLiteral("Sign in with Evernote")),
                                      QStringLiteral("the sign-in button")));
    m_road.activateProgram();
    ASSERT_TRUE(m_road.programApplicationIsActive());

    // The other window is active before the program hears of its loss, as on a loaded machine.
    const QString destroyed = m_road.programWindowId();
    ASSERT_NO_FATAL_FAILURE(m_road.pauseProgram());
    m_road.destroyProgramWindowFromOutside();
    m_road.clickOtherWindow();
    ASSERT_NO_FATAL_FAILURE(m_road.continueProgram());
    ASSERT_TRUE(m_road.findProgramWindow(30s)) << "no window came back:\n"
                                               << m_road.programOutput().toStdString();
    EXPECT_NE(m_road.programWindowId(), destroyed);
    ASSERT_TRUE(m_road.waitForSettled(withText(QStringLiteral("Sign in with Evernote")),
                                      QStringLiteral("the sign-in button once the window was made again")));
    // Whether the window manager gives the new window the focus is its own choice; the program's
    // belief follows what it chose.
    EXPECT_TRUE(m_road.waitUntil([&] {
        return m_road.programApplicationIsActive() == (m_road.activeWindowId() == m_road.programWindowId());
    })) << "active: "
        << m_road.activeWindowId().toStdString() << ", the program says: " << m_road.dump().toStdString();

    m_road.activateOtherWindow();
    EXPECT_TRUE(m_road.waitUntil([&] { return !m_road.programApplicationIsActive(); }))
        << "the program still believes itself active, so it would not clip: " << m_road.dump().toStdString();
}

} // namespace

namespace {

// A window restored after a normal run, now at QT_SCALE_FACTOR=2: its saved 568 points would be
// 1,136 pixels on this 1,024-pixel screen.
TEST_F(LostWindow, AWindowRestoredAtTwiceTheScaleFitsTheScreen)
{
    m_road.startProgram();
    ASSERT_TRUE(m_road.waitForSettled(withText(QStringLiteral("Sign in with Evernote")),
                                      QStringLiteral("the sign-in button")));
    roadtest::closeAndExpectACleanEnd(m_road);

    m_road.setProgramVariable(QStringLiteral("QT_SCALE_FACTOR"), QStringLiteral("2"));
    m_road.startProgram();
    ASSERT_TRUE(m_road.waitForSettled(withText(QStringLiteral("Sign in with Evernote")),
                                      QStringLiteral("the sign-in button")));
    m_road.screenshot(QStringLiteral("window-at-twice-the-scale"));
    const QRect window = m_road.programWindowGeometry();
    ASSERT_FALSE(window.isNull());
    EXPECT_TRUE(QRect(0, 0, 1280, 1024).contains(window))
        << "the window at " << window.x() << "," << window.y() << " " << window.width() << "x" << window.height();
    roadtest::closeAndExpectACleanEnd(m_road);
}

} // namespace
