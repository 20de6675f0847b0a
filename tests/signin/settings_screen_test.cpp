// The settings screen over a real store, real settings and a session on the fake note service.
#include "SignInTestSupport.h"

#include "AppTestSupport.h"
#include "Controllers/TWModalPresentation.h"
#include "Controllers/TWNavigationController.h"
#include "Controllers/TWNotebookViewController.h"
#include "Controllers/TWSettingsViewController.h"
#include "Controllers/TWStatisticViewController.h"
#include "Controllers/TWWebViewController.h"
#include "Helpers/TWMailComposer.h"
#include "Helpers/TWPasteboard.h"
#include "Models/ClipCreator.h"
#include "Models/TWGripnel.h"
#include "Views/TWTheme.h"
#include "Models/LoggerInitializer.h"
#include "Models/TWLocationManager.h"
#include "PageCatcher.h"
#include "ui/ScreenChecks.h"
#include "platform/Logging.h"

#include <QApplication>
#include <QCheckBox>
#include <QGeoPositionInfoSource>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QToolButton>
#include <QTreeView>

using namespace signintest;

namespace {

// Stands in for the mail program: each compose call is recorded, together with the callback the
// screen hands over for a failure that comes after the program started. hasProgram decides whether
// the screen may send mail at all, and fails makes the call itself fail.
class RecordingComposer : public TWMailComposer
{
public:
    bool canSendMail() const override { return hasProgram; }
    // The mail and its later-failure callback are appended before the result is decided, so failed
    // mails count too. In the mail test the failing Suggestion becomes entry 2, and the two mails
    // after it become entries 3 and 4.
    bool compose(const TWMail &mail, platform::Error *error, LaterFailure failedLater) override
    {
        mails.append(mail);
        laterFailures.append(std::move(failedLater));
        // The error is only written when the caller passed somewhere to put it; the returned false
        // alone still tells the screen the start failed.
        if (fails && error)
            *error = platform::Error(
                TWMailComposerErrorDomain, 1,
                {{platform::kLocalizedDescriptionKey, QStringLiteral("cannot start xdg-email")}});
        return !fails;
    }
    bool hasProgram = true;
    bool fails = false;
    QList<TWMail> mails;
    // What each mail's program would call if it ended in failure after it started.
    QList<LaterFailure> laterFailures;
};

// A machine that has a position source: location is authorised once the setting is on.
class StillSource : public QGeoPositionInfoSource
{
public:
    using QGeoPositionInfoSource::QGeoPositionInfoSource;
    // No real position is ever delivered: the last known position is an empty QGeoPositionInfo and
    // starting or requesting updates does nothing. It only matters that a source exists at all.
    QGeoPositionInfo lastKnownPosition(bool) const override { return {}; }
    PositioningMethods supportedPositioningMethods() const override { return AllPositioningMethods; }
    int minimumUpdateInterval() const override { return 1000; }
    Error error() const override { return NoError; }
    void startUpdates() override {}
    void stopUpdates() override {}
    void requestUpdate(int) override {}
};

// Records the order of the delegate's two completion calls. "did-gone" would show a completion
// that reached the delegate without its screen.
class CompletionRecorder : public TWSettingsViewControllerDelegate
{
public:
    void settingsViewControllerWillComplete(TWSettingsViewController *) override
    {
        events.append(QStringLiteral("will"));
    }
    void settingsViewControllerDidComplete(TWSettingsViewController *screen) override
    {
        events.append(screen ? QStringLiteral("did") : QStringLiteral("did-gone"));
    }
    QStringList events;
};

// The account fixture plus the collaborators the settings screen is given: a mail composer, a
// completion delegate, a location manager and a catcher for pages the browser is asked to open.
class SettingsScreenTest : public AccountScreenTest
{
public:
    void SetUp() override
    {
        AccountScreenTest::SetUp();
        // The default is a machine without any position source: the factory returns null. A test
        // that needs access replaces m_locations before presenting the screen.
        m_locations = std::make_unique<TWLocationManager>(
            m_settings.settings(), [](QObject *) -> QGeoPositionInfoSource * { return nullptr; });
    }

    // The screen in its navigation stack, presented over the host window as the collection screen does.
    TWSettingsViewController *presentSettings()
    {
        // Each call builds a fresh screen, so a test that changes settings and presents again sees
        // the new stored values on the new screen.
        auto *screen = new TWSettingsViewController(m_manager, m_layer, &m_settings.settings());
        screen->setAlertPresenter(&m_alerts);
        screen->setAnalytics(&m_analytics);
        screen->setMailComposer(&m_composer);
        screen->setLocationManager(m_locations.get());
        screen->setSettingsDelegate(&m_delegate);
        // Presented without animation over the host window. TearDown deletes whatever is still
        // presented, so tests that stop part way leave nothing behind.
        TWModalPresentation::present(
            &m_host, TWSettingsViewController::navigationControllerWithSettings(screen), false);
        return screen;
    }
    // True while anything at all is presented over the host, not only the settings stack.
    bool settingsShown() { return TWModalPresentation::topPresentedWidget(&m_host) != nullptr; }
    bool storedKey(const QString &key)
    {
        // A separate QSettings over the same file path, so the check goes by what that file holds
        // rather than by the settings object the screen wrote through.
        return QSettings(m_settings.path(), QSettings::IniFormat).contains(key);
    }

