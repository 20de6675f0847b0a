// A view connection's index of groups: for every group the metadata of its pages in chain order
// (first page first, with the rows before each page), and for every page key its group. A look-up
// by index finds its page from the counts alone, so no page is loaded but the one that holds the
// wanted row.
//
// Commits hand each other connection only what changed (a group's new array, a removed group, a
// new or dropped page key), and the arrays travel shared, never copied: a committed array is
// never changed again by anybody. A connection that changes a group it shares makes its own copy
// of that group's array first (copy on write), so a commit costs time in the size of the groups
// it changed, not in the size of the view; the copy shares the array's chunks and copies only
// those it changes (see VeskDatabaseViewGroupPages).
#pragma once

#include "VeskDatabase/Extensions/Views/VeskDatabaseViewGroupPages.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class VeskDatabaseViewGroupIndex
{
public:
    using Pages = VeskDatabaseViewGroupPages;
    using PagesPtr = std::shared_ptr<const Pages>;

    // What one round of changes (one read-write transaction) did to the index. Applied in this
    // order: clear, removed groups, groups, page keys.
    struct Changes
    {
        // Every group and page key was dropped first.
        bool cleared = false;
        QSet<QString> removedGroups;
        // Each changed or new group with all its pages as they are now.
        QHash<QString, PagesPtr> groups;
        // Page key to its group; a null group: the page is gone.
        QHash<QString, QString> pageKeys;

        bool isEmpty() const
        {
            return !cleared && removedGroups.isEmpty() && groups.isEmpty() && pageKeys.isEmpty();
        }
    };

    VeskDatabaseViewGroupIndex() = default;
    VeskDatabaseViewGroupIndex(const VeskDatabaseViewGroupIndex &) = delete;
    VeskDatabaseViewGroupIndex &operator=(const VeskDatabaseViewGroupIndex &) = delete;

    // ---- reading. A pointer answered here stays valid until the next change of this index.
    // Null when the index has no such group.
    const Pages *pagesForGroup(const QString &group) const
    {
        const auto it = m_groups.constFind(group);
        return it == m_groups.cend() ? nullptr : it->get();
    }
    bool containsGroup(const QString &group) const { return m_groups.contains(group); }
    // Null when the page key is unknown.
    QString groupForPageKey(const QString &pageKey) const { return m_pageKeyGroups.value(pageKey); }
    qsizetype groupCount() const { return m_groups.size(); }
    // In no particular order.
    QStringList groups() const { return m_groups.keys(); }

    // ---- loading, before the index is in use: a group's pages in chain order. Not a change.
    void addLoadedGroup(const QString &group, Pages pages);

    // ---- changing (only in a read-write transaction of the owning connection)
    // The group's pages to change in place; makes the group (with no pages) when it is missing.
    Pages &mutablePagesForGroup(const QString &group);
    void removeGroup(const QString &group);
    void setGroupForPageKey(const QString &pageKey, const QString &group);
    void removePageKey(const QString &pageKey);
    void removeAll();

    // ---- change sets
    bool hasChanges() const;
    // This round's changes, or null when there were none; the arrays they name are shared from now
    // on, so the next change of such a group copies it first.
    std::shared_ptr<const Changes> takeChanges();
    // Another connection's committed changes, made on the same state as this index holds.
    void apply(const Changes &changes);

    // Test-only: the array a group's pages are held in, to tell a shared array from a copy.
    const void *pagesIdentityForTesting(const QString &group) const { return pagesForGroup(group); }

private:
    QHash<QString, PagesPtr> m_groups;
    QHash<QString, QString> m_pageKeyGroups;
    // Arrays no change set shares: this index may change them in place.
    QHash<QString, Pages *> m_owned;
    // This round's changes.
    bool m_cleared = false;
    QSet<QString> m_changedGroups;
    QSet<QString> m_removedGroups;
    QHash<QString, QString> m_changedPageKeys;
};
