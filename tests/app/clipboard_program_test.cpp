// The whole program watching the real X clipboard while it is in the background (its window is
// shown but not active: no window manager gives it the focus), with xclip and this test process as
// the programs that copy.
#include "ClipboardTestSupport.h"
#include "ProgramTestSupport.h"
#include "common/PeerRuleTestSupport.h"
#include "common/TestHttpServer.h"

#include "Models/VeskDatabaseInitializer.h"
#include "VeskDatabase/VeskDatabaseManager.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using apptest::Program;

namespace {

const char *const kPageOfTheLastCopy = R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Tides of the Bay</title></head>
<body><div id="story"><h1>Tides of the Bay</h1>
<p>Twice a day the water leaves the bay and the fishing boats lie on their sides in the mud, waiting for
the sea to come back and lift them again, as it has done for as long as anyone in the village remembers.</p>
<p>Children walk out across the flats to the old wreck, and their parents watch the channel where the
tide first turns, because it comes back faster than a person can run across the soft and shining sand.</p>
<p>The harbour master writes the times on a board by the slipway every morning, and the fishermen read
them before they decide whether to go out, how far to go, and when they must be home again.</p>
</div></body></html>)";

class ClipboardProgramTest : public ::testing::Test
{
public:
    void SetUp() override
    {
        if (!cliptest::hasXDisplay())
            GTEST_SKIP() << "needs an X display";
    }

    // Waits until the program logged `text` `count` times in all.
    static bool waitForLine(Program &program, const QString &text, int count = 1)
    {
        return testsupport::waitFor(
            [&] {
                program.waitForOutput(QString()); // reads what came
                return program.output().count(text) >= count;
            },
            std::chrono::seconds(20));
    }
    // Lets `checks` check intervals of the program pass (the event loop runs, so this process
    // answers the program's requests for what it copied).
    static void letChecksPass(int checks)
    {
        QElapsedTimer elapsed;
        elapsed.start();
        testsupport::waitFor([&] { return elapsed.elapsed() > checks * TWGripnel::kCheckInterval.count(); },
                             std::chrono::seconds(30));
    }

    // The clips stored in the program's store, read after it quit.
    static TWClip::List storedClips(const QString &home)
    {
        const QString path = home + QStringLiteral("/.local/share/Tarnwick/Tarnwick/Tarnwick");
        TWClip::List clips;
        {
            auto database = VeskDatabase::create(path);
            EXPECT_TRUE(database);
            if (!database)
                return clips;
            database->setRegistrationConnectionLifetime(0);
            VeskDatabaseInitializer::initializeDatabase(*database);
            database->newConnection()->readWithBlock(
                [&](VeskDatabaseReadTransaction &t) { clips = TWClip::allWithTransaction(t); });
        }
        EXPECT_TRUE(testsupport::waitFor([&] { return !VeskDatabaseManager::isRegisteredForTesting(path); }));
        return clips;
    }
};

