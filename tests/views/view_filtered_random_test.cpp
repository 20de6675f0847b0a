// Random filter changes and random changes of the parent (some rolled back) on a filtered view and a
// filtered view stacked on it: after every commit each holds exactly what a full rebuild with the
// filters of the moment would hold, and the change records each commit produced, turned into a
// list's batch through mappings, take what the list showed before to what it shows after.
#include "FilteredViewTestSupport.h"
#include "ListBatchSupport.h"

#include "VeskDatabase/Extensions/Views/VeskDatabaseViewMappings.h"

#include <QRandomGenerator>

using namespace viewtest;

namespace {

// Groups given to random rows; the stacked view's mappings also use them as its fixed list of
// sections.
const QStringList kFilteredGroups{QStringLiteral("g0"), QStringLiteral("g1"), QStringLiteral("g2"),
                                  QStringLiteral("g3")};
// Name of the filtered view stacked on kFiltered.
const QString kStacked = QStringLiteral("f2");

int keyNumber(const QString &key)
{
    // Keys are "k" followed by a number; mid(1) drops the "k", so "k12" gives 12.
    return key.mid(1).toInt();
}

// Numbers whose remainder modulo 1 to 4 is in a random set of remainders.
std::function<bool(int)> randomRule(QRandomGenerator &random, QString *description)
{
    // modulus is 1 to 4, and remainders keeps modulus random bits, one per remainder; with modulus
    // 3 and remainders 5 (binary 101) the rule accepts n when n % 3 is 0 or 2, and the description
    // reads "3 in 5".
    const int modulus = 1 + random.bounded(4);
    const quint32 remainders = random.generate() & ((1u << modulus) - 1);
    *description = QStringLiteral("%1 in %2").arg(modulus).arg(remainders);
    return [modulus, remainders](int n) { return (remainders >> (n % modulus)) & 1u; };
}

// Keeps the current filter rules and tags in step with what was committed, so each commit can be
// checked against a rebuild made with the same rules.
class FilteredViewRandomTest : public FilteredViewTest
{
protected:
    // A view's mappings together with the list last shown through them, which is the state the
    // next batch must start from.
    struct Lists
    {
        VeskDatabaseViewMappings mappings;
        ListState shown;
    };

    VeskDatabaseViewFiltering sortRuleFilter() const { return sortFilter(m_sortRule); }
    VeskDatabaseViewFiltering keyRuleFilter() const
    {
        // The filter captures a copy of the rule, so later reassignments of m_keyRule, including
        // the restore after a rollback, leave an installed filter unchanged.
        auto rule = m_keyRule;
        return keyFilter([rule](const QString &key) { return rule(keyNumber(key)); });
    }

    ListState list(const QString &view, const VeskDatabaseViewMappings &mappings)
    {
        // Reads the view through the given mappings, giving the list a user would see now.
        ListState state;
        read(
            m_b, [&](ViewTransaction &transaction) { state = readList(transaction, mappings); }, view);
        return state;
    }

    // One random change inside a read-write transaction; a short text of what it did.
    QString randomOperation(ViewTransaction &parent, Write &transaction, QRandomGenerator &random)
    {
        // pick sets the mix: below 40 stores a row, 40-54 removes, 55-64 replaces the object,
        // 65-69 touches, 70-82 sets a new sort rule on f, 83-93 a new key rule on f2, 94-98 new
        // parent callbacks, and 99 removes everything.
        const int pick = random.bounded(100);
        QString key;
        if (m_nextKey > 0)
            key = QStringLiteral("k%1").arg(random.bounded(m_nextKey));
        // Before any key exists, key stays null, which forces the store branch.
        if (pick < 40 || key.isNull()) {
            // Half the time a brand-new key is made; otherwise an existing one is overwritten.
            if (key.isNull() || random.bounded(2))
                key = QStringLiteral("k%1").arg(m_nextKey++);
            // About one row in 15 gets a null group, which the parent puts in no group.
            const QString group = random.bounded(15) == 0
                                      ? QString()
                                      : kFilteredGroups.at(random.bounded(kFilteredGroups.size()));
            const int sort = random.bounded(12);
            setRow(transaction, key, group, sort);
            return QStringLiteral("%1@%2/%3").arg(key, group).arg(sort);
        }
        if (pick < 55) {
            transaction.removeObjectForKey(key, kRowCollection);
            return QStringLiteral("-%1").arg(key);
        }
        if (pick < 65) {
            // The object alone, through the replace hook.
            const platform::ObjectPtr object = transaction.objectForKey(key, kRowCollection);
            // The chosen key may have been removed earlier; then nothing is replaced.
            if (!object)
                return QStringLiteral("(%1 gone)").arg(key);
            const int sort = random.bounded(12);
            // Keeps the object's group and changes only its sort value, so only the sorting and
            // the sort filter can move the row.
            transaction.replaceObject(row(groupOf(object), sort), key, kRowCollection);
            return QStringLiteral("%1/%2").arg(key).arg(sort);
        }
        if (pick < 70) {
            transaction.touchObjectForKey(key, kRowCollection);
            return QStringLiteral("~%1").arg(key);
        }
        QString rule;
        if (pick < 83) {
            m_sortRule = randomRule(random, &rule);
            // Each new filter gets a fresh tag, since a repeated tag would leave the view
            // unchanged.
            filtered(transaction).setFilteringBlock(sortRuleFilter(), QString::number(++m_tag));
            return QStringLiteral("f: sort %1").arg(rule);
        }
        if (pick < 94) {
            m_keyRule = randomRule(random, &rule);
            filtered(transaction, kStacked).setFilteringBlock(keyRuleFilter(), QString::number(++m_tag));
            return QStringLiteral("f2: key %1").arg(rule);
        }
        if (pick < 99) {
            // The same callbacks under a new tag make the parent regroup, and its filtered views
            // follow; the tag is kept for the reopen at the end.
            const std::shared_ptr<VeskDatabaseView> same = rowView();
            m_parentTag = QString::number(++m_tag);
            parent.setGroupingBlock(same->groupingBlock(), same->sortingBlock(), m_parentTag);
            return QStringLiteral("v: new callbacks");
        }
        transaction.removeAllObjectsInAllCollections();
        return QStringLiteral("remove all");
    }

