#include "Models/CreateTextClipOperation.h"

#include "Helpers/TWAnalytics.h"
#include "Models/TWDatabaseManager.h"
#include "platform/Logging.h"
#include "webcontent/TWDigest.h"

bool CreateTextClipOperation::canHandlePasteboard(const TWPasteboardSnapshot &pasteboard)
{
    // Asked on the main thread: a long text is decoded whole only when its start is all blank.
    constexpr qsizetype kStart = 4096;
    if (!pasteboard.stringPrefix(kStart).trimmed().isEmpty())
        return true;
    return pasteboard.isStringLongerThan(kStart) && !pasteboard.string().trimmed().isEmpty();
}

void CreateTextClipOperation::createClipWithPasteboard(const TWPasteboardSnapshot &pasteboard,
                                                       TWDatabaseManager &databaseManager,
                                                       TWLocationManager *locationManager)
{
    // Kept as copied: the digest and the clip are of the text untrimmed.
    const QString text = pasteboard.string();
    const qsizetype size = text.toUtf8().size();
    if (databaseManager.clipWithDigest(MD5HexDigest(text))) {
        TW_LOG_INFO(QStringLiteral("text already stored: %1 B").arg(size));
        return;
    }
    const TWClip::Ptr clip = databaseManager.createTextClip(text, currentLocation(locationManager));
    if (!clip) {
        reportClipNotStored();
        return;
    }
    TW_LOG_INFO(QStringLiteral("clip stored: kind=text size=%1 B").arg(size));
    postDidCreateClip(clip);
    TWAnalytics::sharedInstance().logEvent(QStringLiteral("clip"),
                                           {{QStringLiteral("kind"), QStringLiteral("text")}});
}