TEST_F(ClipboardProgramTest, EachNewCopyInTheBackgroundBecomesOneClip)
{
    const QString stored = QStringLiteral("clip stored: kind=");
    ASSERT_TRUE(cliptest::xclipCopy("copied before the program started", QStringLiteral("UTF8_STRING")));
    // A home of the test's own, which both runs of the program use.
    testsupport::TempDir homeDir;
    const QString home = homeDir.path();
    auto program = std::make_unique<Program>(QStringList{}, nullptr, QStringLiteral("xcb"), home);
    ASSERT_TRUE(program->waitForOutput(QStringLiteral("started (phone)"))) << program->output().toStdString();

    // Text, an address and a picture, each copied by another program.
    const QByteArray image = cliptest::png(QSize(120, 90));
    const struct
    {
        QByteArray bytes;
        QString type;
        QString line;
    } copies[] = {
        {"hello from another program", QStringLiteral("UTF8_STRING"), QStringLiteral("kind=text size=26 B")},
        {"https://example.com/story", QStringLiteral("UTF8_STRING"), QStringLiteral("kind=url size=25 B")},
        {image, QStringLiteral("image/png"),
         QStringLiteral("kind=image type=image/png size=%1 B").arg(image.size())},
    };
    int clips = 0;
    for (const auto &copy : copies) {
        ASSERT_TRUE(cliptest::xclipCopy(copy.bytes, copy.type));
        ASSERT_TRUE(waitForLine(*program, stored, ++clips)) << program->output().toStdString();
        EXPECT_TRUE(program->output().contains(copy.line)) << copy.line.toStdString();
    }
    // A page copied in a browser: its HTML with its text, a web clip.
    cliptest::qtCopy(
        {{QStringLiteral("text/html"), "<p>A <b>page</b></p>"}, {QStringLiteral("text/plain"), "A page"}});
    ASSERT_TRUE(waitForLine(*program, stored, ++clips)) << program->output().toStdString();

    // The same bytes again: the same content is stored once.
    ASSERT_TRUE(cliptest::xclipCopy("hello from another program", QStringLiteral("UTF8_STRING")));
    ASSERT_TRUE(waitForLine(*program, QStringLiteral("text already stored: 26 B")));
    ASSERT_TRUE(cliptest::xclipCopy(image, QStringLiteral("image/png")));
    ASSERT_TRUE(waitForLine(*program, QStringLiteral("image already stored")));

    // What a password manager copies is never clipped.
    cliptest::qtCopy(
        {{QStringLiteral("text/plain"), "hunter2"}, {TWPasteboardPasswordManagerHintFormat, "secret"}});
    ASSERT_TRUE(waitForLine(*program, QStringLiteral("marked secret: not clipped")));
    EXPECT_EQ(program->output().count(stored), clips);
    EXPECT_FALSE(program->output().contains(QStringLiteral("hunter2")));
    EXPECT_FALSE(program->output().contains(QStringLiteral("hello from another program")));
    EXPECT_FALSE(program->output().contains(QStringLiteral("example.com")));

    // After a restart the last copy handled is not handled again.
    ASSERT_TRUE(cliptest::xclipCopy("the last copy", QStringLiteral("UTF8_STRING")));
    ASSERT_TRUE(waitForLine(*program, stored, ++clips));
    program->signal(SIGTERM);
    ASSERT_TRUE(program->waitForExit());
    program = std::make_unique<Program>(QStringList{}, nullptr, QStringLiteral("xcb"), home);
    ASSERT_TRUE(program->waitForOutput(QStringLiteral("started (phone)"))) << program->output().toStdString();
    letChecksPass(3);
    EXPECT_FALSE(program->output().contains(QStringLiteral("clipboard change")));
    program->signal(SIGTERM);
    ASSERT_TRUE(program->waitForExit());
    EXPECT_EQ(program->process().exitCode(), 0) << program->output().toStdString();

    QMap<QString, int> kinds;
    for (const TWClip::Ptr &clip : storedClips(home))
        ++kinds[clip->kind()];
    // The address's page cannot be fetched here (no network in tests): its placeholder stays.
    EXPECT_EQ(kinds, (QMap<QString, int>{
                         {TWClipKindText, 2}, {TWClipKindURL, 1}, {TWClipKindImage, 1}, {TWClipKindWeb, 1}}));
}

// A copy made just before the program is told to end is still clipped: the end waits for the clip
// being made (here an address whose page is on its way) before the program goes. The page's server
// is the program's proxy: a copied address never leads the program itself to this computer.
TEST_F(ClipboardProgramTest, TheEndWaitsForTheClipOfTheLastCopy)
{
    std::atomic<bool> requested = false;
    testsupport::Gate answer;
    testsupport::TestHttpServer server([&](testsupport::TestHttpServer::Exchange &exchange) {
        requested = true;
        answer.wait(std::chrono::seconds(30));
        exchange.respond(200, "text/html; charset=utf-8", kPageOfTheLastCopy);
    });
    testsupport::TempDir homeDir;
    const testsupport::ScopedEnvironmentVariable proxy("http_proxy", server.url(QString()).toEncoded());
    Program program(QStringList{}, nullptr, QStringLiteral("xcb"), homeDir.path());
    ASSERT_TRUE(program.waitForOutput(QStringLiteral("started (phone)"))) << program.output().toStdString();

    const QString address = QStringLiteral("http://tides.test/tides");
    ASSERT_TRUE(cliptest::xclipCopy(address.toUtf8() + "\r\n", QStringLiteral("text/uri-list")));
    ASSERT_TRUE(testsupport::waitFor([&] { return requested.load(); }, std::chrono::seconds(20)))
        << program.output().toStdString();
    program.signal(SIGTERM);
    ASSERT_TRUE(program.waitForOutput(QStringLiteral("waiting for 1 clip operation(s)")))
        << program.output().toStdString();
    answer.open();
    ASSERT_TRUE(program.waitForExit());
    EXPECT_EQ(program.process().exitCode(), 0) << program.output().toStdString();

    const TWClip::List clips = storedClips(homeDir.path());
    ASSERT_EQ(clips.size(), 1) << program.output().toStdString();
    EXPECT_EQ(clips.first()->kind(), TWClipKindWeb);
    EXPECT_EQ(clips.first()->url(), address);
    EXPECT_TRUE(clips.first()->html().contains(QStringLiteral("the fishing boats lie on their sides")));
}

} // namespace
