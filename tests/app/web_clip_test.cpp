// Web pages copied as HTML: the archive made from the copy (decoding, source address, local images),
// the web clip with its title, text and thumbnail, one clip per page, and the image copies of local
// pages (written under their names, removed with their clip, leftovers swept). The last tests copy
// through the real X clipboard from another program that offers several formats at once, as a
// browser does.
#include "AppTestSupport.h"
#include "ClipboardTestSupport.h"

#include "Models/CleanupDatabaseInitializer.h"
#include "Models/CreateWebClipOperation.h"
#include "Models/CreateWebClipTempFileOperation.h"
#include "Models/TWWebArchive.h"
#include "common/SmallFilesystem.h"
#include "common/TestSupport.h"
#include "platform/CaptureSink.h"
#include "platform/Logging.h"
#include "webcontent/TWTidyAllocator.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace webclipstest {

class WebClipTest : public cliptest::PipelineTest
{
public:
    static inline const QString kHtmlType = QStringLiteral("text/html");
    static inline const QString kSourceType = QStringLiteral("text/x-moz-url-priv");
    static inline const QString kTextType = QStringLiteral("text/plain;charset=utf-8");
    static inline const QByteArray kWebPage =
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
        "charset=windows-1252\"></head><body><div><h2>Caf\xe9 of the week</h2>"
        "<p>The best coffee in town.</p><img src=\"/img/cup.png\"/></div></body></html>";

    static QByteArray encodedImage(int width, int height, const char *format)
    {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, format);
        return bytes;
    }

    void SetUp() override
    {
        PipelineTest::SetUp();
        CreateWebClipTempFileOperation::setTemporaryDirectoryForTesting(m_images);
        QDir().mkpath(m_files);
    }
    void TearDown() override
    {
        waitForCopies();
        PipelineTest::TearDown();
        CreateWebClipTempFileOperation::setTemporaryDirectoryForTesting(QString());
    }

    bool waitForCopies()
    {
        return testsupport::waitFor(
            [] { return CreateWebClipTempFileOperation::sharedQueue().operationCount() == 0; });
    }
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = QDir(m_files).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }
    static QString fileAddress(const QString &path)
    {
        return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
    }

    // A page showing local images: a PNG (the biggest), a JPEG, and what must never be read: an SVG,
    // text named like an image, a pipe, a missing file, an image on the web.
    QByteArray localPage()
    {
        const QString png = writeFile(QStringLiteral("big picture.png"), encodedImage(200, 120, "PNG"));
        const QString jpeg = writeFile(QStringLiteral("small.jpg"), encodedImage(40, 40, "JPEG"));
        const QString svg =
            writeFile(QStringLiteral("drawing.svg"), "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
        const QString fake = writeFile(QStringLiteral("secret.png"), "not an image at all");
        const QString pipe = QDir(m_files).filePath(QStringLiteral("pipe.png"));
        EXPECT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
        return QStringLiteral("<html><body><h1>Local notes</h1><p>Written at home.</p>"
                              "<img src=\"%1\"/><img src=\"%2\"/><img src=\"%3\"/><img src=\"%4\"/>"
                              "<img src=\"%5\"/><img src=\"%6\"/><img src=\"https://example.com/web.png\"/>"
                              "<img src=\"%1\"/></body></html>")
            .arg(fileAddress(png), fileAddress(jpeg), fileAddress(svg), fileAddress(fake), fileAddress(pipe),
                 fileAddress(QDir(m_files).filePath(QStringLiteral("missing.png"))))
            .toUtf8();
    }
    QStringList copies() const { return QDir(m_images).entryList(QDir::Files, QDir::Name); }

    const QString m_images = m_dir.path(QStringLiteral("WebClipImages"));
    const QString m_files = m_dir.path(QStringLiteral("pictures"));
    quint64 m_changes = 100;
};

} // namespace webclipstest

using webclipstest::WebClipTest;

