/*
 * Helpers and a test fixture for the view tests. `keyView` and `rowView` build the views under
 * test. `ViewTest` opens a database in `m_dir`, registers one view as `kView` and opens two
 * connections, `m_a` and `m_b`. `read` and `write` hand each block the view transaction. `store`
 * and `failCommitsWithPoisonOn` set up database states with raw SQL through `m_a`. `describe`,
 * `contents`, `pageCounts` and the statement counters turn results into short strings or numbers
 * that tests can compare. `SetUp` starts collecting notifications before the first `reopen`, so
 * commits on the first database are seen.
 */
#include "ViewTestSupport.h"

#include "VeskDatabase/VeskDatabaseManager.h"
#include "platform/Value.h"

#include <sqlite3.h>

namespace viewtest {

// Every row lands in group "all", whatever its object. Rows are ordered by `QString <` on their
// keys, so "k1" comes before "k2", and equal keys compare as 0.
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

// The "g" entry is added only for a non-null group. `row(QString(), 1)` therefore has no "g", and
// `rowView`'s grouping leaves that row out of every group.
platform::ObjectPtr row(const QString &group, int sort)
{
    QVariantMap map{{QStringLiteral("s"), sort}};
    if (!group.isNull())
        map.insert(QStringLiteral("g"), group);
    return platform::Value::make(map);
}

namespace {

// Anything other than a `platform::Value` gives an empty map, so `groupOf` returns "" and `sortOf`
// returns 0 for it.
QVariantMap mapOf(const platform::ObjectPtr &object)
{
    const auto value = std::dynamic_pointer_cast<platform::Value>(object);
    return value ? value->value().toMap() : QVariantMap();
}

} // namespace

QString groupOf(const platform::ObjectPtr &object)
{
    return mapOf(object).value(QStringLiteral("g")).toString();
}

int sortOf(const platform::ObjectPtr &object)
{
    return mapOf(object).value(QStringLiteral("s")).toInt();
}

// When `counts` is given, each call to the grouping or sorting block adds one to it, so tests can
// see how many times the blocks ran. A row without "g" is left out of the view, and rows are
// ordered by the integer "s".
std::shared_ptr<VeskDatabaseView> rowView(const QString &versionTag, const VeskDatabaseViewOptions &options,
                                          const std::shared_ptr<CallbackCounts> &counts)
{
    return std::make_shared<VeskDatabaseView>(
        VeskDatabaseViewGrouping::withObjectBlock(
            [counts](const QString &, const QString &, const platform::ObjectPtr &object) -> std::optional<QString> {
                if (counts)
                    ++counts->grouping;
                const QVariantMap map = mapOf(object);
                if (!map.contains(QStringLiteral("g")))
                    return std::nullopt;
                return map.value(QStringLiteral("g")).toString();
            }),
        VeskDatabaseViewSorting::withObjectBlock([counts](const QString &, const QString &, const QString &,
                                                          const platform::ObjectPtr &object1, const QString &,
                                                          const QString &, const platform::ObjectPtr &object2) {
            if (counts)
                ++counts->sorting;
            const int a = sortOf(object1);
            const int b = sortOf(object2);
            return a < b ? -1 : b < a ? 1 : 0;
        }),
        versionTag, options);
}

// Section records become "~g" for a reset, "+g" for an insert and "-g" otherwise. Row inserts give
// "+key@finalGroup:finalIndex" and deletes give "-key@originalGroup:originalIndex". Any other row
// change gives "=key@group:index/changes". A row without a collection key shows "?" as its key.
QStringList describe(const VeskDatabaseViewChangeLog &log)
{
    QStringList out;
    for (const VeskDatabaseViewChangeRecord &record : log) {
        if (const auto *section = std::get_if<VeskDatabaseViewSectionChange>(&record)) {
            const QString sign = section->isReset()                         ? QStringLiteral("~")
                                 : section->type() == ViewChangeType::Insert ? QStringLiteral("+")
                                                                             : QStringLiteral("-");
            out << sign + section->group();
            continue;
        }
        const auto &change = std::get<VeskDatabaseViewRowChange>(record);
        const QString key = change.collectionKey() ? change.collectionKey()->key() : QStringLiteral("?");
        switch (change.type()) {
        case ViewChangeType::Insert:
            out << QStringLiteral("+%1@%2:%3").arg(key, change.finalGroup()).arg(change.opFinalIndex());
            break;
        case ViewChangeType::Delete:
            out << QStringLiteral("-%1@%2:%3").arg(key, change.originalGroup()).arg(change.opOriginalIndex());
            break;
        default:
            out << QStringLiteral("=%1@%2:%3/%4")
                       .arg(key, change.originalGroup())
                       .arg(change.opOriginalIndex())
                       .arg(change.changes());
            break;
        }
    }
    return out;
}

// `sqlite3_exec` runs every statement in `sql` in turn. A failure becomes a non-fatal expectation
// that carries SQLite's message and the SQL. The message is freed either way.
void execute(sqlite3 *db, const QString &sql)
{
    char *message = nullptr;
    const int rc = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "") << " in " << sql.toStdString();
    sqlite3_free(message);
}

void ViewTest::SetUp()
{
    m_observer = platform::NotificationCenter::defaultCenter().addObserver(
        QStringLiteral("VeskDatabaseModifiedNotification"), nullptr,
        [this](const platform::Notification &note) { m_notifications << note; });
    reopen();
}

// Connections and the view are released before the database. The test then waits for the manager
// to drop the path, so the next test starts from an unregistered database.
void ViewTest::TearDown()
{
    platform::NotificationCenter::defaultCenter().removeObserver(m_observer);
    m_a.reset();
    m_b.reset();
    m_view.reset();
    if (!m_database)
        return;
    const QString path = m_database->databasePath();
    m_database.reset();
    // The registration connection may hold the database a little longer.
    EXPECT_TRUE(testsupport::waitFor([&] { return !VeskDatabaseManager::isRegisteredForTesting(path); }));
}

