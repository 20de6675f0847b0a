/*
 * Keeps a fixed set of names sorted and free of duplicates, so membership is a binary search using
 * the same order that sorted them; toSet() copies them into a hash set for callers that want one.
 */
#include "webcontent/TWNameList.h"

#include <algorithm>
#include <cstring>

namespace {

// A total order that is cheap to evaluate; it only has to agree between sorting and searching.
bool before(QStringView a, QStringView b)
{
    if (a.size() != b.size())
        return a.size() < b.size();
    // Equal lengths fall back to comparing the raw bytes of the UTF-16 units, which is not
    // alphabetical but stays consistent.
    return memcmp(a.utf16(), b.utf16(), size_t(a.size()) * sizeof(char16_t)) < 0;
}

} // namespace

TWNameList::TWNameList(std::initializer_list<const char *> names)
{
    m_names.reserve(names.size());
    for (const char *name : names)
        m_names.push_back(QString::fromLatin1(name));
    sort();
}

TWNameList::TWNameList(const QStringList &names) : m_names(names.cbegin(), names.cend())
{
    sort();
}

void TWNameList::sort()
{
    std::sort(m_names.begin(), m_names.end(),
              [](const QString &a, const QString &b) { return before(a, b); });
    m_names.erase(std::unique(m_names.begin(), m_names.end()), m_names.end());
}

bool TWNameList::contains(QStringView name) const
{
    // lower_bound lands on the first name not before the sought one, a match only when equal.
    const auto it = std::lower_bound(m_names.cbegin(), m_names.cend(), name,
                                     [](const QString &a, QStringView b) { return before(a, b); });
    return it != m_names.cend() && QStringView(*it) == name;
}

QSet<QString> TWNameList::toSet() const
{
    return QSet<QString>(m_names.cbegin(), m_names.cend());
}