TEST(WebClipDecoding, ByteOrderMarkThenDeclaredCharsetThenMetaCharsetThenUTF8)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        QString declared;
    };
    const QString expected = QStringLiteral("<p>caf\u00e9</p>");
    QByteArray utf16le("\xff\xfe", 2), utf16be("\xfe\xff", 2);
    for (QChar c : expected) {
        utf16le.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
        utf16be.append(char(c.unicode() >> 8)).append(char(c.unicode() & 0xff));
    }
    const Case cases[] = {
        {"UTF-8 byte order mark", "\xef\xbb\xbf<p>caf\xc3\xa9</p>", QStringLiteral("windows-1252")},
        {"UTF-16LE byte order mark", utf16le, QString()},
        {"UTF-16BE byte order mark", utf16be, QString()},
        {"declared by the copy", "<p>caf\xe9</p>", QStringLiteral("iso-8859-1")},
        {"meta charset", "<meta charset=\"windows-1252\"><p>caf\xe9</p>", QString()},
        {"meta http-equiv",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\"><p>caf\xe9</p>",
         QString()},
        {"UTF-8 when nothing is said", "<p>caf\xc3\xa9</p>", QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(CreateWebClipOperation::htmlStringWithData(c.bytes, c.declared).endsWith(expected));
    }

    // A copy declares its charset by offering the type with it; the archive keeps the page as UTF-8.
    const std::optional<TWPasteboardWebArchive> page =
        TWPasteboardSnapshot::withData({{QStringLiteral("text/html"), "<p>caf\xe9</p>"},
                                        {QStringLiteral("text/html;charset=ISO-8859-1"), "<p>caf\xe9</p>"}})
            .webArchive();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->textEncodingName, QStringLiteral("ISO-8859-1"));
    // A source address that is no page's is no address.
    TWPasteboardWebArchive scripted = *page;
    scripted.url = QStringLiteral("javascript:alert(1)");
    EXPECT_TRUE(CreateWebClipOperation::webArchiveWithPasteboard(scripted).mainResource->url.isNull());
    const TWWebArchive archive = CreateWebClipOperation::webArchiveWithPasteboard(*page);
    EXPECT_EQ(QString::fromUtf8(archive.mainResource->data), expected);
    EXPECT_EQ(archive.mainResource->textEncodingName, QStringLiteral("UTF-8"));
}

TEST_F(WebClipTest, ACopiedPageBecomesOneWebClipInTheSessionOfItsAddress)
{
    apptest::NotificationRecorder recorder(ClipCreatorDidCreateClipNotification);
    const QString address = QStringLiteral("https://news.example.com/coffee");
    const auto copyPage = [&](const QByteArray &text) {
        return clip(TWPasteboardSnapshot::withData(
            {{kHtmlType, kWebPage}, {kSourceType, address.toUtf8() + "\nCoffee"}, {kTextType, text}},
            ++m_changes));
    };
    const auto operation = copyPage("  Caf\xc3\xa9 of the week\n\n\nThe best   coffee in town. ");
    ASSERT_TRUE(operation);
    EXPECT_EQ(operation->kindName(), QStringLiteral("web"));

    ASSERT_EQ(clips().size(), 1);
    const TWClip::Ptr clip = clips().first();
    EXPECT_EQ(clip->kind(), TWClipKindWeb);
    EXPECT_EQ(clip->url(), address);
    EXPECT_EQ(clip->text(), QStringLiteral("Caf\u00e9 of the week\nThe best coffee in town."));
    EXPECT_TRUE(clip->html().contains(QStringLiteral("<h2>Caf&eacute; of the week</h2>")))
        << clip->html().toStdString();
    EXPECT_TRUE(clip->html().contains(QStringLiteral("https://news.example.com/img/cup.png")))
        << "addresses made absolute against the source";
    EXPECT_TRUE(clip->thumbnail().isEmpty()) << "nothing is fetched for a thumbnail";
    const TWClipSession::Ptr session = TWClipSession::find(clip->sessionId());
    ASSERT_TRUE(session);
    EXPECT_EQ(session->url(), address);
    EXPECT_EQ(session->title(), QStringLiteral("Caf\u00e9 of the week")) << "the first heading";

    // The data file is the archive: the page as UTF-8 under its address, no subresources.
    const std::optional<TWWebArchive> archive = TWWebArchive::fromData(clip->data());
    ASSERT_TRUE(archive && archive->mainResource);
    EXPECT_EQ(archive->mainResource->url, address);
    EXPECT_EQ(archive->mainResource->mimeType, kHtmlType);
    EXPECT_EQ(archive->mainResource->textEncodingName, QStringLiteral("UTF-8"));
    EXPECT_TRUE(QString::fromUtf8(archive->mainResource->data).contains(QStringLiteral("Caf\u00e9")));
    EXPECT_TRUE(archive->subresources.isEmpty());

    // The same page again (other text beside it) is the same XHTML: no second clip, no announcement.
    copyPage("other words");
    EXPECT_EQ(clips().size(), 1);
    EXPECT_EQ(recorder.names().size(), 1);

    // Another page from the same address joins its session.
    this->clip(TWPasteboardSnapshot::withData(
        {{kHtmlType, "<p>A second part of the article.</p>"}, {kSourceType, address.toUtf8()}}, ++m_changes));
    ASSERT_EQ(clips().size(), 2);
    EXPECT_EQ(sessions().size(), 1);
    EXPECT_EQ(TWClipSession::find(clip->sessionId())->clipCount(), 2);
    waitForCopies();
    EXPECT_TRUE(copies().isEmpty()) << "a page from the web has no copies";
}

