// The web page kind: a page copied as HTML becomes a web clip with its cleaned XHTML, text, the title
// of its first heading, a thumbnail of its largest image and the page itself as a web archive (the
// clip's data file).
//
// The desktop has no web archives on its clipboard: the archive is made here from the copy's
// "text/html" (decoded by its byte order mark, the charset the copy declares, a meta charset, else
// UTF-8, and kept as UTF-8) and the address the copying program names as its source, when it names
// one (http, https or file; any other counts as none). A page with no address or a file address is a local
// page: the images it shows from local files become the archive's subresources, so that its copies
// (CreateWebClipTempFileOperation) and the note's resources do not depend on files that may go away. Only
// regular files that are PNG, JPEG, GIF or TIFF images are read, within size limits; nothing is fetched.
#pragma once

#include "Models/CreateClipOperation.h"
#include "Models/TWWebArchive.h"

#include <optional>

class CreateWebClipOperation : public CreateClipOperation
{
public:
    using CreateClipOperation::CreateClipOperation;

    // The clipboard holds a page whose main resource has data.
    static bool canHandlePasteboard(const TWPasteboardSnapshot &pasteboard);

    QString kindName() const override { return QStringLiteral("web"); }

    // Limits on the local images a local page's archive takes in.
    static constexpr qint64 kMaxImageSize = 10 * 1024 * 1024;
    static constexpr qint64 kMaxImagesSize = 50 * 1024 * 1024;
    static constexpr int kMaxImageCount = 200;

    // The archive of a copied page (see above).
    static TWWebArchive webArchiveWithPasteboard(const TWPasteboardWebArchive &page);
    // The text of a copied page's bytes: byte order mark, `declaredCharset`, meta charset, UTF-8.
    static QString htmlStringWithData(const QByteArray &data, const QString &declaredCharset);
    // The local images of `html` as subresources, each under its file address, in document order.
    static QList<TWWebResource> localImageResourcesWithHtml(const QString &html, const QString &baseUrl);
    // The MIME type of image bytes by their signature: one of the four image types read from disk
    // ("image/png", "image/jpeg", "image/gif", "image/tiff"), or null.
    static QString imageMimeTypeWithData(const QByteArray &head);

    // The main resource's bytes (UTF-8) as clean XHTML, with `url` as base; null when the cleaner
    // gives none (logged).
    static QString cleanedHtmlWithData(const QByteArray &data, const QString &url);
    // The text of the first heading (levels 1 to 5) of `xhtml` made a title; null when none.
    static QString titleWithHtml(const QString &xhtml);

    // Stores the clip unless one with the XHTML's digest is stored, announces it and has its local
    // images copied; answers the stored clip, or null.
    static TWClip::Ptr createClipWithUrl(const QString &url, const QString &html, const QString &text,
                                         const QString &title, const QByteArray &thumbnail,
                                         const QByteArray &webArchive, TWDatabaseManager &databaseManager,
                                         TWLocationManager *locationManager);

protected:
    void createClipWithPasteboard(const TWPasteboardSnapshot &pasteboard, TWDatabaseManager &databaseManager,
                                  TWLocationManager *locationManager) override;
};

class TWWebArchiveHelpers
{
public:
    // Of the subresources with bytes and a MIME type beginning with "image", the one with the most
    // bytes; none when there is none.
    static std::optional<TWWebResource>
    biggestImageFromSubresources(const QList<TWWebResource> &subresources);
};
