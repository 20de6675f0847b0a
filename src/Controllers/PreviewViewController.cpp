#include "Controllers/PreviewViewController.h"

#include "Controllers/TWNavigationController.h"
#include "Helpers/TWAnalytics.h"
#include "Helpers/TWTextHelpers.h"
#include "Models/CreateClipOperation.h"
#include "Models/CreateNoteOperation.h"
#include "Models/TWAppDelegate.h"
#include "Models/TWDatabaseManager.h"
#include "Models/TWEvernoteManager.h"
#include "Models/TWSettings.h"
#include "Models/model/VeskModelManager.h"
#include "VeskDatabase/VeskDatabase.h"
#include "Views/TWFonts.h"
#include "Views/TWTheme.h"
#include "platform/DispatchQueue.h"
#include "platform/Logging.h"

#include <QApplication>
#include <QDateTime>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWebEngineView>

namespace {

QToolButton *barButton(const QString &text, const QString &toolTip, QWidget *parent)
{
    QToolButton *button = TWNavigationBar::textButton(text, parent);
    button->setToolTip(toolTip);
    // Shown only while the bar holds it: left on the page, it would sit under the header, unseen
    // but in the Tab order.
    button->hide();
    return button;
}

// Runs `work` on the main thread: at once when called there, else queued in call order.
void onMainThread(const std::weak_ptr<bool> &alive, std::function<void()> work)
{
    auto guarded = [alive, work = std::move(work)] {
        if (alive.lock())
            work();
    };
    if (QThread::currentThread() == qApp->thread())
        guarded();
    else
        QMetaObject::invokeMethod(qApp, guarded, Qt::QueuedConnection);
}

} // namespace

PreviewViewController::PreviewViewController(std::shared_ptr<TWEvernoteManager> evernoteManager,
                                             std::shared_ptr<VeskDatabase> database,
                                             TWClipSession::Ptr session, TWSettings &settings,
                                             QWidget *parent)
    : TWViewController(parent), m_theme(&TWTheme::sharedTheme()), m_database(std::move(database)),
      m_databaseManager(std::make_shared<TWDatabaseManager>(m_database->newConnection(), &settings)),
      m_evernoteManager(std::move(evernoteManager)), m_settings(settings), m_session(std::move(session))
{
    configureView();
    configureNotifications();
    configureData();
}

PreviewViewController::PreviewViewController(TWClipSession::Ptr session, QWidget *parent)
    : PreviewViewController(TWEvernoteManager::sharedManager(), VeskModelManager::sharedManager()->database(),
                            std::move(session), TWSettings::sharedSettings(), parent)
{
}

PreviewViewController::~PreviewViewController()
{
    *m_alive = false;
    for (const platform::ObserverToken &token : m_observers)
        platform::NotificationCenter::defaultCenter().removeObserver(token);
    if (m_session && m_stateObserver)
        m_session->removeStateObserver(m_stateObserver);
    stopFollowingNavigation();
    m_previewView->setPreviewDelegate(nullptr);
}

void PreviewViewController::setAlertPresenter(TWAlertPresenter *presenter)
{
    m_alertPresenter = presenter ? presenter : &m_ownPresenter;
    m_previewView->setAlertPresenter(m_alertPresenter);
}

// ---- building ----------------------------------------------------------------------------------

