/*
 * The web kind: a page the clipboard offers as a web archive becomes a web clip.
 * createClipWithPasteboard decodes the page's bytes to HTML, builds an archive with that HTML
 * re-encoded as UTF-8 as its main resource, and adds pictures read from disk only when the page's
 * own address is a local file. It then cleans the HTML to XHTML, takes a title from the first
 * heading and a thumbnail from the biggest image. createClipWithUrl stores the clip unless a clip
 * with the cleaned HTML's digest exists, then tells about it, writes its temporary file and logs
 * the event.
 */
#include "Models/CreateWebClipOperation.h"

#include "Helpers/TWAnalytics.h"
#include "Helpers/TWTextHelpers.h"
#include "Models/CreateWebClipTempFileOperation.h"
#include "Models/FetcherOperationManager.h"
#include "Models/ImageHelpers.h"
#include "Models/TWDatabaseManager.h"
#include "platform/Logging.h"
#include "webcontent/TWDigest.h"
#include "webcontent/TWENMLHelper.h"
#include "webcontent/TWHTMLCleaner.h"
#include "webcontent/TWHTMLDocument.h"

#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kWebClipHtmlType = QStringLiteral("text/html");

// The charset a page names in its head: <meta charset="x"> or the http-equiv form.
QString metaCharset(const QByteArray &data)
{
    // The lazy match takes the first charset name in a tag, quoted or not; the bytes are read as
    // Latin-1 so each byte is one character and an ASCII name is found whatever the page's
    // encoding.
    static const QRegularExpression pattern(
        QStringLiteral(R"(<meta\b[^>]*?\bcharset\s*=\s*["']?\s*([A-Za-z0-9_.:\-]+))"),
        QRegularExpression::CaseInsensitiveOption);
    // Browsers look no further than the first kilobytes either.
    const QRegularExpressionMatch match = pattern.match(QString::fromLatin1(data.left(4096)));
    return match.hasMatch() ? match.captured(1) : QString();
}

// Reads a local image for a page's archive: a regular file (never a device or pipe, which could
// block or never end), no larger than `limit`, whose bytes are one of the image types. Null otherwise.
// The path is looked at before it is opened, since opening a device can act on it (a tape rewinds, a
// watchdog starts); the opened file must then be the one looked at, or the path changed in between.
QByteArray readLocalImage(const QString &path, qint64 limit, QString *mimeType)
{
    // The path in the file system's own encoding, for the POSIX calls below.
    const QByteArray name = QFile::encodeName(path);
    struct stat named
    {
    };
    // stat follows a symbolic link, so a link to a regular file passes; anything else is refused
    // before it is opened.
    if (::stat(name.constData(), &named) != 0 || !S_ISREG(named.st_mode))
        return {};
    // O_NONBLOCK keeps open from waiting should a pipe be put at the path after stat; O_CLOEXEC
    // keeps the descriptor out of child processes.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    struct stat status
    {
    };
    // The same device and inode prove the opened file is the one stat looked at; an empty file and
    // one over the limit are refused, so once a limit of 0 is passed every later file is refused.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_dev != named.st_dev ||
        status.st_ino != named.st_ino || status.st_size > limit || status.st_size == 0) {
        ::close(fd);
        return {};
    }
    QFile file;
    // On success QFile owns the descriptor and closes it on every later return; only a failed open
    // needs the manual close.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return {};
    }
    // peek leaves the position at the start, so the read below still gets the whole file,
    // signature included.
    const QByteArray head = file.peek(8);
    *mimeType = CreateWebClipOperation::imageMimeTypeWithData(head);
    if (mimeType->isNull())
        return {};
    // One byte more than the limit is asked for: a file that grew after fstat reads past it and is
    // refused, e.g. limit 1000 and 1001 bytes read gives null.
    QByteArray bytes = file.read(limit + 1);
    return bytes.size() > limit ? QByteArray() : bytes;
}

// Only a copy that says its page is itself a file may have its pictures read from disk: a copy that
// names no page (a program other than a browser, or a browser whose source format is not read) may
// name any file it likes in its markup.
bool isLocalPageAddress(const QString &url)
{
    return !url.isEmpty() && QUrl(url).isLocalFile();
}

} // namespace

bool CreateWebClipOperation::canHandlePasteboard(const TWPasteboardSnapshot &pasteboard)
{
    const std::optional<TWPasteboardWebArchive> page = pasteboard.webArchive();
    return page && !page->data.isEmpty();
}

