// Plays the program's short sounds, and only when the sound setting says "play all" (1).
#pragma once

#include "Helpers/TWAudioPlayer.h"

#include <QString>
#include <QUrl>

#include <memory>
#include <mutex>

class TWSettings;

// The bundled sounds.
inline const QString TWSoundClippedName = QStringLiteral("clipped.wav");
inline const QString TWSoundPreviewName = QStringLiteral("preview.wav");
inline const QString TWSoundSentName = QStringLiteral("sent.wav");

class TWSoundManager
{
public:
    // The shared manager: the shared settings and a Qt Multimedia player.
    static TWSoundManager &defaultSoundManager();

    TWSoundManager(TWSettings &settings, std::shared_ptr<TWAudioPlayer> player);

    TWSettings &settings() const { return m_settings; }
    std::shared_ptr<TWAudioPlayer> player() const;
    void setPlayer(std::shared_ptr<TWAudioPlayer> player);

    // Plays the bundled sound `name` ("preview.wav", ...) when the sound setting is 1.
    void playSoundWithName(const QString &name);

    // Where the bundled sound `name` lives.
    static QUrl soundUrl(const QString &name);

private:
    TWSettings &m_settings;
    mutable std::mutex m_mutex;
    std::shared_ptr<TWAudioPlayer> m_player; // under m_mutex
};
