// The database start-up step (opening the store file and registering its extensions, a second start
// over the same file, a registration that fails) and the clean-up of sessions an earlier run left
// sending.
#include "DatabaseTestSupport.h"

#include "Models/CleanupDatabaseInitializer.h"
#include "VeskDatabase/VeskDatabaseManager.h"
#include "platform/Error.h"
#include "platform/Logging.h"

#include <QFileInfo>

#include <sqlite3.h>

namespace {

using databasetest::DatabaseTest;

// Subclasses of the stored models, with meta-objects of their own: the indexes take them as their
// base class.
class PinnedSession : public platform::Archivable<PinnedSession, TWClipSession>
{
    Q_GADGET
};

class SharedNotebook : public platform::Archivable<SharedNotebook, TWNotebook>
{
    Q_GADGET
};

const QStringList kExtensions = {
    "relationship",        "recent-sessions-by-date-numeric",
    "notebooks",           "url-index",
    "session-state-index", "digest-index",
    "guid-index",          "defaultNotebook-index",
};

// The start-up step against a private data folder, as the program runs it.
class DatabaseStartTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_log = platform::Logging::setUpForTesting();
        m_oldHome = qgetenv("HOME");
        // The tests keep standard paths under $HOME (test mode), so a private home is a fresh data folder.
        qputenv("HOME", m_dir.path().toUtf8());
        VeskModelManager::setSharedManager(nullptr);
    }
    void TearDown() override
    {
        stop();
        qputenv("HOME", m_oldHome);
    }
    // The start-up step, with the store letting go of its registration connection at once: by default
    // it keeps it (and the file open) for 10 s, which each close here would wait out. The name is set
    // here only to reach the database before the step does; that the step itself opens "Tarnwick" is
    // shown where the store cannot be opened (and by the program test).
    void start()
    {
        const std::shared_ptr<VeskModelManager> manager = VeskModelManager::sharedManager();
        manager->setDatabaseName(QStringLiteral("Tarnwick"));
        manager->database()->setRegistrationConnectionLifetime(0);
        VeskDatabaseInitializer::run();
    }
    // Drops the shared manager and waits until the store file is closed.
    void stop()
    {
        const QString path = VeskModelManager::sharedManager()->sqliteStorePath();
        VeskModelManager::setSharedManager(nullptr);
        EXPECT_TRUE(testsupport::waitFor([&] { return !VeskDatabaseManager::isRegisteredForTesting(path); }));
    }
    int sqliteCount(const QString &path, const char *sql)
    {
        sqlite3 *db = nullptr;
        int count = -1;
        if (sqlite3_open(path.toUtf8().constData(), &db) == SQLITE_OK) {
            sqlite3_stmt *statement = nullptr;
            if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
                sqlite3_step(statement) == SQLITE_ROW)
                count = sqlite3_column_int(statement, 0);
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
        return count;
    }
    bool execute(const QString &path, const char *sql)
    {
        sqlite3 *db = nullptr;
        const bool ok = sqlite3_open(path.toUtf8().constData(), &db) == SQLITE_OK &&
                        sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        return ok;
    }

    testsupport::TempDir m_dir;
    QByteArray m_oldHome;
    std::shared_ptr<platform::CaptureSink> m_log;
};

