// Shared pieces of the view tests: a store file with a registered persistent view "v" and two
// connections, A and B; stored pages written straight into the view's tables; short forms of
// running a block with the view's transaction object; rows whose object names their group and sort
// value, with a view over them; and the view's contents and committed change records as text.
#pragma once

#include "VeskDatabase/Extensions/Views/VeskDatabaseView.h"
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewConnection.h"
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewTransaction.h"
#include "VeskDatabase/VeskDatabase.h"
#include "VeskDatabase/VeskDatabaseConnection.h"
#include "VeskDatabase/VeskDatabaseTransaction.h"
#include "common/TestSupport.h"
#include "platform/Notification.h"
#include "platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace viewtest {

using Read = VeskDatabaseReadTransaction;
using Write = VeskDatabaseReadWriteTransaction;
using ViewTransaction = VeskDatabaseViewTransaction;

inline const QString kView = QStringLiteral("v");
inline const QString kPoisonKey = QStringLiteral("poison");
// The collection, group and page names most of the view tests use.
inline const QString kC = QStringLiteral("c");
inline const QString kCollection = QStringLiteral("c");
inline const QString kG = QStringLiteral("g");
inline const QString kAll = QStringLiteral("all");
inline const QString P1 = QStringLiteral("P1");
inline const QString P2 = QStringLiteral("P2");

// Every row in the group "all", in key order. The tests here place pages themselves, so the
// callbacks only have to exist.
std::shared_ptr<VeskDatabaseView> keyView(const QString &versionTag = QString(),
                                          const VeskDatabaseViewOptions &options = {});

// A row of the row views: its object is a boxed map with the group under "g" (no group when
// missing) and the sort value under "s".
platform::ObjectPtr row(const QString &group, int sort = 0);
QString groupOf(const platform::ObjectPtr &object);
int sortOf(const platform::ObjectPtr &object);

// How often a view's callbacks ran (they run on writers' threads).
struct CallbackCounts
{
    std::atomic<int> grouping{0};
    std::atomic<int> sorting{0};
};

// Groups rows by their object's group and sorts them by its sort value (equal values compare as
// the same), both of kind Object; counts its calls into `counts` when given.
std::shared_ptr<VeskDatabaseView> rowView(const QString &versionTag = QStringLiteral("1"),
                                          const VeskDatabaseViewOptions &options = {},
                                          const std::shared_ptr<CallbackCounts> &counts = nullptr);

// A change log in short: "+g" / "-g" / "~g" for a group inserted, deleted or reset; "+k@g:i",
// "-k@g:i" for a row inserted or deleted at an index; "=k@g:i/c" for an update with changed parts c.
QStringList describe(const VeskDatabaseViewChangeLog &log);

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
    // The view registered as "v".
    virtual std::shared_ptr<VeskDatabaseView> makeView() { return keyView(); }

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
    // fails the test when the view gives no transaction object. `view` names another registered view.
    void read(const std::shared_ptr<VeskDatabaseConnection> &connection,
              const std::function<void(ViewTransaction &)> &block, const QString &view = kView);
    void write(const std::shared_ptr<VeskDatabaseConnection> &connection,
               const std::function<void(ViewTransaction &, Write &)> &block, const QString &view = kView);

    // The view's object on `connection` (made on first use).
    std::shared_ptr<VeskDatabaseViewConnection>
    viewConnection(const std::shared_ptr<VeskDatabaseConnection> &c);
    // How often `connection` has run its statement reading a rowid's page key, and one page's blob.
    int mapReads(const std::shared_ptr<VeskDatabaseConnection> &connection);
    int pageReads(const std::shared_ptr<VeskDatabaseConnection> &connection);

    // The view as `connection` reads it: "g[k1 k2] h[k3]", groups by name, rows in order.
    QString contents(const std::shared_ptr<VeskDatabaseConnection> &connection, const QString &view = kView);
    // The rows of each page of `group`, in chain order: "50 20 50".
    QString pageCounts(const std::shared_ptr<VeskDatabaseConnection> &connection, const QString &group);
    // The view's change records that the commit at `snapshot` posted (waits for its notification);
    // empty when it posted none for the view.
    QStringList committedChanges(quint64 snapshot, const QString &view = kView);
    // Closes the database and opens it again, registering `view` (makeView() when null) as "v".
    void reopen(const std::shared_ptr<VeskDatabaseView> &view = nullptr);

    testsupport::TempDir m_dir;
    std::shared_ptr<VeskDatabase> m_database;
    std::shared_ptr<VeskDatabaseView> m_view;
    std::shared_ptr<VeskDatabaseConnection> m_a;
    std::shared_ptr<VeskDatabaseConnection> m_b;
    // The modified notifications posted since SetUp (on the main thread).
    QList<platform::Notification> m_notifications;
    platform::ObserverToken m_observer;
};

} // namespace viewtest
