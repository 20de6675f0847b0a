// The program's own alerts (another program's request while signed out, a disk that refuses clips)
// come while the user works in another program: they show over the program's window and leave the
// user where they are, since the watcher clips only while the program is in the background. Once the
// user comes to the window, they are its questions as any other alert: above it, with the keyboard.
#include "RoadTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace std::chrono_literals;
using roadtest::Road;
using roadtest::Widget;

const QString kNotLoggedIn = QStringLiteral("Not logged in");

// The program started signed out, its sign-in button ready.
std::optional<Widget> startSignedOut(Road &road)
{
    road.startProgram();
    return road.waitForSettled(
        [](const Widget &w) { return w.text == QLatin1String("Sign in with Evernote") && w.enabled; },
        QStringLiteral("the sign-in button"));
}

// The alert saying the program is signed out, when it is the active window.
std::optional<Widget> activeAlert(const Road &road)
{
    return road.find([](const Widget &w) {
        return w.className == QLatin1String("QMessageBox") && w.text == kNotLoggedIn && w.active;
    });
}

// The alert is the active window and a control of it has the keyboard.
bool alertHasTheKeyboard(const Road &road)
{
    const std::optional<Widget> box = activeAlert(road);
    const std::optional<Widget> focused = road.find([](const Widget &w) { return w.focus; });
    return box && focused && box->rect.contains(focused->rect);
}

// Another program asks for a clip while the user works in it: the program, signed out, says so.
void requestAClipFromTheOtherProgram(Road &road)
{
    road.activateOtherWindow();
    QByteArray said;
    EXPECT_EQ(road.startProgramAgain({QStringLiteral("tarnwick://x-callback-url/clip")}, &said),
              std::optional<int>(0))
        << said.right(3000).toStdString();
}

TEST(CoreAlert, AnAlertOfTheProgramsOwnLeavesTheUserInTheOtherProgram)
{
    Road road(QStringLiteral("core-alert"));
    ASSERT_TRUE(startSignedOut(road));
    // The windows the program shows besides its own.
    const auto alertsOpen = [&] { return size_t(std::max<qsizetype>(road.programWindowIds().size() - 1, 0)); };
    // Each request while signed out is told in an alert of its own; each time the user stays.
    for (int request = 1; request <= 4; ++request) {
        SCOPED_TRACE(request);
        requestAClipFromTheOtherProgram(road);
        ASSERT_TRUE(road.waitUntil([&] { return alertsOpen() == size_t(request); }))
            << road.describe().toStdString();
        // The window manager answers a window that asks for the focus within a moment.
        road.waitUntil([] { return false; }, 2s);
        EXPECT_TRUE(road.otherWindowIsActive()) << "the alert took the user from the other program";
        EXPECT_FALSE(road.programApplicationIsActive()) << road.dump().toStdString();
    }
    road.screenshot(QStringLiteral("core-alert-over-the-window"));

    // Over its window, where the user answers it with a click.
    const auto expectAlertsAboveTheWindow = [&] {
        const QStringList ids = road.programWindowIds();
        const QStringList stacking = road.stackingOrder();
        ASSERT_GT(ids.size(), 1);
        for (const QString &alert : ids.mid(1))
            EXPECT_GT(stacking.indexOf(alert), stacking.indexOf(ids.value(0)))
                << stacking.join(' ').toStdString();
    };
    expectAlertsAboveTheWindow();
    for (int request = 4; request >= 3; --request) {
        SCOPED_TRACE(request);
        const std::optional<Widget> ok = road.waitForSettled(
            roadtest::ofClassWithText(QStringLiteral("QPushButton"), QStringLiteral("OK")),
            QStringLiteral("OK"));
        ASSERT_TRUE(ok);
        road.click(ok->center());
        ASSERT_TRUE(road.waitUntil([&] { return alertsOpen() == size_t(request) - 1; }))
            << road.describe().toStdString();
        // Answered, the alert leaves the user in the program they came from, and the program knows
        // it is in the background again (so the watcher clips what is copied there).
        EXPECT_TRUE(road.waitUntil([&] { return road.otherWindowIsActive(); }));
        EXPECT_TRUE(road.waitUntil([&] { return !road.programApplicationIsActive(); }, 5s))
            << "the program takes itself for the active one: " << road.dump().toStdString();
    }

    // The user comes to the window, here with a click on its sign-in button: the click does nothing
    // (the window takes no input while an alert is open), the alerts stay above it, and the keyboard
    // goes to one of them; Tab stays in it, and Return answers it.
    const std::optional<Widget> signIn = road.find(roadtest::withText(QStringLiteral("Sign in with Evernote")));
    ASSERT_TRUE(signIn);
    road.click(signIn->center());
    ASSERT_TRUE(road.waitUntil([&] { return alertHasTheKeyboard(road); })) << road.dump().toStdString();
    expectAlertsAboveTheWindow();
    road.screenshot(QStringLiteral("core-alert-the-user-clicked-the-window"));
    road.key(QStringLiteral("Tab"));
    ASSERT_TRUE(road.waitUntil([&] { return alertHasTheKeyboard(road); })) << road.dump().toStdString();
    EXPECT_FALSE(road.find(roadtest::isWebView)) << "the click on the window under the alert started a sign-in";
    EXPECT_TRUE(road.find(roadtest::withText(QStringLiteral("Sign in with Evernote"))));
    road.key(QStringLiteral("Return"));
    ASSERT_TRUE(road.waitUntil([&] { return alertsOpen() == 1; })) << road.describe().toStdString();
    ASSERT_TRUE(road.waitUntil([&] { return alertHasTheKeyboard(road); })) << road.dump().toStdString();

    // Away again and back through a pager (as Alt+Tab): the last alert has the keyboard, and Escape
    // answers it; the window is the user's again.
    road.activateOtherWindow();
    EXPECT_TRUE(road.waitUntil([&] { return !road.programApplicationIsActive(); }, 5s)) << road.dump().toStdString();
    road.activateProgram();
    ASSERT_TRUE(road.waitUntil([&] { return alertHasTheKeyboard(road); })) << road.dump().toStdString();
    expectAlertsAboveTheWindow();
    road.screenshot(QStringLiteral("core-alert-the-user-came-to-the-window"));
    road.key(QStringLiteral("Escape"));
    ASSERT_TRUE(road.waitUntil([&] { return alertsOpen() == 0; })) << road.describe().toStdString();
    EXPECT_TRUE(road.waitUntil([&] { return road.programIsActive(); })) << "the window is the user's again";
    roadtest::closeAndExpectACleanEnd(road);
}

} // namespace

