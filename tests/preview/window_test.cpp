// The program's window as start-up builds it: the collection screen at the root of its navigation
// stack, the sign-in screen over it while signed out and after a sign-out, the preview and settings
// screens it opens, and the look of the tag cells. Over the preview fixture's real store, settings and
// fake note service.
#include "PreviewScreenSupport.h"
#include "ui/ScreenChecks.h"

#include "Controllers/ClipCollectionViewController.h"
#include "Controllers/IntroViewController.h"
#include "Controllers/TWAppWindow.h"
#include "Controllers/TWModalPresentation.h"
#include "Controllers/TWSettingsViewController.h"
#include "Controllers/TWSignInPageViewController.h"
#include "Models/CreateNoteOperation.h"
#include "Models/OpenURLHandler.h"
#include "Models/TWAppDelegate.h"
#include "Models/TWGripnel.h"
#include "Views/PreviewView.h"
#include "Views/TWCollectionView.h"
#include "Views/TWDevice.h"
#include "Views/TWTheme.h"
#include "controls/TWAutoCompletionToolbar.h"
#include "controls/TWSegmentedControl.h"
#include "controls/TWTagField.h"

#include <QAccessible>
#include <QFontMetricsF>
#include <QJsonObject>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <csignal>
#include <functional>

using namespace previewtest;

namespace {

// The alert open over `window`: an answered box may stay a moment, hidden, until the focus has left it.
QMessageBox *shownMessageBox(QWidget *window)
{
    for (QMessageBox *box : window->findChildren<QMessageBox *>()) {
        if (box->isVisible())
            return box;
    }
    return nullptr;
}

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

