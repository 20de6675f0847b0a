#include "VeskDatabase/VeskDatabasePrivate.h"

#include "VeskDatabase/Utilities/VeskDatabaseBinding.h"
#include "VeskDatabase/Utilities/VeskDatabaseStatement.h"
#include "VeskDatabase/VeskDatabaseFile.h"
#include "VeskDatabase/VeskDatabaseFileLayer.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QtEndian>

#include <sqlite3.h>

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
            VESK_DATABASE_LOG_ERROR(
                QStringLiteral("Error in sqlite_close: %1 %2").arg(rc).arg(lastErrorMessage()));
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
    if (!setAsideForeignLog())
        return false;
    const OpenResult first = openStep();
    if (first == OpenResult::Opened) {
        adoptIdentity();
        startRecordingGenerations();
        return true;
    }
    if (first == OpenResult::Failed || m_options.corruptAction() == VeskDatabaseOptions::CorruptActionFail)
        return false;

    // The message the failing step logged names a pragma or a table; this one says what happened
    // to the user's file.
    const QString reason = QStringLiteral("%1 %2").arg(m_report.failureCode).arg(m_report.failureMessage);
    if (m_options.corruptAction() == VeskDatabaseOptions::CorruptActionRename) {
        if (!moveCorruptFileAside())
            return false;
        VESK_DATABASE_LOG_ERROR(QStringLiteral("The store file %1 cannot be read (%2): moved it with its log "
                                               "to %3, where its rows are kept, and began an empty store")
                                    .arg(m_path, reason, m_report.corruptFileMovedTo));
    } else {
        if (!deleteCorruptFile())
            return false;
        VESK_DATABASE_LOG_ERROR(
            QStringLiteral(
                "The store file %1 cannot be read (%2): deleted it with its log and began an empty store")
                .arg(m_path, reason));
    }
    if (openStep() != OpenResult::Opened) {
        VESK_DATABASE_LOG_ERROR(QStringLiteral("Database corruption unresolved. (name=%1)").arg(fileName()));
        return false;
    }
    // A new store: nothing taken in.
    m_logRecordedAtOpen.reset();
    adoptIdentity();
    startRecordingGenerations();
    return true;
}

VeskDatabaseFile::OpenResult VeskDatabaseFile::openStep()
{
    int rc = openDatabase();
    if (rc == SQLITE_OK)
        rc = configureDatabase();
    if (rc == SQLITE_OK)
        rc = createTables();
    if (rc == SQLITE_OK) {
        m_report.failureCode = 0;
        m_report.failureMessage.clear();
        return OpenResult::Opened;
    }

    m_report.failureCode = rc;
    m_report.failureMessage = m_db ? lastErrorMessage() : QString::fromUtf8(sqlite3_errstr(rc));
    if (m_db) {
        sqlite3_close(m_db);
        m_db = nullptr;
    }
    return isCorruptCode(rc) ? OpenResult::Corrupt : OpenResult::Failed;
}

namespace {
// SQLite keeps process-wide counts of its heap behind one global mutex, taken by every allocation
// and free of every handle (this build of SQLite has no per-handle lookaside either): readers of
// different connections then queue behind each other there, and a writer's commit, which makes
// every reader refill its page cache, multiplies it. The store reads none of those counts. The
// setting is only accepted before SQLite's first use in the process; later it changes nothing
// (SQLITE_MISUSE), which costs speed only.
void configureSqliteOnce()
{
    static const int configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    (void)configured;
}
} // namespace

int VeskDatabaseFile::openDatabase()
{
    assert(!m_db);
    configureSqliteOnce();
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE;
    const int rc = sqlite3_open_v2(m_path.toUtf8().constData(), &m_db, flags, vesk::fileLayerName());
    if (rc == SQLITE_OK)
        return rc;
    if (m_db)
        VESK_DATABASE_LOG_WARN(
            QStringLiteral("Error opening database: %1 %2").arg(rc).arg(lastErrorMessage()));
    else
        VESK_DATABASE_LOG_ERROR(QStringLiteral("Error opening database: %1").arg(rc));
    return rc;
}

