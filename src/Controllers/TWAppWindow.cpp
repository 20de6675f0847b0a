#include "Controllers/TWAppWindow.h"

#include "Controllers/ClipCollectionViewController.h"
#include "Controllers/IntroViewController.h"
#include "Controllers/PreviewViewController.h"
#include "Controllers/TWKeyboardNavigation.h"
#include "Controllers/TWModalPresentation.h"
#include "Controllers/TWNavigationController.h"
#include "Controllers/TWNotebookViewController.h"
#include "Controllers/TWSettingsViewController.h"
#include "Controllers/TWSignInPageViewController.h"
#include "Controllers/TWWindowKeeper.h"
#include "Helpers/TWAppAlerts.h"
#include "Models/TWAppDelegate.h"
#include "Models/TWEvernoteManager.h"
#include "Views/TWAlertPresenter.h"
#include "Views/TWDevice.h"
#include "Views/TWTemplateImage.h"
#include "Views/TWTheme.h"
#include "controls/TWAutoCompletionToolbar.h"
#include "controls/TWTagField.h"
#include "evernote/Session.h"
#include "platform/DispatchQueue.h"
#include "platform/Logging.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>

namespace {

TWAppWindow *g_shared = nullptr;

// How long the end of the program waits for the preview's page to be read back and stored; a page
// that never answers does not keep the program alive.
constexpr int kQuitSaveWaitMilliseconds = 5000;

// How often, while the user is asked whether to quit, the store is looked at again for what it has
// taken of a sent note (its send tries the store every couple of seconds).
constexpr int kSentNoteWatchMilliseconds = 250;

// The collection screen hears from the preview it opened through this; it goes with the preview.
class CollectionPreviewDelegate : public QObject, public PreviewViewControllerDelegate
{
public:
    CollectionPreviewDelegate(ClipCollectionViewController &collection, PreviewViewController *preview)
        : QObject(preview), m_collection(&collection)
    {
    }
    void previewViewControllerSessionDidSend(PreviewViewController *preview,
                                             const TWClipSession::Ptr &) override
    {
        if (m_collection)
            m_collection->previewViewControllerSessionDidSend(preview);
    }

private:
    QPointer<ClipCollectionViewController> m_collection;
};

// Likewise for the settings: the collection lays itself out again around their end.
class CollectionSettingsDelegate : public QObject, public TWSettingsViewControllerDelegate
{
public:
    CollectionSettingsDelegate(ClipCollectionViewController &collection, TWSettingsViewController *settings)
        : QObject(settings), m_collection(&collection)
    {
    }
    void settingsViewControllerWillComplete(TWSettingsViewController *) override
    {
        if (m_collection)
            m_collection->settingsViewControllerWillComplete();
    }
    void settingsViewControllerDidComplete(TWSettingsViewController *) override
    {
        if (m_collection)
            m_collection->settingsViewControllerDidComplete();
    }

private:
    QPointer<ClipCollectionViewController> m_collection;
};

// The picker tells its choice to whoever opened it for the default notebook.
class PickerChoice : public QObject, public TWNotebookViewControllerDelegate
{
public:
    PickerChoice(TWNotebookViewController *picker, std::function<void(TWNotebook::Ptr)> didSelect)
        : QObject(picker), m_didSelect(std::move(didSelect))
    {
    }
    void notebookViewControllerDidSelectNotebook(TWNotebookViewController *,
                                                 const TWNotebook::Ptr &notebook) override
    {
        if (m_didSelect)
            m_didSelect(notebook);
    }

private:
    std::function<void(TWNotebook::Ptr)> m_didSelect;
};

// The tray's picture: the theme's main colour in the program's round badge.
QIcon trayIconImage()
{
    const QImage badge = TWTemplateImage::imageNamed(QStringLiteral("icon_badge.png"));
    if (badge.isNull())
        return {};
    return QIcon(TWTemplateImage::tinted(badge, TWTheme::sharedTheme().mainColor()));
}

} // namespace

// ---- the window

