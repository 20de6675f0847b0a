/*
 * Builds the section and row change records and renders each as one line of log text. The factory
 * methods fill only the side a change has: an insert gets only final fields, a delete only
 * original fields, an update both. indexPath and newIndexPath turn a record into the before and
 * after positions a list screen takes. description chooses between a section-and-row form and a
 * pre/post index form, depending on whether sections have been set yet. vsk_description dispatches
 * over the record variant.
 */
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewChangeRecords.h"

// Several of these texts have no closing angle bracket; they are the program's log texts as they
// have always been.

namespace {

// A null QString prints as "(null)"; an empty but non-null string prints as nothing, so the two
// stay apart in the log.
QString orNull(const QString &text)
{
    return text.isNull() ? QStringLiteral("(null)") : text;
}

// An absent key prints as "(null)"; otherwise the key's own description is used.
QString keyText(const std::optional<VeskCollectionKey> &key)
{
    return key ? key->description() : QStringLiteral("(null)");
}

QString number(quint32 value)
{
    return QString::number(value);
}

} // namespace

VeskDatabaseViewSectionChange VeskDatabaseViewSectionChange::insertGroup(const QString &group)
{
    return VeskDatabaseViewSectionChange(group, ViewChangeType::Insert, false);
}

VeskDatabaseViewSectionChange VeskDatabaseViewSectionChange::deleteGroup(const QString &group)
{
    return VeskDatabaseViewSectionChange(group, ViewChangeType::Delete, false);
}

// A reset is a Delete with the reset flag set; description does not show the flag, so a reset logs
// like a plain delete.
VeskDatabaseViewSectionChange VeskDatabaseViewSectionChange::resetGroup(const QString &group)
{
    return VeskDatabaseViewSectionChange(group, ViewChangeType::Delete, true);
}

QString VeskDatabaseViewSectionChange::description() const
{
    // Every type other than Insert takes the delete branch below.
    if (m_type == ViewChangeType::Insert) {
        // A section of ViewNotFound means sections are not yet assigned, so only the group is
        // printed.
        if (m_finalSection == ViewNotFound)
            return QStringLiteral("<VeskDatabaseViewSectionChange: Insert group(%1)").arg(orNull(m_group));
        return QStringLiteral("<VeskDatabaseViewSectionChange: Insert section(%1) group(%2)>")
            .arg(number(m_finalSection), orNull(m_group));
    }
    if (m_originalSection == ViewNotFound)
        return QStringLiteral("<VeskDatabaseViewSectionChange: Delete group(%1)").arg(orNull(m_group));
    return QStringLiteral("<VeskDatabaseViewSectionChange: Delete section(%1) group(%2)>")
        .arg(number(m_originalSection), orNull(m_group));
}

// The operation-time index and the final index start equal; only m_finalIndex is meant to be
// rewritten later, so the operation-time value stays for the pre(...) log form. A new row counts
// as changing both object and metadata.
VeskDatabaseViewRowChange VeskDatabaseViewRowChange::insertKey(const VeskCollectionKey &key,
                                                               const QString &group, quint32 index)
{
    VeskDatabaseViewRowChange change;
    change.m_key = key;
    change.m_finalGroup = group;
    change.m_type = ViewChangeType::Insert;
    change.m_changes = ViewChangedParts::Object | ViewChangedParts::Metadata;
    change.m_opFinalIndex = change.m_finalIndex = index;
    return change;
}

// Mirror of insertKey on the original side: the group, both original indexes and the original
// section stay as the only set side.
VeskDatabaseViewRowChange VeskDatabaseViewRowChange::deleteKey(const VeskCollectionKey &key,
                                                               const QString &group, quint32 index)
{
    VeskDatabaseViewRowChange change;
    change.m_key = key;
    change.m_originalGroup = group;
    change.m_type = ViewChangeType::Delete;
    change.m_changes = ViewChangedParts::Object | ViewChangedParts::Metadata;
    change.m_opOriginalIndex = change.m_originalIndex = index;
    return change;
}

// An update stays in place at operation time, so one group and one index fill both sides;
// `changes` says which parts changed.
VeskDatabaseViewRowChange VeskDatabaseViewRowChange::updateKey(const VeskCollectionKey &key, qint32 changes,
                                                               const QString &group, quint32 index)
{
    VeskDatabaseViewRowChange change;
    change.m_key = key;
    change.m_originalGroup = change.m_finalGroup = group;
    change.m_type = ViewChangeType::Update;
    change.m_changes = changes;
    change.m_opOriginalIndex = change.m_opFinalIndex = index;
    change.m_originalIndex = change.m_finalIndex = index;
    return change;
}