TEST_F(DatabaseStartTest, AFreshFolderGetsTheStoreAndASecondStartKeepsIt)
{
    start();
    QString path;
    QString clipKey;
    {
        const std::shared_ptr<VeskModelManager> manager = VeskModelManager::sharedManager();
        path = manager->sqliteStorePath();
        EXPECT_EQ(QFileInfo(path).fileName(), QStringLiteral("Tarnwick"));
        EXPECT_TRUE(path.startsWith(m_dir.path()));
        EXPECT_TRUE(QFileInfo::exists(path));
        EXPECT_EQ(manager->database()->extensionsOrder(), kExtensions);

        // Rows of every kind, so that a rebuild would have something to refill.
        TWDatabaseManager layer(manager->database()->newConnection());
        clipKey = layer.createWebClip("https://example.com", "<p/>", "", "T", {}, std::nullopt, QByteArray())
                      ->key();
        layer.findOrCreateNotebook("g", "Inbox", true, false, {}, {}, {});
    }
    stop();

    // A marker row only the first start's index table holds: a rebuilt table would lose it.
    ASSERT_TRUE(
        execute(path, "INSERT INTO \"secondaryIndex_url-index\"(rowid, url) VALUES (999999, 'marker')"));

    start();
    EXPECT_EQ(VeskModelManager::sharedManager()->database()->extensionsOrder(), kExtensions);
    EXPECT_EQ(TWClipSession::countWithIndex(
                  "url-index", VeskDatabaseQuery::queryWithFormat("WHERE url = ?", QString("marker"))),
              1u);
    TWDatabaseManager again(VeskModelManager::sharedManager()->database()->newConnection());
    const TWClipSession::Ptr session = again.firstClipCollectionWithUrl("https://example.com");
    ASSERT_TRUE(session);
    EXPECT_EQ(again.firstItemWithSession(*session)->key(), clipKey);
    EXPECT_EQ(again.defaultNotebook()->name(), QStringLiteral("Inbox"));
    again.setConnection(nullptr);
    EXPECT_EQ(sqliteCount(path, "SELECT count(*) FROM \"secondaryIndex_url-index\""), 2);
}

TEST_F(DatabaseStartTest, AStoreThatCannotBeOpenedStopsTheStep)
{
    // A folder where the store file should be.
    const QString path = VeskModelManager::sharedManager()->applicationDocumentsDirectory() + "/Tarnwick";
    ASSERT_TRUE(QDir().mkpath(path));
    try {
        VeskDatabaseInitializer::run();
        FAIL() << "no exception";
    } catch (const platform::Exception &exception) {
        EXPECT_EQ(exception.name(), kVeskModelInternalInconsistencyException);
        EXPECT_EQ(exception.reason(), QStringLiteral("cannot load database: %1").arg(path));
    }
    VeskModelManager::setSharedManager(nullptr);
    QDir(path).removeRecursively();
}

using DatabaseSetupTest = DatabaseTest;

TEST_F(DatabaseSetupTest, ARegistrationThatFailsIsLoggedWithItsName)
{
    VeskDatabaseInitializer::initializeDatabase(*m_database);
    for (const QString &name : kExtensions)
        EXPECT_EQ(logged(QStringLiteral("cannot register the extension \"%1\"").arg(name)), 1)
            << name.toStdString();
    EXPECT_EQ(m_database->extensionsOrder(), kExtensions) << "the first registrations stay";
}

TEST_F(DatabaseSetupTest, TheIndexesTakeTheRowsTheirModelsHold)
{
    auto rows = [](const QString &index, const QString &column, const QVariant &value) {
        return TWClipSession::countWithIndex(index, VeskDatabaseQuery::queryWithParameters(
                                                        QStringLiteral("WHERE %1 = ?").arg(column), {value}));
    };
    // A session without an address has no "url-index" row until it is saved with one.
    TWClipSession session;
    session.save();
    EXPECT_EQ(rows("url-index", "url", QString("https://a")), 0u);
    EXPECT_EQ(TWClipSession::countWithIndex("url-index", VeskDatabaseQuery::queryWithFormat("")), 0u);
    session.setUrl("https://a");
    session.save();
    EXPECT_EQ(rows("url-index", "url", QString("https://a")), 1u);
    EXPECT_EQ(rows("session-state-index", "state", TWClipSessionStatePreview), 1u);

    // Every notebook has a "defaultNotebook-index" row, 0 when it is not the default.
    TWNotebook notebook;
    notebook.setEvernoteGuid("shared-guid");
    notebook.save();
    EXPECT_EQ(rows("defaultNotebook-index", "defaultNotebook", 0), 1u);
    EXPECT_EQ(rows("defaultNotebook-index", "defaultNotebook", 1), 0u);

    // "guid-index" holds a notebook and a tag of one identifier; each class reads its own.
    TWTag tag(QStringLiteral("t"), QStringLiteral("shared-guid"));
    tag.save();
    EXPECT_EQ(rows("guid-index", "guid", QString("shared-guid")), 2u);
    const auto guid = VeskDatabaseQuery::queryWithFormat("WHERE guid = ?", QString("shared-guid"));
    EXPECT_EQ(TWNotebook::findFirstWithIndex("guid-index", guid)->key(), notebook.key());
    EXPECT_EQ(TWTag::findFirstWithIndex("guid-index", guid)->key(), tag.key());

    TWClip clip;
    clip.setDigest("d1");
    clip.setSessionId(session.key());
    clip.save();
    TWClip noDigest;
    noDigest.setSessionId(session.key());
    noDigest.save();
    EXPECT_EQ(TWClip::countWithIndex("digest-index", VeskDatabaseQuery::queryWithFormat("")), 1u);
}

