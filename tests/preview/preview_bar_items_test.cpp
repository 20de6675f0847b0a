// The preview's bar items against its page: Arrange and Send read the page, so they are enabled only
// while a loaded page is shown (after the first load, and again after a reload), while Back leaves
// at any time.
#include "PreviewScreenSupport.h"

#include "Controllers/TWNotebookViewController.h"

#include <QApplication>
#include <QPushButton>
#include <QToolButton>
#include <QTreeView>

using namespace previewtest;

namespace {

using PreviewBarItems = PreviewScreenTest;

TEST_F(PreviewBarItems, ArrangeAndSendWaitForThePageBackDoesNot)
{
    const TWClipSession::Ptr session = sessionWithTexts({QStringLiteral("First"), QStringLiteral("Second")});
    open(session, {320, 568}, false);
    ASSERT_FALSE(m_screen->isLoaded());
    ASSERT_EQ(rightItems(), (QStringList{QStringLiteral("Arrange"), QStringLiteral("Send")}));
    const auto enabled = [&] {
        return QStringList{m_screen->arrangeButton()->isEnabled() ? QStringLiteral("arrange") : QString(),
                           m_screen->sendButton()->isEnabled() ? QStringLiteral("send") : QString(),
                           m_screen->backButton()->isEnabled() ? QStringLiteral("back") : QString()};
    };
    const QStringList whileLoading{QString(), QString(), QStringLiteral("back")};
    const QStringList loaded{QStringLiteral("arrange"), QStringLiteral("send"), QStringLiteral("back")};
    EXPECT_EQ(enabled(), whileLoading);

    ASSERT_TRUE(waitLoaded());
    EXPECT_EQ(enabled(), loaded);

    // Cancelling an arrangement shows the stored order in a new page: the same wait again.
    m_screen->arrangeClips();
    // Arranging saves first; nothing leaves while that is written.
    ASSERT_TRUE(testsupport::waitFor([&] { return m_screen->backButton()->isEnabled(); }));
    m_screen->cancelArrangeClips();
    ASSERT_FALSE(m_screen->isLoaded());
    EXPECT_EQ(enabled(), whileLoading);
    ASSERT_TRUE(waitLoaded());
    EXPECT_EQ(enabled(), loaded);
}

// The session page's Arrange, Done and Cancel are shown only from the bar: never left on the page
// under the header, where Tab would reach them unseen. Cancel outside Arrange puts nothing back, so
// the page is not reloaded and the text just typed stays.
TEST_F(PreviewBarItems, OnlyTheBarsButtonsAreShownAndCancelOutsideArrangeDoesNothing)
{
    const TWClipSession::Ptr session = sessionWithTexts({QStringLiteral("Only")});
    open(session);
    // One clip: nothing to arrange.
    ASSERT_EQ(rightItems(), QStringList{QStringLiteral("Send")});
    for (QToolButton *hidden :
         {m_screen->arrangeButton(), m_screen->doneArrangeButton(), m_screen->cancelArrangeButton()}) {
        EXPECT_FALSE(hidden->isVisible()) << hidden->text().toStdString();
    }
    // Every stop of the window's Tab chain is a shown widget.
    QWidget *window = m_navigation->window();
    for (QWidget *w = window->nextInFocusChain(); w != window; w = w->nextInFocusChain()) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(window)) {
            const QWidget *shown = window->childAt(w->mapTo(window, w->rect().center()));
            EXPECT_TRUE(shown && (shown == w || w->isAncestorOf(shown)))
                << w->metaObject()->className() << " \"" << w->property("text").toString().toStdString()
                << "\" is in the Tab order under " << (shown ? shown->metaObject()->className() : "nothing");
        }
    }
    QWidget *focus = QApplication::focusWidget();
    EXPECT_TRUE(!focus || focus->isVisible());

    const QString clip = storedKeys(*session).value(0);
    ASSERT_TRUE(
        run(QStringLiteral("(function () { var c = document.querySelector('#clips > .clip'); c.focus();"
                           " var r = document.createRange(); r.selectNodeContents(c); r.collapse(false);"
                           " var s = getSelection(); s.removeAllRanges(); s.addRange(r); return true; })()"))
            .toBool());
    QTest::keyClicks(m_screen->previewView()->webView()->focusProxy(), QStringLiteral(" typed"));
    const QString read = QStringLiteral("viewController.contentTextOfClip(\"%1\")").arg(clip);
    ASSERT_TRUE(testsupport::waitFor([&] { return run(read).toString().contains(QStringLiteral("typed")); }));
    // A reload would start at once: the page would no longer count as loaded.
    m_screen->cancelArrangeClips();
    EXPECT_TRUE(m_screen->isLoaded());
    EXPECT_TRUE(run(read).toString().contains(QStringLiteral("typed")));
}

// Back from the notebook picker by the pointer: the page gets its focus back where it was (the
// notebook), and no control shows the focus frame that only keyboard users get.
TEST_F(PreviewBarItems, BackFromThePickerLeavesNoFocusFrame)
{
    open(sessionWithTexts({QStringLiteral("One")}));
    windowTap(m_screen->previewView()->notebookButton());
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return qobject_cast<TWNotebookViewController *>(m_navigation->topViewController()); }));
    // The user clicked into the picker's list, which takes the focus (a tool button takes none).
    auto *picker = qobject_cast<TWNotebookViewController *>(m_navigation->topViewController());
    picker->tableView()->setFocus(Qt::MouseFocusReason);
    QToolButton *pickersBack = m_navigation->navigationBar()->backButton();
    ASSERT_TRUE(pickersBack->isVisible());
    windowTap(pickersBack);
    ASSERT_TRUE(testsupport::waitFor([&] { return m_navigation->topViewController() == m_screen; }));
    EXPECT_FALSE(m_navigation->window()->testAttribute(Qt::WA_KeyboardFocusChange));
    EXPECT_EQ(QApplication::focusWidget(), m_screen->previewView()->notebookButton());
    EXPECT_FALSE(m_screen->backButton()->hasFocus());
}

// Back from the picker by the keyboard: the picker's "‹ Back" hides as the page comes back, and the
// focus goes back to the notebook button that opened the picker, not on to the page's own "‹ Back".
TEST_F(PreviewBarItems, BackFromThePickerByTheKeyboardReturnsTheFocusToTheNotebook)
{
    open(sessionWithTexts({QStringLiteral("One")}));
    QPushButton *notebook = m_screen->previewView()->notebookButton();
    notebook->setFocus(Qt::TabFocusReason);
    QTest::keyClick(notebook, Qt::Key_Space);
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return qobject_cast<TWNotebookViewController *>(m_navigation->topViewController()); }));
    QToolButton *pickersBack = m_navigation->navigationBar()->backButton();
    ASSERT_TRUE(pickersBack->isVisible());
    pickersBack->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(pickersBack->hasFocus());
    QTest::keyClick(pickersBack, Qt::Key_Space);
    ASSERT_TRUE(testsupport::waitFor([&] { return m_navigation->topViewController() == m_screen; }));
    EXPECT_EQ(QApplication::focusWidget(), notebook);
    EXPECT_FALSE(m_screen->backButton()->hasFocus());
}

} // namespace