    // Opens the newest session from the list, as a tap on it does, and waits until its page can be
    // saved.
    PreviewViewController *openNewestSession()
    {
        TWCollectionView *list = m_collection->collectionView();
        EXPECT_TRUE(testsupport::waitFor([&] {
            list->layoutIfNeeded();
            return !list->visibleCells().isEmpty();
        }));
        m_collection->didSelectItemAtIndexPath(*list, platform::IndexPath::forRow(0, 0));
        auto *preview = qobject_cast<PreviewViewController *>(root()->topViewController());
        EXPECT_NE(preview, nullptr);
        if (preview) {
            EXPECT_TRUE(testsupport::waitFor([&] { return preview->isLoaded(); }, std::chrono::seconds(60)));
        }
        return preview;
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
        box = shownMessageBox(m_app->window());
        return box != nullptr;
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

// A size and place saved on a larger screen or under a smaller scale factor (a normal run, then one at
// QT_SCALE_FACTOR=2: the saved 568 points become 1,136 pixels on a 1,000-pixel screen) open fitted to
// the screen the window opens on.
TEST_F(WindowTest, ARestoredWindowAlwaysFitsTheScreenItOpensOn)
{
    launch();
    const QRect available = m_app->window()->screen()->availableGeometry();
    m_app.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const struct
    {
        const char *name;
        QRect saved;
    } cases[] = {
        {"taller than the screen", QRect(40, 30, 320, available.height() + 112)},
        {"wider and taller", QRect(0, 0, available.width() + 200, available.height() + 200)},
        {"past the right and bottom edges", QRect(available.right() - 100, available.bottom() - 200, 420, 610)},
        // A place on a monitor since unplugged, and a size larger than this screen.
        {"wholly off the screen and larger",
         QRect(available.right() + 400, available.top() - 900, 320, available.height() + 300)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Saved as the window saves itself when it closes.
        QWidget saving;
        saving.setGeometry(c.saved);
        m_settings->setWindowGeometry(saving.saveGeometry());

        launch();
        TWMainWindow *window = m_app->window();
        EXPECT_TRUE(available.contains(window->frameGeometry()))
            << "window " << window->frameGeometry().x() << "," << window->frameGeometry().y() << " "
            << window->frameGeometry().width() << "x" << window->frameGeometry().height() << " on "
            << available.width() << "x" << available.height();
        m_app.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Every screen of the window under a dark desktop: the program keeps its own light look everywhere
// (no text drawn close to its ground), and a screen reader's view of each: every control has a name
// and a role, and nothing hidden or covered (the list under the settings) is offered as shown.
TEST_F(WindowTest, EveryScreenReadsOutAndStaysReadableUnderADarkDesktop)
{
    uitest::DarkDesktop dark;
    sessionWithTexts({QStringLiteral("First clip of the page\nand its second line")},
                     QStringLiteral("https://example.com/one"));
    const auto check = [&](const QString &name) {
        SCOPED_TRACE(name.toStdString());
        QWidget *window = m_app->window();
        const QImage shot = window->grab().toImage();
        saveScreenshot(window, QStringLiteral("dark_") + name);
        EXPECT_EQ(uitest::accessibilityProblems(window).join(QLatin1Char('\n')).toStdString(), "");
        EXPECT_EQ(uitest::contrastProblems(window, shot).join(QLatin1Char('\n')).toStdString(), "");
    };
    launch();
    TWCollectionView *list = m_collection->collectionView();
    ASSERT_TRUE(testsupport::waitFor([&] {
        list->layoutIfNeeded();
        return list->visibleCells().size() == 1;
    }));
    // A session reads as its title, its first line and its time; its text is read off the main thread.
    ASSERT_TRUE(testsupport::waitFor([&] {
        const QList<TWCollectionViewCell *> cells = list->visibleCells();
        return cells.size() == 1 && cells[0]->accessibleName().contains(QStringLiteral("First clip of the page"));
    }));
    check(QStringLiteral("list"));
    {
        QWidget *cell = list->visibleCells().at(0);
        QAccessibleInterface *read = QAccessible::queryAccessibleInterface(cell);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->role(), QAccessible::ListItem);
        const QString name = read->text(QAccessible::Name);
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^Page, First clip of the page, \\d{1,2}:\\d{2}"))
                        .match(name)
                        .hasMatch())
            << name.toStdString();
        EXPECT_FALSE(name.contains(QStringLiteral("second line"))) << name.toStdString();
    }

    // The tiles show the same session in a cell of their own.
    m_collection->modeSelectionSegment()->segment(1)->click();
    ASSERT_TRUE(testsupport::waitFor([&] {
        list->layoutIfNeeded();
        const QList<TWCollectionViewCell *> cells = list->visibleCells();
        return cells.size() == 1 && cells[0]->accessibleName().contains(QStringLiteral("First clip of the page"));
    }));
    check(QStringLiteral("tiles"));
    m_collection->modeSelectionSegment()->segment(0)->click();

    const auto [stack, settings] = openSettings();
    ASSERT_NE(settings, nullptr);
    check(QStringLiteral("settings_over_the_list"));
    settings->doneBarButtonItem()->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return presented() == nullptr; }));

    // On a pad the settings are a sheet in the middle of a larger window: the list stays in sight
    // around it, dimmed, and out of the reader's reach.
    {
        TWSettings::setDeviceIdiom(TWDeviceIdiom::Pad);
        const auto phone = qScopeGuard([] { TWSettings::setDeviceIdiom(TWDeviceIdiom::Phone); });
        const QSize before = m_app->window()->size();
        m_app->window()->resize(900, 800);
        const auto [sheetStack, sheet] = openSettings();
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(testsupport::waitFor([&] { return sheetStack->width() < m_app->window()->width(); }));
        check(QStringLiteral("settings_sheet_over_the_list"));
        sheet->doneBarButtonItem()->click();
        ASSERT_TRUE(testsupport::waitFor([&] { return presented() == nullptr; }));
        m_app->window()->resize(before);
    }

