#include "VeskDatabase/VeskDatabase.h"

#include "VeskDatabase/VeskDatabaseChangeset.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseConnectionState.h"
#include "VeskDatabase/VeskDatabaseExtension.h"
#include "VeskDatabase/VeskDatabaseFile.h"
#include "VeskDatabase/VeskDatabaseManager.h"
#include "platform/DispatchGroup.h"
#include "platform/DispatchTimer.h"

#include "VeskDatabase/Utilities/VeskDatabaseSql.h"
#include "VeskDatabase/Utilities/VeskDatabaseStatement.h"
#include "platform/Logging.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <cassert>
#include <optional>

namespace {

const char *const kCreateVeskTable = "CREATE TABLE IF NOT EXISTS \"vesk2\""
                                     " (\"extension\" CHAR NOT NULL,"
                                     "   \"key\" CHAR NOT NULL,"
                                     "   \"data\" BLOB,"
                                     "   PRIMARY KEY (\"extension\", \"key\") );";
const char *const kCreateDatabaseTable = "CREATE TABLE IF NOT EXISTS \"database2\""
                                         " (\"rowid\" INTEGER PRIMARY KEY,"
                                         "  \"collection\" CHAR NOT NULL,"
                                         "  \"key\" CHAR NOT NULL,"
                                         "  \"data\" BLOB,"
                                         "  \"metadata\" BLOB );";
const char *const kCreatePrimaryKeyIndex = "CREATE UNIQUE INDEX IF NOT EXISTS \"true_primary_key\""
                                           " ON \"database2\" ( \"collection\", \"key\" );";

// Only these say the bytes themselves are bad; anything else (busy, locked, permissions, I/O) is
// about the moment or the environment, and moving the file aside would lose a good store.
bool isCorruptCode(int rc)
{
    const int primary = rc & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

} // namespace

VeskDatabaseFile::VeskDatabaseFile(const QString &standardizedPath, const VeskDatabaseOptions &options)
    : m_path(standardizedPath), m_options(options)
{
}

VeskDatabaseFile::~VeskDatabaseFile()
{
    if (m_db) {
        const int rc = sqlite3_close(m_db);
        if (rc != SQLITE_OK)
            VESK_LOG_ERROR(QStringLiteral("Error in sqlite_close: %1 %2").arg(rc).arg(lastErrorMessage()));
        m_db = nullptr;
    }
}

QStringList VeskDatabaseFile::companionSuffixes()
{
    return {QStringLiteral("-wal"), QStringLiteral("-shm")};
}

QString VeskDatabaseFile::lastErrorMessage() const
{
    return QString::fromUtf8(m_db ? sqlite3_errmsg(m_db) : "");
}

QString VeskDatabaseFile::fileName() const
{
    return QFileInfo(m_path).fileName();
}

int VeskDatabaseFile::exec(const char *sql)
{
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
}

// ---- opening

bool VeskDatabaseFile::open()
{
    const OpenResult first = openStep();
    if (first == OpenResult::Opened)
        return true;
    if (first == OpenResult::Failed || m_options.corruptAction() == VeskDatabaseOptions::CorruptActionFail)
        return false;

    const bool cleared = m_options.corruptAction() == VeskDatabaseOptions::CorruptActionRename
                             ? moveCorruptFileAside()
                             : deleteCorruptFile();
    if (!cleared)
        return false;
    if (openStep() != OpenResult::Opened) {
        VESK_LOG_ERROR(QStringLiteral("Database corruption unresolved. (name=%1)").arg(fileName()));
        return false;
    }
    return true;
}

VeskDatabaseFile::OpenResult VeskDatabaseFile::openStep()
{
    int rc = openDatabase();
    if (rc == SQLITE_OK)
        rc = configureDatabase();
    if (rc == SQLITE_OK)
        rc = createTables();
    if (rc == SQLITE_OK)
        return OpenResult::Opened;

    if (m_db) {
        sqlite3_close(m_db);
        m_db = nullptr;
    }
    return isCorruptCode(rc) ? OpenResult::Corrupt : OpenResult::Failed;
}

int VeskDatabaseFile::openDatabase()
{
    assert(!m_db);
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
    const int rc = sqlite3_open_v2(m_path.toUtf8().constData(), &m_db, flags, nullptr);
    if (rc == SQLITE_OK)
        return rc;
    if (m_db)
        VESK_LOG_WARN(QStringLiteral("Error opening database: %1 %2").arg(rc).arg(lastErrorMessage()));
    else
        VESK_LOG_ERROR(QStringLiteral("Error opening database: %1").arg(rc));
    return rc;
}

int VeskDatabaseFile::configureDatabase()
{
    int rc = exec("PRAGMA journal_mode = WAL;");
    if (rc != SQLITE_OK) {
        VESK_LOG_ERROR(QStringLiteral("Error setting PRAGMA journal_mode: %1 %2")

                           .arg(rc)
                           .arg(lastErrorMessage()));
        return rc;
    }

    const char *synchronous = nullptr;
    if (m_options.pragmaSynchronous() == VeskDatabaseOptions::PragmaSynchronousOff)
        synchronous = "PRAGMA synchronous = OFF;";
    else if (m_options.pragmaSynchronous() == VeskDatabaseOptions::PragmaSynchronousFull)
        synchronous = "PRAGMA synchronous = FULL;";
    if (synchronous) {
        rc = exec(synchronous);
        if (rc != SQLITE_OK)
            VESK_LOG_ERROR(QStringLiteral("Error setting PRAGMA synchronous: %1 %2")

                               .arg(rc)
                               .arg(lastErrorMessage()));
    }

    // Checkpoints are the database's own business: they must wait for readers of older frames.
    sqlite3_wal_autocheckpoint(m_db, 0);
    return SQLITE_OK;
}

int VeskDatabaseFile::createTables()
{
    struct Step
    {
        const char *sql;
        const char *failure;
    };
    const Step steps[] = {
        {kCreateVeskTable, "Failed creating 'vesk2' table: %1 %2"},
        {kCreateDatabaseTable, "Failed creating 'database2' table: %1 %2"},
        {kCreatePrimaryKeyIndex, "Failed creating index on 'database' table: %1 %2"},
    };
    for (const Step &step : steps) {
        const int rc = exec(step.sql);
        if (rc != SQLITE_OK) {
            VESK_LOG_ERROR(QString::fromLatin1(step.failure).arg(rc).arg(lastErrorMessage()));
            return rc;
        }
    }
    return SQLITE_OK;
}

bool VeskDatabaseFile::moveCorruptFileAside()
{
    QString target;
    for (int n = 0;; ++n) {
        target = m_path + QStringLiteral(".%1.corrupt").arg(n);
        bool taken = QFileInfo::exists(target);
        for (const QString &suffix : companionSuffixes())
            taken = taken || QFileInfo::exists(target + suffix);
        if (!taken)
            break;
    }

    // The log may hold committed rows the main file lacks, so it goes wherever the file goes; left
    // behind it would also be replayed into the new store.
    QStringList suffixes{QString()};
    suffixes += companionSuffixes();
    for (const QString &suffix : suffixes) {
        const QString from = m_path + suffix;
        if (!suffix.isEmpty() && !QFileInfo::exists(from))
            continue;
        QFile file(from);
        if (!file.rename(target + suffix)) {
            VESK_LOG_ERROR(QStringLiteral("Error renaming corrupt database file: (%1 -> %2) %3")
                               .arg(QFileInfo(from).fileName(), QFileInfo(target + suffix).fileName(),
                                    file.errorString()));
            return false;
        }
    }
    return true;
}

bool VeskDatabaseFile::deleteCorruptFile()
{
    QStringList suffixes{QString()};
    suffixes += companionSuffixes();
    for (const QString &suffix : suffixes) {
        QFile file(m_path + suffix);
        if (!suffix.isEmpty() && !file.exists())
            continue;
        if (!file.remove()) {
            VESK_LOG_ERROR(
                QStringLiteral("Error deleting corrupt database file: %1").arg(file.errorString()));
            return false;
        }
    }
    return true;
}

// ---- schema version

bool VeskDatabaseFile::get_user_version(int *version)
{
    int rc = SQLITE_OK;
    const VeskDatabaseStatement stmt = VeskDatabaseStatement::prepare(m_db, "PRAGMA user_version;", &rc);
    if (!stmt) {
        VESK_LOG_ERROR(QStringLiteral("Error creating pragma user_version statement! %1 %2")

                           .arg(rc)
                           .arg(lastErrorMessage()));
        return false;
    }
    rc = sqlite3_step(stmt.stmt());
    const bool ok = rc == SQLITE_ROW;
    if (ok)
        *version = sqlite3_column_int(stmt.stmt(), 0);
    else
        VESK_LOG_ERROR(QStringLiteral("Error fetching user_version: %1 %2").arg(rc).arg(lastErrorMessage()));
    return ok;
}

bool VeskDatabaseFile::set_user_version(int version)
{
    const QByteArray sql = QStringLiteral("PRAGMA user_version = %1;").arg(version).toUtf8();
    const int rc = exec(sql.constData());
    if (rc != SQLITE_OK) {
        VESK_LOG_ERROR(QStringLiteral("Error setting user_version: %1 %2").arg(rc).arg(lastErrorMessage()));
        return false;
    }
    return true;
}

void VeskDatabaseFile::upgradeTable()
{
    int version = 0;
    if (!get_user_version(&version))
        return;
    if (version == 0) {
        // A new file starts at the current schema.
        set_user_version(kCurrentVersion);
        version = kCurrentVersion;
    }

    for (int v = version; v < kCurrentVersion; ++v) {
        const bool known = v == 1 || v == 2;
        if (!known) {
            VESK_LOG_WARN(QStringLiteral("Missing upgrade method: upgradeTable_%1_%2").arg(v).arg(v + 1));
            continue;
        }
        if (!upgradeStep(v)) {
            VESK_LOG_ERROR(QStringLiteral("Error upgrading database (%1)").arg(fileName()));
            return;
        }
    }
}

// One step and the version it reaches commit together, so a crash cannot leave a file whose tables
// and version disagree.
bool VeskDatabaseFile::upgradeStep(int from)
{
    int rc = exec("BEGIN TRANSACTION;");
    if (rc != SQLITE_OK) {
        VESK_LOG_ERROR(QStringLiteral("Error in '%1': %2 %3")
                           .arg(QStringLiteral("upgradeTable"))
                           .arg(rc)
                           .arg(lastErrorMessage()));
        return false;
    }
    bool ok = from == 1 ? upgradeTable_1_2() : upgradeTable_2_3();
    ok = ok && set_user_version(from + 1);
    if (ok) {
        rc = exec("COMMIT TRANSACTION;");
        if (rc != SQLITE_OK) {
            VESK_LOG_ERROR(QStringLiteral("Error in '%1': %2 %3")
                               .arg(QStringLiteral("upgradeTable"))
                               .arg(rc)
                               .arg(lastErrorMessage()));
            ok = false;
        }
    }
    if (!ok && !sqlite3_get_autocommit(m_db))
        exec("ROLLBACK TRANSACTION;");
    return ok;
}

bool VeskDatabaseFile::upgradeTable_1_2()
{
    const int rc = exec("DROP TABLE IF EXISTS \"vesk\"");
    if (rc != SQLITE_OK)
        VESK_LOG_ERROR(QStringLiteral("Failed dropping 'vesk' table: %1 %2").arg(rc).arg(lastErrorMessage()));
    // The old table only held settings that are rebuilt; the rows are untouched either way.
    return true;
}

bool VeskDatabaseFile::upgradeTable_2_3()
{
    int rc = exec("INSERT INTO \"database2\" (\"collection\", \"key\", \"data\", \"metadata\")"
                  " SELECT \"collection\", \"key\", \"data\", \"metadata\" FROM \"database\";");
    if (rc != SQLITE_OK) {
        VESK_LOG_ERROR(QStringLiteral("Error migrating 'database' to 'database2': %1 %2")

                           .arg(rc)
                           .arg(lastErrorMessage()));
        return false;
    }
    rc = exec("DROP TABLE IF EXISTS \"database\"");
    if (rc != SQLITE_OK) {
        VESK_LOG_ERROR(
            QStringLiteral("Failed dropping 'database' table: %1 %2").arg(rc).arg(lastErrorMessage()));
        return false;
    }
    return true;
}

// ---- snapshot row and extension names

QStringList VeskDatabaseFile::prepare(qint64 snapshot)
{
    beginTransaction();
    writeSnapshot(snapshot);
    QStringList names = fetchPreviouslyRegisteredExtensionNames();
    commitTransaction();
    return names;
}

void VeskDatabaseFile::beginTransaction()
{
    const int rc = exec("BEGIN TRANSACTION;");
    if (rc != SQLITE_OK)
        VESK_LOG_ERROR(QStringLiteral("Error in '%1': %2 %3")
                           .arg(QStringLiteral("beginTransaction"))
                           .arg(rc)
                           .arg(lastErrorMessage()));
}

void VeskDatabaseFile::commitTransaction()
{
    const int rc = exec("COMMIT TRANSACTION;");
    if (rc != SQLITE_OK)
        VESK_LOG_ERROR(QStringLiteral("Error in '%1': %2 %3")
                           .arg(QStringLiteral("commitTransaction"))
                           .arg(rc)
                           .arg(lastErrorMessage()));
}

void VeskDatabaseFile::writeSnapshot(qint64 snapshot)
{
    const QString method = QStringLiteral("writeSnapshot");
    int rc = SQLITE_OK;
    const VeskDatabaseStatement stmt = VeskDatabaseStatement::prepare(
        m_db, "INSERT OR REPLACE INTO \"vesk2\" (\"extension\", \"key\", \"data\") VALUES (?, ?, ?);", &rc);
    if (!stmt) {
        VESK_LOG_ERROR(QStringLiteral("%1: Error creating statement: %2 %3")
                           .arg(method)
                           .arg(rc)
                           .arg(lastErrorMessage()));
        return;
    }
    veskBindText(stmt.stmt(), 1, QStringLiteral(""));
    veskBindText(stmt.stmt(), 2, QStringLiteral("snapshot"));
    sqlite3_bind_int64(stmt.stmt(), 3, snapshot);
    rc = sqlite3_step(stmt.stmt());
    if (rc != SQLITE_DONE)
        VESK_LOG_ERROR(
            QStringLiteral("%1: Error in statement: %2 %3").arg(method).arg(rc).arg(lastErrorMessage()));
}

QStringList VeskDatabaseFile::fetchPreviouslyRegisteredExtensionNames()
{
    const QString method = QStringLiteral("fetchPreviouslyRegisteredExtensionNames");
    QStringList names;
    int rc = SQLITE_OK;
    const VeskDatabaseStatement stmt =
        VeskDatabaseStatement::prepare(m_db, "SELECT DISTINCT \"extension\" FROM \"vesk2\";", &rc);
    if (!stmt) {
        VESK_LOG_ERROR(QStringLiteral("%1: Error creating statement: %2 %3")
                           .arg(method)
                           .arg(rc)
                           .arg(lastErrorMessage()));
        return names;
    }
    while ((rc = sqlite3_step(stmt.stmt())) == SQLITE_ROW) {
        const std::optional<QString> name = veskColumnText(stmt.stmt(), 0);
        if (name && !name->isEmpty())
            names.append(*name);
    }
    if (rc != SQLITE_DONE)
        VESK_LOG_ERROR(
            QStringLiteral("%1: Error in statement: %2 %3").arg(method).arg(rc).arg(lastErrorMessage()));
    return names;
}

// ---- the database object

std::shared_ptr<VeskDatabase> VeskDatabase::create(const QString &path)
{
    return create(path, {}, {}, {}, {}, {}, {});
}

std::shared_ptr<VeskDatabase> VeskDatabase::create(const QString &path,
                                                   const VeskDatabaseSerializer &serializer,
                                                   const VeskDatabaseDeserializer &deserializer)
{
    return create(path, serializer, deserializer, serializer, deserializer, {}, {});
}

std::shared_ptr<VeskDatabase> VeskDatabase::create(const QString &path,
                                                   const VeskDatabaseSerializer &serializer,
                                                   const VeskDatabaseDeserializer &deserializer,
                                                   const VeskDatabaseSanitizer &sanitizer)
{
    return create(path, serializer, deserializer, serializer, deserializer, sanitizer, sanitizer);
}

std::shared_ptr<VeskDatabase> VeskDatabase::create(const QString &path,
                                                   const VeskDatabaseSerializer &objectSerializer,
                                                   const VeskDatabaseDeserializer &objectDeserializer,
                                                   const VeskDatabaseSerializer &metadataSerializer,
                                                   const VeskDatabaseDeserializer &metadataDeserializer)
{
    return create(path, objectSerializer, objectDeserializer, metadataSerializer, metadataDeserializer, {},
                  {});
}

std::shared_ptr<VeskDatabase> VeskDatabase::create(
    const QString &path, const VeskDatabaseSerializer &objectSerializer,
    const VeskDatabaseDeserializer &objectDeserializer, const VeskDatabaseSerializer &metadataSerializer,
    const VeskDatabaseDeserializer &metadataDeserializer, const VeskDatabaseSanitizer &objectSanitizer,
    const VeskDatabaseSanitizer &metadataSanitizer, const VeskDatabaseOptions &options)
{
    const QString standardized = VeskDatabaseManager::standardizedPath(path);
    if (!VeskDatabaseManager::registerDatabaseForPath(standardized)) {
        VESK_LOG_ERROR(
            QStringLiteral("Only a single database instance is allowed per file. For concurrency you "
                           "create multiple connections from a single database instance."));
        return nullptr;
    }

    // From here on the object's tear-down gives the path back, also when the open fails.
    auto database = std::make_shared<VeskDatabase>(Passkey{}, standardized, options);
    if (!database->m_file->open())
        return nullptr;

    if (!objectSerializer || !metadataSerializer) {
        const VeskDatabaseSerializer fallback = defaultSerializer();
        database->m_objectSerializer = objectSerializer ? objectSerializer : fallback;
        database->m_metadataSerializer = metadataSerializer ? metadataSerializer : fallback;
    } else {
        database->m_objectSerializer = objectSerializer;
        database->m_metadataSerializer = metadataSerializer;
    }
    if (!objectDeserializer || !metadataDeserializer) {
        const VeskDatabaseDeserializer fallback = defaultDeserializer();
        database->m_objectDeserializer = objectDeserializer ? objectDeserializer : fallback;
        database->m_metadataDeserializer = metadataDeserializer ? metadataDeserializer : fallback;
    } else {
        database->m_objectDeserializer = objectDeserializer;
        database->m_metadataDeserializer = metadataDeserializer;
    }
    database->m_objectSanitizer = objectSanitizer;
    database->m_metadataSanitizer = metadataSanitizer;

    // Every connection registers itself with a block on the snapshot queue, so none is prepared
    // before the file is upgraded and the snapshot row reset. The tear-down waits for this block.
    VeskDatabase *self = database.get();
    database->m_snapshotQueue->async([self] {
        self->m_file->upgradeTable();
        self->m_snapshot = 0;
        self->m_previouslyRegisteredExtensionNames = self->m_file->prepare(qint64(self->m_snapshot));
    });
    return database;
}

VeskDatabase::VeskDatabase(Passkey, const QString &standardizedPath, const VeskDatabaseOptions &options)
    : m_databasePath(standardizedPath), m_options(options),
      m_internalQueue(platform::DispatchQueue::createSerial(QStringLiteral("VeskDatabase-Internal"))),
      m_checkpointQueue(platform::DispatchQueue::createSerial(QStringLiteral("VeskDatabase-Checkpoint"))),
      m_snapshotQueue(platform::DispatchQueue::createSerial(QStringLiteral("VeskDatabase-Snapshot"))),
      m_writeQueue(platform::DispatchQueue::createSerial(QStringLiteral("VeskDatabase-Write"))),
      m_file(std::make_unique<VeskDatabaseFile>(standardizedPath, options))
{
    m_snapshotQueue->setSpecific(&m_isOnSnapshotQueueKey, const_cast<void *>(m_isOnSnapshotQueueKey));
    m_writeQueue->setSpecific(&m_isOnWriteQueueKey, const_cast<void *>(m_isOnWriteQueueKey));
}

VeskDatabase::~VeskDatabase()
{
    // The last owner can only let go outside the snapshot queue: every block there that uses the
    // database runs for an owner that waits for it.
    assert(!isOnSnapshotQueue());
    m_snapshotQueue->sync([] {});

    for (size_t i = 0; i < m_connectionPoolValues.size(); ++i) {
        const int rc = sqlite3_close(m_connectionPoolValues[i]);
        if (rc != SQLITE_OK)
            VESK_LOG_ERROR(QStringLiteral("Error in sqlite_close: %1 %2")
                               .arg(rc)
                               .arg(QString::fromUtf8(sqlite3_errmsg(m_connectionPoolValues[i]))));
    }
    m_connectionPoolValues.clear();
    m_connectionPoolDates.clear();
    if (m_connectionPoolTimer)
        m_connectionPoolTimer->cancel();

    m_checkpointQueue->sync([] {});
    m_file.reset();
    VeskDatabaseManager::deregisterDatabaseForPath(m_databasePath);
}

// ---- connection defaults

template <class T> T VeskDatabase::readDefaults(T (VeskDatabaseConnectionDefaults::*getter)() const) const
{
    return m_internalQueue->sync([&] { return (m_connectionDefaults.*getter)(); });
}

void VeskDatabase::changeDefaults(const ConnectionDefaultsChange &change)
{
    m_internalQueue->sync([&] { change(m_connectionDefaults); });
}

VeskDatabaseConnectionDefaults VeskDatabase::connectionDefaults() const
{
    return m_internalQueue->sync([&] { return m_connectionDefaults; });
}

bool VeskDatabase::defaultObjectCacheEnabled() const
{
    return readDefaults(&VeskDatabaseConnectionDefaults::objectCacheEnabled);
}

void VeskDatabase::setDefaultObjectCacheEnabled(bool enabled)
{
    changeDefaults([=](VeskDatabaseConnectionDefaults &d) { d.setObjectCacheEnabled(enabled); });
}

quint32 VeskDatabase::defaultObjectCacheLimit() const
{
    return readDefaults(&VeskDatabaseConnectionDefaults::objectCacheLimit);
}

void VeskDatabase::setDefaultObjectCacheLimit(quint32 limit)
{
    changeDefaults([=](VeskDatabaseConnectionDefaults &d) { d.setObjectCacheLimit(limit); });
}

bool VeskDatabase::defaultMetadataCacheEnabled() const
{
    return readDefaults(&VeskDatabaseConnectionDefaults::metadataCacheEnabled);
}

void VeskDatabase::setDefaultMetadataCacheEnabled(bool enabled)
{
    changeDefaults([=](VeskDatabaseConnectionDefaults &d) { d.setMetadataCacheEnabled(enabled); });
}

quint32 VeskDatabase::defaultMetadataCacheLimit() const
{
    return readDefaults(&VeskDatabaseConnectionDefaults::metadataCacheLimit);
}

void VeskDatabase::setDefaultMetadataCacheLimit(quint32 limit)
{
    changeDefaults([=](VeskDatabaseConnectionDefaults &d) { d.setMetadataCacheLimit(limit); });
}

int VeskDatabase::defaultObjectPolicy() const
{
    return readDefaults(&VeskDatabaseConnectionDefaults::objectPolicy);
}

void VeskDatabase::setDefaultObjectPolicy(int policy)
{
    changeDefaults([=](VeskDatabaseConnectionDefaults &d) { d.setObjectPolicy(policy); });
}

int VeskDatabase::defaultMetadataPolicy() const
{
    return readDefaults(&VeskDatabaseConnectionDefaults::metadataPolicy);
}

void VeskDatabase::setDefaultMetadataPolicy(int policy)
{
    changeDefaults([=](VeskDatabaseConnectionDefaults &d) { d.setMetadataPolicy(policy); });
}

int VeskDatabase::defaultAutoFlushMemoryFlags() const
{
    return readDefaults(&VeskDatabaseConnectionDefaults::autoFlushMemoryFlags);
}

void VeskDatabase::setDefaultAutoFlushMemoryFlags(int flags)
{
    changeDefaults([=](VeskDatabaseConnectionDefaults &d) { d.setAutoFlushMemoryFlags(flags); });
}

// ---- connections

std::shared_ptr<VeskDatabaseConnection> VeskDatabase::newConnection()
{
    auto connection = VeskDatabaseConnection::create(shared_from_this());
    addConnection(connection);
    return connection;
}

void VeskDatabase::addConnection(const std::shared_ptr<VeskDatabaseConnection> &connection)
{
    // Queued on the connection's own queue, so every transaction queued there later runs after it.
    std::weak_ptr<VeskDatabaseConnection> weakConnection = connection;
    connection->connectionQueue()->async([this, weakConnection] {
        const std::shared_ptr<VeskDatabaseConnection> strong = weakConnection.lock();
        if (!strong)
            return;
        m_snapshotQueue->sync([&] {
            m_connectionStates.push_back(std::make_shared<VeskDatabaseConnectionState>(strong));
            strong->prepare();
        });
    });
}

void VeskDatabase::removeConnection(const VeskDatabaseConnection *connection)
{
    auto remove = [&] {
        auto it = std::find_if(m_connectionStates.begin(), m_connectionStates.end(),
                               [&](const auto &state) { return state->identity == connection; });
        if (it != m_connectionStates.end())
            m_connectionStates.erase(it);
    };
    if (isOnSnapshotQueue())
        remove();
    else
        m_snapshotQueue->sync(remove);
}

QStringList VeskDatabase::previouslyRegisteredExtensionNamesForTesting() const
{
    return m_snapshotQueue->sync([this] { return m_previouslyRegisteredExtensionNames; });
}

size_t VeskDatabase::connectionCountForTesting() const
{
    return m_snapshotQueue->sync([this] { return m_connectionStates.size(); });
}

quint64 VeskDatabase::snapshotForTesting() const
{
    return m_snapshotQueue->sync([this] { return m_snapshot; });
}

size_t VeskDatabase::changesetCountForTesting() const
{
    return m_snapshotQueue->sync([this] { return m_changesets->size(); });
}

void VeskDatabase::registerExtensionForTesting(const QString &name,
                                               const std::shared_ptr<VeskDatabaseExtension> &extension)
{
    m_snapshotQueue->sync([&] {
        extension->setRegisteredName(name);
        m_registeredExtensions.insert(name, extension);
        m_extensionsOrder.removeAll(name);
        m_extensionsOrder.append(name);
        m_extensionDependencies.insert(name, extension->dependencies());
    });
}

void VeskDatabase::setWriterWaitProbeForTesting(std::function<void()> probe)
{
    m_writeQueue->sync([&] { m_writerWaitProbe = std::move(probe); });
}

// ---- change sets

namespace {
using Changeset = std::shared_ptr<const VeskDatabaseChangeset>;
void eraseChangeset(std::vector<Changeset> &list, const Changeset &changeset)
{
    auto it = std::find(list.begin(), list.end(), changeset);
    if (it != list.end())
        list.erase(it);
}
} // namespace

void VeskDatabase::notePendingChanges(const ChangesetPtr &changeset)
{
    assert(isOnSnapshotQueue());
    assert(m_changesets->empty() || m_changesets->back()->snapshot < changeset->snapshot);
    m_changesets->push_back(changeset);
}

std::vector<VeskDatabase::ChangesetPtr> VeskDatabase::pendingAndCommittedChangesSince(quint64 since,
                                                                                      quint64 until) const
{
    assert(isOnSnapshotQueue());
    std::vector<ChangesetPtr> result;
    for (const ChangesetPtr &changeset : *m_changesets) {
        if (changeset->snapshot > since && changeset->snapshot <= until)
            result.push_back(changeset);
    }
    return result;
}

void VeskDatabase::noteCommittedChanges(const ChangesetPtr &changeset, const VeskDatabaseConnection *from)
{
    assert(isOnSnapshotQueue());
    m_snapshot = changeset->snapshot;

    std::shared_ptr<platform::DispatchGroup> group;
    for (const auto &state : m_connectionStates) {
        if (state->identity == from)
            continue;
        if (state->connection.expired())
            continue;
        if (!group)
            group = platform::DispatchGroup::create();
        std::weak_ptr<VeskDatabaseConnection> weak = state->connection;
        group->async(state->connectionQueue, [weak, changeset] {
            if (const auto strong = weak.lock())
                strong->noteCommittedChanges(changeset);
        });
    }

    // The groups of two commits can finish in either order (the later commit's readers may be
    // quicker), so this commit's change set is looked for, not assumed to be the first.
    auto drop = [list = m_changesets, changeset] { eraseChangeset(*list, changeset); };
    if (group)
        group->notify(m_snapshotQueue, drop);
    else
        drop();
}

void VeskDatabase::dropPendingChanges(const ChangesetPtr &changeset)
{
    assert(isOnSnapshotQueue());
    eraseChangeset(*m_changesets, changeset);
}

// The tear-down waits for the checkpoint queue, so a queued checkpoint never outlives the database
// and never keeps it alive.
void VeskDatabase::asyncCheckpoint(quint64)
{
    m_checkpointQueue->async([this] {
        if (!m_file || !m_file->db())
            return;
        int logFrames = 0;
        int checkpointed = 0;
        const int rc = sqlite3_wal_checkpoint_v2(m_file->db(), "main", SQLITE_CHECKPOINT_PASSIVE, &logFrames,
                                                 &checkpointed);
        if (rc != SQLITE_OK && rc != SQLITE_BUSY)
            VESK_LOG_WARN(QStringLiteral("sqlite3_wal_checkpoint_v2 returned error code: %1").arg(rc));
    });
}

// ---- handle pool

sqlite3 *VeskDatabase::connectionPoolDequeue()
{
    return m_internalQueue->sync([this]() -> sqlite3 * {
        if (m_connectionPoolValues.empty())
            return nullptr;
        sqlite3 *db = m_connectionPoolValues.back();
        m_connectionPoolValues.pop_back();
        m_connectionPoolDates.pop_back();
        return db;
    });
}

bool VeskDatabase::connectionPoolEnqueue(sqlite3 *db)
{
    // A handle inside a transaction would hand its open snapshot, or its half-done writes, to the
    // next connection.
    if (!sqlite3_get_autocommit(db))
        return false;
    return m_internalQueue->sync([&] {
        if (m_connectionPoolValues.size() >= m_maxConnectionPoolCount)
            return false;
        m_connectionPoolValues.push_back(db);
        m_connectionPoolDates.push_back(QDateTime::currentDateTimeUtc());
        return true;
    });
}

// ---- schema helpers

bool VeskDatabase::tableExists(const QString &table, sqlite3 *db)
{
    if (table.isNull())
        return false;
    int rc = SQLITE_OK;
    const VeskDatabaseStatement stmt = VeskDatabaseStatement::prepare(
        db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?", &rc);
    if (!stmt) {
        VESK_LOG_ERROR(QStringLiteral("tableExists: Error creating statement! %1 %2")
                           .arg(rc)
                           .arg(QString::fromUtf8(sqlite3_errmsg(db))));
        return false;
    }
    veskBindText(stmt.stmt(), 1, table);
    rc = sqlite3_step(stmt.stmt());
    if (rc != SQLITE_ROW) {
        VESK_LOG_ERROR(QStringLiteral("tableExists: Error executing statement! %1 %2")
                           .arg(rc)
                           .arg(QString::fromUtf8(sqlite3_errmsg(db))));
        return false;
    }
    return sqlite3_column_int64(stmt.stmt(), 0) > 0;
}

namespace {

// Name and declared type of each column, in order; rows that are not valid UTF-8 are skipped.
// Nothing when the statement cannot run.
std::optional<std::vector<std::pair<QString, QString>>> tableColumns(const QString &table, sqlite3 *db,
                                                                     const char *method)
{
    if (table.isNull())
        return std::nullopt;
    int rc = SQLITE_OK;
    const VeskDatabaseStatement stmt =
        VeskDatabaseStatement::prepare(db, "SELECT \"name\", \"type\" FROM pragma_table_info(?);", &rc);
    if (!stmt) {
        VESK_LOG_ERROR(QStringLiteral("%1: Error creating statement! %2 %3")
                           .arg(QLatin1String(method))
                           .arg(rc)
                           .arg(QString::fromUtf8(sqlite3_errmsg(db))));
        return std::nullopt;
    }
    veskBindText(stmt.stmt(), 1, table);
    std::vector<std::pair<QString, QString>> columns;
    while ((rc = sqlite3_step(stmt.stmt())) == SQLITE_ROW) {
        const std::optional<QString> name = veskColumnText(stmt.stmt(), 0);
        const std::optional<QString> type = veskColumnText(stmt.stmt(), 1);
        if (name && type)
            columns.emplace_back(*name, *type);
    }
    if (rc != SQLITE_DONE) {
        VESK_LOG_ERROR(QStringLiteral("%1: Error executing statement! %2 %3")
                           .arg(QLatin1String(method))
                           .arg(rc)
                           .arg(QString::fromUtf8(sqlite3_errmsg(db))));
        return std::nullopt;
    }
    return columns;
}

} // namespace

QStringList VeskDatabase::columnNamesForTable(const QString &table, sqlite3 *db)
{
    const auto columns = tableColumns(table, db, "columnNamesForTable");
    if (!columns)
        return {};
    QStringList names;
    for (const auto &[name, type] : *columns)
        names << name;
    return names;
}

QHash<QString, QString> VeskDatabase::columnNamesAndAffinityForTable(const QString &table, sqlite3 *db)
{
    const auto columns = tableColumns(table, db, "columnNamesAndAffinityForTable");
    if (!columns)
        return {};
    QHash<QString, QString> affinities;
    for (const auto &[name, type] : *columns)
        affinities.insert(name, type);
    return affinities;
}