QString CreateWebClipOperation::htmlStringWithData(const QByteArray &data, const QString &declaredCharset)
{
    // Decodes the bytes after a byte order mark of `bomSize` bytes in the encoding the mark names.
    const auto withBom = [&](QStringConverter::Encoding encoding, int bomSize) {
        QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
        return QString(decoder(QByteArrayView(data).sliced(bomSize)));
    };
    // A byte order mark wins over any declared or meta charset.
    if (data.startsWith("\xef\xbb\xbf"))
        return withBom(QStringConverter::Utf8, 3);
    if (data.startsWith("\xff\xfe"))
        return withBom(QStringConverter::Utf16LE, 2);
    if (data.startsWith("\xfe\xff"))
        return withBom(QStringConverter::Utf16BE, 2);
    // The clipboard's declared charset comes first; the page's meta tag only when it names none.
    QString charset = declaredCharset;
    if (charset.isEmpty())
        charset = metaCharset(data);
    // Strict in the named charset (UTF-8 when none), by detection when that fails; a page that
    // neither decodes is still a page: UTF-8 with replacement characters.
    QString text = FetcherOperationManager::stringWithData(data, charset);
    if (text.isNull())
        text = QString::fromUtf8(data);
    return text;
}

QString CreateWebClipOperation::imageMimeTypeWithData(const QByteArray &head)
{
    // Only these signatures count, so any other image type (WebP, SVG and the rest) gives null and
    // is not read; 8 bytes cover the longest one.
    if (head.startsWith("\x89PNG\r\n\x1a\n"))
        return QStringLiteral("image/png");
    if (head.startsWith("\xff\xd8\xff"))
        return QStringLiteral("image/jpeg");
    if (head.startsWith("GIF87a") || head.startsWith("GIF89a"))
        return QStringLiteral("image/gif");
    if (head.startsWith(QByteArrayView("II*\0", 4)) || head.startsWith(QByteArrayView("MM\0*", 4)))
        return QStringLiteral("image/tiff");
    return {};
}

