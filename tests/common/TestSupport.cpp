/*
 * Implements the shared test helpers: waitFor polls a condition while pumping Qt events until a
 * deadline, and TempDir makes a uniquely named folder under the system temp path.
 */
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QThread>

namespace testsupport {

bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (!done()) {
        // Checks once more after expiry, so a condition met during the last event pass or sleep
        // still succeeds.
        if (deadline.hasExpired())
            return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

TempDir::TempDir() : m_dir(QDir::tempPath() + QStringLiteral("/tarnwick-test-XXXXXX"))
{
    m_dir.setAutoRemove(true);
}

} // namespace testsupport
