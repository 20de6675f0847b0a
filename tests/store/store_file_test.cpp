#include "EngineTestSupport.h"
#include "StoreTestSupport.h"

#include "VeskDatabase/VeskDatabase.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseFile.h"
#include "VeskDatabase/VeskDatabaseFileLayer.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"

#include "common/TestSupport.h"
#include "platform/CaptureSink.h"
#include "platform/Logging.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QtEndian>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <vector>

using storetest::RawDb;

namespace {

const QStringList kFreshSchema = {QStringLiteral("index:true_primary_key"), QStringLiteral("table:database2"),
                                  QStringLiteral("table:vesk2")};

// Opens a store and waits until its upgrade and snapshot reset on the snapshot queue are done.
std::shared_ptr<VeskDatabase> openStore(const QString &path, const VeskDatabaseOptions &options = {},
                                        QStringList *previousNames = nullptr)
{
    auto database = VeskDatabase::create(path, {}, {}, {}, {}, {}, {}, options);
    if (database) {
        const QStringList names = database->previouslyRegisteredExtensionNamesForTesting();
        if (previousNames)
            *previousNames = names;
    }
    return database;
}

class StoreFileTest : public ::testing::Test
{
protected:
    std::shared_ptr<VeskDatabase> open() { return openStore(m_path, {}, &m_previousNames); }

    testsupport::TempDir m_dir;
    const QString m_path = m_dir.path(QStringLiteral("store.sqlite"));
    QStringList m_previousNames;
};

TEST_F(StoreFileTest, FreshFileHoldsTheCoreSchema)
{
    ASSERT_TRUE(open());
    EXPECT_EQ(storetest::schemaObjects(m_path), kFreshSchema);
    RawDb raw(m_path);
    EXPECT_EQ(raw.integer(QStringLiteral("PRAGMA user_version")), 3);
    // The store's identity, in its header and in its own row beside the snapshot row; the epoch of
    // the first open; the record of the log's generation, begun by the open's first commit.
    const quint32 identity = quint32(raw.integer(QStringLiteral("PRAGMA application_id")));
    EXPECT_NE(identity, 0);
    EXPECT_EQ(raw.rows(QStringLiteral("SELECT extension, key, data FROM vesk2 WHERE key <> 'logGeneration'"
                                      " ORDER BY rowid")),
              (QStringList{QStringLiteral("|snapshot|0"), QStringLiteral("|identity|%1").arg(identity),
                           QStringLiteral("|epoch|1")}));
    EXPECT_EQ(raw.integer(QStringLiteral("SELECT length(data) FROM vesk2 WHERE extension = '' AND key = "
                                         "'logGeneration'")),
              24);
    EXPECT_EQ(raw.rows(QStringLiteral("PRAGMA journal_mode")), QStringList{QStringLiteral("wal")});
}

TEST_F(StoreFileTest, ReopeningResetsTheSnapshotAndReportsExtensionNames)
{
    ASSERT_TRUE(open());
    {
        RawDb raw(m_path);
        raw.exec(QStringLiteral(
            "UPDATE vesk2 SET data = 57 WHERE extension = '' AND key = 'snapshot';"
            "INSERT INTO vesk2 VALUES ('url-index', 'class', 'X'), ('url-index', 'version', 1),"
            " ('relationship', 'class', 'Y');"));
    }
    ASSERT_TRUE(open());
    RawDb raw(m_path);
    EXPECT_EQ(raw.integer(QStringLiteral("SELECT data FROM vesk2 WHERE extension = '' AND key = 'snapshot'")),
              0);
    QStringList names = m_previousNames;
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("relationship"), QStringLiteral("url-index")}));
}

// New files get the store's page size. Files made with SQLite's 4 KB default (in write-ahead-log
// mode as the store leaves them, or with a rollback journal) keep their pages and take, keep and
// give back rows through the store as before, over many pages and a checkpoint.
TEST_F(StoreFileTest, NewFilesTakeTheStorePageSizeAndOlderFilesKeepTheirs)
{
    ASSERT_TRUE(open());
    EXPECT_EQ(RawDb(m_path).integer(QStringLiteral("PRAGMA page_size")), VeskDatabaseFile::kPageSize);

    using namespace storetest;
    const QString rowValue = QStringLiteral("v").repeated(300);
    for (const QString &journal : {QStringLiteral("wal"), QStringLiteral("delete")}) {
        SCOPED_TRACE(journal.toStdString());
        const QString path = m_dir.path(QStringLiteral("older-%1.sqlite").arg(journal));
        {
            RawDb raw(path);
            raw.exec(
                QStringLiteral(
                    "PRAGMA page_size = 4096; PRAGMA journal_mode = %1;"
                    "CREATE TABLE \"vesk2\" (\"extension\" CHAR NOT NULL, \"key\" CHAR NOT NULL,"
                    " \"data\" BLOB, PRIMARY KEY (\"extension\", \"key\"));"
                    "CREATE TABLE \"database2\" (\"rowid\" INTEGER PRIMARY KEY,"
                    " \"collection\" CHAR NOT NULL, \"key\" CHAR NOT NULL, \"data\" BLOB,"
                    " \"metadata\" BLOB);"
                    "CREATE UNIQUE INDEX \"true_primary_key\" ON \"database2\" (\"collection\", \"key\");"
                    "INSERT INTO database2 (collection, key, data) VALUES ('c', 'old', 'before');"
                    "PRAGMA user_version = 3;")
                    .arg(journal));
        }
        {
            TextStore store(path);
            ASSERT_TRUE(store.database);
            auto connection = store.database->newConnection();
            QString before;
            connection->readWithBlock(
                [&](Read &t) { before = textOf(t.objectForKey(QStringLiteral("old"), kC)); });
            EXPECT_EQ(before, QStringLiteral("before"));
            for (int i = 0; i < 200; ++i)
                connection->readWriteWithBlock(
                    [&](Write &t) { t.setObject(text(rowValue), QString::number(i), kC); });
            store.database->checkpointForTesting();
        }
        {
            TextStore store(path);
            ASSERT_TRUE(store.database);
            auto connection = store.database->newConnection();
            int found = 0;
            connection->readWithBlock([&](Read &t) {
                for (int i = 0; i < 200; ++i)
                    found += textOf(t.objectForKey(QString::number(i), kC)) == rowValue;
            });
            EXPECT_EQ(found, 200);
        }
        RawDb raw(path);
        EXPECT_EQ(raw.integer(QStringLiteral("PRAGMA page_size")), 4096);
        EXPECT_EQ(raw.rows(QStringLiteral("PRAGMA journal_mode")), QStringList{QStringLiteral("wal")});
        EXPECT_EQ(raw.rows(QStringLiteral("PRAGMA integrity_check")), QStringList{QStringLiteral("ok")});
        EXPECT_EQ(raw.integer(QStringLiteral("SELECT count(*) FROM database2")), 201);
    }
}

