// The interface a stored object implements to declare its edges to the relationship extension.
//
//     class Clip : public platform::Archivable<Clip>, public VeskDatabaseRelationshipNode
//     {
//         ...
//         VeskDatabaseRelationshipEdges veskDatabaseRelationshipEdges() const override;
//     };
//
// The extension asks an object for its edges every time it is inserted, updated or replaced (in a
// collection the extension's options allow) and keeps the edge table in step with the latest
// answer; the edges are applied when the read-write transaction commits.
#pragma once

#include "VeskDatabase/Extensions/Relationships/VeskDatabaseRelationshipEdge.h"
#include "platform/Object.h"

class VeskDatabaseRelationshipNode
{
public:
    virtual ~VeskDatabaseRelationshipNode() = default;

    // Every edge that has this object as its source; empty for none. Made with the edgeWithName
    // forms that name only the destination: source fields are ignored.
    virtual VeskDatabaseRelationshipEdges veskDatabaseRelationshipEdges() const = 0;

    // Called at commit on the object at the surviving end of `edge` when the other end went away and
    // the edge's rules ask for it to be told. An object returned is stored in place of this one in
    // the same transaction (same key, metadata kept); the edges it declares are not read again then.
    // Null leaves the row as it is. Stored objects are shared: return a changed copy.
    virtual platform::ObjectPtr
    veskDatabaseRelationshipEdgeDeleted(const VeskDatabaseRelationshipEdgePtr &edge,
                                        VeskDatabaseRelationshipNodeChangeReason reason) const
    {
        Q_UNUSED(edge);
        Q_UNUSED(reason);
        return nullptr;
    }
};
