// Groups of several hundred pages, which the group index keeps in chunks that snapshots share: two
// writers take turns reshaping one long group (splits across chunk boundaries, a page grown past
// the transaction limit, a chunk's worth of pages dropped, rows moved to another group that is
// emptied and made again, a rollback after a split) while a long-lived read holds an early
// snapshot. Nobody may see a change before its commit, the long-lived read never, and after every
// commit every connection holds the same pages as a connection that loads them from the tables.
#include "ViewTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

using namespace viewtest;

namespace {

const QString kH = QStringLiteral("h");
constexpr int kPages = 200;
constexpr int kRowsPerPage = 5;

using RowidsByGroup = std::map<QString, std::vector<qint64>>;

VeskCollectionKey keyOfRowid(qint64 rowid)
{
    return VeskCollectionKey(kC, QString::number(rowid));
}

// What one connection sees: every page in chain order with its rowids (as text), and the rows of
// each group by index.
struct Seen
{
    QString layout;
    RowidsByGroup rows;
};

class LongGroupTest : public ViewTest
{
protected:
    void SetUp() override
    {
        ViewTest::SetUp();
        QList<StoredGroup> groups{{kAll, {}}, {kH, {}}};
        qint64 rowid = 0;
        for (int p = 0; p < kPages + 2; ++p) {
            StoredGroup &group = groups[p < kPages ? 0 : 1];
            StoredPage page{QStringLiteral("P%1").arg(p, 3, 10, QLatin1Char('0')), {}};
            for (int i = 0; i < kRowsPerPage; ++i) {
                page.rowids.push_back(++rowid);
                m_expected[group.group].push_back(rowid);
            }
            group.pages << page;
        }
        store(groups);
        m_nextRowid = rowid + 1;
        m_c = m_database->newConnection();
        m_database->setLongLivedResetProbeForTesting([this] { ++m_resets; });
    }
    void TearDown() override
    {
        m_database->setLongLivedResetProbeForTesting(nullptr);
        m_c.reset();
        ViewTest::TearDown();
    }

    // The view as `view` sees it, checking on the way that the pages form one chain per group,
    // that the index's counts are the pages' and that a row's group and index are found from its
    // page key; `committed`: every page holds 1 to 50 rows. `mapped`: every rowid's map entry
    // names its page too (a look-up per row, so only where the tables' truth is read).
    static Seen inside(ViewTransaction &view, bool committed, bool mapped)
    {
        Seen seen;
        const VeskDatabaseViewGroupIndex *index = view.viewConnection()->groupIndex();
        if (!index) {
            ADD_FAILURE() << "no group index";
            return seen;
        }
        QStringList groups = index->groups();
        groups.sort();
        QStringList layout;
        for (const QString &group : std::as_const(groups)) {
            const VeskDatabaseViewGroupPages &pages = *index->pagesForGroup(group);
            std::vector<qint64> &rows = seen.rows[group];
            QString previous;
            layout << group + QLatin1Char(':');
            for (const VeskDatabaseViewPageMetadata &metadata : pages) {
                const VeskDatabaseViewPagePtr page = view.pageForPageKey(metadata.pageKey);
                if (!page || page->count() != metadata.count || metadata.prevPageKey != previous ||
                    index->groupForPageKey(metadata.pageKey) != group ||
                    (committed && (metadata.count == 0 || metadata.count > 50))) {
                    ADD_FAILURE() << "page " << metadata.description().toStdString() << " holds "
                                  << (page ? int(page->count()) : -1) << " rows, after "
                                  << previous.toStdString();
                    return seen;
                }
                QStringList rowids;
                for (quint32 i = 0; i < page->count(); ++i) {
                    const qint64 rowid = page->rowidAtIndex(i);
                    if ((mapped && view.pageKeyForRowid(rowid) != metadata.pageKey) ||
                        view.indexForRowid(rowid, group, metadata.pageKey) != rows.size()) {
                        ADD_FAILURE() << "rowid " << rowid << " of page " << metadata.pageKey.toStdString()
                                      << " is not found at " << rows.size();
                        return seen;
                    }
                    rows.push_back(rowid);
                    rowids << QString::number(rowid);
                }
                layout << metadata.pageKey + QLatin1Char('[') + rowids.join(QLatin1Char(',')) +
                              QLatin1Char(']');
                previous = metadata.pageKey;
            }
            EXPECT_EQ(view.numberOfKeysInGroup(group), rows.size()) << group.toStdString();
            for (quint32 i = 0; i < rows.size(); i += 13) {
                qint64 rowid = 0;
                EXPECT_TRUE(view.getRowid(&rowid, i, group) && rowid == rows[i]) << group.toStdString() << i;
            }
            if (rows.empty()) // emptied in this transaction: the commit drops it
                seen.rows.erase(group);
        }
        seen.layout = layout.join(QLatin1Char(' '));
        return seen;
    }
    Seen look(const std::shared_ptr<VeskDatabaseConnection> &connection, bool mapped = false)
    {
        Seen seen;
        read(connection, [&](ViewTransaction &view) { seen = inside(view, true, mapped); });
        return seen;
    }

