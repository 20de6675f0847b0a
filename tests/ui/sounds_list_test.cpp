// The sound mode list and the settings helper over a real settings file: the tick follows the stored
// mode, choosing a row stores it and tells the delegate, and the project's page opens only at an
// http(s) address, with the failure path (log, alert, review flag cleared) otherwise.
#include "Controllers/TWSettingsHelper.h"
#include "Controllers/TWSoundsSelectionViewController.h"
#include "Models/TWSettings.h"
#include "PageCatcher.h"
#include "UiTestSupport.h"
#include "common/TestSupport.h"
#include "platform/CaptureSink.h"
#include "platform/Error.h"
#include "platform/Logging.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Stands in for the list's delegate and keeps every callback's controller and sound value in
// arrival order, so a test can check both how often the delegate was told and with what.
class SoundsDelegate : public TWSoundsSelectionViewControllerDelegate
{
public:
    void soundsSelectionViewController(TWSoundsSelectionViewController *list, quint64 sound) override
    {
        calls.push_back({list, sound});
    }
    // One entry per delegate call. An empty vector means the delegate was never told, which the
    // keyboard test relies on after arrow moves.
    std::vector<std::pair<TWSoundsSelectionViewController *, quint64>> calls;
};

// Each test gets its own temporary directory and settings file, so a mode stored by one test never
// reaches another.
class SoundsListTest : public uitest::UiTest
{
protected:
    void SetUp() override
    {
        UiTest::SetUp();
        // The log capture is installed after the base setup, so the store-page failure path can
        // later be checked for its log line.
        m_log = platform::Logging::setUpForTesting();
    }

    // Reports the three rows as "x" where the tick accessory is visible and "-" where it is
    // hidden. With mode 2 stored this gives {"-", "x", "-"}. isVisibleTo(cell) judges the
    // accessory against its own cell rather than the screen, so it also works before the window is
    // exposed.
    QStringList shownTicks(const TWSoundsSelectionViewController &list) const
    {
        QStringList rows;
        // Three rows, one per sound mode. Asking for a fourth would only add "no row" entries.
        for (quint32 row = 0; row < 3; ++row) {
            TWSoundsSelectionCell *cell = list.cellForRowAtIndexPath(platform::IndexPath::forRow(row, 0));
            // A missing row shows in the comparison of the ticks.
            rows.append(!cell                                      ? QStringLiteral("no row")
                        : cell->accessoryView()->isVisibleTo(cell) ? QStringLiteral("x")
                                                                   : QStringLiteral("-"));
        }
        return rows;
    }

    // Declared before m_settings because members are built in declaration order, and the settings
    // path is taken from this directory.
    testsupport::TempDir m_dir;
    TWSettings m_settings{m_dir.path(QStringLiteral("settings.ini")), QStringLiteral("1.4")};
    std::shared_ptr<platform::CaptureSink> m_log;
};

// Row n carries tag n + 1, which is the mode value that row stands for. That is why the stored
// NotificationsOnly mode ticks the middle row.
TEST_F(SoundsListTest, TicksTheStoredModeAndCaptionsEveryRow)
{
    m_settings.setSound(TWSoundNotificationsOnly);
    TWSoundsSelectionViewController list(m_settings);
    list.resize(320, 400);
    list.show();
    EXPECT_EQ(list.title(), QStringLiteral("Sounds"));
    EXPECT_EQ(shownTicks(list), (QStringList{"-", "x", "-"}));
    QStringList captions;
    QList<quint64> tags;
    for (quint32 row = 0; row < 3; ++row) {
        TWSoundsSelectionCell *cell = list.cellForRowAtIndexPath(platform::IndexPath::forRow(row, 0));
        ASSERT_NE(cell, nullptr) << row;
        // The caption is found by its tag inside the cell, not by its position among the cell's
        // children.
        const QLabel *caption = cell->viewWithTag(TWSoundsSelectionCell::kCaptionTag);
        ASSERT_NE(caption, nullptr) << row;
        captions.append(caption->text());
        tags.append(cell->tag());
    }
    EXPECT_EQ(captions, (QStringList{"Play All", "Notifications Only", "None"}));
    EXPECT_EQ(tags, (QList<quint64>{1, 2, 3}));
    // Row 3 is one past the last mode and yields no cell rather than a wrapped or empty one.
    EXPECT_EQ(list.cellForRowAtIndexPath(platform::IndexPath::forRow(3, 0)), nullptr);
    uitest::saveScreenshot(&list, QStringLiteral("sounds_list"));
}

