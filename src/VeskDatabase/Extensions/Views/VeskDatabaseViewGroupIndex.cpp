/*
 * Keeps a connection's groups and page keys, and records each change made in a read-write round so
 * that it can be handed out and replayed on another index. Every array in m_groups is held by a
 * shared pointer, and m_owned lists the arrays this index may write. mutablePagesForGroup copies a
 * shared array before its first change. takeChanges publishes the changed arrays and drops them
 * from m_owned, and apply installs another connection's arrays the same way, so an array in a
 * change set is only read after that.
 */
#include "VeskDatabase/Extensions/Views/VeskDatabaseViewGroupIndex.h"

QString VeskDatabaseViewPageMetadata::description() const
{
    return QStringLiteral(
               "<VeskDatabaseViewPageMetadata[%1]: group(%2) count(%3) pageKey(%4) prevPageKey(%5)>")
        .arg(QString::asprintf("%p", static_cast<const void *>(this)), group, QString::number(count), pageKey,
             prevPageKey.isNull() ? QStringLiteral("(null)") : prevPageKey);
}

void VeskDatabaseViewGroupIndex::addLoadedGroup(const QString &group, Pages pages)
{
    for (const VeskDatabaseViewPageMetadata &page : pages)
        m_pageKeyGroups.insert(page.pageKey, group);
    // Counted in full now, so that once these pages are shared, their searches only read.
    pages.countAll();
    auto owned = std::make_shared<Pages>(std::move(pages));
    // A loaded array is held by nobody else, so its first change writes it in place without
    // copying it.
    m_owned.insert(group, owned.get());
    m_groups.insert(group, std::move(owned));
}

VeskDatabaseViewGroupIndex::Pages &VeskDatabaseViewGroupIndex::mutablePagesForGroup(const QString &group)
{
    m_changedGroups.insert(group);
    m_removedGroups.remove(group);
    // An array already copied or made in this round is changed in place again; only the first
    // change after a commit copies.
    if (Pages *owned = m_owned.value(group))
        return *owned;
    const auto it = m_groups.constFind(group);
    // A missing group starts with no pages; a shared one is copied, and the copy shares every
    // chunk with it.
    auto copy = it == m_groups.cend() ? std::make_shared<Pages>() : std::make_shared<Pages>(**it);
    Pages *pages = copy.get();
    m_owned.insert(group, pages);
    m_groups.insert(group, std::move(copy));
    return *pages;
}

void VeskDatabaseViewGroupIndex::removeGroup(const QString &group)
{
    m_groups.remove(group);
    m_owned.remove(group);
    // Dropped from the changed groups so that takeChanges does not look up an array that m_owned
    // no longer has.
    m_changedGroups.remove(group);
    m_removedGroups.insert(group);
}

void VeskDatabaseViewGroupIndex::setGroupForPageKey(const QString &pageKey, const QString &group)
{
    m_pageKeyGroups.insert(pageKey, group);
    m_changedPageKeys.insert(pageKey, group);
}

void VeskDatabaseViewGroupIndex::removePageKey(const QString &pageKey)
{
    m_pageKeyGroups.remove(pageKey);
    m_changedPageKeys.insert(pageKey, QString());
}

void VeskDatabaseViewGroupIndex::removeAll()
{
    m_groups.clear();
    m_pageKeyGroups.clear();
    m_owned.clear();
    m_changedGroups.clear();
    m_removedGroups.clear();
    m_changedPageKeys.clear();
    m_cleared = true;
}

bool VeskDatabaseViewGroupIndex::hasChanges() const
{
    return m_cleared || !m_changedGroups.isEmpty() || !m_removedGroups.isEmpty() ||
           !m_changedPageKeys.isEmpty();
}

std::shared_ptr<const VeskDatabaseViewGroupIndex::Changes> VeskDatabaseViewGroupIndex::takeChanges()
{
    if (!hasChanges())
        return nullptr;
    auto changes = std::make_shared<Changes>();
    changes->cleared = std::exchange(m_cleared, false);
    changes->removedGroups = std::exchange(m_removedGroups, {});
    changes->pageKeys = std::exchange(m_changedPageKeys, {});
    for (const QString &group : std::as_const(m_changedGroups)) {
        // Shared from now on: other connections' threads may read it, so it must not count lazily.
        m_owned.value(group)->countAll();
        changes->groups.insert(group, m_groups.value(group));
        // From now on the change set holds this array too, so the next change of the group copies
        // it first.
        m_owned.remove(group);
    }
    m_changedGroups.clear();
    return changes;
}

void VeskDatabaseViewGroupIndex::apply(const Changes &changes)
{
    if (changes.cleared) {
        m_groups.clear();
        m_pageKeyGroups.clear();
        m_owned.clear();
    }
    for (const QString &group : changes.removedGroups) {
        m_groups.remove(group);
        m_owned.remove(group);
    }
    for (auto it = changes.groups.cbegin(); it != changes.groups.cend(); ++it) {
        m_groups.insert(it.key(), it.value());
        // The array now belongs to the other connection's change set as well, so a later change
        // made here must copy it first.
        m_owned.remove(it.key());
    }
    for (auto it = changes.pageKeys.cbegin(); it != changes.pageKeys.cend(); ++it) {
        // A null group marks a dropped page key, as removePageKey records it.
        if (it.value().isNull())
            m_pageKeyGroups.remove(it.key());
        else
            m_pageKeyGroups.insert(it.key(), it.value());
    }
}