    RecordingComposer m_composer;
    CompletionRecorder m_delegate;
    std::unique_ptr<TWLocationManager> m_locations;
    uitest::PageCatcher m_pages;
};

// The first screen sees an empty store and untouched settings, so the notebook label is blank,
// nothing is selected and the sound shows its default.
TEST_F(SettingsScreenTest, ShowsTheStoredValuesAndTheServicesDefaultNotebookWhenNoneIsChosen)
{
    TWSettingsViewController *empty = presentSettings();
    EXPECT_EQ(empty->title(), QStringLiteral("Settings"));
    EXPECT_EQ(empty->doneBarButtonItem()->text(), QStringLiteral("Done"));
    EXPECT_EQ(empty->logoutBarButtonItem()->text(), QStringLiteral("Logout"));
    EXPECT_TRUE(empty->defaultNotebookValueLabel()->text().isEmpty());
    EXPECT_EQ(empty->selectedNotebook(), nullptr);
    EXPECT_EQ(empty->soundValueLabel()->text(), QStringLiteral("Notifications Only"));
    // Exactly one page view is expected, so presenting the screen must log "settings" once and
    // nothing else.
    EXPECT_EQ(m_pageViews->pages, QStringList{QStringLiteral("settings")});
    TWModalPresentation::dismiss(empty, false);

    // g1 is created with its flag set and is the notebook shown when none is chosen; g2 ("Work")
    // is created without it.
    const TWNotebook::Ptr service = layer().findOrCreateNotebook(
        QStringLiteral("g1"), QStringLiteral("Inbox"), true, false, QString(), QString(), QString());
    layer().findOrCreateNotebook(QStringLiteral("g2"), QStringLiteral("Work"), false, false, QString(),
                                 QString(), QString());
    m_settings->setDefaultTagsName({QStringLiteral("a"), QStringLiteral("b")});
    m_settings->setSound(TWSoundPlayAll);
    m_settings->setUseLocation(true);
    TWSettingsViewController *screen = presentSettings();
    EXPECT_EQ(screen->defaultNotebookValueLabel()->text(), QStringLiteral("Inbox"));
    ASSERT_NE(screen->selectedNotebook(), nullptr);
    EXPECT_EQ(screen->selectedNotebook()->key(), service->key());
    EXPECT_EQ(screen->defaultTagsValueText()->text(), QStringLiteral("a,b"));
    EXPECT_EQ(screen->soundValueLabel()->text(), QStringLiteral("Play All"));
    EXPECT_TRUE(screen->useLocationSwitch()->isChecked());
    uitest::saveScreenshot(&m_host, QStringLiteral("settings"));

    // A chosen notebook wins over the service's default, and is stored at once.
    TWModalPresentation::dismiss(screen, false);
    m_settings->setDefaultNotebookName(QStringLiteral("Work"));
    TWSettingsViewController *chosen = presentSettings();
    EXPECT_EQ(chosen->defaultNotebookValueLabel()->text(), QStringLiteral("Work"));
    // Picking Inbox replaces the stored "Work" straight away, before any Done, and the label
    // follows.
    chosen->notebookViewControllerDidSelectNotebook(service);
    EXPECT_EQ(m_settings->defaultNotebookName(), QStringLiteral("Inbox"));
    EXPECT_EQ(chosen->defaultNotebookValueLabel()->text(), QStringLiteral("Inbox"));
}

TEST_F(SettingsScreenTest, ValuesFitBesideTheirCaptionsAtTheWindowsSizeAndOnlyTooLongOnesAreCut)
{
    // Each case names one value label: soundRow picks the sound label over the notebook label, and
    // whole says whether its full text must fit.
    struct Case
    {
        quint64 sound;
        QString notebook;
        bool soundRow;
        bool whole;
    };
    // Long enough to overflow the space beside the caption at the 320-pixel host width, which is
    // what makes the last case cut.
    const QString longName = QStringLiteral("Everything from the allotment committee meetings of the year");
    const Case cases[] = {
        {TWSoundPlayAll, {}, true, true},      {TWSoundNotificationsOnly, {}, true, true},
        {TWSoundNone, {}, true, true},         {TWSoundNone, QStringLiteral("Recipes to try"), false, true},
        {TWSoundNone, longName, false, false},
    };
    for (const Case &c : cases) {
        // Sound cases are told apart by their sound number, notebook cases by the name.
        SCOPED_TRACE(c.soundRow ? QString::number(c.sound).toStdString() : c.notebook.toStdString());
        m_settings->setSound(c.sound);
        m_settings->setDefaultNotebookName(c.notebook);
        TWSettingsViewController *screen = presentSettings();
        // The label and the cell it sits in are taken from the same row, so the caption comparison
        // below measures the right pair.
        QLabel *value = c.soundRow ? screen->soundValueLabel() : screen->defaultNotebookValueLabel();
        TWSettingsCell *cell = c.soundRow
                                   ? screen->cellWithSegue(QStringLiteral("Sounds"))
                                   : screen->cellWithTag(TWSettingsViewController::DefaultNotebookCell);
        ASSERT_NE(cell, nullptr);
        // The label has no width until the presented stack is laid out; waiting avoids measuring a
        // zero-width label.
        ASSERT_TRUE(testsupport::waitFor([&] { return value->isVisible() && value->width() > 0; }));
        value->grab(); // paints, which is where the cut is decided

        // The value must not start left of the caption's right edge, and must end inside the cell.
        EXPECT_GE(value->x(), cell->captionLabel()->geometry().right());
        EXPECT_LE(value->geometry().right(), cell->width());
        // The width the whole text would take in the label's own font; it is compared with the
        // label's contents width.
        const int needed = value->fontMetrics().horizontalAdvance(value->text());
        // A label that fits keeps no tooltip. A cut label is narrower than its text and carries
        // the full name as its tooltip, so the hidden part can still be read.
        if (c.whole) {
            EXPECT_GE(value->contentsRect().width(), needed);
            EXPECT_TRUE(value->toolTip().isEmpty());
        } else {
            EXPECT_LT(value->contentsRect().width(), needed);
            EXPECT_EQ(value->toolTip(), longName);
        }
        // One screenshot of the default sound row, kept for visual checks.
        if (c.sound == TWSoundNotificationsOnly)
            uitest::saveScreenshot(&m_host, QStringLiteral("settings-sounds"));
        TWModalPresentation::dismiss(screen, false);
    }
}

TEST_F(SettingsScreenTest, TagsAreStoredOnReturnAndAnEmptyFieldRemovesTheKeyOnDone)
{
    TWSettingsViewController *screen = presentSettings();
    QLineEdit *tags = screen->defaultTagsValueText();
    tags->setFocus();
    // "a, b" is stored as the two tags "a" and "b": the text is split at the comma and the space
    // is dropped.
    QTest::keyClicks(tags, QStringLiteral("a, b"));
    QTest::keyClick(tags, Qt::Key_Return);
    EXPECT_EQ(m_settings->defaultTagsName(), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    // Return both stores the tags and takes the focus away from the field.
    EXPECT_FALSE(tags->hasFocus());

    // With the field empty, Done removes the key from the file instead of storing an empty list;
    // the delegate hears will and then did.
    tags->clear();
    screen->doneBarButtonItem()->click();
    EXPECT_FALSE(storedKey(TWSettingsDefaultTagsAtKey));
    EXPECT_FALSE(settingsShown());
    EXPECT_EQ(m_delegate.events, (QStringList{QStringLiteral("will"), QStringLiteral("did")}));
}

TEST_F(SettingsScreenTest, LogoutSignsOutClearsTheAccountKeysAndDismissesWithoutAsking)
{
    // signInDirectly writes the service's credentials into the shared stored slot. The session and
    // manager from SetUp were built before that, so new ones are made here that start signed in.
    signInDirectly();
    m_session = std::make_shared<evernote::Session>(m_service.config(),
                                                    std::make_unique<MemoryCredentialStore>(m_stored));
    m_manager = TWEvernoteManager::create(m_session, m_layer, m_settings.settings());
    ASSERT_TRUE(m_session->isAuthenticated());
    m_settings->setDefaultNotebookName(QStringLiteral("Inbox"));
    m_settings->setDefaultTagsName({QStringLiteral("a")});
    m_settings->setLastUpdateNotebooksAt(QDateTime::currentDateTimeUtc());
    m_settings->setLastUpdateTagsAt(QDateTime::currentDateTimeUtc());
    // Starts listening before the screen exists, so the single logged-out notification is caught.
    apptest::NotificationRecorder loggedOut(TWEvernoteManagerUserLoggedOutNotification);

    TWSettingsViewController *screen = presentSettings();
    screen->logoutBarButtonItem()->click();
    // One click on Logout is enough: the session is signed out and the credential slot is emptied.
    EXPECT_FALSE(m_session->isAuthenticated());
    EXPECT_FALSE(m_stored->has_value());
    // The stored notebook, tags and both last-update times are removed from the file, not only
    // from memory.
    for (const QString &key : {TWSettingsDefaultNotebookAtKey, TWSettingsDefaultTagsAtKey,
                               TWSettingsLastUpdateNotebooksAtKey, TWSettingsLastUpdateTagsAtKey})
        EXPECT_FALSE(storedKey(key)) << key.toStdString();
    EXPECT_EQ(loggedOut.names(), QStringList{TWEvernoteManagerUserLoggedOutNotification});
    EXPECT_FALSE(settingsShown());
    // Logout asks nothing and does not go through the completion delegate, so neither alerts nor
    // will/did are recorded.
    EXPECT_TRUE(m_alerts.presented.empty());
    EXPECT_TRUE(m_delegate.events.isEmpty());
}

TEST_F(SettingsScreenTest, MailGoesToTheMailProgramWithTheScrubbedLogOrFallsBackToTheContactPage)
{
    LoggerInitializer::run();
    // Puts an OAuth token into the log so the attachment can be checked for scrubbing.
    TW_LOG_INFO(QStringLiteral("answer oauth_token=S=s1:U=1:mail-token"));
    m_settings->setSupportAddresses(QStringLiteral("help@example.org"), QStringLiteral("ideas@example.org"),
                                    QStringLiteral("https://example.org/contact"));
    TWSettingsViewController *screen = presentSettings();

    ASSERT_NO_FATAL_FAILURE(
        uitest::tap(screen->cellWithTag(TWSettingsViewController::SupportCell), QPoint(20, 20)));
    ASSERT_EQ(m_composer.mails.size(), 1);
    const TWMail support = m_composer.mails[0];
    // The Help row addresses the first of the three support addresses and attaches the log as
    // app.log, with the token value replaced by "[secret]".
    EXPECT_EQ(support.subject, QStringLiteral("[Tarnwick] Request Help"));
    EXPECT_EQ(support.recipients, QStringList{QStringLiteral("help@example.org")});
    ASSERT_EQ(support.attachments.size(), 1);
    EXPECT_EQ(support.attachments[0].fileName, QStringLiteral("app.log"));
    EXPECT_TRUE(support.attachments[0].data.contains("answer oauth_token=[secret]"));
    EXPECT_FALSE(support.attachments[0].data.contains("mail-token"));

    ASSERT_NO_FATAL_FAILURE(
        uitest::tap(screen->cellWithTag(TWSettingsViewController::FeedbackCell), QPoint(20, 20)));
    ASSERT_EQ(m_composer.mails.size(), 2);
    // The Suggestion row goes to the second address and attaches nothing. With a mail program
    // present, no contact page is opened.
    EXPECT_EQ(m_composer.mails[1].subject, QStringLiteral("[Tarnwick] Suggestion"));
    EXPECT_EQ(m_composer.mails[1].recipients, QStringList{QStringLiteral("ideas@example.org")});
    EXPECT_TRUE(m_composer.mails[1].attachments.isEmpty());
    EXPECT_TRUE(m_pages.opened.isEmpty());
    platform::Logging::setUpForTesting();

    // The mail program cannot take it: the error line and the alert.
    m_log = platform::Logging::setUpForTesting();
    // A start failure is logged with the composer's localized description, and an alert with an OK
    // button is shown.
    m_composer.fails = true;
    screen->openFeedbackEmail();
    EXPECT_EQ(logged(QStringLiteral("error sending email: cannot start xdg-email")), 1);
    ASSERT_EQ(m_alerts.presented.size(), 1u);
    EXPECT_EQ(m_alerts.presented[0].alert.title, QStringLiteral("A problem occurred while sending email."));
    EXPECT_EQ(m_alerts.presented[0].alert.message, QStringLiteral("Please try again later."));
    EXPECT_EQ(m_alerts.presented[0].alert.cancelButtonTitle, QStringLiteral("OK"));

    // The mail program started, then ended in failure: the same error line and alert, for both rows.
    m_composer.fails = false;
    m_alerts.presented.clear();
    screen->openSupportEmail();
    screen->openFeedbackEmail();
    // Five mails by now: Help, Suggestion, the failed Suggestion, and these two. Their callbacks
    // are entries 3 and 4.
    ASSERT_EQ(m_composer.laterFailures.size(), 5);
    EXPECT_TRUE(m_alerts.presented.empty());
    const platform::Error ended(
        TWMailComposerErrorDomain, 1,
        {{platform::kLocalizedDescriptionKey, QStringLiteral("xdg-email ended with code 3")}});
    // Each call adds one error line, so the count is cumulative: entry 3 leaves one line, entry 4
    // leaves two, which is mail - 2.
    for (int mail : {3, 4}) {
        SCOPED_TRACE(mail);
        ASSERT_TRUE(m_composer.laterFailures[mail]);
        m_composer.laterFailures[mail](ended);
        EXPECT_EQ(logged(QStringLiteral("error sending email: xdg-email ended with code 3")), mail - 2);
        ASSERT_EQ(m_alerts.presented.size(), 1u);
        // The alert for a late failure is shown over the settings screen itself.
        EXPECT_EQ(m_alerts.presented[0].parent, screen);
        EXPECT_EQ(m_alerts.presented[0].alert.title,
                  QStringLiteral("A problem occurred while sending email."));
        EXPECT_EQ(m_alerts.presented[0].alert.message, QStringLiteral("Please try again later."));
        m_alerts.presented.clear();
    }

    // No mail program at all: the contact page in the browser, and no mail.
    m_composer.hasProgram = false;
    // With hasProgram false the composer is never called, so the count stays at five; the third
    // support address opens in the browser.
    screen->openSupportEmail();
    EXPECT_EQ(m_pages.opened, QList<QUrl>{QUrl(QStringLiteral("https://example.org/contact"))});
    EXPECT_EQ(m_composer.mails.size(), 5);

    // Neither a mail program nor a contact page: the user is told, for both rows.
    m_settings->setSupportAddresses(QString(), QString(), QString());
    m_alerts.presented.clear();
    // Both rows give the same alert, while the page and mail counts stay where they were.
    for (const int row : {TWSettingsViewController::SupportCell, TWSettingsViewController::FeedbackCell}) {
        ASSERT_NO_FATAL_FAILURE(uitest::tap(screen->cellWithTag(row), QPoint(20, 20)));
        ASSERT_EQ(m_alerts.presented.size(), 1u) << row;
        EXPECT_EQ(m_alerts.presented[0].alert.title, QStringLiteral("Cannot Send Mail"));
        EXPECT_EQ(m_alerts.presented[0].alert.message,
                  QStringLiteral("No mail program is set up on this computer, and no contact page is set."));
        m_alerts.presented.clear();
    }
    EXPECT_EQ(m_pages.opened.size(), 1);
    EXPECT_EQ(m_composer.mails.size(), 5);
}

// A row that could only do nothing is not offered: the review and social rows show only with a page
// the browser may open.
TEST_F(SettingsScreenTest, ThePageRowsAreThereOnlyWithTheirPages)
{
    // One row per page, with the setter for the address that row depends on.
    struct Case
    {
        int row;
        std::function<void(const QString &)> setAddress;
    };
    const Case cases[] = {
        {TWSettingsViewController::StorePageCell,
         [this](const QString &address) { m_settings->setStorePageAddress(address); }},
        {TWSettingsViewController::SocialPageCell,
         [this](const QString &address) { m_settings->setSocialPageAddress(address); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.row);
        m_pages.opened.clear();
        // An empty address and a local file address both leave the row off the screen.
        for (const QString &unusable : {QString(), QStringLiteral("file:///etc/passwd")}) {
            c.setAddress(unusable);
            TWSettingsViewController *without = presentSettings();
            EXPECT_EQ(without->cellWithTag(c.row), nullptr);
            TWModalPresentation::dismiss(without, false);
        }

        // With a web address the row is shown, and tapping it opens exactly that address with no
        // alert.
        c.setAddress(QStringLiteral("https://tarnwick.example.org/page"));
        TWSettingsViewController *with = presentSettings();
        TWSettingsCell *row = with->cellWithTag(c.row);
        ASSERT_NE(row, nullptr);
        ASSERT_NO_FATAL_FAILURE(uitest::tap(row, QPoint(20, 20)));
        EXPECT_EQ(m_pages.opened, QList<QUrl>{QUrl(QStringLiteral("https://tarnwick.example.org/page"))});
        EXPECT_TRUE(m_alerts.presented.empty());
        TWModalPresentation::dismiss(with, false);
        // The address is cleared again so the next row's case starts with only its own page set.
        c.setAddress(QString());
    }
}

TEST_F(SettingsScreenTest, RowsOpenTheirScreensAndInertRowsDoNothing)
{
    TWSettingsViewController *screen = presentSettings();
    TWNavigationController *stack = screen->navigationController();
    ASSERT_NE(stack, nullptr);

    // The inert row refuses highlighting, so a press leaves it unlit.
    TWSettingsCell *inert = screen->cellWithTag(TWSettingsViewController::InertCell);
    ASSERT_NE(inert, nullptr);
    EXPECT_FALSE(screen->shouldHighlightRow(inert));
    // Press and release go to the window at the row's mapped point, so they pass through the
    // window the way a real click would, rather than straight to the row.
    QTest::mousePress(inert->window()->windowHandle(), Qt::LeftButton, {},
                      inert->mapTo(inert->window(), QPoint(5, 5)));
    EXPECT_FALSE(inert->isHighlighted());
    QTest::mouseRelease(inert->window()->windowHandle(), Qt::LeftButton, {},
                        inert->mapTo(inert->window(), QPoint(5, 5)));
    // Releasing over the inert row pushes nothing, so the stack still holds only the settings.
    EXPECT_EQ(stack->viewControllers().size(), 1);

    ASSERT_NO_FATAL_FAILURE(
        uitest::tap(screen->cellWithTag(TWSettingsViewController::StatisticsCell), QPoint(20, 20)));
    ASSERT_EQ(stack->viewControllers().size(), 2);
    EXPECT_NE(qobject_cast<TWStatisticViewController *>(stack->topViewController()), nullptr);
    stack->popViewControllerAnimated(false);

    ASSERT_NO_FATAL_FAILURE(uitest::tap(screen->cellWithSegue(QStringLiteral("Sounds")), QPoint(20, 20)));
    auto *sounds = qobject_cast<TWSoundsSelectionViewController *>(stack->topViewController());
    ASSERT_NE(sounds, nullptr);
    // Row 0 of the sounds list is Play All; choosing it stores the value and updates the settings'
    // label at once.
    sounds->tableViewDidSelectRowAtIndexPath(platform::IndexPath{0, 0});
    EXPECT_EQ(m_settings->sound(), quint64(TWSoundPlayAll));
    EXPECT_EQ(screen->soundValueLabel()->text(), QStringLiteral("Play All"));
    stack->popViewControllerAnimated(false);

    // The last rows lie below the phone window's fold.
    TWSettingsCell *acknowledgementsRow = screen->cellWithTag(TWSettingsViewController::AcknowledgementsCell);
    ASSERT_NE(acknowledgementsRow, nullptr);
    // Selecting the row directly avoids scrolling it into view before tapping.
    screen->didSelectRow(acknowledgementsRow);
    auto *page = qobject_cast<TWWebViewController *>(stack->topViewController());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->title(), QStringLiteral("Acknowledgements"));
    EXPECT_EQ(page->URL(), QUrl(QStringLiteral("qrc:/Acknowledgements.html")));
    // The page's qrc: address maps to the ":/" resource path, so opening that file shows the
    // page's content is really built in.
    QFile acknowledgements(QStringLiteral(":/Acknowledgements.html"));
    EXPECT_TRUE(acknowledgements.open(QIODevice::ReadOnly));
}

// Escape leaves the way the bar does: the picker as its Back, the settings as Done (storing what was
// typed); Return presses the focused button. Keys are typed where the user's focus is.
TEST_F(SettingsScreenTest, EscapeLeavesThePickerAndTheSettingsAndReturnPressesTheFocusedButton)
{
    m_settings->setDefaultTagsName({QStringLiteral("old")});
    TWSettingsViewController *screen = presentSettings();
    // A real notebook picker. The selection callback, the second argument, is ignored because this
    // test only checks leaving the picker.
    screen->setNotebookPickerFactory([this](const TWNotebook::Ptr &selected, auto) -> TWViewController * {
        return new TWNotebookViewController(m_database, m_layer, m_manager, selected);
    });
    TWNavigationController *stack = screen->navigationController();
    // Keys reach the focus widget only in the active window, so the host is activated before any
    // typing.
    m_host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&m_host));
    // Sends the key to whatever holds the focus, failing if nothing does. Its ASSERT only leaves
    // the lambda, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    const auto typeInto = [](QWidget *focus, Qt::Key key) {
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, key);
    };

    // The picker's rows have the focus: Escape goes back to the settings, which stay.
    ASSERT_NO_FATAL_FAILURE(
        uitest::tap(screen->cellWithTag(TWSettingsViewController::DefaultNotebookCell), QPoint(20, 20)));
    ASSERT_EQ(stack->viewControllers().size(), 2);
    auto *picker = qobject_cast<TWNotebookViewController *>(stack->topViewController());
    ASSERT_NE(picker, nullptr);
    picker->tableView()->setFocus();
    ASSERT_NO_FATAL_FAILURE(typeInto(QApplication::focusWidget(), Qt::Key_Escape));
    ASSERT_EQ(stack->viewControllers().size(), 1);
    EXPECT_TRUE(settingsShown());
    // The popped picker goes now, with its hold on the account.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Escape in the sounds list leaves it where it is: it has no way out but its Back button.
    ASSERT_NO_FATAL_FAILURE(uitest::tap(screen->cellWithSegue(QStringLiteral("Sounds")), QPoint(20, 20)));
    ASSERT_EQ(stack->viewControllers().size(), 2);
    // The sounds screen is found through its list widget, which is the one the focus is put on.
    auto *soundsList = stack->topViewController()->findChild<QListWidget *>();
    ASSERT_NE(soundsList, nullptr) << "the sounds list is not on top";
    soundsList->setFocus();
    ASSERT_NO_FATAL_FAILURE(typeInto(QApplication::focusWidget(), Qt::Key_Escape));
    EXPECT_EQ(stack->viewControllers().size(), 2);
    // Return on the focused Back button presses it.
    QWidget *back = stack->navigationBar()->backButton();
    ASSERT_NE(back, nullptr);
    back->setFocus();
    ASSERT_NO_FATAL_FAILURE(typeInto(QApplication::focusWidget(), Qt::Key_Return));
    EXPECT_EQ(stack->viewControllers().size(), 1);

    // Escape from the tags field closes the settings as Done, with what was typed stored.
    screen->defaultTagsValueText()->setFocus();
    // setText writes no keys, so what gets stored can only come from the Escape that follows.
    screen->defaultTagsValueText()->setText(QStringLiteral("typed"));
    ASSERT_NO_FATAL_FAILURE(typeInto(QApplication::focusWidget(), Qt::Key_Escape));
    EXPECT_FALSE(settingsShown());
    EXPECT_EQ(m_settings->defaultTagsName(), QStringList{QStringLiteral("typed")});
    EXPECT_EQ(m_delegate.events, (QStringList{QStringLiteral("will"), QStringLiteral("did")}));

    // Enter on the focused Done button closes them too.
    TWSettingsViewController *again = presentSettings();
    again->doneBarButtonItem()->setFocus();
    // Enter is the keypad key, kept apart from Return, which the Back button case already used.
    ASSERT_NO_FATAL_FAILURE(typeInto(QApplication::focusWidget(), Qt::Key_Enter));
    EXPECT_FALSE(settingsShown());
    EXPECT_TRUE(m_alerts.presented.empty());
}

