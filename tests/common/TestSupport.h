// Small helpers shared by the test binaries.
#pragma once

#include <QString>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>

namespace testsupport {

// Gives a tunable of the program (a size limit, a spacing, a cap) another value for one scope.
template <typename T> class ScopedSetting
{
public:
    ScopedSetting(std::atomic<T> &setting, T value) : m_setting(setting), m_before(setting.exchange(value)) {}
    ~ScopedSetting() { m_setting.store(m_before); }
    ScopedSetting(const ScopedSetting &) = delete;
    ScopedSetting &operator=(const ScopedSetting &) = delete;

private:
    std::atomic<T> &m_setting;
    T m_before;
};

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

// Lets the process's files grow to `limit` bytes for the object's life; a write past it fails
// (EFBIG) as on a full disk, instead of ending the process.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t limit)
    {
        getrlimit(RLIMIT_FSIZE, &m_previous);
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = m_previous;
        limited.rlim_cur = limit;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_previous{};
    void (*m_previousHandler)(int) = nullptr;
};

} // namespace testsupport