    PreviewViewController *preview = openNewestSession();
    ASSERT_NE(preview, nullptr);
    check(QStringLiteral("session_page"));
    // The notebook picker over the session page, which stays in the stack beneath it.
    preview->previewView()->notebookButton()->click();
    auto *picker = qobject_cast<TWNotebookViewController *>(root()->topViewController());
    ASSERT_NE(picker, nullptr);
    ASSERT_TRUE(testsupport::waitFor([&] { return picker->tableView()->model()->rowCount() >= 1; }));
    check(QStringLiteral("notebook_picker_over_the_session_page"));
    root()->popViewControllerAnimated(false);
    ASSERT_EQ(root()->topViewController(), preview);
    preview->back();
    ASSERT_TRUE(testsupport::waitFor([&] { return root()->topViewController() == m_collection.data(); }));

    m_manager->logout();
    ASSERT_TRUE(testsupport::waitFor([&] { return intro() != nullptr; }));
    check(QStringLiteral("sign_in"));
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
        PreviewViewController *preview = openNewestSession();
        ASSERT_TRUE(preview && preview->isLoaded());
        preview->previewView()->setTitle(QStringLiteral("Roses, pruned"));

        end();
        EXPECT_TRUE(testsupport::waitFor([&] { return quits > 0; }));
        EXPECT_EQ(titleStoredAtTheEnd, QStringLiteral("Roses, pruned"));
        EXPECT_EQ(quits, 1);
        m_app.reset();
        TWClipSession::find(session->key())->deleteObject();
    }
}

// An edit the disk refuses when the window is closed: the program says that the edit could not be
// saved and asks before it ends (Return and Escape keep it); kept open, the edit is still on the
// page, and a quit once there is room stores it. Quitting anyway ends the program without it.
TEST_F(WindowTest, ClosingWithAnEditTheDiskRefusesAsksBeforeTheEditIsLost)
{
    const TWClipSession::Ptr session = sessionWithTexts({QStringLiteral("Notes on pruning roses")});
    launch();
    int quits = 0;
    m_app->setQuitFunction([&] { ++quits; });
    PreviewViewController *preview = openNewestSession();
    ASSERT_TRUE(preview && preview->isLoaded());
    preview->previewView()->setTitle(QStringLiteral("Roses, pruned"));
    m_app->window()->setClosesToTray(false);
    const auto closeOnAFullDisk = [&]() -> QMessageBox * {
        const testsupport::FullDisk full;
        QMessageBox *box = nullptr;
        m_app->window()->close();
        testsupport::waitFor([&] {
            box = shownMessageBox(m_app->window());
            return box != nullptr;
        });
        return box;
    };
    const auto button = [](QMessageBox *box, const QString &text) -> QAbstractButton * {
        for (QAbstractButton *candidate : box->buttons()) {
            if (candidate->text() == text)
                return candidate;
        }
        return nullptr;
    };

    QMessageBox *box = closeOnAFullDisk();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("The Edit Was Not Saved"));
    EXPECT_TRUE(box->informativeText().contains(QStringLiteral("could not be saved")))
        << box->informativeText().toStdString();
    saveScreenshot(box, QStringLiteral("window_quit_save_refused"));
    // Past the 5 s the window waits for a save at most.
    QTest::qWait(5500);
    EXPECT_EQ(quits, 0) << "ended before the user read that the edit is not stored";
    ASSERT_EQ(box->buttons().size(), 2);
    EXPECT_EQ(box->defaultButton(), box->escapeButton());
    QAbstractButton *keep = button(box, QStringLiteral("Keep Tarnwick Open"));
    ASSERT_NE(keep, nullptr);
    keep->click();
    EXPECT_TRUE(testsupport::waitFor([&] { return m_app->window()->isVisible(); }));
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(preview->previewView()->title(), QStringLiteral("Roses, pruned"));
    EXPECT_EQ(TWClipSession::find(session->key())->title(), session->title());

    // Quitting anyway ends the program without the edit.
    box = closeOnAFullDisk();
    ASSERT_NE(box, nullptr);
    QAbstractButton *quitAnyway = button(box, QStringLiteral("Quit Anyway"));
    ASSERT_NE(quitAnyway, nullptr);
    quitAnyway->click();
    EXPECT_TRUE(testsupport::waitFor([&] { return quits > 0; }));
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(TWClipSession::find(session->key())->title(), session->title());
}

// ---- quitting while the disk keeps nothing of a note the service has

