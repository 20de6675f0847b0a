/*
 * Tests VeskDatabaseQuery, which holds a query tail and its parameters. One test checks that
 * construction keeps the text and parameters and refuses empty or ill-sized input, logging why.
 * Another checks matchesStatement against the placeholder count SQLite reports for a prepared
 * statement, including an offset for placeholders the caller binds. A third checks how a mismatch
 * is logged. Along the way, VeskDatabaseStatement::prepare is checked on a failed prepare and on
 * an empty wrapper.
 */
#include "VeskDatabase/Utilities/VeskDatabaseStatement.h"
#include "VeskDatabase/VeskDatabaseQuery.h"
#include "platform/CaptureSink.h"
#include "platform/Logging.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace {

TEST(VeskDatabaseQuery, KeepsTextAndParameters)
{
    // queryWithFormat takes the text first and the parameters after it, so one "?" with one string
    // gives a one-element parameter list.
    const auto one =
        VeskDatabaseQuery::queryWithFormat(QStringLiteral("WHERE url = ?"), QStringLiteral("http://a"));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->queryString(), QStringLiteral("WHERE url = ?"));
    EXPECT_EQ(one->queryParameters(), QVariantList{QStringLiteral("http://a")});

    const auto none = VeskDatabaseQuery::queryWithFormat(QStringLiteral("ORDER BY url"));
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->queryParameters().isEmpty());

    // A null text yields no query at all.
    EXPECT_FALSE(VeskDatabaseQuery::queryWithFormat(QString()));
    // The log capture is set up before the failing call, and flush runs before the check, so the
    // captured text includes the error line.
    const auto log = platform::Logging::setUpForTesting();
    // Two placeholders with the arguments 1 and nullptr give no query, and the log reports that
    // two parameters were expected.
    EXPECT_FALSE(VeskDatabaseQuery::queryWithFormat(QStringLiteral("WHERE a = ? AND b = ?"), 1, nullptr));
    platform::Logging::flush();
    EXPECT_TRUE(
        log->contains(QStringLiteral("VeskDatabaseQuery: Error processing query. Expected 2 parameters.")));
    // A single invalid QVariant as the parameter is also refused.
    EXPECT_FALSE(VeskDatabaseQuery::queryWithFormat(QStringLiteral("WHERE a = ?"), QVariant()));
}

// The parameters are matched against the placeholders SQLite sees, so a "?" inside a literal
// neither takes a parameter nor shifts the ones after it.
TEST(VeskDatabaseQuery, ParametersMatchTheStatementsPlaceholders)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t (url TEXT, state TEXT)", nullptr, nullptr, nullptr),
              SQLITE_OK);

    // Each case pairs a tail with its parameters and whether their count should equal the
    // placeholders in the prepared statement.
    struct Case
    {
        const char *tail;
        QVariantList parameters;
        bool matches;
    };
    // In "url = '?'", the quoted "?" is literal text, so that statement has one placeholder: one
    // parameter matches and two do not. The empty tail gives "SELECT rowid FROM t ;", which has no
    // placeholders and matches an empty list.
    const Case cases[] = {
        {"WHERE url = ?", {QStringLiteral("u")}, true},
        {"WHERE url = '?' AND state = ?", {QStringLiteral("s")}, true},
        {"WHERE url = '?' AND state = ?", {QStringLiteral("u"), QStringLiteral("s")}, false},
        {"WHERE url = ? AND state = ?", {QStringLiteral("u")}, false},
        {"", {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.tail);
        const auto query = VeskDatabaseQuery::queryWithParameters(QString::fromUtf8(c.tail), c.parameters);
        ASSERT_TRUE(query);
        const QByteArray sql = "SELECT rowid FROM t " + query->queryString().toUtf8() + ";";
        const VeskDatabaseStatement statement = VeskDatabaseStatement::prepare(db, sql.constData());
        ASSERT_TRUE(statement);
        EXPECT_EQ(query->matchesStatement(statement.stmt()), c.matches);
    }

    {
        // A statement whose first placeholder belongs to the caller.
        const auto query =
            VeskDatabaseQuery::queryWithFormat(QStringLiteral("AND state = ?"), QStringLiteral("s"));
        const VeskDatabaseStatement statement =
            VeskDatabaseStatement::prepare(db, "SELECT rowid FROM t WHERE url = ? AND state = ?;");
        // Passing 2 starts the match at the statement's second placeholder, so the query's one
        // parameter covers only "state = ?".
        EXPECT_TRUE(query->matchesStatement(statement.stmt(), 2));

        // A wrapper without a statement finalizes nothing; a failed prepare gives one.
        int rc = SQLITE_OK;
        // The misspelt keyword makes prepare fail: the wrapper tests false and rc carries
        // SQLITE_ERROR.
        EXPECT_FALSE(VeskDatabaseStatement::prepare(db, "SELEC nonsense", &rc));
        EXPECT_EQ(rc, SQLITE_ERROR);
        {
            VeskDatabaseStatement empty(nullptr);
        }
    }
    // sqlite3_close returns SQLITE_BUSY while any prepared statement is unfinalized, so SQLITE_OK
    // shows every wrapper above finalized its statement.
    EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
}

// A mismatch names the query as it was written, "%" signs and all.
TEST(VeskDatabaseQuery, MismatchIsLoggedWithTheQueryAsWritten)
{
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t (url TEXT, state TEXT)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    // The LIKE pattern holds "%" signs and a "%2" that must reach the log unchanged; the tail has
    // one placeholder and the query gets no parameters.
    const QString tail = QStringLiteral("WHERE url LIKE '%2%' AND state = ?");
    const auto query = VeskDatabaseQuery::queryWithParameters(tail, {});
    ASSERT_TRUE(query);
    {
        const VeskDatabaseStatement statement =
            VeskDatabaseStatement::prepare(db, ("SELECT rowid FROM t " + tail.toUtf8()).constData());
        ASSERT_TRUE(statement);
        const auto log = platform::Logging::setUpForTesting();
        EXPECT_FALSE(query->matchesStatement(statement.stmt()));
        platform::Logging::flush();
        // The expected line is built with arg, so the tail's own "%2" is inserted verbatim rather
        // than read as a marker.
        EXPECT_TRUE(
            log->contains(QStringLiteral("Query '%1' has 1 placeholders for 0 parameters").arg(tail)));
    }
    EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
}

} // namespace
