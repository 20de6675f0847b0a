#include "Helpers/TWAudioPlayer.h"

#include <QCoreApplication>
#include <QSoundEffect>
#include <QThread>

TWSoundEffectPlayer::TWSoundEffectPlayer()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        moveToThread(app->thread());
}

TWSoundEffectPlayer::~TWSoundEffectPlayer() = default;

void TWSoundEffectPlayer::play(const QUrl &url)
{
    if (QThread::currentThread() == thread()) {
        playOnMainThread(url);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, url] { playOnMainThread(url); }, Qt::QueuedConnection);
}

void TWSoundEffectPlayer::playOnMainThread(const QUrl &url)
{
    QSoundEffect *&effect = m_effects[url];
    if (!effect) {
        effect = new QSoundEffect(this);
        effect->setSource(url);
    }
    // An effect still loading plays as soon as it is ready; one that failed to load stays silent.
    effect->play();
}
