/*
 * Checks the support mail that TWAppHelpers::supportEmailWithSubject builds and how
 * TWXdgEmailComposer hands a TWMail to an outside program. The first two tests start the file
 * logger, write lines and read the attached log back from the mail. They end with
 * platform::Logging::setUpForTesting so logging is back to its test setup for later tests. The
 * composer tests use FakeXdgEmail, a shell script in a temporary folder that records the arguments
 * of each run. Through it they check the arguments and their order, private attachment copies,
 * refused input, a full disk, finding a mail program through the XDG variables, and failures
 * reported through a callback after compose() has returned.
 */
#include "AppTestSupport.h"
#include "common/SmallFilesystem.h"

#include "Helpers/TWMailComposer.h"
#include "Models/LoggerInitializer.h"
#include "Models/TWAppHelpers.h"
#include "platform/Logging.h"
#include "platform/RollingFileSink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <gtest/gtest.h>

// The mail is built twice from the same log: once asking for the log and once not, then a third
// time with the log folder moved away.
TEST(TWAppHelpersTest, SupportMailAttachesTheNewestLogWhenAskedAndOneExists)
{
    // Starts the file logger, so a log file exists whose content the mail can attach.
    LoggerInitializer::run();
    // The mail attachment must later contain this line, which shows the attachment is read from
    // the log after this write.
    TW_LOG_INFO(QStringLiteral("a line for the support mail"));

    const TWMail withLog = TWAppHelpers::supportEmailWithSubject(QStringLiteral("Help"),
                                                                 QStringLiteral("help@example.com"), true);
    EXPECT_EQ(withLog.subject, QStringLiteral("Help"));
    EXPECT_EQ(withLog.recipients, QStringList{QStringLiteral("help@example.com")});
    // Only subject and recipients come from the arguments; the body is left empty.
    EXPECT_TRUE(withLog.body.isEmpty());
    // Exactly one attachment: the newest log only, not every file in the log folder.
    ASSERT_EQ(withLog.attachments.size(), 1);
    EXPECT_EQ(withLog.attachments[0].fileName, QStringLiteral("app.log"));
    EXPECT_EQ(withLog.attachments[0].mimeType, QStringLiteral("text/plain"));
    EXPECT_TRUE(withLog.attachments[0].data.contains("a line for the support mail"));

    // With false as the last argument there is no attachment, even though a log file exists.
    EXPECT_TRUE(TWAppHelpers::supportEmailWithSubject(QStringLiteral("Help"),
                                                      QStringLiteral("help@example.com"), false)
                    .attachments.isEmpty());

    // No log file at all: the mail goes without an attachment. The folder is only moved aside: the
    // file logger lives as long as the process and keeps writing into the file it has open.
    const QString logs = platform::RollingFileSink::defaultFolder();
    // A folder left over from an earlier run is removed first, so the rename below is not blocked
    // by it.
    const QString aside = logs + QStringLiteral(".aside");
    QDir(aside).removeRecursively();
    ASSERT_TRUE(QDir().rename(logs, aside));
    // With the folder gone, logFilePath reports no file; this is the case the next call must
    // handle without an attachment.
    EXPECT_TRUE(LoggerInitializer::logFilePath().isEmpty());
    const TWMail withoutLog = TWAppHelpers::supportEmailWithSubject(QStringLiteral("Help"),
                                                                    QStringLiteral("help@example.com"), true);
    // The folder is put back right after the one call that needs it missing, so later checks and
    // tests find the logger's file in place.
    ASSERT_TRUE(QDir().rename(aside, logs));
    EXPECT_TRUE(withoutLog.attachments.isEmpty());
    EXPECT_EQ(withoutLog.recipients, QStringList{QStringLiteral("help@example.com")});

    // Returns logging to the test setup, so the file logger started above does not carry over to
    // other tests.
    platform::Logging::setUpForTesting();
}

