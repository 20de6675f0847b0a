// The notebook picker over the store view "notebooks" and the fake note service: the header and the
// chosen row, a choice (told to the delegate, the picker stays open), the refresh and its fallbacks,
// and the texts of a failed refresh.
#include "PreviewScreenSupport.h"

#include "Models/CreateNoteOperation.h"

#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QTreeView>

using namespace previewtest;

namespace {

// Adds to the preview screen fixture a picker pushed on its navigation stack, a delegate that
// records every choice, and helpers that read and click the picker's tree view through its model
// and viewport.
class NotebookPicker : public PreviewScreenTest
{
public:
    // Records, in order, each notebook the picker tells its delegate of. A null notebook is
    // written as "(none)" so that a fall back to no choice can be compared as text; for example,
    // the fallback test ends with Beta, (none).
    struct Choices : TWNotebookViewControllerDelegate
    {
        void notebookViewControllerDidSelectNotebook(TWNotebookViewController *,
                                                     const TWNotebook::Ptr &notebook) override
        {
            told.append(notebook ? notebook->name() : QStringLiteral("(none)"));
        }
        // Tests compare its whole content, or only its size, to show that a refresh keeping the
        // choice tells the delegate nothing again.
        QStringList told;
    } choices;

    // Builds the stack first, then the picker over the fixture's database, layer and manager with
    // the starting choice. The delegate and the alert presenter are set before the push so that
    // nothing the picker reports once it is shown goes unrecorded. A view not loaded by the push
    // records a failure, but the picker is still returned.
    TWNotebookViewController *show(const TWNotebook::Ptr &selected)
    {
        makeStack();
        picker = new TWNotebookViewController(m_database, m_layer, m_manager, selected);
        picker->setNotebookDelegate(&choices);
        picker->setAlertPresenter(&m_alerts);
        m_navigation->pushViewController(picker, true);
        EXPECT_TRUE(picker->isViewLoaded());
        return picker;
    }

    // Reads column 0's display text for each row under the table's root index, in model order.
    // With Work stored before Home it reads Home, Work, so the order is the model's and not the
    // order of storing.
    QStringList rowNames() const
    {
        QStringList names;
        QTreeView *table = picker->tableView();
        for (int row = 0; row < table->model()->rowCount(table->rootIndex()); ++row)
            names.append(table->model()->index(row, 0, table->rootIndex()).data().toString());
        return names;
    }
    // The choice as the view marks it: one name while a notebook is chosen, and empty when there
    // is none.
    QStringList selectedNames() const
    {
        QStringList names;
        for (const QModelIndex &index : picker->tableView()->selectionModel()->selectedRows())
            names.append(index.data().toString());
        return names;
    }
    // Clicks the centre of the row's visual rect in the viewport, so the choice goes through the
    // view's own mouse handling and not through a direct call.
    void tapRow(int row)
    {
        QTreeView *table = picker->tableView();
        const QRect rect = table->visualRect(table->model()->index(row, 0, table->rootIndex()));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rect.center());
    }
    // The spy exists before the call so a refreshFinished sent at once is not missed. The button
    // must be disabled straight after the call. True means the signal came within 20 seconds and
    // the button is enabled again; false covers both a timeout and a button left disabled.
    bool refresh()
    {
        QSignalSpy finished(picker.data(), &TWNotebookViewController::refreshFinished);
        picker->refreshNotebook();
        EXPECT_FALSE(picker->refreshButton()->isEnabled());
        return testsupport::waitFor([&] { return !finished.isEmpty(); }, std::chrono::seconds(20)) &&
               picker->refreshButton()->isEnabled();
    }

    // A QPointer reads as null if the picker is deleted, which the test of a send under the picker
    // checks with isNull.
    QPointer<TWNotebookViewController> picker;
};

