#include "Models/CreateImageClipOperation.h"

#include "Helpers/TWAnalytics.h"
#include "Models/ImageHelpers.h"
#include "Models/TWDatabaseManager.h"
#include "platform/DispatchQueue.h"
#include "platform/Logging.h"
#include "webcontent/TWDigest.h"

#include <QBuffer>
#include <QImageReader>
#include <QScopeGuard>

#include <atomic>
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

// A piece of work offered to another thread that its asker may still do itself: whoever takes it
// first runs it, so that the asker never waits for a thread that is not running it yet.
template <class T> class TakenOnce
{
public:
    explicit TakenOnce(std::function<T()> work)
        : m_work(std::move(work)), m_result(m_done.get_future().share())
    {
    }
    // Runs the work unless it was taken before.
    void runIfFree()
    {
        if (m_taken.exchange(true))
            return;
        try {
            m_done.set_value(m_work());
        } catch (...) {
            m_done.set_exception(std::current_exception());
        }
    }
    // The result, run here when nobody has started it yet; an exception of the work is thrown here.
    T get()
    {
        runIfFree();
        return m_result.get();
    }
    // Gives up a result nobody needs: a run already started ends before this returns, and none
    // starts any more.
    void settle()
    {
        if (m_taken.exchange(true))
            m_result.wait();
    }

private:
    const std::function<T()> m_work;
    std::atomic<bool> m_taken{false};
    std::promise<T> m_done;
    const std::shared_future<T> m_result;
};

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
        reportClipNotStored();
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
    // twin and their data file: the decode and the thumbnail run meanwhile on another thread. When
    // no thread has taken them by the time the thumbnail is needed (the global queue is busy), this
    // thread makes it itself; and nothing started here runs on once the image is done with.
    using Decode = TakenOnce<std::optional<QByteArray>>;
    const auto decode = std::make_shared<Decode>([data, imageType]() -> std::optional<QByteArray> {
        const QImage image = imageWithData(data, imageType);
        if (image.isNull())
            return std::nullopt;
        return thumbnailOfDecoded(image);
    });
    platform::DispatchQueue::global()->async([decode] { decode->runIfFree(); });
    const auto settle = qScopeGuard([&] { decode->settle(); });
    return storeImage(
        data, imageType, [&] { return decode->get(); }, nullptr, session, databaseManager, location);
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
