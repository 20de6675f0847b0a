// The store's file layer collects the writes of a handle's write-ahead log and gives them to the
// file at once: what SQLite and other connections see must not change.
#include "StoreTestSupport.h"

#include "VeskDatabase/VeskDatabaseFileLayer.h"

#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <sqlite3.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

using storetest::RawDb;

namespace {

// A handle in write-ahead-log mode, set up the way the store sets up its own: `synchronous` first,
// then the layer is told, then `afterwards` (any SQL, may be empty).
std::unique_ptr<RawDb> openLogHandle(const QString &path, const char *vfs, const QString &synchronous,
                                     const QString &afterwards = {})
{
    auto db = std::make_unique<RawDb>(path, vfs);
    db->exec(QStringLiteral("PRAGMA page_size = 2048; PRAGMA journal_mode = WAL; ") + synchronous);
    EXPECT_EQ(vesk::enableLogWriteBatching(db->handle()), SQLITE_OK);
    if (!afterwards.isEmpty())
        db->exec(afterwards);
    return db;
}

sqlite3_file *openedLogFile(RawDb &db)
{
    sqlite3_file *file = nullptr;
    EXPECT_EQ(sqlite3_file_control(db.handle(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &file), SQLITE_OK);
    EXPECT_TRUE(file && file->pMethods);
    return file;
}

QByteArray bytesOnDisk(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QString kFull = QStringLiteral("PRAGMA synchronous = FULL;");

// Two handles on files of their own, one through the layer and one through SQLite's default, whose
// (still empty) logs the tests drive directly.
class LogFilePair : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_layerDb = openLogHandle(m_dir.path(QStringLiteral("layer.db")), vesk::fileLayerName(), kFull);
        m_plainDb = openLogHandle(m_dir.path(QStringLiteral("plain.db")), nullptr, kFull);
        ASSERT_EQ(QFile(layerLogPath()).size(), 0);
    }
    QString layerLogPath() const { return m_dir.path(QStringLiteral("layer.db-wal")); }
    QString plainLogPath() const { return m_dir.path(QStringLiteral("plain.db-wal")); }

    testsupport::TempDir m_dir;
    std::unique_ptr<RawDb> m_layerDb;
    std::unique_ptr<RawDb> m_plainDb;
};

struct FileStep
{
    enum Kind
    {
        Write,
        Read,
        Size,
        Truncate,
        Sync,
    } kind;
    qint64 offset = 0;
    int amount = 0;
};

struct FileSequence
{
    const char *name;
    std::vector<FileStep> steps;
};

// Runs the steps on `file` and answers what each gave back. Step i writes bytes of its own.
QStringList runSteps(sqlite3_file *file, const std::vector<FileStep> &steps)
{
    QStringList results;
    for (size_t i = 0; i < steps.size(); ++i) {
        const FileStep &step = steps[i];
        const sqlite3_io_methods *methods = file->pMethods;
        switch (step.kind) {
        case FileStep::Write: {
            QByteArray bytes(step.amount, Qt::Uninitialized);
            for (int b = 0; b < step.amount; ++b)
                bytes[b] = static_cast<char>(i * 37 + b * 7);
            results << QStringLiteral("write %1")
                           .arg(methods->xWrite(file, bytes.constData(), step.amount, step.offset));
            break;
        }
        case FileStep::Read: {
            QByteArray bytes(step.amount, '\x55');
            const int rc = methods->xRead(file, bytes.data(), step.amount, step.offset);
            results << QStringLiteral("read %1 %2").arg(rc).arg(QString::fromLatin1(bytes.toHex()));
            break;
        }
        case FileStep::Size: {
            sqlite3_int64 size = -1;
            const int rc = methods->xFileSize(file, &size);
            results << QStringLiteral("size %1 %2").arg(rc).arg(size);
            break;
        }
        case FileStep::Truncate:
            results << QStringLiteral("truncate %1").arg(methods->xTruncate(file, step.offset));
            break;
        case FileStep::Sync:
            results << QStringLiteral("sync %1").arg(methods->xSync(file, SQLITE_SYNC_NORMAL));
            break;
        }
    }
    return results;
}

FileStep stepWrite(qint64 offset, int amount)
{
    return {FileStep::Write, offset, amount};
}
FileStep stepRead(qint64 offset, int amount)
{
    return {FileStep::Read, offset, amount};
}
FileStep stepSize()
{
    return {FileStep::Size};
}
FileStep stepTruncate(qint64 size)
{
    return {FileStep::Truncate, size};
}
FileStep stepSync()
{
    return {FileStep::Sync};
}

constexpr int kFrame = 24 + 2048;

const FileSequence kFileSequences[] = {
    {"frames of a commit",
     {stepWrite(0, 32), stepWrite(32, 24), stepWrite(56, 2048), stepWrite(32 + kFrame, 24),
      stepWrite(56 + kFrame, 2048), stepSync(), stepSize()}},
    {"a read of collected bytes",
     {stepWrite(0, 32), stepWrite(32, 100), stepRead(10, 50), stepWrite(132, 10), stepRead(0, 142),
      stepSync()}},
    {"a read past them", {stepWrite(0, 100), stepRead(50, 100), stepSize()}},
    {"an overwrite inside them", {stepWrite(0, 4096), stepWrite(100, 50), stepRead(0, 4096), stepSync()}},
    {"a write that leaves a gap",
     {stepWrite(0, 100), stepWrite(500, 100), stepRead(0, 600), stepSize(), stepWrite(600, 10), stepSync()}},
    {"a write before them", {stepWrite(1000, 100), stepWrite(0, 100), stepRead(0, 1100), stepSync()}},
    {"the size while collecting", {stepWrite(0, 10), stepSize(), stepWrite(10, 10), stepSize()}},
    {"a truncate inside them",
     {stepWrite(0, 1000), stepWrite(1000, 1000), stepTruncate(500), stepSize(), stepWrite(500, 10),
      stepRead(0, 510)}},
    {"more than the bound in pieces",
     {stepWrite(0, 100 * 1024), stepWrite(100 * 1024, 100 * 1024), stepWrite(200 * 1024, 24),
      stepRead(200 * 1024 - 8, 32), stepSync()}},
    {"one write larger than the bound",
     {stepWrite(0, 125 * 1024), stepWrite(125 * 1024, 24), stepRead(0, 64), stepSync(), stepSize()}},
    {"a log written again from its start",
     {stepWrite(0, 5000), stepSync(), stepWrite(0, 32), stepWrite(32, 24), stepWrite(56, 2048), stepSync(),
      stepSize()}},
};

// Every sequence gives the same answers through the layer as through SQLite's default, and leaves
// the same bytes; a sync at the end makes the layer give the file what it still holds.
TEST_F(LogFilePair, FileStepsMatchTheDefaultFileLayer)
{
    sqlite3_file *layerFile = openedLogFile(*m_layerDb);
    sqlite3_file *plainFile = openedLogFile(*m_plainDb);
    ASSERT_TRUE(layerFile && plainFile);
    for (const FileSequence &sequence : kFileSequences) {
        SCOPED_TRACE(sequence.name);
        std::vector<FileStep> steps = sequence.steps;
        steps.push_back(stepSync());
        EXPECT_EQ(runSteps(layerFile, steps), runSteps(plainFile, steps));
        EXPECT_EQ(bytesOnDisk(layerLogPath()), bytesOnDisk(plainLogPath()));
        ASSERT_EQ(runSteps(layerFile, {stepTruncate(0)}), runSteps(plainFile, {stepTruncate(0)}));
    }
}

struct SynchronousCase
{
    const char *name;
    QString synchronous;
    QString afterwards;
    bool batches;
    QString uriParameters = {};
};

// Only a handle that syncs the log at every commit holds writes back: other connections see a
// commit's frames without a call to the log's file, and only the sync comes before that for sure.
TEST(LogWriteBatching, HoldsWritesBackOnlyWhenEveryCommitSyncsTheLog)
{
    const SynchronousCase cases[] = {
        {"off", QStringLiteral("PRAGMA synchronous = OFF;"), {}, false},
        {"normal", QStringLiteral("PRAGMA synchronous = NORMAL;"), {}, false},
        {"full", kFull, {}, true},
        {"extra", QStringLiteral("PRAGMA synchronous = EXTRA;"), {}, true},
        {"full, then set to normal", kFull, QStringLiteral("PRAGMA synchronous = 1;"), false},
        {"full, then set to full again without telling", kFull, kFull, false},
        {"full, then read", kFull, QStringLiteral("PRAGMA synchronous;"), true},
        // SQLite pads each commit out to the sector after the sync, and publishes the padding.
        {"full without powersafe overwrite", kFull, {}, false, QStringLiteral("?psow=0")},
    };
    for (const SynchronousCase &c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir;
        auto db = openLogHandle(QStringLiteral("file:") + dir.path(QStringLiteral("t.db")) + c.uriParameters,
                                vesk::fileLayerName(), c.synchronous, c.afterwards);
        sqlite3_file *file = openedLogFile(*db);
        ASSERT_TRUE(file);
        const QString logPath = dir.path(QStringLiteral("t.db-wal"));
        EXPECT_EQ(runSteps(file, {stepWrite(0, 100)}), QStringList{QStringLiteral("write 0")});
        EXPECT_EQ(QFile(logPath).size(), c.batches ? 0 : 100);
        EXPECT_EQ(runSteps(file, {stepSync()}), QStringList{QStringLiteral("sync 0")});
        EXPECT_EQ(QFile(logPath).size(), 100);
    }
}

// A frame is only written under the log's write lock, which a handle takes and lets go of in the
// shared memory; a rolled-back transaction's frames must be in the file before another connection
// can write the same frames, or they would land on top of that connection's commit later.
TEST(LogWriteBatching, ASharedMemoryLockWritesTheCollectedBytesFirst)
{
    testsupport::TempDir dir;
    auto db = openLogHandle(dir.path(QStringLiteral("t.db")), vesk::fileLayerName(), kFull);
    sqlite3_file *log = openedLogFile(*db);
    sqlite3_file *database = nullptr;
    ASSERT_EQ(sqlite3_file_control(db->handle(), "main", SQLITE_FCNTL_FILE_POINTER, &database), SQLITE_OK);
    ASSERT_TRUE(log && database);
    const QString logPath = dir.path(QStringLiteral("t.db-wal"));
    constexpr int kUnusedReadMark = 7;
    const int flags[] = {SQLITE_SHM_LOCK | SQLITE_SHM_SHARED, SQLITE_SHM_UNLOCK | SQLITE_SHM_SHARED};
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(runSteps(log, {stepWrite(i * 100, 100)}), QStringList{QStringLiteral("write 0")});
        EXPECT_EQ(QFile(logPath).size(), i * 100);
        EXPECT_EQ(database->pMethods->xShmLock(database, kUnusedReadMark, 1, flags[i]), SQLITE_OK);
        EXPECT_EQ(QFile(logPath).size(), (i + 1) * 100);
    }
}

