// The whole program watching the real X clipboard while it is in the background (its window is
// shown but not active: no window manager gives it the focus), with xclip and this test process as
// the programs that copy.
#include "ClipboardTestSupport.h"
#include "ProgramTestSupport.h"

#include "Models/VeskDatabaseInitializer.h"
#include "VeskDatabase/VeskDatabaseManager.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

using apptest::Program;

namespace {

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

} // namespace
