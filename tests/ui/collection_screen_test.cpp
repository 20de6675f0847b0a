// The clip collection screen over the application's real store (every extension registered, the
// shared model manager on it): sessions by day, the empty state, swipe-delete through the access
// layer, the mode and its setting, the three prompts, the seams that open the preview and the
// settings, and a clip made by the clipboard watcher from the real X clipboard (xclip) arriving in
// its day without a reload.
#include "AppStoreSupport.h"
#include "Controllers/ClipCollectionViewController.h"
#include "Controllers/TWKeyboardNavigation.h"
#include "Controllers/TWModalPresentation.h"
#include "Controllers/TWNavigationController.h"
#include "Controllers/TWSectionedListModel.h"
#include "Helpers/TWDateHelpers.h"
#include "Helpers/TWPasteboard.h"
#include "Models/ClipCreator.h"
#include "Models/CreateNoteOperation.h"
#include "Models/TWGripnel.h"
#include "Models/TWLocationManager.h"
#include "PageCatcher.h"
#include "VeskDatabase/VeskDatabaseFileLayer.h"
#include "UiTestSupport.h"
#include "Views/ClipCollectionViewHelpers.h"
#include "Views/ClipCollectionViewLayoutDelegate.h"
#include "Views/ClipSessionViewCell.h"
#include "Views/PreviewContentView.h"
#include "Views/TWAttributedLabel.h"
#include "Views/TWCollectionView.h"
#include "controls/TWSegmentedControl.h"
#include "evernote/CredentialStore.h"
#include "evernote/Credentials.h"
#include "evernote/Session.h"
#include "platform/DispatchQueue.h"
#include "platform/OperationQueue.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>

#include <future>
#include <map>

namespace {

using platform::IndexPath;

// A sign-in kept in memory, for a service nobody contacts.
class KeptSignIn : public evernote::CredentialStore
{
public:
    explicit KeptSignIn(QByteArray secret) : m_secret(std::move(secret)) {}
    std::optional<QByteArray> load() override { return m_secret; }
    bool save(const QByteArray &secret) override
    {
        m_secret = secret;
        return true;
    }
    void remove() override { m_secret.reset(); }

private:
    std::optional<QByteArray> m_secret;
};

std::shared_ptr<evernote::Session> signedInSession()
{
    evernote::Config config;
    config.host = QStringLiteral("http://127.0.0.1:9");
    config.consumerKey = QStringLiteral("key");
    config.consumerSecret = QStringLiteral("secret");
    evernote::Credentials credentials;
    credentials.serviceUrl = config.serviceUrl();
    credentials.authenticationToken = "token";
    credentials.noteStoreUrl = QUrl(QStringLiteral("http://127.0.0.1:9/shard/s1/notestore"));
    credentials.userId = 1;
    credentials.shardId = QStringLiteral("s1");
    return std::make_shared<evernote::Session>(config, std::make_unique<KeptSignIn>(credentials.toJson()));
}

QImage tinted(QColor color)
{
    QImage image(160, 120, QImage::Format_RGB32);
    image.fill(color);
    QPainter(&image).fillRect(16, 16, 60, 40, Qt::white);
    return image;
}

// Copies `text` into the X clipboard through xclip, another program.
bool xclipCopy(const QByteArray &text)
{
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"),
                {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"),
                 QStringLiteral("UTF8_STRING"), QStringLiteral("-i")});
    if (!xclip.waitForStarted())
        return false;
    xclip.write(text);
    xclip.closeWriteChannel();
    return xclip.waitForFinished(10000) && xclip.exitCode() == 0;
}

#ifdef TARNWICK_CLIPBOARD_OWNER
// Another program that owns the clipboard with `text` and hands it over only when let go, once per
// release() (as a busy program answers late).
class SlowCopy
{
public:
    SlowCopy(const QString &folder, const QByteArray &text)
    {
        QFile file(QDir(folder).filePath(QStringLiteral("slow-copy")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
        file.close();
        m_process.start(QStringLiteral(TARNWICK_CLIPBOARD_OWNER),
                        {QStringLiteral("--hold"), QStringLiteral("text/plain"), file.fileName()});
        EXPECT_TRUE(testsupport::waitFor([&] {
            m_process.waitForReadyRead(50);
            return m_process.peek(16).startsWith("ready");
        })) << m_process.readAllStandardError().toStdString();
    }
    ~SlowCopy()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
    }
    void release() { m_process.write("\n"); }

private:
    QProcess m_process;
};
#endif

class CollectionScreenTest : public uitest::UiTest
{
protected:
    void TearDown() override
    {
        m_navigation.reset();
        evernote::Session::setShared(nullptr);
        UiTest::TearDown();
    }

    // `beforeShowing` runs on the made screen before it first lays out its cells.
    ClipCollectionViewController &show(const std::function<void(ClipCollectionViewController &)> &beforeShowing = {})
    {
        // Notifications of the commits so far are still queued for the main thread.
        drainMainQueue();
        m_screen = new ClipCollectionViewController(m_store.database, nullptr, *m_settings);
        if (beforeShowing)
            beforeShowing(*m_screen);
        m_screen->setAlertPresenter(&m_alerts);
        m_screen->setLocationManager(&m_location);
        m_screen->setGripnel(m_gripnel.get());
        m_navigation = std::make_unique<TWNavigationController>(m_screen);
        m_navigation->resize(320, 568);
        m_navigation->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_navigation.get()));
        m_screen->collectionView()->layoutIfNeeded();
        return *m_screen;
    }

    // Hides and shows the stack: the screen disappears and appears again.
    void reappear()
    {
        m_navigation->hide();
        m_navigation->show();
        QCoreApplication::processEvents();
    }

    static void drainMainQueue() { uitest::drainMainQueue(); }

    // The cell at `path` once what it shows of its first clip has arrived.
    ClipSessionViewCell *cellAt(IndexPath path) const
    {
        m_screen->collectionView()->layoutIfNeeded();
        afterCellReads(*m_screen, [] {});
        return static_cast<ClipSessionViewCell *>(m_screen->collectionView()->cellForItemAtIndexPath(path));
    }

    // Runs `then` on the main thread once every first-clip read the screen asked for so far has
    // been handed to its cell; waits for it unless told not to.
    static void afterCellReads(ClipCollectionViewController &screen, std::function<void()> then, bool wait = true)
    {
        auto ran = std::make_shared<bool>(false);
        screen.cellConnection()->asyncReadWithBlock([](VeskDatabaseReadTransaction &) {},
                                                    [ran, then = std::move(then)] {
                                                        then();
                                                        *ran = true;
                                                    });
        if (wait) {
            EXPECT_TRUE(testsupport::waitFor([&] { return *ran; }));
        }
    }

    // Holds the screen's cell reads until released (at the latest when it goes).
    class HeldCellReads
    {
    public:
        explicit HeldCellReads(ClipCollectionViewController &screen)
        {
            screen.cellConnection()->asyncReadWithBlock(
                [opened = m_opened.get_future().share()](VeskDatabaseReadTransaction &) { opened.wait(); });
        }
        ~HeldCellReads() { release(); }
        void release()
        {
            if (!m_released.exchange(true))
                m_opened.set_value();
        }

    private:
        std::promise<void> m_opened;
        std::atomic<bool> m_released{false};
    };

    int sessionsShown() const
    {
        int total = 0;
        for (int section = 0; section < m_screen->numberOfSections(); ++section)
            total += m_screen->numberOfItemsInSection(section);
        return total;
    }

    bool stored(const TWClipSession::Ptr &session) const
    {
        bool found = false;
        m_store.layer->connection()->readWithBlock([&](VeskDatabaseReadTransaction &t) {
            found = t.hasObjectForKey(session->key(), VeskDatabaseInitializer::sessionCollection());
        });
        return found;
    }

    // Swipes the cell open with the pointer and presses its delete button.
    void swipeAndDelete(IndexPath path)
    {
        ClipSessionViewCell *cell = cellAt(path);
        ASSERT_TRUE(cell);
        const int y = cell->height() / 2;
        uitest::drag(cell, QPoint(cell->width() - 20, y), QPoint(cell->width() - 140, y));
        ASSERT_TRUE(cell->isRevealed());
        EXPECT_EQ(m_screen->revealedCell(), cell);
        uitest::tap(cell->deleteButton(), cell->deleteButton()->rect().center());
    }

    uitest::AppStore m_store;
    std::unique_ptr<TWSettings> m_settings =
        std::make_unique<TWSettings>(m_store.settings.fileName(), QStringLiteral("1.4"));
    uitest::RecordingAlertPresenter m_alerts;
    // No position source on this machine: location is never authorised.
    TWLocationManager m_location{*m_settings, [](QObject *) { return nullptr; }};
    std::unique_ptr<TWGripnel> m_gripnel;
    ClipCollectionViewController *m_screen = nullptr;
    std::unique_ptr<TWNavigationController> m_navigation;
};