void PreviewViewController::configureView()
{
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    m_backButton = barButton(QStringLiteral("\u2039 ") + tr("Back"), tr("Save and go back"), this);
    m_arrangeButton = barButton(tr("Arrange"), tr("Change the order of the clips"), this);
    m_sendButton = barButton(tr("Send"), tr("Send to Evernote"), this);
    m_doneArrangeButton = barButton(tr("Done"), tr("Keep the new order"), this);
    m_cancelArrangeButton = barButton(tr("Cancel"), tr("Keep the old order"), this);
    connect(m_backButton, &QToolButton::clicked, this, &PreviewViewController::back);
    connect(m_arrangeButton, &QToolButton::clicked, this, &PreviewViewController::arrangeClips);
    connect(m_sendButton, &QToolButton::clicked, this, &PreviewViewController::sendNote);
    connect(m_doneArrangeButton, &QToolButton::clicked, this, &PreviewViewController::doneArrangeClips);
    connect(m_cancelArrangeButton, &QToolButton::clicked, this, &PreviewViewController::cancelArrangeClips);
    setLeftBarButtonItems({m_backButton});

    m_previewView = new PreviewView(this);
    m_previewView->setPreviewDelegate(this);
    m_previewView->setAlertPresenter(m_alertPresenter);
    const QFont font = TWFonts::fontWithSize(m_theme->interfaceFont(), 14);
    m_previewView->setTitleFont(font);
    m_previewView->setNotebookFont(font);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_previewView);

    connect(m_previewView->webView(), &QWebEngineView::loadStarted, this,
            &PreviewViewController::pageWillLoad);
    connect(m_previewView, &PreviewContentView::pageLoaded, this, &PreviewViewController::pageDidLoad);
    connect(m_previewView, &PreviewContentView::navigationRefused, this, [](const QUrl &url) {
        TW_LOG_WARN(QStringLiteral("preview: a link was not followed: %1").arg(url.toDisplayString()));
    });

    m_rateLimitTimer = new QTimer(this);
    m_rateLimitTimer->setSingleShot(true);
    connect(m_rateLimitTimer, &QTimer::timeout, this, &PreviewViewController::refreshSessionState);
}

void PreviewViewController::configureNotifications()
{
    platform::NotificationCenter &center = platform::NotificationCenter::defaultCenter();
    const platform::DispatchQueuePtr main = platform::DispatchQueue::main();
    const std::weak_ptr<bool> alive = m_alive;
    // Every handler runs on the main queue, in the order the notifications were posted, so for one
    // send the state is read again before its completion or failure is handled.
    auto operation = [](const platform::Notification &note) {
        return note.object().shared<CreateNoteOperation>();
    };
    auto add = [&](const QString &name, std::function<void(const platform::Notification &)> handler) {
        m_observers.push_back(
            center.addObserver(name, nullptr, main, [alive, handler](const platform::Notification &note) {
                if (alive.lock())
                    handler(note);
            }));
    };
    // Once another screen has covered this one (the notebook picker), sends reach it no more: a send
    // ending then must not close the screens the user is on.
    auto addSend = [&](const QString &name, std::function<void(const platform::Notification &)> handler) {
        add(name, [this, handler](const platform::Notification &note) {
            if (m_followsSends)
                handler(note);
        });
    };
    add(ClipCreatorDidCreateClipNotification,
        [this](const platform::Notification &note) { clipCreated(note.object().shared<TWClip>()); });
    for (const QString &name :
         {CreateNoteOperationWillBeginNotification, CreateNoteOperationDidCompletedNotification,
          CreateNoteOperationDidFailedNotification})
        addSend(name, [this, operation](const platform::Notification &note) {
            sessionStateDidChange(operation(note));
        });
    addSend(CreateNoteOperationDidCompletedNotification,
            [this, operation](const platform::Notification &note) { sendNoteDidCompleted(operation(note)); });
    addSend(CreateNoteOperationDidFailedNotification,
            [this, operation](const platform::Notification &note) { sendNoteDidFailed(operation(note)); });
    add(UIApplicationDidEnterBackgroundNotification,
        [this](const platform::Notification &) { didEnterBackground(); });
    observeState();
}

void PreviewViewController::configureData()
{
    refreshPreviewContentWithSessionItems();
    refreshSessionState();
    setSelectedNotebook(selectedNotebook());
}

void PreviewViewController::refreshPreviewContentWithSessionItems()
{
    if (!m_session)
        return;
    pageWillLoad();
    // The header comes from the session and is shown at once. The clips can hold megabytes of text:
    // they are read off the main thread, and only the newest read is shown. Until it is, no page that
    // loads counts as this session's.
    m_previewView->setHeader(m_session);
    const quint64 read = ++m_itemsRead;
    const std::shared_ptr<TWDatabaseManager> layer = m_databaseManager;
    const auto byKey = std::make_shared<TWClipSession>(*m_session);
    const std::weak_ptr<bool> alive = m_alive;
    platform::DispatchQueue::global()->async([this, alive, layer, byKey, read] {
        const TWClip::List items = layer->itemsWithSession(*byKey);
        platform::DispatchQueue::main()->async([this, alive, read, items] {
            if (!alive.lock() || read != m_itemsRead)
                return;
            m_itemsShown = read;
            if (m_session)
                m_previewView->setClips(m_session, items);
        });
    });
}