// Older files, built the way those versions left them, keep every row.
TEST_F(StoreFileTest, OlderSchemasUpgradeWithTheirRows)
{
    const QString oldTable = QStringLiteral("CREATE TABLE \"database\" (\"collection\" CHAR NOT NULL,"
                                            " \"key\" CHAR NOT NULL, \"data\" BLOB, \"metadata\" BLOB,"
                                            " PRIMARY KEY (\"collection\", \"key\"));"
                                            "INSERT INTO \"database\" VALUES ('c', 'a', x'01', NULL),"
                                            " ('c', 'b', x'02', x'0B'), ('', 'x', x'03', NULL);");
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        QFile::remove(m_path);
        {
            RawDb raw(m_path);
            raw.exec(oldTable);
            if (version == 1)
                raw.exec(
                    QStringLiteral("CREATE TABLE \"vesk\" (\"extension\" CHAR, \"key\" CHAR, \"data\" BLOB);"
                                   "INSERT INTO \"vesk\" VALUES ('', 'snapshot', 9);"));
            raw.exec(QStringLiteral("PRAGMA user_version = %1;").arg(version));
        }
        ASSERT_TRUE(open());
        EXPECT_EQ(storetest::schemaObjects(m_path), kFreshSchema);
        RawDb raw(m_path);
        EXPECT_EQ(raw.integer(QStringLiteral("PRAGMA user_version")), 3);
        EXPECT_EQ(
            raw.rows(QStringLiteral("SELECT collection, key, hex(data), hex(metadata) FROM database2"
                                    " ORDER BY collection, key")),
            (QStringList{QStringLiteral("|x|03|"), QStringLiteral("c|a|01|"), QStringLiteral("c|b|02|0B")}));
    }
}

// A step that fails halfway leaves the file as it was before that step, version included: here the
// copy succeeds and the drop fails, and the copied rows must not stay behind.
TEST_F(StoreFileTest, FailedUpgradeStepChangesNothing)
{
    {
        RawDb raw(m_path);
        raw.exec(QStringLiteral(
            "CREATE TABLE old (\"collection\" CHAR, \"key\" CHAR, \"data\" BLOB, \"metadata\" BLOB);"
            "INSERT INTO old VALUES ('c', 'a', x'01', NULL), ('c', 'b', x'02', NULL);"
            "CREATE VIEW \"database\" AS SELECT * FROM old;"
            "PRAGMA user_version = 2;"));
    }
    ASSERT_TRUE(open());
    RawDb raw(m_path);
    EXPECT_EQ(raw.integer(QStringLiteral("PRAGMA user_version")), 2);
    EXPECT_EQ(raw.integer(QStringLiteral("SELECT count(*) FROM database2")), 0);
    EXPECT_EQ(raw.integer(QStringLiteral("SELECT count(*) FROM \"database\"")), 2);
}

struct CorruptCase
{
    const char *name;
    int action;
    bool opens;
    QStringList filesAfter; // beside the store, sorted; "*" is the store's own name
};

QStringList filesIn(const QString &dir, const QString &storeName)
{
    QStringList names = QDir(dir).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (QString &n : names)
        n.replace(storeName, QStringLiteral("*"));
    return names;
}

// A store whose main file went bad while its log still holds a committed row. The raw connection
// stays open for as long as the case runs, so SQLite keeps the log and shared-memory files.
std::unique_ptr<RawDb> makeCorruptStoreWithLiveLog(const QString &path)
{
    auto raw = std::make_unique<RawDb>(path);
    raw->exec(QStringLiteral("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                             "CREATE TABLE t (x); INSERT INTO t VALUES ('checkpointed');"
                             "PRAGMA wal_checkpoint(TRUNCATE); INSERT INTO t VALUES ('only in the log');"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadWrite));
    file.write("this is no store");
    return raw;
}