    // What a full rebuild of each view gives with the rules of the moment.
    void expectRebuilt(const QString &context)
    {
        // Copies, so the comparison uses the rules of this moment.
        const auto sortRule = m_sortRule;
        const auto keyRule = m_keyRule;
        EXPECT_EQ(contents(m_a, kFiltered),
                  rebuilt(m_a, kView, [&](const QString &, int sort) { return sortRule(sort); }))
            << qPrintable(context);
        // The stacked view must hold exactly the parent's rows accepted by both rules.
        EXPECT_EQ(contents(m_a, kStacked), rebuilt(m_a, kView,
                                                   [&](const QString &key, int sort) {
                                                       return sortRule(sort) && keyRule(keyNumber(key));
                                                   }))
            << qPrintable(context);
    }

    // Turns the notifications into section and row changes, replays them on the list shown before,
    // and checks the result against what the view holds now.
    void expectBatch(const QString &view, Lists &lists, const QList<platform::Notification> &notifications,
                     const QString &context)
    {
        std::vector<VeskDatabaseViewSectionChange> sections;
        std::vector<VeskDatabaseViewRowChange> rows;
        auto connection = std::dynamic_pointer_cast<VeskDatabaseViewConnection>(m_b->extension(view));
        ASSERT_TRUE(connection);
        // Besides filling the change vectors, this moves the mappings forward to the new snapshot
        // before the list is read through them.
        connection->getSectionChanges(&sections, &rows, notifications, &lists.mappings);
        const ListState after = list(view, lists.mappings);
        // An empty text means the replay reached after exactly.
        const QString error = applyBatch(lists.shown, sections, rows, after);
        ASSERT_TRUE(error.isEmpty()) << qPrintable(view) << ": " << qPrintable(context) << "\n"
                                     << qPrintable(error)
                                     << "\nbefore: " << qPrintable(lists.shown.description())
                                     << "\nafter:  " << qPrintable(after.description()) << "\nbatch:\n"
                                     << qPrintable(describeBatch(sections, rows));
        // The list now shown is the start for the next round's batch.
        lists.shown = after;
    }

    // Starting rules; the filters registered at the start of the test are built from these.
    std::function<bool(int)> m_sortRule = [](int sort) { return sort % 2 == 0; };
    std::function<bool(int)> m_keyRule = [](int n) { return n % 3 != 0; };
    // Registered views carry tag "1", so ++m_tag makes "2" first and no tag repeats.
    int m_tag = 1;
    QString m_parentTag = QStringLiteral("1");
    // Keys k0 up to k(m_nextKey-1) have been made.
    int m_nextKey = 0;
};

} // namespace