// An alert minimised on its own while the user is elsewhere must not leave its window taking nothing
// with nothing to show why: once the user comes back to the window, the alert is over it again.
TEST(CoreAlert, AnAlertMinimisedInTheBackgroundIsOverItsWindowWhenTheUserComesBack)
{
    Road road(QStringLiteral("core-alert-minimised"));
    ASSERT_TRUE(startSignedOut(road));
    requestAClipFromTheOtherProgram(road);
    ASSERT_TRUE(road.waitUntil([&] { return road.programWindowIds().size() == 2; })) << road.describe().toStdString();
    const QString alert = road.programWindowIds().value(1);
    EXPECT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("windowminimize"), alert}), 0);
    ASSERT_TRUE(road.waitUntil([&] { return !road.programWindowIds().contains(alert); }))
        << road.describe().toStdString();

    road.activateProgram();
    ASSERT_TRUE(road.waitUntil([&] { return activeAlert(road) && road.programWindowIds().contains(alert); }))
        << road.dump().toStdString();
    road.screenshot(QStringLiteral("core-alert-minimised-and-back"));
    road.key(QStringLiteral("Return"));
    ASSERT_TRUE(road.waitUntil([&] { return road.programWindowIds().size() == 1; })) << road.describe().toStdString();
    roadtest::closeAndExpectACleanEnd(road);
}

// Keys pressed the moment the user is back at the window, before the alert has taken the keyboard,
// go to no control of the window: here Space, which would start the sign-in (in the alert, it answers it).
TEST(CoreAlert, KeysPressedAsTheUserComesBackDoNothingInTheWindowUnderTheAlert)
{
    Road road(QStringLiteral("core-alert-keys"));
    ASSERT_TRUE(startSignedOut(road));
    // The sign-in button has the keyboard in the window.
    road.key(QStringLiteral("Tab"));
    ASSERT_TRUE(road.waitUntil([&] {
        const std::optional<Widget> signIn =
            road.find(roadtest::withText(QStringLiteral("Sign in with Evernote")));
        return signIn && signIn->focus;
    })) << road.dump().toStdString();
    requestAClipFromTheOtherProgram(road);
    ASSERT_TRUE(road.waitUntil([&] { return road.programWindowIds().size() == 2; })) << road.describe().toStdString();

    // The program is held still while the user comes back and presses Space, so the key is the
    // window's for certain (the window manager gives the window the keyboard; the alert takes it only
    // once the program has heard of that): pressed a moment later, it would be the alert's.
    road.pauseProgram();
    // Bounded: a window manager that waited for the stopped program would hold the test for good.
    EXPECT_EQ(QProcess::execute(QStringLiteral("timeout"),
                                {QStringLiteral("30"), QStringLiteral("xdotool"), QStringLiteral("windowactivate"),
                                 QStringLiteral("--sync"), road.programWindowId()}),
              0)
        << "the window was not made active while the program was stopped";
    EXPECT_EQ(road.focusedWindowId(), road.programWindowId()) << "the key would not go to the window";
    const qsizetype said = road.programAllOutput().size();
    road.key(QStringLiteral("space"));
    road.continueProgram();

    // The window got the key and ignored it; the alert, open still, takes the keyboard.
    const auto saidSincePress = [&] { return road.programAllOutput().mid(said); };
    EXPECT_TRUE(road.waitUntil([&] {
        return saidSincePress().contains("a key press at a window under an alert is ignored");
    })) << "the window was not given the key: "
        << saidSincePress().toStdString();
    ASSERT_TRUE(road.waitUntil([&] { return alertHasTheKeyboard(road); }))
        << "the alert is not open with the keyboard: " << road.dump().toStdString();
    EXPECT_FALSE(road.find(roadtest::isWebView)) << "a key pressed under the alert started a sign-in";
    EXPECT_TRUE(road.find(roadtest::withText(QStringLiteral("Sign in with Evernote"))));
    road.screenshot(QStringLiteral("core-alert-keys-at-once"));

    road.key(QStringLiteral("Return"));
    ASSERT_TRUE(road.waitUntil([&] { return road.programWindowIds().size() == 1; }))
        << road.describe().toStdString();
    EXPECT_FALSE(road.find(roadtest::isWebView)) << "answering the alert started a sign-in";
    roadtest::closeAndExpectACleanEnd(road);
}

