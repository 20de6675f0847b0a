// The program's window as start-up builds it: the collection screen at the root of its navigation
// stack, the sign-in screen over it while signed out and after a sign-out, the preview and settings
// screens it opens, and the look of the tag cells. Over the preview fixture's real store, settings and
// fake note service.
#include "PreviewScreenSupport.h"

#include "Controllers/ClipCollectionViewController.h"
#include "Controllers/IntroViewController.h"
#include "Controllers/TWAppWindow.h"
#include "Controllers/TWModalPresentation.h"
#include "Controllers/TWSettingsViewController.h"
#include "Controllers/TWSignInPageViewController.h"
#include "Models/OpenURLHandler.h"
#include "Models/TWAppDelegate.h"
#include "Models/TWGripnel.h"
#include "Views/PreviewView.h"
#include "Views/TWCollectionView.h"
#include "Views/TWDevice.h"
#include "Views/TWTheme.h"
#include "controls/TWAutoCompletionToolbar.h"
#include "controls/TWTagField.h"

#include <QFontMetricsF>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <csignal>
#include <functional>

using namespace previewtest;

namespace {

class WindowTest : public PreviewScreenTest
{
public:
    void TearDown() override
    {
        m_app.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        PreviewScreenTest::TearDown();
    }

    // The window as the start-up step makes it (no tray in tests), shown.
    void launch()
    {
        manager(false, true);
        m_collection = new ClipCollectionViewController(m_database, m_manager, m_settings.settings());
        m_app = std::make_unique<TWAppWindow>(m_collection, m_manager, /*useTray=*/false);
        m_app->makeKeyAndVisible();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(m_app->window()));
    }

    QWidget *presented() const
    {
        return TWModalPresentation::topPresentedWidget(m_app->rootNavigationController());
    }
    IntroViewController *intro() const { return qobject_cast<IntroViewController *>(presented()); }
    TWNavigationController *root() const { return m_app->rootNavigationController(); }
    // Opens the settings from the collection's gear: the stack presented over the window and its
    // settings screen (both null when they did not show).
    std::pair<TWNavigationController *, TWSettingsViewController *> openSettings()
    {
        m_collection->settingsButton()->click();
        auto *stack = qobject_cast<TWNavigationController *>(presented());
        return {stack,
                stack ? qobject_cast<TWSettingsViewController *>(stack->topViewController()) : nullptr};
    }

    std::unique_ptr<TWAppWindow> m_app;
    QPointer<ClipCollectionViewController> m_collection;
};

TEST_F(WindowTest, SignedOutTheSignInCoversTheCollectionAndComesBackAfterEverySignOut)
{
    manager(false, true);
    m_session->logout();
    ASSERT_FALSE(m_session->isAuthenticated());
    launch();
    ASSERT_NE(intro(), nullptr);
    EXPECT_EQ(root()->topViewController(), m_collection.data());
    EXPECT_EQ(intro()->window(), m_app->window());
    EXPECT_EQ(intro()->geometry(), m_app->window()->rect());
    EXPECT_TRUE(intro()->loginButton()->isVisible());
    saveScreenshot(m_app->window(), QStringLiteral("window_signed_out"));

    // The screen gone (as after a sign-in), a sign-out shows it again.
    ASSERT_TRUE(TWModalPresentation::dismiss(intro(), false));
    ASSERT_TRUE(testsupport::waitFor([&] { return presented() == nullptr; }));
    m_manager->logout();
    ASSERT_TRUE(testsupport::waitFor([&] { return intro() != nullptr; }));
    EXPECT_EQ(root()->topViewController(), m_collection.data());
}

