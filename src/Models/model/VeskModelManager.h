// Owns the application's one store file and the shared connection every model call goes through
// when it is not part of a model transaction, and knows which read-write transaction, if any, the
// calling thread is running as a model transaction.
//
// The process has one shared manager. It is made on first use (normally by the database set-up at
// start, after it has chosen the file name); setSharedManager replaces it, and null drops it so
// that the next sharedManager() makes a fresh one.
#pragma once

#include "VeskDatabase/VeskDatabaseOpenReport.h"

#include <QString>

#include <memory>
#include <mutex>

class VeskDatabase;
class VeskDatabaseConnection;
class VeskDatabaseReadWriteTransaction;

class VeskModelManager
{
public:
    VeskModelManager() = default;
    VeskModelManager(const VeskModelManager &) = delete;
    VeskModelManager &operator=(const VeskModelManager &) = delete;

    // Any thread.
    static std::shared_ptr<VeskModelManager> sharedManager();
    static void setSharedManager(std::shared_ptr<VeskModelManager> manager);

    // The store file's name; the application's name followed by ".sqlite" until set.
    QString databaseName() const;
    void setDatabaseName(const QString &name);

    // Opened at sqliteStorePath() on first use. Throws the internal-inconsistency exception
    // "cannot load database: <path>" when the file cannot be opened (the next call tries again);
    // nothing of the model works until it can be.
    std::shared_ptr<VeskDatabase> database();
    // What the last attempt to open the store found: why it failed, or what it set aside.
    VeskDatabaseOpenReport openReport() const;
    // Replaces the database; the shared connection is made anew on it at the next connection().
    void setDatabase(std::shared_ptr<VeskDatabase> database);
    // The shared model connection, made on first use.
    std::shared_ptr<VeskDatabaseConnection> connection();

    // The store file's path in applicationDocumentsDirectory(), which is created when missing.
    QString sqliteStorePath() const;
    static QString appName();
    // A desktop has no documents folder of its own for the program: both are the program's data
    // folder (QStandardPaths::AppDataLocation, which already ends in the program's name).
    static QString applicationDocumentsDirectory();
    static QString applicationSupportDirectory();

    // The read-write transaction of the model transaction the calling thread is running, or null.
    // Model calls on this thread join it.
    static VeskDatabaseReadWriteTransaction *transactionForCurrentThread();
    static void setTransactionForCurrentThread(VeskDatabaseReadWriteTransaction *transaction);

private:
    mutable std::mutex m_mutex;
    QString m_databaseName;
    VeskDatabaseOpenReport m_openReport;
    std::shared_ptr<VeskDatabase> m_database;
    std::shared_ptr<VeskDatabaseConnection> m_connection;
};

// The internal-inconsistency exception's name.
inline const QString kVeskModelInternalInconsistencyException =
    QStringLiteral("NSInternalInconsistencyException");
