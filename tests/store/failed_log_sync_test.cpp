// A commit whose sync of the log fails (a failing disk): the caller hears it failed, no reader sees
// it, and nothing of it is there when the store is opened again after the program ended without
// closing it (a crash, a kill, a power cut that the frames survived).
//
// This binary's syncs of write-ahead logs fail on request: fdatasync and fsync are defined here, so
// SQLite's calls reach them first, and hand every other call to the C library's.
#include "EngineTestSupport.h"
#include "StoreTestSupport.h"

#include <gtest/gtest.h>

#include <QFile>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

std::atomic<bool> failingLogSyncs{false};
std::atomic<int> failedLogSyncs{0};

bool isWriteAheadLog(int fd)
{
    char link[64];
    char target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length < 4)
        return false;
    target[length] = '\0';
    return std::strcmp(target + length - 4, "-wal") == 0;
}

using SyncCall = int (*)(int);

int syncUnlessFailing(int fd, const char *name)
{
    if (failingLogSyncs.load() && isWriteAheadLog(fd)) {
        failedLogSyncs.fetch_add(1);
        errno = EIO;
        return -1;
    }
    static const SyncCall fdatasyncCall = reinterpret_cast<SyncCall>(dlsym(RTLD_NEXT, "fdatasync"));
    static const SyncCall fsyncCall = reinterpret_cast<SyncCall>(dlsym(RTLD_NEXT, "fsync"));
    const SyncCall call = std::strcmp(name, "fdatasync") == 0 ? fdatasyncCall : fsyncCall;
    return call ? call(fd) : 0;
}

} // namespace

extern "C" int fdatasync(int fd)
{
    return syncUnlessFailing(fd, "fdatasync");
}

extern "C" int fsync(int fd)
{
    return syncUnlessFailing(fd, "fsync");
}

namespace {

using namespace storetest;

class FailedLogSyncTest : public storetest::EngineTest
{
protected:
    // The store's file and log as a program that ended now, without closing, left them; answers
    // the rows of collection c by key, read from them by a handle of its own (which recovers the
    // log as the next start does).
    QStringList rowsAfterAbruptEnd(const QString &name)
    {
        const QString copy = m_dir.path(name);
        EXPECT_TRUE(QFile::copy(m_path, copy));
        EXPECT_TRUE(QFile::copy(m_path + QStringLiteral("-wal"), copy + QStringLiteral("-wal")));
        return RawDb(copy).rows(
            QStringLiteral("SELECT key FROM database2 WHERE collection = 'c' ORDER BY key"));
    }
};

TEST_F(FailedLogSyncTest, ACommitWhoseSyncFailedIsNotThereAfterARestart)
{
    open(); // c/k = "old"
    const QString before = fileValue();
    ASSERT_EQ(rowsAfterAbruptEnd(QStringLiteral("first.sqlite")), QStringList{kK});

    failingLogSyncs = true;
    const bool committed = m_a->readWriteWithBlock([](Write &t) {
        t.setObject(text("lost"), kK, kC);
        t.setObject(text("lost too"), QStringLiteral("k2"), kC);
    });
    failingLogSyncs = false;
    ASSERT_GT(failedLogSyncs.load(), 0);
    EXPECT_FALSE(committed);
    EXPECT_EQ(read(m_a), QStringLiteral("old"));
    EXPECT_EQ(read(m_b), QStringLiteral("old"));
    EXPECT_EQ(read(m_b, QStringLiteral("k2")), QStringLiteral("(null)"));

    // Reported as failed, so it must not come back with the next start.
    EXPECT_EQ(rowsAfterAbruptEnd(QStringLiteral("second.sqlite")), QStringList{kK});
    EXPECT_EQ(fileValue(), before);

    // The disk syncs again: the next commit is kept, and the failed one still is not.
    EXPECT_TRUE(
        m_a->readWriteWithBlock([](Write &t) { t.setObject(text("new"), QStringLiteral("k3"), kC); }));
    EXPECT_EQ(rowsAfterAbruptEnd(QStringLiteral("third.sqlite")), (QStringList{kK, QStringLiteral("k3")}));
    EXPECT_EQ(read(m_b, QStringLiteral("k3")), QStringLiteral("new"));
}

} // namespace