TEST_F(SoundsListTest, ChoosingARowStoresItsModeMovesTheTickAndTellsTheDelegate)
{
    TWSoundsSelectionViewController list(m_settings);
    SoundsDelegate delegate;
    list.setSoundDelegate(&delegate);
    list.resize(320, 400);
    list.show();
    // Waiting for exposure gives the rows real geometry, so visualItemRect points at row 0 and the
    // click lands on it.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));

    // A real click on the first row.
    QListWidget *table = list.tableView();
    // The rect is in viewport coordinates, which is why the click is sent to the viewport and not
    // to the table.
    const QRect first = table->visualItemRect(table->item(0));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, first.center());

    EXPECT_EQ(m_settings.sound(), quint64(TWSoundPlayAll));
    // A fresh settings object on the same file proves the mode was written out and not only held
    // in memory.
    EXPECT_EQ(TWSettings(m_settings.fileName(), QStringLiteral("1.4")).sound(), quint64(TWSoundPlayAll));
    EXPECT_EQ(TWSettingsHelper::labelForSoundSettings(m_settings.sound()), QStringLiteral("Play All"));
    ASSERT_EQ(delegate.calls.size(), 1u);
    // The delegate gets the mode value 1, the same as the row's tag, not the row index 0.
    EXPECT_EQ(delegate.calls[0], std::make_pair(&list, quint64(1)));
    EXPECT_EQ(shownTicks(list), (QStringList{"x", "-", "-"}));
    // The selection highlight is dropped after the choice, so the tick is the only mark left on
    // the row.
    EXPECT_TRUE(table->selectedItems().isEmpty());

    // The same choice can be made without a click. Row 2 stores None, mode 3, and moves the tick
    // to the last row.
    list.selectOptionWithIndexPath(platform::IndexPath::forRow(2, 0));
    EXPECT_EQ(m_settings.sound(), quint64(TWSoundNone));
    EXPECT_EQ(shownTicks(list), (QStringList{"-", "-", "x"}));
}

// The keyboard reaches the list as it reaches any list, yet the only row shown as chosen is the ticked
// one: nothing else is ever highlighted, and the keyboard starts on the chosen row.
TEST_F(SoundsListTest, OnlyTheTickedRowIsShownAsChosenWhateverTheKeyboardDoes)
{
    m_settings.setSound(TWSoundNone);
    QWidget window;
    // Created before the list inside the same window, so Tab from this button moves focus on into
    // the list.
    auto *before = new QPushButton(QStringLiteral("before"), &window);
    TWSoundsSelectionViewController list(m_settings, &window);
    SoundsDelegate delegate;
    list.setSoundDelegate(&delegate);
    auto *column = new QVBoxLayout(&window);
    column->addWidget(before);
    column->addWidget(&list);
    window.resize(320, 400);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QListWidget *table = list.tableView();
    // Collects the rows the selection model marks as highlighted. An empty list means no row looks
    // selected.
    const auto highlightedRows = [&] {
        QList<int> rows;
        for (const QModelIndex &index : table->selectionModel()->selectedIndexes())
            rows.append(index.row());
        return rows;
    };

    // Tabbing into the list puts the keyboard on the chosen row and highlights nothing.
    before->setFocus();
    QTest::keyClick(before, Qt::Key_Tab);
    ASSERT_TRUE(table->hasFocus());
    // The keyboard lands on row 2, the stored None mode, and not on the first row.
    EXPECT_EQ(table->currentIndex().row(), 2);
    EXPECT_TRUE(highlightedRows().isEmpty());
    EXPECT_EQ(shownTicks(list), (QStringList{"-", "-", "x"}));
    uitest::saveScreenshot(&window, QStringLiteral("sounds_list_keyboard"));

    // Moving with the arrows moves the keyboard's row and chooses nothing.
    QTest::keyClick(table, Qt::Key_Up);
    // Two Up presses move from row 2 to row 0.
    QTest::keyClick(table, Qt::Key_Up);
    EXPECT_EQ(table->currentIndex().row(), 0);
    EXPECT_TRUE(highlightedRows().isEmpty());
    EXPECT_EQ(shownTicks(list), (QStringList{"-", "-", "x"}));
    // Moving the keyboard row neither stores a mode nor calls the delegate.
    EXPECT_TRUE(delegate.calls.empty());

    // Return chooses the keyboard's row, as a click would.
    QTest::keyClick(table, Qt::Key_Return);
    // Return on row 0 stores PlayAll, just as the click does in the earlier test.
    EXPECT_EQ(m_settings.sound(), quint64(TWSoundPlayAll));
    EXPECT_EQ(shownTicks(list), (QStringList{"x", "-", "-"}));
    EXPECT_TRUE(highlightedRows().isEmpty());
    ASSERT_EQ(delegate.calls.size(), 1u);

    // A click, too, leaves only the tick.
    const QRect second = table->visualItemRect(table->item(1));
    // Clicking the middle row moves both the tick and the keyboard's row to it, as the next checks
    // show.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_EQ(shownTicks(list), (QStringList{"-", "x", "-"}));
    EXPECT_TRUE(highlightedRows().isEmpty());
    EXPECT_EQ(table->currentIndex().row(), 1);
}