// Copied pages the repair gives up on (here: any page, under a cap nothing fits) are kept each as a
// clip of its own, with its archive and text: none is taken for another one already stored.
TEST_F(WebClipTest, CopiedPagesTheRepairGivesUpOnAreEachKept)
{
    const testsupport::ScopedSetting<size_t> noFixedRoom(TWTidyAllocator::fixedBytes, 0);
    const testsupport::ScopedSetting<size_t> noRoomPerByte(TWTidyAllocator::bytesPerInputByte, 0);
    const QByteArray pages[] = {"<p>The first page.</p>", "<p>The second page.</p>"};
    for (const QByteArray &page : pages)
        clip(TWPasteboardSnapshot::withData({{kHtmlType, page}, {kTextType, page.mid(3, page.size() - 7)}},
                                            ++m_changes));

    ASSERT_EQ(clips().size(), 2);
    QStringList texts;
    for (const TWClip::Ptr &stored : clips()) {
        EXPECT_TRUE(stored->html().isEmpty());
        texts << stored->text();
        const std::optional<TWWebArchive> archive = TWWebArchive::fromData(stored->data());
        ASSERT_TRUE(archive && archive->mainResource);
        EXPECT_TRUE(archive->mainResource->data.contains(stored->text().toUtf8()));
    }
    texts.sort();
    EXPECT_EQ(texts, QStringList({QStringLiteral("The first page."), QStringLiteral("The second page.")}));
}

TEST_F(WebClipTest, PageSourceAsTextAndAPageWithoutHeadings)
{
    clip(TWPasteboardSnapshot::withData({{kHtmlType, "<p>No heading here.</p>"},
                                         {kTextType, "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0\"><p>"}},
                                        ++m_changes));
    ASSERT_EQ(clips().size(), 1);
    EXPECT_EQ(clips().first()->text(), QString());
    EXPECT_TRUE(clips().first()->url().isEmpty());
    EXPECT_TRUE(TWClipSession::find(clips().first()->sessionId())->title().isEmpty());
}