void PreviewViewController::pageWillLoad()
{
    // The page shown now is about to be replaced: nothing is read from it any more.
    m_loading = true;
    if (m_loaded) {
        m_loaded = false;
        updateLeavingButtons();
        emit loadedChanged(false);
    }
}

// ---- state ------------------------------------------------------------------------------------

void PreviewViewController::setSession(TWClipSession::Ptr session)
{
    if (m_session && m_stateObserver)
        m_session->removeStateObserver(m_stateObserver);
    m_stateObserver = 0;
    m_session = std::move(session);
    observeState();
    // As an observer of the screen's own session, always from the main queue.
    const std::weak_ptr<bool> alive = m_alive;
    QMetaObject::invokeMethod(
        qApp,
        [this, alive] {
            if (alive.lock())
                sessionDidChanged();
        },
        Qt::QueuedConnection);
}

void PreviewViewController::observeState()
{
    if (!m_session)
        return;
    const std::weak_ptr<bool> alive = m_alive;
    m_stateObserver = m_session->addStateObserver([this, alive](const TWClipSession &, const QString &) {
        onMainThread(alive, [this] { refreshSessionState(); });
    });
}

void PreviewViewController::sessionDidChanged()
{
    refreshSessionState();
    configureData();
    m_previewView->setEditable(true);
}

void PreviewViewController::refreshSessionState()
{
    if (!m_session) {
        m_normalToolbarButtons.clear();
        updateBarItems();
        setEditable(false);
        return;
    }
    bool editable;
    if (m_session->state() == TWClipSessionStateSending) {
        m_normalToolbarButtons.clear();
        editable = false;
    } else {
        // The send item sits outermost on the right.
        if (m_databaseManager->countItemsWithSession(*m_session) < 2)
            m_normalToolbarButtons = {m_sendButton};
        else
            m_normalToolbarButtons = {m_arrangeButton, m_sendButton};
        editable = true;
    }
    updateBarItems();
    setEditable(editable);
}

void PreviewViewController::setEditable(bool editable)
{
    m_editable = editable;
    m_previewView->setEditable(editable);
    updateLeavingButtons();
}

void PreviewViewController::updateBarItems()
{
    if (m_arranging) {
        setLeftBarButtonItems({m_cancelArrangeButton});
        setRightBarButtonItems({m_doneArrangeButton});
    } else {
        setLeftBarButtonItems({m_backButton});
        setRightBarButtonItems(m_normalToolbarButtons);
    }
}

void PreviewViewController::updateLeavingButtons()
{
    // Nothing leaves the screen while a save or a send is on its way.
    const bool busy = m_saving || m_sending || m_leaving;
    m_backButton->setEnabled(!busy);
    m_cancelArrangeButton->setEnabled(!busy);
    m_doneArrangeButton->setEnabled(!busy);
    // Arranging and sending read the page: until it has loaded they would do nothing.
    m_arrangeButton->setEnabled(m_editable && m_loaded);
    bool sendable = m_editable && m_loaded && !busy && m_session;
    m_rateLimitTimer->stop();
    if (m_evernoteManager->isRateLimited()) {
        sendable = false;
        // Sending comes back when the limit ends.
        const qint64 left = m_evernoteManager->now().msecsTo(m_evernoteManager->rateLimitedEndsAt());
        m_rateLimitTimer->start(int(std::clamp<qint64>(left + 50, 0, 24 * 3600 * 1000)));
    }
    m_sendButton->setEnabled(sendable);
}

// ---- notebook ---------------------------------------------------------------------------------

TWNotebook::Ptr PreviewViewController::selectedNotebook() const
{
    if (!m_session)
        return nullptr;
    if (!m_session->notebookId().isEmpty())
        return m_databaseManager->notebookWithUUID(m_session->notebookId());
    if (TWNotebook::Ptr named = m_databaseManager->notebookWithName(m_settings.defaultNotebookName()))
        return named;
    return m_databaseManager->defaultNotebook();
}