struct ModeCase
{
    const char *name;
    QString synchronous;
};

const ModeCase kStoreModes[] = {
    {"off", QStringLiteral("PRAGMA synchronous = OFF;")},
    {"default", QString()},
    {"full", kFull},
};

void expectRows(RawDb &db, qint64 count, qint64 bytes)
{
    EXPECT_EQ(db.rows(QStringLiteral("SELECT count(*), coalesce(sum(length(b)), 0) FROM t"))
                  .join(u';')
                  .toStdString(),
              QStringLiteral("%1|%2").arg(count).arg(bytes).toStdString());
}

// Each commit is there for another connection, reading the log through a file of its own, as soon
// as it returns; checkpoints by the reader make the writer start the log again from its start.
TEST(LogWriteBatching, CommitsAreSeenByAnotherConnectionAtOnce)
{
    for (const ModeCase &mode : kStoreModes) {
        SCOPED_TRACE(mode.name);
        testsupport::TempDir dir;
        const QString path = dir.path(QStringLiteral("t.db"));
        auto writer = openLogHandle(path, vesk::fileLayerName(), mode.synchronous);
        writer->exec(QStringLiteral("CREATE TABLE t(a INTEGER PRIMARY KEY, b BLOB)"));
        RawDb reader(path);
        for (int i = 1; i <= 60; ++i) {
            writer->exec(QStringLiteral("INSERT INTO t VALUES(%1, randomblob(%2))").arg(i).arg(i * 97));
            expectRows(reader, i, 97LL * i * (i + 1) / 2);
            if (i % 20 == 0)
                reader.exec(QStringLiteral("PRAGMA wal_checkpoint(PASSIVE)"));
        }
        EXPECT_EQ(reader.rows(QStringLiteral("PRAGMA integrity_check")), QStringList{QStringLiteral("ok")});
    }
}

