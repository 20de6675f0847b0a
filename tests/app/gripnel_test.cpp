// The clipboard watcher on the real X clipboard and a real store; xclip copies as another program.
#include "ClipboardTestSupport.h"

#include "Helpers/TWAppAlerts.h"
#include "Models/GripnelInitializer.h"
#include "Models/TWAppDelegate.h"
#include "Models/TWLocationManager.h"
#include "Models/TWLockNotificationManager.h"
#include "Models/TWSoundManager.h"
#include "platform/DispatchSemaphore.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QNmeaPositionInfoSource>
#include <QSignalSpy>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

class GripnelTest : public cliptest::WatcherTest
{
};

TEST_F(GripnelTest, ACheckClipsANewChangeOnceAndStoresTheCountHandled)
{
    copy("copied in another program");
    EXPECT_TRUE(m_gripnel->hasNewClip());
    ASSERT_TRUE(m_gripnel->checkPasteboard());
    EXPECT_EQ(m_gripnel->pasteboardLastChangeCount(), m_pasteboard->changeCount());
    // The second check finds nothing new.
    EXPECT_FALSE(m_gripnel->hasNewClip());
    EXPECT_FALSE(m_gripnel->checkPasteboard());
    // Stored as handled once the clip is.
    ASSERT_TRUE(testsupport::waitFor(
        [&] { return m_settings->pasteboardLastChangeCount() == m_pasteboard->changeCount(); }));
    ASSERT_EQ(clips().size(), 1);
    EXPECT_EQ(clips().first()->text(), QStringLiteral("copied in another program"));

    // The next run starts from the stored count: the same content is not clipped again.
    const auto restarted = makeGripnel();
    EXPECT_FALSE(restarted->hasNewClip());
}

// A change counts as handled once its clip is stored (or refused), not when it is handed over: the
// end of the program waits for the clips being made, and one not made by the time it gives up is
// made at the next start. Clip operations wait here behind a held one, as behind a slow clip.
TEST_F(GripnelTest, AChangeIsHandledOnceItsClipIsStoredAndTheEndWaitsForIt)
{
    observeLifeCycle(true);
    m_queue->setMaxConcurrentOperationCount(1);
    const quint64 before = m_settings->pasteboardLastChangeCount();
    auto hold = std::make_shared<platform::DispatchSemaphore>(0);
    m_queue->addOperation([hold] { hold->wait(); });
    copy("copied just before quitting");
    ASSERT_TRUE(m_gripnel->checkPasteboard());
    EXPECT_FALSE(m_gripnel->hasNewClip());
    EXPECT_EQ(m_settings->pasteboardLastChangeCount(), before);

    // The program ends while the clip is held back for a moment.
    QTimer::singleShot(300, [hold] { hold->signal(); });
    platform::NotificationCenter::defaultCenter().post(UIApplicationWillTerminateNotification);
    ASSERT_EQ(clips().size(), 1);
    EXPECT_EQ(clips().first()->text(), QStringLiteral("copied just before quitting"));
    const quint64 first = m_pasteboard->changeCount();
    EXPECT_EQ(m_settings->pasteboardLastChangeCount(), first);

    // A clip still held when the wait gives up: the change stays unhandled in the settings.
    m_queue->addOperation([hold] { hold->wait(); });
    copy("copied as the program ends");
    ASSERT_TRUE(m_gripnel->checkPasteboard());
    EXPECT_FALSE(m_gripnel->waitForClipOperations(std::chrono::milliseconds(300)));
    EXPECT_EQ(m_settings->pasteboardLastChangeCount(), first);

    // The next start, with a creator and watcher of its own on the same settings, clips it.
    auto queue = std::make_shared<platform::OperationQueue>();
    ClipCreator creator(queue, m_layer, nullptr);
    TWGripnel next(m_pasteboard.get(), creator, nullptr, m_settings.settings(), m_player);
    ASSERT_TRUE(next.hasNewClip());
    ASSERT_TRUE(next.checkPasteboard());
    EXPECT_TRUE(next.waitForClipOperations(std::chrono::seconds(20)));
    EXPECT_EQ(m_settings->pasteboardLastChangeCount(), m_pasteboard->changeCount());
    EXPECT_EQ(clips().size(), 2);
    // The first run's clip, let go now, finds the text stored.
    hold->signal();
    waitForClips();
    EXPECT_EQ(clips().size(), 2);
}

