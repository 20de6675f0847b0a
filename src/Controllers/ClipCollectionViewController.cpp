/*
 * Runs the list of clip sessions: a collection view whose sections are the day groups of the
 * session view, with one cell per session showing its title, date, clip count, send status and the
 * text and thumbnail of its first clip. Each cell is first filled from a cost-bounded cache of
 * first clips. A read on a separate connection then fetches the first clip again and, unless a
 * clip commit has been heard since it was asked for, stores it in that cache and hands it to the
 * cell if the cell still shows that session. Clip commits drop the cached entries of the clips
 * they touch, found through an index from clip key to session key. Around the list sit the
 * swipe-to-reveal handling (one open cell, which blocks scrolling and selection), deletion by
 * swipe or by key, the list/tiles switch, an empty state that fades in when there are no sessions,
 * and alerts for importing the pasteboard, asking for a review and turning on location.
 */
#include "Controllers/ClipCollectionViewController.h"

#include "Controllers/TWModalPresentation.h"
#include "Controllers/TWNavigationController.h"
#include "Controllers/TWSettingsHelper.h"
#include "Controllers/VeskDatabaseViewMappingsSource.h"
#include "Helpers/TWAnalytics.h"
#include "Helpers/TWDateHelpers.h"
#include "Helpers/TWPasteboard.h"
#include "Models/CreateNoteOperation.h"
#include "Models/TWDatabaseManager.h"
#include "Models/TWGripnel.h"
#include "Models/TWLocationManager.h"
#include "Models/TWSettings.h"
#include "Models/VeskDatabaseInitializer.h"
#include "Models/model/VeskModelManager.h"
#include "VeskDatabase/VeskDatabase.h"
#include "VeskDatabase/VeskDatabaseChangeset.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "Views/ClipCollectionViewHelpers.h"
#include "Views/ClipCollectionViewLayoutDelegate.h"
#include "Views/ClipSessionHeaderView.h"
#include "Views/ClipSessionViewCell.h"
#include "Views/PreviewContentView.h"
#include "Views/TWAlertPresenter.h"
#include "Views/TWAnimation.h"
#include "Views/TWCollectionView.h"
#include "Views/TWColorHelpers.h"
#include "Views/TWGestureRecognizer.h"
#include "Views/TWTemplateImage.h"
#include "Views/TWTheme.h"
#include "controls/TWSegmentedControl.h"
#include "evernote/Session.h"
#include "platform/DispatchQueue.h"
#include "platform/Logging.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

