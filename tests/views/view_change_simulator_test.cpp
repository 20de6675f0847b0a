// Random batches of commits on a real view, through every kind of mappings: the changes a list
// screen gets must be a valid batch that takes what it showed before to exactly what a fresh read
// through the updated mappings shows.
#include "ListBatchSupport.h"
#include "ViewTestSupport.h"

#include "VeskDatabase/Extensions/Views/VeskDatabaseViewChange.h"

#include <QRandomGenerator>

#include <map>

using namespace viewtest;

namespace {

// The six groups rows can land in; randomGroup below can also return a null group.
const QStringList kGroups{QStringLiteral("g0"), QStringLiteral("g1"), QStringLiteral("g2"),
                          QStringLiteral("g3"), QStringLiteral("g4"), QStringLiteral("g5")};
// g5 is in the view but never in the static mappings.
const QStringList kStaticGroups{QStringLiteral("g0"), QStringLiteral("g1"), QStringLiteral("g2"),
                                QStringLiteral("g3"), QStringLiteral("g4")};

// Builds mappings from a filter and a sort: the filter keeps every group except g5, and the sort
// orders groups by name. Descending negates the result, so comparing g1 with g2 gives -1 ascending
// and 1 descending, which puts g2 first.
VeskDatabaseViewMappings dynamicMappings(bool descending)
{
    return VeskDatabaseViewMappings(
        [](const QString &group, VeskDatabaseReadTransaction &) { return group != QStringLiteral("g5"); },
        [descending](const QString &a, const QString &b, VeskDatabaseReadTransaction &) {
            // A three-way comparison built from operator< alone: -1, 1 or 0 for equal names.
            const int order = a < b ? -1 : b < a ? 1 : 0;
            return descending ? -order : order;
        },
        kView);
}

// A named recipe for mappings. make builds new mappings on each call, so every run of a
// configuration starts from a freshly built object rather than one changed by an earlier run.
struct Configuration
{
    QString name;
    std::function<VeskDatabaseViewMappings()> make;
};

QString pinName(ViewRangePin pin)
{
    return pin == ViewRangePin::Beginning ? QStringLiteral("beginning") : QStringLiteral("end");
}

// Assembles 32 configurations: five plain ones; for each pin, two fixed and eight flexible ranges;
// three sets of dependency offsets; two combinations of reversal, ranges and dependencies per pin;
// and two with automatic consolidation.
std::vector<Configuration> configurations()
{
    std::vector<Configuration> all;
    // add captures the vector by reference and moves each factory into it.
    auto add = [&](const QString &name, std::function<VeskDatabaseViewMappings()> make) {
        all.push_back({name, std::move(make)});
    };
    add(QStringLiteral("static"), [] { return VeskDatabaseViewMappings(kStaticGroups, kView); });
    add(QStringLiteral("static, g1 g3 dynamic sections"), [] {
        VeskDatabaseViewMappings m(kStaticGroups, kView);
        m.setIsDynamicSection(true, QStringLiteral("g1"));
        m.setIsDynamicSection(true, QStringLiteral("g3"));
        return m;
    });
    add(QStringLiteral("dynamic groups, dynamic sections, descending"), [] {
        VeskDatabaseViewMappings m = dynamicMappings(true);
        m.setIsDynamicSectionForAllGroups(true);
        return m;
    });
    add(QStringLiteral("dynamic groups, ascending"), [] { return dynamicMappings(false); });
    add(QStringLiteral("reversed g0 g2"), [] {
        VeskDatabaseViewMappings m(kStaticGroups, kView);
        m.setIsReversed(true, QStringLiteral("g0"));
        m.setIsReversed(true, QStringLiteral("g2"));
        return m;
    });
    for (ViewRangePin pin : {ViewRangePin::Beginning, ViewRangePin::End}) {
        for (quint32 offset : {0u, 2u}) {
            // The factory captures pin and offset by value, so each entry keeps the values of its
            // own loop pass; capturing them by reference would leave the factories pointing at
            // loop variables that no longer exist.
            add(QStringLiteral("fixed range 3, offset %1, pinned to the %2").arg(offset).arg(pinName(pin)),
                [=] {
                    VeskDatabaseViewMappings m = dynamicMappings(false);
                    m.setIsDynamicSectionForAllGroups(true);
                    m.setIsReversed(true, QStringLiteral("g1"));
                    m.setRangeOptions(VeskDatabaseViewRangeOptions::fixedRange(3, offset, pin),
                                      QStringLiteral("g0"));
                    m.setRangeOptions(VeskDatabaseViewRangeOptions::fixedRange(3, offset, pin),
                                      QStringLiteral("g1"));
                    return m;
                });
        }
        // Each growth value from 0 to 3 is passed to setGrowOptions as it stands, combined with
        // offsets 0 and 1.
        for (qint32 growth = 0; growth <= 3; ++growth) {
            for (quint32 offset : {0u, 1u}) {
                add(QStringLiteral("flexible range, growth %1, offset %2, pinned to the %3")
                        .arg(growth)
                        .arg(offset)
                        .arg(pinName(pin)),
                    [=] {
                        VeskDatabaseViewMappings m(kStaticGroups, kView);
                        m.setIsReversed(true, QStringLiteral("g1"));
                        for (const QString &group : {QStringLiteral("g0"), QStringLiteral("g1")}) {
                            // Every flexible range starts at length 3 and is kept between a
                            // minimum of 2 and a maximum of 5.
                            auto range = VeskDatabaseViewRangeOptions::flexibleRange(3, offset, pin);
                            range->setMaxLength(5);
                            range->setMinLength(2);
                            range->setGrowOptions(growth);
                            m.setRangeOptions(range, group);
                        }
                        return m;
                    });
            }
        }
    }
    // The offsets are turned into sorted text because QSet iteration order is unspecified; sorting
    // keeps the configuration name stable, so {-1, 2} is always named "-1 2".
    for (const QSet<qint32> &offsets : {QSet<qint32>{-1}, QSet<qint32>{1}, QSet<qint32>{-1, 2}}) {
        QStringList names;
        for (qint32 offset : offsets)
            names << QString::number(offset);
        names.sort();
        add(QStringLiteral("dependencies %1, reversed g1, fixed range on g2")
                .arg(names.join(QLatin1Char(' '))),
            [=] {
                VeskDatabaseViewMappings m = dynamicMappings(true);
                m.setIsReversed(true, QStringLiteral("g1"));
                // The same dependency offsets apply to every static group, while the filter still
                // leaves g5 out.
                for (const QString &group : kStaticGroups)
                    m.setCellDrawingDependencyOffsets(offsets, group);
                m.setRangeOptions(VeskDatabaseViewRangeOptions::fixedRange(4, 0, ViewRangePin::End),
                                  QStringLiteral("g2"));
                return m;
            });
    }
    // Reversed groups with ranges and dependencies on the same groups.
    for (ViewRangePin pin : {ViewRangePin::Beginning, ViewRangePin::End}) {
        add(QStringLiteral("reversed, ranged and dependent g0 g1, pinned to the %1").arg(pinName(pin)), [=] {
            VeskDatabaseViewMappings m = dynamicMappings(false);
            m.setIsDynamicSectionForAllGroups(true);
            m.setIsReversed(true, QStringLiteral("g0"));
            m.setIsReversed(true, QStringLiteral("g1"));
            m.setRangeOptions(VeskDatabaseViewRangeOptions::fixedRange(3, 1, pin), QStringLiteral("g0"));
            auto range = VeskDatabaseViewRangeOptions::flexibleRange(2, 1, pin);
            range->setMaxLength(4);
            range->setGrowOptions(ViewRangeGrowth::GrowBothSides);
            m.setRangeOptions(range, QStringLiteral("g1"));
            m.setCellDrawingDependencyOffsets({-1, 1}, QStringLiteral("g0"));
            m.setCellDrawingDependencyOffsets({-2, 1}, QStringLiteral("g1"));
            return m;
        });
    }
    // The threshold is set together with the group name "all", and g4 is a dynamic section, so it
    // can appear and disappear.
    add(QStringLiteral("consolidated below 6, static"), [] {
        VeskDatabaseViewMappings m(kStaticGroups, kView);
        m.setIsDynamicSection(true, QStringLiteral("g4"));
        m.setAutoConsolidateGroupsThreshold(6, QStringLiteral("all"));
        return m;
    });
    add(QStringLiteral("consolidated below 9, dynamic, reversed g0, ranged g1"), [] {
        VeskDatabaseViewMappings m = dynamicMappings(false);
        m.setIsDynamicSectionForAllGroups(true);
        m.setIsReversed(true, QStringLiteral("g0"));
        auto range = VeskDatabaseViewRangeOptions::flexibleRange(2, 0, ViewRangePin::End);
        range->setMaxLength(4);
        m.setRangeOptions(range, QStringLiteral("g1"));
        m.setCellDrawingDependencyForNeighboringCellWithOffset(-1, QStringLiteral("g2"));
        m.setAutoConsolidateGroupsThreshold(9, QStringLiteral("all"));
        return m;
    });
    return all;
}

class ChangeSimulatorTest : public ViewTest
{
protected:
    std::shared_ptr<VeskDatabaseView> makeView() override { return rowView(); }

