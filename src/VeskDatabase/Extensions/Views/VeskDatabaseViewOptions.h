// The options of a view: whether it lives in tables of the store file (and survives restarts) or in
// memory tables rebuilt at every start, and which collections it takes rows from. A plain value:
// the view keeps its own copy, so changing the caller's object afterwards changes nothing.
#pragma once

#include <QSet>
#include <QString>

#include <optional>

class VeskDatabaseViewOptions
{
public:
    bool isPersistent() const { return m_isPersistent; }
    void setIsPersistent(bool isPersistent) { m_isPersistent = isPersistent; }

    // No set: rows of every collection are offered to the grouping callback. A set, even an empty
    // one: rows of other collections are never in the view.
    const std::optional<QSet<QString>> &allowedCollections() const { return m_allowedCollections; }
    void setAllowedCollections(std::optional<QSet<QString>> collections)
    {
        m_allowedCollections = std::move(collections);
    }

    bool isAllowedCollection(const QString &collection) const
    {
        return !m_allowedCollections || m_allowedCollections->contains(collection);
    }

private:
    bool m_isPersistent = true;
    std::optional<QSet<QString>> m_allowedCollections;
};
