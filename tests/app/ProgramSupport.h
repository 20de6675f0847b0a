// The program itself as a child process, for the tests that start it.
#pragma once

#include "common/TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>
#include <sys/prctl.h>

namespace apptest {

// The program started with a private home (or one shared with another Program) and no D-Bus session
// bus, its console read as it comes.
class Program
{
public:
    // `prepare` is given the private home before the program starts.
    explicit Program(const QStringList &arguments,
                     const std::function<void(const QString &home)> &prepare = {})
        : m_ownHome(std::make_unique<testsupport::TempDir>()), m_home(m_ownHome->path())
    {
        if (prepare)
            prepare(m_home);
        start(arguments);
    }
    // Runs in `home`, as another start of the program by the same user would.
    Program(const QString &home, const QStringList &arguments) : m_home(home) { start(arguments); }

    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    bool waitForOutput(const QString &text)
    {
        return testsupport::waitFor(
                   [&] {
                       m_output += QString::fromUtf8(m_process.readAll());
                       return m_output.contains(text) || m_process.state() == QProcess::NotRunning;
                   },
                   std::chrono::seconds(60)) &&
               m_output.contains(text);
    }
    bool waitForExit()
    {
        const bool finished = testsupport::waitFor([&] { return m_process.state() == QProcess::NotRunning; },
                                                   std::chrono::seconds(60));
        m_output += QString::fromUtf8(m_process.readAll());
        return finished;
    }
    void signal(int number) { ::kill(pid_t(m_process.processId()), number); }

    QProcess &process() { return m_process; }
    const QString &output() const { return m_output; }
    QString home() const { return m_home; }

private:
    void start(const QStringList &arguments)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_home);
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + m_home + QStringLiteral("/no-bus"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_process.start(QStringLiteral(TARNWICK_EXECUTABLE), arguments);
    }

    std::unique_ptr<testsupport::TempDir> m_ownHome;
    QString m_home;
    QProcess m_process;
    QString m_output;
};

} // namespace apptest
