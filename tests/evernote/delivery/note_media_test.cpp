// The note's resources and the media-info map: which clips bring images, under which addresses, and
// that the page's image sources and the map's keys agree.
#include "DeliveryTestSupport.h"

#include "Models/CreateWebClipTempFileOperation.h"
#include "Models/TWWebArchive.h"
#include "webcontent/TWDigest.h"
#include "webcontent/TWENMLConverter.h"

using namespace deliverytest;

class NoteMedia : public DeliveryTest
{
public:
    static TWWebResource resource(const QString &mime, const QString &url, const QByteArray &data)
    {
        TWWebResource resource;
        resource.mimeType = mime;
        resource.url = url;
        resource.data = data;
        return resource;
    }
    TWClip::Ptr webClip(const QString &url, const QList<TWWebResource> &subresources)
    {
        TWWebArchive archive;
        archive.mainResource = resource("text/html", "file:///page.html", "<p>page</p>");
        archive.subresources = subresources;
        return layer().createWebClip(url, "<p>page</p>", "page", "Page", {}, std::nullopt, archive.data());
    }
};

TEST_F(NoteMedia, ALocalWebClipBringsEveryUsableSubresource)
{
    const QByteArray css("body { color: red }");
    const QByteArray png("png bytes");
    const TWClip::Ptr clip = webClip(QString(), {resource("text/css", "file:///s.css", css),
                                                 resource("image/png", "file:///no-data.png", {}),
                                                 resource("image/png", "file:///i.png", png)});
    EvernoteMediaInfoBundler bundler;
    ASSERT_TRUE(bundler.addMediaWithClip(*clip));

    const QString folder = CreateWebClipTempFileOperation::temporaryDirectory();
    const QString imageKey = folder + clip->key() + "_2.png";
    EXPECT_EQ(CreateWebClipTempFileOperation::temporaryFilePathForResourceAtIndex(2, "image/png", *clip),
              imageKey);
    EXPECT_EQ(bundler.mediaInfo().value(imageKey).toMap(),
              (QVariantMap{{"hash", MD5HexDigest(png)}, {"type", "image/png"}}));
    EXPECT_TRUE(bundler.mediaInfo().contains(folder + clip->key() + "_0.css"));
    EXPECT_EQ(bundler.mediaInfo().size(), 2);
    ASSERT_EQ(bundler.resources().size(), 2u);
    EXPECT_EQ(bundler.resources()[0].mime, "text/css");
    EXPECT_EQ(QByteArray::fromStdString(bundler.resources()[1].data.bodyHash), MD5Digest(png));
    EXPECT_TRUE(bundler.resources()[1].active);
}

TEST_F(NoteMedia, OnlyImageClipsAndLocalWebClipsBringMedia)
{
    const QList<TWWebResource> images{resource("image/png", "file:///i.png", "png")};
    struct Case
    {
        const char *name;
        TWClip::Ptr clip;
        size_t resources;
    };
    const Case cases[] = {
        {"web clip without address", webClip(QString(), images), 1},
        {"web clip with a file address", webClip("file:///home/me/page.html", images), 1},
        {"web clip from the web", webClip("https://example.com/", images), 0},
        {"file scheme in capitals", webClip("FILE:///home/me/page.html", images), 0},
        {"file address with one slash", webClip("file:/home/me/page.html", images), 0},
        {"text clip", layer().createTextClip("text", std::nullopt), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(c.clip, nullptr);
        EvernoteMediaInfoBundler bundler;
        EXPECT_TRUE(bundler.addMediaWithClip(*c.clip));
        EXPECT_EQ(bundler.resources().size(), c.resources);
    }
}

// The page writes each image clip's address encoded; the converter looks it up decoded first. Both
// forms are keys, so a data folder with a space or accented letters loses no image; two clips with
// the same bytes are two entries with one hash.
TEST_F(NoteMedia, ImageAddressesWithSpacesAndAccentsFindTheirResources)
{
    TWClip::setDataFileDirectoryForTesting(m_dir.path(QStringLiteral("Mes clips é")));
    const TWClip::Ptr a = layer().createImageClip("same bytes", {}, "image/png", std::nullopt);
    const TWClip::Ptr b = layer().createImageClip("same bytes", {}, "image/png", std::nullopt);
    EvernoteMediaInfoBundler bundler;
    ASSERT_TRUE(bundler.addMediaWithClip(*a));
    ASSERT_TRUE(bundler.addMediaWithClip(*b));

    const QString source = EvernoteMediaInfoBundler::imageSourceWithClip(*a);
    EXPECT_TRUE(source.startsWith(QStringLiteral("file:///")));
    EXPECT_TRUE(source.contains(QStringLiteral("%20")));
    EXPECT_TRUE(bundler.mediaInfo().contains(source));
    const QString decoded = QString::fromUtf8(QByteArray::fromPercentEncoding(source.toUtf8()));
    EXPECT_TRUE(decoded.contains(QStringLiteral("Mes clips é")));
    EXPECT_TRUE(bundler.mediaInfo().contains(decoded));
    EXPECT_EQ(bundler.resources().size(), 2u);
    EXPECT_EQ(bundler.resources()[0].data.bodyHash, bundler.resources()[1].data.bodyHash);

    const QString enml =
        TWENMLConverter::enmlWithHtml(pageOf({a, b}), QString(), bundler.mediaInfo(), false, false);
    EXPECT_EQ(enml.count(QStringLiteral("<en-media")), 2) << enml.toStdString();
    EXPECT_TRUE(enml.contains(MD5HexDigest(QByteArray("same bytes"))));
    TWClip::setDataFileDirectoryForTesting(m_dataFolder);
}
