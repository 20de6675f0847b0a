// The main screen: the stored clip sessions by the day they were made, newest day and newest session
// first, as tiles or as a list, under a header per day (the store view
// "recent-sessions-by-date-numeric"). From here the user opens a session, deletes one by swiping
// its cell, switches between tiles and list, opens the settings, and answers three prompts: clip
// what is on the clipboard now, review the program, let it use the location. Without sessions it
// shows a hint instead.
//
// The preview and the settings screens are made by factories that the window set-up sets
// (setPreviewViewControllerFactory, setSettingsViewControllerFactory): the screen asks for them
// with the session or itself and pushes or presents what it gets. Without a factory nothing opens.
//
// Everything runs on the main thread; the note operation's completion reaches it there. Only what a
// cell shows of its session's first clip (a bounded prefix of the text and the decoded thumbnail) is
// read on a connection of its own, off the main thread, and given to the cell if it still shows
// that session: a clip's whole text can be megabytes to decode.
#pragma once

#include "Controllers/VeskDatabaseViewMappingsCollectionViewController.h"
#include "Models/TWClipSession.h"
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewMappings.h"
#include "controls/TWSwipeRevealCollectionViewCell.h"
#include "platform/NotificationCenter.h"

#include <QCache>
#include <QHash>
#include <QImage>
#include <QPointer>

#include <functional>
#include <memory>

class ClipCollectionViewLayoutDelegate;
class ClipSessionViewCell;
class QLabel;
class QPushButton;
class QToolButton;
class TWAlertPresenter;
class TWDatabaseManager;
class TWEvernoteManager;
class TWGripnel;
class TWLocationManager;
class TWSegmentedControl;
class TWSettings;
class TWTapGestureRecognizer;
class TWPanGestureRecognizer;
class VeskDatabase;
class VeskDatabaseConnection;