// Connections are dropped before the database. A new database at the same path is created only
// once the old one is unregistered. The registration connection lifetime is set to 0 before the
// view is registered. The view comes from `makeView()` unless one is passed in. Notifications from
// the earlier database are cleared.
void ViewTest::reopen(const std::shared_ptr<VeskDatabaseView> &view)
{
    m_a.reset();
    m_b.reset();
    if (m_database) {
        const QString path = m_database->databasePath();
        m_database.reset();
        ASSERT_TRUE(testsupport::waitFor([&] { return !VeskDatabaseManager::isRegisteredForTesting(path); }));
    }
    m_notifications.clear();
    m_database = VeskDatabase::create(m_dir.path(QStringLiteral("store.sqlite")));
    ASSERT_TRUE(m_database);
    m_database->setRegistrationConnectionLifetime(0);
    m_view = view ? view : makeView();
    ASSERT_TRUE(m_database->registerExtension(m_view, kView));
    m_a = m_database->newConnection();
    m_b = m_database->newConnection();
}

// Groups are listed in name order as "g[k0 k1] h[h0]". The walk also checks that indexes run 0, 1,
// 2, … and that the count matches `numberOfKeysInGroup`.
QString ViewTest::contents(const std::shared_ptr<VeskDatabaseConnection> &connection)
{
    QStringList groups;
    read(connection, [&](ViewTransaction &view) {
        QStringList names = view.allGroups();
        names.sort();
        for (const QString &group : std::as_const(names)) {
            QStringList keys;
            view.enumerateKeysInGroup(group, [&](const QString &, const QString &key, quint32 index, bool &) {
                EXPECT_EQ(index, quint32(keys.size()));
                keys << key;
            });
            EXPECT_EQ(quint32(keys.size()), view.numberOfKeysInGroup(group));
            groups << QStringLiteral("%1[%2]").arg(group, keys.join(QLatin1Char(' ')));
        }
    });
    return groups.join(QLatin1Char(' '));
}

// Gives the stored count of each page of `group` in the group index's order, for example "50 50
// 3", or "" when the group has no pages.
QString ViewTest::pageCounts(const std::shared_ptr<VeskDatabaseConnection> &connection, const QString &group)
{
    QStringList counts;
    read(connection, [&](ViewTransaction &view) {
        const VeskDatabaseViewGroupPages *pages = view.viewConnection()->groupIndex()->pagesForGroup(group);
        if (!pages)
            return;
        for (const VeskDatabaseViewPageMetadata &page : *pages)
            counts << QString::number(page.count);
    });
    return counts.join(QLatin1Char(' '));
}

// Waits until a notification from this database carries the given snapshot. If several match, the
// last one is used. Its change log for `kView` is then described, and an empty list is returned
// when none is found.
QStringList ViewTest::committedChanges(quint64 snapshot)
{
    std::optional<platform::Notification> found;
    EXPECT_TRUE(testsupport::waitFor([&] {
        for (const platform::Notification &note : std::as_const(m_notifications)) {
            if (note.object().identity() == platform::NotificationObject(m_database.get()).identity() &&
                note.userInfo().value(QStringLiteral("snapshot")).toULongLong() == snapshot)
                found = note;
        }
        return found.has_value();
    })) << "no notification of snapshot " << snapshot;
    const auto log = found ? VeskDatabaseViewConnection::changesInNotification(*found, kView) : nullptr;
    return log ? describe(*log) : QStringList();
}

void ViewTest::executeOnA(const QString &sql)
{
    m_a->readWriteWithBlock([&](Write &transaction) { execute(transaction.connection()->db(), sql); });
}

// The trigger inserts a child row pointing at parent 42, which `parent` never holds, whenever a
// row with `kPoisonKey` is inserted. The foreign key is deferred, so it is checked at commit.
// Foreign keys are switched on only for `connection`, so only that connection's commits writing
// that key fail.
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

// Writes view tables directly, all in one transaction on `m_a`. Each page links to the page before
// it in the list, and the first page's link is NULL. For example, pages p1{1,2} then p2{3} give
// map rows 1→p1, 2→p1 and 3→p2, and page rows (p1, NULL, 2) and (p2, 'p1', 1).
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
            // A `count` of 0 or more is stored as given, so a test can store a page count that
            // differs from its rowids; otherwise the number of rowids is used.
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

// `ASSERT_TRUE` inside the lambda returns only from the lambda. When the extension is not a
// `ViewTransaction`, the block is skipped and the test fails.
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

// `SQLITE_STMTSTATUS_RUN` counts how many times the statement has run. Passing 0 leaves the
// counter unreset, so tests compare values taken before and after. An unprepared statement gives
// -1.
int runs(sqlite3_stmt *stmt)
{
    return stmt ? sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_RUN, 0) : -1;
}

} // namespace

// Gives how many times this connection's rowid-to-page-key lookup has run so far.
int ViewTest::mapReads(const std::shared_ptr<VeskDatabaseConnection> &connection)
{
    int n = 0;
    connection->readWithBlock(
        [&](Read &) { n = runs(viewConnection(connection)->mapTable_getPageKeyForRowidStatement()); });
    return n;
}

// Gives how many times this connection's page-data statement has run so far, counting the same way
// as `mapReads`.
int ViewTest::pageReads(const std::shared_ptr<VeskDatabaseConnection> &connection)
{
    int n = 0;
    connection->readWithBlock(
        [&](Read &) { n = runs(viewConnection(connection)->pageTable_getDataForPageKeyStatement()); });
    return n;
}

} // namespace viewtest