TEST_F(WebClipTest, ALocalPageKeepsItsLocalImagesAndShowsThemFromCopies)
{
    const QByteArray page = localPage();
    for (int copy = 0; copy < 2; ++copy) {
        // From two file addresses; each starts a session of its own.
        const QByteArray pageAddress =
            fileAddress(QDir(m_files).filePath(QStringLiteral("page-%1.html").arg(copy))).toUtf8();
        QByteArray html = page;
        if (copy == 1)
            html.replace("Written at home.", "Written at home, again.");
        clip(TWPasteboardSnapshot::withData({{kHtmlType, html}, {kSourceType, pageAddress}}, ++m_changes));
    }
    ASSERT_EQ(clips().size(), 2);
    EXPECT_EQ(sessions().size(), 2);
    waitForCopies();

    QStringList expected;
    for (const TWClip::Ptr &clip : clips()) {
        const std::optional<TWWebArchive> archive = TWWebArchive::fromData(clip->data());
        ASSERT_TRUE(archive);
        // The PNG and the JPEG, once each, in page order; nothing else was read.
        ASSERT_EQ(archive->subresources.size(), 2);
        EXPECT_EQ(archive->subresources.at(0).mimeType, QStringLiteral("image/png"));
        EXPECT_EQ(archive->subresources.at(0).url,
                  fileAddress(QDir(m_files).filePath(QStringLiteral("big picture.png"))));
        EXPECT_EQ(archive->subresources.at(1).mimeType, QStringLiteral("image/jpeg"));
        QFile png(QDir(m_files).filePath(QStringLiteral("big picture.png")));
        ASSERT_TRUE(png.open(QIODevice::ReadOnly));
        EXPECT_EQ(archive->subresources.at(0).data, png.readAll());
        EXPECT_FALSE(clip->thumbnail().isEmpty()) << "from the biggest image";
        EXPECT_EQ(TWClipSession::find(clip->sessionId())->title(), QStringLiteral("Local notes"));
        expected << QStringLiteral("%1_0.png").arg(clip->key())
                 << QStringLiteral("%1_1.jpeg").arg(clip->key());
        EXPECT_EQ(QFile(QDir(m_images).filePath(QStringLiteral("%1_0.png").arg(clip->key()))).size(),
                  archive->subresources.at(0).data.size());
    }
    expected.sort();
    EXPECT_EQ(copies(), expected);
    struct stat folder
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(m_images).constData(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u) << "the folder is private";

    // A clip's copies go with it.
    const TWClip::Ptr first = clips().first();
    m_layer->deleteSession(*TWClipSession::find(first->sessionId()));
    EXPECT_TRUE(testsupport::waitFor([&] { return copies().size() == 2; }));
    for (const QString &name : copies())
        EXPECT_FALSE(name.startsWith(first->key()));

    // Leftovers of clips that are gone are swept at start; copies of stored clips stay.
    QFile leftover(QDir(m_images).filePath(QStringLiteral("0F1E2D3C-0000-4000-8000-000000000000_3.gif")));
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.close();
    CleanupDatabaseInitializer::removeLeftoverWebClipImages();
    EXPECT_EQ(copies().size(), 2);
    EXPECT_FALSE(leftover.exists());
}

// The image copies of a local page written on a full disk: none is left empty (the page would show
// a broken image with nothing said); the log says which could not be written and why.
TEST_F(WebClipTest, ImageCopiesOnAFullDiskAreNeverLeftEmpty)
{
    testsupport::SmallFilesystem disk(m_images, 1);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a small filesystem here (needs root)";
    const QByteArray page = localPage();
    const QByteArray pageAddress = fileAddress(QDir(m_files).filePath(QStringLiteral("page.html"))).toUtf8();
    disk.fill();
    auto capture = platform::Logging::setUpForTesting();
    clip(TWPasteboardSnapshot::withData({{kHtmlType, page}, {kSourceType, pageAddress}}, ++m_changes));
    ASSERT_EQ(clips().size(), 1);
    ASSERT_TRUE(waitForCopies());
    for (const QString &name : copies()) {
        if (name != QLatin1String("filler")) {
            EXPECT_GT(QFileInfo(QDir(m_images).filePath(name)).size(), 0) << name.toStdString();
        }
    }
    platform::Logging::flush();
    int reported = 0;
    for (const QString &line : capture->lines())
        reported += line.contains(QStringLiteral("cannot write the copy of image")) &&
                    line.contains(QStringLiteral("No space left on device"));
    EXPECT_EQ(reported, 2) << "the PNG and the JPEG";
    platform::Logging::setUpForTesting();
}

