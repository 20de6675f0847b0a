// What the user sees first: the program's window with the navigation stack rooted at the collection
// screen, and the sign-in screen over it while the user is signed out (at launch and after every
// sign-out). It also joins the screens that were built apart: the collection screen opens the preview
// of a session and the settings, the settings open the notebook picker.
//
// The window is the program's presence on the desktop. Inactive, minimised or closed, the program is
// in the background and the clipboard watcher runs. Where the desktop has a system tray, closing the
// window only hides it: the program keeps running in the tray, whose menu opens the window again or
// quits. Without a tray, closing the window quits.
//
// Main thread only. Made once per process by WindowInitializer, owned by the application delegate.
#pragma once

#include "Views/TWAlertPresenter.h"
#include "platform/NotificationCenter.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QMessageBox;

class ClipCollectionViewController;
class QAction;
class QSystemTrayIcon;
class TWEvernoteManager;
class TWNavigationController;

// The top-level window: closing it hides it into the tray when there is one.
class TWMainWindow : public QWidget
{
    Q_OBJECT
public:
    explicit TWMainWindow(QWidget *parent = nullptr);

    // Whether closing only hides the window (the program stays in the tray).
    bool closesToTray() const { return m_closesToTray; }
    void setClosesToTray(bool closesToTray) { m_closesToTray = closesToTray; }

signals:
    // The window is being closed, for good or into the tray.
    void closing();
    // The window was closed for good: the program should end.
    void closedForGood();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    bool m_closesToTray = false;
};

class TWAppWindow : public QObject
{
    Q_OBJECT
public:
    // Puts `root` (taken) at the bottom of the window's navigation stack and wires the screens it
    // opens. `useTray`: keep running in the system tray when the window is closed, if the desktop has
    // one (tests say no).
    TWAppWindow(ClipCollectionViewController *root, std::shared_ptr<TWEvernoteManager> evernoteManager,
                bool useTray, QObject *parent = nullptr);
    ~TWAppWindow() override;

    // The one of the running program (made by WindowInitializer); null before and in tests.
    static TWAppWindow *shared();
    static void setShared(TWAppWindow *window);

    TWMainWindow *window() const { return m_window; }
    TWNavigationController *rootNavigationController() const { return m_rootNavigationController; }
    ClipCollectionViewController *collectionViewController() const { return m_collection; }
    QSystemTrayIcon *trayIcon() const { return m_trayIcon; }

    // Shows the window, with the sign-in screen over it while signed out, and shows the sign-in
    // screen again after every sign-out from then on. From then on a signal that ends the program
    // (TWAppDelegate::quitOnSignals) goes through quit() as well.
    void makeKeyAndVisible();
    // Shows the window (again) in front, made active.
    void showWindow();
    bool isSignedIn() const;

    // The sign-in screen over the navigation stack; a screen presented there now is dismissed first.
    void openIntroScreen();
    void openIntroScreenAnimated(bool animated);

    // Wires the collection screen's preview and settings factories (and, through the settings, the
    // notebook picker) to the screens of this program.
    static void connectScreens(ClipCollectionViewController &collection);

    // The process-wide look of the tag field's and the suggestion strip's cells, from the theme.
    static void setUpAppearance();

    // Ends the program (the window closed without a tray, the tray's Quit, SIGINT or SIGTERM), once
    // the preview on screen has stored what it holds. When the store refuses that edit
    // (editNotSavedAlert), or refuses to keep anything of a note the service already has
    // (sentNoteNotStoredAlert), the user is asked first: keeping the program open, or quitting
    // anyway. The store taking the note meanwhile ends the program without a word.
    void quit();
    // What the user is told when quitting would let the next start offer a sent session again.
    static TWAlert sentNoteNotStoredAlert();
    // What the user is told when quitting would lose an edit the store refused.
    static TWAlert editNotSavedAlert();
    // What ending the program does (QCoreApplication::quit); tests watch it instead.
    void setQuitFunction(std::function<void()> quitFunction) { m_quitFunction = std::move(quitFunction); }

private:
    // The last step of quit(): ends the program, or asks the user first (see quit()).
    void endUnlessASentNoteIsNotStored();
    // Asks with `alert` (its first button keeps the program, also on Return and Escape; its second
    // quits) and answers whether the user chose to quit.
    QPointer<QMessageBox> askBeforeQuitting(const TWAlert &alert, std::function<void(bool quit)> answer);
    void keepRunning();
    static TWAlert quitQuestion(const QString &title, const QString &message);
    TWMessageBoxAlertPresenter &alertPresenter();
    void setUpTray();
    // The window keeps its size and place between starts, as desktop programs do.
    void restoreWindowGeometry();
    // `placed`: the window has a place of its own (restored), else only its size is fitted.
    void fitWindowToItsScreen(bool placed);
    void saveWindowGeometry();

    std::shared_ptr<TWEvernoteManager> m_evernoteManager;
    QPointer<TWMainWindow> m_window;
    TWNavigationController *m_rootNavigationController = nullptr;
    ClipCollectionViewController *m_collection = nullptr;
    QSystemTrayIcon *m_trayIcon = nullptr;
    platform::ObserverToken m_loggedOutObserver;
    bool m_quitting = false;
    // Whether this window answers the delegate's quit and show requests and shows the core's alerts
    // (from makeKeyAndVisible on).
    bool m_servesTheDelegate = false;
    std::unique_ptr<TWMessageBoxAlertPresenter> m_alertPresenter;
    std::function<void()> m_quitFunction = [] { QCoreApplication::quit(); };
};