class QuitAfterASentNote : public WindowTest
{
public:
    void TearDown() override
    {
        // The fixture's end waits for the send, which ends only once the store takes the removal.
        m_full.reset();
        WindowTest::TearDown();
    }

    // Sends a session from its preview, as the user does; the disk refuses every write from the
    // moment the service has the note until the object is reset, so the store takes neither the
    // removal of its clips nor the record that the service has them.
    void sendWhileTheDiskRefusesEverything()
    {
        m_sent = sessionWithTexts({QStringLiteral("Seeds to order before spring")});
        m_clips = layer().itemsWithSession(*m_sent);
        const auto answer = std::make_shared<fakeevernote::ReplyGate>();
        m_service.script(Store::Personal, "createNote", Reply().heldBy(answer));
        launch();
        m_app->setQuitFunction([this] { ++m_quits; });
        PreviewViewController *preview = openNewestSession();
        ASSERT_TRUE(preview && preview->isLoaded());
        preview->sendNote();
        ASSERT_TRUE(testsupport::waitFor([&] { return answer->heldCount() == 1; }, std::chrono::seconds(20)));
        m_full.emplace();
        answer->release();
        ASSERT_TRUE(testsupport::waitFor(
            [&] { return logged(QStringLiteral("the sent clips could not be removed")) > 0; },
            std::chrono::seconds(20)));
        ASSERT_EQ(sentNotes().size(), 1u);
        m_app->window()->setClosesToTray(false);
    }

    // The alert over the window, once it is shown.
    QMessageBox *alert() const
    {
        QMessageBox *box = nullptr;
        testsupport::waitFor([&] {
            box = shownMessageBox(m_app->window());
            return box != nullptr;
        });
        return box && box->isVisible() ? box : nullptr;
    }
    bool alertGone() const
    {
        return testsupport::waitFor([&] {
            return shownMessageBox(m_app->window()) == nullptr;
        });
    }
    static QAbstractButton *button(QMessageBox *box, const QString &text)
    {
        for (QAbstractButton *candidate : box->buttons()) {
            if (candidate->text() == text)
                return candidate;
        }
        return nullptr;
    }

    TWClipSession::Ptr m_sent;
    TWClip::List m_clips;
    int m_quits = 0;
    std::optional<testsupport::FullDisk> m_full;
};

TEST_F(QuitAfterASentNote, QuittingSaysSoUntilTheStoreTakesItThenEndsWithoutAWord)
{
    ASSERT_NO_FATAL_FAILURE(sendWhileTheDiskRefusesEverything());
    m_app->window()->close();
    QMessageBox *box = alert();
    ASSERT_NE(box, nullptr) << "the program ended (" << m_quits
                            << ") without saying the note may be sent again";
    EXPECT_EQ(m_quits, 0);
    EXPECT_EQ(box->text(), QStringLiteral("The Note Was Sent"));
    EXPECT_TRUE(box->informativeText().contains(QStringLiteral("offered for sending again")))
        << box->informativeText().toStdString();
    saveScreenshot(box, QStringLiteral("window_quit_sent_note_not_stored"));
    // The user keeps the program: it runs on with its window, and may be quit again.
    QAbstractButton *keep = button(box, QStringLiteral("Keep Tarnwick Open"));
    ASSERT_NE(keep, nullptr);
    keep->click();
    ASSERT_TRUE(alertGone());
    QTest::qWait(500);
    EXPECT_EQ(m_quits, 0);
    EXPECT_TRUE(m_app->window()->isVisible());

    m_app->window()->close();
    box = alert();
    ASSERT_NE(box, nullptr) << "not asked again";
    // Room again: the send's next try is taken, and the quit goes on with nothing to answer.
    m_full.reset();
    EXPECT_TRUE(testsupport::waitFor([&] { return m_quits > 0; }, std::chrono::seconds(20)));
    EXPECT_TRUE(alertGone());
    EXPECT_EQ(m_quits, 1);
    expectDeleted(*m_sent, m_clips);
    EXPECT_EQ(sentNotes().size(), 1u);
}