    // Row operations that keep `rows` (the reference) in step.
    void insertAt(ViewTransaction &view, RowidsByGroup &rows, const QString &group, quint32 index)
    {
        const qint64 rowid = m_nextRowid++;
        if (view.viewConnection()->groupIndex()->pagesForGroup(group))
            view.insertRowid(rowid, keyOfRowid(rowid), group, index, QString());
        else
            view.insertRowid(rowid, keyOfRowid(rowid), group);
        std::vector<qint64> &groupRows = rows[group];
        groupRows.insert(groupRows.begin() + index, rowid);
    }
    // Every row of the pages at `positions` (from the last), so the commit drops those pages.
    void emptyPages(ViewTransaction &view, RowidsByGroup &rows, const QString &group,
                    std::vector<size_t> positions)
    {
        std::sort(positions.rbegin(), positions.rend());
        for (const size_t position : positions) {
            const VeskDatabaseViewGroupPages *pages =
                view.viewConnection()->groupIndex()->pagesForGroup(group);
            const quint32 before = pages->rowsBefore(position);
            for (quint32 i = (*pages)[position].count; i > 0; --i)
                removeAt(view, rows, group, before);
        }
    }
    qint64 removeAt(ViewTransaction &view, RowidsByGroup &rows, const QString &group, quint32 index)
    {
        std::vector<qint64> &groupRows = rows[group];
        const qint64 rowid = groupRows[index];
        view.removeRowid(rowid, keyOfRowid(rowid), index, group);
        groupRows.erase(groupRows.begin() + index);
        if (groupRows.empty())
            rows.erase(group);
        return rowid;
    }

    // One read-write transaction of `writer` running `change`. Until it ends, the other writer sees
    // the last commit and the long-lived reader its snapshot; afterwards every connection but the
    // long-lived reader sees what the tables hold, which is the reference.
    void round(const char *what, const std::shared_ptr<VeskDatabaseConnection> &writer,
               const std::function<void(ViewTransaction &, RowidsByGroup &)> &change, bool rollBack = false)
    {
        SCOPED_TRACE(what);
        const auto other = writer == m_a ? m_c : m_a;
        RowidsByGroup rows = m_expected;
        write(writer, [&](ViewTransaction &view, Write &transaction) {
            change(view, rows);
            EXPECT_TRUE(inside(view, false, true).rows == rows) << "the writer's own view";
            EXPECT_EQ(look(other).layout, m_committed) << "the other writer, before the commit";
            expectHeldSnapshot();
            if (rollBack)
                transaction.rollback();
        });
        if (!rollBack)
            m_expected = rows;
        const Seen fresh = look(m_database->newConnection(), true);
        EXPECT_TRUE(fresh.rows == m_expected) << "the tables";
        EXPECT_EQ(look(writer).layout, fresh.layout) << "the writer";
        EXPECT_EQ(look(other).layout, fresh.layout) << "the other writer";
        expectHeldSnapshot();
        m_committed = fresh.layout;
    }
    void expectHeldSnapshot()
    {
        if (m_held.isNull())
            return;
        EXPECT_EQ(look(m_b).layout, m_held)
            << "the long-lived read (silent resets: " << m_resets.load() << ")";
    }

    std::shared_ptr<VeskDatabaseConnection> m_c;
    RowidsByGroup m_expected;
    qint64 m_nextRowid = 0;
    // The layout of the last commit, and the one the long-lived read holds.
    QString m_committed;
    QString m_held;
    std::atomic<int> m_resets{0};
};

} // namespace