TEST_F(SettingsScreenTest, SwitchingLocationOnWithoutAccessAsksFirst)
{
    TWSettingsViewController *screen = presentSettings();
    QCheckBox *location = screen->useLocationSwitch();

    // Access is missing, so turning the switch on asks first. answer(0) is the cancel button ("Not
    // now"), which leaves both the switch and the setting off.
    location->click();
    ASSERT_EQ(m_alerts.presented.size(), 1u);
    EXPECT_EQ(m_alerts.presented[0].alert.title, QStringLiteral("Let Tarnwick Access Location?"));
    EXPECT_EQ(m_alerts.presented[0].alert.cancelButtonTitle, QStringLiteral("Not now"));
    EXPECT_EQ(m_alerts.presented[0].alert.otherButtonTitles, QStringList{QStringLiteral("Yes")});
    m_alerts.answer(0);
    EXPECT_FALSE(location->isChecked());
    EXPECT_FALSE(m_settings->useLocation());

    // "Yes" on a machine without a position source: the setting is on, the switch shows off.
    location->click();
    // answer(1) is the first other button, "Yes". Without a position source the setting is stored
    // on, but the switch falls back to off a moment later, hence the wait.
    m_alerts.answer(1);
    EXPECT_TRUE(m_settings->useLocation());
    EXPECT_TRUE(testsupport::waitFor([&] { return !location->isChecked(); }));
    EXPECT_FALSE(screen->isShowingLocationAlert());
}

