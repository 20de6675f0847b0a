// The program as its user runs it, with its data and settings on a small filesystem of their own
// that fills up: one table of rows, each a thing the user does while the disk is full, what the
// window shows then (saved as build/debug/screenshots/road/full-disk/NN-row.png), and that once there
// is room again, and after a restart, nothing is lost and nothing is clipped or sent twice. The
// filesystems are tmpfs mounts made for the test (as root, here and in CI); without the right to
// mount the test is skipped.
#include "RoadTestSupport.h"
#include "common/SmallFilesystem.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace {

using namespace std::chrono_literals;
using roadtest::darkPixels;
using roadtest::isTitleField;
using roadtest::isWebView;
using roadtest::ofClass;
using roadtest::Road;
using roadtest::Widget;
using roadtest::withText;
using testsupport::SmallFilesystem;

const QString kFirstCopy =
    QStringLiteral("Copied while the disk was full, and gone from the clipboard since.");
const QString kKeptCopy = QStringLiteral("Pick up the keys from the neighbours before Friday.");
const QString kTyped = QStringLiteral("Typed on a full disk ");
const QString kClipsNotStored = QStringLiteral("Clips Cannot Be Stored");
const QString kSaveFailed = QStringLiteral("Sorry, an unexpected error occurred");
const QString kSettingsFailed = QStringLiteral("cannot write the settings file");

class FullDiskRoadTest : public ::testing::Test
{
protected:
    struct Row
    {
        const char *name;
        std::function<void()> run;
    };

    void SetUp() override
    {
        if (!m_data.mounted() || !m_config.mounted())
            GTEST_SKIP() << "cannot mount a small filesystem here (needs root): "
                         << std::strerror(m_data.mounted() ? m_config.error() : m_data.error());
        QDir().mkpath(QStringLiteral(TARNWICK_SCREENSHOT_DIR "/full-disk"));
        for (const QString &old : QDir(QStringLiteral(TARNWICK_SCREENSHOT_DIR "/full-disk"))
                                      .entryList({QStringLiteral("*.png")}, QDir::Files))
            QFile::remove(QStringLiteral(TARNWICK_SCREENSHOT_DIR "/full-disk/") + old);
    }

    void fillDisks()
    {
        m_data.fill();
        m_config.fill();
    }
    void makeRoom()
    {
        m_data.makeRoom();
        m_config.makeRoom();
    }