TEST_F(CollectionScreenTest, EmptyStateShowsItsHintAndHidesTheModeControl)
{
    ClipCollectionViewController &screen = show();
    EXPECT_EQ(screen.numberOfSections(), 0);
    EXPECT_EQ(screen.emptyLabel()->text(), QStringLiteral("Copy something in other apps and return!"));
    EXPECT_FALSE(screen.emptyImageView()->pixmap().isNull());
    EXPECT_EQ(ClipCollectionViewController::alphaOf(screen.emptyLabel()), 1.0);
    EXPECT_EQ(ClipCollectionViewController::alphaOf(screen.emptyImageView()), 1.0);
    EXPECT_EQ(ClipCollectionViewController::alphaOf(screen.modeSelectionSegment()), 0.0);
    EXPECT_FALSE(screen.modeSelectionSegment()->isEnabled());
    // Location is not authorised here, so the button offers it.
    EXPECT_EQ(ClipCollectionViewController::alphaOf(screen.locationButton()), 1.0);
    EXPECT_LT(screen.emptyImageView()->geometry().bottom(), screen.emptyLabel()->geometry().top());
    uitest::saveScreenshot(m_navigation.get(), QStringLiteral("collection_empty"));

    // The location prompt: "Yes" turns the setting on and asks for authorisation.
    uitest::tap(screen.locationButton(), screen.locationButton()->rect().center());
    ASSERT_EQ(m_alerts.presented.size(), 1u);
    EXPECT_EQ(m_alerts.presented[0].alert.title, QStringLiteral("Let Tarnwick Access Location?"));
    EXPECT_EQ(m_alerts.presented[0].alert.cancelButtonTitle, QStringLiteral("Not now"));
    EXPECT_EQ(m_alerts.presented[0].alert.otherButtonTitles, QStringList{QStringLiteral("Yes")});
    m_alerts.answer(0);
    EXPECT_FALSE(m_settings->useLocation());
    uitest::tap(screen.locationButton(), screen.locationButton()->rect().center());
    m_alerts.answer(1);
    EXPECT_TRUE(m_settings->useLocation());
    // Still no source: the button stays.
    screen.refreshControlsForNoClips();
    EXPECT_TRUE(screen.shouldShowLocationButton());

    // The first session hides the hint and shows the mode control, without a reload.
    const TWClipSession::Ptr first =
        m_store.storeSession(QStringLiteral("First"), QDateTime::currentDateTime(), {{QStringLiteral("text")}});
    ASSERT_TRUE(testsupport::waitFor([&] { return screen.numberOfSections() == 1; }));
    EXPECT_EQ(ClipCollectionViewController::alphaOf(screen.emptyLabel()), 0.0);
    EXPECT_EQ(ClipCollectionViewController::alphaOf(screen.locationButton()), 0.0);
    EXPECT_EQ(ClipCollectionViewController::alphaOf(screen.modeSelectionSegment()), 1.0);
    // What faded out is hidden, so that a screen reader does not offer it; the bar's switch is shown.
    EXPECT_TRUE(screen.emptyLabel()->isHidden());
    EXPECT_TRUE(screen.emptyImageView()->isHidden());
    EXPECT_TRUE(screen.locationButton()->isHidden());
    EXPECT_FALSE(screen.modeSelectionSegment()->isHidden());

    // The last session goes: the hint is shown again.
    m_store.layer->deleteSession(*first);
    ASSERT_TRUE(testsupport::waitFor([&] { return screen.numberOfSections() == 0; }));
    EXPECT_FALSE(screen.emptyLabel()->isHidden());
    EXPECT_FALSE(screen.emptyImageView()->isHidden());
    EXPECT_EQ(ClipCollectionViewController::alphaOf(screen.emptyLabel()), 1.0);
}

// Animations move only when the test says so.
class HeldAnimationDriver : public QAnimationDriver
{
public:
    qint64 elapsed() const override { return m_now; }
    void step(qint64 milliseconds)
    {
        m_now += milliseconds;
        advance();
    }

private:
    qint64 m_now = 0;
};

TEST_F(CollectionScreenTest, EmptyStateFadeOverturnedBeforeItMovedEndsWhereTheListIs)
{
    const TWClipSession::Ptr only =
        m_store.storeSession(QStringLiteral("Only"), QDateTime::currentDateTime(), {{QStringLiteral("a")}});
    ClipCollectionViewController &screen = show();
    HeldAnimationDriver driver;
    driver.install();
    TWAnimation::setEnabled(true);

    // The last session goes: the hint starts to fade in, the mode control to fade out...
    m_store.layer->deleteSession(*only);
    ASSERT_TRUE(testsupport::waitFor([&] { return screen.numberOfSections() == 0; }));
    // ...and a new one arrives before either has moved.
    m_store.storeSession(QStringLiteral("Next"), QDateTime::currentDateTime(), {{QStringLiteral("b")}});
    ASSERT_TRUE(testsupport::waitFor([&] { return screen.numberOfSections() == 1; }));
    for (int i = 0; i < 10; ++i)
        driver.step(100);
    driver.uninstall();

    EXPECT_EQ(ClipCollectionViewController::alphaOf(screen.emptyLabel()), 0.0);
    EXPECT_EQ(ClipCollectionViewController::alphaOf(screen.emptyImageView()), 0.0);
    EXPECT_EQ(ClipCollectionViewController::alphaOf(screen.modeSelectionSegment()), 1.0);
    EXPECT_TRUE(screen.modeSelectionSegment()->isEnabled());
    // The fade out that overturned the fade in ran to its end and hid the hint.
    EXPECT_TRUE(screen.emptyLabel()->isHidden());
    EXPECT_TRUE(screen.emptyImageView()->isHidden());
}