// A copied page names any path it likes: what is not a regular file is never even opened (opening a
// device can act on it: a tape rewinds, a watchdog starts), whether named itself or through a link.
TEST_F(WebClipTest, WhatIsNotARegularFileIsNeverOpened)
{
    const QString pipe = QDir(m_files).filePath(QStringLiteral("pipe.png"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString link = QDir(m_files).filePath(QStringLiteral("link.png"));
    ASSERT_TRUE(QFile::link(pipe, link));
    const QString png = writeFile(QStringLiteral("real.png"), encodedImage(40, 40, "PNG"));
    const QString pngLink = QDir(m_files).filePath(QStringLiteral("real-link.png"));
    ASSERT_TRUE(QFile::link(png, pngLink));

    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, QFile::encodeName(pipe).constData(), IN_OPEN), 0);
    const QList<TWWebResource> images = CreateWebClipOperation::localImageResourcesWithHtml(
        QStringLiteral("<html><body><img src=\"%1\"/><img src=\"%2\"/><img src=\"%3\"/></body></html>")
            .arg(fileAddress(pipe), fileAddress(link), fileAddress(pngLink)),
        QString());
    char events[4096];
    const ssize_t got = ::read(watch, events, sizeof events);
    ::close(watch);
    EXPECT_EQ(got, -1) << "the pipe was opened";
    // A link to a regular image is still an image of the page.
    ASSERT_EQ(images.size(), 1);
    EXPECT_EQ(images.first().mimeType, QStringLiteral("image/png"));
}

// Copied HTML names any file it likes: a picture file is read for the note only when the copy says
// that its page is itself a file (Firefox's source format); a copy that names no page, or a page on
// the web, reads nothing. The header some Chromium versions put before their HTML names a page on the
// web, but a page's own script can write it too: a file it names makes no local page.
TEST_F(WebClipTest, LocalPicturesAreReadOnlyForAPageThatIsAFile)
{
    const QString scan = writeFile(QStringLiteral("passport-scan.png"), encodedImage(60, 40, "PNG"));
    const QByteArray html = "<html><body><h1>Travel</h1><p>Documents for the trip.</p><img src=\"" +
                            fileAddress(scan).toUtf8() + "\"></body></html>";
    const QByteArray filePage = fileAddress(QDir(m_files).filePath(QStringLiteral("trip.html"))).toUtf8();
    const QByteArray webPage = "https://travel.example.com/documents";
    struct Case
    {
        const char *name;
        QList<QPair<QString, QByteArray>> formats;
        QString url;
        qsizetype pictures;
    };
    const Case cases[] = {
        {"no source address", {{kHtmlType, html}}, QString(), 0},
        {"Firefox, a page on the web",
         {{kHtmlType, html}, {kSourceType, webPage}},
         QString::fromUtf8(webPage),
         0},
        {"Firefox, a file", {{kHtmlType, html}, {kSourceType, filePage}}, QString::fromUtf8(filePage), 1},
        {"Chromium's header, a page on the web",
         {{kHtmlType, "Version:0.9\r\nStartHTML:0000000105\r\nEndHTML:0000000999\r\nSourceURL:" + webPage +
                          "\r\n" + html}},
         QString::fromUtf8(webPage),
         0},
        {"Chromium's header, a file",
         {{kHtmlType, "Version:0.9\r\nSourceURL:" + filePage + "\r\n" + html}},
         QString(),
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<TWPasteboardWebArchive> page =
            TWPasteboardSnapshot::withData(c.formats).webArchive();
        ASSERT_TRUE(page);
        const TWWebArchive archive = CreateWebClipOperation::webArchiveWithPasteboard(*page);
        EXPECT_EQ(archive.mainResource->url, c.url);
        EXPECT_EQ(archive.subresources.size(), c.pictures);
        // The header is no part of the page.
        EXPECT_TRUE(QString::fromUtf8(archive.mainResource->data).startsWith(QStringLiteral("<html>")));
    }
}

// ---- through the real X clipboard

namespace webclipstest {

class WebClipClipboardTest : public WebClipTest
{
public:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X display";
        WebClipTest::SetUp();
        m_pasteboard = std::make_unique<TWPasteboard>();
    }
    void TearDown() override
    {
        if (!m_pasteboard)
            return;
        m_pasteboard.reset();
        WebClipTest::TearDown();
    }

    // Copies `formats` from another program and clips what the clipboard then holds.
    std::shared_ptr<CreateClipOperation> copyAndClip(const QList<QPair<QString, QByteArray>> &formats)
    {
        const quint64 before = m_pasteboard->changeCount();
        cliptest::ClipboardOwner owner(m_dir.path(), formats);
        EXPECT_TRUE(testsupport::waitFor([&] {
            return m_pasteboard->changeCount() != before &&
                   cliptest::layerHoldsCopyOf(*m_pasteboard, formats.first().first);
        }));
        return clip(m_pasteboard->snapshot());
    }

    std::unique_ptr<TWPasteboard> m_pasteboard;
};

} // namespace webclipstest