TEST_F(FilteredViewRandomTest, IncrementalRebuildsEqualFullRebuildsAndTheirBatchesPlay)
{
    ASSERT_TRUE(registerFiltered(kFiltered, kView, sortRuleFilter()));
    ASSERT_TRUE(registerFiltered(kStacked, kFiltered, keyRuleFilter()));
    // The seed appears in every failure message, so a failure shows which random sequence produced
    // it.
    const quint32 seed = QRandomGenerator::global()->generate();
    SCOPED_TRACE(qPrintable(QStringLiteral("seed %1").arg(seed)));
    QRandomGenerator random(seed);
    // Stores 30 rows first, each in one of the four groups with a sort value from 0 to 11.
    write(m_a, [&](ViewTransaction &, Write &transaction) {
        for (int i = 0; i < 30; ++i)
            setRow(transaction, QStringLiteral("k%1").arg(m_nextKey++),
                   kFilteredGroups.at(random.bounded(kFilteredGroups.size())), random.bounded(12));
    });

    // Started before the mappings are set up, so the first lists and each later call to
    // beginLongLivedReadTransaction mark the snapshots the batches run between.
    m_b->beginLongLivedReadTransaction();
    // Every group is allowed, groups are ordered by plain string comparison, and sections come and
    // go with their groups.
    VeskDatabaseViewMappings dynamic([](const QString &, VeskDatabaseReadTransaction &) { return true; },
                                     [](const QString &a, const QString &b, VeskDatabaseReadTransaction &) {
                                         return a < b ? -1 : b < a ? 1 : 0;
                                     },
                                     kFiltered);
    dynamic.setIsDynamicSectionForAllGroups(true);
    Lists lists[] = {{dynamic, {}}, {VeskDatabaseViewMappings(kFilteredGroups, kStacked), {}}};
    const QString names[] = {kFiltered, kStacked};
    for (int i = 0; i < 2; ++i) {
        // The mappings must learn the groups and their counts before the first list is read
        // through them.
        m_b->readWithBlock([&](Read &transaction) { lists[i].mappings.updateWithTransaction(transaction); });
        lists[i].shown = list(names[i], lists[i].mappings);
    }

    constexpr int kRounds = 80;
    int rolledBack = 0;
    for (int round = 0; round < kRounds; ++round) {
        QStringList done;
        // One or two commits per round, so a batch may have to cover the notifications of two
        // commits.
        const int commits = 1 + random.bounded(2);
        for (int commit = 0; commit < commits; ++commit) {
            const auto sortRule = m_sortRule;
            const auto keyRule = m_keyRule;
            const QString parentTag = m_parentTag;
            // About one commit in eight is rolled back.
            const bool rollBack = random.bounded(8) == 0;
            const int operations = 1 + random.bounded(4);
            write(m_a, [&](ViewTransaction &parent, Write &transaction) {
                for (int i = 0; i < operations; ++i)
                    done << randomOperation(parent, transaction, random);
                if (rollBack)
                    transaction.rollback();
            });
            if (rollBack) {
                // A rollback takes the new filter and tags back on the views, so the rules and tag
                // used for expectations go back too.
                m_sortRule = sortRule;
                m_keyRule = keyRule;
                m_parentTag = parentTag;
                done << QStringLiteral("(rolled back)");
                ++rolledBack;
            }
            done << QStringLiteral("|");
            const QString context =
                QStringLiteral("round %1: %2").arg(round).arg(done.join(QLatin1Char(' ')));
            expectRebuilt(context);
            // Stop at the first mismatch; later rounds would start from a wrong state.
            if (HasFailure())
                return;
        }
        // Moving the long-lived transaction forward answers the notifications of the commits since
        // the last move.
        const QList<platform::Notification> notifications = m_b->beginLongLivedReadTransaction();
        const QString context = QStringLiteral("round %1: %2").arg(round).arg(done.join(QLatin1Char(' ')));
        for (int i = 0; i < 2; ++i) {
            expectBatch(names[i], lists[i], notifications, context);
            // expectBatch stops with ASSERT, which only leaves that helper, so the test ends here
            // instead.
            if (HasFatalFailure())
                return;
        }
    }
    m_b->endLongLivedReadTransaction();
    // At least one rollback must have happened for the rollback path to count as tested; over 80
    // to 160 commits at one in eight, that is almost certain.
    EXPECT_GT(rolledBack, 0);

    // A real rebuild from nothing, with the filters of the end, holds what the increments made.
    const QString incremental = contents(m_a, kFiltered);
    const QString stacked = contents(m_a, kStacked);
    // The parent is kept as it is (its tag), so its order of equal rows stays.
    reopen(rowView(m_parentTag));
    // The tag "rebuilt" matches no numeric tag used before, so both views are built from nothing.
    ASSERT_TRUE(registerFiltered(kFiltered, kView, sortRuleFilter(), QStringLiteral("rebuilt")));
    ASSERT_TRUE(registerFiltered(kStacked, kFiltered, keyRuleFilter(), QStringLiteral("rebuilt")));
    EXPECT_EQ(contents(m_a, kFiltered), incremental);
    EXPECT_EQ(contents(m_a, kStacked), stacked);
}