TEST_F(GripnelTest, AnIgnoredChangeIsNeverClipped)
{
    copy("seen");
    m_gripnel->ignorePasteboardChange();
    EXPECT_FALSE(m_gripnel->checkPasteboard());
    waitForClips();
    EXPECT_TRUE(clips().isEmpty());
}

// This program's own text (the URL scheme's "article"), checked or marked as seen at once: the check
// or the mark waits until the clipboard layer has read it back.
TEST_F(GripnelTest, ACheckOrMarkRightAfterTheProgramsOwnCopyWaitsForItsRead)
{
    copy("copied before");
    ASSERT_TRUE(m_gripnel->checkPasteboard());
    waitForClips();
    for (const bool check : {true, false}) {
        const QString text =
            check ? QStringLiteral("put there and checked") : QStringLiteral("put there and seen");
        m_pasteboard->setString(text);
        if (check)
            m_gripnel->checkPasteboard();
        else
            m_gripnel->ignorePasteboardChange();
        ASSERT_TRUE(testsupport::waitFor([&] { return m_pasteboard->snapshot().string() == text; }));
        ASSERT_TRUE(testsupport::waitFor([&] { return !m_gripnel->hasNewClip(); })) << text.toStdString();
        waitForClips();
    }
    QStringList texts = clipTexts();
    texts.sort();
    EXPECT_EQ(texts, (QStringList{QStringLiteral("copied before"), QStringLiteral("put there and checked")}));
}

// Qt's reading on the GUI thread, which the program uses where the platform is not X.
class QtReadingGripnelTest : public GripnelTest
{
public:
    TWPasteboard::Reading reading() const override { return TWPasteboard::Reading::ThroughQt; }
};

// A check that finds the owner changed while it read clips nothing; the new owner's copy is clipped
// by a later check all the same, also when it offers the same formats as the one it replaced.
TEST_F(QtReadingGripnelTest, ACopyThatTakesOverDuringACheckIsClippedByALaterOne)
{
    copy("first words");
    ASSERT_TRUE(m_gripnel->hasNewClip());
    // Another program copies; no event loop runs until the check, so Qt still lists the first owner's
    // formats while every read reaches the second.
    ASSERT_TRUE(cliptest::xclipCopy("second words", QStringLiteral("UTF8_STRING")));
    ASSERT_TRUE(cliptest::waitUntilOwnerAnswers("second words")) << "xclip did not take the clipboard";
    m_gripnel->checkPasteboard();

    ASSERT_TRUE(testsupport::waitFor([&] { return m_gripnel->hasNewClip(); }))
        << "the second copy was taken as handled";
    ASSERT_TRUE(m_gripnel->checkPasteboard());
    waitForClips();
    ASSERT_EQ(clips().size(), 1);
    EXPECT_EQ(clips().first()->text(), QStringLiteral("second words"));
}

TEST_F(QtReadingGripnelTest, AnOwnerThatAnswersDifferentlyEachTimeIsClipped)
{
    bool changed = false;
    QObject::connect(m_pasteboard.get(), &TWPasteboard::changed, [&] { changed = true; });
    QGuiApplication::clipboard()->setMimeData(new cliptest::ChangingMimeData, QClipboard::Clipboard);
    ASSERT_TRUE(testsupport::waitFor([&] { return changed; }));

    m_gripnel->checkPasteboard();
    ASSERT_TRUE(testsupport::waitFor([&] { return m_gripnel->hasNewClip(); })) << "never clipped";
    ASSERT_TRUE(m_gripnel->checkPasteboard());
    waitForClips();
    ASSERT_EQ(clips().size(), 1);
    EXPECT_TRUE(clips().first()->text().startsWith(QStringLiteral("answer ")));
}

