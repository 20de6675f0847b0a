/*
 * Helpers for the store tests: starting a probe process that inherits a report descriptor, a bare
 * SQLite handle that turns failures into non-fatal test failures, listing a file's schema objects
 * and writing raw bytes to a file. RawDb keeps one handle from construction to destruction, and
 * rows, integer and exec all run on it.
 */
#include "StoreTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <sqlite3.h>

#include <spawn.h>
#include <unistd.h>

#include <cstring>

namespace storetest {

pid_t startProbe(std::vector<std::string> args, int reportFd)
{
    // argv points into the strings of args, which lives until this function returns, so the
    // pointers stay valid for posix_spawn.
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Onto itself, the descriptor loses close-on-exec in the probe only.
    posix_spawn_file_actions_adddup2(&actions, reportFd, reportFd);
    pid_t pid = -1;
    // argv[0] is taken as a path, with no PATH search; posix_spawn returns its error number rather
    // than setting errno.
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << args[0] << ": " << std::strerror(rc);
        return -1;
    }
    return pid;
}

RawDb::RawDb(const QString &path, const char *vfs)
{
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &m_db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, vfs);
    EXPECT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(m_db);
}

RawDb::~RawDb()
{
    sqlite3_close(m_db);
}

int RawDb::tryExec(const QString &sql)
{
    return sqlite3_exec(m_db, sql.toUtf8().constData(), nullptr, nullptr, nullptr);
}

void RawDb::exec(const QString &sql)
{
    const int rc = tryExec(sql);
    EXPECT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(m_db) << " in " << sql.toStdString();
}

QStringList RawDb::rows(const QString &sql)
{
    QStringList out;
    sqlite3_stmt *stmt = nullptr;
    const int rc = sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &stmt, nullptr);
    EXPECT_EQ(rc, SQLITE_OK) << sqlite3_errmsg(m_db);
    // A failed prepare leaves stmt null, so the loop is skipped and finalize gets null.
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
        QStringList columns;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i)
            columns << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, i)));
        // Columns are joined with '|', so a row of 7 and "abc" reads "7|abc".
        out << columns.join(QLatin1Char('|'));
    }
    sqlite3_finalize(stmt);
    return out;
}

qint64 RawDb::integer(const QString &sql)
{
    const QStringList r = rows(sql);
    EXPECT_EQ(r.size(), 1) << sql.toStdString();
    // With no row the result is -1; with several rows the first is used, after the size check has
    // failed.
    return r.isEmpty() ? -1 : r.first().toLongLong();
}

QStringList schemaObjects(const QString &path)
{
    RawDb db(path);
    return db.rows(QStringLiteral("SELECT type || ':' || name FROM sqlite_master"
                                  " WHERE name NOT LIKE 'sqlite_%' ORDER BY 1"));
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // ASSERT in a void helper only returns from it, not from the calling test.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

} // namespace storetest
