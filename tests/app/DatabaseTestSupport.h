// The fixture of the database set-up and access-layer tests: the model fixture's real store file,
// with every extension the start-up registers, settings in a private file, and an access layer on a
// connection of its own.
#pragma once

#include "AppTestSupport.h"
#include "ModelTestSupport.h"
#include "Models/TWDatabaseManager.h"
#include "Models/VeskDatabaseInitializer.h"

#include <QDir>
#include <QFile>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace databasetest {

class DatabaseTest : public modeltest::ModelTest
{
public:
    void registerExtensionsOn(VeskDatabase &database) override
    {
        VeskDatabaseInitializer::initializeDatabase(database);
    }
    void SetUp() override
    {
        ModelTest::SetUp();
        m_layer = std::make_shared<TWDatabaseManager>(m_database->newConnection(), &m_settings.settings());
    }
    void TearDown() override
    {
        m_layer.reset();
        ModelTest::TearDown();
    }

    TWDatabaseManager &layer() { return *m_layer; }
    bool dataFileExists(const TWClip &clip)
    {
        TWClip::fileQueue()->sync([] {});
        return !clip.dataFilename().isEmpty() && QFile::exists(m_dataFolder + "/" + clip.dataFilename());
    }
    // A folder data files cannot be written into: read-only for an ordinary user; under a plain
    // file for root, whom permissions do not stop.
    QString unwritableFolder()
    {
        QString folder = m_dir.path(QStringLiteral("read-only"));
        QDir().mkpath(folder);
        chmod(folder.toLocal8Bit().constData(), 0555);
        if (geteuid() == 0) {
            QFile plain(m_dir.path(QStringLiteral("plain")));
            plain.open(QIODevice::WriteOnly);
            folder = plain.fileName() + QStringLiteral("/Clip");
        }
        return folder;
    }

    // From now on every COMMIT that adds or removes a row of `collection` fails, on the shared
    // model connection and on the layer's own: the row's trigger breaks a deferred foreign key,
    // which SQLite checks only at COMMIT (as a full disk fails a commit at its end). Both
    // connections must be idle.
    void failCommitsTouching(const QString &collection)
    {
        const QString sql =
            QStringLiteral("CREATE TABLE IF NOT EXISTS poison_parent (id INTEGER PRIMARY KEY);"
                           "CREATE TABLE IF NOT EXISTS poison_child"
                           " (pid INTEGER REFERENCES poison_parent (id) DEFERRABLE INITIALLY DEFERRED);"
                           "CREATE TRIGGER poison_insert AFTER INSERT ON database2 WHEN NEW.collection = '%1'"
                           " BEGIN INSERT INTO poison_child VALUES (42); END;"
                           "CREATE TRIGGER poison_delete AFTER DELETE ON database2 WHEN OLD.collection = '%1'"
                           " BEGIN INSERT INTO poison_child VALUES (42); END;")
                .arg(collection);
        rawExec(sql);
        for (sqlite3 *db : {m_manager->connection()->db(), layer().connection()->db()})
            ASSERT_EQ(sqlite3_exec(db, "PRAGMA foreign_keys = ON;", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    void letCommitsThrough()
    {
        rawExec(QStringLiteral("DROP TRIGGER poison_insert; DROP TRIGGER poison_delete;"));
    }
    void rawExec(const QString &sql)
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(m_path.toUtf8().constData(), &db), SQLITE_OK);
        char *error = nullptr;
        const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error);
        EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
        sqlite3_free(error);
        sqlite3_close(db);
    }
    // The names of the files in the data folder.
    QStringList dataFiles()
    {
        TWClip::fileQueue()->sync([] {});
        return QDir(m_dataFolder).entryList(QDir::Files, QDir::Name);
    }

    apptest::SettingsFile m_settings;
    std::shared_ptr<TWDatabaseManager> m_layer;
};

} // namespace databasetest