void PreviewViewController::setSelectedNotebook(const TWNotebook::Ptr &notebook)
{
    if (m_session)
        m_session->setNotebookId(notebook ? notebook->key() : QString());
    m_previewView->setNotebook(notebook ? notebook->name() : QString());
}

void PreviewViewController::previewViewNotebookTapped(PreviewView *, QObject *)
{
    if (!navigationController() || m_leaving)
        return;
    auto *picker =
        new TWNotebookViewController(m_database, m_databaseManager, m_evernoteManager, selectedNotebook());
    picker->setNotebookDelegate(this);
    picker->setAlertPresenter(m_alertPresenter);
    navigationController()->pushViewController(picker, true);
}

void PreviewViewController::notebookViewControllerDidSelectNotebook(TWNotebookViewController *,
                                                                    const TWNotebook::Ptr &notebook)
{
    setSelectedNotebook(notebook);
    ++m_notebookChoices;
}

// ---- page -------------------------------------------------------------------------------------

void PreviewViewController::pageDidLoad(bool ok)
{
    // A page loaded before the session's clips were read is not the session's page.
    if (m_itemsShown != m_itemsRead)
        return;
    m_loading = false;
    if (!ok) {
        TW_LOG_ERROR(
            QStringLiteral("error loading file: %1").arg(m_previewView->pageUrl().toDisplayString()));
        return;
    }
    // What this page shows of the session: only these clips can be dropped by a save.
    const std::weak_ptr<bool> alive = m_alive;
    const TWClip::List items = m_previewView->items();
    m_previewView->clipObjectIds([this, alive, items](std::optional<QStringList> keys) {
        if (!alive.lock() || m_loading)
            return;
        QSet<QString> mine;
        for (const TWClip::Ptr &clip : items)
            mine.insert(clip->key());
        m_shownKeys.clear();
        for (const QString &key : keys.value_or(QStringList()))
            if (mine.contains(key))
                m_shownKeys.insert(key);
        m_loaded = keys.has_value();
        m_savedEdits = 0;
        ++m_pageShown;
        m_previewView->setHighlightTextColorHexString(QStringLiteral("000000"), QStringLiteral("fffbb3"));
        m_previewView->refreshToolbarButtonsStatus();
        updateLeavingButtons();
        emit loadedChanged(m_loaded);
    });
}

// ---- saving -----------------------------------------------------------------------------------

void PreviewViewController::save(std::function<void()> done, SaveFailure failure)
{
    if (done)
        m_afterSave.push_back(std::move(done));
    if (failure == SaveFailure::ToldByCaller)
        m_saveFailureToldByCaller = true;
    if (m_saving) {
        m_saveAgain = true;
        return;
    }
    startSave();
}

void PreviewViewController::startSave()
{
    const TWClipSession::Ptr session = m_session;
    if (!session || !m_loaded) {
        m_lastSaveFailed = false;
        m_saveFailureToldByCaller = false;
        m_savingForBackground = false;
        std::vector<std::function<void()>> callbacks;
        callbacks.swap(m_afterSave);
        for (const auto &callback : callbacks)
            callback();
        return;
    }
    const QString title = m_previewView->title();
    const QStringList tags = m_previewView->tags();
    const bool headerEdited = (!title.isNull() && title != session->title()) || tags != session->tags() ||
                              m_notebookChoices != m_savedNotebookChoices || m_unsavedChanges;
    if (!title.isNull())
        session->setTitle(title);
    session->setTags(tags);
    m_saving = true;
    updateLeavingButtons();
    const QSet<QString> shown = m_shownKeys;
    const std::weak_ptr<bool> alive = m_alive;
    m_previewView->readPageContents(
        [this, alive, session, shown, headerEdited](const PreviewContentView::PageContents &contents) {
            if (alive.lock())
                finishSave(session, shown, headerEdited, contents);
        });
}