    // Reads what the list shows through connection B at its current snapshot, using the given
    // mappings.
    ListState list(const VeskDatabaseViewMappings &mappings)
    {
        ListState state;
        read(m_b, [&](ViewTransaction &view) { state = readList(view, mappings); });
        return state;
    }

    // Moves the list connection on and checks the batch; the mappings end at the new snapshot.
    void checkBatch(VeskDatabaseViewMappings &mappings, const ListState &before, const QString &context,
                    std::vector<VeskDatabaseViewSectionChange> *sectionsOut = nullptr,
                    std::vector<VeskDatabaseViewRowChange> *rowsOut = nullptr)
    {
        // Moves B on to the newest commit; the notifications it returns cover every commit since
        // B's previous long-lived transaction, so several commits arrive as one batch.
        const QList<platform::Notification> notifications = m_b->beginLongLivedReadTransaction();
        std::vector<VeskDatabaseViewSectionChange> sections;
        std::vector<VeskDatabaseViewRowChange> rows;
        // Fills the section and row changes and advances the mappings, so the fresh read on the
        // next line goes through the updated mappings.
        viewConnection(m_b)->getSectionChanges(&sections, &rows, notifications, &mappings);
        const ListState after = list(mappings);
        // applyBatch returns an empty string only when the changes, applied to before, give
        // exactly after; m_changed tells it which rows must be reloaded.
        const QString error = applyBatch(before, sections, rows, after, m_changed);
        // An ASSERT failure here only returns from this helper; the caller has to check
        // HasFatalFailure itself.
        ASSERT_TRUE(error.isEmpty()) << qPrintable(context) << "\n"
                                     << qPrintable(error) << "\nbefore: " << qPrintable(before.description())
                                     << "\nafter:  " << qPrintable(after.description()) << "\nbatch:\n"
                                     << qPrintable(describeBatch(sections, rows))
                                     << "\nmappings: " << qPrintable(mappings.description());
        // The check must see a batch that lost the reload of a changed row: every reload taken out.
        std::vector<VeskDatabaseViewRowChange> withoutReloads;
        // Keeps every change except updates, and notes whether any update reloads a row whose key
        // is in m_changed; the key is looked up at the update's original section and row in the
        // before state.
        bool reloadsChangedRow = false;
        for (const VeskDatabaseViewRowChange &row : rows) {
            if (row.type() != ViewChangeType::Update) {
                withoutReloads.push_back(row);
                continue;
            }
            reloadsChangedRow = reloadsChangedRow ||
                                m_changed.contains(before.rows.at(row.originalSection()).at(row.originalIndex()));
        }
        // A batch with such a reload must fail once the reloads are removed, which shows that
        // applyBatch notices a changed row left unreloaded. The counter feeds the final threshold.
        if (reloadsChangedRow) {
            ++m_batchesWithReloads;
            EXPECT_FALSE(applyBatch(before, sections, withoutReloads, after, m_changed).isEmpty())
                << qPrintable(context) << "\nbatch:\n" << qPrintable(describeBatch(sections, rows));
        }
        // The caller receives the batch only after both checks have run.
        if (sectionsOut)
            *sectionsOut = sections;
        if (rowsOut)
            *rowsOut = rows;
    }