    bool inBar(const Widget &w) { return w.rect.top() < m_road.programWindowRect().top() + 44; }
    void clickBarButton(const std::function<bool(const Widget &)> &test, const QString &what)
    {
        const std::optional<Widget> button =
            m_road.waitForSettled([&](const Widget &w) { return test(w) && w.enabled && inBar(w); }, what);
        ASSERT_TRUE(button);
        m_road.click(button->center());
    }
    void clickBack()
    {
        clickBarButton([](const Widget &w) { return w.text.contains(QLatin1String("Back")); },
                       QStringLiteral("Back"));
    }
    void clickSend()
    {
        clickBarButton([](const Widget &w) { return w.text == QLatin1String("Send"); },
                       QStringLiteral("Send"));
    }
    // Closes the alert shown with its one button.
    void closeAlert()
    {
        const std::optional<Widget> box =
            m_road.waitForSettled(ofClass(QStringLiteral("QMessageBox")), QStringLiteral("an alert"));
        ASSERT_TRUE(box);
        const std::optional<Widget> ok = m_road.waitForSettled(
            [&](const Widget &w) {
                return w.className == QLatin1String("QPushButton") && box->rect.contains(w.rect.center());
            },
            QStringLiteral("the alert's button"));
        ASSERT_TRUE(ok);
        m_road.click(ok->center());
        ASSERT_TRUE(m_road.waitUntil([&] { return !m_road.find(ofClass(QStringLiteral("QMessageBox"))); }))
            << m_road.describe().toStdString();
    }
    void copyFromAnotherProgram(const QByteArray &bytes, const QString &target)
    {
        m_road.activateOtherWindow();
        ASSERT_FALSE(m_road.programIsActive());
        m_road.copyWithXclip(bytes, target);
    }
    bool logged(const QString &text, int times = 1)
    {
        return m_road.waitUntil(
            [&] { return QString::fromUtf8(m_road.programAllOutput()).count(text) >= times; }, 60s);
    }
    int loggedCount(const QString &text) { return QString::fromUtf8(m_road.programAllOutput()).count(text); }
    size_t notesAsked() { return m_road.service().calls(fakeevernote::Store::Personal, "createNote").size(); }
    std::optional<Widget> pageView() { return m_road.waitForSettled(isWebView, QStringLiteral("a page")); }
    // The session page has drawn its first clip under the header and Send is offered.
    bool previewReady()
    {
        const std::optional<Widget> page = m_road.find(isWebView);
        const std::optional<Widget> tags = m_road.find(ofClass(QStringLiteral("TWTagField")));
        const bool send = m_road
                              .find([&](const Widget &w) {
                                  return w.text == QLatin1String("Send") && w.enabled && inBar(w);
                              })
                              .has_value();
        if (!page || !tags || !send)
            return false;
        return darkPixels(m_road.capture(firstClipArea(*page, *tags))) > 300;
    }
    static QRect firstClipArea(const Widget &page, const Widget &tags)
    {
        return QRect(page.rect.left(), tags.rect.bottom(), page.rect.width(), 120);
    }
    void openSession(const QString &showing)
    {
        m_road.activateProgram();
        const std::optional<Widget> cell = m_road.waitForSettled(
            [&]() { return m_road.cellShowing(showing); }, QStringLiteral("the session of ") + showing);
        ASSERT_TRUE(cell);
        m_road.click(cell->center());
        ASSERT_TRUE(m_road.waitUntil([&] { return previewReady(); }, 240s))
            << m_road.describe().toStdString();
    }
    void quitProgram()
    {
        m_road.activateProgram();
        m_road.key(QStringLiteral("alt+F4"));
        const std::optional<int> status = m_road.waitForProgramExit(120s);
        EXPECT_TRUE(status.has_value() && *status == 0)
            << m_road.programAllOutput().right(6000).toStdString();
    }
    // Ends the program and starts it again: it shows the sessions screen, signed in, with `count`
    // sessions, and clips nothing again in the seconds after.
    void restartAndExpectSessions(size_t count)
    {
        quitProgram();
        m_road.startProgram();
        ASSERT_TRUE(m_road.waitFor([](const Widget &w) { return w.accessibleName == QLatin1String("Modes"); },
                                   QStringLiteral("the sessions screen")));
        ASSERT_TRUE(m_road.waitForSessions(count));
        m_road.waitUntil([] { return false; }, 5s);
        EXPECT_EQ(m_road.sessionCount(), count) << "nothing clipped again\n"
                                                << m_road.describe().toStdString();
    }
    QString configFile() const { return configFolder(m_road) + QStringLiteral("/Tarnwick/Tarnwick.conf"); }

    // Beside the data folder, as the program is told of it.
    static QString configFolder(const Road &road)
    {
        return QDir::cleanPath(road.dataFolder() + QStringLiteral("/../../.config"));
    }

    // Runs each row, saving the screen after it as <folder>/NN-row.png; stops at the first that fails.
    void runRows(const std::vector<Row> &rows, const QString &folder)
    {
        QDir().mkpath(QStringLiteral(TARNWICK_SCREENSHOT_DIR "/") + folder);
        int number = 0;
        for (const Row &row : rows) {
            ++number;
            SCOPED_TRACE(row.name);
            row.run();
            m_road.screenshot(QStringLiteral("%1/%2-%3")
                                  .arg(folder)
                                  .arg(number, 2, 10, QLatin1Char('0'))
                                  .arg(QLatin1String(row.name)));
            ASSERT_FALSE(HasFailure()) << "row " << row.name << " failed; the program said:\n"
                                       << m_road.programOutput().toStdString();
        }
    }

    Road m_road;
    SmallFilesystem m_data{m_road.dataFolder(), 48};
    SmallFilesystem m_config{configFolder(m_road), 1};
};

