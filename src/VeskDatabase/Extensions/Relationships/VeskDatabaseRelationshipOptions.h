// What a relationship extension reads edges from. The extension keeps its own copy, so later
// changes to the caller's options have no effect on it. Edges added by hand are never limited.
#pragma once

#include <QSet>
#include <QString>

#include <optional>

class VeskDatabaseRelationshipOptions
{
public:
    // When set, objects are never asked for their edges: the extension keeps manual edges only.
    bool disableVeskDatabaseRelationshipNodeProtocol() const { return m_disableNodeProtocol; }
    void setDisableVeskDatabaseRelationshipNodeProtocol(bool disable) { m_disableNodeProtocol = disable; }

    // When set, only objects in these collections are asked for their edges; unset means every
    // collection.
    const std::optional<QSet<QString>> &allowedCollections() const { return m_allowedCollections; }
    void setAllowedCollections(std::optional<QSet<QString>> collections)
    {
        m_allowedCollections = std::move(collections);
    }

private:
    bool m_disableNodeProtocol = false;
    std::optional<QSet<QString>> m_allowedCollections;
};
