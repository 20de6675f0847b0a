#include "VeskDatabase/VeskDatabaseManager.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <mutex>

namespace {

std::mutex &registryLock()
{
    static std::mutex lock;
    return lock;
}

// Guarded by registryLock().
QSet<QString> &registeredPaths()
{
    static QSet<QString> paths;
    return paths;
}

} // namespace

QString VeskDatabaseManager::standardizedPath(const QString &path)
{
    if (path.isNull())
        return {};
    QString expanded = path;
    if (expanded == QLatin1String("~") || expanded.startsWith(QLatin1String("~/")))
        expanded.replace(0, 1, QDir::homePath());
    return QDir::cleanPath(QFileInfo(expanded).absoluteFilePath());
}

bool VeskDatabaseManager::registerDatabaseForPath(const QString &path)
{
    if (path.isNull())
        return false;
    std::lock_guard guard(registryLock());
    auto &paths = registeredPaths();
    if (paths.contains(path))
        return false;
    paths.insert(path);
    return true;
}

void VeskDatabaseManager::deregisterDatabaseForPath(const QString &path)
{
    if (path.isNull())
        return;
    const QString standardized = standardizedPath(path);
    std::lock_guard guard(registryLock());
    registeredPaths().remove(standardized);
}

bool VeskDatabaseManager::isRegisteredForTesting(const QString &path)
{
    const QString standardized = standardizedPath(path);
    std::lock_guard guard(registryLock());
    return registeredPaths().contains(standardized);
}