TEST_F(CollectionScreenTest, SessionsByDayInBothModes)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime today = QDateTime(now.date(), QTime(0, 0))
                                .addSecs(qMin<qint64>(now.time().msecsSinceStartOfDay() / 1000, 3600));
    const QDateTime yesterday = QDateTime(now.date().addDays(-1), QTime(18, 30));
    const QDateTime lastWeek = QDateTime(now.date().addDays(-7), QTime(9, 15));
    m_store.storeSession(
        QStringLiteral("Tidal energy"), today,
        {{QStringLiteral("Turbines on the sea floor turn with the tide."), tinted(QColor(0x3a, 0x7c, 0xa5))},
         {QStringLiteral("second")},
         {QStringLiteral("third")}});
    m_store.storeSession(QString(), yesterday, {{QStringLiteral("A quote copied yesterday")}},
                         TWClipSessionStateFailed);
    m_store.storeSession(QStringLiteral("Recipes"), yesterday.addSecs(-600),
                         {{QStringLiteral("Flour, water, salt")}, {QStringLiteral("yeast")}},
                         TWClipSessionStateSending);
    m_store.storeSession(QString(), lastWeek,
                         {{QStringLiteral("Older text"), tinted(QColor(0xb5, 0x5a, 0x30))}});
    m_settings->setCollectionViewMode(TWCollectionViewModeList);

    ClipCollectionViewController &screen = show();
    ASSERT_EQ(screen.numberOfSections(), 3);
    EXPECT_EQ(screen.numberOfItemsInSection(0), 1);
    EXPECT_EQ(screen.numberOfItemsInSection(1), 2);
    EXPECT_EQ(ClipCollectionViewController::alphaOf(screen.emptyLabel()), 0.0);
    EXPECT_EQ(ClipCollectionViewController::alphaOf(screen.modeSelectionSegment()), 1.0);
    EXPECT_EQ(screen.modeSelectionSegment()->selectedSegmentIndex(), 0);

    // Headers name the day of their newest session, in relative words where they apply.
    const auto header = [&](int section) {
        return static_cast<ClipSessionHeaderView *>(
            screen.collectionView()->sectionHeaderForSection(section));
    };
    ASSERT_TRUE(header(0));
    EXPECT_EQ(header(0)->dateLabel()->text(),
              TWDateHelpers::cachedShortDateFormatter().stringFromDate(today));
    EXPECT_EQ(header(1)->dateLabel()->text(),
              TWDateHelpers::cachedShortDateFormatter().stringFromDate(yesterday));

    ClipSessionViewCell *first = cellAt(IndexPath::forRow(0, 0));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->titleView()->text(), QStringLiteral("Tidal energy"));
    EXPECT_TRUE(
        first->textView()->text().endsWith(QStringLiteral("Turbines on the sea floor turn with the tide.")));
    EXPECT_NE(first->textView()->text(), QStringLiteral("Turbines on the sea floor turn with the tide."));
    EXPECT_EQ(first->countLabel()->text(), QStringLiteral("3"));
    EXPECT_FALSE(first->thumbnailView()->isHidden());
    EXPECT_EQ(first->status(), 0u);
    EXPECT_EQ(cellAt(IndexPath::forRow(0, 1))->status(), uint(ClipSessionViewCell::StatusFailed));
    EXPECT_EQ(cellAt(IndexPath::forRow(0, 1))->textView()->text(),
              QStringLiteral("A quote copied yesterday"));
    EXPECT_EQ(cellAt(IndexPath::forRow(1, 1))->status(), uint(ClipSessionViewCell::StatusSending));
    EXPECT_TRUE(cellAt(IndexPath::forRow(0, 1))->countLabel()->isHidden());
    uitest::saveScreenshot(m_navigation.get(), QStringLiteral("collection_list"));

    // Tiles, chosen with the mode control: cells and geometry follow at once.
    uitest::tap(screen.modeSelectionSegment()->segment(1),
                screen.modeSelectionSegment()->segment(1)->rect().center());
    EXPECT_EQ(m_settings->collectionViewMode(), TWCollectionViewModeTiles);
    EXPECT_EQ(screen.layoutDelegate()->mode(), uint(ClipCollectionViewLayoutDelegate::Tiles));
    screen.collectionView()->layoutIfNeeded();
    first = cellAt(IndexPath::forRow(0, 0));
    EXPECT_EQ(first->mode(), uint(ClipCollectionViewLayoutDelegate::Tiles));
    EXPECT_EQ(first->size(), QSize(146, 146));
    uitest::saveScreenshot(m_navigation.get(), QStringLiteral("collection_tiles"));
}

TEST_F(CollectionScreenTest, CellsShowTheStartOfTheirFirstClipReadOffTheMainThread)
{
    QString book;
    for (int line = 0; book.size() < 3 * 1024 * 1024; ++line)
        book += QStringLiteral("line %1 of a long copied text\n").arg(line);
    struct Case
    {
        const char *name;
        QString text;
        QColor thumbnail;
        QString shown;
    };
    const Case cases[] = {
        {"a 3 MB text", book, {}, book.left(ClipCollectionViewHelpers::kMaximumShownLength) + QChar(0x2026)},
        {"an image", QString(), QColor(0x3a, 0x7c, 0xa5), QString()},
        {"a text with a picture", QStringLiteral("Caption"), QColor(0xb5, 0x5a, 0x30),
         QStringLiteral("Caption")},
    };
    // Days ago, so that no time comes before the text.
    const QDateTime made = QDateTime::currentDateTime().addDays(-3);
    std::map<QString, const Case *> byKey;
    for (const Case &c : cases) {
        const TWClipSession::Ptr session = m_store.storeSession(
            QString(), made.addSecs(qint64(byKey.size())),
            {{c.text, c.thumbnail.isValid() ? tinted(c.thumbnail) : QImage()}, {QStringLiteral("second")}});
        byKey[session->key()] = &c;
    }
    m_settings->setCollectionViewMode(TWCollectionViewModeTiles);

    // The reads wait: the cells are laid out and shown meanwhile, empty.
    std::unique_ptr<HeldCellReads> held;
    ClipCollectionViewController &screen =
        show([&](ClipCollectionViewController &made) { held = std::make_unique<HeldCellReads>(made); });
    const QList<TWCollectionViewCell *> cells = screen.collectionView()->visibleCells();
    ASSERT_EQ(cells.size(), qsizetype(std::size(cases)));
    for (TWCollectionViewCell *shown : cells) {
        const auto *cell = static_cast<ClipSessionViewCell *>(shown);
        SCOPED_TRACE(byKey.at(cell->sessionKey())->name);
        EXPECT_EQ(cell->textView()->text(), QString());
        EXPECT_TRUE(cell->thumbnailView()->isHidden());
        EXPECT_EQ(cell->countLabel()->text(), QStringLiteral("2"));
    }

    held->release();
    afterCellReads(screen, [] {});
    for (TWCollectionViewCell *shown : screen.collectionView()->visibleCells()) {
        const auto *cell = static_cast<ClipSessionViewCell *>(shown);
        const Case &c = *byKey.at(cell->sessionKey());
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cell->textView()->text(), c.shown);
        EXPECT_EQ(cell->thumbnailView()->isHidden(), !c.thumbnail.isValid());
        if (c.thumbnail.isValid()) {
            EXPECT_EQ(cell->thumbnail().pixelColor(100, 80), c.thumbnail);
        }
        // The lines follow the picture that came.
        EXPECT_EQ(cell->textView()->numberOfLines(),
                  ClipSessionViewCellLayout::numberOfLines(ClipSessionViewCellLayout::Tiles,
                                                           TWSettings::deviceIsPad(),
                                                           {c.thumbnail.isValid(), true, false})
                      .text);
    }
}