TWMainWindow::TWMainWindow(QWidget *parent) : QWidget(parent) {}

void TWMainWindow::closeEvent(QCloseEvent *event)
{
    emit closing();
    if (m_closesToTray) {
        // Hidden, the program is in the background and keeps clipping; the tray brings it back.
        event->ignore();
        hide();
        return;
    }
    event->accept();
    emit closedForGood();
}

// ---- the program's window

TWAppWindow::TWAppWindow(ClipCollectionViewController *root,
                         std::shared_ptr<TWEvernoteManager> evernoteManager, bool useTray, QObject *parent)
    : QObject(parent), m_evernoteManager(std::move(evernoteManager)), m_collection(root)
{
    connectScreens(*root);
    // The program's own light look, whatever the desktop's theme: before any window is made.
    TWTheme::installApplicationPalette();
    m_window = new TWMainWindow;
    m_window->setWindowTitle(QGuiApplication::applicationDisplayName());
    restoreWindowGeometry();
    // The tint of every screen and template image in the window.
    QPalette palette = m_window->palette();
    palette.setColor(QPalette::Highlight, TWTheme::sharedTheme().mainColor());
    m_window->setPalette(palette);
    auto *layout = new QVBoxLayout(m_window);
    layout->setContentsMargins(0, 0, 0, 0);
    m_rootNavigationController = new TWNavigationController(root, m_window);
    layout->addWidget(m_rootNavigationController);
    connect(m_window, &TWMainWindow::closing, this, &TWAppWindow::saveWindowGeometry);
    connect(m_window, &TWMainWindow::closedForGood, this, &TWAppWindow::quit);
    // Destroyed by another program rather than closed, the window is made again: the program runs on.
    new TWWindowKeeper(m_window, this);
    if (useTray)
        setUpTray();
}

TWAppWindow::~TWAppWindow()
{
    if (g_shared == this)
        g_shared = nullptr;
    platform::NotificationCenter::defaultCenter().removeObserver(m_loggedOutObserver);
    if (m_servesTheDelegate) {
        TWAppDelegate::setQuitHandler(nullptr);
        TWAppDelegate::setShowHandler(nullptr);
        TWAppAlerts::setPresenter(nullptr);
        TWAppAlerts::setAsker(nullptr);
    }
    delete m_trayIcon;
    // The screens hold the store's connections: they go before whatever owns this.
    delete m_window;
}

TWAppWindow *TWAppWindow::shared()
{
    return g_shared;
}

void TWAppWindow::setShared(TWAppWindow *window)
{
    g_shared = window;
}

void TWAppWindow::restoreWindowGeometry()
{
    // restoreGeometry brings a place that lies off every screen now (a monitor unplugged) back onto one.
    const QByteArray geometry = m_collection->settings().windowGeometry();
    const bool restored = !geometry.isEmpty() && m_window->restoreGeometry(geometry);
    if (!restored)
        m_window->resize(TWDevice::screenSize());
    fitWindowToItsScreen(restored);
}

void TWAppWindow::fitWindowToItsScreen(bool placed)
{
    // A size saved under another scale factor or on a larger screen would open past the screen's
    // edges, where neither its content nor its own edges can be reached (restoreGeometry only brings
    // back a window that lies wholly off the screen). The window manager's frame is not known before
    // the window is shown: its title bar is allowed for as restoreGeometry does, and a border around
    // (openbox placed a window asked for at the title bar's height a few pixels lower).
    const QRect restored = m_window->geometry();
    QScreen *screen = QGuiApplication::screenAt(restored.center());
    if (!screen)
        screen = m_window->screen() ? m_window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const int titleBar = m_window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, m_window);
    const int border = titleBar / 4;
    const QRect room = screen->availableGeometry().adjusted(border, titleBar, -border, -border);
    const QSize size = restored.size().boundedTo(room.size()).expandedTo(m_window->minimumSize());
    const QPoint place(std::clamp(restored.x(), room.left(), std::max(room.left(), room.right() + 1 - size.width())),
                       std::clamp(restored.y(), room.top(), std::max(room.top(), room.bottom() + 1 - size.height())));
    if (!placed)
        m_window->resize(size); // the window manager places a window that has no place of its own
    else if (QRect(place, size) != restored)
        m_window->setGeometry(QRect(place, size));
}

