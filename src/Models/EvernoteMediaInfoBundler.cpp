#include "Models/EvernoteMediaInfoBundler.h"

#include "Models/CreateWebClipTempFileOperation.h"
#include "Models/TWWebArchive.h"
#include "platform/Logging.h"
#include "webcontent/TWDigest.h"

#include <QCoreApplication>
#include <QUrl>

namespace {

QString decodedSource(const QString &source)
{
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
    return true;
}

bool EvernoteMediaInfoBundler::addMediaWithImageClip(const TWClip &clip)
{
    const QByteArray bytes = clip.data();
    if (bytes.isEmpty()) {
        const QString description =
            QCoreApplication::translate("EvernoteMediaInfoBundler", "The image of a clip cannot be read.");
        m_error = platform::Error(EvernoteMediaInfoBundlerErrorDomain, 1,
                                  {{platform::kLocalizedDescriptionKey, description}});
        TW_LOG_ERROR(QStringLiteral("cannot read the image of clip %1").arg(clip.key()));
        return false;
    }
    addMediaWithData(bytes, imageSourceWithClip(clip), clip.imageType());
    return true;
}

void EvernoteMediaInfoBundler::addMediaWithWebClip(const TWClip &clip)
{
    const std::optional<TWWebArchive> archive = TWWebArchive::fromData(clip.data());
    if (!archive)
        return;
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
    const QVariantMap entry{{EvernoteMediaInfoHashKey, MD5HexDigest(data)},
                            {EvernoteMediaInfoTypeKey, mimeType}};
    m_mediaInfo.insert(source, entry);
    const QString decoded = decodedSource(source);
    if (decoded != source)
        m_mediaInfo.insert(decoded, entry);
    addResourceWithData(data, mimeType);
}

void EvernoteMediaInfoBundler::addResourceWithData(const QByteArray &data, const QString &mimeType)
{
    namespace edam = evernote::edam;
    edam::Data body;
    const QByteArray hash = MD5Digest(data);
    body.__set_bodyHash(hash.toStdString());
    body.__set_size(int32_t(data.size()));
    body.__set_body(data.toStdString());
    edam::Resource resource;
    resource.__set_data(std::move(body));
    resource.__set_mime(mimeType.toStdString());
    resource.__set_width(0);
    resource.__set_height(0);
    resource.__set_duration(0);
    resource.__set_active(true);
    resource.__set_updateSequenceNum(0);
    m_resources.push_back(std::move(resource));
}