void PreviewViewController::finishSave(const TWClipSession::Ptr &session, const QSet<QString> &shown,
                                       bool headerEdited, const PreviewContentView::PageContents &contents)
{
    if (!contents.ok) {
        // The page has told the user already.
        SaveOutcome unread;
        unread.failed = true;
        unread.unread = true;
        completeSave(session, unread);
        return;
    }
    // Nothing the user changed: the store keeps what it has (a send always writes, it moves the
    // session on).
    if (!headerEdited && contents.edits <= m_savedEdits && !m_sending) {
        SaveOutcome unchanged;
        unchanged.unchanged = true;
        unchanged.clipCount = session->clipCount();
        completeSave(session, unchanged);
        return;
    }
    session->setHighlight(contents.highlight);
    const qint64 edits = contents.edits;
    const quint64 page = m_pageShown;
    // The notebook chosen by now is in the copy written.
    const quint64 notebookChoices = m_notebookChoices;
    // Reading the clips, cleaning their text and writing them grow with the clips: that runs off the
    // main thread, on a copy of the session (the screen's own stays the main thread's).
    const auto written = std::make_shared<TWClipSession>(*session);
    const std::shared_ptr<TWDatabaseManager> layer = m_databaseManager;
    const std::weak_ptr<bool> alive = m_alive;
    platform::DispatchQueue::global()->async([this, alive, session, written, layer, shown, contents, edits,
                                              page, notebookChoices] {
        SaveOutcome outcome;
        TWClip::List items;
        QSet<QString> seen;
        for (qsizetype index = 0; index < contents.clips.size(); ++index) {
            const PreviewContentView::ClipContent &read = contents.clips.at(index);
            // Only this session's clips that the page was given; a key named twice counts once.
            if (!shown.contains(read.key) || seen.contains(read.key))
                continue;
            seen.insert(read.key);
            const TWClip::Ptr clip = TWClip::find(read.key);
            if (!clip || clip->sessionId() != written->key() || read.empty)
                continue;
            clip->setPosition(qint64(index));
            clip->setContentHtml(read.html);
            clip->setText(TWTextHelpers::cleanupTextClip(read.text));
            items.append(clip);
        }
        outcome.stored = layer->saveSession(*written, items, shown);
        outcome.emptied = outcome.stored && items.isEmpty() && layer->countItemsWithSession(*written) == 0;
        // Its note was sent meanwhile: nothing is left to show, and a second send would make a second note.
        outcome.gone = !outcome.stored && !TWClipSession::find(written->key());
        // The store refused the write (a full or read-only disk): what the page holds is not kept.
        outcome.failed = !outcome.stored && !outcome.gone;
        if (outcome.stored)
            outcome.items = layer->itemsWithSession(*written);
        outcome.clipCount = written->clipCount();
        platform::DispatchQueue::main()->async([this, alive, session, outcome, edits, page, notebookChoices] {
            if (!alive.lock())
                return;
            // The count is the page's own: a page shown since counts from nothing.
            if (outcome.stored && page == m_pageShown)
                m_savedEdits = std::max(m_savedEdits, edits);
            if (outcome.stored)
                m_savedNotebookChoices = std::max(m_savedNotebookChoices, notebookChoices);
            completeSave(session, outcome);
        });
    });
}

void PreviewViewController::completeSave(const TWClipSession::Ptr &session, const SaveOutcome &outcome)
{
    const bool stored = outcome.stored;
    if (stored)
        session->setClipCount(outcome.clipCount);
    m_saving = false;
    if (m_saveAgain) {
        m_saveAgain = false;
        startSave();
        return;
    }
    m_lastSaveFailed = outcome.failed;
    if (outcome.failed)
        m_unsavedChanges = true;
    else if (stored)
        m_unsavedChanges = false;
    if ((outcome.emptied || outcome.gone) && session == m_session) {
        // Nothing left to send or show: the session went with its last clip, or with its sent note.
        leaveWithoutSession();
    } else if (stored && !outcome.unchanged && session == m_session) {
        m_previewView->PreviewContentView::setSession(session);
        m_previewView->setItems(outcome.items);
    } else if (outcome.failed && !outcome.unread) {
        // The screen stays with the page as the user left it, so nothing typed is lost.
        TW_LOG_ERROR(QStringLiteral("preview: the session could not be saved"));
        // Saved because the user went to another program: nothing there says what this alert is
        // about, and each switch saves again; one alert says it until the user has read it.
        const bool background = m_savingForBackground;
        if (!m_saveFailureToldByCaller && !(background && m_backgroundSaveAlertOpen)) {
            m_backgroundSaveAlertOpen = m_backgroundSaveAlertOpen || background;
            const std::weak_ptr<bool> alive = m_alive;
            m_alertPresenter->presentAlert(
                this, background ? editNotSavedAlert() : PreviewContentView::saveFailedAlert(),
                [this, alive, background](int) {
                    if (!alive.lock())
                        return;
                    if (background)
                        m_backgroundSaveAlertOpen = false;
                    emit saveFailureAcknowledged();
                });
        }
    }
    m_saveFailureToldByCaller = false;
    m_savingForBackground = false;
    updateLeavingButtons();
    emit saveFinished(stored);
    std::vector<std::function<void()>> callbacks;
    callbacks.swap(m_afterSave);
    for (const auto &callback : callbacks)
        callback();
}