    // Writes the row and mirrors it in m_rows, marking the key as changed for the reload check.
    void setRow(Write &transaction, const QString &key, const QString &group, int sort)
    {
        transaction.setObject(row(group, sort), key, kCollection);
        m_rows[key] = {group, sort};
        m_changed.insert(key);
    }

    // One random change of the store; a short text of what it did.
    QString randomOperation(Write &transaction, ViewTransaction &view, QRandomGenerator &random)
    {
        // pick chooses the operation by range: below 40 an insert, below 58 a delete, below 70 a
        // rewrite with the same values, below 88 a new sort and possibly a new group, below 93 a
        // touch, below 96 a delete of two keys, below 98 a group reset, and otherwise removing
        // everything.
        const int pick = random.bounded(100);
        auto randomGroup = [&] {
            // About one call in 20 gives a null group.
            return random.bounded(20) == 0 ? QString() : kGroups.at(random.bounded(kGroups.size()));
        };
        // Picks a key uniformly from the mirror by stepping an iterator; it returns null when the
        // mirror is empty.
        auto randomKey = [&]() -> QString {
            if (m_rows.empty())
                return QString();
            auto it = m_rows.begin();
            std::advance(it, random.bounded(int(m_rows.size())));
            return it->first;
        };
        const QString key = randomKey();
        // A null key forces an insert, so every branch after this one has an existing key.
        if (pick < 40 || key.isNull()) {
            const QString added = QStringLiteral("k%1").arg(++m_nextKey);
            const QString group = randomGroup();
            const int sort = random.bounded(12);
            setRow(transaction, added, group, sort);
            return QStringLiteral("+%1@%2/%3").arg(added, group).arg(sort);
        }
        if (pick < 58) {
            transaction.removeObjectForKey(key, kCollection);
            m_rows.erase(key);
            return QStringLiteral("-%1").arg(key);
        }
        if (pick < 70) {
            // The structured binding copies the pair before setRow assigns m_rows[key], so the
            // same group and sort are written back.
            const auto [group, sort] = m_rows[key];
            setRow(transaction, key, group, sort);
            return QStringLiteral("=%1").arg(key);
        }
        if (pick < 88) {
            // Half the time the row keeps its group and only its sort changes.
            const QString group = random.bounded(2) ? randomGroup() : m_rows[key].first;
            const int sort = random.bounded(12);
            setRow(transaction, key, group, sort);
            return QStringLiteral(">%1@%2/%3").arg(key, group).arg(sort);
        }
        if (pick < 93) {
            transaction.touchObjectForKey(key, kCollection);
            m_changed.insert(key);
            return QStringLiteral("~%1").arg(key);
        }
        if (pick < 96) {
            // The second key can equal the first; erasing a key that is already gone from the map
            // has no effect.
            QStringList keys{key, randomKey()};
            transaction.removeObjectsForKeys(keys, kCollection);
            for (const QString &removed : keys)
                m_rows.erase(removed);
            return QStringLiteral("-(%1)").arg(keys.join(QLatin1Char(' ')));
        }
        if (pick < 98) {
            // The view empties a group at once (the rows stay in the store, out of the view).
            const QString group = kGroups.at(random.bounded(kGroups.size()));
            // The rows leave the view but stay in the store. Their mirror group becomes null, and
            // the keys are not added to m_changed.
            view.removeAllRowidsInGroup(group);
            for (auto it = m_rows.begin(); it != m_rows.end(); ++it) {
                if (it->second.first == group)
                    it->second.first = QString();
            }
            return QStringLiteral("reset %1").arg(group);
        }
        transaction.removeAllObjectsInAllCollections();
        m_rows.clear();
        return QStringLiteral("remove all");
    }

