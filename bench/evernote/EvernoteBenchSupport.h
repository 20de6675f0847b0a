// What the note service's benchmarks share: a sign-in kept in memory, a fake service that keeps no
// copies of the calls' arguments (the notes are large), and the timing of interleaved rounds.
#pragma once

#include "FakeEvernoteService.h"
#include "evernote/CredentialStore.h"

#include <QByteArray>

#include <algorithm>
#include <ctime>
#include <optional>
#include <vector>

namespace evernotebench {

class MemoryStore : public evernote::CredentialStore
{
public:
    explicit MemoryStore(QByteArray secret) : m_secret(std::move(secret)) {}
    std::optional<QByteArray> load() override { return m_secret; }
    bool save(const QByteArray &secret) override
    {
        m_secret = secret;
        return true;
    }
    void remove() override {}

private:
    QByteArray m_secret;
};

inline fakeevernote::FakeEvernoteService::Options withoutRecording()
{
    fakeevernote::FakeEvernoteService::Options options;
    options.recordArguments = false;
    return options;
}

// Processor time of the whole process (client, HTTP layer and fake server alike), in milliseconds.
inline double processCpuMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The fake service listens on 127.0.0.1: a proxy from the environment must not stand in between.
inline void dropProxyVariables()
{
    for (const char *name :
         {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
        qunsetenv(name);
}

} // namespace evernotebench
