#include "ClipboardTestSupport.h"

#include "Helpers/TWAnalytics.h"
#include "Models/CreateImageClipOperation.h"
#include "Models/ImageHelpers.h"
#include "platform/DispatchWorkerPool.h"
#include "webcontent/TWDigest.h"

#include <QScopeGuard>

#include <future>

#include <gtest/gtest.h>

using cliptest::PipelineTest;

namespace {

const QString kPngType = QStringLiteral("image/png");

// Counts the "clip" events reported while it is registered.
class ClipEvents : public TWAnalyticsProvider
{
public:
    void logEvent(const QString &event, const QVariantMap &properties) override
    {
        std::lock_guard lock(mutex);
        if (event == QLatin1String("clip"))
            events.append(properties);
    }
    std::mutex mutex;
    QList<QVariantMap> events;
};

TWPasteboardSnapshot itemsOf(const QList<QPair<QString, QByteArray>> &items)
{
    QList<TWPasteboardItem> list;
    for (const auto &[type, bytes] : items)
        list.append(TWPasteboardItem({type}, {{type, bytes}}));
    return TWPasteboardSnapshot(list, 1);
}

} // namespace

TEST_F(PipelineTest, TheImagesOfOneChangeShareTheSessionOfTheFirst)
{
    apptest::NotificationRecorder recorder(ClipCreatorDidCreateClipNotification);
    clip(itemsOf({{kPngType, cliptest::png(QSize(50, 40), Qt::red)},
                  {QStringLiteral("image/tiff"), cliptest::encoded(cliptest::halves(QSize(60, 60)), "TIFF")},
                  {kPngType, cliptest::png(QSize(70, 40), Qt::green)}}));
    const TWClipSession::List all = sessions();
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all.first()->clipCount(), 3);
    const TWClip::List stored = m_layer->itemsWithSession(*all.first());
    ASSERT_EQ(stored.size(), 3);
    QList<qint64> positions;
    for (const TWClip::Ptr &clip : stored)
        positions.append(clip->position().value_or(-1));
    std::sort(positions.begin(), positions.end());
    EXPECT_EQ(positions, (QList<qint64>{1, 2, 3}));
    // One notification for the change, with its last clip.
    EXPECT_EQ(recorder.names().size(), 1);
}

TEST_F(PipelineTest, OneCopiedImageIsOneClipOfItsFirstTypeWithItsBytesKept)
{
    const QImage image = cliptest::halves(QSize(64, 48));
    const QByteArray pngBytes = cliptest::encoded(image, "PNG");
    // A picture offered in three encodings at once.
    clip(TWPasteboardSnapshot::withData({{QStringLiteral("image/jpeg"), cliptest::encoded(image, "JPEG")},
                                         {kPngType, pngBytes},
                                         {QStringLiteral("image/tiff"), cliptest::encoded(image, "TIFF")}}));
    const TWClip::List stored = clips();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first()->imageType(), kPngType);
    EXPECT_EQ(stored.first()->data(), pngBytes);
    EXPECT_EQ(stored.first()->digest(), MD5HexDigest(pngBytes));
    EXPECT_EQ(logged(QStringLiteral("clip stored: kind=image type=image/png size=%1 B").arg(pngBytes.size())),
              1);
}

TEST_F(PipelineTest, ThumbnailsOnlyForImagesLargerThanThirtyOnBothEdges)
{
    const struct
    {
        QSize size;
        bool thumbnail;
    } cases[] = {
        {QSize(30, 200), false}, {QSize(200, 30), false}, {QSize(31, 31), true}, {QSize(900, 300), true}};
    for (const auto &c : cases) {
        const TWClip::Ptr stored = CreateImageClipOperation::createClipWithImage(
            cliptest::halves(c.size), TWPasteboardTypePNG, cliptest::png(c.size), nullptr, *m_layer,
            std::nullopt);
        ASSERT_TRUE(stored);
        EXPECT_EQ(!stored->thumbnail().isEmpty(), c.thumbnail) << c.size.width() << "x" << c.size.height();
        if (c.thumbnail) {
            const QImage thumbnail = QImage::fromData(stored->thumbnail(), "JPEG");
            EXPECT_EQ(thumbnail.size(), QSize(400, 400));
        }
    }
}

