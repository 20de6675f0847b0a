/*
 * These tests check that only one program runs per user. Later starts hand their addresses to the
 * running program over a local socket and then exit with code 0. Most tests spawn real processes
 * through Program and give them one shared home folder, so that they meet at the same socket. The
 * socket path is read from the first program's output. One test drives TWSingleInstance directly
 * with hand-built frames, showing that malformed messages get no answer while a good one is
 * answered with a single byte. The last test installs the build and checks the desktop entry that
 * registers the scheme.
 */
#include "Helpers/TWSingleInstance.h"
#include "ProgramTestSupport.h"
#include "common/TestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include <unistd.h>

using apptest::Program;

namespace {

const QString kOffscreen = QStringLiteral("offscreen");
const QString kStarted = QStringLiteral("started (phone)");
const QString kClip = QStringLiteral("tarnwick://x-callback-url/clip");

// The socket the program listens on, once it has started; empty when it did not start.
QString socketPathOf(Program &program)
{
    // The output line that names the socket ends in ".socket", so waiting for it means the path
    // has been printed. The regular expression then takes the first run of non-space characters
    // after the phrase.
    if (!program.waitForOutput(QStringLiteral(".socket\n")))
        return {};
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("later starts hand their addresses over at (\\S+)"))
            .match(program.output());
    return match.hasMatch() ? match.captured(1) : QString();
}

// A frame is the magic bytes, then the length as four big-endian bytes, then the body. For
// example, length 3 gives 00 00 00 03. The length is passed apart from the body so that tests can
// declare a size the body does not have.
QByteArray frame(const QByteArray &magic, quint32 length, const QByteArray &body)
{
    char header[4];
    qToBigEndian(length, header);
    return magic + QByteArray(header, 4) + body;
}

// A message with a CBOR array of one text.
QByteArray oneAddress(const QByteArray &address)
{
    // In CBOR, 0x81 opens an array of one item, and 0x78 opens a text string whose length is in
    // the next single byte. This limits the address to 255 bytes. For kClip (30 bytes) the body is
    // 33 bytes, and the frame declares 33.
    QByteArray body("\x81", 1);
    body += char(0x78);
    body += char(address.size());
    body += address;
    return frame("TWI1", quint32(body.size()), body);
}

} // namespace

TEST(SingleInstanceTest, ALaterStartHandsItsAddressToTheRunningProgramAndEnds)
{
    Program first({});
    const QString socket = socketPathOf(first);
    ASSERT_FALSE(socket.isEmpty()) << first.output().toStdString();

    // Per user, and reachable by this user only.
    EXPECT_TRUE(QFileInfo(socket).fileName().contains(QStringLiteral("-%1-").arg(::getuid())));
    // Every group and other permission bit must be clear, both on the socket and on the folder
    // that holds it.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    EXPECT_EQ(QFileInfo(socket).permissions() & others, QFile::Permissions());
    EXPECT_EQ(QFileInfo(QFileInfo(socket).path()).permissions() & others, QFile::Permissions());

    // Sharing the first program's home folder is what makes the second start find the same socket.
    Program second({kClip}, {}, kOffscreen, first.home());
    ASSERT_TRUE(second.waitForExit());
    EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process().exitCode(), 0) << second.output().toStdString();
    // The absence of "run initializers" shows that the second start handed over and exited before
    // any start-up step ran.
    EXPECT_FALSE(second.output().contains(QStringLiteral("run initializers")))
        << second.output().toStdString();

    // The running program handles it: signed out, so the alert's warning.
    ASSERT_TRUE(first.waitForOutput(QStringLiteral("User has not logged in!")))
        << first.output().toStdString();
    EXPECT_TRUE(first.output().contains(QStringLiteral("another start handed over 1 address(es)")));

    // A start without an address ends as well, and the running program goes on.
    Program third({}, {}, kOffscreen, first.home());
    ASSERT_TRUE(third.waitForExit());
    EXPECT_EQ(third.process().exitCode(), 0) << third.output().toStdString();
    // A hand-over with no addresses must not disturb the running program.
    EXPECT_EQ(first.process().state(), QProcess::Running);

    first.signal(SIGTERM);
    ASSERT_TRUE(first.waitForExit());
    EXPECT_EQ(first.process().exitCode(), 0) << first.output().toStdString();
    // A SIGTERM exit removes the socket file. A SIGKILL leaves it behind, as the crash test relies
    // on.
    EXPECT_FALSE(QFileInfo::exists(socket));
}

TEST(SingleInstanceTest, TheFirstStartOpensItsOwnAddress)
{
    Program program({kClip});
    ASSERT_TRUE(program.waitForOutput(QStringLiteral("User has not logged in!")))
        << program.output().toStdString();
    // With no program already running, the address is handled by the program itself, and only
    // after its start-up has finished.
    EXPECT_LT(program.output().indexOf(kStarted),
              program.output().indexOf(QStringLiteral("User has not logged in!")));
}

TEST(SingleInstanceTest, ASocketLeftByACrashedRunDoesNotBlockTheNextStart)
{
    Program crashed({});
    const QString socket = socketPathOf(crashed);
    ASSERT_FALSE(socket.isEmpty()) << crashed.output().toStdString();
    crashed.signal(SIGKILL);
    ASSERT_TRUE(crashed.waitForExit());
    // Killed processes get no chance to clean up, so the stale socket file is still there.
    ASSERT_TRUE(QFileInfo::exists(socket));

    Program next({}, {}, kOffscreen, crashed.home());
    // The next start takes over the same path rather than failing or choosing another.
    EXPECT_EQ(socketPathOf(next), socket) << next.output().toStdString();

    // And it is the one later starts reach.
    Program later({kClip}, {}, kOffscreen, crashed.home());
    ASSERT_TRUE(later.waitForExit());
    EXPECT_EQ(later.process().exitCode(), 0) << later.output().toStdString();
    EXPECT_TRUE(next.waitForOutput(QStringLiteral("User has not logged in!"))) << next.output().toStdString();
}