TEST_F(FullDiskRoadTest, NothingIsLostOrSentTwiceWhenTheDiskFills)
{
    auto gate = std::make_shared<fakeevernote::ReplyGate>();
    int settingsFailuresWithRoom = 0;
    const std::vector<Row> rows = {
        {"signed-in",
         [&] {
             m_road.startProgram();
             ASSERT_NO_FATAL_FAILURE(roadtest::signIn(m_road));
         }},
        // Copies: the store refuses them, the user is told once, and both are clipped once there is
        // room, the one replaced on the clipboard meanwhile included.
        {"copies-refused",
         [&] {
             fillDisks();
             copyFromAnotherProgram(kFirstCopy.toUtf8(), QStringLiteral("UTF8_STRING"));
             ASSERT_TRUE(m_road.waitFor([&](const Widget &w) { return w.text == kClipsNotStored; },
                                        QStringLiteral("the alert that clips cannot be stored")));
             copyFromAnotherProgram(kKeptCopy.toUtf8(), QStringLiteral("UTF8_STRING"));
             ASSERT_TRUE(logged(QStringLiteral("unexpected: clip not created ("), 2))
                 << m_road.programOutput().toStdString();
             EXPECT_EQ(loggedCount(QStringLiteral("clips cannot be stored: the user is told")), 1)
                 << "told once";
             EXPECT_EQ(m_road.sessionCount(), 0u);
         }},
        {"copies-clipped-with-room",
         [&] {
             makeRoom();
             ASSERT_TRUE(m_road.waitForSessions(2, 30s));
             // The list shows the new sessions once it has read them again.
             EXPECT_TRUE(m_road.waitUntil([&] {
                 return m_road.cellShowing(QStringLiteral("Pick up the keys")).has_value() &&
                        m_road.cellShowing(QStringLiteral("Copied while the disk was full")).has_value();
             })) << m_road.describe().toStdString();
             closeAlert();
         }},
        // An address: its page is clipped once there is room, and no bare address stays beside it.
        {"address-refused",
         [&] {
             fillDisks();
             copyFromAnotherProgram(m_road.pageAddress().toUtf8() + "\r\n", QStringLiteral("text/uri-list"));
             ASSERT_TRUE(m_road.waitFor([&](const Widget &w) { return w.text == kClipsNotStored; },
                                        QStringLiteral("the alert that clips cannot be stored")));
             EXPECT_EQ(m_road.sessionCount(), 2u);
         }},
        {"address-clipped-with-room",
         [&] {
             // The user is back in the other program (the alert may have taken the keyboard).
             m_road.activateOtherWindow();
             makeRoom();
             ASSERT_TRUE(m_road.waitUntil([&] { return m_road.cellShowing(m_road.pageTitle()).has_value(); }))
                 << m_road.describe().toStdString();
             m_road.waitUntil([] { return false; }, 3s);
             EXPECT_EQ(m_road.sessionCount(), 3u) << m_road.describe().toStdString();
             closeAlert();
         }},
        // The address clipped already, copied again: no clip, only that the copy was seen goes into
        // the settings file, which its full disk refuses (later saves with room are judged alone).
        {"seen-copy-refused-by-the-settings-file",
         [&] {
             fillDisks();
             copyFromAnotherProgram(m_road.pageAddress().toUtf8() + "\n", QStringLiteral("text/uri-list"));
             ASSERT_TRUE(logged(kSettingsFailed)) << m_road.programOutput().toStdString();
             EXPECT_EQ(m_road.sessionCount(), 3u) << m_road.describe().toStdString();
             makeRoom();
         }},
        // An edit the disk refuses: the preview stays with it and says so; with room Back keeps it.
        {"edit-refused",
         [&] {
             openSession(QStringLiteral("Pick up the keys"));
             const std::optional<Widget> page = pageView();
             const std::optional<Widget> tags = m_road.waitForSettled(ofClass(QStringLiteral("TWTagField")),
                                                                      QStringLiteral("the tag field"));
             ASSERT_TRUE(page && tags);
             // At the start of the clip's text.
             const QRect clip = firstClipArea(*page, *tags);
             m_road.click(QPoint(clip.left() + 12, clip.top() + 20));
             m_road.key(QStringLiteral("ctrl+Home"));
             m_road.type(kTyped);
             m_road.waitUntil([] { return false; }, 1s);
             fillDisks();
             clickBack();
             ASSERT_TRUE(m_road.waitFor([&](const Widget &w) { return w.text == kSaveFailed; },
                                        QStringLiteral("the save-failed alert")));
             EXPECT_TRUE(m_road.find(isWebView)) << "the preview stays";
         }},
        {"edit-kept-with-room",
         [&] {
             closeAlert();
             EXPECT_TRUE(m_road.find(isWebView)) << "the preview stays";
             makeRoom();
             clickBack();
             ASSERT_TRUE(m_road.waitUntil([&] { return !m_road.find(isWebView); }))
                 << m_road.describe().toStdString();
         }},
        // Send on a full disk: nothing goes out, and the user is told.
        {"send-refused",
         [&] {
             openSession(QStringLiteral("Pick up the keys"));
             fillDisks();
             clickSend();
             ASSERT_TRUE(m_road.waitFor([&](const Widget &w) { return w.text == kSaveFailed; },
                                        QStringLiteral("the save-failed alert")));
             m_road.waitUntil([] { return false; }, 2s);
             EXPECT_EQ(notesAsked(), 0u);
             EXPECT_TRUE(m_road.find(isWebView)) << "the preview stays";
         }},
        // Sent once there is room; the disk fills while the service makes the note, so the sent
        // clips' removal is refused: it is tried again until there is room, and the session is never
        // sent again.
        {"sent-while-the-disk-fills",
         [&] {
             closeAlert();
             makeRoom();
             m_road.service().script(fakeevernote::Store::Personal, "createNote",
                                     fakeevernote::Reply().heldBy(gate));
             clickSend();
             ASSERT_TRUE(m_road.waitUntil([&] { return gate->heldCount() == 1; }))
                 << m_road.programOutput().toStdString();
             fillDisks();
             gate->release();
             ASSERT_TRUE(logged(QStringLiteral("the sent clips could not be removed: trying again")))
                 << m_road.programOutput().toStdString();
             EXPECT_TRUE(m_road.waitUntil([&] { return !m_road.find(isWebView); }))
                 << m_road.describe().toStdString();
             makeRoom();
             EXPECT_TRUE(logged(QStringLiteral("the sent clips are removed")))
                 << "the refused removal was not tried again: " << m_road.programOutput().toStdString();
             EXPECT_EQ(notesAsked(), 1u);
             EXPECT_EQ(m_road.service().receivedNotes().size(), 1u);
         }},
        {"sent-clips-removed-with-room",
         [&] {
             const int settingsFailures = loggedCount(kSettingsFailed);
             makeRoom();
             ASSERT_TRUE(m_road.waitForSessions(2, 30s));
             EXPECT_TRUE(m_road.waitUntil([&] { return m_road.cellShowing(m_road.pageTitle()).has_value(); }))
                 << m_road.describe().toStdString();
             EXPECT_EQ(notesAsked(), 1u);
             ASSERT_FALSE(m_road.service().receivedNotes().empty());
             const QString content = QString::fromStdString(m_road.service().receivedNotes().back().content);
             EXPECT_TRUE(content.contains(kTyped.trimmed()))
                 << "the edit made on the full disk is in the note\n"
                 << content.toStdString();
             EXPECT_TRUE(content.contains(QStringLiteral("Pick up the keys"))) << content.toStdString();
             // A copy with room: the settings are saved and judged on their own, owner-only.
             copyFromAnotherProgram(QByteArrayLiteral("Copied once there was room."),
                                    QStringLiteral("UTF8_STRING"));
             ASSERT_TRUE(m_road.waitForSessions(3));
             settingsFailuresWithRoom = loggedCount(kSettingsFailed) - settingsFailures;
             EXPECT_EQ(settingsFailuresWithRoom, 0) << m_road.programOutput().toStdString();
             const QFile::Permissions groupOrOthers = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
             EXPECT_EQ(QFile::permissions(configFile()) & groupOrOthers, QFile::Permissions());
         }},
        // After a restart: the same sessions, nothing clipped again, no note sent again.
        {"restarted",
         [&] {
             restartAndExpectSessions(3);
             EXPECT_TRUE(m_road.waitUntil([&] { return m_road.cellShowing(m_road.pageTitle()).has_value(); }))
                 << m_road.describe().toStdString();
             EXPECT_TRUE(m_road.cellShowing(QStringLiteral("Copied once there was room")));
             EXPECT_TRUE(m_road.cellShowing(QStringLiteral("Copied while the disk was full")));
             EXPECT_FALSE(m_road.cellShowing(QStringLiteral("Pick up the keys")))
                 << "the sent session is back";
             EXPECT_EQ(notesAsked(), 1u);
             m_road.screenshot(QStringLiteral("full-disk/12-restarted-list"));
             quitProgram();
         }},
    };

    runRows(rows, QStringLiteral("full-disk"));
}