TEST_F(StoreFileTest, CorruptFileIsHandledAsTheOptionsSay)
{
    const CorruptCase cases[] = {
        {"0 fails and leaves it", 0, false, {"*", "*-shm", "*-wal", "*.0.corrupt", "*.1.corrupt"}},
        {"1 moves it with its log to the next free name",
         1,
         true,
         {"*", "*.0.corrupt", "*.1.corrupt", "*.2.corrupt", "*.2.corrupt-shm", "*.2.corrupt-wal"}},
        {"2 deletes it with its log", 2, true, {"*", "*.0.corrupt", "*.1.corrupt"}},
        {"other values delete", 7, true, {"*", "*.0.corrupt", "*.1.corrupt"}},
    };
    for (const CorruptCase &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const QString path = dir.path(QStringLiteral("store"));
        storetest::writeFile(path + QStringLiteral(".0.corrupt"), "");
        storetest::writeFile(path + QStringLiteral(".1.corrupt"), "");
        const auto holder = makeCorruptStoreWithLiveLog(path);
        const qint64 logSize = QFileInfo(path + QStringLiteral("-wal")).size();
        ASSERT_GT(logSize, 0);

        VeskDatabaseOptions options;
        options.setCorruptAction(c.action);
        {
            const auto database = openStore(path, options);
            EXPECT_EQ(database != nullptr, c.opens);
            if (c.opens) {
                EXPECT_EQ(storetest::schemaObjects(path), kFreshSchema);
            }
        }
        EXPECT_EQ(filesIn(dir.path(), QStringLiteral("store")), c.filesAfter);
        const QString kept = c.action == 0 ? path : path + QStringLiteral(".2.corrupt");
        if (c.action <= 1) {
            QFile file(kept);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_TRUE(file.readAll().startsWith("this is no store"));
            EXPECT_EQ(QFileInfo(kept + QStringLiteral("-wal")).size(), logSize);
        }
    }
}

// Moving a corrupt file aside is all or nothing: when its log cannot follow (here its new name
// would be too long for the file system, while the file's own new name is not), the file comes back
// and no new store starts beside the old log, which would be replayed into it.
TEST_F(StoreFileTest, CorruptFileStaysWhenItsLogCannotMove)
{
    testsupport::TempDir dir;
    const QString name(243, QLatin1Char('s')); // +".0.corrupt" fits in 255 bytes, +".0.corrupt-wal" not
    const QString path = dir.path(name);
    const auto holder = makeCorruptStoreWithLiveLog(path);
    const qint64 logSize = QFileInfo(path + QStringLiteral("-wal")).size();
    ASSERT_GT(logSize, 0);

    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(openStore(path, VeskDatabaseOptions()));
        EXPECT_EQ(filesIn(dir.path(), name), (QStringList{"*", "*-shm", "*-wal"}));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll().startsWith("this is no store"));
        EXPECT_EQ(QFileInfo(path + QStringLiteral("-wal")).size(), logSize);
    }
}

// Deleting a corrupt file takes its log and shared-memory files first and the file last: when one
// of them cannot go (here a folder stands where the shared-memory file would be; a log in its place
// would keep SQLite from opening the file at all), the file stays as it is, so no new store starts
// beside what is left of the old one.
TEST_F(StoreFileTest, CorruptFileStaysWhenItsCompanionCannotBeDeleted)
{
    testsupport::TempDir dir;
    const QString path = dir.path(QStringLiteral("store"));
    storetest::writeFile(path, "this is no store");
    ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("-shm")));
    storetest::writeFile(path + QStringLiteral("-shm/index"), "frames");

    VeskDatabaseOptions options;
    options.setCorruptAction(VeskDatabaseOptions::CorruptActionDelete);
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(openStore(path, options));
        EXPECT_EQ(filesIn(dir.path(), QStringLiteral("store")), (QStringList{"*", "*-shm"}));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("this is no store"));
    }
}

// Only a file SQLite calls corrupt is moved or deleted: one that is busy or cannot be opened at all
// gives no store and stays as it is.
TEST_F(StoreFileTest, FilesThatAreOnlyUnavailableAreNeverMoved)
{
    VeskDatabaseOptions options; // moves corrupt files aside

    // Busy: another process holds the write lock of a file in rollback-journal mode.
    {
        RawDb other(m_path);
        other.exec(QStringLiteral("CREATE TABLE t (x); INSERT INTO t VALUES (1);"));
        other.exec(QStringLiteral("BEGIN EXCLUSIVE; INSERT INTO t VALUES (2);"));
        EXPECT_FALSE(openStore(m_path, options));
        other.exec(QStringLiteral("COMMIT;"));
    }
    EXPECT_EQ(filesIn(m_dir.path(), QStringLiteral("store.sqlite")), QStringList{QStringLiteral("*")});
    EXPECT_EQ(RawDb(m_path).integer(QStringLiteral("SELECT count(*) FROM t")), 2);

    // Cannot be opened: a folder stands where the file should be.
    const QString folder = m_dir.path(QStringLiteral("folder"));
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_FALSE(openStore(folder, options));
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_FALSE(QFileInfo::exists(folder + QStringLiteral(".0.corrupt")));
}

// SQLite says "corrupt" (not only "not a database") for a file whose header is fine but whose
// schema page is damaged; that file is moved aside like any other corrupt one.
TEST_F(StoreFileTest, DamagedSchemaPageCountsAsCorrupt)
{
    const QString &path = m_path;
    {
        RawDb raw(path);
        raw.exec(QStringLiteral("CREATE TABLE t (x); INSERT INTO t VALUES (1);"));
    }
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.seek(100)); // just past the file header: the schema table's page
        file.write(QByteArray(200, '\xff'));
    }

    VeskDatabaseOptions keep;
    keep.setCorruptAction(VeskDatabaseOptions::CorruptActionFail);
    EXPECT_FALSE(VeskDatabase::create(path, {}, {}, {}, {}, {}, {}, keep));
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".0.corrupt")));

    {
        const auto database = VeskDatabase::create(path, {}, {}, {}, {}, {}, {}, VeskDatabaseOptions());
        ASSERT_TRUE(database);
        database->previouslyRegisteredExtensionNamesForTesting();
    }
    EXPECT_TRUE(QFileInfo::exists(path + QStringLiteral(".0.corrupt")));
    EXPECT_EQ(RawDb(path).integer(QStringLiteral("PRAGMA user_version")), 3);
}