int VeskDatabaseFile::configureDatabase()
{
    // Only a file without pages yet takes it, and only before it is in write-ahead-log mode; an
    // existing file keeps its own (see kPageSize).
    const QByteArray pageSize = "PRAGMA page_size = " + QByteArray::number(kPageSize) + ';';
    int rc = exec(pageSize.constData());
    if (rc != SQLITE_OK) {
        VESK_DATABASE_LOG_ERROR(
            QStringLiteral("Error setting PRAGMA page_size: %1 %2").arg(rc).arg(lastErrorMessage()));
        return rc;
    }

    rc = exec("PRAGMA journal_mode = WAL;");
    if (rc != SQLITE_OK) {
        VESK_DATABASE_LOG_ERROR(QStringLiteral("Error setting PRAGMA journal_mode: %1 %2")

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
            VESK_DATABASE_LOG_ERROR(QStringLiteral("Error setting PRAGMA synchronous: %1 %2")

                                        .arg(rc)
                                        .arg(lastErrorMessage()));
    }
    rc = vesk::enableLogWriteBatching(m_db);
    if (rc != SQLITE_OK)
        VESK_DATABASE_LOG_WARN(
            QStringLiteral("Error setting up the log's write batching: %1 %2").arg(rc).arg(lastErrorMessage()));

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
            VESK_DATABASE_LOG_ERROR(QString::fromLatin1(step.failure).arg(rc).arg(lastErrorMessage()));
            return rc;
        }
    }
    return SQLITE_OK;
}

// The first "<stem>.N.<kind>" at which neither a file nor its companions exist.
QString VeskDatabaseFile::moveAsideTarget(const QString &stem, const QString &kind)
{
    for (int n = 0;; ++n) {
        const QString target = stem + QStringLiteral(".%1.").arg(n) + kind;
        bool taken = QFileInfo::exists(target);
        for (const QString &suffix : companionSuffixes())
            taken = taken || QFileInfo::exists(target + suffix);
        if (!taken)
            return target;
    }
}

bool VeskDatabaseFile::moveCorruptFileAside()
{
    const QString target = moveAsideTarget(m_path, QStringLiteral("corrupt"));

    // The log may hold committed rows the main file lacks, so it goes wherever the file goes; left
    // behind it would also be replayed into the new store. So the move is all or nothing: when one
    // file cannot go, those that went come back.
    QStringList suffixes{QString()};
    suffixes += companionSuffixes();
    QStringList moved;
    for (const QString &suffix : suffixes) {
        const QString from = m_path + suffix;
        if (!suffix.isEmpty() && !QFileInfo::exists(from))
            continue;
        QFile file(from);
        if (file.rename(target + suffix)) {
            moved.prepend(suffix);
            continue;
        }
        VESK_DATABASE_LOG_ERROR(QStringLiteral("Error renaming corrupt database file: (%1 -> %2) %3")
                                    .arg(QFileInfo(from).fileName(), QFileInfo(target + suffix).fileName(),
                                         file.errorString()));
        for (const QString &back : std::as_const(moved)) {
            QFile again(target + back);
            if (!again.rename(m_path + back))
                VESK_DATABASE_LOG_ERROR(
                    QStringLiteral("Error renaming corrupt database file back: (%1 -> %2) %3")
                        .arg(QFileInfo(target + back).fileName(), QFileInfo(m_path + back).fileName(),
                             again.errorString()));
        }
        return false;
    }
    m_report.corruptFileMovedTo = target;
    return true;
}

// The main file goes last: while it stays, a log that could not be deleted is never replayed into
// a new store.
bool VeskDatabaseFile::deleteCorruptFile()
{
    QStringList suffixes = companionSuffixes();
    suffixes += QString();
    for (const QString &suffix : suffixes) {
        QFile file(m_path + suffix);
        if (!suffix.isEmpty() && !file.exists())
            continue;
        if (!file.remove()) {
            VESK_DATABASE_LOG_ERROR(
                QStringLiteral("Error deleting corrupt database file: %1").arg(file.errorString()));
            return false;
        }
    }
    return true;
}

// ---- the store's identity and its log

namespace {
constexpr qint64 kWalHeaderBytes = 32;
constexpr int kStoreHeaderBytes = 100;
constexpr int kStoreIdentityOffset = 68;
} // namespace

std::optional<quint32> VeskDatabaseFile::headerIdentity() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray header = file.read(kStoreHeaderBytes);
    if (header.size() < kStoreHeaderBytes || !header.startsWith(QByteArrayLiteral("SQLite format 3\0")))
        return std::nullopt;
    return qFromBigEndian<quint32>(header.constData() + kStoreIdentityOffset);
}

