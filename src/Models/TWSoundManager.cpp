/*
 * Plays bundled resource sounds through a replaceable player, but only when the settings' sound
 * mode is play-all. The player is read and swapped under a mutex, so playback works on its own
 * copy of the pointer.
 */
#include "Models/TWSoundManager.h"

#include "Models/TWSettings.h"

TWSoundManager &TWSoundManager::defaultSoundManager()
{
    static TWSoundManager *manager =
        new TWSoundManager(TWSettings::sharedSettings(), std::make_shared<TWSoundEffectPlayer>());
    return *manager;
}

TWSoundManager::TWSoundManager(TWSettings &settings, std::shared_ptr<TWAudioPlayer> player)
    : m_settings(settings), m_player(std::move(player))
{
}

std::shared_ptr<TWAudioPlayer> TWSoundManager::player() const
{
    std::lock_guard lock(m_mutex);
    return m_player;
}

void TWSoundManager::setPlayer(std::shared_ptr<TWAudioPlayer> player)
{
    std::lock_guard lock(m_mutex);
    m_player = std::move(player);
}

void TWSoundManager::playSoundWithName(const QString &name)
{
    // Modes 2 and 3, an unset key (read as 2) and any other value stay silent.
    if (m_settings.sound() != TWSoundPlayAll)
        return;
    // A null player plays nothing.
    if (const std::shared_ptr<TWAudioPlayer> current = player())
        current->play(soundUrl(name));
}

QUrl TWSoundManager::soundUrl(const QString &name)
{
    return QUrl(QStringLiteral("qrc:/sounds/") + name);
}