TEST_F(QuitAfterASentNote, ReturnAndEscapeKeepTheProgramQuitAnywayEndsIt)
{
    ASSERT_NO_FATAL_FAILURE(sendWhileTheDiskRefusesEverything());
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        SCOPED_TRACE(key == Qt::Key_Return ? "Return" : "Escape");
        m_app->window()->close();
        QMessageBox *box = alert();
        ASSERT_NE(box, nullptr) << "the program ended without saying the note may be sent again";
        QTest::keyClick(box, key);
        ASSERT_TRUE(alertGone());
        EXPECT_EQ(m_quits, 0) << "key " << key;
    }
    m_app->window()->close();
    QMessageBox *box = alert();
    ASSERT_NE(box, nullptr);
    QAbstractButton *quit = button(box, QStringLiteral("Quit Anyway"));
    ASSERT_NE(quit, nullptr);
    quit->click();
    EXPECT_TRUE(testsupport::waitFor([&] { return m_quits > 0; }));
    EXPECT_EQ(m_quits, 1);
    // The send goes on in this process until the store takes it (the fixture's end waits for it).
    m_full.reset();
    EXPECT_TRUE(testsupport::waitFor([&] { return m_manager->queue().operationCount() == 0; },
                                     std::chrono::seconds(20)));
    expectDeleted(*m_sent, m_clips);
}

TEST_F(QuitAfterASentNote, AProgramKeptOpenIsNotQuitByALaterSaveTheDiskRefuses)
{
    const TWClipSession::Ptr edited = sessionWithTexts({QStringLiteral("Bulbs to plant in autumn")});
    ASSERT_NO_FATAL_FAILURE(sendWhileTheDiskRefusesEverything());
    // The other session's preview, with an edit the disk refuses.
    ASSERT_TRUE(testsupport::waitFor([&] { return root()->topViewController() == m_collection.data(); }));
    TWCollectionView *list = m_collection->collectionView();
    PreviewViewController *preview = nullptr;
    for (int row = 0; row < 2 && !preview; ++row) {
        if (root()->topViewController() != m_collection.data())
            root()->popViewControllerAnimated(false);
        list->layoutIfNeeded();
        m_collection->didSelectItemAtIndexPath(*list, platform::IndexPath::forRow(row, 0));
        auto *opened = qobject_cast<PreviewViewController *>(root()->topViewController());
        if (opened && opened->session()->key() == edited->key())
            preview = opened;
    }
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(testsupport::waitFor([&] { return preview->isLoaded(); }, std::chrono::seconds(60)));
    preview->previewView()->setTitle(QStringLiteral("Bulbs, planted"));

    // Quitting: the edit is not stored (the user would quit anyway), then the note is not; the user
    // keeps the program.
    m_app->window()->close();
    QMessageBox *box = alert();
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->text(), TWAppWindow::editNotSavedAlert().title);
    QAbstractButton *quitAnyway = button(box, QStringLiteral("Quit Anyway"));
    ASSERT_NE(quitAnyway, nullptr);
    quitAnyway->click();
    ASSERT_TRUE(testsupport::waitFor([&] {
        box = shownMessageBox(m_app->window());
        return box && box->text() == TWAppWindow::sentNoteNotStoredAlert().title;
    }));
    QAbstractButton *keep = button(box, QStringLiteral("Keep Tarnwick Open"));
    ASSERT_NE(keep, nullptr);
    keep->click();
    ASSERT_TRUE(alertGone());

    // Back from the preview, the disk still full: the user reads that the edit is not stored, and
    // that is all; no one asked to quit.
    ASSERT_EQ(root()->topViewController(), preview);
    preview->backButton()->click();
    box = alert();
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->text(), PreviewContentView::saveFailedAlert().title);
    box->buttons().first()->click();
    QTest::qWait(1000);
    const QMessageBox *asked = shownMessageBox(m_app->window());
    EXPECT_FALSE(asked) << "asked to quit: " << asked->text().toStdString();
    EXPECT_EQ(m_quits, 0);
}

