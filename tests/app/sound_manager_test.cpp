/*
 * These tests check that TWSoundManager plays a sound only under the TWSoundPlayAll setting. A
 * RecordingPlayer stands in for audio output and records each requested URL. They also check that
 * the shared manager's observers play the preview and sent sounds when the matching notifications
 * are posted, and that the bundled sounds are small WAV resources. The shared-manager test swaps
 * in its own player and setting and restores both at the end.
 */
#include "AppTestSupport.h"

#include "Models/TWSettings.h"
#include "Models/TWSoundManager.h"
#include "Models/TWSoundManagerInitializer.h"

#include <QFile>

#include <gtest/gtest.h>

#include <mutex>

using apptest::SettingsFile;

using apptest::RecordingPlayer;

TEST(TWSoundManagerTest, SoundsPlayOnlyWhenTheSettingIsPlayAll)
{
    SettingsFile file;
    auto player = std::make_shared<RecordingPlayer>();
    TWSoundManager manager(file.settings(), player);
    // The zero case shows that a setting matching no named value plays nothing.
    const struct
    {
        quint64 sound;
        bool plays;
    } cases[] = {{TWSoundPlayAll, true}, {TWSoundNotificationsOnly, false}, {TWSoundNone, false}, {0, false}};
    for (const auto &c : cases) {
        file->setSound(c.sound);
        const qsizetype before = player->played().size();
        manager.playSoundWithName(TWSoundPreviewName);
        EXPECT_EQ(player->played().size() - before, c.plays ? 1 : 0) << c.sound;
    }
    // Across all four cases only the TWSoundPlayAll case played, so exactly one preview URL was
    // recorded.
    EXPECT_EQ(player->played(), QList<QUrl>{QUrl(QStringLiteral("qrc:/sounds/preview.wav"))});
}

TEST(TWSoundManagerTest, PreviewAndSentNoticesPlayTheirSounds)
{
    TWSoundManager &manager = TWSoundManager::defaultSoundManager();
    // The real player is kept so it can be put back at the end.
    const std::shared_ptr<TWAudioPlayer> realPlayer = manager.player();
    auto player = std::make_shared<RecordingPlayer>();
    manager.setPlayer(player);
    TWSettings &settings = TWSettings::sharedSettings();
    const quint64 sound = settings.sound();

    // Its observers stay for the life of the process, as in the program: register them once.
    static std::once_flag observing;
    // Registering the observers a second time, as a repeated run of this test would, could record
    // each sound twice.
    std::call_once(observing, TWSoundManagerInitializer::run);
    platform::NotificationCenter &center = platform::NotificationCenter::defaultCenter();
    settings.setSound(TWSoundPlayAll);
    center.post(QStringLiteral("ClipCollectionViewControllerWillPreviewClipNotification"));
    center.post(QStringLiteral("CreateNoteOperationDidCompletedNotification"));
    // Under TWSoundNotificationsOnly these two posts record nothing. The expected list holds only
    // the two sounds from the TWSoundPlayAll posts.
    settings.setSound(TWSoundNotificationsOnly);
    center.post(QStringLiteral("ClipCollectionViewControllerWillPreviewClipNotification"));
    center.post(QStringLiteral("CreateNoteOperationDidCompletedNotification"));

    EXPECT_EQ(player->played(), (QList<QUrl>{TWSoundManager::soundUrl(QStringLiteral("preview.wav")),
                                             TWSoundManager::soundUrl(QStringLiteral("sent.wav"))}));
    // The shared setting and player are restored so that later tests see them unchanged.
    settings.setSound(sound);
    manager.setPlayer(realPlayer);
}

TEST(TWSoundManagerTest, TheBundledSoundsAreShortWaveFiles)
{
    for (const QString &name : {TWSoundClippedName, TWSoundPreviewName, TWSoundSentName}) {
        QFile sound(QStringLiteral(":/sounds/") + name);
        ASSERT_TRUE(sound.open(QIODevice::ReadOnly)) << name.toStdString();
        const QByteArray bytes = sound.readAll();
        // A WAV file begins with "RIFF", then a four-byte size, then "WAVE" at offsets 8 to 11.
        EXPECT_TRUE(bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WAVE") << name.toStdString();
        EXPECT_LT(bytes.size(), 16 * 1024) << name.toStdString();
    }
}