void TWAppWindow::saveWindowGeometry()
{
    if (m_window)
        m_collection->settings().setWindowGeometry(m_window->saveGeometry());
}

void TWAppWindow::setUpTray()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        TW_LOG_INFO(QStringLiteral("no system tray: closing the window quits"));
        return;
    }
    m_trayIcon = new QSystemTrayIcon(trayIconImage());
    m_trayIcon->setToolTip(QGuiApplication::applicationDisplayName());
    auto *menu = new QMenu(m_window);
    connect(menu->addAction(tr("Open")), &QAction::triggered, this, &TWAppWindow::showWindow);
    connect(menu->addAction(tr("Quit")), &QAction::triggered, this, &TWAppWindow::quit);
    m_trayIcon->setContextMenu(menu);
    connect(m_trayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            showWindow();
    });
    m_trayIcon->show();
    m_window->setClosesToTray(true);
    // Hidden into the tray is not the last window closed: the program goes on.
    QGuiApplication::setQuitOnLastWindowClosed(false);
}

bool TWAppWindow::isSignedIn() const
{
    const std::shared_ptr<evernote::Session> &session = m_evernoteManager->session();
    return session && session->isAuthenticated();
}

void TWAppWindow::makeKeyAndVisible()
{
    // Shown, not activated: giving a new window the focus is the window manager's call (it does so
    // for a program the user starts), and a program started in the background stays there.
    TWKeyboardNavigation::install();
    m_window->show();
    if (!isSignedIn())
        openIntroScreenAnimated(false);
    // Sign-out may be posted from any thread; the screens change on the main one.
    m_loggedOutObserver = platform::NotificationCenter::defaultCenter().addObserver(
        TWEvernoteManagerUserLoggedOutNotification, nullptr, platform::DispatchQueue::main(),
        [self = QPointer<TWAppWindow>(this)](const platform::Notification &) {
            if (self)
                self->openIntroScreen();
        });
    // A signal (Ctrl-C, a desktop session's logout) ends the program as closing the window does.
    m_servesTheDelegate = true;
    TWAppDelegate::setQuitHandler([self = QPointer<TWAppWindow>(this)] {
        if (self)
            self->quit();
        else
            QCoreApplication::quit();
    });
    // Started again from the desktop, the program comes to the front as the tray's Open brings it.
    TWAppDelegate::setShowHandler([self = QPointer<TWAppWindow>(this)] {
        if (self)
            self->showWindow();
    });
    // What the core has to tell the user on its own (another program's request while signed out).
    TWAppAlerts::setPresenter([self = QPointer<TWAppWindow>(this)](const TWAppAlert &alert) {
        if (self)
            self->alertPresenter().presentAlertWithoutActivating(
                self->m_window, {alert.title, alert.message, alert.buttonTitle, {}}, nullptr);
    });
    TWAppAlerts::setAsker(
        [self = QPointer<TWAppWindow>(this)](const TWAppQuestion &question, TWAppAlerts::Answer answer) {
            if (!self) {
                if (answer)
                    answer(std::nullopt);
                return;
            }
            self->alertPresenter().presentAlert(
                self->m_window,
                {question.title, question.message, question.refuseButtonTitle, {question.allowButtonTitle}},
                [answer = std::move(answer)](int button) {
                    if (answer)
                        answer(button == 1);
                });
        });
}