    // Mirror of the store: key to (group, sort), as far as this class wrote it.
    std::map<QString, std::pair<QString, int>> m_rows;
    // Keeps counting across configurations, so keys are never reused.
    int m_nextKey = 0;
    // Keys written since the list's last batch.
    QSet<QString> m_changed;
    // Batches in which some update reloaded a changed row.
    int m_batchesWithReloads = 0;
};

TEST_F(ChangeSimulatorTest, RandomBatchesThroughEveryKindOfMappings)
{
    const std::vector<Configuration> all = configurations();
    // A fresh seed each run; longer runs and a failing seed again outside the suite:
    // VIEWS_SIM_BATCHES (per configuration), VIEWS_SIM_SEED.
    bool seedSet = false;
    // toUInt sets seedSet to false when the variable is unset or not a number, and then a random
    // seed is used.
    const quint32 setSeed = qEnvironmentVariable("VIEWS_SIM_SEED").toUInt(&seedSet);
    const quint32 seed = seedSet ? setSeed : QRandomGenerator::global()->generate();
    const int perConfiguration = qEnvironmentVariableIsSet("VIEWS_SIM_BATCHES")
                                     ? qEnvironmentVariableIntValue("VIEWS_SIM_BATCHES")
                                     : 25;
    QRandomGenerator random(seed);
    int batches = 0;
    for (const Configuration &configuration : all) {
        // The trace carries the seed, so a failing run can be repeated through VIEWS_SIM_SEED.
        SCOPED_TRACE(qPrintable(QStringLiteral("%1 (seed %2)").arg(configuration.name).arg(seed)));
        // Start each configuration from a few rows in most groups.
        write(m_a, [&](ViewTransaction &, Write &transaction) {
            // Every configuration starts from a cleared store with 14 rows spread over g0 to g4,
            // never g5 and never a null group.
            transaction.removeAllObjectsInAllCollections();
            m_rows.clear();
            for (int i = 0; i < 14; ++i)
                setRow(transaction, QStringLiteral("k%1").arg(++m_nextKey), kGroups.at(random.bounded(5)),
                       random.bounded(12));
        });
        // B starts its long-lived read, and the mappings are brought up to that snapshot before
        // the first list is taken.
        m_b->beginLongLivedReadTransaction();
        VeskDatabaseViewMappings mappings = configuration.make();
        m_b->readWithBlock([&](Read &transaction) { mappings.updateWithTransaction(transaction); });
        for (int batch = 0; batch < perConfiguration; ++batch) {
            const ListState before = list(mappings);
            // Cleared after before is captured, so only writes made within this batch count as
            // changed.
            m_changed.clear();
            QStringList done;
            // One to three commits of one to four operations each; "|" marks the commit boundaries
            // in the context text.
            const int commits = 1 + random.bounded(3);
            for (int commit = 0; commit < commits; ++commit) {
                const int operations = 1 + random.bounded(4);
                write(m_a, [&](ViewTransaction &view, Write &transaction) {
                    for (int i = 0; i < operations; ++i)
                        done << randomOperation(transaction, view, random);
                });
                done << QStringLiteral("|");
            }
            checkBatch(mappings, before, done.join(QLatin1Char(' ')));
            // Stops the whole test once checkBatch has failed an ASSERT.
            if (HasFatalFailure())
                return;
            ++batches;
        }
        // Ends B's read so that the next configuration's setup write starts from a clean state.
        m_b->endLongLivedReadTransaction();
    }
    EXPECT_EQ(batches, int(all.size()) * perConfiguration);
    // Integer division: at 25 batches for each of the 32 configurations, more than 80 batches must
    // reload a changed row.
    EXPECT_GT(m_batchesWithReloads, batches / 10) << "too few batches reload a changed row to try the check";
}

// A placeholder session in a new day group is deleted while a web clip's session is stored there,
// in two commits that reach the list as one batch: the list gets the new section with the one
// session, not the placeholder's insert as well.
TEST_F(ChangeSimulatorTest, PlaceholderReplacedInANewGroupWithinOneBatch)
{
    write(m_a, [&](ViewTransaction &, Write &transaction) {
        setRow(transaction, QStringLiteral("old"), QStringLiteral("20261211"), 1);
    });
    // The groups sort descending, so the newer day name is listed before the older one.
    VeskDatabaseViewMappings mappings = dynamicMappings(true);
    mappings.setIsDynamicSectionForAllGroups(true);
    m_b->beginLongLivedReadTransaction();
    m_b->readWithBlock([&](Read &transaction) { mappings.updateWithTransaction(transaction); });
    const ListState before = list(mappings);
    ASSERT_EQ(before.description(), QStringLiteral("20261211[old]"));
    // Only the writes of the two commits below should count as changed.
    m_changed.clear();

    write(m_a, [&](ViewTransaction &, Write &transaction) {
        setRow(transaction, QStringLiteral("placeholder"), QStringLiteral("20261212"), 5);
    });
    // The web row and the placeholder's removal share one commit, which follows the commit that
    // created the placeholder.
    write(m_a, [&](ViewTransaction &, Write &transaction) {
        setRow(transaction, QStringLiteral("web"), QStringLiteral("20261212"), 4);
        transaction.removeObjectForKey(QStringLiteral("placeholder"), kCollection);
    });
    std::vector<VeskDatabaseViewSectionChange> sections;
    std::vector<VeskDatabaseViewRowChange> rows;
    checkBatch(mappings, before, QStringLiteral("placeholder"), &sections, &rows);
    EXPECT_EQ(list(mappings).description(), QStringLiteral("20261212[web] 20261211[old]"));
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0].type(), ViewChangeType::Insert);
    EXPECT_EQ(sections[0].group(), QStringLiteral("20261212"));
    // The new group is section 0 because of the descending order.
    EXPECT_EQ(sections[0].index(), 0u);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].type(), ViewChangeType::Insert);
    EXPECT_EQ(rows[0].collectionKey()->key(), QStringLiteral("web"));
    // The single insert lands at row 0 of the new section; no insert or delete for the placeholder
    // appears.
    EXPECT_EQ(rows[0].newIndexPath(), platform::IndexPath::forRow(0, 0));
}

} // namespace