TEST_F(DatabaseSetupTest, TheIndexesTakeSubclassesOfTheirModels)
{
    auto rows = [](const QString &index, const QString &column, const QVariant &value) {
        return TWClipSession::countWithIndex(index, VeskDatabaseQuery::queryWithParameters(
                                                        QStringLiteral("WHERE %1 = ?").arg(column), {value}));
    };
    PinnedSession session;
    session.setUrl("https://pinned");
    ASSERT_TRUE(session.save());
    EXPECT_EQ(rows("url-index", "url", QString("https://pinned")), 1u);
    EXPECT_EQ(rows("session-state-index", "state", TWClipSessionStatePreview), 1u);
    EXPECT_EQ(rows("guid-index", "guid", QString("https://pinned")), 0u);

    SharedNotebook notebook;
    notebook.setEvernoteGuid("sub-guid");
    notebook.setDefaultNotebook(true);
    ASSERT_TRUE(notebook.save());
    EXPECT_EQ(rows("guid-index", "guid", QString("sub-guid")), 1u);
    EXPECT_EQ(rows("defaultNotebook-index", "defaultNotebook", 1), 1u);
    // Neither is a clip: no digest row for either.
    EXPECT_EQ(TWClip::countWithIndex("digest-index", VeskDatabaseQuery::queryWithFormat("")), 0u);
}

TEST_F(DatabaseSetupTest, SessionsLeftSendingBecomeFailedAndKeepTheirKind)
{
    auto stored = [](const QString &state, const QString &kind) {
        TWClipSession session;
        session.setState(state);
        session.setErrorKind(kind);
        session.save();
        return session.key();
    };
    const QString sendingNetwork = stored(TWClipSessionStateSending, TWClipSessionErrorKindNetwork);
    const QString sendingNoKind = stored(TWClipSessionStateSending, QString());
    const QString preview = stored(TWClipSessionStatePreview, QString());
    const QString failed = stored(TWClipSessionStateFailed, TWClipSessionErrorKindRateLimit);

    CleanupDatabaseInitializer::run();

    for (const QString &key : {sendingNetwork, sendingNoKind}) {
        const TWClipSession::Ptr session = TWClipSession::find(key);
        EXPECT_EQ(session->state(), TWClipSessionStateFailed);
        EXPECT_EQ(session->errorTitle(), QStringLiteral("Unknown Error"));
        EXPECT_EQ(session->errorMessage(), QStringLiteral("An unknown error occurred while sending note."));
    }
    EXPECT_EQ(TWClipSession::find(sendingNetwork)->errorKind(), TWClipSessionErrorKindNetwork);
    EXPECT_TRUE(TWClipSession::find(sendingNoKind)->errorKind().isNull());
    EXPECT_EQ(TWClipSession::find(preview)->state(), TWClipSessionStatePreview);
    EXPECT_TRUE(TWClipSession::find(preview)->errorTitle().isNull());
    EXPECT_TRUE(TWClipSession::find(failed)->errorTitle().isNull()) << "an earlier failure is left alone";

    // Nothing left sending: nothing to write.
    const quint64 before = m_manager->connection()->snapshot();
    CleanupDatabaseInitializer::run();
    EXPECT_EQ(m_manager->connection()->snapshot(), before);
}

} // namespace

#include "database_setup_test.moc"
