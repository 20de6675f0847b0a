/*
 * Fills one note's media map and resource list from clips. addMediaWithClip() routes each clip by
 * its kind. An image clip is read whole from its data file. A local web clip contributes the
 * subresources of its archive under the same temporary-file paths its copies are written to. Every
 * entry goes through addMediaInfo() and addResource(), which share one MD5 digest per body.
 */
#include "Models/EvernoteMediaInfoBundler.h"

#include "Models/CreateWebClipTempFileOperation.h"
#include "Models/TWWebArchive.h"
#include "platform/Logging.h"
#include "webcontent/TWDigest.h"

#include <QCoreApplication>
#include <QFile>
#include <QUrl>

namespace {

QString decodedSource(const QString &source)
{
    // Percent-decodes the UTF-8 form: "a%20b.png" becomes "a b.png".
    return QString::fromUtf8(QByteArray::fromPercentEncoding(source.toUtf8()));
}

} // namespace

QString EvernoteMediaInfoBundler::imageSourceWithClip(const TWClip &clip)
{
    const QUrl url = clip.dataURL();
    return url.isEmpty() ? QString() : url.toString(QUrl::FullyEncoded);
}

bool EvernoteMediaInfoBundler::addMediaWithClip(const TWClip &clip)
{
    if (clip.kind() == TWClipKindImage)
        return addMediaWithImageClip(clip);
    if (clip.kind() == TWClipKindWeb) {
        if (clip.url().isNull() || clip.url().startsWith(QLatin1String("file://"))) {
            if (!clip.data().isEmpty())
                addMediaWithWebClip(clip);
        }
    }
    // Only an unreadable image clip fails. Other kinds, remote web clips and web clips without
    // data add nothing and still succeed.
    return true;
}

bool EvernoteMediaInfoBundler::addMediaWithImageClip(const TWClip &clip)
{
    // Read straight into the resource's buffer: an image of megabytes is read once and not copied.
    std::string body;
    QFile file(clip.dataURL().toLocalFile());
    if (!clip.dataURL().isEmpty() && file.open(QIODevice::ReadOnly)) {
        body.resize(size_t(file.size()));
        // A short read clears the body, so it is reported as unreadable, the same as a missing or
        // empty file.
        if (file.read(body.data(), qint64(body.size())) != qint64(body.size()))
            body.clear();
    }
    if (body.empty()) {
        const QString description =
            QCoreApplication::translate("EvernoteMediaInfoBundler", "The image of a clip cannot be read.");
        m_error = platform::Error(EvernoteMediaInfoBundlerErrorDomain, 1,
                                  {{platform::kLocalizedDescriptionKey, description}});
        TW_LOG_ERROR(QStringLiteral("cannot read the image of clip %1").arg(clip.key()));
        return false;
    }
    // fromRawData wraps the string's bytes without copying them; the body is moved only after the
    // digest is taken.
    const QByteArray hash = MD5Digest(QByteArray::fromRawData(body.data(), qsizetype(body.size())));
    addMediaInfo(imageSourceWithClip(clip), hash, clip.imageType());
    addResource(std::move(body), hash, clip.imageType());
    return true;
}

void EvernoteMediaInfoBundler::addMediaWithWebClip(const TWClip &clip)
{
    const std::optional<TWWebArchive> archive = TWWebArchive::fromData(clip.data());
    if (!archive)
        return;
    // The path takes the archive index, not a count of kept entries, so it names the same file the
    // copy writer produced for this entry.
    for (qsizetype index = 0; index < archive->subresources.size(); ++index) {
        const TWWebResource &resource = archive->subresources.at(index);
        if (resource.mimeType.isEmpty() || resource.url.isEmpty() || resource.data.isEmpty())
            continue;
        addMediaWithData(resource.data,
                         CreateWebClipTempFileOperation::temporaryFilePathForResourceAtIndex(
                             int(index), resource.mimeType, clip),
                         resource.mimeType);
    }
}

void EvernoteMediaInfoBundler::addMediaWithData(const QByteArray &data, const QString &source,
                                                const QString &mimeType)
{
    // One digest serves the map (as text) and the resource (as bytes).
    const QByteArray hash = MD5Digest(data);
    addMediaInfo(source, hash, mimeType);
    addResource(data.toStdString(), hash, mimeType);
}

void EvernoteMediaInfoBundler::addMediaInfo(const QString &source, const QByteArray &hash,
                                            const QString &mimeType)
{
    const QVariantMap entry{{EvernoteMediaInfoHashKey, QString::fromLatin1(hash.toHex())},
                            {EvernoteMediaInfoTypeKey, mimeType}};
    m_mediaInfo.insert(source, entry);
    const QString decoded = decodedSource(source);
    // Registered twice only when decoding changes the text; a later source with the same text
    // replaces the entry.
    if (decoded != source)
        m_mediaInfo.insert(decoded, entry);
}

void EvernoteMediaInfoBundler::addResourceWithData(const QByteArray &data, const QString &mimeType)
{
    addResource(data.toStdString(), MD5Digest(data), mimeType);
}

void EvernoteMediaInfoBundler::addResource(std::string body, const QByteArray &hash, const QString &mimeType)
{
    namespace edam = evernote::edam;
    edam::Data data;
    data.__set_bodyHash(hash.toStdString());
    // The size is the body's byte count narrowed to 32 bits, set before the body is moved out.
    data.__set_size(int32_t(body.size()));
    data.body = std::move(body);
    data.__isset.body = true;
    edam::Resource resource;
    // The generated setters copy; the body is an image.
    resource.data = std::move(data);
    resource.__isset.data = true;
    resource.__set_mime(mimeType.toStdString());
    // Width, height and duration are left at zero; no image dimensions are read.
    resource.__set_width(0);
    resource.__set_height(0);
    resource.__set_duration(0);
    resource.__set_active(true);
    resource.__set_updateSequenceNum(0);
    m_resources.push_back(std::move(resource));
}