TEST_F(GripnelTest, StartAndStopTheRunningState)
{
    EXPECT_FALSE(m_gripnel->isRunning());
    m_gripnel->stop();
    EXPECT_EQ(m_gripnel->backgroundTaskId(), TWGripnel::kInvalidBackgroundTask);

    m_gripnel->start();
    EXPECT_TRUE(m_gripnel->isRunning());
    const quint64 task = m_gripnel->backgroundTaskId();
    EXPECT_NE(task, TWGripnel::kInvalidBackgroundTask);
    m_gripnel->start();
    EXPECT_NE(m_gripnel->backgroundTaskId(), task);

    // Background time running out ends the task; the check goes on.
    m_gripnel->expireBackgroundTaskForTesting();
    EXPECT_EQ(m_gripnel->backgroundTaskId(), TWGripnel::kInvalidBackgroundTask);
    EXPECT_TRUE(m_gripnel->isRunning());

    m_gripnel->stop();
    EXPECT_FALSE(m_gripnel->isRunning());
    m_gripnel->stop();
    EXPECT_FALSE(m_gripnel->isRunning());
}

TEST_F(GripnelTest, WhileRunningInTheBackgroundACopyBecomesAClipWithinTheCheckInterval)
{
    ASSERT_TRUE(TWGripnel::isApplicationInBackground());
    observeLifeCycle(true);
    platform::NotificationCenter::defaultCenter().post(UIApplicationDidEnterBackgroundNotification);
    EXPECT_TRUE(m_gripnel->isRunning());

    copy(cliptest::png(QSize(64, 64)), QStringLiteral("image/png"));
    ASSERT_TRUE(testsupport::waitFor([&] { return clips().size() == 1; }));
    EXPECT_EQ(clips().first()->kind(), TWClipKindImage);
    // The sound setting 2 (the default) plays "clipped".
    ASSERT_TRUE(testsupport::waitFor([&] { return m_player->played().size() == 1; }));
    EXPECT_EQ(m_player->played().first(), TWSoundManager::soundUrl(TWSoundClippedName));

    platform::NotificationCenter::defaultCenter().post(TWLockNotificationManagerTWLockNotification);
    EXPECT_FALSE(m_gripnel->isRunning());
}

// The timer is made too slow to matter: only the desktop's report of a change can make these clips.
class ReportedChangeTest : public GripnelTest
{
public:
    void SetUp() override
    {
        GripnelTest::SetUp();
        if (!m_gripnel)
            return;
        m_gripnel->setCheckIntervalForTesting(std::chrono::hours(1));
        QObject::connect(m_gripnel.get(), &TWGripnel::pasteboardChecked, [this] { ++m_checked; });
        m_gripnel->start();
    }

    int m_checked = 0;
};

TEST_F(ReportedChangeTest, AReportedChangeIsClippedOnceWithoutWaitingForTheTimer)
{
    copy("clipped on the report");
    ASSERT_TRUE(testsupport::waitFor([&] { return clips().size() == 1; }));
    EXPECT_EQ(clips().first()->text(), QStringLiteral("clipped on the report"));
    EXPECT_EQ(m_checked, 1);

    // Reports that come together make one check, and a change is never clipped twice.
    for (int i = 0; i < 3; ++i)
        emit m_pasteboard->changed();
    copy("reported among others");
    for (int i = 0; i < 3; ++i)
        emit m_pasteboard->changed();
    ASSERT_TRUE(testsupport::waitFor([&] { return clips().size() == 2; }));
    waitForClips();
    EXPECT_EQ(m_checked, 2);
    EXPECT_EQ(clips().size(), 2);

    // Stopped, a report clips nothing.
    m_gripnel->stop();
    copy("copied while stopped");
    waitForClips();
    EXPECT_TRUE(m_gripnel->hasNewClip());
    EXPECT_EQ(clips().size(), 2);
}