TEST_F(SoundsListTest, TheTickFadesWhenAnimationsRun)
{
    // Turns on the global animation switch so the tick changes run as fades instead of at once.
    TWAnimation::setEnabled(true);
    TWSoundsSelectionViewController list(m_settings);
    list.show();
    // Choosing row 0 gives two fades: the newly ticked row and the middle row both get a
    // transition object under their accessory, named by row number.
    list.selectOptionWithIndexPath(platform::IndexPath::forRow(0, 0));
    TWSoundsSelectionCell *first = list.cellForRowAtIndexPath(platform::IndexPath::forRow(0, 0));
    TWSoundsSelectionCell *second = list.cellForRowAtIndexPath(platform::IndexPath::forRow(1, 0));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first->accessoryView()->findChild<QObject *>(QStringLiteral("changeTickTransition0")), nullptr);
    EXPECT_NE(second->accessoryView()->findChild<QObject *>(QStringLiteral("changeTickTransition1")),
              nullptr);
    // Both fades end where the stored mode points, and their animations go when done.
    EXPECT_TRUE(testsupport::waitFor([&] {
        return !second->accessoryView()->isVisibleTo(second) &&
               !first->accessoryView()->findChild<QObject *>(QStringLiteral("changeTickTransition0"));
    }));
    EXPECT_TRUE(first->accessoryView()->isVisibleTo(first));
}

// Only values 1 to 3 have captions. 0 and 4, just outside that range, throw a platform::Exception
// instead of returning text.
TEST_F(SoundsListTest, CaptionsOfTheThreeModesAndNoOther)
{
    EXPECT_EQ(TWSettingsHelper::labelForSoundSettings(1), QStringLiteral("Play All"));
    EXPECT_EQ(TWSettingsHelper::labelForSoundSettings(2), QStringLiteral("Notifications Only"));
    EXPECT_EQ(TWSettingsHelper::labelForSoundSettings(3), QStringLiteral("None"));
    for (quint64 bad : {quint64(0), quint64(4)}) {
        try {
            TWSettingsHelper::labelForSoundSettings(bad);
            // Only reached when the call returned normally.
            ADD_FAILURE() << "no exception for " << bad;
        } catch (const platform::Exception &exception) {
            EXPECT_EQ(exception.name(), platform::kInvalidArgumentException);
            EXPECT_EQ(exception.reason(), QStringLiteral("unexpected sound"));
        }
    }
}