// ---- leaving and sending ------------------------------------------------------------------------

void PreviewViewController::back()
{
    if (m_leaving)
        return;
    if (m_session && m_loaded) {
        m_previewView->commit();
        m_leaving = true;
        updateLeavingButtons();
        save([this] {
            if (!m_lastSaveFailed) {
                leave();
                return;
            }
            // Not written: the screen, the page and the edit stay, for another try.
            m_leaving = false;
            updateLeavingButtons();
        });
        return;
    }
    // Before the page has loaded there is nothing of the user's to save.
    leave();
}

void PreviewViewController::leave()
{
    if (m_left)
        return;
    m_left = true;
    m_leaving = true;
    updateLeavingButtons();
    stopFollowingNavigation();
    if (m_previewDelegate)
        m_previewDelegate->previewViewControllerSessionDidSend(this, m_session);
    emit left();
}

void PreviewViewController::leaveWithoutSession()
{
    m_session->removeStateObserver(m_stateObserver);
    m_stateObserver = 0;
    m_session.reset();
    m_sending = false;
    leave();
}

void PreviewViewController::sendNote()
{
    if (!m_session || !m_loaded || m_sending || m_leaving || m_evernoteManager->isRateLimited())
        return;
    m_previewView->commit();
    m_sending = true;
    const QString stateBefore = m_session->state();
    m_session->setState(TWClipSessionStateSending);
    updateLeavingButtons();
    save([this, stateBefore] {
        if (!m_session)
            return; // no clip with content: the save has left the screen, and nothing is sent
        if (m_lastSaveFailed) {
            // The edit is not stored (and the user told): nothing is sent of a page not kept.
            m_sending = false;
            m_session->setState(stateBefore);
            refreshSessionState();
            return;
        }
        // A save stores only what the page edits; the move to "sending" is a delivery state. The
        // note is sent only once the session is stored as being sent: a send the store does not
        // know of could be made again after a restart, as a second note.
        if (!m_databaseManager->updateSession(*m_session, TWClipSessionStateSending)) {
            m_sending = false;
            m_session->setState(stateBefore);
            if (!TWClipSession::find(m_session->key())) {
                leaveWithoutSession(); // its note was made meanwhile
                return;
            }
            TW_LOG_ERROR(QStringLiteral("preview: the session could not be stored as being sent"));
            m_alertPresenter->presentAlert(this, sendNotStoredAlert(), {});
            refreshSessionState();
            return;
        }
        m_previewView->content(
            [this, stateBefore, alive = std::weak_ptr<bool>(m_alive)](std::optional<QString> html) {
                if (!alive.lock() || !m_session)
                    return;
                if (!html) {
                    // The page gave no note: the session stays as it was, nothing is queued.
                    m_sending = false;
                    m_databaseManager->updateSession(*m_session, stateBefore);
                    m_alertPresenter->presentAlert(this, PreviewContentView::saveFailedAlert(), {});
                    refreshSessionState();
                    return;
                }
                // The send queue works on a copy of its own, read and written on its threads. A resend
                // may have made the note while the page was read: the session is gone, nothing is queued.
                const auto copy = std::make_shared<TWClipSession>(*m_session);
                // The note is made of the clips this page shows: one that joined meanwhile stays.
                const bool queued = m_evernoteManager->createNoteWithSession(copy, *html, m_shownKeys);
                // The page now holds folded highlights: leaving must not save it again.
                if (!queued && !TWClipSession::find(m_session->key()))
                    leaveWithoutSession();
                else
                    leave();
            });
    });
}