TEST_F(CollectionScreenTest, AReusedCellNeverShowsAnotherSessionsFirstClip)
{
    const QDateTime made = QDateTime::currentDateTime().addDays(-3);
    std::map<QString, QString> textOf;
    std::map<QString, QColor> pictureOf;
    for (int i = 0; i < 24; ++i) {
        const QString text = QStringLiteral("Clip of session %1").arg(i);
        const QColor picture = i % 2 ? QColor(20 * i, 90, 200 - 5 * i) : QColor();
        const TWClipSession::Ptr session = m_store.storeSession(
            QString(), made.addSecs(-60 * i), {{text, picture.isValid() ? tinted(picture) : QImage()}});
        textOf[session->key()] = text;
        pictureOf[session->key()] = picture;
    }
    m_settings->setCollectionViewMode(TWCollectionViewModeList);

    // What each shown cell shows, against its own session; checked between the reads of the cells
    // as they were first filled and the reads of the same cells filled again further down.
    std::vector<std::string> foreign;
    std::map<const ClipSessionViewCell *, QString> keyAtStart;
    const auto lookAtCells = [&] {
        for (TWCollectionViewCell *shown : m_screen->collectionView()->visibleCells()) {
            const auto *cell = static_cast<ClipSessionViewCell *>(shown);
            const QString &key = cell->sessionKey();
            const QString text = cell->textView()->text();
            if (!text.isEmpty() && text != textOf.at(key))
                foreign.push_back(text.toStdString() + " in the cell of " + textOf.at(key).toStdString());
            const QImage picture = cell->thumbnail();
            if (!picture.isNull() && picture.pixelColor(100, 80) != pictureOf.at(key))
                foreign.push_back("a picture of another session in the cell of " + textOf.at(key).toStdString());
        }
    };
    std::unique_ptr<HeldCellReads> held;
    ClipCollectionViewController &screen =
        show([&](ClipCollectionViewController &made) { held = std::make_unique<HeldCellReads>(made); });
    for (TWCollectionViewCell *shown : screen.collectionView()->visibleCells())
        keyAtStart[static_cast<ClipSessionViewCell *>(shown)] = static_cast<ClipSessionViewCell *>(shown)->sessionKey();
    ASSERT_GE(keyAtStart.size(), 4u);
    afterCellReads(screen, lookAtCells, false);

    // Scrolled to the end: the cells of the top rows show sessions further down before their first
    // reads have ended.
    screen.collectionView()->setContentOffsetY(1e6);
    screen.collectionView()->layoutIfNeeded();
    int reused = 0;
    for (TWCollectionViewCell *shown : screen.collectionView()->visibleCells()) {
        const auto *cell = static_cast<ClipSessionViewCell *>(shown);
        const auto before = keyAtStart.find(cell);
        reused += before != keyAtStart.end() && before->second != cell->sessionKey();
    }
    EXPECT_GT(reused, 0);
    held->release();
    afterCellReads(screen, lookAtCells);
    EXPECT_EQ(foreign, std::vector<std::string>{});
    for (TWCollectionViewCell *shown : screen.collectionView()->visibleCells()) {
        const auto *cell = static_cast<ClipSessionViewCell *>(shown);
        EXPECT_EQ(cell->textView()->text(), textOf.at(cell->sessionKey()));
        EXPECT_EQ(cell->thumbnailView()->isHidden(), !pictureOf.at(cell->sessionKey()).isValid());
    }

    // The screen goes while its cells' reads are under way: they end without it.
    held = std::make_unique<HeldCellReads>(screen);
    screen.collectionView()->setContentOffsetY(0);
    screen.collectionView()->layoutIfNeeded();
    // The queued reads hold the connection; the last one to end lets it go, on its own queue.
    const std::weak_ptr<VeskDatabaseConnection> connection = screen.cellConnection();
    m_navigation.reset();
    EXPECT_FALSE(connection.expired());
    held->release();
    EXPECT_TRUE(testsupport::waitFor([&] { return connection.expired(); }));
    drainMainQueue();
}

