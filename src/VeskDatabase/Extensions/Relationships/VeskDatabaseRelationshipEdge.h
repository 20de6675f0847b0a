// A named, directed edge of the relationship extension: from a stored row (the source) to another
// stored row or to a file (the destination), with delete rules that say what happens to one end
// when the other goes away.
//
// A stored object declares the edges it is the source of (VeskDatabaseRelationshipNode); those
// edges name only their destination, the extension fills in the source. An edge added by hand with
// VeskDatabaseRelationshipTransaction::addEdge names both ends.
//
//     // in a clip's veskDatabaseRelationshipEdges(): the clip goes with its session, and the
//     // session goes with its last clip
//     return {VeskDatabaseRelationshipEdge::edgeWithName(
//         QStringLiteral("collection"), sessionKey, QStringLiteral("sessions"),
//         DeleteSourceIfDestinationDeleted | DeleteDestinationIfAllSourcesDeleted)};
//
// Edges are immutable to their users. The extension keeps its working state (rowids of both ends,
// what its flush will do) inside the edges it holds; none of that is archived or copied out.
#pragma once

#include "platform/Object.h"

#include <QString>

#include <memory>
#include <vector>

// The delete rules, bits of an edge's nodeDeleteRules.
enum VeskNodeDeleteRules : quint16
{
    // When the source row goes, the destination object is told (reason SourceNodeDeleted).
    NotifyIfSourceDeleted = 1 << 0,
    // When the destination row goes, the source object is told (reason DestinationNodeDeleted).
    NotifyIfDestinationDeleted = 1 << 1,
    DeleteSourceIfDestinationDeleted = 1 << 2,
    // For a file destination: the file is removed once the transaction has committed.
    DeleteDestinationIfSourceDeleted = 1 << 3,
    // ...when the source has no other edge of this name left.
    DeleteSourceIfAllDestinationsDeleted = 1 << 4,
    // ...when the destination has no other edge of this name pointing at it.
    DeleteDestinationIfAllSourcesDeleted = 1 << 5,
};

// Why an object at the surviving end of an edge is told.
enum VeskDatabaseRelationshipNodeChangeReason : qint32
{
    // The edge's source row went away, or the source object stopped declaring the edge.
    SourceNodeDeleted = 1,
    // The edge's destination row went away, or its destination key was not stored.
    DestinationNodeDeleted = 2,
};

class VeskDatabaseRelationshipEdge;
using VeskDatabaseRelationshipEdgePtr = std::shared_ptr<VeskDatabaseRelationshipEdge>;
using VeskDatabaseRelationshipEdges = std::vector<VeskDatabaseRelationshipEdgePtr>;

class VeskDatabaseRelationshipEdge : public platform::Archivable<VeskDatabaseRelationshipEdge>
{
    Q_GADGET
    // Archived in this order. The writers exist for reading archives only.
    Q_PROPERTY(QString name READ name WRITE setName)
    Q_PROPERTY(QString sourceKey READ sourceKey WRITE setSourceKey)
    Q_PROPERTY(QString sourceCollection READ sourceCollection WRITE setSourceCollection)
    Q_PROPERTY(QString destinationKey READ destinationKey WRITE setDestinationKey)
    Q_PROPERTY(QString destinationCollection READ destinationCollection WRITE setDestinationCollection)
    Q_PROPERTY(QString destinationFilePath READ destinationFilePath WRITE setDestinationFilePath)
    Q_PROPERTY(quint16 nodeDeleteRules READ nodeDeleteRules WRITE setNodeDeleteRules)
    Q_PROPERTY(bool isManualEdge READ isManualEdge WRITE setManualEdge)

public:
    // Edges a node returns. Null without a name or destination, or with a file path that is not
    // absolute; a null collection is "".
    static VeskDatabaseRelationshipEdgePtr edgeWithName(const QString &name, const QString &destinationKey,
                                                        const QString &destinationCollection, quint16 rules);
    static VeskDatabaseRelationshipEdgePtr edgeWithName(const QString &name, const QString &destinationFilePath,
                                                        quint16 rules);
    // Edges added by hand. Null without a name, a source key or a destination (an absolute path).
    static VeskDatabaseRelationshipEdgePtr edgeWithName(const QString &name, const QString &sourceKey,
                                                        const QString &sourceCollection,
                                                        const QString &destinationKey,
                                                        const QString &destinationCollection, quint16 rules);
    static VeskDatabaseRelationshipEdgePtr edgeWithName(const QString &name, const QString &sourceKey,
                                                        const QString &sourceCollection,
                                                        const QString &destinationFilePath, quint16 rules);