// Signing in and copying on a full disk: the user is told the sign-in is not kept (and the next start
// is signed out, as said), and three copies made while the disk is full are all clipped, in order,
// once there is room; a restart clips none again, and one session sent makes exactly one note.
TEST_F(FullDiskRoadTest, ASignInAndThreeCopiesOnAFullDisk)
{
    const QString notKept = QStringLiteral("Evernote Account Not Kept");
    const QStringList copies{QStringLiteral("Buy bread, milk and eggs on the way home."),
                             QStringLiteral("The meeting moved to Thursday at ten."),
                             QStringLiteral("Call the garage about the winter tyres.")};
    const std::vector<Row> rows = {
        {"signed-in-on-a-full-disk",
         [&] {
             m_road.startProgram();
             fillDisks();
             ASSERT_NO_FATAL_FAILURE(roadtest::signIn(m_road));
             ASSERT_TRUE(m_road.waitFor([&](const Widget &w) { return w.text == notKept; },
                                        QStringLiteral("the alert that the sign-in is not kept")));
             m_road.screenshot(QStringLiteral("full-disk/sign-in/01a-account-not-kept"));
             closeAlert();
         }},
        {"signed-out-after-a-restart-as-told",
         [&] {
             makeRoom();
             quitProgram();
             m_road.startProgram();
             ASSERT_TRUE(m_road.waitFor(withText(QStringLiteral("Sign in with Evernote")),
                                        QStringLiteral("the sign-in button")));
             ASSERT_NO_FATAL_FAILURE(roadtest::signIn(m_road));
             m_road.waitUntil([] { return false; }, 2s);
             EXPECT_FALSE(m_road.find([&](const Widget &w) { return w.text == notKept; }))
                 << "kept with room";
         }},
        {"three-copies-refused",
         [&] {
             fillDisks();
             for (int made = 1; made <= int(copies.size()); ++made) {
                 copyFromAnotherProgram(copies.at(made - 1).toUtf8(), QStringLiteral("UTF8_STRING"));
                 ASSERT_TRUE(logged(QStringLiteral("unexpected: clip not created ("), made))
                     << m_road.programOutput().toStdString();
             }
             ASSERT_TRUE(m_road.waitFor([&](const Widget &w) { return w.text == kClipsNotStored; },
                                        QStringLiteral("the alert that clips cannot be stored")));
             EXPECT_EQ(loggedCount(QStringLiteral("clips cannot be stored: the user is told")), 1)
                 << "told once";
             EXPECT_EQ(m_road.sessionCount(), 0u);
         }},
        {"three-copies-clipped-with-room",
         [&] {
             m_road.activateOtherWindow();
             makeRoom();
             ASSERT_TRUE(m_road.waitForSessions(3, 60s));
             EXPECT_TRUE(m_road.waitUntil([&] {
                 return std::all_of(copies.cbegin(), copies.cend(), [&](const QString &text) {
                     return m_road.cellShowing(text.left(20)).has_value();
                 });
             })) << m_road.describe().toStdString();
             // Newest first, as they were copied.
             const std::optional<Widget> first = m_road.cellShowing(copies.at(0).left(20));
             const std::optional<Widget> last = m_road.cellShowing(copies.at(2).left(20));
             ASSERT_TRUE(first && last);
             EXPECT_LT(last->rect.top(), first->rect.top()) << m_road.describe().toStdString();
             closeAlert();
         }},
        {"one-sent-and-restarted",
         [&] {
             openSession(copies.at(1).left(20));
             clickSend();
             ASSERT_TRUE(m_road.waitUntil([&] { return notesAsked() == 1 && m_road.sessionCount() == 2; }))
                 << m_road.describe().toStdString();
             restartAndExpectSessions(2);
             EXPECT_EQ(notesAsked(), 1u) << "exactly one note";
             quitProgram();
         }},
    };
    runRows(rows, QStringLiteral("full-disk/sign-in"));
}

