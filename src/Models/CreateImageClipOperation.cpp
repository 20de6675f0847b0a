#include "Models/CreateImageClipOperation.h"

#include "Helpers/TWAnalytics.h"
#include "Models/ImageHelpers.h"
#include "Models/TWDatabaseManager.h"
#include "platform/Logging.h"
#include "webcontent/TWDigest.h"

#include "platform/DispatchQueue.h"

#include <QBuffer>
#include <QImageReader>

#include <future>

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
    return storeImage(
               data, imageType, [&] { return std::optional<QByteArray>(thumbnailOfDecoded(image)); },
               std::make_shared<QImage>(image), session, databaseManager, location)
        .clip;
}

QByteArray CreateImageClipOperation::thumbnailOfDecoded(const QImage &image)
{
    const int edge = ImageHelpers::kThumbnailMinimumEdge;
    return image.width() > edge && image.height() > edge ? ImageHelpers::thumbnailDataWithImage(image)
                                                         : QByteArray();
}

CreateImageClipOperation::Stored CreateImageClipOperation::storeImage(
    const QByteArray &data, const QString &imageType, const TWDatabaseManager::ThumbnailSource &thumbnail,
    const std::shared_ptr<const QImage> &decoded, const TWClipSession::Ptr &session,
    TWDatabaseManager &databaseManager, const std::optional<TWLocation> &location)
{
    StoredForm form = storedFormForPasteboardType(imageType);
    if (form.mimeType.isNull()) {
        TW_LOG_WARN(QStringLiteral("unknown format: convert it into JPEG"));
        form.mimeType = QStringLiteral("image/jpeg");
    }
    const QByteArray bytes = form.keepBytes ? data : jpegData(*decoded, 80);
    if (bytes.isEmpty()) {
        TW_LOG_ERROR(QStringLiteral("cannot encode a %1 image of %2 B").arg(imageType).arg(data.size()));
        return {};
    }

    const QString digest = MD5HexDigest(bytes);
    if (TWClip::Ptr stored = databaseManager.clipWithDigest(digest)) {
        // Bytes that are no image are skipped even when a row of the same bytes exists.
        if (!thumbnail())
            return {nullptr, true};
        TW_LOG_INFO(QStringLiteral("image already stored: %1 %2 B").arg(form.mimeType).arg(bytes.size()));
        return {stored, false};
    }

    bool unreadable = false;
    TWClip::Ptr clip = databaseManager.createImageClipWithDigest(
        bytes, digest,
        [&] {
            std::optional<QByteArray> made = thumbnail();
            unreadable = !made;
            return made;
        },
        form.mimeType, location, session);
    if (unreadable)
        return {nullptr, true};
    if (clip) {
        TW_LOG_INFO(QStringLiteral("clip stored: kind=image type=%1 size=%2 B thumbnail=%3 B")
                        .arg(form.mimeType)
                        .arg(bytes.size())
                        .arg(clip->thumbnail().size()));
    } else {
        TW_LOG_ERROR(QStringLiteral("unexpected: clip not created"));
    }
    TWAnalytics::sharedInstance().logEvent(QStringLiteral("clip"),
                                           {{QStringLiteral("kind"), QStringLiteral("image")},
                                            {QStringLiteral("format"), form.mimeType},
                                            {QStringLiteral("size"), qint64(bytes.size())}});
    return {clip, false};
}

CreateImageClipOperation::Stored CreateImageClipOperation::createClipWithData(
    const QByteArray &data, const QString &imageType, const TWClipSession::Ptr &session,
    TWDatabaseManager &databaseManager, const std::optional<TWLocation> &location)
{
    if (data.isEmpty())
        return {nullptr, true};
    if (!storedFormForPasteboardType(imageType).keepBytes) {
        // The stored bytes are made from the decoded image: nothing to do before it is decoded.
        const auto image = std::make_shared<const QImage>(imageWithData(data, imageType));
        if (image->isNull())
            return {nullptr, true};
        return storeImage(
            data, imageType, [&] { return std::optional<QByteArray>(thumbnailOfDecoded(*image)); }, image,
            session, databaseManager, location);
    }
    // Bytes stored as they came need no decoded image for their digest, the look-up of a stored
    // twin and their data file: the decode and the thumbnail run meanwhile on another thread.
    auto decoding = std::make_shared<std::promise<std::optional<QByteArray>>>();
    std::shared_future<std::optional<QByteArray>> thumbnail = decoding->get_future().share();
    platform::DispatchQueue::global()->async([decoding, data, imageType] {
        try {
            const QImage image = imageWithData(data, imageType);
            decoding->set_value(image.isNull() ? std::nullopt
                                               : std::optional<QByteArray>(thumbnailOfDecoded(image)));
        } catch (...) {
            decoding->set_exception(std::current_exception());
        }
    });
    return storeImage(
        data, imageType, [&] { return thumbnail.get(); }, nullptr, session, databaseManager, location);
}

void CreateImageClipOperation::createClipWithPasteboard(const TWPasteboardSnapshot &pasteboard,
                                                        TWDatabaseManager &databaseManager,
                                                        TWLocationManager *locationManager)
{
    TWClipSession::Ptr session;
    TWClip::Ptr lastClip;
    const std::optional<TWLocation> location = currentLocation(locationManager);
    for (const TWPasteboardItem &item : pasteboard.itemsWithPasteboardTypes(imagesPasteBoardTypes())) {
        // Every later image of this change joins the session of the first one; read only when there
        // is a later one, so that a single image is told about as soon as it is stored.
        if (lastClip && !session)
            session = TWClipSession::find(lastClip->sessionId());
        const QString type = item.firstImageType();
        const QByteArray data = item.dataForPasteboardType(type);
        const Stored stored = createClipWithData(data, type, session, databaseManager, location);
        if (stored.unreadable) {
            TW_LOG_WARN(QStringLiteral("unreadable %1 image of %2 B skipped").arg(type).arg(data.size()));
            continue;
        }
        if (stored.clip)
            lastClip = stored.clip;
    }
    if (lastClip)
        postDidCreateClip(lastClip);
}
