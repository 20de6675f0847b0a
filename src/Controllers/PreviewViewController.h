// The preview screen: one clip session as an editable page under its header (title, notebook, tags),
// with highlighting, arranging of the clips, saving and sending.
//
// Saving reads the page first and writes afterwards, so a save is two steps apart in time: Back and
// Send stay disabled from the start of a save until it has been written, and leaving the screen
// waits for the save it needs. A save keeps what the page did not show: clips that joined the session
// after the page was rendered, clips of kinds the page leaves out, keys of another session that the
// page names; and it writes nothing for a session whose row is gone (its note was sent meanwhile).
//
// The screen follows clip creation and the send notifications for its whole life, on the main
// thread, in the order they were posted.
#pragma once

#include "Controllers/TWNotebookViewController.h"
#include "Controllers/TWViewController.h"
#include "Models/TWClip.h"
#include "Models/TWClipSession.h"
#include "Models/TWNotebook.h"
#include "Views/PreviewView.h"
#include "Views/TWAlertPresenter.h"
#include "platform/NotificationCenter.h"

#include <QMetaObject>
#include <QSet>

#include <functional>
#include <memory>
#include <vector>

class CreateNoteOperation;
class QTimer;
class QToolButton;
class TWDatabaseManager;
class TWEvernoteManager;
class TWNavigationController;
class TWSettings;
class TWTheme;
class VeskDatabase;
class PreviewViewController;

class PreviewViewControllerDelegate
{
public:
    virtual ~PreviewViewControllerDelegate() = default;
    // The screen is done with its session (left, sent, or emptied: then `session` is null); the
    // owner of the stack takes the screen away.
    virtual void previewViewControllerSessionDidSend(PreviewViewController *controller,
                                                     const TWClipSession::Ptr &session) = 0;
};