TEST_F(SettingsScreenTest, SwitchingLocationOnWhileAuthorisedAsksNothing)
{
    // A source exists on this machine, so with the setting already on the switch starts checked
    // and turning it on asks nothing.
    m_locations = std::make_unique<TWLocationManager>(
        m_settings.settings(),
        [](QObject *parent) -> QGeoPositionInfoSource * { return new StillSource(parent); });
    m_settings->setUseLocation(true);
    TWSettingsViewController *screen = presentSettings();
    QCheckBox *location = screen->useLocationSwitch();
    ASSERT_TRUE(location->isChecked());

    // Off is only stored on Done; on again while authorised and enabled changes nothing.
    location->click();
    EXPECT_TRUE(m_settings->useLocation());
    location->click();
    EXPECT_TRUE(location->isChecked());
    EXPECT_TRUE(m_settings->useLocation());
    EXPECT_TRUE(m_alerts.presented.empty());

    // Off, then Done: only now is the setting stored off.
    location->click();
    screen->doneBarButtonItem()->click();
    EXPECT_FALSE(m_settings->useLocation());
}

} // namespace

// xdg-email is installed but nothing on the desktop takes mailto: addresses (no mail program set up):
// it would start, try one browser after another for seconds and fail. Both mail rows say so at once
// and offer their address to copy.
namespace {

// A desktop with no mail program for the object's life, whatever this machine has.
class NoMailProgram
{
public:
    // The current values are saved before they are overwritten so the destructor can put them
    // back.
    NoMailProgram()
        : m_dataDirs(qgetenv("XDG_DATA_DIRS")), m_configDirs(qgetenv("XDG_CONFIG_DIRS")), m_mailer(qgetenv("MAILER"))
    {
        // XDG_DATA_DIRS and XDG_CONFIG_DIRS are where the desktop looks up applications and their
        // mailto handlers. Pointing both at an empty temporary directory leaves no handler to
        // find; MAILER is unset for the same reason.
        qputenv("XDG_DATA_DIRS", m_desktop.path().toUtf8());
        qputenv("XDG_CONFIG_DIRS", m_desktop.path().toUtf8());
        qunsetenv("MAILER");
    }
    // Runs before the members are destroyed, so the variables are restored while the temporary
    // directory still exists.
    ~NoMailProgram()
    {
        qputenv("XDG_DATA_DIRS", m_dataDirs);
        qputenv("XDG_CONFIG_DIRS", m_configDirs);
        // MAILER is only set again if it had a non-empty value; otherwise it stays unset.
        if (!m_mailer.isEmpty())
            qputenv("MAILER", m_mailer);
    }

private:
    testsupport::TempDir m_desktop;
    QByteArray m_dataDirs, m_configDirs, m_mailer;
};

// The clipboard watcher as the program has one, over the real X clipboard and the test's store and
// settings.
struct ClipboardWatcher
{
    // queue is declared before creator and pasteboard before gripnel, so each exists when the one
    // built over it is constructed.
    ClipboardWatcher(std::shared_ptr<TWDatabaseManager> layer, TWSettings &settings)
        : creator(queue, std::move(layer), nullptr), gripnel(&pasteboard, creator, nullptr, settings, nullptr)
    {
    }
    ~ClipboardWatcher()
    {
        // Waits for the clip queue to empty before the members go in reverse order: gripnel,
        // creator, pasteboard, then the queue.
        EXPECT_TRUE(testsupport::waitFor([&] { return queue->operationCount() == 0; }));
    }
    // Holds `text` once it has been read back.
    bool holds(const QString &text)
    {
        // The clipboard is read asynchronously, so both conditions are needed: no read in flight,
        // and the last snapshot holding exactly the text.
        return testsupport::waitFor([&] { return !pasteboard.isReading() && pasteboard.snapshot().string() == text; });
    }