// A transaction larger than the layer's bound, one rolled back after SQLite spilled its pages into
// the log, and another connection's commit in between: the files come out as SQLite's default
// leaves them.
TEST(LogWriteBatching, BigAndRolledBackTransactionsLeaveTheSameFile)
{
    testsupport::TempDir dir;
    const auto run = [&](const QString &path, const char *vfs) {
        auto first = openLogHandle(path, vfs, kFull, QStringLiteral("PRAGMA cache_size = 20;"));
        first->exec(QStringLiteral("CREATE TABLE t(a INTEGER PRIMARY KEY, b BLOB)"));
        auto second = openLogHandle(path, vfs, kFull);
        RawDb reader(path);
        const QString bigInsert =
            QStringLiteral("WITH RECURSIVE n(i) AS (SELECT %1 UNION ALL SELECT i + 1 FROM n WHERE i < %2) "
                           "INSERT INTO t SELECT i, printf('%1506d', i) FROM n");
        first->exec(QStringLiteral("BEGIN"));
        first->exec(bigInsert.arg(1).arg(400));
        first->exec(QStringLiteral("ROLLBACK"));
        second->exec(QStringLiteral("INSERT INTO t VALUES(1000, zeroblob(3000))"));
        expectRows(reader, 1, 3000);
        first->exec(bigInsert.arg(1).arg(400));
        expectRows(reader, 401, 3000 + 400 * 1506);
        second->exec(QStringLiteral("DELETE FROM t WHERE a % 3 = 0"));
        expectRows(reader, 268, 3000 + 267 * 1506);
        EXPECT_EQ(reader.rows(QStringLiteral("PRAGMA integrity_check")), QStringList{QStringLiteral("ok")});
        reader.exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
    };
    run(dir.path(QStringLiteral("layer.db")), vesk::fileLayerName());
    run(dir.path(QStringLiteral("plain.db")), nullptr);
    const QByteArray layerBytes = bytesOnDisk(dir.path(QStringLiteral("layer.db")));
    EXPECT_GT(layerBytes.size(), 400 * 1500);
    EXPECT_TRUE(layerBytes == bytesOnDisk(dir.path(QStringLiteral("plain.db"))));
}

