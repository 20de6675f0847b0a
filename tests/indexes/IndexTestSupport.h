// Shared pieces of the index tests: small stored model classes like the application's, and a
// fixture with a real store file, one connection, the captured log and a look at the file through
// a handle of its own.
#pragma once

#include "VeskDatabase/Extensions/FullTextSearch/VeskDatabaseFullTextSearch.h"
#include "VeskDatabase/Extensions/FullTextSearch/VeskDatabaseFullTextSearchTransaction.h"
#include "VeskDatabase/Extensions/SecondaryIndex/VeskDatabaseSecondaryIndex.h"
#include "VeskDatabase/Extensions/SecondaryIndex/VeskDatabaseSecondaryIndexConnection.h"
#include "VeskDatabase/Extensions/SecondaryIndex/VeskDatabaseSecondaryIndexTransaction.h"
#include "VeskDatabase/VeskDatabase.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"
#include "common/TestSupport.h"
#include "platform/CaptureSink.h"
#include "platform/Object.h"
#include "platform/Value.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>

// Readable QStrings (and lists of them) in test failures.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace indextest {

// The collection most index tests write to.
inline const QString kC = QStringLiteral("c");

// Stand-ins for the application's models, with the properties its indexes read.
class Session : public platform::Archivable<Session>
{
    Q_GADGET
    Q_PROPERTY(QString url MEMBER url)
    Q_PROPERTY(QString state MEMBER state)
public:
    QString url;
    QString state;
};

class Clip : public platform::Archivable<Clip>
{
    Q_GADGET
    Q_PROPERTY(QString digest MEMBER digest)
public:
    QString digest;
};

class Notebook : public platform::Archivable<Notebook>
{
    Q_GADGET
    Q_PROPERTY(QString evernoteGuid MEMBER evernoteGuid)
    Q_PROPERTY(bool isDefaultNotebook MEMBER isDefaultNotebook)
public:
    QString evernoteGuid;
    bool isDefaultNotebook = false;
};

class Tag : public platform::Archivable<Tag>
{
    Q_GADGET
    Q_PROPERTY(QString evernoteGuid MEMBER evernoteGuid)
public:
    QString evernoteGuid;
};

// A boxed value (text, number, map, ...).
platform::ObjectPtr boxed(const QVariant &value);
// The boxed value of `object`, invalid for anything else.
QVariant unboxed(const platform::ObjectPtr &object);
// The boxed value of `object` as text.
inline QString textOf(const platform::ObjectPtr &object)
{
    return unboxed(object).toString();
}

// Runs `sql` on a handle of its own and answers each row with its columns joined by "|" (NULL as
// "NULL").
QStringList fileRows(const QString &path, const QString &sql);
// Runs `sql` on a writable handle of its own, as another program (or an older version) would.
void fileExec(const QString &path, const QString &sql);

// A change a query's block makes through its read-write transaction at the first row, whether it
// then stops, and whether the query must throw for it.
struct MutationCase
{
    const char *what;
    std::function<void(VeskDatabaseReadWriteTransaction &)> change;
    bool stop;
    bool throws;
};

struct MutationOutcome
{
    std::optional<platform::Exception> thrown;
    int calls = 0;      // rows handed to the block
    bool answer = true; // the query's own answer, when it has one and did not throw
};

// Runs one query through `run`, which calls the row block it is given for every row found, and
// answers the query's answer.
using QueryRun =
    std::function<bool(VeskDatabaseReadWriteTransaction &, const std::function<void(bool &stop)> &)>;

class IndexTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Opens the store (again), with a new connection.
    void open();
    // Drops the connection and the database and waits until the file is closed.
    void close();

    void write(const VeskDatabaseConnection::ReadWriteBlock &block)
    {
        m_connection->readWriteWithBlock(block);
    }
    void read(const VeskDatabaseConnection::ReadBlock &block) { m_connection->readWithBlock(block); }
    QStringList rows(const QString &sql) { return fileRows(m_path, sql); }

    // The transaction object of the index registered as `name`.
    static std::shared_ptr<VeskDatabaseSecondaryIndexTransaction>
    index(VeskDatabaseReadTransaction &transaction, const QString &name);
    static std::shared_ptr<VeskDatabaseFullTextSearchTransaction>
    search(VeskDatabaseReadTransaction &transaction, const QString &name);
    // "collection/key" of every row `query` finds through the index `name`, in the order found.
    QStringList keysMatching(const QString &name, const std::optional<VeskDatabaseQuery> &query);
    // The same for a MATCH expression of the search `name`.
    QStringList keysMatchingText(const QString &name, const QString &expression);

    // Runs `query` in a read-write transaction that is rolled back afterwards, with a row block that
    // makes the case's change at the first row; then runs it again, which must work: a query that
    // threw left its statement reset.
    MutationOutcome runMutationCase(const MutationCase &mutation, const QueryRun &query);

    // Captured log lines that contain `text`.
    int logged(const QString &text);

    testsupport::TempDir m_dir;
    const QString m_path = m_dir.path(QStringLiteral("store.sqlite"));
    std::shared_ptr<VeskDatabase> m_database;
    std::shared_ptr<VeskDatabaseConnection> m_connection;
    std::shared_ptr<platform::CaptureSink> m_log;
};

} // namespace indextest
