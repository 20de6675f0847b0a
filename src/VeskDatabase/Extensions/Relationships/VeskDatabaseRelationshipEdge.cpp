/*
 * Builds, copies, compares and describes relationship edges. The edgeWithName factories check
 * their inputs, return null on bad input and store null collections as an empty non-null string;
 * the two source-naming ones delegate to the destination-only ones and then mark the edge manual.
 * fromRow rebuilds a stored edge from rowids alone, and copyEdge or copyWithSourceKey carry over
 * only the rowid flags. setDestinationFilePath keeps HasDestinationRowid in step with whether the
 * edge points at a file.
 */
#include "VeskDatabase/Extensions/Relationships/VeskDatabaseRelationshipEdge.h"

#include "platform/ClassRegistry.h"

#include <QFile>
#include <QStringList>

#include <filesystem>

TW_REGISTER_CLASS(VeskDatabaseRelationshipEdge)

namespace {

// Turns a null collection into a shared empty, non-null string, so stored collections compare
// equal whether the caller passed a null or an empty string.
const QString &orEmpty(const QString &collection)
{
    static const QString empty = QStringLiteral("");
    return collection.isNull() ? empty : collection;
}

// The names of the set bits, in bit order, joined by ", ".
QString bitNames(qint32 bits, const char *const names[], int count)
{
    QStringList set;
    // Bit i takes names[i]; bits at or above count are ignored. For example, rules 36 (bits 2 and
    // 5) give "DeleteSourceIfDestinationDeleted, DeleteDestinationIfAllSourcesDeleted".
    for (int i = 0; i < count; ++i) {
        if (bits & (1 << i))
            set << QLatin1String(names[i]);
    }
    return set.join(QStringLiteral(", "));
}

} // namespace

VeskDatabaseRelationshipEdgePtr VeskDatabaseRelationshipEdge::edgeWithName(const QString &name,
                                                                           const QString &destinationKey,
                                                                           const QString &destinationCollection,
                                                                           quint16 rules)
{
    // Only a null name or key is refused; an empty, non-null one is accepted. No rowid flag is
    // set, so the destination row is looked up by key later.
    if (name.isNull() || destinationKey.isNull())
        return nullptr;
    auto edge = std::make_shared<VeskDatabaseRelationshipEdge>();
    edge->m_name = name;
    edge->m_destinationKey = destinationKey;
    edge->m_destinationCollection = orEmpty(destinationCollection);
    edge->m_nodeDeleteRules = rules;
    return edge;
}

VeskDatabaseRelationshipEdgePtr VeskDatabaseRelationshipEdge::edgeWithName(const QString &name,
                                                                           const QString &destinationFilePath,
                                                                           quint16 rules)
{
    // Goes through setDestinationFilePath rather than the field, so the file edge gets
    // HasDestinationRowid, which marks it as needing no row lookup.
    if (name.isNull() || !isAcceptedFilePath(destinationFilePath))
        return nullptr;
    auto edge = std::make_shared<VeskDatabaseRelationshipEdge>();
    edge->m_name = name;
    edge->setDestinationFilePath(destinationFilePath);
    edge->m_nodeDeleteRules = rules;
    return edge;
}

VeskDatabaseRelationshipEdgePtr
VeskDatabaseRelationshipEdge::edgeWithName(const QString &name, const QString &sourceKey,
                                           const QString &sourceCollection, const QString &destinationKey,
                                           const QString &destinationCollection, quint16 rules)
{
    // The source key is checked before delegating, so a missing source returns null without
    // building an edge. The source rowid stays unset and is resolved from the key later.
    if (sourceKey.isNull())
        return nullptr;
    VeskDatabaseRelationshipEdgePtr edge = edgeWithName(name, destinationKey, destinationCollection, rules);
    if (!edge)
        return nullptr;
    edge->m_sourceKey = sourceKey;
    edge->m_sourceCollection = orEmpty(sourceCollection);
    edge->m_isManualEdge = true;
    return edge;
}

VeskDatabaseRelationshipEdgePtr VeskDatabaseRelationshipEdge::edgeWithName(const QString &name,
                                                                           const QString &sourceKey,
                                                                           const QString &sourceCollection,
                                                                           const QString &destinationFilePath,
                                                                           quint16 rules)
{
    if (sourceKey.isNull())
        return nullptr;
    VeskDatabaseRelationshipEdgePtr edge = edgeWithName(name, destinationFilePath, rules);
    if (!edge)
        return nullptr;
    edge->m_sourceKey = sourceKey;
    edge->m_sourceCollection = orEmpty(sourceCollection);
    edge->m_isManualEdge = true;
    return edge;
}

VeskDatabaseRelationshipEdgePtr VeskDatabaseRelationshipEdge::fromRow(qint64 edgeRowid, const QString &name,
                                                                      qint64 sourceRowid, qint64 destinationRowid,
                                                                      const QString &destinationFilePath,
                                                                      quint16 rules, bool manual)
{
    // No keys are set. All three rowid flags are set even when the edge points at a file.
    auto edge = std::make_shared<VeskDatabaseRelationshipEdge>();
    edge->m_name = name;
    edge->m_destinationFilePath = destinationFilePath;
    edge->m_nodeDeleteRules = rules;
    edge->m_isManualEdge = manual;
    edge->m_edgeRowid = edgeRowid;
    edge->m_sourceRowid = sourceRowid;
    edge->m_destinationRowid = destinationRowid;
    edge->m_flags = HasSourceRowid | HasDestinationRowid | HasEdgeRowid;
    return edge;
}

void VeskDatabaseRelationshipEdge::setDestinationFilePath(const QString &path)
{
    m_destinationFilePath = path;
    // A null path clears HasDestinationRowid even if a destination rowid had been set.
    if (path.isNull())
        m_flags &= ~HasDestinationRowid;
    else
        m_flags |= HasDestinationRowid;
}