    // Owned here, separate from the manager's queue, so the destructor waits only for this
    // watcher's work.
    std::shared_ptr<platform::OperationQueue> queue = std::make_shared<platform::OperationQueue>();
    TWPasteboard pasteboard;
    ClipCreator creator;
    TWGripnel gripnel;
};

} // namespace

TEST_F(SettingsScreenTest, WithoutAMailProgramTheMailRowsSaySoAtOnceAndOfferTheAddressToCopy)
{
    // The test means nothing without xdg-email on the PATH, so it stops here if none is found.
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xdg-email")).isEmpty());
    const NoMailProgram noMailProgram;
    m_settings->setSupportAddresses(QStringLiteral("help@example.org"), QStringLiteral("ideas@example.org"),
                                    QString());
    ClipboardWatcher watcher(m_layer, m_settings.settings());
    TWSettingsViewController *screen = presentSettings();
    screen->setMailComposer(nullptr); // the program's own, over xdg-email
    // Copy Address goes through this watcher, so holds() can see the copied text.
    screen->setGripnel(&watcher.gripnel);

    // Both mail rows, each with the address that must appear in its alert and end up on the
    // clipboard.
    const struct
    {
        int row;
        QString address;
    } rows[] = {{TWSettingsViewController::SupportCell, QStringLiteral("help@example.org")},
                {TWSettingsViewController::FeedbackCell, QStringLiteral("ideas@example.org")}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.row);
        TWSettingsCell *cell = screen->cellWithTag(row.row);
        ASSERT_NE(cell, nullptr);
        uitest::tap(cell, QPoint(20, 20));
        // At once: no turn of the event loop, no mail program started and waited for.
        ASSERT_EQ(m_alerts.presented.size(), 1u);
        const TWAlert &alert = m_alerts.presented[0].alert;
        EXPECT_EQ(alert.title, QStringLiteral("No Mail Program"));
        EXPECT_TRUE(alert.message.startsWith(QStringLiteral("No mail program is set up on this computer.")))
            << alert.message.toStdString();
        EXPECT_TRUE(alert.message.contains(row.address)) << alert.message.toStdString();
        EXPECT_EQ(alert.otherButtonTitles, QStringList{QStringLiteral("Copy Address")});
        // answer(1) presses Copy Address, the first other button.
        m_alerts.answer(1);
        EXPECT_TRUE(watcher.holds(row.address));
    }
    // The recording composer was replaced, so it must stay untouched, and with no contact page
    // nothing opens in the browser.
    EXPECT_TRUE(m_composer.mails.isEmpty());
    EXPECT_TRUE(m_pages.opened.isEmpty());
}

