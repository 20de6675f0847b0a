// Small helpers shared by the test binaries.
#pragma once

#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <functional>

namespace testsupport {

// Turns the Qt event loop (and with it the main queue) until `done` answers true or `timeout` passes.
// Answers the last value of `done`.
bool waitFor(const std::function<bool()> &done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// A private temporary folder removed with the object; `path(name)` joins a file name onto it.
class TempDir
{
public:
    TempDir();
    QString path() const { return m_dir.path(); }
    QString path(const QString &name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
};

} // namespace testsupport