TEST_F(CollectionScreenTest, AnEditedFirstClipIsNeverShownAsItWas)
{
    // Each case edits a shown session's clips as the editor stores them; its cell is filled again
    // while its new read is still held back.
    struct Case
    {
        const char *name;
        std::function<void(TWClip::List &)> edit;
        QString shownAfter;
        bool pictureAfter;
    };
    const Case cases[] = {
        {"the first clip's text edited",
         [](TWClip::List &clips) { clips.front()->setText(QStringLiteral("Rewritten")); }, QStringLiteral("Rewritten"),
         true},
        {"the first clip deleted", [](TWClip::List &clips) { clips.removeFirst(); }, QStringLiteral("Second"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_navigation.reset();
        const TWClipSession::Ptr session =
            m_store.storeSession(QString(), QDateTime::currentDateTime().addDays(-3),
                                 {{QStringLiteral("Original"), tinted(QColor(0x3a, 0x7c, 0xa5))},
                                  {QStringLiteral("Second")}});
        m_settings->setCollectionViewMode(TWCollectionViewModeList);
        ClipCollectionViewController &screen = show();
        const auto cellOfSession = [&]() -> ClipSessionViewCell * {
            for (TWCollectionViewCell *shown : screen.collectionView()->visibleCells()) {
                auto *cell = static_cast<ClipSessionViewCell *>(shown);
                if (cell->sessionKey() == session->key())
                    return cell;
            }
            return nullptr;
        };
        afterCellReads(screen, [] {});
        ASSERT_TRUE(cellOfSession());
        ASSERT_EQ(cellOfSession()->textView()->text(), QStringLiteral("Original"));

        HeldCellReads held(screen);
        TWClip::List clips = m_store.layer->itemsWithSession(*session);
        ASSERT_EQ(clips.size(), 2);
        c.edit(clips);
        ASSERT_TRUE(m_store.layer->saveSession(*session, clips));
        drainMainQueue();
        screen.collectionView()->layoutIfNeeded();
        ClipSessionViewCell *cell = cellOfSession();
        ASSERT_TRUE(cell);
        EXPECT_NE(cell->textView()->text(), QStringLiteral("Original"));
        EXPECT_TRUE(cell->thumbnailView()->isHidden() || c.pictureAfter);

        held.release();
        afterCellReads(screen, [] {});
        cell = cellOfSession();
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->textView()->text(), c.shownAfter);
        EXPECT_EQ(cell->thumbnailView()->isHidden(), !c.pictureAfter);
    }
}

TEST_F(CollectionScreenTest, ModePersistsAcrossARestart)
{
    m_store.storeSession(QStringLiteral("One"), QDateTime::currentDateTime(), {{QStringLiteral("a")}});
    m_settings->setCollectionViewMode(TWCollectionViewModeList);
    ClipCollectionViewController &screen = show();
    screen.modeSelected(1);
    screen.modeSelected(7);
    EXPECT_EQ(m_settings->collectionViewMode(), TWCollectionViewModeTiles);

    // A new run: new settings over the same file, a new screen.
    m_navigation.reset();
    m_settings = std::make_unique<TWSettings>(m_store.settings.fileName(), QStringLiteral("1.4"));
    ClipCollectionViewController &again = show();
    EXPECT_EQ(again.layoutDelegate()->mode(), uint(ClipCollectionViewLayoutDelegate::Tiles));
    EXPECT_EQ(again.modeSelectionSegment()->selectedSegmentIndex(), 1);
    EXPECT_EQ(cellAt(IndexPath::forRow(0, 0))->mode(), uint(ClipCollectionViewLayoutDelegate::Tiles));
}

TEST_F(CollectionScreenTest, SwipeDeleteRemovesTheSessionFromTheStoreAndTheList)
{
    const QDateTime now = QDateTime::currentDateTime();
    const TWClipSession::Ptr newest =
        m_store.storeSession(QStringLiteral("Newest"), now, {{QStringLiteral("n")}});
    const TWClipSession::Ptr older = m_store.storeSession(QStringLiteral("Older"), now.addSecs(-1),
                                                          {{QStringLiteral("o")}, {QStringLiteral("p")}});
    const TWClipSession::Ptr lastWeek =
        m_store.storeSession(QStringLiteral("Last week"), now.addDays(-7), {{QStringLiteral("w")}});
    m_settings->setCollectionViewMode(TWCollectionViewModeList);
    ClipCollectionViewController &screen = show();
    ASSERT_EQ(sessionsShown(), 3);

    swipeAndDelete(IndexPath::forRow(0, 0));
    ASSERT_TRUE(testsupport::waitFor([&] { return sessionsShown() == 2; }));
    EXPECT_FALSE(stored(newest));
    EXPECT_TRUE(stored(older));
    EXPECT_EQ(cellAt(IndexPath::forRow(0, 0))->titleView()->text(), QStringLiteral("Older"));
    EXPECT_FALSE(screen.revealedCell());
    EXPECT_TRUE(screen.collectionView()->isScrollEnabled());

    // The last session of a day takes its section with it.
    swipeAndDelete(IndexPath::forRow(0, 0));
    ASSERT_TRUE(testsupport::waitFor([&] { return screen.numberOfSections() == 1; }));
    EXPECT_FALSE(stored(older));
    EXPECT_EQ(cellAt(IndexPath::forRow(0, 0))->titleView()->text(), QStringLiteral("Last week"));

    // A delete request from a cell that no longer shows a session, or from no cell of this list,
    // deletes nothing.
    screen.collectionView()->layoutIfNeeded();
    ClipSessionViewCell *pooled = nullptr;
    for (ClipSessionViewCell *candidate : screen.collectionView()->findChildren<ClipSessionViewCell *>()) {
        if (!screen.collectionView()->indexPathForCell(candidate))
            pooled = candidate;
    }
    ASSERT_TRUE(pooled) << "every cell still shows a row";
    pooled->deleteButton()->click();
    ClipSessionViewCell stray(QRect(0, 0, 300, 100));
    stray.deleteButton()->click();
    drainMainQueue();
    EXPECT_TRUE(stored(lastWeek));
    EXPECT_EQ(sessionsShown(), 1);

    // Deleting the last session of all shows the hint again.
    swipeAndDelete(IndexPath::forRow(0, 0));
    ASSERT_TRUE(testsupport::waitFor([&] { return screen.numberOfSections() == 0; }));
    EXPECT_EQ(ClipCollectionViewController::alphaOf(screen.emptyLabel()), 1.0);
    EXPECT_EQ(ClipCollectionViewController::alphaOf(screen.modeSelectionSegment()), 0.0);
}

// A closed cell's delete button lies under the cell's content: it is not shown, so neither Tab nor a
// key reaches it; it shows while the cell is open.
TEST_F(CollectionScreenTest, AClosedCellsDeleteButtonTakesNoFocus)
{
    const QDateTime now = QDateTime::currentDateTime();
    m_store.storeSession(QStringLiteral("Older"), now.addSecs(-5), {{QStringLiteral("b")}});
    m_store.storeSession(QStringLiteral("Newest"), now, {{QStringLiteral("a")}});
    m_settings->setCollectionViewMode(TWCollectionViewModeList);
    ClipCollectionViewController &screen = show();
    m_navigation->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_navigation.get()));
    ClipSessionViewCell *cell = cellAt(IndexPath::forRow(0, 0));
    ASSERT_TRUE(cell);
    EXPECT_FALSE(cell->deleteButton()->isVisible());

    // Around the whole Tab chain of the window: no stop is a delete button.
    screen.collectionView()->setFocus(Qt::TabFocusReason);
    QWidget *first = QApplication::focusWidget();
    ASSERT_TRUE(first);
    for (int stop = 0; stop < 12; ++stop) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget *focus = QApplication::focusWidget();
        ASSERT_TRUE(focus);
        EXPECT_FALSE(qobject_cast<QPushButton *>(focus) &&
                     focus->accessibleName() == QStringLiteral("Delete"))
            << "Tab reached a delete button under a closed cell";
        if (focus == first)
            break;
    }

    const int y = cell->height() / 2;
    uitest::drag(cell, QPoint(cell->width() - 20, y), QPoint(cell->width() - 140, y));
    ASSERT_TRUE(cell->isRevealed());
    EXPECT_TRUE(cell->deleteButton()->isVisible());
    cell->setRevealed(false, true);
    EXPECT_FALSE(cell->deleteButton()->isVisible());
}

