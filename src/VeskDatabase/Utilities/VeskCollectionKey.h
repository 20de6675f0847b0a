// The (collection, key) pair that names one stored row in memory: in caches, change sets and the
// bookkeeping of extensions. It is a small immutable value; copies share their strings. It archives
// as a struct value with the entries "collection" and "key".
#pragma once

#include <QHashFunctions>
#include <QMetaType>
#include <QObject>
#include <QString>

#include <cstddef>
#include <functional>
#include <optional>

class VeskCollectionKey
{
    Q_GADGET
    // Written only while a key is read back from an archive.
    Q_PROPERTY(QString collection READ collection WRITE setCollection)
    Q_PROPERTY(QString key READ key WRITE setKey)

public:
    // The empty key in the empty collection; for containers and archives.
    VeskCollectionKey() : VeskCollectionKey(QString(), QStringLiteral("")) {}
    // A null collection is the same collection as "" (that is how the row is stored).
    // The key must not be null; `make` is the form for a key that may be.
    VeskCollectionKey(const QString &collection, const QString &key);

    // No collection key exists for a null key.
    static std::optional<VeskCollectionKey> make(const QString &collection, const QString &key);

    const QString &collection() const { return m_collection; }
    const QString &key() const { return m_key; }

    bool isEqualToCollectionKey(const VeskCollectionKey &other) const
    {
        // The stored hashes settle almost every unequal pair without touching the strings (hash
        // maps compare whole keys along a bucket's chain); then the key differs far more often than
        // the collection, so it decides first.
        return m_hash == other.m_hash && sameText(m_key, other.m_key) &&
               sameText(m_collection, other.m_collection);
    }
    friend bool operator==(const VeskCollectionKey &a, const VeskCollectionKey &b)
    {
        return a.isEqualToCollectionKey(b);
    }

    // Mixes the two string hashes so that (c, a) and (a, c) land apart. Never stored.
    quint32 hash() const { return m_hash; }

    QString description() const;

private:
    // Keys of one row mostly share their strings (copies of one another), which then need no
    // character comparison.
    static bool sameText(const QString &a, const QString &b)
    {
        return a.size() == b.size() && (a.constData() == b.constData() || a == b);
    }

    void setCollection(const QString &collection);
    void setKey(const QString &key);

    QString m_collection;
    QString m_key;
    quint32 m_hash;
};

Q_DECLARE_METATYPE(VeskCollectionKey)

inline size_t qHash(const VeskCollectionKey &ck, size_t seed = 0) noexcept
{
    return ck.hash() ^ seed;
}

// Equal collection keys are interchangeable: a cache that holds one already keeps it.
inline bool vsk_sameValue(const VeskCollectionKey &a, const VeskCollectionKey &b)
{
    return a == b;
}

template <> struct std::hash<VeskCollectionKey>
{
    size_t operator()(const VeskCollectionKey &ck) const noexcept { return ck.hash(); }
};
