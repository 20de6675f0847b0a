// The preview on a full disk: every handle of the process, the screen's own connection included, has
// its writes refused as a full disk refuses them. What the user typed stays on the screen, Back and
// Send say so and stay, and once the disk has room again the same Back stores it.
#include "PreviewScreenSupport.h"

#include "Models/TWAppDelegate.h"

#include <QScopeGuard>

using namespace previewtest;

namespace {

using PreviewOnAFullDisk = PreviewScreenTest;

TEST_F(PreviewOnAFullDisk, AnEditTheDiskRefusesStaysOnTheScreenUntilItIsStored)
{
    const TWClipSession::Ptr session = sessionWithTexts({QStringLiteral("Beans from the hills")});
    const TWClip::Ptr clip = layer().itemsWithSession(*session).value(0);
    ASSERT_TRUE(clip);
    open(session);
    ASSERT_TRUE(run(selectWordScript(clip->key(), QStringLiteral("hills"))).toBool());
    QTest::keyClicks(m_screen->previewView()->webView()->focusProxy(), QStringLiteral("valley"));
    const QString read = QStringLiteral("viewController.contentTextOfClip(\"%1\")").arg(clip->key());
    ASSERT_TRUE(
        testsupport::waitFor([&] { return run(read).toString().contains(QStringLiteral("valley")); }));
    m_screen->previewView()->setTitle(QStringLiteral("Coffee"));

    const TWAlert saveFailed = PreviewContentView::saveFailedAlert();
    {
        const testsupport::FullDisk full;
        const struct
        {
            const char *leaving;
            std::function<void()> leave;
            QString alert;
        } rows[] = {
            {"Back", [&] { m_screen->back(); }, saveFailed.title},
            {"Send", [&] { m_screen->sendNote(); }, saveFailed.title},
        };
        for (const auto &row : rows) {
            SCOPED_TRACE(row.leaving);
            const qsizetype alerts = m_alerts.alerts.size();
            QSignalSpy finished(m_screen.data(), &PreviewViewController::saveFinished);
            row.leave();
            ASSERT_TRUE(testsupport::waitFor([&] { return !finished.isEmpty(); }));
            EXPECT_FALSE(finished.last().at(0).toBool());
            ASSERT_EQ(m_alerts.alerts.size(), alerts + 1);
            EXPECT_EQ(m_alerts.alerts.last().title, row.alert);
            // The screen stays, with the page as the user left it, and Back and Send can be used again.
            QTest::qWait(300);
            ASSERT_TRUE(m_screen);
            EXPECT_EQ(m_delegate.calls, 0);
            EXPECT_TRUE(run(read).toString().contains(QStringLiteral("valley")));
            EXPECT_EQ(m_screen->previewView()->title(), QStringLiteral("Coffee"));
            EXPECT_TRUE(m_screen->backButton()->isEnabled());
            EXPECT_TRUE(m_screen->sendButton()->isEnabled());
            EXPECT_EQ(TWClipSession::find(session->key())->state(), TWClipSessionStatePreview);
        }
        EXPECT_TRUE(m_service.calls(Store::Personal, "createNote").empty());
        EXPECT_FALSE(TWClip::find(clip->key())->text().contains(QStringLiteral("valley")));
    }

    // Room again: the same Back stores the edit and the title, and leaves.
    m_screen->back();
    ASSERT_TRUE(waitLeft());
    EXPECT_TRUE(TWClip::find(clip->key())->text().contains(QStringLiteral("valley")));
    EXPECT_EQ(TWClipSession::find(session->key())->title(), QStringLiteral("Coffee"));
}

// Only the header changed: the Back after the refused one still has it to store.
TEST_F(PreviewOnAFullDisk, ATitleTheDiskRefusedIsStoredByTheNextBack)
{
    const TWClipSession::Ptr session = sessionWithTexts({QStringLiteral("Notes on pruning roses")});
    open(session);
    m_screen->previewView()->setTitle(QStringLiteral("Roses, pruned"));
    {
        const testsupport::FullDisk full;
        QSignalSpy finished(m_screen.data(), &PreviewViewController::saveFinished);
        m_screen->back();
        ASSERT_TRUE(testsupport::waitFor([&] { return !finished.isEmpty(); }));
        EXPECT_FALSE(finished.last().at(0).toBool());
    }
    ASSERT_TRUE(m_screen);
    m_screen->back();
    ASSERT_TRUE(waitLeft());
    EXPECT_EQ(TWClipSession::find(session->key())->title(), QStringLiteral("Roses, pruned"));
}

// Each switch to another program saves the edit; on a full disk one alert says what failed, however
// often the user switches before reading it, and the edit stays on the page.
TEST_F(PreviewOnAFullDisk, SwitchingToAnotherProgramSaysOnceThatTheEditWasNotSaved)
{
    const TWClipSession::Ptr session = sessionWithTexts({QStringLiteral("Notes on pruning roses")});
    open(session);
    const QString storedTitle = TWClipSession::find(session->key())->title();
    m_screen->previewView()->setTitle(QStringLiteral("Roses, pruned"));
    {
        const testsupport::FullDisk full;
        for (int switches = 0; switches < 2; ++switches) {
            QSignalSpy finished(m_screen.data(), &PreviewViewController::saveFinished);
            platform::NotificationCenter::defaultCenter().post(UIApplicationDidEnterBackgroundNotification);
            ASSERT_TRUE(testsupport::waitFor([&] { return !finished.isEmpty(); }));
            EXPECT_FALSE(finished.last().at(0).toBool());
        }
    }
    ASSERT_EQ(m_alerts.alerts.size(), 1);
    EXPECT_EQ(m_alerts.alerts.first().title, QStringLiteral("The Edit Was Not Saved"));
    EXPECT_TRUE(m_alerts.alerts.first().message.contains(QStringLiteral("the disk is full")))
        << m_alerts.alerts.first().message.toStdString();
    EXPECT_EQ(m_screen->previewView()->title(), QStringLiteral("Roses, pruned"));
    EXPECT_EQ(TWClipSession::find(session->key())->title(), storedTitle);
}

} // namespace