TEST_F(WindowTest, SignedInTheCollectionIsAloneAndASessionOpensInThePreviewUntilBack)
{
    sessionWithTexts({QStringLiteral("First clip of the page")}, QStringLiteral("https://example.com/one"));
    sessionWithTexts({QStringLiteral("A second page"), QStringLiteral("with two clips")},
                     QStringLiteral("https://example.com/two"));
    launch();
    EXPECT_EQ(presented(), nullptr);
    ASSERT_EQ(root()->viewControllers().size(), 1);
    EXPECT_EQ(root()->topViewController(), m_collection.data());
    // The tint of the window is the theme's main colour.
    EXPECT_EQ(m_app->window()->palette().color(QPalette::Highlight), TWTheme::sharedTheme().mainColor());
    TWCollectionView *list = m_collection->collectionView();
    ASSERT_TRUE(testsupport::waitFor([&] {
        list->layoutIfNeeded();
        return list->visibleCells().size() == 2;
    }));
    saveScreenshot(m_app->window(), QStringLiteral("window_signed_in"));

    m_collection->didSelectItemAtIndexPath(*list, platform::IndexPath::forRow(0, 0));
    ASSERT_EQ(root()->viewControllers().size(), 2);
    auto *preview = qobject_cast<PreviewViewController *>(root()->topViewController());
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(testsupport::waitFor([&] { return preview->isLoaded(); }, std::chrono::seconds(60)));
    {
        // The picture as the program shows it: its tag cells in the look the start-up gives them.
        const TWTagCell::Appearance tagBefore = TWTagCell::appearance();
        TWAppWindow::setUpAppearance();
        preview->previewView()->tagField()->addTag(QStringLiteral("roses"));
        // The tag is laid out in the header; the page's text starts below it.
        ASSERT_TRUE(
            waitForPaintedText(preview->previewView()->webView(), preview->previewView()->topInset()));
        saveScreenshot(m_app->window(), QStringLiteral("window_preview"));
        TWTagCell::appearance() = tagBefore;
    }
    QPointer<PreviewViewController> guard(preview);
    preview->back();
    ASSERT_TRUE(testsupport::waitFor([&] { return root()->topViewController() == m_collection.data(); }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
}

TEST_F(WindowTest, SettingsOpenOverTheWindowAndTheirNotebookRowOpensThePicker)
{
    manager(false, true);
    storedNotebook(QStringLiteral("g-garden"), QStringLiteral("Garden"));
    launch();
    const auto [stack, settings] = openSettings();
    ASSERT_NE(stack, nullptr);
    ASSERT_NE(settings, nullptr);

    settings->didSelectRow(settings->cellWithTag(TWSettingsViewController::DefaultNotebookCell));
    auto *picker = qobject_cast<TWNotebookViewController *>(stack->topViewController());
    ASSERT_NE(picker, nullptr);
    QToolButton *back = stack->navigationBar()->backButton();
    EXPECT_TRUE(back->isVisible());
    // The picture once the bar has laid out its new items, as the user sees it.
    EXPECT_TRUE(testsupport::waitFor([&] { return back->width() >= back->sizeHint().width(); }));
    saveScreenshot(m_app->window(), QStringLiteral("window_settings_notebook_picker"));
    // The user picks a notebook: the settings take it as the default once Done is pressed.
    QTreeView *table = picker->tableView();
    ASSERT_TRUE(testsupport::waitFor([&] { return table->model()->rowCount(table->rootIndex()) == 1; }));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      table->visualRect(table->model()->index(0, 0, table->rootIndex())).center());
    stack->popViewControllerAnimated(false);
    EXPECT_EQ(stack->topViewController(), settings);

    // Done dismisses the settings and the collection is alone again.
    settings->doneBarButtonItem()->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return presented() == nullptr; }));
    EXPECT_EQ(root()->topViewController(), m_collection.data());
    EXPECT_EQ(m_settings->defaultNotebookName(), QStringLiteral("Garden"));
}

TEST_F(WindowTest, LogoutFromTheSettingsLeavesTheSignInAloneOverTheCollection)
{
    launch();
    const auto [stack, settings] = openSettings();
    ASSERT_NE(stack, nullptr);
    ASSERT_NE(settings, nullptr);
    QPointer<TWNavigationController> settingsStack(stack);

    settings->logoutBarButtonItem()->click();
    // The settings slide away under the sign-in screen; once they are gone only the sign-in is left.
    ASSERT_TRUE(testsupport::waitFor([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return intro() != nullptr && settingsStack.isNull();
    }));
    EXPECT_FALSE(m_session->isAuthenticated());
    EXPECT_EQ(root()->topViewController(), m_collection.data());
    EXPECT_EQ(intro()->geometry(), m_app->window()->rect());
    EXPECT_TRUE(intro()->loginButton()->isVisible());
}