    // For the class registry (archives); an edge made so has no name.
    VeskDatabaseRelationshipEdge() = default;

    const QString &name() const { return m_name; }
    // Null on an edge a node returns until the extension fills it in.
    const QString &sourceKey() const { return m_sourceKey; }
    const QString &sourceCollection() const { return m_sourceCollection; }
    // Null for a file edge.
    const QString &destinationKey() const { return m_destinationKey; }
    const QString &destinationCollection() const { return m_destinationCollection; }
    // Null for an edge to a row.
    const QString &destinationFilePath() const { return m_destinationFilePath; }
    quint16 nodeDeleteRules() const { return m_nodeDeleteRules; }
    bool isManualEdge() const { return m_isManualEdge; }

    // A copy with the names, rules and the rowids the extension knows, and nothing of its plans.
    std::shared_ptr<platform::Object> copy() const override;
    VeskDatabaseRelationshipEdgePtr copyEdge() const;

    // Whether a file edge may name `path`: only an absolute one. A relative path would be removed
    // from wherever the process happens to run.
    static bool isAcceptedFilePath(const QString &path);

    // Both manual, same name and source, and the same destination row or file.
    bool matchesManualEdge(const VeskDatabaseRelationshipEdge &other) const;

    QString description() const;

private:
    friend class VeskDatabaseRelationshipTransaction;

    // What the flush will do with the edge.
    enum Action : qint32
    {
        ActionNone = 0,
        ActionInsert = 1,
        ActionUpdate = 2,
        ActionDelete = 3,
    };
    // Processing bits.
    enum Flag : qint32
    {
        SourceDeleted = 1 << 0,
        DestinationDeleted = 1 << 1,
        BadSource = 1 << 2,
        BadDestination = 1 << 3,
        HasSourceRowid = 1 << 4,
        HasDestinationRowid = 1 << 5, // always set for a file edge, which needs no rowid
        HasEdgeRowid = 1 << 6,
        NotInDatabase = 1 << 7,
    };

    // An edge read from the table: its rowid, both ends by rowid (or a file path), no keys.
    static VeskDatabaseRelationshipEdgePtr fromRow(qint64 edgeRowid, const QString &name, qint64 sourceRowid,
                                                   qint64 destinationRowid, const QString &destinationFilePath,
                                                   quint16 rules, bool manual);
    // A copy whose source is the given row; not manual.
    VeskDatabaseRelationshipEdgePtr copyWithSourceKey(const QString &key, const QString &collection,
                                                      qint64 rowid) const;

    bool isFileEdge() const { return !m_destinationFilePath.isNull(); }
    bool has(qint32 flag) const { return (m_flags & flag) != 0; }
    void setSourceRowid(qint64 rowid)
    {
        m_sourceRowid = rowid;
        m_flags |= HasSourceRowid;
    }
    void setDestinationRowid(qint64 rowid)
    {
        m_destinationRowid = rowid;
        m_flags |= HasDestinationRowid;
    }
    void setEdgeRowid(qint64 rowid)
    {
        m_edgeRowid = rowid;
        m_flags |= HasEdgeRowid;
    }
    // The edge will be deleted, with these flags.
    void markDelete(qint32 flags)
    {
        m_edgeAction = ActionDelete;
        m_flags |= flags;
    }

    void setName(const QString &name) { m_name = name; }
    void setSourceKey(const QString &key) { m_sourceKey = key; }
    void setSourceCollection(const QString &collection) { m_sourceCollection = collection; }
    void setDestinationKey(const QString &key) { m_destinationKey = key; }
    void setDestinationCollection(const QString &collection) { m_destinationCollection = collection; }
    void setDestinationFilePath(const QString &path);
    void setNodeDeleteRules(quint16 rules) { m_nodeDeleteRules = rules; }
    void setManualEdge(bool manual) { m_isManualEdge = manual; }

    QString m_name;
    QString m_sourceKey;
    QString m_sourceCollection;
    QString m_destinationKey;
    QString m_destinationCollection;
    QString m_destinationFilePath;
    quint16 m_nodeDeleteRules = 0;
    bool m_isManualEdge = false;

    // The extension's working state; kept on the connection's queue only.
    qint64 m_edgeRowid = 0;
    qint64 m_sourceRowid = 0;
    qint64 m_destinationRowid = 0;
    qint32 m_edgeAction = ActionNone;
    qint32 m_flags = 0;
};