// Work is stored before Home, yet Home is listed first. With no starting choice the header shows
// the placeholder "Notebook" unticked, and no row is selected.
TEST_F(NotebookPicker, NoChoiceShowsNotebookAsWrittenAndNoRow)
{
    storedNotebook(QStringLiteral("g1"), QStringLiteral("Work"));
    storedNotebook(QStringLiteral("g2"), QStringLiteral("Home"));
    show(nullptr);
    EXPECT_EQ(picker->headerView()->selectedNotebookName(), QStringLiteral("Notebook"));
    // The placeholder is no choice: no tick beside it.
    EXPECT_FALSE(picker->headerView()->isChecked());
    EXPECT_EQ(rowNames(), (QStringList{QStringLiteral("Home"), QStringLiteral("Work")}));
    EXPECT_TRUE(selectedNames().isEmpty());
    // The list starts where the header ends: no strip of the screen beneath shows between them.
    EXPECT_EQ(picker->tableView()->geometry().top(), picker->headerView()->geometry().bottom() + 1);
    // Every row is sized by the cell's fixed height.
    EXPECT_EQ(picker->tableView()->sizeHintForRow(0), TWNotebookCell::kHeight);
}

// The refresh button must match the bar's back button in font family, pixel size and text colour.
// The back button has to be visible for the comparison to mean anything.
TEST_F(NotebookPicker, RefreshReadsAsTheBarsBackButton)
{
    show(nullptr);
    const QToolButton *back = m_navigation->navigationBar()->backButton();
    const QToolButton *refresh = picker->refreshButton();
    ASSERT_TRUE(back->isVisible());
    EXPECT_EQ(refresh->font().family(), back->font().family());
    EXPECT_EQ(refresh->font().pixelSize(), back->font().pixelSize());
    EXPECT_EQ(refresh->palette().color(QPalette::ButtonText), back->palette().color(QPalette::ButtonText));
}

// The third notebook is created through the layer with an owner, so the rows read Home, Team,
// Work. Row 1 is therefore Team, and row 0 is Home.
TEST_F(NotebookPicker, AChoiceTellsTheDelegateAndThePickerStaysOpen)
{
    const TWNotebook::Ptr work = storedNotebook(QStringLiteral("g1"), QStringLiteral("Work"));
    storedNotebook(QStringLiteral("g2"), QStringLiteral("Home"));
    layer().findOrCreateNotebook(QStringLiteral("g3"), QStringLiteral("Team"), false, true,
                                 QStringLiteral("colleague"), QStringLiteral("key"),
                                 QStringLiteral("https://127.0.0.1/shard/s2/notestore"));
    show(work);
    EXPECT_EQ(picker->headerView()->selectedNotebookName(), QStringLiteral("Work"));
    EXPECT_TRUE(picker->headerView()->isChecked());
    EXPECT_EQ(selectedNames(), QStringList{QStringLiteral("Work")});

    tapRow(0); // Home
    EXPECT_EQ(choices.told, QStringList{QStringLiteral("Home")});
    EXPECT_EQ(picker->headerView()->selectedNotebookName(), QStringLiteral("Home"));
    EXPECT_EQ(selectedNames(), QStringList{QStringLiteral("Home")});
    // The picker stays on top after a choice.
    EXPECT_EQ(m_navigation->topViewController(), picker.data());

    // A shared notebook carries its owner for the row to show.
    const QModelIndex team = picker->tableView()->model()->index(1, 0, picker->tableView()->rootIndex());
    EXPECT_EQ(team.data().toString(), QStringLiteral("Team"));
    EXPECT_TRUE(team.data(TWNotebookCell::SharedNotebookRole).toBool());
    EXPECT_EQ(team.data(TWNotebookCell::SharedNotebookOwnerRole).toString(), QStringLiteral("colleague"));
    // The screenshot waits for painted text so that the saved image is not blank.
    ASSERT_TRUE(waitForPaintedText(picker->tableView()->viewport()));
    EXPECT_TRUE(QFile::exists(saveScreenshot(m_navigation.get(), QStringLiteral("notebook-picker"))));
}