QList<TWWebResource> CreateWebClipOperation::localImageResourcesWithHtml(const QString &html,
                                                                         const QString &baseUrl)
{
    QList<TWWebResource> resources;
    const std::unique_ptr<TWHTMLDocument> document = TWHTMLDocument::initWithHTMLString(html);
    // HTML that does not parse gives no pictures rather than a failure.
    if (!document)
        return resources;
    const QUrl base(baseUrl);
    QSet<QString> seen;
    qint64 total = 0;
    for (const TWXMLNode &image : document->queryWithXPath(QStringLiteral("//img[@src]"))) {
        // The cap counts pictures actually read, not img tags looked at.
        if (resources.size() >= kMaxImageCount)
            break;
        const QUrl source = base.resolved(QUrl(image.attribute(QStringLiteral("src")).trimmed()));
        // Only local files with no host: a file address naming a host, a network share, is
        // skipped.
        if (!source.isLocalFile() || !source.host().isEmpty())
            continue;
        // Without the fragment, "a.png#x" and "a.png" are read once.
        const QString address = source.adjusted(QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
        if (seen.contains(address))
            continue;
        seen.insert(address);
        QString mimeType;
        // Each read is limited by the per-picture size and by what the total size still allows.
        const QByteArray bytes =
            readLocalImage(source.toLocalFile(), qMin(kMaxImageSize, kMaxImagesSize - total), &mimeType);
        // A refused or unreadable picture stays in `seen`, so a repeat of it is not tried again.
        if (bytes.isEmpty())
            continue;
        total += bytes.size();
        resources.append(TWWebResource{bytes, address, mimeType, QString(), QString()});
    }
    return resources;
}

TWWebArchive CreateWebClipOperation::webArchiveWithPasteboard(const TWPasteboardWebArchive &page)
{
    const QString html = htmlStringWithData(page.data, page.textEncodingName);
    // Only a page's own kind of address is kept: a copy that names a script or data address as its
    // source would put it in the session's address and the page's links.
    const QString scheme = QUrl(page.url).scheme();
    const bool pageAddress = scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
                             scheme == QLatin1String("file");
    // A page under any other scheme gets no address, and so no local pictures and no analytics
    // address.
    const QString url = pageAddress ? page.url : QString();
    TWWebArchive archive;
    // The HTML is re-encoded, so the main resource's encoding is UTF-8 whatever the page's charset
    // was.
    archive.mainResource =
        TWWebResource{html.toUtf8(), url, kWebClipHtmlType, QStringLiteral("UTF-8"), QString()};
    if (isLocalPageAddress(url))
        archive.subresources = localImageResourcesWithHtml(html, url);
    return archive;
}

QString CreateWebClipOperation::cleanedHtmlWithData(const QByteArray &data, const QString &url)
{
    QString diagnostics;
    platform::Error error;
    // The main resource's bytes are UTF-8 because webArchiveWithPasteboard made them so; a
    // cleaning error is only logged and the cleaner's result is used as it stands.
    const QString xhtml = TWHTMLCleaner::xhtmlWithHtml(QString::fromUtf8(data), url, &diagnostics, &error);
    if (!error.isNull()) {
        if (!diagnostics.isEmpty()) {
            TW_LOG_ERROR(QStringLiteral("error cleaning html: %1, diagnostic message: %2")
                             .arg(error.localizedDescription(), diagnostics));
        } else {
            TW_LOG_ERROR(QStringLiteral("error cleaning html: %1").arg(error.localizedDescription()));
        }
    }
    return xhtml;
}

QString CreateWebClipOperation::titleWithHtml(const QString &xhtml)
{
    if (xhtml.isEmpty())
        return {};
    platform::Error error;
    const std::unique_ptr<TWHTMLDocument> document = TWHTMLDocument::initWithHTMLString(xhtml, &error);
    if (!document) {
        if (!error.isNull())
            TW_LOG_ERROR(QStringLiteral("Error parsing HTML: %1").arg(error.localizedDescription()));
        return {};
    }
    // The XPath union returns nodes in document order, so this is the first heading in the page,
    // not the one of highest level.
    const TWXMLNode heading =
        document->queryWithXPath(QStringLiteral("//h1 | //h2 | //h3 | //h4 | //h5")).firstObject();
    if (heading.isNull())
        return {};
    const QString text = heading.text();
    if (text.isEmpty())
        return {};
    const QString title = TWENMLHelper::titleStringWithString(text);
    // An empty title comes back as a null string, like every other case without a title.
    return title.isEmpty() ? QString() : title;
}

void CreateWebClipOperation::createClipWithPasteboard(const TWPasteboardSnapshot &pasteboard,
                                                      TWDatabaseManager &databaseManager,
                                                      TWLocationManager *locationManager)
{
    const std::optional<TWPasteboardWebArchive> page = pasteboard.webArchive();
    if (!page || page->data.isEmpty())
        return;
    QString text = TWTextHelpers::cleanupTextClip(pasteboard.string());
    const TWWebArchive archive = webArchiveWithPasteboard(*page);
    const QString url = archive.mainResource->url;
    const QString html = cleanedHtmlWithData(archive.mainResource->data, url);
    const QByteArray archiveBytes = archive.data();
    // The copy's text was the page's source.
    if (text.startsWith(QLatin1String("<!DOCTYPE html PUBLIC")))
        text = QString();

    QByteArray thumbnail;
    // Subresources exist only for a local page, so only such a page gets a thumbnail.
    if (const std::optional<TWWebResource> image =
            TWWebArchiveHelpers::biggestImageFromSubresources(archive.subresources)) {
        const QImage decoded = QImage::fromData(image->data);
        const int edge = ImageHelpers::kThumbnailMinimumEdge;
        // Both edges must exceed the minimum: a banner whose short side is at or below it gets no
        // thumbnail.
        if (decoded.width() > edge && decoded.height() > edge)
            thumbnail = ImageHelpers::thumbnailDataWithImage(decoded);
    }
    const QString title = titleWithHtml(html);
    // The stored text is never null: a copy whose text was the page's source is stored with empty
    // text.
    createClipWithUrl(url, html, text.isNull() ? QString(QLatin1String("")) : text, title, thumbnail,
                      archiveBytes, databaseManager, locationManager);
}

TWClip::Ptr CreateWebClipOperation::createClipWithUrl(const QString &url, const QString &html,
                                                      const QString &text, const QString &title,
                                                      const QByteArray &thumbnail,
                                                      const QByteArray &webArchive,
                                                      TWDatabaseManager &databaseManager,
                                                      TWLocationManager *locationManager)
{
    const QByteArray bytes = html.toUtf8();
    // The digest is of the cleaned HTML, so a page copied again that cleans to the same markup is
    // skipped; the log gives only its size.
    if (databaseManager.clipWithDigest(MD5HexDigest(html))) {
        TW_LOG_INFO(QStringLiteral("page already stored: %1 B").arg(bytes.size()));
        return nullptr;
    }
    TWClip::Ptr clip = databaseManager.createWebClip(url, html, text, title, thumbnail,
                                                     currentLocation(locationManager), webArchive);
    // A null clip means the store refused it, which the user is told of.
    if (!clip) {
        reportClipNotStored();
        return nullptr;
    }
    TW_LOG_INFO(QStringLiteral("clip stored: kind=web size=%1 B archive=%2 B thumbnail=%3 B")
                    .arg(bytes.size())
                    .arg(webArchive.size())
                    .arg(thumbnail.size()));
    postDidCreateClip(clip);
    // The temporary file is made only once the clip is stored and announced.
    CreateWebClipTempFileOperation::createTempFileForWebClip(clip);
    if (!url.isEmpty()) {
        TWAnalytics::sharedInstance().logEvent(
            QStringLiteral("clip"),
            {{QStringLiteral("kind"), QStringLiteral("web")}, {QStringLiteral("url"), url}});
    }
    return clip;
}

std::optional<TWWebResource>
TWWebArchiveHelpers::biggestImageFromSubresources(const QList<TWWebResource> &subresources)
{
    // The match is case-sensitive: a type starting with "image" in any other case is skipped.
    static const QRegularExpression imageType(QStringLiteral("^image"));
    const TWWebResource *biggest = nullptr;
    for (const TWWebResource &resource : subresources) {
        if (resource.data.isEmpty() || !imageType.match(resource.mimeType).hasMatch())
            continue;
        // A strict comparison keeps the first of images of equal size.
        if (!biggest || resource.data.size() > biggest->data.size())
            biggest = &resource;
    }
    // The found resource is copied out, so the result does not depend on the list outliving it.
    return biggest ? std::optional<TWWebResource>(*biggest) : std::nullopt;
}