// Only an insert lacks a before position; deletes, moves and updates give the original row and
// section, e.g. original index 3 in section 1 gives row 3 of section 1.
std::optional<platform::IndexPath> VeskDatabaseViewRowChange::indexPath() const
{
    if (m_type == ViewChangeType::Insert)
        return std::nullopt;
    return platform::IndexPath::forRow(m_originalIndex, m_originalSection);
}

std::optional<platform::IndexPath> VeskDatabaseViewRowChange::newIndexPath() const
{
    // Updates return no new path as well, so an update reports only its old position.
    if (m_type == ViewChangeType::Delete || m_type == ViewChangeType::Update)
        return std::nullopt;
    return platform::IndexPath::forRow(m_finalIndex, m_finalSection);
}

QString VeskDatabaseViewRowChange::description() const
{
    const QString key = keyText(m_key);
    switch (m_type) {
    // Before sections are set, an insert prints its operation-time index and then its final index,
    // e.g. pre(~ -> 2) post(~ -> 5).
    case ViewChangeType::Insert:
        if (m_finalSection == ViewNotFound)
            return QStringLiteral(
                       "<VeskDatabaseViewRowChange: Insert pre(~ -> %1) post(~ -> %2) group(%3) key(%4)")
                .arg(number(m_opFinalIndex), number(m_finalIndex), orNull(m_finalGroup), key);
        return QStringLiteral("<VeskDatabaseViewRowChange: Insert indexPath(nil) newIndexPath(%1, %2) "
                              "group(%3) key(%4)>")
            .arg(number(m_finalSection), number(m_finalIndex), orNull(m_finalGroup), key);
    case ViewChangeType::Delete:
        if (m_originalSection == ViewNotFound)
            return QStringLiteral(
                       "<VeskDatabaseViewRowChange: Delete pre(%1 -> ~) post(%2 -> ~) group(%3) key(%4)")
                .arg(number(m_opOriginalIndex), number(m_originalIndex), orNull(m_originalGroup), key);
        return QStringLiteral("<VeskDatabaseViewRowChange: Delete indexPath(%1, %2) newIndexPath(nil) "
                              "group(%3) key(%4)>")
            .arg(number(m_originalSection), number(m_originalIndex), orNull(m_originalGroup), key);
    case ViewChangeType::Move:
        // The pre/post form is used only when both sections are unknown; if just one is known, the
        // section form prints ViewNotFound as a number for the other.
        if (m_originalSection == ViewNotFound && m_finalSection == ViewNotFound)
            return QStringLiteral("<VeskDatabaseViewRowChange: Move pre(%1 -> %2) post(%3 -> %4) group(%5 -> "
                                  "%6) key(%7)")
                .arg(number(m_opOriginalIndex), number(m_opFinalIndex), number(m_originalIndex),
                     number(m_finalIndex), orNull(m_originalGroup), orNull(m_finalGroup), key);
        return QStringLiteral("<VeskDatabaseViewRowChange: Move indexPath(%1, %2) newIndexPath(%3, %4) "
                              "group(%5 -> %6) key(%7)")
            .arg(number(m_originalSection), number(m_originalIndex), number(m_finalSection),
                 number(m_finalIndex), orNull(m_originalGroup), orNull(m_finalGroup), key);
    case ViewChangeType::Update:
        // An update in section form prints only the original section and row, matching indexPath.
        if (m_originalSection == ViewNotFound && m_finalSection == ViewNotFound)
            return QStringLiteral(
                       "<VeskDatabaseViewRowChange: Update pre(%1) post(%2 -> %3) group(%4) key(%5)")
                .arg(number(m_opOriginalIndex), number(m_originalIndex), number(m_finalIndex),
                     orNull(m_originalGroup), key);
        return QStringLiteral("<VeskDatabaseViewRowChange: Update indexPath(%1, %2) group(%3) key(%4)")
            .arg(number(m_originalSection), number(m_originalIndex), orNull(m_originalGroup), key);
    }
    // Reached only if m_type holds a value outside the four handled cases; the result is a null
    // string.
    return QString();
}

QString vsk_description(const VeskDatabaseViewChangeRecord &record)
{
    // std::visit calls description on whichever record, section or row, the variant holds.
    return std::visit([](const auto &change) { return change.description(); }, record);
}
