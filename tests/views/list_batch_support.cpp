/*
 * Checks a batch of section and row changes against a before and an after list, as a list view
 * would, and returns the first fault as text, or an empty string when the batch turns one list
 * into the other. A ListState holds group names and, at the same positions, the keys shown in each
 * section. readList fills a ListState from mappings through a view transaction, and description
 * and describeBatch turn states and batches into text for failure messages. applyBatch first
 * checks section deletes and inserts, then row paths in before coordinates (deletes, move sources,
 * reloads), then maps each after section to its source section. Last, it places inserts and move
 * targets in after coordinates, rebuilds every section and compares it with the after list.
 */
#include "ListBatchSupport.h"

#include <QHash>
#include <QSet>

#include <map>
#include <set>

namespace viewtest {

// Renders each section as group[keys], e.g. A[a b c] B[d e]; rows.value gives an empty list for a
// group with no row entry, so that section shows as A[].
QString ListState::description() const
{
    QStringList parts;
    for (qsizetype i = 0; i < groups.size(); ++i)
        parts << QStringLiteral("%1[%2]").arg(groups.at(i), rows.value(i).join(QLatin1Char(' ')));
    return parts.join(QLatin1Char(' '));
}

ListState readList(VeskDatabaseViewTransaction &view, const VeskDatabaseViewMappings &mappings)
{
    ListState state;
    for (quint32 section = 0; section < mappings.numberOfSections(); ++section) {
        state.groups << mappings.groupForSection(section);
        QStringList keys;
        for (quint32 row = 0; row < mappings.numberOfItemsInSection(section); ++row) {
            QString key;
            QString collection;
            keys << (view.getKey(&key, &collection, row, section, &mappings) ? key
                                                                             : QStringLiteral("<none>"));
        }
        state.rows << keys;
    }
    return state;
}

QString describeBatch(const std::vector<VeskDatabaseViewSectionChange> &sections,
                      const std::vector<VeskDatabaseViewRowChange> &rows)
{
    QStringList out;
    for (const auto &section : sections)
        out << section.description();
    for (const auto &row : rows)
        out << row.description();
    return out.join(QLatin1Char('\n'));
}

// Each check returns at its first failure. changed holds keys whose object the batch's commits
// wrote: such a row may stay in place only if it is reloaded.
QString applyBatch(const ListState &before, const std::vector<VeskDatabaseViewSectionChange> &sections,
                   const std::vector<VeskDatabaseViewRowChange> &rows, const ListState &after,
                   const QSet<QString> &changed)
{
    const qsizetype sectionsBefore = before.groups.size();
    std::set<quint32> deletedSections;
    std::set<quint32> insertedSections;
    QHash<quint32, QString> insertedSectionGroups;
    for (const auto &section : sections) {
        if (section.type() == ViewChangeType::Delete) {
            // A delete must name an existing before section, once; e.g. with two sections,
            // deleting section 2 or deleting section 0 twice fails here.
            if (section.originalSection() >= sectionsBefore ||
                !deletedSections.insert(section.originalSection()).second)
                return QStringLiteral("bad section delete %1").arg(section.description());
        } else if (section.type() == ViewChangeType::Insert) {
            // Insert indexes are after coordinates, so only duplicates can be caught now; the
            // range check waits until the after count is known.
            if (!insertedSections.insert(section.finalSection()).second)
                return QStringLiteral("bad section insert %1").arg(section.description());
            insertedSectionGroups.insert(section.finalSection(), section.group());
        } else {
            return QStringLiteral("section change of type %1").arg(int(section.type()));
        }
    }
    // E.g. two sections, one deleted and one inserted: 2 - 1 + 1 = 2, so an insert at 3 is refused
    // just below. The set is ordered, so testing its largest index covers every insert.
    const qsizetype sectionsAfter =
        sectionsBefore - qsizetype(deletedSections.size()) + qsizetype(insertedSections.size());
    if (!insertedSections.empty() && *insertedSections.rbegin() >= sectionsAfter)
        return QStringLiteral("section insert past the end");

    // Before coordinates: deletes, move sources, reloads.
    std::set<std::pair<quint32, quint32>> removed;
    std::set<std::pair<quint32, quint32>> reloaded;
    std::set<std::pair<quint32, quint32>> touchedBefore;
    for (const auto &row : rows) {
        if (row.type() == ViewChangeType::Insert)
            continue;
        const quint32 section = row.originalSection();
        const quint32 index = row.originalIndex();
        // Inserts were skipped, so every change here has a before path; the section bound is
        // tested first so before.rows.at is never reached out of range.
        if (section >= sectionsBefore || index >= quint32(before.rows.at(section).size()))
            return QStringLiteral("before path out of range: %1").arg(row.description());
        if (!touchedBefore.insert({section, index}).second)
            return QStringLiteral("before path twice: %1").arg(row.description());
        // Deletes and move sources inside a deleted section are accepted, but a reload there has
        // no row left to redraw.
        if (row.type() == ViewChangeType::Update && deletedSections.count(section))
            return QStringLiteral("reload in a deleted section: %1").arg(row.description());
        // Changes without a collection key, such as the deletes a reset produces, skip this
        // identity check and are matched by position alone.
        if (row.collectionKey() && row.collectionKey()->key() != before.rows.at(section).at(index))
            return QStringLiteral("before row is %1: %2")
                .arg(before.rows.at(section).at(index), row.description());
        if (row.type() != ViewChangeType::Update)
            removed.insert({section, index});
        else
            reloaded.insert({section, index});
    }

    // The sections after: inserted ones at their places, the others in order.
    std::vector<qint64> source(size_t(sectionsAfter), -1);
    {
        // Each after section that is not inserted takes the next before section that is not
        // deleted; inserted ones keep -1. E.g. before A, B with A deleted and C inserted at 1:
        // source becomes [1, -1], so the after groups must read B, C.
        qint64 next = 0;
        for (qint64 i = 0; i < sectionsAfter; ++i) {
            if (insertedSections.count(quint32(i)))
                continue;
            while (deletedSections.count(quint32(next)))
                ++next;
            source[size_t(i)] = next++;
        }
    }
    if (sectionsAfter != after.groups.size())
        return QStringLiteral("%1 sections, the list has %2").arg(sectionsAfter).arg(after.groups.size());
    for (qint64 i = 0; i < sectionsAfter; ++i) {
        const QString expected = source[size_t(i)] >= 0 ? before.groups.at(source[size_t(i)])
                                                        : insertedSectionGroups.value(quint32(i));
        if (expected != after.groups.at(i))
            return QStringLiteral("section %1 is %2, the list shows %3")
                .arg(i)
                .arg(expected, after.groups.at(i));
    }

    // After coordinates: inserts and move targets.
    std::map<std::pair<quint32, quint32>, QString> placed; // identity, or "" to take from the list
    for (const auto &row : rows) {
        if (row.type() != ViewChangeType::Insert && row.type() != ViewChangeType::Move)
            continue;
        const std::pair<quint32, quint32> path{row.finalSection(), row.finalIndex()};
        if (row.finalSection() >= sectionsAfter)
            return QStringLiteral("after section out of range: %1").arg(row.description());
        QString identity;
        // A move's identity is the before row at its source, whose path the first loop already
        // checked; an insert without a key keeps an empty identity and takes whatever the list
        // shows there.
        if (row.type() == ViewChangeType::Move)
            identity = before.rows.at(row.originalSection()).at(row.originalIndex());
        else if (row.collectionKey())
            identity = row.collectionKey()->key();
        // Two changes claiming one after path, such as two inserts at 1.0 or an insert and a move
        // target there, fail here.
        if (!placed.insert({path, identity}).second)
            return QStringLiteral("after path twice: %1").arg(row.description());
    }

    for (qint64 i = 0; i < sectionsAfter; ++i) {
        QStringList staying;
        if (source[size_t(i)] >= 0) {
            const quint32 from = quint32(source[size_t(i)]);
            const QStringList &old = before.rows.at(from);
            for (qsizetype r = 0; r < old.size(); ++r) {
                const std::pair<quint32, quint32> path{from, quint32(r)};
                // Removed rows drop out; a changed row that is moved or deleted needs no reload,
                // since its cell is drawn afresh or gone.
                if (removed.count(path))
                    continue;
                // A staying row keeps its cell unless reloaded.
                if (changed.contains(old.at(r)) && !reloaded.count(path))
                    return QStringLiteral("row %1 (section %2, row %3 before) changed and is neither "
                                          "reloaded, moved nor inserted")
                        .arg(old.at(r))
                        .arg(from)
                        .arg(r);
                staying << old.at(r);
            }
        }
        // The map is ordered by section, then row, so these two bounds enclose exactly the placed
        // paths of section i.
        auto first = placed.lower_bound({quint32(i), 0});
        auto end = placed.lower_bound({quint32(i) + 1, 0});
        const qsizetype count = staying.size() + qsizetype(std::distance(first, end));
        const QStringList &shown = after.rows.at(i);
        if (count != shown.size())
            return QStringLiteral("section %1 has %2 rows, the list shows %3")
                .arg(i)
                .arg(count)
                .arg(shown.size());
        QStringList result;
        qsizetype next = 0;
        // Slots fill from 0: a placed path takes its own slot, any other slot takes the next
        // staying row. A placed index at or past the count leaves a gap no staying row can fill,
        // e.g. an insert at 1.3 into B[d e] runs out at slot 2.
        for (qsizetype r = 0; r < count; ++r) {
            const auto found = placed.find({quint32(i), quint32(r)});
            if (found != placed.end())
                result << (found->second.isEmpty() ? shown.at(r) : found->second);
            else if (next < staying.size())
                result << staying.at(next++);
            else
                return QStringLiteral("section %1: insert past its end").arg(i);
        }
        // Order counts as well as content, so a move to the wrong index, e.g. 0.0 to 0.1 giving b
        // a c against a b c, is refused here.
        if (result != shown)
            return QStringLiteral("section %1 becomes [%2], the list shows [%3]")
                .arg(i)
                .arg(result.join(QLatin1Char(' ')), shown.join(QLatin1Char(' ')));
    }
    return QString();
}

} // namespace viewtest
