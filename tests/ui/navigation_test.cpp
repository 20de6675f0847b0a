/*
 * Exercises the navigation stack, its bar and the message-box alert presenter in real windows.
 * JournalScreen appends one entry per appearance hook to a list the test owns, and a slot on
 * willShowViewController adds "willShow" entries to the same list, so each test can compare the
 * whole order of calls a push or pop makes. Alerts answer through a callback with a button index.
 * One alert test uses xcb to move the X focus away so the program counts as inactive before it
 * raises an alert. Popped screens survive until deferred deletions are flushed, so the tests flush
 * them before checking their QPointers.
 */
#include "Controllers/TWNavigationController.h"
#include "Controllers/TWViewController.h"
#include "UiTestSupport.h"
#include "Views/TWAlertPresenter.h"
#include "Views/TWTheme.h"

#include <QDropEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QSignalSpy>
#include <QToolButton>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

namespace {

// A screen that writes its appearance hooks into a shared journal.
class JournalScreen : public TWViewController
{
public:
    // The journal is only pointed to, so the list must outlive the screen; the title is the name,
    // which makes the willShow entries read "willShow root".
    JournalScreen(const QString &name, QStringList *journal) : m_name(name), m_journal(journal)
    {
        setTitle(name);
    }
    // The animated flag is ignored, so animated and immediate pushes write the same entries.
    void viewWillAppear(bool) override { *m_journal << m_name + ".willAppear"; }
    void viewDidAppear(bool) override { *m_journal << m_name + ".didAppear"; }
    void viewWillDisappear(bool) override { *m_journal << m_name + ".willDisappear"; }
    void viewDidDisappear(bool) override { *m_journal << m_name + ".didDisappear"; }

private:
    QString m_name;
    QStringList *m_journal;
};

class NavigationTest : public uitest::UiTest
{
};

TEST_F(NavigationTest, PushAndPopShowTheTopScreenUnderItsBarAndCallTheHooksAround)
{
    QStringList journal;
    auto *root = new JournalScreen(QStringLiteral("root"), &journal);
    auto *settings = new QToolButton;
    root->setLeftBarButtonItems({settings});
    TWNavigationController navigation(root);
    // Connected before show() so the root's first willShow is recorded too.
    QObject::connect(&navigation, &TWNavigationController::willShowViewController,
                     [&journal](TWViewController *screen) { journal << "willShow " + screen->title(); });
    navigation.resize(320, 568);
    // Neither construction nor resize calls a hook; only show() does.
    EXPECT_TRUE(journal.isEmpty()) << "nothing appears while the stack is not shown";
    navigation.show();
    EXPECT_EQ(journal, QStringList({"willShow root", "root.willAppear", "root.didAppear"}));
    EXPECT_EQ(navigation.navigationBar()->titleLabel()->text(), QStringLiteral("root"));
    EXPECT_FALSE(navigation.navigationBar()->backButton()->isVisible()) << "the root has no way back";
    EXPECT_TRUE(settings->isVisible());

    journal.clear();
    // A QPointer lets the test see the popped screen being deleted.
    QPointer<JournalScreen> preview = new JournalScreen(QStringLiteral("preview"), &journal);
    auto *send = new QToolButton;
    send->setText(QStringLiteral("Send"));
    send->setAutoRaise(true);
    preview->setRightBarButtonItems({send});
    navigation.pushViewController(preview, true);
    // On a push, willShow comes first, then the old top's willDisappear and the new top's
    // willAppear, then both "did" hooks in that same order.
    EXPECT_EQ(journal, QStringList({"willShow preview", "root.willDisappear", "preview.willAppear",
                                    "root.didDisappear", "preview.didAppear"}));
    EXPECT_EQ(navigation.topViewController(), preview.data());
    EXPECT_EQ(preview->navigationController(), &navigation);
    EXPECT_TRUE(preview->isVisible());
    EXPECT_FALSE(root->isVisible());
    EXPECT_EQ(navigation.navigationBar()->titleLabel()->text(), QStringLiteral("preview"));
    EXPECT_TRUE(navigation.navigationBar()->backButton()->isVisible());
    // The back button is labelled with the title of the screen beneath, here ending in "root".
    EXPECT_TRUE(navigation.navigationBar()->backButton()->text().endsWith(QStringLiteral("root")));
    // Drawn in the main colour as the screens' own bar buttons are, wherever the stack is shown.
    EXPECT_EQ(navigation.navigationBar()->backButton()->palette().color(QPalette::ButtonText),
              TWTheme::sharedTheme().mainColor());
    EXPECT_FALSE(settings->isVisible()) << "the root's items leave the bar with it";
    // The hidden item stays a child of the root screen, so it can come back when the root is on
    // top again.
    EXPECT_EQ(settings->parentWidget(), root);
    EXPECT_TRUE(send->isVisible());
    uitest::saveScreenshot(&navigation, QStringLiteral("navigation_pushed_phone"));

    // The back button pops.
    journal.clear();
    navigation.navigationBar()->backButton()->click();
    EXPECT_EQ(journal, QStringList({"willShow root", "preview.willDisappear", "root.willAppear",
                                    "preview.didDisappear", "root.didAppear"}));
    EXPECT_EQ(navigation.viewControllers(), QList<TWViewController *>{root});
    EXPECT_TRUE(settings->isVisible());
    // The popped screen is deleted through a deferred delete, so it only goes once these events
    // are flushed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(preview.isNull()) << "a popped screen is deleted";
    // With only the root left, a pop returns nullptr and the stack stays as it is.
    EXPECT_EQ(navigation.popViewControllerAnimated(false), nullptr) << "the root stays";
}

// A screen that leaves while another covers it (the preview under its notebook picker) takes itself
// and what covers it away; the screen under it shows.
TEST_F(NavigationTest, PoppingACoveredScreenTakesItAndTheScreensAboveIt)
{
    QStringList journal;
    auto *root = new JournalScreen(QStringLiteral("root"), &journal);
    TWNavigationController navigation(root);
    QObject::connect(&navigation, &TWNavigationController::willShowViewController,
                     [&journal](TWViewController *screen) { journal << "willShow " + screen->title(); });
    navigation.resize(320, 568);
    navigation.show();
    QPointer<JournalScreen> preview = new JournalScreen(QStringLiteral("preview"), &journal);
    QPointer<JournalScreen> picker = new JournalScreen(QStringLiteral("picker"), &journal);
    navigation.pushViewController(preview, false);
    navigation.pushViewController(picker, false);
    // A screen that was never pushed; popping it returns false and changes nothing.
    JournalScreen elsewhere(QStringLiteral("elsewhere"), &journal);
    EXPECT_FALSE(navigation.popViewController(&elsewhere, false));
    EXPECT_FALSE(navigation.popViewController(root, false)) << "the root stays";
    EXPECT_EQ(navigation.viewControllers().size(), 3);

    journal.clear();
    // The preview is covered, so none of its hooks run; only the picker, which was on top,
    // disappears, and both are deleted.
    EXPECT_TRUE(navigation.popViewController(preview, false));
    EXPECT_EQ(journal, QStringList({"willShow root", "picker.willDisappear", "root.willAppear",
                                    "picker.didDisappear", "root.didAppear"}));
    EXPECT_EQ(navigation.viewControllers(), QList<TWViewController *>{root});
    EXPECT_TRUE(root->isVisible());
    EXPECT_EQ(navigation.navigationBar()->titleLabel()->text(), QStringLiteral("root"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(preview.isNull());
    EXPECT_TRUE(picker.isNull());
}

TEST_F(NavigationTest, TitlesAreShownAsPlainText)
{
    auto *root = new TWViewController;
    // Markup and an entity in the title must show literally, not be rendered as rich text.
    root->setTitle(QStringLiteral("<b>Clip</b> &amp; more"));
    TWNavigationController navigation(root);
    EXPECT_EQ(navigation.navigationBar()->titleLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(navigation.navigationBar()->titleLabel()->text(), QStringLiteral("<b>Clip</b> &amp; more"));
}

TEST_F(NavigationTest, ABarButtonThatCannotBeUsedLooksFaded)
{
    QWidget bar;
    QToolButton *button = TWNavigationBar::textButton(QStringLiteral("Send"), &bar);
    bar.resize(120, 44);
    button->resize(button->sizeHint());
    bar.show();
    const QColor main = TWTheme::sharedTheme().mainColor();
    // How many pixels carry the main colour at full strength: the letters of a usable button.
    const auto fullStrength = [&] {
        const QImage drawn = button->grab().toImage().convertToFormat(QImage::Format_RGB32);
        int count = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x)
                count += QColor(drawn.pixel(x, y)) == main ? 1 : 0;
        return count;
    };
    EXPECT_GT(fullStrength(), 0);
    button->setEnabled(false);
    // A disabled button is faded, so no pixel keeps the main colour at full strength.
    EXPECT_EQ(fullStrength(), 0) << "a disabled button is drawn as a usable one";
}

TEST_F(NavigationTest, AlertsOpenWithoutBlockingAndAnswerWithTheButtonIndex)
{
    QWidget screen;
    screen.resize(320, 568);
    screen.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
    // The user is in the program (an alert raised while in another one is not modal).
    screen.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&screen));
    TWMessageBoxAlertPresenter presenter;
    std::vector<int> answers;
    // Title, message, cancel button, then the other buttons; the message holds markup to show that
    // it is displayed as plain text.
    const TWAlert prompt{QStringLiteral("Pasteboard Found"),
                         QStringLiteral("Would you like to clip <i>the content</i> in pasteboard?"),
                         QStringLiteral("No"),
                         {QStringLiteral("Clip")}};
    presenter.presentAlert(&screen, prompt, [&answers](int index) { answers.push_back(index); });
    QMessageBox *box = presenter.currentMessageBox();
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->isVisible()) << "presentAlert returned with the alert open";
    // Window-modal, so it blocks only the screen it was raised over.
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    for (QLabel *label : box->findChildren<QLabel *>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_TRUE(box->informativeText().contains(QStringLiteral("<i>the content</i>")));
    uitest::saveScreenshot(box, QStringLiteral("alert_prompt"));

    // The other button answers 1; the cancel button, and Escape, answer 0.
    box->buttons().at(0)->text() == QStringLiteral("Clip") ? box->buttons().at(0)->click()
                                                           : box->buttons().at(1)->click();
    // The second alert is answered with its cancel button, "No", which gives 0.
    presenter.presentAlert(&screen, prompt, [&answers](int index) { answers.push_back(index); });
    for (QAbstractButton *button : presenter.currentMessageBox()->buttons()) {
        if (button->text() == QStringLiteral("No"))
            button->click();
    }
    presenter.presentAlert(&screen, prompt, [&answers](int index) { answers.push_back(index); });
    // Escape on the third alert answers like cancel, giving 0.
    QTest::keyClick(presenter.currentMessageBox(), Qt::Key_Escape);
    // The "Clip" click answered 1; the answers arrive in the order the alerts were closed.
    EXPECT_EQ(answers, (std::vector<int>{1, 0, 0}));
}

// A question asked as a window is shown (a screen asks as it appears, at the program's start) opens
// once the window is on the screen: mapped before it, the window manager does not take it for the
// window's question, so it would not be kept above the window it blocks.
TEST_F(NavigationTest, AnAlertAskedAsItsWindowIsShownOpensOverTheWindowOnceItIsOnTheScreen)
{
    QWidget window;
    // Placed away from the screen's corner, so the later check that the alert's centre lies inside
    // the window tells something.
    window.setGeometry(400, 300, 320, 568);
    window.show();
    TWMessageBoxAlertPresenter presenter;
    int answer = -1;
    // Raised before the window is exposed: the box already exists but must stay hidden until the
    // window is mapped.
    presenter.presentAlert(&window, {QStringLiteral("Pasteboard Found"), QString(), QStringLiteral("No"), {}},
                           [&answer](int index) { answer = index; });
    QPointer<QMessageBox> box = presenter.currentMessageBox();
    ASSERT_TRUE(box);
    EXPECT_FALSE(box->isVisible()) << "opened before its window is on the screen";
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(QTest::qWaitFor([&] { return box && box->isVisible(); }));
    // The transient parent ties the question to its window, so the window manager keeps it above
    // that window.
    EXPECT_EQ(box->windowHandle()->transientParent(), window.windowHandle());
    EXPECT_TRUE(window.frameGeometry().contains(box->frameGeometry().center()))
        << "the question is away from its window";
    QTest::keyClick(box, Qt::Key_Escape);
    EXPECT_EQ(answer, 0);
}

// A window that takes text dropped on it.
class DropTarget : public QWidget
{
public:
    DropTarget() { setAcceptDrops(true); }
    QStringList dropped;

protected:
    // Accepting enter and move lets the drop event reach dropEvent.
    void dragEnterEvent(QDragEnterEvent *event) override { event->acceptProposedAction(); }
    void dragMoveEvent(QDragMoveEvent *event) override { event->acceptProposedAction(); }
    void dropEvent(QDropEvent *event) override
    {
        dropped << event->mimeData()->text();
        event->acceptProposedAction();
    }
};

// Text another program drags over `window` and drops there, as the window system delivers it.
void dropTextOn(QWidget *window, const QString &text)
{
    // The data lives on the stack; both events are sent synchronously, so it outlives them.
    QMimeData data;
    data.setText(text);
    const QPoint at = window->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
    // Sent to the QWindow rather than the widget, as the window system delivers it, so Qt's
    // blocking of windows under an alert applies.
    QCoreApplication::sendEvent(window->windowHandle(), &enter);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window->windowHandle(), &drop);
}

