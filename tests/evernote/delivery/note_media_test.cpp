// The note's resources and the media-info map: which clips bring images, under which addresses, and
// that the page's image sources and the map's keys agree.
#include "DeliveryTestSupport.h"

#include "Models/CreateWebClipOperation.h"
#include "Models/CreateWebClipTempFileOperation.h"
#include "Models/TWWebArchive.h"
#include "webcontent/TWDigest.h"
#include "webcontent/TWENMLConverter.h"

#include <QBuffer>
#include <QDir>
#include <QImage>

using namespace deliverytest;

// Fixture with builders for web resources and for web clips made from an archive.
class NoteMedia : public DeliveryTest
{
public:
    // A resource with the given type, address and bytes; an empty `data` makes a resource with no
    // bytes.
    static TWWebResource resource(const QString &mime, const QString &url, const QByteArray &data)
    {
        TWWebResource resource;
        resource.mimeType = mime;
        resource.url = url;
        resource.data = data;
        return resource;
    }
    // The archive always has the same HTML main resource; only the subresources and the clip's
    // address vary. The serialized archive is handed to createWebClip.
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
    // Index 0 is the style sheet, 1 an image with no bytes, 2 an image with bytes.
    const TWClip::Ptr clip = webClip(QString(), {resource("text/css", "file:///s.css", css),
                                                 resource("image/png", "file:///no-data.png", {}),
                                                 resource("image/png", "file:///i.png", png)});
    EvernoteMediaInfoBundler bundler;
    ASSERT_TRUE(bundler.addMediaWithClip(*clip));

    const QString folder = CreateWebClipTempFileOperation::temporaryDirectory();
    // Keys carry the subresource's index in the archive, not its place among the kept ones: the
    // image is at index 2, so its key ends in "_2.png" although only two resources are kept.
    const QString imageKey = folder + clip->key() + "_2.png";
    EXPECT_EQ(CreateWebClipTempFileOperation::temporaryFilePathForResourceAtIndex(2, "image/png", *clip),
              imageKey);
    // The map's hash is the hex MD5 of the bytes, while the resource's bodyHash below holds the
    // raw digest.
    EXPECT_EQ(bundler.mediaInfo().value(imageKey).toMap(),
              (QVariantMap{{"hash", MD5HexDigest(png)}, {"type", "image/png"}}));
    EXPECT_TRUE(bundler.mediaInfo().contains(folder + clip->key() + "_0.css"));
    // The image with no bytes gets neither a key nor a resource, which leaves two of each.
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
        // Adding succeeds even when the clip brings no resource.
        EXPECT_TRUE(bundler.addMediaWithClip(*c.clip));
        EXPECT_EQ(bundler.resources().size(), c.resources);
    }
}

// The page writes each image clip's address encoded; the converter looks it up decoded first. Both
// forms are keys, so a data folder with a space or accented letters loses no image; two clips with
// the same bytes are two entries with one hash.
TEST_F(NoteMedia, ImageAddressesWithSpacesAndAccentsFindTheirResources)
{
    // A data folder whose path has a space and an accented letter, so the encoded and decoded
    // addresses differ; it is set back at the end.
    TWClip::setDataFileDirectoryForTesting(m_dir.path(QStringLiteral("Mes clips é")));
    // Both clips hold the same bytes.
    const TWClip::Ptr a = layer().createImageClip("same bytes", {}, "image/png", std::nullopt);
    const TWClip::Ptr b = layer().createImageClip("same bytes", {}, "image/png", std::nullopt);
    EvernoteMediaInfoBundler bundler;
    ASSERT_TRUE(bundler.addMediaWithClip(*a));
    ASSERT_TRUE(bundler.addMediaWithClip(*b));

    // The address the page uses, percent-encoded, so the space comes out as %20.
    const QString source = EvernoteMediaInfoBundler::imageSourceWithClip(*a);
    EXPECT_TRUE(source.startsWith(QStringLiteral("file:///")));
    EXPECT_TRUE(source.contains(QStringLiteral("%20")));
    EXPECT_TRUE(bundler.mediaInfo().contains(source));
    // The same address decoded, the form the converter tries first.
    const QString decoded = QString::fromUtf8(QByteArray::fromPercentEncoding(source.toUtf8()));
    EXPECT_TRUE(decoded.contains(QStringLiteral("Mes clips é")));
    EXPECT_TRUE(bundler.mediaInfo().contains(decoded));
    EXPECT_EQ(bundler.resources().size(), 2u);
    // Same bytes give the same hash, yet two resources are kept.
    EXPECT_EQ(bundler.resources()[0].data.bodyHash, bundler.resources()[1].data.bodyHash);

    // Converting the page of both clips with this map gives one en-media element per clip.
    const QString enml =
        TWENMLConverter::enmlWithHtml(pageOf({a, b}), QString(), bundler.mediaInfo(), false, false);
    EXPECT_EQ(enml.count(QStringLiteral("<en-media")), 2) << enml.toStdString();
    EXPECT_TRUE(enml.contains(MD5HexDigest(QByteArray("same bytes"))));
    TWClip::setDataFileDirectoryForTesting(m_dataFolder);
}