// A session the rate limit refused is sent again by itself when the limit ends; the disk fills while
// the service makes the note, so its clips cannot be removed, and the user quits ("Quit Anyway").
// Started again with room, the program asks the service before sending the session again: the
// service holds exactly one note, the session is gone and the user is told.
TEST_F(FullDiskRoadTest, ARateLimitedSendOverAFullDiskThenQuitAnywayMakesOneNote)
{
    const QString folder = QStringLiteral("full-disk-rate-limit");
    QDir().mkpath(QStringLiteral(TARNWICK_SCREENSHOT_DIR "/") + folder);
    const QString copied = QStringLiteral("Send me once, whatever the disk says.");
    auto held = std::make_shared<fakeevernote::ReplyGate>();
    auto notesHeld = [&] { return m_road.service().storedNotes().size(); };
    const std::vector<Row> rows = {
        {"signed-in",
         [&] {
             m_road.startProgram();
             ASSERT_NO_FATAL_FAILURE(roadtest::signIn(m_road));
         }},
        {"refused-by-the-rate-limit",
         [&] {
             copyFromAnotherProgram(copied.toUtf8(), QStringLiteral("UTF8_STRING"));
             ASSERT_TRUE(m_road.waitForSessions(1));
             m_road.service().script(fakeevernote::Store::Personal, "createNote",
                                     fakeevernote::Reply::throwing(fakeevernote::systemException(
                                         evernote::edam::EDAMErrorCode::RATE_LIMIT_REACHED, 20)));
             m_road.service().script(fakeevernote::Store::Personal, "createNote",
                                     fakeevernote::Reply().heldBy(held));
             openSession(QStringLiteral("Send me once"));
             clickSend();
             ASSERT_TRUE(logged(QStringLiteral("Rate limit reached"))) << m_road.programOutput().toStdString();
             EXPECT_EQ(notesHeld(), 0u);
         }},
        {"resent-while-the-disk-fills",
         [&] {
             ASSERT_TRUE(m_road.waitUntil([&] { return held->heldCount() == 1; }, 120s))
                 << m_road.programOutput().toStdString();
             fillDisks();
             held->release();
             ASSERT_TRUE(logged(QStringLiteral("the sent clips could not be removed")))
                 << m_road.programOutput().toStdString();
             EXPECT_EQ(notesHeld(), 1u);
         }},
        {"quit-anyway",
         [&] {
             m_road.activateProgram();
             m_road.key(QStringLiteral("alt+F4"));
             // Asked when not even the record that the service has the note could be stored.
             const auto quitAnyway = [](const Widget &w) {
                 return w.className == QLatin1String("QPushButton") && w.text == QLatin1String("Quit Anyway");
             };
             ASSERT_TRUE(m_road.waitUntil([&] { return m_road.find(quitAnyway) || !m_road.programRunning(); }))
                 << m_road.describe().toStdString();
             if (m_road.find(quitAnyway)) {
                 const std::optional<Widget> settled = m_road.waitForSettled(quitAnyway, QStringLiteral("Quit Anyway"));
                 ASSERT_TRUE(settled);
                 m_road.screenshot(folder + QStringLiteral("/04-the-question"));
                 m_road.click(settled->center());
             }
             const std::optional<int> status = m_road.waitForProgramExit(120s);
             EXPECT_TRUE(status.has_value() && *status == 0)
                 << m_road.programAllOutput().right(6000).toStdString();
         }},
        {"restarted-with-room",
         [&] {
             makeRoom();
             m_road.startProgram();
             ASSERT_TRUE(
                 m_road.waitFor([](const Widget &w) { return w.accessibleName == QLatin1String("Modes"); },
                                QStringLiteral("the sessions screen")));
             // The session is either finished as sent, and the user told, or sent again.
             ASSERT_TRUE(m_road.waitUntil(
                 [&] { return m_road.find(withText(QStringLiteral("Already Sent"))) || notesHeld() > 1; }, 120s))
                 << m_road.programOutput().toStdString();
             EXPECT_EQ(notesHeld(), 1u) << "the session was sent again";
             EXPECT_TRUE(m_road.find(withText(QStringLiteral("Already Sent")))) << m_road.describe().toStdString();
             EXPECT_TRUE(m_road.waitForSessions(0)) << m_road.describe().toStdString();
             const std::vector<evernote::edam::Note> notes = m_road.service().storedNotes();
             ASSERT_EQ(notes.size(), 1u);
             EXPECT_TRUE(QString::fromStdString(notes.front().content).contains(copied))
                 << notes.front().content;
         }},
        {"closed",
         [&] {
             closeAlert();
             quitProgram();
             EXPECT_EQ(notesHeld(), 1u);
         }},
    };

    runRows(rows, folder);
}

} // namespace
