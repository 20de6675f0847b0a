/*
 * Writes, names and sweeps the image copies of local web clips in one per-user folder.
 * temporaryDirectory() fixes the folder once and tries to create it on first use. Every path
 * helper, the writer in main() and both removers go through it, so a folder set by
 * setTemporaryDirectoryForTesting() redirects all of them. main() runs on the shared queue and
 * names each copy by the clip key and the subresource's index in the archive; the removers later
 * split that name back at its last underscore.
 */
#include "Models/CreateWebClipTempFileOperation.h"

#include "Models/TWWebArchive.h"
#include "platform/FileWrite.h"
#include "platform/Logging.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QStandardPaths>
#include <QUrl>

#include <mutex>

namespace {

std::mutex g_directoryMutex;
QString g_directory; // guarded by g_directoryMutex; with its trailing separator
// Set before the attempt, so a failed creation is logged once and not retried until the folder is
// set again for a test.
bool g_directoryMade = false;

} // namespace

QString CreateWebClipTempFileOperation::temporaryDirectory()
{
    std::lock_guard lock(g_directoryMutex);
    if (g_directory.isNull()) {
        g_directory = QDir(QStandardPaths::writableLocation(QStandardPaths::CacheLocation))
                          .filePath(QStringLiteral("WebClipImages")) +
                      QLatin1Char('/');
    }
    if (!g_directoryMade) {
        g_directoryMade = true;
        // Used as if it existed: writes into it then fail one by one, each logged by its writer.
        if (!QDir().mkpath(g_directory) ||
            !QFile::setPermissions(g_directory, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
            TW_LOG_ERROR(QStringLiteral("cannot make the folder of web clip images: %1").arg(g_directory));
    }
    return g_directory;
}

void CreateWebClipTempFileOperation::setTemporaryDirectoryForTesting(const QString &folder)
{
    std::lock_guard lock(g_directoryMutex);
    // Adds the separator so paths can be joined by plain concatenation: "/tmp/x" becomes
    // "/tmp/x/". A null folder brings back the cache-folder default on the next call.
    g_directory = folder.isNull() || folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    g_directoryMade = false;
}

QString CreateWebClipTempFileOperation::temporaryFilePathForResourceAtIndex(int index,
                                                                            const QString &mimeType,
                                                                            const TWClip &clip)
{
    return temporaryFilePathForResourceAtIndex(index, mimeType, temporaryDirectory(), clip.key());
}

QString CreateWebClipTempFileOperation::temporaryFilePathForResourceAtIndex(int index,
                                                                            const QString &mimeType,
                                                                            const QString &temporaryPath,
                                                                            const QString &prefix)
{
    // With no "/" the index is -1, so the whole type becomes the extension. Example: index 2,
    // "image/jpeg" and prefix "K1" give "<folder>K1_2.jpeg".
    const QString subtype = mimeType.mid(mimeType.lastIndexOf(QLatin1Char('/')) + 1);
    return temporaryPath + QStringLiteral("%1_%2.%3").arg(prefix, QString::number(index), subtype);
}

platform::OperationQueue &CreateWebClipTempFileOperation::sharedQueue()
{
    // Allocated once and never deleted.
    static platform::OperationQueue *queue = new platform::OperationQueue;
    return *queue;
}

std::shared_ptr<CreateWebClipTempFileOperation>
CreateWebClipTempFileOperation::createTempFileForWebClip(const TWClip::Ptr &clip)
{
    auto operation = std::make_shared<CreateWebClipTempFileOperation>(clip);
    sharedQueue().addOperation(operation);
    return operation;
}

bool CreateWebClipTempFileOperation::needsTemporaryFiles(const TWClip &clip)
{
    return clip.url().isEmpty() || QUrl(clip.url()).isLocalFile();
}

void CreateWebClipTempFileOperation::main()
{
    if (!m_clip || !needsTemporaryFiles(*m_clip))
        return;
    const QByteArray data = m_clip->data();
    if (data.isNull()) {
        TW_LOG_WARN(QStringLiteral("data is nil, cannot create temp file for nil, aborted"));
        return;
    }
    const std::optional<TWWebArchive> archive = TWWebArchive::fromData(data);
    if (!archive)
        return;
    static const QSet<QString> imageTypes{QStringLiteral("image/jpeg"), QStringLiteral("image/jpg"),
                                          QStringLiteral("image/png"), QStringLiteral("image/gif"),
                                          QStringLiteral("image/tiff")};
    // The index counts every subresource, images or not, so each path matches the one the note's
    // media map computes for the same archive entry.
    for (qsizetype index = 0; index < archive->subresources.size(); ++index) {
        const TWWebResource &resource = archive->subresources.at(index);
        if (!imageTypes.contains(resource.mimeType))
            continue;
        // Atomic: the page never shows half an image or an empty one; an existing copy is replaced.
        QString failure;
        if (!platform::writeFileAtomically(
                temporaryFilePathForResourceAtIndex(int(index), resource.mimeType, *m_clip), resource.data,
                0666, &failure)) {
            TW_LOG_WARN(QStringLiteral("cannot write the copy of image %1 of %2: %3")
                            .arg(index)
                            .arg(m_clip->description(), failure));
        }
    }
}

void CreateWebClipTempFileOperation::removeTemporaryFilesForClipKey(const QString &key)
{
    // An empty key would make the prefix "_", and a key with "/" would not be a plain file name;
    // either one is ignored.
    if (key.isEmpty() || key.contains(QLatin1Char('/')))
        return;
    QDir folder(temporaryDirectory());
    // The underscore keeps key "K1" from removing the copies of "K10".
    const QString prefix = key + QLatin1Char('_');
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (name.startsWith(prefix) && !folder.remove(name))
            TW_LOG_WARN(QStringLiteral("cannot remove the image copy %1").arg(name));
    }
}

int CreateWebClipTempFileOperation::removeLeftoverTemporaryFiles(
    const std::function<bool(const QString &key)> &isStored)
{
    QDir folder(temporaryDirectory());
    QHash<QString, bool> stored;
    int removed = 0;
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const qsizetype separator = name.lastIndexOf(QLatin1Char('_'));
        // The name is split at its last underscore, so "K1_3.png" gives "K1". A name with no
        // underscore, or one that starts with it, gives an empty key; that key counts as not
        // stored, so the file is removed.
        const QString key = separator > 0 ? name.left(separator) : QString();
        auto known = stored.constFind(key);
        // Each key's answer is cached, so isStored is asked once per key however many copies it
        // has.
        if (known == stored.constEnd())
            known = stored.insert(key, !key.isEmpty() && isStored(key));
        if (*known)
            continue;
        if (folder.remove(name))
            ++removed;
        else
            TW_LOG_WARN(QStringLiteral("cannot remove the image copy %1").arg(name));
    }
    return removed;
}
