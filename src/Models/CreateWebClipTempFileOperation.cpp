#include "Models/CreateWebClipTempFileOperation.h"

#include "Models/TWClip.h"
#include "platform/Logging.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <mutex>

namespace {

std::mutex g_directoryMutex;
QString g_directory; // guarded by g_directoryMutex; with its trailing separator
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
    const QString subtype = mimeType.mid(mimeType.lastIndexOf(QLatin1Char('/')) + 1);
    return temporaryPath + QStringLiteral("%1_%2.%3").arg(prefix, QString::number(index), subtype);
}