// A click on the window under the "Pasteboard Found" question is refused, as any under an alert; the
// keys still go to the question: Tab moves between its buttons, and Escape answers it.
TEST(CoreAlert, AQuestionKeepsTheKeyboardAfterARefusedClickOnTheWindowUnderIt)
{
    Road road(QStringLiteral("core-alert-refused-click"));
    road.startProgram();
    ASSERT_NO_FATAL_FAILURE(roadtest::signIn(road));
    // A session clipped from another program, opened; a copy made while the window is in front is not
    // taken: back on the list, the program asks about it.
    const QString clipped = QStringLiteral("Copied in another program.");
    road.activateOtherWindow();
    road.copyWithXclip(clipped.toUtf8(), QStringLiteral("UTF8_STRING"));
    ASSERT_TRUE(road.waitForSessions(1));
    road.activateProgram();
    const std::optional<Widget> cell =
        road.waitForSettled([&] { return road.cellShowing(clipped); }, QStringLiteral("the session"));
    ASSERT_TRUE(cell);
    road.click(cell->center());
    const std::optional<Widget> back = road.waitForSettled(
        [&](const Widget &w) {
            return w.text.contains(QLatin1String("Back")) && w.enabled &&
                   w.rect.top() < road.programWindowRect().top() + 44;
        },
        QStringLiteral("the session page's Back"));
    ASSERT_TRUE(back);
    road.copyWithXclip(QByteArrayLiteral("Copied while the window was in front."),
                       QStringLiteral("UTF8_STRING"));
    road.click(back->center());
    ASSERT_TRUE(road.waitForSettled(roadtest::withText(QStringLiteral("Pasteboard Found")),
                                    QStringLiteral("the question")));
    // Brought back as from the taskbar or Alt-Tab, the question has the keyboard.
    road.activateOtherWindow();
    road.activateProgram();
    const std::optional<Widget> main = road.find(roadtest::ofClass(QStringLiteral("TWMainWindow")));
    const std::optional<Widget> box = road.find(roadtest::ofClass(QStringLiteral("QMessageBox")));
    ASSERT_TRUE(main && box) << road.describe().toStdString();
    const auto inTheBox = [&](const Widget &w) { return box->rect.contains(w.rect.center()); };
    const auto focused = [&] { return road.find([](const Widget &w) { return w.focus; }); };
    ASSERT_TRUE(road.waitUntil([&] {
        const std::optional<Widget> focus = focused();
        return focus && inTheBox(*focus);
    })) << road.dump().toStdString();

    const QPoint away(main->rect.left() + 30, main->rect.bottom() - 30);
    ASSERT_FALSE(box->rect.contains(away));
    road.click(away);
    road.waitUntil([] { return false; }, 1s);
    road.screenshot(QStringLiteral("core-alert-refused-click"));
    const std::optional<Widget> before = focused();
    road.key(QStringLiteral("Tab"));
    EXPECT_TRUE(road.waitUntil(
        [&] {
            const std::optional<Widget> now = focused();
            return now && inTheBox(*now) && (!before || !roadtest::sameWidget(*before, *now));
        },
        5s))
        << "after a refused click the keys do not reach the question; the focus is on "
        << road.dump().toStdString();
    road.key(QStringLiteral("shift+Tab"));
    road.key(QStringLiteral("Escape"));
    ASSERT_TRUE(road.waitUntil([&] {
        return !road.find(roadtest::withText(QStringLiteral("Pasteboard Found")));
    })) << "Escape did not answer the question: "
        << road.describe().toStdString();
    roadtest::closeAndExpectACleanEnd(road);
}
