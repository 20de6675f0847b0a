/*
 * Keeps one process-wide manager behind a global mutex. Each manager opens its store file on first
 * use under its own mutex, records what that open found, and makes the shared connection on that
 * database. Replacing the manager or the database swaps the pointer under the lock and lets the
 * old object go only after the lock is released. The current thread's model transaction is a
 * thread-local pointer, so each thread sees only its own.
 */
#include "VeskModelManager.h"

#include "VeskDatabase/VeskDatabase.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "platform/Error.h"
#include "platform/Logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace {

std::mutex g_sharedMutex;
std::shared_ptr<VeskModelManager> g_shared;

// One slot per thread: set while that thread runs a model transaction's block, null otherwise.
thread_local VeskDatabaseReadWriteTransaction *t_transaction = nullptr;

} // namespace

std::shared_ptr<VeskModelManager> VeskModelManager::sharedManager()
{
    std::lock_guard lock(g_sharedMutex);
    if (!g_shared)
        g_shared = std::make_shared<VeskModelManager>();
    return g_shared;
}

void VeskModelManager::setSharedManager(std::shared_ptr<VeskModelManager> manager)
{
    std::shared_ptr<VeskModelManager> old;
    {
        std::lock_guard lock(g_sharedMutex);
        old = std::exchange(g_shared, std::move(manager));
    }
    // `old` may hold the last reference to a database; it goes outside the lock.
}

QString VeskModelManager::databaseName() const
{
    std::lock_guard lock(m_mutex);
    // Only a null name falls back; an empty but non-null name that was set is returned as it is.
    if (m_databaseName.isNull())
        return appName() + QStringLiteral(".sqlite");
    return m_databaseName;
}

void VeskModelManager::setDatabaseName(const QString &name)
{
    std::lock_guard lock(m_mutex);
    m_databaseName = name;
}

std::shared_ptr<VeskDatabase> VeskModelManager::database()
{
    std::lock_guard lock(m_mutex);
    if (!m_database) {
        // Reads m_databaseName directly instead of calling databaseName(), which locks m_mutex
        // again and would deadlock on this non-recursive mutex.
        const QString path =
            QDir(applicationDocumentsDirectory())
                .filePath(m_databaseName.isNull() ? appName() + QStringLiteral(".sqlite") : m_databaseName);
        // Cleared before each attempt, so the report describes only the latest open.
        m_openReport = {};
        m_database = VeskDatabase::create(path, {}, {}, {}, {}, {}, {}, {}, &m_openReport);
        // m_database stays null on failure, so the next call tries to open the file again.
        if (!m_database)
            throw platform::Exception(kVeskModelInternalInconsistencyException,
                                      QStringLiteral("cannot load database: %1").arg(path));
    }
    return m_database;
}

VeskDatabaseOpenReport VeskModelManager::openReport() const
{
    std::lock_guard lock(m_mutex);
    return m_openReport;
}

void VeskModelManager::setDatabase(std::shared_ptr<VeskDatabase> database)
{
    std::shared_ptr<VeskDatabase> oldDatabase;
    std::shared_ptr<VeskDatabaseConnection> oldConnection;
    {
        std::lock_guard lock(m_mutex);
        oldDatabase = std::exchange(m_database, std::move(database));
        // The connection belongs to the old database; dropping it makes connection() build one on
        // the new database. Both old objects are released at the function's end, after the lock.
        oldConnection = std::exchange(m_connection, nullptr);
    }
}

std::shared_ptr<VeskDatabaseConnection> VeskModelManager::connection()
{
    {
        // Every model call outside a model transaction asks: one lock when the connection exists.
        std::lock_guard lock(m_mutex);
        if (m_connection)
            return m_connection;
    }
    // database() locks m_mutex itself, so the lock must be released before this call.
    const std::shared_ptr<VeskDatabase> db = database();
    std::lock_guard lock(m_mutex);
    // Checked again under the lock: another thread may have made a connection meanwhile, or
    // setDatabase may have swapped the database, in which case a connection on the old one is
    // replaced.
    if (!m_connection || m_connection->database() != db)
        m_connection = db->newConnection();
    return m_connection;
}

QString VeskModelManager::sqliteStorePath() const
{
    return QDir(applicationDocumentsDirectory()).filePath(databaseName());
}

QString VeskModelManager::appName()
{
    return QCoreApplication::applicationName();
}

QString VeskModelManager::applicationDocumentsDirectory()
{
    return applicationSupportDirectory();
}

QString VeskModelManager::applicationSupportDirectory()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // A folder that cannot be created is only logged; its path is returned anyway.
    if (!QDir().mkpath(folder))
        TW_LOG_ERROR(QStringLiteral("cannot create the data folder %1").arg(folder));
    return folder;
}

VeskDatabaseReadWriteTransaction *VeskModelManager::transactionForCurrentThread()
{
    return t_transaction;
}

void VeskModelManager::setTransactionForCurrentThread(VeskDatabaseReadWriteTransaction *transaction)
{
    t_transaction = transaction;
}