TEST_F(PipelineTest, ThumbnailFillsTheSquareFromTheImagesCentre)
{
    // Red, green and blue thirds: the square cut from the middle is all green.
    QImage image(900, 300, QImage::Format_RGB32);
    image.fill(Qt::green);
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, 300, 300), Qt::red);
    painter.fillRect(QRect(600, 0, 300, 300), Qt::blue);
    painter.end();
    const QImage thumbnail = QImage::fromData(ImageHelpers::thumbnailDataWithImage(image), "JPEG");
    ASSERT_EQ(thumbnail.size(), QSize(400, 400));
    for (const QPoint p : {QPoint(5, 5), QPoint(200, 200), QPoint(394, 394)}) {
        const QColor c = thumbnail.pixelColor(p);
        EXPECT_GT(c.green(), 200) << p.x();
        EXPECT_LT(c.red() + c.blue(), 80) << p.x();
    }
}

TEST_F(PipelineTest, AJpegTurnedByItsOrientationTagIsStoredUpright)
{
    // Stored 40 wide and 20 high, red left; the tag says to turn it clockwise: upright it is 20 wide
    // and 40 high with red on top.
    const QByteArray jpeg = cliptest::jpegWithOrientation(cliptest::halves(QSize(40, 20)), 6);
    clip(TWPasteboardSnapshot::withData({{QStringLiteral("image/jpeg"), jpeg}}));
    const TWClip::List stored = clips();
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored.first()->imageType(), QStringLiteral("image/jpeg"));
    const QImage upright = QImage::fromData(stored.first()->data(), "JPEG");
    ASSERT_EQ(upright.size(), QSize(20, 40));
    EXPECT_GT(upright.pixelColor(10, 5).red(), 200);
    EXPECT_GT(upright.pixelColor(10, 35).blue(), 200);
    // The stored bytes are a fresh encoding, not the tagged original.
    EXPECT_NE(stored.first()->data(), jpeg);

    // Orientation values no camera writes leave the picture as it is stored.
    int width = 50;
    for (const quint16 orientation : {quint16(0), quint16(9), quint16(0xffff)}) {
        width += 2;
        clip(TWPasteboardSnapshot::withData(
            {{QStringLiteral("image/jpeg"),
              cliptest::jpegWithOrientation(cliptest::halves(QSize(width, 20)), orientation)}}));
        const TWClip::List all = clips();
        const bool found = std::any_of(all.begin(), all.end(), [&](const TWClip::Ptr &clip) {
            return QImage::fromData(clip->data(), "JPEG").size() == QSize(width, 20);
        });
        EXPECT_TRUE(found) << orientation;
    }
}

TEST_F(PipelineTest, ADuplicateImageReturnsTheStoredClipAndReportsNothing)
{
    auto events = std::make_shared<ClipEvents>();
    TWAnalytics::sharedInstance().addProvider(events);
    const QByteArray bytes = cliptest::png(QSize(80, 80));
    const QImage image = CreateImageClipOperation::imageWithData(bytes, TWPasteboardTypePNG);
    const TWClip::Ptr first = CreateImageClipOperation::createClipWithImage(image, TWPasteboardTypePNG, bytes,
                                                                            nullptr, *m_layer, std::nullopt);
    ASSERT_TRUE(first);
    const TWClip::Ptr again = CreateImageClipOperation::createClipWithImage(image, TWPasteboardTypePNG, bytes,
                                                                            nullptr, *m_layer, std::nullopt);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->key(), first->key());
    EXPECT_EQ(clips().size(), 1);
    {
        std::lock_guard lock(events->mutex);
        ASSERT_EQ(events->events.size(), 1);
        EXPECT_EQ(events->events.first().value(QStringLiteral("kind")), QStringLiteral("image"));
        EXPECT_EQ(events->events.first().value(QStringLiteral("format")), kPngType);
        EXPECT_EQ(events->events.first().value(QStringLiteral("size")).toLongLong(), bytes.size());
    }

    // A copy of the same image again still tells about its (stored) clip.
    apptest::NotificationRecorder recorder(ClipCreatorDidCreateClipNotification);
    clip(TWPasteboardSnapshot::withData({{kPngType, bytes}}));
    EXPECT_EQ(recorder.names().size(), 1);
    EXPECT_EQ(clips().size(), 1);
    TWAnalytics::sharedInstance().removeProvider(events);
}

