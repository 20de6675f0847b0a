// Fixtures shared by the application core's tests.
#pragma once

#include "Helpers/TWAudioPlayer.h"
#include "Models/TWSettings.h"
#include "common/TestSupport.h"
#include "platform/NotificationCenter.h"

#include <QStringList>

#include <memory>
#include <mutex>

namespace apptest {

// Settings in a private file; reopen() starts a new settings object on the same file, as a restart
// of the program would.
class SettingsFile
{
public:
    explicit SettingsFile(const QString &version = QStringLiteral("1.0")) { reopen(version); }

    TWSettings &settings() { return *m_settings; }
    TWSettings *operator->() { return m_settings.get(); }
    QString path() const { return m_dir.path(QStringLiteral("settings.conf")); }

    TWSettings &reopen(const QString &version = QStringLiteral("1.0"))
    {
        m_settings.reset();
        m_settings = std::make_unique<TWSettings>(path(), version);
        return *m_settings;
    }

private:
    testsupport::TempDir m_dir;
    std::unique_ptr<TWSettings> m_settings;
};

// Records the names of the notifications posted on the default centre while it lives.
class NotificationRecorder
{
public:
    explicit NotificationRecorder(const QString &name = {})
    {
        m_token = platform::NotificationCenter::defaultCenter().addObserver(
            name, nullptr, [this](const platform::Notification &note) {
                std::lock_guard lock(m_mutex);
                m_names.append(note.name());
            });
    }
    ~NotificationRecorder() { platform::NotificationCenter::defaultCenter().removeObserver(m_token); }

    QStringList names() const
    {
        std::lock_guard lock(m_mutex);
        return m_names;
    }
    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_names.clear();
    }

private:
    platform::ObserverToken m_token;
    mutable std::mutex m_mutex;
    QStringList m_names;
};

// Records what would have played.
class RecordingPlayer : public TWAudioPlayer
{
public:
    void play(const QUrl &url) override
    {
        std::lock_guard lock(m_mutex);
        m_played.append(url);
    }
    QList<QUrl> played() const
    {
        std::lock_guard lock(m_mutex);
        return m_played;
    }

private:
    mutable std::mutex m_mutex;
    QList<QUrl> m_played;
};

} // namespace apptest