// The keyboard moves a visible mark over the sessions, as lists do, in both modes: arrows, Home and
// End, Page Up and Page Down; Return and Space open the marked session; Delete asks first and
// deletes only when told to.
TEST_F(CollectionScreenTest, TheKeyboardMovesOverTheSessionsOpensAndDeletesWithAQuestion)
{
    const QDateTime now = QDateTime::currentDateTime();
    // Today's sessions as the list shows them, newest first.
    std::vector<TWClipSession::Ptr> today;
    for (int n = 0; n < 7; ++n) {
        today.push_back(m_store.storeSession(QStringLiteral("Today %1").arg(n), now.addSecs(-n),
                                             {{QStringLiteral("t%1").arg(n)}}));
    }
    m_store.storeSession(QStringLiteral("Last week"), now.addDays(-7), {{QStringLiteral("w")}});

    for (const QString &mode : {TWCollectionViewModeList, TWCollectionViewModeTiles}) {
        SCOPED_TRACE(mode == TWCollectionViewModeList ? "list" : "tiles");
        m_settings->setCollectionViewMode(mode);
        ClipCollectionViewController &screen = show();
        m_navigation->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_navigation.get()));
        std::vector<QString> opened;
        screen.setPreviewViewControllerFactory(
            [&](ClipCollectionViewController &, const TWClipSession::Ptr &session) -> TWViewController * {
                opened.push_back(session->title());
                return nullptr;
            });
        TWCollectionView *list = screen.collectionView();
        const int columns = list->collectionViewLayout().numberOfColumnsInSection(0);
        ASSERT_EQ(columns, mode == TWCollectionViewModeList ? 1 : 2);
        const auto at = [](int row, int section) { return std::optional(IndexPath::forRow(row, section)); };
        // The mark lies over the current session's cell.
        const auto marked = [&]() -> QString {
            list->layoutIfNeeded();
            const QWidget *mark = list->currentItemMark();
            if (!mark->isVisible())
                return QStringLiteral("(no mark)");
            for (TWCollectionViewCell *cell : list->visibleCells()) {
                if (cell->geometry() == mark->geometry())
                    return static_cast<ClipSessionViewCell *>(cell)->titleView()->text();
            }
            return QStringLiteral("(a mark on no cell)");
        };

        // The mark is for the keyboard: the focus starts on the first session in view, and the first
        // key shows the mark there.
        list->clearFocus();
        list->setFocus(Qt::TabFocusReason);
        EXPECT_EQ(list->currentIndexPath(), at(0, 0));
        EXPECT_EQ(marked(), QStringLiteral("(no mark)"));
        QTest::keyClick(list, Qt::Key_Down);
        EXPECT_EQ(list->currentIndexPath(), at(0, 0));
        EXPECT_EQ(marked(), QStringLiteral("Today 0"));
        QTest::keyClick(list, Qt::Key_Down);
        EXPECT_EQ(list->currentIndexPath(), at(columns, 0));
        QTest::keyClick(list, Qt::Key_Right);
        EXPECT_EQ(list->currentIndexPath(), at(columns + 1, 0));
        QTest::keyClick(list, Qt::Key_Left);
        QTest::keyClick(list, Qt::Key_Up);
        EXPECT_EQ(list->currentIndexPath(), at(0, 0));
        QTest::keyClick(list, Qt::Key_End);
        EXPECT_EQ(list->currentIndexPath(), at(0, 1));
        // The last session was scrolled into view, under its day's header.
        EXPECT_EQ(marked(), QStringLiteral("Last week"));
        // Up from the last day: the same column of the day above's last row.
        QTest::keyClick(list, Qt::Key_Up);
        const int lastRow = (int(today.size()) - 1) / columns * columns;
        EXPECT_EQ(list->currentIndexPath(), at(lastRow, 0));
        QTest::keyClick(list, Qt::Key_Home);
        EXPECT_EQ(list->currentIndexPath(), at(0, 0));
        QTest::keyClick(list, Qt::Key_PageDown);
        const std::optional<IndexPath> paged = list->currentIndexPath();
        ASSERT_TRUE(paged);
        EXPECT_TRUE(*at(0, 0) < *paged);
        EXPECT_EQ(
            marked(),
            static_cast<ClipSessionViewCell *>(list->cellForItemAtIndexPath(*paged))->titleView()->text());
        QTest::keyClick(list, Qt::Key_PageUp);
        EXPECT_EQ(list->currentIndexPath(), at(0, 0));
        QTest::keyClick(list, Qt::Key_Right);
        uitest::saveScreenshot(m_navigation.get(), QStringLiteral("collection_keyboard_") + mode);
        QTest::keyClick(list, Qt::Key_Left);

        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Return);
        QTest::keyClick(list, Qt::Key_Space);
        const TWClipSession::Ptr second = today[size_t(columns)];
        EXPECT_EQ(opened, (std::vector<QString>{second->title(), second->title()}));

        // Delete asks; Cancel keeps the session.
        QTest::keyClick(list, Qt::Key_Delete);
        ASSERT_EQ(m_alerts.presented.size(), 1u);
        EXPECT_EQ(m_alerts.presented.back().alert.title, QStringLiteral("Delete Session?"));
        EXPECT_EQ(m_alerts.presented.back().alert.otherButtonTitles, QStringList{QStringLiteral("Delete")});
        m_alerts.answer(0);
        drainMainQueue();
        EXPECT_TRUE(stored(second));
        QTest::keyClick(list, Qt::Key_Delete);
        ASSERT_EQ(m_alerts.presented.size(), 1u);
        m_alerts.answer(1);
        EXPECT_FALSE(stored(second));
        today.erase(today.begin() + columns);
        ASSERT_TRUE(testsupport::waitFor([&] { return sessionsShown() == int(today.size()) + 1; }));
        // The mark moves on to the session that took the deleted one's place.
        EXPECT_EQ(list->currentIndexPath(), at(columns, 0));
        EXPECT_EQ(marked(), today[size_t(columns)]->title());
        m_navigation.reset();
    }
}

// Reached by the Tab key, the list shows at once which session the keyboard is on: a Tab stop that
// shows nothing would leave a keyboard user without a trace of the focus. A tap takes the mark away.
TEST_F(CollectionScreenTest, TheTabKeyOntoTheListShowsTheCurrentSession)
{
    // The program's keyboard handling, which tells the list that the keyboard brought the focus.
    TWKeyboardNavigation::install();
    m_store.storeSession(QStringLiteral("Only"), QDateTime::currentDateTime(), {{QStringLiteral("a")}});
    m_settings->setCollectionViewMode(TWCollectionViewModeList);
    ClipCollectionViewController &screen = show();
    m_navigation->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_navigation.get()));
    TWCollectionView *list = screen.collectionView();
    // Around the window's chain: off the list (where the screen may start), and back onto it.
    bool left = false;
    for (int n = 0; n < 12 && !(left && list->hasFocus()); ++n) {
        QWidget *focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : m_navigation.get(), Qt::Key_Tab);
        left = left || !list->hasFocus();
    }
    ASSERT_TRUE(left && list->hasFocus());
    list->layoutIfNeeded();
    EXPECT_TRUE(list->currentItemMark()->isVisible()) << "the list took the focus by Tab and shows nothing";
    ClipSessionViewCell *cell = cellAt(IndexPath::forRow(0, 0));
    ASSERT_TRUE(cell);
    uitest::tap(cell, cell->rect().center());
    EXPECT_FALSE(list->currentItemMark()->isVisible());
}

// A full disk refuses the delete: the session stays, in the store and on the list, and the user is
// told, rather than seeing the cell close as if nothing had been asked.
TEST_F(CollectionScreenTest, ASwipeDeleteTheDiskRefusesKeepsTheSessionAndSaysSo)
{
    struct FullDisk
    {
        FullDisk() { vesk::setWritesFailForTesting(true); }
        ~FullDisk() { vesk::setWritesFailForTesting(false); }
    };
    const TWClipSession::Ptr kept =
        m_store.storeSession(QStringLiteral("Kept"), QDateTime::currentDateTime(), {{QStringLiteral("k")}});
    m_settings->setCollectionViewMode(TWCollectionViewModeList);
    show();
    ASSERT_EQ(sessionsShown(), 1);
    {
        const FullDisk full;
        swipeAndDelete(IndexPath::forRow(0, 0));
        drainMainQueue();
    }
    EXPECT_TRUE(stored(kept));
    EXPECT_EQ(sessionsShown(), 1);
    ASSERT_EQ(m_alerts.presented.size(), 1u);
    EXPECT_EQ(m_alerts.presented.front().alert.title, PreviewContentView::saveFailedAlert().title);
}

TEST_F(CollectionScreenTest, DeleteWhileANewerCommitIsStillOnItsWayDeletesTheSessionOfTheCell)
{
    const QDateTime now = QDateTime::currentDateTime();
    const TWClipSession::Ptr shown =
        m_store.storeSession(QStringLiteral("Shown"), now, {{QStringLiteral("s")}});
    const TWClipSession::Ptr below =
        m_store.storeSession(QStringLiteral("Below"), now.addSecs(-60), {{QStringLiteral("b")}});
    m_settings->setCollectionViewMode(TWCollectionViewModeList);
    show();
    ClipSessionViewCell *top = cellAt(IndexPath::forRow(0, 0));
    ASSERT_TRUE(top);
    ASSERT_EQ(top->titleView()->text(), QStringLiteral("Shown"));

    // A newer session is committed; the screen has not heard of it when the button is pressed.
    const TWClipSession::Ptr arrived =
        m_store.storeSession(QStringLiteral("Arrived"), now.addSecs(30), {{QStringLiteral("a")}});
    top->deleteButton()->click();
    ASSERT_TRUE(testsupport::waitFor([&] { return !stored(shown); }));
    drainMainQueue();
    EXPECT_TRUE(stored(arrived));
    EXPECT_TRUE(stored(below));
    ASSERT_TRUE(testsupport::waitFor([&] { return sessionsShown() == 2; }));
    EXPECT_EQ(cellAt(IndexPath::forRow(0, 0))->titleView()->text(), QStringLiteral("Arrived"));
}

