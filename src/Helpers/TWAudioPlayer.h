// Plays short sound files shipped with the program. An interface, so that tests put a double in its
// place and check what would have played without an audio device.
#pragma once

#include <QHash>
#include <QObject>
#include <QUrl>

class QSoundEffect;

class TWAudioPlayer
{
public:
    virtual ~TWAudioPlayer() = default;
    // Starts playing the file and returns at once; a sound that cannot play is skipped quietly.
    virtual void play(const QUrl &url) = 0;
};

// The player on Qt Multimedia. Sound effects are made on the main thread when a file first plays and
// kept; play() may be called from any thread. A machine without an audio device plays nothing and
// never blocks.
class TWSoundEffectPlayer : public QObject, public TWAudioPlayer
{
    Q_OBJECT
public:
    TWSoundEffectPlayer();
    ~TWSoundEffectPlayer() override;

    void play(const QUrl &url) override;

private:
    // only on the main thread
    void playOnMainThread(const QUrl &url);
    QHash<QUrl, QSoundEffect *> m_effects;
};