// "Copy Address" puts the address on the real clipboard as the program's own copy: the clipboard
// watcher never takes it for a clip, neither now nor at the next start (which goes by the count stored
// as handled).
TEST_F(SettingsScreenTest, ACopiedAddressIsNeverTakenForAClipNowOrAtTheNextStart)
{
    ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("xdg-email")).isEmpty());
    const NoMailProgram noMailProgram;
    ClipboardWatcher watcher(m_layer, m_settings.settings());
    // What an earlier test left on the clipboard is read before this one copies.
    ASSERT_TRUE(testsupport::waitFor([&] { return !watcher.pasteboard.isReading(); }));
    // Only the Help address is set, the one row this test taps.
    m_settings->setSupportAddresses(QStringLiteral("help@example.org"), QString(), QString());
    TWSettingsViewController *screen = presentSettings();
    screen->setMailComposer(nullptr); // the program's own, over xdg-email
    screen->setGripnel(&watcher.gripnel);

    TWSettingsCell *support = screen->cellWithTag(TWSettingsViewController::SupportCell);
    ASSERT_NE(support, nullptr);
    uitest::tap(support, QPoint(20, 20));
    ASSERT_EQ(m_alerts.presented.size(), 1u);
    ASSERT_EQ(m_alerts.presented[0].alert.otherButtonTitles, QStringList{QStringLiteral("Copy Address")});
    m_alerts.answer(1);
    ASSERT_TRUE(watcher.holds(QStringLiteral("help@example.org")));
    // The watcher recognises the copy as the program's own: it reports no new clip, and checking
    // the clipboard makes none.
    EXPECT_FALSE(watcher.gripnel.hasNewClip());
    EXPECT_EQ(watcher.gripnel.checkPasteboard(), nullptr);
    // The next start's watcher, over the same stored settings.
    TWGripnel next(&watcher.pasteboard, watcher.creator, nullptr, m_settings.settings(), nullptr);
    EXPECT_FALSE(next.hasNewClip());
}

