// A read-only set view over the containers of a committed change set: the set itself, or the keys
// of a dictionary (the changed keys of "objectChanges" and "metadataChanges"). It holds a share of
// the container, never a copy, so a notification's user info costs no copy of what changed. A
// dictionary built on first use is reached through its owner at each access (see VeskChangeRecords).
//
// VeskSet<VeskCollectionKey> views collection keys ("objectChanges", "metadataChanges",
// "removedKeys"); VeskSet<QString> views collection names ("removedCollections").
#pragma once

#include "VeskDatabase/Utilities/VeskCollectionKey.h"
#include "platform/Object.h"

#include <QHash>
#include <QMetaType>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <variant>

// Open addressing keeps a transaction's many change values in few allocations: a bulk write of
// 100,000 rows spends less time in these maps than in node-based ones.
using VeskChangeValues = QHash<VeskCollectionKey, platform::ObjectPtr>;
using VeskCollectionKeySet = std::unordered_set<VeskCollectionKey>;

template <class T> struct VeskSetContainers;
template <> struct VeskSetContainers<VeskCollectionKey>
{
    using Set = VeskCollectionKeySet;
    using Map = VeskChangeValues;
};
template <> struct VeskSetContainers<QString>
{
    using Set = QSet<QString>;
    using Map = QHash<QString, platform::ObjectPtr>;
};

template <class T> class VeskSet
{
public:
    using Set = typename VeskSetContainers<T>::Set;
    using Map = typename VeskSetContainers<T>::Map;

    // The empty set.
    VeskSet() = default;
    // Views `set` or the keys of `map`; `owner` keeps the container alive.
    VeskSet(std::shared_ptr<const void> owner, const Set *set) : m_owner(std::move(owner)), m_container(set)
    {
    }
    VeskSet(std::shared_ptr<const void> owner, const Map *map) : m_owner(std::move(owner)), m_container(map)
    {
    }
    // Views the keys of the dictionary `resolve` answers for `owner` when the set is first read.
    using Resolve = const Map &(*)(const void *owner);
    VeskSet(std::shared_ptr<const void> owner, Resolve resolve)
        : m_owner(std::move(owner)), m_resolve(resolve)
    {
    }

    size_t count() const
    {
        return std::visit([](const auto *c) -> size_t { return c ? size_t(c->size()) : 0; }, container());
    }
    bool isEmpty() const { return count() == 0; }

    bool containsObject(const T &object) const
    {
        return std::visit([&](const auto *c) { return c && c->find(object) != c->end(); }, container());
    }

    // Whether any member of `objects` is in this set.
    template <class Objects> bool intersectsSet(const Objects &objects) const
    {
        for (const auto &object : objects) {
            if (containsObject(object))
                return true;
        }
        return false;
    }

    // Every member once, in no particular order, until `stop` is set.
    void enumerateObjectsUsingBlock(const std::function<void(const T &, bool &stop)> &block) const
    {
        bool stop = false;
        for (const T &object : *this) {
            block(object, stop);
            if (stop)
                return;
        }
    }

    class const_iterator
    {
    public:
        using SetIt = typename Set::const_iterator;
        using MapIt = typename Map::const_iterator;
        const_iterator() = default;
        explicit const_iterator(SetIt it) : m_it(it) {}
        explicit const_iterator(MapIt it) : m_it(it) {}
        const T &operator*() const
        {
            if (const SetIt *s = std::get_if<SetIt>(&m_it))
                return **s;
            return keyOf(std::get<MapIt>(m_it));
        }
        const_iterator &operator++()
        {
            std::visit([](auto &it) { ++it; }, m_it);
            return *this;
        }
        bool operator==(const const_iterator &other) const { return m_it == other.m_it; }
        bool operator!=(const const_iterator &other) const { return !(*this == other); }

    private:
        static const T &keyOf(const MapIt &it)
        {
            if constexpr (requires { it->first; })
                return it->first;
            else
                return it.key();
        }
        std::variant<SetIt, MapIt> m_it;
    };

    const_iterator begin() const
    {
        const Container c = container();
        if (const Set *const *s = std::get_if<const Set *>(&c))
            return *s ? const_iterator((*s)->begin()) : const_iterator();
        const Map *m = std::get<const Map *>(c);
        return m ? const_iterator(m->begin()) : const_iterator();
    }
    const_iterator end() const
    {
        const Container c = container();
        if (const Set *const *s = std::get_if<const Set *>(&c))
            return *s ? const_iterator((*s)->end()) : const_iterator();
        const Map *m = std::get<const Map *>(c);
        return m ? const_iterator(m->end()) : const_iterator();
    }

private:
    using Container = std::variant<const Set *, const Map *>;
    Container container() const
    {
        if (m_resolve)
            return &m_resolve(m_owner.get());
        return m_container;
    }

    std::shared_ptr<const void> m_owner;
    Container m_container{static_cast<const Set *>(nullptr)};
    Resolve m_resolve = nullptr;
};

Q_DECLARE_METATYPE(VeskSet<VeskCollectionKey>)
Q_DECLARE_METATYPE(VeskSet<QString>)