class ClipCollectionViewController : public VeskDatabaseViewMappingsCollectionViewController,
                                     public TWCollectionViewDelegateFlowLayout
{
    Q_OBJECT
public:
    // Makes the preview screen of `session`, to be pushed; null: nothing opens.
    using PreviewViewControllerFactory = std::function<TWViewController *(
        ClipCollectionViewController &screen, const TWClipSession::Ptr &session)>;
    // Makes the settings screen, to be presented over the window; null: nothing opens. The settings
    // screen closes itself and calls settingsViewControllerWillComplete/DidComplete.
    using SettingsViewControllerFactory = std::function<QWidget *(ClipCollectionViewController &screen)>;

    // `settings` must outlive the screen.
    ClipCollectionViewController(std::shared_ptr<VeskDatabase> database,
                                 std::shared_ptr<TWEvernoteManager> evernoteManager, TWSettings &settings,
                                 QWidget *parent = nullptr);
    // The shared model manager's database and the shared settings.
    explicit ClipCollectionViewController(std::shared_ptr<TWEvernoteManager> evernoteManager,
                                          QWidget *parent = nullptr);
    ~ClipCollectionViewController() override;

    // Every day of the sessions view, newest first; a day goes when its last session goes.
    static VeskDatabaseViewMappings sessionMappings();

    const std::shared_ptr<TWEvernoteManager> &evernoteManager() const { return m_evernoteManager; }
    const std::shared_ptr<VeskDatabase> &database() const { return m_database; }
    // The screen's own access layer, on a connection of its own.
    const std::shared_ptr<TWDatabaseManager> &databaseManager() const { return m_databaseManager; }
    TWSettings &settings() const { return m_settings; }
    // The connection the cells' first clips are read on; a read asked for on it later ends later.
    const std::shared_ptr<VeskDatabaseConnection> &cellConnection() const { return m_cellConnection; }
    ClipCollectionViewLayoutDelegate *layoutDelegate() const { return m_layoutDelegate; }

    // Seams the window set-up (and tests) fill.
    void setPreviewViewControllerFactory(PreviewViewControllerFactory factory)
    {
        m_previewFactory = std::move(factory);
    }
    void setSettingsViewControllerFactory(SettingsViewControllerFactory factory)
    {
        m_settingsFactory = std::move(factory);
    }
    // The alerts' presenter; the program's message boxes by default. Not owned.
    void setAlertPresenter(TWAlertPresenter *presenter);
    // The clipboard watcher of the pasteboard prompt; the shared one by default. Not owned.
    void setGripnel(TWGripnel *gripnel) { m_gripnel = gripnel; }
    // The location manager of the location prompt; the shared one by default. Not owned.
    void setLocationManager(TWLocationManager *locationManager) { m_locationManager = locationManager; }

    QLabel *emptyImageView() const { return m_emptyImageView; }
    QLabel *emptyLabel() const { return m_emptyLabel; }
    QPushButton *locationButton() const { return m_locationButton; }
    TWSegmentedControl *modeSelectionSegment() const { return m_modeSelectionSegment; }
    QToolButton *settingsButton() const { return m_settingsButton; }
    TWSwipeRevealCollectionViewCell *revealedCell() const { return m_revealedCell; }
    // How opaque a part of the screen is (the empty state fades its parts in and out).
    static qreal alphaOf(const QWidget *widget);

    // Actions.
    void settingsAction();
    void modeSelected(int index);
    void promptRequestLocationService();
    void promptImportClipIfNeeded();
    void askReview();
    void refreshControlsForNoClips();
    bool shouldShowLocationButton();

    // What the other screens call back.
    // The preview screen `preview` is done: it leaves the stack, with whatever it had opened over it.
    void previewViewControllerSessionDidSend(TWViewController *preview);
    void settingsViewControllerWillComplete();
    void settingsViewControllerDidComplete();

    // Deletes the session shown at `indexPath` through the screen's access layer.
    void deleteClipCollectionAtIndex(const platform::IndexPath &indexPath);

    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;

    // Collection view data source and delegate.
    TWCollectionViewCell *cellForItemAtIndexPath(TWCollectionView &collectionView,
                                                 const platform::IndexPath &indexPath) override;
    TWCollectionReusableView *viewForSectionHeaderAtIndexPath(TWCollectionView &collectionView,
                                                              const platform::IndexPath &indexPath) override;
    bool shouldSelectItemAtIndexPath(TWCollectionView &collectionView,
                                     const platform::IndexPath &indexPath) override;
    void didSelectItemAtIndexPath(TWCollectionView &collectionView,
                                  const platform::IndexPath &indexPath) override;
    void scrollViewDidScroll(TWCollectionView &collectionView) override;
    // Delete on the current session: asks first, then deletes it.
    void deleteItemAtIndexPath(TWCollectionView &collectionView,
                               const platform::IndexPath &indexPath) override;
    QSizeF sizeForItemAtIndexPath(qreal width, const platform::IndexPath &indexPath) override;
    QMarginsF insetForSectionAtIndex(int section) override;
    QSizeF referenceSizeForHeaderInSection(qreal width, int section) override;

protected:
    void viewDidLoad() override;
    void veskDatabaseModified() override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void setup();
    void layoutEmptyState();
    void deleteCell(ClipSessionViewCell *cell);
    void deleteSession(const TWClipSession::Ptr &session);
    void noteDidSent();
    void cellWillRevealed(TWSwipeRevealCollectionViewCell *cell);
    void cellWillUnrevealed(TWSwipeRevealCollectionViewCell *cell);
    void closeRevealedCell();
    void modeDidChanged(uint mode);
    void requestLocationService();
    bool ownsCell(const QWidget *cell) const;
    // Reads what `cell` shows of the session's first clip off the main thread and hands it over.
    void fillFirstClip(ClipSessionViewCell *cell, const TWClipSession::Ptr &session);
    // Drops what is kept of first clips that the commit changed or deleted.
    void forgetChangedFirstClips(const platform::Notification &notification);
    TWAlertPresenter &alertPresenter();
    TWGripnel &gripnel();
    TWLocationManager &locationManager();

    const std::shared_ptr<TWEvernoteManager> m_evernoteManager;
    const std::shared_ptr<VeskDatabase> m_database;
    const std::shared_ptr<TWDatabaseManager> m_databaseManager;
    TWSettings &m_settings;
    ClipCollectionViewLayoutDelegate *m_layoutDelegate;
    // The cells' reads of first clips; without an object cache, since those hold whole clips.
    const std::shared_ptr<VeskDatabaseConnection> m_cellConnection;
    // What cells last showed of sessions' first clips, shown again at once when a cell is filled
    // with one of them (until its new read arrives); cost in KiB.
    struct FirstClipShown
    {
        QString clipKey;
        QString text;
        QImage thumbnail;
    };
    QCache<QString, FirstClipShown> m_firstClipsShown;
    // The session of each kept entry by the key of the clip it was read from: a commit that changes
    // or deletes that clip drops the entry.
    QHash<QString, QString> m_sessionOfFirstClip;
    // Commits of clips heard so far; a read answers into the cache only when none came meanwhile.
    quint64 m_clipCommitsSeen = 0;
    void keepFirstClip(const QString &sessionKey, const FirstClipShown &shown, qsizetype cost);

    PreviewViewControllerFactory m_previewFactory;
    SettingsViewControllerFactory m_settingsFactory;
    std::unique_ptr<TWAlertPresenter> m_ownAlertPresenter;
    TWAlertPresenter *m_alertPresenter = nullptr;
    TWGripnel *m_gripnel = nullptr;
    TWLocationManager *m_locationManager = nullptr;

    TWTapGestureRecognizer *m_tapGesture = nullptr;
    TWPanGestureRecognizer *m_panGesture = nullptr;
    QPointer<TWSwipeRevealCollectionViewCell> m_revealedCell;
    QLabel *m_emptyImageView = nullptr;
    QLabel *m_emptyLabel = nullptr;
    QPushButton *m_locationButton = nullptr;
    TWSegmentedControl *m_modeSelectionSegment = nullptr;
    QToolButton *m_settingsButton = nullptr;
    // Whether an alert of each prompt is showing.
    bool m_importAlertShown = false;
    // The prompt is asked for again once the clipboard layer has read the change it is reading.
    bool m_importPromptAwaitsRead = false;
    bool m_reviewAlertShown = false;
    bool m_locationAlertShown = false;
    bool m_deleteAlertShown = false;
    // The orientation last laid out (width over height), for the rotation notifications.
    std::optional<bool> m_landscape;
    std::vector<platform::ObserverToken> m_observers;
};