// Copies 300 ms apart while a 5 MB text is read and stored: each is its own clip.
TEST_F(ReportedChangeTest, CopiesMadeWhileALargeTextIsClippedEachBecomeAClip)
{
    QByteArray large;
    large.reserve(5 * 1024 * 1024 + 64);
    for (int i = 0; large.size() < 5 * 1024 * 1024; ++i)
        large += "line " + QByteArray::number(i) + " of a copied book\n";
    ASSERT_TRUE(cliptest::xclipCopy(large, QStringLiteral("UTF8_STRING")));
    ASSERT_TRUE(testsupport::waitFor([&] { return m_checked == 1; }, std::chrono::seconds(60)));

    QElapsedTimer sinceCopy;
    sinceCopy.start();
    for (int i = 0; i < 3; ++i) {
        // Paced like a user copying in quick succession.
        testsupport::waitFor([&] { return sinceCopy.elapsed() >= 300; });
        copy("quick copy " + QByteArray::number(i));
        sinceCopy.restart();
        ASSERT_TRUE(testsupport::waitFor([&] { return m_checked == i + 2; }))
            << "copy " << i << " not checked";
    }
    ASSERT_TRUE(testsupport::waitFor([&] { return clips().size() == 4; }, std::chrono::seconds(60)))
        << clips().size() << " clips";
    QStringList texts;
    for (const TWClip::Ptr &clip : clips())
        texts.append(clip->text().left(40));
    texts.sort();
    EXPECT_EQ(texts, (QStringList{QString::fromUtf8(large.left(40)), QStringLiteral("quick copy 0"),
                                  QStringLiteral("quick copy 1"), QStringLiteral("quick copy 2")}));
}

TEST_F(GripnelTest, TheClippedSoundFollowsTheSoundSetting)
{
    const struct
    {
        quint64 sound;
        int played;
    } cases[] = {{TWSoundPlayAll, 1}, {TWSoundNotificationsOnly, 1}, {TWSoundNone, 0}};
    int total = 0;
    for (const auto &c : cases) {
        m_settings->setSound(c.sound);
        m_gripnel->notifyClipCreation();
        total += c.played;
        EXPECT_EQ(m_player->played().size(), total) << c.sound;
    }
}

TEST_F(GripnelTest, ASignedOutLaunchMarksTheClipboardAsSeen)
{
    copy("before launch");
    observeLifeCycle(false);
    EXPECT_FALSE(m_gripnel->hasNewClip());
}

TEST_F(GripnelTest, NothingIsClippedWhileAWindowOfTheProgramIsActive)
{
    TWAppDelegate delegate(*qGuiApp);
    observeLifeCycle(true);
    // Launching ends by reporting the state the program is in: the background, with no window yet.
    delegate.applicationStateDidChange(QGuiApplication::applicationState());
    ASSERT_TRUE(m_gripnel->isRunning());

    QWindow window;
    window.resize(200, 100);
    window.show();
    window.requestActivate();
    ASSERT_TRUE(testsupport::waitFor([] { return !TWGripnel::isApplicationInBackground(); }));
    EXPECT_FALSE(m_gripnel->isRunning());

    // A check that began in the background may still clip what was on the clipboard before the
    // window came up; only the copies made in the foreground must never become clips.
    copy("copied while in the foreground");
    // Three check intervals: long enough for a running watcher to have clipped it.
    QElapsedTimer elapsed;
    elapsed.start();
    testsupport::waitFor([&] { return elapsed.elapsed() > 3 * TWGripnel::kCheckInterval.count(); },
                         std::chrono::seconds(5));
    EXPECT_FALSE(clipTexts().contains(QStringLiteral("copied while in the foreground")));
    // A timer that stayed on into the foreground clips nothing either, nor does a reported change.
    m_gripnel->beginTimer();
    copy("copied while in the foreground with the timer on");
    elapsed.restart();
    testsupport::waitFor([&] { return elapsed.elapsed() > 2 * TWGripnel::kCheckInterval.count(); },
                         std::chrono::seconds(5));
    EXPECT_FALSE(clipTexts().contains(QStringLiteral("copied while in the foreground with the timer on")));
    m_gripnel->endTimer();
    window.hide();
    // The next test starts in the background again.
    EXPECT_TRUE(testsupport::waitFor(&TWGripnel::isApplicationInBackground));
}

