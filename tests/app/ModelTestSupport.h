// The fixture of the stored-model tests: a real store file in a private folder with the relationship
// extension ("relationship") and the index "guid-index" (the service identifier of notebooks and
// tags) registered, made the shared model manager's database; clip data files in a folder of their
// own; the captured log.
#pragma once

#include "Models/TWClip.h"
#include "Models/TWClipSession.h"
#include "Models/TWNotebook.h"
#include "Models/TWTag.h"
#include "Models/model/VeskModelManager.h"
#include "VeskDatabase/VeskDatabase.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "common/TestSupport.h"
#include "platform/CaptureSink.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

struct sqlite3;

namespace modeltest {

inline const QString kGuidIndex = QStringLiteral("guid-index");

// Registers the relationship extension and "guid-index" on `database`.
void registerExtensions(VeskDatabase &database);

// Public, so that the table-driven tests can reach it from their cases.
class ModelTest : public ::testing::Test
{
public:
    void SetUp() override;
    void TearDown() override;

    // Opens the store and makes it the shared manager's database.
    void open();
    // The extensions open() registers: the relationship extension and "guid-index".
    virtual void registerExtensionsOn(VeskDatabase &database) { registerExtensions(database); }
    // Lets every queued data-file job finish, drops the manager and the database, and waits until
    // the file is closed.
    void close();

    // A connection of the test's own, not the shared model connection.
    std::shared_ptr<VeskDatabaseConnection> otherConnection();
    bool storedElsewhere(const QString &key, const QString &collection);
    // The stored bytes of a row, read through another connection.
    QByteArray storedBytes(const QString &key, const QString &collection);
    int logged(const QString &text);

    // From now on every COMMIT that adds, changes or removes a row of `collection` fails on the writers'
    // handles (writerConnections()): the row's trigger breaks a deferred foreign key, which SQLite
    // checks only at COMMIT (as a full disk fails a commit at its end). The writers must be idle; a
    // read a writer keeps open after its last read is ended first, since SQLite ignores the foreign
    // key switch inside a transaction.
    void failCommitsTouching(const QString &collection);
    // The same for every COMMIT that writes a row (a full disk).
    void failEveryCommit();
    // The same for COMMITs that remove a row of `collection` only (a full disk met by the second of
    // two writes).
    void failCommitsRemovingFrom(const QString &collection);
    void letCommitsThrough();
    // Runs `sql` on a handle of its own.
    void rawExec(const QString &sql);
    // The connections whose commits failCommitsTouching() makes fail: the shared model connection.
    virtual std::vector<std::shared_ptr<VeskDatabaseConnection>> writerConnections();

    testsupport::TempDir m_dir;
    const QString m_path = m_dir.path(QStringLiteral("Tarnwick"));
    const QString m_dataFolder = m_dir.path(QStringLiteral("Clip"));
    std::shared_ptr<VeskDatabase> m_database;
    std::shared_ptr<VeskModelManager> m_manager;
    std::shared_ptr<VeskDatabaseConnection> m_other;
    std::shared_ptr<platform::CaptureSink> m_log;
};

} // namespace modeltest