// ---- the preview of an account with tags and notebooks, left in every way a user leaves it

class PreviewOfAnAccount;

struct PreviewRoadRow
{
    const char *name;
    // The session's clips, one web clip of this markup each, in page order.
    QStringList clips;
    // With the preview open and its page loaded; ends with the user leaving (or the program taking
    // the screen away).
    std::function<void(PreviewOfAnAccount &)> act;
    // Once the preview has gone and the collection is alone on the stack again.
    std::function<void(PreviewOfAnAccount &)> check;
    // Before the preview opens.
    std::function<void(PreviewOfAnAccount &)> prepare = {};
};

void PrintTo(const PreviewRoadRow &row, std::ostream *os)
{
    *os << row.name;
}

class PreviewOfAnAccount : public WindowTest, public testing::WithParamInterface<PreviewRoadRow>
{
public:
    void SetUp() override
    {
        WindowTest::SetUp();
        // The account as the service has it, stored by the refresh the program makes after a sign-in.
        using evernotetest::notebook;
        using evernotetest::tag;
        m_service.script(Store::Personal, "listTags",
                         Reply::with(std::vector<edam::Tag>{tag("t-1", "reading"), tag("t-2", "art"),
                                                            tag("t-3", "travel")}));
        m_service.script(Store::Personal, "listNotebooks",
                         Reply::with(std::vector<edam::Notebook>{notebook("n-1", "Inbox", true),
                                                                 notebook("n-2", "Garden")}));
        for (QFuture<void> refresh : {manager(false, true).updateTags(), manager().updateNotebooks()})
            ASSERT_EQ(platform::outcomeOf(evernotetest::await(refresh)), platform::TaskOutcome::Result);
        ASSERT_EQ(TWTag::all().size(), 3);
    }

    TWClipSession::Ptr stored() const { return TWClipSession::find(session->key()); }
    TWClip::List storedClips() const { return m_layer->itemsWithSession(*session); }
    PreviewView *view() const { return preview->previewView(); }

    // Typing into a field of the header, as the user does: a click into it, then the keys.
    void type(QLineEdit *field, const QString &text)
    {
        windowTap(field);
        ASSERT_TRUE(testsupport::waitFor([&] { return field->hasFocus(); }));
        field->selectAll();
        QTest::keyClicks(field, text);
    }
    // Back, saving what the page holds.
    void tapBack()
    {
        ASSERT_TRUE(testsupport::waitFor([&] { return preview->backButton()->isEnabled(); }));
        windowTap(preview->backButton());
    }

    TWClipSession::Ptr session;
    QPointer<PreviewViewController> preview;
};

TEST_P(PreviewOfAnAccount, LeavesWithWhatTheUserDidStored)
{
    const PreviewRoadRow &row = GetParam();
    const QString address = QStringLiteral("https://example.com/road");
    for (const QString &markup : row.clips) {
        ASSERT_NE(layer().createWebClip(address, markup, QStringLiteral("text"), QStringLiteral("Page"), {},
                                        std::nullopt, markup.toUtf8()),
                  nullptr);
    }
    session = layer().firstClipCollectionWithUrl(address);
    ASSERT_NE(session, nullptr);
    if (row.prepare)
        row.prepare(*this);
    launch();
    // The user works in the window: it is the active one.
    m_app->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_app->window()));
    preview = openNewestSession();
    ASSERT_TRUE(preview && preview->isLoaded());

    row.act(*this);
    ASSERT_TRUE(testsupport::waitFor([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return root()->viewControllers() == QList<TWViewController *>{m_collection.data()} && !preview;
    })) << "left for "
        << root()->topViewController()->metaObject()->className();
    EXPECT_EQ(presented(), nullptr) << "no alert, no sign-in";
    row.check(*this);
}

// A clip whose markup names an element after a member of the page's document, kept by the cleaners.
QString namedImage(const char *name)
{
    return QStringLiteral("<p>Words before <img name=\"%1\" id=\"%1\" alt=\"picture\"> and after</p>")
        .arg(QLatin1String(name));
}