TEST(SingleInstanceTest, StartsAtTheSameMomentEndWithOneRunningProgramThatHandlesEveryAddress)
{
    testsupport::TempDir home;
    std::vector<std::unique_ptr<Program>> starts;
    for (int i = 0; i < 3; ++i)
        starts.push_back(std::make_unique<Program>(QStringList{kClip}, nullptr, kOffscreen, home.path()));
    const auto ended = [&] {
        return std::count_if(starts.begin(), starts.end(), [](const std::unique_ptr<Program> &start) {
            return start->process().state() == QProcess::NotRunning;
        });
    };
    // With three simultaneous starts, two must lose the race and exit. Ninety seconds allows for
    // slow start-ups competing with one another.
    ASSERT_TRUE(testsupport::waitFor([&] { return ended() >= 2; }, std::chrono::seconds(90)));
    Program *running = nullptr;
    for (const std::unique_ptr<Program> &start : starts) {
        start->waitForOutput(QString());
        if (start->process().state() == QProcess::NotRunning)
            EXPECT_EQ(start->process().exitCode(), 0) << start->output().toStdString();
        else
            running = start.get();
    }
    ASSERT_TRUE(running);
    // Exactly two ended, so exactly one became the running program.
    EXPECT_EQ(ended(), 2);
    // Its own address and the two handed over.
    EXPECT_TRUE(testsupport::waitFor(
        [&] {
            running->waitForOutput(QString());
            // Three warnings are expected: one for its own clip and one for each of the two
            // handed-over addresses.
            return running->output().count(QStringLiteral("User has not logged in!")) == 3;
        },
        std::chrono::seconds(30)))
        << running->output().toStdString();
    running->signal(SIGTERM);
    ASSERT_TRUE(running->waitForExit());
    EXPECT_EQ(running->process().exitCode(), 0) << running->output().toStdString();
}

TEST(SingleInstanceTest, TheRunningProgramDropsWhatIsNotAnotherStartsMessage)
{
    testsupport::TempDir folder;
    TWSingleInstance instance(folder.path(QStringLiteral("instance.socket")));
    // A fresh folder holds no socket, so starting with no addresses must make this instance the
    // primary.
    ASSERT_EQ(instance.start({}), TWSingleInstance::Role::Primary) << instance.errorString().toStdString();
    QList<QStringList> received;
    QObject::connect(&instance, &TWSingleInstance::urlsReceived,
                     [&](const QStringList &urls) { received.append(urls); });

    // Sends `bytes` and answers what came back before the program closed the connection.
    const auto send = [&](const QByteArray &bytes) {
        QLocalSocket socket;
        socket.connectToServer(instance.socketPath());
        EXPECT_TRUE(testsupport::waitFor([&] { return socket.state() == QLocalSocket::ConnectedState; }));
        socket.write(bytes);
        QByteArray answer;
        // The server ends each connection, so bytes are collected until the socket becomes
        // unconnected.
        testsupport::waitFor([&] {
            answer += socket.readAll();
            return socket.state() == QLocalSocket::UnconnectedState;
        });
        return answer + socket.readAll();
    };

    // Bytes without the magic are dropped: the connection closes with no answer.
    EXPECT_EQ(send("GET / HTTP/1.1\r\n\r\n"), QByteArray());
    // A declared length of 64 MiB with no body is closed without answer and emits nothing.
    EXPECT_EQ(send(frame("TWI1", 64 * 1024 * 1024, QByteArray())), QByteArray());
    // The length matches here, but "abc" is not the expected CBOR array, so the frame is still
    // dropped.
    EXPECT_EQ(send(frame("TWI1", 3, "abc")), QByteArray());
    EXPECT_EQ(received.count(), 0);

    // A well-formed frame is answered with the single byte 0x01 and emits urlsReceived once.
    EXPECT_EQ(send(oneAddress(kClip.toUtf8())), QByteArray(1, '\x01'));
    ASSERT_EQ(received.count(), 1);
    EXPECT_EQ(received.first(), QStringList{kClip});
}

TEST(DesktopEntryTest, TheInstalledEntryHandsTheSchemesAddressesToTheProgram)
{
    testsupport::TempDir prefix;
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    // The build tree is installed into a temporary prefix. Each external tool gets 60 seconds.
    install.start(QStringLiteral("cmake"), {QStringLiteral("--install"), QStringLiteral(TARNWICK_BUILD_DIR),
                                            QStringLiteral("--prefix"), prefix.path()});
    ASSERT_TRUE(install.waitForFinished(60000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();
    EXPECT_TRUE(QFileInfo(prefix.path(QStringLiteral("bin/tarnwick"))).isExecutable());
    const QString entry = prefix.path(QStringLiteral("share/applications/tarnwick.desktop"));

    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(QStringLiteral("desktop-file-validate"), {entry});
    ASSERT_TRUE(validate.waitForFinished(60000));
    EXPECT_EQ(validate.exitCode(), 0) << validate.readAll().toStdString();

    QFile file(entry);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    // %u makes the launcher pass one address to the program. The MimeType line registers the
    // scheme.
    EXPECT_TRUE(lines.contains(QStringLiteral("Exec=tarnwick %u")));
    EXPECT_TRUE(lines.contains(QStringLiteral("MimeType=x-scheme-handler/tarnwick;")));
}