TEST(TWAppHelpersTest, SupportMailLogCopyHoldsNoToken)
{
    LoggerInitializer::run();
    // Written through the logger, so it passes the logger's own scrubbing before it reaches the
    // file.
    TW_LOG_WARN(QStringLiteral("sign-in answer oauth_token=S=s1:U=1:mail-token&oauth_verifier=v-123"));
    // A line an older version wrote straight into the file, unscrubbed.
    platform::Logging::flush();
    {
        // The file is appended to directly, after the flush, so this line lands behind the logged
        // one without passing the logger; only the attachment's own scrubbing can hide it.
        QFile file(LoggerInitializer::logFilePath());
        ASSERT_TRUE(file.open(QIODevice::Append));
        file.write("legacy line S=s1:U=2:E=1:H=abc\n");
    }
    const TWMail mail = TWAppHelpers::supportEmailWithSubject(QStringLiteral("Help"),
                                                              QStringLiteral("help@example.com"), true);
    ASSERT_EQ(mail.attachments.size(), 1);
    const QByteArray log = mail.attachments[0].data;
    // Both values are replaced by [secret], while the parameter names and the & between them stay,
    // so the line is still readable.
    EXPECT_TRUE(log.contains("sign-in answer oauth_token=[secret]&oauth_verifier=[secret]"))
        << log.toStdString();
    EXPECT_TRUE(log.contains("legacy line [secret]"));
    // No part of the logged token survives, not only its recognisable start.
    EXPECT_FALSE(log.contains("mail-token"));
    // The whole unscrubbed value is gone, including its last part.
    EXPECT_FALSE(log.contains("H=abc"));
    platform::Logging::setUpForTesting();
}