// SQLite replays any log that lies beside the file, and its first checkpoint copies the log's pages
// over the file: a log of another database (another store's, or one beside a restored copy of
// another store) would replace every row. The log is read, never written, through a read-only handle
// (which does not checkpoint, also not when it closes), and must show the identity the file's own
// header holds, in the header and in the store's row. A log of this store must also have been
// written on this state of the file or an earlier one (VeskDatabaseLogGenerations.h).
bool VeskDatabaseFile::setAsideForeignLog()
{
    m_logRecordedAtOpen.reset();
    const QString log = m_path + QStringLiteral("-wal");
    if (QFileInfo(log).size() <= kWalHeaderBytes)
        return true;
    // A file that is no store (or still empty) is the corrupt-file handling's or SQLite's; a file
    // without an identity yet (made before stores had one, or whose first checkpoint never came) takes
    // its log as before and is then given one.
    const std::optional<quint32> expected = headerIdentity();
    if (!expected || *expected == 0)
        return true;
    const std::optional<VeskLogSalts> salts = vesklog::saltsInLogFile(log);
    sqlite3 *reader = nullptr;
    int rc = sqlite3_open_v2(m_path.toUtf8().constData(), &reader,
                             SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_PRIVATECACHE,
                             vesk::fileLayerName());
    std::optional<qint64> inHeader;
    std::optional<qint64> inRow;
    std::optional<VeskLogGeneration> generation;
    if (rc == SQLITE_OK)
        rc = sqlite3_db_config(reader, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    if (rc == SQLITE_OK) {
        const VeskDatabaseStatement header =
            VeskDatabaseStatement::prepare(reader, "PRAGMA application_id;", &rc);
        if (header && (rc = sqlite3_step(header.stmt())) == SQLITE_ROW) {
            inHeader = quint32(sqlite3_column_int(header.stmt(), 0));
            rc = SQLITE_OK;
        }
    }
    if (rc == SQLITE_OK) {
        const VeskDatabaseStatement row = VeskDatabaseStatement::prepare(
            reader, "SELECT \"data\" FROM \"vesk2\" WHERE \"extension\" = '' AND \"key\" = ?;", &rc);
        if (row)
            rc = sqlite3_bind_text(row.stmt(), 1, kIdentityKey, -1, SQLITE_STATIC);
        if (row && rc == SQLITE_OK) {
            rc = sqlite3_step(row.stmt());
            if (rc == SQLITE_ROW)
                inRow = sqlite3_column_int64(row.stmt(), 0);
            if (rc == SQLITE_ROW || rc == SQLITE_DONE)
                rc = SQLITE_OK;
        } else if (!row && (rc & 0xff) == SQLITE_ERROR) {
            rc = SQLITE_OK; // no such table: the log holds another schema
        }
    }
    if (rc == SQLITE_OK && inRow)
        generation = vesklog::readGeneration(reader, &rc);
    const QString failure = QString::fromUtf8(reader ? sqlite3_errmsg(reader) : sqlite3_errstr(rc));
    sqlite3_close(reader);
    // A header of another database says whose log it is, also when the store's rows cannot be read
    // through it (its schema may name pages of this file that hold something else).
    const bool otherHeader = inHeader && *inHeader != qint64(*expected);
    if (rc != SQLITE_OK && !otherHeader) {
        // Unreadable with its log: corrupt or unavailable, which the open itself deals with; the
        // corrupt-file handling keeps the log beside the file it moves.
        VESK_DATABASE_LOG_WARN(
            QStringLiteral("Cannot check the log of %1: %2 %3").arg(fileName()).arg(rc).arg(failure));
        return true;
    }
    if (otherHeader || inHeader != qint64(*expected) || inRow != qint64(*expected)) {
        const QString seen =
            QStringLiteral("identity %1 in the header and %2 in the store, the file's is %3")
                .arg(inHeader ? QString::number(*inHeader) : QStringLiteral("none"),
                     rc != SQLITE_OK ? QStringLiteral("unreadable (%1 %2)").arg(rc).arg(failure)
                     : inRow         ? QString::number(*inRow)
                                     : QStringLiteral("none"))
                .arg(*expected);
        return moveLogAside(QStringLiteral("belongs to another database (%1)").arg(seen), false);
    }

    // A log whose generation the store did not record (a store from before the record, or a crash
    // between the commit that began the generation and the record) is taken in: nothing tells
    // whether the file is the one it was written on, and setting aside the store's own log would
    // lose its commits as surely.
    if (!generation || !salts || generation->salts != *salts)
        return true;
    const std::optional<VeskStorePosition> inFile = vesklog::positionInFileAlone(m_path);
    if (!inFile) {
        VESK_DATABASE_LOG_WARN(
            QStringLiteral("Cannot read %1 without its log; the log is taken in").arg(fileName()));
    } else if (*inFile < generation->base && !vesklog::fileHoldsTheLogsSnapshotPage(m_path, log)) {
        // A file holding the log's page of the snapshot row is no older copy, though its position
        // may read older (see fileHoldsTheLogsSnapshotPage).
        return moveLogAside(
            QStringLiteral("is this store's, written on a later state of it (the log began at epoch %1, "
                           "snapshot %2; the file is at epoch %3, snapshot %4)")
                .arg(generation->base.epoch)
                .arg(generation->base.snapshot)
                .arg(inFile->epoch)
                .arg(inFile->snapshot),
            true);
    }
    m_logRecordedAtOpen = *salts;
    return true;
}

bool VeskDatabaseFile::moveLogAside(const QString &why, bool fromAnotherMoment)
{
    const QString log = m_path + QStringLiteral("-wal");
    const QString target = moveAsideTarget(log, QStringLiteral("foreign"));
    QFile moving(log);
    if (!moving.rename(target)) {
        VESK_DATABASE_LOG_ERROR(QStringLiteral("The log %1 %2 and cannot be moved aside: (%3 -> %4) %5; the "
                                               "store is not opened")
                                    .arg(log, why, QFileInfo(log).fileName(), QFileInfo(target).fileName(),
                                         moving.errorString()));
        m_report.failureCode = SQLITE_CANTOPEN;
        m_report.failureMessage = moving.errorString();
        return false;
    }
    // The shared-memory index describes the log that went; SQLite rebuilds it.
    QFile::remove(m_path + QStringLiteral("-shm"));
    m_report.foreignLogMovedTo = target;
    m_report.logWasFromAnotherMoment = fromAnotherMoment;
    VESK_DATABASE_LOG_ERROR(
        QStringLiteral("The log beside %1 %2: moved it unread to %3 and opened the file without it")
            .arg(m_path, why, target));
    return true;
}

// A log taken in without a record may hold commits from before that are not in the file yet, so no
// position of it is a sure start: it is copied into the file whole first, and the next commit
// begins a generation that is recorded. When that cannot be done now, that log is never recorded.
void VeskDatabaseFile::startRecordingGenerations()
{
    std::optional<VeskLogSalts> notOurs;
    const QString log = m_path + QStringLiteral("-wal");
    if (!m_logRecordedAtOpen && QFileInfo(log).size() > kWalHeaderBytes) {
        const int rc = sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            notOurs = vesklog::saltsInLogFile(log);
            VESK_DATABASE_LOG_WARN(QStringLiteral("Cannot checkpoint the log of %1 taken in: %2 %3")
                                       .arg(fileName())
                                       .arg(rc)
                                       .arg(lastErrorMessage()));
        }
    }
    // After sqlite3_wal_autocheckpoint(0), which uses the same hook slot.
    sqlite3_wal_hook(m_db, &VeskDatabaseFile::noteFileHandleCommit, this);
    m_generations.start(m_db, m_logRecordedAtOpen, notOurs);
}