// A commit whose collected frames cannot be written fails with the file's error, leaves nothing
// that another connection can see, and the handle goes on committing afterwards.
TEST(LogWriteBatching, AFailedFlushFailsTheCommit)
{
    testsupport::TempDir dir;
    const QString path = dir.path(QStringLiteral("t.db"));
    auto writer = openLogHandle(path, vesk::fileLayerName(), kFull);
    writer->exec(QStringLiteral("CREATE TABLE t(a INTEGER PRIMARY KEY, b BLOB)"));
    writer->exec(QStringLiteral("INSERT INTO t VALUES(1, zeroblob(100))"));
    RawDb reader(path);
    expectRows(reader, 1, 100);
    const qint64 logSize = QFile(dir.path(QStringLiteral("t.db-wal"))).size();
    ASSERT_GT(logSize, 0);
    {
        // The commit's frames, some 20 KB, reach the file in one write at the sync.
        testsupport::FileSizeLimit limit(static_cast<rlim_t>(logSize + 4096));
        EXPECT_EQ(writer->tryExec(QStringLiteral("INSERT INTO t VALUES(2, zeroblob(20000))")), SQLITE_IOERR);
        EXPECT_EQ(sqlite3_extended_errcode(writer->handle()), SQLITE_IOERR_WRITE);
    }
    expectRows(reader, 1, 100);
    expectRows(*writer, 1, 100);
    writer->exec(QStringLiteral("INSERT INTO t VALUES(3, zeroblob(20000))"));
    expectRows(reader, 2, 20100);
    EXPECT_EQ(reader.rows(QStringLiteral("PRAGMA integrity_check")), QStringList{QStringLiteral("ok")});
}

// Commits from writer processes (log_writer_probe), each through a handle of its own opened the way
// the store opens its handles. A writer writes the id of every row whose commit returned to
// `reportFd` right after it returned; rows carry their id in their bytes, so a frame that landed in
// the wrong place shows.
class LogWritersInProcesses : public ::testing::Test
{
protected:
    QString path() const { return m_dir.path(QStringLiteral("t.db")); }

    // Starts a writer of `count` transactions from row `firstId` on (see log_writer_probe.cpp); -1,
    // with a failure, when it could not be started. `reportFd` is close-on-exec in this process, so
    // that no other program started meanwhile holds the pipe open; the writer alone gets it.
    pid_t startWriter(int firstId, int count, int reportFd)
    {
        return storetest::startProbe({TARNWICK_LOG_WRITER_PROBE, path().toStdString(),
                                      std::to_string(firstId), std::to_string(count),
                                      std::to_string(reportFd)},
                                     reportFd);
    }