class PreviewViewController : public TWViewController,
                              public PreviewViewDelegate,
                              public TWNotebookViewControllerDelegate
{
    Q_OBJECT
public:
    PreviewViewController(std::shared_ptr<TWEvernoteManager> evernoteManager,
                          std::shared_ptr<VeskDatabase> database, TWClipSession::Ptr session,
                          TWSettings &settings, QWidget *parent = nullptr);
    // With the shared send queue, store and settings.
    explicit PreviewViewController(TWClipSession::Ptr session, QWidget *parent = nullptr);
    ~PreviewViewController() override;

    // Not owned.
    void setPreviewDelegate(PreviewViewControllerDelegate *delegate) { m_previewDelegate = delegate; }
    // Where the screen and its picker show alerts; not owned. A message box presenter until set.
    void setAlertPresenter(TWAlertPresenter *presenter);
    TWAlertPresenter *alertPresenter() const { return m_alertPresenter; }

    bool isLoading() const { return m_loading; }
    // The page has loaded and told which clips it shows: a save can read it.
    bool isLoaded() const { return m_loaded; }
    bool isSaving() const { return m_saving; }
    // The last save could not be written (a full or read-only disk, the page not read): the screen
    // keeps the session and the page, and has shown the save-failed alert.
    bool lastSaveFailed() const { return m_lastSaveFailed; }
    bool isArranging() const { return m_arranging; }

    const TWClipSession::Ptr &session() const { return m_session; }
    void setSession(TWClipSession::Ptr session);

    PreviewView *previewView() const { return m_previewView; }
    TWDatabaseManager &databaseManager() const { return *m_databaseManager; }
    const std::shared_ptr<TWEvernoteManager> &evernoteManager() const { return m_evernoteManager; }

    QToolButton *backButton() const { return m_backButton; }
    QToolButton *sendButton() const { return m_sendButton; }
    QToolButton *arrangeButton() const { return m_arrangeButton; }
    QToolButton *doneArrangeButton() const { return m_doneArrangeButton; }
    QToolButton *cancelArrangeButton() const { return m_cancelArrangeButton; }

    // ---- actions
    // Saves what the page holds (when it has loaded), then leaves.
    void back();
    void sendNote();
    void arrangeClips();
    void doneArrangeClips();
    void cancelArrangeClips();

    // Who tells the user that a save failed: the screen, with its alert, or the caller of save (the
    // quit, which asks instead); a failure any waiting caller tells is told by no one else.
    enum class SaveFailure
    {
        ToldByScreen,
        ToldByCaller,
    };
    // Reads the page and stores title, highlights, tags and the clips it shows; `done` runs once it
    // has been written (or has failed). Saves asked for while one runs are made after it, once.
    void save(std::function<void()> done = {}, SaveFailure failure = SaveFailure::ToldByScreen);
    void setEditable(bool editable);
    void refreshSessionState();
    void refreshPreviewContentWithSessionItems();
    void configureData();
    TWNotebook::Ptr selectedNotebook() const;
    void setSelectedNotebook(const TWNotebook::Ptr &notebook);

    // ---- notification handlers (main thread)
    void clipCreated(const TWClip::Ptr &clip);
    void sessionStateDidChange(const std::shared_ptr<CreateNoteOperation> &operation);
    void sendNoteDidCompleted(const std::shared_ptr<CreateNoteOperation> &operation);
    void sendNoteDidFailed(const std::shared_ptr<CreateNoteOperation> &operation);
    void didEnterBackground();

    // PreviewViewDelegate
    void previewViewNotebookTapped(PreviewView *view, QObject *sender) override;
    // TWNotebookViewControllerDelegate
    void notebookViewControllerDidSelectNotebook(TWNotebookViewController *picker,
                                                 const TWNotebook::Ptr &notebook) override;

    void viewWillAppear(bool animated) override;

    // Said when Send finds that the session cannot be stored as being sent; nothing is sent then.
    static TWAlert sendNotStoredAlert();
    // Said when the save made as the program went to the background is refused.
    static TWAlert editNotSavedAlert();

signals:
    // A save has been written (or has failed); `stored` tells whether the session was stored.
    void saveFinished(bool stored);
    // The user has closed the alert of a save that failed.
    void saveFailureAcknowledged();
    // The page has loaded and the screen can save it.
    void loadedChanged(bool loaded);
    // The screen told its delegate that it is done.
    void left();

private:
    void configureView();
    void configureNotifications();
    void startSave();
    // What writing a save came to.
    struct SaveOutcome
    {
        bool stored = false;
        bool emptied = false;   // its last clip went
        bool gone = false;      // the session's row went meanwhile (its note was sent)
        bool unchanged = false; // nothing was changed, nothing written (not stored)
        bool failed = false;    // nothing was written although the session is still stored
        bool unread = false;    // the page could not be read (it has said so)
        TWClip::List items;     // the session's clips as stored now
        qint64 clipCount = 0;
    };
    void finishSave(const TWClipSession::Ptr &session, const QSet<QString> &shown, bool headerEdited,
                    const PreviewContentView::PageContents &contents);
    void completeSave(const TWClipSession::Ptr &session, const SaveOutcome &outcome);
    void pageWillLoad();
    void pageDidLoad(bool ok);
    void navigationWillShow(TWViewController *viewController);
    void stopFollowingNavigation();
    // Tells the delegate; no save.
    void leave();
    // The session is gone (its last clip, or its sent note): leaves without it.
    void leaveWithoutSession();
    void updateBarItems();
    void updateLeavingButtons();
    void sessionDidChanged();
    void observeState();

    // Constant after construction.
    const TWTheme *m_theme;
    const std::shared_ptr<VeskDatabase> m_database;
    const std::shared_ptr<TWDatabaseManager> m_databaseManager;
    const std::shared_ptr<TWEvernoteManager> m_evernoteManager;
    TWSettings &m_settings;

    PreviewViewControllerDelegate *m_previewDelegate = nullptr;
    TWMessageBoxAlertPresenter m_ownPresenter;
    TWAlertPresenter *m_alertPresenter = &m_ownPresenter;

    TWClipSession::Ptr m_session;
    int m_stateObserver = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);

    PreviewView *m_previewView = nullptr;
    QToolButton *m_backButton = nullptr;
    QToolButton *m_sendButton = nullptr;
    QToolButton *m_arrangeButton = nullptr;
    QToolButton *m_doneArrangeButton = nullptr;
    QToolButton *m_cancelArrangeButton = nullptr;
    QList<QWidget *> m_normalToolbarButtons;
    QTimer *m_rateLimitTimer = nullptr;

    std::vector<platform::ObserverToken> m_observers;
    QMetaObject::Connection m_navigationHook;

    // The keys of this session's clips that the page shows: only these can be dropped by a save.
    QSet<QString> m_shownKeys;
    // The page's count of the user's changes when it was last written, and the notebooks chosen and
    // written: a save with neither newer, nor a new title or tags, writes nothing.
    qint64 m_savedEdits = 0;
    quint64 m_pageShown = 0;
    quint64 m_notebookChoices = 0;
    quint64 m_savedNotebookChoices = 0;
    // The read of the session's clips asked for last, and the one whose clips the page was given.
    quint64 m_itemsRead = 0;
    quint64 m_itemsShown = 0;
    bool m_loading = false;
    bool m_loaded = false;
    bool m_arranging = false;
    bool m_editable = true;
    bool m_saving = false;
    bool m_saveAgain = false;
    bool m_lastSaveFailed = false;
    // A caller waiting for the running save tells the user if it fails.
    bool m_saveFailureToldByCaller = false;
    // The running save was asked for because the program went to the background.
    bool m_savingForBackground = false;
    // The alert of such a save that failed is open.
    bool m_backgroundSaveAlertOpen = false;
    // A save was refused: what it held (the header above all, already on the session object) is
    // still to be written by the next one, changed since or not.
    bool m_unsavedChanges = false;
    bool m_sending = false;
    bool m_leaving = false;
    // Until another screen covers this one.
    bool m_followsSends = true;
    bool m_left = false;
    std::vector<std::function<void()>> m_afterSave;
};
