// The process-wide registry of open store files: one database object per file, however its path
// is spelled.
#pragma once

#include <QString>

class VeskDatabaseManager
{
public:
    // The absolute path with "~" expanded and "." and ".." segments removed.
    static QString standardizedPath(const QString &path);

    // True when the path was not registered yet (it is now); false for a null path or one already
    // registered. The caller standardizes the path.
    static bool registerDatabaseForPath(const QString &path);
    // Standardizes the path itself; a null path does nothing.
    static void deregisterDatabaseForPath(const QString &path);
    // Test-only: whether a database object holds the path (standardized here). A database whose
    // last owner just let go may still hold it while it closes on another thread.
    static bool isRegisteredForTesting(const QString &path);

    VeskDatabaseManager() = delete;
};