TEST_F(GripnelTest, ClipsCarryTheLocationOnlyWhileLocationIsOnAndASourceExists)
{
    // A real position source replaying a recorded fix (NMEA).
    const QByteArray nmea = "$GPRMC,120000.000,A,4807.038,N,01131.000,E,0.0,0.0,010125,,,A*68\r\n"
                            "$GPGGA,120000.000,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*57\r\n";
    auto *buffer = new QBuffer;
    buffer->setData(nmea);
    buffer->open(QIODevice::ReadOnly);
    bool made = false;
    TWLocationManager location(m_settings.settings(), [&](QObject *parent) {
        made = true;
        auto *source = new QNmeaPositionInfoSource(QNmeaPositionInfoSource::SimulationMode, parent);
        buffer->setParent(source);
        source->setDevice(buffer);
        return source;
    });
    auto gripnel = makeGripnel(&location);
    gripnel->start();
    // Location is off by default: no source is even made.
    EXPECT_FALSE(made);
    EXPECT_FALSE(location.isUpdatingLocation());
    gripnel->stop();

    m_settings->setUseLocation(true);
    gripnel->start();
    EXPECT_TRUE(location.isUpdatingLocation());
    ASSERT_TRUE(testsupport::waitFor([&] { return location.location().has_value(); }));
    gripnel->stop();
    EXPECT_FALSE(location.isUpdatingLocation());

    ClipCreator creator(m_queue, m_layer, &location);
    creator.createWithPasteboard(
        TWPasteboardSnapshot::withData({{QStringLiteral("text/plain"), "somewhere"}}));
    waitForClips();
    ASSERT_EQ(clips().size(), 1);
    const std::optional<TWLocation> stored = clips().first()->location();
    ASSERT_TRUE(stored);
    EXPECT_NEAR(stored->latitude, 48.1173, 0.001);
    EXPECT_NEAR(stored->longitude, 11.5167, 0.001);
}

} // namespace