const PreviewRoadRow kPreviewRoad[] = {
    {"BackWithTagsInTheAccount",
     {QStringLiteral("<p>Notes on pruning roses</p>")},
     [](PreviewOfAnAccount &t) {
         t.type(t.view()->titleField(), QStringLiteral("Roses"));
         t.tapBack();
     },
     [](PreviewOfAnAccount &t) { EXPECT_EQ(t.stored()->title(), QStringLiteral("Roses")); }},
    {"SendWithTagsInTheAccount",
     {QStringLiteral("<p>Notes on pruning roses</p>")},
     [](PreviewOfAnAccount &t) {
         t.type(t.view()->tagTextField(), QStringLiteral("travel"));
         QTest::keyClick(t.view()->tagTextField(), Qt::Key_Return);
         windowTap(t.preview->sendButton());
     },
     [](PreviewOfAnAccount &t) {
         // A sent session is deleted once the service has answered.
         ASSERT_TRUE(testsupport::waitFor([&] { return t.stored() == nullptr; }, std::chrono::seconds(20)));
         const std::vector<edam::Note> notes = t.sentNotes();
         ASSERT_EQ(notes.size(), 1u);
         EXPECT_EQ(notes.front().tagNames, std::vector<std::string>{"travel"});
         EXPECT_EQ(notes.front().notebookGuid, "n-1");
     }},
    {"ASuggestionClickedIsTheTagAdded",
     {QStringLiteral("<p>Notes on pruning roses</p>")},
     [](PreviewOfAnAccount &t) {
         t.type(t.view()->tagTextField(), QStringLiteral("rea"));
         ASSERT_TRUE(testsupport::waitFor([&] { return t.view()->autoCompletionToolbar()->isVisible(); }));
         const QList<TWAutoCompletionToolbarCell *> cells = t.view()->autoCompletionView()->cells();
         ASSERT_EQ(cells.size(), 1);
         ASSERT_EQ(cells.first()->text(), QStringLiteral("reading"));
         windowTap(cells.first());
         EXPECT_EQ(t.view()->tags(), QStringList{QStringLiteral("reading")});
         t.tapBack();
     },
     [](PreviewOfAnAccount &t) { EXPECT_EQ(t.stored()->tags(), QStringList{QStringLiteral("reading")}); }},
    // The page's own script must go on filling the clips after this one: none is dropped by the save,
    // which keeps the picture's name (a note may have it) and drops its id (a note may not).
    {"MarkupNamedCreateElementLosesNoClip",
     {namedImage("createElement"), QStringLiteral("<p>Second</p>"), QStringLiteral("<p>Third</p>"),
      QStringLiteral("<p>Fourth</p>")},
     [](PreviewOfAnAccount &t) {
         t.type(t.view()->titleField(), QStringLiteral("Named"));
         t.tapBack();
     },
     [](PreviewOfAnAccount &t) {
         const TWClip::List clips = t.storedClips();
         ASSERT_EQ(clips.size(), 4);
         EXPECT_TRUE(clips.at(0)->contentHtml().contains(QStringLiteral("<img")));
         EXPECT_TRUE(clips.at(0)->contentHtml().contains(QStringLiteral("name=\"createElement\"")));
         EXPECT_FALSE(clips.at(0)->contentHtml().contains(QStringLiteral("id=")));
         EXPECT_TRUE(clips.at(3)->contentHtml().contains(QStringLiteral("Fourth")));
     }},
    // The page counts as loaded, so Back saves the title and the tags.
    {"MarkupNamedGetElementByIdKeepsTitleAndTags",
     {namedImage("getElementById"), QStringLiteral("<p>Second</p>")},
     [](PreviewOfAnAccount &t) {
         t.type(t.view()->titleField(), QStringLiteral("Kept"));
         t.type(t.view()->tagTextField(), QStringLiteral("art"));
         QTest::keyClick(t.view()->tagTextField(), Qt::Key_Return);
         t.tapBack();
     },
     [](PreviewOfAnAccount &t) {
         EXPECT_EQ(t.stored()->title(), QStringLiteral("Kept"));
         EXPECT_EQ(t.stored()->tags(), QStringList{QStringLiteral("art")});
         EXPECT_EQ(t.storedClips().size(), 2);
     }},
    // The stored highlight of the second clip is restored, and so saved again with the next edit.
    {"MarkupNamedBodyKeepsTheHighlights",
     {namedImage("body"), QStringLiteral("<p>Second words</p>")},
     [](PreviewOfAnAccount &t) {
         t.type(t.view()->titleField(), QStringLiteral("Named"));
         t.tapBack();
     },
     [](PreviewOfAnAccount &t) {
         const QJsonArray highlights = QJsonDocument::fromJson(t.stored()->highlight().toUtf8())
                                           .object()
                                           .value(QStringLiteral("highlights"))
                                           .toArray();
         ASSERT_EQ(highlights.size(), 1) << t.stored()->highlight().toStdString();
         EXPECT_EQ(highlights.at(0).toObject().value(QStringLiteral("clip")).toString(),
                   t.storedClips().at(1)->key());
     },
     [](PreviewOfAnAccount &t) {
         const QString clip = t.storedClips().at(1)->key();
         t.session->setHighlight(
             QStringLiteral("{\"version\":1,\"highlights\":[{\"clip\":\"%1\",\"start\":0,\"end\":6}]}")
                 .arg(clip));
         ASSERT_TRUE(t.session->save());
     }},
    // Another session's note is made while the notebook picker covers the preview: nothing is closed
    // under the user, who leaves the picker and then the preview with the notebook chosen.
    {"ASendCompletingUnderTheNotebookPickerClosesNothing",
     {QStringLiteral("<p>Notes on pruning roses</p>")},
     [](PreviewOfAnAccount &t) {
         windowTap(t.view()->notebookButton());
         const QPointer<TWNotebookViewController> picker =
             qobject_cast<TWNotebookViewController *>(t.root()->topViewController());
         ASSERT_NE(picker, nullptr);
         const HeardOnMainQueue completed(CreateNoteOperationDidCompletedNotification);
         const TWClipSession::Ptr other = t.textSession(QStringLiteral("Sent from before"));
         t.manager().createNoteWithSession(other, pageOf(t.layer().itemsWithSession(*other)));
         ASSERT_TRUE(testsupport::waitFor([&] { return completed.count() == 1; }, std::chrono::seconds(20)));
         // A screen that leaves saves first.
         ASSERT_TRUE(testsupport::waitFor([&] { return !t.preview || !t.preview->isSaving(); }));
         QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
         ASSERT_TRUE(picker && t.preview);
         ASSERT_EQ(t.root()->topViewController(), picker.data());

         const QModelIndex garden =
             picker->tableView()->model()->index(0, 0, picker->tableView()->rootIndex());
         ASSERT_EQ(garden.data().toString(), QStringLiteral("Garden"));
         QTest::mouseClick(picker->tableView()->viewport(), Qt::LeftButton, {},
                           picker->tableView()->visualRect(garden).center());
         windowTap(t.root()->navigationBar()->backButton());
         ASSERT_TRUE(testsupport::waitFor([&] { return t.root()->topViewController() == t.preview.data(); }));
         t.tapBack();
     },
     [](PreviewOfAnAccount &t) {
         EXPECT_EQ(t.m_service.calls(Store::Personal, "createNote").size(), 1u);
         EXPECT_EQ(t.storedClips().size(), 1);
         const TWNotebook::Ptr garden = t.layer().notebookWithName(QStringLiteral("Garden"));
         ASSERT_NE(garden, nullptr);
         EXPECT_EQ(t.stored()->notebookId(), garden->key());
     }},
};

INSTANTIATE_TEST_SUITE_P(Road, PreviewOfAnAccount, testing::ValuesIn(kPreviewRoad),
                         [](const testing::TestParamInfo<PreviewRoadRow> &info) { return info.param.name; });

} // namespace
