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

    // The layer's own connection writes too, so its commits fail with the model connection's.
    std::vector<std::shared_ptr<VeskDatabaseConnection>> writerConnections() override
    {
        return {m_manager->connection(), layer().connection()};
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