// A page copied from disk shows its pictures from files: the note carries each as a resource and
// shows it where the page did. A copy that names no page reads no file: its note carries no picture.
TEST_F(NoteMedia, PicturesOfALocalPageShowInTheNoteWhereThePageHadThem)
{
    // A real PNG, so the page's picture is a decodable image.
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && image.save(&buffer, "PNG"));
    // A folder whose name has a space, so the picture's file address carries an encoded character.
    ASSERT_TRUE(QDir().mkpath(m_dir.path(QStringLiteral("page folder"))));
    const QString picture = m_dir.path(QStringLiteral("page folder/harbour.png"));
    QFile file(picture);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(png) == png.size());
    file.close();
    // The picture sits between two paragraphs whose positions in the note mark where it must
    // appear.
    const QByteArray html = "<html><body><h1>Harbour</h1><p>Boats before the picture.</p><img src=\"" +
                            QUrl::fromLocalFile(picture).toEncoded() +
                            "\"><p>Nets after the picture.</p></body></html>";

    const struct
    {
        const char *what;
        QByteArray pageAddress; // as the copying program names it; none when empty
        size_t pictures;
    } copies[] = {
        {"no address", {}, 0},
        {"file address", QUrl::fromLocalFile(m_dir.path(QStringLiteral("page folder/page.html"))).toEncoded(),
         1},
    };
    for (const auto &copy : copies) {
        SCOPED_TRACE(copy.what);
        QList<QPair<QString, QByteArray>> data{{QStringLiteral("text/html"), html},
                                        {QStringLiteral("text/plain;charset=utf-8"), "Harbour"}};
        // The page's address is offered under this type only when the copy names one.
        if (!copy.pageAddress.isEmpty())
            data.append({QStringLiteral("text/x-moz-url-priv"), copy.pageAddress});
        CreateWebClipOperation operation(TWPasteboardSnapshot::withData(data), m_layer, nullptr);
        // The lines right after expect the clip to exist as soon as start() returns.
        operation.start();
        const TWClip::List clips = TWClip::all();
        // One clip each round, because the previous round's session was sent and removed.
        ASSERT_EQ(clips.size(), 1);
        TWClipSession::Ptr session = TWClipSession::find(clips.first()->sessionId());
        ASSERT_TRUE(session);
        // A session failed with the rate-limit kind is one the manager's start sends again; once
        // sent, the session is removed, which the wait below watches for.
        session->setErrorKind(TWClipSessionErrorKindRateLimit);
        layer().updateSession(*session, TWClipSessionStateFailed);

        const size_t sent = sentNotes().size();
        manager(false, true).start();
        // The send and the removal get up to 20 seconds.
        ASSERT_TRUE(testsupport::waitFor([&] { return reload(*session) == nullptr; }, std::chrono::seconds(20)));
        ASSERT_EQ(sentNotes().size(), sent + 1);
        const edam::Note note = sentNotes().back();
        // The copy with no page address brings no resource; the one with a file address brings the
        // picture.
        ASSERT_EQ(note.resources.size(), copy.pictures);
        const QString content = QString::fromStdString(note.content);
        EXPECT_EQ(size_t(content.count(QStringLiteral("<en-media"))), copy.pictures) << note.content;
        const qsizetype before = content.indexOf(QStringLiteral("Boats before the picture."));
        const qsizetype after = content.indexOf(QStringLiteral("Nets after the picture."));
        // The text keeps its order whether or not a picture is present.
        EXPECT_TRUE(before >= 0 && before < after) << note.content;
        if (copy.pictures == 1) {
            EXPECT_EQ(QByteArray::fromStdString(note.resources[0].data.body), png);
            // The en-media element is found by the hex MD5 of the PNG and must fall between the
            // two paragraphs.
            const qsizetype media =
                content.indexOf(QStringLiteral("<en-media hash=\"%1\"").arg(MD5HexDigest(png)));
            EXPECT_TRUE(before < media && media < after) << note.content;
        }
        // The queue is drained before the manager is reset, so none of this round's work carries
        // into the next.
        ASSERT_TRUE(testsupport::waitFor([&] { return m_manager->queue().operationCount() == 0; }));
        m_manager.reset();
    }
}