TEST_F(LongGroupTest, SnapshotsKeepTheirPagesWhileWritersReshapeTheGroup)
{
    const Seen loaded = look(m_database->newConnection(), true);
    ASSERT_TRUE(loaded.rows == m_expected);
    m_committed = loaded.layout;
    // Every connection loads the group now, so that later commits reach them as shared arrays.
    for (const auto &connection : {m_a, m_b, m_c})
        EXPECT_EQ(look(connection).layout, m_committed);

    // The long-lived read holds arrays of A's commit, which the writers' copies then share.
    round("one row into the third chunk", m_a,
          [&](ViewTransaction &view, RowidsByGroup &rows) { insertAt(view, rows, kAll, 700); });
    m_b->beginLongLivedReadTransaction();
    m_held = look(m_b).layout;
    ASSERT_EQ(m_held, m_committed);

    // A loaded group's chunks hold 64 pages: dropping the last page of a chunk links the first
    // page of the next chunk, which nothing else in the transaction changed, to another page (the
    // second and fourth chunks are left alone otherwise).
    round("the last page of each chunk dropped", m_c, [&](ViewTransaction &view, RowidsByGroup &rows) {
        emptyPages(view, rows, kAll, {63, 191});
    });
    round("pages split at the first chunk boundary, the front and the end", m_a,
          [&](ViewTransaction &view, RowidsByGroup &rows) {
              for (int i = 0; i < 120; ++i)
                  insertAt(view, rows, kAll, 64 * kRowsPerPage);
              for (int i = 0; i < 60; ++i)
                  insertAt(view, rows, kAll, 0);
              for (int i = 0; i < 60; ++i)
                  insertAt(view, rows, kAll, quint32(rows[kAll].size()));
          });
    round("a page past the transaction limit: its chunk grows past 128 pages", m_c,
          [&](ViewTransaction &view, RowidsByGroup &rows) {
              for (int i = 0; i < 3300; ++i)
                  insertAt(view, rows, kAll, 100 * kRowsPerPage + 2);
          });
    round("the first 70 pages and the last page emptied and dropped", m_a,
          [&](ViewTransaction &view, RowidsByGroup &rows) {
              const VeskDatabaseViewGroupPages *pages =
                  view.viewConnection()->groupIndex()->pagesForGroup(kAll);
              const quint32 front = pages->rowsBefore(70);
              const quint32 back = pages->back().count;
              for (quint32 i = 0; i < front; ++i)
                  removeAt(view, rows, kAll, 0);
              for (quint32 i = 0; i < back; ++i)
                  removeAt(view, rows, kAll, quint32(rows[kAll].size()) - 1);
          });
    std::mt19937 random(25);
    round("rows move to the other group, which is then emptied", m_c,
          [&](ViewTransaction &view, RowidsByGroup &rows) {
              for (int i = 0; i < 30; ++i) {
                  removeAt(view, rows, kAll, quint32(random() % rows[kAll].size()));
                  insertAt(view, rows, kH, quint32(random() % (rows[kH].size() + 1)));
              }
              while (rows.count(kH))
                  removeAt(view, rows, kH, 0);
          });
    EXPECT_EQ(m_expected.count(kH), 0u);
    round("the other group made again from moved rows", m_a, [&](ViewTransaction &view, RowidsByGroup &rows) {
        for (int i = 0; i < 40; ++i) {
            removeAt(view, rows, kAll, quint32(random() % rows[kAll].size()));
            insertAt(view, rows, kH, quint32(rows.count(kH) ? random() % (rows[kH].size() + 1) : 0));
        }
    });
    round(
        "a split and removals, rolled back", m_c,
        [&](ViewTransaction &view, RowidsByGroup &rows) {
            for (int i = 0; i < 2000; ++i)
                insertAt(view, rows, kAll, 30 * kRowsPerPage);
            for (int i = 0; i < 100; ++i)
                removeAt(view, rows, kAll, quint32(random() % rows[kAll].size()));
        },
        true);
    round("the writer that rolled back writes again", m_c, [&](ViewTransaction &view, RowidsByGroup &rows) {
        for (int i = 0; i < 60; ++i)
            insertAt(view, rows, kAll, 128 * kRowsPerPage);
    });
    round("a group emptied and filled again in one transaction", m_a,
          [&](ViewTransaction &view, RowidsByGroup &rows) {
              view.removeAllRowidsInGroup(kH);
              rows.erase(kH);
              for (int i = 0; i < 10; ++i)
                  insertAt(view, rows, kH, quint32(rows.count(kH) ? rows[kH].size() : 0));
          });

    m_b->endLongLivedReadTransaction();
    m_held.clear();
    EXPECT_EQ(look(m_b).layout, m_committed);
}