// The settings from the keyboard alone: Tab reaches every row in table order (with the tags field and
// the location switch where they stand), Return, Enter or Space opens the focused row, and the sounds
// list and the notebook picker are chosen with the arrows and Return.
TEST_F(SettingsScreenTest, EveryRowTakesTheFocusInOrderAndOpensFromTheKeyboard)
{
    layer().findOrCreateNotebook(QStringLiteral("g1"), QStringLiteral("Inbox"), true, false, QString(),
                                 QString(), QString());
    layer().findOrCreateNotebook(QStringLiteral("g2"), QStringLiteral("Work"), false, false, QString(),
                                 QString(), QString());
    m_settings->setSupportAddresses(QStringLiteral("help@example.org"), QStringLiteral("ideas@example.org"),
                                    QString());
    TWSettingsViewController *screen = presentSettings();
    // The picker's choice goes back to the settings, as the window's set-up wires it.
    struct Choice : QObject, TWNotebookViewControllerDelegate
    {
        // Parented to the picker so it is deleted with it. It passes the picker's chosen notebook
        // on to the callback the settings screen gave the factory.
        Choice(QObject *picker, std::function<void(TWNotebook::Ptr)> didSelect)
            : QObject(picker), didSelect(std::move(didSelect))
        {
        }
        void notebookViewControllerDidSelectNotebook(TWNotebookViewController *,
                                                     const TWNotebook::Ptr &notebook) override
        {
            didSelect(notebook);
        }
        std::function<void(TWNotebook::Ptr)> didSelect;
    };
    screen->setNotebookPickerFactory(
        [this](const TWNotebook::Ptr &selected, std::function<void(TWNotebook::Ptr)> didSelect) -> TWViewController * {
            auto *picker = new TWNotebookViewController(m_database, m_layer, m_manager, selected);
            picker->setNotebookDelegate(new Choice(picker, std::move(didSelect)));
            return picker;
        });
    TWNavigationController *stack = screen->navigationController();
    ASSERT_NE(stack, nullptr);
    m_host.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&m_host));

    // The Tab chain, once round from the Logout button.
    const auto cell = [screen](int tag) { return static_cast<QWidget *>(screen->cellWithTag(tag)); };
    QWidget *sounds = screen->cellWithSegue(QStringLiteral("Sounds"));
    // The expected Tab order: table order, with the tags field and the location switch in their
    // own rows' places.
    const QList<QWidget *> rows{cell(TWSettingsViewController::DefaultNotebookCell),
                                screen->defaultTagsValueText(),
                                sounds,
                                screen->useLocationSwitch(),
                                cell(TWSettingsViewController::SupportCell),
                                cell(TWSettingsViewController::FeedbackCell),
                                cell(TWSettingsViewController::StatisticsCell),
                                cell(TWSettingsViewController::AcknowledgementsCell)};
    for (QWidget *row : rows)
        ASSERT_NE(row, nullptr);
    // Starting on Logout with a Tab reason, the chain is walked until it comes back there.
    screen->logoutBarButtonItem()->setFocus(Qt::TabFocusReason);
    QList<QWidget *> reached;
    // Forty presses bound the walk if the chain never returns to Logout. Widgets not in rows, such
    // as bar buttons, are passed over without being recorded.
    for (int i = 0; i < 40; ++i) {
        QWidget *focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QTest::keyClick(focus, Qt::Key_Tab);
        if (QApplication::focusWidget() == screen->logoutBarButtonItem())
            break;
        if (rows.contains(QApplication::focusWidget()))
            reached.append(QApplication::focusWidget());
    }
    // Compared as lists, so a missing row, a wrong order or a row reached twice all fail.
    EXPECT_EQ(reached, rows);

    // Gives the row the focus the way Tab does and checks it took before sending the key, so the
    // key reaches that row.
    const auto press = [](QWidget *row, Qt::Key key) {
        row->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(QApplication::focusWidget(), row);
        QTest::keyClick(row, key);
    };
    // The notebook picker: Down from the ticked notebook, then Return chooses; Escape leaves.
    press(rows[0], Qt::Key_Return);
    ASSERT_EQ(stack->viewControllers().size(), 2);
    auto *picker = qobject_cast<TWNotebookViewController *>(stack->topViewController());
    ASSERT_NE(picker, nullptr);
    // The picker fills its rows asynchronously; keys sent before any row exists would do nothing.
    ASSERT_TRUE(testsupport::waitFor([&] { return picker->tableView()->model()->rowCount() >= 1; }));
    picker->tableView()->setFocus(Qt::TabFocusReason);
    // The list starts on the ticked notebook, Inbox, so Down moves to Work and Return chooses it;
    // the Choice delegate passes it back to the settings label.
    QTest::keyClick(picker->tableView(), Qt::Key_Down);
    QTest::keyClick(picker->tableView(), Qt::Key_Return);
    EXPECT_EQ(screen->defaultNotebookValueLabel()->text(), QStringLiteral("Work"));
    QTest::keyClick(picker->tableView(), Qt::Key_Escape);
    ASSERT_EQ(stack->viewControllers().size(), 1);
    // Deletes the popped picker now, so it holds nothing for the rest of the test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // The sounds list: it starts on the ticked row (Notifications Only); Down and Return choose None.
    press(rows[2], Qt::Key_Space);
    ASSERT_EQ(stack->viewControllers().size(), 2);
    auto *soundsList = qobject_cast<TWSoundsSelectionViewController *>(stack->topViewController());
    ASSERT_NE(soundsList, nullptr);
    soundsList->tableView()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(soundsList->tableView(), Qt::Key_Down);
    QTest::keyClick(soundsList->tableView(), Qt::Key_Return);
    EXPECT_EQ(m_settings->sound(), quint64(TWSoundNone));
    EXPECT_EQ(screen->soundValueLabel()->text(), QStringLiteral("None"));
    stack->popViewControllerAnimated(false);

    // Return on Help and Space on Suggestion each compose one mail, in that order.
    press(rows[4], Qt::Key_Return);
    press(rows[5], Qt::Key_Space);
    ASSERT_EQ(m_composer.mails.size(), 2);
    EXPECT_EQ(m_composer.mails[0].subject, QStringLiteral("[Tarnwick] Request Help"));
    EXPECT_EQ(m_composer.mails[1].subject, QStringLiteral("[Tarnwick] Suggestion"));

    press(rows[6], Qt::Key_Enter);
    ASSERT_EQ(stack->viewControllers().size(), 2);
    EXPECT_NE(qobject_cast<TWStatisticViewController *>(stack->topViewController()), nullptr);
    stack->popViewControllerAnimated(false);

    press(rows[7], Qt::Key_Space);
    ASSERT_EQ(stack->viewControllers().size(), 2);
    EXPECT_NE(qobject_cast<TWWebViewController *>(stack->topViewController()), nullptr);
    stack->popViewControllerAnimated(false);
    EXPECT_TRUE(m_alerts.presented.empty());
}

