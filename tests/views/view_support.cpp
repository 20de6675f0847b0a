#include "ViewTestSupport.h"

#include "VeskDatabase/VeskDatabaseManager.h"

#include <sqlite3.h>

namespace viewtest {

std::shared_ptr<VeskDatabaseView> keyView(const QString &versionTag, const VeskDatabaseViewOptions &options)
{
    return std::make_shared<VeskDatabaseView>(
        VeskDatabaseViewGrouping::withKeyBlock(
            [](const QString &, const QString &) -> std::optional<QString> { return QStringLiteral("all"); }),
        VeskDatabaseViewSorting::withKeyBlock(
            [](const QString &, const QString &, const QString &key1, const QString &, const QString &key2) {
                return key1 < key2 ? -1 : key2 < key1 ? 1 : 0;
            }),
        versionTag, options);
}

void execute(sqlite3 *db, const QString &sql)
{
    char *message = nullptr;
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "") << " in " << sql.toStdString();
    sqlite3_free(message);
}

void ViewTest::SetUp()
{
    m_database = VeskDatabase::create(m_dir.path(QStringLiteral("store.sqlite")));
    ASSERT_TRUE(m_database);
    m_database->setRegistrationConnectionLifetime(0);
    m_view = keyView();
    ASSERT_TRUE(m_database->registerExtension(m_view, kView));
    m_a = m_database->newConnection();
    m_b = m_database->newConnection();
}

void ViewTest::TearDown()
{
    m_a.reset();
    m_b.reset();
    m_view.reset();
    const QString path = m_database->databasePath();
    m_database.reset();
    // The registration connection may hold the database a little longer.
    EXPECT_TRUE(testsupport::waitFor([&] { return !VeskDatabaseManager::isRegisteredForTesting(path); }));
}

void ViewTest::executeOnA(const QString &sql)
{
    m_a->readWriteWithBlock([&](Write &transaction) { execute(transaction.connection()->db(), sql); });
}

void ViewTest::failCommitsWithPoisonOn(const std::shared_ptr<VeskDatabaseConnection> &connection)
{
    executeOnA(QStringLiteral("CREATE TABLE IF NOT EXISTS parent (id INTEGER PRIMARY KEY);"
                              "CREATE TABLE IF NOT EXISTS child (pid INTEGER REFERENCES parent (id)"
                              " DEFERRABLE INITIALLY DEFERRED);"
                              "CREATE TRIGGER IF NOT EXISTS poison AFTER INSERT ON database2"
                              " WHEN NEW.key = '%1' BEGIN INSERT INTO child VALUES (42); END;")
                   .arg(kPoisonKey));
    execute(connection->db(), QStringLiteral("PRAGMA foreign_keys = ON;"));
}

void ViewTest::store(const QList<StoredGroup> &groups)
{
    QString sql;
    for (const StoredGroup &group : groups) {
        QString previous;
        for (const StoredPage &page : group.pages) {
            VeskDatabaseViewPage rowids;
            for (qint64 rowid : page.rowids) {
                rowids.addRowid(rowid);
                sql += QStringLiteral("INSERT INTO \"view_v_map\" VALUES (%1, '%2');")
                           .arg(rowid)
                           .arg(page.pageKey);
            }
            const int count = page.count >= 0 ? page.count : int(page.rowids.size());
            sql += QStringLiteral("INSERT INTO \"view_v_page\" VALUES ('%1', '%2', %3, %4, x'%5');")
                       .arg(page.pageKey, group.group,
                            previous.isNull() ? QStringLiteral("NULL")
                                              : QLatin1Char('\'') + previous + QLatin1Char('\''))
                       .arg(count)
                       .arg(QString::fromLatin1(rowids.serialize().toHex()));
            previous = page.pageKey;
        }
    }
    executeOnA(sql);
}

void ViewTest::read(const std::shared_ptr<VeskDatabaseConnection> &connection,
                    const std::function<void(ViewTransaction &)> &block)
{
    connection->readWithBlock([&](Read &transaction) {
        auto view = std::dynamic_pointer_cast<ViewTransaction>(transaction.ext(kView));
        ASSERT_TRUE(view);
        block(*view);
    });
}

void ViewTest::write(const std::shared_ptr<VeskDatabaseConnection> &connection,
                     const std::function<void(ViewTransaction &, Write &)> &block)
{
    connection->readWriteWithBlock([&](Write &transaction) {
        auto view = std::dynamic_pointer_cast<ViewTransaction>(transaction.ext(kView));
        ASSERT_TRUE(view);
        block(*view, transaction);
    });
}

std::shared_ptr<VeskDatabaseViewConnection>
ViewTest::viewConnection(const std::shared_ptr<VeskDatabaseConnection> &connection)
{
    return std::dynamic_pointer_cast<VeskDatabaseViewConnection>(connection->extension(kView));
}

namespace {

int runs(sqlite3_stmt *stmt)
{
    return stmt ? sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_RUN, 0) : -1;
}

} // namespace

int ViewTest::mapReads(const std::shared_ptr<VeskDatabaseConnection> &connection)
{
    int n = 0;
    connection->readWithBlock(
        [&](Read &) { n = runs(viewConnection(connection)->mapTable_getPageKeyForRowidStatement()); });
    return n;
}

int ViewTest::pageReads(const std::shared_ptr<VeskDatabaseConnection> &connection)
{
    int n = 0;
    connection->readWithBlock(
        [&](Read &) { n = runs(viewConnection(connection)->pageTable_getDataForPageKeyStatement()); });
    return n;
}

} // namespace viewtest
