#include "VeskDatabase/VeskDatabaseManager.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <mutex>

namespace {

struct Registry
{
    std::mutex lock;
    QSet<QString> paths; // guarded by lock
};

// Never destroyed: a database held by another static (a shared model manager, the access layer's
// shared manager) deregisters from its destructor at exit, which may run after this file's statics
// would have been torn down.
Registry &registry()
{
    static Registry *registry = new Registry;
    return *registry;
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
    Registry &r = registry();
    std::lock_guard guard(r.lock);
    if (r.paths.contains(path))
        return false;
    r.paths.insert(path);
    return true;
}

void VeskDatabaseManager::deregisterDatabaseForPath(const QString &path)
{
    if (path.isNull())
        return;
    const QString standardized = standardizedPath(path);
    Registry &r = registry();
    std::lock_guard guard(r.lock);
    r.paths.remove(standardized);
}

bool VeskDatabaseManager::isRegisteredForTesting(const QString &path)
{
    const QString standardized = standardizedPath(path);
    Registry &r = registry();
    std::lock_guard guard(r.lock);
    return r.paths.contains(standardized);
}
