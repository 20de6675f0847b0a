// Shared pieces of the view tests: a store file with a registered persistent view "v" and two
// connections, A and B; stored pages written straight into the view's tables; and short forms of
// running a block with the view's transaction object.
#pragma once

#include "VeskDatabase/Extensions/Views/VeskDatabaseView.h"
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewConnection.h"
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewTransaction.h"
#include "VeskDatabase/VeskDatabase.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"
#include "common/TestSupport.h"

#include <gtest/gtest.h>

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace viewtest {

using Read = VeskDatabaseReadTransaction;
using Write = VeskDatabaseReadWriteTransaction;
using ViewTransaction = VeskDatabaseViewTransaction;

inline const QString kView = QStringLiteral("v");
inline const QString kPoisonKey = QStringLiteral("poison");

// Every row in the group "all", in key order. The tests here place pages themselves, so the
// callbacks only have to exist.
std::shared_ptr<VeskDatabaseView> keyView(const QString &versionTag = QString(),
                                          const VeskDatabaseViewOptions &options = {});

// One stored page: its key and rowids; `count` is what the page row claims (default: the rowids').
struct StoredPage
{
    QString pageKey;
    std::vector<qint64> rowids;
    int count = -1;
};
// A group's pages in chain order.
struct StoredGroup
{
    QString group;
    QList<StoredPage> pages;
};

// Runs every statement of `sql` on `db`; fails the test on error.
void execute(sqlite3 *db, const QString &sql);

class ViewTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes the groups' pages (each linked to the one before it) and their map rows into the
    // view's tables with raw SQL, in a read-write transaction of A that touches nothing else.
    void store(const QList<StoredGroup> &groups);
    // Raw SQL in a read-write transaction of A.
    void executeOnA(const QString &sql);
    // From now on a read-write transaction of `connection` that stores a row under the key
    // kPoisonKey fails at COMMIT, after every extension's commit step (a deferred foreign key). Call
    // it while no transaction of `connection` runs.
    void failCommitsWithPoisonOn(const std::shared_ptr<VeskDatabaseConnection> &connection);

    // `block` with the view's transaction in a read (or read-write) transaction of `connection`;
    // fails the test when the view gives no transaction object.
    void read(const std::shared_ptr<VeskDatabaseConnection> &connection,
              const std::function<void(ViewTransaction &)> &block);
    void write(const std::shared_ptr<VeskDatabaseConnection> &connection,
               const std::function<void(ViewTransaction &, Write &)> &block);

    // The view's object on `connection` (made on first use).
    std::shared_ptr<VeskDatabaseViewConnection>
    viewConnection(const std::shared_ptr<VeskDatabaseConnection> &c);
    // How often `connection` has run its statement reading a rowid's page key, and one page's blob.
    int mapReads(const std::shared_ptr<VeskDatabaseConnection> &connection);
    int pageReads(const std::shared_ptr<VeskDatabaseConnection> &connection);

    testsupport::TempDir m_dir;
    std::shared_ptr<VeskDatabase> m_database;
    std::shared_ptr<VeskDatabaseView> m_view;
    std::shared_ptr<VeskDatabaseConnection> m_a;
    std::shared_ptr<VeskDatabaseConnection> m_b;
};

} // namespace viewtest