TEST_F(CollectionScreenTest, AClipJoiningAShownSessionUpdatesItsCellInPlace)
{
    // A page copied again joins the session of its address: the cell shows the badge without a reload.
    const QString url = QStringLiteral("https://news.example.org/tides");
    ASSERT_TRUE(m_store.layer->createWebClip(url, QStringLiteral("<p>Tides</p>"), QStringLiteral("Tides"),
                                             QStringLiteral("Tides"), {}, std::nullopt, {}));
    m_store.storeSession(QStringLiteral("Older"), QDateTime::currentDateTime().addDays(-2),
                         {{QStringLiteral("o")}});
    m_settings->setCollectionViewMode(TWCollectionViewModeList);
    ClipCollectionViewController &screen = show();
    ASSERT_EQ(screen.numberOfSections(), 2);
    ClipSessionViewCell *cell = cellAt(IndexPath::forRow(0, 0));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->titleView()->text(), QStringLiteral("Tides"));
    EXPECT_TRUE(cell->countLabel()->isHidden());

    QSignalSpy resets(screen.listModel(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(screen.listModel(), &QAbstractItemModel::rowsInserted);
    ASSERT_TRUE(m_store.layer->createWebClip(url, QStringLiteral("<p>Tides, later</p>"),
                                             QStringLiteral("Tides, later"), QStringLiteral("Tides"), {},
                                             std::nullopt, {}));
    ASSERT_TRUE(testsupport::waitFor([&] {
        ClipSessionViewCell *shown = cellAt(IndexPath::forRow(0, 0));
        return shown && !shown->countLabel()->isHidden();
    }));
    cell = cellAt(IndexPath::forRow(0, 0));
    EXPECT_EQ(cell->countLabel()->text(), QStringLiteral("2"));
    EXPECT_TRUE(cell->textView()->text().endsWith(QStringLiteral("Tides")));
    EXPECT_EQ(screen.numberOfItemsInSection(0), 1);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(inserted.count(), 0);
}

TEST_F(CollectionScreenTest, SelectingASessionAsksForItsPreviewUnlessACellIsOpen)
{
    const QDateTime now = QDateTime::currentDateTime();
    m_store.storeSession(QStringLiteral("Second"), now.addSecs(-5), {{QStringLiteral("b")}});
    const TWClipSession::Ptr first =
        m_store.storeSession(QStringLiteral("First"), now, {{QStringLiteral("a")}});
    m_settings->setCollectionViewMode(TWCollectionViewModeList);
    ClipCollectionViewController &screen = show();

    std::vector<QString> asked;
    screen.setPreviewViewControllerFactory(
        [&](ClipCollectionViewController &from, const TWClipSession::Ptr &session) {
            EXPECT_EQ(&from, &screen);
            asked.push_back(session->key());
            auto *preview = new TWViewController;
            preview->setTitle(session->title());
            return preview;
        });
    int previews = 0;
    const platform::ObserverToken token = platform::NotificationCenter::defaultCenter().addObserver(
        ClipCollectionViewControllerWillPreviewClipNotification, nullptr,
        [&](const platform::Notification &) { ++previews; });

    // With a cell open, a tap on another closes it and opens nothing.
    ClipSessionViewCell *second = cellAt(IndexPath::forRow(1, 0));
    uitest::drag(second, QPoint(second->width() - 20, 50), QPoint(second->width() - 140, 50));
    ASSERT_TRUE(second->isRevealed());
    ClipSessionViewCell *firstCell = cellAt(IndexPath::forRow(0, 0));
    uitest::tap(firstCell, QPoint(40, 40));
    ASSERT_TRUE(testsupport::waitFor([&] { return !second->isRevealed(); }));
    EXPECT_TRUE(asked.empty());

    uitest::tap(firstCell, QPoint(40, 40));
    ASSERT_EQ(asked, std::vector<QString>{first->key()});
    EXPECT_EQ(previews, 1);
    ASSERT_EQ(m_navigation->viewControllers().size(), 2);
    EXPECT_EQ(m_navigation->topViewController()->title(), QStringLiteral("First"));
    platform::NotificationCenter::defaultCenter().removeObserver(token);

    screen.previewViewControllerSessionDidSend(m_navigation->topViewController());
    EXPECT_EQ(m_navigation->topViewController(), &screen);

    // The settings entry asks its factory and shows what it made over the window.
    QPointer<QWidget> settings;
    screen.setSettingsViewControllerFactory([&](ClipCollectionViewController &from) {
        EXPECT_EQ(&from, &screen);
        settings = new QWidget;
        return settings.data();
    });
    ASSERT_EQ(screen.leftBarButtonItems(), QList<QWidget *>{screen.settingsButton()});
    screen.settingsButton()->click();
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->isVisible());
    EXPECT_EQ(settings->window(), m_navigation->window());
    EXPECT_EQ(settings->geometry(), m_navigation->window()->rect());
    EXPECT_EQ(TWModalPresentation::topPresentedWidget(&screen), settings.data());
    ASSERT_TRUE(TWModalPresentation::dismiss(settings, false));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(settings.isNull());
}

TEST_F(CollectionScreenTest, ReviewPromptAfterEverySecondSendUntilAnsweredOnlyWithAReviewPage)
{
    m_store.storeSession(QStringLiteral("One"), QDateTime::currentDateTime(), {{QStringLiteral("a")}});
    show();
    uitest::PageCatcher pages;
    // The send queue's completion, from its own thread.
    const auto sent = [&](quint64 count) {
        m_settings->setNumberOfSentClipWithCurrentVersion(count);
        std::thread poster([] {
            platform::NotificationCenter::defaultCenter().post(CreateNoteOperationDidCompletedNotification);
        });
        poster.join();
        drainMainQueue();
        return m_alerts.presented.size();
    };
    // No review page (the default): never asked.
    EXPECT_EQ(sent(2), 0u);
    EXPECT_EQ(sent(4), 0u);

    m_settings->setStorePageAddress(QStringLiteral("https://tarnwick.example.org/review"));
    EXPECT_EQ(sent(1), 0u);
    ASSERT_EQ(sent(2), 1u);
    const TWAlert review = m_alerts.presented[0].alert;
    EXPECT_EQ(review.title, QStringLiteral("Like Tarnwick?"));
    EXPECT_EQ(review.message, QStringLiteral("Please rate us on tarnwick.example.org."));
    EXPECT_EQ(review.cancelButtonTitle, QStringLiteral("Remind me later"));
    EXPECT_EQ(review.otherButtonTitles,
              (QStringList{QStringLiteral("Yes, rate it!"), QStringLiteral("No thanks.")}));
    m_alerts.answer(0);
    EXPECT_FALSE(m_settings->isReviewedAtThisVersion());
    EXPECT_EQ(sent(3), 0u);
    ASSERT_EQ(sent(4), 1u);
    m_alerts.answer(2);
    EXPECT_TRUE(m_settings->isReviewedAtThisVersion());
    EXPECT_EQ(sent(6), 0u);
    EXPECT_TRUE(pages.opened.isEmpty());

    // "Yes, rate it!" opens the project's page.
    m_settings->setReviewedAtThisVersion(false);
    ASSERT_EQ(sent(10), 1u);
    m_alerts.answer(1);
    EXPECT_TRUE(m_alerts.presented.empty());
    EXPECT_EQ(pages.opened, QList<QUrl>{QUrl(QStringLiteral("https://tarnwick.example.org/review"))});
    EXPECT_TRUE(m_settings->isReviewedAtThisVersion());
}

