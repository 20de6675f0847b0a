/*
 * Shared helpers and the IndexTest fixture for the index tests. The helpers box QVariants into
 * platform values and unbox them again, and they read or write the database file directly through
 * SQLite on a separate connection. SetUp opens a database at m_path and TearDown closes it. close
 * waits until the manager releases the path, so a test can close, edit the file with fileExec,
 * then open again. keysMatching and keysMatchingText run a read transaction and flatten every hit
 * to "collection/key". runMutationCase runs a query whose row callback changes the database once,
 * then checks whether the library threw and how many rows it handed out.
 */
#include "IndexTestSupport.h"

#include "VeskDatabase/VeskDatabaseManager.h"
#include "platform/ClassRegistry.h"
#include "platform/Logging.h"

#include <sqlite3.h>

TW_REGISTER_CLASS(indextest::Session)
TW_REGISTER_CLASS(indextest::Clip)
TW_REGISTER_CLASS(indextest::Notebook)
TW_REGISTER_CLASS(indextest::Tag)

namespace indextest {

platform::ObjectPtr boxed(const QVariant &value)
{
    return platform::Value::make(value);
}

QVariant unboxed(const platform::ObjectPtr &object)
{
    // Anything that is not a platform::Value yields an invalid QVariant, and so does a null
    // pointer, because the cast of null is null.
    const auto value = std::dynamic_pointer_cast<platform::Value>(object);
    return value ? value->value() : QVariant();
}

// Each result row comes back as its columns joined by '|', and SQL NULL becomes the text "NULL",
// so a row (k1, NULL) reads "k1|NULL". Open and prepare errors are reported as test failures
// rather than thrown, and the list then comes back empty.
QStringList fileRows(const QString &path, const QString &sql)
{
    sqlite3 *db = nullptr;
    QStringList out;
    // SQLite can return a handle even when the open fails, and the message is read from that
    // handle, so it must still be closed.
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db);
        sqlite3_close(db);
        return out;
    }
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr) != SQLITE_OK)
        ADD_FAILURE() << sqlite3_errmsg(db) << " in " << sql.toStdString();
    // When prepare fails, stmt stays null and the loop never runs; sqlite3_finalize does nothing
    // with a null statement.
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
        QStringList columns;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, i));
            columns << (text ? QString::fromUtf8(text) : QStringLiteral("NULL"));
        }
        out << columns.join(QLatin1Char('|'));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
}

// Can run several ';'-separated statements at once. Tests use it while the fixture is closed, so
// no other connection holds the file.
void fileExec(const QString &path, const QString &sql)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        char *error = nullptr;
        if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK)
            ADD_FAILURE() << error << " in " << sql.toStdString();
        // On success error stays null, and sqlite3_free of null does nothing, so one call covers
        // both outcomes.
        sqlite3_free(error);
    } else {
        ADD_FAILURE() << sqlite3_errmsg(db);
    }
    sqlite3_close(db);
}

void IndexTest::SetUp()
{
    m_log = platform::Logging::setUpForTesting();
    open();
}

void IndexTest::TearDown()
{
    close();
}

void IndexTest::open()
{
    m_database = VeskDatabase::create(m_path);
    // ASSERT_TRUE returns from open when it fails, so no connection is made on a null database.
    ASSERT_TRUE(m_database);
    // Lets the database close as soon as the test lets go of it.
    m_database->setRegistrationConnectionLifetime(0);
    m_connection = m_database->newConnection();
}

// The connection is dropped before the database that made it. Waiting for the path to leave the
// manager's registry means a following open or fileExec never meets the old instance.
void IndexTest::close()
{
    // Tests that close and reopen themselves are still followed by TearDown, so close must
    // tolerate running twice.
    if (!m_database)
        return;
    m_connection.reset();
    m_database.reset();
    EXPECT_TRUE(testsupport::waitFor([&] { return !VeskDatabaseManager::isRegisteredForTesting(m_path); }));
}

// Null when no extension has that name or when it is of another kind; the callers assert on it.
std::shared_ptr<VeskDatabaseSecondaryIndexTransaction>
IndexTest::index(VeskDatabaseReadTransaction &transaction, const QString &name)
{
    return std::dynamic_pointer_cast<VeskDatabaseSecondaryIndexTransaction>(transaction.ext(name));
}

std::shared_ptr<VeskDatabaseFullTextSearchTransaction>
IndexTest::search(VeskDatabaseReadTransaction &transaction, const QString &name)
{
    return std::dynamic_pointer_cast<VeskDatabaseFullTextSearchTransaction>(transaction.ext(name));
}

// A failed ASSERT inside the lambda only leaves the lambda, so the test goes on with whatever keys
// were gathered, possibly none.
QStringList IndexTest::keysMatching(const QString &name, const std::optional<VeskDatabaseQuery> &query)
{
    QStringList keys;
    read([&](VeskDatabaseReadTransaction &transaction) {
        const auto found = index(transaction, name);
        ASSERT_TRUE(found);
        found->enumerateKeysMatchingQuery(query, [&](const QString &collection, const QString &key, bool &) {
            keys << collection + QLatin1Char('/') + key;
        });
    });
    return keys;
}

QStringList IndexTest::keysMatchingText(const QString &name, const QString &expression)
{
    QStringList keys;
    read([&](VeskDatabaseReadTransaction &transaction) {
        const auto found = search(transaction, name);
        ASSERT_TRUE(found);
        found->enumerateKeysMatching(expression, [&](const QString &collection, const QString &key, bool &) {
            keys << collection + QLatin1Char('/') + key;
        });
    });
    return keys;
}

// Catching platform::Exception lets a case that expects a throw record it instead of ending the
// test.
MutationOutcome IndexTest::runMutationCase(const MutationCase &mutation, const QueryRun &query)
{
    MutationOutcome outcome;
    write([&](VeskDatabaseReadWriteTransaction &t) {
        try {
            outcome.answer = query(t, [&](bool &stop) {
                // Only the first row triggers the change, so each case makes exactly one change.
                // Later calls just count.
                if (outcome.calls++ == 0) {
                    mutation.change(t);
                    stop = mutation.stop;
                }
            });
        } catch (const platform::Exception &e) {
            outcome.thrown = e;
        }
        // Running the query again with a no-op callback checks that the transaction is still
        // usable after the throw or the stop. The rollback then restores the rows for the next
        // case.
        EXPECT_NO_THROW(query(t, [](bool &) {})) << mutation.what;
        t.rollback();
    });
    EXPECT_EQ(outcome.thrown.has_value(), mutation.throws) << mutation.what;
    // Three calls assumes the query matches three rows; a throw or a stop ends it after the first
    // row.
    EXPECT_EQ(outcome.calls, mutation.throws || mutation.stop ? 1 : 3) << mutation.what;
    if (outcome.thrown) {
        EXPECT_EQ(outcome.thrown->name(), QStringLiteral("VeskDatabaseException"));
    }
    return outcome;
}

// Flushing first counts lines still buffered. Each matching line counts once, however often it
// contains text.
int IndexTest::logged(const QString &text)
{
    platform::Logging::flush();
    int count = 0;
    for (const QString &line : m_log->lines()) {
        if (line.contains(text))
            ++count;
    }
    return count;
}

} // namespace indextest
