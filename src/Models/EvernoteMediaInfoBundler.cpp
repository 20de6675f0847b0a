#include "Models/EvernoteMediaInfoBundler.h"

#include "VeskDatabase/Utilities/VeskPropertyList.h"
#include "platform/Logging.h"
#include "webcontent/TWDigest.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QUrl>

#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// A folder only this user can enter, created if missing; a folder of that name that belongs to
// somebody else, is a link or is open to others is not used.
bool isPrivateFolder(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    if (mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info;
    if (lstat(native.constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 0077) == 0;
}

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

QString EvernoteMediaInfoBundler::temporaryFilePathForResourceAtIndex(qint64 index, const QString &mimeType,
                                                                      const QString &temporaryPath,
                                                                      const QString &prefix)
{
    const QString subtype = mimeType.mid(mimeType.lastIndexOf(QLatin1Char('/')) + 1);
    return temporaryPath + QStringLiteral("%1_%2.%3").arg(prefix).arg(index).arg(subtype);
}

QString EvernoteMediaInfoBundler::imageSourceForResourceAtIndex(qint64 index, const QString &mimeType,
                                                                const TWClip &clip)
{
    return temporaryFilePathForResourceAtIndex(index, mimeType, temporaryDirectory(), clip.key());
}

QString EvernoteMediaInfoBundler::temporaryDirectory()
{
    static QString folder;
    static std::once_flag once;
    std::call_once(once, [] {
        const QString shared =
            QDir::tempPath() +
            QStringLiteral("/%1-%2").arg(QCoreApplication::applicationName()).arg(geteuid());
        if (isPrivateFolder(shared)) {
            folder = shared + QLatin1Char('/');
            return;
        }
        // Someone else holds the usual name: a fresh folder of this process's own.
        QTemporaryDir own(QDir::tempPath() +
                          QStringLiteral("/%1-XXXXXX").arg(QCoreApplication::applicationName()));
        own.setAutoRemove(false);
        folder = own.path() + QLatin1Char('/');
        TW_LOG_WARN(QStringLiteral("temporary folder %1 is not private, using %2").arg(shared, folder));
    });
    return folder;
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
    const std::optional<QVariant> archive = veskPropertyListValue(clip.data());
    if (!archive)
        return;
    const QVariantList subresources = archive->toMap().value(QStringLiteral("WebSubresources")).toList();
    for (qsizetype index = 0; index < subresources.size(); ++index) {
        const QVariantMap resource = subresources.at(index).toMap();
        const QString mimeType = resource.value(QStringLiteral("WebResourceMIMEType")).toString();
        const QString url = resource.value(QStringLiteral("WebResourceURL")).toString();
        const QByteArray data = resource.value(QStringLiteral("WebResourceData")).toByteArray();
        if (mimeType.isEmpty() || url.isEmpty() || data.isEmpty())
            continue;
        addMediaWithData(data, imageSourceForResourceAtIndex(index, mimeType, clip), mimeType);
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