int VeskDatabaseFile::noteFileHandleCommit(void *file, sqlite3 *db, const char *, int)
{
    static_cast<VeskDatabaseFile *>(file)->noteLogCommit(db);
    return SQLITE_OK;
}

// A file without an identity (new, or made before stores had one) is given one in its own header, so
// the log must be empty before and after: the check reads the header from the file, not the log.
// When that cannot be done now (the log cannot be emptied), the next open tries again.
void VeskDatabaseFile::adoptIdentity()
{
    const std::optional<quint32> header = headerIdentity();
    if (header && *header != 0) {
        m_identity = *header;
        return;
    }
    const auto notYet = [this](int rc) {
        VESK_DATABASE_LOG_WARN(QStringLiteral("Cannot give %1 an identity yet: %2 %3")
                                   .arg(fileName())
                                   .arg(rc)
                                   .arg(lastErrorMessage()));
    };
    int rc = sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return notYet(rc);
    // One written earlier whose header never reached the file (its checkpoint failed) is kept.
    quint32 identity = 0;
    {
        const VeskDatabaseStatement stmt =
            VeskDatabaseStatement::prepare(m_db, "PRAGMA application_id;", &rc);
        if (stmt && sqlite3_step(stmt.stmt()) == SQLITE_ROW)
            identity = quint32(sqlite3_column_int(stmt.stmt(), 0));
    }
    while (identity == 0)
        identity = QRandomGenerator::system()->generate();
    const QByteArray set = "PRAGMA application_id = " + QByteArray::number(qint32(identity)) + ';';
    rc = exec(set.constData());
    if (rc == SQLITE_OK)
        rc = sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return notYet(rc);
    m_identity = identity;
}