// The user is in another program: the focus is nowhere in this one (`other` was active before).
void goToAnotherProgram(QWidget &other)
{
    // Only X11 is handled; the ASSERTs return from this helper alone, which is why the caller
    // wraps it in ASSERT_NO_FATAL_FAILURE.
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    ASSERT_TRUE(x11);
    other.setGeometry(800, 100, 200, 100);
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    // Handing the input focus to the pointer root leaves no window of this program focused; the
    // wait then confirms the application has left the active state.
    xcb_set_input_focus(x11->connection(), XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT,
                        XCB_CURRENT_TIME);
    xcb_flush(x11->connection());
    ASSERT_TRUE(QTest::qWaitFor([] { return QGuiApplication::applicationState() != Qt::ApplicationActive; }));
}

// An alert the program raises while the user is in another program (one of the core's own, or a
// screen's, such as a save that failed as the user left) is not modal there and takes no focus, but
// its window takes nothing while it is open, as under a modal one: not what is dropped on it either.
TEST_F(NavigationTest, AWindowUnderAnAlertRaisedInTheBackgroundTakesNoDropUntilItIsAnswered)
{
    // The focus trick needs X, so other platforms skip the test.
    if (!qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        GTEST_SKIP() << "not on X";
    using Present =
        void (TWMessageBoxAlertPresenter::*)(QWidget *, const TWAlert &, TWAlertPresenter::Answer);
    // Both presenter entry points run through the same checks by way of a member-function pointer.
    const struct
    {
        const char *name;
        Present present;
    } cases[] = {
        {"the core's own alert", &TWMessageBoxAlertPresenter::presentAlertWithoutActivating},
        {"a screen's alert", &TWMessageBoxAlertPresenter::presentAlert},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared inside the loop so each case starts from a fresh window and a fresh focus
        // state.
        QWidget other;
        ASSERT_NO_FATAL_FAILURE(goToAnotherProgram(other));

        DropTarget window;
        // Shown without activating so the program stays inactive while the window appears.
        window.setAttribute(Qt::WA_ShowWithoutActivating);
        window.setGeometry(300, 200, 320, 400);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        TWMessageBoxAlertPresenter presenter;
        int answer = -1;
        (presenter.*
         c.present)(&window, {QStringLiteral("Clips Cannot Be Stored"), QString(), QStringLiteral("OK"), {}},
                    [&answer](int index) { answer = index; });
        QPointer<QMessageBox> box = presenter.currentMessageBox();
        ASSERT_TRUE(box);
        ASSERT_TRUE(QTest::qWaitFor([&] { return box && box->isVisible(); }));
        // Had it been modal, the window manager would activate the alert and pull the user back
        // into the program.
        ASSERT_EQ(box->windowModality(), Qt::NonModal) << "shown modal: the window manager would activate it";
        EXPECT_TRUE(box->testAttribute(Qt::WA_ShowWithoutActivating));
        EXPECT_NE(QGuiApplication::applicationState(), Qt::ApplicationActive);

        // While the alert is open, the window must refuse the drop even though the alert is not
        // modal.
        dropTextOn(&window, QStringLiteral("dropped under the alert"));
        EXPECT_EQ(window.dropped, QStringList()) << "the window took a drop while the alert was open";

        // The only button is "OK", the cancel button, so it answers 0.
        box->buttons().first()->click();
        EXPECT_EQ(answer, 0);
        dropTextOn(&window, QStringLiteral("dropped once answered"));
        // Once the alert is answered, the window takes drops again and receives only this second
        // text.
        EXPECT_EQ(window.dropped, QStringList{QStringLiteral("dropped once answered")});
    }
}

} // namespace
