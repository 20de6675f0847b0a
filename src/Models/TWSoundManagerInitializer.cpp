#include "Models/TWSoundManagerInitializer.h"

#include "Models/TWSoundManager.h"
#include "platform/NotificationCenter.h"

namespace {
// Posted by the collection screen and the note creation operation.
const QString kWillPreviewClipNotification =
    QStringLiteral("ClipCollectionViewControllerWillPreviewClipNotification");
const QString kNoteDidCompleteNotification = QStringLiteral("CreateNoteOperationDidCompletedNotification");
} // namespace

void TWSoundManagerInitializer::run()
{
    // Desktop audio has no session categories to choose: sounds always mix with other audio, as
    // the ambient category asks. The observers stay for the life of the process.
    platform::NotificationCenter &center = platform::NotificationCenter::defaultCenter();
    center.addObserver(kWillPreviewClipNotification, nullptr,
                       [](const platform::Notification &) { playPreview(); });
    center.addObserver(kNoteDidCompleteNotification, nullptr,
                       [](const platform::Notification &) { playSent(); });
}

void TWSoundManagerInitializer::playPreview()
{
    TWSoundManager::defaultSoundManager().playSoundWithName(TWSoundPreviewName);
}

void TWSoundManagerInitializer::playSent()
{
    TWSoundManager::defaultSoundManager().playSoundWithName(TWSoundSentName);
}
