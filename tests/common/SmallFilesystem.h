// A small tmpfs mounted for a test, which the test fills to see what the program does on a full disk.
// Mounting needs root (as here and in CI); a test without that right skips (see mounted()).
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <cerrno>

namespace testsupport {

// A tmpfs of `megabytes` mounted on `path` for the object's life.
class SmallFilesystem
{
public:
    SmallFilesystem(const QString &path, int megabytes) : m_path(path)
    {
        QDir().mkpath(path);
        const QByteArray options = "size=" + QByteArray::number(megabytes) + "m,mode=0700";
        m_mounted =
            ::mount("tarnwick-full-disk", path.toUtf8().constData(), "tmpfs", 0, options.constData()) == 0;
        m_error = errno;
    }
    ~SmallFilesystem()
    {
        if (m_mounted)
            ::umount2(m_path.toUtf8().constData(), MNT_DETACH);
    }
    SmallFilesystem(const SmallFilesystem &) = delete;
    SmallFilesystem &operator=(const SmallFilesystem &) = delete;

    bool mounted() const { return m_mounted; }
    int error() const { return m_error; }
    const QString &path() const { return m_path; }

    // Writes a file until the filesystem refuses more.
    void fill()
    {
        QFile filler(fillerPath());
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const QByteArray block(16 * 1024, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        // What a smaller write still finds.
        const QByteArray tail(512, 'x');
        while (filler.write(tail) == tail.size() && filler.flush()) {
        }
        filler.close();
    }
    void makeRoom() { QFile::remove(fillerPath()); }

private:
    QString fillerPath() const { return m_path + QStringLiteral("/filler"); }

    QString m_path;
    bool m_mounted = false;
    int m_error = 0;
};

} // namespace testsupport