namespace {

// Stands in for xdg-email: writes the arguments it was given, NUL-separated, next to itself.
class FakeXdgEmail
{
public:
    // `exitCode` is what the stand-in ends with once it has written its arguments.
    explicit FakeXdgEmail(int exitCode = 0)
    {
        // The script sits at program() inside the temporary folder, next to the "arguments" file
        // it writes.
        QFile script(program());
        script.open(QIODevice::WriteOnly);
        // Each argument is followed by a NUL byte, so spaces, quotes and newlines in an argument
        // survive. The list goes to a .tmp file and is then moved into place, so ran() and
        // takeArguments() never see a half-written list. The script then exits with the code from
        // the constructor.
        script.write("#!/bin/sh\n"
                     "out=\"$(dirname \"$0\")/arguments\"\n"
                     "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$out.tmp\"\n"
                     "mv \"$out.tmp\" \"$out\"\n"
                     "exit " +
                     QByteArray::number(exitCode) + "\n");
        script.close();
        // Owner-only read, write and execute, so the composer can start the script directly by its
        // path.
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QString program() const { return m_dir.path(QStringLiteral("xdg-email")); }
    // Only a path: the folder is for the composer to create and fill with its attachment copies.
    QString attachments() const { return m_dir.path(QStringLiteral("attachments")); }
    // The stand-in has run (and written its arguments).
    bool ran() const { return QFile::exists(m_dir.path(QStringLiteral("arguments"))); }

    // The arguments of the next run, once it has happened.
    QStringList takeArguments()
    {
        QFile file(m_dir.path(QStringLiteral("arguments")));
        // Waits for the run to finish its write; if it never happens, the caller gets an empty
        // list.
        if (!testsupport::waitFor([&] { return file.exists(); }))
            return {};
        file.open(QIODevice::ReadOnly);
        // Every argument ends in a NUL, so the split leaves one empty element at the end, e.g.
        // "a\0b\0" gives ["a", "b", ""].
        QStringList arguments = QString::fromUtf8(file.readAll()).split(QChar(0));
        // Drops that empty last element: ["a", "b", ""] becomes ["a", "b"].
        arguments.removeLast();
        // Removing the file makes the next takeArguments wait for the next run instead of reading
        // this one again, and makes ran() false until then.
        file.remove();
        return arguments;
    }

private:
    // Holds the script, the arguments file and the attachments folder together.
    testsupport::TempDir m_dir;
};

} // namespace

TEST(TWXdgEmailComposerTest, HandsTheMailToXdgEmailWithPrivateCopiesOfTheAttachments)
{
    FakeXdgEmail xdgEmail;
    TWXdgEmailComposer composer(xdgEmail.program(), xdgEmail.attachments());
    TWMail mail;
    // Quotes, $( ) and backticks must reach the program unchanged as one argument, which shows no
    // shell reads the subject on the way.
    mail.subject = QStringLiteral("Help \"now\" $(touch x) `id`");
    mail.recipients = {QStringLiteral("help@example.com")};
    mail.attachments = {{QByteArray("log lines\n"), QStringLiteral("text/plain"), QStringLiteral("app.log")}};

    platform::Error error;
    ASSERT_TRUE(composer.compose(mail, &error)) << error.localizedDescription().toStdString();
    const QStringList first = xdgEmail.takeArguments();
    // Six arguments in this order: --utf8, --subject, the subject, --attach, the copy's path, the
    // recipient.
    ASSERT_EQ(first.size(), 6) << first.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(first.mid(0, 4), (QStringList{QStringLiteral("--utf8"), QStringLiteral("--subject"),
                                            mail.subject, QStringLiteral("--attach")}));
    EXPECT_EQ(first[5], QStringLiteral("help@example.com"));
    // The attached path is the composer's own copy, not a file given by the caller, but it keeps
    // the attachment's file name.
    const QFileInfo attached(first[4]);
    EXPECT_EQ(attached.fileName(), QStringLiteral("app.log"));
    QFile copy(attached.filePath());
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), QByteArray("log lines\n"));
    // The mask drops Qt's owner bits and keeps the user, group and other bits: the copy is
    // readable and writable by the user only.
    EXPECT_EQ(copy.permissions() & 0x0FFF, QFile::ReadUser | QFile::WriteUser);
    // The folder of the copies is closed to group and others too, with execute for the user so
    // files inside can be reached.
    EXPECT_EQ(QFile::permissions(xdgEmail.attachments()) & 0x0FFF,
              QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);

    // The next mail clears the copies of the one before; a mail without attachments has no --attach.
    mail.attachments.clear();
    ASSERT_TRUE(composer.compose(mail, &error));
    // With no attachments the list has four arguments and no --attach at all.
    EXPECT_EQ(xdgEmail.takeArguments(), (QStringList{QStringLiteral("--utf8"), QStringLiteral("--subject"),
                                                     mail.subject, QStringLiteral("help@example.com")}));
    mail.attachments = {{QByteArray("x"), QStringLiteral("text/plain"), QStringLiteral("other.log")}};
    ASSERT_TRUE(composer.compose(mail, &error));
    xdgEmail.takeArguments();
    // By the third mail the copy written for the first one has been removed.
    EXPECT_FALSE(attached.exists());
}

// Attachments written on a full disk: the mail is not handed over with empty files, and the user's
// error says why.
TEST(TWXdgEmailComposerTest, OnAFullDiskTheMailIsNotHandedOverWithEmptyAttachments)
{
    testsupport::TempDir dir;
    // A small filesystem mounted inside the temporary folder; mounting needs root, so the test is
    // skipped where that fails.
    testsupport::SmallFilesystem disk(dir.path(QStringLiteral("small")), 1);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a small filesystem here (needs root)";
    FakeXdgEmail xdgEmail;
    // The attachment copies go onto the small filesystem, so writing them hits the full disk.
    TWXdgEmailComposer composer(xdgEmail.program(), disk.path() + QStringLiteral("/attachments"));
    TWMail mail;
    mail.recipients = {QStringLiteral("help@example.com")};
    // 300 bytes of content, so the copy cannot be written as an empty file that looks fine.
    mail.attachments = {{QByteArray(300, 'l'), QStringLiteral("text/plain"), QStringLiteral("app.log")}};
    // Filled before compose(), so the copy's write fails.
    disk.fill();

    platform::Error error;
    EXPECT_FALSE(composer.compose(mail, &error));
    // The user's error carries the system's reason for the failed write.
    EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("No space left on device")))
        << error.localizedDescription().toStdString();
    // compose() stops before starting the program.
    EXPECT_FALSE(xdgEmail.ran()) << "the mail program was not started";
}