TEST_F(PipelineTest, BytesThatAreNoImageAreSkippedAndLeaveNoDataFile)
{
    // Bytes kept as they came are digested and written while they are decoded; bytes made again
    // from the image are decoded first.
    const struct
    {
        const char *name;
        QString type;
        QString logged;
    } cases[] = {
        {"kept as they came", kPngType, QStringLiteral("unreadable public.png image of 13 B skipped")},
        {"made again", QStringLiteral("image/jpeg"),
         QStringLiteral("unreadable public.jpeg image of 13 B skipped")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        clip(TWPasteboardSnapshot::withData({{c.type, "not a picture"}}));
        EXPECT_TRUE(clips().isEmpty());
        EXPECT_TRUE(sessions().isEmpty());
        EXPECT_TRUE(dataFiles().isEmpty());
        EXPECT_EQ(logged(c.logged), 1);
    }

    // A row of the same bytes (stored by another way) does not make them an image.
    const TWClip::Ptr row = m_layer->createImageClip("not a picture", {}, kPngType, std::nullopt);
    ASSERT_TRUE(row);
    apptest::NotificationRecorder recorder(ClipCreatorDidCreateClipNotification);
    clip(TWPasteboardSnapshot::withData({{kPngType, "not a picture"}}));
    EXPECT_EQ(logged(cases[0].logged), 2);
    EXPECT_TRUE(recorder.names().isEmpty());
    EXPECT_EQ(dataFiles(), QStringList{row->dataFilename()});
}

TEST_F(PipelineTest, BytesThatAreNoImageAreSkippedAlsoWhereNoDataFileCanBeWritten)
{
    auto events = std::make_shared<ClipEvents>();
    TWAnalytics::sharedInstance().addProvider(events);
    TWClip::setDataFileDirectoryForTesting(unwritableFolder());
    clip(TWPasteboardSnapshot::withData({{kPngType, "not a picture"}}));
    TWClip::setDataFileDirectoryForTesting(m_dataFolder);
    TWAnalytics::sharedInstance().removeProvider(events);

    EXPECT_EQ(logged(QStringLiteral("unreadable public.png image of 13 B skipped")), 1);
    EXPECT_EQ(logged(QStringLiteral("unexpected: clip not created")), 0);
    std::lock_guard lock(events->mutex);
    EXPECT_TRUE(events->events.isEmpty());
}

// Other work may take every thread the global queue may have (pages being extracted, say): a copied
// image does not wait for one of them to come free.
TEST_F(PipelineTest, AnImageIsStoredWhileTheGlobalQueueHasNoThreadToSpare)
{
    const int cap = platform::dispatch_detail::WorkerPool::threadCap();
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    const auto releaseAll = qScopeGuard([&] { release.set_value(); });
    const auto holding = std::make_shared<std::atomic<int>>(0);
    for (int i = 0; i < cap; ++i) {
        platform::DispatchQueue::global()->async([released, holding] {
            ++*holding;
            released.wait();
        });
    }
    ASSERT_TRUE(testsupport::waitFor([&] { return *holding == cap; }));

    clip(TWPasteboardSnapshot::withData({{kPngType, cliptest::png(QSize(80, 80))}}));
    EXPECT_EQ(clips().size(), 1);
}

TEST(ImageHelpersTest, SizesFollowTheIdiom)
{
    const TWDeviceIdiom before = TWSettings::deviceIdiom();
    TWSettings::setDeviceIdiom(TWDeviceIdiom::Pad);
    EXPECT_EQ(ClipThumbnailHalfSide(), 240);
    EXPECT_EQ(ClipSessionThumbnailSide(), 120);
    EXPECT_EQ(QImage::fromData(ImageHelpers::thumbnailDataWithImage(cliptest::halves(QSize(50, 50))), "JPEG")
                  .size(),
              QSize(480, 480));
    TWSettings::setDeviceIdiom(TWDeviceIdiom::Phone);
    EXPECT_EQ(ClipThumbnailHalfSide(), 200);
    EXPECT_EQ(ClipSessionThumbnailSide(), 100);
    TWSettings::setDeviceIdiom(before);
}