namespace {

// Length given to setAlpha for every empty-state fade in refreshControlsForNoClips.
constexpr int kEmptyStateFadeMs = 150;
// A screenful of thumbnails several times over.
constexpr qsizetype kFirstClipsShownCost = 32 * 1024;
// Wait before the empty state is refreshed after location access has been requested in
// promptRequestLocationService.
constexpr int kLocationRefreshDelayMs = 5000;
// Object name given to each fade animation, so that setAlpha can find and stop a running fade
// among the widget's direct children.
const QString kFadeAnimationName = QStringLiteral("emptyStateFade");

// Returns the widget's opacity effect, creating and installing one owned by the widget on first
// use; a widget carrying another kind of graphics effect has it replaced.
QGraphicsOpacityEffect *opacityEffect(QWidget *widget)
{
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(widget->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    return effect;
}

// Whether setAlpha hides a widget once it is fully transparent (Hides) or leaves it in place,
// visible but inert (Stays).
enum class WhenClear
{
    Stays,
    Hides,
};

// Fades `widget` to `alpha`; a transparent widget takes no input. The empty state's parts are hidden
// once faded out, so that a screen reader does not offer what nobody sees (the bar's mode switch
// stays, as the bar shows it).
void setAlpha(QWidget *widget, qreal alpha, int milliseconds, WhenClear clear = WhenClear::Hides)
{
    QGraphicsOpacityEffect *effect = opacityEffect(widget);
    // Input is cut off as soon as a fade towards 0 begins, not when it ends, and comes back as
    // soon as a fade towards a visible value begins.
    widget->setAttribute(Qt::WA_TransparentForMouseEvents, alpha == 0);
    widget->setEnabled(alpha > 0);
    const bool hides = clear == WhenClear::Hides;
    // A fade-in shows the widget first, or its rising opacity could not be seen; a widget that
    // Stays is never hidden, so it is not shown here either.
    if (alpha > 0 && hides)
        widget->show();
    // A fade still running towards the other end would otherwise finish after this one.
    for (QPropertyAnimation *running :
         widget->findChildren<QPropertyAnimation *>(kFadeAnimationName, Qt::FindDirectChildrenOnly))
        running->stop();
    const int duration = TWAnimation::duration(milliseconds);
    // With no animation time, or no change to make, the value is set at once; a widget set to 0
    // this way is hidden at once.
    if (duration == 0 || effect->opacity() == alpha) {
        effect->setOpacity(alpha);
        if (alpha == 0 && hides)
            widget->hide();
        return;
    }
    // The animation is a child of the widget, which is how the loop above finds it; with no start
    // value it starts from the effect's current opacity, so a fade cut off half way goes on from
    // where it stopped.
    auto *animation = new QPropertyAnimation(effect, "opacity", widget);
    animation->setObjectName(kFadeAnimationName);
    animation->setDuration(duration);
    animation->setEndValue(alpha);
    // A fade stopped by the next one never finishes, so it hides nothing.
    if (alpha == 0 && hides)
        QObject::connect(animation, &QPropertyAnimation::finished, widget, &QWidget::hide);
    // DeleteWhenStopped frees the animation both when it finishes and when the next call stops it.
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// Maps a session's state string to the cell's status; any state other than sending or failed, an
// empty one included, shows none.
uint statusOfState(const QString &state)
{
    if (state == TWClipSessionStateSending)
        return ClipSessionViewCell::StatusSending;
    if (state == TWClipSessionStateFailed)
        return ClipSessionViewCell::StatusFailed;
    return ClipSessionViewCell::StatusNone;
}

} // namespace

// The mappings source reads the session view, the database manager gets a connection of its own
// for deletes and lookups, and m_cellConnection is a further connection used only for the cells'
// first-clip reads. The first-clip cache holds kFirstClipsShownCost units, and fillFirstClip
// prices an entry at about one unit per kilobyte, so the cache holds roughly 32 MB of first clips.
// setup() runs last, once every member it touches exists.
ClipCollectionViewController::ClipCollectionViewController(std::shared_ptr<VeskDatabase> database,
                                                           std::shared_ptr<TWEvernoteManager> evernoteManager,
                                                           TWSettings &settings, QWidget *parent)
    : VeskDatabaseViewMappingsCollectionViewController(
          std::make_unique<VeskDatabaseViewMappingsSource>(sessionMappings(), database), parent),
      m_evernoteManager(std::move(evernoteManager)), m_database(std::move(database)),
      m_databaseManager(std::make_shared<TWDatabaseManager>(m_database->newConnection(), &settings)),
      m_settings(settings), m_layoutDelegate(new ClipCollectionViewLayoutDelegate(this)),
      m_cellConnection(m_database->newConnection()), m_firstClipsShown(kFirstClipsShownCost)
{
    m_cellConnection->setObjectCacheEnabled(false);
    setup();
}

// Uses the shared database and the shared settings.
ClipCollectionViewController::ClipCollectionViewController(std::shared_ptr<TWEvernoteManager> evernoteManager,
                                                           QWidget *parent)
    : ClipCollectionViewController(VeskModelManager::sharedManager()->database(), std::move(evernoteManager),
                                   TWSettings::sharedSettings(), parent)
{
}

// Every group of the session view is shown, since the filter accepts all. Groups are ordered by
// comparing the second name with the first, so the name that compares greater comes first: with
// "a" and "b", "b".compare("a") is positive and "b" leads.
VeskDatabaseViewMappings ClipCollectionViewController::sessionMappings()
{
    VeskDatabaseViewMappings mappings([](const QString &, VeskDatabaseReadTransaction &) { return true; },
                                      [](const QString &day1, const QString &day2,
                                         VeskDatabaseReadTransaction &) { return day2.compare(day1); },
                                      VeskDatabaseInitializer::sessionViewName());
    mappings.setIsDynamicSectionForAllGroups(true);
    return mappings;
}

// Each observer's block captures this, so every token is removed here; later posts no longer reach
// the controller.
ClipCollectionViewController::~ClipCollectionViewController()
{
    for (const platform::ObserverToken &token : m_observers)
        platform::NotificationCenter::defaultCenter().removeObserver(token);
}

// Creates the cells' and headers' classes, the empty-state widgets, the recognisers that close an
// open cell, the bar's mode switch and settings button, and the notification observers; called
// once, from the constructor.
void ClipCollectionViewController::setup()
{
    const TWTheme &theme = TWTheme::sharedTheme();
    const bool pad = TWSettings::deviceIsPad();
    TWCollectionView *view = collectionView();
    view->setDelegate(this);
    view->registerCellClass<ClipSessionViewCell>(ClipSessionViewCellID);
    view->setAccessibleName(tr("Sessions"));
    view->registerSectionHeaderClass<ClipSessionHeaderView>(ClipSessionHeaderViewID);
    QPalette palette = view->viewport()->palette();
    palette.setColor(QPalette::Base, theme.backgroundColor());
    view->viewport()->setPalette(palette);

    m_emptyLabel = new QLabel(tr("Copy something in other apps and return!"), this);
    m_emptyLabel->setTextFormat(Qt::PlainText);
    m_emptyLabel->setWordWrap(true);
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    m_emptyLabel->setFont(theme.textFont());
    QPalette grey = m_emptyLabel->palette();
    grey.setColor(QPalette::WindowText, QColor(170, 170, 170));
    m_emptyLabel->setPalette(grey);
    // Each empty-state part starts faded out; refreshControlsForNoClips decides later whether it
    // shows.
    setAlpha(m_emptyLabel, 0, 0);

    m_emptyImageView = new QLabel(this);
    m_emptyImageView->setPixmap(QPixmap::fromImage(TWTemplateImage::imageNamed(
        pad ? QStringLiteral("copy_hint_ipad.png") : QStringLiteral("copy_hint.png"))));
    setAlpha(m_emptyImageView, 0, 0);

    m_locationButton = new QPushButton(tr("Enable Location Service"), this);
    m_locationButton->setFlat(true);
    m_locationButton->setFont(theme.bigButtonFont());
    m_locationButton->setCursor(Qt::PointingHandCursor);
    QPalette tinted = m_locationButton->palette();
    tinted.setColor(QPalette::ButtonText, theme.mainColor());
    m_locationButton->setPalette(tinted);
    connect(m_locationButton, &QPushButton::clicked, this,
            &ClipCollectionViewController::promptRequestLocationService);
    setAlpha(m_locationButton, 0, 0);

    // Close an open cell on any other touch; only active while one is open.
    m_tapGesture = new TWTapGestureRecognizer(view->viewport());
    // Both recognisers sit on the viewport and stay disabled until cellWillRevealed turns them on
    // for the first open cell.
    m_panGesture = new TWPanGestureRecognizer(view->viewport());
    m_tapGesture->setEnabled(false);
    m_panGesture->setEnabled(false);
    connect(m_tapGesture, &TWGestureRecognizer::stateChanged, this, [this](TWGestureRecognizer::State state) {
        // After the list's own tap has asked about a selection, which an open cell refuses.
        if (state == TWGestureRecognizer::Ended)
            QTimer::singleShot(0, this, [this] { closeRevealedCell(); });
    });
    connect(m_panGesture, &TWGestureRecognizer::stateChanged, this, [this](TWGestureRecognizer::State state) {
        // A drag anywhere on the list closes the open cell as soon as it begins.
        if (state == TWGestureRecognizer::Began)
            closeRevealedCell();
    });

    // The layout starts in the mode saved in settings; any saved mode other than the list mode
    // gives tiles.
    m_layoutDelegate->setMode(m_settings.collectionViewMode() == TWCollectionViewModeList
                                  ? ClipCollectionViewLayoutDelegate::List
                                  : ClipCollectionViewLayoutDelegate::Tiles);
    // Every mode change reaches modeDidChanged through the delegate's signal, whether it came from
    // the segment or elsewhere.
    connect(m_layoutDelegate, &ClipCollectionViewLayoutDelegate::modeChanged, this,
            &ClipCollectionViewController::modeDidChanged);

    // Segment 0 is the list and segment 1 the tiles, the order that modeSelected and viewDidLoad
    // rely on.
    m_modeSelectionSegment =
        new TWSegmentedControl({QStringLiteral("icon_lists.png"), QStringLiteral("icon_tiles.png")}, this);
    m_modeSelectionSegment->setFixedWidth(60);
    m_modeSelectionSegment->setAccessibleName(tr("Modes"));
    m_modeSelectionSegment->segment(0)->setAccessibleName(tr("List"));
    m_modeSelectionSegment->segment(1)->setAccessibleName(tr("Tiles"));
    connect(m_modeSelectionSegment, &TWSegmentedControl::valueChanged, this,
            &ClipCollectionViewController::modeSelected);
    setRightBarButtonItems({m_modeSelectionSegment});

    m_settingsButton = modeButtonWithImageNamed(QStringLiteral("btn_icon_setting_normal.png"), this);
    m_settingsButton->setAccessibleName(tr("Settings"));
    connect(m_settingsButton, &QToolButton::clicked, this, &ClipCollectionViewController::settingsAction);
    setLeftBarButtonItems({m_settingsButton});

    platform::NotificationCenter &center = platform::NotificationCenter::defaultCenter();
    // Reveal, unreveal and delete are heard from any sender, as the cells post them; each handler
    // checks that the cell is this list's.
    m_observers.push_back(center.addObserver(TWSwipeRevealCollectionViewCellWillRevealNotification, nullptr,
                                             [this](const platform::Notification &note) {
                                                 cellWillRevealed(
                                                     note.object().get<TWSwipeRevealCollectionViewCell>());
                                             }));
    m_observers.push_back(center.addObserver(TWSwipeRevealCollectionViewCellWillUnrevealNotification, nullptr,
                                             [this](const platform::Notification &note) {
                                                 cellWillUnrevealed(
                                                     note.object().get<TWSwipeRevealCollectionViewCell>());
                                             }));
    m_observers.push_back(center.addObserver(ClipSessionViewCellDeletedNotification, nullptr,
                                             [this](const platform::Notification &note) {
                                                 deleteCell(note.object().get<ClipSessionViewCell>());
                                             }));
    // The send queue posts from its own thread.
    m_observers.push_back(center.addObserver(CreateNoteOperationDidCompletedNotification, nullptr,
                                             platform::DispatchQueue::main(),
                                             [this](const platform::Notification &) { noteDidSent(); }));
    // Before the list's own handler (observers hear a post in the order they were added), so the
    // cells that the commit fills again never show a first clip as it was.
    m_observers.push_back(center.addObserver(VeskDatabaseModifiedNotification, m_database.get(),
                                             platform::DispatchQueue::main(),
                                             [this](const platform::Notification &note) {
                                                 forgetChangedFirstClips(note);
                                             }));
}

// Stores what was read as a session's first clip at the given cost, and indexes its clip key so
// that a commit touching that clip finds the session; a first clip with no key is cached but not
// indexed.
void ClipCollectionViewController::keepFirstClip(const QString &sessionKey, const FirstClipShown &shown,
                                                 qsizetype cost)
{
    if (!shown.clipKey.isEmpty())
        m_sessionOfFirstClip.insert(shown.clipKey, sessionKey);
    // Inserting may make the cache drop other entries to stay within its cost, and their index
    // entries linger until the sweep below. With 100 sessions cached, the index is swept once it
    // holds more than 264 entries, keeping only those whose session is still cached.
    m_firstClipsShown.insert(sessionKey, new FirstClipShown(shown), cost);
    // Entries the cache let go leave the index now and then.
    if (m_sessionOfFirstClip.size() > 2 * m_firstClipsShown.size() + 64)
        m_sessionOfFirstClip.removeIf(
            [this](const auto &entry) { return !m_firstClipsShown.contains(entry.value()); });
}

// Runs on the main queue for each commit of this database, before the list's own handler.
void ClipCollectionViewController::forgetChangedFirstClips(const platform::Notification &notification)
{
    const QString &clips = TWClip::staticCollectionName();
    // A commit that does not touch the clip collection leaves the cache and the commit counter as
    // they are.
    if (!m_cellConnection->hasChangeForCollection(clips, {notification}))
        return;
    // A read asked for before this commit may still bring the clip as it was: shown, but not kept.
    ++m_clipCommitsSeen;
    const QVariantMap &changes = notification.userInfo();
    if (changes.value(VeskChangesetKey::allKeysRemoved).toBool() ||
        changes.value(VeskChangesetKey::removedCollections).value<VeskSet<QString>>().containsObject(clips)) {
        // When every key or the whole clip collection is gone, no cached first clip still holds,
        // so both the cache and its index are emptied.
        m_firstClipsShown.clear();
        m_sessionOfFirstClip.clear();
        return;
    }
    // The commit's own keys, few as a rule, rather than every kept entry.
    for (const QString &name : {VeskChangesetKey::objectChanges, VeskChangesetKey::removedKeys}) {
        for (const VeskCollectionKey &changed : changes.value(name).value<VeskSet<VeskCollectionKey>>()) {
            if (changed.collection() != clips)
                continue;
            // Only clips indexed as some session's first clip matter; any other changed clip is
            // passed over.
            const auto session = m_sessionOfFirstClip.constFind(changed.key());
            if (session == m_sessionOfFirstClip.cend())
                continue;
            const FirstClipShown *kept = m_firstClipsShown.object(*session);
            // The index may name a session whose cached entry has since been replaced by another
            // clip or dropped, so the entry is removed only while it still holds this clip; the
            // index entry goes either way.
            if (kept && kept->clipKey == changed.key())
                m_firstClipsShown.remove(*session);
            m_sessionOfFirstClip.erase(session);
        }
    }
}

// The segment follows the saved mode once the view exists: 0 for the list, 1 for anything else.
void ClipCollectionViewController::viewDidLoad()
{
    VeskDatabaseViewMappingsCollectionViewController::viewDidLoad();
    m_modeSelectionSegment->setSelectedSegmentIndex(
        m_settings.collectionViewMode() == TWCollectionViewModeList ? 0 : 1);
}

// A presenter set here is used in place of the controller's own.
void ClipCollectionViewController::setAlertPresenter(TWAlertPresenter *presenter)
{
    m_alertPresenter = presenter;
}

// Uses the presenter that was set, if any; otherwise it creates a message-box presenter on first
// use and returns that same one afterwards.
TWAlertPresenter &ClipCollectionViewController::alertPresenter()
{
    if (m_alertPresenter)
        return *m_alertPresenter;
    if (!m_ownAlertPresenter)
        m_ownAlertPresenter = std::make_unique<TWMessageBoxAlertPresenter>();
    return *m_ownAlertPresenter;
}

// The gripnel that was set, if any, otherwise the shared one.
TWGripnel &ClipCollectionViewController::gripnel()
{
    return m_gripnel ? *m_gripnel : TWGripnel::sharedGripnel();
}

TWLocationManager &ClipCollectionViewController::locationManager()
{
    // The location manager that was set, if any, otherwise the shared one.
    return m_locationManager ? *m_locationManager : TWLocationManager::sharedManager();
}

// A widget that has never had an opacity effect counts as fully opaque, 1.0.
qreal ClipCollectionViewController::alphaOf(const QWidget *widget)
{
    const auto *effect = qobject_cast<const QGraphicsOpacityEffect *>(widget->graphicsEffect());
    return effect ? effect->opacity() : 1.0;
}

// ---- appearing, rotation, layout

void ClipCollectionViewController::viewWillAppear(bool animated)
{
    VeskDatabaseViewMappingsCollectionViewController::viewWillAppear(animated);
    loadViewIfNeeded();
    // The empty state is set from the current session count each time the screen is about to show.
    refreshControlsForNoClips();
    TWAnalytics::sharedInstance().logPageView(QStringLiteral("main"));
}

void ClipCollectionViewController::viewDidAppear(bool animated)
{
    VeskDatabaseViewMappingsCollectionViewController::viewDidAppear(animated);
    // The pasteboard question is asked only once the screen is on view.
    promptImportClipIfNeeded();
}

void ClipCollectionViewController::resizeEvent(QResizeEvent *event)
{
    // Orientation comes from the widget's own shape: wider than tall counts as landscape.
    const bool landscape = width() > height();
    // m_landscape is empty until the first resize ends, so that first resize never counts as a
    // rotation; going from 390 × 844 to 844 × 390 turns portrait into landscape and rotates.
    const bool rotates = m_landscape && *m_landscape != landscape;
    platform::NotificationCenter &center = platform::NotificationCenter::defaultCenter();
    if (rotates) {
        // Observers hear of the rotation, and the layout is invalidated, before the base class
        // lays out at the new size.
        center.post(ClipCollectionViewControllerWillRotateNotification, platform::NotificationObject(this));
        collectionView()->invalidateLayout();
    }
    VeskDatabaseViewMappingsCollectionViewController::resizeEvent(event);
    // The empty-state parts have no layout of their own and are placed by hand after every resize.
    layoutEmptyState();
    m_landscape = landscape;
    if (rotates) {
        // The cells take their new sizes before they draw their send lines again.
        collectionView()->layoutIfNeeded();
        center.post(ClipCollectionViewControllerDidRotateNotification, platform::NotificationObject(this));
    }
}

// On a phone window of 400 × 800 the label is 380 wide at x 10, centred on y 466 (400 plus 66);
// the image sits 20 pixels above the label's top, centred across; the location button runs from x
// 10 to 390, its bottom 10 pixels above the window's. On a pad the label's centre lies 126 below
// the middle instead.
void ClipCollectionViewController::layoutEmptyState()
{
    const bool pad = TWSettings::deviceIsPad();
    // Clamped at 0, so a window narrower than 20 pixels gives no negative width.
    const int labelWidth = std::max(0, width() - 20);
    const int labelHeight = m_emptyLabel->heightForWidth(labelWidth);
    const int centreY = height() / 2 + (pad ? 126 : 66);
    m_emptyLabel->setGeometry((width() - labelWidth) / 2, centreY - labelHeight / 2, labelWidth, labelHeight);
    const QSize image = m_emptyImageView->sizeHint();
    m_emptyImageView->setGeometry((width() - image.width()) / 2, m_emptyLabel->y() - 20 - image.height(),
                                  image.width(), image.height());
    const int buttonHeight = m_locationButton->sizeHint().height();
    m_locationButton->setGeometry(10, height() - 10 - buttonHeight, labelWidth, buttonHeight);
    // Raised so that they stay on top of the collection view.
    for (QWidget *part : std::initializer_list<QWidget *>{m_emptyImageView, m_emptyLabel, m_locationButton})
        part->raise();
}

// ---- cells and headers

TWCollectionViewCell *
ClipCollectionViewController::cellForItemAtIndexPath(TWCollectionView &collectionView,
                                                     const platform::IndexPath &indexPath)
{
    // Cells come back from the reuse pool, so every field is set again here, even for a cell that
    // last showed this same session.
    auto *cell = static_cast<ClipSessionViewCell *>(
        collectionView.dequeueReusableCell(ClipSessionViewCellID, indexPath));
    cell->setCollectionViewGestureRecognizer(collectionView.panGestureRecognizer());
    const auto session = std::dynamic_pointer_cast<TWClipSession>(objectAtIndexPath(indexPath));
    // A row whose object is not a session leaves the dequeued cell as it was.
    if (!session)
        return cell;
    const FirstClipShown *shown = m_firstClipsShown.object(session->key());
    // A cached first clip shows at once; a miss shows empty text and no image until
    // fillFirstClip's read ends. The clip count is clamped at 0 before it becomes unsigned, so -1
    // shows as 0.
    cell->configureWithTitle(session->title(), shown ? shown->text : QString(), session->createdAt(),
                             shown ? shown->thumbnail : QImage(),
                             uint(std::max<qint64>(0, session->clipCount())), m_layoutDelegate->mode(),
                             session->key(), statusOfState(session->state()));
    // The first clip is read again even after a cache hit, so the cell ends with the store's
    // current first clip.
    fillFirstClip(cell, session);
    return cell;
}

// Reads a session's first clip on m_cellConnection's worker and brings it back to the main thread
// for the cache and the cell.
void ClipCollectionViewController::fillFirstClip(ClipSessionViewCell *cell, const TWClipSession::Ptr &session)
{
    auto read = std::make_shared<FirstClipShown>();
    // The worker gets a session of its own: the list's objects belong to the main thread.
    auto byKey = std::make_shared<TWClipSession>();
    byKey->setKey(session->key());
    m_cellConnection->asyncReadWithBlock(
        [byKey, read](VeskDatabaseReadTransaction &t) {
            const TWClip::Ptr first = TWDatabaseManager::firstItemWithSession(*byKey, t);
            if (!first)
                return;
            read->clipKey = first->key();
            // The text kept is the helper's shown prefix, not the whole clip text; a session with
            // no first clip leaves the text, image and key empty, which keepFirstClip caches
            // without indexing.
            read->text = ClipCollectionViewHelpers::shownPrefix(first->text());
            if (!first->thumbnail().isEmpty())
                read->thumbnail = QImage::fromData(first->thumbnail());
        },
        // The reads of one connection end in the order they were asked for, so a cell filled
        // again with the same session ends with the newest read.
        [self = QPointer<ClipCollectionViewController>(this), target = QPointer<ClipSessionViewCell>(cell),
         key = session->key(), read, clipCommitsSeen = m_clipCommitsSeen] {
            // The controller may be gone by the time the read ends.
            if (!self)
                return;
            // The counter taken at the request equals the current one only when no clip commit
            // came in between; otherwise the result is shown but not cached.
            if (clipCommitsSeen == self->m_clipCommitsSeen) {
                // A first clip of 100 characters (200 bytes) with a 64 × 64 ARGB32 thumbnail
                // (16,384 bytes) costs 1 + 16,584 / 1024 = 17 units; the leading 1 keeps an empty
                // entry from costing nothing.
                const qsizetype cost =
                    1 + (read->text.size() * qsizetype(sizeof(QChar)) + read->thumbnail.sizeInBytes()) / 1024;
                self->keepFirstClip(key, *read, cost);
            }
            // A cell that was reused for another session meanwhile keeps what it shows now.
            if (target && target->sessionKey() == key && self->ownsCell(target))
                target->setFirstClip(read->text, read->thumbnail);
        });
}

TWCollectionReusableView *
ClipCollectionViewController::viewForSectionHeaderAtIndexPath(TWCollectionView &collectionView,
                                                              const platform::IndexPath &indexPath)
{
    auto *header = static_cast<ClipSessionHeaderView *>(
        collectionView.dequeueReusableSectionHeader(ClipSessionHeaderViewID, indexPath));
    // The day of the section's newest session.
    const auto session = std::dynamic_pointer_cast<TWClipSession>(
        objectAtIndexPath(platform::IndexPath::forRow(0, indexPath.section)));
    // A section whose first row is not a session gets an empty label.
    header->setLabel(session ? TWDateHelpers::cachedShortDateFormatter().stringFromDate(session->createdAt())
                             : QString());
    return header;
}

// Sizes and insets come from the layout delegate, which holds the current mode.
QSizeF ClipCollectionViewController::sizeForItemAtIndexPath(qreal width, const platform::IndexPath &indexPath)
{
    return m_layoutDelegate->sizeForItemAtIndexPath(width, indexPath);
}

QMarginsF ClipCollectionViewController::insetForSectionAtIndex(int section)
{
    return m_layoutDelegate->insetForSectionAtIndex(section);
}

QSizeF ClipCollectionViewController::referenceSizeForHeaderInSection(qreal width, int section)
{
    return m_layoutDelegate->referenceSizeForHeaderInSection(width, section);
}

// ---- opening a session

bool ClipCollectionViewController::shouldSelectItemAtIndexPath(TWCollectionView &,
                                                               const platform::IndexPath &)
{
    // While a cell is open, a tap on the list closes it instead of opening a session.
    return !(m_revealedCell && m_revealedCell->isRevealed());
}

void ClipCollectionViewController::didSelectItemAtIndexPath(TWCollectionView &,
                                                            const platform::IndexPath &indexPath)
{
    const auto session = std::dynamic_pointer_cast<TWClipSession>(objectAtIndexPath(indexPath));
    if (!session)
        return;
    // The preview screen comes from a factory set by the owner; without one, or when it makes
    // nothing, the tap only logs.
    TWViewController *preview = m_previewFactory ? m_previewFactory(*this, session) : nullptr;
    if (!preview) {
        TW_LOG_WARN(QStringLiteral("no preview screen to open session %1").arg(session->key()));
        return;
    }
    if (navigationController())
        navigationController()->pushViewController(preview, true);
    // The notification is posted whether or not there was a navigation controller to push onto.
    platform::NotificationCenter::defaultCenter().post(
        ClipCollectionViewControllerWillPreviewClipNotification);
}

void ClipCollectionViewController::previewViewControllerSessionDidSend(TWViewController *preview)
{
    // Takes the preview off the stack once its session has been sent.
    if (navigationController())
        navigationController()->popViewController(preview, true);
}

// ---- deleting

bool ClipCollectionViewController::ownsCell(const QWidget *cell) const
{
    // A null cell, or one outside this collection view (a cell of another list posting the same
    // notification), is not this list's.
    return cell && collectionView()->isAncestorOf(cell);
}

void ClipCollectionViewController::deleteCell(ClipSessionViewCell *cell)
{
    if (!ownsCell(cell))
        return;
    // Any open cell is closed without animation and forgotten before the delete.
    if (m_revealedCell) {
        m_revealedCell->setRevealed(false, false);
        m_revealedCell = nullptr;
    }
    // A cell that has left the list (scrolled out and pooled, or its row gone) names no session.
    const std::optional<platform::IndexPath> indexPath = collectionView()->indexPathForCell(cell);
    if (!indexPath)
        return;
    deleteClipCollectionAtIndex(*indexPath);
}

void ClipCollectionViewController::deleteClipCollectionAtIndex(const platform::IndexPath &indexPath)
{
    // A row whose object is not a session is ignored.
    if (const auto session = std::dynamic_pointer_cast<TWClipSession>(objectAtIndexPath(indexPath)))
        deleteSession(session);
}

void ClipCollectionViewController::deleteItemAtIndexPath(TWCollectionView &,
                                                         const platform::IndexPath &indexPath)
{
    const auto session = std::dynamic_pointer_cast<TWClipSession>(objectAtIndexPath(indexPath));
    // Only one delete question is open at a time; a key press while one shows does nothing.
    if (!session || m_deleteAlertShown)
        return;
    // A key press is easily made by mistake, and nothing shows what it would take away: unlike the
    // swiped cell's button, the key asks. The answer goes by the session's key, since the rows may
    // move while the question is open.
    const QString title = session->title().trimmed();
    const TWAlert question{tr("Delete Session?"),
                           title.isEmpty() ? tr("The session and its clips will be deleted.")
                                           : tr("\u201c%1\u201d and its clips will be deleted.").arg(title),
                           tr("Cancel"),
                           {tr("Delete")}};
    m_deleteAlertShown = true;
    // The callback holds a weak pointer, so an answer after the controller is gone does nothing.
    alertPresenter().presentAlert(
        this, question,
        [self = QPointer<ClipCollectionViewController>(this), key = session->key()](int answer) {
            if (!self)
                return;
            self->m_deleteAlertShown = false;
            // Answer 1 is the Delete button; Cancel, or any other answer, only clears the flag.
            if (answer != 1)
                return;
            TWClipSession::Ptr stillThere;
            // The session is read again by key on the manager's connection; one deleted while the
            // question was open is not found and nothing is deleted.
            self->m_databaseManager->connection()->readWithBlock([&](VeskDatabaseReadTransaction &t) {
                stillThere = std::dynamic_pointer_cast<TWClipSession>(
                    t.objectForKey(key, VeskDatabaseInitializer::sessionCollection()));
            });
            if (stillThere)
                self->deleteSession(stillThere);
        });
}

void ClipCollectionViewController::deleteSession(const TWClipSession::Ptr &session)
{
    // The commit's modified notification removes the row (and an emptied day) and refreshes the
    // empty state. A delete the store refuses (a full disk) leaves the row, which alone would look
    // like a swipe that did nothing.
    if (!m_databaseManager->deleteSession(*session)) {
        TW_LOG_ERROR(QStringLiteral("list: the session could not be deleted"));
        alertPresenter().presentAlert(this, PreviewContentView::saveFailedAlert(), {});
    }
}

void ClipCollectionViewController::veskDatabaseModified()
{
    // The base class updates the rows first, so the empty state counts the sessions as they are
    // after the commit.
    VeskDatabaseViewMappingsCollectionViewController::veskDatabaseModified();
    refreshControlsForNoClips();
}

// ---- open cells

void ClipCollectionViewController::cellWillRevealed(TWSwipeRevealCollectionViewCell *cell)
{
    if (!ownsCell(cell))
        return;
    // Another cell opening while one is open replaces the tracked cell; the recognisers are turned
    // on only for the first, as they are already on.
    const bool wasRevealed = !m_revealedCell.isNull();
    m_revealedCell = cell;
    // Scrolling stays off for as long as a tracked cell is open.
    collectionView()->setScrollEnabled(false);
    if (!wasRevealed) {
        m_tapGesture->setEnabled(true);
        m_panGesture->setEnabled(true);
    }
}

void ClipCollectionViewController::cellWillUnrevealed(TWSwipeRevealCollectionViewCell *cell)
{
    // Only the tracked cell closing turns scrolling and the recognisers back; a cell already
    // replaced by a newer one changes nothing.
    if (!cell || cell != m_revealedCell)
        return;
    m_revealedCell = nullptr;
    collectionView()->setScrollEnabled(true);
    m_tapGesture->setEnabled(false);
    m_panGesture->setEnabled(false);
}

void ClipCollectionViewController::closeRevealedCell()
{
    // Closes with animation and leaves m_revealedCell as it is.
    if (m_revealedCell && m_revealedCell->isRevealed())
        m_revealedCell->setRevealed(false, true);
}

void ClipCollectionViewController::scrollViewDidScroll(TWCollectionView &)
{
    // A scroll closes the open cell with animation and forgets it at once.
    if (m_revealedCell && m_revealedCell->isRevealed()) {
        m_revealedCell->setRevealed(false, true);
        m_revealedCell = nullptr;
    }
}

// ---- mode

void ClipCollectionViewController::modeSelected(int index)
{
    // Index 1 is tiles and 0 the list; any other index changes nothing. The delegate's mode and
    // the saved setting change together.
    if (index == 1) {
        m_layoutDelegate->setMode(ClipCollectionViewLayoutDelegate::Tiles);
        m_settings.setCollectionViewMode(TWCollectionViewModeTiles);
    } else if (index == 0) {
        m_layoutDelegate->setMode(ClipCollectionViewLayoutDelegate::List);
        m_settings.setCollectionViewMode(TWCollectionViewModeList);
    }
}

void ClipCollectionViewController::modeDidChanged(uint mode)
{
    // Listeners get the new mode under ClipCollectionViewControllerDidChangeModeKey, then the
    // layout is redone for it.
    platform::NotificationCenter::defaultCenter().post(
        ClipCollectionViewControllerDidChangeModeNotification, nullptr,
        {{ClipCollectionViewControllerDidChangeModeKey, mode}});
    collectionView()->invalidateLayout();
}

// ---- settings

void ClipCollectionViewController::settingsAction()
{
    // The settings screen comes from a factory set by the owner; without one nothing opens.
    QWidget *settings = m_settingsFactory ? m_settingsFactory(*this) : nullptr;
    if (!settings)
        return;
    // Over the whole window (phone) or as a sheet in the middle of it (pad), until the settings
    // dismiss themselves.
    TWModalPresentation::present(this, settings, true,
                                 TWSettings::deviceIsPad() ? TWModalPresentation::Style::FormSheet
                                                           : TWModalPresentation::Style::FullScreen);
}

void ClipCollectionViewController::settingsViewControllerWillComplete()
{
    // The layout is redone while the settings close; once they have closed,
    // refreshControlsForNoClips reads the location settings again.
    collectionView()->invalidateLayout();
}

void ClipCollectionViewController::settingsViewControllerDidComplete()
{
    refreshControlsForNoClips();
}

// ---- prompts

void ClipCollectionViewController::promptImportClipIfNeeded()
{
    // Only a signed-in account is asked about the pasteboard.
    const std::shared_ptr<evernote::Session> session = evernote::Session::shared();
    if (!session || !session->isAuthenticated())
        return;
    // A change heard and not read yet: the count at hand is the content's before it (none before the
    // first read), so the question waits for the read.
    TWPasteboard *pasteboard = gripnel().pasteboard();
    if (pasteboard && pasteboard->isReading()) {
        // However often the prompt is asked for during one read, a single one-shot connection
        // waits for the pasteboard to settle.
        if (!m_importPromptAwaitsRead) {
            m_importPromptAwaitsRead = true;
            connect(
                pasteboard, &TWPasteboard::settled, this,
                [this] {
                    m_importPromptAwaitsRead = false;
                    // After the read, the prompt runs again only while the screen is visible and
                    // the import question is not already showing.
                    if (isVisible() && !m_importAlertShown)
                        promptImportClipIfNeeded();
                },
                Qt::SingleShotConnection);
        }
        return;
    }
    if (!gripnel().hasNewClip())
        return;
    // Set while the question is open and cleared in its callback, which the settled handler
    // checks.
    m_importAlertShown = true;
    QPointer<ClipCollectionViewController> self(this);
    alertPresenter().presentAlert(this,
                                  {tr("Pasteboard Found"),
                                   tr("Would you like to clip the content in pasteboard?"),
                                   tr("No"),
                                   {tr("Clip")}},
                                  [self](int index) {
                                      if (!self)
                                          return;
                                      self->m_importAlertShown = false;
                                      // Button 0, "No", makes the gripnel ignore this pasteboard
                                      // change; "Clip" has it check the pasteboard.
                                      if (index == 0)
                                          self->gripnel().ignorePasteboardChange();
                                      else
                                          self->gripnel().checkPasteboard();
                                  });
}

void ClipCollectionViewController::noteDidSent()
{
    // Every second sent clip of this version may ask: counts 2, 4 and 6 ask while this version is
    // not yet reviewed and a store page is set; 0, 1 and 3 never do.
    const quint64 sent = m_settings.numberOfSentClipWithCurrentVersion();
    // Without a review page set there is nothing to ask for.
    if (sent != 0 && sent % 2 == 0 && !m_settings.isReviewedAtThisVersion() &&
        TWSettingsHelper::storePageUrl(m_settings).isValid())
        askReview();
}

void ClipCollectionViewController::askReview()
{
    // Set while the review question is open and cleared in its callback.
    m_reviewAlertShown = true;
    QPointer<ClipCollectionViewController> self(this);
    alertPresenter().presentAlert(this,
                                  {tr("Like Tarnwick?"),
                                   tr("Please rate us on %1.")
                                       .arg(TWSettingsHelper::storePageName(
                                           TWSettingsHelper::storePageUrl(m_settings))),
                                   tr("Remind me later"),
                                   {tr("Yes, rate it!"), tr("No thanks.")}},
                                  [self](int index) {
                                      if (!self)
                                          return;
                                      self->m_reviewAlertShown = false;
                                      // "Remind me later" (0) leaves the reviewed flag unset, so a
                                      // later even count asks again; "No thanks." (2) marks it
                                      // reviewed without opening the page.
                                      if (index == 0)
                                          return;
                                      // Answered: set before the page opens, so that a page that
                                      // cannot be opened clears it again and the prompt may return.
                                      self->m_settings.setReviewedAtThisVersion(true);
                                      if (index == 1)
                                          TWSettingsHelper::openAppStoreWithViewController(
                                              self, self->m_settings, self->alertPresenter());
                                  });
}

bool ClipCollectionViewController::shouldShowLocationButton()
{
    // The button is wanted when location access is not granted or location use is off in the
    // settings.
    return !locationManager().authorized() || !m_settings.useLocation();
}

void ClipCollectionViewController::promptRequestLocationService()
{
    // Without access the user is asked first; on acceptance location use is switched on, access is
    // requested and the empty state is refreshed 5000 ms later, whatever the answer by then. With
    // access but use off, use is switched on and the state refreshed at once; with both, nothing
    // happens.
    if (!locationManager().authorized()) {
        m_locationAlertShown = true;
        QPointer<ClipCollectionViewController> self(this);
        alertPresenter().presentAlert(this, locationAccessAlert(), [self](int index) {
            if (!self)
                return;
            self->m_locationAlertShown = false;
            // Button 0 declines and changes nothing.
            if (index == 0)
                return;
            self->m_settings.setUseLocation(true);
            self->requestLocationService();
            // The timer takes self as its context and checks it again, so a controller gone within
            // the delay is not touched.
            QTimer::singleShot(kLocationRefreshDelayMs, self, [self] {
                if (self)
                    self->refreshControlsForNoClips();
            });
        });
    } else if (!m_settings.useLocation()) {
        m_settings.setUseLocation(true);
        refreshControlsForNoClips();
    }
}

void ClipCollectionViewController::requestLocationService()
{
    locationManager().requestAuthorization();
}

// ---- empty state

void ClipCollectionViewController::refreshControlsForNoClips()
{
    // Only the first section is counted; with no sections the count is 0 and the empty state
    // shows.
    const int sessions = numberOfSections() > 0 ? numberOfItemsInSection(0) : 0;
    if (sessions > 0) {
        setAlpha(m_emptyLabel, 0, kEmptyStateFadeMs);
        setAlpha(m_emptyImageView, 0, kEmptyStateFadeMs);
        setAlpha(m_locationButton, 0, kEmptyStateFadeMs);
        // The mode switch lives in the bar, so it is only faded, never hidden; at 0 it takes no
        // input.
        setAlpha(m_modeSelectionSegment, 1, kEmptyStateFadeMs, WhenClear::Stays);
    } else {
        setAlpha(m_emptyLabel, 1, kEmptyStateFadeMs);
        setAlpha(m_emptyImageView, 1, kEmptyStateFadeMs);
        // The location button joins the empty state only when shouldShowLocationButton asks for
        // it.
        setAlpha(m_locationButton, shouldShowLocationButton() ? 1 : 0, kEmptyStateFadeMs);
        setAlpha(m_modeSelectionSegment, 0, kEmptyStateFadeMs, WhenClear::Stays);
    }
}
