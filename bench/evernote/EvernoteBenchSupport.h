// What the note service's benchmarks share: a sign-in kept in memory and a fake service that keeps
// no copies of the calls' arguments (the notes are large).
#pragma once

#include "FakeEvernoteService.h"
#include "evernote/CredentialStore.h"

#include <QByteArray>

#include <optional>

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

} // namespace evernotebench
