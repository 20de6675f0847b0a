// Raw SQLite access for store tests: building files the way older versions left them and looking
// at what the store wrote, without going through the store.
#pragma once

#include "platform/Value.h"

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <string>
#include <vector>

struct sqlite3;

namespace storetest {

class RawDb
{
public:
    // `vfs` names the file layer to open it with; null for SQLite's default.
    explicit RawDb(const QString &path, const char *vfs = nullptr);
    ~RawDb();
    RawDb(const RawDb &) = delete;
    RawDb &operator=(const RawDb &) = delete;

    // Runs every statement of `sql`; fails the test on error.
    void exec(const QString &sql);
    // Runs `sql` and answers SQLite's result code without failing the test.
    int tryExec(const QString &sql);
    // Each row of `sql` with its columns joined by "|".
    QStringList rows(const QString &sql);
    qint64 integer(const QString &sql);

    sqlite3 *handle() const { return m_db; }

private:
    sqlite3 *m_db = nullptr;
};

// The store's own objects of the file, as "type:name", sorted.
QStringList schemaObjects(const QString &path);

// Starts `args[0]` as a process of its own with `args` (a probe of these tests), giving it the
// descriptor `reportFd`, which is close-on-exec in this process so that no other program started
// meanwhile holds it open; -1, with a failure, when it could not be started.
pid_t startProbe(std::vector<std::string> args, int reportFd);

// Writes `bytes` to a new file at `path`.
void writeFile(const QString &path, const QByteArray &bytes);

// A QVariant as the platform object the serializers take, and back (an empty QVariant for anything
// that is not a platform::Value).
inline platform::ObjectPtr box(const QVariant &value)
{
    return platform::Value::make(value);
}

inline QVariant unbox(const platform::ObjectPtr &object)
{
    const auto *value = dynamic_cast<const platform::Value *>(object.get());
    return value ? value->value() : QVariant();
}

} // namespace storetest
