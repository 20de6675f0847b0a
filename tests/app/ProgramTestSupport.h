// The program itself, run by the tests as a child process.
#pragma once

#include "common/TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <csignal>
#include <functional>
#include <sys/prctl.h>

namespace apptest {

// The program itself, started with a private home and no D-Bus session bus, its console read as it
// comes.
class Program
{
public:
    // `prepare` is given the private home before the program starts. `platform` is the Qt platform
    // plug-in ("xcb" runs it on the test's X display); a `home` given is used instead of a new one
    // (a restart of the program).
    explicit Program(const QStringList &arguments,
                     const std::function<void(const QString &home)> &prepare = {},
                     const QString &platform = QStringLiteral("offscreen"), const QString &home = {})
        : m_homePath(home.isEmpty() ? m_home.path() : home)
    {
        if (prepare)
            prepare(m_homePath);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_homePath);
        for (const char *name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + m_homePath + QStringLiteral("/no-bus"));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_process.start(QStringLiteral(TARNWICK_EXECUTABLE), arguments);
    }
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
    QString home() const { return m_homePath; }

private:
    testsupport::TempDir m_home;
    const QString m_homePath;
    QProcess m_process;
    QString m_output;
};

} // namespace apptest