VeskDatabaseRelationshipEdgePtr VeskDatabaseRelationshipEdge::copyEdge() const
{
    auto edge = std::make_shared<VeskDatabaseRelationshipEdge>();
    edge->m_name = m_name;
    edge->m_sourceKey = m_sourceKey;
    edge->m_sourceCollection = m_sourceCollection;
    edge->m_destinationKey = m_destinationKey;
    edge->m_destinationCollection = m_destinationCollection;
    edge->m_destinationFilePath = m_destinationFilePath;
    edge->m_nodeDeleteRules = m_nodeDeleteRules;
    edge->m_isManualEdge = m_isManualEdge;
    edge->m_edgeRowid = m_edgeRowid;
    edge->m_sourceRowid = m_sourceRowid;
    edge->m_destinationRowid = m_destinationRowid;
    // Only the rowid bits survive. Deletion marks, NotInDatabase and the action are not copied, so
    // the copy starts with ActionNone.
    edge->m_flags = m_flags & (HasSourceRowid | HasDestinationRowid | HasEdgeRowid);
    // Sets the flag again for a file edge whose own flags lack it, for example one read from an
    // archive, where flags are not kept.
    if (isFileEdge())
        edge->m_flags |= HasDestinationRowid;
    return edge;
}

std::shared_ptr<platform::Object> VeskDatabaseRelationshipEdge::copy() const
{
    return copyEdge();
}

VeskDatabaseRelationshipEdgePtr VeskDatabaseRelationshipEdge::copyWithSourceKey(const QString &key,
                                                                                const QString &collection,
                                                                                qint64 rowid) const
{
    VeskDatabaseRelationshipEdgePtr edge = copyEdge();
    edge->m_sourceKey = key;
    edge->m_sourceCollection = collection;
    edge->m_isManualEdge = false;
    // setSourceRowid sets the flag again, so the copy always carries HasSourceRowid with the given
    // rowid. The collection is stored as given, without orEmpty.
    edge->m_flags &= ~HasSourceRowid;
    edge->setSourceRowid(rowid);
    return edge;
}

bool VeskDatabaseRelationshipEdge::isAcceptedFilePath(const QString &path)
{
    // The path goes through the file-system name encoding before the check, and whether it counts
    // as absolute follows std::filesystem for the platform. For example, "/data/a.bin" passes on
    // POSIX and "a.bin" fails.
    return !path.isEmpty() && std::filesystem::path(QFile::encodeName(path).toStdString()).is_absolute();
}

bool VeskDatabaseRelationshipEdge::matchesManualEdge(const VeskDatabaseRelationshipEdge &other) const
{
    if (!m_isManualEdge || !other.m_isManualEdge)
        return false;
    // Rowids are not compared; the match is made on names and keys alone.
    if (m_name != other.m_name || m_sourceKey != other.m_sourceKey ||
        m_sourceCollection != other.m_sourceCollection)
        return false;
    // A file edge matches only another edge with the same path, because a row edge's null path
    // never equals a non-null one.
    if (isFileEdge())
        return m_destinationFilePath == other.m_destinationFilePath;
    return !other.isFileEdge() && m_destinationKey == other.m_destinationKey &&
           m_destinationCollection == other.m_destinationCollection;
}

QString VeskDatabaseRelationshipEdge::description() const
{
    static const char *const ruleNames[] = {
        "NotifyIfSourceDeleted",
        "NotifyIfDestinationDeleted",
        "DeleteSourceIfDestinationDeleted",
        "DeleteDestinationIfSourceDeleted",
        "DeleteSourceIfAllDestinationsDeleted",
        "DeleteDestinationIfAllSourcesDeleted",
    };
    static const char *const flagNames[] = {
        "SourceDeleted", "DestinationDeleted", "BadSource",      "BadDestination",
        "HasSourceRowid", "HasDestinationRowid", "HasEdgeRowid", "NotInDatabase",
    };

    // The object address is printed in hex to tell instances apart.
    QString text = QStringLiteral("<VeskDatabaseRelationshipEdge[0x%1]")
                       .arg(quintptr(this), 0, 16)
                       .append(QStringLiteral(" name(%1)").arg(m_name));
    // The key is preferred over the rowid. An edge from fromRow, which has no key, shows the rowid
    // instead.
    if (!m_sourceKey.isNull())
        text += QStringLiteral(" src(%1, %2)").arg(m_sourceKey, orEmpty(m_sourceCollection));
    else if (has(HasSourceRowid))
        text += QStringLiteral(" srcRowid(%1)").arg(m_sourceRowid);
    // Destination order is key, then file path, then rowid. A file edge has no key, so it shows
    // its path.
    if (!m_destinationKey.isNull())
        text += QStringLiteral(" dst(%1, %2)").arg(m_destinationKey, orEmpty(m_destinationCollection));
    else if (isFileEdge())
        text += QStringLiteral(" dstFilePath(%1)").arg(m_destinationFilePath);
    else if (has(HasDestinationRowid))
        text += QStringLiteral(" dstRowid(%1)").arg(m_destinationRowid);
    // The rules section is always written, even as "rules()". The flags section appears only when
    // some bit is set.
    text += QStringLiteral(" rules(%1)").arg(bitNames(m_nodeDeleteRules, ruleNames, 6));
    const QString flags = bitNames(m_flags, flagNames, 8);
    if (!flags.isEmpty())
        text += QStringLiteral(" flags(%1)").arg(flags);
    if (m_isManualEdge)
        text += QStringLiteral(" manual");
    text += QLatin1Char('>');
    return text;
}