TEST_F(CollectionScreenTest, RotationTellsTheCellsAroundTheNewLayout)
{
    m_store.storeSession(QStringLiteral("One"), QDateTime::currentDateTime(), {{QStringLiteral("a")}});
    ClipCollectionViewController &screen = show();
    std::vector<QString> heard;
    platform::NotificationCenter &center = platform::NotificationCenter::defaultCenter();
    const platform::ObserverToken will =
        center.addObserver(ClipCollectionViewControllerWillRotateNotification, &screen,
                           [&](const platform::Notification &n) { heard.push_back(n.name()); });
    const platform::ObserverToken did =
        center.addObserver(ClipCollectionViewControllerDidRotateNotification, &screen,
                           [&](const platform::Notification &n) { heard.push_back(n.name()); });
    m_navigation->resize(320, 600);
    m_navigation->resize(568, 320);
    center.removeObserver(will);
    center.removeObserver(did);
    EXPECT_EQ(heard, (std::vector<QString>{ClipCollectionViewControllerWillRotateNotification,
                                           ClipCollectionViewControllerDidRotateNotification}));
}

class CollectionWatcherTest : public CollectionScreenTest
{
protected:
    void SetUp() override
    {
        CollectionScreenTest::SetUp();
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X display";
        m_queue = std::make_shared<platform::OperationQueue>();
        m_creator = std::make_unique<ClipCreator>(m_queue, m_store.layer, nullptr);
        m_pasteboard = std::make_unique<TWPasteboard>();
        m_gripnel =
            std::make_unique<TWGripnel>(m_pasteboard.get(), *m_creator, nullptr, *m_settings, nullptr);
    }
    void TearDown() override
    {
        if (m_queue) {
            EXPECT_TRUE(testsupport::waitFor([&] { return m_queue->operationCount() == 0; }));
        }
        m_navigation.reset();
        m_gripnel.reset();
        m_creator.reset();
        m_queue.reset();
        m_pasteboard.reset();
        CollectionScreenTest::TearDown();
    }

    void copy(const QByteArray &text)
    {
        bool changed = false;
        const auto connection =
            QObject::connect(m_pasteboard.get(), &TWPasteboard::changed, [&] { changed = true; });
        ASSERT_TRUE(xclipCopy(text));
        ASSERT_TRUE(testsupport::waitFor([&] { return changed; }));
        QObject::disconnect(connection);
        ASSERT_TRUE(testsupport::waitFor([&] { return m_gripnel->hasNewClip(); }));
    }

    std::shared_ptr<platform::OperationQueue> m_queue;
    std::unique_ptr<ClipCreator> m_creator;
    std::unique_ptr<TWPasteboard> m_pasteboard;
};

TEST_F(CollectionWatcherTest, PasteboardPromptNeedsSignInAndAnUnhandledChangeAndItsClipArrivesInItsDay)
{
    m_store.storeSession(QStringLiteral("Earlier today"), QDateTime::currentDateTime().addSecs(-1),
                         {{QStringLiteral("before")}});
    m_settings->setCollectionViewMode(TWCollectionViewModeList);
    copy("Copied while signed out");
    ClipCollectionViewController &screen = show();
    EXPECT_TRUE(m_alerts.presented.empty()) << "prompted while signed out";

    evernote::Session::setShared(signedInSession());
    reappear();
    ASSERT_EQ(m_alerts.presented.size(), 1u);
    EXPECT_EQ(m_alerts.presented[0].alert.title, QStringLiteral("Pasteboard Found"));
    EXPECT_EQ(m_alerts.presented[0].alert.message,
              QStringLiteral("Would you like to clip the content in pasteboard?"));
    EXPECT_EQ(m_alerts.presented[0].alert.cancelButtonTitle, QStringLiteral("No"));
    EXPECT_EQ(m_alerts.presented[0].alert.otherButtonTitles, QStringList{QStringLiteral("Clip")});
    // "No": the change counts as handled and the prompt does not come back for it.
    m_alerts.answer(0);
    EXPECT_FALSE(m_gripnel->hasNewClip());
    reappear();
    EXPECT_TRUE(m_alerts.presented.empty());

    // A new copy: "Clip" clips it, and its session arrives at the top of today's section as one
    // change of the list, not a reload.
    copy("A sentence copied in another program");
    reappear();
    ASSERT_EQ(m_alerts.presented.size(), 1u);
    QSignalSpy resets(screen.listModel(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(screen.listModel(), &QAbstractItemModel::rowsInserted);
    m_alerts.answer(1);
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return screen.numberOfSections() == 1 && screen.numberOfItemsInSection(0) == 2; }));
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(inserted.count(), 1);
    ClipSessionViewCell *top = cellAt(IndexPath::forRow(0, 0));
    ASSERT_TRUE(top);
    EXPECT_TRUE(top->textView()->text().endsWith(QStringLiteral("A sentence copied in another program")));
    EXPECT_EQ(cellAt(IndexPath::forRow(1, 0))->titleView()->text(), QStringLiteral("Earlier today"));
}

#ifdef TARNWICK_CLIPBOARD_OWNER
// The prompt asks about what the clipboard holds once it is read: never about the content before a
// copy still being handed over, nor about nothing when the first read is late.
TEST_F(CollectionWatcherTest, ThePasteboardPromptWaitsForTheCopyBeingRead)
{
    const QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    evernote::Session::setShared(signedInSession());
    SlowCopy seen(folder.path(), "Seen before the restart");
    ASSERT_TRUE(testsupport::waitFor([&] { return m_pasteboard->isReading(); }));
    seen.release();
    ASSERT_TRUE(testsupport::waitFor([&] { return !m_pasteboard->isReading(); }));
    m_gripnel->ignorePasteboardChange();

    // A restart while the owner is slow to answer: the first read is not there when the screen appears.
    m_gripnel.reset();
    m_pasteboard = std::make_unique<TWPasteboard>();
    m_gripnel = std::make_unique<TWGripnel>(m_pasteboard.get(), *m_creator, nullptr, *m_settings, nullptr);
    ASSERT_TRUE(m_pasteboard->isReading());
    show();
    EXPECT_TRUE(m_alerts.presented.empty()) << "prompted before the clipboard was read";
    seen.release();
    ASSERT_TRUE(testsupport::waitFor([&] { return !m_pasteboard->isReading(); }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_alerts.presented.empty()) << "prompted for a change already seen";

    // A new copy, still being handed over when the screen appears: the prompt follows its read.
    SlowCopy fresh(folder.path(), "Copied just before coming back");
    ASSERT_TRUE(testsupport::waitFor([&] { return m_pasteboard->isReading(); }));
    reappear();
    fresh.release();
    ASSERT_TRUE(testsupport::waitFor([&] { return m_alerts.presented.size() == 1; }));
    EXPECT_EQ(m_alerts.presented[0].alert.title, QStringLiteral("Pasteboard Found"));
    EXPECT_TRUE(m_gripnel->hasNewClip());
}
#endif

} // namespace