// Signed out from elsewhere (the service refused the token) while the settings are open: they are
// dismissed first, then the sign-in shows alone over the collection.
TEST_F(WindowTest, ASignOutWhileTheSettingsAreOpenDismissesThemBeforeTheSignIn)
{
    launch();
    const auto [stack, settings] = openSettings();
    ASSERT_NE(settings, nullptr);
    QPointer<TWNavigationController> settingsStack(stack);

    m_manager->logout();
    ASSERT_TRUE(testsupport::waitFor([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return intro() != nullptr && settingsStack.isNull();
    }));
    EXPECT_EQ(intro()->geometry(), m_app->window()->rect());
}

// Alerts the core raises on its own show over the window: another program asks a signed-out program to
// clip, and the user is told to sign in first.
TEST_F(WindowTest, TheCoresAlertsShowOverTheWindow)
{
    manager(false, true);
    m_session->logout();
    launch();
    OpenURLHandler::openURL(QUrl(QStringLiteral("tarnwick://x-callback-url/clip")));
    QMessageBox *box = nullptr;
    ASSERT_TRUE(testsupport::waitFor([&] {
        box = m_app->window()->findChild<QMessageBox *>();
        return box && box->isVisible();
    }));
    EXPECT_EQ(box->text(), QStringLiteral("Not logged in"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("You need to login Evernote first!"));
    saveScreenshot(box, QStringLiteral("window_alert_not_logged_in"));
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->buttons().first()->text(), QStringLiteral("OK"));
    box->buttons().first()->click();
    EXPECT_TRUE(testsupport::waitFor([&] { return !box->isVisible(); }));
}

TEST_F(WindowTest, TagCellsMadeAfterTheSetUpTakeTheThemesLook)
{
    const TWTagCell::Appearance tagBefore = TWTagCell::appearance();
    const TWAutoCompletionToolbarCell::Appearance suggestionBefore =
        TWAutoCompletionToolbarCell::appearance();
    const TWTagIconCell::Appearance iconBefore = TWTagIconCell::appearance();
    TWAppWindow::setUpAppearance();
    const TWTheme &theme = TWTheme::sharedTheme();
    {
        TWTagCell tag(QStringLiteral("travel"));
        EXPECT_EQ(tag.backgroundColor(), theme.mainColor());
        EXPECT_EQ(tag.palette().color(QPalette::WindowText), QColor(Qt::white));
        EXPECT_EQ(tag.font(), theme.textFont());
        EXPECT_EQ(TWTagCell::sizeWithTagName(QStringLiteral("travel")).height(),
                  QFontMetricsF(theme.textFont()).height() + 2 * TWTagCell::kPadding);
        TWAutoCompletionToolbarCell suggestion(QStringLiteral("travel"));
        EXPECT_EQ(suggestion.textColor(), theme.mainColor());
        EXPECT_EQ(suggestion.highlightedTextColor().rgb(), theme.mainColor().rgb());
        EXPECT_NEAR(suggestion.highlightedTextColor().alphaF(), 0.6, 0.01);
        EXPECT_FALSE(TWTagIconCell::appearance().image.isNull());
    }
    TWTagCell::appearance() = tagBefore;
    TWAutoCompletionToolbarCell::appearance() = suggestionBefore;
    TWTagIconCell::appearance() = iconBefore;
}