// The stored choice Old is missing from the reply, which lists Alpha and Beta; Beta is the one
// given true, and the refresh makes it the layer's default. The choice falls back to Beta and is
// told once. A second refresh keeps Beta and tells nothing. A reply holding only Alpha, with no
// default, turns the choice to none and brings back the header placeholder, without any alert.
TEST_F(NotebookPicker, ARefreshThatRemovesTheChoiceFallsBackToTheDefaultNotebookOrNone)
{
    const TWNotebook::Ptr gone = storedNotebook(QStringLiteral("g-gone"), QStringLiteral("Old"));
    show(gone);
    m_service.setDefault(
        Store::Personal, "listNotebooks",
        Reply::with(std::vector<edam::Notebook>{evernotetest::notebook("g-a", "Alpha"),
                                                evernotetest::notebook("g-b", "Beta", true)}));
    ASSERT_TRUE(refresh());
    ASSERT_NE(layer().defaultNotebook(), nullptr);
    EXPECT_EQ(layer().defaultNotebook()->name(), QStringLiteral("Beta"));
    EXPECT_EQ(choices.told, QStringList{QStringLiteral("Beta")});
    EXPECT_EQ(picker->headerView()->selectedNotebookName(), QStringLiteral("Beta"));
    // Polled because the rows may change after refreshFinished.
    EXPECT_TRUE(testsupport::waitFor([&] { return rowNames() == QStringList{"Alpha", "Beta"}; }));
    EXPECT_EQ(selectedNames(), QStringList{QStringLiteral("Beta")});

    // A choice still stored stays.
    ASSERT_TRUE(refresh());
    EXPECT_EQ(choices.told.size(), 1);

    // Without a default notebook the choice becomes none.
    m_service.setDefault(Store::Personal, "listNotebooks",
                         Reply::with(std::vector<edam::Notebook>{evernotetest::notebook("g-a", "Alpha")}));
    ASSERT_TRUE(refresh());
    EXPECT_EQ(choices.told, (QStringList{QStringLiteral("Beta"), QStringLiteral("(none)")}));
    EXPECT_EQ(picker->headerView()->selectedNotebookName(), QStringLiteral("Notebook"));
    EXPECT_TRUE(m_alerts.alerts.isEmpty());
}

