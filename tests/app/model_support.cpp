/*
 * Fixture support for model tests. SetUp captures logging, points clip data files at m_dataFolder
 * and opens a database at m_path, with its extensions, under a VeskModelManager that becomes the
 * shared manager. TearDown reverses this and then waits until the database manager no longer
 * registers the path. Helpers read through a second connection made on first use, and count
 * captured log lines. Commit failures come from SQL triggers that insert a row breaking a deferred
 * foreign key, so a matching transaction fails at COMMIT on writer handles whose enforcement was
 * switched on, until letCommitsThrough drops the triggers.
 */
#include "ModelTestSupport.h"

#include "VeskDatabase/Extensions/Relationships/VeskDatabaseRelationship.h"
#include "VeskDatabase/Extensions/SecondaryIndex/VeskDatabaseSecondaryIndex.h"
#include "VeskDatabase/Extensions/SecondaryIndex/VeskDatabaseSecondaryIndexSetup.h"
#include "VeskDatabase/VeskDatabaseManager.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"
#include "platform/Logging.h"

#include <sqlite3.h>

namespace modeltest {

// Registers the relationship extension and a secondary index under kGuidIndex with one text
// column, guid. Each ASSERT_TRUE returns from this function on failure, so a failed first
// registration leaves the index unregistered.
void registerExtensions(VeskDatabase &database)
{
    ASSERT_TRUE(database.registerExtension(std::make_shared<VeskDatabaseRelationship>(),
                                           QStringLiteral("relationship")));
    VeskDatabaseSecondaryIndexSetup setup;
    setup.addColumn(QStringLiteral("guid"), SecondaryIndexColumnType::Text);
    const auto index = VeskDatabaseSecondaryIndex::initWithSetup(
        setup,
        [](VeskDatabaseBlockDictionary &dict, const QString &, const QString &,
           const platform::ObjectPtr &object, const platform::ObjectPtr &) {
            // Only TWNotebook and TWTag objects give a guid; any other object leaves it null.
            QString guid;
            if (const auto *notebook = dynamic_cast<const TWNotebook *>(object.get()))
                guid = notebook->evernoteGuid();
            else if (const auto *tag = dynamic_cast<const TWTag *>(object.get()))
                guid = tag->evernoteGuid();
            // A null guid adds no guid value for the row, while an empty but non-null one is still
            // indexed.
            if (!guid.isNull())
                dict.insert(QStringLiteral("guid"), guid);
        },
        SecondaryIndexBlockType::Object);
    ASSERT_TRUE(database.registerExtension(index, kGuidIndex));
}

void ModelTest::SetUp()
{
    // m_log keeps the lines that logged() counts.
    m_log = platform::Logging::setUpForTesting();
    TWClip::setDataFileDirectoryForTesting(m_dataFolder);
    open();
}

void ModelTest::TearDown()
{
    close();
    // Undoes the directory set in SetUp.
    TWClip::setDataFileDirectoryForTesting(QString());
}

void ModelTest::open()
{
    m_database = VeskDatabase::create(m_path);
    ASSERT_TRUE(m_database);
    m_database->setRegistrationConnectionLifetime(0);
    registerExtensionsOn(*m_database);
    m_manager = std::make_shared<VeskModelManager>();
    // The manager gets its database before it becomes the shared manager; close clears the shared
    // manager before dropping the pointers.
    m_manager->setDatabase(m_database);
    VeskModelManager::setSharedManager(m_manager);
}

void ModelTest::close()
{
    // An empty block goes through the clip file queue's sync before the shared manager and
    // database are let go, so file work queued by the test is reached first.
    TWClip::fileQueue()->sync([] {});
    VeskModelManager::setSharedManager(nullptr);
    m_manager.reset();
    m_other.reset();
    m_database.reset();
    // EXPECT rather than ASSERT lets TearDown finish even when the path stays registered; the next
    // open at the same path relies on it being gone.
    EXPECT_TRUE(testsupport::waitFor([&] { return !VeskDatabaseManager::isRegisteredForTesting(m_path); }));
}

std::shared_ptr<VeskDatabaseConnection> ModelTest::otherConnection()
{
    // Made on first use and kept until close, apart from the manager's connection.
    if (!m_other)
        m_other = m_database->newConnection();
    return m_other;
}

bool ModelTest::storedElsewhere(const QString &key, const QString &collection)
{
    // Stays false when the key has no object in that collection.
    bool found = false;
    otherConnection()->readWithBlock(
        [&](VeskDatabaseReadTransaction &t) { found = t.hasObjectForKey(key, collection); });
    return found;
}

QByteArray ModelTest::storedBytes(const QString &key, const QString &collection)
{
    QByteArray bytes;
    otherConnection()->readWithBlock([&](VeskDatabaseReadTransaction &t) {
        // Missing data reads as an empty QByteArray, so absence and empty data look alike here.
        bytes = t.primitiveDataForKey(key, collection).value_or(QByteArray());
    });
    return bytes;
}

int ModelTest::logged(const QString &text)
{
    platform::Logging::flush();
    // Flushes first so recent lines are captured; a line counts once however often it contains
    // text, so two matches on one line give 1.
    int count = 0;
    for (const QString &line : m_log->lines())
        count += line.contains(text) ? 1 : 0;
    return count;
}

namespace {

// Triggers that break a deferred foreign key when a row of `collection` (of any collection when
// empty) is written as `operations` say ("INSERT", "DELETE", "UPDATE").
QString poisonTriggers(const QString &collection, const QStringList &operations)
{
    // The child's reference is checked only at COMMIT, and no parent row with id 42 is ever made,
    // so each trigger's insert makes the whole transaction fail at COMMIT rather than at the
    // write. IF NOT EXISTS lets later calls run this part again.
    QString sql =
        QStringLiteral("CREATE TABLE IF NOT EXISTS poison_parent (id INTEGER PRIMARY KEY);"
                       "CREATE TABLE IF NOT EXISTS poison_child"
                       " (pid INTEGER REFERENCES poison_parent (id) DEFERRABLE INITIALLY DEFERRED);");
    for (const QString &operation : operations) {
        // A DELETE trigger can only see OLD and an INSERT only NEW; UPDATE tests NEW. For
        // collection "c" and "DELETE" this gives " WHEN OLD.collection = 'c'"; an empty collection
        // gives no WHEN, so every row matches.
        const QString when =
            collection.isEmpty()
                ? QString()
                : QStringLiteral(" WHEN %1.collection = '%2'")
                      .arg(operation == QLatin1String("DELETE") ? QStringLiteral("OLD") : QStringLiteral("NEW"),
                           collection);
        // Trigger names depend only on the operation (poison_insert, poison_delete,
        // poison_update), the names letCommitsThrough drops; creating one again before it is
        // dropped makes rawExec's EXPECT fail.
        sql += QStringLiteral("CREATE TRIGGER poison_%1 AFTER %2 ON database2%3"
                              " BEGIN INSERT INTO poison_child VALUES (42); END;")
                   .arg(operation.toLower(), operation, when);
    }
    return sql;
}

// Turns foreign keys on for the writers' handles. A connection keeps its last SQLite read open
// (VeskDatabaseConnection::keepSqliteRead) until it reads at a newer snapshot or writes, and SQLite
// ignores the switch inside that read: an empty read-write transaction ends it first.
void enforceForeignKeysOn(const std::vector<std::shared_ptr<VeskDatabaseConnection>> &writers)
{
    for (const std::shared_ptr<VeskDatabaseConnection> &writer : writers) {
        // Zero from sqlite3_get_autocommit means the handle is inside a transaction, here the kept
        // read, which the empty read-write block ends.
        if (!sqlite3_get_autocommit(writer->db()))
            writer->readWriteWithBlock([](VeskDatabaseReadWriteTransaction &) {});
        sqlite3 *db = writer->db();
        ASSERT_EQ(sqlite3_exec(db, "PRAGMA foreign_keys = ON;", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_stmt *statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA foreign_keys;", -1, &statement, nullptr), SQLITE_OK);
        const bool on = sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_int(statement, 0) == 1;
        sqlite3_finalize(statement);
        ASSERT_TRUE(on) << "a writer is inside a transaction: its commits would not fail";
    }
}

} // namespace

void ModelTest::failCommitsTouching(const QString &collection)
{
    // The triggers are made on a separate handle but fire inside the writers' transactions, so
    // foreign keys must be on for the writer handles, not for that one.
    rawExec(poisonTriggers(collection,
                           {QStringLiteral("INSERT"), QStringLiteral("DELETE"), QStringLiteral("UPDATE")}));
    enforceForeignKeysOn(writerConnections());
}

void ModelTest::failEveryCommit()
{
    // An empty collection drops the WHEN clause, so any insert, delete or update of a row fails
    // its commit.
    failCommitsTouching(QString());
}

void ModelTest::failCommitsRemovingFrom(const QString &collection)
{
    // Only deletions fail; inserts and updates in that collection still commit.
    rawExec(poisonTriggers(collection, {QStringLiteral("DELETE")}));
    enforceForeignKeysOn(writerConnections());
}

void ModelTest::letCommitsThrough()
{
    // Only the triggers are dropped; the poison tables and the writers' foreign-key setting stay.
    rawExec(QStringLiteral("DROP TRIGGER IF EXISTS poison_insert; DROP TRIGGER IF EXISTS poison_delete;"
                           " DROP TRIGGER IF EXISTS poison_update;"));
}

void ModelTest::rawExec(const QString &sql)
{
    sqlite3 *db = nullptr;
    // A fresh handle on m_path per call, closed after the statements run; sqlite3_exec runs the
    // statements in sql in turn and stops at the first error.
    ASSERT_EQ(sqlite3_open(m_path.toUtf8().constData(), &db), SQLITE_OK);
    char *error = nullptr;
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

std::vector<std::shared_ptr<VeskDatabaseConnection>> ModelTest::writerConnections()
{
    // Only the manager's connection; the read connection from otherConnection is not switched.
    return {m_manager->connection()};
}

} // namespace modeltest