// Only http and https addresses open, and surrounding blanks are ignored. Every other case shows
// one alert, clears the reviewed flag and logs an error.
TEST_F(SoundsListTest, StorePageOpensOnlyAnHttpAddressAndOtherwiseTakesTheFailurePath)
{
    uitest::PageCatcher catcher;
    uitest::RecordingAlertPresenter presenter;
    QWidget screen;

    struct Case
    {
        QString address;
        bool opens;
    };
    // Rejected cases: empty, blanks only, both forms of file and mailto addresses, and plain text.
    // Accepted cases: https, and http padded with spaces.
    const Case cases[] = {
        {QString(), false},
        {QStringLiteral("   "), false},
        {QStringLiteral("file:///etc/passwd"), false},
        {QStringLiteral("file://localhost/etc/passwd"), false},
        {QStringLiteral("mailto://someone@example.com"), false},
        {QStringLiteral("mailto:someone@example.com"), false},
        {QStringLiteral("not an address"), false},
        {QStringLiteral("https://tarnwick.example.org/review"), true},
        {QStringLiteral(" http://tarnwick.example.org/ "), true},
    };
    for (const Case &c : cases) {
        // Puts the address in the message of any failure, so a failing case can be told apart.
        SCOPED_TRACE(c.address.toStdString());
        // The catcher, presenter and log are reset for each case, so every case is judged only on
        // what it produced.
        catcher.opened.clear();
        presenter.presented.clear();
        m_log->clear();
        // Set beforehand so that clearing it on the failure path can be seen.
        m_settings.setReviewedAtThisVersion(true);
        m_settings.setStorePageAddress(c.address);

        EXPECT_EQ(TWSettingsHelper::openAppStoreWithViewController(&screen, m_settings, presenter), c.opens);
        if (c.opens) {
            ASSERT_EQ(catcher.opened.size(), 1);
            EXPECT_EQ(catcher.opened[0], QUrl(c.address.trimmed()));
            EXPECT_TRUE(presenter.presented.empty());
            // Success leaves the reviewed flag alone.
            EXPECT_TRUE(m_settings.isReviewedAtThisVersion());
        } else {
            EXPECT_TRUE(catcher.opened.isEmpty());
            ASSERT_EQ(presenter.presented.size(), 1u);
            // The alert is shown over the widget passed in as the screen.
            EXPECT_EQ(presenter.presented[0].parent, &screen);
            EXPECT_EQ(presenter.presented[0].alert.title, QStringLiteral("Cannot Open Page"));
            EXPECT_EQ(presenter.presented[0].alert.message, QStringLiteral("No review page is set."));
            EXPECT_EQ(presenter.presented[0].alert.cancelButtonTitle, QStringLiteral("OK"));
            EXPECT_TRUE(presenter.presented[0].alert.otherButtonTitles.isEmpty());
            EXPECT_FALSE(m_settings.isReviewedAtThisVersion());
            // Flushed before the check, so the line written by the failure path is already in the
            // capture.
            platform::Logging::flush();
            EXPECT_TRUE(m_log->contains(QStringLiteral("error opening app store...")));
        }
    }
}

// Neither an unset address nor file addresses open anything, and the method returns false for
// them. An https address opens exactly that page.
TEST_F(SoundsListTest, SocialPageOpensWhenOneIsSetAndOtherwiseNothingHappens)
{
    uitest::PageCatcher catcher;
    EXPECT_FALSE(TWSettingsHelper::openTwitter(m_settings));
    m_settings.setSocialPageAddress(QStringLiteral("file:///etc/passwd"));
    EXPECT_FALSE(TWSettingsHelper::openTwitter(m_settings));
    m_settings.setSocialPageAddress(QStringLiteral("file://localhost/etc/passwd"));
    EXPECT_FALSE(TWSettingsHelper::openTwitter(m_settings));
    EXPECT_TRUE(catcher.opened.isEmpty());
    m_settings.setSocialPageAddress(QStringLiteral("https://social.example.org/tarnwick"));
    EXPECT_TRUE(TWSettingsHelper::openTwitter(m_settings));
    EXPECT_EQ(catcher.opened, (QList<QUrl>{QUrl(QStringLiteral("https://social.example.org/tarnwick"))}));
}

} // namespace
