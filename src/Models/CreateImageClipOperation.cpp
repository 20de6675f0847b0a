#include "Models/CreateImageClipOperation.h"

#include "Helpers/TWAnalytics.h"
#include "Models/ImageHelpers.h"
#include "Models/TWDatabaseManager.h"
#include "platform/Logging.h"
#include "webcontent/TWDigest.h"

#include <QBuffer>
#include <QImageReader>

namespace {

QByteArray jpegData(const QImage &image, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    return bytes;
}

} // namespace

CreateImageClipOperation::StoredForm
CreateImageClipOperation::storedFormForPasteboardType(const QString &imageType)
{
    if (imageType.contains(QLatin1String("png")))
        return {QStringLiteral("image/png"), true};
    if (imageType.contains(QLatin1String("jpeg")))
        return {QStringLiteral("image/jpeg"), false};
    if (imageType.contains(QLatin1String("gif")))
        return {QStringLiteral("image/gif"), true};
    if (imageType.contains(QLatin1String("tiff")))
        return {QStringLiteral("image/tiff"), true};
    return {QString(), false};
}

QImage CreateImageClipOperation::imageWithData(const QByteArray &data, const QString &imageType)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Only a JPEG is drawn upright; the other formats are stored as they came, and their thumbnails
    // show what those bytes show.
    reader.setAutoTransform(storedFormForPasteboardType(imageType).mimeType == QLatin1String("image/jpeg"));
    return reader.read();
}

TWClip::Ptr CreateImageClipOperation::createClipWithImage(const QImage &image, const QString &imageType,
                                                          const QByteArray &data,
                                                          const TWClipSession::Ptr &session,
                                                          TWDatabaseManager &databaseManager,
                                                          const std::optional<TWLocation> &location)
{
    if (data.isEmpty() || image.isNull())
        return nullptr;
    StoredForm form = storedFormForPasteboardType(imageType);
    if (form.mimeType.isNull()) {
        TW_LOG_WARN(QStringLiteral("unknown format: convert it into JPEG"));
        form.mimeType = QStringLiteral("image/jpeg");
    }
    const QByteArray bytes = form.keepBytes ? data : jpegData(image, 80);
    if (bytes.isEmpty()) {
        TW_LOG_ERROR(QStringLiteral("cannot encode a %1 image of %2 B").arg(imageType).arg(data.size()));
        return nullptr;
    }

    if (TWClip::Ptr stored = databaseManager.clipWithDigest(MD5HexDigest(bytes))) {
        TW_LOG_INFO(QStringLiteral("image already stored: %1 %2 B").arg(form.mimeType).arg(bytes.size()));
        return stored;
    }

    const int edge = ImageHelpers::kThumbnailMinimumEdge;
    const QByteArray thumbnail = image.width() > edge && image.height() > edge
                                     ? ImageHelpers::thumbnailDataWithImage(image)
                                     : QByteArray();
    TWClip::Ptr clip = databaseManager.createImageClip(bytes, thumbnail, form.mimeType, location, session);
    if (clip) {
        TW_LOG_INFO(QStringLiteral("clip stored: kind=image type=%1 size=%2 B thumbnail=%3 B")
                        .arg(form.mimeType)
                        .arg(bytes.size())
                        .arg(thumbnail.size()));
    } else {
        TW_LOG_ERROR(QStringLiteral("unexpected: clip not created"));
    }
    TWAnalytics::sharedInstance().logEvent(QStringLiteral("clip"),
                                           {{QStringLiteral("kind"), QStringLiteral("image")},
                                            {QStringLiteral("format"), form.mimeType},
                                            {QStringLiteral("size"), qint64(bytes.size())}});
    return clip;
}

void CreateImageClipOperation::createClipWithPasteboard(const TWPasteboardSnapshot &pasteboard,
                                                        TWDatabaseManager &databaseManager,
                                                        TWLocationManager *locationManager)
{
    TWClipSession::Ptr session;
    TWClip::Ptr lastClip;
    int stored = 0;
    const std::optional<TWLocation> location = currentLocation(locationManager);
    for (const TWPasteboardItem &item : pasteboard.itemsWithPasteboardTypes(imagesPasteBoardTypes())) {
        const QString type = item.firstImageType();
        const QByteArray data = item.dataForPasteboardType(type);
        const QImage image = imageWithData(data, type);
        if (image.isNull()) {
            TW_LOG_WARN(QStringLiteral("unreadable %1 image of %2 B skipped").arg(type).arg(data.size()));
            continue;
        }
        TWClip::Ptr clip = createClipWithImage(image, type, data, session, databaseManager, location);
        if (!clip)
            continue;
        lastClip = clip;
        ++stored;
        // Every later image of this change joins the session of the first one.
        if (!session)
            session = TWClipSession::find(clip->sessionId());
    }
    if (stored > 0)
        postDidCreateClip(lastClip);
}