    // The writer's exit status; a writer still running after `seconds` is killed and fails the
    // test, so that a hang shows as a failure with its cause rather than the whole binary's timeout.
    static int waitForWriter(pid_t writer, int seconds = 120)
    {
        int status = 0;
        pid_t waited = 0;
        const bool ended = testsupport::waitFor(
            [&] {
                waited = waitpid(writer, &status, WNOHANG);
                return waited != 0 && !(waited < 0 && errno == EINTR);
            },
            std::chrono::seconds(seconds));
        if (waited < 0) {
            ADD_FAILURE() << "cannot wait for writer " << writer << ": " << std::strerror(errno);
            return -1;
        }
        if (!ended) {
            ADD_FAILURE() << "writer " << writer << " still running after " << seconds << " s: killed";
            kill(writer, SIGKILL);
            waitpid(writer, &status, 0);
        }
        return status;
    }

    // Waits for the writer's first report; false when none came within `seconds`.
    static bool readFirstReport(int readFd, int *id, int seconds = 60)
    {
        pollfd ready{readFd, POLLIN, 0};
        return poll(&ready, 1, seconds * 1000) == 1 && read(readFd, id, sizeof *id) == static_cast<ssize_t>(sizeof *id);
    }

    // The ids the writers reported, read once they have all ended.
    static std::set<int> reported(int readFd)
    {
        std::set<int> ids;
        int id = 0;
        while (read(readFd, &id, sizeof id) == static_cast<ssize_t>(sizeof id))
            ids.insert(id);
        return ids;
    }

    // Opened with SQLite's default, the file is sound, holds every reported row, each with its own
    // bytes, and no row of a rolled-back transaction.
    void expectFileHolds(const std::set<int> &ids, const std::set<int> &rolledBackOrUnreported = {})
    {
        RawDb db(path());
        EXPECT_EQ(db.rows(QStringLiteral("PRAGMA integrity_check")), QStringList{QStringLiteral("ok")});
        EXPECT_EQ(db.integer(QStringLiteral("SELECT count(*) FROM t WHERE b IS NOT "
                                            "replace(hex(zeroblob(900 + a % 7 * 200)), '00', char(65 + a % 26))")),
                  0);
        std::set<int> present;
        for (const QString &row : db.rows(QStringLiteral("SELECT a FROM t")))
            present.insert(row.toInt());
        for (int id : ids)
            EXPECT_TRUE(present.count(id)) << "reported commit of row " << id << " missing";
        for (int id : rolledBackOrUnreported)
            EXPECT_FALSE(present.count(id)) << "row " << id << " of a rolled-back transaction present";
    }

    testsupport::TempDir m_dir;
};

// A writer killed at any point loses no commit it saw return: the frames of a commit are in the
// file before the commit returns. The next writer recovers the log each time.
TEST_F(LogWritersInProcesses, AKilledWriterLosesNoReportedCommit)
{
    std::mt19937 random(20261213);
    std::set<int> done;
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        int pipeFds[2];
        ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
        const pid_t writer = startWriter(round * 100000 + 1, 100000, pipeFds[1]);
        close(pipeFds[1]);
        if (writer < 0) {
            close(pipeFds[0]);
            return;
        }
        // The kill comes at a random point after the first commit.
        int first = 0;
        const bool committed = readFirstReport(pipeFds[0], &first);
        EXPECT_TRUE(committed) << "the writer made no commit";
        usleep(std::uniform_int_distribution<int>(0, 300)(random) * 1000);
        kill(writer, SIGKILL);
        const int status = waitForWriter(writer);
        EXPECT_TRUE(WIFSIGNALED(status)) << "the writer ended before it was killed: " << status;
        if (committed)
            done.insert(first);
        const std::set<int> now = reported(pipeFds[0]);
        close(pipeFds[0]);
        done.insert(now.begin(), now.end());
        expectFileHolds(done);
    }
}

// Two processes writing one file take turns at the log's write lock; neither's collected bytes,
// a rolled-back transaction's included, ever land on the other's frames.
TEST_F(LogWritersInProcesses, TwoProcessesWriteOneFile)
{
    constexpr int kTransactions = 70;
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    const pid_t first = startWriter(1, kTransactions, pipeFds[1]);
    const pid_t second = startWriter(1000000, kTransactions, pipeFds[1]);
    close(pipeFds[1]);
    for (pid_t writer : {first, second}) {
        if (writer < 0)
            continue;
        const int status = waitForWriter(writer);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    const std::set<int> done = reported(pipeFds[0]);
    close(pipeFds[0]);
    // Of each writer's 70 transactions (2156 rows), ten are rolled back (308 rows).
    EXPECT_EQ(done.size(), 2u * 1848);
    std::set<int> notReported;
    for (int base : {1, 1000000})
        for (int id = base; id < base + 2156; ++id)
            if (!done.count(id))
                notReported.insert(id);
    expectFileHolds(done, notReported);
}

} // namespace
