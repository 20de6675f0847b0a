/*
 * Runs one clipboard snapshot through a kind's createClipWithPasteboard inside start(), and posts
 * a notification before and after the work. A thread-local pointer lets the static
 * reportClipNotStored mark whichever operation is running on the calling thread. The catch-all
 * kind logs only the sizes of what it found.
 */
#include "Models/CreateClipOperation.h"

#include "Models/TWLocationManager.h"
#include "platform/Logging.h"
#include "platform/NotificationCenter.h"

CreateClipOperation::CreateClipOperation(TWPasteboardSnapshot pasteboard,
                                         std::shared_ptr<TWDatabaseManager> databaseManager,
                                         TWLocationManager *locationManager)
    : m_pasteboard(std::move(pasteboard)), m_databaseManager(std::move(databaseManager)),
      m_locationManager(locationManager)
{
}

namespace {
// The operation whose work runs on this thread: its kind's store calls report through it.
thread_local CreateClipOperation *runningOnThisThread = nullptr;
} // namespace

void CreateClipOperation::start()
{
    setExecuting(true);
    // The pointer is set before the kind's work, so store code deep inside it can reach this
    // operation without being passed it.
    runningOnThisThread = this;
    platform::NotificationCenter::defaultCenter().post(ClipCreatorWillCreateClipNotification);
    try {
        createClipWithPasteboard(m_pasteboard, *m_databaseManager, m_locationManager);
    } catch (const std::exception &exception) {
        // A kind that throws must not take the queue's worker with it; nothing of it is half-stored,
        // since every store is one transaction.
        TW_LOG_ERROR(
            QStringLiteral("%1 clip failed: %2").arg(kindName(), QString::fromUtf8(exception.what())));
    }
    // The pointer is cleared before finish(), so a later store failure on the same worker thread
    // cannot mark this finished operation.
    runningOnThisThread = nullptr;
    finish();
}

void CreateClipOperation::reportClipNotStored()
{
    TW_LOG_ERROR(QStringLiteral("unexpected: clip not created"));
    // Called outside a running operation, the failure is only logged.
    if (runningOnThisThread)
        runningOnThisThread->m_clipNotStored = true;
}

std::optional<TWLocation> CreateClipOperation::currentLocation(TWLocationManager *locationManager)
{
    // With a null manager the clip carries no location; there is no fallback.
    return locationManager ? locationManager->location() : std::nullopt;
}

void CreateClipOperation::postDidCreateClip(const TWClip::Ptr &clip)
{
    platform::NotificationCenter::defaultCenter().post(ClipCreatorDidCreateClipNotification,
                                                       platform::NotificationObject(clip));
}

void FoundUnsupportedClipOperation::createClipWithPasteboard(const TWPasteboardSnapshot &pasteboard,
                                                             TWDatabaseManager &, TWLocationManager *)
{
    QStringList strings;
    for (const QString &text : pasteboard.strings())
        strings.append(QStringLiteral("%1 B").arg(text.toUtf8().size()));
    QStringList images;
    for (const TWPasteboardItem &item :
         pasteboard.itemsWithPasteboardTypes(TWPasteboard::imagePasteboardTypes())) {
        // Each image item reports only its first image type and the byte size of that type's data.
        const QString type = item.firstImageType();
        images.append(QStringLiteral("%1 %2 B").arg(type).arg(item.dataForPasteboardType(type).size()));
    }
    TW_LOG_WARN(QStringLiteral("unsupported clip: strings=[%1], images=[%2]")
                    .arg(strings.join(QStringLiteral(", ")), images.join(QStringLiteral(", "))));
}