// ---- schema version

bool VeskDatabaseFile::get_user_version(int *version)
{
    int rc = SQLITE_OK;
    const VeskDatabaseStatement stmt = VeskDatabaseStatement::prepare(m_db, "PRAGMA user_version;", &rc);
    if (!stmt) {
        VESK_DATABASE_LOG_ERROR(QStringLiteral("Error creating pragma user_version statement! %1 %2")

                                    .arg(rc)
                                    .arg(lastErrorMessage()));
        return false;
    }
    rc = sqlite3_step(stmt.stmt());
    const bool ok = rc == SQLITE_ROW;
    if (ok)
        *version = sqlite3_column_int(stmt.stmt(), 0);
    else
        VESK_DATABASE_LOG_ERROR(
            QStringLiteral("Error fetching user_version: %1 %2").arg(rc).arg(lastErrorMessage()));
    return ok;
}

bool VeskDatabaseFile::set_user_version(int version)
{
    const QByteArray sql = QStringLiteral("PRAGMA user_version = %1;").arg(version).toUtf8();
    const int rc = exec(sql.constData());
    if (rc != SQLITE_OK) {
        VESK_DATABASE_LOG_ERROR(
            QStringLiteral("Error setting user_version: %1 %2").arg(rc).arg(lastErrorMessage()));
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
            VESK_DATABASE_LOG_WARN(
                QStringLiteral("Missing upgrade method: upgradeTable_%1_%2").arg(v).arg(v + 1));
            continue;
        }
        if (!upgradeStep(v)) {
            VESK_DATABASE_LOG_ERROR(QStringLiteral("Error upgrading database (%1)").arg(fileName()));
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
        VESK_DATABASE_LOG_ERROR(QStringLiteral("Error in '%1': %2 %3")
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
            VESK_DATABASE_LOG_ERROR(QStringLiteral("Error in '%1': %2 %3")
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
        VESK_DATABASE_LOG_ERROR(
            QStringLiteral("Failed dropping 'vesk' table: %1 %2").arg(rc).arg(lastErrorMessage()));
    // The old table only held settings that are rebuilt; the rows are untouched either way.
    return true;
}

bool VeskDatabaseFile::upgradeTable_2_3()
{
    int rc = exec("INSERT INTO \"database2\" (\"collection\", \"key\", \"data\", \"metadata\")"
                  " SELECT \"collection\", \"key\", \"data\", \"metadata\" FROM \"database\";");
    if (rc != SQLITE_OK) {
        VESK_DATABASE_LOG_ERROR(QStringLiteral("Error migrating 'database' to 'database2': %1 %2")

                                    .arg(rc)
                                    .arg(lastErrorMessage()));
        return false;
    }
    rc = exec("DROP TABLE IF EXISTS \"database\"");
    if (rc != SQLITE_OK) {
        VESK_DATABASE_LOG_ERROR(
            QStringLiteral("Failed dropping 'database' table: %1 %2").arg(rc).arg(lastErrorMessage()));
        return false;
    }
    return true;
}

// ---- snapshot row and extension names

QStringList VeskDatabaseFile::prepare(qint64 snapshot)
{
    beginTransaction();
    // The epoch before the snapshot row starts again, so that the two together only grow.
    const qint64 epoch = vesklog::readPosition(m_db).value_or(VeskStorePosition{}).epoch + 1;
    writeSnapshot(snapshot);
    writeIdentity();
    writeStoreRow(QStringLiteral("writeEpoch"), QString::fromLatin1(vesklog::kEpochKey), epoch);
    QStringList names = fetchPreviouslyRegisteredExtensionNames();
    commitTransaction();
    return names;
}

void VeskDatabaseFile::beginTransaction()
{
    const int rc = exec("BEGIN TRANSACTION;");
    if (rc != SQLITE_OK)
        VESK_DATABASE_LOG_ERROR(QStringLiteral("Error in '%1': %2 %3")
                                    .arg(QStringLiteral("beginTransaction"))
                                    .arg(rc)
                                    .arg(lastErrorMessage()));
}

void VeskDatabaseFile::commitTransaction()
{
    const int rc = exec("COMMIT TRANSACTION;");
    if (rc != SQLITE_OK)
        VESK_DATABASE_LOG_ERROR(QStringLiteral("Error in '%1': %2 %3")
                                    .arg(QStringLiteral("commitTransaction"))
                                    .arg(rc)
                                    .arg(lastErrorMessage()));
}

void VeskDatabaseFile::writeSnapshot(qint64 snapshot)
{
    writeStoreRow(QStringLiteral("writeSnapshot"), QStringLiteral("snapshot"), snapshot);
}

// Right after the snapshot row, which every commit rewrites: the two are added at the end of the
// table one after the other, so they share a page and the log of any commit holds the identity.
void VeskDatabaseFile::writeIdentity()
{
    if (m_identity != 0)
        writeStoreRow(QStringLiteral("writeIdentity"), QString::fromLatin1(kIdentityKey), qint64(m_identity));
}

// One of the store's own rows of "vesk2" (extension ""), put anew at the end of the table.
void VeskDatabaseFile::writeStoreRow(const QString &method, const QString &key, qint64 value)
{
    int rc = SQLITE_OK;
    const VeskDatabaseStatement stmt = VeskDatabaseStatement::prepare(
        m_db, "INSERT OR REPLACE INTO \"vesk2\" (\"extension\", \"key\", \"data\") VALUES (?, ?, ?);", &rc);
    if (!stmt) {
        VESK_DATABASE_LOG_ERROR(QStringLiteral("%1: Error creating statement: %2 %3")
                                    .arg(method)
                                    .arg(rc)
                                    .arg(lastErrorMessage()));
        return;
    }
    rc = veskBindText(stmt.stmt(), 1, QStringLiteral(""));
    if (rc == SQLITE_OK)
        rc = veskBindText(stmt.stmt(), 2, key);
    if (rc == SQLITE_OK)
        rc = sqlite3_bind_int64(stmt.stmt(), 3, value);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(stmt.stmt());
    if (rc != SQLITE_DONE)
        VESK_DATABASE_LOG_ERROR(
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
        VESK_DATABASE_LOG_ERROR(QStringLiteral("%1: Error creating statement: %2 %3")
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
        VESK_DATABASE_LOG_ERROR(
            QStringLiteral("%1: Error in statement: %2 %3").arg(method).arg(rc).arg(lastErrorMessage()));
    return names;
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
        VESK_DATABASE_LOG_ERROR(QStringLiteral("tableExists: Error creating statement! %1 %2")
                                    .arg(rc)
                                    .arg(QString::fromUtf8(sqlite3_errmsg(db))));
        return false;
    }
    rc = veskBindText(stmt.stmt(), 1, table);
    if (rc == SQLITE_OK)
        rc = sqlite3_step(stmt.stmt());
    if (rc != SQLITE_ROW) {
        VESK_DATABASE_LOG_ERROR(QStringLiteral("tableExists: Error executing statement! %1 %2")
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
        VESK_DATABASE_LOG_ERROR(QStringLiteral("%1: Error creating statement! %2 %3")
                                    .arg(QLatin1String(method))
                                    .arg(rc)
                                    .arg(QString::fromUtf8(sqlite3_errmsg(db))));
        return std::nullopt;
    }
    rc = veskBindText(stmt.stmt(), 1, table);
    std::vector<std::pair<QString, QString>> columns;
    if (rc == SQLITE_OK) {
        while ((rc = sqlite3_step(stmt.stmt())) == SQLITE_ROW) {
            const std::optional<QString> name = veskColumnText(stmt.stmt(), 0);
            const std::optional<QString> type = veskColumnText(stmt.stmt(), 1);
            if (name && type)
                columns.emplace_back(*name, *type);
        }
    }
    if (rc != SQLITE_DONE) {
        VESK_DATABASE_LOG_ERROR(QStringLiteral("%1: Error executing statement! %2 %3")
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