// ---- logs that are not the file's own

// The store at `path`, opened as the program opens it; `*report` says what the open set aside.
std::shared_ptr<VeskDatabase> openStore(const QString &path, VeskDatabaseOpenReport *report)
{
    return VeskDatabase::create(path, VeskDatabase::propertyListSerializer(),
                                VeskDatabase::propertyListDeserializer(), {}, {}, {}, {}, {}, report);
}

// Row `key` in collection "c", its key as its object, in a commit of its own.
void putRow(const std::shared_ptr<VeskDatabaseConnection> &connection, const QString &key)
{
    EXPECT_TRUE(connection->readWriteWithBlock([&](VeskDatabaseReadWriteTransaction &t) {
        t.setObject(storetest::box(key), key, QStringLiteral("c"));
    }));
}

// A store at `path` holding rows "<prefix>0" .. "<prefix>N-1" in collection "c", written through the
// engine in one commit each; it stays open (its commits in the log) for as long as the caller holds it.
std::shared_ptr<VeskDatabase> storeWithRows(const QString &path, const QString &prefix, int count)
{
    auto database = VeskDatabase::create(path, VeskDatabase::propertyListSerializer(),
                                         VeskDatabase::propertyListDeserializer());
    if (!database)
        return nullptr;
    const auto connection = database->newConnection();
    for (int i = 0; i < count; ++i)
        putRow(connection, prefix + QString::number(i));
    return database;
}

// The files of a store as they are now, as a crash would leave them (nothing checkpointed since).
void copyStoreFiles(const QString &from, const QString &to, bool withLog = true)
{
    QFile::remove(to);
    QFile::remove(to + QStringLiteral("-wal"));
    ASSERT_TRUE(QFile::copy(from, to));
    if (withLog) {
        ASSERT_TRUE(QFile::copy(from + QStringLiteral("-wal"), to + QStringLiteral("-wal")));
    }
}

QStringList keysIn(const QString &path)
{
    return RawDb(path).rows(QStringLiteral("SELECT key FROM database2 ORDER BY key"));
}

QStringList keysFrom(const QString &prefix, int count)
{
    QStringList keys;
    for (int i = 0; i < count; ++i)
        keys << prefix + QString::number(i);
    keys.sort();
    return keys;
}

QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A log left beside the store that another database wrote: SQLite would replay it into the file and
// its first checkpoint would write the other database's pages over every row. The store sets it
// aside unread (kept, under a name of its own), opens the file as it is and says so.
TEST_F(StoreFileTest, ALogOfAnotherDatabaseIsSetAsideAndTheFileOpensAsItIs)
{
    const struct
    {
        const char *name;
        bool fileIsACopy; // the main file is a closed copy of another store, the log the live store's
    } cases[] = {
        {"another store's log beside the store", false},
        {"a restored copy of a store beside the stale log of the one it replaced", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const QString path = dir.path(QStringLiteral("Tarnwick"));
        const QString other = dir.path(QStringLiteral("other"));
        // The file's own rows, closed cleanly: nothing in a log.
        {
            const auto own = storeWithRows(c.fileIsACopy ? other : path, QStringLiteral("own-"), 30);
            ASSERT_TRUE(own);
        }
        if (c.fileIsACopy)
            copyStoreFiles(other, path, /*withLog=*/false);
        // Another database's commits, still in its log.
        const QString liveStore = dir.path(QStringLiteral("live"));
        const auto live = storeWithRows(liveStore, QStringLiteral("live-"), 40);
        ASSERT_TRUE(live);
        const QByteArray foreignLog = contentsOf(liveStore + QStringLiteral("-wal"));
        ASSERT_GT(foreignLog.size(), 32);
        storetest::writeFile(path + QStringLiteral("-wal"), foreignLog);

        VeskDatabaseOpenReport report;
        {
            const auto database = openStore(path, &report);
            ASSERT_TRUE(database);
            EXPECT_EQ(database->openReport().foreignLogMovedTo, path + QStringLiteral("-wal.0.foreign"));
            // A write and a checkpoint, as the first minutes of a run make them.
            const auto connection = database->newConnection();
            EXPECT_TRUE(connection->readWriteWithBlock([](VeskDatabaseReadWriteTransaction &t) {
                t.setObject(storetest::box(QStringLiteral("new")), QStringLiteral("own-new"),
                            QStringLiteral("c"));
            }));
        }
        EXPECT_EQ(report.foreignLogMovedTo, path + QStringLiteral("-wal.0.foreign"));
        EXPECT_TRUE(report.corruptFileMovedTo.isEmpty());
        QStringList expected = keysFrom(QStringLiteral("own-"), 30);
        expected.append(QStringLiteral("own-new"));
        expected.sort();
        EXPECT_EQ(keysIn(path), expected);
        EXPECT_EQ(contentsOf(path + QStringLiteral("-wal.0.foreign")), foreignLog);

        // The next start finds nothing to set aside.
        VeskDatabaseOpenReport again;
        {
            const auto database = VeskDatabase::create(path, {}, {}, {}, {}, {}, {}, {}, &again);
            ASSERT_TRUE(database);
        }
        EXPECT_TRUE(again.foreignLogMovedTo.isEmpty());
        EXPECT_EQ(keysIn(path), expected);
    }
}

// The pages a log holds frames of (its header, then frames of a 24-byte header and a page each).
QSet<quint32> pagesInLog(const QByteArray &log)
{
    QSet<quint32> pages;
    const qsizetype frame = 24 + VeskDatabaseFile::kPageSize;
    for (qsizetype at = 32; at + frame <= log.size(); at += frame)
        pages.insert(qFromBigEndian<quint32>(log.constData() + at));
    return pages;
}

// Logs of other databases that only one of the two checks tells: another store's log whose commits
// changed rows in place holds no frame of the first page, so through it the header is the file's
// own and the identity row tells; another database's log that changed only the first page shows its
// header, while the store's rows cannot even be looked up through it (its schema names pages of the
// file that hold something else). Each is set aside, not taken in.
TEST_F(StoreFileTest, ALogOfAnotherDatabaseIsToldByItsHeaderOrByTheStoresIdentityRow)
{
    const struct
    {
        const char *name;
        // The other database's log, made in `dir`.
        std::function<QByteArray(const testsupport::TempDir &dir)> log;
        bool holdsTheFirstPage;
    } cases[] = {
        {"another store's log of rows changed in place",
         [](const testsupport::TempDir &dir) {
             const QString liveStore = dir.path(QStringLiteral("live"));
             EXPECT_TRUE(storeWithRows(liveStore, QStringLiteral("live-"), 5));
             // Opened again (its open rewrites its own rows) and one row overwritten in place.
             const auto live = VeskDatabase::create(liveStore, VeskDatabase::propertyListSerializer(),
                                                    VeskDatabase::propertyListDeserializer());
             EXPECT_TRUE(live &&
                         live->newConnection()->readWriteWithBlock([](VeskDatabaseReadWriteTransaction &t) {
                             t.setObject(storetest::box(QStringLiteral("live-9")), QStringLiteral("live-0"),
                                         QStringLiteral("c"));
                         }));
             return contentsOf(liveStore + QStringLiteral("-wal"));
         },
         false},
        {"another database's log of its first page alone",
         [](const testsupport::TempDir &dir) {
             const QString other = dir.path(QStringLiteral("other"));
             RawDb foreign(other);
             foreign.exec(QStringLiteral("PRAGMA page_size = 2048; PRAGMA journal_mode = WAL;"
                                         "PRAGMA wal_autocheckpoint = 0; CREATE TABLE a (x);"
                                         "CREATE TABLE vesk2 (extension CHAR NOT NULL, key CHAR NOT NULL,"
                                         " data BLOB, PRIMARY KEY (extension, key));"
                                         "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA user_version = 5;"));
             return contentsOf(other + QStringLiteral("-wal"));
         },
         true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const QString path = dir.path(QStringLiteral("Tarnwick"));
        ASSERT_TRUE(storeWithRows(path, QStringLiteral("own-"), 30));
        const QByteArray foreignLog = c.log(dir);
        ASSERT_GT(foreignLog.size(), 32);
        ASSERT_EQ(pagesInLog(foreignLog).contains(1), c.holdsTheFirstPage);
        storetest::writeFile(path + QStringLiteral("-wal"), foreignLog);

        VeskDatabaseOpenReport report;
        {
            const auto database = VeskDatabase::create(path, {}, {}, {}, {}, {}, {}, {}, &report);
            ASSERT_TRUE(database);
            database->previouslyRegisteredExtensionNamesForTesting();
        }
        EXPECT_EQ(report.foreignLogMovedTo, path + QStringLiteral("-wal.0.foreign"));
        EXPECT_EQ(contentsOf(path + QStringLiteral("-wal.0.foreign")), foreignLog);
        EXPECT_EQ(keysIn(path), keysFrom(QStringLiteral("own-"), 30));
    }
}

// The store's own log after a crash is taken in as before, also that of a store made before stores
// had an identity, which then gets one without losing a row; from then on another store's log beside
// it is set aside.
TEST_F(StoreFileTest, AStoresOwnLogIsTakenInAndAnOlderStoreGetsAnIdentity)
{
    testsupport::TempDir dir;
    const QString path = dir.path(QStringLiteral("Tarnwick"));
    {
        const auto live = storeWithRows(dir.path(QStringLiteral("crashed")), QStringLiteral("k-"), 25);
        ASSERT_TRUE(live);
        copyStoreFiles(dir.path(QStringLiteral("crashed")), path);
    }
    {
        VeskDatabaseOpenReport report;
        const auto database = VeskDatabase::create(path, {}, {}, {}, {}, {}, {}, {}, &report);
        ASSERT_TRUE(database);
        EXPECT_TRUE(report.foreignLogMovedTo.isEmpty());
    }
    EXPECT_EQ(keysIn(path), keysFrom(QStringLiteral("k-"), 25));

    // An older store: no identity in its header or its rows, its last commits in its log.
    const QString older = dir.path(QStringLiteral("older"));
    auto raw = std::make_unique<RawDb>(older);
    raw->exec(QStringLiteral("PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                             "CREATE TABLE vesk2 (extension CHAR NOT NULL, key CHAR NOT NULL, data BLOB,"
                             " PRIMARY KEY (extension, key));"
                             "CREATE TABLE database2 (rowid INTEGER PRIMARY KEY, collection CHAR NOT NULL,"
                             " key CHAR NOT NULL, data BLOB, metadata BLOB);"
                             "INSERT INTO database2 (collection, key) VALUES ('c', 'checkpointed');"
                             "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA user_version = 3;"
                             "INSERT INTO database2 (collection, key) VALUES ('c', 'only in the log');"));
    copyStoreFiles(older, path);
    raw.reset();
    {
        VeskDatabaseOpenReport report;
        const auto database = VeskDatabase::create(path, {}, {}, {}, {}, {}, {}, {}, &report);
        ASSERT_TRUE(database);
        EXPECT_TRUE(report.foreignLogMovedTo.isEmpty());
        database->previouslyRegisteredExtensionNamesForTesting();
    }
    EXPECT_EQ(keysIn(path), (QStringList{QStringLiteral("checkpointed"), QStringLiteral("only in the log")}));
    EXPECT_NE(RawDb(path).integer(QStringLiteral("PRAGMA application_id")), 0);

    const auto live = storeWithRows(dir.path(QStringLiteral("live")), QStringLiteral("live-"), 5);
    ASSERT_TRUE(live);
    storetest::writeFile(path + QStringLiteral("-wal"), contentsOf(dir.path(QStringLiteral("live-wal"))));
    {
        VeskDatabaseOpenReport report;
        const auto database = VeskDatabase::create(path, {}, {}, {}, {}, {}, {}, {}, &report);
        ASSERT_TRUE(database);
        EXPECT_EQ(report.foreignLogMovedTo, path + QStringLiteral("-wal.0.foreign"));
    }
    EXPECT_EQ(keysIn(path), (QStringList{QStringLiteral("checkpointed"), QStringLiteral("only in the log")}));
}

// Salt-1 of the log beside `path`: one more each time the log starts over.
quint32 logSalt1(const QString &path)
{
    const QByteArray header = contentsOf(path + QStringLiteral("-wal")).left(32);
    return header.size() == 32 ? qFromBigEndian<quint32>(header.constData() + 16) : 0;
}

// A copy of the store's own file put back beside the log of a later moment (a backup restored while
// the log stayed). When the log started over since the copy was the file, its pages were written on
// a later state of the file, and taken in they join the copy's older pages: rows lost, or a damaged
// file. That log is set aside (kept) and the user told; the copy opens with its rows. When the log
// did not start over, it holds every commit since the copy, and is taken in whole. A copy kept from
// an earlier run of the program is older though a later run made fewer commits since.
TEST_F(StoreFileTest, TheStoresOwnLogOfALaterMomentIsSetAsideWhenItStartedOverSinceTheFileWasCopied)
{
    const struct
    {
        const char *name;
        bool startsOver;
        bool reopened; // the store was closed and opened again after the copy
        int later;     // commits after the copy
    } cases[] = {
        {"the log started over after the copy", true, false, 30},
        {"the log did not start over after the copy", false, false, 30},
        {"the copy is of an earlier run, the later run made fewer commits", true, true, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const QString path = dir.path(QStringLiteral("Tarnwick"));
        const QString liveStore = dir.path(QStringLiteral("live"));
        auto live = VeskDatabase::create(liveStore, VeskDatabase::propertyListSerializer(),
                                         VeskDatabase::propertyListDeserializer());
        ASSERT_TRUE(live);
        auto connection = live->newConnection();
        const auto put = [&](const QString &key) { putRow(connection, key); };
        const auto putAll = [&](const QString &prefix, int count) {
            for (int i = 0; i < count; ++i)
                put(prefix + QString::number(i));
        };
        // Checkpointed after every commit, then one more commit that starts the log over and stays
        // in it: the file holds the first rows, the log the last.
        live->setCheckpointLogFramesForTesting(1);
        putAll(QStringLiteral("old-"), 20);
        live->setCheckpointLogFramesForTesting(1 << 30);
        put(QStringLiteral("old-last"));
        const QByteArray copy = contentsOf(liveStore);
        const quint32 generationOfTheCopy = logSalt1(liveStore);
        if (c.reopened) {
            connection.reset();
            live.reset();
            live = VeskDatabase::create(liveStore, VeskDatabase::propertyListSerializer(),
                                        VeskDatabase::propertyListDeserializer());
            ASSERT_TRUE(live);
            connection = live->newConnection();
        }

        if (c.startsOver)
            live->setCheckpointLogFramesForTesting(1);
        putAll(QStringLiteral("new-"), c.later);
        live->setCheckpointLogFramesForTesting(1 << 30);
        put(QStringLiteral("new-last"));
        if (!c.reopened)
            ASSERT_EQ(logSalt1(liveStore) != generationOfTheCopy, c.startsOver);
        const QByteArray log = contentsOf(liveStore + QStringLiteral("-wal"));
        storetest::writeFile(path, copy);
        storetest::writeFile(path + QStringLiteral("-wal"), log);

        VeskDatabaseOpenReport report;
        {
            const auto database = openStore(path, &report);
            ASSERT_TRUE(database);
            // A write, as the first minutes of a run make them; the close checkpoints.
            EXPECT_TRUE(
                database->newConnection()->readWriteWithBlock([](VeskDatabaseReadWriteTransaction &t) {
                    t.setObject(storetest::box(QStringLiteral("x")), QStringLiteral("after"),
                                QStringLiteral("c"));
                }));
        }
        EXPECT_EQ(RawDb(path).rows(QStringLiteral("PRAGMA integrity_check")),
                  QStringList{QStringLiteral("ok")});
        QStringList expected = keysFrom(QStringLiteral("old-"), 20);
        if (!c.startsOver)
            expected << QStringLiteral("old-last") << keysFrom(QStringLiteral("new-"), c.later)
                     << QStringLiteral("new-last");
        expected << QStringLiteral("after");
        expected.sort();
        EXPECT_EQ(keysIn(path), expected);
        EXPECT_TRUE(report.corruptFileMovedTo.isEmpty());
        if (c.startsOver) {
            EXPECT_EQ(report.foreignLogMovedTo, path + QStringLiteral("-wal.0.foreign"));
            EXPECT_TRUE(report.logWasFromAnotherMoment);
            EXPECT_EQ(contentsOf(path + QStringLiteral("-wal.0.foreign")), log);
        } else {
            EXPECT_TRUE(report.foreignLogMovedTo.isEmpty());
        }
    }
}

// The store's position only grows, but for one case: an open whose first commit failed on a full
// disk leaves the epoch as it was while the snapshot numbering starts again. A checkpoint of the
// commits that followed then leaves the file at a position older than the start of the log's
// generation; its page of the snapshot row is the log's own, though, and the log is taken in.
TEST_F(StoreFileTest, TheStoresOwnLogIsTakenInAfterAnOpenWhoseFirstCommitFailed)
{
    const auto put = putRow;
    const QString live = m_dir.path(QStringLiteral("live"));
    {
        // Thirty commits, then a log that started over after them.
        const auto database = VeskDatabase::create(live, VeskDatabase::propertyListSerializer(),
                                                   VeskDatabase::propertyListDeserializer());
        ASSERT_TRUE(database);
        const auto connection = database->newConnection();
        database->setCheckpointLogFramesForTesting(1);
        for (int i = 0; i < 30; ++i)
            put(connection, QStringLiteral("a-%1").arg(i));
        database->setCheckpointLogFramesForTesting(1 << 30);
        put(connection, QStringLiteral("a-last"));
        copyStoreFiles(live, m_path);
    }
    const QString later = m_dir.path(QStringLiteral("later"));
    {
        vesk::setWritesFailForTesting(true);
        VeskDatabaseOpenReport report;
        const auto database = openStore(m_path, &report);
        ASSERT_TRUE(database);
        database->previouslyRegisteredExtensionNamesForTesting();
        vesk::setWritesFailForTesting(false);
        EXPECT_TRUE(report.foreignLogMovedTo.isEmpty());
        const auto connection = database->newConnection();
        for (int i = 0; i < 3; ++i)
            put(connection, QStringLiteral("b-%1").arg(i));
        std::atomic<bool> checkpointed = false;
        database->setCheckpointHandOffProbeForTesting([&] { checkpointed = true; });
        database->checkpointForTesting();
        ASSERT_TRUE(testsupport::waitFor([&] { return checkpointed.load(); }));
        database->setCheckpointHandOffProbeForTesting({});
        copyStoreFiles(m_path, later);
    }
    VeskDatabaseOpenReport report;
    {
        const auto database = VeskDatabase::create(later, {}, {}, {}, {}, {}, {}, {}, &report);
        ASSERT_TRUE(database);
        database->previouslyRegisteredExtensionNamesForTesting();
    }
    EXPECT_TRUE(report.foreignLogMovedTo.isEmpty()) << report.foreignLogMovedTo.toStdString();
    QStringList expected = keysFrom(QStringLiteral("a-"), 30) + keysFrom(QStringLiteral("b-"), 3);
    expected << QStringLiteral("a-last");
    expected.sort();
    EXPECT_EQ(keysIn(later), expected);
}

// The record of a new generation refused (here by a trigger, as a full disk would refuse it): the
// log stays without a record and is taken in; a later commit records it with the position from
// before the generation's first commit, not from the commits since, which the file does not hold.
TEST_F(StoreFileTest, ARefusedRecordOfTheLogsGenerationIsWrittenLaterWithItsStart)
{
    const auto database = openStore(m_path, nullptr);
    ASSERT_TRUE(database);
    const auto connection = database->newConnection();
    database->setCheckpointLogFramesForTesting(1);
    for (int i = 0; i < 5; ++i)
        putRow(connection, QStringLiteral("a-%1").arg(i));
    RawDb(m_path).exec(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON vesk2 WHEN NEW.key = "
                                      "'logGeneration' BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    putRow(connection, QStringLiteral("b-0"));
    // The log starts over at this commit and keeps it and the ones after.
    database->setCheckpointLogFramesForTesting(1 << 30);
    putRow(connection, QStringLiteral("b-1"));
    putRow(connection, QStringLiteral("b-2"));
    // Read through a copy: a handle's close would checkpoint the crash image and remove its log.
    const auto generationRecorded = [&](const QString &crash) {
        const QString look = m_dir.path(QStringLiteral("look"));
        copyStoreFiles(crash, look);
        const quint32 salt1 = logSalt1(look);
        const QStringList rows = RawDb(look).rows(
            QStringLiteral("SELECT hex(substr(data, 1, 4)) FROM vesk2 WHERE extension = '' AND key = "
                           "'logGeneration'"));
        return salt1 != 0 &&
               rows == QStringList{QStringLiteral("%1").arg(salt1, 8, 16, QLatin1Char('0')).toUpper()};
    };
    QStringList expected = keysFrom(QStringLiteral("a-"), 5) + keysFrom(QStringLiteral("b-"), 3);
    const auto openedTakesItsLogIn = [&](const QString &crash) {
        VeskDatabaseOpenReport report;
        {
            const auto opened = openStore(crash, &report);
            ASSERT_TRUE(opened);
            opened->previouslyRegisteredExtensionNamesForTesting();
        }
        EXPECT_TRUE(report.foreignLogMovedTo.isEmpty()) << report.foreignLogMovedTo.toStdString();
        expected.sort();
        EXPECT_EQ(keysIn(crash), expected);
    };
    const QString refused = m_dir.path(QStringLiteral("refused"));
    copyStoreFiles(m_path, refused);
    EXPECT_FALSE(generationRecorded(refused));
    openedTakesItsLogIn(refused);

    RawDb(m_path).exec(QStringLiteral("DROP TRIGGER refuse;"));
    putRow(connection, QStringLiteral("b-3"));
    expected << QStringLiteral("b-3");
    const QString recorded = m_dir.path(QStringLiteral("recorded"));
    copyStoreFiles(m_path, recorded);
    EXPECT_TRUE(generationRecorded(recorded));
    openedTakesItsLogIn(recorded);
}

// The store's own log as a writer killed at any point leaves it (mid-commit, between a commit that
// started the log over and the record of it, during a checkpoint) is always taken in, by the next
// writer's open or by this process's: nothing is set aside and no reported commit is lost. The log
// starts over after every commit in some rounds, never in others.
TEST_F(StoreFileTest, TheStoresOwnLogLeftByAKilledWriterIsAlwaysTakenIn)
{
    std::mt19937 random(20261215);
    QSet<QString> committed;
    const int checkpointFrames[] = {1, 3, 1 << 30, 2};
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        int pipeFds[2];
        ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
        // See store_writer_probe.cpp.
        const pid_t writer = storetest::startProbe(
            {TARNWICK_STORE_WRITER_PROBE, m_path.toStdString(), std::to_string(round * 100000), "100000",
             std::to_string(checkpointFrames[round % 4]), std::to_string(pipeFds[1])},
            pipeFds[1]);
        close(pipeFds[1]);
        ASSERT_GT(writer, 0);
        // The writer's open is a check too: it fails before its first commit if it set the log aside.
        pollfd ready{pipeFds[0], POLLIN, 0};
        const bool started = poll(&ready, 1, 60000) == 1;
        usleep(std::uniform_int_distribution<int>(0, 300)(random) * 1000);
        kill(writer, SIGKILL);
        int status = 0;
        waitpid(writer, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself: " << status;
        int id = 0;
        int reported = 0;
        for (; read(pipeFds[0], &id, sizeof id) == static_cast<ssize_t>(sizeof id); ++reported)
            committed.insert(QStringLiteral("w-%1").arg(id));
        EXPECT_GT(reported, 0) << "the writer made no commit";
        close(pipeFds[0]);
        if (!started)
            return;
        if (round % 3 != 2)
            continue; // the next writer opens the log as it is
        VeskDatabaseOpenReport report;
        {
            const auto database = openStore(m_path, &report);
            ASSERT_TRUE(database);
            database->previouslyRegisteredExtensionNamesForTesting();
        }
        EXPECT_TRUE(report.foreignLogMovedTo.isEmpty()) << report.foreignLogMovedTo.toStdString();
        const QStringList keys = keysIn(m_path);
        const QSet<QString> present(keys.cbegin(), keys.cend());
        EXPECT_TRUE(present.contains(committed)) << (committed - present).size() << " reported rows missing";
    }
    EXPECT_TRUE(QDir(m_dir.path()).entryList({QStringLiteral("*.foreign")}).isEmpty());
}

// A store file damaged in each of the ways a disk or a copy damages one: moved aside whole, with a
// log line that says where, and the open says so, so the program can tell its user where the old rows
// are kept.
TEST_F(StoreFileTest, ADamagedFileIsMovedAsideAndTheOpenSaysWhere)
{
    const struct
    {
        const char *name;
        std::function<void(QFile &file)> damage;
    } cases[] = {
        {"not a store at all", [](QFile &file) { file.resize(0), file.write(QByteArray(5000, 'z')); }},
        {"its last page missing", [](QFile &file) { file.resize(file.size() - 2048); }},
        {"its first page zeroed", [](QFile &file) { file.seek(0), file.write(QByteArray(2048, '\0')); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        const QString path = dir.path(QStringLiteral("Tarnwick"));
        ASSERT_TRUE(storeWithRows(path, QStringLiteral("k-"), 200));
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            c.damage(file);
        }
        const QByteArray damaged = contentsOf(path);

        const auto log = platform::Logging::setUpForTesting();
        VeskDatabaseOpenReport report;
        {
            const auto database = VeskDatabase::create(path, {}, {}, {}, {}, {}, {}, {}, &report);
            ASSERT_TRUE(database);
            EXPECT_EQ(database->openReport().corruptFileMovedTo, report.corruptFileMovedTo);
        }
        const QString kept = path + QStringLiteral(".0.corrupt");
        EXPECT_EQ(report.corruptFileMovedTo, kept);
        EXPECT_EQ(contentsOf(kept), damaged);
        EXPECT_TRUE(keysIn(path).isEmpty());
        EXPECT_EQ(log->lines().filter(QStringLiteral("The store file %1 cannot be read").arg(path)).size(), 1)
            << log->lines().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(
            log->lines()
                .filter(QStringLiteral("moved it with its log to %1, where its rows are kept").arg(kept))
                .size(),
            1);
    }
}

} // namespace
