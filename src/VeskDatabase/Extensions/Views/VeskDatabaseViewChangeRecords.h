// The records of how a view changed. The view transaction appends one per operation to its
// connection's change log while it places and removes rows; at commit the log travels in the
// store's modified notification. The change pipeline (VeskDatabaseViewChange) merges copies of
// them into the section and row changes a list screen animates: it rewrites indexes, may retype a
// record and fills in sections, and is the only writer of the fields after construction. A record
// in a committed log is never changed; every reader works on copies (records are plain values).
//
// Positions not known yet are ViewNotFound.
#pragma once

#include "VeskDatabase/Extensions/Views/VeskDatabaseViewTypes.h"
#include "VeskDatabase/Utilities/VeskCollectionKey.h"
#include "platform/IndexPath.h"

#include <QString>

#include <optional>
#include <variant>
#include <vector>

// A group appeared (Insert), disappeared (Delete), or was emptied in one operation (Delete with
// isReset).
class VeskDatabaseViewSectionChange
{
public:
    static VeskDatabaseViewSectionChange insertGroup(const QString &group);
    static VeskDatabaseViewSectionChange deleteGroup(const QString &group);
    static VeskDatabaseViewSectionChange resetGroup(const QString &group);

    ViewChangeType type() const { return m_type; }
    const QString &group() const { return m_group; }
    bool isReset() const { return m_isReset; }
    quint32 originalSection() const { return m_originalSection; }
    quint32 finalSection() const { return m_finalSection; }
    // The section a list screen acts on: after the change for an Insert, before it otherwise.
    quint32 index() const { return m_type == ViewChangeType::Insert ? m_finalSection : m_originalSection; }

    QString description() const;

    // Test-only: the fields the change pipeline fills in.
    void setSectionsForTesting(quint32 originalSection, quint32 finalSection)
    {
        m_originalSection = originalSection;
        m_finalSection = finalSection;
    }

private:
    friend class VeskDatabaseViewChange;
    VeskDatabaseViewSectionChange(const QString &group, ViewChangeType type, bool isReset)
        : m_group(group), m_isReset(isReset), m_type(type)
    {
    }

    QString m_group;
    bool m_isReset = false;
    ViewChangeType m_type;
    quint32 m_originalSection = ViewNotFound;
    quint32 m_finalSection = ViewNotFound;
};

// A row was inserted, deleted, moved or updated.
class VeskDatabaseViewRowChange
{
public:
    // Insert at `index` of `group`; changed parts Object and Metadata.
    static VeskDatabaseViewRowChange insertKey(const VeskCollectionKey &key, const QString &group,
                                               quint32 index);
    // Delete from `index` of `group`; changed parts Object and Metadata.
    static VeskDatabaseViewRowChange deleteKey(const VeskCollectionKey &key, const QString &group,
                                               quint32 index);
    // An update of the row at `index` of `group`; `changes` is a ViewChangedParts mask.
    static VeskDatabaseViewRowChange updateKey(const VeskCollectionKey &key, qint32 changes,
                                               const QString &group, quint32 index);

    ViewChangeType type() const { return m_type; }
    qint32 changes() const { return m_changes; }
    // The row, in records the view transaction made; none in records the pipeline makes.
    const std::optional<VeskCollectionKey> &collectionKey() const { return m_key; }
    // Null for an Insert.
    const QString &originalGroup() const { return m_originalGroup; }
    // Null for a Delete.
    const QString &finalGroup() const { return m_finalGroup; }
    // Indexes in the group at the moment of the operation; the pipeline keeps them.
    quint32 opOriginalIndex() const { return m_opOriginalIndex; }
    quint32 opFinalIndex() const { return m_opFinalIndex; }
    // Indexes (then rows) before and after the whole change set, once the pipeline rewrote them.
    quint32 originalIndex() const { return m_originalIndex; }
    quint32 finalIndex() const { return m_finalIndex; }
    quint32 originalSection() const { return m_originalSection; }
    quint32 finalSection() const { return m_finalSection; }

    // Where the row was: none for an Insert.
    std::optional<platform::IndexPath> indexPath() const;
    // Where it goes: only for an Insert or a Move.
    std::optional<platform::IndexPath> newIndexPath() const;

    QString description() const;

    // Test-only: the fields the change pipeline rewrites.
    void setPipelineFieldsForTesting(ViewChangeType type, quint32 originalIndex, quint32 finalIndex,
                                     quint32 originalSection, quint32 finalSection)
    {
        m_type = type;
        m_originalIndex = originalIndex;
        m_finalIndex = finalIndex;
        m_originalSection = originalSection;
        m_finalSection = finalSection;
    }

private:
    friend class VeskDatabaseViewChange;
    VeskDatabaseViewRowChange() = default;

    std::optional<VeskCollectionKey> m_key;
    QString m_originalGroup;
    QString m_finalGroup;
    ViewChangeType m_type = ViewChangeType::Update;
    qint32 m_changes = 0;
    quint32 m_opOriginalIndex = ViewNotFound;
    quint32 m_opFinalIndex = ViewNotFound;
    quint32 m_originalIndex = ViewNotFound;
    quint32 m_finalIndex = ViewNotFound;
    quint32 m_originalSection = ViewNotFound;
    quint32 m_finalSection = ViewNotFound;
};

// One entry of a view's change log.
using VeskDatabaseViewChangeRecord = std::variant<VeskDatabaseViewSectionChange, VeskDatabaseViewRowChange>;
using VeskDatabaseViewChangeLog = std::vector<VeskDatabaseViewChangeRecord>;

QString vsk_description(const VeskDatabaseViewChangeRecord &record);