TEST(TWXdgEmailComposerTest, RefusesWhatCouldChangeTheCommandOrWhereFilesGo)
{
    FakeXdgEmail xdgEmail;
    TWXdgEmailComposer composer(xdgEmail.program(), xdgEmail.attachments());
    // A recipient that starts with "--" would be read by the program as an option.
    TWMail optionLike{QStringLiteral("s"), {QStringLiteral("--help")}, {}, {}};
    TWMail escaping{QStringLiteral("s"),
                    {QStringLiteral("a@example.com")},
                    {},
                    {{"x", QStringLiteral("text/plain"), QStringLiteral("../x.log")}}};
    for (const TWMail &mail : {optionLike, escaping}) {
        platform::Error error;
        EXPECT_FALSE(composer.compose(mail, &error));
        EXPECT_EQ(error.domain, TWMailComposerErrorDomain);
        EXPECT_FALSE(error.localizedDescription().isEmpty());
    }
    // The refused name is not cut down to its last part and written anyway.
    EXPECT_FALSE(QFile::exists(xdgEmail.attachments() + QStringLiteral("/x.log")));

    platform::Error error;
    // A program path that does not exist: compose() fails with a "cannot start" error instead of
    // returning true.
    TWXdgEmailComposer missing(xdgEmail.program() + QStringLiteral("-missing"), xdgEmail.attachments());
    const TWMail plain{QStringLiteral("s"), {QStringLiteral("a@example.com")}, {}, {}};
    EXPECT_FALSE(missing.compose(plain, &error));
    EXPECT_TRUE(error.localizedDescription().startsWith(QStringLiteral("cannot start")))
        << error.localizedDescription().toStdString();
}

// xdg-email runs whenever it is installed; only a mail program on the desktop lets it hand a mail on.
TEST(TWXdgEmailComposerTest, CanSendMailOnlyWithAProgramToRunAndAMailProgramSetUp)
{
    // The three variables are saved before the loop below overwrites them.
    const QByteArray dataDirs = qgetenv("XDG_DATA_DIRS"), configDirs = qgetenv("XDG_CONFIG_DIRS"),
                     mailer = qgetenv("MAILER");
    // Restores them however the test ends. MAILER is set again only if it had a value, so an unset
    // MAILER stays unset after the loop's qunsetenv.
    const auto restore = qScopeGuard([&] {
        qputenv("XDG_DATA_DIRS", dataDirs);
        qputenv("XDG_CONFIG_DIRS", configDirs);
        if (!mailer.isEmpty())
            qputenv("MAILER", mailer);
    });
    struct Case
    {
        const char *name;
        std::function<void(const QString &desktop)> setUp;
        bool mailProgram;
    };
    // Creates the parent folders first. The ASSERT inside only leaves this lambda, not the test.
    const auto write = [](const QString &path, const QByteArray &text) {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    };
    const Case cases[] = {
        {"nothing", [](const QString &) {}, false},
        {"an entry for other types",
         [&](const QString &d) {
             // An entry whose MimeType lists neither mailto nor message types does not count as a
             // mail program.
             write(d + "/applications/viewer.desktop", "[Desktop Entry]\nMimeType=image/png;text/html;\n");
         },
         false},
        {"a mail program's entry",
         [&](const QString &d) {
             // An entry listing the mailto scheme handler counts.
             write(d + "/applications/mail.desktop",
                   "[Desktop Entry]\nName=Mail\nMimeType=message/rfc822;x-scheme-handler/mailto;\n");
         },
         true},
        {"an association with an entry",
         [&](const QString &d) {
             // This entry lists no mail types at all; it counts only through the association
             // written next.
             write(d + "/applications/plain.desktop", "[Desktop Entry]\nName=Plain\n");
             write(d + "/mimeapps.list", "[Default Applications]\nx-scheme-handler/mailto=plain.desktop\n");
         },
         true},
        {"an association with a missing entry",
         [&](const QString &d) {
             // An association naming a desktop entry that does not exist does not count.
             write(d + "/mimeapps.list", "[Default Applications]\nx-scheme-handler/mailto=gone.desktop\n");
         },
         false},
        {"MAILER", [](const QString &) { qputenv("MAILER", "mutt"); }, true},
    };
    // One script serves every case; no case expects it to run.
    FakeXdgEmail xdgEmail;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir desktop;
        // Both the data and the config folders point to the same temporary folder, so
        // applications/ and mimeapps.list written there are both found.
        qputenv("XDG_DATA_DIRS", desktop.path().toUtf8());
        qputenv("XDG_CONFIG_DIRS", desktop.path().toUtf8());
        // Unset for every case, so only the MAILER case has it.
        qunsetenv("MAILER");
        c.setUp(desktop.path());
        // The static check and canSendMail of a composer with a program that exists must agree in
        // every case.
        EXPECT_EQ(TWXdgEmailComposer::mailProgramIsSetUp(), c.mailProgram);
        EXPECT_EQ(TWXdgEmailComposer(xdgEmail.program(), xdgEmail.attachments()).canSendMail(), c.mailProgram);
        // No program to run: nothing to hand a mail to either.
        EXPECT_FALSE(TWXdgEmailComposer(xdgEmail.program() + QStringLiteral("-missing")).canSendMail());
        EXPECT_FALSE(TWXdgEmailComposer(QStringLiteral("tarnwick-no-such-mail-program")).canSendMail());
    }
}