namespace {

// Copies whose clips the store cannot take (a full disk) are kept: the user is told once, and once the
// store takes writes they are clipped in the order they were made; a start before that finds the copy
// still on the clipboard new. A copy past the bound that is still on the clipboard is taken from there
// (copying it again would change nothing).
TEST_F(GripnelTest, CopiesTheStoreCannotTakeAreClippedInOrderOnceThereIsRoom)
{
    struct Case
    {
        const char *name;
        int bound;
        int clipped;
    };
    for (const Case &c : {Case{"all kept", TWGripnel::kMostKeptCopies, 3}, Case{"two kept", 2, 3}}) {
        SCOPED_TRACE(c.name);
        QStringList copies;
        for (const char *which : {"first", "second", "third"})
            copies.append(QStringLiteral("%1 copy while the disk is full (%2)")
                              .arg(QLatin1String(which), QLatin1String(c.name)));
        std::vector<TWAppAlert> told;
        TWAppAlerts::setPresenter([&told](const TWAppAlert &alert) { told.push_back(alert); });
        m_gripnel->setKeptCopyBoundsForTesting(c.bound, TWGripnel::kMostKeptBytes);
        const quint64 before = m_settings->pasteboardLastChangeCount();
        failCommitsTouching(TWClip::staticCollectionName());
        for (const QString &text : copies) {
            copy(text.toUtf8());
            QSignalSpy handled(m_gripnel.get(), &TWGripnel::changesHandled);
            ASSERT_TRUE(m_gripnel->checkPasteboard());
            ASSERT_TRUE(testsupport::waitFor([&] { return !handled.isEmpty(); }));
        }
        EXPECT_EQ(m_gripnel->keptCopyCount(), std::min(c.bound, 3));
        EXPECT_EQ(m_settings->pasteboardLastChangeCount(), before);
        const qsizetype earlier = clips().size();
        ASSERT_EQ(told.size(), 1u) << "told once";
        EXPECT_EQ(told.front().title, QStringLiteral("Clips Cannot Be Stored"));
        EXPECT_TRUE(told.front().message.contains(QStringLiteral("keeps your copies while it runs")));
        {
            TWGripnel restarted(m_pasteboard.get(), *m_creator, nullptr, m_settings.settings(), m_player);
            EXPECT_TRUE(restarted.hasNewClip()) << "a start finds the copy on the clipboard new";
        }

        letCommitsThrough();
        m_gripnel->start();
        ASSERT_TRUE(testsupport::waitFor(
            [&] { return m_gripnel->keptCopyCount() == 0 && clips().size() == earlier + c.clipped; },
            std::chrono::seconds(30)))
            << clips().size() - earlier << " clipped";
        m_gripnel->stop();
        waitForClips();
        TWClip::List stored = clips();
        ASSERT_EQ(stored.size(), earlier + c.clipped);
        std::sort(stored.begin(), stored.end(),
                  [](const TWClip::Ptr &a, const TWClip::Ptr &b) { return a->createdAt() < b->createdAt(); });
        QStringList texts;
        for (const TWClip::Ptr &clip : stored.mid(earlier))
            texts.append(clip->text());
        EXPECT_EQ(texts, copies.mid(0, c.clipped)) << "in the order they were made";
        EXPECT_EQ(m_gripnel->hasNewClip(), false);
        EXPECT_TRUE(testsupport::waitFor(
            [&] { return m_settings->pasteboardLastChangeCount() == m_pasteboard->changeCount(); }));
        EXPECT_EQ(told.size(), 1u) << "nothing lost";
        TWAppAlerts::setPresenter({});
    }
}

// Copies refused past the bounds, gone from the clipboard by the time the store takes writes: the user
// is told once how many were not clipped, whether the kept copies were stored first or none was kept.
TEST_F(GripnelTest, RefusedCopiesPastTheBoundsAreCountedToTheUserOnce)
{
    struct Case
    {
        const char *name;
        int copies;
        qint64 bytes;
        QStringList refused;
        QStringList clipped;
    };
    const Case cases[] = {
        {"past the number of copies", 1, TWGripnel::kMostKeptBytes,
         {QStringLiteral("kept A"), QStringLiteral("lost B"), QStringLiteral("on the clipboard C")},
         {QStringLiteral("kept A"), QStringLiteral("on the clipboard C"), QStringLiteral("with room D")}},
        {"past the bytes, none kept", TWGripnel::kMostKeptCopies, 1,
         {QStringLiteral("lost E")},
         {QStringLiteral("with room F")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TWAppAlert> told;
        TWAppAlerts::setPresenter([&told](const TWAppAlert &alert) { told.push_back(alert); });
        m_gripnel->setKeptCopyBoundsForTesting(c.copies, c.bytes);
        const qsizetype earlier = clips().size();
        failCommitsTouching(TWClip::staticCollectionName());
        for (const QString &text : c.refused) {
            copy(text.toUtf8());
            QSignalSpy handled(m_gripnel.get(), &TWGripnel::changesHandled);
            ASSERT_TRUE(m_gripnel->checkPasteboard());
            ASSERT_TRUE(testsupport::waitFor([&] { return !handled.isEmpty(); }));
        }
        letCommitsThrough();
        m_gripnel->start();
        // What is still on the clipboard is clipped before the next copy replaces it.
        ASSERT_TRUE(testsupport::waitFor([&] { return clips().size() == earlier + c.clipped.size() - 1; },
                                         std::chrono::seconds(30)));
        copy(c.clipped.back().toUtf8());
        ASSERT_TRUE(testsupport::waitFor(
            [&] { return m_gripnel->keptCopyCount() == 0 && clips().size() == earlier + c.clipped.size(); },
            std::chrono::seconds(30)));
        m_gripnel->stop();
        waitForClips();
        TWClip::List stored = clips();
        std::sort(stored.begin(), stored.end(),
                  [](const TWClip::Ptr &a, const TWClip::Ptr &b) { return a->createdAt() < b->createdAt(); });
        QStringList texts;
        for (const TWClip::Ptr &clip : stored.mid(earlier))
            texts.append(clip->text());
        EXPECT_EQ(texts, c.clipped);
        // Told once the watcher has seen the clip stored.
        EXPECT_TRUE(testsupport::waitFor([&] { return told.size() >= 2; }));
        ASSERT_EQ(told.size(), 2u);
        EXPECT_EQ(told.front().title, QStringLiteral("Clips Cannot Be Stored"));
        EXPECT_EQ(told.back().title, QStringLiteral("Some Copies Were Not Clipped"));
        EXPECT_TRUE(told.back().message.startsWith(QStringLiteral("One copy made while the disk was full")))
            << told.back().message.toStdString();
        TWAppAlerts::setPresenter({});
        m_gripnel->setKeptCopyBoundsForTesting(TWGripnel::kMostKeptCopies, TWGripnel::kMostKeptBytes);
    }
}

} // namespace