TWAlert PreviewViewController::sendNotStoredAlert()
{
    return TWAlert{tr("Cannot Send"),
                   tr("The session could not be marked as being sent: the disk is full or cannot be "
                      "written. Nothing was sent."),
                   tr("OK"),
                   {}};
}

void PreviewViewController::viewWillAppear(bool animated)
{
    TWViewController::viewWillAppear(animated);
    TWAnalytics::sharedInstance().logPageView(QStringLiteral("preview"));
    stopFollowingNavigation();
    if (TWNavigationController *navigation = navigationController()) {
        m_navigationHook = connect(navigation, &TWNavigationController::willShowViewController, this,
                                   [this](TWViewController *shown) { navigationWillShow(shown); });
    }
}

void PreviewViewController::navigationWillShow(TWViewController *viewController)
{
    if (viewController == this)
        return;
    // Another screen covers this one (the notebook picker) or takes its place: keep what the page
    // holds. Leaving through back() has saved already.
    if (m_session && m_loaded && !m_leaving) {
        m_previewView->commit();
        save();
    }
    m_followsSends = false;
    stopFollowingNavigation();
}

void PreviewViewController::stopFollowingNavigation()
{
    if (m_navigationHook)
        disconnect(m_navigationHook);
    m_navigationHook = {};
}

// ---- arranging --------------------------------------------------------------------------------

void PreviewViewController::arrangeClips()
{
    if (m_leaving || !m_loaded)
        return;
    save();
    m_arranging = true;
    m_previewView->setArrangeModeEnabled(true);
    updateBarItems();
}

void PreviewViewController::doneArrangeClips()
{
    if (!m_arranging)
        return;
    m_arranging = false;
    m_previewView->setArrangeModeEnabled(false);
    updateBarItems();
    // The new page order becomes the clips' positions.
    save([this] { refreshSessionState(); });
}

void PreviewViewController::cancelArrangeClips()
{
    // Outside Arrange there is no order to put back, and a reload would drop what was just typed.
    if (!m_arranging)
        return;
    pageWillLoad();
    m_previewView->reloadContent();
    m_arranging = false;
    m_previewView->setArrangeModeEnabled(false);
    updateBarItems();
}

// ---- notifications ------------------------------------------------------------------------------

void PreviewViewController::clipCreated(const TWClip::Ptr &clip)
{
    if (!clip || !m_session || clip->sessionId() != m_session->key())
        return;
    // Shown again with the new clip; what was typed into the page is kept first.
    const std::weak_ptr<bool> alive = m_alive;
    save([this, alive] {
        if (!alive.lock() || m_leaving || !m_session)
            return;
        refreshPreviewContentWithSessionItems();
        refreshSessionState();
    });
}

void PreviewViewController::sessionStateDidChange(const std::shared_ptr<CreateNoteOperation> &operation)
{
    if (!operation || !operation->session() || !m_session || operation->session()->key() != m_session->key())
        return;
    setSession(TWClipSession::find(m_session->key()));
}

void PreviewViewController::sendNoteDidCompleted(const std::shared_ptr<CreateNoteOperation> &)
{
    back();
}

void PreviewViewController::sendNoteDidFailed(const std::shared_ptr<CreateNoteOperation> &operation)
{
    if (!operation || !operation->session() || !m_session || operation->session()->key() != m_session->key())
        return;
    TWClipSession::Ptr stored = TWClipSession::find(m_session->key());
    setSession(stored);
    if (stored)
        m_alertPresenter->presentAlert(
            this, TWAlert{stored->errorTitle(), stored->errorMessage(), tr("Cancel"), {}}, {});
}

void PreviewViewController::didEnterBackground()
{
    m_savingForBackground = true;
    save();
}

TWAlert PreviewViewController::editNotSavedAlert()
{
    return TWAlert{tr("The Edit Was Not Saved"),
                   tr("Your changes to this session could not be saved: the disk is full or cannot be "
                      "written. They stay on the page, and are saved again when you leave it."),
                   tr("OK"),
                   {}};
}