// The two unknown codes, 2 in the service's domain and 1 in the manager's, both give the generic
// text. Each code is streamed into a failure so the failing case can be told apart.
TEST_F(NotebookPicker, AFailedRefreshShowsItsTextAndKeepsTheList)
{
    const struct
    {
        platform::Error error;
        QString message;
    } cases[] = {
        {{evernote::kEvernoteErrorDomain, evernote::TransportError},
         QStringLiteral("There was a problem connecting to Evernote. Please try again later.")},
        {{evernote::kEvernoteErrorDomain, evernote::RateLimitReachedError},
         QStringLiteral("Evernote usage has been temporarily exceeded. Please try again later.")},
        {{evernote::kEvernoteErrorDomain, 2},
         QStringLiteral("An unknown error occurred. Please try again later.")},
        {{TWEvernoteManagerErrorDomain, 1},
         QStringLiteral("An unknown error occurred. Please try again later.")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(TWNotebookViewController::refreshErrorMessage(c.error), c.message) << c.error.code;

    const TWNotebook::Ptr kept = storedNotebook(QStringLiteral("g1"), QStringLiteral("Kept"));
    show(kept);
    // The service throws a system exception with RATE_LIMIT_REACHED. The alert must carry the same
    // text as case 1, the rate-limit row. The refresh still finishes with the button enabled
    // again, no choice is told, and the list keeps Kept.
    m_service.script(
        Store::Personal, "listNotebooks",
        Reply::throwing(fakeevernote::systemException(edam::EDAMErrorCode::RATE_LIMIT_REACHED, 60)));
    ASSERT_TRUE(refresh());
    ASSERT_EQ(m_alerts.alerts.size(), 1);
    EXPECT_EQ(m_alerts.alerts[0].title, QStringLiteral("Cannot Update Notebook"));
    EXPECT_EQ(m_alerts.alerts[0].message, cases[1].message);
    EXPECT_EQ(m_alerts.alerts[0].cancelButtonTitle, QStringLiteral("OK"));
    EXPECT_TRUE(choices.told.isEmpty());
    EXPECT_EQ(rowNames(), QStringList{QStringLiteral("Kept")});
}

// The picker opened from the preview: the session takes the choice, stored with the next save.
TEST_F(NotebookPicker, TheChoiceFromThePreviewReachesTheSession)
{
    // The preview starts on Work. Tapping its notebook button pushes the picker, and the preview
    // saves when covered, before row 0 (Home) is tapped.
    storedNotebook(QStringLiteral("g1"), QStringLiteral("Work"), true);
    const TWNotebook::Ptr home = storedNotebook(QStringLiteral("g2"), QStringLiteral("Home"));
    const TWClipSession::Ptr session = sessionWithTexts({QStringLiteral("One")});
    open(session);
    EXPECT_EQ(m_screen->previewView()->notebook(), QStringLiteral("Work"));
    QSignalSpy saved(m_screen.data(), &PreviewViewController::saveFinished);
    uitestTap(m_screen->previewView()->notebookButton());
    picker = qobject_cast<TWNotebookViewController *>(m_navigation->topViewController());
    ASSERT_NE(picker, nullptr);
    // Covering the preview saved it.
    ASSERT_TRUE(testsupport::waitFor([&] { return !saved.isEmpty(); }));
    EXPECT_EQ(selectedNames(), QStringList{QStringLiteral("Work")});
    tapRow(0);
    EXPECT_EQ(m_screen->previewView()->notebook(), QStringLiteral("Home"));
    m_navigation->popViewControllerAnimated(true);
    m_screen->back();
    // The session row is read only after the screen has left, since Back is what stores the
    // choice.
    ASSERT_TRUE(waitLeft());
    EXPECT_EQ(TWClipSession::find(session->key())->notebookId(), home->key());
}

// Another session's note is made while the picker is open over a preview: the picker and the preview
// under it stay, the preview is shown again when the picker is left, and its choice is stored by Back.
TEST_F(NotebookPicker, ASendCompletingUnderThePickerClosesNothing)
{
    // The other session gets its own address and is set to Sending before its note is created. The
    // test waits for the completion notification and for any save of the screen to end.
    storedNotebook(QStringLiteral("g1"), QStringLiteral("Work"), true);
    const TWNotebook::Ptr home = storedNotebook(QStringLiteral("g2"), QStringLiteral("Home"));
    const TWClipSession::Ptr shown = sessionWithTexts({QStringLiteral("Shown")});
    const TWClipSession::Ptr other =
        sessionWithTexts({QStringLiteral("Other")}, QStringLiteral("https://example.com/other"));
    open(shown);
    uitestTap(m_screen->previewView()->notebookButton());
    picker = qobject_cast<TWNotebookViewController *>(m_navigation->topViewController());
    ASSERT_NE(picker, nullptr);
    tapRow(0);

    const HeardOnMainQueue completed(CreateNoteOperationDidCompletedNotification);
    layer().updateSession(*other, TWClipSessionStateSending);
    manager().createNoteWithSession(other, QStringLiteral("<p>Other</p>"));
    ASSERT_TRUE(testsupport::waitFor([&] { return completed.count() == 1; }, std::chrono::seconds(20)));
    // A screen that leaves saves first.
    ASSERT_TRUE(testsupport::waitFor([&] { return !m_screen || !m_screen->isSaving(); }));
    // Runs pending deleteLater calls, so that a picker or screen scheduled for deletion would read
    // as null in the checks below.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(TWClipSession::find(other->key()), nullptr);

    EXPECT_EQ(m_delegate.calls, 0);
    ASSERT_FALSE(picker.isNull());
    ASSERT_FALSE(m_screen.isNull());
    EXPECT_EQ(m_navigation->topViewController(), picker.data());
    // Three controllers remain on the stack, with the picker on top.
    EXPECT_EQ(m_navigation->viewControllers().size(), 3);

    m_navigation->popViewControllerAnimated(true);
    EXPECT_EQ(m_navigation->topViewController(), m_screen.data());
    m_screen->back();
    ASSERT_TRUE(waitLeft());
    // After popping the picker and going Back, the shown session holds Home, the row tapped before
    // the send.
    EXPECT_EQ(TWClipSession::find(shown->key())->notebookId(), home->key());
}

} // namespace
