#include "Models/CreateURLClipOperation.h"

#include "Models/TWDatabaseManager.h"
#include "platform/Logging.h"
#include "webcontent/TWDigest.h"

#include <QRegularExpression>

bool CreateURLClipOperation::isURLString(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral(
        R"((^(http|https):\/\/[a-z0-9]+([\-\.]{1}[a-z0-9]+)*\.[a-z]{2,5}(([0-9]{1,5})?\/.*)?$))"));
    return pattern.match(text).hasMatch() && QUrl(text, QUrl::StrictMode).isValid();
}

bool CreateURLClipOperation::canHandlePasteboard(const TWPasteboardSnapshot &pasteboard)
{
    return !pasteboard.url().isEmpty() || isURLString(pasteboard.string());
}

QString CreateURLClipOperation::urlStringWithPasteboard(const TWPasteboardSnapshot &pasteboard)
{
    const QUrl url = pasteboard.url();
    return url.isEmpty() ? pasteboard.string() : url.toString(QUrl::FullyEncoded);
}

void CreateURLClipOperation::createClipWithPasteboard(const TWPasteboardSnapshot &pasteboard,
                                                      TWDatabaseManager &, TWLocationManager *locationManager)
{
    createClipWithUrl(urlStringWithPasteboard(pasteboard), currentLocation(locationManager));
}

TWClip::Ptr CreateURLClipOperation::createClipWithUrl(const QString &urlString,
                                                      const std::optional<TWLocation> &location)
{
    TWDatabaseManager &layer = *databaseManager();
    // A web clip made from an address carries the address's digest, so an address clipped before is
    // skipped here too.
    if (layer.clipWithDigest(MD5HexDigest(urlString))) {
        TW_LOG_INFO(QStringLiteral("address already stored: %1 B").arg(urlString.toUtf8().size()));
        return nullptr;
    }
    const TWClip::Ptr placeholder = layer.createURLClip(urlString, location);
    if (!placeholder) {
        TW_LOG_ERROR(QStringLiteral("unexpected: clip not created"));
        return nullptr;
    }
    TW_LOG_INFO(QStringLiteral("clip stored: kind=url size=%1 B").arg(urlString.toUtf8().size()));
    postDidCreateClip(placeholder);
    fetchAndExtractURLClip(placeholder);
    return placeholder;
}

void CreateURLClipOperation::fetchAndExtractURLClip(const TWClip::Ptr &) {}
