#include "VeskDatabase/Utilities/VeskCollectionKey.h"

#include <cassert>
#include <cstring>
#include <iterator>

namespace {

constexpr quint32 kMurmurMultiplier = 0x5bd1e995;
// MurmurHash2's start value, already folded with the first word's mixing.
constexpr quint32 kFoldedSeed = 0xc972b1f3;

quint32 mix(quint32 x)
{
    x *= kMurmurMultiplier;
    x ^= x >> 24;
    x *= kMurmurMultiplier;
    return x;
}

quint32 stringHash(const QString &s)
{
    return static_cast<quint32>(qHash(s));
}

// Keys are made in runs over one collection (a write of many rows, an enumeration), so the hash of
// the last short collection name is kept per thread, beside a copy of its characters (a copy, not a
// reference: the caller's string may point into memory that goes away).
quint32 collectionHash(const QString &collection)
{
    struct Last
    {
        char16_t text[32];
        qsizetype size = -1;
        quint32 hash = 0;
    };
    thread_local Last last;
    const qsizetype size = collection.size();
    if (size > qsizetype(std::size(last.text)))
        return stringHash(collection);
    const size_t bytes = size_t(size) * sizeof(char16_t);
    if (size == last.size && std::memcmp(collection.constData(), last.text, bytes) == 0)
        return last.hash;
    last.hash = stringHash(collection);
    std::memcpy(last.text, collection.constData(), bytes);
    last.size = size;
    return last.hash;
}

quint32 collectionKeyHash(const QString &collection, const QString &key)
{
    quint32 h = ((mix(collectionHash(collection)) ^ kFoldedSeed) * kMurmurMultiplier) ^ mix(stringHash(key));
    h ^= h >> 13;
    h *= kMurmurMultiplier;
    h ^= h >> 15;
    return h;
}

// Archives name the type when a key is read back.
const int kMetaTypeRegistered = qRegisterMetaType<VeskCollectionKey>();

} // namespace

VeskCollectionKey::VeskCollectionKey(const QString &collection, const QString &key)
    : m_collection(collection.isNull() ? QStringLiteral("") : collection), m_key(key),
      m_hash(collectionKeyHash(m_collection, m_key))
{
    assert(!key.isNull() && "a collection key needs a key");
}

void VeskCollectionKey::setCollection(const QString &collection)
{
    m_collection = collection;
    m_hash = collectionKeyHash(m_collection, m_key);
}

void VeskCollectionKey::setKey(const QString &key)
{
    m_key = key;
    m_hash = collectionKeyHash(m_collection, m_key);
}

std::optional<VeskCollectionKey> VeskCollectionKey::make(const QString &collection, const QString &key)
{
    if (key.isNull())
        return std::nullopt;
    return VeskCollectionKey(collection, key);
}

QString VeskCollectionKey::description() const
{
    return QStringLiteral("<VeskCollectionKey[%1] collection(%2) key(%3)>")
        .arg(QString::asprintf("%p", static_cast<const void *>(this)), m_collection, m_key);
}