TEST_F(WindowTest, ClosingWithoutATrayEndsTheProgramAndWithOneOnlyHidesTheWindow)
{
    launch();
    TWMainWindow *window = m_app->window();
    // The user brings it to the front (the tray's Open does the same).
    m_app->showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    EXPECT_FALSE(TWGripnel::isApplicationInBackground());
    QSignalSpy closed(window, &TWMainWindow::closedForGood);
    window->setClosesToTray(true);
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(closed.isEmpty());
    // Hidden, the program is in the background: the clipboard watcher clips.
    EXPECT_TRUE(testsupport::waitFor(&TWGripnel::isApplicationInBackground));

    m_app->showWindow();
    EXPECT_TRUE(window->isVisible());
    window->setClosesToTray(false);
    window->close();
    EXPECT_EQ(closed.size(), 1);
}

// The window opens where and as large as it was when the program last ended, and at the idiom's size on
// the first start.
TEST_F(WindowTest, TheWindowKeepsItsSizeAndPlaceBetweenStarts)
{
    launch();
    TWMainWindow *window = m_app->window();
    EXPECT_EQ(window->size(), TWDevice::screenSize());
    window->resize(420, 610);
    window->move(37, 41);
    ASSERT_TRUE(testsupport::waitFor([&] { return window->size() == QSize(420, 610); }));
    const QRect before = window->geometry();
    m_app->setQuitFunction([] {});
    m_app->quit();
    m_app.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    launch();
    EXPECT_EQ(m_app->window()->geometry(), before);
}

// Starting the program again while it runs (from the desktop's menu, say) brings its window back, even
// from the tray; a start that hands over addresses (another program's request) leaves it where it is.
TEST_F(WindowTest, StartingTheProgramAgainBringsItsWindowBack)
{
    launch();
    TWAppDelegate delegate(*qGuiApp);
    TWMainWindow *window = m_app->window();
    window->setClosesToTray(true);
    window->close();
    ASSERT_FALSE(window->isVisible());

    delegate.applicationDidStartAgain({QStringLiteral("https://example.com/not-ours")});
    EXPECT_FALSE(window->isVisible());
    delegate.applicationDidStartAgain({});
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
}

// Every way the program ends with a session open in the preview keeps the title typed a moment ago:
// closing the window without a tray, Ctrl-C, and the SIGTERM a desktop session's logout sends.
TEST_F(WindowTest, TheProgramEndsOnlyOnceThePreviewHasStoredWhatItHolds)
{
    ASSERT_TRUE(TWAppDelegate::quitOnSignals(*QCoreApplication::instance()));
    // The rest of this process ends on a signal as any other would.
    const auto restore = qScopeGuard([] {
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
    });
    const std::vector<std::pair<const char *, std::function<void()>>> ways{
        {"window closed",
         [&] {
             m_app->window()->setClosesToTray(false);
             m_app->window()->close();
         }},
        {"SIGINT", [] { ::raise(SIGINT); }},
        {"SIGTERM", [] { ::raise(SIGTERM); }},
    };
    for (const auto &[name, end] : ways) {
        SCOPED_TRACE(name);
        const TWClipSession::Ptr session = sessionWithTexts({QStringLiteral("Notes on pruning roses")});
        launch();
        int quits = 0;
        QString titleStoredAtTheEnd;
        m_app->setQuitFunction([&] {
            ++quits;
            titleStoredAtTheEnd = TWClipSession::find(session->key())->title();
        });
        TWCollectionView *list = m_collection->collectionView();
        ASSERT_TRUE(testsupport::waitFor([&] {
            list->layoutIfNeeded();
            return list->visibleCells().size() == 1;
        }));
        m_collection->didSelectItemAtIndexPath(*list, platform::IndexPath::forRow(0, 0));
        auto *preview = qobject_cast<PreviewViewController *>(root()->topViewController());
        ASSERT_NE(preview, nullptr);
        ASSERT_TRUE(testsupport::waitFor([&] { return preview->isLoaded(); }, std::chrono::seconds(60)));
        preview->previewView()->setTitle(QStringLiteral("Roses, pruned"));

        end();
        EXPECT_TRUE(testsupport::waitFor([&] { return quits > 0; }));
        EXPECT_EQ(titleStoredAtTheEnd, QStringLiteral("Roses, pruned"));
        EXPECT_EQ(quits, 1);
        m_app.reset();
        TWClipSession::find(session->key())->deleteObject();
    }
}

} // namespace