// Every screen the settings open, under a dark desktop with the program's palette put in place as the
// window's set-up does: no text drawn close to its ground, and a screen reader's view where every
// control has a name and a role and nothing hidden is offered as shown.
TEST_F(SettingsScreenTest, EverySettingsScreenReadsOutAndStaysReadableUnderADarkDesktop)
{
    // DarkDesktop turns the desktop dark for the rest of the test; the palette is then installed
    // over it as at start-up.
    uitest::DarkDesktop dark;
    TWTheme::installApplicationPalette();
    layer().findOrCreateNotebook(QStringLiteral("g1"), QStringLiteral("Inbox"), true, false, QString(),
                                 QString(), QString());
    m_settings->setDefaultTagsName({QStringLiteral("travel")});
    TWSettingsViewController *screen = presentSettings();
    screen->setNotebookPickerFactory([this](const TWNotebook::Ptr &selected, auto) -> TWViewController * {
        return new TWNotebookViewController(m_database, m_layer, m_manager, selected);
    });
    TWNavigationController *stack = screen->navigationController();
    ASSERT_NE(stack, nullptr);
    // The host is grabbed once and that image is checked for contrast. Joining the problems and
    // comparing with an empty string prints each one on its own line when the check fails.
    const auto check = [this](const QString &name) {
        SCOPED_TRACE(name.toStdString());
        const QImage shot = m_host.grab().toImage();
        uitest::saveScreenshot(&m_host, QStringLiteral("dark_") + name);
        EXPECT_EQ(uitest::accessibilityProblems(&m_host).join(QLatin1Char('\n')).toStdString(), "");
        EXPECT_EQ(uitest::contrastProblems(&m_host, shot).join(QLatin1Char('\n')).toStdString(), "");
    };
    check(QStringLiteral("settings"));

    const struct
    {
        const char *name;
        std::function<void()> open;
    } screens[] = {
        {"sounds", [screen] { screen->openSounds(); }},
        {"statistics", [screen] { screen->openStatistics(); }},
        {"notebook_picker", [screen] { screen->openNotebookPicker(); }},
    };
    for (const auto &shown : screens) {
        shown.open();
        ASSERT_EQ(stack->viewControllers().size(), 2) << shown.name;
        // Lets the pushed screen lay itself out and paint before it is grabbed.
        QCoreApplication::processEvents();
        check(QString::fromLatin1(shown.name));
        stack->popViewControllerAnimated(false);
        // The popped screen is deleted before the next one opens, so only one screen is ever
        // checked at a time.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
