// A least-recently-used cache with a count limit. Every connection keeps three (objects, metadata,
// rowid to collection key) and extensions keep their own. It is not thread-safe: only the queue of
// the owning connection touches it.
//
// The entries live in a node-based hash map; the recency list threads through the map's own nodes,
// so a hit costs one look-up and a few pointer changes. The node of the last eviction is kept as a
// spare and reused by the next insert, which spares an allocation per insert in the steady state of
// a full cache.
#pragma once

#include <QString>
#include <QTextStream>

#include <cassert>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>

// Whether storing `b` where `a` is would change nothing, so that a cache hit with the value it holds
// already is spared the copy: the same object for shared pointers; types whose equal values are
// interchangeable may add an overload beside them. Never otherwise.
template <class T> bool vsk_sameValue(const T &, const T &)
{
    return false;
}
template <class T> bool vsk_sameValue(const std::shared_ptr<T> &a, const std::shared_ptr<T> &b)
{
    return a == b;
}

// A map key that holds a value whose value is a "none" marker still counts as present.
template <class Map, class Key> bool vsk_containsKey(const Map &map, const Key &key)
{
    return map.find(key) != map.end();
}

template <class Key, class Value, class Hash = std::hash<Key>> class VeskCache
{
public:
    static constexpr quint32 kDefaultCountLimit = 40;

    // A limit of 0 asks for the default; `setCountLimit(0)` afterwards means "no limit".
    explicit VeskCache(quint32 countLimit = 0) : m_countLimit(countLimit ? countLimit : kDefaultCountLimit) {}

    VeskCache(const VeskCache &) = delete;
    VeskCache &operator=(const VeskCache &) = delete;

    quint32 countLimit() const { return m_countLimit; }

    void setCountLimit(quint32 limit)
    {
        if (limit == m_countLimit)
            return;
        m_countLimit = limit;
        if (limit == 0)
            return;
        while (m_map.size() > limit)
            evictLeastRecent();
        checkInvariants();
    }

    // A hit becomes the most recently used entry.
    const Value *objectForKey(const Key &key)
    {
        auto it = m_map.find(key);
        if (it == m_map.end())
            return nullptr;
        Item *item = &it->second;
        moveToHead(item);
        return &item->value;
    }

    // Leaves the recency order alone.
    bool containsKey(const Key &key) const { return m_map.find(key) != m_map.end(); }
    const Value *peekObjectForKey(const Key &key) const
    {
        auto it = m_map.find(key);
        return it == m_map.end() ? nullptr : &it->second.value;
    }

    void setObject(const Key &key, const Value &value) { store(key, value); }
    void setObject(const Key &key, Value &&value) { store(key, std::move(value)); }
    size_t count() const { return m_map.size(); }

    void removeAllObjects()
    {
        m_map.clear();
        m_spare = {};
        m_head = m_tail = nullptr;
    }

    void removeObjectForKey(const Key &key)
    {
        auto it = m_map.find(key);
        if (it == m_map.end())
            return;
        unlink(&it->second);
        m_map.erase(it);
        checkInvariants();
    }

    template <class Keys> void removeObjectsForKeys(const Keys &keys)
    {
        for (const auto &key : keys)
            removeObjectForKey(key);
    }

    // In the map's own order, not by recency; the order is left alone.
    void enumerateKeys(const std::function<void(const Key &, bool &stop)> &block) const
    {
        bool stop = false;
        for (const auto &[key, item] : m_map) {
            block(key, stop);
            if (stop)
                break;
        }
    }

    void
    enumerateKeysAndObjects(const std::function<void(const Key &, const Value &, bool &stop)> &block) const
    {
        bool stop = false;
        for (const auto &[key, item] : m_map) {
            block(key, item.value, stop);
            if (stop)
                break;
        }
    }

    // Most recently used first; `keyText` renders one key.
    QString description(const std::function<QString(const Key &)> &keyText) const
    {
        QString out;
        QTextStream s(&out);
        s << "VeskCache, count=" << m_map.size() << ", keys=\n";
        unsigned long i = 0;
        for (const Item *item = m_head; item; item = item->next)
            s << "  " << i++ << ": " << keyText(*item->key) << "\n";
        return out;
    }

    // Most recently used first. For tests of the eviction order.
    template <class Out> void keysByRecency(Out &out) const
    {
        for (const Item *item = m_head; item; item = item->next)
            out.push_back(*item->key);
    }

private:
    struct Item
    {
        Value value;
        Item *prev = nullptr; // more recently used
        Item *next = nullptr; // less recently used
        const Key *key = nullptr;
    };
    using Map = std::unordered_map<Key, Item, Hash>;

    template <class V> void store(const Key &key, V &&value)
    {
        auto it = m_map.find(key);
        if (it != m_map.end()) {
            if (!vsk_sameValue(it->second.value, static_cast<const Value &>(value)))
                it->second.value = std::forward<V>(value);
            moveToHead(&it->second);
            return;
        }

        Item *item;
        if (!m_spare.empty()) {
            m_spare.key() = key;
            m_spare.mapped().value = std::forward<V>(value);
            auto inserted = m_map.insert(std::move(m_spare));
            item = &inserted.position->second;
            item->key = &inserted.position->first;
        } else {
            auto inserted = m_map.emplace(key, Item{Value(std::forward<V>(value))});
            item = &inserted.first->second;
            item->key = &inserted.first->first;
        }
        linkAtHead(item);

        if (m_countLimit != 0 && m_map.size() > m_countLimit)
            evictLeastRecent();
        checkInvariants();
    }

    void unlink(Item *item)
    {
        if (item->prev)
            item->prev->next = item->next;
        else
            m_head = item->next;
        if (item->next)
            item->next->prev = item->prev;
        else
            m_tail = item->prev;
        item->prev = item->next = nullptr;
    }

    void linkAtHead(Item *item)
    {
        item->prev = nullptr;
        item->next = m_head;
        if (m_head)
            m_head->prev = item;
        m_head = item;
        if (!m_tail)
            m_tail = item;
    }

    void moveToHead(Item *item)
    {
        if (item == m_head)
            return;
        unlink(item);
        linkAtHead(item);
    }

    void evictLeastRecent()
    {
        Item *victim = m_tail;
        assert(victim);
        unlink(victim);
        m_spare = m_map.extract(*victim->key);
        Item &spare = m_spare.mapped();
        spare.value = Value{};
        spare.key = nullptr;
    }

    void checkInvariants() const
    {
#ifndef NDEBUG
        size_t n = 0;
        const Item *prev = nullptr;
        for (const Item *item = m_head; item; item = item->next) {
            assert(item->prev == prev);
            assert(item->key && m_map.find(*item->key) != m_map.end());
            prev = item;
            ++n;
        }
        assert(prev == m_tail);
        assert(n == m_map.size());
        assert(m_countLimit == 0 || n <= m_countLimit);
#endif
    }

    // Only the owning connection's queue.
    Map m_map;
    typename Map::node_type m_spare;
    Item *m_head = nullptr;
    Item *m_tail = nullptr;
    quint32 m_countLimit;
};