// xdg-email starts, finds no mail program to hand the mail to and ends in failure: that is told after
// compose() has answered, since only the program's end says so.
TEST(TWXdgEmailComposerTest, AMailProgramThatEndsInFailureAfterItStartedIsReported)
{
    struct Case
    {
        // The code the script exits with after writing its arguments.
        int exitCode;
        bool reported;
    };
    // Exit code 0 must not be reported; 3 and 4 must each be reported once.
    for (const Case c : {Case{0, false}, Case{3, true}, Case{4, true}}) {
        SCOPED_TRACE(c.exitCode);
        FakeXdgEmail xdgEmail(c.exitCode);
        TWXdgEmailComposer composer(xdgEmail.program(), xdgEmail.attachments());
        const TWMail mail{QStringLiteral("s"), {QStringLiteral("a@example.com")}, {}, {}};
        platform::Error error;
        // Shared, so the list outlives this scope if the callback runs later; the callback only
        // appends to it.
        auto later = std::make_shared<QList<platform::Error>>();
        // compose() returns true as soon as the program has started; its end comes only through
        // the callback.
        ASSERT_TRUE(composer.compose(mail, &error, [later](const platform::Error &e) { later->append(e); }));
        // Four arguments: --utf8, --subject, the subject and the recipient, with no attachments.
        EXPECT_EQ(xdgEmail.takeArguments().size(), 4);
        if (c.reported) {
            ASSERT_TRUE(testsupport::waitFor([&] { return !later->isEmpty(); }));
            EXPECT_EQ(later->at(0).domain, TWMailComposerErrorDomain);
            // The reported error names the exit code.
            EXPECT_TRUE(later->at(0).localizedDescription().contains(QString::number(c.exitCode)))
                << later->at(0).localizedDescription().toStdString();
        } else {
            // Its end is awaited as the failures' is: nothing comes after it.
            testsupport::waitFor([&] { return !later->isEmpty(); }, std::chrono::milliseconds(500));
        }
        // Exactly one report for a failure and none for exit code 0.
        EXPECT_EQ(later->size(), c.reported ? 1 : 0);
    }
}