using webclipstest::WebClipClipboardTest;

TEST_F(WebClipClipboardTest, APageCopiedByABrowserIsOneWebClipInTheSessionOfItsAddress)
{
    const QString address = QStringLiteral("https://news.example.com/coffee");
    // Firefox names the source in UTF-16.
    QByteArray source;
    for (QChar c : address + QStringLiteral("\nCoffee"))
        source.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
    const QList<QPair<QString, QByteArray>> page{
        {kHtmlType, kWebPage}, {kSourceType, source}, {kTextType, "Caf\xc3\xa9 of the week"}};
    const auto operation = copyAndClip(page);
    ASSERT_TRUE(operation);
    EXPECT_EQ(operation->kindName(), QStringLiteral("web"));
    ASSERT_EQ(clips().size(), 1);
    EXPECT_EQ(clips().first()->url(), address);
    ASSERT_EQ(sessions().size(), 1);
    EXPECT_EQ(sessions().first()->url(), address);
    EXPECT_EQ(sessions().first()->title(), QStringLiteral("Caf\u00e9 of the week"));

    // Something else in between, then the same page again: no second web clip.
    ASSERT_TRUE(cliptest::xclipCopy("a few words", QStringLiteral("UTF8_STRING")));
    // Until the new owner's formats arrive, Qt may still list the page's (their bytes already the text).
    ASSERT_TRUE(testsupport::waitFor([&] {
        const TWPasteboardSnapshot snapshot = m_pasteboard->snapshot();
        return snapshot.string() == QStringLiteral("a few words") && !snapshot.webArchive();
    }));
    clip(m_pasteboard->snapshot());
    copyAndClip(page);
    int web = 0;
    for (const TWClip::Ptr &clip : clips())
        web += clip->kind() == TWClipKindWeb;
    EXPECT_EQ(web, 1);
    EXPECT_EQ(clips().size(), 2);
}

// What Debian's Chromium puts on the X clipboard for a copy of a page read from disk: its HTML with
// the page's own relative addresses, and the page's address in a format of its own.
TEST_F(WebClipClipboardTest, AFilePageCopiedByChromiumKeepsItsPictures)
{
    const QString picture = writeFile(QStringLiteral("harbour.png"), encodedImage(60, 40, "PNG"));
    const QByteArray page = fileAddress(QDir(m_files).filePath(QStringLiteral("page.html"))).toUtf8();
    copyAndClip({{kHtmlType, "<h1 style=\"color: rgb(0, 0, 0);\">Harbour</h1><p>Boats in the harbour.</p>"
                             "<img src=\"harbour.png\" style=\"color: rgb(0, 0, 0);\">"},
                 {QStringLiteral("chromium/x-source-url"), page},
                 {kTextType, "Harbour\nBoats in the harbour."}});
    ASSERT_EQ(clips().size(), 1);
    const TWClip::Ptr clip = clips().first();
    EXPECT_EQ(clip->url(), QString::fromUtf8(page));
    const std::optional<TWWebArchive> archive = TWWebArchive::fromData(clip->data());
    ASSERT_TRUE(archive);
    ASSERT_EQ(archive->subresources.size(), 1);
    EXPECT_EQ(archive->subresources.first().url, fileAddress(picture));
}

TEST_F(WebClipClipboardTest, APageWithoutAddressMakesItsOwnSessionAndReadsNoFile)
{
    copyAndClip({{kHtmlType, localPage()}});
    ASSERT_EQ(clips().size(), 1);
    const TWClip::Ptr clip = clips().first();
    EXPECT_EQ(clip->kind(), TWClipKindWeb);
    EXPECT_TRUE(clip->url().isEmpty());
    ASSERT_EQ(sessions().size(), 1);
    EXPECT_EQ(sessions().first()->key(), clip->sessionId());
    waitForCopies();
    EXPECT_TRUE(copies().isEmpty());
}