void TWAppWindow::showWindow()
{
    if (m_window->isMinimized())
        m_window->showNormal();
    else
        m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

void TWAppWindow::openIntroScreen()
{
    openIntroScreenAnimated(true);
}

void TWAppWindow::openIntroScreenAnimated(bool animated)
{
    QPointer<TWNavigationController> root(m_rootNavigationController);
    std::shared_ptr<TWEvernoteManager> manager = m_evernoteManager;
    auto present = [root, manager, animated] {
        if (!root)
            return;
        auto *intro = new IntroViewController(manager);
        TWModalPresentation::present(root, intro, animated,
                                     TWDevice::isPad() ? TWModalPresentation::Style::FormSheet
                                                       : TWModalPresentation::Style::FullScreen);
    };
    QWidget *presented = TWModalPresentation::topPresentedWidget(m_rootNavigationController);
    if (presented)
        TWModalPresentation::dismiss(presented, animated, present);
    else
        present();
}

void TWAppWindow::quit()
{
    if (m_quitting)
        return;
    m_quitting = true;
    saveWindowGeometry();
    // The preview stores the user's latest edits only once the web engine has handed its page back,
    // a turn of the event loop later: the program ends after that save.
    auto *preview = qobject_cast<PreviewViewController *>(m_rootNavigationController->topViewController());
    if (!preview || !preview->isLoaded()) {
        endUnlessASentNoteIsNotStored();
        return;
    }
    auto ended = std::make_shared<bool>(false);
    QPointer<TWAppWindow> self(this);
    auto end = [self, ended] {
        if (*ended || !self)
            return;
        *ended = true;
        self->endUnlessASentNoteIsNotStored();
    };
    QTimer::singleShot(kQuitSaveWaitMilliseconds, this, end);
    preview->previewView()->commit();
    QPointer<PreviewViewController> saved(preview);
    preview->save(
        [self, saved, ended, end] {
            if (*ended || !saved || !saved->lastSaveFailed()) {
                end();
                return;
            }
            // The edit could not be stored: the program ends only if the user chooses to lose it,
            // not before (nor at the wait's end). Kept open, the page still holds it.
            *ended = true;
            TW_LOG_WARN(QStringLiteral("quitting with an edit the store refused: the user is asked"));
            self->askBeforeQuitting(editNotSavedAlert(), [self](bool quit) {
                if (!self)
                    return;
                if (quit)
                    self->endUnlessASentNoteIsNotStored();
                else
                    self->keepRunning();
            });
        },
        PreviewViewController::SaveFailure::ToldByCaller);
}

// A question asked before quitting: its first button keeps the program (askBeforeQuitting).
TWAlert TWAppWindow::quitQuestion(const QString &title, const QString &message)
{
    return {title, message, tr("Keep Tarnwick Open"), {tr("Quit Anyway")}};
}

TWAlert TWAppWindow::editNotSavedAlert()
{
    return quitQuestion(tr("The Edit Was Not Saved"),
                        tr("Your changes to this session could not be saved: the disk is full or cannot be "
                           "written. If Tarnwick quits now, they are lost; kept open, it keeps them on the "
                           "page and saves them when you leave the page or quit again."));
}

QPointer<QMessageBox> TWAppWindow::askBeforeQuitting(const TWAlert &alert,
                                                     std::function<void(bool quit)> answer)
{
    showWindow();
    alertPresenter().presentAlert(m_window, alert,
                                  [answer = std::move(answer)](int button) { answer(button == 1); });
    QPointer<QMessageBox> box = alertPresenter().currentMessageBox();
    // Return keeps the program, as Escape does: quitting is the choice that costs the user something.
    if (box)
        box->setDefaultButton(qobject_cast<QPushButton *>(box->escapeButton()));
    return box;
}

// The program runs on, its window in front (closing it may have hidden it), and may be quit again.
void TWAppWindow::keepRunning()
{
    m_quitting = false;
    showWindow();
}

TWAlert TWAppWindow::sentNoteNotStoredAlert()
{
    return quitQuestion(tr("The Note Was Sent"),
                        tr("The note is in your Evernote account, but its clips could not be removed: the "
                           "disk refuses to store anything. If Tarnwick quits now, the session may be "
                           "offered for sending again."));
}

TWMessageBoxAlertPresenter &TWAppWindow::alertPresenter()
{
    if (!m_alertPresenter)
        m_alertPresenter = std::make_unique<TWMessageBoxAlertPresenter>();
    return *m_alertPresenter;
}

void TWAppWindow::endUnlessASentNoteIsNotStored()
{
    const auto notStored = [self = QPointer<TWAppWindow>(this)] {
        return self && self->m_evernoteManager && self->m_evernoteManager->hasSentNoteNotStored();
    };
    if (!notStored()) {
        if (m_quitFunction)
            m_quitFunction();
        return;
    }
    // Nothing of the note can be kept on a disk that refuses every write: only this run knows the
    // service has it. Its send keeps trying the store meanwhile.
    TW_LOG_WARN(QStringLiteral("quitting while the store keeps nothing of a sent note: the user is asked"));
    auto decided = std::make_shared<bool>(false);
    QPointer<TWAppWindow> self(this);
    auto *watch = new QTimer(this);
    QPointer<QTimer> watching(watch);
    const auto decide = [self, decided, watching](bool quit) {
        *decided = true;
        if (watching)
            watching->deleteLater();
        if (!self)
            return;
        if (!quit)
            self->keepRunning();
        else if (self->m_quitFunction)
            self->m_quitFunction();
    };
    // Quitting is the choice that may cost a second note.
    QPointer<QMessageBox> box = askBeforeQuitting(sentNoteNotStoredAlert(), [decided, decide](bool quit) {
        if (!*decided)
            decide(quit);
    });
    watch->setInterval(kSentNoteWatchMilliseconds);
    connect(watch, &QTimer::timeout, this, [decided, decide, notStored, box] {
        if (*decided || notStored())
            return;
        // The store took it: the quit goes on as if nothing had been asked.
        TW_LOG_INFO(QStringLiteral("the store has taken what it keeps of the sent note: quitting"));
        decide(true);
        if (box)
            box->close();
    });
    watch->start();
}

void TWAppWindow::connectScreens(ClipCollectionViewController &collection)
{
    collection.setPreviewViewControllerFactory(
        [](ClipCollectionViewController &screen, const TWClipSession::Ptr &session) -> TWViewController * {
            auto *preview = new PreviewViewController(screen.evernoteManager(), screen.database(), session,
                                                      screen.settings());
            preview->setPreviewDelegate(new CollectionPreviewDelegate(screen, preview));
            return preview;
        });
    collection.setSettingsViewControllerFactory([](ClipCollectionViewController &screen) -> QWidget * {
        auto *settings = new TWSettingsViewController(screen.evernoteManager(), screen.databaseManager(),
                                                      &screen.settings());
        settings->setSettingsDelegate(new CollectionSettingsDelegate(screen, settings));
        QPointer<ClipCollectionViewController> from(&screen);
        settings->setNotebookPickerFactory(
            [from](const TWNotebook::Ptr &selected,
                   std::function<void(TWNotebook::Ptr)> didSelect) -> TWViewController * {
                if (!from)
                    return nullptr;
                auto *picker = new TWNotebookViewController(from->database(), from->databaseManager(),
                                                            from->evernoteManager(), selected);
                picker->setNotebookDelegate(new PickerChoice(picker, std::move(didSelect)));
                return picker;
            });
        return TWSettingsViewController::navigationControllerWithSettings(settings);
    });
}

void TWAppWindow::setUpAppearance()
{
    const TWTheme &theme = TWTheme::sharedTheme();
    TWAutoCompletionToolbarCell::Appearance &suggestion = TWAutoCompletionToolbarCell::appearance();
    suggestion.textColor = theme.mainColor();
    suggestion.highlightedTextColor = theme.mainColor();
    suggestion.highlightedTextColor.setAlphaF(0.6f);
    TWTagCell::Appearance &tag = TWTagCell::appearance();
    tag.backgroundColor = theme.mainColor();
    tag.textColor = Qt::white;
    tag.textFont = theme.textFont();
    tag.hasTextFont = true;
    TWTagIconCell::appearance().image = TWTemplateImage::imageNamed(QStringLiteral("icon_tag.png"));
}
