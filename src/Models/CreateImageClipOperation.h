// The image kind: each copied image becomes one image clip with a stored thumbnail, and the images of
// one clipboard change share the session of the first. An image already stored (same bytes digest)
// is not stored again: the stored clip stands in for it, and its session is the one the later images
// of the same change join.
//
// One item of the clipboard is one image: of the types an item offers, the first of PNG, JPEG, TIFF
// and GIF is taken (a copied picture is often offered in several encodings at once, and each would
// otherwise become a clip of its own).
#pragma once

#include "Models/CreateClipOperation.h"
#include "Models/TWClipSession.h"
#include "Models/TWDatabaseManager.h"

#include <QImage>

class CreateImageClipOperation : public CreateClipOperation
{
public:
    using CreateClipOperation::CreateClipOperation;

    // The clipboard offers an image.
    static bool canHandlePasteboard(const TWPasteboardSnapshot &pasteboard) { return pasteboard.hasImages(); }
    static const QStringList &imagesPasteBoardTypes() { return TWPasteboard::imagePasteboardTypes(); }

    QString kindName() const override { return QStringLiteral("image"); }

    // The MIME type stored for a pasteboard image type, and whether its bytes are stored as they came
    // (PNG, GIF, TIFF) or re-encoded from the decoded image (JPEG, which is stored upright).
    struct StoredForm
    {
        QString mimeType;
        bool keepBytes = true;
    };
    static StoredForm storedFormForPasteboardType(const QString &imageType);

    // The decoded image of `data` (a JPEG turned upright by its orientation tag); null when the bytes
    // are no image this program can read.
    static QImage imageWithData(const QByteArray &data, const QString &imageType);

    // Stores one image in `session` (a new session when null) and answers the stored clip, the clip
    // already stored with the same digest, or null when the store refused it.
    static TWClip::Ptr createClipWithImage(const QImage &image, const QString &imageType,
                                           const QByteArray &data, const TWClipSession::Ptr &session,
                                           TWDatabaseManager &databaseManager,
                                           const std::optional<TWLocation> &location);

    // What storing one copied image came to: the stored clip (or the one stored before with the same
    // bytes), null when the store refused it; `unreadable` when the bytes are no image, and then
    // nothing is stored and no data file is left.
    struct Stored
    {
        TWClip::Ptr clip;
        bool unreadable = false;
    };
    // Stores the copied bytes `data` of `imageType` as createClipWithImage() does, decoding them on
    // the way.
    static Stored createClipWithData(const QByteArray &data, const QString &imageType,
                                     const TWClipSession::Ptr &session, TWDatabaseManager &databaseManager,
                                     const std::optional<TWLocation> &location);

protected:
    void createClipWithPasteboard(const TWPasteboardSnapshot &pasteboard, TWDatabaseManager &databaseManager,
                                  TWLocationManager *locationManager) override;

private:
    // The stored thumbnail of a decoded image: empty for one too small to need it.
    static QByteArray thumbnailOfDecoded(const QImage &image);
    // `decoded` is needed (and given) only for a form whose bytes are made from the image.
    static Stored storeImage(const QByteArray &data, const QString &imageType,
                             const TWDatabaseManager::ThumbnailSource &thumbnail,
                             const std::shared_ptr<const QImage> &decoded, const TWClipSession::Ptr &session,
                             TWDatabaseManager &databaseManager, const std::optional<TWLocation> &location);
};
